// The extension module _kolm_vell and its class VellDataWeaveRuntime.
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "builtins/lambda.hpp"
#include "engine.hpp"
#include "errors.hpp"
#include "lazy_payload.hpp"
#include "formats/json_reader.hpp"
#include "core/interrupt.hpp"
#include "core/stack_guard.hpp"
#include "eval/text_memo.hpp"
#include "engine_stack.hpp"
#include "pyref.hpp"
#include "screening.hpp"
#include "syntax/lexer.hpp"
#include "turns.hpp"
#include "value/text.hpp"

namespace kolm::py {
namespace {

constexpr const char* kUnsupportedMessage =
    "Vell backend does not support this DataWeave feature and legacy fallback is disabled";

struct RuntimeState {
  std::mutex mutex;
  std::string last_engine = "not-run";
  bool allow_fallback = true;
};

struct RuntimeObject {
  PyObject_HEAD
  PyObject* legacy;  // owned; present exactly when fallback is allowed
  RuntimeState* state;
};

void set_last_engine(RuntimeObject* self, const char* id) {
  std::lock_guard lock(self->state->mutex);
  self->state->last_engine = id;
}

// check_arg: the binding's argument TypeError, naming the parameter.
bool check_arg(const char* method, const char* name, PyObject* value, PyTypeObject* type, bool allow_none) {
  if (value == nullptr || (allow_none && value == Py_None) || PyObject_TypeCheck(value, type)) return true;
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s%s, not %.100s", method, name, type->tp_name,
               allow_none ? " or None" : "", Py_TYPE(value)->tp_name);
  return false;
}

bool check_bool(const char* method, const char* name, PyObject* value) {
  if (value == nullptr || PyBool_Check(value)) return true;
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bool, not %.100s", method, name,
               Py_TYPE(value)->tp_name);
  return false;
}

PyObject* runtime_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"enable_module_imports", "allow_legacy_fallback", nullptr};
  PyObject* enable_imports = nullptr;
  PyObject* allow_fallback = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OO:VellDataWeaveRuntime", const_cast<char**>(kwlist),
                                   &enable_imports, &allow_fallback))
    return nullptr;
  if (!check_bool("VellDataWeaveRuntime", "enable_module_imports", enable_imports) ||
      !check_bool("VellDataWeaveRuntime", "allow_legacy_fallback", allow_fallback))
    return nullptr;
  bool fallback = allow_fallback == nullptr || allow_fallback == Py_True;
  PyRef legacy;
  if (fallback) {
    PyRef cls = import_attr("kolm._python_runtime", "DataWeaveRuntime");
    if (!cls) return nullptr;
    PyRef no_args = PyRef::steal(PyTuple_New(0));
    PyRef kw = PyRef::steal(PyDict_New());
    if (!no_args || !kw) return nullptr;
    PyObject* flag = enable_imports == nullptr ? Py_True : enable_imports;
    if (PyDict_SetItemString(kw.get(), "enable_module_imports", flag) < 0) return nullptr;
    legacy = PyRef::steal(PyObject_Call(cls.get(), no_args.get(), kw.get()));
    if (!legacy) return nullptr;
  }
  PyRef self_ref = PyRef::steal(type->tp_alloc(type, 0));
  if (!self_ref) return nullptr;
  auto* self = reinterpret_cast<RuntimeObject*>(self_ref.get());
  self->state = new (std::nothrow) RuntimeState();
  if (self->state == nullptr) return PyErr_NoMemory();
  self->state->allow_fallback = fallback;
  self->legacy = legacy.release();
  return self_ref.release();
}

void runtime_dealloc(PyObject* obj) {
  auto* self = reinterpret_cast<RuntimeObject*>(obj);
  Py_XDECREF(self->legacy);
  delete self->state;
  Py_TYPE(obj)->tp_free(obj);
}

struct ExecuteArgs {
  PyObject* script;
  PyObject* payload;
  PyObject* vars;
  PyObject* payload_format;
  PyObject* payload_format_options;
  bool render;
};

