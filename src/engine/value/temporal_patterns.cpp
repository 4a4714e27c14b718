/*
 * Formats temporal parts as text, and reads text back into parts, by java.time-style date
 * patterns, taking month, weekday, era and zone names from ICU's locale data. Both directions
 * first compile the pattern into pieces: literals, letter fields, and the start and end markers of
 * optional sections. Formatting turns Parts into a Moment and prints each piece. Parsing reads the
 * pieces into a Parsed set of fields, which resolve then turns into Parts. Locale data is loaded
 * once per thread per locale tag and cached, with day periods and the zone formatter filled in on
 * first use; the locale's week rule numbers week fields the same way in both directions.
 */
#include "value/temporal_patterns.hpp"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/tzfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "core/thread_heap.hpp"
#include "syntax/text.hpp"

namespace kolm {
namespace {

using calendar::Civil;
using calendar::Parts;
using calendar::TemporalKind;
using calendar::civil_from_days;
using calendar::days_from_civil;
using calendar::iso_day_of_week;

// The result lies in 0..b-1 for a positive b even when a is negative: floor_mod(-3, 7) is 4, where
// a plain % gives -3.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return ((a % b) + b) % b; }

// ---- compiling a pattern ----

enum class Sign : unsigned char { Normal, NotNegative, ExceedsPad };

// One compiled element of a pattern: a run of literal text, one run of a pattern letter, or the
// start or end marker of an [...] section.
struct Piece {
  enum class Type : unsigned char { Literal, Field, OptionalStart, OptionalEnd };
  Type type = Type::Literal;
  char letter = 0;
  // The run's length, capped at 100 by compile_pattern; field_piece rejects every count past its
  // letter's limit.
  int count = 0;
  std::string text;  // a literal's text
  int pad = 0;       // the width a field is padded to with spaces (p)
  // Numeric fields: the fewest and most digits, the sign allowed, and the
  // digits the fixed-width numbers right after it take (they are read as one
  // run: "uuuuMMdd").
  bool numeric = false;
  int min_width = 0, max_width = 0;
  // Normal lets a '-' be read and printed; NotNegative allows no sign; ExceedsPad writes a sign
  // only when the digits outrun min_width, so "uuuu" prints 12020 as "+12020".
  Sign sign = Sign::Normal;
  int subsequent = 0;
  // Set on an OptionalStart to the index of its matching OptionalEnd; print_pieces and
  // parse_pieces jump there after handling the section.
  std::size_t end = 0;  // an optional section's start: where it ends
};

// Pattern mistakes and printing failures use this runtime error naming the pattern; text that
// fails to parse gets a coercion error instead.
DwError pattern_error(const std::string& why, std::string_view pattern) {
  return runtime_error(why + " in date pattern \"" + std::string(pattern) + "\"");
}

// The piece of a run of one letter, checked as java.time checks it.
Result<Piece> field_piece(char c, int count, std::string_view pattern) {
  Piece p;
  p.type = Piece::Type::Field;
  p.letter = c;
  p.count = count;
  // The letter run used in messages, cut to 20 letters so a very long run still gives a short
  // message.
  const std::string run(static_cast<std::size_t>(std::min(count, 20)), c);
  auto too_many = [&] { return pattern_error("too many date pattern letters " + run, pattern); };
  // Marks the piece numeric. Letters that never call it (G, E, a, B, the zone letters, and the
  // three-or-more forms of M, L, Q, q, e and c) are printed and read as names or text.
  auto number = [&](int min, int max, Sign sign) {
    p.numeric = true;
    p.min_width = min;
    p.max_width = max;
    p.sign = sign;
  };
  switch (c) {
    case 'G':
    case 'E':
      if (count > 5) return too_many();
      break;
    case 'u':
    case 'y':
    case 'Y':
      if (count > 19) return too_many();
      // "yy" is exactly two unsigned digits: print_field writes 2024 as "24", and parse_field
      // reads "24" back as 2024.
      if (count == 2) number(2, 2, Sign::NotNegative);
      else number(count, 19, count < 4 ? Sign::Normal : Sign::ExceedsPad);
      break;
    case 'D':
      if (count > 3) return too_many();
      // A single D reads any width up to 19 digits; DD and DDD need at least that many digits and
      // take at most three.
      if (count == 1) number(1, 19, Sign::Normal);
      else number(count, 3, Sign::NotNegative);
      break;
    case 'M':
    case 'L':
    case 'Q':
    case 'q':
      if (count > 5) return too_many();
      // M or L alone is any width, MM exactly two digits; three to five letters stay text fields
      // for the month names.
      if (count == 1) number(1, 19, Sign::Normal);
      else if (count == 2) number(2, 2, Sign::NotNegative);
      break;
    case 'e':
      if (count > 5) return too_many();
      // e and ee are the locale-numbered day of the week in one or two digits; eee and longer are
      // weekday names.
      if (count <= 2) number(count, count, Sign::NotNegative);
      break;
    case 'c':
      if (count == 2) return pattern_error("date pattern letters cc (use c, ccc, cccc or ccccc)", pattern);
      if (count > 5) return too_many();
      if (count == 1) number(1, 1, Sign::NotNegative);
      break;
    case 'd':
    case 'h':
    case 'H':
    case 'k':
    case 'K':
    case 'm':
    case 's':
      if (count > 2) return too_many();
      if (count == 1) number(1, 19, Sign::Normal);
      else number(2, 2, Sign::NotNegative);
      break;
    case 'F':
      if (count > 1) return too_many();
      number(1, 19, Sign::Normal);
      break;
    case 'w':
      if (count > 2) return too_many();
      number(count, 2, Sign::NotNegative);
      break;
    case 'W':
      if (count > 1) return too_many();
      number(1, 1, Sign::NotNegative);
      break;
    case 'a':
      if (count > 1) return too_many();
      break;
    case 'B':
      if (count != 1 && count != 4 && count != 5) return pattern_error("date pattern letters " + run + " (use B, BBBB or BBBBB)", pattern);
      break;
    case 'S':
      if (count > 9) return too_many();
      // S is a fraction of exactly count digits: SSS prints and reads three.
      number(count, count, Sign::NotNegative);
      break;
    case 'A':
    case 'n':
    case 'N':
      if (count > 19) return too_many();
      // Milli-of-day, nano-of-second and nano-of-day: at least count digits, no sign.
      number(count, 19, Sign::NotNegative);
      break;
    case 'g':
      if (count > 19) return too_many();
      number(count, 19, Sign::Normal);
      break;
    case 'V':
      if (count != 2) return pattern_error("date pattern letters " + run + " (use VV)", pattern);
      break;
    case 'v':
      if (count != 1 && count != 4) return pattern_error("date pattern letters " + run + " (use v or vvvv)", pattern);
      break;
    case 'z':
      if (count > 4) return too_many();
      break;
    case 'O':
      if (count != 1 && count != 4) return pattern_error("date pattern letters " + run + " (use O or OOOO)", pattern);
      break;
    case 'X':
    case 'x':
    case 'Z':
      if (count > 5) return too_many();
      break;
    default: return pattern_error("unknown date pattern letter " + std::string(1, c), pattern);
  }
  return p;
}

// Letter runs become fields, quoted text and other characters become literals, and brackets open
// and close optional sections tracked on the open stack. Adjacent fixed-width numbers are grouped
// so the first field of a run knows how many digits to leave for the others.
Result<std::vector<Piece>> compile_pattern(std::string_view pattern) {
  std::vector<Piece> pieces;
  std::vector<std::size_t> open;  // optional sections not closed yet
  // The numeric field that adjacent fixed-width numbers reserve digits of.
  std::optional<std::size_t> run_start;
  // Adjacent literal characters and quoted texts merge into one piece, and any literal ends a run
  // of adjacent numbers.
  auto literal = [&](std::string_view text) {
    run_start.reset();
    if (!pieces.empty() && pieces.back().type == Piece::Type::Literal) {
      pieces.back().text += text;
      return;
    }
    Piece p;
    p.text = std::string(text);
    pieces.push_back(std::move(p));
  };
  // Section markers also end a run of adjacent numbers.
  auto marker = [&](Piece::Type type) {
    run_start.reset();
    Piece p;
    p.type = type;
    pieces.push_back(std::move(p));
  };
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n;) {
    char c = pattern[i];
    if (is_ascii_alpha(c)) {
      std::size_t j = i;
      while (j < n && pattern[j] == c) ++j;
      // Capped so the cast to int stays small; field_piece rejects every count this large anyway.
      int count = static_cast<int>(std::min<std::size_t>(j - i, 100));
      int pad = 0;
      // "ppH" pads H to two characters: the p run gives the pad width, and the run of the
      // following letter gives the field.
      if (c == 'p') {
        if (j >= n || !is_ascii_alpha(pattern[j]))
          return pattern_error("pad letter p must be followed by a pattern letter", pattern);
        pad = count;
        c = pattern[j];
        i = j;
        while (j < n && pattern[j] == c) ++j;
        count = static_cast<int>(std::min<std::size_t>(j - i, 100));
      }
      Piece piece = KOLM_TRY(field_piece(c, count, pattern));
      piece.pad = pad;
      // Only a numeric field with a single width and no sign can give its digits to the number
      // before it.
      const bool fixed = piece.numeric && piece.min_width == piece.max_width && piece.sign == Sign::NotNegative;
      pieces.push_back(std::move(piece));
      // A text field or a padded field ends any run of adjacent numbers.
      if (!pieces.back().numeric || pad > 0) {
        run_start.reset();
      } else if (run_start && fixed) {
        pieces[*run_start].subsequent += pieces.back().max_width;
      } else {
        run_start = pieces.size() - 1;
      }
      i = j;
    } else if (c == '\'') {
      std::string text;
      std::size_t j = i + 1;
      for (;; ++j) {
        if (j >= n) return pattern_error("unterminated quote", pattern);
        if (pattern[j] != '\'') {
          text.push_back(pattern[j]);
        } else if (j + 1 < n && pattern[j + 1] == '\'' && j > i + 1) {
          text.push_back('\'');  // '' inside quotes is a quote
          ++j;
        } else {
          break;
        }
      }
      // j is still i + 1 only when "''" stood alone, which writes a single quote.
      literal(j == i + 1 ? std::string_view("'") : std::string_view(text));
      i = j + 1;
    } else if (c == '[') {
      marker(Piece::Type::OptionalStart);
      open.push_back(pieces.size() - 1);
      ++i;
    } else if (c == ']') {
      // Sections nest: ']' closes the most recently opened one.
      if (open.empty()) return pattern_error("] without [", pattern);
      marker(Piece::Type::OptionalEnd);
      pieces[open.back()].end = pieces.size() - 1;
      open.pop_back();
      ++i;
    } else if (c == '{' || c == '}' || c == '#') {
      // These characters are refused rather than taken as literals.
      return pattern_error("reserved character " + std::string(1, c), pattern);
    } else {
      literal(pattern.substr(i, 1));
      ++i;
    }
  }
  // A section left open ends with the pattern.
  while (!open.empty()) {
    marker(Piece::Type::OptionalEnd);
    pieces[open.back()].end = pieces.size() - 1;
    open.pop_back();
  }
  return pieces;
}

// ---- the locale's data ----

enum Width { kAbbreviated = 0, kWide = 1, kNarrow = 2 };

// The width of a text field: up to three letters abbreviated, four the full
// name, five the narrow one.
Width width_of(int count) { return count <= 3 ? kAbbreviated : count == 4 ? kWide : kNarrow; }

// The defaults (Sunday first, one day enough) stay when load_names cannot create an ICU calendar
// for the locale.
struct WeekRule {
  int first = 7;    // the first day of the week, 1 (Monday) to 7 (Sunday)
  int minimal = 1;  // the fewest days of a year's (or month's) first week
};

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Converts items[from] up to items[n - 1]; weekdays pass 1 because ICU's weekday lists start at
// index 1, with Sunday.
std::vector<std::string> utf8_list(const icu::UnicodeString* items, std::int32_t n, std::int32_t from) {
  std::vector<std::string> out;
  for (std::int32_t i = from; i < n; ++i) out.push_back(utf8(items[i]));
  return out;
}

// Names of a locale from ICU's data for the Gregorian calendar, the week
// rule of its region, and the formatters made when first needed.
struct Names {
  // The canonical locale with the Gregorian calendar set, or English when the tag is unusable.
  icu::Locale locale;
  // [standalone][width]; weekdays from Sunday.
  std::vector<std::string> months[2][3], weekdays[2][3], quarters[2][3];
  std::vector<std::string> eras[3];  // before Christ, then anno Domini
  // Index 0 is the morning marker and 1 the afternoon one, as print_field and resolve use them.
  std::vector<std::string> am_pm;
  WeekRule week;
  // The day period ("in the morning") of each hour, in each width.
  std::vector<std::string> day_periods[3];
  // Created by read_zone_name the first time a zone name is parsed with this locale.
  std::unique_ptr<icu::TimeZoneFormat> zone_format;
};

Names load_names(const std::string& tag) {
  Names names;
  UErrorCode status = U_ZERO_ERROR;
  // A tag ICU cannot read yields a bogus locale, which falls back to English.
  names.locale = icu::Locale::createCanonical(tag.c_str());
  if (names.locale.isBogus()) names.locale = icu::Locale::getEnglish();
  // java.time counts in the ISO calendar whatever the locale's own calendar.
  names.locale.setKeywordValue("calendar", "gregorian", status);
  // A failure to set the calendar keyword is ignored; the status is reset so the symbols below are
  // judged on their own.
  status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(names.locale, status);
  // If the locale's symbols cannot be loaded, English symbols are used and the locale itself
  // switches to English.
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    names.locale = icu::Locale::getEnglish();
    symbols = icu::DateFormatSymbols(names.locale, status);
  }
  using Symbols = icu::DateFormatSymbols;
  constexpr Symbols::DtContextType kContexts[] = {Symbols::FORMAT, Symbols::STANDALONE};
  constexpr Symbols::DtWidthType kWidths[] = {Symbols::ABBREVIATED, Symbols::WIDE, Symbols::NARROW};
  // Each list getter writes its length into n, so n always belongs to the list just fetched.
  std::int32_t n = 0;  // each list's length is known once it is asked for
  for (int c = 0; c < 2; ++c) {
    for (int w = 0; w < 3; ++w) {
      const icu::UnicodeString* list = symbols.getMonths(n, kContexts[c], kWidths[w]);
      names.months[c][w] = utf8_list(list, n, 0);
      list = symbols.getWeekdays(n, kContexts[c], kWidths[w]);
      names.weekdays[c][w] = utf8_list(list, n, 1);
      list = symbols.getQuarters(n, kContexts[c], kWidths[w]);
      names.quarters[c][w] = utf8_list(list, n, 0);
    }
  }
  const icu::UnicodeString* list = symbols.getEras(n);
  names.eras[kAbbreviated] = utf8_list(list, n, 0);
  list = symbols.getEraNames(n);
  names.eras[kWide] = utf8_list(list, n, 0);
  list = symbols.getNarrowEras(n);
  names.eras[kNarrow] = utf8_list(list, n, 0);
  list = symbols.getAmPmStrings(n);
  names.am_pm = utf8_list(list, n, 0);
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(names.locale, status));
  if (U_SUCCESS(status) && calendar) {
    UCalendarDaysOfWeek first = calendar->getFirstDayOfWeek(status);
    // ICU numbers Sunday 1 to Saturday 7; this maps Monday (2) to 1 and Sunday to 7, the ISO
    // numbering WeekRule uses.
    if (U_SUCCESS(status)) names.week.first = first == UCAL_SUNDAY ? 7 : static_cast<int>(first) - 1;
    names.week.minimal = calendar->getMinimalDaysInFirstWeek();
  }
  // Every list must be whole, so that an index never falls outside one.
  auto whole = [](std::vector<std::string>& v, std::size_t size) {
    if (v.size() < size) v.resize(size);
  };
  for (auto& by_context : names.months)
    for (auto& v : by_context) whole(v, 12);
  for (auto& by_context : names.weekdays)
    for (auto& v : by_context) whole(v, 7);
  for (auto& by_context : names.quarters)
    for (auto& v : by_context) whole(v, 4);
  // Index 0 is the era before year 1 and index 1 the era from year 1 on, as print_field and
  // resolve pick them.
  for (auto& v : names.eras) whole(v, 2);
  whole(names.am_pm, 2);
  return names;
}

