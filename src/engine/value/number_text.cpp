/*
 * Formats and parses numbers through ICU's DecimalFormat, and converts integers between radixes
 * with Boost's cpp_int. Formatters are built from a pattern, a locale tag and a rounding-mode
 * name, then cached per thread, and format_number and parse_number share that cache. Number values
 * reach ICU as their decimal text, and parsing keeps plain decimal results as text, so neither
 * direction goes through a double when the text suffices. Integer power and radix conversion give
 * up on inputs past kMaxRadixDigits.
 */
#include "value/number_text.hpp"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/parsepos.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "core/thread_heap.hpp"
#include "syntax/text.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

using BigInt = boost::multiprecision::cpp_int;

// Longer integers than this are refused: radix conversion is quadratic in
// the digit count.
constexpr std::size_t kMaxRadixDigits = 20000;

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

Result<icu::Locale> locale_of(const std::optional<std::string>& tag) {
  // An absent or empty tag means en-US. Underscores become hyphens, so "de_CH" reads as the BCP 47
  // tag "de-CH".
  if (!tag || tag->empty()) return icu::Locale("en", "US");
  std::string text = *tag;
  for (char& c : text)
    if (c == '_') c = '-';
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(text, status);
  // A tag ICU cannot parse, or one without a language part, is refused, and the error shows the
  // tag as given.
  if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return unsupported("locale " + *tag);
  // A language ICU has no data for would quietly fall back to the root
  // locale's symbols.
  std::int32_t count = 0;
  const icu::Locale* available = icu::NumberFormat::getAvailableLocales(count);
  for (std::int32_t i = 0; i < count; ++i)
    if (std::string_view(available[i].getLanguage()) == locale.getLanguage()) return locale;
  return unsupported("locale " + *tag);
}

Result<icu::DecimalFormat::ERoundingMode> rounding_of(const std::optional<std::string>& name) {
  if (!name || name->empty()) return icu::DecimalFormat::kRoundHalfEven;
  std::string upper;
  // Names are upper-cased in ASCII before matching, so "half_up" selects HALF_UP; any name outside
  // the table is an error naming it.
  for (char c : *name) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  static const std::pair<std::string_view, icu::DecimalFormat::ERoundingMode> kModes[] = {
      {"HALF_EVEN", icu::DecimalFormat::kRoundHalfEven}, {"HALF_UP", icu::DecimalFormat::kRoundHalfUp},
      {"HALF_DOWN", icu::DecimalFormat::kRoundHalfDown}, {"UP", icu::DecimalFormat::kRoundUp},
      {"DOWN", icu::DecimalFormat::kRoundDown},          {"CEILING", icu::DecimalFormat::kRoundCeiling},
      {"FLOOR", icu::DecimalFormat::kRoundFloor},        {"UNNECESSARY", icu::DecimalFormat::kRoundUnnecessary},
  };
  for (auto [mode_name, mode] : kModes)
    if (upper == mode_name) return mode;
  return runtime_error("unknown rounding mode " + *name);
}

// ICU keeps at most this many digits in each part of a pattern (and quietly
// drops or wraps what is past it), so a longer part is refused.
constexpr std::size_t kMaxPatternDigits = 999;

// The widest part (integer, fraction, significant or exponent digits) of
// a decimal pattern's positive half.
std::size_t widest_pattern_part(std::string_view pattern) {
  std::size_t integer = 0, fraction = 0, significant = 0, exponent = 0;
  enum { Integer, Fraction, Exponent } part = Integer;
  // A small scanner over the pattern. Quoted text and the character after '*' are skipped, '.'
  // switches to fraction digits, 'E' switches to exponent digits, and '@' counts as a significant
  // digit wherever it appears.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\'') {
      std::size_t end = pattern.find('\'', i + 1);
      // An unclosed quote ends the scan, so nothing after it is counted.
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '*') {
      ++i;  // the pad character that follows is no digit
    } else if (c == ';') {
      break;  // the negative half takes its digits from the positive one
    } else if (c == '.' && part == Integer) {
      part = Fraction;
    } else if (c == 'E') {
      part = Exponent;
    } else if (c == '@') {
      ++significant;
    } else if (is_ascii_digit(c) || c == '#') {
      // '#' counts in the fraction and the exponent but not in the integer part, so "#,##0.00"
      // gives integer 1 and fraction 2, and its widest part is 2.
      if (part == Exponent) ++exponent;
      else if (part == Fraction) ++fraction;
      else if (c != '#') ++integer;
    }
  }
  return std::max({integer, fraction, significant, exponent});
}