// unsupported_or_legacy: hand the request to the legacy runtime, or raise.
PyObject* unsupported_or_legacy(RuntimeObject* self, const ExecuteArgs& a, PendingError cause) {
  if (!self->state->allow_fallback || self->legacy == nullptr) {
    set_last_engine(self, "vell-unsupported");
    if (cause) return cause.restore();
    return raise_unsupported_feature(kUnsupportedMessage);
  }
  PyRef kw = PyRef::steal(PyDict_New());
  if (!kw) return nullptr;
  if (a.vars != nullptr && a.vars != Py_None && PyDict_SetItemString(kw.get(), "vars", a.vars) < 0) return nullptr;
  if (a.payload_format != nullptr && a.payload_format != Py_None &&
      PyDict_SetItemString(kw.get(), "payload_format", a.payload_format) < 0)
    return nullptr;
  if (a.payload_format_options != nullptr && a.payload_format_options != Py_None &&
      PyDict_SetItemString(kw.get(), "payload_format_options", a.payload_format_options) < 0)
    return nullptr;
  if (PyDict_SetItemString(kw.get(), "render_output", a.render ? Py_True : Py_False) < 0) return nullptr;
  PyRef method = PyRef::steal(PyObject_GetAttrString(self->legacy, "execute"));
  if (!method) return nullptr;
  PyRef args = PyRef::steal(PyTuple_Pack(2, a.script, a.payload));
  if (!args) return nullptr;
  PyRef result = PyRef::steal(PyObject_Call(method.get(), args.get(), kw.get()));
  if (!result) return nullptr;
  set_last_engine(self, "python-legacy");
  return result.release();
}

PyObject* fallback_with_current_error(RuntimeObject* self, const ExecuteArgs& a) {
  return unsupported_or_legacy(self, a, PendingError::fetch());
}

// conversion_is_the_fallbacks(): after a failed conversion, whether the
// failure is about the data (what json refuses: ValueError, TypeError).
// Running out of stack or memory, or an interrupt, is raised as it is: the
// fallback would only run the request again.
bool conversion_is_the_fallbacks() {
  return !PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_TypeError);
}

// engine_failure(error): the Python exception for a failure that is not the
// script's: it is raised as it is, never handed to the fallback (which
// would run the request again). nullptr when the error is the script's.
PyObject* raise_engine_failure(const DwError& error) {
  if (error.kind == ErrorKind::Interrupted) {
    // The interrupt check left the signal handler's exception pending.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
  }
  PyErr_SetString(PyExc_MemoryError, error.display().c_str());
  return nullptr;
}

bool is_engine_failure(const DwError& error) {
  return error.kind == ErrorKind::Interrupted || error.kind == ErrorKind::OutOfMemory;
}

PyObject* execute_request(RuntimeObject* self, const ExecuteArgs& a, std::string_view script,
                          std::optional<std::string_view> format);

// WithoutGil: the interpreter lock released for a stretch of engine work
// that reads no Python object, so other threads run meanwhile. Restored on
// every exit, exceptions included, before anything touches Python again.
thread_local bool tl_without_gil = false;

class WithoutGil {
 public:
  WithoutGil() : held_(LazyReading::note_lock(false)), saved_(PyEval_SaveThread()) { tl_without_gil = true; }
  ~WithoutGil() {
    tl_without_gil = false;
    take_lock_back(saved_);
    LazyReading::note_lock(held_);
  }
  WithoutGil(const WithoutGil&) = delete;
  WithoutGil& operator=(const WithoutGil&) = delete;

 private:
  bool held_;
  PyThreadState* saved_;
};

// Signal handlers run on the main thread only, and looking for them needs
// the lock; taking it back from the engine would queue behind every other
// thread. So the main thread keeps the lock (Ctrl-C stays prompt there) and
// only other threads give it up, for a text payload's whole run, or in turns.
bool may_release_gil() { return !on_main_thread(); }

bool interrupt_requested() {
  // While the payload's check runs on the helper, no Python code may run (it
  // could change the objects the helper reads) unless the helper waits
  // meanwhile; once it has found the payload not plain, the run stops, to
  // start over.
  struct HeldHelper {
    bool held = LazyReading::pause_check();
    ~HeldHelper() {
      if (held) LazyReading::resume_check();
    }
  } helper;
  if (!helper.held && !LazyReading::ready_for_python()) return false;
  if (LazyReading::abandoned()) return true;
  return !tl_without_gil && !checkpoint();
}

