#pragma once
// Binary operators on evaluated operands, index access, `matches`, ranges,
// shifts and the `as` coercion. Everything works on values; only a coercion
// reads text, its type. Every operation returns its result or a DwError and
// never throws; operand kinds an operator does not take give Unsupported, so
// the host can fall back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "eval/operator_hooks.hpp"
#include "value/value.hpp"

namespace kolm {

// number_value(v): a value read as an operand of arithmetic ("2" -> 2,
// true -> 1); null, arrays and objects fail with "expected number, got ...".
Result<double> number_value(const Value& value);

// evaluate_additive(l, op, r) for "+", "-", "++", "--":
// [1, 2] + 3 -> [1, 2, 3]; "5" - 2 -> "5"; {a: 1, b: 2} ++ {a: 3} -> {a: 3, b: 2};
// 1 ++ 2 -> "12".
Result<Value> evaluate_additive(const Value& left, std::string_view op, const Value& right);
// evaluate_additive_owned(l, op, r): the same, taking l over: a list or
// object nothing else holds is appended to in place.
Result<Value> evaluate_additive_owned(Value left, std::string_view op, const Value& right);

// evaluate_difference(l, r), the `--` of every kind:
// "banana" -- "an" -> "ba"; [1, 2] -- [2] -> [1]; {a: 1, b: 2} -- ["a"] -> {b: 2}.
Result<Value> evaluate_difference(const Value& left, const Value& right);

// concat_object_pairs(l, r): every (key, value) pair of both objects in
// order, repeated keys kept; a non-object adds none.
KeyValuePairs concat_object_pairs(const Value& left, const Value& right);

// evaluate_multiplicative(l, "*" or "/", r); 1 / 0 fails with InvalidJson "inf".
Result<Value> evaluate_multiplicative(const Value& left, std::string_view op, const Value& right);

// evaluate_comparison(l, op, r) for == != < > <= >=: a boolean value.
Result<Value> evaluate_comparison(const Value& left, std::string_view op, const Value& right);

// compare_values(l, r): -1, 0 or 1 for two strings (by bytes) or two numbers.
Result<int> compare_values(const Value& left, const Value& right);

// values_equal(l, r), the `==` of the language: numbers by their text
// (1 == 1.0 is false), objects by keys and values in any key order.
bool values_equal(const Value& left, const Value& right);

// evaluate_range(from, to): 1.9 to 3.2 -> [1, 2, 3]; 5 to 1 -> [5, 4, 3, 2, 1].
Result<Value> evaluate_range(const Value& from, const Value& to);

// evaluate_shift(l, ">>" or "<<", r): a date-time moved to a zone, or an
// element put before (>>) or after (<<) an array.
Result<Value> evaluate_shift(const Value& left, std::string_view op, const Value& right);

// evaluate_matches(v, pattern): whether the whole text of v matches;
// null -> false; "/.../" slashes are dropped from the pattern.
Result<Value> evaluate_matches(const Value& value, const Value& pattern);

// simple_full_match("abc", "a.c") -> true; ("xabc", "abc") -> false.
Result<bool> simple_full_match(std::string_view text, std::string_view pattern);

// evaluate_index_access(base, index): "hello"[-1] -> "o" (code points);
// [1, 2, 3][5] -> null; {a: 1}["a"] -> 1; [1, 2, 3][1.0] fails.
Result<Value> evaluate_index_access(const Value& base, const Value& index);

// release_char_table(): let go of the string the last character index was
// built for (a run ends; a large text is not kept alive by it).
void release_char_table();

// evaluate_index_range(base, from, to): "hello"[1 to 3] -> "ell";
// "hello"[3 to 1] -> "lle"; other bases give null.
Result<Value> evaluate_index_range(const Value& base, const Value& from, const Value& to);

// The options of `as Type {key: "value", ...}`.
struct CoercionOptions {
  ObjectMap properties;  // every key but format, locale and unit
  std::optional<std::string> format;
  std::optional<std::string> locale;
  std::optional<std::string> unit;
};

// extract_coercion_options("String {format: \"#.00\", class: \"x\"}") ->
// format "#.00", properties {class: "x"}; no braces or no entries -> nothing.
Result<std::optional<CoercionOptions>> extract_coercion_options(std::string_view type);

// coercion_options_of({format: f, locale: l, class: c}): options from an
// options object already evaluated; a null format, locale or unit is none.
CoercionOptions coercion_options_of(const ObjectMap& entries);

// evaluate_coercion(v, type[, given]), the `as` operator: "true" as Boolean -> true,
// "A" as Binary -> the one-byte binary marker, x as Foo fails.
// `given`: the options evaluated where the coercion is written (their
// values may be any expressions); without it, the options the type's text
// spells as literals.
Result<Value> evaluate_coercion(const Value& value, std::string_view type, const CoercionOptions* given = nullptr);

// coerce_number(v): "42" -> 42, "1.5e3" -> 1500, true -> 1; "abc" fails.
Result<Value> coerce_number(const Value& value);

// coerce_period(v): "P1D" -> the period marker; a period marker stays.
Result<Value> coerce_period(const Value& value);

}  // namespace kolm
