/*
 * Reads the outermost shape of a script type without resolving names. read_type_syntax trims the
 * text and strips wrapping parentheses. read_syntax then takes a plain identifier at once;
 * otherwise it tries the function arrow, union, intersection, object, literal and finally a named
 * type with arguments, metadata or suffix. Results are string_views into the caller's text, so
 * that text must outlive the TypeSyntax. Text that reads as no type keeps Kind::Unknown.
 */
#include "syntax/type_syntax.hpp"

#include <algorithm>

#include "syntax/lexer.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"

namespace kolm {
namespace {

std::vector<std::string_view> trimmed(std::vector<std::string_view> pieces) {
  for (std::string_view& piece : pieces) piece = trim(piece);
  return pieces;
}

// The text inside a `{...}` that starts at `open` and runs to the end.
std::optional<std::string_view> trailing_braces(std::string_view text, std::size_t open) {
  if (open >= text.size() || text[open] != '{') return std::nullopt;
  auto close = find_matching_delimiter(text, open, '{', '}');
  // The braces must close on the text's last byte; 'String {format: "x"}' with open at 7 yields
  // 'format: "x"', and anything after the closing brace yields nullopt.
  if (!close || *close + 1 != text.size()) return std::nullopt;
  return text.substr(open + 1, *close - open - 1);
}

// A literal type is one string, number or boolean token; a number may carry a sign.
bool is_literal_type(std::string_view t) {
  // One leading minus is set aside, but only the Number case accepts it, since the other cases
  // require body and t to be the same size: -1.5 is a literal, -true is not.
  std::string_view body = t.starts_with('-') ? t.substr(1) : t;
  const std::vector<Token> tokens = lex(body);
  if (tokens.size() != 1 || tokens[0].begin != 0 || tokens[0].end != body.size()) return false;
  switch (tokens[0].kind) {
    case TokenKind::Number: return true;
    case TokenKind::String: return body.size() == t.size() && closed_string_end(body, 0) == body.size();
    case TokenKind::Word: return body.size() == t.size() && (body == "true" || body == "false");
    default: return false;
  }
}

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

// The entries of metadata: `key: value` pieces, those without a colon skipped.
void read_metadata(TypeSyntax& out) {
  if (!out.metadata) return;
  // A piece without a top-level colon is dropped, so metadata "a: 1, b" keeps only a: 1.
  for (std::string_view piece : split_top_level(*out.metadata, ',')) {
    if (auto colon = split_top_level_char(piece, ':'))
      out.metadata_entries.emplace_back(trim(colon->first), trim(colon->second));
  }
}

TypeSyntax read_syntax(std::string_view t) {
  TypeSyntax out;
  out.text = t;
  if (t.empty()) return out;
  // A plain name needs no scanning: the common case, and what nameOf gives.
  if (is_identifier(t) && t != "true" && t != "false") {
    out.kind = TypeSyntax::Kind::Named;
    out.name = t;
    return out;
  }
  if (auto arrow = split_top_level_arrow(t)) {
    std::string_view params = trim(arrow->first);
    // The arrow counts only when the text before it is one parenthesised group whose opening
    // parenthesis matches its last character, so A -> B and (A)(B) -> C fall through to the later
    // forms.
    if (!params.empty() && params.front() == '(' && find_matching_delimiter(params, 0, '(', ')') == params.size() - 1) {
      out.kind = TypeSyntax::Kind::Function;
      std::string_view inner = trim(params.substr(1, params.size() - 2));
      if (!inner.empty()) out.parts = trimmed(split_top_level(inner, ','));
      for (std::string_view part : out.parts) {
        // Param starts with the whole part as its type; a top-level colon replaces that with the
        // text after it, and a ? before the colon marks the parameter optional, so b?: Number
        // gives Number, optional.
        TypeSyntax::Param param{part};
        if (auto named = split_top_level_char(part, ':')) {
          param.optional = trim(named->first).ends_with('?');
          param.type = trim(named->second);
        }
        out.params.push_back(param);
      }
      out.result = trim(arrow->second);
      return out;
    }
  }
  // | is tried before &, so A & B | C is a union of A & B and C; a single member means the
  // separator is absent, and the next form is tried.
  for (auto [c, kind] : {std::pair{'|', TypeSyntax::Kind::Union}, std::pair{'&', TypeSyntax::Kind::Intersection}}) {
    std::vector<std::string_view> members = trimmed(split_top_level(t, c));
    if (members.size() > 1) {
      // A `|` with nothing on one side joins no types.
      if (std::any_of(members.begin(), members.end(), [](std::string_view m) { return m.empty(); })) return out;
      out.kind = kind;
      out.parts = std::move(members);
      return out;
    }
  }
  if (t.front() == '{') {
    out.kind = TypeSyntax::Kind::Object;
    if (auto close = find_matching_delimiter(t, 0, '{', '}'); close && *close + 1 < t.size()) {
      std::string_view rest = t.substr(*close + 1);
      std::size_t open = rest.find_first_not_of(" \t\r\n");
      if (open != std::string_view::npos) out.metadata = trailing_braces(rest, open);
    }
    read_metadata(out);
    return out;
  }
  if (is_literal_type(t)) {
    out.kind = TypeSyntax::Kind::Literal;
    return out;
  }
  std::size_t end = 0;
  while (end < t.size() && is_name_char(t[end])) ++end;
  if (end == 0) return out;
  out.kind = TypeSyntax::Kind::Named;
  out.name = t.substr(0, end);
  std::size_t pos = t.find_first_not_of(" \t\r\n", end);
  if (pos != std::string_view::npos && t[pos] == '<') {
    // An unmatched < leaves arguments unset and pos at the <, so the rest becomes the suffix;
    // Array<String> {a: 1} gives name Array, arguments String and metadata a: 1.
    if (auto close = find_matching_delimiter(t, pos, '<', '>')) {
      out.arguments = trim(t.substr(pos + 1, *close - pos - 1));
      pos = t.find_first_not_of(" \t\r\n", *close + 1);
    }
  }
  if (pos == std::string_view::npos) return out;
  out.metadata = trailing_braces(t, pos);
  if (!out.metadata) out.suffix = t.substr(pos);
  read_metadata(out);
  return out;
}

}  // namespace

TypeSyntax read_type_syntax(std::string_view text) {
  std::string_view t = trim(text);
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') t = trim(strip_wrapping_parens(t));
  return read_syntax(t);
}

std::string type_base_name(std::string_view text) { return type_base_name(read_type_syntax(text)); }

std::string type_base_name(const TypeSyntax& syntax) {
  switch (syntax.kind) {
    case TypeSyntax::Kind::Named: return std::string(syntax.name);
    case TypeSyntax::Kind::Union: return "Union";
    case TypeSyntax::Kind::Intersection: return "Intersection";
    case TypeSyntax::Kind::Function: return "Function";
    case TypeSyntax::Kind::Object: return "Object";
    case TypeSyntax::Kind::Literal: return "Literal";
    case TypeSyntax::Kind::Unknown: break;
  }
  return "";
}

}  // namespace kolm
