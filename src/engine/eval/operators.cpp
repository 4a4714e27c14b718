/*
 * Implements the value operators the evaluator applies once operands are evaluated: equality and
 * ordering, + - ++ -- * /, ranges, shifts, index and slice access, regex matching, and coercion to
 * named types. Indexing dispatches to string, array or object helpers, with CharIndex mapping
 * code-point positions for non-ASCII strings through a per-thread table that release_char_table
 * drops. Coercion reads its options either as evaluated by the caller or from the braces in the
 * type text, then dispatches on the type's leading word; option keys other than format, locale and
 * unit become metadata. Arithmetic takes a fast path for two plain numbers and may reuse an
 * unshared left operand in place.
 */
#include "eval/operators.hpp"

#include <re2/re2.h>

#include <memory>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/interrupt.hpp"
#include "core/thread_heap.hpp"
#include "core/stack_guard.hpp"
#include "eval/literals.hpp"
#include "eval/operator_hooks.hpp"
#include "eval/regex_cache.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/encodings.hpp"
#include "value/limits.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// saturating_trunc(x): x toward zero as a 64-bit integer; NaN is 0.
std::int64_t saturating_trunc(double x) {
  // NaN has no integer, so it maps to 0 rather than reaching the cast.
  if (std::isnan(x)) return 0;
  // 9223372036854775807.0 rounds to 2^63, one past the int64 maximum, so every double that cannot
  // be cast clamps here.
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(x));
}

// parse_int64("+007") -> 7: an optional sign and decimal digits, nothing else.
std::optional<std::int64_t> parse_int64(std::string_view text) {
  // Only one leading '+' is removed; a second one is rejected below, so "++7" fails, while a '-'
  // is left for from_chars to read.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be consumed, so "7a" or " 7" are not integers.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

// integer_index(v): the integer a number's text spells ("3", "-1"),
// saturated when it does not fit; nothing for "1.0" or "1e2" or non-numbers.
std::optional<std::int64_t> integer_index(const Value& v) {
  // The number's spelled text is read, not its double, so 3.0 written as "3.0" is no index
  // although it is integral.
  if (!v.is_number()) return std::nullopt;
  std::string_view text = v.number_text();
  bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_ascii_digit(c)) return std::nullopt;
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits were already checked, so an out-of-range error means too many digits; the position then
  // saturates and resolve_position will report it out of range.
  if (ec == std::errc::result_out_of_range)
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return n;
}

// resolve_position(i, len): the position i selects, negative counting from
// the end; nothing when out of range.
std::optional<std::size_t> resolve_position(std::int64_t i, std::size_t len) {
  // A negative index counts from the end: i = -1 with len = 3 gives 2; i = -4 gives -1 and fails
  // the range check.
  if (i < 0) i += static_cast<std::int64_t>(len);
  if (i < 0 || static_cast<std::uint64_t>(i) >= len) return std::nullopt;
  return static_cast<std::size_t>(i);
}

// CharIndex: a string addressed by code point; pure ASCII needs no table.
// The table of the last other string indexed on this thread is kept with a
// hold on that string (which so stays as it is), so a loop over one
// string's characters builds it once.
struct CharTable {
  // Holding the string value keeps its identity alive, so the identity comparison below cannot
  // match a different string reusing the same storage.
  Value text;
  // Byte offsets of each code point plus a final entry for the text's length, so code point i
  // spans starts[i] to starts[i+1].
  std::vector<std::size_t> starts;
};
thread_local std::unique_ptr<CharTable> tl_char_table;

class CharIndex {
 public:
  // CharIndex(v): over a string value, whose ASCII-ness it knows at once.
  explicit CharIndex(const Value& text) : text_(text.str()) {
    // ASCII text needs no table: byte i is code point i, and starts_ stays null.
    if (text.ascii_text()) return;
    CharTable& table = on_heap(tl_char_table);
    Value& last = table.text;
    std::vector<std::size_t>& last_starts = table.starts;
    // The table is rebuilt only when a different string arrives; indexing the same string
    // repeatedly reuses it. For "aé" the starts are {0, 1, 3}, so size() is 2 and at(1) is the two
    // bytes of é.
    if (last.identity() != text.identity()) {
      last_starts.clear();
      for (std::size_t pos = 0, width = 0; pos < text_.size(); pos += width) {
        last_starts.push_back(pos);
        // decode_utf8 sets width to the byte length of the code point at pos, which advances the
        // loop.
        decode_utf8(text_, pos, width);
      }
      last_starts.push_back(text_.size());
      last = text;
    }
    // The pointer aims into the thread's table, so a CharIndex over another non-ASCII string on
    // this thread replaces what this one reads.
    starts_ = &last_starts;
  }
  std::size_t size() const { return starts_ == nullptr ? text_.size() : starts_->size() - 1; }
  std::string_view at(std::size_t i) const {
    if (starts_ == nullptr) return text_.substr(i, 1);
    return text_.substr((*starts_)[i], (*starts_)[i + 1] - (*starts_)[i]);
  }

 private:
  std::string_view text_;
  const std::vector<std::size_t>* starts_ = nullptr;  // the thread's table, valid until the next CharIndex
};

