/*
 * Reads number text into doubles and writes doubles back as text. parse_number_text takes JSON
 * spelling, and parse_float_string takes the looser float syntax that numeric_value applies to
 * strings. numeric_value turns booleans, numbers and strings into the double that arithmetic works
 * on. Results go back through number_result, which refuses NaN and infinities, or through
 * nonfinite_number_result, which wraps them; number_result_text picks integer text or
 * format_double, and float_repr_text spells a double the way Python's repr does.
 */
#include "value/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "value/text.hpp"

namespace kolm {

std::optional<double> parse_number_text(std::string_view text) {
  // The number must fill the whole text and be finite, so "inf", "nan" and "1e400" all give
  // nothing.
  if (!text.empty() && text.front() == '+') return std::nullopt;
  double x = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<double> parse_float_string(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() == '+' || rest.front() == '-') return std::nullopt;
  // from_chars also takes "nan(chars)" and hex forms; the language does not.
  for (char c : rest)
    if (c == '(' || c == 'x' || c == 'X') return std::nullopt;
  double x = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), x);
  if (ptr != rest.data() + rest.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, like a float parse.
    bool tiny = false;
    for (char c : rest)
      if (c == '-') tiny = true;  // only an exponent can carry a sign here
    // Worked: "1e400" becomes infinity and "1e-400" becomes 0, and a leading '-' removed earlier
    // still negates either.
    x = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -x : x;
}

Result<double> numeric_value(const Value& value, std::string_view what) {
  switch (value.kind()) {
    case Kind::Bool: return value.as_bool() ? 1.0 : 0.0;
    case Kind::Number: {
      auto x = value.number_double();
      if (!x) return invalid_json(value.number_text());
      return *x;
    }
    // Strings use the looser syntax, so "inf" and "nan" pass here rather than failing; a Number
    // whose text does not read as a double is an InvalidJson error carrying that text.
    case Kind::String: {
      auto x = parse_float_string(value.str());
      if (!x) return coercion_error("cannot coerce string '" + value.str() + "' to Number");
      return *x;
    }
    default: return type_mismatch(what, "a Number", value);
  }
}

std::string format_double(double x) {
  // Shortest round-trip digits and exponent, then laid out by hand; fixed
  // buffers, since arithmetic results pass through here once each.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  char digit_buf[32];
  int n = 0;
  // The point is dropped while digits are collected; trailing zeros are then trimmed, always
  // leaving at least one digit.
  for (char c : sci.substr(0, epos))
    if (c != '.' && n < static_cast<int>(sizeof digit_buf)) digit_buf[n++] = c;
  int exp10 = 0;
  std::string_view exp_text = sci.substr(epos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  while (n > 1 && digit_buf[n - 1] == '0') --n;
  std::string_view digits(digit_buf, static_cast<std::size_t>(n));
  // Worked: 1234.5 is 1.2345e+03, digits "12345" and e 4, giving "1234.5"; 0.1 + 0.2 gives 17
  // digits with e 0, giving "0." followed by them; 1e21 gives e 22, past 16, giving "1e21".
  int e = exp10 + 1;  // x = 0.d1d2... * 10^e
  std::string out;
  out.reserve(static_cast<std::size_t>(n) + 24);
  if (negative) out.push_back('-');
  if (e > 0 && e <= 16) {
    if (n <= e) {
      out += digits;
      out.append(static_cast<std::size_t>(e - n), '0');
    } else {
      out += digits.substr(0, static_cast<std::size_t>(e));
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(e));
    }
  } else if (e > -5 && e <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(e - 1);
  }
  return out;
}

// float.__repr__ lays out the shortest round-trip digits: positionally
// while the decimal point falls within 16 digits of them (and no further
// than 4 places left), else as d.ddde+XX. to_chars finds the same digits.
std::string float_repr_text(double x) {
  std::string out;
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exponent);
  if (negative) out.push_back('-');
  // Zero of either sign comes from to_chars as the single digit 0 and is spelled "0.0" or "-0.0".
  if (digits == "0") {
    out += "0.0";
    return out;
  }
  const int point = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  // 0.0001 has point -3 and prints as "0.0001"; 1e-05 has point -4 and takes exponent form; 1e16
  // has point 17, past 16, giving "1e+16".
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const int magnitude = exponent < 0 ? -exponent : exponent;
  // Exponents are padded to two digits, as in "1e-05".
  if (magnitude < 10) out.push_back('0');
  out += std::to_string(magnitude);
  return out;
}

std::string number_result_text(double x) {
  // 3.0 gives "3" and 1e18 gives all nineteen digits, while 1e20 lies past 2^63 and goes to
  // format_double as "1e20".
  if (result_is_integer(x)) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(x));
    return std::string(buf, end);
  }
  return format_double(x);
}

Result<Value> number_result(double x) {
  if (std::isnan(x)) return invalid_json("NaN");
  if (std::isinf(x)) return invalid_json(x > 0 ? "inf" : "-inf");
  // The text is made only if someone reads it: a sum's partial results
  // are read back as doubles, never as text.
  return Value::number_of(x);
}

Value nonfinite_number_result(double x) {
  // A finite x never fails number_result, so its result is read directly; otherwise a NonFinite
  // value carries "nan", "inf" or "-inf" under "value".
  if (std::isfinite(x)) return *number_result(x);
  ObjectMap fields;
  fields.set("value", Value::string(std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf"));
  return Value::with_fields(Kind::NonFinite, std::move(fields));
}

}  // namespace kolm
