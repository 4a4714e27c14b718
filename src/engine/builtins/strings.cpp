/*
 * Implements the text built-ins and the text helpers they share: counting UTF-8 characters and
 * converting character positions to byte offsets, case mapping through ICU, regex search and
 * replacement through RE2, word-form conversions, padding, and edit distances. Arguments arrive as
 * Values. TextArg borrows a string's bytes or renders any other kind, and count_argument rounds
 * numeric counts and saturates them to 64 bits. Long loops poll the interrupt check and the text
 * size limit, so a huge input stops early; a walk cut short by a stop leaves a partial result that
 * the caller's run discards. Most functions give null for a null first argument.
 */
#include "builtins/strings.hpp"

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "core/interrupt.hpp"
#include "eval/selectors.hpp"
#include "eval/regex_cache.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// TextArg: the text of an argument, borrowed from a string value and rendered
// with as_dataweave_string for anything else.
class TextArg {
 public:
  // A string value is viewed in place with no copy, so the value must outlive the TextArg; any
  // other kind is rendered into owned_ and view_ points into that.
  explicit TextArg(const Value& value) {
    if (value.is_string()) {
      view_ = value.str();
    } else {
      owned_ = as_dataweave_string(value);
      view_ = owned_;
    }
  }
  // Copying is deleted because view_ may point into this object's own owned_; a copy would go on
  // viewing the source's buffer.
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

Value string_value(std::string_view text) { return Value::string(std::string(text)); }
Value count_value(std::int64_t n) { return Value::number(std::to_string(n)); }

// NaN gives 0, and values at or past the int64 bounds clamp to them, because casting an
// out-of-range double to an integer is undefined. For example, 1e30 gives INT64_MAX.
std::int64_t saturating_integer(double x) {
  if (std::isnan(x)) return 0;
  // The literal rounds to 2^63 as a double, so >= catches every value too large for the cast.
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

enum class Rounding { Truncate, Floor, Ceiling };

// Rounding comes before the clamp. For example, 2.7 gives 2 when truncated or floored and 3 at
// ceiling, while -2.7 gives -2 truncated and -3 floored.
Result<std::int64_t> count_argument(const Value& value, Rounding rounding) {
  double x = KOLM_TRY(numeric_value(value));
  switch (rounding) {
    case Rounding::Truncate: x = std::trunc(x); break;
    case Rounding::Floor: x = std::floor(x); break;
    case Rounding::Ceiling: x = std::ceil(x); break;
  }
  return saturating_integer(x);
}

// Calls f(code point, byte offset, byte width) for each character. A long
// text polls the interrupt check as it goes and stops short once a stop is
// asked for; the run is void then (the engine's entry sees the stop), so
// the short result goes nowhere.
template <class F>
void for_each_char(std::string_view text, F&& f) {
  // The walk polls about once every 16 KiB of bytes.
  constexpr std::size_t kStride = 1 << 14;
  std::size_t pos = 0;
  std::size_t next_poll = kStride;
  while (pos < text.size()) {
    std::size_t width = 1;
    // An ASCII byte is its own code point with width 1; any other lead byte goes to decode_utf8,
    // which sets width.
    char32_t c = static_cast<unsigned char>(text[pos]) < 0x80 ? static_cast<char32_t>(text[pos])
                                                              : decode_utf8(text, pos, width);
    f(c, pos, width);
    pos += width;
    if (pos >= next_poll) {
      // The next poll is set from the current position, so a multibyte character crossing the mark
      // delays the poll slightly but never skips it.
      next_poll = pos + kStride;
      if (!poll_interrupt_bytes(kStride * 8).ok()) return;
    }
  }
}

// Stops at the first character that fails. An empty text gives true, which is why the is*
// functions that need a character test for emptiness first. Unlike for_each_char, this walk never
// polls.
template <class Pred>
bool every_char(std::string_view text, Pred pred) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t width = 1;
    char32_t c = decode_utf8(text, pos, width);
    if (!pred(c)) return false;
    pos += width;
  }
  return true;
}

// Whole-text case mapping in pieces of about a megabyte, polling the
// interrupt check between them.
// map_case_into(text, upper, out): out becomes text case-mapped.
Status map_case_into(std::string_view text, bool upper, std::string& out) {
  // Pieces are 1 MiB, so the interrupt check and the size limit are checked at least once per
  // megabyte.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // ASCII, the usual text, in one pass that also finds out whether it is:
  // read from the text and written to out (reading back the bytes a copy
  // has just written stalls).
  out.assign(text.size(), '\0');
  // The unsigned difference u - from is below 26 only for letters of the other case. For upper,
  // 'c' (99) - 97 = 2, so 0x20 is flipped and it becomes 'C'; a byte below 'a' wraps to a large
  // value and is copied as is.
  const unsigned char from = upper ? 'a' : 'A';
  // Every byte is ORed into seen. One byte with the high bit set makes seen at least 0x80, which
  // ends the loop after the current piece and sends the text to ICU.
  unsigned char seen = 0;
  char* to = out.data();
  for (std::size_t begin = 0; begin < text.size() && seen < 0x80; begin += kPiece) {
    const std::size_t end = std::min(text.size(), begin + kPiece);
    for (std::size_t i = begin; i < end; ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      seen |= u;
      to[i] = static_cast<char>(static_cast<unsigned char>(u - from) < 26 ? u ^ 0x20 : u);
    }
    KOLM_CHECK(poll_interrupt_bytes(end - begin));
  }
  // The text was all ASCII, so out already holds the whole mapped text.
  if (seen < 0x80) return {};
  // Non-ASCII text: the ASCII attempt is thrown away and the text is mapped again from the start
  // with ICU.
  out.clear();
  out.reserve(text.size());
  // The root locale gives locale-independent mappings; language-specific rules such as Turkish
  // dotted and dotless i are not applied.
  const icu::Locale& root = icu::Locale::getRoot();
  while (!text.empty()) {
    // A piece ends after a line break or a blank, where no case mapping
    // looks across (a final sigma does at most to the next word); a text
    // without one is taken on to the next.
    std::size_t cut = std::min(text.size(), kPiece);
    // The search for a blank starts at the 1 MiB mark and the cut goes just past it. For example,
    // in a 3 MiB text with a space 5 bytes after the mark, the cut is at 1 MiB + 6.
    if (cut < text.size()) {
      std::size_t blank = text.find_first_of(" \t\n", cut);
      cut = blank == std::string_view::npos ? text.size() : blank + 1;
    }
    std::size_t done = 0;
    while (done < cut) {
      // ICU's lengths are 32-bit: a piece too long for them is cut at a
      // character boundary.
      std::size_t n = std::min(cut - done, std::size_t{1} << 30);
      // The loop backs up over at most three UTF-8 continuation bytes (top bits 10) so that the
      // piece does not end inside a character.
      for (int back = 0; back < 3 && done + n < text.size() && (static_cast<unsigned char>(text[done + n]) & 0xC0) == 0x80;
           ++back)
        --n;
      icu::UnicodeString piece =
          icu::UnicodeString::fromUTF8(icu::StringPiece(text.data() + done, static_cast<std::int32_t>(n)));
      if (upper) {
        piece.toUpper(root);
      } else {
        piece.toLower(root);
      }
      // toUTF8String appends to out, so the mapped pieces join in order.
      piece.toUTF8String(out);
      done += n;
    }
    // The size is checked after each piece, so an oversized result stops before the next piece is
    // mapped.
    KOLM_CHECK(check_text_size(upper ? "upper result" : "lower result", out.size()));
    KOLM_CHECK(poll_interrupt_bytes(cut * 4));
    text.remove_prefix(cut);
  }
  return {};
}

