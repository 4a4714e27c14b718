#include "syntax/script.hpp"

#include <algorithm>

#include "syntax/lexer.hpp"
#include "syntax/text.hpp"

namespace kolm {

std::optional<std::pair<std::size_t, std::size_t>> parse_script_boundary_span(std::string_view text) {
  long depth = 0;
  for (const Token& t : lex(text)) {
    if (t.kind == TokenKind::Open) ++depth;
    if (t.kind == TokenKind::Close) --depth;
    if (t.kind != TokenKind::Symbol || depth != 0 || text.substr(t.begin, 3) != "---") continue;
    bool before = t.begin == 0 || white_space_before(text, t.begin);
    bool after = t.begin + 3 >= text.size() || white_space_width(text, t.begin + 3) > 0;
    if (before && after) return std::make_pair(std::size_t{t.begin}, std::size_t{t.begin} + 3);
  }
  return std::nullopt;
}

std::string strip_dataweave_comments(std::string_view text) { return without_comments(text); }

std::optional<std::string> output_directive_from_header(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.size() >= 7 && line.substr(0, 7) == "output ") return std::string(trim(line.substr(7)));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return std::nullopt;
}

std::size_t max_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (const Token& t : lex(text)) {
    if (t.kind == TokenKind::Open) deepest = std::max(deepest, ++depth);
    if (t.kind == TokenKind::Close && depth > 0) --depth;
  }
  return deepest;
}

ParsedScript split_script(std::string_view text) {
  ParsedScript script;
  if (auto span = parse_script_boundary_span(text)) {
    std::string header = strip_dataweave_comments(text.substr(0, span->first));
    std::string body = strip_dataweave_comments(text.substr(span->second));
    script.output = output_directive_from_header(header);
    script.header = std::string(trim(header));
    script.body = std::string(trim(body));
  } else {
    std::string body = strip_dataweave_comments(text);
    script.output = output_directive_from_header(body);
    script.body = std::string(trim(body));
  }
  return script;
}

}  // namespace kolm
