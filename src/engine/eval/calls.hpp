#pragma once
// The function-call dispatcher: what the name of a prefix call `name(a, b)`
// means.
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "eval/evaluator.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// evaluate_function_call("f", {"1", "x + 1"}, payload, scope), in this order:
// a lambda value bound to the name; then, after replacing a name bound to a
// function reference or an import alias by its target, a built-in of that
// name and argument count; then a user function (or Unsupported "f(1, x + 1)").
// `first`, when given, is the value of the first argument, already evaluated
// (the left side of a call written infix); its text is still the message's.
// `links`, when given, holds one node link per argument (the call node's).
Result<Value> evaluate_function_call(std::string_view name, const std::vector<std::string_view>& args,
                                     const Value& payload, const Scope& scope, const Value* first = nullptr,
                                     NodeLink* links = nullptr);

// names_function("f", scope): whether a call of f can resolve: a lambda
// bound to the name, a built-in, or a declared function (aliases followed).
bool names_function(std::string_view name, const Scope& scope);

}  // namespace kolm