// Tests turn sharing off to compare with results built entirely afresh,
// and lazy reading off to compare with payloads converted in full.
bool g_return_unchanged = true;
bool g_read_lazily = true;

PyObject* execute_parsed(RuntimeObject* self, ExecuteArgs& a, PyObject* render);

PyObject* runtime_execute(PyObject* obj, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<RuntimeObject*>(obj);
  static const char* kwlist[] = {"script_source", "payload", "vars", "payload_format", "payload_format_options",
                                 "render_output", nullptr};
  ExecuteArgs a{nullptr, nullptr, Py_None, Py_None, Py_None, true};
  PyObject* render = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O$OOO:execute", const_cast<char**>(kwlist), &a.script,
                                   &a.payload, &a.vars, &a.payload_format, &a.payload_format_options, &render))
    return nullptr;
  return execute_parsed(self, a, render);
}

// The usual calls (two or three positional arguments, the keyword-only
// options by name) are read straight from the vector; any other call goes
// through the general parser, which also gives the errors.
PyObject* runtime_execute_fast(PyObject* obj, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto* self = reinterpret_cast<RuntimeObject*>(obj);
  ExecuteArgs a{nullptr, nullptr, Py_None, Py_None, Py_None, true};
  PyObject* render = nullptr;
  bool usual = nargs >= 2 && nargs <= 3;
  if (usual) {
    a.script = args[0];
    a.payload = args[1];
    if (nargs == 3) a.vars = args[2];
  }
  const Py_ssize_t named = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; usual && i < named; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    PyObject* value = args[nargs + i];
    if (PyUnicode_CompareWithASCIIString(name, "render_output") == 0) render = value;
    else if (PyUnicode_CompareWithASCIIString(name, "payload_format") == 0) a.payload_format = value;
    else if (PyUnicode_CompareWithASCIIString(name, "payload_format_options") == 0) a.payload_format_options = value;
    else if (nargs == 2 && PyUnicode_CompareWithASCIIString(name, "vars") == 0) a.vars = value;
    else usual = false;
  }
  if (usual) return execute_parsed(self, a, render);
  PyRef positional = PyRef::steal(PyTuple_New(nargs));
  if (!positional) return nullptr;
  for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional.get(), i, PyRef::borrow(args[i]).release());
  PyRef keywords;
  if (named > 0) {
    keywords = PyRef::steal(PyDict_New());
    if (!keywords) return nullptr;
    for (Py_ssize_t i = 0; i < named; ++i)
      if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return nullptr;
  }
  return runtime_execute(obj, positional.get(), keywords.get());
}

PyObject* execute_parsed(RuntimeObject* self, ExecuteArgs& a, PyObject* render) {
  if (!check_arg("execute", "script_source", a.script, &PyUnicode_Type, false) ||
      !check_arg("execute", "payload_format", a.payload_format, &PyUnicode_Type, true) ||
      !check_bool("execute", "render_output", render))
    return nullptr;
  a.render = render == nullptr || render == Py_True;

  std::string_view script;
  if (!utf8_view(a.script, script)) return nullptr;
  std::optional<std::string_view> format;
  if (a.payload_format != Py_None) {
    std::string_view f;
    if (!utf8_view(a.payload_format, f)) return nullptr;
    format = f;
  }
  return on_engine_stack_py([&] { return execute_request(self, a, script, format); });
}

PyObject* execute_attempt(RuntimeObject* self, const ExecuteArgs& a, std::string_view script,
                          std::optional<std::string_view> format, bool first, bool& start_over);

PyObject* execute_request(RuntimeObject* self, const ExecuteArgs& a, std::string_view script,
                          std::optional<std::string_view> format) {
  bool start_over = false;
  PyObject* out = execute_attempt(self, a, script, format, true, start_over);
  // A large payload checked beside the run turned out not plain, or the
  // payload was changed while the run read it (see found_changed): the
  // run's outcome is void, and the payload and vars are converted in full
  // this time, which nothing can change under the run.
  if (start_over) out = execute_attempt(self, a, script, format, false, start_over);
  return out;
}

