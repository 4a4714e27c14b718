#pragma once
// The places where the operators and selectors hand over to dates, periods
// and formatted values: dates by their patterns, numbers by decimal
// patterns, binaries by their encoding. The repeated-key and metadata
// helpers the operators use come with the selectors header.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "eval/selectors.hpp"
#include "value/dates.hpp"
#include "value/value.hpp"

namespace kolm {

// to_string_with_options(v, format, locale, rounding): `as String {format: ...}`
// and toString with a format: a date or time in a date pattern, a number in
// a decimal pattern, a binary decoded in the encoding the format names.
Result<Value> to_string_with_options(const Value& value, const std::optional<std::string>& format,
                                     const std::optional<std::string>& locale,
                                     const std::optional<std::string>& rounding);

// to_number_with_options(v, format or unit, locale): toNumber and `as Number
// {format: ...}`: a period or date-time counted in the unit; text read by
// the decimal pattern and locale, or as a plain number without either.
Result<Value> to_number_with_options(const Value& value, const std::optional<std::string>& format,
                                     const std::optional<std::string>& locale);

}  // namespace kolm
