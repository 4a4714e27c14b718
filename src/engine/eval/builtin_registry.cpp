#include "eval/builtin_registry.hpp"

namespace kolm {

// No built-ins are registered yet: every call goes on to user functions.
std::optional<Result<Value>> call_builtin(std::string_view name, const std::vector<std::string_view>& args,
                                          const Value& payload, const Scope& scope) {
  return std::nullopt;
}

}  // namespace kolm
