#pragma once
// A long evaluation must stay interruptible (Ctrl-C in a service or a REPL).
// The engine knows nothing of signals: the binding installs a check, and the
// engine polls it. A poll is a step taken off a budget; the check runs when
// the budget is spent. Work that is more than one evaluation step (a built-in
// walking a large text, a reader, a writer) takes off its own weight, so
// the check comes about as often in wall time wherever the engine is, and
// the budget shrinks when the steps between two checks took long. Once the
// check has asked to stop, every later poll in the same run fails too, so no
// fast path that retries on failure can swallow it.
#include <cstddef>
#include <cstdint>

#include "core/result.hpp"

namespace kolm {

// InterruptCheck: true when the run should stop now. Called on the thread
// that runs the engine.
using InterruptCheck = bool (*)();

// set_interrupt_check(check): install the process-wide check (nullptr: none).
void set_interrupt_check(InterruptCheck check);

namespace detail {
struct InterruptState {
  std::int64_t budget = 1;
  bool stopped = false;
};
extern thread_local InterruptState tl_interrupt;
Status poll_interrupt_slow();
}  // namespace detail

// poll_interrupt(): one evaluation step; Interrupted once the check has
// asked to stop.
inline Status poll_interrupt() {
  detail::InterruptState& state = detail::tl_interrupt;
  if (--state.budget > 0) return {};
  return detail::poll_interrupt_slow();
}

// kBytesPerStep: how many bytes of a plain pass over text (a copy, a search,
// a case mapping) weigh about one evaluation step.
inline constexpr std::size_t kBytesPerStep = 64;

// poll_interrupt_work(steps): work worth `steps` evaluation steps done since
// the last poll (poll_interrupt_bytes: a pass over `bytes` of text).
inline Status poll_interrupt_work(std::size_t steps) {
  detail::InterruptState& state = detail::tl_interrupt;
  state.budget -= static_cast<std::int64_t>(steps < (std::size_t{1} << 40) ? steps : std::size_t{1} << 40);
  if (state.budget > 0) return {};
  return detail::poll_interrupt_slow();
}
inline Status poll_interrupt_bytes(std::size_t bytes) { return poll_interrupt_work(bytes / kBytesPerStep + 1); }

// interrupt_stopped(): the check has asked this run to stop. A run that
// ends after that is void whatever it came to: some step may have cut its
// work short where it could not report.
inline bool interrupt_stopped() { return detail::tl_interrupt.stopped; }

// InterruptRun: one engine run; a stop asked for in an earlier run is
// forgotten. Nested runs share their outer run's state.
class InterruptRun {
 public:
  InterruptRun();
  ~InterruptRun();
  InterruptRun(const InterruptRun&) = delete;
  InterruptRun& operator=(const InterruptRun&) = delete;

 private:
  bool outer_;
};

}  // namespace kolm