// The formatter for a pattern, locale and mode, made once per thread: a
// format inside a map over many records is built once.
Result<const icu::DecimalFormat*> formatter(const std::optional<std::string>& pattern,
                                            const std::optional<std::string>& locale_tag,
                                            const std::optional<std::string>& rounding) {
  thread_local std::unique_ptr<std::map<std::string, std::unique_ptr<icu::DecimalFormat>>> held;
  auto& cache = on_heap(held);
  // The key joins pattern, locale and rounding with NUL separators. The "p" prefix keeps an empty
  // pattern apart from no pattern ("-"), which selects the locale's general format.
  std::string key = (pattern ? "p" + *pattern : "-") + '\0' + locale_tag.value_or("") + '\0' + rounding.value_or("");
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();
  icu::Locale locale = KOLM_TRY(locale_of(locale_tag));
  auto mode = KOLM_TRY(rounding_of(rounding));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DecimalFormat> format;
  if (pattern) {
    if (widest_pattern_part(*pattern) > kMaxPatternDigits)
      return runtime_error("number pattern with more than " + std::to_string(kMaxPatternDigits) +
                           " digits in one part: " + shortened(*pattern));
    auto symbols = std::make_unique<icu::DecimalFormatSymbols>(locale, status);
    if (U_FAILURE(status)) return unsupported("locale " + locale_tag.value_or(""));
    UParseError where;
    // DecimalFormat takes ownership of the symbols, hence release(); an invalid pattern is
    // reported with its own text.
    format = std::make_unique<icu::DecimalFormat>(icu::UnicodeString::fromUTF8(*pattern), symbols.release(), where,
                                                  status);
    if (U_FAILURE(status)) return runtime_error("invalid number pattern " + *pattern);
  } else {
    // Without a pattern, the locale's general number format is used. It must be a DecimalFormat
    // for the rounding mode to be set, and ownership passes to format only after that check.
    std::unique_ptr<icu::NumberFormat> general(icu::NumberFormat::createInstance(locale, status));
    auto* decimal = dynamic_cast<icu::DecimalFormat*>(general.get());
    if (U_FAILURE(status) || decimal == nullptr) return unsupported("locale " + locale_tag.value_or(""));
    general.release();
    format.reset(decimal);
  }
  format->setRoundingMode(mode);
  // Once 64 formatters are held, the whole map is cleared before the new one is added, which
  // bounds memory when a script uses many patterns.
  if (cache.size() >= 64) cache.clear();
  return cache.emplace(std::move(key), std::move(format)).first->second.get();
}