// let_go_in_turns(result, outside_free): a call's result let go of. A large
// one takes a while to free, and on a thread other than the main one, other
// threads get their turn meanwhile: a result that holds no Python object
// (outside_free: that of a text payload) is freed without the lock; any
// other is taken apart a part at a time, with turns between. False with the
// exception set when a turn raised (an exception sent to this thread).
bool let_go_in_turns(Value result, bool outside_free) {
  if (!may_release_gil()) return true;
  if (outside_free) {
    WithoutGil unlocked;
    result = Value();
    return true;
  }
  constexpr std::size_t kPartsPerTurn = 4096;
  try {
    std::vector<Value> parts;
    parts.push_back(std::move(result));
    for (std::size_t freed = 1; !parts.empty(); ++freed) {
      Value part = std::move(parts.back());
      parts.pop_back();
      // A list or object only this holds, its contents read: its parts go on
      // the pile, and it is freed empty. Anything else is freed as a whole.
      if (part.unshared() && !part.unread()) {
        if (part.is_array()) {
          for (Value& item : part.array_mut()) parts.push_back(std::move(item));
        } else if (part.is_object()) {
          // The map is this value's own: its entries may be emptied in place.
          for (const auto& entry : part.object_mut()) parts.push_back(std::move(const_cast<Value&>(entry.second)));
        }
      }
      part = Value();
      if (freed % kPartsPerTurn == 0 && !give_turns()) return false;
    }
  } catch (const std::bad_alloc&) {
    // No room for the pile: what is left is freed at once.
  }
  return true;
}

PyObject* execute_attempt(RuntimeObject* self, const ExecuteArgs& a, std::string_view script,
                          std::optional<std::string_view> format, bool first, bool& start_over) {
  // Plain data is read where it lies, as far as the script reads it; this
  // outlives every value of the call.
  std::optional<LazyReading> lazy;
  if (g_read_lazily && first) lazy.emplace();
  const bool lazily = lazy.has_value();
  // settled(): a check of the payload on the helper is over, and found it
  // plain; else the attempt is void. Before any Python code runs.
  auto settled = [&] {
    if (!lazy || lazy->settle()) return true;
    start_over = true;
    return false;
  };
  // Unchanged parts of the payload and vars go back as the caller's objects.
  std::optional<ReturnedUnchanged> unchanged;
  if (g_return_unchanged) unchanged.emplace();
  // 1. Payload format options.
  std::optional<Value> options;
  if (a.payload_format_options != Py_None) {
    Value converted;
    if (!py_to_value(a.payload_format_options, converted))
      return conversion_is_the_fallbacks() ? fallback_with_current_error(self, a) : nullptr;
    if (!payload_options_supported(converted, format)) return unsupported_or_legacy(self, a, {});
    options = std::move(converted);
  }
  // 2. Payload format; 3. output directive.
  if (format && !is_supported_payload_format(*format)) return unsupported_or_legacy(self, a, {});
  if (!output_directive_supported(script)) return unsupported_or_legacy(self, a, {});
  // A payload format reads text: Python data named "json" is a mistake,
  // not something to pass through unread.
  if (format && !PyUnicode_Check(a.payload) && !PyBytes_Check(a.payload) && !PyByteArray_Check(a.payload)) {
    PyErr_Format(PyExc_TypeError, "execute() payload_format %R reads text: the payload must be str or bytes, not %.100s",
                 a.payload_format, Py_TYPE(a.payload)->tp_name);
    return nullptr;
  }
  // 4. Payload.
  Value payload;
  if (!(!format && lazily && read_lazily(a.payload, payload, true)) && !py_to_value(a.payload, payload)) {
    if (!conversion_is_the_fallbacks()) return nullptr;
    PyErr_Clear();
    return unsupported_or_legacy(self, a, {});
  }
  // Vars beside a text payload are converted whole, so that reading the
  // payload and running the script touch no Python object and can run
  // without the interpreter lock.
  std::optional<Value> vars;
  if (a.vars != Py_None) {
    Value converted;
    if (!(!format && lazily && read_lazily(a.vars, converted))) {
      if (!settled()) return nullptr;
      if (!py_to_value(a.vars, converted))
        return conversion_is_the_fallbacks() ? fallback_with_current_error(self, a) : nullptr;
    }
    vars = std::move(converted);
  }
  std::optional<WithoutGil> unlocked;
  if (format && may_release_gil()) unlocked.emplace();
  // 5. Reading the payload.
  auto decoded = parse_payload_format_with_options(std::move(payload), format, options);
  if (!decoded) unlocked.reset();
  if (!decoded && !settled()) return nullptr;
  if (!decoded && is_engine_failure(decoded.error())) return raise_engine_failure(decoded.error());
  if (!decoded) {
    PyRef exc = dataweave_evaluation_error(decoded.error().display());
    if (!exc) return nullptr;
    return unsupported_or_legacy(self, a, PendingError::from_instance(std::move(exc)));
  }
  // 6. Running.
  Result<Value> result = vars ? execute_json_with_vars(script, std::move(decoded).value(), std::move(*vars), a.render)
                              : execute_json(script, std::move(decoded).value(), a.render);
  unlocked.reset();
  // A call a signal handler stopped (its exception is pending) ends here:
  // what the payload's check would have found no longer matters. A run
  // stopped because the check found the payload not plain starts over, below.
  if (!result && result.error().kind == ErrorKind::Interrupted && PyErr_Occurred()) {
    LazyReading::abandon_check();
    return raise_engine_failure(result.error());
  }
  if (!settled()) return nullptr;
  if (!result && is_engine_failure(result.error())) return raise_engine_failure(result.error());
  if (!result) {
    PyRef exc = vell_core_error(result.error(), script);
    if (!exc) return fallback_with_current_error(self, a);
    return unsupported_or_legacy(self, a, PendingError::from_instance(std::move(exc)));
  }
  // 7. Success.
  set_last_engine(self, "vell-core");
  PyRef out = value_to_py(result.value());
  if (!out || !let_go_in_turns(std::move(result).value(), format.has_value())) return nullptr;
  return out.release();
}

