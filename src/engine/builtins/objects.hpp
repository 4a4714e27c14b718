#pragma once
// Ordering, grouping and object functions: groupBy, orderBy, distinctBy,
// maxBy, minBy over arrays (and objects where the language has them), and the
// entry walkers mapObject, filterObject, pluck, someEntry, everyEntry and
// takeWhile on an object.
//
// Each takes the collection as a value and its lambda as source text (from a
// prefix call or the infix form) and prepares the lambda once per call.
// Objects with repeated keys are read as their pairs, and results that would
// repeat a key keep every pair in such an object instead of dropping some. A
// metadata wrapper around the input is looked through.
#include <string>
#include <string_view>

#include "builtins/registry.hpp"
#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/text.hpp"
#include "value/value.hpp"

namespace kolm {

// group_key(v): the text groupBy files a lambda result under:
// null -> "None", 1 -> "1", "1" -> "1", true -> "true", [1] -> "[1]".
std::string group_key(const Value& value);


// groupBy: array -> {key: [elements]}; string -> {key: "chars"};
// object -> {key: {entries}}; anything else -> null. Groups in first-seen order.
Result<Value> evaluate_group_by(const Value& value, LambdaText lambda, const Value& payload,
                                const Scope& scope);

// orderBy: a stable ascending sort by compare_sort_keys of the lambda
// results; an object gives its entries reordered; anything else -> null.
Result<Value> evaluate_order_by(const Value& value, LambdaText lambda, const Value& payload,
                                const Scope& scope);

// distinctBy: the first element (or entry) of each equality_key of the
// lambda results, in input order; a repeated-key object stays one.
Result<Value> evaluate_distinct_by(const Value& value, LambdaText lambda, const Value& payload,
                                   const Scope& scope);

// maxBy (maximum) / minBy: the first element whose key is strictly best;
// [] and non-arrays -> null.
Result<Value> evaluate_by(const Value& value, std::string_view lambda, const Value& payload, const Scope& scope,
                          bool maximum);

// mapObject: the objects the entry lambda returns, joined in order; a null
// result adds nothing, any other non-object fails with Unsupported
// "mapObject mapper returned Number(1)". Non-objects -> null.
Result<Value> evaluate_map_object(const Value& value, LambdaText lambda, const Value& payload,
                                  const Scope& scope);

// filterObject: the entries whose predicate holds; non-objects -> null.
Result<Value> evaluate_filter_object(const Value& value, LambdaText lambda, const Value& payload,
                                     const Scope& scope);

// someEntry: non-objects and {} -> false. everyEntry: non-objects and {} -> true.
Result<Value> evaluate_some_entry(const Value& value, LambdaText lambda, const Value& payload,
                                  const Scope& scope);
Result<Value> evaluate_every_entry(const Value& value, LambdaText lambda, const Value& payload,
                                   const Scope& scope);

// takeWhile on an object: the leading entries whose predicate holds.
// Non-objects -> null (takeWhile on arrays belongs to the collection group).
Result<Value> evaluate_take_while_object(const Value& value, LambdaText lambda, const Value& payload,
                                         const Scope& scope);

// pluck: the entry lambda's results as an array; non-objects -> null.
Result<Value> evaluate_pluck(const Value& value, LambdaText lambda, const Value& payload,
                             const Scope& scope);

}  // namespace kolm
