#pragma once
// Deep recursion (nested brackets in a payload, nested expressions, recursive
// user functions) must end in an error, never a stack overflow. The guard
// measures the stack actually in use against the running thread's own stack,
// so it holds for small thread stacks and any frame size.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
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

// kEngineStackSize: the stack the engine runs on, reserved (not committed),
// so that deep recursion does not depend on the caller's thread stack.
inline constexpr std::size_t kEngineStackSize = std::size_t{1} << 30;

// engine_stack_size(): the size of every engine stack of the process:
// kEngineStackSize, or under an address-space limit (ulimit -v) a share of
// the limit, fixed at first use, so that a script has the same depth on
// every thread.
std::size_t engine_stack_size();

inline constexpr const char* kNoEngineStack =
    "no address space is left for another engine stack (each takes its share of the address-space limit)";

// run_on_engine_stack(fn, arg): fn(arg) on an engine stack, with the guard's
// floor set for it; a nested call runs directly. The stacks are shared: a
// run borrows one and gives it back. false, fn not run, when no engine stack
// can be had (no address space is left to reserve another).
[[nodiscard]] bool run_on_engine_stack(void (*fn)(void*), void* arg);

// on_engine_stack(f, no_stack): the value of f(), computed on an engine
// stack, or of no_stack() when none can be had.
template <class F, class G>
auto on_engine_stack(F&& f, G&& no_stack) -> decltype(f()) {
  std::optional<decltype(f())> out;
  auto call = [&] { out.emplace(f()); };
  if (!run_on_engine_stack([](void* p) { (*static_cast<decltype(call)*>(p))(); }, &call)) return no_stack();
  return std::move(*out);
}

// on_engine_stack(f): the same; without an engine stack, a result is an
// out-of-memory error saying so, and anything else is computed on the
// caller's stack (measured by the guard).
template <class F>
auto on_engine_stack(F&& f) -> decltype(f()) {
  using R = decltype(f());
  return on_engine_stack(f, [&]() -> R {
    if constexpr (std::is_constructible_v<R, DwError>) {
      return out_of_memory(kNoEngineStack);
    } else {
      StackGuard guard;
      return f();
    }
  });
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