// An array of indices selects each character and joins them: "abc"[[0, 2]] is "ac"; if any index
// is out of range the whole result is null, not a shorter string.
Result<Value> string_index(const CharIndex& chars, const Value& index) {
  if (index.is_array()) {
    // Index arrays may nest, and each level recurses, so stack depth is checked first.
    KOLM_CHECK(check_stack("index"));
    std::string out;
    for (const Value& item : index.array_items()) {
      Value part = KOLM_TRY(string_index(chars, item));
      if (part.is_null()) return Value();
      out += part.str();
    }
    return Value::string(std::move(out));
  }
  if (auto i = integer_index(index)) {
    auto pos = resolve_position(*i, chars.size());
    if (!pos) return Value();
    return Value::string(std::string(chars.at(*pos)));
  }
  return type_mismatch("an index into a String", "an integer", index);
}

// An array of indices yields an array of the same shape, each out-of-range position becoming null
// in place: [10, 20][[0, 5]] is [10, null].
Result<Value> array_index(const Array& items, const Value& index) {
  if (index.is_array()) {
    KOLM_CHECK(check_stack("index"));
    Array out;
    out.reserve(index.array_items().size());
    for (const Value& item : index.array_items()) out.push_back(KOLM_TRY(array_index(items, item)));
    return Value::array(std::move(out));
  }
  if (auto i = integer_index(index)) {
    auto pos = resolve_position(*i, items.size());
    return pos ? items[*pos] : Value();
  }
  return type_mismatch("an index into an Array", "an integer", index);
}

// Integer indices select the entry by position, string indices by key; for a repeated-key object
// the first pair with the key wins, and its pairs, not the map, define positions and length.
Result<Value> object_index(const Value& base, const Value& index) {
  auto pairs = duplicate_object_pairs(base);
  if (auto i = integer_index(index)) {
    std::size_t len = pairs ? pairs->size() : base.object_map().size();
    auto pos = resolve_position(*i, len);
    if (!pos) return Value();
    return pairs ? (*pairs)[*pos].second : base.object_map()[*pos].second;
  }
  if (index.is_string()) {
    if (pairs) {
      for (const auto& [key, v] : *pairs)
        if (key == index.str()) return v;
      return Value();
    }
    const Value* v = base.find(index.str());
    return v ? *v : Value();
  }
  return type_mismatch("an index into an Object", "an integer or a String key", index);
}

// Key lists of an object for `--`; a duplicate-key object is its pairs.
KeyValuePairs object_entries(const Value& object) {
  if (auto pairs = duplicate_object_pairs(object)) return std::move(*pairs);
  KeyValuePairs entries;
  entries.reserve(object.object_map().size());
  for (const auto& [key, v] : object.object_map()) entries.emplace_back(key, v);
  return entries;
}

// The keys to drop come from the right side: an object's keys (all pairs of a repeated-key
// object), each array item as text, or a single string; a repeated-key left side keeps its
// repeated form.
Result<Value> object_difference(const Value& left, const Value& right) {
  std::unordered_set<std::string> drop;
  if (right.is_object()) {
    for (auto& [key, v] : object_entries(right)) drop.insert(std::move(key));
  } else if (right.is_array()) {
    for (const Value& item : right.array_items()) drop.insert(as_dataweave_string(item));
  } else if (right.is_string()) {
    drop.insert(right.str());
  } else {
    return type_mismatch("'--' on an Object", "an Object, an Array of keys or a String key", right);
  }
  if (auto pairs = duplicate_object_pairs(left)) {
    KeyValuePairs kept;
    for (auto& pair : *pairs)
      if (!drop.contains(pair.first)) kept.push_back(std::move(pair));
    return duplicate_object_value(kept);
  }
  ObjectMap out;
  for (const auto& [key, v] : left.object_map())
    if (!drop.contains(key)) out.set(key, v);
  return Value::object(std::move(out));
}

// A non-array right side is removed as a single value, so [1, 2, 1] -- 1 is [2]; every occurrence
// is removed, not only the first.
Value array_difference(const Value& left, const Value& right) {
  Array single;
  if (!right.is_array()) single.push_back(right);
  const Array& drop = right.is_array() ? right.array_items() : single;
  const Array& items = left.array_items();
  Array out;
  // Up to 4096 comparisons the quadratic scan is used directly; 100 items against 50 values to
  // drop is 5000 and takes the hashed path below.
  if (drop.size() * items.size() <= 4096) {
    for (const Value& item : items) {
      bool found = false;
      for (const Value& d : drop)
        if (values_equal(item, d)) {
          found = true;
          break;
        }
      if (!found) out.push_back(item);
    }
    return Value::array(std::move(out));
  }
  // Large operands: bucket by the canonical text, which equal values share,
  // and confirm with values_equal since raw keys in that text may collide.
  std::unordered_multimap<std::string, const Value*> buckets;
  buckets.reserve(drop.size());
  for (const Value& d : drop) buckets.emplace(stable_marker(d), &d);
  for (const Value& item : items) {
    bool found = false;
    auto [lo, hi] = buckets.equal_range(stable_marker(item));
    for (auto it = lo; it != hi && !found; ++it) found = values_equal(item, *it->second);
    if (!found) out.push_back(item);
  }
  return Value::array(std::move(out));
}

