/*
 * Implements the value-level built-ins: measuring and classifying, math, reading objects,
 * searching text and arrays with or without regexes, reshaping and conversions. Two static tables
 * built on first use map built-in names to one- or two-argument handlers. evaluate_unary_builtin
 * and evaluate_binary_builtin call through these tables, while unary_builtin and binary_builtin
 * hand out the raw pointers. Several handlers see through metadata wrappers, or read objects as
 * ordered key/value pairs that keep repeated keys. Wrong argument types go to call_error, and
 * loops that build large results poll for interruption and check size limits as they grow.
 */
#include "builtins/core_values.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "builtins/binary.hpp"
#include "builtins/builtins.hpp"
#include "builtins/format_functions.hpp"
#include "builtins/strings.hpp"
#include "eval/operator_hooks.hpp"
#include "eval/operators.hpp"
#include "eval/selectors.hpp"
#include "formats/mime.hpp"
#include "syntax/text.hpp"
#include "value/dates.hpp"
#include "value/markers.hpp"
#include "value/limits.hpp"
#include "value/number_text.hpp"
#include "value/numbers.hpp"
#include "value/temporal_markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Numbers are carried as decimal text, so a count becomes its digits, for example -1 gives "-1".
Value count_value(std::int64_t n) { return Value::number(std::to_string(n)); }

