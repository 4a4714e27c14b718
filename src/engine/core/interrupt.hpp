#pragma once
// A long evaluation must stay interruptible (Ctrl-C in a service or a REPL).
// The engine knows nothing of signals: the binding installs a check, and the
// evaluator polls it every few hundred steps, which is well under 10 ms of
// work. Once the check has asked to stop, every later poll in the same run
// fails too, so no fast path that retries on failure can swallow it.
#include "core/result.hpp"

namespace kolm {

// InterruptCheck: true when the run should stop now. Called on the thread
// that runs the engine.
using InterruptCheck = bool (*)();

// set_interrupt_check(check): install the process-wide check (nullptr: none).
void set_interrupt_check(InterruptCheck check);

namespace detail {
struct InterruptState {
  unsigned countdown = 1;
  bool stopped = false;
};
extern thread_local InterruptState tl_interrupt;
Status poll_interrupt_slow();
}  // namespace detail

// poll_interrupt(): Interrupted once the check has asked to stop.
inline Status poll_interrupt() {
  detail::InterruptState& state = detail::tl_interrupt;
  if (--state.countdown != 0) return {};
  return detail::poll_interrupt_slow();
}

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
