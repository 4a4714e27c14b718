#pragma once
// The one- and two-argument built-ins over evaluated values, dispatched by
// name: the core value functions, the string functions, and the names whose
// handlers belong to the conversion, encoding and format modules.
#include <string_view>

#include "builtins/core_values.hpp"
#include "builtins/strings.hpp"
#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// evaluate_unary_builtin("sizeOf", "😀a") -> 2. A name this table does not
// know gives Unsupported with the name as message; a known name whose module
// is not built yet gives Unsupported "function <name>".
Result<Value> evaluate_unary_builtin(std::string_view name, const Value& value);

// evaluate_binary_builtin("mod", 7, 3) -> 1; unknown names as above.
Result<Value> evaluate_binary_builtin(std::string_view name, const Value& left, const Value& right);

using UnaryBuiltin = Result<Value> (*)(const Value&);
using BinaryBuiltin = Result<Value> (*)(const Value&, const Value&);

// unary_builtin("sum") and binary_builtin("mod"): the functions the two
// calls above dispatch to; null for names they do not know or have not built.
UnaryBuiltin unary_builtin(std::string_view name);
BinaryBuiltin binary_builtin(std::string_view name);

}  // namespace kolm