// Returns the cached names of a locale tag for this thread; an absent or empty tag means "en".
Names& names_for(const std::optional<std::string>& locale) {
  thread_local std::unique_ptr<std::map<std::string, Names>> held;
  auto& cache = on_heap(held);
  const std::string tag = locale && !locale->empty() ? *locale : std::string("en");
  if (auto it = cache.find(tag); it != cache.end()) return it->second;
  // Once more than 64 tags are cached the whole map is emptied before the new one is added, so a
  // Names reference stays valid only until a later call on the same thread. Adding to a std::map
  // does not move the entries already in it.
  if (cache.size() > 64) cache.clear();
  return cache.emplace(tag, load_names(tag)).first->second;
}

// The day periods of a locale ("in the afternoon"), hour by hour, as ICU
// writes them (at half past, where no hour's "noon" or "midnight" falls).
const std::vector<std::string>& day_periods(Names& names, Width width) {
  // Each width is built once per Names and then served from the cache.
  std::vector<std::string>& periods = names.day_periods[width];
  if (!periods.empty()) return periods;
  // The minutes are written too, or ICU takes any time in hour 12 for noon.
  static constexpr const char16_t* kPatterns[] = {u"mm'|'B", u"mm'|'BBBB", u"mm'|'BBBBB"};
  UErrorCode status = U_ZERO_ERROR;
  // If the formatter cannot be built, every hour gets an empty name, and the list still has 24
  // entries.
  icu::SimpleDateFormat format(icu::UnicodeString(kPatterns[width]), names.locale, status);
  // GMT keeps the hour in the formatted text equal to the hour of the instant given.
  if (U_SUCCESS(status)) format.setTimeZone(*icu::TimeZone::getGMT());
  for (int hour = 0; hour < 24; ++hour) {
    icu::UnicodeString text;
    // The instant is half past the hour on the first day of the epoch: hour 12 is formatted as
    // 12:30.
    if (U_SUCCESS(status)) format.format((static_cast<UDate>(hour) + 0.5) * 3600000.0, text);
    std::string written = utf8(text);
    // Keeps the text after the '|', which is the period name. With no '|' present, find gives
    // npos, and npos + 1 wraps to 0, so the whole (empty) text is kept.
    periods.push_back(written.substr(std::min(written.size(), written.find('|') + 1)));
  }
  return periods;
}