// NaN gives 0, and values at or beyond the int64 range clamp to its ends, for example 1e30 gives
// INT64_MAX. This avoids the undefined behaviour of casting an out-of-range double.
std::int64_t saturating_integer(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// call_error(name, expected, value): a built-in given a value of a type it
// does not take; the data's fault, so `try` catches it.
DwError call_error(std::string_view name, std::string_view expected, const Value& value) {
  return type_mismatch(name, expected, value);
}

// The value a metadata wrapper stands for; any other value itself.
const Value& unwrapped(const Value& value) {
  // The loop also removes a wrapper that is itself wrapped, until a value without a wrapper is
  // reached.
  const Value* inner = &value;
  while (const Value* wrapped = metadata_wrapped_value(*inner)) inner = wrapped;
  return *inner;
}

// Entries of an object as (key, value) pairs, repeated keys included.
KeyValuePairs object_pairs(const Value& object) {
  // When the object keeps repeated keys, those pairs are used as they are. Otherwise the pairs are
  // built from the object map in its order.
  if (auto pairs = duplicate_object_pairs(object)) return std::move(*pairs);
  KeyValuePairs pairs;
  pairs.reserve(object.object_map().size());
  for (const auto& [key, item] : object.object_map()) pairs.emplace_back(key, item);
  return pairs;
}


bool is_binary_marker(const Value& v) { return v.is(Kind::Binary); }
bool is_period_marker(const Value& v) { return v.is(Kind::Period); }

// Returns the temporal's "value" field only when that field is a string; otherwise the result is
// nullptr.
const Value* temporal_marker_text(const Value& v) {
  if (!v.is(Kind::Temporal)) return nullptr;
  const Value* text = v.fields().find("value");
  return text != nullptr && text->is_string() ? text : nullptr;
}

// The ISO text of a period marker: its stored text, else rebuilt from its
// fields; nothing for a malformed marker.
std::optional<std::string> period_text(const Value& v) {
  // The stored text wins. The period is rebuilt from its fields only when that text is missing or
  // is not a string.
  if (const Value* text = v.fields().find("text"); text != nullptr && text->is_string()) return text->str();
  if (auto period = period_from_value(v)) return period_to_string(*period);
  return std::nullopt;
}


// ---- helpers shared with the format functions ----

// xml_key_descriptors: for {"{uri}name": <list of repeated elements>}, one
// key descriptor per element, carrying its namespace and attributes.
std::optional<Array> xml_key_descriptors(const Value& object) {
  // Only a single-entry object whose key starts with "{" and contains "}" qualifies. The
  // descriptor gets the text between the braces, so the key "{urn:a}item" passes "urn:a".
  const ObjectMap& map = object.object_map();
  if (map.size() != 1) return std::nullopt;
  const auto& [key, member] = map[0];
  std::size_t close = key.find('}');
  if (key.empty() || key.front() != '{' || close == std::string::npos) return std::nullopt;
  // A member that is not a list of repeated elements means the object is not in this form, and
  // callers fall back to plain keys.
  auto items = xml_list_items(member);
  if (!items) return std::nullopt;
  Array descriptors;
  descriptors.reserve(items->size());
  for (const Value& element : *items) {
    ObjectMap attributes;
    if (element.is_object())
      for (const auto& [name, item] : element.object_map())
        if (name.starts_with('@')) attributes.set(name.substr(1), collapse_xml_like_value(item));
    descriptors.push_back(xml_key_value(key.substr(1, close - 1), std::move(attributes)));
  }
  return descriptors;
}

// xml_entry_value_and_attributes: an element's value without its "@"
// members, and those members (collapsed) as attributes.
std::pair<Value, Value> xml_entry_value_and_attributes(const Value& value) {
  // When there are no "@" members, the value is returned as it is, with an empty attribute object
  // and without rebuilding the map.
  if (!value.is_object()) return {value, Value::object()};
  bool any = false;
  for (const auto& entry : value.object_map())
    if (entry.first.starts_with('@')) any = true;
  if (!any) return {value, Value::object()};
  ObjectMap rest, attributes;
  for (const auto& [key, item] : value.object_map()) {
    if (key.starts_with('@')) {
      attributes.set(key.substr(1), collapse_xml_like_value(item));
    } else {
      rest.set(key, item);
    }
  }
  return {Value::object(std::move(rest)), Value::object(std::move(attributes))};
}

// Reads the "kind" field of the last path segment. An empty or non-array path is false.
bool path_ends_with_kind(const Value& value, std::string_view kind) {
  if (!value.is_array() || value.array_items().empty()) return false;
  const Value* k = value.array_items().back().find("kind");
  return k != nullptr && as_dataweave_string(*k) == kind;
}

// The one look-ahead pattern scripts use to split a path at dots outside
// backtick quotes, `\.(?=(?:[^`]*`[^`]*`)*[^`]*$)` and its spellings; the
// regular-expression engine has no look-ahead, so it is answered directly.
bool is_dots_outside_backticks_pattern(std::string_view p) {
  // Accepts either spelling of a literal dot, "\." or "[.]", followed by a look-ahead group that
  // ends in "$)" and mentions a backtick.
  if (!(p.starts_with("\\.") || p.starts_with("[.]"))) return false;
  p.remove_prefix(p.front() == '[' ? 3 : 2);
  if (!p.starts_with("(?=") || !p.ends_with("$)") || p.find('`') == std::string_view::npos) return false;
  // The rest may use only the characters that appear in the known spellings of the pattern; any
  // other character rejects it.
  return p.find_first_not_of("`[]^*()?:={}$2\\") == std::string_view::npos;
}


// ---- number formatting ----

// fixed_text(1e21) -> "1000000000000000000000": the shortest round-trip
// digits, never in exponent form.
std::string fixed_text(double x) {
  // The longest fixed-form double, a subnormal written out with all its leading zeros, takes under
  // 400 characters. If to_chars still fails, the shared formatter is used instead.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
  if (ec != std::errc()) return format_double(x);
  return std::string(buffer, end);
}

// ---- arithmetic ----

enum class NonFinite { Error, Null, Marker };

// NonFinite::Null turns a NaN or infinite result into a default Value, and Marker turns it into a
// non-finite marker. Error passes it on to number_result unchanged.
Result<Value> math_result(double x, NonFinite mode) {
  if (!std::isfinite(x)) {
    if (mode == NonFinite::Null) return Value();
    if (mode == NonFinite::Marker) return nonfinite_number_result(x);
  }
  return number_result(x);
}

template <double (*F)(double)>
Result<Value> math_function(const Value& value, NonFinite mode = NonFinite::Error) {
  return math_result(F(KOLM_TRY(numeric_value(value))), mode);
}

double abs_of(double x) { return std::fabs(x); }
double sin_of(double x) { return std::sin(x); }
double cos_of(double x) { return std::cos(x); }
double tan_of(double x) { return std::tan(x); }
double atan_of(double x) { return std::atan(x); }
double asin_of(double x) { return std::asin(x); }
double acos_of(double x) { return std::acos(x); }
double ln_of(double x) { return std::log(x); }
double log10_of(double x) { return std::log10(x); }
double ceil_of(double x) { return std::ceil(x); }
double floor_of(double x) { return std::floor(x); }
double degrees_of(double x) { return x * 57.29577951308232; }
double radians_of(double x) { return x * 0.017453292519943295; }

// Halves go to the even neighbour: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2.
double round_half_even(double x) {
  // std::round sends halves away from zero, so an exact half is redone as twice the rounding of
  // its half: 2.5 gives 2 times round(1.25), which is 2, and 3.5 gives 2 times round(1.75), which
  // is 4.
  double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

// Parity of an integral number; a fraction is neither even nor odd.
Result<Value> parity(const Value& value, bool even) {
  double x = KOLM_TRY(numeric_value(value));
  // Infinities, NaN and fractions answer false to both isEven and isOdd.
  if (!std::isfinite(x) || x != std::trunc(x)) return Value::boolean(false);
  // fmod keeps the sign of x, so -3 leaves -1. That is not 0, so -3 counts as odd as expected.
  bool is_even = std::fmod(x, 2.0) == 0.0;
  return Value::boolean(is_even == even);
}

Result<Value> pow_value(const Value& left, const Value& right) {
  // Integers stay exact: 2 pow 100 keeps every digit.
  if (auto exact = integer_power(left, right)) return std::move(*exact);
  double x = KOLM_TRY(numeric_value(left, "pow"));
  double y = KOLM_TRY(numeric_value(right, "pow"));
  return number_result(std::pow(x, y));
}

Result<Value> mod_value(const Value& left, const Value& right) {
  double x = KOLM_TRY(numeric_value(left, "mod"));
  double y = KOLM_TRY(numeric_value(right, "mod"));
  // A zero divisor gives an ArithmeticException runtime error instead of fmod's NaN.
  if (y == 0) return runtime_error("Division by zero", "ArithmeticException");
  double r = std::fmod(x, y);
  if (std::isfinite(r)) {
    // Remainders like 0.3 mod 0.1 carry binary noise; snap to 12 decimals.
    double snapped = std::round(r * 1e12) / 1e12;
    if (std::fabs(snapped - r) < 1e-12) r = snapped;
  }
  return number_result(r);
}

// ---- searching helpers ----

// Character positions of the occurrences of needle, overlapping ones
// included; an empty needle occurs at every position.
Result<std::vector<std::int64_t>> occurrence_positions(std::string_view text, std::string_view needle) {
  // Characters are counted only over the bytes since the previous hit, so the total work stays
  // linear. For example, "aaa" searched for "aa" gives [0, 1], and an empty needle on "ab" gives
  // [0, 1, 2].
  std::vector<std::int64_t> positions;
  std::size_t chars = 0, counted_to = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    // Interruption is polled once per hit, so a text with very many occurrences can still be
    // stopped.
    KOLM_CHECK(poll_interrupt());
    std::size_t hit = text.find(needle, pos);
    if (hit == std::string_view::npos) break;
    chars += char_count(text.substr(counted_to, hit - counted_to));
    counted_to = hit;
    positions.push_back(static_cast<std::int64_t>(chars));
    // A hit at the very end of the text, which only an empty needle can give, is the last one.
    if (hit >= text.size()) break;
    std::size_t width = 1;
    // The search resumes after the whole UTF-8 character at the hit, never inside a multi-byte
    // sequence.
    if (static_cast<unsigned char>(text[hit]) >= 0x80) decode_utf8(text, hit, width);
    pos = hit + width;
  }
  return positions;
}

Value number_array(const std::vector<std::int64_t>& numbers) {
  Array items;
  items.reserve(numbers.size());
  for (std::int64_t n : numbers) items.push_back(count_value(n));
  return Value::array(std::move(items));
}

Value match_array(std::string_view text, std::span<const RegexMatch> spans) {
  Array items;
  items.reserve(spans.size());
  for (const RegexMatch& span : spans)
    items.push_back(span.begin == kNoMatch ? Value() : Value::string(std::string(text.substr(span.begin, span.end - span.begin))));
  return Value::array(std::move(items));
}

// ---- dispatch tables ----

// toHex, fromHex, toBinary and fromBinary: integers in radix 16 and 2.
Result<Value> to_hex_value(const Value& value) { return to_radix_number(value, Value::number("16")); }
Result<Value> from_hex_value(const Value& value) { return from_radix_number(value, Value::number("16")); }
Result<Value> to_binary_digits(const Value& value) { return to_radix_number(value, Value::number("2")); }
Result<Value> from_binary_digits(const Value& value) { return from_radix_number(value, Value::number("2")); }

using UnaryHandler = Result<Value> (*)(const Value&);
using BinaryHandler = Result<Value> (*)(const Value&, const Value&);

template <bool (*F)(const Value&)>
Result<Value> boolean_of(const Value& v) {
  return Value::boolean(F(v));
}

template <Result<bool> (*F)(const Value&)>
Result<Value> boolean_result_of(const Value& v) {
  return Value::boolean(KOLM_TRY(F(v)));
}

// The keys are views of string literals, so they stay valid for the life of the static map. keySet
// and nameSet report errors under the name keysOf. acos, logn and log10 give a default Value for a
// non-finite result, for example logn(0), while asin gives a marker.
const std::unordered_map<std::string_view, UnaryHandler>& unary_table() {
  static const std::unordered_map<std::string_view, UnaryHandler> table = {
      {"sizeOf", size_of},
      {"typeOf", [](const Value& v) -> Result<Value> { return type_of_value(v); }},
      {"isEmpty", boolean_of<is_empty_value>},
      {"isBlank", boolean_of<is_blank_value>},
      {"isNumeric", boolean_of<is_numeric_value>},
      {"isInteger", boolean_result_of<is_integer_value>},
      {"isDecimal", boolean_result_of<is_decimal_value>},
      {"isEven", [](const Value& v) { return parity(v, true); }},
      {"isOdd", [](const Value& v) { return parity(v, false); }},
      {"abs", [](const Value& v) { return math_function<abs_of>(v); }},
      {"sin", [](const Value& v) { return math_function<sin_of>(v); }},
      {"cos", [](const Value& v) { return math_function<cos_of>(v); }},
      {"tan", [](const Value& v) { return math_function<tan_of>(v); }},
      {"atan", [](const Value& v) { return math_function<atan_of>(v); }},
      {"toDegrees", [](const Value& v) { return math_function<degrees_of>(v); }},
      {"toRadians", [](const Value& v) { return math_function<radians_of>(v); }},
      {"acos", [](const Value& v) { return math_function<acos_of>(v, NonFinite::Null); }},
      {"logn", [](const Value& v) { return math_function<ln_of>(v, NonFinite::Null); }},
      {"log10", [](const Value& v) { return math_function<log10_of>(v, NonFinite::Null); }},
      {"asin", [](const Value& v) { return math_function<asin_of>(v, NonFinite::Marker); }},
      {"sqrt", sqrt_value},
      {"ceil", [](const Value& v) { return math_function<ceil_of>(v); }},
      {"floor", [](const Value& v) { return math_function<floor_of>(v); }},
      {"round", [](const Value& v) { return math_function<round_half_even>(v); }},
      {"sum", sum_values},
      {"avg", avg_values},
      {"max", [](const Value& v) { return min_or_max(v, true); }},
      {"min", [](const Value& v) { return min_or_max(v, false); }},
      {"keysOf", [](const Value& v) { return keys_of(v, "keysOf"); }},
      {"keySet", [](const Value& v) { return keys_of(v, "keysOf"); }},
      {"nameSet", [](const Value& v) { return keys_of(v, "keysOf"); }},
      {"namesOf", [](const Value& v) { return keys_of(v, "namesOf"); }},
      {"valuesOf", values_of},
      {"valueSet", value_set},
      {"entriesOf", entries_of},
      {"entrySet", entries_of},
      {"flatten", flatten_value},
      {"unzip", [](const Value& v) -> Result<Value> { return unzip_values(v); }},
      {"toArray", [](const Value& v) -> Result<Value> { return to_array_value(v); }},
      {"toBoolean", to_boolean_value},
      {"toString", to_string_value},
      {"asExpressionString",
       [](const Value& v) -> Result<Value> {
         // Segments without a "kind" field, and kinds other than the three below, add nothing. For
         // example, segments of kind OBJECT_TYPE with selector a and ARRAY_TYPE with selector 0
         // give ".a[0]".
         if (!v.is_array()) return call_error("asExpressionString", "an Array", v);
         std::string out;
         for (const Value& segment : v.array_items()) {
           const Value* kind = segment.find("kind");
           if (kind == nullptr) continue;
           const Value* selector = segment.find("selector");
           std::string name = selector ? as_dataweave_string(*selector) : std::string();
           std::string k = as_dataweave_string(*kind);
           if (k == "ARRAY_TYPE") {
             out += "[" + name + "]";
           } else if (k == "OBJECT_TYPE") {
             out += "." + name;
           } else if (k == "ATTRIBUTE_TYPE") {
             out += ".@" + name;
           }
         }
         return Value::string(std::move(out));
       }},
      {"isArrayType", [](const Value& v) -> Result<Value> { return Value::boolean(path_ends_with_kind(v, "ARRAY_TYPE")); }},
      {"isObjectType", [](const Value& v) -> Result<Value> { return Value::boolean(path_ends_with_kind(v, "OBJECT_TYPE")); }},
      {"isAttributeType",
       [](const Value& v) -> Result<Value> { return Value::boolean(path_ends_with_kind(v, "ATTRIBUTE_TYPE")); }},
      {"fromString", [](const Value& v) -> Result<Value> { return mime_from_string(v); }},
      // string functions
      {"upper", str_upper},
      {"lower", str_lower},
      {"trim", str_trim},
      {"lines", str_lines},
      {"words", str_words},
      {"reverse", str_reverse},
      {"isAlpha", str_is_alpha},
      {"camelize", str_camelize},
      {"charCode", str_char_code},
      {"collapse", str_collapse},
      {"dasherize", str_dasherize},
      {"pluralize", str_pluralize},
      {"capitalize", str_capitalize},
      {"ordinalize", str_ordinalize},
      {"underscore", str_underscore},
      {"isLowerCase", str_is_lower_case},
      {"isUpperCase", str_is_upper_case},
      {"singularize", str_singularize},
      {"fromCharCode", str_from_char_code},
      {"isWhitespace", str_is_whitespace},
      {"isAlphanumeric", str_is_alphanumeric},
      // handled by the conversion and encoding modules
      {"toHex", to_hex_value},
      {"fromHex", from_hex_value},
      {"toBinary", to_binary_digits},
      {"fromBinary", from_binary_digits},
      {"toBase64", to_base64_value},
      {"randomInt", random_int_value},
  };
  return table;
}

// toString(v, format): a date, number or binary in the format.
Result<Value> to_string_formatted(const Value& value, const Value& format) {
  // A null format means no format, not the text of null.
  if (format.is_null()) return to_string_with_options(value, std::nullopt, std::nullopt, std::nullopt);
  return to_string_with_options(value, as_dataweave_string(format), std::nullopt, std::nullopt);
}

// toNumber(v, format or unit).
Result<Value> to_number_in_unit(const Value& value, const Value& unit) {
  // As with toString, a null unit is passed as no unit at all.
  if (unit.is_null()) return to_number_with_options(value, std::nullopt, std::nullopt);
  return to_number_with_options(value, as_dataweave_string(unit), std::nullopt);
}

// Built on first use, like the unary table. Each name maps to a handler of the two evaluated
// arguments in call order.
const std::unordered_map<std::string_view, BinaryHandler>& binary_table() {
  static const std::unordered_map<std::string_view, BinaryHandler> table = {
      {"pow", pow_value},
      {"mod", mod_value},
      {"zip", [](const Value& l, const Value& r) -> Result<Value> { return zip_values(l, r); }},
      {"contains", contains_value},
      {"startsWith", [](const Value& l, const Value& r) -> Result<Value> { return Value::boolean(starts_with(l, r)); }},
      {"endsWith", [](const Value& l, const Value& r) -> Result<Value> { return Value::boolean(ends_with(l, r)); }},
      {"indexOf", index_of},
      {"lastIndexOf", last_index_of},
      {"find", find_value},
      {"splitBy", split_by},
      {"joinBy", join_by},
      {"divideBy", divide_by},
      {"mergeWith", merge_with},
      {"scan", scan_regex},
      {"match", match_regex},
      {"isHandledBy", [](const Value& l, const Value& r) -> Result<Value> { return mime_is_handled_by(l, r); }},
      // string functions
      {"first", str_first},
      {"last", str_last},
      {"repeat", str_repeat},
      {"remove", str_remove},
      {"unwrap", str_unwrap},
      {"leftPad", [](const Value& l, const Value& r) { return left_pad(l, r); }},
      {"rightPad", [](const Value& l, const Value& r) { return right_pad(l, r); }},
      {"wrapWith", str_wrap_with},
      {"charCodeAt", str_char_code_at},
      {"withMaxSize", str_with_max_size},
      {"countMatches", str_count_matches},
      {"wrapIfMissing", str_wrap_if_missing},
      {"substringAfter", str_substring_after},
      {"substringEvery", str_substring_every},
      {"appendIfMissing", str_append_if_missing},
      {"hammingDistance", str_hamming_distance},
      {"substringBefore", str_substring_before},
      {"prependIfMissing", str_prepend_if_missing},
      {"substringAfterLast", str_substring_after_last},
      {"levenshteinDistance", str_levenshtein_distance},
      {"substringBeforeLast", str_substring_before_last},
      // dates by the dates module, hashes by the binary module; numbers are not built yet
      {"toString", to_string_formatted},
      {"toNumber", to_number_in_unit},
      {"hashWith", hash_with_value},
      {"toRadixNumber", to_radix_number},
      {"fromRadixNumber", from_radix_number},
      {"readLinesWith", read_lines_with},
      {"writeLinesWith", write_lines_with},
  };
  return table;
}

}  // namespace

