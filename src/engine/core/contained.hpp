#pragma once
// The engine's own code reports failures as values, yet the standard
// library and the libraries it calls report an allocation failure by
// throwing. contained(f) is the one place where such an exception becomes an
// error; every entry point runs its work through it, on the engine stack, so
// no C++ exception ever reaches the binding or Python.
#include <cxxabi.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/result.hpp"

namespace kolm {

template <class F>
auto contained(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const abi::__forced_unwind&) {
    throw;  // a cancelled thread must finish unwinding
  } catch (const std::bad_alloc&) {
    return out_of_memory("the engine could not allocate memory");
  } catch (const std::length_error&) {
    return out_of_memory("a value grew past what memory can hold");
  } catch (const std::exception& e) {
    return unsupported(std::string("internal failure: ") + e.what());
  } catch (...) {
    return unsupported("internal failure");
  }
}

}  // namespace kolm
