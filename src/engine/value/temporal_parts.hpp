#pragma once
// The parts of a temporal text and the proleptic Gregorian calendar they are
// counted in; shared by the dates module and its patterns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kolm::calendar {

// Years run as far as java.time's do; anything beyond is an error, so day
// counts stay far inside 64 bits.
inline constexpr std::int64_t kMinYear = -999999999;
inline constexpr std::int64_t kMaxYear = 999999999;
inline constexpr std::int64_t kSecondsPerDay = 86400;
// The widest offset a time zone may have, in seconds.
inline constexpr std::int64_t kMaxOffsetSeconds = 18 * 3600;

enum class TemporalKind { Date, Time, DateTime, Zone };

// The parts of a temporal text. Times keep their offset as written ("" for
// none); offset_seconds is its value.
struct Parts {
  TemporalKind kind = TemporalKind::Date;
  std::int64_t year = 1970, month = 1, day = 1;
  std::int64_t hour = 0, minute = 0;
  double second = 0;
  std::string offset;
  std::int64_t offset_seconds = 0;
};

struct Civil {
  std::int64_t year, month, day;
};

constexpr bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int days_in_month(std::int64_t year, std::int64_t month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && leap_year(year)) return 29;
  return kDays[(month - 1) % 12];
}

// Days since 1970-01-01 of a proleptic Gregorian date (years within
// kMinYear..kMaxYear), and back.
constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr Civil civil_from_days(std::int64_t z) {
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

// The day counts of the first and last days within the year range.
inline constexpr std::int64_t kMinDay = days_from_civil(kMinYear, 1, 1);
inline constexpr std::int64_t kMaxDay = days_from_civil(kMaxYear, 12, 31);

// iso_day_of_week(days since the epoch): 1 for Monday to 7 for Sunday.
constexpr int iso_day_of_week(std::int64_t days) { return static_cast<int>(((days % 7) + 7 + 3) % 7) + 1; }

// date_text(2020, 1, 31) -> "2020-01-31"; a year past 9999 is written with
// its sign ("+12020-01-01"), one before year 0 with at least four digits.
std::string date_text(std::int64_t year, std::int64_t month, std::int64_t day);

// fixed_offset_of("+05:30") -> 19800: the seconds of a zone id that is a
// fixed offset ("Z", "-3", "+0530", "+05:30", "UTC", "GMT+01:00"); nothing for
// an id of another shape; an error for an offset past 18 hours.
std::optional<Result<std::int64_t>> fixed_offset_of(std::string_view id);

// zone_offset_seconds("Europe/Paris", millis, local): the offset of a zone of
// the zone database at an instant (with local, at that wall-clock time);
// nothing for an id the database does not know.
std::optional<std::int64_t> zone_offset_seconds(std::string_view id, double millis, bool local);

}  // namespace kolm::calendar