// ---- measuring and classifying ----

constexpr std::string_view kSized = "an Array, an Object, a String or a Binary";

// Null has size 0. A number counts the characters of its text, so 12.5 gives 4. Strings count
// characters, not bytes, and arrays count items.
Result<Value> size_of(const Value& input) {
  const Value& value = unwrapped(input);
  switch (value.kind()) {
    case Kind::Null: return count_value(0);
    case Kind::Bool: return call_error("sizeOf", kSized, value);
    case Kind::Number: return count_value(static_cast<std::int64_t>(char_count(value.number_text())));
    case Kind::String: return count_value(static_cast<std::int64_t>(char_count(value.str())));
    case Kind::Array: return count_value(static_cast<std::int64_t>(value.array_items().size()));
    case Kind::Function:
    case Kind::NonFinite:
    case Kind::Regex: return call_error("sizeOf", kSized, value);
    case Kind::Binary:
    case Kind::Temporal:
    case Kind::Period:
    case Kind::Object: break;
  }
  // The kinds deferred by the switch are sorted out here: binaries count bytes, while periods and
  // temporals count the characters of their text.
  if (is_binary_marker(value)) {
    Bytes bytes = KOLM_TRY(binary_bytes(value));
    return count_value(static_cast<std::int64_t>(bytes.size()));
  }
  if (is_period_marker(value)) {
    // A period whose text cannot be made falls through to the checks below.
    if (auto text = period_text(value)) return count_value(static_cast<std::int64_t>(char_count(*text)));
  }
  if (const Value* text = temporal_marker_text(value)) return count_value(static_cast<std::int64_t>(char_count(text->str())));
  // Repeated keys each count, so an object holding key a twice has size 2.
  if (auto pairs = duplicate_object_pairs(value)) return count_value(static_cast<std::int64_t>(pairs->size()));
  return count_value(static_cast<std::int64_t>(value.object_map().size()));
}

