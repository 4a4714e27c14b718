#include "bridge.hpp"

#include "errors.hpp"
#include "lazy_payload.hpp"
#include "plain_data.hpp"
#include "turns.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/node_arena.hpp"
#include "core/stack_guard.hpp"
#include "formats/json_reader.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/temporal_markers.hpp"
#include "value/text.hpp"

namespace kolm::py {

// ---- The text route -------------------------------------------------------

bool py_to_value_via_json(PyObject* object, Value& out) {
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

PyRef json_to_py_plain_via_json(const Value& value) {
  std::string text = compact_json(value);
  PyRef loads = import_attr("json", "loads");
  if (!loads) return {};
  PyRef py_text = to_py_str(text);
  if (!py_text) return {};
  return PyRef::steal(PyObject_CallOneArg(loads.get(), py_text.get()));
}

// ---- Shared by both directions ---------------------------------------------

// DeepStack: the C stack check before each level of a conversion. The
// recursion limit alone does not keep a small thread stack safe (a 64 KiB
// stack overflows at about 160 levels), so every level asks.
class DeepStack {
 public:
  // exhausted(where): true with a RecursionError set when the stack
  // is nearly used up.
  bool exhausted(const char* where) {
    if (!guard_) guard_.emplace();
    if (!stack_exhausted()) return false;
    ran_out_ = true;
    PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
    return true;
  }
  // ran_out(): the failure was the stack itself; json would crash the
  // process here, so the text route must not be tried.
  bool ran_out() const { return ran_out_; }

 private:
  std::optional<StackGuard> guard_;
  bool ran_out_ = false;
};

// ---- Python -> Value ---------------------------------------------------------

thread_local ReturnedUnchanged* tl_returned = nullptr;

// unchanged_origin(v): the caller's own object for a value read from it and
// not changed since, while a ReturnedUnchanged is active; else nullptr.
PyObject* unchanged_origin(const Value& v) {
  if (tl_returned == nullptr) return nullptr;
  auto* o = static_cast<PyObject*>(const_cast<void*>(v.origin()));
  if (o == nullptr) return nullptr;
  // A string or number is never changed in place, and holds its object.
  if (v.is_string() || v.is_number()) return o;
  // A list or dict may have been changed since it was read, by a hook, a
  // signal handler or another thread given its turn, whatever its size.
  return unchanged_since_read(v, o) ? o : nullptr;
}

// OpenContainers: the objects being converted on the current path, for
// json's circular-reference check.
class OpenContainers {
 public:
  bool contains(PyObject* o) const {
    std::size_t linear = std::min(items_.size(), kLinear);
    for (std::size_t i = 0; i < linear; ++i)
      if (items_[i] == o) return true;
    return items_.size() > kLinear && deep_.count(o) != 0;
  }
  void push(PyObject* o) {
    if (items_.size() >= kLinear) deep_.insert(o);
    items_.push_back(o);
  }
  void pop() {
    if (items_.size() > kLinear) deep_.erase(items_.back());
    items_.pop_back();
  }

 private:
  static constexpr std::size_t kLinear = 32;
  std::vector<PyObject*> items_;
  std::unordered_set<PyObject*> deep_;
};

class Opened {
 public:
  Opened(OpenContainers& open, PyObject* o) : open_(open) { open_.push(o); }
  ~Opened() { open_.pop(); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;

 private:
  OpenContainers& open_;
};

bool circular() {
  PyErr_SetString(PyExc_ValueError, "Circular reference detected");
  return false;
}

// ToValue: walks an object as json's C encoder does (same type tests in the
// same order, same hooks called, same errors) and builds the value the JSON
// reader would build from the encoder's text.
class ToValue {
 public:
  bool convert(PyObject* o, int depth, Value& out);
  // refused(): the reader would reject the text (NaN or infinity, a lone
  // surrogate, nesting past its limit); only the text route has the exact
  // message, with its column.
  bool refused() const { return refused_; }
  bool stack_ran_out() const { return stack_.ran_out(); }
  // Two keys of one dict became the same text ({'1': 'a', 1: 'b'}): an
  // error once nothing else is wrong, since one value would be lost.
  bool collided() const { return collision_.has_value(); }
  bool raise_collision() const;

 private:
  bool enter_container(int depth);
  bool convert_list(PyObject* o, int depth, Value& out);
  bool convert_dict(PyObject* o, int depth, Value& out);
  bool add_entry(ObjectMap& map, PyObject* key, PyObject* value, int depth);
  bool key_text(PyObject* key, std::string& out);
  bool convert_other(PyObject* o, int depth, Value& out);
  bool string_text(PyObject* s, std::string& out);

  // special_value(o, out): bytes and dates made into their kinds; false
  // with no error set for anything else.
  bool special_value(PyObject* o, int depth, Value& out);
  bool dw_object(PyObject* o, int depth, Value& out);

  // impure_: counts what reads back as another type or object (tuples,
  // subclasses, bytes, dates, keys that are not str); a container read
  // while it stays put is plain data.
  std::size_t impure_ = 0;
  OpenContainers open_;
  DeepStack stack_;
  PyRef default_;
  PyRef iso_;
  PyRef temporal_types_[3];  // datetime.datetime, date, time
  PyRef dw_object_type_;
  bool refused_ = false;
  std::optional<std::string> collision_;
};

bool ToValue::convert(PyObject* o, int depth, Value& out) {
  if (o == Py_None) {
    out = Value::null();
    return true;
  }
  if (o == Py_True || o == Py_False) {
    out = Value::boolean(o == Py_True);
    return true;
  }
  if (PyUnicode_Check(o)) {
    std::string text;
    if (!string_text(o, text)) return false;
    if (!PyUnicode_CheckExact(o)) ++impure_;
    out = Value::string(std::move(text));
    return true;
  }
  if (PyLong_Check(o)) {
    if (!PyLong_CheckExact(o)) ++impure_;
    return int_number(o, out);
  }
  if (PyFloat_Check(o)) {
    if (!PyFloat_CheckExact(o)) ++impure_;
    double x = PyFloat_AS_DOUBLE(o);
    if (!std::isfinite(x)) {
      refused_ = true;  // written as NaN / Infinity
      out = Value::null();
      return true;
    }
    out = Value::number_of(x, NumberSpelling::FloatRepr);
    return true;
  }
  bool is_list = PyList_Check(o) || PyTuple_Check(o);
  if (is_list || PyDict_Check(o)) {
    if (Py_EnterRecursiveCall(kEncodeWhere)) return false;
    const std::size_t impure_before = impure_;
    bool ok = is_list ? convert_list(o, depth + 1, out) : convert_dict(o, depth + 1, out);
    Py_LeaveRecursiveCall();
    if (!(PyList_CheckExact(o) || PyDict_CheckExact(o))) ++impure_;
    else if (ok && impure_ == impure_before && tl_returned != nullptr) tl_returned->remember(out, o);
    return ok;
  }
  ++impure_;
  return convert_other(o, depth, out);
}

bool ToValue::enter_container(int depth) {
  if (depth > kMaxJsonDepth) refused_ = true;
  return !stack_.exhausted(kEncodeWhere);
}

bool ToValue::convert_list(PyObject* o, int depth, Value& out) {
  PyRef fast = PyRef::steal(PySequence_Fast(o, "_iterencode_list needs a sequence"));
  if (!fast || !enter_container(depth)) return false;
  Array items;
  if (PySequence_Fast_GET_SIZE(fast.get()) > 0) {
    if (open_.contains(o)) return circular();
    Opened opened(open_, o);
    items.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
    // The size is read again each time, as json does: a hook may resize a list.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(fast.get()); ++i) {
      PyRef item = PyRef::borrow(PySequence_Fast_GET_ITEM(fast.get(), i));
      items.emplace_back();
      if (!convert(item.get(), depth, items.back())) return false;
    }
  }
  out = Value::array(std::move(items));
  return true;
}

bool ToValue::convert_dict(PyObject* o, int depth, Value& out) {
  if (!enter_container(depth)) return false;
  ObjectMap map;
  if (PyDict_GET_SIZE(o) > 0) {
    if (open_.contains(o)) return circular();
    Opened opened(open_, o);
    if (PyDict_CheckExact(o)) {
      map.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
      Py_ssize_t pos = 0;
      PyObject* key;
      PyObject* value;
      while (PyDict_Next(o, &pos, &key, &value)) {
        PyRef k = PyRef::borrow(key);
        PyRef v = PyRef::borrow(value);
        if (!add_entry(map, k.get(), v.get(), depth)) return false;
      }
    } else {
      // A subclass goes through its items(), as json does.
      PyRef items = PyRef::steal(PyMapping_Items(o));
      if (!items) return false;
      PyRef iter = PyRef::steal(PyObject_GetIter(items.get()));
      if (!iter) return false;
      items = PyRef();
      while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
        if (!PyTuple_Check(item.get()) || PyTuple_GET_SIZE(item.get()) != 2) {
          PyErr_SetString(PyExc_ValueError, "items must return 2-tuples");
          return false;
        }
        if (!add_entry(map, PyTuple_GET_ITEM(item.get(), 0), PyTuple_GET_ITEM(item.get(), 1), depth)) return false;
      }
      if (PyErr_Occurred()) return false;
    }
  }
  out = Value::object(std::move(map));
  return true;
}

bool ToValue::add_entry(ObjectMap& map, PyObject* key, PyObject* value, int depth) {
  std::string text;
  if (!key_text(key, text)) return false;
  Value item;
  if (!convert(value, depth, item)) return false;
  // Two keys that become the same text ({'1': 'a', 1: 'b'}) would lose a
  // value without a word: that is an error naming the key.
  const std::size_t before = map.size();
  map.set(text, std::move(item));
  if (map.size() == before && !collision_) collision_ = std::move(text);
  return true;
}

bool ToValue::raise_collision() const {
  PyRef error = dataweave_evaluation_error("two dict keys become the same key \"" + *collision_ +
                                           "\"; one of them must be renamed");
  if (error) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
  return false;
}

bool ToValue::key_text(PyObject* key, std::string& out) {
  if (!PyUnicode_CheckExact(key)) ++impure_;
  if (PyUnicode_Check(key)) return string_text(key, out);
  if (PyFloat_Check(key)) {
    double x = PyFloat_AS_DOUBLE(key);
    if (std::isnan(x)) {
      out = "NaN";
    } else if (std::isinf(x)) {
      out = x > 0 ? "Infinity" : "-Infinity";
    } else {
      return float_text(x, out);
    }
    return true;
  }
  if (key == Py_True || key == Py_False || key == Py_None) {
    out = key == Py_True ? "true" : key == Py_False ? "false" : "null";
    return true;
  }
  if (PyLong_Check(key)) return int_text(key, out);
  PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %.100s", Py_TYPE(key)->tp_name);
  return false;
}

bool ToValue::special_value(PyObject* o, int depth, Value& out) {
  if (PyBytes_Check(o) || PyByteArray_Check(o)) {
    const char* data = PyBytes_Check(o) ? PyBytes_AS_STRING(o) : PyByteArray_AS_STRING(o);
    Py_ssize_t n = PyBytes_Check(o) ? PyBytes_GET_SIZE(o) : PyByteArray_GET_SIZE(o);
    out = binary_value(std::string(data, static_cast<std::size_t>(n)));
    return true;
  }
  if (!dw_object_type_) {
    dw_object_type_ = import_attr("kolm.formats", "DWObject");
    if (!dw_object_type_) return false;
  }
  int is_dw_object = PyObject_IsInstance(o, dw_object_type_.get());
  if (is_dw_object < 0) return false;
  if (is_dw_object) return dw_object(o, depth, out);
  if (!temporal_types_[0]) {
    static constexpr const char* kNames[] = {"datetime", "date", "time"};
    for (int i = 0; i < 3; ++i) {
      temporal_types_[i] = import_attr("datetime", kNames[i]);
      if (!temporal_types_[i]) return false;
    }
  }
  // datetime is a kind of date, so it is asked first.
  static constexpr const char* kKinds[] = {"datetime", "date", "time"};
  for (int i = 0; i < 3; ++i) {
    int is = PyObject_IsInstance(o, temporal_types_[i].get());
    if (is < 0) return false;
    if (is == 0) continue;
    if (!iso_) {
      iso_ = import_attr("kolm._vell_bridge", "_iso");
      if (!iso_) return false;
    }
    PyRef text = PyRef::steal(PyObject_CallOneArg(iso_.get(), o));
    std::string iso;
    if (!text || !PyUnicode_Check(text.get()) || !string_text(text.get(), iso)) return false;
    out = temporal_value(kKinds[i], std::move(iso));
    return true;
  }
  return false;
}

// dw_object(o): a DWObject, its pairs in order, as an object with repeated keys.
bool ToValue::dw_object(PyObject* o, int depth, Value& out) {
  if (open_.contains(o)) return circular();
  Opened opened(open_, o);
  PyRef items = PyRef::steal(PyObject_CallMethod(o, "items", nullptr));
  if (!items) return false;
  PyRef iterator = PyRef::steal(PyObject_GetIter(items.get()));
  if (!iterator) return false;
  if (Py_EnterRecursiveCall(kEncodeWhere)) return false;
  KeyValuePairs pairs;
  bool ok = true;
  while (ok) {
    PyRef pair = PyRef::steal(PyIter_Next(iterator.get()));
    if (!pair) {
      ok = !PyErr_Occurred();
      break;
    }
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
      PyErr_SetString(PyExc_TypeError, "DWObject items must be (key, value) pairs");
      ok = false;
      break;
    }
    std::string key;
    Value item;
    ok = key_text(PyTuple_GET_ITEM(pair.get(), 0), key) && convert(PyTuple_GET_ITEM(pair.get(), 1), depth + 1, item);
    if (ok) pairs.emplace_back(std::move(key), std::move(item));
  }
  Py_LeaveRecursiveCall();
  if (!ok) return false;
  out = duplicate_object_value(std::move(pairs));
  return true;
}