// The digits of an optionally signed integer text in a radix, or nothing.
std::optional<BigInt> read_integer(std::string_view text, unsigned radix) {
  bool negative = false;
  // Only one leading sign is taken: "+12" and "-12" are read, but "--12" then fails on the second
  // '-'.
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A lone sign, or more than kMaxRadixDigits digits, gives nothing.
  if (text.empty() || text.size() > kMaxRadixDigits) return std::nullopt;
  // Whole chunks of digits at a time: one multiplication of the big number
  // per chunk rather than per digit.
  unsigned chunk_digits = 1;
  // The chunk scale grows while it stays within 2^56: radix 10 packs 16 digits, radix 16 packs 14
  // and radix 2 packs 56. So chunk * radix + d stays far inside 64 bits.
  std::uint64_t chunk_scale = radix;
  while (chunk_scale <= (std::uint64_t{1} << 56) / radix) {
    chunk_scale *= radix;
    ++chunk_digits;
  }
  BigInt n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint64_t chunk = 0, scale = 1;
    for (unsigned k = 0; k < chunk_digits && i < text.size(); ++k, ++i) {
      char c = text[i];
      unsigned d = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                   : c >= 'a' && c <= 'z' ? static_cast<unsigned>(c - 'a' + 10)
                   : c >= 'A' && c <= 'Z' ? static_cast<unsigned>(c - 'A' + 10)
                                          : 99;
      // Characters that are neither digits nor letters map to 99, above any radix up to 36. The
      // test therefore rejects them along with digits too large for the radix, so "19" in radix 8
      // fails on '9'.
      if (d >= radix) return std::nullopt;
      chunk = chunk * radix + d;
      scale *= radix;
    }
    // scale is the radix raised to the number of digits actually read, so a short last chunk
    // shifts n by fewer places: "12345" in radix 10 is one 5-digit chunk, giving n = 0 * 10^5 +
    // 12345.
    n = n * scale + chunk;
  }
  return negative ? BigInt(-n) : n;
}