PyObject* runtime_capabilities(PyObject* obj, PyObject*) {
  auto caps = engine_capabilities();
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& cap : caps) {
    PyRef s = to_py_str(cap);
    if (!s || PyList_Append(list.get(), s.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* smoke_request(std::string_view script, std::string_view payload_text);

PyObject* runtime_execute_smoke_json(PyObject* obj, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"script_source", "payload_json", nullptr};
  PyObject* script_obj;
  PyObject* payload_obj;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:execute_smoke_json", const_cast<char**>(kwlist), &script_obj,
                                   &payload_obj))
    return nullptr;
  if (!check_arg("execute_smoke_json", "script_source", script_obj, &PyUnicode_Type, false) ||
      !check_arg("execute_smoke_json", "payload_json", payload_obj, &PyUnicode_Type, false))
    return nullptr;
  std::string_view script, payload_text;
  if (!utf8_view(script_obj, script) || !utf8_view(payload_obj, payload_text)) return nullptr;
  return on_engine_stack_py([&] { return smoke_request(script, payload_text); });
}

PyObject* smoke_request(std::string_view script, std::string_view payload_text) {
  auto payload = read_json(payload_text);
  if (!payload) {
    PyErr_SetString(PyExc_ValueError, payload.error().message.c_str());
    return nullptr;
  }
  auto result = execute_smoke(script, std::move(payload).value());
  if (!result && is_engine_failure(result.error())) return raise_engine_failure(result.error());
  if (!result && result.error().kind == ErrorKind::Runtime) {
    // A fault of the data: the exception execute raises for it.
    PyRef exc = dataweave_evaluation_error(result.error().display());
    if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    return nullptr;
  }
  if (!result) {
    return raise_unsupported_feature(result.error().display());
  }
  return to_py_str(compact_json(result.value())).release();
}

PyObject* infer_request(std::string_view script, PyObject* payload_obj, PyObject* vars_obj);