bool ToValue::convert_other(PyObject* o, int depth, Value& out) {
  if (special_value(o, depth, out)) return true;
  if (PyErr_Occurred()) return false;
  if (open_.contains(o)) return circular();
  Opened opened(open_, o);
  if (!default_) {
    default_ = import_attr("kolm._vell_bridge", "json_default");
    if (!default_) return false;
  }
  PyRef replaced = PyRef::steal(PyObject_CallOneArg(default_.get(), o));
  if (!replaced) return false;
  if (Py_EnterRecursiveCall(kEncodeWhere)) return false;
  bool ok = convert(replaced.get(), depth, out);
  Py_LeaveRecursiveCall();
  return ok;
}

bool ToValue::string_text(PyObject* s, std::string& out) {
  int done = str_utf8(s, out);
  if (done == 0) refused_ = true;
  return done >= 0;
}

// ---- Value -> Python -----------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// number_to_py(text): the int or float json.loads reads from a number text;
// nullptr without an error set for a text it would not read on its own.
PyRef number_to_py(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (p < end && *p == '-') ++p;
  if (p == end || !is_digit(*p)) {
    if (text == "NaN") return PyRef::steal(PyFloat_FromDouble(Py_NAN));
    if (text == "Infinity") return PyRef::steal(PyFloat_FromDouble(Py_HUGE_VAL));
    if (text == "-Infinity") return PyRef::steal(PyFloat_FromDouble(-Py_HUGE_VAL));
    return {};
  }
  const char* digits = p;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && is_digit(*p)) ++p;
  }
  bool is_float = false;
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !is_digit(*p)) return {};
    while (p < end && is_digit(*p)) ++p;
    is_float = true;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !is_digit(*p)) return {};
    while (p < end && is_digit(*p)) ++p;
    is_float = true;
  }
  if (p != end) return {};
  if (is_float) {
    double x = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
    if (x == -1.0 && PyErr_Occurred()) return {};
    return PyRef::steal(PyFloat_FromDouble(x));
  }
  if (end - digits <= 18) {
    long long n = 0;
    std::from_chars(text.data(), end, n);
    return PyRef::steal(PyLong_FromLongLong(n));
  }
  return PyRef::steal(PyLong_FromString(text.c_str(), nullptr, 10));
}