// ---- week rules, as java.time's WeekFields counts them ----

int localized_day_of_week(int iso_day, const WeekRule& rule) {
  // Renumbers an ISO day from the week's first day: with Sunday first, Sunday gives 1 and Monday
  // gives 2.
  return static_cast<int>(floor_mod(iso_day - rule.first, 7)) + 1;
}

// Where the first week of a month or year starts, relative to its first day.
std::int64_t start_of_week_offset(std::int64_t day, int localized_day, const WeekRule& rule) {
  // With Monday first and four days needed, a year starting on a Friday gives week_start
  // floor_mod(1 - 5, 7) = 3, and 4 > 4 fails, so the offset is -3. A year starting on a Tuesday
  // gives week_start 6 and offset 1.
  std::int64_t week_start = floor_mod(day - localized_day, 7);
  return week_start + 1 > rule.minimal ? 7 - week_start : -week_start;
}

// With offset -3, day 1 gives (7 - 3 + 0) / 7 = 0, so the day is in the year before; with offset
// 1, day 7 gives (7 + 1 + 6) / 7 = 2.
std::int64_t compute_week(std::int64_t offset, std::int64_t day) { return (7 + offset + (day - 1)) / 7; }

std::int64_t year_length(std::int64_t year) { return calendar::leap_year(year) ? 366 : 365; }

struct WeekDate {
  std::int64_t year, week;
};

// The week-based year and the week within it of a day.
WeekDate week_based(std::int64_t epoch_day, const WeekRule& rule) {
  // The week-based year starts out as the calendar year, and is then moved back or forward when
  // the day's week belongs to a neighbouring year.
  Civil c = civil_from_days(epoch_day);
  std::int64_t day_of_year = epoch_day - days_from_civil(c.year, 1, 1) + 1;
  int localized = localized_day_of_week(iso_day_of_week(epoch_day), rule);
  std::int64_t offset = start_of_week_offset(day_of_year, localized, rule);
  std::int64_t week = compute_week(offset, day_of_year);
  // The day before the first of the year is the last day of the previous year, whose week-based
  // count this day shares.
  if (week == 0) return week_based(epoch_day - day_of_year, rule);  // in the last week of the year before
  // The week holding the day that lies minimal days past the year's end is the first week of the
  // next year; days from that week on count into the next year.
  std::int64_t new_year_week = compute_week(offset, year_length(c.year) + rule.minimal);
  if (week >= new_year_week) return {c.year + 1, week - new_year_week + 1};
  return {c.year, week};
}

// Can be 0 for days before the month's first full week; resolve accepts 0 to 6 for this field.
std::int64_t week_of_month(std::int64_t epoch_day, const WeekRule& rule) {
  Civil c = civil_from_days(epoch_day);
  int localized = localized_day_of_week(iso_day_of_week(epoch_day), rule);
  return compute_week(start_of_week_offset(c.day, localized, rule), c.day);
}

// ---- formatting ----

// What a value holds, as the letters read it.
struct Moment {
  // Says which parts the value had; print_field reports Missing for any letter that needs a part
  // that is absent.
  bool date = false, time = false, zone = false;
  // epoch_day counts days since 1970-01-01 and drives the weekday, week and day-of-year letters.
  std::int64_t year = 0, month = 1, day = 1, epoch_day = 0;
  std::int64_t hour = 0, minute = 0, second = 0, nano = 0;
  // The offset in seconds; zone_id keeps it as the text the parts carried.
  std::int64_t offset = 0;
  std::string zone_id;
};

Moment moment_of(const Parts& p) {
  Moment m;
  m.date = p.kind == TemporalKind::Date || p.kind == TemporalKind::DateTime;
  m.time = p.kind == TemporalKind::Time || p.kind == TemporalKind::DateTime;
  // Only an offset text counts as a zone here; the kind of the parts does not.
  m.zone = !p.offset.empty();
  if (m.date) {
    m.year = p.year;
    m.month = p.month;
    m.day = p.day;
    m.epoch_day = days_from_civil(p.year, p.month, p.day);
  }
  if (m.time) {
    m.hour = p.hour;
    m.minute = p.minute;
    const double whole = std::floor(p.second);
    m.second = static_cast<std::int64_t>(whole);
    // 15.5 seconds splits into 15 and 500000000 nanoseconds. The cap keeps a fraction that rounds
    // up to a whole second at 999999999.
    m.nano = std::min<std::int64_t>(std::llround((p.second - whole) * 1e9), 999999999);
  }
  if (m.zone) {
    m.offset = p.offset_seconds;
    m.zone_id = p.offset;
  }
  return m;
}

// The last two decimal digits of n: 7 gives "07", 2024 gives "24". Callers pass values that are
// not negative.
std::string two_digits(std::int64_t n) {
  const char digits[] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
  return std::string(digits, 2);
}

// "+05:30", "+0530", "+05" and their kin, as java.time's offset patterns
// write them: minutes always or only when not zero, seconds (when not
// zero) only where asked for; zero is zero_text.
std::string offset_text(std::int64_t offset, bool colon, bool minutes_always, bool with_seconds,
                        std::string_view zero_text) {
  std::int64_t magnitude = offset < 0 ? -offset : offset;
  // 19800 gives 5 hours, 30 minutes and 0 seconds; hours are taken modulo 100 so they always fit
  // two digits.
  std::int64_t hours = magnitude / 3600 % 100, minutes = magnitude / 60 % 60, seconds = magnitude % 60;
  if (!with_seconds) seconds = 0;
  // Zero is tested after seconds are dropped, so 30 seconds without with_seconds also gives
  // zero_text.
  if (hours == 0 && minutes == 0 && seconds == 0) return std::string(zero_text);
  // -17762 with a colon, minutes always and seconds gives "-04:56:02"; without seconds it gives
  // "-04:56". 3600 without minutes_always gives "+01".
  std::string out(1, offset < 0 ? '-' : '+');
  out += two_digits(hours);
  if (minutes_always || minutes != 0 || seconds != 0) {
    if (colon) out += ':';
    out += two_digits(minutes);
  }
  if (seconds != 0) {
    if (colon) out += ':';
    out += two_digits(seconds);
  }
  return out;
}

// "GMT+8", "GMT+5:30" (short) or "GMT+08:00" (full), seconds when not zero;
// "GMT" for zero.
std::string gmt_text(std::int64_t offset, bool full) {
  // -19800 gives "GMT-5:30" short and "GMT-05:30" full; 28800 short gives "GMT+8".
  std::string out = "GMT";
  std::int64_t magnitude = offset < 0 ? -offset : offset;
  std::int64_t hours = magnitude / 3600 % 100, minutes = magnitude / 60 % 60, seconds = magnitude % 60;
  if (magnitude == 0) return out;
  out += offset < 0 ? "-" : "+";
  out += full ? two_digits(hours) : std::to_string(hours);
  if (full || minutes != 0 || seconds != 0) {
    out += ':';
    out += two_digits(minutes);
  }
  if (seconds != 0) {
    out += ':';
    out += two_digits(seconds);
  }
  return out;
}

// The letters that need a date, and those that need a time; the others
// need an offset.
constexpr const char* kDateLetters = "GuyDMLdgQqYwWEecF";
// Letters in neither list (V, v, z, O, X, x, Z) need an offset. print_field and
// format_with_pattern both use these lists to name what a value lacks.
constexpr const char* kTimeLetters = "aBhKkHmsSAnN";

// How printing a field went: written, or not possible for this value (which
// an optional section skips quietly).
enum class Printed { Done, Missing };

