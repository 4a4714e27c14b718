#pragma once
// Joins, tree walks and character functions.
//
// Joins pair the elements of two arrays by two key lambdas. The tree walks
// hand their lambda each node with its path from the root, an array of
// {"kind": "ARRAY_TYPE" | "OBJECT_TYPE", "selector": text, "namespace": null}
// segments. The character functions hand their lambda each character of a
// text as a one-character string with its character position.
//
// Scalar markers (binary, dates, periods, non-finite numbers, functions) are
// leaves to the tree walks, a metadata wrapper is walked through and kept,
// and an object with repeated keys is walked pair by pair and stays one.
#include <optional>
#include <string_view>

#include "builtins/registry.hpp"
#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

enum class JoinKind : unsigned char { Inner = 0, Left = 1, Outer = 2 };

// evaluate_join(l, r, lk, rk, kind): {"l": ..., "r": ...} for every pair with
// equal keys (equality_key), in left order then right order; Left adds
// {"l": ...} for a left element with no partner, Outer also appends
// {"r": ...} for each unmatched right element at the end. Each key lambda
// runs once per element. A non-array input gives null.
Result<Value> evaluate_join(const Value& left, const Value& right, std::string_view left_criteria,
                            std::string_view right_criteria, JoinKind kind, const Value& payload,
                            const Scope& scope);

// join_pair(l, r): {"l": l, "r": r} without the absent side.
Value join_pair(const std::optional<Value>& left, const std::optional<Value>& right);

// path_with_segment([], "OBJECT_TYPE", "a") -> [{"kind": "OBJECT_TYPE",
// "selector": "a", "namespace": null}]; a non-array path counts as empty.
Value path_with_segment(const Value& path, std::string_view kind, std::string_view selector);

// mapLeafValues: every leaf replaced by the lambda's result for (leaf, path).
Result<Value> evaluate_map_leaf_values(const Value& value, LambdaText lambda, const Value& payload,
                                       const Scope& scope);

// filterArrayLeafs / filterObjectLeafs: leaves that are array elements
// (object member values) kept only where the lambda holds; containers stay.
Result<Value> evaluate_filter_array_leafs(const Value& value, LambdaText lambda, const Value& payload,
                                          const Scope& scope);
Result<Value> evaluate_filter_object_leafs(const Value& value, LambdaText lambda, const Value& payload,
                                           const Scope& scope);

// nodeExists: whether the lambda holds for some node, root and containers
// included, searched depth first.
Result<Value> evaluate_node_exists(const Value& value, LambdaText lambda, const Value& payload,
                                   const Scope& scope);

// Character functions; the input is read as text with as_dataweave_string.
// mapString: results joined as text; null -> null.
Result<Value> evaluate_map_string(const Value& value, LambdaText lambda, const Value& payload,
                                  const Scope& scope);
// someCharacter: null and "" -> false.
Result<Value> evaluate_some_character(const Value& value, LambdaText lambda, const Value& payload,
                                      const Scope& scope);
// everyCharacter: null and "" -> false.
Result<Value> evaluate_every_character(const Value& value, LambdaText lambda, const Value& payload,
                                       const Scope& scope);
// countCharactersBy: the number of characters where the lambda holds; null -> null.
Result<Value> evaluate_count_characters_by(const Value& value, LambdaText lambda, const Value& payload,
                                           const Scope& scope);
// substringBy: "a,b,,c" cut where the lambda holds -> ["a", "b", "", "c"]; null -> null.
Result<Value> evaluate_substring_by(const Value& value, LambdaText lambda, const Value& payload,
                                    const Scope& scope);

}  // namespace kolm