// number_value_to_py(v): number_to_py(v.number_text()), straight from the
// double where the text would be made from it: a float's repr reads back as
// that float, and an arithmetic result is spelled as an integer exactly when
// it is integral within 64 bits.
PyRef number_value_to_py(const Value& v) {
  const NumberSpelling spelling = v.number_spelling();
  if (spelling == NumberSpelling::Text) return number_to_py(v.number_text());
  const double x = *v.number_double();
  if (spelling == NumberSpelling::FloatRepr) return PyRef::steal(PyFloat_FromDouble(x));
  if (result_is_integer(x))
    return PyRef::steal(PyLong_FromLongLong(static_cast<long long>(x)));
  return PyRef::steal(PyFloat_FromDouble(x));
}

// scalar_to_py(v): what json.loads reads from compact_json(v) for a scalar;
// nullptr, maybe without an error set, when only the text route can tell.
PyRef scalar_to_py(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return PyRef::borrow(Py_None);
    case Kind::Bool: return PyRef::borrow(v.as_bool() ? Py_True : Py_False);
    case Kind::Number: return number_value_to_py(v);
    case Kind::String: return to_py_str(v.str());
    default: return {};
  }
}

// handed_to_text_route(): after a failed direct conversion, whether the text
// route should redo it for its exact result: for the errors json itself
// raises, or when no error is set. Anything else (an interrupt, a memory
// error, a hook's own exception) stands as raised.
bool handed_to_text_route() {
  if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_TypeError) &&
      !PyErr_ExceptionMatches(PyExc_RecursionError))
    return false;
  PyErr_Clear();
  return true;
}

