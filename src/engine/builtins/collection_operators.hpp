#pragma once
// The collection functions written infix: `payload map (x) -> x.id`,
// `items filter $.active`, `[0] ++ xs map $ + 1`.
//
// The right operand is never evaluated here; it goes to the function as
// source text and is parsed there as a lambda, which is why a body written
// after an arrow reaches to the end of the expression.
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "builtins/registry.hpp"
#include "core/result.hpp"
#include "syntax/scanning.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// A function reachable infix, given its left operand already evaluated.
using InfixCollectionFn = Result<Value> (*)(const Value& left, LambdaText right, const Value& payload,
                                            const Scope& scope);
using InfixCollectionEntry = std::pair<std::string_view, InfixCollectionFn>;

// The value-level entries of each group, looked up by keyword.
std::span<const InfixCollectionEntry> collection_infix_functions();  // builtins/collections.cpp
std::span<const InfixCollectionEntry> object_infix_functions();      // builtins/objects.cpp
std::span<const InfixCollectionEntry> tree_infix_functions();        // builtins/trees.cpp

// A prefix call `name(value, lambda)`: the value evaluated, the lambda text
// handed over as written.
template <InfixCollectionFn F>
Result<Value> value_and_lambda(const CallContext& ctx) {
  Value value = KOLM_TRY(evaluate_arg(ctx, 0));
  return F(value, lambda_arg(ctx, 1), ctx.payload, ctx.scope);
}

// split_top_level_collection_operator("xs filter $ > 1 map $ * 2") ->
// (xs filter $ > 1, map, $ * 2): the rightmost collection keyword before any
// top-level arrow, both operands non-empty.
std::optional<OperatorSplit> split_top_level_collection_operator(std::string_view text);

// split_top_level_sequence_operator_before_arrow("[0] ++ xs map $ + 1") ->
// ([0], ++, xs map $ + 1): the last top-level `++` or `--` before the first
// top-level arrow, both sides non-empty.
std::optional<OperatorSplit> split_top_level_sequence_operator_before_arrow(std::string_view text);

// split_sequence_around_collection_operator("[0] ++ xs map $ + 1"): the last
// top-level `++`/`--` split when either side holds a collection operator;
// nothing otherwise (the binary operators handle the text later).
std::optional<OperatorSplit> split_sequence_around_collection_operator(std::string_view text);

// evaluate_collection_operator(left, "map", "(x) -> x.id", ...): the
// keyword's function on the evaluated left side, with the right text.
Result<Value> evaluate_collection_operator(Value left, std::string_view keyword, LambdaText right,
                                              const Value& payload, const Scope& scope);

// ---- the collection functions over an evaluated collection ----
// Each takes the collection, the lambda as source text (a lambda, a name
// bound to a lambda value, or a declared function's name), the payload and
// the scope. Inputs a function does not walk give null (false for some).

Result<Value> collection_map(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope);
Result<Value> collection_filter(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope);
Result<Value> collection_flat_map(const Value& xs, LambdaText lambda, const Value& payload,
                                  const Scope& scope);
Result<Value> collection_reduce(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope);
Result<Value> collection_some(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope);
Result<Value> collection_every(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope);
Result<Value> collection_count_by(const Value& xs, LambdaText lambda, const Value& payload,
                                  const Scope& scope);
Result<Value> collection_sum_by(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope);
Result<Value> collection_index_where(const Value& xs, LambdaText lambda, const Value& payload,
                                     const Scope& scope);
Result<Value> collection_first_with(const Value& xs, LambdaText lambda, const Value& payload,
                                    const Scope& scope);
Result<Value> collection_take_while(const Value& xs, LambdaText lambda, const Value& payload,
                                    const Scope& scope);
Result<Value> collection_drop_while(const Value& xs, LambdaText lambda, const Value& payload,
                                    const Scope& scope);
Result<Value> collection_partition(const Value& xs, LambdaText lambda, const Value& payload,
                                   const Scope& scope);
Result<Value> collection_split_where(const Value& xs, LambdaText lambda, const Value& payload,
                                     const Scope& scope);

// The index functions; counts are read as numbers, truncated toward zero,
// negative ones taken as 0: take([1, 2, 3], 2.9) -> [1, 2].
Result<Value> collection_take(const Value& xs, const Value& count);
Result<Value> collection_drop(const Value& xs, const Value& count);
Result<Value> collection_slice(const Value& xs, const Value& from, const Value& until);
// evaluate_split_at([1, 2, 3], 1) -> {"l": [1], "r": [2, 3]}; also the
// binary built-in `xs splitAt n`.
Result<Value> evaluate_split_at(const Value& xs, const Value& count);

// evaluate_then_non_null(5, "(x) -> x + 1", ...) -> 6: the lambda applied to
// the value with index 0; the right side of `then` and `onNull`.
Result<Value> evaluate_then_non_null(const Value& value, LambdaText lambda, const Value& payload,
                                     const Scope& scope);

}  // namespace kolm
