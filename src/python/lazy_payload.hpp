#pragma once
// Reading plain Python data where it lies: a payload (or vars) made only of
// dict, list, str, int, float, bool and None is not converted up front; each
// list and dict becomes a value that reads its Python object when the script
// first looks inside it, one level at a time. A script that reads two fields
// of one record converts that record's level, not the payload.
#include <chrono>
#include <cstdint>

#include "pyref.hpp"
#include "core/node_arena.hpp"
#include "value/value.hpp"

namespace kolm::py {

class CheckHelper;

// LazyReading: the length of one call. While it lives on this thread,
// read_lazily() may hand out lazy values; each holds a reference to its
// Python object. When it ends, every lazy value still alive (kept by a
// prepared script, say) is read in full and lets go of its object, so no
// value outlives the call holding a Python reference or pointer.
class LazyReading {
 public:
  LazyReading();
  ~LazyReading();
  LazyReading(const LazyReading&) = delete;
  LazyReading& operator=(const LazyReading&) = delete;

  // note_lock(held): whether this thread holds the interpreter lock from
  // now on, told by whoever gives it up for a stretch of a call and takes it
  // back; gives the previous state, to restore. A reading starts holding it.
  static bool note_lock(bool held);

  // A large payload is checked on a helper thread while the call goes on
  // (read_lazily with may_defer). Deferred: how that check stands for this
  // thread's reading; None when nothing was handed over.
  enum class Deferred : std::uint8_t { None, Running, Plain, NotPlain };
  static Deferred deferred();
  // abandoned(): the payload was found not plain; what is read of it from
  // now on reads as empty, so that nothing walks a cycle or the like while
  // the call winds down to start over.
  static bool abandoned() { return deferred() == Deferred::NotPlain; }
  // ready_for_python(): whether Python code may run now on this thread (a
  // signal handler, or another thread given the lock): false while the
  // payload's check on the helper is under way; else its outcome is this
  // reading's from now on, whatever the helper takes up next.
  static bool ready_for_python();
  // pause_check(): while the payload's check runs on the helper, the helper
  // stops at its next run of a list's items, so that Python code may run on
  // this thread (a signal handler, another thread's turn) until
  // resume_check(), which lets it go on with the list as it stands then
  // (the list is held, and the helper keeps nothing inside it between
  // runs). False, nothing paused, where the check cannot stop midway (it
  // does not go through a list) or is not under way.
  static bool pause_check();
  static void resume_check();
  // abandon_check(): the call stops here (an interrupt): the check on the
  // helper is cut short, and what is left of the payload reads as empty
  // (nothing is read in full as the reading ends: the call's values are void).
  static void abandon_check();
  // found_changed(): the payload is not what its check passed (a signal
  // handler or another thread changed it while the call gave them their
  // turn): it reads as empty from now on, the run stops, and the call starts
  // over, as when the check finds a payload not plain.
  static void found_changed();
  // settle(): waits for this reading's check on the helper, if any; false
  // when it found the payload not plain, and the call must start over,
  // converting it in full (whatever the script made of it meanwhile is
  // void). Needed before the call runs any Python code: a finalizer or a
  // signal handler could change the objects the helper reads.
  // settle(true): in a run, the wait polls the interrupt check; a stop
  // ends it as not plain (the run ends interrupted all the same).
  bool settle(bool interruptible = false);


  // Held: the link every lazy node keeps with the reading it was made in
  // (a ring around the reading's own link), and its strong reference to its
  // object, dropped when it is destroyed or when the reading ends,
  // whichever comes first. No pointer back to the reading: nodes are many.
  struct Held {
    Held() = default;  // the ring's own link
    explicit Held(PyObject* o);
    ~Held() { let_go(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void let_go();
    // finish(): read in full, forget the object, let go of it.
    void finish();

    PyObject* source = nullptr;
    Held* prev = this;
    Held* next = this;
  };

 private:
  LazyReading* previous_;
  bool previous_lock_;
  Deferred check_ = Deferred::None;  // Running while the helper has it, then its outcome
  CheckHelper* helper_ = nullptr;
  PyObject* checked_ = nullptr;  // what the helper checks, held until it is done
  std::chrono::steady_clock::time_point check_started_{};  // or last held for signal handlers
  friend bool read_lazily(PyObject* o, Value& out, bool may_defer);
  Held ring_;
  detail::ArenaScope arena_;  // open for the whole call: levels are read throughout
};

// read_lazily(o, out): out stands for o when o is plain JSON data that the
// full conversion would take as it is (exact types, str keys, finite floats,
// ints of 64 bits, no surrogates, within the depth json allows) and a
// LazyReading is active; false otherwise, with no error set, and the caller
// converts o in full (which raises what it raises).
//
// With may_defer, a payload too large to check in a few microseconds is
// checked on a helper thread instead, and out is handed out at once; the
// reading's settle() then has the last word. Values read meanwhile from
// parts not yet checked are safe to read whatever those parts hold.
bool read_lazily(PyObject* o, Value& out, bool may_defer = false);

// unchanged_since_read(v, o): whether the list or dict o is still what v,
// read from it (v.origin() is o), holds: o may have been changed since, by a
// conversion hook, a signal handler or another thread given its turn, and
// only an o certainly unchanged may stand for v. Nothing of v a script has
// not read is compared: it is read from o as o is when it is.
bool unchanged_since_read(const Value& v, PyObject* o);

// lazy_levels_read(): lists and dicts read so far on this thread (for tests).
std::size_t lazy_levels_read();

}  // namespace kolm::py
