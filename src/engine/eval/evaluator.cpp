#include "eval/evaluator.hpp"

#include <string>

#include "formats/json_reader.hpp"
#include "syntax/text.hpp"

namespace kolm {

// Until the expression forms arrive, a body is read as a JSON literal.
Result<Value> evaluate_expression_scoped(std::string_view text, const Value& payload, const Scope& scope) {
  std::string_view t = trim(text);
  if (t.empty()) return parse_error("empty expression");
  auto value = read_json(t);
  if (!value) return unknown_expression(std::string(t));
  return std::move(value).value();
}

Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope) {
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t nl = header.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? header.size() : nl;
    std::string_view line = trim(header.substr(start, end - start));
    bool directive = line.empty() || line.substr(0, 3) == "%dw" || line.substr(0, 7) == "output " ||
                     line.substr(0, 6) == "input ";
    if (!directive) return unsupported(std::string(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {};
}

}  // namespace kolm
