#pragma once
// Other Python threads get their turn during a long call, as they do during
// long Python code: the main thread needs the interpreter lock to run a
// signal handler (Ctrl-C), and service threads share the interpreter.
#include "pyref.hpp"

namespace kolm::py {

// init_turns(): at import; false with an error set when it failed.
bool init_turns();

// on_main_thread(): the interpreter's main thread, where signal handlers run.
bool on_main_thread();

// give_turns(): on a thread other than the main one, holding the lock: the
// interpreter's own check, once a millisecond at most, which gives the lock
// over when another thread has asked for it (after waiting the switch
// interval), and only then. False with the exception set when the check
// raised (an exception sent to this thread). Call it only where no outside
// object is being read mid-way: other threads may change the payload's
// objects meanwhile, as a signal handler may.
bool give_turns();

// checkpoint(): on the main thread, pending signal handlers run (false when
// one raised, its exception set); on other threads, give_turns().
bool checkpoint();

// take_lock_back(saved): PyEval_RestoreThread(saved); a thread that takes
// the lock while the interpreter is going away waits there for the process
// to end.
void take_lock_back(PyThreadState* saved);

}  // namespace kolm::py