// Non-finite numbers report "Number". A temporal is named by temporal_type_name if possible, else
// by its "kind" field, and "Object" is the final fallback.
Value type_of_value(const Value& input) {
  const Value& value = unwrapped(input);
  switch (value.kind()) {
    case Kind::Null: return Value::string("Null");
    case Kind::Bool: return Value::string("Boolean");
    case Kind::Number: return Value::string("Number");
    // Text is text, whatever it spells; dates are made by literals and conversions.
    case Kind::String: return Value::string("String");
    case Kind::Array: return Value::string("Array");
    case Kind::Function: return Value::string("Function");
    case Kind::Binary: return Value::string("Binary");
    case Kind::NonFinite: return Value::string("Number");
    case Kind::Period: return Value::string("Period");
    case Kind::Regex: return Value::string("Regex");
    case Kind::Temporal:
      if (auto name = temporal_type_name(value)) return Value::string(std::move(*name));
      break;
    case Kind::Object: break;
  }
  if (const Value* kind = value.fields().find("kind"); value.is(Kind::Temporal) && kind != nullptr && kind->is_string()) {
    if (kind->str() == "date") return Value::string("Date");
    if (kind->str() == "time") return Value::string("Time");
    if (kind->str() == "datetime") return Value::string("DateTime");
  }
  return Value::string("Object");
}

bool is_empty_value(const Value& input) {
  const Value& value = unwrapped(input);
  switch (value.kind()) {
    case Kind::Null: return true;
    case Kind::Bool:
    case Kind::Number: return false;
    case Kind::String: return value.str().empty();
    case Kind::Array: return value.array_items().empty();
    case Kind::Function:
    case Kind::NonFinite:
    case Kind::Temporal:
    case Kind::Period:
    case Kind::Regex: return false;
    case Kind::Binary:
    case Kind::Object: break;
  }
  // A binary whose bytes cannot be read counts as not empty rather than as an error.
  if (value.is(Kind::Binary)) {
    auto bytes = binary_bytes(value);
    return bytes.ok() && bytes.value().empty();
  }
  if (auto pairs = duplicate_object_pairs(value)) return pairs->empty();
  return value.object_map().empty();
}

bool is_blank_value(const Value& value) {
  if (value.is_null()) return true;
  // Any value is turned into its text and trimmed: "  " is blank, while the number 0 gives "0" and
  // is not.
  return trim(as_dataweave_string(value)).empty();
}

bool is_numeric_value(const Value& value) {
  if (value.is_number()) return true;
  // A string qualifies only if it is non-empty and every character passes is_digit_char, so "1.5"
  // and "-1" are false.
  if (!value.is_string() || value.str().empty()) return false;
  for (char32_t c : code_points(value.str()))
    if (!is_digit_char(c)) return false;
  return true;
}

