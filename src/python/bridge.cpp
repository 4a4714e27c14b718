#include "bridge.hpp"

#include <string>
#include <vector>

#include "core/stack_guard.hpp"
#include "formats/json_reader.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm::py {

bool py_to_json(PyObject* object, Value& out) {
  PyRef dumps = import_attr("json", "dumps");
  if (!dumps) return false;
  PyRef json_default = import_attr("kolm._vell_bridge", "json_default");
  if (!json_default) return false;
  PyRef args = PyRef::steal(PyTuple_Pack(1, object));
  PyRef kwargs = PyRef::steal(PyDict_New());
  if (!args || !kwargs || PyDict_SetItemString(kwargs.get(), "default", json_default.get()) < 0) return false;
  PyRef text = PyRef::steal(PyObject_Call(dumps.get(), args.get(), kwargs.get()));
  if (!text) return false;
  if (!PyUnicode_Check(text.get())) {
    PyErr_Format(PyExc_TypeError, "'%.100s' object cannot be converted to 'PyString'", Py_TYPE(text.get())->tp_name);
    return false;
  }
  std::string_view view;
  if (!utf8_view(text.get(), view)) return false;
  StackGuard guard;
  auto value = read_json(view);
  if (!value) {
    PyErr_SetString(PyExc_ValueError, value.error().message.c_str());
    return false;
  }
  out = std::move(value).value();
  return true;
}

namespace {

constexpr std::string_view kSpecialKeys[] = {kObjectPairsKey, kBinaryKey, kNonfiniteKey, kTemporalKey,
                                             kPeriodKey};

bool is_special_object(const Value& v) {
  for (auto key : kSpecialKeys)
    if (v.has_key(key)) return true;
  return false;
}

PyRef raise_value_error(const char* message) {
  PyErr_SetString(PyExc_ValueError, message);
  return {};
}

PyRef convert_preserving(const Value& value);

PyRef convert_object_pairs(const Value& pairs) {
  if (!pairs.is_array()) return raise_value_error("invalid DWObject pair marker");
  PyRef cls = import_attr("kolm.formats", "DWObject");
  if (!cls) return {};
  PyRef obj = PyRef::steal(PyObject_CallNoArgs(cls.get()));
  if (!obj) return {};
  for (const Value& pair : pairs.array_items()) {
    if (!pair.is_object()) return raise_value_error("invalid DWObject pair entry");
    const Value* key = pair.find("key");
    if (key == nullptr || !key->is_string()) return raise_value_error("invalid DWObject pair key");
    const Value* item = pair.find("value");
    PyRef py_item = item ? convert_preserving(*item) : PyRef::borrow(Py_None);
    if (!py_item) return {};
    PyRef py_key = to_py_str(key->str());
    if (!py_key) return {};
    PyRef ignored = PyRef::steal(PyObject_CallMethod(obj.get(), "add", "OO", py_key.get(), py_item.get()));
    if (!ignored) return {};
  }
  return obj;
}

PyRef convert_binary(const Value& bytes) {
  if (!bytes.is_array()) return raise_value_error("invalid binary marker");
  std::string data;
  data.reserve(bytes.array_items().size());
  for (const Value& b : bytes.array_items()) {
    const std::string& t = b.number_text();
    bool ok = b.is_number() && !t.empty() && t.size() <= 3;
    int n = 0;
    for (char c : t) {
      if (c < '0' || c > '9') ok = false;
      n = n * 10 + (c - '0');
    }
    if (!ok || n > 255) return raise_value_error("invalid binary byte");
    data.push_back(static_cast<char>(n));
  }
  return PyRef::steal(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}

PyRef convert_nonfinite(const Value& v) {
  if (!v.is_string()) return raise_value_error("invalid nonfinite marker");
  const std::string& s = v.str();
  if (s == "nan") return PyRef::steal(PyFloat_FromDouble(Py_NAN));
  if (s == "inf") return PyRef::steal(PyFloat_FromDouble(Py_HUGE_VAL));
  if (s == "-inf") return PyRef::steal(PyFloat_FromDouble(-Py_HUGE_VAL));
  return raise_value_error("invalid nonfinite value");
}

PyRef convert_temporal(const Value& marker) {
  const Value* kind = marker.find(kTemporalKey);
  if (!kind->is_string()) return raise_value_error("invalid temporal marker");
  const Value* text = marker.find("value");
  if (text == nullptr || !text->is_string()) return raise_value_error("invalid temporal value");
  const char* cls;
  std::string iso = text->str();
  if (kind->str() == "date") {
    cls = "date";
  } else if (kind->str() == "time" || kind->str() == "datetime") {
    cls = kind->str() == "time" ? "time" : "datetime";
    std::string replaced;
    for (char c : iso) {
      if (c == 'Z') replaced += "+00:00";
      else replaced.push_back(c);
    }
    iso = std::move(replaced);
  } else {
    return raise_value_error("invalid temporal kind");
  }
  PyRef type = import_attr("datetime", cls);
  if (!type) return {};
  PyRef py_text = to_py_str(iso);
  if (!py_text) return {};
  return PyRef::steal(PyObject_CallMethod(type.get(), "fromisoformat", "O", py_text.get()));
}

PyRef convert_preserving(const Value& value) {
  if (stack_exhausted()) {
    PyErr_SetString(PyExc_ValueError, "result nested too deeply to convert");
    return {};
  }
  if (value.is_array()) {
    const Array& items = value.array_items();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyRef item = convert_preserving(items[i]);
      if (!item) return {};
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
  }
  if (!value.is_object()) return json_to_py_plain(value);
  const ObjectMap& map = value.object_map();
  if (map.size() == 1) {
    const auto& [key, inner] = map[0];
    if (key == kObjectPairsKey) return convert_object_pairs(inner);
    if (key == kBinaryKey) return convert_binary(inner);
    if (key == kNonfiniteKey) return convert_nonfinite(inner);
  }
  if (map.contains(kTemporalKey)) return convert_temporal(value);
  if (map.contains(kPeriodKey)) {
    const Value* text = map.find("text");
    return to_py_str(text != nullptr && text->is_string() ? std::string_view(text->str()) : std::string_view());
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [key, item] : map) {
    PyRef py_item = convert_preserving(item);
    if (!py_item) return {};
    PyRef py_key = to_py_str(key);
    if (!py_key || PyDict_SetItem(dict.get(), py_key.get(), py_item.get()) < 0) return {};
  }
  return dict;
}

}  // namespace

bool contains_special_marker(const Value& root) {
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    if (v->is_array()) {
      for (const Value& item : v->array_items()) stack.push_back(&item);
    } else if (v->is_object()) {
      if (is_special_object(*v)) return true;
      for (const auto& entry : v->object_map()) stack.push_back(&entry.second);
    }
  }
  return false;
}

PyRef json_to_py_plain(const Value& value) {
  std::string text = compact_json(value);
  PyRef loads = import_attr("json", "loads");
  if (!loads) return {};
  PyRef py_text = to_py_str(text);
  if (!py_text) return {};
  return PyRef::steal(PyObject_CallOneArg(loads.get(), py_text.get()));
}

PyRef json_to_py_preserving_dw_objects(const Value& value) {
  StackGuard guard;
  return convert_preserving(value);
}

PyRef value_to_py(const Value& value) {
  return contains_special_marker(value) ? json_to_py_preserving_dw_objects(value) : json_to_py_plain(value);
}

}  // namespace kolm::py