Result<Printed> print_number(std::string& out, std::int64_t value, const Piece& p, std::string_view pattern) {
  // The magnitude is taken in unsigned arithmetic, so negating the most negative value is still
  // defined.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  const std::string run(static_cast<std::size_t>(p.count), p.letter);
  // A value with more digits than max_width is an error rather than being cut short.
  if (static_cast<int>(digits.size()) > p.max_width)
    return pattern_error("the value " + std::to_string(value) + " is wider than " + run, pattern);
  if (value < 0) {
    if (p.sign == Sign::NotNegative)
      return pattern_error("the value " + std::to_string(value) + " is negative for " + run, pattern);
    out += '-';
  } else if (p.sign == Sign::ExceedsPad && static_cast<int>(digits.size()) > p.min_width) {
    out += '+';
  }
  // Zeros fill up to min_width after the sign: -5 under "uuuu" becomes "-0005".
  if (static_cast<int>(digits.size()) < p.min_width) out.append(static_cast<std::size_t>(p.min_width) - digits.size(), '0');
  out += digits;
  return Printed::Done;
}

Result<Printed> print_field(std::string& out, const Piece& p, const Moment& m, Names& names, std::string_view pattern) {
  const int n = p.count;
  const Width width = width_of(n);
  const char c = p.letter;
  const bool needs_date = std::string_view(kDateLetters).find(c) != std::string_view::npos;
  const bool needs_time = std::string_view(kTimeLetters).find(c) != std::string_view::npos;
  // A letter whose part is absent is not an error here: print_pieces drops the enclosing optional
  // section, or format_with_pattern reports the letter.
  if ((needs_date && !m.date) || (needs_time && !m.time) || (!needs_date && !needs_time && !m.zone))
    return Printed::Missing;
  auto number = [&](std::int64_t value) { return print_number(out, value, p, pattern); };
  auto text = [&](const std::string& name) {
    out += name;
    return Printed::Done;
  };
  // ISO Monday 1 to Sunday 7 taken modulo 7 gives Sunday 0, which matches the weekday lists that
  // start on Sunday.
  const int sunday_based = iso_day_of_week(m.epoch_day) % 7;
  switch (c) {
    // Years from 1 on take the second era name, year 0 and earlier the first.
    case 'G': return text(names.eras[width][m.year >= 1 ? 1 : 0]);
    case 'u':
    case 'y':
    case 'Y': {
      // y counts within the era, so year 0 prints as 1 and year -1 as 2. Y is the week-based year
      // under the locale's week rule.
      std::int64_t year = c == 'u' ? m.year : c == 'y' ? (m.year >= 1 ? m.year : 1 - m.year)
                                                       : week_based(m.epoch_day, names.week).year;
      // Two letters print the last two digits of the year's magnitude, with no sign.
      if (n == 2) return text(two_digits((year < 0 ? -year : year) % 100));
      return number(year);
    }
    case 'D': return number(m.epoch_day - days_from_civil(m.year, 1, 1) + 1);
    case 'M':
    case 'L':
      if (n <= 2) return number(m.month);
      // The first index chooses the standalone names for L and the format names for M.
      return text(names.months[c == 'L'][width][static_cast<std::size_t>(m.month - 1)]);
    case 'd': return number(m.day);
    case 'g': return number(m.epoch_day + 40587);  // the modified Julian day
    case 'Q':
    case 'q': {
      std::int64_t quarter = (m.month - 1) / 3 + 1;
      if (n <= 2) return number(quarter);
      // Month 11 is in quarter (11 - 1) / 3 + 1 = 4.
      return text(names.quarters[c == 'q'][width][static_cast<std::size_t>(quarter - 1)]);
    }
    case 'w': return number(week_based(m.epoch_day, names.week).week);
    case 'W': return number(week_of_month(m.epoch_day, names.week));
    // The aligned week of the month: day 15 is in week (15 - 1) / 7 + 1 = 3.
    case 'F': return number((m.day - 1) / 7 + 1);
    case 'E': return text(names.weekdays[0][width][static_cast<std::size_t>(sunday_based)]);
    case 'e':
    case 'c':
      // The numeric forms print the day as the locale numbers it, so with Sunday first a Monday
      // prints 2.
      if (p.numeric) return number(localized_day_of_week(iso_day_of_week(m.epoch_day), names.week));
      return text(names.weekdays[c == 'c'][width][static_cast<std::size_t>(sunday_based)]);
    case 'a': return text(names.am_pm[m.hour < 12 ? 0 : 1]);
    case 'B': return text(day_periods(names, width)[static_cast<std::size_t>(m.hour)]);
    // Hours 0 and 12 print as 12, and 13 prints as 1.
    case 'h': return number(m.hour % 12 == 0 ? 12 : m.hour % 12);
    case 'K': return number(m.hour % 12);
    // Midnight prints as 24 and every other hour as itself.
    case 'k': return number(m.hour == 0 ? 24 : m.hour);
    case 'H': return number(m.hour);
    case 'm': return number(m.minute);
    case 's': return number(m.second);
    case 'S': {
      // The nanoseconds are zero-padded to nine digits and cut to the letter count: 500000000
      // under "SS" prints "50", and 123 under "SSS" prints "000".
      std::string nine = std::to_string(m.nano);
      nine.insert(0, 9 - nine.size(), '0');
      return text(nine.substr(0, static_cast<std::size_t>(n)));
    }
    // 10:30:15.5 gives ((10 * 60 + 30) * 60 + 15) * 1000 + 500 = 37815500.
    case 'A': return number(((m.hour * 60 + m.minute) * 60 + m.second) * 1000 + m.nano / 1000000);
    case 'n': return number(m.nano);
    case 'N': return number(((m.hour * 60 + m.minute) * 60 + m.second) * 1000000000 + m.nano);
    case 'V':
    case 'v':
    case 'z':
      // A fixed offset is its own zone id.
      return text(m.zone_id);
    case 'O': return text(gmt_text(m.offset, n == 4));
    // X prints "+05" (minutes only when not zero), XX "+0530", XXX "+05:30"; XXXX and XXXXX add
    // seconds when not zero. Zero is "Z".
    case 'X': return text(offset_text(m.offset, n == 3 || n == 5, n > 1, n >= 4, "Z"));
    case 'x':
      // x follows X, but zero prints as digits in the letter's own shape: "+00", "+0000" or
      // "+00:00".
      return text(offset_text(m.offset, n == 3 || n == 5, n > 1, n >= 4, n == 1 ? "+00" : n % 2 == 0 ? "+0000" : "+00:00"));
    case 'Z':
      // ZZZZ is the full GMT form, ZZZZZ the colon form with "Z" for zero, and one to three
      // letters are "+0530", with "+0000" for zero.
      if (n == 4) return text(gmt_text(m.offset, true));
      if (n == 5) return text(offset_text(m.offset, true, true, true, "Z"));
      return text(offset_text(m.offset, false, true, false, "+0000"));
    default: break;
  }
  return Printed::Missing;
}

// Writes pieces [from, to); Missing (and the field) when a field there needs
// what the value lacks. An optional section that misses is left out.
Result<Printed> print_pieces(std::string& out, const std::vector<Piece>& pieces, std::size_t from, std::size_t to,
                             const Moment& m, Names& names, std::string_view pattern, const Piece*& missing) {
  // Pieces from `from` to `to` are printed; each optional section recurses over its own range and
  // then skips to its end marker.
  for (std::size_t i = from; i < to; ++i) {
    const Piece& p = pieces[i];
    switch (p.type) {
      case Piece::Type::Literal: out += p.text; break;
      case Piece::Type::OptionalStart: {
        // Output is marked so that a section whose field turns out missing can be cut back to this
        // point.
        const std::size_t mark = out.size();
        const Piece* skipped = nullptr;
        // The section keeps its own missing pointer, so a field missing inside the section is
        // never reported for the whole pattern.
        if (KOLM_TRY(print_pieces(out, pieces, i + 1, p.end, m, names, pattern, skipped)) == Printed::Missing)
          out.resize(mark);
        // The loop's increment then steps past the section's end marker.
        i = p.end;
        break;
      }
      case Piece::Type::OptionalEnd: break;
      case Piece::Type::Field: {
        std::string field;
        if (KOLM_TRY(print_field(field, p, m, names, pattern)) == Printed::Missing) {
          // Records which field was missing and stops; the enclosing section, or
          // format_with_pattern, handles it.
          missing = &p;
          return Printed::Missing;
        }
        if (p.pad > 0) {
          // Counted in characters, as the reader sees them.
          std::size_t chars = 0;
          // Counts UTF-8 lead bytes and skips continuation bytes, so "März" counts four
          // characters.
          for (char b : field) chars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
          if (chars > static_cast<std::size_t>(p.pad))
            return pattern_error("\"" + field + "\" is wider than its padding of " + std::to_string(p.pad), pattern);
          // Spaces go before the field, making it right-aligned within the pad width.
          out.append(static_cast<std::size_t>(p.pad) - chars, ' ');
        }
        out += field;
        break;
      }
    }
  }
  return Printed::Done;
}