std::string map_case(std::string_view text, bool upper) {
  // On a stop or an oversized result the text comes back empty, and callers of to_upper_text and
  // to_lower_text cannot tell this from an empty input.
  std::string out;
  if (!map_case_into(text, upper, out).ok()) out.clear();
  return out;
}

void append_case_mapped(std::string& out, char32_t c, bool upper) {
  // ASCII letters are shifted by 32 inline. Any other code point goes through ICU's full mapping
  // for the root locale, where one character may map to several; for example, ß in upper case is
  // "SS".
  if (c < 0x80) {
    char a = static_cast<char>(c);
    if (upper && a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (!upper && a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    out.push_back(a);
    return;
  }
  icu::UnicodeString one(static_cast<UChar32>(c));
  if (upper) {
    one.toUpper(icu::Locale::getRoot());
  } else {
    one.toLower(icu::Locale::getRoot());
  }
  one.toUTF8String(out);
}

bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

// drop_last_chars("cities", 3) -> "cit".
std::string_view drop_last_chars(std::string_view text, std::size_t n) {
  // Counts in characters, not bytes. For "cities" with n = 3, the cut is at character 3, giving
  // "cit". When n is at least the count, the result is empty.
  std::size_t count = char_count(text);
  return text.substr(0, char_offset(text, count > n ? count - n : 0));
}

// replace_literal(text, target, replacement): every non-overlapping
// occurrence, left to right; target must not be empty.
Result<std::string> replace_literal(std::string_view text, std::string_view target, std::string_view replacement) {
  // The output is reserved at the input's size, which is enough when a replacement is no longer
  // than its target.
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Each search starts after the previous hit, so hits never overlap; for example, "aaaa" with
  // target "aa" gives two hits.
  for (std::size_t hit; (hit = text.find(target, pos)) != std::string_view::npos; pos = hit + target.size()) {
    out.append(text, pos, hit - pos);
    out.append(replacement);
    // The size limit is checked after each replacement, so a growing result stops early rather
    // than at the end.
    KOLM_CHECK(check_text_size("replace result", out.size()));
    KOLM_CHECK(poll_interrupt_bytes(hit - pos));
  }
  // Copies the tail after the last hit, or the whole text when nothing was found.
  out.append(text, pos);
  return out;
}

// Segment of a regex replacement: literal text, or a capture group.
struct ReplacementPart {
  // A part with group -1 is literal text; a part with group >= 0 stands for that capture group of
  // each match.
  std::string literal;
  int group = -1;
};

// Parses the replacement once per call, turning "$$", "$n", "${name}" and "$name" into parts, so
// that each match only walks the list. A reference to a group the regex lacks is a runtime error.
Result<std::vector<ReplacementPart>> parse_replacement(std::string_view replacement, const re2::RE2& re) {
  std::vector<ReplacementPart> parts;
  auto literal = [&](std::string_view text) {
    // Adjacent literal text is merged into the last part; a new part starts only after a group
    // part.
    if (parts.empty() || parts.back().group >= 0) parts.push_back({});
    parts.back().literal.append(text);
  };
  auto missing = [&](std::string_view group) -> DwError {
    return runtime_error("replace: the replacement " + std::string(replacement) + " names no group " + std::string(group) + " of the regex");
  };
  auto named = [&](std::string_view name) -> int {
    const auto& names = re.NamedCapturingGroups();
    auto it = names.find(std::string(name));
    return it == names.end() ? -1 : it->second;
  };
  // The group count excludes group 0, so "$0" always passes the check and stands for the whole
  // match.
  const int groups = re.NumberOfCapturingGroups();
  std::size_t i = 0;
  while (i < replacement.size()) {
    std::size_t dollar = replacement.find('$', i);
    if (dollar == std::string_view::npos) {
      literal(replacement.substr(i));
      break;
    }
    literal(replacement.substr(i, dollar - i));
    i = dollar + 1;
    // A "$" at the very end of the replacement is kept as a literal.
    if (i >= replacement.size()) {
      literal("$");
      break;
    }
    char next = replacement[i];
    if (next == '$') {
      literal("$");
      ++i;
    } else if (is_ascii_digit(next)) {
      // Digits are taken while they still name an existing group, so "$10"
      // with one group is group 1 followed by "0".
      int group = next - '0';
      // A first digit above the group count is an error, e.g. "$3" when the regex has two groups.
      if (group > groups) return missing(replacement.substr(i, 1));
      ++i;
      // With 12 groups, "$12" is group 12. With 5 groups it is group 1 followed by a literal "2",
      // because 12 would name no group.
      while (i < replacement.size() && is_ascii_digit(replacement[i]) &&
             group * 10 + (replacement[i] - '0') <= groups) {
        group = group * 10 + (replacement[i] - '0');
        ++i;
      }
      parts.push_back({{}, group});
    } else if (next == '{') {
      // An unclosed "${" is reported with everything after the "$" as the missing name.
      std::size_t close = replacement.find('}', i);
      if (close == std::string_view::npos) return missing(replacement.substr(i));
      std::string_view name = replacement.substr(i + 1, close - i - 1);
      int group = named(name);
      if (group < 0) return missing(name);
      parts.push_back({{}, group});
      i = close + 1;
    } else if (is_ascii_alpha(next) || next == '_') {
      // A bare name takes the longest run of identifier characters, so "$year-" names "year" and
      // leaves "-" for the next part.
      std::size_t end = i;
      while (end < replacement.size() && (is_ascii_alnum(replacement[end]) || replacement[end] == '_')) ++end;
      std::string_view name = replacement.substr(i, end - i);
      int group = named(name);
      if (group < 0) return missing(name);
      parts.push_back({{}, group});
      i = end;
    } else {
      // Any other character after "$" keeps the "$" literal. i is not advanced, so that character
      // is read again as ordinary text.
      literal("$");
    }
  }
  return parts;
}

bool is_dasherize_separator(char32_t c) { return c == '_' || is_unicode_white_space(c); }
bool is_underscore_separator(char32_t c) { return c == '-' || is_unicode_white_space(c); }

// split_at_white_space("  a  b ") -> {"a", "b"}.
std::vector<std::string_view> split_at_white_space(std::string_view text) {
  // start is npos between words and holds the byte offset of the current word inside one.
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for_each_char(text, [&](char32_t c, std::size_t pos, std::size_t) {
    if (is_unicode_white_space(c)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
  });
  // Adds the last word when the text does not end in white space.
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

Value string_array(const std::vector<std::string_view>& pieces) {
  // The result array is reserved at the full count, and the polls in the loop can end it early.
  Array items;
  items.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    // A stop asked for ends the list short; the run it is part of is void.
    if (!poll_building(items).ok()) break;
    items.push_back(string_value(piece));
  }
  return Value::array(std::move(items));
}

std::string singular_form(std::string_view t) {
  // The lower-cased copy decides which rule applies, while the result is cut from t, which keeps
  // its original case. The rules are tried in order, so "buses" meets the "ses" rule and becomes
  // "bus" before the -us rule could keep it whole. "cities" becomes "city" and "boxes" becomes
  // "box".
  std::string l = to_lower_text(t);
  std::string_view lv = l;
  if (lv.size() > 2 && ends_with(lv, "ies") && char_count(t) > 3) return std::string(drop_last_chars(t, 3)) + "y";
  if (ends_with(lv, "ses") || ends_with(lv, "xes") || ends_with(lv, "zes")) return std::string(drop_last_chars(t, 2));
  // Words ending in -us and -sis are singular already: "bus", "status",
  // "analysis" must not lose their s.
  if (ends_with(lv, "us") || ends_with(lv, "sis")) return std::string(t);
  // Three-byte words lose a single final s, e.g. "ups" becomes "up", while "ss" endings stay.
  if (lv.size() == 3) {
    if (!ends_with(lv, "s") || ends_with(lv, "ss")) return std::string(t);
    return std::string(drop_last_chars(t, 1));
  }
  // "churches" becomes "church" and "dishes" becomes "dish".
  if (lv.size() > 3 && (ends_with(lv, "ches") || ends_with(lv, "shes"))) return std::string(drop_last_chars(t, 2));
  // Otherwise only a single final s is dropped: "cats" becomes "cat", while "class" and the empty
  // text stay unchanged.
  if (lv.empty() || !ends_with(lv, "s") || ends_with(lv, "ss")) return std::string(t);
  return std::string(drop_last_chars(t, 1));
}

// pad(value, size, pad, left): the padding of leftPad and rightPad.
Result<Value> pad_text(const Value& value, const Value& size, const Value& pad, bool left, std::string_view name) {
  // The target is truncated. A target no longer than the text leaves the text unchanged; a null
  // pad pads with a space, and an empty pad leaves the text unchanged. For leftPad("ab", 7,
  // "xyz"): missing = 5, cycles = 1, rest = 2, giving "xyz" + "xy" + "ab" = "xyzxyab".
  if (value.is_null()) return Value();
  std::int64_t target = KOLM_TRY(count_argument(size, Rounding::Truncate));
  TextArg text(value);
  std::size_t length = char_count(text.view());
  // The comparison is in characters, so "é" counts as 1 even though it takes two bytes.
  if (target <= 0 || static_cast<std::uint64_t>(target) <= length) return string_value(text.view());
  std::string pad_owned = pad.is_null() ? std::string(" ") : as_dataweave_string(pad);
  if (pad_owned.empty()) return string_value(text.view());
  std::vector<char32_t> pad_chars = code_points(pad_owned);
  std::uint64_t missing = static_cast<std::uint64_t>(target) - length;
  std::uint64_t cycles = missing / pad_chars.size();
  std::uint64_t rest = missing % pad_chars.size();
  // The leftover pad characters are turned into a byte length, so a multibyte pad is never cut
  // inside a character.
  std::size_t rest_bytes = char_offset(pad_owned, rest);
  // The product is taken in 128 bits so that a huge count cannot wrap around before the size check
  // sees it.
  KOLM_CHECK(check_text_size(std::string(name) + " result",
                             text.view().size() + static_cast<unsigned __int128>(cycles) * pad_owned.size()));
  std::string out;
  out.reserve(text.view().size() + cycles * pad_owned.size() + rest_bytes);
  if (!left) out.append(text.view());
  // A one-byte pad is written in a single fill rather than once per cycle.
  if (pad_owned.size() == 1) {
    out.append(static_cast<std::size_t>(cycles), pad_owned[0]);
  } else {
    for (std::uint64_t i = 0; i < cycles; ++i) out.append(pad_owned);
  }
  out.append(pad_owned, 0, rest_bytes);
  if (left) out.append(text.view());
  return Value::string(std::move(out));
}

}  // namespace

// ---- shared text helpers ----

Result<std::string> as_string(const Value& value) {
  // Scalars render directly, and null becomes the text "null". Any other kind is first collapsed
  // as an XML-like value and converted again.
  switch (value.kind()) {
    case Kind::Null: return std::string("null");
    case Kind::Bool: return std::string(value.as_bool() ? "true" : "false");
    case Kind::Number: return value.number_text();
    case Kind::String: return value.str();
    default: break;
  }
  Value collapsed = collapse_xml_like_value(value);
  // The collapse gave back the same value, kind and identity alike, so the value has no text form;
  // stopping here also keeps the recursion from running forever.
  if (collapsed.kind() == value.kind() && collapsed.identity() == value.identity())
    return coercion_error("cannot coerce " + diagnostic_text(value) + " to string");
  return as_string(collapsed);
}

std::size_t char_count(std::string_view text) {
  // The count is taken through for_each_char, so a stop asked for during a long text cuts it
  // short.
  std::size_t count = 0;
  for_each_char(text, [&](char32_t, std::size_t, std::size_t) { ++count; });
  return count;
}

std::size_t char_offset(std::string_view text, std::size_t position) {
  // Gives the byte offset of the position-th character, clamped to the text's size. In "héllo",
  // position 2 is at byte 3 because é takes two bytes.
  std::size_t pos = 0;
  while (position > 0 && pos < text.size()) {
    std::size_t width = 1;
    if (static_cast<unsigned char>(text[pos]) >= 0x80) decode_utf8(text, pos, width);
    pos += width;
    --position;
  }
  return pos;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  // The byte count is an upper bound on the number of code points, since each character takes at
  // least one byte.
  out.reserve(text.size());
  for_each_char(text, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
  return out;
}

Result<const re2::RE2*> compile_regex(std::string_view pattern) {
  std::string error;
  // Patterns come from the shared cache. A pattern that does not compile is reported as
  // unsupported, with RE2's error text.
  const re2::RE2* re = cached_regex(pattern, &error);
  if (re == nullptr) return unsupported("regex pattern /" + std::string(pattern) + "/: " + error);
  return re;
}

Result<const re2::RE2*> search_regex(const Value& pattern) {
  // A regex value uses its own pattern. Any other value is rendered and escaped with QuoteMeta, so
  // it matches literally.
  if (const std::string* own = regex_pattern(pattern)) return compile_regex(*own);
  return compile_regex(re2::RE2::QuoteMeta(as_dataweave_string(pattern)));
}

Status for_each_regex_match(const re2::RE2& re, std::string_view text, bool groups,
                            const std::function<Status(std::span<const RegexMatch>)>& on_match) {
  // Without groups only the whole match (group 0) is captured, which spares RE2 the work of
  // finding subgroups.
  const std::size_t n = groups ? 1 + static_cast<std::size_t>(re.NumberOfCapturingGroups()) : 1;
  std::vector<re2::StringPiece> sub(n);
  std::vector<RegexMatch> spans(n);
  re2::StringPiece input(text.data(), text.size());
  std::size_t pos = 0;
  // pos may equal the text's size, so an empty match at the very end is still found.
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), re2::RE2::UNANCHORED, sub.data(), static_cast<int>(n))) {
    for (std::size_t i = 0; i < n; ++i) {
      // An optional group that took no part in the match has null data and is reported as
      // kNoMatch.
      if (sub[i].data() == nullptr) {
        spans[i] = {kNoMatch, kNoMatch};
      } else {
        std::size_t b = static_cast<std::size_t>(sub[i].data() - input.data());
        spans[i] = {b, b + sub[i].size()};
      }
    }
    KOLM_CHECK(on_match(spans));
    KOLM_CHECK(poll_interrupt());
    // After a non-empty match the search goes on from its end. After an empty match it steps over
    // one whole UTF-8 character, so the same spot is not matched forever and no character is
    // split. For "x*" on "ab", the empty matches at 0, 1 and 2 give three calls.
    std::size_t begin = spans[0].begin, end = spans[0].end;
    if (end > begin) {
      pos = end;
    } else {
      if (end >= text.size()) break;
      std::size_t width = 1;
      decode_utf8(text, end, width);
      pos = end + width;
    }
  }
  return {};
}

