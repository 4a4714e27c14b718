#pragma once
// The evaluator's entry: the value of a piece of DataWeave text.
#include <string_view>

#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// evaluate_expression_scoped(text, payload, scope): the value of an expression.
Result<Value> evaluate_expression_scoped(std::string_view text, const Value& payload, const Scope& scope);

// evaluate_header_declarations(header, payload, scope): bind the header's
// declarations into scope.
Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope);

// truthy(v): null and false are false, everything else is true.
inline bool truthy(const Value& v) { return !(v.is_null() || (v.is_bool() && !v.as_bool())); }

}  // namespace kolm
