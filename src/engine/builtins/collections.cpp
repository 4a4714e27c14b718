#include "builtins/registry.hpp"

namespace kolm {

std::span<const BuiltinEntry> collection_builtins() { return {}; }

}  // namespace kolm
