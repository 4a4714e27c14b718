#pragma once
// The places where the operators and selectors hand over to dates, periods
// and formatted numbers. The repeated-key and metadata helpers the operators
// use come with the selectors header. Until the date and formatting modules exist, the
// "try" hooks answer "not applicable" so an operator goes on with its next
// rule, and the coercions that need them fail as unsupported, which lets the
// host fall back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "eval/selectors.hpp"
#include "value/value.hpp"

namespace kolm {

// evaluate_period_additive(l, "+" or "-", r): a period sum or difference, a
// period added to a date, or two dates subtracted; nothing for other pairs.
std::optional<Result<Value>> evaluate_period_additive(const Value& left, std::string_view op, const Value& right);

// add_date_and_period(date, period): the date moved by the period; nothing
// when the pair is not (date, period).
std::optional<Result<Value>> add_date_and_period(const Value& date, const Value& period);

// concatenate_temporals("2020-01-01", "10:00:00") -> "2020-01-01T10:00:00";
// nothing for other pairs.
std::optional<Value> concatenate_temporals(const Value& left, const Value& right);

struct EpochSeconds {
  std::int64_t seconds;
  int milliseconds;
};

// parse_datetime_epoch_seconds("2020-01-01T00:00:00Z") -> 1577836800 s, 0 ms;
// nothing for a text that is not a date-time with an offset.
std::optional<EpochSeconds> parse_datetime_epoch_seconds(std::string_view text);

// period_literal_value("P1D"): the period marker for a period literal, else nothing.
std::optional<Value> period_literal_value(std::string_view text);

// period_or_temporal_to_number(v, "days"): a period or temporal in a unit;
// nothing when it does not apply.
std::optional<Value> period_or_temporal_to_number(const Value& value, std::string_view unit);

// The date and time coercions of `as Date`, `as Time`/`as LocalTime` and
// `as DateTime`/`as LocalDateTime`.
Result<Value> coerce_date(const Value& value, const std::optional<std::string>& format);
Result<Value> coerce_time(const Value& value, bool with_offset);
Result<Value> coerce_local_datetime(const Value& value, const std::optional<std::string>& format);

// to_string_with_options(v, format, locale, rounding): `as String {format: ...}`.
Result<Value> to_string_with_options(const Value& value, const std::optional<std::string>& format,
                                     const std::optional<std::string>& locale,
                                     const std::optional<std::string>& rounding);

// temporal_field_value(|2020-01-31|, "month") -> 1: a field of a date, time
// or period (`.year`, `.hours`, ...); nothing for other values and names.
std::optional<Value> temporal_field_value(const Value& value, std::string_view field);

}  // namespace kolm