Result<bool> is_integer_value(const Value& value) {
  if (value.is_null()) return false;
  // Null is false, but any other value numeric_value cannot read is an error rather than false.
  double x = KOLM_TRY(numeric_value(value));
  return std::isfinite(x) && x == std::trunc(x);
}

Result<bool> is_decimal_value(const Value& value) {
  if (value.is_null()) return false;
  double x = KOLM_TRY(numeric_value(value));
  // A value counts as decimal when it lies more than 2^-52 from its nearest integer: 1.5 is true
  // and 2 is false.
  return std::fabs(x - std::round(x)) > 0x1p-52;
}

// ---- reading objects ----

Result<Value> keys_of(const Value& value, std::string_view name) {
  // A null object gives a default Value. The single-entry XML-key form gives descriptors instead
  // of key strings.
  if (value.is_null()) return Value();
  if (!value.is_object()) return call_error(name, "an Object", value);
  if (auto descriptors = xml_key_descriptors(value)) return Value::array(std::move(*descriptors));
  Array keys;
  for (auto& [key, item] : object_pairs(value)) keys.push_back(Value::string(std::move(key)));
  return Value::array(std::move(keys));
}

Result<Value> values_of(const Value& value) {
  if (value.is_null()) return Value();
  if (!value.is_object()) return call_error("valuesOf", "an Object", value);
  Array values;
  for (auto& pair : object_pairs(value)) values.push_back(std::move(pair.second));
  return Value::array(std::move(values));
}

Result<Value> value_set(const Value& value) {
  if (value.is_null()) return Value();
  if (!value.is_object()) return call_error("valueSet", "an Object", value);
  Array values;
  for (auto& pair : object_pairs(value)) {
    // A member holding a list of repeated elements adds each element, collapsed, instead of the
    // list itself.
    if (auto items = xml_list_items(pair.second)) {
      for (const Value& item : *items) values.push_back(collapse_xml_like_value(item));
    } else {
      values.push_back(std::move(pair.second));
    }
  }
  return Value::array(std::move(values));
}

Result<Value> entries_of(const Value& value) {
  if (value.is_null()) return Value();
  if (!value.is_object()) return call_error("entriesOf", "an Object", value);
  Array entries;
  for (auto& [key, item] : object_pairs(value)) {
    // Each entry becomes {key, value, attributes}, with the "@" members of the value moved into
    // the attributes.
    auto [content, attributes] = xml_entry_value_and_attributes(item);
    ObjectMap entry;
    entry.set("key", Value::string(std::move(key)));
    entry.set("value", std::move(content));
    entry.set("attributes", std::move(attributes));
    entries.push_back(Value::object(std::move(entry)));
  }
  return Value::array(std::move(entries));
}

// ---- arithmetic and aggregates ----

Result<Value> sqrt_value(const Value& value) {
  double x = KOLM_TRY(numeric_value(value, "sqrt"));
  // A negative input gives the invalid_json error with "NaN" instead of computing the root.
  if (x < 0) return invalid_json("NaN");
  return number_result(std::sqrt(x));
}

Result<Value> sum_values(const Value& value) {
  // Null sums to 0, as does an empty array. Each item must read as a number, or the whole sum
  // fails.
  if (value.is_null()) return count_value(0);
  if (!value.is_array()) return call_error("sum", "an Array", value);
  double total = 0;
  for (const Value& item : value.array_items()) total += KOLM_TRY(numeric_value(item, "sum"));
  return number_result(total);
}

Result<Value> avg_values(const Value& value) {
  // Unlike sum, there is no null case here: null is a type error, and an empty array is a runtime
  // error.
  if (!value.is_array()) return call_error("avg", "an Array", value);
  const Array& items = value.array_items();
  if (items.empty()) return runtime_error("avg of an empty array: there is no average");
  double total = 0;
  for (const Value& item : items) total += KOLM_TRY(numeric_value(item, "avg"));
  return number_result(total / static_cast<double>(items.size()));
}

std::optional<double> sort_number(const Value& number) {
  // Number texts that number_double cannot read are parsed as floats, so even huge texts get a
  // place in the order.
  if (auto x = number.number_double()) return x;
  // Texts beyond double range read as infinities (or zero), so the order
  // stays consistent for them too.
  return parse_float_string(number.number_text());
}