bool is_special_object(const Value& v);

// A function value has no Python form (nor a JSON one): the same error, and
// the same exception, as the writers give.
PyRef raise_function_value() {
  PyRef exc = dataweave_evaluation_error("the result: cannot write a function value");
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return {};
}


// new_dict(n): an empty dict with room for n entries, so that filling a
// large one does not grow it step by step.
PyRef new_dict(std::size_t n) {
#if PY_VERSION_HEX < 0x030D0000
  if (n > 5) return PyRef::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(n)));
#endif
  return PyRef::steal(PyDict_New());
}

// ToPython: json.loads(compact_json(v)) without the text, for values free of
// markers.
class ToPython {
 public:
  PyRef convert(const Value& v, int depth);
  // met_marker(): stopped at a marker; the value needs the preserving
  // conversion instead.
  bool met_marker() const { return met_marker_; }
  // met_function(): stopped at a function value, which has no Python form.
  bool met_function() const { return met_function_; }
  bool stack_ran_out() const { return stack_.ran_out(); }
  // interrupted(): stopped by a signal handler's (or another thread's)
  // exception at a checkpoint; it stands as raised.
  bool interrupted() const { return interrupted_; }

 private:
  PyRef key(const std::string& text);
  static constexpr std::size_t kRecordKeysMost = 64;
  // Values made between two checkpoints: a large result takes a while, and
  // the main thread's signal handlers, or other threads, get their turn.
  static constexpr std::uint32_t kCheckpointEvery = 4096;

