#include "formats/mime.hpp"

#include "syntax/text.hpp"

namespace kolm {

std::optional<std::string> output_mime(std::string_view directive) {
  std::string_view rest = trim_start(directive);
  if (rest.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < rest.size() && white_space_width(rest, end) == 0) ++end;
  return std::string(rest.substr(0, end));
}

}  // namespace kolm
