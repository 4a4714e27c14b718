#include "value/dates.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include <chrono>
#include <memory>

#include <map>
#include <vector>

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "core/thread_heap.hpp"
#include "syntax/text.hpp"
#include "value/numbers.hpp"

namespace kolm {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// ---- the calendar ----

int days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[(month - 1) % 12];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year, month, day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp + (mp < 10 ? 3 : -9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// ---- reading temporal text ----

enum class TemporalKind { Date, Time, DateTime, Zone };

// The parts of a temporal text. Times keep their offset as written ("" for
// none); offset_seconds is its value.
struct Parts {
  TemporalKind kind;
  std::int64_t year = 1970, month = 1, day = 1;
  std::int64_t hour = 0, minute = 0;
  double second = 0;
  std::string offset;
  std::int64_t offset_seconds = 0;
};

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

std::int64_t number_of(std::string_view s) {
  std::int64_t n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// "+02:00" / "-03:30" / "Z": the offset in seconds.
std::optional<std::int64_t> read_offset(std::string_view s) {
  if (s == "Z") return 0;
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':' || !digits(s.substr(1, 2)) ||
      !digits(s.substr(4, 2)))
    return std::nullopt;
  std::int64_t seconds = number_of(s.substr(1, 2)) * 3600 + number_of(s.substr(4, 2)) * 60;
  return s[0] == '-' ? -seconds : seconds;
}

// "2024-02-29": the shape of a date; its validity is checked apart.
bool read_date(std::string_view s, Parts& p) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) ||
      !digits(s.substr(8, 2)))
    return false;
  p.year = number_of(s.substr(0, 4));
  p.month = number_of(s.substr(5, 2));
  p.day = number_of(s.substr(8, 2));
  return true;
}

// "10:30", "10:30:15", "10:30:15.250", each with an optional offset.
bool read_time(std::string_view s, Parts& p) {
  std::size_t end = s.size();
  if (!s.empty() && s.back() == 'Z') {
    end -= 1;
  } else if (s.size() > 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-')) {
    end -= 6;
  }
  std::string_view offset = s.substr(end);
  std::string_view clock = s.substr(0, end);
  if (!offset.empty()) {
    auto seconds = read_offset(offset);
    if (!seconds) return false;
    p.offset = std::string(offset);
    p.offset_seconds = *seconds;
  }
  if (clock.size() < 5 || clock[2] != ':' || !digits(clock.substr(0, 2)) || !digits(clock.substr(3, 2))) return false;
  p.hour = number_of(clock.substr(0, 2));
  p.minute = number_of(clock.substr(3, 2));
  if (clock.size() == 5) return true;
  if (clock.size() < 8 || clock[5] != ':' || !digits(clock.substr(6, 2))) return false;
  p.second = static_cast<double>(number_of(clock.substr(6, 2)));
  if (clock.size() == 8) return true;
  if (clock[8] != '.' || clock.size() > 18 || !digits(clock.substr(9))) return false;
  p.second += std::stod(std::string("0") + std::string(clock.substr(8)));
  return true;
}

