#pragma once
// Conversion between Python objects and engine values.
#include "pyref.hpp"
#include "value/value.hpp"

#include <boost/container/small_vector.hpp>
#include <utility>

namespace kolm::py {

// ReturnedUnchanged: while one lives on this thread, the dicts and lists
// that py_to_value reads (exact types, all their contents plain JSON data)
// are remembered, and value_to_py gives back the caller's own object for a
// part of a result that is one of them, unchanged; as sorted() and a
// comprehension share the caller's items. Forgotten when it ends.
class ReturnedUnchanged {
 public:
  ReturnedUnchanged();
  ~ReturnedUnchanged();
  ReturnedUnchanged(const ReturnedUnchanged&) = delete;
  ReturnedUnchanged& operator=(const ReturnedUnchanged&) = delete;
  void remember(const Value& value, PyObject* origin);

 private:
  ReturnedUnchanged* previous_;
  // Most payloads hold a few containers; those need no allocation.
  boost::container::small_vector<std::pair<Value, PyRef>, 8> remembered_;
};

// py_to_value(o): the value json.dumps(o, default=json_default) read back by
// the engine's JSON reader would give, built without the text; on failure
// false with the same Python error that route raises.
bool py_to_value(PyObject* object, Value& out);

// py_to_value_via_json(o): that text route itself, kept as the reference.
bool py_to_value_via_json(PyObject* object, Value& out);

// contains_special_marker(v): whether a Python-typed marker occurs anywhere.
bool contains_special_marker(const Value& value);

// value_to_py(v): json.loads(compact_json(v)), built without the text; when
// a marker occurs, markers become DWObject, bytes, float, datetime values and
// period text instead.
PyRef value_to_py(const Value& value);

// value_to_py_via_json(v): the same through the text, kept as the reference.
PyRef value_to_py_via_json(const Value& value);

}  // namespace kolm::py
