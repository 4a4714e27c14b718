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
  // Comments become blanks of the same length, so a position in a part is
  // its start plus the position in the part's text.
  auto part = [](std::string_view source, std::size_t start, std::string& out, std::size_t& offset) {
    std::string stripped = strip_dataweave_comments(source.substr(start));
    std::string_view trimmed = trim(stripped);
    offset = start + static_cast<std::size_t>(trimmed.data() - stripped.data());
    out = std::string(trimmed);
    return stripped;
  };
  if (auto span = parse_script_boundary_span(text)) {
    std::string header = part(text.substr(0, span->first), 0, script.header, script.header_offset);
    part(text, span->second, script.body, script.body_offset);
    script.output = output_directive_from_header(header);
  } else {
    std::string body = part(text, 0, script.body, script.body_offset);
    script.output = output_directive_from_header(body);
  }
  return script;
}

}  // namespace kolm
