#pragma once
// Dates, times, date-times, time zones and periods as values: their literals,
// calendar arithmetic, fields, comparison and epoch numbers.
//
// A temporal value keeps the text it was written or computed as, so a value
// passed through is written back exactly; its parts are read from that text
// when an operation needs them. Calendar rules are the proleptic Gregorian
// ones.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/temporal_markers.hpp"
#include "value/value.hpp"

namespace kolm {

// parse_period_literal("P1Y2M3DT4H5M6.5S"): the period of an ISO text ("P1W"
// is seven days); nothing when the text is not one.
std::optional<Period> parse_period_literal(std::string_view text);

// period_literal_value("P1D"): the period value of a period text, else nothing.
std::optional<Value> period_literal_value(std::string_view text);

// temporal_literal("2020-01-31"): the value of what is written between bars:
// a period, a date, a time, a date-time or a time zone ("+02:00", "Z");
// nothing for any other text; an error for a date or time that names no
// real day or time ("2024-02-30", "25:00:00").
Result<std::optional<Value>> temporal_literal(std::string_view text);

// temporal_type_name(v): "Date", "Time", "LocalTime", "DateTime",
// "LocalDateTime" or "TimeZone" for a temporal value; nothing otherwise.
std::optional<std::string> temporal_type_name(const Value& value);

// compare_temporals(l, r): -1, 0 or 1 for two temporal values of one kind
// (date-times and times by the instant they stand for); nothing otherwise.
std::optional<int> compare_temporals(const Value& left, const Value& right);

// evaluate_period_additive(l, "+" or "-", r): a period sum or difference, a
// period added to or taken from a temporal, or the period between two
// temporals; nothing for other pairs.
std::optional<Result<Value>> evaluate_period_additive(const Value& left, std::string_view op, const Value& right);

// add_date_and_period(date, period): the date moved by the period; nothing
// when the pair is not (temporal, period).
std::optional<Result<Value>> add_date_and_period(const Value& date, const Value& period);

// concatenate_temporals(|2020-01-01|, |10:00:00Z|): the date-time of a date
// and a time (or a time zone); nothing for other pairs.
std::optional<Value> concatenate_temporals(const Value& left, const Value& right);

struct EpochSeconds {
  std::int64_t seconds;
  int milliseconds;
};

// parse_datetime_epoch_seconds("2020-01-01T00:00:00Z") -> 1577836800 s, 0 ms;
// nothing for a text that is not a date-time with an offset.
std::optional<EpochSeconds> parse_datetime_epoch_seconds(std::string_view text);

// temporal_field_value(|2020-01-31|, "month") -> 1: a field of a date, time
// or period (`.year`, `.dayOfWeek`, `.hours`, ...); nothing for other values
// and names.
std::optional<Value> temporal_field_value(const Value& value, std::string_view field);

// period_or_temporal_to_number(v, "days"): a period in a unit, or a
// date-time's epoch value in seconds or milliseconds; nothing otherwise.
std::optional<Value> period_or_temporal_to_number(const Value& value, std::string_view unit);

// shift_to_zone(|2019-02-13T13:23:00Z|, "CET"): the date-time at the same
// instant on the clock of a zone: an IANA zone id (its offset at that
// instant, summer time included), "UTC"/"GMT"/"Z", a fixed offset "+03:00" or
// a time zone value. Nothing when the left side is no date-time with an
// offset or the right side no text or zone; an error for an unknown zone id.
std::optional<Result<Value>> shift_to_zone(const Value& datetime, const Value& zone);

// is_leap_year(2024) -> true.
bool is_leap_year(std::int64_t year);

}  // namespace kolm
