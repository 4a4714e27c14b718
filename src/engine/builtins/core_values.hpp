#pragma once
// The core library's built-ins over evaluated values: measuring and
// classifying, reading objects, arithmetic, aggregates, searching and
// reshaping. Numbers are read with numeric_value and written with
// number_result; element equality is the language's `==` (values_equal).
// Objects with repeated keys are read as the
// objects they stand for.
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// ---- measuring and classifying ----

// size_of: "😀a" -> 2, 12.50 -> 5 (characters of its text), null -> 0,
// [1, 2] -> 2, a binary marker -> its byte count; booleans fail.
Result<Value> size_of(const Value& value);
// range_count(from, to): sizeOf(from to to), counted without the range made.
Result<Value> range_count(const Value& from, const Value& to);

// type_of_value: "Null", "Boolean", "Number", "String", "Array", "Object",
// "Binary", "Period", "Function"; strings shaped as a date, time or
// date-time give "Date", "Time", "DateTime", as do temporal markers.
Value type_of_value(const Value& value);

bool is_empty_value(const Value& value);   // null, "", [], {} -> true; 0 -> false
bool is_blank_value(const Value& value);   // null, "  " -> true
bool is_numeric_value(const Value& value); // 1, "123" -> true; "1.5", " 1" -> false
Result<bool> is_integer_value(const Value& value);  // "12" -> true; null -> false
Result<bool> is_decimal_value(const Value& value);  // 1.5 -> true; 1.0 -> false

// ---- reading objects ----

// keys_of({a: 1}, "keysOf") -> ["a"]; null -> null; the name labels the error.
Result<Value> keys_of(const Value& value, std::string_view name = "keysOf");
Result<Value> values_of(const Value& value);
// value_set: values, an XML list contributing its collapsed elements.
Result<Value> value_set(const Value& value);
// entries_of({a: 1}) -> [{"key": "a", "value": 1, "attributes": {}}].
Result<Value> entries_of(const Value& value);

// ---- arithmetic and aggregates ----

Result<Value> sqrt_value(const Value& value);  // -4 fails with InvalidJson "NaN"
Result<Value> sum_values(const Value& value);  // [1, 2.5] -> 3.5; null -> 0
Result<Value> avg_values(const Value& value);  // [] is unsupported
// min_or_max([3, "10", 2], true) -> 3: ordered by compare_sort_keys, ties
// keep the earlier element; [] and null -> null.
Result<Value> min_or_max(const Value& value, bool max);

// sort_number(n): the double a number key sorts by; a text beyond double
// range reads as an infinity (or zero).
std::optional<double> sort_number(const Value& number);

// compare_sort_keys(a, b): -1, 0 or 1. Booleans false first, numbers by
// value, strings by bytes; other pairs by their stable_marker texts.
int compare_sort_keys(const Value& a, const Value& b);

// ---- searching ----

Result<Value> contains_value(const Value& value, const Value& item);  // ("abc", "/b/") -> true
bool starts_with(const Value& value, const Value& prefix);
bool ends_with(const Value& value, const Value& suffix);
Result<Value> index_of(const Value& value, const Value& item);       // ("añb", "b") -> 2
Result<Value> last_index_of(const Value& value, const Value& item);  // ([1, 2, 1], 1) -> 2
Result<Value> find_value(const Value& value, const Value& item);     // ("aXbX", "X") -> [1, 3]
Result<Value> scan_regex(const Value& value, const Value& pattern);  // every match with its groups
Result<Value> match_regex(const Value& value, const Value& pattern);  // the first match, or []

// ---- reshaping ----

Result<Value> split_by(const Value& value, const Value& separator);  // ("a1b2", "/\\d/") -> ["a", "b", ""]
Result<Value> join_by(const Value& value, const Value& separator);
Result<Value> divide_by(const Value& value, const Value& count);     // ([1, 2, 3], 2) -> [[1, 2], [3]]
Result<Value> merge_with(const Value& left, const Value& right);     // {a: 1, b: 2} with {a: 9} -> {b: 2, a: 9}
Value zip_values(const Value& left, const Value& right);
Value unzip_values(const Value& value);
Result<Value> flatten_value(const Value& value);
Value to_array_value(const Value& value);  // "ab" -> ["a", "b"]; 1 -> [1]
// substring("hello", 1, 3) -> "el"; a from below 1 counts as 0.
Result<Value> substring(const Value& text, const Value& from, const Value& until);

// ---- conversions ----

Result<Value> to_boolean_value(const Value& value);  // "TRUE" -> true; "yes" fails
// to_string_value([1, "a"]) -> "1a"; 1e21 -> "1000000000000000000000";
// "/a+/" -> "a+"; a binary marker -> its bytes read as UTF-8.
Result<Value> to_string_value(const Value& value);
// split_dots_outside_backticks("a.`b.c`.d") -> ["a", "`b.c`", "d"].
Value split_dots_outside_backticks(std::string_view text);

}  // namespace kolm
