#pragma once
// Two-argument built-ins reached by the binary-operator forms.
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// evaluate_binary_builtin("mod", 7, 3) -> 1.
Result<Value> evaluate_binary_builtin(std::string_view name, const Value& left, const Value& right);

}  // namespace kolm
