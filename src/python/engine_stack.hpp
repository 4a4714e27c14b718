#pragma once
// The binding's own work (converting payloads, vars and results, which
// recurses once per level of nesting) runs on the engine stack too: a caller
// thread may have a stack of only 32 KiB. A C++ exception from the binding's
// code (an allocation failure) becomes MemoryError there, and so does finding
// no engine stack to run on.
#include <exception>
#include <new>

#include "core/stack_guard.hpp"
#include "pyref.hpp"

namespace kolm::py {

// on_engine_stack_py(f): f() on the engine stack; nullptr or false with a
// Python error set when f throws or no engine stack can be had.
template <class F>
auto on_engine_stack_py(F&& f) -> decltype(f()) {
  return on_engine_stack(
      [&]() -> decltype(f()) {
        try {
          return f();
        } catch (const std::bad_alloc&) {
          PyErr_NoMemory();
        } catch (const std::exception& e) {
          PyErr_SetString(PyExc_SystemError, e.what());
        }
        return {};
      },
      []() -> decltype(f()) {
        PyErr_SetString(PyExc_MemoryError, kNoEngineStack);
        return {};
      });
}

}  // namespace kolm::py
