#pragma once
// The table of built-in functions, consulted by the function-call dispatcher
// after lambda bindings and aliases and before user functions.
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// call_builtin("upper", {"\"a\""}, ...): the result of the built-in of that
// name accepting that many arguments, or nothing when there is none (a name
// known with another argument count is nothing too, so a user function of
// that name can take the call).
std::optional<Result<Value>> call_builtin(std::string_view name, const std::vector<std::string_view>& args,
                                          const Value& payload, const Scope& scope);

}  // namespace kolm
