#include "builtins/registry.hpp"

namespace kolm {

std::span<const BuiltinEntry> tree_builtins() { return {}; }

}  // namespace kolm
