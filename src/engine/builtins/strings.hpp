#pragma once
// The text functions of the core and strings libraries. Every function takes
// evaluated values; text arguments are read with as_dataweave_string, counts
// with numeric_value. Lengths and positions count Unicode scalar values, and
// case conversions use the full Unicode mappings ("straße" -> "STRASSE").
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "value/value.hpp"

namespace re2 {
class RE2;
}

namespace kolm {

// ---- shared text helpers (also used by the core value functions) ----

// as_string(v), the rendering of upper, lower and trim: null -> "null",
// numbers and booleans as their text; an array or object only when
// collapse_xml_like_value turns it into something else, otherwise
// Unsupported "cannot coerce <value> to string".
Result<std::string> as_string(const Value& value);

// char_count("😀a") -> 2 (code points; a malformed byte counts as one).
std::size_t char_count(std::string_view text);

// char_offset("añb", 2) -> 3: the byte offset of the character at a position
// (the text's size when the position is at or past the end).
std::size_t char_offset(std::string_view text, std::size_t position);

// code_points("añb") -> {'a', 'ñ', 'b'}.
std::vector<char32_t> code_points(std::string_view text);

// compile_regex("a(") -> Unsupported "regex pattern /a(/: <engine message>".
// The pointer stays valid until the next compilation on this thread.
Result<const re2::RE2*> compile_regex(std::string_view pattern);

// search_regex(v): what a built-in that takes only a Regex searches with: a
// regular expression's own pattern; any other value is literal text (its
// String form), matched as written, so data never becomes a pattern.
Result<const re2::RE2*> search_regex(const Value& pattern);

// RegexMatch: byte span of one match or capture group; a group that took no
// part in the match has begin == kNoMatch.
inline constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
struct RegexMatch {
  std::size_t begin;
  std::size_t end;
};

// for_each_regex_match(re, "aab", groups, f) for /a*/ calls f with [0,2),
// [2,2), [3,3): successive matches left to right; after an empty match the
// search resumes one character further, so each position yields at most one
// empty match. f gets the whole match followed, when groups is set, by one
// span per capture group; an error from f, or an interrupt, stops the walk.
Status for_each_regex_match(const re2::RE2& re, std::string_view text, bool groups,
                            const std::function<Status(std::span<const RegexMatch>)>& on_match);

// regex_matches(re, text): the whole-match spans of for_each_regex_match.
Result<std::vector<RegexMatch>> regex_matches(const re2::RE2& re, std::string_view text);

// Unicode character classes.
bool is_letter(char32_t c);      // ASCII letter or Alphabetic
bool is_digit_char(char32_t c);  // ASCII digit or any Numeric_Type
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
bool is_unicode_white_space(char32_t c);

// to_upper_text("straße") -> "STRASSE"; to_lower_text("ÀB") -> "àb".
std::string to_upper_text(std::string_view text);
std::string to_lower_text(std::string_view text);

// ---- word-form helpers ----

// split_camel_with_separator("fooBar", '_') -> "foo_Bar"; "FOOBar" unchanged;
// "foo1Bar" -> "foo1_Bar".
std::string split_camel_with_separator(std::string_view text, char separator);

// normalize_separators("  a _b ", '-', ws-or-_) -> "a-b": every run of
// separator characters becomes one separator, then separators are trimmed.
std::string normalize_separators(std::string_view text, char separator, bool (*is_separator)(char32_t));

// capitalize_word("o'neil") -> "O'Neil"; "hello-world" -> "Hello-World".
std::string capitalize_word(std::string_view word);

// ---- one-argument functions (null gives null unless noted) ----

Result<Value> str_upper(const Value& value);  // upper(null) -> null
Result<Value> str_lower(const Value& value);
// upper_into(value, out), lower_into(value, out): for a string, the text of
// str_upper / str_lower written into out; false for anything else.
bool upper_into(const Value& value, std::string& out);
bool lower_into(const Value& value, std::string& out);
Result<Value> str_trim(const Value& value);
Result<Value> str_capitalize(const Value& value);   // "hello_worldAgain" -> "Hello World Again"
Result<Value> str_camelize(const Value& value);     // "customer_first_name" -> "customerFirstName"
Result<Value> str_dasherize(const Value& value);    // "Hello World" -> "hello-world"
Result<Value> str_underscore(const Value& value);   // "hello-world" -> "hello_world"
Result<Value> str_singularize(const Value& value);  // "cities" -> "city"
Result<Value> str_pluralize(const Value& value);    // "city" -> "cities"
Result<Value> str_ordinalize(const Value& value);   // 23 -> "23rd"
Result<Value> str_char_code(const Value& value);    // "A" -> 65
Result<Value> str_from_char_code(const Value& value);  // 65 -> "A"
Result<Value> str_collapse(const Value& value);     // "aabccc" -> ["aa", "b", "ccc"]
Result<Value> str_reverse(const Value& value);      // "añb" -> "bña"
Result<Value> str_lines(const Value& value);        // "a\r\nb\n" -> ["a", "b"]
Result<Value> str_words(const Value& value);        // "  a  b " -> ["a", "b"]
// Character-class tests; null gives false.
Result<Value> str_is_alpha(const Value& value);
Result<Value> str_is_alphanumeric(const Value& value);
Result<Value> str_is_lower_case(const Value& value);
Result<Value> str_is_upper_case(const Value& value);
Result<Value> str_is_whitespace(const Value& value);  // "" -> true

// ---- two-argument functions ----

Result<Value> str_first(const Value& value, const Value& count);  // ("abcd", 1.5) -> "a"
Result<Value> str_last(const Value& value, const Value& count);   // ("abcd", 1.5) -> "cd"
Result<Value> str_repeat(const Value& value, const Value& count);
Result<Value> str_remove(const Value& value, const Value& target);
Result<Value> str_unwrap(const Value& value, const Value& wrapper);
Result<Value> str_wrap_with(const Value& value, const Value& wrapper);
Result<Value> str_wrap_if_missing(const Value& value, const Value& wrapper);
Result<Value> str_append_if_missing(const Value& value, const Value& suffix);
Result<Value> str_prepend_if_missing(const Value& value, const Value& prefix);
Result<Value> str_with_max_size(const Value& value, const Value& count);
Result<Value> str_count_matches(const Value& value, const Value& pattern);  // ("banana", /a/) -> 3
Result<Value> str_char_code_at(const Value& value, const Value& index);
Result<Value> str_substring_before(const Value& value, const Value& separator);
Result<Value> str_substring_after(const Value& value, const Value& separator);
Result<Value> str_substring_before_last(const Value& value, const Value& separator);
Result<Value> str_substring_after_last(const Value& value, const Value& separator);
Result<Value> str_substring_every(const Value& value, const Value& count);
Result<Value> str_hamming_distance(const Value& left, const Value& right);
Result<Value> str_levenshtein_distance(const Value& left, const Value& right);

// ---- three-argument functions ----

// left_pad(5, 3, 0) -> "005"; pad null means a space; the pad text repeats
// cyclically ("ab" right-padded to 5 with "xy" -> "abxyx").
Result<Value> left_pad(const Value& value, const Value& size, const Value& pad = Value());
Result<Value> right_pad(const Value& value, const Value& size, const Value& pad = Value());

// replace_all("a.b.c", ".", "-") -> "a-b-c": plain text, no patterns.
Result<Value> replace_all(const Value& value, const Value& target, const Value& replacement);

// replace_with, the `v replace pattern with replacement` operator: a Regex
// pattern is a regular expression ("$1", "$name", "${name}" and "$$" expand
// in the replacement); any other pattern is plain text. A function as the
// replacement is called through `call` with each match (the match, then its
// groups) and its index, and gives that match's text.
using ReplacementCall = std::function<Result<Value>(Value match, std::size_t index)>;
Result<Value> replace_with(const Value& value, const Value& pattern, const Value& replacement,
                           const ReplacementCall& call = {});

}  // namespace kolm