PyObject* runtime_infer_type_descriptor(PyObject* obj, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"script_source", "payload", "vars", nullptr};
  PyObject* script_obj;
  PyObject* payload_obj = Py_None;
  PyObject* vars_obj = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:infer_type_descriptor", const_cast<char**>(kwlist),
                                   &script_obj, &payload_obj, &vars_obj))
    return nullptr;
  if (!check_arg("infer_type_descriptor", "script_source", script_obj, &PyUnicode_Type, false)) return nullptr;
  std::string_view script;
  if (!utf8_view(script_obj, script)) return nullptr;
  return on_engine_stack_py([&] { return infer_request(script, payload_obj, vars_obj); });
}

PyObject* infer_request(std::string_view script, PyObject* payload_obj, PyObject* vars_obj) {
  std::optional<Value> payload, vars;
  if (payload_obj != Py_None) {
    Value v;
    if (!py_to_value(payload_obj, v)) return nullptr;
    payload = std::move(v);
  }
  if (vars_obj != Py_None) {
    Value v;
    if (!py_to_value(vars_obj, v)) return nullptr;
    vars = std::move(v);
  }
  auto result = infer_type_descriptor(script, payload, vars);
  if (!result) {
    // The script's own faults are reported as a run reports them.
    if (result.error().kind == ErrorKind::Parse) {
      PyRef exc = vell_core_error(result.error(), script);
      if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
      return nullptr;
    }
    return raise_unsupported_feature(result.error().display());
  }
  return value_to_py(result.value()).release();
}

PyObject* runtime_last_execution_engine(PyObject* obj, PyObject*) {
  auto* self = reinterpret_cast<RuntimeObject*>(obj);
  std::string copy;
  {
    std::lock_guard lock(self->state->mutex);
    copy = self->state->last_engine;
  }
  return to_py_str(copy).release();
}