int compare_sort_keys(const Value& a, const Value& b) {
  // Same-kind values compare naturally: false sorts before true, strings compare bytewise and
  // temporals compare by time when compare_temporals can. Mixed kinds, and anything left over, are
  // ordered by comparing their stable_marker texts.
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case Kind::Null: return 0;
      case Kind::Bool: return static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
      case Kind::Number: {
        auto x = sort_number(a);
        auto y = sort_number(b);
        // An unreadable number compares equal to anything of its kind.
        if (!x || !y) return 0;
        return *x < *y ? -1 : (*y < *x ? 1 : 0);
      }
      case Kind::String: {
        int c = a.str().compare(b.str());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
      case Kind::Temporal:
        if (auto c = compare_temporals(a, b)) return *c;
        break;
      default: break;
    }
  }
  int c = stable_marker(a).compare(stable_marker(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Null gives a default Value, and so does an empty array. Only a strictly better item replaces the
// current best, so ties keep the earliest item.
Result<Value> min_or_max(const Value& value, bool max) {
  if (value.is_null()) return Value();
  if (!value.is_array()) return call_error(max ? "max" : "min", "an Array", value);
  const Array& items = value.array_items();
  if (items.empty()) return Value();
  const Value* best = &items[0];
  for (std::size_t i = 1; i < items.size(); ++i) {
    int c = compare_sort_keys(items[i], *best);
    if (max ? c > 0 : c < 0) best = &items[i];
  }
  return *best;
}

// ---- searching ----

Result<Value> contains_value(const Value& value, const Value& item) {
  switch (value.kind()) {
    case Kind::Null: return Value::boolean(false);
    case Kind::Bool:
    case Kind::Number:
    case Kind::Function:
    case Kind::Binary:
    case Kind::Temporal:
    case Kind::Period:
    case Kind::NonFinite:
    case Kind::Regex: return call_error("contains", "an Array or a String", value);
    case Kind::String: {
      // A null needle is never found in a string.
      if (item.is_null()) return Value::boolean(false);
      if (const std::string* own = regex_pattern(item)) {
        const re2::RE2* re = KOLM_TRY(compile_regex(*own));
        return Value::boolean(re2::RE2::PartialMatch(value.str(), *re));
      }
      std::string needle = as_dataweave_string(item);
      return Value::boolean(value.str().find(needle) != std::string::npos);
    }
    case Kind::Array:
      for (const Value& element : value.array_items())
        if (values_equal(element, item)) return Value::boolean(true);
      return Value::boolean(false);
    case Kind::Object:
      for (const auto& [key, element] : object_pairs(value))
        if ((item.is_string() && item.str() == key) || values_equal(element, item)) return Value::boolean(true);
      return Value::boolean(false);
  }
  return Value::boolean(false);
}

bool starts_with(const Value& value, const Value& prefix) {
  if (value.is_null()) return false;
  // A null prefix is the empty text, so any non-null value starts with it. A non-string value is
  // tested through its text, so 123 starts with "12".
  std::string p = prefix.is_null() ? std::string() : as_dataweave_string(prefix);
  if (value.is_string()) return value.str().starts_with(p);
  return as_dataweave_string(value).starts_with(p);
}

bool ends_with(const Value& value, const Value& suffix) {
  if (value.is_null()) return false;
  std::string s = suffix.is_null() ? std::string() : as_dataweave_string(suffix);
  if (value.is_string()) return value.str().ends_with(s);
  return as_dataweave_string(value).ends_with(s);
}

Result<Value> index_of(const Value& value, const Value& item) {
  if (value.is_null()) return count_value(-1);
  if (value.is_array()) {
    const Array& items = value.array_items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (values_equal(items[i], item)) return count_value(static_cast<std::int64_t>(i));
    return count_value(-1);
  }
  if (!value.is_string()) return call_error("indexOf", "an Array or a String", value);
  if (item.is_null()) return count_value(-1);
  std::string needle = as_dataweave_string(item);
  std::size_t hit = value.str().find(needle);
  if (hit == std::string::npos) return count_value(-1);
  // The byte offset of the hit is turned into a character index. For example, in "héllo" the first
  // "l" is at byte 3 but character 2.
  return count_value(static_cast<std::int64_t>(char_count(std::string_view(value.str()).substr(0, hit))));
}

Result<Value> last_index_of(const Value& value, const Value& item) {
  if (value.is_null()) return count_value(-1);
  if (value.is_array()) {
    const Array& items = value.array_items();
    // The post-decrement test stops cleanly at 0, so an empty array does not wrap around.
    for (std::size_t i = items.size(); i-- > 0;)
      if (values_equal(items[i], item)) return count_value(static_cast<std::int64_t>(i));
    return count_value(-1);
  }
  if (!value.is_string()) return call_error("lastIndexOf", "an Array or a String", value);
  if (item.is_null()) return count_value(-1);
  std::string needle = as_dataweave_string(item);
  std::size_t hit = value.str().rfind(needle);
  if (hit == std::string::npos) return count_value(-1);
  return count_value(static_cast<std::int64_t>(char_count(std::string_view(value.str()).substr(0, hit))));
}

Result<Value> find_value(const Value& value, const Value& item) {
  // A null value gives an empty array. Array searches collect every matching index; string
  // searches give character positions.
  if (value.is_null()) return Value::array();
  if (value.is_array()) {
    std::vector<std::int64_t> positions;
    const Array& items = value.array_items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (values_equal(items[i], item)) positions.push_back(static_cast<std::int64_t>(i));
    return number_array(positions);
  }
  if (!value.is_string()) return call_error("find", "an Array or a String", value);
  if (item.is_null()) return Value::array();
  std::string_view text = value.str();
  if (const std::string* own = regex_pattern(item)) {
    // With a regex, each match gives its start and then each group's start
    // (-1 for a group that took no part), in characters.
    const re2::RE2* re = KOLM_TRY(compile_regex(*own));
    Array found;
    std::size_t chars = 0, counted_to = 0;
    // Group starts can come before the previous position counted, so the running character count
    // is moved forward or back from the last byte counted instead of recounting from the start.
    auto position = [&](std::size_t byte) {
      if (byte >= counted_to) {
        chars += char_count(text.substr(counted_to, byte - counted_to));
      } else {
        chars -= char_count(text.substr(byte, counted_to - byte));
      }
      counted_to = byte;
      return static_cast<std::int64_t>(chars);
    };
    KOLM_CHECK(for_each_regex_match(*re, text, true, [&](std::span<const RegexMatch> m) -> Status {
      std::vector<std::int64_t> starts;
      starts.reserve(m.size());
      for (const RegexMatch& span : m) starts.push_back(span.begin == kNoMatch ? -1 : position(span.begin));
      // After each match the counter is reset to the match start, so counting for the next match
      // starts from there.
      position(m[0].begin);
      found.push_back(number_array(starts));
      return {};
    }));
    return Value::array(std::move(found));
  }
  std::string needle = as_dataweave_string(item);
  return number_array(KOLM_TRY(occurrence_positions(text, needle)));
}

Result<Value> scan_regex(const Value& value, const Value& pattern) {
  // A null text or null pattern gives an empty array. Each match gives an array of the whole match
  // text followed by each group's text.
  if (value.is_null() || pattern.is_null()) return Value::array();
  std::string text = as_dataweave_string(value);
  const re2::RE2* re = KOLM_TRY(search_regex(pattern));
  Array matches;
  KOLM_CHECK(for_each_regex_match(*re, text, true, [&](std::span<const RegexMatch> spans) -> Status {
    matches.push_back(match_array(text, spans));
    // Interruption is polled and the result size checked after each match, so a pattern matching
    // very often can be stopped or capped.
    KOLM_CHECK(poll_building(matches));
    return check_array_size("scan result", matches.size());
  }));
  return Value::array(std::move(matches));
}

Result<Value> match_regex(const Value& value, const Value& pattern) {
  if (value.is_null() || pattern.is_null()) return Value::array();
  std::string text = as_dataweave_string(value);
  const re2::RE2* re = KOLM_TRY(search_regex(pattern));
  // One slot is reserved for the whole match plus one per capturing group.
  const std::size_t n = 1 + static_cast<std::size_t>(re->NumberOfCapturingGroups());
  std::vector<re2::StringPiece> sub(n);
  re2::StringPiece input(text);
  // Only the first unanchored match is used. With no match the result is an empty array, not null.
  if (!re->Match(input, 0, text.size(), re2::RE2::UNANCHORED, sub.data(), static_cast<int>(n))) return Value::array();
  std::vector<RegexMatch> spans;
  spans.reserve(n);
  for (const auto& s : sub) {
    if (s.data() == nullptr) {
      spans.push_back({kNoMatch, kNoMatch});
    } else {
      // Spans are byte offsets from the start of the text, which is what match_array slices by.
      std::size_t b = static_cast<std::size_t>(s.data() - input.data());
      spans.push_back({b, b + s.size()});
    }
  }
  return match_array(text, spans);
}

// ---- reshaping ----

Value split_dots_outside_backticks(std::string_view text) {
  Array pieces;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      quoted = !quoted;
    } else if (text[i] == '.' && !quoted) {
      pieces.push_back(Value::string(std::string(text.substr(start, i - start))));
      start = i + 1;
    }
  }
  pieces.push_back(Value::string(std::string(text.substr(start))));
  return Value::array(std::move(pieces));
}

