#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kolm {

// output_mime("  application/json indent=2") -> "application/json".
std::optional<std::string> output_mime(std::string_view directive);

}  // namespace kolm