std::string write_integer(BigInt n, unsigned radix) {
  if (n == 0) return "0";
  bool negative = n < 0;
  if (negative) n = -n;
  unsigned chunk_digits = 1;
  std::uint64_t chunk_scale = radix;
  while (chunk_scale <= (std::uint64_t{1} << 56) / radix) {
    chunk_scale *= radix;
    ++chunk_digits;
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string reversed;
  // Each big-number division by the chunk scale yields one chunk of digits, written least
  // significant first.
  const BigInt scale = chunk_scale;
  while (n > 0) {
    BigInt q, r;
    boost::multiprecision::divide_qr(n, scale, q, r);
    auto chunk = r.convert_to<std::uint64_t>();
    n = std::move(q);
    // Every chunk but the last writes exactly chunk_digits digits, zeros included. The last one,
    // with n now 0, stops once its value runs out, so no leading zeros appear: 255 in radix 16
    // gives "ff".
    for (unsigned k = 0; k < chunk_digits && (n > 0 || chunk > 0); ++k) {
      reversed.push_back(kDigits[chunk % radix]);
      chunk /= radix;
    }
  }
  // The sign is pushed last so that it comes first after the reversal.
  if (negative) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

Result<unsigned> radix_of(const Value& radix) {
  double x = KOLM_TRY(numeric_value(radix));
  // NaN becomes 0, and other values are clamped to 0..4294967295 and truncated before the 2..36
  // check. So 16.9 is radix 16, while -5 and NaN fail.
  double clamped = std::isnan(x) ? 0 : std::trunc(std::min(std::max(x, 0.0), 4294967295.0));
  if (clamped < 2 || clamped > 36) return runtime_error("radix " + as_dataweave_string(radix));
  return static_cast<unsigned>(clamped);
}

// At most one leading minus, then at least one decimal digit and nothing else, so "+1", "2.0" and
// "1e3" do not count as integers here.
bool is_integer_text(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<Value> integer_power(const Value& base, const Value& exponent) {
  if (!base.is_number() || !exponent.is_number()) return std::nullopt;
  const std::string& b = base.number_text();
  const std::string& e = exponent.number_text();
  // Only exponents of at most 9 digits with no sign pass, so stoul cannot overflow; any other
  // operands give nothing.
  if (!is_integer_text(b) || !is_integer_text(e) || e.starts_with('-') || e.size() > 9) return std::nullopt;
  auto n = read_integer(b, 10);
  if (!n) return std::nullopt;
  unsigned long power = std::stoul(e);
  // The result has about power * bits(base) bits; keep it to the radix bound.
  std::size_t bits = boost::multiprecision::msb(boost::multiprecision::abs(*n) + 1) + 1;
  if (static_cast<double>(bits) * static_cast<double>(power) > kMaxRadixDigits * 3.33) return std::nullopt;
  BigInt result = boost::multiprecision::pow(*n, static_cast<unsigned>(power));
  return Value::number(result.str());
}

Result<std::string> format_number(const Value& number, std::string_view pattern,
                                  const std::optional<std::string>& locale,
                                  const std::optional<std::string>& rounding) {
  const icu::DecimalFormat* format = KOLM_TRY(formatter(std::string(pattern), locale, rounding));
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out;
  if (number.is_number()) {
    // The decimal text as written, so no binary rounding creeps in.
    const std::string& text = number.number_text();
    format->format(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), out, nullptr, status);
  } else {
    double x = KOLM_TRY(numeric_value(number));
    format->format(x, out, nullptr, status);
  }
  // Under the UNNECESSARY rounding mode, ICU reports U_FORMAT_INEXACT_ERROR when digits would be
  // dropped; this is reported as a rounding error rather than as a bad pattern.
  if (status == U_FORMAT_INEXACT_ERROR) return runtime_error("rounding needed for " + as_dataweave_string(number));
  if (U_FAILURE(status)) return runtime_error("invalid number pattern " + std::string(pattern));
  return to_utf8(out);
}

Result<Value> parse_number(std::string_view text, const std::optional<std::string>& pattern,
                           const std::optional<std::string>& locale) {
  const icu::DecimalFormat* format = KOLM_TRY(formatter(pattern, locale, std::nullopt));
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::Formattable result;
  icu::ParsePosition position(0);
  format->parse(input, result, position);
  auto refuse = [&] { return coercion_error("cannot coerce string '" + std::string(text) + "' to Number"); };
  // The whole input must be consumed with no error index, so "12abc" is refused rather than read
  // as 12.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return refuse();
  UErrorCode status = U_ZERO_ERROR;
  // The result is read as ICU's decimal text, which keeps every digit.
  icu::StringPiece decimal = result.getDecimalNumber(status);
  if (U_FAILURE(status)) return refuse();
  std::string digits(decimal.data(), static_cast<std::size_t>(decimal.size()));
  // Plain decimal text is kept as it is; other spellings go through a double.
  bool plain = !digits.empty() && digits.find_first_not_of("-0123456789.") == std::string::npos;
  if (plain) return Value::number(std::move(digits));
  // Decimal output with an exponent or any other character goes through getDouble instead, then
  // through nonfinite_number_result.
  double x = result.getDouble(status);
  if (U_FAILURE(status)) return refuse();
  return nonfinite_number_result(x);
}

Result<Value> to_radix_number(const Value& value, const Value& radix) {
  // Null passes through as null. Otherwise the value's text is trimmed, read in base 10 and
  // written in the target radix as a string, so 255 with radix 16 gives "ff".
  if (value.is_null()) return Value();
  unsigned base = KOLM_TRY(radix_of(radix));
  std::string text = as_dataweave_string(value);
  auto n = read_integer(trim(text), 10);
  if (!n) return runtime_error("toRadixNumber(" + text + ")");
  return Value::string(write_integer(std::move(*n), base));
}

Result<Value> from_radix_number(const Value& value, const Value& radix) {
  // The inverse conversion: the text is read in the given radix and returned as a base-10 number,
  // so "ff" with radix 16 gives 255. A digit outside the radix gives an error that names both
  // arguments.
  if (value.is_null()) return Value();
  unsigned base = KOLM_TRY(radix_of(radix));
  std::string text = as_dataweave_string(value);
  auto n = read_integer(trim(text), base);
  if (!n) return runtime_error("fromRadixNumber(" + text + ", " + as_dataweave_string(radix) + ")");
  return Value::number(write_integer(std::move(*n), 10));
}

}  // namespace kolm