// range_size(first, last): how many integers lie between the two, inclusive.
unsigned __int128 range_size(std::int64_t first, std::int64_t last) {
  // The difference is taken in 128 bits because first = INT64_MIN and last = INT64_MAX span 2^64 -
  // 1, which overflows 64 bits; 3 to 1 gives span -2 and size 3.
  __int128 span = static_cast<__int128>(last) - first;
  return static_cast<unsigned __int128>(span < 0 ? -span : span) + 1;
}

// check_range_size(count, unit): the value budget for a range of `count`
// elements costing `unit` bytes each.
Status check_range_size(unsigned __int128 count, std::size_t unit) {
  // Dividing the budget avoids multiplying first in the common case; only a count over it is
  // spelled out and passed with its byte total to check_value_bytes.
  if (count <= kMaxValueBytes / unit) return {};
  std::string digits;
  // Digits are built by hand because std::to_string has no overload for 128-bit integers.
  for (auto n = count; n > 0; n /= 10) digits.insert(digits.begin(), static_cast<char>('0' + n % 10));
  return check_value_bytes("range of " + digits + " elements", count * unit);
}


// ---- regular expressions ----

// Any of these makes a pattern more than its literal text.
constexpr std::string_view kRegexSyntax = "[]*+?\\.|()$^{}";

// A pattern with none of these characters can only match its own text, so callers compare strings
// instead of compiling it.
bool has_regex_syntax(std::string_view pattern) {
  return pattern.find_first_of(kRegexSyntax) != std::string_view::npos;
}

template <class Pred>
bool all_chars(std::string_view text, Pred pred) {
  for (char c : text)
    if (!pred(c)) return false;
  return true;
}

// The first leftmost-first match from the start must span the whole text, so
// "ab" does not match a|ab although a full match exists.
Result<bool> regex_full_match(std::string_view text, std::string_view pattern) {
  std::string error;
  // Compiled patterns come from a cache; a null return carries RE2's error text, reported as an
  // unsupported pattern.
  const re2::RE2* re = cached_regex(pattern, &error);
  if (re == nullptr) return unsupported("regex pattern /" + std::string(pattern) + "/: " + error);
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  // ANCHOR_START with one submatch asks only for the leftmost-first match starting at position 0;
  // the length comparison then requires that match to cover the whole text.
  if (!re->Match(input, 0, input.size(), re2::RE2::ANCHOR_START, &match, 1)) return false;
  return match.size() == text.size();
}

// ---- coercion ----

// base_type("String {format: \"x\"}") -> "String": the leading word, cut at
// white space or at the options' brace.
std::string_view base_type(std::string_view type) {
  std::size_t end = 0;
  while (end < type.size() && type[end] != '{' && white_space_width(type, end) == 0) ++end;
  return type.substr(0, end);
}

Result<Value> coerce_boolean(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Bool: return value;
    // Any nonzero number is true, zero false.
    case Kind::Number: return Value::boolean(KOLM_TRY(numeric_value(value)) != 0.0);
    case Kind::String: {
      const std::string& s = value.str();
      if (s.empty()) return Value::boolean(false);
      std::string lower;
      // Only ASCII letters are lowered, so "TRUE" and "False" coerce while other spellings fail
      // below; an empty string is false.
      for (char c : s) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      if (lower == "true") return Value::boolean(true);
      if (lower == "false") return Value::boolean(false);
      return coercion_error("cannot coerce string '" + s + "' to Boolean");
    }
    default: return coercion_error("cannot coerce " + diagnostic_text(value) + " to Boolean");
  }
}

// take_encoding(options): the encoding the options name ({encoding:
// "UTF-16"}), taken out of the properties that would become metadata; UTF-8
// when none is named.
std::string take_encoding(std::optional<CoercionOptions>& options) {
  const Value* named = options ? options->properties.find("encoding") : nullptr;
  if (named == nullptr) return "UTF-8";
  std::string encoding = as_dataweave_string(*named);
  // The encoding is erased so it is not attached to the result as metadata afterwards; a named
  // encoding exists only when options do, so options is non-empty here.
  options->properties.erase("encoding");
  return encoding;
}

// options_for(type, given): the options evaluated where the coercion is
// written, when the caller has them; else those the type's text spells.
Result<std::optional<CoercionOptions>> options_for(std::string_view type, const CoercionOptions* given) {
  // Options the caller evaluated take precedence, and the type text's braces are not parsed at all
  // then.
  if (given != nullptr) return std::optional<CoercionOptions>(*given);
  return extract_coercion_options(type);
}

Result<Value> coerce_binary(const Value& value, std::string_view type, const CoercionOptions* given) {
  auto options = KOLM_TRY(options_for(type, given));
  // The encoding is taken even when the value is returned unchanged, since a null or binary needs
  // no encoding.
  std::string encoding = take_encoding(options);
  if (value.is_null() || value.is(Kind::Binary)) return value;
  if (value.is_string()) return binary_value(KOLM_TRY(encode_text(value.str(), encoding)));
  if (value.is_number()) {
    double x = KOLM_TRY(numeric_value(value));
    // Only an integral number from 0 to 255 becomes one byte: 65 gives the single byte 65, while
    // 256 or 1.5 reach the error.
    if (x == std::trunc(x) && x >= 0 && x <= 255) return binary_value(std::string(1, static_cast<char>(x)));
  }
  return coercion_error("cannot coerce " + diagnostic_text(value) + " to Binary");
}

