#pragma once
// Reading and building the temporal and period markers. Dates and times stay
// ISO text; these helpers only recognise them and turn periods back into
// their ISO form, which is all the writers need.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/value.hpp"

namespace kolm {

// Temporal: kind "date", "time" or "datetime", and the ISO text as written.
struct Temporal {
  std::string kind;
  std::string text;
};

struct DateParts {
  std::int64_t year;
  std::int64_t month;
  std::int64_t day;
};

struct TimeParts {
  double hour;
  double minute;
  double second;
  std::string offset;  // "", "Z" or "+HH:MM" / "-HH:MM"
};

struct Period {
  std::int64_t years = 0;
  std::int64_t months = 0;
  double days = 0;
  double hours = 0;
  double minutes = 0;
  double seconds = 0;
  bool date_based = false;  // written without a time part
};

// parse_date("2024-02-30") -> 2024, 2, 30; only the first ten bytes are read
// and there is no calendar check.
std::optional<DateParts> parse_date(std::string_view text);

// parse_time("10:30:15.5+02:00") -> 10, 30, 15.5, "+02:00"; "+00:00" reads as "Z".
std::optional<TimeParts> parse_time(std::string_view text);

// is_timezone_offset("+05:30") -> true.
bool is_timezone_offset(std::string_view text);

// temporal_from_value(v): a temporal marker, or a string shaped as a date,
// time or date-time; nothing otherwise.
std::optional<Temporal> temporal_from_value(const Value& value);

// temporal_value("date", "2024-01-31"): a temporal value of that kind and text.
Value temporal_value(std::string_view kind, std::string text);

// period_from_value(v): the period a marker holds (absent fields count as 0);
// nothing for other values and for markers with non-numeric fields.
std::optional<Period> period_from_value(const Value& value);

// period_to_string: date-based "P1Y2M3D" ("P0D" when zero); time-based with
// days folded into hours, "PT26H" for one day and two hours ("PT0S" when zero).
std::string period_to_string(const Period& period);

// period_value(p): the period marker, its ISO text included.
Value period_value(const Period& period);

// compact_number(1.5) -> "1.5", compact_number(2.0) -> "2": rounded to 12
// decimal places, never in exponent form.
std::string compact_number(double x);

}  // namespace kolm