  DeepStack stack_;
  std::uint32_t until_checkpoint_ = kCheckpointEvery;
  bool interrupted_ = false;
  // Keys repeat across records; one str each, as json.loads shares them too.
  std::unordered_map<std::string_view, PyRef> keys_;
  bool met_marker_ = false;
  bool met_function_ = false;
};

// Keys repeat across calls too (the same script, the same record shapes):
// the first few thousand are kept for the process, under the GIL like
// everything here, and never freed (a str is immutable, so sharing one is
// invisible).
std::unordered_map<std::string, PyObject*>& kept_keys() {
  static auto* keys = new std::unordered_map<std::string, PyObject*>();
  return *keys;
}
constexpr std::size_t kKeptKeysMost = 4096;

PyRef ToPython::key(const std::string& text) {
  auto& kept = kept_keys();
  if (auto found = kept.find(text); found != kept.end()) return PyRef::borrow(found->second);
  auto found = keys_.find(text);
  if (found != keys_.end()) return found->second;
  PyRef key = to_py_str(text);
  if (!key) return key;
  if (kept.size() < kKeptKeysMost && text.size() <= 64) {
    kept.emplace(text, PyRef(key).release());
  } else if (keys_.size() < 4096) {
    keys_.emplace(text, key);
  }
  return key;
}

