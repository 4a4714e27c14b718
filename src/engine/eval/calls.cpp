#include "eval/calls.hpp"

#include <optional>
#include <string>

#include "builtins/registry.hpp"
#include "eval/functions.hpp"

namespace kolm {

// This frame is on the path of every recursive script call: keep it small.
Result<Value> evaluate_function_call(std::string_view name, const std::vector<std::string_view>& args,
                                     const Value& payload, const Scope& scope, const Value* first,
                                     NodeLink* links) {
  // A variable holding a lambda shadows built-ins and functions alike; one
  // holding anything else does not.
  if (const Value* bound = scope.find(name)) {
    if (auto result = evaluate_lambda_value_call(*bound, args, payload, scope, first, links)) return std::move(*result);
  }
  std::optional<std::string> target = resolve_invoked_function_name(name, scope);
  std::string_view invoked = target ? std::string_view(*target) : name;
  if (auto result = call_builtin(invoked, args, payload, scope, first, links)) return std::move(*result);
  return evaluate_user_function_call(invoked, args, payload, scope, first, links);
}

bool names_function(std::string_view name, const Scope& scope) {
  if (const Value* bound = scope.find(name); bound != nullptr && is_lambda_value(*bound)) return true;
  std::optional<std::string> target = resolve_invoked_function_name(name, scope);
  std::string_view invoked = target ? std::string_view(*target) : name;
  if (is_builtin_name(invoked)) return true;
  const Value* functions = scope.find("__functions");
  return functions != nullptr && functions->find(invoked) != nullptr;
}

}  // namespace kolm