// ---- parsing ----

// The fields a text gave, before they are made into a date and time.
struct Parsed {
  // Each field stays empty until read; put keeps a field read twice consistent.
  std::optional<std::int64_t> year, year_of_era, era, week_year, month, day, day_of_year, quarter, day_of_week,
      local_day_of_week, week, week_of_month, aligned_week, modified_julian_day;
  std::optional<std::int64_t> hour, clock_hour, hour_of_am_pm, clock_hour_of_am_pm, am_pm, minute, second, nano,
      milli_of_day, nano_of_day;
  // The period is kept as a name, because which half of the day it means is decided after reading,
  // in parse_with_pattern.
  std::optional<std::string> day_period;  // a day period's name
  Width day_period_width = kAbbreviated;
  std::optional<std::int64_t> offset;
  // Set only for a named zone; a fixed offset goes to offset instead. resolve turns the zone into
  // an offset for the date and time read.
  std::unique_ptr<icu::TimeZone> zone;  // a zone whose offset depends on the day
  // Whether a zone name read was a standard or a daylight name; resolve uses this to choose the
  // offset.
  UTimeZoneFormatTimeType zone_time = UTZFMT_TIME_TYPE_UNKNOWN;

  Parsed() = default;
  // An explicit copy, because parse_pieces snapshots the fields before each optional section and
  // the zone pointer cannot be copied directly.
  Parsed(const Parsed& other) { *this = other; }
  Parsed& operator=(const Parsed& other) {
    if (this == &other) return *this;
    year = other.year, year_of_era = other.year_of_era, era = other.era, week_year = other.week_year;
    month = other.month, day = other.day, day_of_year = other.day_of_year, quarter = other.quarter;
    day_of_week = other.day_of_week, local_day_of_week = other.local_day_of_week, week = other.week;
    week_of_month = other.week_of_month, aligned_week = other.aligned_week;
    modified_julian_day = other.modified_julian_day;
    hour = other.hour, clock_hour = other.clock_hour, hour_of_am_pm = other.hour_of_am_pm;
    clock_hour_of_am_pm = other.clock_hour_of_am_pm, am_pm = other.am_pm, minute = other.minute;
    second = other.second, nano = other.nano, milli_of_day = other.milli_of_day, nano_of_day = other.nano_of_day;
    day_period = other.day_period, day_period_width = other.day_period_width, offset = other.offset;
    // The copy owns its own clone of the zone, so restoring a snapshot never shares a zone with
    // the fields it replaces.
    zone.reset(other.zone ? other.zone->clone() : nullptr);
    zone_time = other.zone_time;
    return *this;
  }
};

// A field read a second time must agree with the first reading.
bool put(std::optional<std::int64_t>& slot, std::int64_t value) {
  // An empty slot takes the value; a filled slot accepts only the same value again. So "M" reading
  // 3 followed by "MMMM" reading April fails.
  if (slot && *slot != value) return false;
  slot = value;
  return true;
}

// Holds the text and a byte position. number restores the position when it fails, and the Reader
// is copied by parse_pieces to undo an optional section.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  // Digits as java.time reads a number in strict mode; with digits
  // reserved for the fixed-width numbers that follow.
  std::optional<std::int64_t> number(const Piece& p, int* read = nullptr) {
    const std::size_t start = pos;
    bool negative = false, positive = false;
    // '+' is accepted only under ExceedsPad; '-' is accepted under ExceedsPad or Normal.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      positive = text[pos] == '+';
      negative = !positive;
      const bool allowed = p.sign == Sign::ExceedsPad || (p.sign == Sign::Normal && negative);
      if (!allowed) return std::nullopt;
      ++pos;
    }
    const std::size_t first = pos;
    std::size_t available = 0;
    // A field can see its own widest width plus the digits reserved for the fields after it.
    const std::size_t most = static_cast<std::size_t>(p.max_width + p.subsequent);
    while (first + available < text.size() && available < most && is_ascii_digit(text[first + available])) ++available;
    std::size_t take = available;
    // From "20240131" under "uuuuMMdd", u sees 8 digits and takes 8 - 4 = 4. From "2024131" it
    // still takes its minimum of 4, leaving "131", which then fails at dd.
    if (p.subsequent > 0) {
      take = available > static_cast<std::size_t>(p.subsequent) ? available - static_cast<std::size_t>(p.subsequent) : 0;
      take = std::max(take, static_cast<std::size_t>(p.min_width));
      take = std::min(take, available);
    }
    take = std::min(take, static_cast<std::size_t>(p.max_width));
    if (take < static_cast<std::size_t>(p.min_width)) {
      pos = start;
      return std::nullopt;
    }
    // A sign is written only past the padding's width, as the printer does.
    if (p.sign == Sign::ExceedsPad &&
        ((positive && take <= static_cast<std::size_t>(p.min_width)) ||
         (!positive && !negative && take > static_cast<std::size_t>(p.min_width)))) {
      // Under "uuuu", "+2024" (sign without extra width) and "12024" (extra width without sign)
      // fail, while "+12024" is read.
      pos = start;
      return std::nullopt;
    }
    std::int64_t value = 0;
    for (std::size_t k = 0; k < take; ++k) {
      // Nineteen digits can pass the largest int64 value; such a run is not a number.
      if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, text[first + k] - '0', &value)) {
        pos = start;
        return std::nullopt;
      }
    }
    if (negative && value == 0) {  // "-0" is no number
      pos = start;
      return std::nullopt;
    }
    pos = first + take;
    // The digit count lets the S field scale a short fraction to nanoseconds.
    if (read != nullptr) *read = static_cast<int>(take);
    return negative ? -value : value;
  }

  // The longest of the names the text goes on with (ASCII letters in any
  // case), by index.
  std::optional<std::size_t> name(const std::vector<std::string>& names) {
    // Of the names the text continues with, the longest wins; a later name of equal length does
    // not replace an earlier one.
    std::optional<std::size_t> best;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& n = names[i];
      // Empty names, such as the padding from load_names, and names longer than the rest of the
      // text are skipped.
      if (n.empty() || n.size() <= best_length || text.size() - pos < n.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < n.size() && same; ++k) {
        char a = text[pos + k], b = n[k];
        // ASCII letters match ignoring case by their 0x20 bit; every other byte, including the
        // bytes of non-ASCII letters, must match exactly.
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

  // The name in the pattern's width, else in the other widths (but a
  // narrow name only when asked for: they are single letters).
  std::optional<std::size_t> name_in(const std::vector<std::string>* lists, Width width) {
    // "MMM" also reads "January" through the wide list, and "MMMM" also reads "Jan"; "MMMMM" reads
    // only narrow names.
    if (auto found = name(lists[width])) return found;
    if (width == kNarrow) return std::nullopt;
    return name(lists[width == kWide ? kAbbreviated : kWide]);
  }

  bool literal(std::string_view s) {
    // Literal text matches exactly, with case.
    if (text.substr(pos, s.size()) != s) return false;
    pos += s.size();
    return true;
  }
};

// An offset written "+05:30", "+0530", "+05", "-5" or with seconds
// ("-04:56:02"); up to 18 hours.
std::optional<std::int64_t> read_offset_digits(Reader& r, bool one_digit_hours, bool with_seconds = true) {
  const std::size_t start = r.pos;
  if (r.pos >= r.text.size() || (r.text[r.pos] != '+' && r.text[r.pos] != '-')) return std::nullopt;
  const bool negative = r.text[r.pos] == '-';
  ++r.pos;
  std::size_t digits = 0;
  while (r.pos + digits < r.text.size() && digits < 2 && is_ascii_digit(r.text[r.pos + digits])) ++digits;
  if (digits == 0 || (digits == 1 && !one_digit_hours)) {
    r.pos = start;
    return std::nullopt;
  }
  std::int64_t hours = digits == 2 ? (r.text[r.pos] - '0') * 10 + (r.text[r.pos + 1] - '0') : r.text[r.pos] - '0';
  r.pos += digits;
  // Minutes, then seconds, each after a colon or none.
  std::int64_t parts[2] = {0, 0};
  // Minutes, then (when asked) seconds, each of two digits with or without a colon: "+0530" and
  // "+05:30" both read. Reading stops at the first part that is absent, before any colon of that
  // part.
  for (std::int64_t& part : std::span(parts, with_seconds ? 2 : 1)) {
    std::size_t at = r.pos;
    if (at < r.text.size() && r.text[at] == ':') ++at;
    if (at + 1 >= r.text.size() || !is_ascii_digit(r.text[at]) || !is_ascii_digit(r.text[at + 1])) break;
    part = (r.text[at] - '0') * 10 + (r.text[at + 1] - '0');
    r.pos = at + 2;
  }
  const std::int64_t seconds = hours * 3600 + parts[0] * 60 + parts[1];
  // "+19:00" gives 68400 seconds, more than the 64800 allowed, and "+05:75" has minutes past 59;
  // both fail and the position is restored.
  if (parts[0] > 59 || parts[1] > 59 || seconds > calendar::kMaxOffsetSeconds) {
    r.pos = start;
    return std::nullopt;
  }
  return negative ? -seconds : seconds;
}

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
}