PyRef ToPython::convert(const Value& v, int depth) {
  if (--until_checkpoint_ == 0) {
    until_checkpoint_ = kCheckpointEvery;
    if (!checkpoint()) {
      interrupted_ = true;
      return {};
    }
  }
  if (PyObject* own = unchanged_origin(v)) return PyRef::borrow(own);
  if (v.is_array()) {
    if (Py_EnterRecursiveCall(kDecodeArrayWhere)) return {};
    PyRef list;
    if (!stack_.exhausted(kDecodeArrayWhere)) {
      const Array& items = v.array_items();
      list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      for (std::size_t i = 0; list && i < items.size(); ++i) {
        PyRef item = convert(items[i], depth + 1);
        if (!item) list = PyRef();
        else PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
      }
    }
    Py_LeaveRecursiveCall();
    return list;
  }
  if (v.is_object()) {
    if (is_special_object(v)) {
      met_marker_ = true;
      return {};
    }
    if (Py_EnterRecursiveCall(kDecodeObjectWhere)) return {};
    PyRef dict;
    if (!stack_.exhausted(kDecodeObjectWhere)) {
      const ObjectMap& map = v.object_map();
      dict = new_dict(map.size());
      // A record's keys recur in the next record; a large object's keys are
      // mostly its own, and looking them up would only add to making them.
      const bool recurring = map.size() <= kRecordKeysMost;
      for (auto it = map.begin(); dict && it != map.end(); ++it) {
        PyRef k = recurring ? key(it->first) : to_py_str(it->first);
        PyRef item = k ? convert(it->second, depth + 1) : PyRef();
        if (!item || PyDict_SetItem(dict.get(), k.get(), item.get()) < 0) dict = PyRef();
      }
    }
    Py_LeaveRecursiveCall();
    return dict;
  }
  if (v.is_function()) {
    met_function_ = true;
    return {};
  }
  if (has_fields(v.kind())) {
    // Binaries, dates, periods and non-finite numbers: the preserving
    // conversion makes their Python types.
    met_marker_ = true;
    return {};
  }
  return scalar_to_py(v);
}

// GcPause: the cyclic collector off while a result is built. The new
// objects form a tree, yet each batch of them would start a collection
// that walks everything built so far.
class GcPause {
 public:
#if PY_VERSION_HEX >= 0x030A0000
  GcPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
#else
  GcPause() = default;  // no C switch for it before 3.10
#endif
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  [[maybe_unused]] bool was_enabled_ = false;
};

// ---- Values with markers ---------------------------------------------------------

// Objects with repeated keys and lists of repeated XML elements: a Python
// dict cannot hold them, so the preserving conversion makes a DWObject.
bool is_special_object(const Value& v) { return v.is(Mark::Pairs) || v.is(Mark::XmlList); }

PyRef raise_value_error(const char* message) {
  PyErr_SetString(PyExc_ValueError, message);
  return {};
}

// Preserving: markers become their Python types; other leaves are read as
// json.loads reads them, directly or through the text.
class Preserving {
 public:
  explicit Preserving(bool direct) : direct_(direct) {}
  PyRef convert(const Value& value);

