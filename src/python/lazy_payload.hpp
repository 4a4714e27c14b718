#pragma once
// Reading plain Python data where it lies: a payload (or vars) made only of
// dict, list, str, int, float, bool and None is not converted up front; each
// list and dict becomes a value that reads its Python object when the script
// first looks inside it, one level at a time. A script that reads two fields
// of one record converts that record's level, not the payload.
#include "pyref.hpp"
#include "core/node_arena.hpp"
#include "value/value.hpp"

namespace kolm::py {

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

  struct Held;  // a lazy node still holding its object

 private:
  LazyReading* previous_;
  Held* first_ = nullptr;
  detail::ArenaScope arena_;  // open for the whole call: levels are read throughout
};

// read_lazily(o, out): out stands for o when o is plain JSON data that the
// full conversion would take as it is (exact types, str keys, finite floats,
// ints of 64 bits, no surrogates, within the depth json allows) and a
// LazyReading is active; false otherwise, with no error set, and the caller
// converts o in full (which raises what it raises).
bool read_lazily(PyObject* o, Value& out);

// lazy_levels_read(): lists and dicts read so far on this thread (for tests).
std::size_t lazy_levels_read();

}  // namespace kolm::py