// A zone id of the zone database at the reader ("Europe/Paris"), or an
// offset id ("Z", "+02:00", "UTC", "GMT+2").
bool read_zone_id(Reader& r, Parsed& out) {
  // A bare offset such as "+02:00" or "-5" comes first.
  if (auto offset = read_offset_digits(r, true)) return put(out.offset, *offset);
  // "UTC" is tried before "UT" so the C is not left over. A prefix with no offset after it is
  // zero: "GMT" gives 0 and "GMT+2" gives 7200.
  for (std::string_view prefix : {"UTC", "GMT", "UT"}) {
    if (r.text.substr(r.pos, prefix.size()) == prefix) {
      r.pos += prefix.size();
      auto offset = read_offset_digits(r, true);
      return put(out.offset, offset.value_or(0));
    }
  }
  if (r.literal("Z")) return put(out.offset, 0);
  std::size_t end = r.pos;
  // A zone id runs over letters, digits and the characters of the given set.
  while (end < r.text.size() && (is_ascii_alnum(r.text[end]) || std::string_view("/_+-~.").find(r.text[end]) != std::string_view::npos))
    ++end;
  if (end == r.pos) return false;
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(r.text.substr(r.pos, end - r.pos))));
  icu::UnicodeString id;
  // ICU answers an id it does not know with its unknown zone, "Etc/Unknown", which is rejected
  // here.
  if (!zone || zone->getID(id) == icu::UnicodeString("Etc/Unknown")) return false;
  // A second zone, or a zone after an offset, conflicts with what was already read.
  if (out.zone || out.offset) return false;
  out.zone = std::move(zone);
  // The position moves only once the zone has been accepted.
  r.pos = end;
  return true;
}

// A zone's name in the locale ("Pacific Standard Time", "PST"), its id or an offset.
bool read_zone_name(Reader& r, Parsed& out, Names& names, UTimeZoneFormatStyle style) {
  const std::size_t start = r.pos;
  // Ids and offsets are tried first; the position is restored afterwards, because a prefix such as
  // "GMT" may have been consumed before put failed.
  if (read_zone_id(r, out)) return true;
  r.pos = start;
  if (!names.zone_format) {
    UErrorCode status = U_ZERO_ERROR;
    names.zone_format.reset(icu::TimeZoneFormat::createInstance(names.locale, status));
    // When the formatter cannot be made, no zone names can be read with this locale.
    if (U_FAILURE(status)) names.zone_format.reset();
  }
  if (!names.zone_format) return false;
  icu::UnicodeString rest = unicode(r.text.substr(r.pos));
  icu::ParsePosition position(0);
  UTimeZoneFormatTimeType type = UTZFMT_TIME_TYPE_UNKNOWN;
  std::unique_ptr<icu::TimeZone> zone(
      names.zone_format->parse(style, rest, position, UTZFMT_PARSE_OPTION_ALL_STYLES, &type));
  if (!zone || position.getIndex() <= 0 || out.zone || out.offset) return false;
  // ICU reports how much it consumed in UTF-16 units; converting the consumed part back to UTF-8
  // gives the number of bytes to advance.
  r.pos += utf8(rest.tempSubString(0, position.getIndex())).size();
  out.zone = std::move(zone);
  // A standard or daylight name fixes which offset resolve uses, whatever the date.
  out.zone_time = type;
  return true;
}

// Reads one field at the reader into its Parsed slot; false means the text does not fit here, or
// that it disagrees with a value already read.
bool parse_field(Reader& r, const Piece& p, Parsed& out, Names& names) {
  const int n = p.count;
  const Width width = width_of(n);
  const char c = p.letter;
  auto number = [&](std::optional<std::int64_t>& slot) {
    auto v = r.number(p);
    return v && put(slot, *v);
  };
  switch (c) {
    case 'G': {
      auto found = r.name_in(names.eras, width);
      // The era is stored as its list index: 0 before year 1, 1 from year 1 on.
      return found && put(out.era, static_cast<std::int64_t>(*found));
    }
    case 'u':
    case 'y':
    case 'Y': {
      // u is the proleptic year, y the year of the era (fixed up with the era in resolve), and Y
      // the week-based year.
      std::optional<std::int64_t>& slot = c == 'u' ? out.year : c == 'y' ? out.year_of_era : out.week_year;
      auto v = r.number(p);
      if (!v) return false;
      return put(slot, n == 2 ? 2000 + *v : *v);  // two digits are a year of this century
    }
    case 'D': return number(out.day_of_year);
    case 'M':
    case 'L': {
      if (p.numeric) return number(out.month);
      auto found = r.name_in(names.months[c == 'L'], width);
      // Month names are stored by their index plus one, so January is 1.
      return found && put(out.month, static_cast<std::int64_t>(*found) + 1);
    }
    case 'd': return number(out.day);
    case 'g': return number(out.modified_julian_day);
    case 'Q':
    case 'q': {
      if (p.numeric) return number(out.quarter);
      auto found = r.name_in(names.quarters[c == 'q'], width);
      return found && put(out.quarter, static_cast<std::int64_t>(*found) + 1);
    }
    case 'w': return number(out.week);
    case 'W': return number(out.week_of_month);
    case 'F': return number(out.aligned_week);
    case 'E':
    case 'e':
    case 'c': {
      if (p.numeric) return number(out.local_day_of_week);
      auto found = r.name_in(names.weekdays[c == 'c'], c == 'E' && n <= 3 ? kAbbreviated : width);
      if (!found) return false;
      // The lists start on Sunday, so index 0 becomes ISO 7 and Monday, index 1, stays 1.
      const std::int64_t iso = *found == 0 ? 7 : static_cast<std::int64_t>(*found);
      return put(out.day_of_week, iso);
    }
    case 'a': {
      // AM/PM names are read in the one width loaded: index 0 for the morning and 1 for the
      // afternoon.
      auto found = r.name(names.am_pm);
      return found && put(out.am_pm, static_cast<std::int64_t>(*found));
    }
    case 'B': {
      auto found = r.name(day_periods(names, width));
      if (!found) return false;
      // The name stored is the list's own string rather than the text read, so parse_with_pattern
      // can compare it with the list exactly.
      out.day_period = day_periods(names, width)[*found];
      out.day_period_width = width;
      return true;
    }
    case 'h': return number(out.clock_hour_of_am_pm);
    case 'K': return number(out.hour_of_am_pm);
    case 'k': return number(out.clock_hour);
    case 'H': return number(out.hour);
    case 'm': return number(out.minute);
    case 's': return number(out.second);
    case 'S': {
      int read = 0;
      auto v = r.number(p, &read);
      if (!v) return false;
      std::int64_t nano = *v;
      // Digits read are scaled to nanoseconds: "SSS" reading "123" gives 123000000.
      for (int k = read; k < 9; ++k) nano *= 10;
      return put(out.nano, nano);
    }
    case 'A': return number(out.milli_of_day);
    case 'n': return number(out.nano);
    case 'N': return number(out.nano_of_day);
    case 'V': return read_zone_id(r, out);
    case 'z': return read_zone_name(r, out, names, n == 4 ? UTZFMT_STYLE_SPECIFIC_LONG : UTZFMT_STYLE_SPECIFIC_SHORT);
    case 'v': return read_zone_name(r, out, names, n == 4 ? UTZFMT_STYLE_GENERIC_LONG : UTZFMT_STYLE_GENERIC_SHORT);
    case 'O':
    case 'Z':
      // O always, and Z with four letters, take "GMT" and then an optional offset; "GMT" on its
      // own is zero.
      if ((c == 'O' || n == 4) && r.literal("GMT")) {
        auto offset = read_offset_digits(r, true);
        return put(out.offset, offset.value_or(0));
      }
      if (c == 'O') return false;
      [[fallthrough]];
    case 'X':
    case 'x': {
      // X and the other Z forms accept "Z" for zero; x needs digits.
      if (c != 'x' && r.literal("Z")) return put(out.offset, 0);
      // Hours always need two digits here; seconds are read only with four or more letters.
      auto offset = read_offset_digits(r, false, n >= 4);
      return offset && put(out.offset, *offset);
    }
    default: break;
  }
  return false;
}