Result<Value> coerce_string(const Value& value, std::string_view type, const CoercionOptions* given) {
  auto options = KOLM_TRY(options_for(type, given));
  if (value.is_null()) return value;
  // A regex coerces to its pattern text, not to a quoted or slashed form.
  if (const std::string* pattern = regex_pattern(value)) return Value::string(*pattern);
  if (value.is(Kind::Binary)) {
    // The bytes read as text in the encoding the options name.
    std::string encoding = take_encoding(options);
    Value text = Value::string(KOLM_TRY(decode_text(KOLM_TRY(binary_bytes(value)).view(), encoding)));
    // Options left after taking the encoding become metadata on the decoded text.
    if (!options || options->properties.empty()) return text;
    return value_with_metadata(std::move(text), std::move(options->properties));
  }
  if (!options || (!options->format && options->properties.empty()))
    return Value::string(as_dataweave_string(value));
  if (!options->format) return value_with_metadata(value, std::move(options->properties));
  // A format is applied through to_string_with_options with no rounding; remaining properties are
  // then attached as metadata.
  Value text = KOLM_TRY(to_string_with_options(value, options->format, options->locale, std::nullopt));
  if (options->properties.empty()) return text;
  return value_with_metadata(std::move(text), std::move(options->properties));
}

Result<Value> coerce_date_type(const Value& value, std::string_view type, std::string_view base,
                               const CoercionOptions* given) {
  auto options = KOLM_TRY(options_for(type, given));
  Value result = KOLM_TRY(coerce_temporal(value, base, options ? options->format : std::nullopt,
                                          options ? options->locale : std::nullopt));
  // Text after the options' closing brace, or after the base word when there are no braces, may
  // continue with a further `as` coercion.
  std::size_t brace = type.rfind('}');
  std::string_view rest =
      trim(type.find('{') != std::string_view::npos && brace != std::string_view::npos ? type.substr(brace + 1)
                                                                                       : type.substr(base.size()));
  // "as" must be followed by white space to count, so "Date as String" coerces the date on to
  // String while a word merely starting with "as" is ignored.
  if (starts_with(rest, "as") && rest.size() > 2 && white_space_width(rest, 2) > 0)
    result = KOLM_TRY(evaluate_coercion(result, trim(rest.substr(2))));
  if (!options) return result;
  // The format and locale are kept as metadata next to the other properties, so the result
  // remembers how it was read.
  ObjectMap metadata = options->properties;
  if (options->format) metadata.set("format", Value::string(*options->format));
  if (options->locale) metadata.set("locale", Value::string(*options->locale));
  return value_with_metadata(std::move(result), std::move(metadata));
}

}  // namespace

Result<double> number_value(const Value& value) {
  // Null, arrays and objects have no numeric reading and raise TypeMismatchException; every other
  // kind is left to numeric_value.
  if (value.is_null() || value.is_array() || value.is_object())
    return runtime_error("expected number, got " + diagnostic_text(value), "TypeMismatchException");
  return numeric_value(value);
}

bool values_equal(const Value& left, const Value& right) {
  // Two texts or two numbers, the usual case: no list of pairs to walk.
  if (left.kind() == right.kind()) {
    if (left.is_string()) return left.str() == right.str();
    if (left.is_number()) return left.identity() == right.identity() || left.number_text() == right.number_text();
  }
  // Iterative, so that deeply nested values cannot exhaust the stack.
  std::vector<std::pair<const Value*, const Value*>> pending{{&left, &right}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (a->kind() != b->kind()) return false;
    // Two handles on the same underlying value are equal without walking it; a null identity never
    // takes this shortcut.
    if (a->identity() != nullptr && a->identity() == b->identity()) continue;
    switch (a->kind()) {
      case Kind::Null: break;
      case Kind::Bool:
        if (a->as_bool() != b->as_bool()) return false;
        break;
      case Kind::Number:
        // Numbers compare by spelled text, so equality depends on how each number is written, not
        // only on its double.
        if (a->number_text() != b->number_text()) return false;
        break;
      case Kind::String:
        if (a->str() != b->str()) return false;
        break;
      case Kind::Array: {
        const Array& x = a->array_items();
        const Array& y = b->array_items();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
        break;
      }
      case Kind::Object: {
        // Data laid out like a repeated-key object or a metadata wrapper is
        // not one.
        if (a->mark() != b->mark()) return false;
        const ObjectMap& x = a->object_map();
        const ObjectMap& y = b->object_map();
        if (x.size() != y.size()) return false;
        // With equal sizes, every key of x found in y suffices; entry order is not compared.
        for (const auto& [key, v] : x) {
          const Value* w = y.find(key);
          if (w == nullptr) return false;
          pending.emplace_back(&v, w);
        }
        break;
      }
      case Kind::Function:
        return false;  // equal only to itself (above)
      case Kind::Binary:
      case Kind::Temporal:
      case Kind::Period:
      case Kind::NonFinite:
      case Kind::Regex:
        // These kinds carry fields compared as a whole by fields_equal.
        if (!fields_equal(*a, *b)) return false;
        break;
    }
  }
  return true;
}

