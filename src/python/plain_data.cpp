/*
 * Turns Python ints, floats and strs into the number values or texts json gives them. Ints within
 * 2**53 become doubles through exact_int, and larger ones keep the decimal text from int_text.
 * Strs become UTF-8 through encode_units, which joins surrogate pairs and leaves out lone
 * surrogates, reporting that it did. has_surrogates is a cheaper scan that only says whether any
 * surrogate is present.
 */
#include "plain_data.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "syntax/text.hpp"
#include "value/numbers.hpp"

namespace kolm::py {

bool int_text(PyObject* o, std::string& out) {
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow == 0) {
    // -1 is also a real value, so only a set error marks failure.
    if (n == -1 && PyErr_Occurred()) return false;
    char buf[24];
    // 24 bytes hold any long long: the longest, its minimum, is 20 characters with the sign.
    auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out.assign(buf, end);
    return true;
  }
  // int.__repr__ (not the subclass's): what json writes, digit limit included.
  PyRef repr = PyRef::steal(PyLong_Type.tp_repr(o));
  if (!repr) return false;
  std::string_view view;
  if (!utf8_view(repr.get(), view)) return false;
  out.assign(view);
  return true;
}

int exact_int(PyObject* o, double& out) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
  // One 30-bit digit or none: read in place (most ints in data).
  if (const Py_ssize_t digits = Py_SIZE(o); digits >= -1 && digits <= 1) {
    // On 3.11 Py_SIZE is the digit count carrying the number's sign, so -5 has size -1 and digit
    // 5, giving -5.0.
    const double magnitude = digits == 0 ? 0.0 : static_cast<double>(reinterpret_cast<PyLongObject*>(o)->ob_digit[0]);
    out = digits < 0 ? -magnitude : magnitude;
    return 1;
  }
#endif
  constexpr long long kExact = 1LL << 53;
  int overflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
  // The range is inclusive: 2**53 is exact, while 2**53 + 1 returns 0 and int_number keeps the
  // text "9007199254740993".
  if (overflow != 0 || n < -kExact || n > kExact) return 0;
  if (n == -1 && PyErr_Occurred()) return -1;
  out = static_cast<double>(n);
  return 1;
}

bool int_number(PyObject* o, Value& out) {
  double x;
  if (int exact = exact_int(o, x); exact != 0) {
    if (exact < 0) return false;
    out = Value::number_of(x);
    return true;
  }
  std::string text;
  if (!int_text(o, text)) return false;
  out = Value::number(std::move(text));
  return true;
}

bool float_text(double x, std::string& out) {
  // NaN and the infinities have no json number text, so the caller gets false.
  if (!std::isfinite(x)) return false;
  out = float_repr_text(x);
  return true;
}

namespace {

template <class Unit>
bool encode_units(const Unit* units, Py_ssize_t n, std::string& out) {
  bool whole = true;
  // Two bytes per unit covers any Latin-1 code point, and three covers any single BMP one.
  out.reserve(static_cast<std::size_t>(n) * (sizeof(Unit) == 1 ? 2 : 3));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = units[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate in the last unit has no follower, and 0 fails the low test, so it counts as
      // lone.
      Py_UCS4 low = i + 1 < n ? static_cast<Py_UCS4>(units[i + 1]) : 0;
      if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
        whole = false;
        continue;
      }
      // 0xD83D followed by 0xDE00 gives 0x1F600, and i skips the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return whole;
}

template <class Unit>
bool any_surrogate(const Unit* units, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i)
    if (units[i] >= 0xD800 && units[i] <= 0xDFFF) return true;
  return false;
}

}  // namespace

int str_utf8(PyObject* s, std::string& out) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(s) < 0) return -1;
#endif
  Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  const void* data = PyUnicode_DATA(s);
  if (PyUnicode_IS_ASCII(s)) {
    out.assign(static_cast<const char*>(data), static_cast<std::size_t>(n));
    return 1;
  }
  // encode_units' bool becomes 1 or 0; only the readiness check yields -1.
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: return encode_units(static_cast<const Py_UCS1*>(data), n, out);
    case PyUnicode_2BYTE_KIND: return encode_units(static_cast<const Py_UCS2*>(data), n, out);
    default: return encode_units(static_cast<const Py_UCS4*>(data), n, out);
  }
}

bool has_surrogates(PyObject* s) {
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(s) < 0) {
    PyErr_Clear();
    return true;  // let the full conversion report it
  }
#endif
  switch (PyUnicode_KIND(s)) {
    // One-byte strings hold code points up to 0xFF only, so no surrogate can appear.
    case PyUnicode_1BYTE_KIND: return false;
    case PyUnicode_2BYTE_KIND: return any_surrogate(static_cast<const Py_UCS2*>(PyUnicode_DATA(s)), PyUnicode_GET_LENGTH(s));
    default: return any_surrogate(static_cast<const Py_UCS4*>(PyUnicode_DATA(s)), PyUnicode_GET_LENGTH(s));
  }
}

}  // namespace kolm::py
