#pragma once
// The evaluator's entry: the value of a piece of DataWeave text.
#include <string_view>

#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// The node of one expression of a prepared script (eval/node.hpp), and
// where an owner keeps the node of one operand text once found.
struct Node;
using NodeLink = const Node*;

// evaluate_expression_scoped(text, payload, scope): the value of an expression.
Result<Value> evaluate_expression_scoped(std::string_view text, const Value& payload, const Scope& scope);

// evaluate_linked(link, text, payload, scope): text's value through its node;
// the first evaluation of a text the script owns fills link in, so later
// ones skip the lookup.
Result<Value> evaluate_linked(NodeLink& link, std::string_view text, const Value& payload, const Scope& scope);

// evaluate_header_declarations(header, payload, scope): bind the header's
// declarations into scope.
Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope);

// truthy(v): null and false are false, everything else is true.
inline bool truthy(const Value& v) { return !(v.is_null() || (v.is_bool() && !v.as_bool())); }

}  // namespace kolm
