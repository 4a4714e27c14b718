#include "builtins/registry.hpp"

namespace kolm {

std::span<const BuiltinEntry> object_builtins() { return {}; }

}  // namespace kolm