bool parse_pieces(Reader& r, const std::vector<Piece>& pieces, std::size_t from, std::size_t to, Parsed& out,
                  Names& names) {
  for (std::size_t i = from; i < to; ++i) {
    const Piece& p = pieces[i];
    switch (p.type) {
      case Piece::Type::Literal:
        if (!r.literal(p.text)) return false;
        break;
      case Piece::Type::OptionalStart: {
        // Read if it can be, else skipped as if absent.
        Reader saved = r;
        // The fields are snapshotted as well, because a section that fails part-way has already
        // filled some of them.
        Parsed before = out;
        // A section is all or nothing: if any piece in it fails, both the reader and the fields go
        // back to how they were before it.
        if (!parse_pieces(r, pieces, i + 1, p.end, out, names)) {
          r = saved;
          out = before;
        }
        // The loop's increment then steps past the section's end marker.
        i = p.end;
        break;
      }
      case Piece::Type::OptionalEnd: break;
      case Piece::Type::Field: {
        if (p.pad == 0) {
          if (!parse_field(r, p, out, names)) return false;
          break;
        }
        // Exactly the padding's width: spaces, then the field.
        const std::size_t end = r.pos + static_cast<std::size_t>(p.pad);
        if (end > r.text.size()) return false;
        // The text is cut at the padded width, so the field cannot read past it.
        Reader window{r.text.substr(0, end), r.pos};
        while (window.pos < end && window.text[window.pos] == ' ') ++window.pos;
        // Under "ppH", " 9" reads, while "9 " fails, because the field stops short of the padded
        // width.
        if (!parse_field(window, p, out, names) || window.pos != end) return false;
        r.pos = end;
        break;
      }
    }
  }
  return true;
}

// Makes the fields into a date, a time and an offset, as java.time's smart
// resolver does; also checks that fields read beside those used agree.
Result<Parts> resolve(Parsed& f, std::string_view text, std::string_view pattern, const WeekRule& rule) {
  // Every failure names the text and the pattern; an empty reason adds nothing after them.
  auto fail = [&](const std::string& why) {
    return coercion_error("cannot parse '" + std::string(text) + "' with pattern " + std::string(pattern) +
                          (why.empty() ? std::string() : ": " + why));
  };
  auto within = [&](const std::optional<std::int64_t>& v, std::int64_t lo, std::int64_t hi, const char* what) -> Status {
    if (v && (*v < lo || *v > hi)) return fail(std::string(what) + " " + std::to_string(*v));
    return {};
  };
  KOLM_CHECK(within(f.month, 1, 12, "month"));
  KOLM_CHECK(within(f.day, 1, 31, "day"));
  KOLM_CHECK(within(f.day_of_year, 1, 366, "day of year"));
  KOLM_CHECK(within(f.quarter, 1, 4, "quarter"));
  KOLM_CHECK(within(f.local_day_of_week, 1, 7, "day of week"));
  KOLM_CHECK(within(f.week, 1, 53, "week"));
  // 0 is allowed because days before a month's first full week fall in week 0.
  KOLM_CHECK(within(f.week_of_month, 0, 6, "week of month"));
  KOLM_CHECK(within(f.aligned_week, 1, 5, "week of month"));
  KOLM_CHECK(within(f.hour, 0, 23, "hour"));
  KOLM_CHECK(within(f.clock_hour, 1, 24, "hour"));
  KOLM_CHECK(within(f.hour_of_am_pm, 0, 11, "hour"));
  KOLM_CHECK(within(f.clock_hour_of_am_pm, 1, 12, "hour"));
  KOLM_CHECK(within(f.minute, 0, 59, "minute"));
  KOLM_CHECK(within(f.second, 0, 59, "second"));
  KOLM_CHECK(within(f.nano, 0, 999999999, "nanosecond"));
  KOLM_CHECK(within(f.milli_of_day, 0, calendar::kSecondsPerDay * 1000 - 1, "millisecond of day"));
  KOLM_CHECK(within(f.nano_of_day, 0, calendar::kSecondsPerDay * 1000000000 - 1, "nanosecond of day"));
  // A year of era starts at 1; years before year 1 come from the era field.
  KOLM_CHECK(within(f.year_of_era, 1, calendar::kMaxYear, "year"));
  KOLM_CHECK(within(f.year, calendar::kMinYear, calendar::kMaxYear, "year"));
  // One year narrower at each end, since a week-based year's first and last weeks can reach into
  // the years beside it.
  KOLM_CHECK(within(f.week_year, calendar::kMinYear + 1, calendar::kMaxYear - 1, "year"));
  // The same days as kMinDay to kMaxDay, counted as modified Julian days.
  KOLM_CHECK(within(f.modified_julian_day, calendar::kMinDay + 40587, calendar::kMaxDay + 40587, "day"));

  // The year: proleptic, or of an era (anno Domini unless the era says).
  if (f.year_of_era) {
    // Era 0 counts backwards from year 1: year of era 1 becomes year 0, and 2 becomes -1.
    std::int64_t year = f.era && *f.era == 0 ? 1 - *f.year_of_era : *f.year_of_era;
    // A u year read as well must name the same year.
    if (!put(f.year, year)) return fail("the year and the year of era differ");
  }
  // A weekday name and a locale-numbered weekday read together must be the same day.
  if (f.day_of_week && f.local_day_of_week &&
      localized_day_of_week(static_cast<int>(*f.day_of_week), rule) != *f.local_day_of_week)
    return fail("the days of the week differ");
  // The day of the week as the locale numbers it, 0 when none was read.
  const std::int64_t local_day = f.local_day_of_week ? *f.local_day_of_week
                                 : f.day_of_week ? localized_day_of_week(static_cast<int>(*f.day_of_week), rule)
                                                 : 0;

  Parts p;
  std::optional<std::int64_t> epoch_day;
  bool used_day_of_year = false, used_week = false, used_week_of_month = false, used_aligned = false;
  // A missing year counts as 1970 wherever the date is built without one.
  const std::int64_t year = f.year.value_or(1970);
  // The day is taken from the first of these that is complete: modified Julian day, year and day
  // of year, week-based year and week, year, month and week of month, then year, month and aligned
  // week. The last four apply only when no day of the month was read.
  if (f.modified_julian_day) {
    epoch_day = *f.modified_julian_day - 40587;
  } else if (f.year && f.day_of_year && !f.month && !f.day) {
    if (*f.day_of_year > year_length(year)) return fail("day of year " + std::to_string(*f.day_of_year));
    // Year 2024 and day of year 60 give 2024-02-29.
    epoch_day = days_from_civil(year, 1, 1) + *f.day_of_year - 1;
    used_day_of_year = true;
  } else if (f.week_year && f.week && !f.month && !f.day) {
    // The first day of the week-based year's first week, then on.
    const std::int64_t jan1 = days_from_civil(*f.week_year, 1, 1);
    // The Monday-first ISO rule with a 2021 that starts on a Friday gives offset -3, so week 1 day
    // 1 is January 1 plus 3 days: January 4.
    const std::int64_t offset = start_of_week_offset(1, localized_day_of_week(iso_day_of_week(jan1), rule), rule);
    // A week past the year's last is clamped to it, so week 53 in a 52-week year gives the last
    // week; used_week keeps the agreement check from refusing it.
    const std::int64_t last_week = compute_week(offset, year_length(*f.week_year) + rule.minimal) - 1;
    // With no weekday read, the first day of the week is used.
    epoch_day = jan1 - offset + (std::max<std::int64_t>(local_day, 1) - 1) + (std::min(*f.week, last_week) - 1) * 7;
    used_week = true;
  } else if (f.year && f.month && f.week_of_month && !f.day) {
    const std::int64_t first = days_from_civil(year, *f.month, 1);
    // Moves by whole weeks from the week that holds the month's first day, then to the weekday
    // asked for, counted from the first day's own weekday.
    epoch_day = first + (*f.week_of_month - week_of_month(first, rule)) * 7 +
                (std::max<std::int64_t>(local_day, 1) - localized_day_of_week(iso_day_of_week(first), rule));
    used_week_of_month = true;
  } else if (f.year && f.month && f.aligned_week && !f.day) {
    // Into the aligned week, then on to the day of the week asked for.
    std::int64_t day = days_from_civil(year, *f.month, 1) + (*f.aligned_week - 1) * 7;
    // Aligned week 2 starts on day 8; the date then moves forward 0 to 6 days to the weekday asked
    // for.
    if (local_day != 0) day += floor_mod(local_day - localized_day_of_week(iso_day_of_week(day), rule), 7);
    epoch_day = day;
    used_aligned = true;
  }
  const bool has_date = epoch_day || f.year || f.month || f.day || f.day_of_year;
  if (epoch_day) {
    // Day counts from a modified Julian day or a week-based year can fall outside the supported
    // years.
    if (*epoch_day < calendar::kMinDay || *epoch_day > calendar::kMaxDay) return fail("out of range");
    Civil c = civil_from_days(*epoch_day);
    p.year = c.year;
    p.month = c.month;
    p.day = c.day;
    // A year, month or day read as well must match the day found.
    if ((f.year && !put(f.year, c.year)) || (f.month && !put(f.month, c.month)) || (f.day && !put(f.day, c.day)))
      return fail("the fields name different days");
  } else if (has_date) {
    // What is not given counts from its first: "2020-10" is 2020-10-01.
    p.year = year;
    p.month = f.month.value_or(1);
    p.day = f.day.value_or(1);
    // "2023-02-30" fails here with a message about an invalid Date, rather than the general parse
    // message.
    if (p.day > calendar::days_in_month(p.year, p.month))
      return coercion_error("invalid Date " + std::string(text) + ": day " + std::to_string(p.day));
  }
  if (has_date) {
    // The fields not used must agree with the day found.
    const std::int64_t days = days_from_civil(p.year, p.month, p.day);
    const std::int64_t day_of_year = days - days_from_civil(p.year, 1, 1) + 1;
    const WeekDate week_date = week_based(days, rule);
    const bool agree = (!f.quarter || *f.quarter == (p.month - 1) / 3 + 1) &&
                       (!f.day_of_week || *f.day_of_week == iso_day_of_week(days)) &&
                       (local_day == 0 || local_day == localized_day_of_week(iso_day_of_week(days), rule)) &&
                       (!f.era || *f.era == (p.year >= 1 ? 1 : 0)) &&
                       (used_day_of_year || !f.day_of_year || *f.day_of_year == day_of_year) &&
                       (used_week || !f.week_year || *f.week_year == week_date.year) &&
                       (used_week || !f.week || *f.week == week_date.week) &&
                       (used_week_of_month || !f.week_of_month || *f.week_of_month == week_of_month(days, rule)) &&
                       (used_aligned || !f.aligned_week || *f.aligned_week == (p.day - 1) / 7 + 1);
    if (!agree) return fail("the fields name different days");
  }

  // The time of day.
  std::optional<std::int64_t> hour = f.hour;
  // k counts 1 to 24, so 24 becomes hour 0.
  if (f.clock_hour && !put(hour, *f.clock_hour % 24)) return fail("the hours differ");
  std::optional<std::int64_t> of_am_pm = f.hour_of_am_pm;
  // h counts 1 to 12, so 12 becomes 0 within its half of the day.
  if (f.clock_hour_of_am_pm && !put(of_am_pm, *f.clock_hour_of_am_pm % 12)) return fail("the hours differ");
  if (of_am_pm) {
    std::int64_t h = *of_am_pm;
    // The afternoon adds 12: "12 PM" gives 0 + 12 = 12.
    if (f.am_pm) h += *f.am_pm * 12;
    if (!put(hour, h)) return fail("the hours differ");
  }
  // An hour read on the 24-hour clock must lie in the half of the day that AM/PM names: hour 13
  // with AM fails.
  if (f.am_pm && hour && *hour / 12 != *f.am_pm) return fail("the hour and AM/PM differ");
  std::int64_t nano = f.nano.value_or(0);
  if (f.nano_of_day) {
    const std::int64_t t = *f.nano_of_day;
    // The nano of the day must agree with any hour, minute, second and nanosecond also read.
    if (!put(hour, t / 3600000000000) || !put(f.minute, t / 60000000000 % 60) || !put(f.second, t / 1000000000 % 60) ||
        (f.nano && *f.nano != t % 1000000000))
      return fail("the times differ");
    nano = t % 1000000000;
  }
  if (f.milli_of_day) {
    const std::int64_t t = *f.milli_of_day;
    if (!put(hour, t / 3600000) || !put(f.minute, t / 60000 % 60) || !put(f.second, t / 1000 % 60) ||
        (f.nano && *f.nano / 1000000 != t % 1000))
      return fail("the times differ");
    // A nanosecond field read as well is kept; it already had to match the milliseconds.
    if (!f.nano) nano = t % 1000 * 1000000;
  }
  // Any of hour, minute or second makes a time, even when the others are missing.
  const bool has_time = hour || f.minute || f.second;
  if (has_time) {
    p.hour = hour.value_or(0);
    p.minute = f.minute.value_or(0);
    p.second = static_cast<double>(f.second.value_or(0)) + static_cast<double>(nano) / 1e9;
  }
  // Text that gave only an offset, or only names such as a weekday, holds no date or time, and
  // fails.
  if (!has_date && !has_time) return fail("");
  p.kind = has_date && has_time ? TemporalKind::DateTime : has_date ? TemporalKind::Date : TemporalKind::Time;

  // The offset: given, or the zone's on that day and at that time.
  std::optional<std::int64_t> offset = f.offset;
  if (f.zone) {
    // The wall-clock time is expressed as milliseconds as if it were UTC, which getOffset reads as
    // local time when its local flag is set. A time without a date is taken on 1970-01-01.
    const double local_millis =
        (static_cast<double>(has_date ? days_from_civil(p.year, p.month, p.day) : 0) * calendar::kSecondsPerDay +
         static_cast<double>(p.hour * 3600 + p.minute * 60) + std::floor(p.second)) *
        1000;
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    f.zone->getOffset(local_millis, true, raw, dst, status);
    if (U_FAILURE(status)) return fail("time zone");
    // A standard name such as "PST" drops daylight saving even in summer, and a daylight name adds
    // the zone's saving even in winter.
    if (f.zone_time == UTZFMT_TIME_TYPE_STANDARD) dst = 0;
    if (f.zone_time == UTZFMT_TIME_TYPE_DAYLIGHT && dst == 0) dst = f.zone->getDSTSavings();
    // ICU gives milliseconds; the offset is kept in seconds.
    offset = (static_cast<std::int64_t>(raw) + dst) / 1000;
  }
  if (offset) {
    p.offset_seconds = *offset;
    // Zero is "Z"; other offsets are "+HH:MM", with seconds only when not zero.
    p.offset = *offset == 0 ? std::string("Z") : offset_text(*offset, true, true, true, "Z");
  }
  return p;
}

}  // namespace