PyMethodDef kRuntimeMethods[] = {
    {"execute", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_execute_fast)),
     METH_FASTCALL | METH_KEYWORDS,
     "execute($self, script_source, payload, vars=None, *, payload_format=None, payload_format_options=None, "
     "render_output=True)\n--\n\n"},
    {"capabilities", runtime_capabilities, METH_NOARGS, "capabilities($self)\n--\n\n"},
    {"execute_smoke_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_execute_smoke_json)),
     METH_VARARGS | METH_KEYWORDS, "execute_smoke_json($self, script_source, payload_json)\n--\n\n"},
    {"infer_type_descriptor",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(runtime_infer_type_descriptor)),
     METH_VARARGS | METH_KEYWORDS, "infer_type_descriptor($self, script_source, payload=None, vars=None)\n--\n\n"},
    {"last_execution_engine", runtime_last_execution_engine, METH_NOARGS, "last_execution_engine($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

// _bridge_check / _bridge_load: the direct conversions or the text route,
// for the tests that hold one to the other.
PyObject* bridge_check(PyObject*, PyObject* args) {
  PyObject* object;
  int direct;
  if (!PyArg_ParseTuple(args, "Op:_bridge_check", &object, &direct)) return nullptr;
  return on_engine_stack_py([&]() -> PyObject* {
    Value value;
    if (!(direct ? py_to_value(object, value) : py_to_value_via_json(object, value))) return nullptr;
    return to_py_str(compact_json(value)).release();
  });
}

PyObject* bridge_load(PyObject*, PyObject* args) {
  PyObject* text_obj;
  int direct;
  if (!PyArg_ParseTuple(args, "Up:_bridge_load", &text_obj, &direct)) return nullptr;
  std::string_view text;
  if (!utf8_view(text_obj, text)) return nullptr;
  return on_engine_stack_py([&]() -> PyObject* {
    Result<Value> value = read_json(text);
    if (!value) {
      PyErr_SetString(PyExc_ValueError, value.error().message.c_str());
      return nullptr;
    }
    return (direct ? value_to_py(value.value()) : value_to_py_via_json(value.value())).release();
  });
}

// _scanned_script_bytes(): script bytes this thread has lexed; tests use it
// to show that a prepared script is not read again.
PyObject* scanned_bytes(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(scanned_script_bytes()); }

// _text_lookups(): remembered analyses this thread has looked up by their
// text; tests use it to show that a warm run walks linked nodes.
PyObject* lookups(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(text_lookups()); }

// _return_unchanged(flag): whether results share unchanged payload parts.
PyObject* return_unchanged(PyObject*, PyObject* flag) {
  g_return_unchanged = PyObject_IsTrue(flag) == 1;
  Py_RETURN_NONE;
}

// _read_lazily(flag): whether plain payloads and vars are read lazily.
PyObject* read_lazily_switch(PyObject*, PyObject* flag) {
  g_read_lazily = PyObject_IsTrue(flag) == 1;
  Py_RETURN_NONE;
}

// _lambda_fast_path(flag): whether lambda bodies may take their compiled
// and fast routes; off, every body runs through the general evaluator.
PyObject* lambda_fast_path_switch(PyObject*, PyObject* flag) {
  set_lambda_fast_path_enabled(PyObject_IsTrue(flag) == 1);
  Py_RETURN_NONE;
}

// _tree_evaluator(flag): whether scripts may run on the tree evaluator
// (tests compare it with the text evaluator); gives the previous setting.
PyObject* tree_evaluator_switch(PyObject*, PyObject* flag) {
  return PyBool_FromLong(set_tree_evaluator_enabled(PyObject_IsTrue(flag) == 1));
}

// _lazy_levels_read(): lists and dicts of lazy data this thread has read.
PyObject* levels_read(PyObject*, PyObject*) { return PyLong_FromSize_t(lazy_levels_read()); }

PyMethodDef kModuleMethods[] = {
    {"_read_lazily", read_lazily_switch, METH_O, "_read_lazily(flag)\n--\n\n"},
    {"_lambda_fast_path", lambda_fast_path_switch, METH_O, "_lambda_fast_path(flag)\n--\n\n"},
    {"_tree_evaluator", tree_evaluator_switch, METH_O, "_tree_evaluator(flag)\n--\n\n"},
    {"_lazy_levels_read", levels_read, METH_NOARGS, "_lazy_levels_read()\n--\n\n"},
    {"_return_unchanged", return_unchanged, METH_O, "_return_unchanged(flag)\n--\n\n"},
    {"_scanned_script_bytes", scanned_bytes, METH_NOARGS, "_scanned_script_bytes()\n--\n\n"},
    {"_text_lookups", lookups, METH_NOARGS, "_text_lookups()\n--\n\n"},
    {"_bridge_check", bridge_check, METH_VARARGS, "_bridge_check(obj, direct)\n--\n\n"},
    {"_bridge_load", bridge_load, METH_VARARGS, "_bridge_load(text, direct)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject kRuntimeType = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "kolm._kolm_vell", nullptr, -1, kModuleMethods};

}  // namespace
}  // namespace kolm::py

PyMODINIT_FUNC PyInit__kolm_vell() {
  using namespace kolm::py;
  kRuntimeType.tp_name = "kolm._kolm_vell.VellDataWeaveRuntime";
  kRuntimeType.tp_basicsize = sizeof(RuntimeObject);
  kRuntimeType.tp_flags = Py_TPFLAGS_DEFAULT;
  kRuntimeType.tp_doc = "VellDataWeaveRuntime(*, enable_module_imports=True, allow_legacy_fallback=True)\n--\n\n";
  kRuntimeType.tp_new = runtime_new;
  kRuntimeType.tp_dealloc = runtime_dealloc;
  kRuntimeType.tp_methods = kRuntimeMethods;
  if (PyType_Ready(&kRuntimeType) < 0) return nullptr;
  // Ctrl-C during a long evaluation: Python's pending-signal check, which
  // runs the handlers (on the main thread only) and leaves their exception set.
  if (!init_turns()) return nullptr;
  kolm::set_interrupt_check(interrupt_requested);
  PyObject* module = PyModule_Create(&kModule);
  if (module == nullptr) return nullptr;
  Py_INCREF(&kRuntimeType);
  if (PyModule_AddObject(module, "VellDataWeaveRuntime", reinterpret_cast<PyObject*>(&kRuntimeType)) < 0) {
    Py_DECREF(&kRuntimeType);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