 private:
  PyRef leaf(const Value& value);
  PyRef object_pairs(const Value& pairs);
  PyRef binary(const Value& binary);
  PyRef nonfinite(const Value& v);
  PyRef temporal(const Value& marker);

  bool direct_;
};

PyRef Preserving::leaf(const Value& value) {
  if (value.is_function()) return raise_function_value();
  if (direct_) {
    PyRef item = scalar_to_py(value);
    if (item || !handed_to_text_route()) return item;
  }
  return json_to_py_plain_via_json(value);
}

PyRef Preserving::object_pairs(const Value& pairs) {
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
    PyRef py_item = item ? convert(*item) : PyRef::borrow(Py_None);
    if (!py_item) return {};
    PyRef py_key = to_py_str(key->str());
    if (!py_key) return {};
    PyRef ignored = PyRef::steal(PyObject_CallMethod(obj.get(), "add", "OO", py_key.get(), py_item.get()));
    if (!ignored) return {};
  }
  return obj;
}

PyRef Preserving::binary(const Value& binary) {
  auto bytes = binary_bytes(binary);
  if (!bytes) return raise_value_error("invalid binary marker");
  std::string_view data = bytes.value().view();
  return PyRef::steal(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}

PyRef Preserving::nonfinite(const Value& v) {
  if (!v.is_string()) return raise_value_error("invalid nonfinite marker");
  const std::string& s = v.str();
  if (s == "nan") return PyRef::steal(PyFloat_FromDouble(Py_NAN));
  if (s == "inf") return PyRef::steal(PyFloat_FromDouble(Py_HUGE_VAL));
  if (s == "-inf") return PyRef::steal(PyFloat_FromDouble(-Py_HUGE_VAL));
  return raise_value_error("invalid nonfinite value");
}

PyRef Preserving::temporal(const Value& temporal) {
  const Value* kind = temporal.fields().find("kind");
  if (kind == nullptr || !kind->is_string()) return raise_value_error("invalid temporal marker");
  const Value* text = temporal.fields().find("value");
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
  } else if (kind->str() == "timezone") {
    return to_py_str(text->str());
  } else {
    return raise_value_error("invalid temporal kind");
  }
  PyRef type = import_attr("datetime", cls);
  if (!type) return {};
  PyRef py_text = to_py_str(iso);
  if (!py_text) return {};
  return PyRef::steal(PyObject_CallMethod(type.get(), "fromisoformat", "O", py_text.get()));
}

PyRef Preserving::convert(const Value& value) {
  if (stack_exhausted()) {
    PyErr_SetString(PyExc_ValueError, "result nested too deeply to convert");
    return {};
  }
  if (PyObject* own = unchanged_origin(value)) return PyRef::borrow(own);
  if (value.is_array()) {
    const Array& items = value.array_items();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return {};
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyRef item = convert(items[i]);
      if (!item) return {};
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
  }
  auto field = [&](std::string_view name) {
    const Value* v = value.fields().find(name);
    return v != nullptr ? *v : Value();
  };
  switch (value.kind()) {
    case Kind::Binary: return binary(value);
    case Kind::NonFinite: return nonfinite(field("value"));
    case Kind::Temporal: return temporal(value);
    case Kind::Period: {
      auto period = period_from_value(value);
      Value text = field("text");
      if (text.is_string()) return to_py_str(text.str());
      return to_py_str(period ? period_to_string(*period) : std::string());
    }
    case Kind::Object: break;
    default: return leaf(value);
  }
  const ObjectMap& map = value.object_map();
  if (value.is(Mark::Pairs) && map.size() == 1) return object_pairs(map[0].second);
  if (const Array* items = xml_list_array(value)) {
    // A list of repeated elements on its own is a list.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items->size())));
    if (!list) return {};
    for (std::size_t i = 0; i < items->size(); ++i) {
      PyRef item = convert((*items)[i]);
      if (!item) return {};
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
  }
  bool repeated = false;
  for (const auto& [key, item] : map) repeated = repeated || item.is(Mark::XmlList);
  if (repeated) {
    // Repeated elements as repeated keys, in document order.
    PyRef cls = import_attr("kolm.formats", "DWObject");
    if (!cls) return {};
    PyRef obj = PyRef::steal(PyObject_CallNoArgs(cls.get()));
    if (!obj) return {};
    for (const auto& [key, item] : map) {
      PyRef py_key = to_py_str(key);
      if (!py_key) return {};
      const Array* items = xml_list_array(item);
      for (std::size_t i = 0; i < (items ? items->size() : 1); ++i) {
        PyRef py_item = convert(items ? (*items)[i] : item);
        if (!py_item) return {};
        PyRef ignored = PyRef::steal(PyObject_CallMethod(obj.get(), "add", "OO", py_key.get(), py_item.get()));
        if (!ignored) return {};
      }
    }
    return obj;
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [key, item] : map) {
    PyRef py_item = convert(item);
    if (!py_item) return {};
    PyRef py_key = to_py_str(key);
    if (!py_key || PyDict_SetItem(dict.get(), py_key.get(), py_item.get()) < 0) return {};
  }
  return dict;
}

PyRef convert_preserving(const Value& value, bool direct) {
  StackGuard guard;
  return Preserving(direct).convert(value);
}

}  // namespace