Result<std::string> format_with_pattern(const Parts& parts, std::string_view pattern,
                                        const std::optional<std::string>& locale) {
  // The pattern is compiled on every call.
  auto pieces = KOLM_TRY(compile_pattern(pattern));
  Names& names = names_for(locale);
  const Moment moment = moment_of(parts);
  std::string out;
  const Piece* missing = nullptr;
  // The result is returned only if every required field could be printed; a missing field outside
  // any optional section becomes the error below.
  if (KOLM_TRY(print_pieces(out, pieces, 0, pieces.size(), moment, names, pattern, missing)) == Printed::Done)
    return out;
  // Names the letter that needed a part the value lacks, and which part it needed.
  const char letter = missing != nullptr ? missing->letter : '?';
  const char* what = std::string_view(kDateLetters).find(letter) != std::string_view::npos   ? "a date"
                     : std::string_view(kTimeLetters).find(letter) != std::string_view::npos ? "a time"
                                                                                             : "a time zone";
  return runtime_error("date pattern letter " + std::string(1, letter) + " needs " + what + ": " + std::string(pattern));
}

Result<Parts> parse_with_pattern(std::string_view text, std::string_view pattern,
                                 const std::optional<std::string>& locale) {
  auto pieces = KOLM_TRY(compile_pattern(pattern));
  Names& names = names_for(locale);
  // Reading starts at byte 0 of the text.
  Reader r{text};
  Parsed fields;
  // Every byte of the text must be read by the pattern; text left over is a failure.
  if (!parse_pieces(r, pieces, 0, pieces.size(), fields, names) || r.pos != text.size())
    return coercion_error("cannot parse '" + std::string(text) + "' with pattern " + std::string(pattern));
  // A day period without AM/PM tells which half of the day a 12-hour clock means.
  if (fields.day_period && !fields.am_pm && (fields.hour_of_am_pm || fields.clock_hour_of_am_pm)) {
    const auto& periods = day_periods(names, fields.day_period_width);
    // For h, 12 is read as 0, so h is always 0 to 11.
    const std::int64_t h = fields.hour_of_am_pm ? *fields.hour_of_am_pm : *fields.clock_hour_of_am_pm % 12;
    // The afternoon is chosen only when the period read is the name of hour h + 12 and not of hour
    // h. When both hours share the name, no AM/PM is set, and the hour stays in the morning half.
    if (h >= 0 && h < 12 && periods[static_cast<std::size_t>(h)] != *fields.day_period &&
        periods[static_cast<std::size_t>(h + 12)] == *fields.day_period)
      fields.am_pm = 1;
  }
  // The locale's week rule numbers the week fields the same way the formatter does.
  return resolve(fields, text, pattern, names.week);
}

}  // namespace kolm
