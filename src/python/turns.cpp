#include "turns.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace kolm::py {
namespace {

unsigned long g_main_thread = 0;

// A Python function that does nothing: calling it passes the interpreter's
// check on entry, the one Python code passes as it runs. Giving the lock up
// unasked instead would wake a waiting thread only to take the lock back
// before it runs, and put off its asking.
PyObject* g_pass = nullptr;

constexpr std::int64_t kTurnEveryNs = 1'000'000;
thread_local std::int64_t tl_next_turn = 0;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The interpreter's main thread (the module may be imported on another one).
unsigned long main_thread_ident() {
  PyRef get_main = import_attr("threading", "main_thread");
  PyRef main = get_main ? PyRef::steal(PyObject_CallNoArgs(get_main.get())) : PyRef();
  PyRef ident = main ? PyRef::steal(PyObject_GetAttrString(main.get(), "ident")) : PyRef();
  unsigned long value = ident ? PyLong_AsUnsignedLong(ident.get()) : PyThread_get_thread_ident();
  if (PyErr_Occurred()) {
    PyErr_Clear();
    value = PyThread_get_thread_ident();
  }
  return value;
}

// park_for_good(): a thread that takes the lock while the interpreter is
// going away is ended by an unwind, which would run the engine's destructors
// (they touch Python objects) without the lock, or abort at a frame that
// cannot let it through. It waits for the process to end instead, as later
// Pythons make such a thread wait.
[[noreturn]] void park_for_good() {
  for (;;) pause();
}

}  // namespace

bool init_turns() {
  g_main_thread = main_thread_ident();
  PyRef code = PyRef::steal(Py_CompileString("lambda: None", "<kolm>", Py_eval_input));
  PyRef globals = PyRef::steal(PyDict_New());
  if (!code || !globals || PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0)
    return false;
  g_pass = PyEval_EvalCode(code.get(), globals.get(), globals.get());
  return g_pass != nullptr;
}

bool on_main_thread() { return PyThread_get_thread_ident() == g_main_thread; }

bool give_turns() {
  const std::int64_t now = monotonic_ns();
  if (now < tl_next_turn) return true;
  tl_next_turn = now + kTurnEveryNs;
  PyObject* none = nullptr;
  try {
    none = PyObject_CallNoArgs(g_pass);
  } catch (abi::__forced_unwind&) {
    park_for_good();  // the lock went to another thread, and the interpreter away meanwhile
  }
  Py_XDECREF(none);
  return none != nullptr;
}

bool checkpoint() { return on_main_thread() ? PyErr_CheckSignals() == 0 : give_turns(); }

void take_lock_back(PyThreadState* saved) {
  try {
    PyEval_RestoreThread(saved);
  } catch (abi::__forced_unwind&) {
    park_for_good();
  }
}

}  // namespace kolm::py
