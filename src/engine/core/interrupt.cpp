#include "core/interrupt.hpp"

#include <time.h>

#include <atomic>

namespace kolm {
namespace {

// Steps between two calls of the check while steps are cheap: small enough
// for a prompt stop, large enough that the check never shows in a profile.
constexpr std::int64_t kPollInterval = 256;
// Wall time the engine should go at most between two checks; when the last
// stretch took longer, the budget shrinks, and grows back as it gets cheap.
constexpr std::int64_t kCheckEveryNs = 1'000'000;

std::atomic<InterruptCheck> g_check{nullptr};
thread_local int tl_runs = 0;
thread_local std::int64_t tl_interval = kPollInterval;
thread_local std::int64_t tl_last_check_ns = 0;
thread_local std::uint32_t tl_checks_in_run = 0;

std::int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

namespace detail {

thread_local InterruptState tl_interrupt;

Status poll_interrupt_slow() {
  InterruptState& state = tl_interrupt;
  // Outside a run (a reader or writer called on its own) nothing asks to stop.
  if (tl_runs == 0) {
    state.budget = kPollInterval;
    return {};
  }
  if (!state.stopped) {
    // The clock is read from a run's second check on: a short run (most
    // calls) checks once and reads none.
    if (tl_checks_in_run++ > 0) {
      const std::int64_t now = now_ns();
      const std::int64_t took = now - tl_last_check_ns;
      if (tl_last_check_ns != 0) {
        if (took > kCheckEveryNs) tl_interval = tl_interval > 1 ? tl_interval / 4 + 1 : 1;
        else if (took < kCheckEveryNs / 4 && tl_interval < kPollInterval) tl_interval *= 2;
      }
      tl_last_check_ns = now;
    }
    state.budget = tl_interval;
    InterruptCheck check = g_check.load(std::memory_order_relaxed);
    state.stopped = check != nullptr && check();
  }
  if (!state.stopped) return {};
  state.budget = 1;  // stay stopped: every later poll fails at once
  return interrupted();
}

}  // namespace detail

void set_interrupt_check(InterruptCheck check) { g_check.store(check, std::memory_order_relaxed); }

InterruptRun::InterruptRun() : outer_(tl_runs++ == 0) {
  if (outer_) {
    detail::tl_interrupt = {};
    tl_interval = kPollInterval;
    tl_last_check_ns = 0;
    tl_checks_in_run = 0;
  }
}

InterruptRun::~InterruptRun() {
  --tl_runs;
  if (outer_) detail::tl_interrupt = {};
}

}  // namespace kolm
