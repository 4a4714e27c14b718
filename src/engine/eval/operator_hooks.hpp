#pragma once
// The places where the operators and selectors hand over to dates, periods
// and formatted values. Dates, periods and date patterns are the dates
// module's; number formats are not built yet and fail as unsupported, which
// lets the host fall back. The repeated-key and metadata
// helpers the operators use come with the selectors header.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "eval/selectors.hpp"
#include "value/dates.hpp"
#include "value/value.hpp"

namespace kolm {

// to_string_with_options(v, format, locale, rounding): `as String {format: ...}`.
Result<Value> to_string_with_options(const Value& value, const std::optional<std::string>& format,
                                     const std::optional<std::string>& locale,
                                     const std::optional<std::string>& rounding);

}  // namespace kolm
