#pragma once
// PyRef: an owned reference to a Python object, released on scope exit.
// The binding is the only code that includes Python headers.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace kolm::py {

class PyRef {
 public:
  PyRef() = default;
  // steal(o): take over a new reference (may be nullptr after a failed call).
  static PyRef steal(PyObject* o) { return PyRef(o); }
  // borrow(o): add a reference to a borrowed object.
  static PyRef borrow(PyObject* o) {
    Py_XINCREF(o);
    return PyRef(o);
  }
  PyRef(const PyRef& other) : obj_(other.obj_) { Py_XINCREF(obj_); }
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  // release(): hand the reference to the caller.
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* o) : obj_(o) {}
  PyObject* obj_ = nullptr;
};

// import_attr("json", "dumps"): a module attribute, or nullptr with an error set.
inline PyRef import_attr(const char* module, const char* name) {
  PyRef mod = PyRef::steal(PyImport_ImportModule(module));
  if (!mod) return {};
  return PyRef::steal(PyObject_GetAttrString(mod.get(), name));
}

// ASCII text (most keys and texts) is copied into a new str as it stands:
// the decoder's own checks cost more than the copy.
inline PyRef to_py_str(std::string_view s) {
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    high |= word;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  if ((high & 0x8080808080808080ULL) != 0)
    return PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  PyObject* out = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
  if (out != nullptr && !s.empty()) std::memcpy(PyUnicode_DATA(out), s.data(), s.size());
  return PyRef::steal(out);
}

// utf8_view(o): the UTF-8 text of a str (valid while o lives), or false with
// an error set.
inline bool utf8_view(PyObject* o, std::string_view& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(o, &size);
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// Exception state taken out of the interpreter, to keep as a cause or raise later.
class PendingError {
 public:
  static PendingError fetch() {
    PendingError e;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace != nullptr && value != nullptr) PyException_SetTraceback(value, trace);
    e.type_ = PyRef::steal(type);
    e.value_ = PyRef::steal(value);
    e.trace_ = PyRef::steal(trace);
    return e;
  }
  // from_instance(exc): an exception instance created but not yet raised.
  static PendingError from_instance(PyRef exc) {
    PendingError e;
    e.type_ = PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
    e.value_ = std::move(exc);
    return e;
  }
  explicit operator bool() const { return static_cast<bool>(type_); }
  // restore(): raise it; returns nullptr for the caller to return.
  PyObject* restore() {
    PyErr_Restore(type_.release(), value_.release(), trace_.release());
    return nullptr;
  }

 private:
  PyRef type_, value_, trace_;
};

}  // namespace kolm::py