Result<Value> split_by(const Value& value, const Value& separator) {
  if (value.is_null()) return Value();
  std::string text = as_dataweave_string(value);
  // A null value gives a default Value, while a null separator gives a one-element array holding
  // the whole text.
  if (separator.is_null()) return Value::array({Value::string(std::move(text))});
  Array pieces;
  auto piece = [&](std::size_t begin, std::size_t end) {
    pieces.push_back(Value::string(text.substr(begin, end - begin)));
  };
  if (const std::string* own = regex_pattern(separator)) {
    auto compiled = compile_regex(*own);
    if (!compiled.ok()) {
      // Only a regex that fails to compile and is the backtick look-ahead pattern is answered
      // directly. Any other compile failure is returned as its error.
      if (is_dots_outside_backticks_pattern(*own)) return split_dots_outside_backticks(text);
      return std::move(compiled).error();
    }
    // An empty match splits between two characters, never at either end
    // of the text nor right after another match.
    std::size_t start = 0;
    for (const RegexMatch& m : KOLM_TRY(regex_matches(*compiled.value(), text))) {
      // For example, "abc" split by an empty regex has empty matches at 0, 1, 2 and 3. Positions 0
      // and 3 are skipped, so the pieces are "a", "b" and "c".
      if (m.begin == m.end && (m.begin == 0 || m.begin == text.size() || m.begin == start)) continue;
      KOLM_CHECK(poll_building(pieces));
      piece(start, m.begin);
      start = m.end;
    }
    piece(start, text.size());
    return Value::array(std::move(pieces));
  }
  std::string sep = as_dataweave_string(separator);
  // An empty text separator splits into whole UTF-8 characters, and an empty text gives an empty
  // array.
  if (sep.empty()) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      KOLM_CHECK(poll_building(pieces));
      std::size_t next = pos + char_offset(std::string_view(text).substr(pos), 1);
      piece(pos, next);
      pos = next;
    }
    return Value::array(std::move(pieces));
  }
  std::size_t start = 0;
  // Plain separators split at every occurrence, so "a,,b" split by "," gives ["a", "", "b"].
  for (std::size_t hit; (hit = text.find(sep, start)) != std::string::npos; start = hit + sep.size()) {
    // The interrupt poll is weighted by the bytes skipped since the last separator, so long pieces
    // count as more work.
    KOLM_CHECK(poll_building(pieces, (hit - start) / kBytesPerStep + 1));
    piece(start, hit);
  }
  piece(start, text.size());
  return Value::array(std::move(pieces));
}

Result<Value> join_by(const Value& value, const Value& separator) {
  if (value.is_null()) return Value();
  if (!value.is_array()) return type_mismatch("joinBy", "an Array", value);
  // A null separator joins with nothing. Items that are not strings contribute their text, and the
  // growing result is size-checked after each item.
  std::string sep = separator.is_null() ? std::string() : as_dataweave_string(separator);
  std::string out;
  bool first = true;
  for (const Value& item : value.array_items()) {
    if (!first) out += sep;
    first = false;
    if (item.is_string()) {
      out += item.str();
    } else {
      out += as_dataweave_string(item);
    }
    KOLM_CHECK(check_text_size("joinBy result", out.size()));
  }
  return Value::string(std::move(out));
}

