/*
 * Reads ISO-style temporal text (dates, times, date-times, bare offsets and periods) into Parts or
 * Period, checks it, computes with it and writes new text back. A temporal value holds only its
 * text in a "value" field, so every operation re-reads it through parts_of and read_parts, and
 * every result is fresh text wrapped by make_temporal. Periods keep years and months as exact
 * 64-bit integers and days, hours, minutes and seconds as doubles, and each sum is checked for
 * overflow. Functions returning an empty optional mean "not this case" so a caller can try another
 * rule, while a Result carries a real error. Named zones go to ICU, fixed offsets are read here
 * first.
 */
#include "value/dates.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include <charconv>
#include <chrono>
#include <memory>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "syntax/text.hpp"
#include "value/numbers.hpp"
#include "value/temporal_parts.hpp"
#include "value/temporal_patterns.hpp"
#include "value/text.hpp"

namespace kolm {

namespace calendar {

// The magnitude is printed and the sign comes from the chosen shape: a year above 9999 gets "+"
// with all its digits, a negative year gets "-" with at least four digits. For example, (12020, 1,
// 1) gives "+12020-01-01" and (-5, 3, 7) gives "-0005-03-07".
std::string date_text(std::int64_t y, std::int64_t m, std::int64_t d) {
  char buf[64];
  const char* shape = y > 9999 ? "+%lld-%02lld-%02lld" : y < 0 ? "-%04lld-%02lld-%02lld" : "%04lld-%02lld-%02lld";
  std::snprintf(buf, sizeof buf, shape, static_cast<long long>(y < 0 ? -y : y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

}  // namespace calendar

namespace {

using calendar::Civil;
using calendar::Parts;
using calendar::TemporalKind;
using calendar::civil_from_days;
using calendar::date_text;
using calendar::days_from_civil;
using calendar::days_in_month;
using calendar::kSecondsPerDay;

// A date or time past what the calendar holds.
DwError out_of_range(const std::string& what) { return runtime_error(what + " is out of range", "DateTimeException"); }

// A period sum past 64 bits.
DwError period_overflow(const std::string& what) { return runtime_error(what + " overflows", "ArithmeticException"); }

// ---- reading temporal text ----

bool digits(std::string_view s) {
  // An empty run is rejected so that a missing field is never read as zero.
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// Callers check digits() first and pass at most ten digits, which always fit in 64 bits. No sign
// or overflow handling is done here.
std::int64_t number_of(std::string_view s) {
  std::int64_t n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// "+02:00" / "-03:30" / "-04:56:02" / "Z": the offset in seconds.
std::optional<std::int64_t> read_offset(std::string_view s) {
  // Hours and minutes are not range-checked here; offset_problem does that, so "+19:00" is read
  // and rejected later.
  if (s == "Z") return 0;
  // Accepts exactly ±HH:MM (6 characters) or ±HH:MM:SS (9 characters).
  if ((s.size() != 6 && s.size() != 9) || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !digits(s.substr(1, 2)) ||
      !digits(s.substr(4, 2)) || (s.size() == 9 && (s[6] != ':' || !digits(s.substr(7, 2)))))
    return std::nullopt;
  // For example, "-03:30" gives 3*3600 + 30*60 = 12600, which is then negated to -12600.
  std::int64_t seconds = number_of(s.substr(1, 2)) * 3600 + number_of(s.substr(4, 2)) * 60 +
                         (s.size() == 9 ? number_of(s.substr(7, 2)) : 0);
  return s[0] == '-' ? -seconds : seconds;
}

// "2024-02-29": the shape of a date; its validity is checked apart. A year
// past 9999 has a plus sign ("+12020-01-01"), one before year 0 a minus.
bool read_date(std::string_view s, Parts& p) {
  // Month and day are cut from the end, so the year before them may have any width.
  if (s.size() < 10) return false;
  std::string_view month_day = s.substr(s.size() - 6);
  if (month_day[0] != '-' || month_day[3] != '-' || !digits(month_day.substr(1, 2)) || !digits(month_day.substr(4, 2)))
    return false;
  std::string_view year = s.substr(0, s.size() - 6);
  const char sign = year[0] == '+' || year[0] == '-' ? year[0] : 0;
  if (sign != 0) year.remove_prefix(1);
  // An unsigned year has exactly four digits, a "+" year needs more than four, and a "-" year has
  // four to ten, so "+2020-01-01" and "12020-01-01" both fail.
  if (year.size() < 4 || year.size() > 10 || !digits(year) || (sign == '+' && year.size() == 4) ||
      (sign == 0 && year.size() > 4))
    return false;
  p.year = number_of(year);
  if (sign == '-') {
    // "-0000" is refused, so year 0 is only ever written without a sign.
    if (p.year == 0) return false;
    p.year = -p.year;
  }
  p.month = number_of(month_day.substr(1, 2));
  p.day = number_of(month_day.substr(4, 2));
  return true;
}

// "10:30", "10:30:15", "10:30:15.250", each with an optional offset.
bool read_time(std::string_view s, Parts& p) {
  // The offset is found from the end: first a trailing "Z", then a 9-character ±HH:MM:SS, then a
  // 6-character ±HH:MM. For example, in "10:30:15.250+02:00" (18 characters) the "+" sits at
  // position 12 = 18-6, so the clock is "10:30:15.250".
  std::size_t end = s.size();
  if (!s.empty() && s.back() == 'Z') {
    end -= 1;
  } else if (s.size() > 9 && (s[s.size() - 9] == '+' || s[s.size() - 9] == '-') && s[s.size() - 3] == ':') {
    end -= 9;  // an offset with seconds, as zones had before standard time
  } else if (s.size() > 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-')) {
    end -= 6;
  }
  std::string_view offset = s.substr(end);
  std::string_view clock = s.substr(0, end);
  // Only a present offset is recorded; with none, p.offset stays empty and the time is local.
  if (!offset.empty()) {
    auto seconds = read_offset(offset);
    if (!seconds) return false;
    p.offset = std::string(offset);
    p.offset_seconds = *seconds;
  }
  // Only the HH:MM shape is checked here; ranges such as hour 25 are left to invalid_part.
  if (clock.size() < 5 || clock[2] != ':' || !digits(clock.substr(0, 2)) || !digits(clock.substr(3, 2))) return false;
  p.hour = number_of(clock.substr(0, 2));
  p.minute = number_of(clock.substr(3, 2));
  if (clock.size() == 5) return true;
  if (clock.size() < 8 || clock[5] != ':' || !digits(clock.substr(6, 2))) return false;
  p.second = static_cast<double>(number_of(clock.substr(6, 2)));
  if (clock.size() == 8) return true;
  // The 18-character limit allows at most nine fractional digits after the point.
  if (clock[8] != '.' || clock.size() > 18 || !digits(clock.substr(9))) return false;
  // Prefixing "0" turns ".250" into "0.250", which adds 0.25 to the whole seconds.
  p.second += std::stod(std::string("0") + std::string(clock.substr(8)));
  return true;
}

// The readings are tried in order: a bare offset becomes a Zone, then text with a 'T' must be a
// full date-time, then a date, then a time. Text with a 'T' that fails is not retried as a plain
// date or time.
std::optional<Parts> read_parts(std::string_view text) {
  Parts p;
  if (auto offset = read_offset(text); offset && (text == "Z" || text.size() == 6 || text.size() == 9)) {
    p.kind = TemporalKind::Zone;
    p.offset = std::string(text);
    p.offset_seconds = *offset;
    return p;
  }
  if (std::size_t t = text.find('T'); t != std::string_view::npos) {
    p.kind = TemporalKind::DateTime;
    if (read_date(text.substr(0, t), p) && read_time(text.substr(t + 1), p)) return p;
    return std::nullopt;
  }
  if (read_date(text, p)) {
    p.kind = TemporalKind::Date;
    return p;
  }
  if (read_time(text, p)) {
    p.kind = TemporalKind::Time;
    return p;
  }
  return std::nullopt;
}

// What is wrong with an offset ("+19:00", "+05:75"), or nothing.
std::optional<std::string> offset_problem(const Parts& p) {
  // Minutes and seconds above 59 are caught from the text itself, since their sum alone would hide
  // "+05:75". A "Z" offset is too short for either text check.
  if (p.offset.size() >= 6 && number_of(p.offset.substr(4, 2)) > 59) return "offset " + p.offset;
  if (p.offset.size() == 9 && number_of(p.offset.substr(7, 2)) > 59) return "offset " + p.offset;
  if (p.offset_seconds > calendar::kMaxOffsetSeconds || p.offset_seconds < -calendar::kMaxOffsetSeconds)
    return "offset " + p.offset;
  return std::nullopt;
}

// What makes parts name no real day or time, or nothing.
std::optional<std::string> invalid_part(const Parts& p) {
  // The day is checked against days_in_month for its own year, so 2023-02-29 fails while
  // 2024-02-29 passes.
  if (p.kind == TemporalKind::Date || p.kind == TemporalKind::DateTime) {
    if (p.year < calendar::kMinYear || p.year > calendar::kMaxYear) return "year " + std::to_string(p.year);
    if (p.month < 1 || p.month > 12) return "month " + std::to_string(p.month);
    if (p.day < 1 || p.day > days_in_month(p.year, p.month)) return "day " + std::to_string(p.day);
  }
  if (p.kind == TemporalKind::Time || p.kind == TemporalKind::DateTime) {
    if (p.hour < 0 || p.hour > 23) return "hour " + std::to_string(p.hour);
    if (p.minute < 0 || p.minute > 59) return "minute " + std::to_string(p.minute);
    // Written negated so that a NaN second also fails the check.
    if (!(p.second >= 0 && p.second < 60)) return "second " + compact_number(p.second);
  }
  // The offset is checked for every kind, including a Zone.
  return offset_problem(p);
}

// These names are the type tags stored in temporal values; the fallback after the switch only runs
// for a value outside the enum.
const char* kind_text(TemporalKind kind) {
  switch (kind) {
    case TemporalKind::Date: return "date";
    case TemporalKind::Time: return "time";
    case TemporalKind::DateTime: return "datetime";
    case TemporalKind::Zone: return "timezone";
  }
  return "date";
}

// The parts of a temporal value, or of a string written as one.
std::optional<Parts> parts_of(const Value& value) {
  // A temporal value is re-read from its stored text without invalid_part, since it was built from
  // checked parts.
  if (value.is(Kind::Temporal)) {
    const Value* text = value.fields().find("value");
    if (text == nullptr || !text->is_string()) return std::nullopt;
    return read_parts(text->str());
  }
  if (value.is_string()) {
    auto parts = read_parts(value.str());
    // A plain string counts only when it names a real date or time. A bare offset such as "+02:00"
    // is refused, so ordinary text is never taken for a zone.
    if (parts && parts->kind != TemporalKind::Zone && !invalid_part(*parts)) return parts;
  }
  return std::nullopt;
}

// ---- writing temporal text ----

std::string two(std::int64_t n) {
  // Pads to at least two digits; a larger number keeps all its digits.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

// "10:05:09", with milliseconds when there are any, then the offset; a time
// that rounds up to midnight is midnight.
std::string time_text(double seconds_of_day, const std::string& offset) {
  // Rounds to whole milliseconds before splitting, then wraps at a day: 86399.9996 s rounds to
  // 86400000 ms, which wraps to 0, "00:00:00". Callers pass values that are not negative.
  auto millis_total = static_cast<std::int64_t>(std::llround(seconds_of_day * 1000)) % (kSecondsPerDay * 1000);
  std::int64_t whole = millis_total / 1000;
  std::int64_t millis = millis_total % 1000;
  // For example, 36309.25 s gives 36309250 ms, so whole = 36309, "10:05:09", and millis = 250 is
  // appended below as ".250".
  std::string out = two(whole / 3600) + ":" + two(whole / 60 % 60) + ":" + two(whole % 60);
  if (millis != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(millis));
    out += buf;
  }
  return out + offset;
}

double seconds_of_day(const Parts& p) { return static_cast<double>(p.hour * 3600 + p.minute * 60) + p.second; }

Value make_temporal(TemporalKind kind, std::string text) { return temporal_value(kind_text(kind), std::move(text)); }

// ---- periods ----

bool finite_period(const Period& p) {
  // Only the double fields can be infinite or NaN; years and months are integers that get explicit
  // overflow checks.
  return std::isfinite(p.days) && std::isfinite(p.hours) && std::isfinite(p.minutes) && std::isfinite(p.seconds);
}

Result<Period> negated(Period p) {
  // The most negative 64-bit value has no positive counterpart, so it is refused. The double
  // fields negate freely.
  if (p.years == std::numeric_limits<std::int64_t>::min() || p.months == std::numeric_limits<std::int64_t>::min())
    return period_overflow("negating " + period_to_string(p));
  p.years = -p.years;
  p.months = -p.months;
  p.days = -p.days;
  p.hours = -p.hours;
  p.minutes = -p.minutes;
  p.seconds = -p.seconds;
  return p;
}

// Years and months use checked integer addition. Day and clock sums may reach infinity, which
// finite_period catches. The result is date-based only when both sides are.
Result<Period> period_sum(const Period& a, const Period& b) {
  Period p = a;
  if (__builtin_add_overflow(a.years, b.years, &p.years) || __builtin_add_overflow(a.months, b.months, &p.months))
    return period_overflow(period_to_string(a) + " + " + period_to_string(b));
  p.days += b.days;
  p.hours += b.hours;
  p.minutes += b.minutes;
  p.seconds += b.seconds;
  if (!finite_period(p)) return period_overflow(period_to_string(a) + " + " + period_to_string(b));
  p.date_based = a.date_based && b.date_based;
  return p;
}

// The date of a month count (year * 12 + month - 1), its day kept within
// that month.
Civil at_month(std::int64_t total, std::int64_t day) {
  // Floor division keeps the month in 1..12 for negative totals. For example, total -1 gives year
  // (-12)/12 = -1 and month -1+12+1 = 12, December of year -1.
  std::int64_t year = total >= 0 ? total / 12 : (total - 11) / 12;
  std::int64_t month = total - year * 12 + 1;
  // The day is clamped to the month's length, so a day of 31 landing in February becomes 28 or 29.
  return {year, month, std::min<std::int64_t>(day, days_in_month(year, month))};
}

// The date moved by years and months, its day kept within the new month.
Result<Civil> shift_months(Civil c, std::int64_t years, std::int64_t months) {
  std::int64_t delta = 0, total = 0;
  // Every step of the month count is overflow-checked, and the total is kept within kMinYear
  // January .. kMaxYear December. For example, 2024-01-31 moved by 1 month gives total 2024*12+1,
  // which at_month turns into 2024-02-29.
  if (__builtin_mul_overflow(years, 12, &delta) || __builtin_add_overflow(delta, months, &delta) ||
      __builtin_add_overflow(c.year * 12 + (c.month - 1), delta, &total) ||
      total < calendar::kMinYear * 12 || total > calendar::kMaxYear * 12 + 11)
    return out_of_range("the date " + date_text(c.year, c.month, c.day) + " moved by " + std::to_string(years) +
                        " years and " + std::to_string(months) + " months");
  return at_month(total, c.day);
}

// The date moved by a whole number of days.
Result<Civil> shift_days(Civil c, double days) {
  // The fraction of days is dropped by the casts below. Callers truncate or floor first.
  const std::int64_t from = days_from_civil(c.year, c.month, c.day);
  // Beyond this many days no date lies within the calendar anyway.
  constexpr double kMostDays = 1e12;
  // The negated comparison also rejects NaN, and the 1e12 bound keeps the cast to 64 bits defined
  // before the day range is checked.
  if (!(std::fabs(days) <= kMostDays) || from + static_cast<std::int64_t>(days) < calendar::kMinDay ||
      from + static_cast<std::int64_t>(days) > calendar::kMaxDay)
    return out_of_range("the date " + date_text(c.year, c.month, c.day) + " moved by " + compact_number(days) + " days");
  return civil_from_days(from + static_cast<std::int64_t>(days));
}

// Adds a period to a date, time or date-time, months first and then days and clock. For example,
// 2024-01-31 plus P1M1D goes to 2024-02-29 and then to 2024-03-01.
Result<Value> add_period(const Parts& p, const Period& period) {
  const double clock = period.hours * 3600 + period.minutes * 60 + period.seconds;
  switch (p.kind) {
    case TemporalKind::Date: {
      Civil c = KOLM_TRY(shift_months({p.year, p.month, p.day}, period.years, period.months));
      // A date ignores fractional days and the clock part of the period.
      Civil moved = KOLM_TRY(shift_days(c, std::trunc(period.days)));
      return make_temporal(TemporalKind::Date, date_text(moved.year, moved.month, moved.day));
    }
    case TemporalKind::Time: {
      // A time wraps within one day. Whole days drop out through fmod by 1.0, and the clock part
      // is reduced by a day first. For example, 23:00 plus PT2H gives 82800 + 7200 = 90000, which
      // fmod 86400 makes 3600, "01:00:00".
      double t = std::fmod(seconds_of_day(p) + std::fmod(period.days, 1.0) * kSecondsPerDay + std::fmod(clock, kSecondsPerDay),
                           kSecondsPerDay);
      // fmod of an infinite amount is NaN, which is caught here.
      if (!std::isfinite(t)) return out_of_range("the time moved by " + period_to_string(period));
      // fmod keeps the sign of its dividend, so a negative result is moved into the day.
      if (t < 0) t += kSecondsPerDay;
      return make_temporal(TemporalKind::Time, time_text(t, p.offset));
    }
    case TemporalKind::DateTime: {
      Civil c = KOLM_TRY(shift_months({p.year, p.month, p.day}, period.years, period.months));
      // Days and clock are combined in seconds, and floor then splits them into whole days
      // (possibly negative) and a time of day. For example, 2024-03-01T23:30 plus PT1H gives t =
      // 84600 + 3600 = 88200, which is 1 day and 1800000 ms, 2024-03-02T00:30:00.
      const double t = seconds_of_day(p) + period.days * kSecondsPerDay + clock;
      // Seconds past every date of the calendar (about three billion years).
      if (!(std::fabs(t) < 1e17)) return out_of_range("the date-time moved by " + period_to_string(period));
      double whole_days = std::floor(t / kSecondsPerDay);
      auto millis = static_cast<std::int64_t>(std::llround((t - whole_days * kSecondsPerDay) * 1000));
      // A time that rounds up to midnight is the next day's.
      if (std::isfinite(whole_days) && millis >= kSecondsPerDay * 1000) {
        whole_days += 1;
        millis -= kSecondsPerDay * 1000;
      }
      Civil moved = KOLM_TRY(shift_days(c, whole_days));
      return make_temporal(TemporalKind::DateTime, date_text(moved.year, moved.month, moved.day) + "T" +
                                                       time_text(static_cast<double>(millis) / 1000, p.offset));
    }
    case TemporalKind::Zone: break;
  }
  return runtime_error("cannot add a period to a time zone", "TypeMismatchException");
}

// Milliseconds since the epoch of a date (midnight UTC), a date-time, or a
// time of day (less its offset).
double epoch_millis(const Parts& p) {
  // The offset is subtracted, so 10:00+02:00 and 08:00Z give the same number. A time yields
  // milliseconds within a day, not a real instant.
  double day_seconds = seconds_of_day(p) - static_cast<double>(p.offset_seconds);
  if (p.kind == TemporalKind::Time) return day_seconds * 1000;
  double days = static_cast<double>(days_from_civil(p.year, p.month, p.day));
  // A date counts from midnight UTC; its offset and clock are zero anyway.
  if (p.kind == TemporalKind::Date) return days * kSecondsPerDay * 1000;
  return (days * kSecondsPerDay + day_seconds) * 1000;
}

// The period from `from` to `to` in years, months and days, as a calendar
// reads it: 2016-10-01 to 2017-10-01 is one year.
Period period_between_dates(const Parts& from, const Parts& to) {
  // The month difference is taken first, then the days are borrowed. For example, 2024-01-31 to
  // 2024-03-01 gives months = 2 and days = -30. It becomes 1 month from 2024-01-31, which is
  // 2024-02-29, and then 1 more day: P1M1D.
  std::int64_t months = (to.year * 12 + to.month) - (from.year * 12 + from.month);
  std::int64_t days = to.day - from.day;
  if (months > 0 && days < 0) {
    --months;
    Civil c = at_month(from.year * 12 + (from.month - 1) + months, from.day);
    days = days_from_civil(to.year, to.month, to.day) - days_from_civil(c.year, c.month, c.day);
  } else if (months < 0 && days > 0) {
    ++months;
    days -= days_in_month(to.year, to.month);
  }
  Period p;
  // C++ division truncates toward zero, so years and months share a sign: -14 months gives -1 year
  // and -2 months.
  p.years = months / 12;
  p.months = months % 12;
  p.days = static_cast<double>(days);
  p.date_based = true;
  return p;
}

// The period of a number of milliseconds, in days, hours, minutes and seconds.
Period period_of_millis(double millis) {
  // Splits the magnitude, then gives every field the same sign. For example, -90061000 ms gives 1
  // day, 1 hour, 1 minute and 1 second, each negated.
  double sign = millis < 0 ? -1 : 1;
  double t = std::fabs(millis) / 1000;
  Period p;
  p.days = std::floor(t / kSecondsPerDay);
  t -= p.days * kSecondsPerDay;
  p.hours = std::floor(t / 3600);
  t -= p.hours * 3600;
  p.minutes = std::floor(t / 60);
  p.seconds = t - p.minutes * 60;
  p.days *= sign;
  p.hours *= sign;
  p.minutes *= sign;
  p.seconds *= sign;
  return p;
}

}  // namespace

// The Gregorian rule is applied to every year. C++ remainders are zero for negative multiples too,
// so year -4 is a leap year.
bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

namespace {

// A period's ISO text: nothing when the text is no period, an error for
// years or months past 64 bits or with a fraction.
Result<std::optional<Period>> read_period(std::string_view text) {
  using Out = std::optional<Period>;
  // An empty optional means "not a period", so callers can try other readings. Only overflow and
  // fractional years or months become errors.
  if (text.size() < 2 || text[0] != 'P') return Out();
  std::string_view rest = text.substr(1);
  std::size_t t = rest.find('T');
  std::string_view date_part = t == std::string_view::npos ? rest : rest.substr(0, t);
  std::string_view time_part = t == std::string_view::npos ? std::string_view() : rest.substr(t + 1);
  // "P1DT" has a 'T' with nothing after it and is not a period.
  if (t != std::string_view::npos && time_part.empty()) return Out();
  Period p;
  // A period is date-based only when it has no time part.
  p.date_based = time_part.empty();
  bool overflow = false, fraction = false;
  // Years and months are whole numbers, read exactly.
  auto whole = [&](std::string_view number, double x, std::int64_t& into) {
    std::int64_t n = 0;
    if (x != std::trunc(x)) {
      fraction = true;
      return false;
    }
    // from_chars takes no "+" sign, so it is stripped first.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (std::size_t point = number.find('.'); point != std::string_view::npos) number = number.substr(0, point);
    if (number == "-") number = "0";  // "-.0"
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    // A count past 64 bits makes from_chars fail, which is reported as overflow rather than as
    // "not a period".
    if (!number.empty() && (error != std::errc() || end != number.data() + number.size())) overflow = true;
    if (!overflow && __builtin_add_overflow(into, n, &into)) overflow = true;
    return !overflow;
  };
  // Each part is a run of numbers, each followed by its designator, in order.
  auto read = [&](std::string_view part, std::string_view designators, double* fields[], std::int64_t* wholes[]) {
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < part.size()) {
      std::size_t start = i;
      if (part[i] == '-' || part[i] == '+') ++i;
      while (i < part.size() && (is_ascii_digit(part[i]) || part[i] == '.')) ++i;
      // A sign or number with no designator after it ends the reading as "not a period".
      if (i == start || i >= part.size()) return false;
      std::size_t d = designators.find(part[i], next);
      if (d == std::string_view::npos) return false;
      std::string_view number = part.substr(start, i - start);
      auto x = parse_float_string(number);
      if (!x || !std::isfinite(*x)) return false;
      // Years and months take the exact integer path; the other fields add doubles.
      if (wholes[d] != nullptr) {
        if (!whole(number, *x, *wholes[d])) return false;
      } else {
        *fields[d] += *x;
      }
      next = d + 1;
      ++i;
    }
    return true;
  };
  double weeks = 0;
  // The indices follow "YMWD": years and months use the integer arrays, and weeks and days use the
  // double array.
  double* date_fields[] = {nullptr, nullptr, &weeks, &p.days};
  std::int64_t* date_wholes[] = {&p.years, &p.months, nullptr, nullptr};
  double* time_fields[] = {&p.hours, &p.minutes, &p.seconds};
  std::int64_t* time_wholes[] = {nullptr, nullptr, nullptr};
  // The time part is read only when the date part succeeded.
  const bool read_all = read(date_part, "YMWD", date_fields, date_wholes) && read(time_part, "HMS", time_fields, time_wholes);
  // The flags are checked before read_all, so "P1.5Y" is an error rather than plain text.
  if (overflow) return period_overflow("the period " + std::string(text));
  if (fraction) return runtime_error("the period " + std::string(text) + " has a fraction of a year or month");
  if (!read_all || (date_part.empty() && time_part.empty())) return Out();
  // A week is seven days: "P2W3D" gives 17 days.
  p.days += weeks * 7;
  if (!finite_period(p)) return period_overflow("the period " + std::string(text));
  return Out(p);
}

}  // namespace

// Errors collapse to "no period", so an overflowing text reads as no period here, while
// temporal_literal reports it.
std::optional<Period> parse_period_literal(std::string_view text) {
  auto period = read_period(text);
  return period.ok() ? std::move(period).value() : std::nullopt;
}

std::optional<Value> period_literal_value(std::string_view text) {
  if (auto p = parse_period_literal(text)) return period_value(*p);
  return std::nullopt;
}

// Tries a period first, then temporal parts. Text that reads as a temporal but names no real one
// is a parse error; for example, "2023-02-29" gives "invalid date 2023-02-29: day 29".
Result<std::optional<Value>> temporal_literal(std::string_view text) {
  using Out = std::optional<Value>;
  auto period = read_period(text);
  if (!period.ok()) return parse_error(std::move(period).error().message);
  if (period.value()) return Out(period_value(*period.value()));
  auto parts = read_parts(text);
  if (!parts) return Out();
  if (auto wrong = invalid_part(*parts))
    return parse_error("invalid " + std::string(kind_text(parts->kind)) + " " + std::string(text) + ": " + *wrong);
  // A written "+00:00" (or "-00:00") reads as "Z", as the writers show UTC.
  std::string written(text);
  // The offset is always the text's suffix, so its last characters are replaced; "-00:00:00" also
  // becomes "Z".
  if (!parts->offset.empty() && parts->offset_seconds == 0)
    written.replace(written.size() - parts->offset.size(), parts->offset.size(), "Z");
  return Out(make_temporal(parts->kind, std::move(written)));
}

// A time or date-time is local when it has no offset.
std::optional<std::string> temporal_type_name(const Value& value) {
  if (!value.is(Kind::Temporal)) return std::nullopt;
  auto parts = parts_of(value);
  if (!parts) return std::nullopt;
  switch (parts->kind) {
    case TemporalKind::Date: return "Date";
    case TemporalKind::Time: return parts->offset.empty() ? "LocalTime" : "Time";
    case TemporalKind::DateTime: return parts->offset.empty() ? "LocalDateTime" : "DateTime";
    case TemporalKind::Zone: return "TimeZone";
  }
  return std::nullopt;
}

// At least one side must be a temporal value; the other may be a string that reads as one. Kinds
// must match. Zones compare by offset seconds and the rest by epoch_millis, so 10:00+02:00 equals
// 08:00Z.
std::optional<int> compare_temporals(const Value& left, const Value& right) {
  if (!left.is(Kind::Temporal) && !right.is(Kind::Temporal)) return std::nullopt;
  auto a = parts_of(left);
  auto b = parts_of(right);
  if (!a || !b || a->kind != b->kind) return std::nullopt;
  double x = a->kind == TemporalKind::Zone ? static_cast<double>(a->offset_seconds) : epoch_millis(*a);
  double y = b->kind == TemporalKind::Zone ? static_cast<double>(b->offset_seconds) : epoch_millis(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The cases are tried in order: period with period, temporal plus or minus a period, period plus
// temporal (only "+"), then temporal minus a temporal of the same non-zone kind. An empty optional
// means none applied.
std::optional<Result<Value>> evaluate_period_additive(const Value& left, std::string_view op, const Value& right) {
  auto lp = period_from_value(left);
  auto rp = period_from_value(right);
  // Any op other than "+" negates. This is only called once rp is known to hold a value.
  auto signed_right = [&]() -> Result<Period> { return op == "+" ? Result<Period>(*rp) : negated(*rp); };
  if (lp && rp) {
    Period q = KOLM_TRY(signed_right());
    return Result<Value>(period_value(KOLM_TRY(period_sum(*lp, q))));
  }
  if (rp) {
    if (auto parts = parts_of(left)) return add_period(*parts, KOLM_TRY(signed_right()));
  }
  if (lp && op == "+") {
    if (auto parts = parts_of(right)) return add_period(*parts, *lp);
  }
  if (op == "-" && (left.is(Kind::Temporal) || right.is(Kind::Temporal))) {
    auto a = parts_of(left);
    auto b = parts_of(right);
    if (a && b && a->kind == b->kind && a->kind != TemporalKind::Zone) {
      // Dates give a calendar period from right to left (b to a); times and date-times give a
      // clock period from the millisecond difference.
      if (a->kind == TemporalKind::Date) return Result<Value>(period_value(period_between_dates(*b, *a)));
      return Result<Value>(period_value(period_of_millis(epoch_millis(*a) - epoch_millis(*b))));
    }
  }
  return std::nullopt;
}

std::optional<Result<Value>> add_date_and_period(const Value& date, const Value& period) {
  auto p = period_from_value(period);
  if (!p) return std::nullopt;
  auto parts = parts_of(date);
  if (!parts) return std::nullopt;
  return add_period(*parts, *p);
}

namespace {

// The clock of a time or date-time value as it is written, without its
// offset and with its seconds ("10:30" is "10:30:00").
std::string clock_text(const Value& value, const Parts& p) {
  // Keeps the clock as it was written, so its fractional digits survive. The date is cut up to 'T'
  // and the offset suffix is removed. When no 'T' is found, npos + 1 wraps to 0 and nothing is
  // cut.
  const Value* text = value.fields().find("value");
  std::string_view clock = text != nullptr && text->is_string() ? std::string_view(text->str()) : std::string_view();
  if (p.kind == TemporalKind::DateTime) clock.remove_prefix(std::min(clock.size(), clock.find('T') + 1));
  clock.remove_suffix(std::min(clock.size(), p.offset.size()));
  // A missing or short text is rebuilt from the parts. A bare "10:30" gains ":00" below.
  if (clock.size() < 5) return time_text(seconds_of_day(p), "");
  return clock.size() == 5 ? std::string(clock) + ":00" : std::string(clock);
}

}  // namespace

// Both operands must be temporal values, and their order does not matter. A date with a time gives
// a date-time keeping the time's offset, and a date with a zone gives midnight at that offset. A
// zone attaches to a local time or local date-time; every other pairing gives nothing.
std::optional<Value> concatenate_temporals(const Value& left, const Value& right) {
  if (!left.is(Kind::Temporal) || !right.is(Kind::Temporal)) return std::nullopt;
  auto a = parts_of(left);
  auto b = parts_of(right);
  if (!a || !b) return std::nullopt;
  // Either order: a date with a time (local or not) or a zone; a local time
  // or local date-time with a zone.
  const bool date_first = a->kind == TemporalKind::Date;
  const bool zone_first = a->kind == TemporalKind::Zone;
  // The date goes first whenever there is one. For example, a zone with a date has zone_first
  // true, but b is a Date, so first is b and second is the zone.
  const Parts& first = date_first || (zone_first && b->kind != TemporalKind::Date) ? *a : *b;
  // Which operand was picked is told by address, so the matching Value is found for clock_text.
  const Parts& second = &first == &*a ? *b : *a;
  const Value& second_value = &first == &*a ? right : left;
  if (first.kind == TemporalKind::Date) {
    std::string day = date_text(first.year, first.month, first.day);
    if (second.kind == TemporalKind::Time)
      return make_temporal(TemporalKind::DateTime, day + "T" + clock_text(second_value, second) + second.offset);
    if (second.kind == TemporalKind::Zone)
      return make_temporal(TemporalKind::DateTime, day + "T00:00:00" + second.offset);
    return std::nullopt;
  }
  if (first.kind == TemporalKind::Zone && second.offset.empty()) {
    if (second.kind == TemporalKind::Time)
      return make_temporal(TemporalKind::Time, clock_text(second_value, second) + first.offset);
    if (second.kind == TemporalKind::DateTime)
      return make_temporal(TemporalKind::DateTime, date_text(second.year, second.month, second.day) + "T" +
                                                       clock_text(second_value, second) + first.offset);
  }
  return std::nullopt;
}

namespace calendar {

// An empty optional means the id is not a fixed offset (the zone database is tried instead). A
// contained error means it looked like one but is malformed.
std::optional<Result<std::int64_t>> fixed_offset_of(std::string_view id) {
  using Out = std::optional<Result<std::int64_t>>;
  // One prefix is stripped, only when followed by the end or a sign. "UTC" is listed before "UT"
  // so "UTC+1" loses "UTC"; "UTCX" keeps its prefix and falls through to the zone database.
  for (std::string_view prefix : {"UTC", "GMT", "UT"}) {
    if (id.starts_with(prefix) && (id.size() == prefix.size() || id[prefix.size()] == '+' || id[prefix.size()] == '-')) {
      id.remove_prefix(prefix.size());
      if (id.empty()) return Out(0);
      break;
    }
  }
  if (id == "Z") return Out(0);
  if (id.empty() || (id[0] != '+' && id[0] != '-')) return Out();
  const std::string written(id);
  std::string_view rest = id.substr(1);
  std::int64_t hours = 0, minutes = 0, seconds = 0;
  // -1 marks a non-digit pair; it is rejected by the check after the branches.
  auto two_digits = [&](std::size_t at) { return digits(rest.substr(at, 2)) ? number_of(rest.substr(at, 2)) : -1; };
  // The accepted shapes are ±H, ±HH, ±HHMM, ±HHMMSS, ±HH:MM and ±HH:MM:SS. For example, "GMT+5:30"
  // leaves "5:30", four characters, read as HHMM; "5:" is not digits, so it is an error.
  if (rest.size() == 1 && digits(rest)) {
    hours = number_of(rest);
  } else if (rest.size() == 2 || rest.size() == 4 || rest.size() == 6) {  // HH, HHMM, HHMMSS
    hours = two_digits(0);
    minutes = rest.size() >= 4 ? two_digits(2) : 0;
    seconds = rest.size() == 6 ? two_digits(4) : 0;
  } else if ((rest.size() == 5 || rest.size() == 8) && rest[2] == ':' && (rest.size() == 5 || rest[5] == ':')) {
    hours = two_digits(0);
    minutes = two_digits(3);
    seconds = rest.size() == 8 ? two_digits(6) : 0;
  } else {
    return Out(runtime_error("invalid zone offset " + written, "DateTimeException"));
  }
  if (hours < 0 || minutes < 0 || seconds < 0 || minutes > 59 || seconds > 59)
    return Out(runtime_error("invalid zone offset " + written, "DateTimeException"));
  const std::int64_t total = hours * 3600 + minutes * 60 + seconds;
  // The total is never negative here, so only the upper bound is checked; "UTC-0530" gives -19800.
  if (total > kMaxOffsetSeconds) return Out(out_of_range("the zone offset " + written));
  return Out(id[0] == '-' ? -total : total);
}

// ICU returns its unknown zone, with the id "Etc/Unknown", for an id it does not know, and that
// counts as not found. With local set, millis is read as wall-clock time. The raw and daylight
// offsets are in milliseconds.
std::optional<std::int64_t> zone_offset_seconds(std::string_view id, double millis, bool local) {
  std::unique_ptr<icu::TimeZone> tz(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<std::int32_t>(id.size())))));
  icu::UnicodeString found;
  if (!tz || tz->getID(found) == icu::UnicodeString("Etc/Unknown")) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t raw = 0, dst = 0;
  tz->getOffset(millis, local, raw, dst, status);
  if (U_FAILURE(status)) return std::nullopt;
  return (static_cast<std::int64_t>(raw) + dst) / 1000;
}

}  // namespace calendar

namespace {

// "+05:30" for an offset in seconds ("-04:56:02" with seconds), "Z" for none.
std::string offset_suffix(std::int64_t offset) {
  // Seconds are shown only when present: 19800 gives "+05:30" and -17762 gives "-04:56:02".
  if (offset == 0) return "Z";
  std::int64_t magnitude = offset < 0 ? -offset : offset;
  std::string out = std::string(offset < 0 ? "-" : "+") + two(magnitude / 3600) + ":" + two(magnitude / 60 % 60);
  return magnitude % 60 == 0 ? out : out + ":" + two(magnitude % 60);
}

// The offset of a zone named by an id: a fixed offset, or the zone
// database's offset at the instant (or, with local, at the wall-clock time).
Result<std::int64_t> offset_of_zone(const std::string& id, double millis, bool local) {
  // Fixed offsets win, so "+05:30" and "UTC+1" never reach the zone database, and a malformed
  // fixed offset returns its error without trying it.
  if (auto fixed = calendar::fixed_offset_of(id)) return std::move(*fixed);
  if (auto offset = calendar::zone_offset_seconds(id, millis, local)) return *offset;
  return runtime_error("unknown time zone " + id, "DateTimeException");
}

}  // namespace

// The zone comes from a zone value's offset text or from any string id. The date-time must have an
// offset, since a local one names no instant. The offset is looked up at that instant, not at a
// wall-clock time.
std::optional<Result<Value>> shift_to_zone(const Value& datetime, const Value& zone) {
  std::string id;
  if (zone.is(Kind::Temporal)) {
    auto z = parts_of(zone);
    if (!z || z->kind != TemporalKind::Zone) return std::nullopt;
    id = z->offset;
  } else if (zone.is_string()) {
    id = zone.str();
  } else {
    return std::nullopt;
  }
  auto parts = parts_of(datetime);
  if (!parts || parts->kind != TemporalKind::DateTime || parts->offset.empty()) return std::nullopt;
  const double millis = std::round(epoch_millis(*parts));
  const std::int64_t offset = KOLM_TRY(offset_of_zone(id, millis, false));
  // The local clock: the instant plus the offset, split into day and time.
  const double local = millis / 1000 + static_cast<double>(offset);
  const double days = std::floor(local / kSecondsPerDay);
  // The day number is range-checked before civil_from_days is trusted with it.
  if (days < static_cast<double>(calendar::kMinDay) || days > static_cast<double>(calendar::kMaxDay))
    return Result<Value>(out_of_range("the date-time in " + id));
  Civil c = civil_from_days(static_cast<std::int64_t>(days));
  return Result<Value>(make_temporal(TemporalKind::DateTime, date_text(c.year, c.month, c.day) + "T" +
                                                                  time_text(local - days * kSecondsPerDay, offset_suffix(offset))));
}

// Periods are handled first, then temporals by kind. A field that the value's kind lacks, or a
// number that number_result refuses, gives nothing.
std::optional<Value> temporal_field_value(const Value& value, std::string_view field) {
  auto number = [](double x) -> std::optional<Value> {
    auto v = number_result(x);
    return v.ok() ? std::optional<Value>(std::move(v).value()) : std::nullopt;
  };
  if (auto period = period_from_value(value)) {
    if (field == "years") return number(static_cast<double>(period->years));
    if (field == "months") return number(static_cast<double>(period->months));
    if (field == "days") return number(period->days);
    if (field == "hours") return number(period->hours);
    if (field == "minutes") return number(period->minutes);
    if (field == "seconds" || field == "secs") return number(period->seconds);
    return std::nullopt;
  }
  if (!value.is(Kind::Temporal)) return std::nullopt;
  auto p = parts_of(value);
  // A zone has only offsetSeconds.
  if (!p || p->kind == TemporalKind::Zone) {
    if (p && field == "offsetSeconds") return number(static_cast<double>(p->offset_seconds));
    return std::nullopt;
  }
  const bool has_date = p->kind != TemporalKind::Time;
  const bool has_time = p->kind != TemporalKind::Date;
  if (has_date) {
    if (field == "year") return number(static_cast<double>(p->year));
    if (field == "month") return number(static_cast<double>(p->month));
    if (field == "day") return number(static_cast<double>(p->day));
    // For example, month 11 gives (11-1)/3+1 = 4.
    if (field == "quarter") return number(static_cast<double>((p->month - 1) / 3 + 1));
    std::int64_t days = days_from_civil(p->year, p->month, p->day);
    if (field == "dayOfWeek") return number(static_cast<double>(calendar::iso_day_of_week(days)));
    // For example, 2024-03-01 gives 31 + 29 + 1 = 61.
    if (field == "dayOfYear") return number(static_cast<double>(days - days_from_civil(p->year, 1, 1) + 1));
  }
  if (has_time) {
    if (field == "hour") return number(static_cast<double>(p->hour));
    if (field == "minutes") return number(static_cast<double>(p->minute));
    if (field == "seconds") return number(std::floor(p->second));
    // Milliseconds are rounded from the fraction, and nanoseconds are derived from them, so digits
    // below a millisecond are lost.
    double millis = std::round((p->second - std::floor(p->second)) * 1000);
    if (field == "milliseconds") return number(millis);
    if (field == "nanoseconds") return number(millis * 1000000);
    if (field == "offsetSeconds") return number(static_cast<double>(p->offset_seconds));
  }
  return std::nullopt;
}

// Periods convert into months-based or seconds-based units only when they have no part of the
// other kind. For example, PT90M in hours is 5400/3600 = 1.5, and P1M in days is an error. An
// unknown unit gives nothing.
Result<std::optional<Value>> period_or_temporal_to_number(const Value& value, std::string_view unit) {
  using Out = std::optional<Value>;
  auto number = [](double x) -> Result<Out> { return Out(KOLM_TRY(number_result(x))); };
  if (auto p = period_from_value(value)) {
    // Years and months have no fixed length in days or seconds, nor days
    // in months: a period mixing them counts in neither.
    const bool calendar_part = p->years != 0 || p->months != 0;
    const double seconds = p->days * kSecondsPerDay + p->hours * 3600 + p->minutes * 60 + p->seconds;
    // A period of all zeros has neither part and converts to 0 in any known unit.
    const bool clock_part = seconds != 0;
    const bool in_months = unit == "years" || unit == "months";
    const bool in_seconds = unit == "days" || unit == "hours" || unit == "minutes" || unit == "seconds" ||
                            unit == "milliseconds" || unit == "nanoseconds";
    if (!in_months && !in_seconds) return Out();
    if ((in_months && clock_part) || (in_seconds && calendar_part))
      return runtime_error("the period " + period_to_string(*p) + " has no exact number of " + std::string(unit));
    // The exact amount in the unit, fractions kept.
    const double months = static_cast<double>(p->years) * 12 + static_cast<double>(p->months);
    if (unit == "years") return number(months / 12);
    if (unit == "months") return number(months);
    if (unit == "days") return number(seconds / kSecondsPerDay);
    if (unit == "hours") return number(seconds / 3600);
    if (unit == "minutes") return number(seconds / 60);
    if (unit == "seconds") return number(seconds);
    if (unit == "milliseconds") return number(seconds * 1000);
    return number(seconds * 1e9);
  }
  auto parts = parts_of(value);
  if (!parts || parts->kind != TemporalKind::DateTime) return Out();
  // A date-time converts only to seconds or milliseconds since the epoch. Seconds are floored, so
  // -1500 ms gives -2.
  double millis = std::round(epoch_millis(*parts));
  if (unit == "seconds") return number(std::floor(millis / 1000));
  if (unit == "milliseconds") return number(millis);
  return Out();
}

// ---- the date functions ----

namespace {

std::optional<Value> number_value_of(double x) {
  auto v = number_result(x);
  return v.ok() ? std::optional<Value>(std::move(v).value()) : std::nullopt;
}

// The date of a date or date-time value (or ISO text), or an error naming it.
Result<Parts> date_of(const Value& value) {
  // Unlike parts_of, this also checks temporal values with invalid_part.
  auto parts = parts_of(value);
  if (!parts || (parts->kind != TemporalKind::Date && parts->kind != TemporalKind::DateTime) || invalid_part(*parts))
    return runtime_error("expected a date, got " + diagnostic_text(value), "TypeMismatchException");
  return *parts;
}

// A whole number field of a constructor's object (0 when absent); one too
// large for any date or time is refused here, before it is counted with.
Result<std::int64_t> whole_field(const Value& object, std::string_view name, std::string_view function) {
  // Absent and null fields are 0, which invalid_part then refuses for a month or day. The value is
  // truncated, and the 1e15 bound (which also refuses NaN) keeps later sums such as year*12 within
  // 64 bits.
  const Value* v = object.find(name);
  if (v == nullptr || v->is_null()) return 0;
  const double x = std::trunc(KOLM_TRY(numeric_value(*v)));
  if (!(std::fabs(x) <= 1e15))
    return coercion_error("invalid " + std::string(function) + ": " + std::string(name) + " " + diagnostic_text(*v));
  return static_cast<std::int64_t>(x);
}

// Rebuilds a value of p's kind and offset: a time ignores y, m and d, and a date ignores the
// seconds.
Value with_kind_of(const Parts& p, std::int64_t y, std::int64_t m, std::int64_t d, double seconds) {
  if (p.kind == TemporalKind::Date) return make_temporal(TemporalKind::Date, date_text(y, m, d));
  if (p.kind == TemporalKind::Time) return make_temporal(TemporalKind::Time, time_text(seconds, p.offset));
  return make_temporal(TemporalKind::DateTime, date_text(y, m, d) + "T" + time_text(seconds, p.offset));
}

}  // namespace

Value current_datetime() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Floor division for instants before 1970: seconds = -1 gives days = -((1+86399)/86400) = -1,
  // leaving 86399 s, "23:59:59" of the day before. Only whole seconds are kept and the offset is
  // always "Z".
  std::int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  Civil c = civil_from_days(days);
  return make_temporal(TemporalKind::DateTime, date_text(c.year, c.month, c.day) + "T" +
                                                   time_text(static_cast<double>(seconds - days * kSecondsPerDay), "Z"));
}

Value current_date(std::int64_t shift) {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  // The shift in days is added to today's day number, so 1 gives tomorrow's UTC date.
  Civil c = civil_from_days(days + shift);
  return make_temporal(TemporalKind::Date, date_text(c.year, c.month, c.day));
}

namespace {

// years(n) and months(n) count whole units in 64 bits.
Result<std::int64_t> whole_units(double n, std::string_view unit) {
  // Accepts the double range [-2^63, 2^63); 2^63 itself has no 64-bit value, so the upper bound is
  // exclusive. NaN fails as well.
  const double whole = std::trunc(n);
  if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
    return period_overflow(std::string(unit) + " " + format_double(n));
  return static_cast<std::int64_t>(whole);
}

Result<Value> checked_period_value(const Period& p, std::string_view what) {
  if (!finite_period(p)) return period_overflow(std::string(what));
  return period_value(p);
}

}  // namespace

// Years and months are truncated to whole units, so years(1.5) gives one year. A fractional day
// count becomes hours and the period stops being date-based: days(1.5) gives 36 hours. Any unit
// not matched before the last branch is taken as seconds.
Result<Value> period_function(std::string_view unit, const Value& amount) {
  double n = KOLM_TRY(numeric_value(amount));
  Period p;
  if (unit == "years" || unit == "months" || unit == "days") {
    p.date_based = true;
    if (unit == "years") p.years = KOLM_TRY(whole_units(n, unit));
    if (unit == "months") p.months = KOLM_TRY(whole_units(n, unit));
    if (unit == "days") {
      if (n == std::trunc(n)) {
        p.days = n;
      } else {
        p.date_based = false;
        p.hours = n * 24;
      }
    }
  } else if (unit == "hours") {
    p.hours = n;
  } else if (unit == "minutes") {
    p.minutes = n;
  } else {
    p.seconds = n;
  }
  return checked_period_value(p, std::string(unit) + "(" + format_double(n) + ")");
}

// A duration reads days, hours, minutes and seconds as doubles; a period reads whole years and
// months, plus days. Absent or null fields are 0 and other fields are ignored.
Result<Value> period_from_object(const Value& object, bool time) {
  const char* function = time ? "duration" : "period";
  if (!object.is_object())
    return runtime_error(std::string(function) + " expects an object, got " + diagnostic_text(object), "TypeMismatchException");
  auto field = [&](std::string_view name) -> Result<double> {
    const Value* v = object.find(name);
    if (v == nullptr || v->is_null()) return 0.0;
    return numeric_value(*v);
  };
  Period p;
  p.date_based = !time;
  if (time) {
    p.days = KOLM_TRY(field("days"));
    p.hours = KOLM_TRY(field("hours"));
    p.minutes = KOLM_TRY(field("minutes"));
    p.seconds = KOLM_TRY(field("seconds"));
  } else {
    p.years = KOLM_TRY(whole_units(KOLM_TRY(field("years")), "years"));
    p.months = KOLM_TRY(whole_units(KOLM_TRY(field("months")), "months"));
    p.days = KOLM_TRY(field("days"));
  }
  return checked_period_value(p, function);
}

// The function name picks the kind: "date" is a date, "dateTime" and "localDateTime" are
// date-times, and any other name is a time. Only "time" and "dateTime" take a timeZone. The fields
// are checked before any zone lookup.
Result<Value> temporal_from_object(std::string_view function, const Value& object) {
  if (!object.is_object())
    return runtime_error(std::string(function) + " expects an object, got " + diagnostic_text(object), "TypeMismatchException");
  const bool has_date = function == "date" || function == "dateTime" || function == "localDateTime";
  const bool has_time = function != "date";
  const bool zoned = function == "time" || function == "dateTime";
  Parts p;
  p.kind = has_date && has_time ? TemporalKind::DateTime : has_date ? TemporalKind::Date : TemporalKind::Time;
  if (has_date) {
    p.year = KOLM_TRY(whole_field(object, "year", function));
    p.month = KOLM_TRY(whole_field(object, "month", function));
    p.day = KOLM_TRY(whole_field(object, "day", function));
  }
  if (has_time) {
    p.hour = KOLM_TRY(whole_field(object, "hour", function));
    p.minute = KOLM_TRY(whole_field(object, "minutes", function));
    const Value* seconds = object.find("seconds");
    // Seconds keep their fraction, unlike the other fields.
    p.second = seconds != nullptr && !seconds->is_null() ? KOLM_TRY(numeric_value(*seconds)) : 0.0;
  }
  // Fields that name no real day or time are bad data, as a failed coercion is.
  if (auto wrong = invalid_part(p)) return coercion_error("invalid " + std::string(function) + ": " + *wrong);
  if (zoned) {
    const Value* zone = object.find("timeZone");
    if (zone != nullptr && !zone->is_null()) {
      std::string id;
      // A zone value gives its offset text; anything else is turned into a string id.
      if (auto z = parts_of(*zone); z && z->kind == TemporalKind::Zone) id = z->offset;
      else id = as_dataweave_string(*zone);
      // A zone of the zone database has the offset in force at that wall-clock time.
      const double local_millis =
          (static_cast<double>(has_date ? days_from_civil(p.year, p.month, p.day) : 0) * kSecondsPerDay +
           std::floor(seconds_of_day(p))) *
          1000;
      p.offset_seconds = KOLM_TRY(offset_of_zone(id, local_millis, true));
      // The offset is rewritten from its seconds, so a zero offset appears as "Z".
      p.offset = offset_suffix(p.offset_seconds);
    }
  }
  if (p.kind == TemporalKind::Date) return make_temporal(p.kind, date_text(p.year, p.month, p.day));
  return with_kind_of(p, p.year, p.month, p.day, seconds_of_day(p));
}

// The result is b's day number minus a's; date-times use only their dates. For example, 2024-02-28
// to 2024-03-01 gives 2.
Result<Value> days_between(const Value& a, const Value& b) {
  Parts from = KOLM_TRY(date_of(a));
  Parts to = KOLM_TRY(date_of(b));
  return *number_value_of(static_cast<double>(days_from_civil(to.year, to.month, to.day) -
                                               days_from_civil(from.year, from.month, from.day)));
}

// The arguments come end first; the period runs from start to end.
Result<Value> between(const Value& end, const Value& start) {
  Parts to = KOLM_TRY(date_of(end));
  Parts from = KOLM_TRY(date_of(start));
  return period_value(period_between_dates(from, to));
}

// A number is read as a year, truncated and range-checked; anything else must be a date or
// date-time.
Result<Value> is_leap_year_value(const Value& value) {
  if (value.is_number()) {
    const double year = std::trunc(KOLM_TRY(numeric_value(value)));
    if (!(year >= -9223372036854775808.0 && year < 9223372036854775808.0))
      return out_of_range("the year " + as_dataweave_string(value));
    return Value::boolean(is_leap_year(static_cast<std::int64_t>(year)));
  }
  Parts p = KOLM_TRY(date_of(value));
  return Value::boolean(is_leap_year(p.year));
}

// Hour keeps the hour and zeroes the rest, and is refused for a date. A time drops to midnight for
// any other unit. Week, Month and Year move the date, while any other unit keeps the date and
// zeroes only the clock. The offset is kept throughout.
Result<Value> at_beginning_of(const Value& value, std::string_view unit) {
  auto parts = parts_of(value);
  const std::string function = "atBeginningOf" + std::string(unit);
  if (!parts || parts->kind == TemporalKind::Zone || invalid_part(*parts))
    return runtime_error(function + " expects a date or time, got " + diagnostic_text(value), "TypeMismatchException");
  Parts p = *parts;
  if (unit == "Hour") {
    if (p.kind == TemporalKind::Date) return runtime_error(function + " expects a time, got a date", "TypeMismatchException");
    return with_kind_of(p, p.year, p.month, p.day, static_cast<double>(p.hour * 3600));
  }
  if (p.kind == TemporalKind::Time) return with_kind_of(p, p.year, p.month, p.day, 0);
  std::int64_t y = p.year, m = p.month, d = p.day;
  if (unit == "Week") {
    std::int64_t days = days_from_civil(y, m, d);
    // The ISO day number modulo 7 is taken as the count of days back to the week's start, so an
    // ISO day 7 stays in place.
    std::int64_t since_sunday = calendar::iso_day_of_week(days) % 7;
    if (days - since_sunday < calendar::kMinDay) return out_of_range(function + "(" + date_text(y, m, d) + ")");
    Civil c = civil_from_days(days - since_sunday);
    y = c.year;
    m = c.month;
    d = c.day;
  } else if (unit == "Month") {
    d = 1;
  } else if (unit == "Year") {
    m = 1;
    d = 1;
  }
  return with_kind_of(p, y, m, d, 0);
}

// Zones have no date or clock to format and are refused; the pattern work is left to
// format_with_pattern.
Result<Value> format_temporal(const Value& value, std::string_view pattern, const std::optional<std::string>& locale) {
  auto parts = parts_of(value);
  if (!parts || parts->kind == TemporalKind::Zone)
    return runtime_error("cannot format " + diagnostic_text(value) + " with a date pattern", "TypeMismatchException");
  return Value::string(KOLM_TRY(format_with_pattern(*parts, pattern, locale)));
}

// Null passes through unchanged. The parts come from the pattern when a format is given for a
// string, from ISO text for other strings, or from the temporal value itself. Anything else cannot
// coerce.
Result<Value> coerce_temporal(const Value& value, std::string_view target, const std::optional<std::string>& format,
                              const std::optional<std::string>& locale) {
  if (value.is_null()) return value;
  const std::string type(target);
  auto cannot = [&]() -> DwError {
    if (value.is_string()) return coercion_error("cannot coerce string '" + value.str() + "' to " + type);
    return coercion_error("cannot coerce " + std::string(kind_name(value.kind())) + " to " + type);
  };
  std::optional<Parts> parts;
  if (format && value.is_string()) {
    parts = KOLM_TRY(parse_with_pattern(value.str(), *format, locale));
  } else if (value.is_string()) {
    parts = read_parts(value.str());
  } else if (value.is(Kind::Temporal)) {
    parts = parts_of(value);
  }
  if (!parts) return cannot();
  // Text that names no real day or time is bad data: a failed coercion.
  if (auto wrong = invalid_part(*parts))
    return coercion_error("invalid " + type + " " + (value.is_string() ? value.str() : std::string()) + ": " + *wrong);
  Parts p = *parts;
  const bool has_date = p.kind == TemporalKind::Date || p.kind == TemporalKind::DateTime;
  const bool has_time = p.kind == TemporalKind::Time || p.kind == TemporalKind::DateTime;
  if (type == "TimeZone") {
    if (p.offset.empty()) return cannot();
    return make_temporal(TemporalKind::Zone, p.offset);
  }
  if (type == "Date") {
    if (!has_date) return cannot();
    return make_temporal(TemporalKind::Date, date_text(p.year, p.month, p.day));
  }
  if (type == "Time" || type == "LocalTime") {
    if (!has_time) return cannot();
    // A Time without an offset gets "Z"; a LocalTime drops the offset but keeps the wall clock
    // without converting it.
    std::string offset = type == "Time" ? (p.offset.empty() ? std::string("Z") : p.offset) : std::string();
    return make_temporal(TemporalKind::Time, time_text(seconds_of_day(p), offset));
  }
  if (type == "DateTime" || type == "LocalDateTime") {
    if (!has_date) return cannot();
    std::string offset = type == "DateTime" ? (p.offset.empty() ? std::string("Z") : p.offset) : std::string();
    // A date alone becomes midnight, so "2024-05-01" coerced to DateTime gives
    // "2024-05-01T00:00:00Z".
    return make_temporal(TemporalKind::DateTime,
                         date_text(p.year, p.month, p.day) + "T" + time_text(has_time ? seconds_of_day(p) : 0, offset));
  }
  return cannot();
}

}  // namespace kolm