std::optional<Parts> read_parts(std::string_view text) {
  Parts p;
  if (auto offset = read_offset(text); offset && (text == "Z" || text.size() == 6)) {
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

// What makes parts name no real day or time, or nothing.
std::optional<std::string> invalid_part(const Parts& p) {
  if (p.kind == TemporalKind::Date || p.kind == TemporalKind::DateTime) {
    if (p.month < 1 || p.month > 12) return "month " + std::to_string(p.month);
    if (p.day < 1 || p.day > days_in_month(p.year, p.month)) return "day " + std::to_string(p.day);
  }
  if (p.kind == TemporalKind::Time || p.kind == TemporalKind::DateTime) {
    if (p.hour > 23) return "hour " + std::to_string(p.hour);
    if (p.minute > 59) return "minute " + std::to_string(p.minute);
    if (p.second >= 60) return "second " + compact_number(p.second);
  }
  if (p.offset_seconds > 18 * 3600 || p.offset_seconds < -18 * 3600) return "offset " + p.offset;
  return std::nullopt;
}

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
  if (value.is(Kind::Temporal)) {
    const Value* text = value.fields().find("value");
    if (text == nullptr || !text->is_string()) return std::nullopt;
    return read_parts(text->str());
  }
  if (value.is_string()) {
    auto parts = read_parts(value.str());
    if (parts && parts->kind != TemporalKind::Zone && !invalid_part(*parts)) return parts;
  }
  return std::nullopt;
}

// ---- writing temporal text ----

std::string two(std::int64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

std::string date_text(std::int64_t y, std::int64_t m, std::int64_t d) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

// "10:05:09", with milliseconds when there are any, then the offset.
std::string time_text(double seconds_of_day, const std::string& offset) {
  auto millis_total = static_cast<std::int64_t>(std::llround(seconds_of_day * 1000));
  std::int64_t whole = millis_total / 1000;
  std::int64_t millis = millis_total % 1000;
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

Period negated(Period p) {
  p.years = -p.years;
  p.months = -p.months;
  p.days = -p.days;
  p.hours = -p.hours;
  p.minutes = -p.minutes;
  p.seconds = -p.seconds;
  return p;
}

// The date moved by whole months, its day kept within the new month.
Civil shift_months(Civil c, std::int64_t months) {
  std::int64_t total = c.year * 12 + (c.month - 1) + months;
  std::int64_t year = total >= 0 ? total / 12 : (total - 11) / 12;
  std::int64_t month = total - year * 12 + 1;
  std::int64_t day = std::min<std::int64_t>(c.day, days_in_month(year, month));
  return {year, month, day};
}

Result<Value> add_period(const Parts& p, const Period& period) {
  const double clock = period.hours * 3600 + period.minutes * 60 + period.seconds;
  switch (p.kind) {
    case TemporalKind::Date: {
      Civil c = shift_months({p.year, p.month, p.day}, period.years * 12 + period.months);
      std::int64_t days = days_from_civil(c.year, c.month, c.day) + static_cast<std::int64_t>(std::trunc(period.days));
      Civil moved = civil_from_days(days);
      return make_temporal(TemporalKind::Date, date_text(moved.year, moved.month, moved.day));
    }
    case TemporalKind::Time: {
      double t = std::fmod(seconds_of_day(p) + period.days * kSecondsPerDay + clock, kSecondsPerDay);
      if (t < 0) t += kSecondsPerDay;
      return make_temporal(TemporalKind::Time, time_text(t, p.offset));
    }
    case TemporalKind::DateTime: {
      Civil c = shift_months({p.year, p.month, p.day}, period.years * 12 + period.months);
      double t = seconds_of_day(p) + period.days * kSecondsPerDay + clock;
      double whole_days = std::floor(t / kSecondsPerDay);
      t -= whole_days * kSecondsPerDay;
      Civil moved = civil_from_days(days_from_civil(c.year, c.month, c.day) + static_cast<std::int64_t>(whole_days));
      return make_temporal(TemporalKind::DateTime,
                           date_text(moved.year, moved.month, moved.day) + "T" + time_text(t, p.offset));
    }
    case TemporalKind::Zone: break;
  }
  return unsupported("period added to a time zone");
}

// Milliseconds since the epoch of a date (midnight UTC), a date-time, or a
// time of day (less its offset).
double epoch_millis(const Parts& p) {
  double day_seconds = seconds_of_day(p) - static_cast<double>(p.offset_seconds);
  if (p.kind == TemporalKind::Time) return day_seconds * 1000;
  double days = static_cast<double>(days_from_civil(p.year, p.month, p.day));
  if (p.kind == TemporalKind::Date) return days * kSecondsPerDay * 1000;
  return (days * kSecondsPerDay + day_seconds) * 1000;
}

// The period from `from` to `to` in years, months and days, as a calendar
// reads it: 2016-10-01 to 2017-10-01 is one year.
Period period_between_dates(const Parts& from, const Parts& to) {
  std::int64_t months = (to.year * 12 + to.month) - (from.year * 12 + from.month);
  std::int64_t days = to.day - from.day;
  if (months > 0 && days < 0) {
    --months;
    Civil c = shift_months({from.year, from.month, from.day}, months);
    days = days_from_civil(to.year, to.month, to.day) - days_from_civil(c.year, c.month, c.day);
  } else if (months < 0 && days > 0) {
    ++months;
    days -= days_in_month(to.year, to.month);
  }
  Period p;
  p.years = months / 12;
  p.months = months % 12;
  p.days = static_cast<double>(days);
  p.date_based = true;
  return p;
}

// The period of a number of milliseconds, in days, hours, minutes and seconds.
Period period_of_millis(double millis) {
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

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::optional<Period> parse_period_literal(std::string_view text) {
  if (text.size() < 2 || text[0] != 'P') return std::nullopt;
  std::string_view rest = text.substr(1);
  std::size_t t = rest.find('T');
  std::string_view date_part = t == std::string_view::npos ? rest : rest.substr(0, t);
  std::string_view time_part = t == std::string_view::npos ? std::string_view() : rest.substr(t + 1);
  if (t != std::string_view::npos && time_part.empty()) return std::nullopt;
  Period p;
  p.date_based = time_part.empty();
  // Each part is a run of numbers, each followed by its designator, in order.
  auto read = [](std::string_view part, std::string_view designators, double* fields[]) {
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < part.size()) {
      std::size_t start = i;
      if (part[i] == '-' || part[i] == '+') ++i;
      while (i < part.size() && (is_ascii_digit(part[i]) || part[i] == '.')) ++i;
      if (i == start || i >= part.size()) return false;
      std::size_t d = designators.find(part[i], next);
      if (d == std::string_view::npos) return false;
      auto x = parse_float_string(part.substr(start, i - start));
      if (!x || !std::isfinite(*x)) return false;
      *fields[d] += *x;
      next = d + 1;
      ++i;
    }
    return true;
  };
  double years = 0, months = 0, weeks = 0;
  double* date_fields[] = {&years, &months, &weeks, &p.days};
  double* time_fields[] = {&p.hours, &p.minutes, &p.seconds};
  if (!read(date_part, "YMWD", date_fields) || !read(time_part, "HMS", time_fields)) return std::nullopt;
  if (date_part.empty() && time_part.empty()) return std::nullopt;
  p.years = static_cast<std::int64_t>(std::trunc(years));
  p.months = static_cast<std::int64_t>(std::trunc(months));
  p.days += weeks * 7;
  return p;
}

std::optional<Value> period_literal_value(std::string_view text) {
  if (auto p = parse_period_literal(text)) return period_value(*p);
  return std::nullopt;
}

Result<std::optional<Value>> temporal_literal(std::string_view text) {
  using Out = std::optional<Value>;
  if (auto period = period_literal_value(text)) return Out(std::move(*period));
  auto parts = read_parts(text);
  if (!parts) return Out();
  if (auto wrong = invalid_part(*parts))
    return parse_error("invalid " + std::string(kind_text(parts->kind)) + " " + std::string(text) + ": " + *wrong);
  // A written "+00:00" (or "-00:00") reads as "Z", as the writers show UTC.
  std::string written(text);
  if (written.size() >= 6 && (written.ends_with("+00:00") || written.ends_with("-00:00")))
    written.replace(written.size() - 6, 6, "Z");
  return Out(make_temporal(parts->kind, std::move(written)));
}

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

std::optional<int> compare_temporals(const Value& left, const Value& right) {
  if (!left.is(Kind::Temporal) && !right.is(Kind::Temporal)) return std::nullopt;
  auto a = parts_of(left);
  auto b = parts_of(right);
  if (!a || !b || a->kind != b->kind) return std::nullopt;
  double x = a->kind == TemporalKind::Zone ? static_cast<double>(a->offset_seconds) : epoch_millis(*a);
  double y = b->kind == TemporalKind::Zone ? static_cast<double>(b->offset_seconds) : epoch_millis(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

std::optional<Result<Value>> evaluate_period_additive(const Value& left, std::string_view op, const Value& right) {
  auto lp = period_from_value(left);
  auto rp = period_from_value(right);
  if (lp && rp) {
    Period p = *lp;
    Period q = op == "+" ? *rp : negated(*rp);
    p.years += q.years;
    p.months += q.months;
    p.days += q.days;
    p.hours += q.hours;
    p.minutes += q.minutes;
    p.seconds += q.seconds;
    p.date_based = lp->date_based && rp->date_based;
    return Result<Value>(period_value(p));
  }
  if (rp) {
    if (auto parts = parts_of(left)) return add_period(*parts, op == "+" ? *rp : negated(*rp));
  }
  if (lp && op == "+") {
    if (auto parts = parts_of(right)) return add_period(*parts, *lp);
  }
  if (op == "-" && (left.is(Kind::Temporal) || right.is(Kind::Temporal))) {
    auto a = parts_of(left);
    auto b = parts_of(right);
    if (a && b && a->kind == b->kind && a->kind != TemporalKind::Zone) {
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

std::optional<Value> concatenate_temporals(const Value& left, const Value& right) {
  if (!left.is(Kind::Temporal) && !right.is(Kind::Temporal)) return std::nullopt;
  auto date = parts_of(left);
  auto other = parts_of(right);
  if (!date || !other || date->kind != TemporalKind::Date) return std::nullopt;
  std::string day = date_text(date->year, date->month, date->day);
  if (other->kind == TemporalKind::Time)
    return make_temporal(TemporalKind::DateTime, day + "T" + time_text(seconds_of_day(*other), other->offset));
  if (other->kind == TemporalKind::Zone)
    return make_temporal(TemporalKind::DateTime, day + "T00:00:00" + other->offset);
  return std::nullopt;
}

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
  std::int64_t offset = 0;
  if (id == "UTC" || id == "GMT") {
    offset = 0;
  } else if (auto fixed = read_offset(id)) {
    offset = *fixed;
  } else {
    // The zone database decides: the offset in force at that instant.
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    icu::UnicodeString found;
    if (!tz || tz->getID(found) == icu::UnicodeString("Etc/Unknown"))
      return Result<Value>(unsupported("unknown time zone " + id));
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t raw = 0, dst = 0;
    tz->getOffset(millis, false, raw, dst, status);
    if (U_FAILURE(status)) return Result<Value>(unsupported("time zone " + id + " at " + std::to_string(millis)));
    offset = (static_cast<std::int64_t>(raw) + dst) / 1000;
  }
  // The local clock: the instant plus the offset, split into day and time.
  const double local = millis / 1000 + static_cast<double>(offset);
  const double days = std::floor(local / kSecondsPerDay);
  Civil c = civil_from_days(static_cast<std::int64_t>(days));
  std::string suffix = "Z";
  if (offset != 0) {
    std::int64_t magnitude = offset < 0 ? -offset : offset;
    suffix = std::string(offset < 0 ? "-" : "+") + two(magnitude / 3600) + ":" + two(magnitude / 60 % 60);
  }
  return Result<Value>(make_temporal(TemporalKind::DateTime, date_text(c.year, c.month, c.day) + "T" +
                                                                  time_text(local - days * kSecondsPerDay, suffix)));
}

std::optional<EpochSeconds> parse_datetime_epoch_seconds(std::string_view text) {
  auto parts = read_parts(text);
  if (!parts || parts->kind != TemporalKind::DateTime || parts->offset.empty() || invalid_part(*parts))
    return std::nullopt;
  double millis = std::round(epoch_millis(*parts));
  auto seconds = static_cast<std::int64_t>(std::floor(millis / 1000));
  return EpochSeconds{seconds, static_cast<int>(millis - static_cast<double>(seconds) * 1000)};
}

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
    if (field == "quarter") return number(static_cast<double>((p->month - 1) / 3 + 1));
    std::int64_t days = days_from_civil(p->year, p->month, p->day);
    if (field == "dayOfWeek") return number(static_cast<double>(((days % 7) + 7 + 3) % 7 + 1));
    if (field == "dayOfYear") return number(static_cast<double>(days - days_from_civil(p->year, 1, 1) + 1));
  }
  if (has_time) {
    if (field == "hour") return number(static_cast<double>(p->hour));
    if (field == "minutes") return number(static_cast<double>(p->minute));
    if (field == "seconds") return number(std::floor(p->second));
    double millis = std::round((p->second - std::floor(p->second)) * 1000);
    if (field == "milliseconds") return number(millis);
    if (field == "nanoseconds") return number(millis * 1000000);
    if (field == "offsetSeconds") return number(static_cast<double>(p->offset_seconds));
  }
  return std::nullopt;
}

std::optional<Value> period_or_temporal_to_number(const Value& value, std::string_view unit) {
  auto number = [](double x) -> std::optional<Value> {
    auto v = number_result(x);
    return v.ok() ? std::optional<Value>(std::move(v).value()) : std::nullopt;
  };
  if (auto p = period_from_value(value)) {
    double months = static_cast<double>(p->years * 12 + p->months);
    double seconds = p->days * kSecondsPerDay + p->hours * 3600 + p->minutes * 60 + p->seconds;
    if (unit == "years") return number(std::trunc(months / 12));
    if (unit == "months") return number(months);
    if (unit == "days") return number(std::trunc(seconds / kSecondsPerDay));
    if (unit == "hours") return number(std::trunc(seconds / 3600));
    if (unit == "minutes") return number(std::trunc(seconds / 60));
    if (unit == "seconds") return number(seconds);
    if (unit == "milliseconds") return number(seconds * 1000);
    if (unit == "nanoseconds") return number(seconds * 1e9);
    return std::nullopt;
  }
  auto parts = parts_of(value);
  if (!parts || parts->kind != TemporalKind::DateTime) return std::nullopt;
  double millis = std::round(epoch_millis(*parts));
  if (unit == "seconds") return number(std::floor(millis / 1000));
  if (unit == "milliseconds") return number(millis);
  return std::nullopt;
}

// ---- the date functions ----

namespace {

std::optional<Value> number_value_of(double x) {
  auto v = number_result(x);
  return v.ok() ? std::optional<Value>(std::move(v).value()) : std::nullopt;
}

// The date of a date or date-time value (or ISO text), or an error naming it.
Result<Parts> date_of(const Value& value) {
  auto parts = parts_of(value);
  if (!parts || (parts->kind != TemporalKind::Date && parts->kind != TemporalKind::DateTime) || invalid_part(*parts))
    return unsupported("date " + (value.is_string() ? value.str() : std::string(kind_name(value.kind()))));
  return *parts;
}

Result<double> whole_field(const Value& object, std::string_view name) {
  const Value* v = object.find(name);
  if (v == nullptr || v->is_null()) return 0.0;
  double x = KOLM_TRY(numeric_value(*v));
  return std::trunc(x);
}

Value with_kind_of(const Parts& p, std::int64_t y, std::int64_t m, std::int64_t d, double seconds) {
  if (p.kind == TemporalKind::Date) return make_temporal(TemporalKind::Date, date_text(y, m, d));
  if (p.kind == TemporalKind::Time) return make_temporal(TemporalKind::Time, time_text(seconds, p.offset));
  return make_temporal(TemporalKind::DateTime, date_text(y, m, d) + "T" + time_text(seconds, p.offset));
}

}  // namespace

Value current_datetime() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  Civil c = civil_from_days(days);
  return make_temporal(TemporalKind::DateTime, date_text(c.year, c.month, c.day) + "T" +
                                                   time_text(static_cast<double>(seconds - days * kSecondsPerDay), "Z"));
}

Value current_date(std::int64_t shift) {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : -((-seconds + kSecondsPerDay - 1) / kSecondsPerDay);
  Civil c = civil_from_days(days + shift);
  return make_temporal(TemporalKind::Date, date_text(c.year, c.month, c.day));
}

Result<Value> period_function(std::string_view unit, const Value& amount) {
  double n = KOLM_TRY(numeric_value(amount));
  Period p;
  if (unit == "years" || unit == "months" || unit == "days") {
    p.date_based = true;
    if (unit == "years") p.years = static_cast<std::int64_t>(std::trunc(n));
    if (unit == "months") p.months = static_cast<std::int64_t>(std::trunc(n));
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
  return period_value(p);
}

Result<Value> period_from_object(const Value& object, bool time) {
  if (!object.is_object()) return unsupported(std::string(time ? "duration" : "period") + " of a " + kind_name(object.kind()));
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
    p.years = static_cast<std::int64_t>(std::trunc(KOLM_TRY(field("years"))));
    p.months = static_cast<std::int64_t>(std::trunc(KOLM_TRY(field("months"))));
    p.days = KOLM_TRY(field("days"));
  }
  return period_value(p);
}

Result<Value> temporal_from_object(std::string_view function, const Value& object) {
  if (!object.is_object()) return unsupported(std::string(function) + " of a " + kind_name(object.kind()));
  const bool has_date = function == "date" || function == "dateTime" || function == "localDateTime";
  const bool has_time = function != "date";
  const bool zoned = function == "time" || function == "dateTime";
  Parts p;
  p.kind = has_date && has_time ? TemporalKind::DateTime : has_date ? TemporalKind::Date : TemporalKind::Time;
  if (has_date) {
    p.year = static_cast<std::int64_t>(KOLM_TRY(whole_field(object, "year")));
    p.month = static_cast<std::int64_t>(KOLM_TRY(whole_field(object, "month")));
    p.day = static_cast<std::int64_t>(KOLM_TRY(whole_field(object, "day")));
  }
  if (has_time) {
    p.hour = static_cast<std::int64_t>(KOLM_TRY(whole_field(object, "hour")));
    p.minute = static_cast<std::int64_t>(KOLM_TRY(whole_field(object, "minutes")));
    const Value* seconds = object.find("seconds");
    p.second = seconds != nullptr && !seconds->is_null() ? KOLM_TRY(numeric_value(*seconds)) : 0.0;
  }
  if (zoned) {
    const Value* zone = object.find("timeZone");
    if (zone != nullptr && !zone->is_null()) {
      std::string text;
      if (auto z = parts_of(*zone); z && z->kind == TemporalKind::Zone) text = z->offset;
      else if (zone->is_string()) text = zone->str();
      auto offset = read_offset(text);
      if (!offset) return unsupported(std::string(function) + " time zone " + text);
      p.offset = text;
      p.offset_seconds = *offset;
    }
  }
  if (p.hour < 0 || p.minute < 0 || p.second < 0) return parse_error("invalid " + std::string(function) + " fields");
  if (auto wrong = invalid_part(p)) return parse_error("invalid " + std::string(function) + ": " + *wrong);
  if (p.kind == TemporalKind::Date) return make_temporal(p.kind, date_text(p.year, p.month, p.day));
  return with_kind_of(p, p.year, p.month, p.day, seconds_of_day(p));
}

Result<Value> days_between(const Value& a, const Value& b) {
  Parts from = KOLM_TRY(date_of(a));
  Parts to = KOLM_TRY(date_of(b));
  return *number_value_of(static_cast<double>(days_from_civil(to.year, to.month, to.day) -
                                               days_from_civil(from.year, from.month, from.day)));
}

Result<Value> between(const Value& end, const Value& start) {
  Parts to = KOLM_TRY(date_of(end));
  Parts from = KOLM_TRY(date_of(start));
  return period_value(period_between_dates(from, to));
}

Result<Value> is_leap_year_value(const Value& value) {
  if (value.is_number()) return Value::boolean(is_leap_year(static_cast<std::int64_t>(KOLM_TRY(numeric_value(value)))));
  Parts p = KOLM_TRY(date_of(value));
  return Value::boolean(is_leap_year(p.year));
}

Result<Value> at_beginning_of(const Value& value, std::string_view unit) {
  auto parts = parts_of(value);
  if (!parts || parts->kind == TemporalKind::Zone || invalid_part(*parts))
    return unsupported("atBeginningOf" + std::string(unit) + "(" + (value.is_string() ? value.str() : "value") + ")");
  Parts p = *parts;
  if (unit == "Hour") {
    if (p.kind == TemporalKind::Date) return unsupported("atBeginningOfHour(date)");
    return with_kind_of(p, p.year, p.month, p.day, static_cast<double>(p.hour * 3600));
  }
  if (p.kind == TemporalKind::Time) return with_kind_of(p, p.year, p.month, p.day, 0);
  std::int64_t y = p.year, m = p.month, d = p.day;
  if (unit == "Week") {
    std::int64_t days = days_from_civil(y, m, d);
    std::int64_t since_sunday = ((days % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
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

// ---- patterns ----

namespace {

// One piece of a compiled pattern: a run of one pattern letter, or literal text.
struct PatternPiece {
  char letter = 0;  // 0 for literal text
  int count = 0;
  std::string text;
};

constexpr std::string_view kPatternLetters = "yuMLdDEaHhkKmsSXxZzQ";

Result<std::vector<PatternPiece>> compile_pattern(std::string_view pattern) {
  std::vector<PatternPiece> pieces;
  auto literal = [&](std::string text) {
    if (!pieces.empty() && pieces.back().letter == 0) pieces.back().text += text;
    else pieces.push_back({0, 0, std::move(text)});
  };
  for (std::size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '\'') {
      std::size_t end = pattern.find('\'', i + 1);
      if (end == std::string_view::npos) return unsupported("unterminated quote in date pattern " + std::string(pattern));
      literal(end == i + 1 ? "'" : std::string(pattern.substr(i + 1, end - i - 1)));
      i = end + 1;
      continue;
    }
    if (is_ascii_alpha(c)) {
      if (kPatternLetters.find(c) == std::string_view::npos)
        return unsupported("date pattern letter " + std::string(1, c) + " in " + std::string(pattern));
      std::size_t j = i;
      while (j < pattern.size() && pattern[j] == c) ++j;
      pieces.push_back({c, static_cast<int>(j - i), {}});
      i = j;
      continue;
    }
    literal(std::string(1, c));
    ++i;
  }
  return pieces;
}

// Month and day names and AM/PM of a locale, from ICU's locale data.
struct Names {
  std::vector<std::string> months, short_months, weekdays, short_weekdays, am_pm;  // weekdays from Sunday
};

std::vector<std::string> utf8_list(const icu::UnicodeString* items, std::int32_t n, std::int32_t from) {
  std::vector<std::string> out;
  for (std::int32_t i = from; i < n; ++i) {
    std::string s;
    items[i].toUTF8String(s);
    out.push_back(std::move(s));
  }
  return out;
}

const Names& names_for(const std::string& locale) {
  thread_local std::unique_ptr<std::map<std::string, Names>> held;
  auto& cache = on_heap(held);
  if (auto it = cache.find(locale); it != cache.end()) return it->second;
  Names names;
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(icu::Locale::createCanonical(locale.c_str()), status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    symbols = icu::DateFormatSymbols(icu::Locale::getEnglish(), status);
  }
  // Each list's length is known only once it is asked for.
  std::int32_t n = 0;
  const icu::UnicodeString* list = symbols.getMonths(n);
  names.months = utf8_list(list, n, 0);
  list = symbols.getShortMonths(n);
  names.short_months = utf8_list(list, n, 0);
  list = symbols.getWeekdays(n);
  names.weekdays = utf8_list(list, n, 1);
  list = symbols.getShortWeekdays(n);
  names.short_weekdays = utf8_list(list, n, 1);
  list = symbols.getAmPmStrings(n);
  names.am_pm = utf8_list(list, n, 0);
  if (cache.size() > 64) cache.clear();
  return cache.emplace(locale, std::move(names)).first->second;
}

std::string padded(std::int64_t n, int width) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return (n < 0 ? "-" : "") + digits;
}

std::string offset_text(std::int64_t seconds, bool colon, bool z_for_zero, bool minutes_always) {
  if (seconds == 0 && z_for_zero) return "Z";
  std::int64_t m = (seconds < 0 ? -seconds : seconds) / 60;
  std::string out = std::string(seconds < 0 ? "-" : "+") + padded(m / 60, 2);
  if (minutes_always || m % 60 != 0) out += (colon ? ":" : "") + padded(m % 60, 2);
  return out;
}

Result<std::string> format_parts(const Parts& p, const std::vector<PatternPiece>& pieces, const Names& names,
                                 std::string_view pattern) {
  const bool has_date = p.kind == TemporalKind::Date || p.kind == TemporalKind::DateTime;
  const bool has_time = p.kind == TemporalKind::Time || p.kind == TemporalKind::DateTime;
  const bool has_offset = !p.offset.empty();
  std::string out;
  for (const PatternPiece& piece : pieces) {
    const int n = piece.count;
    auto need = [&](bool have, const char* what) -> Status {
      if (have) return {};
      return unsupported("date pattern letter " + std::string(1, piece.letter) + " needs " + what + ": " +
                         std::string(pattern));
    };
    switch (piece.letter) {
      case 0: out += piece.text; break;
      case 'y':
      case 'u':
        KOLM_CHECK(need(has_date, "a date"));
        out += n == 2 ? padded(((p.year % 100) + 100) % 100, 2) : padded(p.year, n);
        break;
      case 'M':
      case 'L':
        KOLM_CHECK(need(has_date, "a date"));
        if (n >= 4) out += names.months[p.month - 1];
        else if (n == 3) out += names.short_months[p.month - 1];
        else out += padded(p.month, n);
        break;
      case 'd': KOLM_CHECK(need(has_date, "a date")); out += padded(p.day, n); break;
      case 'D': {
        KOLM_CHECK(need(has_date, "a date"));
        out += padded(days_from_civil(p.year, p.month, p.day) - days_from_civil(p.year, 1, 1) + 1, n);
        break;
      }
      case 'Q': KOLM_CHECK(need(has_date, "a date")); out += padded((p.month - 1) / 3 + 1, n); break;
      case 'E': {
        KOLM_CHECK(need(has_date, "a date"));
        std::int64_t sunday_based = ((days_from_civil(p.year, p.month, p.day) % 7) + 7 + 4) % 7;
        out += n >= 4 ? names.weekdays[sunday_based] : names.short_weekdays[sunday_based];
        break;
      }
      case 'a': KOLM_CHECK(need(has_time, "a time")); out += names.am_pm[p.hour < 12 ? 0 : 1]; break;
      case 'H': KOLM_CHECK(need(has_time, "a time")); out += padded(p.hour, n); break;
      case 'k': KOLM_CHECK(need(has_time, "a time")); out += padded(p.hour == 0 ? 24 : p.hour, n); break;
      case 'K': KOLM_CHECK(need(has_time, "a time")); out += padded(p.hour % 12, n); break;
      case 'h': KOLM_CHECK(need(has_time, "a time")); out += padded(p.hour % 12 == 0 ? 12 : p.hour % 12, n); break;
      case 'm': KOLM_CHECK(need(has_time, "a time")); out += padded(p.minute, n); break;
      case 's':
        KOLM_CHECK(need(has_time, "a time"));
        out += padded(static_cast<std::int64_t>(std::floor(p.second)), n);
        break;
      case 'S': {
        KOLM_CHECK(need(has_time, "a time"));
        double fraction = p.second - std::floor(p.second);
        auto digits = static_cast<std::int64_t>(std::floor(fraction * std::pow(10.0, n) + 1e-6));
        out += padded(digits, n);
        break;
      }
      case 'z':
        // The zone's id: a fixed offset is its own id.
        KOLM_CHECK(need(has_offset, "a time zone"));
        out += p.offset_seconds == 0 ? std::string("Z") : offset_text(p.offset_seconds, true, false, true);
        break;
      case 'X':
      case 'x':
      case 'Z':
        KOLM_CHECK(need(has_offset, "a time zone"));
        if (piece.letter == 'Z') out += n == 5 ? offset_text(p.offset_seconds, true, true, true)
                                                : offset_text(p.offset_seconds, false, false, true);
        else out += offset_text(p.offset_seconds, n >= 3, piece.letter == 'X', n >= 2);
        break;
      default: break;
    }
  }
  return out;
}

// Parsing: each piece reads from the text in turn.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  std::optional<std::int64_t> number(int min_digits, int max_digits, bool sign = false) {
    std::size_t start = pos;
    bool negative = false;
    if (sign && pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
      negative = text[pos] == '-';
      ++pos;
    }
    std::size_t digits_start = pos;
    while (pos < text.size() && is_ascii_digit(text[pos]) && static_cast<int>(pos - digits_start) < max_digits) ++pos;
    if (static_cast<int>(pos - digits_start) < min_digits) {
      pos = start;
      return std::nullopt;
    }
    std::int64_t n = number_of(text.substr(digits_start, pos - digits_start));
    return negative ? -n : n;
  }

  // The longest of the names that the text continues with (ignoring case), by index.
  std::optional<std::size_t> name(const std::vector<std::string>& names) {
    std::optional<std::size_t> best;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      if (n.empty() || n.size() <= best_length || text.size() - pos < n.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < n.size() && same; ++k) {
        char a = text[pos + k], b = n[k];
        same = a == b || (is_ascii_alpha(a) && is_ascii_alpha(b) && (a | 0x20) == (b | 0x20));
      }
      if (same) {
        best = i;
        best_length = n.size();
      }
    }
    if (best) pos += best_length;
    return best;
  }
};

// The widest number a letter run may read when the next piece is a number
// too: exactly its count; otherwise as many digits as there are.
bool next_is_number(const std::vector<PatternPiece>& pieces, std::size_t i) {
  if (i + 1 >= pieces.size()) return false;
  const PatternPiece& next = pieces[i + 1];
  return next.letter != 0 && std::string_view("yuMLdDHhkKmsSQ").find(next.letter) != std::string_view::npos &&
         !(next.letter == 'M' && next.count >= 3) && !(next.letter == 'L' && next.count >= 3);
}

Result<Parts> parse_with(std::string_view text, const std::vector<PatternPiece>& pieces, const Names& names,
                         std::string_view pattern) {
  Reader r{text};
  auto fail = [&]() { return unsupported("cannot parse '" + std::string(text) + "' with pattern " + std::string(pattern)); };
  Parts p;
  bool have_date = false, have_time = false, pm = false, have_am_pm = false, twelve_hour = false;
  std::optional<std::int64_t> day_of_year;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const PatternPiece& piece = pieces[i];
    const int n = piece.count;
    const bool fixed = next_is_number(pieces, i);
    auto num = [&](int min, int max) -> Result<std::int64_t> {
      auto v = r.number(fixed ? n : min, fixed ? std::max(n, min) : max);
      if (!v) return fail();
      return *v;
    };
    switch (piece.letter) {
      case 0:
        if (r.text.substr(r.pos, piece.text.size()) != piece.text) return fail();
        r.pos += piece.text.size();
        break;
      case 'y':
      case 'u':
        if (n == 2) p.year = 2000 + KOLM_TRY(num(2, 2));
        else p.year = KOLM_TRY(num(std::max(n, 1), 9));
        have_date = true;
        break;
      case 'M':
      case 'L':
        if (n >= 3) {
          auto found = r.name(n >= 4 ? names.months : names.short_months);
          if (!found) found = r.name(n >= 4 ? names.short_months : names.months);
          if (!found) return fail();
          p.month = static_cast<std::int64_t>(*found) + 1;
        } else {
          p.month = KOLM_TRY(num(n, 2));
        }
        have_date = true;
        break;
      case 'd': p.day = KOLM_TRY(num(n, 2)); have_date = true; break;
      case 'D': day_of_year = KOLM_TRY(num(n, 3)); have_date = true; break;
      case 'Q': (void)KOLM_TRY(num(n, 1)); break;
      case 'E': {
        auto found = r.name(n >= 4 ? names.weekdays : names.short_weekdays);
        if (!found) found = r.name(n >= 4 ? names.short_weekdays : names.weekdays);
        if (!found) return fail();
        break;
      }
      case 'a': {
        auto found = r.name(names.am_pm);
        if (!found) return fail();
        have_am_pm = true;
        pm = *found == 1;
        break;
      }
      case 'H': p.hour = KOLM_TRY(num(n, 2)); have_time = true; break;
      case 'k': p.hour = KOLM_TRY(num(n, 2)) % 24; have_time = true; break;
      case 'K':
      case 'h':
        p.hour = KOLM_TRY(num(n, 2)) % 12;
        twelve_hour = true;
        have_time = true;
        break;
      case 'm': p.minute = KOLM_TRY(num(n, 2)); have_time = true; break;
      case 's': p.second = static_cast<double>(KOLM_TRY(num(n, 2))); have_time = true; break;
      case 'S': {
        std::size_t start = r.pos;
        auto digits = r.number(n, n);
        if (!digits) return fail();
        p.second += static_cast<double>(*digits) / std::pow(10.0, static_cast<double>(r.pos - start));
        break;
      }
      case 'X':
      case 'x':
      case 'Z':
      case 'z': {
        std::string_view rest = r.text.substr(r.pos);
        if (!rest.empty() && rest[0] == 'Z' && piece.letter != 'x') {
          p.offset = "Z";
          p.offset_seconds = 0;
          r.pos += 1;
          break;
        }
        if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return fail();
        const bool negative = rest[0] == '-';
        r.pos += 1;
        auto hours = r.number(2, 2);
        if (!hours) return fail();
        std::int64_t minutes = 0;
        if (r.pos < r.text.size() && r.text[r.pos] == ':') ++r.pos;
        if (auto m = r.number(2, 2)) minutes = *m;
        std::int64_t seconds = (*hours * 3600 + minutes * 60) * (negative ? -1 : 1);
        p.offset_seconds = seconds;
        p.offset = seconds == 0 ? "Z" : offset_text(seconds, true, false, true);
        break;
      }
      default: break;
    }
  }
  if (r.pos != r.text.size()) return fail();
  if (twelve_hour && have_am_pm && pm) p.hour += 12;
  if (day_of_year) {
    Civil c = civil_from_days(days_from_civil(p.year, 1, 1) + *day_of_year - 1);
    p.month = c.month;
    p.day = c.day;
  }
  p.kind = have_date && have_time ? TemporalKind::DateTime : have_date ? TemporalKind::Date : TemporalKind::Time;
  if (!have_date && !have_time) return fail();
  return p;
}

}  // namespace

Result<Value> format_temporal(const Value& value, std::string_view pattern, const std::optional<std::string>& locale) {
  auto parts = parts_of(value);
  if (!parts || parts->kind == TemporalKind::Zone) return unsupported("format of " + std::string(kind_name(value.kind())));
  auto pieces = KOLM_TRY(compile_pattern(pattern));
  std::string text = KOLM_TRY(format_parts(*parts, pieces, names_for(locale.value_or("en")), pattern));
  return Value::string(std::move(text));
}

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
    auto pieces = KOLM_TRY(compile_pattern(*format));
    parts = KOLM_TRY(parse_with(value.str(), pieces, names_for(locale.value_or("en")), *format));
  } else if (value.is_string()) {
    parts = read_parts(value.str());
  } else if (value.is(Kind::Temporal)) {
    parts = parts_of(value);
  }
  if (!parts) return cannot();
  if (auto wrong = invalid_part(*parts)) {
    return parse_error("invalid " + type + " " + (value.is_string() ? value.str() : std::string()) + ": " + *wrong);
  }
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
    std::string offset = type == "Time" ? (p.offset.empty() ? std::string("Z") : p.offset) : std::string();
    return make_temporal(TemporalKind::Time, time_text(seconds_of_day(p), offset));
  }
  if (type == "DateTime" || type == "LocalDateTime") {
    if (!has_date) return cannot();
    std::string offset = type == "DateTime" ? (p.offset.empty() ? std::string("Z") : p.offset) : std::string();
    return make_temporal(TemporalKind::DateTime,
                         date_text(p.year, p.month, p.day) + "T" + time_text(has_time ? seconds_of_day(p) : 0, offset));
  }
  return cannot();
}

}  // namespace kolm
