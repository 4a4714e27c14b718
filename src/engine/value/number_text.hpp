#pragma once
// Numbers to and from text beyond their own spelling: decimal patterns
// ("#,##0.00", "0.###E0", "#%") with locale symbols and rounding modes, and
// integers of any size in any radix from 2 to 36.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// format_number(1234.5, "#,##0.00", "de", "HALF_UP") -> "1.234,50". The
// pattern is a decimal pattern (digits 0 and #, grouping, decimal point,
// percent and per-mille, exponent, quoted literals, a negative subpattern
// after `;`). Locale: a language tag ("en" when absent); rounding: one of
// HALF_EVEN (the default), HALF_UP, HALF_DOWN, UP, DOWN, CEILING, FLOOR,
// UNNECESSARY. A pattern or mode that is not valid (or a pattern part of more
// than 999 digits) is an evaluation error, a locale without data an
// Unsupported one, each naming it; the number is never shown unformatted.
Result<std::string> format_number(const Value& number, std::string_view pattern,
                                  const std::optional<std::string>& locale,
                                  const std::optional<std::string>& rounding = std::nullopt);

// parse_number("1.234,5", "#,##0.0", "de") -> 1234.5: the whole text read by
// the pattern (the locale's own default pattern when absent); text the
// pattern does not read is a coercion error.
Result<Value> parse_number(std::string_view text, const std::optional<std::string>& pattern,
                           const std::optional<std::string>& locale);

// to_radix_number(255, 16) -> "ff"; from_radix_number("ff", 16) -> 255;
// integers of any size. toBinary is radix 2, toHex and fromHex radix 16.
Result<Value> to_radix_number(const Value& value, const Value& radix);
Result<Value> from_radix_number(const Value& value, const Value& radix);

// integer_power(2, 100) -> 1267650600228229401496703205376: an integer to a
// non-negative integer power, exactly; nothing for other operands or for a
// result too long to keep exactly.
std::optional<Value> integer_power(const Value& base, const Value& exponent);

}  // namespace kolm
