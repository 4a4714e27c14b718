#pragma once
// Numbers keep their decimal text; arithmetic reads them as doubles and
// writes results back as integer text or the shortest round-trip text.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// numeric_value(v): the double a value stands for in arithmetic
// (true is 1, "12.5" is 12.5; null, arrays and objects fail as a type
// mismatch naming what, the function or operator that needed the number).
Result<double> numeric_value(const Value& value, std::string_view what = {});

// number_result(x): 3.0 -> "3", 0.1 + 0.2 -> "0.30000000000000004",
// 1e21 -> "1e21"; NaN and infinities fail with InvalidJson.
Result<Value> number_result(double x);

// number_result_text(x): the spelling of a finite arithmetic result, integer
// text for integral values in the 64-bit range, else format_double.
std::string number_result_text(double x);
// result_is_integer(x): whether number_result_text spells x as an integer.
inline bool result_is_integer(double x) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // In range, the conversion truncates exactly (and without a call to trunc).
  return x >= -kTwo63 && x < kTwo63 && static_cast<double>(static_cast<long long>(x)) == x;
}

// nonfinite_number_result(x): as number_result, but NaN and infinities become
// a non-finite number ("value": "nan", "inf" or "-inf").
Value nonfinite_number_result(double x);

// format_double(x): the text number_result gives for a finite x.
std::string format_double(double x);

// float_repr_text(x): the text Python's float.__repr__ gives for a finite x
// ("1.0", "0.0001", "1e-05", "1e+16"), the spelling of a float read from
// Python data.
std::string float_repr_text(double x);

// parse_number_text(text): a JSON number text read as a finite double.
std::optional<double> parse_number_text(std::string_view text);

// parse_float_string(text): the whole string in the general floating-point
// syntax (sign, digits, fraction, exponent, inf, infinity, nan; no blanks).
std::optional<double> parse_float_string(std::string_view text);

}  // namespace kolm