Result<Value> divide_by(const Value& value, const Value& count) {
  // The count is read and truncated before the null check, so a non-numeric count fails even when
  // the value is null. A count below 1 gives an empty array.
  double x = KOLM_TRY(numeric_value(count, "divideBy"));
  std::int64_t n = saturating_integer(std::trunc(x));
  if (n < 1 || value.is_null()) return Value::array();
  const std::size_t size = static_cast<std::size_t>(n);
  Array chunks;
  if (value.is_array()) {
    const Array& items = value.array_items();
    for (std::size_t i = 0; i < items.size(); i += size) {
      // Comparing the remaining length avoids computing i + size, which could overflow when the
      // count is huge. For example, [1,2,3,4,5] divideBy 2 gives [[1,2],[3,4],[5]].
      std::size_t end = items.size() - i > size ? i + size : items.size();
      chunks.push_back(Value::array(Array(items.begin() + static_cast<std::ptrdiff_t>(i),
                                          items.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    return Value::array(std::move(chunks));
  }
  if (value.is_object()) {
    KeyValuePairs pairs = object_pairs(value);
    for (std::size_t i = 0; i < pairs.size(); i += size) {
      std::size_t end = pairs.size() - i > size ? i + size : pairs.size();
      chunks.push_back(object_from_pairs(KeyValuePairs(pairs.begin() + static_cast<std::ptrdiff_t>(i),
                                                       pairs.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    return Value::array(std::move(chunks));
  }
  return call_error("divideBy", "an Array or an Object", value);
}

Result<Value> merge_with(const Value& left, const Value& right) {
  // Null on either side gives the other side as it is.
  if (left.is_null()) return right;
  if (right.is_null()) return left;
  if (!left.is_object() || !right.is_object()) return call_error("mergeWith", "two Objects", left.is_object() ? right : left);
  // The left entries keep their order; the right object's keys replace them
  // at the end.
  KeyValuePairs with = object_pairs(right);
  std::unordered_set<std::string_view> replaced;
  // The replaced set holds views into with's keys. It must not be read after the loop that moves
  // pairs out of with.
  for (const auto& pair : with) replaced.insert(pair.first);
  KeyValuePairs merged;
  for (auto& pair : object_pairs(left))
    if (!replaced.contains(pair.first)) merged.push_back(std::move(pair));
  // For example, {a: 1, b: 2} mergeWith {a: 3} gives {b: 2, a: 3}.
  for (auto& pair : with) merged.push_back(std::move(pair));
  return object_from_pairs(std::move(merged));
}

Value zip_values(const Value& left, const Value& right) {
  // Anything other than two arrays gives an empty array. Pairs stop at the shorter array.
  if (!left.is_array() || !right.is_array()) return Value::array();
  const Array& a = left.array_items();
  const Array& b = right.array_items();
  Array pairs;
  std::size_t n = std::min(a.size(), b.size());
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.push_back(Value::array({a[i], b[i]}));
  return Value::array(std::move(pairs));
}

Value unzip_values(const Value& value) {
  // The column count is the shortest row, so [[1,2],[3]] gives [[1,3]]. A single non-array row
  // makes the whole result an empty array.
  if (!value.is_array() || value.array_items().empty()) return Value::array();
  const Array& rows = value.array_items();
  std::size_t columns = std::numeric_limits<std::size_t>::max();
  for (const Value& row : rows) {
    if (!row.is_array()) return Value::array();
    columns = std::min(columns, row.array_items().size());
  }
  Array out;
  out.reserve(columns);
  for (std::size_t j = 0; j < columns; ++j) {
    Array column;
    column.reserve(rows.size());
    for (const Value& row : rows) column.push_back(row.array_items()[j]);
    out.push_back(Value::array(std::move(column)));
  }
  return Value::array(std::move(out));
}

Result<Value> flatten_value(const Value& value) {
  if (value.is_null()) return Value();
  if (!value.is_array()) return call_error("flatten", "an Array", value);
  Array out;
  for (const Value& item : value.array_items()) {
    if (item.is_array()) {
      // Only one level is removed. The combined size is checked before each nested array is copied
      // in.
      KOLM_CHECK(check_array_size("flatten result", out.size() + item.array_items().size()));
      out.insert(out.end(), item.array_items().begin(), item.array_items().end());
    } else {
      out.push_back(item);
    }
  }
  return Value::array(std::move(out));
}

Value to_array_value(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return Value();
    // Null stays a default Value and arrays come back as they are. Strings split into UTF-8
    // characters, and any other value becomes a one-item array.
    case Kind::Array: return value;
    case Kind::String: {
      Array chars;
      std::string_view text = value.str();
      std::size_t pos = 0;
      while (pos < text.size()) {
        std::size_t next = pos + char_offset(text.substr(pos), 1);
        chars.push_back(Value::string(std::string(text.substr(pos, next - pos))));
        pos = next;
      }
      return Value::array(std::move(chars));
    }
    default: return Value::array({value});
  }
}

Result<Value> substring(const Value& text, const Value& from, const Value& until) {
  if (text.is_null()) return Value();
  std::int64_t start = saturating_integer(std::trunc(KOLM_TRY(numeric_value(from, "substring"))));
  std::int64_t end = saturating_integer(std::trunc(KOLM_TRY(numeric_value(until, "substring"))));
  // Positions are in characters and the end is exclusive, with a start below 1 taken as 0. For
  // example, "hello" from 1 until 3 gives "el".
  if (start < 1) start = 0;
  std::string owned = text.is_string() ? std::string() : as_dataweave_string(text);
  std::string_view s = text.is_string() ? std::string_view(text.str()) : std::string_view(owned);
  std::size_t length = char_count(s);
  // An empty or reversed range, or a start at or past the length, gives "". An end beyond the text
  // is cut to its length.
  if (start >= end || static_cast<std::uint64_t>(start) >= length) return Value::string({});
  std::size_t stop = std::min(static_cast<std::uint64_t>(end), static_cast<std::uint64_t>(length));
  std::size_t b = char_offset(s, static_cast<std::size_t>(start));
  std::size_t e = b + char_offset(s.substr(b), stop - static_cast<std::size_t>(start));
  return Value::string(std::string(s.substr(b, e - b)));
}

// ---- conversions ----

Result<Value> to_boolean_value(const Value& value) {
  if (value.is_bool()) return value;
  if (value.is_string()) {
    // Only ASCII letters are lowered, so "TRUE" gives true. Any other spelling is a coercion
    // error.
    std::string lower = value.str();
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower == "true") return Value::boolean(true);
    if (lower == "false") return Value::boolean(false);
    return coercion_error("cannot coerce string '" + value.str() + "' to Boolean");
  }
  return coercion_error("cannot coerce " + diagnostic_text(value) + " to Boolean");
}

Result<Value> to_string_value(const Value& value) {
  // An array becomes the texts of its items concatenated with no separator.
  if (value.is_array()) {
    std::string out;
    for (const Value& item : value.array_items()) out += as_dataweave_string(item);
    return Value::string(std::move(out));
  }
  if (value.is_string()) return value;
  if (const std::string* own = regex_pattern(value)) return Value::string(*own);
  if (value.is_number()) {
    double x = KOLM_TRY(numeric_value(value));
    // The range check comes before the cast because an out-of-range cast is undefined. Whole
    // numbers in range lose their fraction text, so 3.0 gives "3", while 1e21 goes through
    // fixed_text.
    if (x == std::trunc(x) && x >= -9223372036854775808.0 && x < 9223372036854775808.0)
      return Value::string(std::to_string(static_cast<std::int64_t>(x)));
    return Value::string(fixed_text(x));
  }
  if (has_fields(value.kind())) {
    if (is_period_marker(value)) {
      if (auto text = period_text(value)) return Value::string(std::move(*text));
    }
    if (const Value* text = temporal_marker_text(value)) return *text;
    // A non-finite marker whose "value" field is "nan", "inf" or "-inf" gives "NaN", "Infinity" or
    // "-Infinity".
    if (const Value* kind = value.fields().find("value"); value.is(Kind::NonFinite) && kind != nullptr && kind->is_string()) {
      if (kind->str() == "nan") return Value::string("NaN");
      if (kind->str() == "inf") return Value::string("Infinity");
      if (kind->str() == "-inf") return Value::string("-Infinity");
    }
    if (is_binary_marker(value)) {
      // The bytes read as UTF-8; a malformed sequence becomes U+FFFD.
      Bytes bytes = KOLM_TRY(binary_bytes(value));
      return Value::string(decode_utf8_lossy(bytes.view()));
    }
  }
  // Values none of the cases above handled are given to mime_to_string.
  return mime_to_string(value);
}

// ---- dispatch ----

Result<Value> evaluate_unary_builtin(std::string_view name, const Value& value) {
  const auto& table = unary_table();
  auto it = table.find(name);
  // A name missing from the table gives the unsupported error with the bare name. A null handler
  // gives the error with "function " in front of the name.
  if (it == table.end()) return unsupported(std::string(name));
  if (it->second == nullptr) return unsupported("function " + std::string(name));
  return it->second(value);
}

UnaryBuiltin unary_builtin(std::string_view name) {
  // Gives nullptr for a name the table lacks, which value_builtin turns into no direct function.
  auto it = unary_table().find(name);
  return it == unary_table().end() ? nullptr : it->second;
}

BinaryBuiltin binary_builtin(std::string_view name) {
  // As for the unary table, nullptr means the name has no two-argument value function here.
  auto it = binary_table().find(name);
  return it == binary_table().end() ? nullptr : it->second;
}

Result<Value> evaluate_binary_builtin(std::string_view name, const Value& left, const Value& right) {
  const auto& table = binary_table();
  auto it = table.find(name);
  if (it == table.end()) return unsupported(std::string(name));
  if (it->second == nullptr) return unsupported("function " + std::string(name));
  return it->second(left, right);
}

}  // namespace kolm
