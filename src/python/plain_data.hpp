#pragma once
// What both readings of Python data share (the full conversion and the lazy
// one): the texts json gives ints, floats and strs, and the recursion-limit
// units json takes, so both fail where json fails.
#include "pyref.hpp"

#include <string>

#include "value/value.hpp"

namespace kolm::py {

// json.dumps and json.loads each run three Python frames and one C call
// before their codec recurses, and each of those takes a unit of the
// recursion limit. From 3.12 on the codec counts against the C limit, which
// only the entry into the interpreter and the call take. Holding as many
// makes deep input fail at the depth the json module fails at.
#if PY_VERSION_HEX < 0x030C0000
constexpr int kJsonCallUnits = 4;
#else
constexpr int kJsonCallUnits = 2;
#endif

constexpr const char* kEncodeWhere = " while encoding a JSON object";
constexpr const char* kDecodeArrayWhere = " while decoding a JSON array from a unicode string";
constexpr const char* kDecodeObjectWhere = " while decoding a JSON object from a unicode string";

// RecursionUnits: units of the interpreter's recursion limit, held until
// released or destroyed.
class RecursionUnits {
 public:
  RecursionUnits() = default;
  RecursionUnits(const RecursionUnits&) = delete;
  RecursionUnits& operator=(const RecursionUnits&) = delete;
  ~RecursionUnits() { release(); }
  bool take(int n, const char* where) {
    for (; held_ < n; ++held_)
      if (Py_EnterRecursiveCall(where)) return false;
    return true;
  }
  void release() {
    for (; held_ > 0; --held_) Py_LeaveRecursiveCall();
  }

 private:
  int held_ = 0;
};

// int_text(o): json's text of an int (int.__repr__, digit limit included).
bool int_text(PyObject* o, std::string& out);

// int_number(o, out): an int as a number value. One within 2**53 keeps its
// double and spells itself when read (the same digits), so reading it as a
// number parses nothing; a larger one keeps int_text's text.
bool int_number(PyObject* o, Value& out);

// exact_int(o, out): 1 with out set for an int a double holds exactly (within
// 2**53), the numbers int_number makes from a double; 0 for any other int;
// -1 with an error set when reading it failed.
int exact_int(PyObject* o, double& out);

// float_text(x): float.__repr__ of a finite x.
bool float_text(double x, std::string& out);

// str_utf8(s, out): the UTF-8 the JSON reader makes of json's escaped s.
// Each surrogate code point is written as its own \u escape, and the reader
// joins a high one with a low one right after it; any other surrogate it
// refuses. 1: done; 0: done, but a lone surrogate was left out (the reader
// would refuse the text); -1: a Python error is set.
int str_utf8(PyObject* s, std::string& out);

// has_surrogates(s): whether any code point of s is a surrogate.
bool has_surrogates(PyObject* s);

}  // namespace kolm::py
