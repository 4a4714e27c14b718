#pragma once
// Conversion between Python objects and engine values.
#include "pyref.hpp"
#include "value/value.hpp"

namespace kolm::py {

// py_to_json(o): through json.dumps(o, default=json_default) and the engine's
// JSON reader. nullptr-ref with a Python error set on failure.
bool py_to_json(PyObject* object, Value& out);

// contains_special_marker(v): whether a Python-typed marker occurs anywhere.
bool contains_special_marker(const Value& value);

// json_to_py_plain(v): compact JSON text back through json.loads.
PyRef json_to_py_plain(const Value& value);

// json_to_py_preserving_dw_objects(v): markers become DWObject, bytes,
// float, datetime values and period text.
PyRef json_to_py_preserving_dw_objects(const Value& value);

// value_to_py(v): the caller's choice between the two converters.
PyRef value_to_py(const Value& value);

}  // namespace kolm::py