Result<int> compare_values(const Value& left, const Value& right) {
  // Dates by day, times and date-times by the instant they stand for.
  if (auto c = compare_temporals(left, right)) return *c;
  if (left.is_string() && right.is_string()) {
    // Strings order by byte comparison, normalised to -1, 0 or 1.
    int c = left.str().compare(right.str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (left.is_number() && right.is_number()) {
    // Numbers compare as doubles, unlike equality, which uses the spelled text.
    double a = KOLM_TRY(numeric_value(left));
    double b = KOLM_TRY(numeric_value(right));
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return runtime_error("cannot compare " + std::string(kind_name(left.kind())) + " (" + diagnostic_text(left) + ") with " +
                           kind_name(right.kind()) + " (" + diagnostic_text(right) + ")",
                       kTypeMismatch);
}

Result<Value> evaluate_comparison(const Value& left, std::string_view op, const Value& right) {
  if (op == "==") return Value::boolean(values_equal(left, right));
  if (op == "!=") return Value::boolean(!values_equal(left, right));
  // Equality never fails; ordering operators go through compare_values and may raise a type
  // mismatch for mixed kinds.
  if (op != "<" && op != ">" && op != "<=" && op != ">=") return unsupported(std::string(op));
  int c = KOLM_TRY(compare_values(left, right));
  bool holds = op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0;
  return Value::boolean(holds);
}

KeyValuePairs concat_object_pairs(const Value& left, const Value& right) {
  KeyValuePairs pairs;
  // Pairs of the left side come first, then the right's; a side that is not an object contributes
  // nothing.
  for (const Value* side : {&left, &right}) {
    if (!side->is_object()) continue;
    KeyValuePairs entries = object_entries(*side);
    for (auto& entry : entries) pairs.push_back(std::move(entry));
  }
  return pairs;
}

Result<Value> evaluate_difference(const Value& left, const Value& right) {
  switch (left.kind()) {
    // Null minus anything stays null.
    case Kind::Null: return Value();
    case Kind::String: {
      std::string needle = as_dataweave_string(right);
      // An empty needle would match at every position and never advance, so the text is returned
      // unchanged.
      if (needle.empty()) return left;
      const std::string& text = left.str();
      std::string out;
      std::size_t pos = 0;
      // Each non-overlapping occurrence is cut, scanning left to right: "banana" -- "an" keeps
      // "b", then nothing, then "a", giving "ba".
      for (std::size_t found; (found = text.find(needle, pos)) != std::string::npos; pos = found + needle.size())
        out.append(text, pos, found - pos);
      out.append(text, pos, std::string::npos);
      return Value::string(std::move(out));
    }
    case Kind::Array: return array_difference(left, right);
    case Kind::Object: return object_difference(left, right);
    default:
      return type_mismatch("'--'", "an Array, an Object or a String on its left", left);
  }
}

Result<Value> evaluate_additive(const Value& left, std::string_view op, const Value& right) {
  // Delegates with a copy of left, so the owned version may move from or modify it.
  return evaluate_additive_owned(left, op, right);
}

Result<Value> evaluate_additive_owned(Value left, std::string_view op, const Value& right) {
  // Two numbers, the usual case: no date or period form takes them.
  const bool plus = op.size() == 1 && op[0] == '+';
  // Only + and - take the fast path, and only when both numbers have a double reading.
  if (left.is_number() && right.is_number() && (plus || (op.size() == 1 && op[0] == '-'))) {
    auto a = left.number_double();
    auto b = right.number_double();
    if (a && b) {
      const double x = plus ? *a + *b : *a - *b;
      // A running total nothing else holds takes the new sum in place.
      if (std::isfinite(x) && left.reset_number(x)) return std::move(left);
      return number_result(x);
    }
  }
  if (op == "+") {
    // Period arithmetic is tried first, and its nothing means the operands are no period pair.
    if (auto period = evaluate_period_additive(left, "+", right)) return std::move(*period);
    if (left.is_array()) {
      // + on an array appends right as one element, after checking the grown size against the
      // array limit.
      KOLM_CHECK(check_array_size("array", left.array_items().size() + 1));
      Value out = std::move(left);
      out.array_mut().push_back(right);
      return out;
    }
    // A date plus a period is tried in both orders, so a period may be written on either side.
    if (auto moved = add_date_and_period(left, right)) return std::move(*moved);
    if (auto moved = add_date_and_period(right, left)) return std::move(*moved);
    // Anything else must be numeric on both sides; null, arrays and objects raise
    // TypeMismatchException through number_value.
    double a = KOLM_TRY(number_value(left));
    double b = KOLM_TRY(number_value(right));
    return number_result(a + b);
  }
  if (op == "-") {
    if (auto period = evaluate_period_additive(left, "-", right)) return std::move(*period);
    // A non-number left turns - into the difference operator: text, array or object removal.
    if (!left.is_number()) return evaluate_difference(left, right);
    double a = KOLM_TRY(number_value(left));
    double b = KOLM_TRY(number_value(right));
    return number_result(a - b);
  }
  if (op == "++") {
    if (auto joined = concatenate_temporals(left, right)) return std::move(*joined);
    // The size check runs before any kind-specific join, so arrays and objects are bounded too.
    KOLM_CHECK(check_concat_size(left, right));
    if (left.is_array() && right.is_array()) {
      Value out = std::move(left);
      Array& items = out.array_mut();
      items.insert(items.end(), right.array_items().begin(), right.array_items().end());
      return out;
    }
    if (left.is_object() && right.is_object()) {
      // If either side has repeated keys, all pairs of both are kept in order; otherwise right's
      // keys overwrite equal keys of left through set.
      if (duplicate_object_pairs(left) || duplicate_object_pairs(right))
        return duplicate_object_value(concat_object_pairs(left, right));
      Value out = std::move(left);
      ObjectMap& map = out.object_mut();
      for (const auto& [key, v] : right.object_map()) map.set(key, v);
      return out;
    }
    // A string nothing else holds grows in place (an accumulator built by
    // `acc ++ x`); otherwise a large operand is copied once, into the result.
    if (std::string* own = left.unshared_str(); own != nullptr && right.is_string()) {
      KOLM_CHECK(check_text_size("concatenated string", own->size() + right.str().size()));
      own->append(right.str());
      return std::move(left);
    }
    std::string left_text, right_text;
    // Non-string operands are converted to their text once, into locals that keep the views valid.
    std::string_view a = left.is_string() ? std::string_view(left.str()) : (left_text = as_dataweave_string(left));
    std::string_view b = right.is_string() ? std::string_view(right.str()) : (right_text = as_dataweave_string(right));
    KOLM_CHECK(check_text_size("concatenated string", a.size() + b.size()));
    // Large concatenations count their bytes toward the interrupt poll, so a long run can be
    // stopped.
    KOLM_CHECK(poll_interrupt_bytes(a.size() + b.size()));
    std::string out;
    out.reserve(a.size() + b.size());
    return Value::string(std::move(out.append(a).append(b)));
  }
  if (op == "--") return evaluate_difference(left, right);
  return unsupported(std::string(op));
}

Result<Value> evaluate_multiplicative(const Value& left, std::string_view op, const Value& right) {
  const bool times = op.size() == 1 && op[0] == '*';
  // Two finite numbers, the usual case, read without the checks below.
  if (left.is_number() && right.is_number() && (times || (op.size() == 1 && op[0] == '/'))) {
    auto a = left.number_double();
    auto b = right.number_double();
    // Division by zero is left out of the fast path so it reaches the explicit error below: 1 / 0
    // raises "Division by zero" as ArithmeticException.
    if (a && b && (times || *b != 0)) return number_result(times ? *a * *b : *a / *b);
  }
  // Only * and / are handled; other operators are unsupported.
  if (op != "*" && op != "/") return unsupported(std::string(op));
  double a = KOLM_TRY(number_value(left));
  double b = KOLM_TRY(number_value(right));
  if (op == "/" && b == 0) return runtime_error("Division by zero", "ArithmeticException");
  return number_result(op == "*" ? a * b : a / b);
}

Result<Value> evaluate_range(const Value& from, const Value& to) {
  // Bounds are truncated toward zero, so 1.9 to 3 gives [1, 2, 3]; a descending range such as 3 to
  // 1 gives [3, 2, 1].
  std::int64_t first = saturating_trunc(KOLM_TRY(number_value(from)));
  std::int64_t last = saturating_trunc(KOLM_TRY(number_value(to)));
  auto count = range_size(first, last);
  // The whole range is budgeted before reserving, so a huge range fails without allocating.
  KOLM_CHECK(check_range_size(count, kNumberElementBytes));
  Array items;
  items.reserve(static_cast<std::size_t>(count));
  std::int64_t step = first <= last ? 1 : -1;
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  for (std::int64_t i = first;; i += step) {
    // A range may be long: the run stays interruptible while it is made.
    KOLM_CHECK(poll_interrupt());
    // Within 2^53 a double holds the integer and spells it the same way.
    items.push_back(i >= -kExact && i <= kExact ? Value::number_of(static_cast<double>(i))
                                                : Value::number(std::to_string(i)));
    // The loop stops on equality rather than comparing past last, so a range ending at the int64
    // extreme never steps beyond it.
    if (i == last) break;
  }
  return Value::array(std::move(items));
}

Result<Value> evaluate_shift(const Value& left, std::string_view op, const Value& right) {
  if (op == ">>") {
    // A date-time moved to a time zone: the same instant, that zone's clock.
    if (auto shifted = shift_to_zone(left, right)) return std::move(*shifted);
    if (right.is_array()) {
      Array items;
      items.reserve(right.array_items().size() + 1);
      // x >> [a, b] prepends x: 1 >> [2, 3] is [1, 2, 3].
      items.push_back(left);
      items.insert(items.end(), right.array_items().begin(), right.array_items().end());
      return Value::array(std::move(items));
    }
  } else if (op == "<<") {
    if (left.is_array()) {
      // x << y appends y to a copy of x: [1, 2] << 3 is [1, 2, 3].
      Value out = left;
      out.array_mut().push_back(right);
      return out;
    }
  } else {
    return unsupported(std::string(op));
  }
  if (op == ">>") return type_mismatch("'>>'", "an Array on its right, or a date-time and a time zone", right);
  return type_mismatch("'<<'", "an Array on its left", left);
}

Result<bool> simple_full_match(std::string_view text, std::string_view pattern) {
  // Both paths require the whole text to match; unanchored patterns are full-matched as well.
  if (pattern.size() >= 2 && pattern.front() == '^' && pattern.back() == '$') {
    // Fast paths for common anchored shapes; they answer as the regex would.
    std::string_view inner = pattern.substr(1, pattern.size() - 2);
    auto digit = [](char c) { return is_ascii_digit(c); };
    if (inner == ".*") return true;
    // These shortcuts test ASCII classes directly; + requires at least one character, while * also
    // accepts the empty text.
    if (inner == "\\d+" || inner == "[0-9]+") return !text.empty() && all_chars(text, digit);
    if (inner == "\\d*" || inner == "[0-9]*") return all_chars(text, digit);
    if (inner == "[A-Za-z]+") return !text.empty() && all_chars(text, [](char c) { return is_ascii_alpha(c); });
    if (inner == "[A-Za-z0-9]+")
      return !text.empty() && all_chars(text, [](char c) { return is_ascii_alnum(c); });
    // An anchored pattern with no other syntax is its literal text: "^abc$" matches only "abc".
    if (!has_regex_syntax(inner)) return text == inner;
    return regex_full_match(text, pattern);
  }
  if (!has_regex_syntax(pattern)) return text == pattern;
  return regex_full_match(text, pattern);
}

Result<Value> evaluate_matches(const Value& value, const Value& pattern) {
  // Null matches nothing, even a pattern that accepts empty text.
  if (value.is_null()) return Value::boolean(false);
  std::string text = as_dataweave_string(value);
  // Only a regular expression is a pattern; any other value is the text to match.
  if (const std::string* own = regex_pattern(pattern)) return Value::boolean(KOLM_TRY(simple_full_match(text, *own)));
  // A non-regex right side is compared by text, so "1" matches 1.
  return Value::boolean(text == as_dataweave_string(pattern));
}

// Dropping the table also releases its hold on the last non-ASCII string indexed on this thread.
void release_char_table() { tl_char_table.reset(); }

Result<Value> evaluate_index_access(const Value& base, const Value& index) {
  // Repeated XML elements are indexed like the list they are.
  if (const Array* items = xml_list_array(base)) return array_index(*items, index);
  switch (base.kind()) {
    case Kind::String: return string_index(CharIndex(base), index);
    case Kind::Array: return array_index(base.array_items(), index);
    case Kind::Object: return object_index(base, index);
    // Indexing any other kind yields null rather than an error.
    default: return Value();
  }
}

Result<Value> evaluate_index_range(const Value& base, const Value& from, const Value& to) {
  // Bounds are read before the base kind is checked, so a non-numeric bound raises an error even
  // on a base that yields null.
  std::int64_t first = saturating_trunc(KOLM_TRY(number_value(from)));
  std::int64_t last = saturating_trunc(KOLM_TRY(number_value(to)));
  if (!base.is_string() && !base.is_array()) return Value();
  std::optional<CharIndex> chars;
  if (base.is_string()) chars.emplace(base);
  std::size_t len = chars ? chars->size() : base.array_items().size();
  // Bounds are made non-negative once; a position still negative after that
  // is out of range rather than counted from the end a second time.
  if (first < 0) first += static_cast<std::int64_t>(len);
  if (last < 0) last += static_cast<std::int64_t>(len);
  std::int64_t step = first <= last ? 1 : -1;
  std::int64_t end = static_cast<std::int64_t>(len);

  if (chars) {
    // Out-of-range positions add nothing, so only the overlap is walked.
    std::string out;
    // The range is clamped to [0, len - 1]; when nothing overlaps the result is the empty string.
    std::int64_t lo = std::max<std::int64_t>(std::min(first, last), 0);
    std::int64_t hi = std::min<std::int64_t>(std::max(first, last), end - 1);
    if (lo > hi) return Value::string("");
    // Walking from hi down to lo for a descending range reverses the text: "hello"[3 to 1] is
    // "lle".
    for (std::int64_t i = step > 0 ? lo : hi;; i += step) {
      out += chars->at(static_cast<std::size_t>(i));
      if (i == (step > 0 ? hi : lo)) break;
    }
    return Value::string(std::move(out));
  }

  // Arrays keep one element per position in the range, null where it lies outside: [1, 2, 3][-5 to
  // 1] runs -2 to 1 and gives [null, null, 1, 2].
  auto count = range_size(first, last);
  KOLM_CHECK(check_range_size(count, kArrayElementBytes));
  const Array& items = base.array_items();
  Array out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = first;; i += step) {
    out.push_back(i >= 0 && i < end ? items[static_cast<std::size_t>(i)] : Value());
    if (i == last) break;
  }
  return Value::array(std::move(out));
}

Result<std::optional<CoercionOptions>> extract_coercion_options(std::string_view type) {
  // The options lie between the first '{' and the last '}'; text with no '{' has no options.
  std::size_t open = type.find('{');
  if (open == std::string_view::npos) return std::optional<CoercionOptions>();
  std::size_t close = type.rfind('}');
  if (close == std::string_view::npos || close < open)
    return parse_error("invalid coercion options " + std::string(type));
  CoercionOptions options;
  bool filled = false;
  // Entries split at top-level commas; an entry with no colon, or whose value is not a string
  // literal, is skipped.
  for (std::string_view entry : split_top_level(type.substr(open + 1, close - open - 1), ',')) {
    std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key_text = trim(entry.substr(0, colon));
    auto text = KOLM_TRY(parse_string_literal(trim(entry.substr(colon + 1))));
    if (!text) continue;
    // The key may be quoted or bare; a quoted key is decoded like any string literal.
    auto quoted_key = KOLM_TRY(parse_string_literal(key_text));
    std::string key = quoted_key ? std::move(*quoted_key) : std::string(key_text);
    if (key == "format") {
      options.format = std::move(*text);
    } else if (key == "locale") {
      options.locale = std::move(*text);
    } else if (key == "unit") {
      options.unit = std::move(*text);
    } else {
      // Keys other than format, locale and unit are kept as string properties, later attached as
      // metadata.
      options.properties.set(std::move(key), Value::string(std::move(*text)));
    }
    filled = true;
  }
  // Braces holding no usable entry give no options at all, not empty ones.
  if (!filled) return std::optional<CoercionOptions>();
  return std::optional<CoercionOptions>(std::move(options));
}

Result<Value> coerce_number(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
    case Kind::Number: return value;
    // A boolean becomes 1 or 0.
    case Kind::Bool: return Value::number(value.as_bool() ? "1" : "0");
    case Kind::String: {
      const std::string& s = value.str();
      // Text that is a whole int64 becomes its canonical digits, so "+007" gives 7; larger or
      // fractional text is read as a double below.
      if (auto n = parse_int64(s)) return Value::number(std::to_string(*n));
      // "NaN", "Infinity" and numbers past a double's range are no numbers here.
      if (auto x = parse_float_string(s); x && std::isfinite(*x)) return number_result(*x);
      return coercion_error("cannot coerce string '" + s + "' to Number");
    }
    case Kind::Temporal:
      // A date-time is the seconds since the epoch.
      if (auto seconds = KOLM_TRY(period_or_temporal_to_number(value, "seconds"))) return std::move(*seconds);
      return coercion_error("cannot coerce " + diagnostic_text(value) + " to Number");
    default: return coercion_error("cannot coerce " + diagnostic_text(value) + " to Number");
  }
}

Result<Value> coerce_period(const Value& value) {
  if (value.is_null() || value.is(Kind::Period)) return value;
  if (value.is_string()) {
    // Only text a period literal reads becomes a period; other strings fail.
    if (auto period = period_literal_value(value.str())) return std::move(*period);
    return coercion_error("cannot coerce string '" + value.str() + "' to Period");
  }
  return coercion_error("cannot coerce " + diagnostic_text(value) + " to Period");
}

// Builds options from an evaluated object: format, locale and unit as their text, every other
// entry kept as a property with its value as is.
CoercionOptions coercion_options_of(const ObjectMap& entries) {
  CoercionOptions options;
  for (const auto& [key, item] : entries) {
    if (key == "format" || key == "locale" || key == "unit") {
      // A null option is one not given.
      if (item.is_null()) continue;
      std::string text = as_dataweave_string(item);
      if (key == "format") options.format = std::move(text);
      else if (key == "locale") options.locale = std::move(text);
      else options.unit = std::move(text);
    } else {
      options.properties.set(key, item);
    }
  }
  return options;
}

Result<Value> evaluate_coercion(const Value& value, std::string_view type_text, const CoercionOptions* given) {
  std::string_view type = trim(type_text);
  // An Array<...> coercion only checks the kind: null or an array passes unchanged, and the
  // element type is not applied.
  if (starts_with(type, "Array<") && ends_with(type, ">")) {
    if (value.is_null() || value.is_array()) return value;
    return coercion_error("cannot coerce " + diagnostic_text(value) + " to " + std::string(type));
  }
  std::string_view base = base_type(type);
  auto unknown = [&] { return unsupported("coercion as " + std::string(type)); };
  // Any other generic type, or a type text with no leading word, is unsupported.
  if (base.empty() || type.find('<') != std::string_view::npos) return unknown();

  // Key and Uri are both the value's text.
  if (base == "Key" || base == "Uri") return Value::string(as_dataweave_string(value));
  if (base == "Regex") {
    // The one way text becomes a pattern: asked for by the script.
    if (value.is_null() || value.is(Kind::Regex)) return value;
    if (value.is_string()) return regex_value(value.str());
    return coercion_error("cannot coerce " + diagnostic_text(value) + " to Regex");
  }
  if (base == "String") return coerce_string(value, type, given);
  if (base == "Number") {
    auto options = KOLM_TRY(options_for(type, given));
    // A unit is tried first; if the value cannot be counted in it, format and locale, then plain
    // coercion, follow.
    if (options && options->unit)
      if (auto n = KOLM_TRY(period_or_temporal_to_number(value, *options->unit))) return std::move(*n);
    if (options && (options->format || options->locale))
      return to_number_with_options(value, options->format, options->locale);
    return coerce_number(value);
  }
  if (base == "Boolean") return coerce_boolean(value);
  if (base == "Binary") return coerce_binary(value, type, given);
  if (base == "Period") return coerce_period(value);
  // All date and time types, and TimeZone, share one path that reads format and locale and allows
  // a trailing `as` step.
  if (base == "Date" || base == "Time" || base == "LocalTime" || base == "DateTime" || base == "LocalDateTime" ||
      base == "TimeZone")
    return coerce_date_type(value, type, base, given);
  // A base word none of the branches above name is reported as an unsupported coercion.
  return unknown();
}

}  // namespace kolm
