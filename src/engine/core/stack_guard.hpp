#pragma once
// Deep recursion (nested brackets in a payload, nested expressions, recursive
// user functions) must end in an error, never a stack overflow. The guard
// measures the stack actually in use against the running thread's own stack,
// so it holds for small thread stacks and any frame size.
#include <cstddef>

#include "core/result.hpp"

namespace kolm {

// kStackReserve: bytes kept free below the deepest frame we allow, for the
// calls a guarded function still makes (allocators, libraries, Python).
inline constexpr std::size_t kStackReserve = 256 * 1024;

// StackGuard: construct at every engine entry; it fixes the lowest address the
// engine may reach on this thread. Nested guards keep the outermost setting.
class StackGuard {
 public:
  StackGuard();
  ~StackGuard();
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;

 private:
  bool owner_ = false;
};

// stack_exhausted(): true when the current frame lies past the allowed floor.
bool stack_exhausted();

// check_stack(what): an error naming `what` when the stack is exhausted.
Status check_stack(const char* what);

}  // namespace kolm
