#include "core/interrupt.hpp"

#include <atomic>

namespace kolm {
namespace {

// Steps between two calls of the check: small enough for a prompt stop,
// large enough that the check never shows in a profile.
constexpr unsigned kPollInterval = 256;

std::atomic<InterruptCheck> g_check{nullptr};
thread_local int tl_runs = 0;

}  // namespace

namespace detail {

thread_local InterruptState tl_interrupt;

Status poll_interrupt_slow() {
  InterruptState& state = tl_interrupt;
  state.countdown = kPollInterval;
  if (!state.stopped) {
    InterruptCheck check = g_check.load(std::memory_order_relaxed);
    state.stopped = check != nullptr && check();
  }
  if (!state.stopped) return {};
  state.countdown = 1;  // stay stopped: every later poll fails at once
  return interrupted();
}

}  // namespace detail

void set_interrupt_check(InterruptCheck check) { g_check.store(check, std::memory_order_relaxed); }

InterruptRun::InterruptRun() : outer_(tl_runs++ == 0) {
  if (outer_) detail::tl_interrupt = {};
}

InterruptRun::~InterruptRun() {
  --tl_runs;
  if (outer_) detail::tl_interrupt = {};
}

}  // namespace kolm
