#pragma once
// Static type inference: the type descriptor of what an expression would give,
// from the descriptors of the payload and the variables, without running it.
//
// It reads the expression as the evaluator does (its syntax tree node) and
// follows the engine's own rules for each form it knows: literals, object
// and array literals, `payload` and `vars` paths and selectors after any of
// these, indexing, `+` and `++`, `default`, and the boolean forms (`not`,
// `!`, `and`, `or`). Any other form is the unsupported error "type inference "
// + its text. Where the result depends on data the types do not fix, the
// answer covers every possibility (a union, or Any).
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "eval/selectors.hpp"
#include "value/value.hpp"

namespace kolm {

// infer_expression_type("{a: payload.id}", payload_type, vars_type).
Result<Value> infer_expression_type(std::string_view text, const Value& payload_type, const Value& vars_type);

// How a selector path collapses XML-shaped results, as in apply_path_segments.
// path_type(type, segments, mode): the type after each step in turn.
Result<Value> path_type(const Value& type, std::span<const PathSegment> segments, PathCollapse mode);

// index_type(base, index, key): the type of base[index]; key is the index
// when it is a string literal.
Result<Value> index_type(const Value& base, const Value& index, const std::string* key = nullptr);

// additive_type(left, "++", right): the type of `left op right` for + and ++.
Result<Value> additive_type(const Value& left, std::string_view op, const Value& right);

}  // namespace kolm