// ---- Entry points ---------------------------------------------------------------

ReturnedUnchanged::ReturnedUnchanged() : previous_(tl_returned) { tl_returned = this; }

ReturnedUnchanged::~ReturnedUnchanged() {
  // Values may outlive the call (remembered by a prepared script): none may
  // keep pointing at an object this no longer holds.
  for (auto& [value, origin] : remembered_) value.set_origin(nullptr);
  tl_returned = previous_;
}

void ReturnedUnchanged::remember(const Value& value, PyObject* origin) {
  value.set_origin(origin);
  remembered_.emplace_back(value, PyRef::borrow(origin));
}

bool py_to_value(PyObject* object, Value& out) {
  ToValue convert;
  bool ok;
  {
    // A payload's nodes are made together and usually freed together.
    detail::ArenaScope arena;
    RecursionUnits units;
    ok = units.take(kJsonCallUnits, kEncodeWhere) && convert.convert(object, 0, out);
  }
  if (ok && !convert.refused()) return convert.collided() ? convert.raise_collision() : true;
  // Failures are rare: the text route redoes them for its exact error, except
  // when the C stack ran out, where json itself would overflow it.
  if (!ok && (convert.stack_ran_out() || !handed_to_text_route())) return false;
  out = Value();
  return py_to_value_via_json(object, out);
}

bool contains_special_marker(const Value& root) {
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    if (has_fields(v->kind())) return true;
    if (v->is_array()) {
      for (const Value& item : v->array_items()) stack.push_back(&item);
    } else if (v->is_object()) {
      if (is_special_object(*v)) return true;
      for (const auto& entry : v->object_map()) stack.push_back(&entry.second);
    }
  }
  return false;
}

PyRef value_to_py(const Value& value) {
  GcPause pause;
  PyRef result;
  ToPython convert;
  {
    RecursionUnits units;
    if (units.take(kJsonCallUnits, kDecodeArrayWhere)) result = convert.convert(value, 0);
  }
  if (result || convert.interrupted()) return result;
  if (convert.met_function()) return raise_function_value();
  // A marker anywhere means the preserving conversion, whatever the plain one
  // ran into first.
  if (convert.met_marker() || contains_special_marker(value)) {
    PyErr_Clear();
    return convert_preserving(value, true);
  }
  if (convert.stack_ran_out() || !handed_to_text_route()) return {};
  return json_to_py_plain_via_json(value);
}

PyRef value_to_py_via_json(const Value& value) {
  if (contains_function(value)) return raise_function_value();
  return contains_special_marker(value) ? convert_preserving(value, false) : json_to_py_plain_via_json(value);
}

}  // namespace kolm::py
