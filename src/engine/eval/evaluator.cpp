#include "eval/evaluator.hpp"

#include <string>

#include "syntax/text.hpp"

namespace kolm {

// Header declarations beyond the directives arrive with user functions; until
// then any other header line is reported as unsupported.
Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope) {
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t nl = header.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? header.size() : nl;
    std::string_view line = trim(header.substr(start, end - start));
    bool directive = line.empty() || line.substr(0, 3) == "%dw" || line.substr(0, 7) == "output " ||
                     line.substr(0, 6) == "input ";
    if (!directive) return unsupported("header declaration " + std::string(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {};
}

}  // namespace kolm
