#pragma once
// The engine lives in a module loaded at run time, where thread-local
// accesses stay cheap only while the thread-local block is small. Large
// per-thread state therefore lives on the heap, behind a thread_local
// pointer.
#include <memory>

namespace kolm {

// on_heap(slot): the object a thread_local unique_ptr holds, made on first use.
template <class T>
T& on_heap(std::unique_ptr<T>& slot) {
  if (!slot) slot = std::make_unique<T>();
  return *slot;
}

}  // namespace kolm
