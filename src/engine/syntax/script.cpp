/*
 * Splits a script at a top-level `---` marker into header and body, and reads the `output`
 * directive from the header. Depth comes from the lexer's Open and Close tokens, so brackets hide
 * markers and keywords inside them. split_script strips comments from each part, trims it, and
 * keeps the byte offset where the trimmed text starts in the original. Without a marker, the whole
 * text is the body and the directive is looked for there.
 */
#include "syntax/script.hpp"

#include <algorithm>

#include "syntax/lexer.hpp"
#include "syntax/text.hpp"

namespace kolm {

// Only a Symbol token beginning with `---` at depth zero counts, and it needs white space or the
// text's edge on both sides. The span covers just those three bytes: in `a\n---\nb` it is (2, 5).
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
  // A directive is a line of its own at the top level: `output` inside a
  // declaration's brackets (`var cfg = {\n output : "x" }`) is a key.
  long depth = 0;
  for (const Token& t : lex(text)) {
    if (t.kind == TokenKind::Open) ++depth;
    if (t.kind == TokenKind::Close) --depth;
    if (depth != 0 || t.kind != TokenKind::Word || t.text(text) != "output") continue;
    // A token at byte 0 starts its line at 0. Otherwise the line begins after the last newline
    // before the token.
    std::size_t line_start = text.rfind('\n', t.begin == 0 ? 0 : t.begin - 1);
    line_start = line_start == std::string_view::npos || t.begin == 0 ? 0 : line_start + 1;
    if (!trim(text.substr(line_start, t.begin - line_start)).empty()) continue;
    // The keyword must be followed by a plain space, and the trimmed rest of that line is the
    // directive value.
    if (t.end >= text.size() || text[t.end] != ' ') continue;
    std::size_t nl = text.find('\n', t.end);
    std::string_view rest = text.substr(t.end, nl == std::string_view::npos ? std::string_view::npos : nl - t.end);
    return std::string(trim(rest));
  }
  return std::nullopt;
}

std::size_t max_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  for (const Token& t : lex(text)) {
    if (t.kind == TokenKind::Open) deepest = std::max(deepest, ++depth);
    // A close with no open pending is ignored, so stray closes never lower the depth below zero.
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
    // The directive is read from the comment-stripped header, so an `output` that appears only
    // inside a comment is not taken.
    script.output = output_directive_from_header(header);
  } else {
    std::string body = part(text, 0, script.body, script.body_offset);
    script.output = output_directive_from_header(body);
  }
  return script;
}

}  // namespace kolm
