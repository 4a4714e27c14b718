// The calendar under the dates module, fixed offsets, exact period counts,
// and week numbering in patterns at the turns of years.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "value/temporal_markers.hpp"
#include "value/temporal_parts.hpp"
#include "value/temporal_patterns.hpp"

namespace kolm {
namespace {

using calendar::Parts;
using calendar::TemporalKind;

// The ends of the year range, the epoch, leap days and century years all
// come back from their day counts.
TEST(Calendar, DayCountsRoundTripAcrossTheYearRange) {
  struct Case {
    std::int64_t year, month, day, days;
  } cases[] = {
      {1970, 1, 1, 0},
      {2000, 2, 29, 11016},
      {1900, 3, 1, -25508},
      {0, 1, 1, -719528},
      {-1, 12, 31, -719529},
      {calendar::kMinYear, 1, 1, calendar::kMinDay},
      {calendar::kMaxYear, 12, 31, calendar::kMaxDay},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calendar::days_from_civil(c.year, c.month, c.day), c.days) << c.year;
    calendar::Civil back = calendar::civil_from_days(c.days);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
  }
  EXPECT_EQ(calendar::kMinDay, -365243219162);
  EXPECT_EQ(calendar::kMaxDay, 365241780471);
}

TEST(Calendar, DateTextSignsYearsOutsideFourDigits) {
  EXPECT_EQ(calendar::date_text(2020, 1, 31), "2020-01-31");
  EXPECT_EQ(calendar::date_text(0, 12, 31), "0000-12-31");
  EXPECT_EQ(calendar::date_text(10000, 1, 1), "+10000-01-01");
  EXPECT_EQ(calendar::date_text(-44, 3, 15), "-0044-03-15");
  EXPECT_EQ(calendar::date_text(calendar::kMinYear, 1, 1), "-999999999-01-01");
}

TEST(Calendar, FixedOffsetIds) {
  struct Case {
    const char* id;
    std::int64_t seconds;
  } offsets[] = {{"Z", 0},          {"UTC", 0},       {"GMT", 0},          {"+05:30", 19800}, {"-3", -10800},
                 {"+0530", 19800},  {"+05", 18000},   {"UTC+01:00", 3600}, {"GMT-2", -7200},  {"+18:00", 64800},
                 {"-04:56:02", -17762}, {"-045602", -17762}};
  for (const auto& c : offsets) {
    auto offset = calendar::fixed_offset_of(c.id);
    ASSERT_TRUE(offset.has_value()) << c.id;
    ASSERT_TRUE(offset->ok()) << c.id;
    EXPECT_EQ(offset->value(), c.seconds) << c.id;
  }
  // Not an offset: a zone id for the zone database.
  for (const char* id : {"Europe/Paris", "CET", "UTC/x"}) EXPECT_FALSE(calendar::fixed_offset_of(id).has_value()) << id;
  // Offset-shaped but past 18 hours, or not a real time of day.
  for (const char* id : {"+18:01", "+25:00", "+99:99", "+05:60", "+5:30", "+123", "UTC+"}) {
    auto offset = calendar::fixed_offset_of(id);
    ASSERT_TRUE(offset.has_value()) << id;
    EXPECT_FALSE(offset->ok()) << id;
  }
}

// A period's years and months are read back exactly, even where a double
// would round them.
TEST(Calendar, PeriodMarkersKeepTheirYearsExactly) {
  for (std::int64_t years : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 1,
                             std::numeric_limits<std::int64_t>::min(), std::int64_t{9007199254740993}}) {
    Period p;
    p.years = years;
    p.months = years;
    p.date_based = true;
    auto back = period_from_value(period_value(p));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->years, years);
    EXPECT_EQ(back->months, years);
  }
}

Parts date(std::int64_t y, std::int64_t m, std::int64_t d) {
  Parts p;
  p.kind = TemporalKind::Date;
  p.year = y;
  p.month = m;
  p.day = d;
  return p;
}

// ISO weeks (Germany's rule: Monday first, four days in the first week) and
// the United States' (Sunday first, one day), where a year's first or last
// week belongs to the year beside it.
TEST(Calendar, WeeksAtTheTurnOfTheYear) {
  struct Case {
    Parts day;
    const char* locale;
    const char* want;
  } cases[] = {
      {date(2008, 12, 29), "de", "2009-W01-1"}, {date(2009, 12, 31), "de", "2009-W53-4"},
      {date(2010, 1, 3), "de", "2009-W53-7"},   {date(2010, 1, 4), "de", "2010-W01-1"},
      {date(2005, 1, 1), "de", "2004-W53-6"},   {date(2020, 12, 27), "en", "2021-W01-1"},
      {date(2020, 12, 26), "en", "2020-W52-7"}, {date(2022, 1, 1), "en", "2022-W01-7"},
      {date(2022, 1, 2), "en", "2022-W02-1"},
  };
  for (const auto& c : cases) {
    auto text = format_with_pattern(c.day, "YYYY-'W'ww-e", std::string(c.locale));
    ASSERT_TRUE(text.ok()) << c.want;
    EXPECT_EQ(text.value(), c.want);
    auto back = parse_with_pattern(c.want, "YYYY-'W'ww-e", std::string(c.locale));
    ASSERT_TRUE(back.ok()) << c.want;
    EXPECT_EQ(back.value().year, c.day.year) << c.want;
    EXPECT_EQ(back.value().month, c.day.month) << c.want;
    EXPECT_EQ(back.value().day, c.day.day) << c.want;
  }
}

// A run of numbers without separators shares out the digits by the widths
// of the fixed-width numbers after the first.
TEST(Calendar, AdjacentNumbersShareTheDigits) {
  struct Case {
    const char* text;
    const char* pattern;
    std::int64_t year, month, day, hour;
  } cases[] = {
      {"20200113", "uuuuMMdd", 2020, 1, 13, 0},
      {"+120200113", "uuuuMMdd", 12020, 1, 13, 0},
      {"2020011310", "uuuuMMddHH", 2020, 1, 13, 10},
      {"200113", "yyMMdd", 2020, 1, 13, 0},
      {"2020-1-13 7", "u-M-d H", 2020, 1, 13, 7},
  };
  for (const auto& c : cases) {
    auto parts = parse_with_pattern(c.text, c.pattern, std::nullopt);
    ASSERT_TRUE(parts.ok()) << c.text << ": " << parts.error().message;
    EXPECT_EQ(parts.value().year, c.year) << c.text;
    EXPECT_EQ(parts.value().month, c.month) << c.text;
    EXPECT_EQ(parts.value().day, c.day) << c.text;
    EXPECT_EQ(parts.value().hour, c.hour) << c.text;
  }
  // Too few digits for the widths after the first number.
  EXPECT_FALSE(parse_with_pattern("2020011", "uuuuMMdd", std::nullopt).ok());
}

}  // namespace
}  // namespace kolm
