#pragma once
// Deep recursion (nested brackets in a payload, nested expressions, recursive
// user functions) must end in an error, never a stack overflow. The guard
// measures the stack actually in use against the running thread's own stack,
// so it holds for small thread stacks and any frame size.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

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

// kEngineStackSize: the dedicated stack the engine runs on, reserved (not
// committed) once per thread, so deep recursion does not depend on the
// caller's thread stack.
inline constexpr std::size_t kEngineStackSize = std::size_t{1} << 30;

// run_on_engine_stack(fn, arg): fn(arg) on the engine stack, with the guard's
// floor set for it; a nested call runs directly. Falls back to the current
// stack when the reservation fails.
void run_on_engine_stack(void (*fn)(void*), void* arg);

// on_engine_stack(f): the value of f(), computed on the engine stack.
template <class F>
auto on_engine_stack(F&& f) -> decltype(f()) {
  std::optional<decltype(f())> out;
  auto call = [&] { out.emplace(f()); };
  run_on_engine_stack([](void* p) { (*static_cast<decltype(call)*>(p))(); }, &call);
  return std::move(*out);
}

namespace detail {
// The lowest address the engine may reach on this thread (0: no guard) and
// the lowest it has reached. Inline, with constant initialisers, so that the
// check every evaluation step makes reads them directly.
inline thread_local std::uintptr_t tl_stack_floor = 0;
inline thread_local std::uintptr_t tl_stack_low_water = UINTPTR_MAX;
[[gnu::cold, gnu::noinline]] Status stack_overflow(const char* what);
}  // namespace detail

// stack_exhausted(): true when the current frame lies past the allowed floor.
inline bool stack_exhausted() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < detail::tl_stack_low_water) detail::tl_stack_low_water = here;
  return here < detail::tl_stack_floor;
}

// check_stack(what): an error naming `what` when the stack is exhausted.
inline Status check_stack(const char* what) {
  if (!stack_exhausted()) [[likely]] return {};
  return detail::stack_overflow(what);
}

}  // namespace kolm
