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

// concatenate_temporals(|2020-01-01|, |10:00:00Z|): `++` of two temporal
// values, in either order: a date and a time, a date and a zone (midnight
// there), a local time or local date-time and a zone; nothing for other pairs.
std::optional<Value> concatenate_temporals(const Value& left, const Value& right);

// temporal_field_value(|2020-01-31|, "month") -> 1: a field of a date, time
// or period (`.year`, `.dayOfWeek`, `.hours`, ...); nothing for other values
// and names.
std::optional<Value> temporal_field_value(const Value& value, std::string_view field);

// period_or_temporal_to_number(|PT2H|, "days") -> 0.08333333333333333: a
// period in a unit, fractions kept, or a date-time's epoch value in seconds
// or milliseconds; nothing for other values and units; an error for a
// period of years or months counted in days or less, or the other way.
Result<std::optional<Value>> period_or_temporal_to_number(const Value& value, std::string_view unit);

// shift_to_zone(|2019-02-13T13:23:00Z|, "CET"): the date-time at the same
// instant on the clock of a zone: an IANA zone id (its offset at that
// instant, summer time included), "UTC"/"GMT"/"Z", a fixed offset ("+03:00",
// "-5", "+0530", "UTC+01:00") or a time zone value. Nothing when the left side
// is no date-time with an offset or the right side no text or zone; an error
// for an unknown zone id or an offset past 18 hours.
std::optional<Result<Value>> shift_to_zone(const Value& datetime, const Value& zone);

// ---- the date functions ----
// Their date arguments may be dates and date-times, or ISO text of them.

// current_datetime(): now, in UTC, to the second; current_date(shift): today
// in UTC moved by shift days.
Value current_datetime();
Value current_date(std::int64_t shift);

// period_function("days", 1.5): the period of years(n), months(n), days(n),
// hours(n), minutes(n) or seconds(n); a fractional number of days is hours.
Result<Value> period_function(std::string_view unit, const Value& amount);

// period_from_object({years: 1, days: 2}, false): period(o); with time
// true, duration(o) from days, hours, minutes and seconds.
Result<Value> period_from_object(const Value& object, bool time);

// temporal_from_object("dateTime", {year: 2020, ..., timeZone: "Z"}): the
// constructors date, time, localTime, dateTime and localDateTime; an error
// for fields that name no real day or time.
Result<Value> temporal_from_object(std::string_view function, const Value& object);

// days_between(a, b): the days from date a to date b.
Result<Value> days_between(const Value& a, const Value& b);

// between(end, start): the calendar period from start to end.
Result<Value> between(const Value& end, const Value& start);

// is_leap_year_value(v): whether the year of a date (or a year number) is a leap year.
Result<Value> is_leap_year_value(const Value& value);

// at_beginning_of(v, "Day" | "Hour" | "Week" | "Month" | "Year"): the
// temporal with its smaller fields reset (a week begins on Sunday).
Result<Value> at_beginning_of(const Value& value, std::string_view unit);

// ---- patterns ----
// Patterns are java.time's DateTimeFormatter patterns (value/temporal_patterns.hpp);
// names come from the locale ("en" by default).

// format_temporal(|2020-10-13|, "dd/MM/yyyy", nothing) -> "13/10/2020".
Result<Value> format_temporal(const Value& value, std::string_view pattern, const std::optional<std::string>& locale);

// coerce_temporal("13-10-2020", "Date", "dd-MM-yyyy", nothing): a value as
// Date, Time, LocalTime, DateTime, LocalDateTime or TimeZone, from ISO text,
// from text in a pattern, or from another temporal; a coercion error for
// text that does not match or names no real day.
Result<Value> coerce_temporal(const Value& value, std::string_view target, const std::optional<std::string>& format,
                              const std::optional<std::string>& locale);

// is_leap_year(2024) -> true.
bool is_leap_year(std::int64_t year);

}  // namespace kolm
