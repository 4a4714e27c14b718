/*
 * Reads and writes the date, time and period markers. parse_date and parse_time split ISO-like
 * text into parts, and temporal_from_value classifies a Temporal marker or a plain string as
 * datetime, date or time; temporal_value builds such a marker. period_from_value reads a period
 * marker, rejecting it if any field is malformed, and period_value writes the fields back with the
 * ISO text from period_to_string.
 */
#include "value/temporal_markers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"

namespace kolm {
namespace {

// Two bytes: two digits, or a sign and one digit.
std::optional<std::int64_t> two_place_field(std::string_view f) {
  // Callers pass exactly two bytes: "07" gives 7, "+5" gives 5 and "-3" gives -3, each returned as
  // written.
  if (is_ascii_digit(f[0]) && is_ascii_digit(f[1])) return (f[0] - '0') * 10 + (f[1] - '0');
  if ((f[0] == '+' || f[0] == '-') && is_ascii_digit(f[1])) return f[0] == '-' ? -(f[1] - '0') : f[1] - '0';
  return std::nullopt;
}

std::optional<double> time_field(std::string_view text) {
  // Time fields use the float syntax, so "1.5" is accepted, while infinities and NaN are refused.
  auto x = parse_float_string(text);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

// Field of a period marker: absent is 0, a number its value, anything else
// means the marker is malformed.
bool period_field(const Value& period, std::string_view key, double& out) {
  const Value* v = period.fields().find(key);
  if (v == nullptr) {
    out = 0;
    return true;
  }
  if (!v->is_number()) return false;
  auto x = parse_number_text(v->number_text());
  if (!x) return false;
  out = *x;
  return true;
}

// Years or months of a period marker: whole numbers written exactly, so
// read exactly (a double would round the largest ones).
bool period_whole_field(const Value& period, std::string_view key, std::int64_t& out) {
  const Value* v = period.fields().find(key);
  if (v == nullptr) {
    out = 0;
    return true;
  }
  if (!v->is_number()) return false;
  const std::string& text = v->number_text();
  // from_chars must use up the whole text, so "12" reads but "12.0" or "1e3" makes the marker
  // malformed.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

Value period_number(double x) {
  auto v = number_result(x);
  return v.ok() ? std::move(v).value() : nonfinite_number_result(x);
}

}  // namespace

std::optional<DateParts> parse_date(std::string_view text) {
  // Only the first ten bytes are read as YYYY-MM-DD; anything after them is not checked here.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  std::string_view y = text.substr(0, 4);
  std::int64_t year = 0;
  // A four-byte year may begin with a sign followed by three digits: "-001" gives -1.
  bool sign = y[0] == '+' || y[0] == '-';
  for (std::size_t i = sign ? 1 : 0; i < 4; ++i) {
    if (!is_ascii_digit(y[i])) return std::nullopt;
    year = year * 10 + (y[i] - '0');
  }
  if (y[0] == '-') year = -year;
  auto month = two_place_field(text.substr(5, 2));
  auto day = two_place_field(text.substr(8, 2));
  if (!month || !day) return std::nullopt;
  return DateParts{year, *month, *day};
}

bool is_timezone_offset(std::string_view t) {
  return t.size() == 6 && (t[0] == '+' || t[0] == '-') && is_ascii_digit(t[1]) && is_ascii_digit(t[2]) &&
         t[3] == ':' && is_ascii_digit(t[4]) && is_ascii_digit(t[5]);
}

std::optional<TimeParts> parse_time(std::string_view text) {
  std::string offset;
  // Worked: "12:30:15.5+02:00" keeps offset "+02:00" and leaves "12:30:15.5", while a written
  // "+00:00" is stored as "Z".
  if (!text.empty() && text.back() == 'Z') {
    offset = "Z";
    text.remove_suffix(1);
  } else if (text.size() >= 6 && is_timezone_offset(text.substr(text.size() - 6))) {
    std::string_view written = text.substr(text.size() - 6);
    offset = written == "+00:00" ? "Z" : std::string(written);
    text.remove_suffix(6);
  }
  std::size_t c1 = text.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  // Without a second colon the minute runs to the end and seconds stay 0; with one, everything
  // after it must read as seconds.
  std::size_t c2 = text.find(':', c1 + 1);
  std::string_view h = text.substr(0, c1);
  std::string_view m = text.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1);
  auto hour = time_field(h);
  auto minute = time_field(m);
  if (!hour || !minute) return std::nullopt;
  double second = 0;
  if (c2 != std::string_view::npos) {
    auto s = time_field(text.substr(c2 + 1));
    if (!s) return std::nullopt;
    second = *s;
  }
  return TimeParts{*hour, *minute, second, std::move(offset)};
}

std::optional<Temporal> temporal_from_value(const Value& value) {
  if (value.is(Kind::Temporal)) {
    const Value* kind = value.fields().find("kind");
    const Value* text = value.fields().find("value");
    if (kind == nullptr || text == nullptr || !kind->is_string() || !text->is_string()) return std::nullopt;
    return Temporal{kind->str(), text->str()};
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view s = value.str();
  std::size_t t = s.find('T');
  // The T test comes first; a string whose part after T is not a time can still match parse_date
  // below as a date, since only its first ten bytes are read.
  if (t != std::string_view::npos && parse_date(s.substr(0, t)) && parse_time(s.substr(t + 1)))
    return Temporal{"datetime", value.str()};
  if (parse_date(s)) return Temporal{"date", value.str()};
  if (parse_time(s)) return Temporal{"time", value.str()};
  return std::nullopt;
}

Value temporal_value(std::string_view kind, std::string text) {
  ObjectMap fields;
  fields.set("kind", Value::string(std::string(kind)));
  fields.set("value", Value::string(std::move(text)));
  return Value::with_fields(Kind::Temporal, std::move(fields));
}

std::optional<Period> period_from_value(const Value& value) {
  if (!value.is(Kind::Period)) return std::nullopt;
  Period p;
  if (!period_whole_field(value, "years", p.years) || !period_whole_field(value, "months", p.months) ||
      !period_field(value, "days", p.days) || !period_field(value, "hours", p.hours) ||
      !period_field(value, "minutes", p.minutes) || !period_field(value, "seconds", p.seconds))
    return std::nullopt;
  if (const Value* date_based = value.fields().find("dateBased")) {
    if (!date_based->is_bool()) return std::nullopt;
    p.date_based = date_based->as_bool();
  }
  return p;
}

std::string compact_number(double x) {
  if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x < 0 ? "-inf" : "inf");
  // Fixed notation: an ISO period has no exponent form. The largest double
  // needs 309 integer digits.
  char buf[400];
  // Twelve decimals, then trailing zeros and a bare point are trimmed: 1.5 gives "1.5", 3.0 gives
  // "3", and a tiny negative rounding to "-0" is written "0".
  int n = std::snprintf(buf, sizeof buf, "%.12f", x);
  std::string text(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

std::string period_to_string(const Period& p) {
  std::string out = "P";
  if (p.date_based) {
    if (p.years != 0) out += std::to_string(p.years) + "Y";
    if (p.months != 0) out += std::to_string(p.months) + "M";
    // Days are written when nothing else was, so an empty date-based period is "P0D".
    if (p.days != 0 || out.size() == 1) out += compact_number(p.days) + "D";
    return out;
  }
  out += "T";
  // Days fold into seconds, and the total splits into hours, minutes and seconds, each carrying
  // the total's sign: a day and thirty minutes is 88200 seconds, giving "PT24H30M"; minus 90
  // seconds gives "PT-1M-30S"; zero gives "PT0S".
  double total = p.days * 86400 + p.hours * 3600 + p.minutes * 60 + p.seconds;
  double sign = total < 0 ? -1 : 1;
  double rest = std::fabs(total);
  double hours = std::floor(rest / 3600);
  rest -= hours * 3600;
  double minutes = std::floor(rest / 60);
  rest -= minutes * 60;
  if (hours != 0) out += compact_number(sign * hours) + "H";
  if (minutes != 0) out += compact_number(sign * minutes) + "M";
  if (rest != 0 || out.size() == 2) out += compact_number(sign * rest) + "S";
  return out;
}

Value period_value(const Period& p) {
  ObjectMap map;
  // Years and months are written from the exact integers so that large ones are not rounded; the
  // other fields go through period_number.
  map.set("years", Value::number(std::to_string(p.years)));
  map.set("months", Value::number(std::to_string(p.months)));
  map.set("days", period_number(p.days));
  map.set("hours", period_number(p.hours));
  map.set("minutes", period_number(p.minutes));
  map.set("seconds", period_number(p.seconds));
  map.set("dateBased", Value::boolean(p.date_based));
  map.set("text", Value::string(period_to_string(p)));
  return Value::with_fields(Kind::Period, std::move(map));
}

}  // namespace kolm