Result<std::vector<RegexMatch>> regex_matches(const re2::RE2& re, std::string_view text) {
  // Only the whole-match spans are kept, one per match, empty matches included.
  std::vector<RegexMatch> matches;
  KOLM_CHECK(for_each_regex_match(re, text, false, [&](std::span<const RegexMatch> m) -> Status {
    matches.push_back(m[0]);
    return {};
  }));
  return matches;
}

bool is_letter(char32_t c) {
  // ASCII is checked inline; any other code point uses ICU's Alphabetic property.
  if (c < 0x80) return is_ascii_alpha(static_cast<char>(c));
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_digit_char(char32_t c) {
  // Any character with a Unicode numeric type counts, not only decimal digits.
  if (c < 0x80) return is_ascii_digit(static_cast<char>(c));
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string to_upper_text(std::string_view text) { return map_case(text, true); }
std::string to_lower_text(std::string_view text) { return map_case(text, false); }

// ---- word-form helpers ----

std::string split_camel_with_separator(std::string_view text, char separator) {
  // Inserts the separator before an upper-case character that follows a lower-case letter or a
  // digit. "fooBar2Baz" becomes "foo_Bar2_Baz", while a run of capitals such as "HTTPServer" is
  // not split.
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  char32_t prev = 0;
  bool first = true;
  for_each_char(text, [&](char32_t c, std::size_t pos, std::size_t width) {
    bool upper = c < 0x80 ? (c >= 'A' && c <= 'Z') : is_uppercase(c);
    bool prev_lower_or_digit = !first && (prev < 0x80 ? ((prev >= 'a' && prev <= 'z') || (prev >= '0' && prev <= '9'))
                                                       : (is_lowercase(prev) && is_letter(prev)));
    if (upper && prev_lower_or_digit) out.push_back(separator);
    out.append(text.substr(pos, width));
    prev = c;
    first = false;
  });
  return out;
}

std::string normalize_separators(std::string_view text, char separator, bool (*is_separator)(char32_t)) {
  // Each run of separator characters becomes one separator, and separators at either end are
  // trimmed, including existing copies of the separator character itself. With '_', "a - b"
  // becomes "a_b".
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for_each_char(text, [&](char32_t c, std::size_t pos, std::size_t width) {
    if (is_separator(c)) {
      if (!in_run) out.push_back(separator);
      in_run = true;
    } else {
      out.append(text.substr(pos, width));
      in_run = false;
    }
  });
  std::size_t begin = out.find_first_not_of(separator);
  if (begin == std::string::npos) return {};
  std::size_t end = out.find_last_not_of(separator);
  return out.substr(begin, end - begin + 1);
}

std::string capitalize_word(std::string_view word) {
  // The first letter or digit after any other character is upper-cased and every other character
  // is lower-cased, so "o'neil" becomes "O'Neil".
  std::string out;
  out.reserve(word.size());
  bool starts = true;
  for_each_char(word, [&](char32_t c, std::size_t, std::size_t) {
    append_case_mapped(out, c, starts);
    starts = !(is_letter(c) || is_digit_char(c));
  });
  return out;
}

// ---- one-argument functions ----

Result<Value> case_mapped(const Value& value, bool upper) {
  // null stays null rather than becoming the text "NULL".
  if (value.is_null()) return Value();
  // Both routes end in map_case_into. A stop or an oversized result turns into the returned error
  // rather than an empty text.
  std::string out;
  if (value.is_string()) {
    KOLM_CHECK(map_case_into(value.str(), upper, out));  // no copy of the text first
  } else {
    // A non-string is converted with as_string first, so an array or object that does not collapse
    // gives a coercion error.
    KOLM_CHECK(map_case_into(KOLM_TRY(as_string(value)), upper, out));
  }
  return Value::string(std::move(out));
}

Result<Value> str_upper(const Value& value) { return case_mapped(value, true); }
Result<Value> str_lower(const Value& value) { return case_mapped(value, false); }

// A stop asked for while mapping gives false: the caller's usual route then
// meets it at its own next poll.
bool upper_into(const Value& value, std::string& out) { return value.is_string() && map_case_into(value.str(), true, out).ok(); }
// Like upper_into, this gives false for a non-string, leaving the caller to compute through the
// one-argument function.
bool lower_into(const Value& value, std::string& out) {
  return value.is_string() && map_case_into(value.str(), false, out).ok();
}

Result<Value> str_trim(const Value& value) {
  if (value.is_null()) return Value();
  std::string text = KOLM_TRY(as_string(value));
  return string_value(trim(text));
}

Result<Value> str_capitalize(const Value& value) {
  // The text is split at camel-case humps, underscores become spaces, and each word is lower-cased
  // and then capitalized. "helloWorld_foo" becomes "Hello World Foo".
  if (value.is_null()) return Value();
  std::string spaced = split_camel_with_separator(TextArg(value).view(), ' ');
  for (std::size_t at = spaced.find('_'); at != std::string::npos; at = spaced.find('_', at + 1)) {
    spaced[at] = ' ';
    KOLM_CHECK(poll_interrupt());
  }
  std::string out;
  for (std::string_view piece : split_at_white_space(spaced)) {
    KOLM_CHECK(poll_interrupt_bytes(piece.size()));
    if (!out.empty()) out.push_back(' ');
    out += capitalize_word(to_lower_text(piece));
  }
  return Value::string(std::move(out));
}

Result<Value> str_camelize(const Value& value) {
  // Splits at camel-case humps and underscores, lower-cases each piece, and capitalizes every
  // piece after the first. "fooBar_baz" goes through "foo_Bar_baz" to "fooBarBaz".
  if (value.is_null()) return Value();
  std::string split = split_camel_with_separator(TextArg(value).view(), '_');
  std::string out;
  bool first = true;
  std::string_view rest = split;
  while (!rest.empty()) {
    std::size_t cut = rest.find('_');
    std::string_view piece = rest.substr(0, cut);
    KOLM_CHECK(poll_interrupt_bytes(piece.size()));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    // Pieces left empty by doubled or edge underscores are skipped, so "__a" becomes "a".
    if (piece.empty()) continue;
    std::string lower = to_lower_text(piece);
    out += first ? lower : capitalize_word(lower);
    first = false;
  }
  return Value::string(std::move(out));
}

Result<Value> str_dasherize(const Value& value) {
  // "fooBar baz" becomes "foo-Bar baz", then "foo-Bar-baz", and after lower-casing "foo-bar-baz".
  if (value.is_null()) return Value();
  std::string split = split_camel_with_separator(TextArg(value).view(), '-');
  return Value::string(to_lower_text(normalize_separators(split, '-', is_dasherize_separator)));
}

Result<Value> str_underscore(const Value& value) {
  // '-' and white space count as separators here, so "fooBar-baz" becomes "foo_bar_baz".
  if (value.is_null()) return Value();
  std::string split = split_camel_with_separator(TextArg(value).view(), '_');
  return Value::string(to_lower_text(normalize_separators(split, '_', is_underscore_separator)));
}

Result<Value> str_singularize(const Value& value) {
  if (value.is_null()) return Value();
  return Value::string(singular_form(TextArg(value).view()));
}

Result<Value> str_pluralize(const Value& value) {
  if (value.is_null()) return Value();
  TextArg arg(value);
  std::string_view t = arg.view();
  // Other examples: "cat" becomes "cats", "box" becomes "boxes", and "analysis" is kept whole by
  // singular_form, then its "is" becomes "es", giving "analyses".
  if (t.empty()) return string_value(t);
  // A word that singularize would shorten is taken as plural already.
  if (singular_form(t) != t) return string_value(t);
  // This point is reached only when singular_form left the word unchanged; "cats", for example,
  // has already been returned as it is.
  std::string l = to_lower_text(t);
  std::string_view lv = l;
  if (ends_with(lv, "sis")) return Value::string(std::string(drop_last_chars(t, 2)) + "es");
  if (ends_with(lv, "s") || ends_with(lv, "x") || ends_with(lv, "z") || ends_with(lv, "ch") || ends_with(lv, "sh"))
    return Value::string(std::string(t) + "es");
  // A consonant before the final y gives "ies", so "city" becomes "cities"; a vowel before it
  // falls through to a plain s, so "day" becomes "days".
  if (ends_with(lv, "y") && char_count(lv) >= 2) {
    std::vector<char32_t> chars = code_points(lv);
    char32_t before = chars[chars.size() - 2];
    if (before != 'a' && before != 'e' && before != 'i' && before != 'o' && before != 'u')
      return Value::string(std::string(drop_last_chars(t, 1)) + "ies");
  }
  return Value::string(std::string(t) + "s");
}

Result<Value> str_ordinalize(const Value& value) {
  // The number is truncated first. For example, 21 gives "21st", 112 gives "112th" (since 112 %
  // 100 = 12 falls in 10..20), and -3 gives "-3rd".
  if (value.is_null()) return Value();
  std::int64_t i = KOLM_TRY(count_argument(value, Rounding::Truncate));
  // The value is negated in unsigned arithmetic so that INT64_MIN does not overflow.
  std::uint64_t a = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  const char* suffix = "th";
  if (!(a % 100 >= 10 && a % 100 <= 20)) {
    switch (a % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return Value::string(std::to_string(i) + suffix);
}

Result<Value> str_char_code(const Value& value) {
  // Gives the first code point; an empty text is an error rather than null.
  if (value.is_null()) return Value();
  TextArg text(value);
  if (text.view().empty()) return runtime_error("charCode of an empty String: there is no first character");
  std::size_t width = 1;
  return count_value(decode_utf8(text.view(), 0, width));
}

Result<Value> str_from_char_code(const Value& value) {
  if (value.is_null()) return Value();
  // The value is truncated. NaN and negative numbers become 0, and values above 32 bits clamp to
  // 4294967295, which the range check then rejects; 65.9 gives "A".
  double x = KOLM_TRY(numeric_value(value, "fromCharCode"));
  std::uint64_t code = 0;
  if (x >= 4294967295.0) {
    code = 4294967295u;
  } else if (x > 0) {
    code = static_cast<std::uint64_t>(x);
  }
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return runtime_error("fromCharCode: " + std::to_string(code) + " is not a Unicode scalar value (0 to 1114111, not a surrogate)");
  std::string out;
  append_utf8(out, static_cast<char32_t>(code));
  return Value::string(std::move(out));
}

Result<Value> str_collapse(const Value& value) {
  // Splits the text into runs of equal characters: "aabccc" gives ["aa", "b", "ccc"], and an empty
  // text gives an empty array.
  if (value.is_null()) return Value();
  TextArg arg(value);
  std::string_view text = arg.view();
  std::vector<std::string_view> runs;
  std::size_t start = 0;
  char32_t run_char = 0;
  for_each_char(text, [&](char32_t c, std::size_t pos, std::size_t) {
    // The pos > 0 test keeps the first character from closing an empty run.
    if (pos > 0 && c != run_char) {
      runs.push_back(text.substr(start, pos - start));
      start = pos;
    }
    run_char = c;
  });
  if (!text.empty()) runs.push_back(text.substr(start));
  return string_array(runs);
}

Result<Value> str_reverse(const Value& value) {
  // Reverses the order of code points while keeping the bytes within each character in order, so
  // "aé" becomes "éa". Each character is copied to the matching space at the back of out.
  if (value.is_null()) return Value();
  TextArg arg(value);
  std::string_view text = arg.view();
  std::string out(text.size(), '\0');
  std::size_t back = text.size();
  for_each_char(text, [&](char32_t, std::size_t pos, std::size_t width) {
    back -= width;
    text.copy(out.data() + back, width, pos);
  });
  return Value::string(std::move(out));
}

Result<Value> str_lines(const Value& value) {
  // Splits on "\n" and drops one "\r" before it. A final newline adds no empty line: "a\r\nb\n"
  // gives ["a", "b"]. A "\r" with no "\n" after it stays, and an empty text gives an empty array.
  if (value.is_null()) return Value();
  TextArg arg(value);
  std::string_view text = arg.view();
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t feed = text.find('\n', pos);
    std::string_view line = text.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  return string_array(lines);
}

Result<Value> str_words(const Value& value) {
  if (value.is_null()) return Value();
  TextArg arg(value);
  return string_array(split_at_white_space(arg.view()));
}

Result<Value> str_is_alpha(const Value& value) {
  // Null and the empty text both give false.
  if (value.is_null()) return Value::boolean(false);
  TextArg text(value);
  return Value::boolean(!text.view().empty() && every_char(text.view(), is_letter));
}

Result<Value> str_is_alphanumeric(const Value& value) {
  if (value.is_null()) return Value::boolean(false);
  TextArg text(value);
  return Value::boolean(!text.view().empty() &&
                        every_char(text.view(), [](char32_t c) { return is_letter(c) || is_digit_char(c); }));
}

Result<Value> str_is_lower_case(const Value& value) {
  if (value.is_null()) return Value::boolean(false);
  TextArg text(value);
  return Value::boolean(!text.view().empty() &&
                        every_char(text.view(), [](char32_t c) { return is_letter(c) && is_lowercase(c); }));
}

Result<Value> str_is_upper_case(const Value& value) {
  if (value.is_null()) return Value::boolean(false);
  TextArg text(value);
  return Value::boolean(!text.view().empty() &&
                        every_char(text.view(), [](char32_t c) { return is_letter(c) && is_uppercase(c); }));
}

Result<Value> str_is_whitespace(const Value& value) {
  // Unlike the other is* checks, an empty text gives true here, since every_char finds nothing to
  // fail.
  if (value.is_null()) return Value::boolean(false);
  TextArg text(value);
  return Value::boolean(every_char(text.view(), is_unicode_white_space));
}

// ---- two-argument functions ----

Result<Value> str_first(const Value& value, const Value& count) {
  // The count is floored, so 2.9 takes two characters. A count past the end gives the whole text,
  // because char_offset clamps.
  if (value.is_null()) return Value();
  std::int64_t n = KOLM_TRY(count_argument(count, Rounding::Floor));
  if (n <= 0) return Value::string({});
  TextArg text(value);
  return string_value(text.view().substr(0, char_offset(text.view(), static_cast<std::size_t>(n))));
}

Result<Value> str_last(const Value& value, const Value& count) {
  if (value.is_null()) return Value();
  // The count is taken at its ceiling, so 1.2 takes the last two characters.
  std::int64_t n = KOLM_TRY(count_argument(count, Rounding::Ceiling));
  if (n <= 0) return Value::string({});
  TextArg text(value);
  std::size_t length = char_count(text.view());
  if (static_cast<std::uint64_t>(n) >= length) return string_value(text.view());
  return string_value(text.view().substr(char_offset(text.view(), length - static_cast<std::size_t>(n))));
}

Result<Value> str_repeat(const Value& value, const Value& count) {
  if (value.is_null()) return Value();
  std::int64_t n = KOLM_TRY(count_argument(count, Rounding::Truncate));
  if (n <= 0) return Value::string({});
  TextArg text(value);
  std::string_view piece = text.view();
  if (piece.empty()) return Value::string({});
  // The size is checked in 128 bits before reserving, so a huge count fails instead of overflowing
  // the multiplication.
  KOLM_CHECK(check_text_size("repeat result", static_cast<unsigned __int128>(piece.size()) * n));
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    out.append(piece);
    KOLM_CHECK(poll_interrupt_bytes(piece.size()));
  }
  return Value::string(std::move(out));
}

Result<Value> str_remove(const Value& value, const Value& target) {
  // Removes every non-overlapping occurrence. A null or empty target leaves the text unchanged.
  if (value.is_null()) return Value();
  TextArg text(value);
  if (target.is_null()) return string_value(text.view());
  TextArg t(target);
  if (t.view().empty()) return string_value(text.view());
  return Value::string(KOLM_TRY(replace_literal(text.view(), t.view(), {})));
}

Result<Value> str_unwrap(const Value& value, const Value& wrapper) {
  // The wrapper must appear at both ends without overlapping: unwrap("'a'", "'") gives "a", while
  // "'" alone is too short to hold both and stays unchanged.
  if (value.is_null()) return Value();
  TextArg text(value);
  if (wrapper.is_null()) return string_value(text.view());
  TextArg w(wrapper);
  std::string_view t = text.view(), wv = w.view();
  if (wv.empty() || !t.starts_with(wv)) return string_value(t);
  std::string_view rest = t.substr(wv.size());
  if (rest.size() < wv.size() || !rest.ends_with(wv)) return string_value(t);
  return string_value(rest.substr(0, rest.size() - wv.size()));
}

Result<Value> str_wrap_with(const Value& value, const Value& wrapper) {
  // A null wrapper counts as empty, so the text comes back unchanged.
  if (value.is_null()) return Value();
  TextArg text(value);
  std::string w = wrapper.is_null() ? std::string() : as_dataweave_string(wrapper);
  std::string out;
  out.reserve(text.view().size() + 2 * w.size());
  out.append(w).append(text.view()).append(w);
  return Value::string(std::move(out));
}

Result<Value> str_wrap_if_missing(const Value& value, const Value& wrapper) {
  // Adds only the missing side: "'ab" becomes "'ab'". The end is checked on the output, so "'"
  // stays "'", and an empty text gives the wrapper once.
  if (value.is_null()) return Value();
  TextArg text(value);
  std::string w = wrapper.is_null() ? std::string() : as_dataweave_string(wrapper);
  std::string_view t = text.view();
  if (w.empty()) return string_value(t);
  if (t.empty()) return Value::string(std::move(w));
  std::string out;
  if (!t.starts_with(w)) out.append(w);
  out.append(t);
  if (!std::string_view(out).ends_with(w)) out.append(w);
  return Value::string(std::move(out));
}

Result<Value> str_append_if_missing(const Value& value, const Value& suffix) {
  // A null suffix counts as empty, and every text ends with an empty suffix, so the text comes
  // back unchanged.
  if (value.is_null()) return Value();
  TextArg text(value);
  std::string s = suffix.is_null() ? std::string() : as_dataweave_string(suffix);
  if (text.view().ends_with(s)) return string_value(text.view());
  return Value::string(std::string(text.view()) + s);
}

Result<Value> str_prepend_if_missing(const Value& value, const Value& prefix) {
  if (value.is_null()) return Value();
  TextArg text(value);
  std::string p = prefix.is_null() ? std::string() : as_dataweave_string(prefix);
  if (text.view().starts_with(p)) return string_value(text.view());
  return Value::string(p.append(text.view()));
}

Result<Value> str_with_max_size(const Value& value, const Value& count) {
  // A count of zero or less leaves the text whole rather than emptying it.
  if (value.is_null()) return Value();
  std::int64_t n = KOLM_TRY(count_argument(count, Rounding::Floor));
  TextArg text(value);
  if (n <= 0) return string_value(text.view());
  std::size_t cut = char_offset(text.view(), static_cast<std::size_t>(n));
  return string_value(text.view().substr(0, cut));
}

Result<Value> str_count_matches(const Value& value, const Value& pattern) {
  // A regex value counts regex matches, empty ones included. Any other pattern counts
  // non-overlapping literal hits, so "aaa" with "aa" gives 1.
  if (value.is_null()) return Value();
  if (pattern.is_null()) return count_value(0);
  TextArg text(value);
  if (const std::string* own = regex_pattern(pattern)) {
    const re2::RE2* re = KOLM_TRY(compile_regex(*own));
    return count_value(static_cast<std::int64_t>(KOLM_TRY(regex_matches(*re, text.view())).size()));
  }
  TextArg p(pattern);
  if (p.view().empty()) return count_value(0);
  std::int64_t count = 0;
  for (std::size_t pos = 0; (pos = text.view().find(p.view(), pos)) != std::string_view::npos; pos += p.view().size())
    ++count;
  return count_value(count);
}

Result<Value> str_char_code_at(const Value& value, const Value& index) {
  // The index is truncated. A negative index or one past the last character is an error.
  if (value.is_null()) return Value();
  std::int64_t i = KOLM_TRY(count_argument(index, Rounding::Truncate));
  TextArg text(value);
  if (i < 0) return runtime_error("charCodeAt: the index " + std::to_string(i) + " is out of range");
  std::size_t offset = char_offset(text.view(), static_cast<std::size_t>(i));
  if (offset >= text.view().size()) return runtime_error("charCodeAt: the index " + std::to_string(i) + " is out of range");
  std::size_t width = 1;
  return count_value(decode_utf8(text.view(), offset, width));
}

Result<Value> str_substring_before(const Value& value, const Value& separator) {
  // Everything before the first occurrence. A null, empty or absent separator gives the empty
  // text.
  if (value.is_null()) return Value();
  TextArg text(value);
  if (separator.is_null()) return Value::string({});
  TextArg s(separator);
  if (s.view().empty()) return Value::string({});
  std::size_t hit = text.view().find(s.view());
  if (hit == std::string_view::npos) return Value::string({});
  return string_value(text.view().substr(0, hit));
}

Result<Value> str_substring_after(const Value& value, const Value& separator) {
  // A null or empty separator gives the whole text, while a separator that is not found gives the
  // empty text.
  if (value.is_null()) return Value();
  TextArg text(value);
  if (separator.is_null()) return string_value(text.view());
  TextArg s(separator);
  if (s.view().empty()) return string_value(text.view());
  std::size_t hit = text.view().find(s.view());
  if (hit == std::string_view::npos) return Value::string({});
  return string_value(text.view().substr(hit + s.view().size()));
}

Result<Value> str_substring_before_last(const Value& value, const Value& separator) {
  // Everything before the last occurrence: "a.b.c" with "." gives "a.b". A null or empty separator
  // drops the last character instead.
  if (value.is_null()) return Value();
  TextArg text(value);
  if (separator.is_null() || TextArg(separator).view().empty())
    return string_value(drop_last_chars(text.view(), 1));
  TextArg s(separator);
  std::size_t hit = text.view().rfind(s.view());
  if (hit == std::string_view::npos || hit == 0) return Value::string({});
  return string_value(text.view().substr(0, hit));
}

Result<Value> str_substring_after_last(const Value& value, const Value& separator) {
  // A null or empty separator gives null here, unlike the other substring functions.
  if (value.is_null()) return Value();
  if (separator.is_null()) return Value();
  TextArg s(separator);
  if (s.view().empty()) return Value();
  TextArg text(value);
  std::size_t hit = text.view().rfind(s.view());
  if (hit == std::string_view::npos) return Value::string({});
  return string_value(text.view().substr(hit + s.view().size()));
}

Result<Value> str_substring_every(const Value& value, const Value& count) {
  // Chunks of n characters, with a shorter last chunk: "abcde" with 2 gives ["ab", "cd", "e"].
  if (value.is_null()) return Value();
  std::int64_t n = KOLM_TRY(count_argument(count, Rounding::Floor));
  if (n <= 0) return Value::array();
  TextArg arg(value);
  std::string_view text = arg.view();
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    std::size_t cut = char_offset(text, static_cast<std::size_t>(n));
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  return string_array(pieces);
}

Result<Value> str_hamming_distance(const Value& left, const Value& right) {
  // Compares code point by code point; texts of different lengths give null.
  if (left.is_null() || right.is_null()) return Value();
  TextArg a(left), b(right);
  std::vector<char32_t> x = code_points(a.view()), y = code_points(b.view());
  if (x.size() != y.size()) return Value();
  std::int64_t differ = 0;
  for (std::size_t i = 0; i < x.size(); ++i) differ += x[i] != y[i];
  return count_value(differ);
}

Result<Value> str_levenshtein_distance(const Value& left, const Value& right) {
  if (left.is_null() || right.is_null()) return Value();
  TextArg a(left), b(right);
  std::vector<char32_t> x = code_points(a.view()), y = code_points(b.view());
  // A shared prefix and suffix never change the distance.
  std::size_t lo = 0;
  while (lo < x.size() && lo < y.size() && x[lo] == y[lo]) ++lo;
  // Trimming the shared ends shrinks the table. For "kitten" and "sitting" nothing is shared at
  // either end, and the result is 3.
  std::size_t xe = x.size(), ye = y.size();
  while (xe > lo && ye > lo && x[xe - 1] == y[ye - 1]) --xe, --ye;
  std::span<const char32_t> s(x.data() + lo, xe - lo), t(y.data() + lo, ye - lo);
  if (s.size() < t.size()) std::swap(s, t);
  // Once the shorter text is empty, each remaining character of the longer one costs one edit.
  if (t.empty()) return count_value(static_cast<std::int64_t>(s.size()));
  // Two rows over the shorter text.
  std::vector<std::uint32_t> row(t.size() + 1);
  for (std::size_t j = 0; j <= t.size(); ++j) row[j] = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i <= s.size(); ++i) {
    // diagonal holds the previous row's value at j - 1 before row[j - 1] is overwritten.
    std::uint32_t diagonal = row[0];
    row[0] = static_cast<std::uint32_t>(i);
    const char32_t si = s[i - 1];
    for (std::size_t j = 1; j <= t.size(); ++j) {
      std::uint32_t above = row[j];
      // Substitution is free when the characters are equal; above + 1 is a deletion and row[j - 1]
      // + 1 an insertion.
      std::uint32_t best = diagonal + (si != t[j - 1]);
      best = std::min(best, above + 1);
      best = std::min(best, row[j - 1] + 1);
      row[j] = best;
      diagonal = above;
    }
  }
  return count_value(row[t.size()]);
}

// ---- three-argument functions ----

Result<Value> left_pad(const Value& value, const Value& size, const Value& pad) {
  // leftPad and rightPad differ only in which side of the text the padding goes on.
  return pad_text(value, size, pad, true, "leftPad");
}

Result<Value> right_pad(const Value& value, const Value& size, const Value& pad) {
  return pad_text(value, size, pad, false, "rightPad");
}

Result<Value> replace_all(const Value& value, const Value& target, const Value& replacement) {
  // A literal replace of every occurrence. A null or empty target leaves the text unchanged, and a
  // null replacement deletes.
  if (value.is_null()) return Value();
  TextArg text(value);
  if (target.is_null()) return string_value(text.view());
  TextArg t(target);
  if (t.view().empty()) return string_value(text.view());
  std::string r = replacement.is_null() ? std::string() : as_dataweave_string(replacement);
  return Value::string(KOLM_TRY(replace_literal(text.view(), t.view(), r)));
}

Result<Value> replace_with(const Value& value, const Value& pattern, const Value& replacement,
                           const ReplacementCall& call) {
  // A text pattern with a non-function replacement is replaced literally. A regex value, or any
  // pattern paired with a callable function, goes through RE2, where search_regex quotes a text
  // pattern.
  if (value.is_null()) return Value();
  TextArg text(value);
  if (pattern.is_null()) return string_value(text.view());
  const std::string* own = regex_pattern(pattern);
  const bool by_function = replacement.is_function() && call;
  if (own == nullptr && !by_function) {
    // A pattern given as a string is plain text: treating "." or "$" in it as
    // regex syntax would rewrite text the caller never meant to touch.
    TextArg p(pattern);
    if (p.view().empty()) return string_value(text.view());
    std::string r = replacement.is_null() ? std::string() : as_dataweave_string(replacement);
    return Value::string(KOLM_TRY(replace_literal(text.view(), p.view(), r)));
  }
  const re2::RE2* re = KOLM_TRY(search_regex(pattern));
  // A text pattern that is still empty after quoting matches nothing and leaves the text
  // unchanged.
  if (own == nullptr && re->pattern().empty()) return string_value(text.view());
  std::string_view t = text.view();
  std::string out;
  out.reserve(t.size());
  std::size_t copied = 0;
  if (by_function) {
    // The function receives an array of group texts, with null for a group that did not match, and
    // the 0-based index of the match.
    std::size_t index = 0;
    KOLM_CHECK(for_each_regex_match(*re, t, true, [&](std::span<const RegexMatch> m) -> Status {
      Array groups;
      groups.reserve(m.size());
      for (const RegexMatch& span : m)
        groups.push_back(span.begin == kNoMatch ? Value() : Value::string(std::string(t.substr(span.begin, span.end - span.begin))));
      Value piece = KOLM_TRY(call(Value::array(std::move(groups)), index++));
      // Only scalars can be rendered into the text, so arrays, objects and functions are rejected.
      if (piece.is_array() || piece.is_object() || piece.is_function())
        return coercion_error("replace: the replacement function gave " + diagnostic_text(piece) + ", not a String");
      // Copies the gap since the last match, then the rendered replacement.
      out.append(t, copied, m[0].begin - copied).append(as_dataweave_string(piece));
      copied = m[0].end;
      return check_text_size("replace result", out.size());
    }));
  } else {
    std::string r = replacement.is_null() ? std::string() : as_dataweave_string(replacement);
    // With no "$", the replacement is inserted as written and needs no parsing or groups.
    if (r.find('$') == std::string::npos) {
      KOLM_CHECK(for_each_regex_match(*re, t, false, [&](std::span<const RegexMatch> m) -> Status {
        out.append(t, copied, m[0].begin - copied).append(r);
        copied = m[0].end;
        return check_text_size("replace result", out.size());
      }));
    } else {
      // The replacement is parsed once, before any match, so a bad group reference fails even when
      // the regex never matches.
      std::vector<ReplacementPart> parts = KOLM_TRY(parse_replacement(r, *re));
      KOLM_CHECK(for_each_regex_match(*re, t, true, [&](std::span<const RegexMatch> m) -> Status {
        out.append(t, copied, m[0].begin - copied);
        for (const ReplacementPart& part : parts) {
          if (part.group < 0) {
            out.append(part.literal);
          } else if (const RegexMatch& span = m[static_cast<std::size_t>(part.group)]; span.begin != kNoMatch) {
            out.append(t, span.begin, span.end - span.begin);
          }
        }
        copied = m[0].end;
        return check_text_size("replace result", out.size());
      }));
    }
  }
  // Copies the text after the last match, or the whole text when nothing matched.
  out.append(t, copied);
  KOLM_CHECK(check_text_size("replace result", out.size()));
  return Value::string(std::move(out));
}

}  // namespace kolm
