#include "eval/literals.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>
#include <cmath>

#include "eval/evaluator.hpp"
#include "formats/json_reader.hpp"
#include "syntax/lexer.hpp"
#include "syntax/scanning.hpp"
#include "eval/operator_hooks.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

std::optional<Value> number_literal(std::string_view text) {
  bool json_like = !text.empty() && (is_ascii_digit(text[0]) || (text.size() > 1 && text[0] == '-' &&
                                                                  is_ascii_digit(text[1])));
  if (json_like) {
    auto v = read_json(text);
    if (v.ok() && v->is_number()) return std::move(v).value();
  }
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!digits.empty() && digits[0] != '+' && digits[0] != '-') {
    long long n = 0;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(begin, text.data() + text.size(), n);
    if (ec == std::errc() && ptr == text.data() + text.size()) return Value::number(std::to_string(n));
  }
  auto x = parse_float_string(text);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  std::string out = format_double(*x);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";  // a float literal keeps a fraction
  return Value::number(std::move(out));
}

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

int hex_digit(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// hex_run(inner, at): how many hex digits (at most four) start at `at`.
std::size_t hex_run(std::string_view inner, std::size_t at) {
  std::size_t k = 0;
  while (k < 4 && at + k < inner.size() && hex_digit(inner[at + k]) >= 0) ++k;
  return k;
}

char32_t hex4(std::string_view inner, std::size_t at) {
  char32_t unit = 0;
  for (std::size_t k = at; k < at + 4; ++k) unit = unit * 16 + static_cast<char32_t>(hex_digit(inner[k]));
  return unit;
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

DwError lone_surrogate(std::string_view escape) {
  return parse_error("lone surrogate " + std::string(escape) + " in string literal");
}

// append_unicode_escape: i on the `u` of `\uXXXX`; moves i to the last digit
// used. A high surrogate takes the `\uXXXX` low one after it, as JSON does,
// so that escaped emoji survive.
Status append_unicode_escape(std::string& out, std::string_view inner, std::size_t& i) {
  const std::size_t digits = hex_run(inner, i + 1);
  if (digits < 4)
    return parse_error("invalid escape \\u" + std::string(inner.substr(i + 1, digits)) +
                       ": \\u takes four hex digits");
  char32_t unit = hex4(inner, i + 1);
  if (is_low_surrogate(unit)) return lone_surrogate(inner.substr(i - 1, 6));
  if (is_high_surrogate(unit)) {
    const std::size_t low_at = i + 5;  // hex4 read up to i + 4, so this is within inner
    if (inner.substr(low_at, 2) != "\\u" || hex_run(inner, low_at + 2) < 4 ||
        !is_low_surrogate(hex4(inner, low_at + 2)))
      return lone_surrogate(inner.substr(i - 1, 6));
    unit = 0x10000 + ((unit - 0xD800) << 10) + (hex4(inner, low_at + 2) - 0xDC00);
    i += 6;
  }
  append_utf8(out, unit);
  i += 4;
  return {};
}

// append_escaped: the one decoder of string literal escapes. i is on the
// backslash and ends on the last character of the escape. An unknown escape
// such as `\d` keeps its backslash: dropping it would silently change text
// like a regular expression written as a string.
Status append_escaped(std::string& out, std::string_view inner, std::size_t& i) {
  if (i + 1 == inner.size()) return parse_error("dangling string escape");
  const char c = inner[i + 1];
  char decoded = 0;
  switch (c) {
    case '"': case '\'': case '`': case '\\': case '/': case '$': decoded = c; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u':
      ++i;
      return append_unicode_escape(out, inner, i);
    default:
      // The next character is copied as plain text by the caller's loop.
      out.push_back('\\');
      return {};
  }
  out.push_back(decoded);
  ++i;
  return {};
}

}  // namespace

std::optional<Value> parse_literal(std::string_view text) {
  if (text.size() >= 3 && text.front() == '/' && regex_token_end(text, 0) == text.size())
    return regex_value(std::string(text.substr(1, text.size() - 2)));
  if (text.size() >= 2 && text.front() == '|' && text.back() == '|' &&
      text.substr(1, text.size() - 2).find('|') == std::string_view::npos) {
    std::string_view inner = text.substr(1, text.size() - 2);
    // A date, time, time zone or period; any other text between bars (or a
    // date naming no real day, which the dispatcher reports) is the text.
    if (auto temporal = temporal_literal(inner); temporal.ok() && temporal.value()) return *temporal.value();
    return Value::string(std::string(inner));
  }
  if (text == "null") return Value::null();
  if (text == "true") return Value::boolean(true);
  if (text == "false") return Value::boolean(false);
  return number_literal(text);
}

Result<std::optional<std::pair<char, std::string_view>>> string_literal_inner(std::string_view text) {
  using Out = std::optional<std::pair<char, std::string_view>>;
  if (text.size() < 2 || !is_quote(text.front())) return Out();
  if (text.back() != text.front()) return parse_error("unterminated string literal " + std::string(text));
  return Out(std::make_pair(text.front(), text.substr(1, text.size() - 2)));
}

Result<std::optional<std::string>> parse_string_literal(std::string_view text) {
  auto quoted = KOLM_TRY(string_literal_inner(text));
  if (!quoted) return std::optional<std::string>();
  std::string_view inner = quoted->second;
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\') {
      KOLM_CHECK(append_escaped(out, inner, i));
    } else {
      out.push_back(inner[i]);
    }
  }
  return std::optional<std::string>(std::move(out));
}

namespace {

// A template string as its text reads, so that running it again reads no
// script bytes: decoded text, template code, and each `$` with what could
// follow it. Which `$` forms apply depends on the bindings, so that is left
// to the run.
struct TemplatePiece {
  enum class Kind : std::uint8_t { Text, Code, Dollar, Error };
  Kind kind = Kind::Text;
  std::string text;            // Text: decoded characters
  std::string_view code;       // Code: the trimmed code inside $( )
  std::string_view name;       // Dollar: a name right after it, or empty
  std::uint8_t dollars_after = 0;  // Dollar: `$` characters right after it (up to 2)
  bool last = false;           // Dollar: the last character of the string
  std::optional<DwError> error;  // Error: raised when the run reaches it
  mutable NodeLink node = nullptr;  // Code: the code's node, once evaluated
};

}  // namespace

struct TemplatePlan {
  std::optional<DwError> error;  // not a string literal the plan can read
  bool literal = false;          // a string literal at all
  bool stepwise = false;         // `$$(`: read at run time instead
  std::string_view inner;        // the text between the quotes
  std::vector<TemplatePiece> pieces;
};

namespace {

TemplatePlan read_template(std::string_view text) {
  TemplatePlan plan;
  auto quoted = string_literal_inner(text);
  if (!quoted.ok()) {
    plan.error = quoted.error();
    return plan;
  }
  if (!quoted.value()) return plan;
  plan.literal = true;
  std::string_view inner = quoted.value()->second;
  plan.inner = inner;
  const std::size_t n = inner.size();
  std::string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    TemplatePiece piece;
    piece.text = std::move(pending);
    pending.clear();
    plan.pieces.push_back(std::move(piece));
  };
  auto fail = [&](DwError error) {
    flush();
    TemplatePiece piece;
    piece.kind = TemplatePiece::Kind::Error;
    piece.error = std::move(error);
    plan.pieces.push_back(std::move(piece));
  };
  for (std::size_t i = 0; i < n; ++i) {
    char c = inner[i];
    if (c == '\\') {
      Status decoded = append_escaped(pending, inner, i);
      if (!decoded.ok()) {
        fail(std::move(decoded).error());
        return plan;
      }
      continue;
    }
    if (c != '$') {
      pending.push_back(c);
      continue;
    }
    if (i + 1 < n && inner[i + 1] == '(') {
      // After another `$`, whether this is code depends on the bindings.
      if (i > 0 && inner[i - 1] == '$') {
        plan.stepwise = true;
        return plan;
      }
      std::optional<std::size_t> end = template_code_end(inner, i + 1);
      if (!end) {
        fail(parse_error("unterminated string interpolation"));
        return plan;
      }
      const std::size_t j = *end - 1;  // the closing parenthesis
      flush();
      TemplatePiece piece;
      piece.kind = TemplatePiece::Kind::Code;
      piece.code = trim(inner.substr(i + 2, j - i - 2));
      plan.pieces.push_back(std::move(piece));
      i = j;
      continue;
    }
    flush();
    TemplatePiece piece;
    piece.kind = TemplatePiece::Kind::Dollar;
    if (i + 1 < n && (is_ascii_alpha(inner[i + 1]) || inner[i + 1] == '_')) {
      std::size_t j = i + 1;
      while (j < n && (is_ascii_alnum(inner[j]) || inner[j] == '_')) ++j;
      piece.name = inner.substr(i + 1, j - i - 1);
    }
    while (piece.dollars_after < 2 && i + 1 + piece.dollars_after < n && inner[i + 1 + piece.dollars_after] == '$')
      ++piece.dollars_after;
    piece.last = i + 1 == n;
    plan.pieces.push_back(std::move(piece));
  }
  flush();
  return plan;
}

}  // namespace

TemplateShape template_shape(const TemplatePlan& plan) {
  TemplateShape shape;
  shape.literal = plan.literal;
  shape.stepwise = plan.stepwise;
  using K = TemplateShape::Piece::Kind;
  for (const TemplatePiece& piece : plan.pieces) {
    switch (piece.kind) {
      case TemplatePiece::Kind::Text: shape.pieces.push_back({K::Text, piece.text}); break;
      case TemplatePiece::Kind::Code: shape.pieces.push_back({K::Code, std::string(piece.code)}); break;
      case TemplatePiece::Kind::Dollar:
        if (!piece.name.empty()) shape.pieces.push_back({K::Name, std::string(piece.name)});
        else shape.pieces.push_back({K::Dollar, "$", piece.dollars_after, piece.last});
        break;
      case TemplatePiece::Kind::Error: shape.pieces.push_back({K::Error, piece.error->message}); break;
    }
  }
  return shape;
}

namespace {

// put(out, text, encode): an interpolated value's text, encoded when asked.
void put(std::string& out, const std::string& text, TextEncoder encode) {
  if (encode == nullptr) out += text;
  else out += encode(text);
}

// The template read character by character, for the rare strings whose
// pieces depend on the bindings.
Result<std::optional<Value>> evaluate_template_stepwise(std::string_view inner, const Value& payload,
                                                        const Scope& scope, TextEncoder encode) {
  std::string out;
  out.reserve(inner.size());
  const std::size_t n = inner.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = inner[i];
    if (c == '\\') {
      KOLM_CHECK(append_escaped(out, inner, i));
      continue;
    }
    if (c != '$') {
      out.push_back(c);
      continue;
    }
    if (inner.substr(i, 3) == "$$$") {
      if (const Value* v = scope.find("$$$")) {
        put(out, as_dataweave_string(*v), encode);
        i += 2;
        continue;
      }
    }
    if (inner.substr(i, 2) == "$$") {
      if (const Value* v = scope.find("$$")) {
        put(out, as_dataweave_string(*v), encode);
        i += 1;
        continue;
      }
    }
    if (i + 1 < n && inner[i + 1] == '(') {
      std::optional<std::size_t> end = template_code_end(inner, i + 1);
      if (!end) return parse_error("unterminated string interpolation");
      const std::size_t j = *end - 1;  // the closing parenthesis
      Value v = KOLM_TRY(evaluate_expression_scoped(trim(inner.substr(i + 2, j - i - 2)), payload, scope));
      put(out, as_dataweave_string(v), encode);
      i = j;
      continue;
    }
    if (i + 1 == n) {
      if (const Value* v = scope.find("$")) {
        put(out, as_dataweave_string(*v), encode);
        continue;
      }
    }
    if (i + 1 < n && (is_ascii_alpha(inner[i + 1]) || inner[i + 1] == '_')) {
      std::size_t j = i + 1;
      while (j < n && (is_ascii_alnum(inner[j]) || inner[j] == '_')) ++j;
      if (const Value* v = scope.find(inner.substr(i + 1, j - i - 1))) {
        put(out, as_dataweave_string(*v), encode);
        i = j - 1;
        continue;
      }
    }
    out.push_back('$');
  }
  return std::optional<Value>(Value::string(std::move(out)));
}

}  // namespace

std::shared_ptr<const TemplatePlan> plan_template(std::string_view text) {
  return std::make_shared<const TemplatePlan>(read_template(text));
}

Result<std::optional<Value>> evaluate_string_literal_scoped(std::string_view text, const Value& payload,
                                                            const Scope& scope, TextEncoder encode) {
  return evaluate_template(*plan_template(text), payload, scope, encode);
}

std::optional<std::vector<TemplatePart>> simple_template_parts(const TemplatePlan& plan) {
  if (plan.error || !plan.literal || plan.stepwise) return std::nullopt;
  std::vector<TemplatePart> parts;
  for (const TemplatePiece& piece : plan.pieces) {
    if (piece.kind == TemplatePiece::Kind::Text) parts.push_back({piece.text, {}, nullptr});
    else if (piece.kind == TemplatePiece::Kind::Code) parts.push_back({{}, piece.code, &piece.node});
    else return std::nullopt;
  }
  return parts;
}

Result<std::optional<Value>> evaluate_template(const TemplatePlan& plan, const Value& payload, const Scope& scope,
                                               TextEncoder encode) {
  if (plan.error) return *plan.error;
  if (!plan.literal) return std::optional<Value>();
  if (plan.stepwise) return evaluate_template_stepwise(plan.inner, payload, scope, encode);
  std::string out;
  std::size_t skip_dollars = 0;  // `$` characters a `$$` or `$$$` took
  std::size_t skip_chars = 0;    // name characters a `$name` took
  for (const TemplatePiece& piece : plan.pieces) {
    switch (piece.kind) {
      case TemplatePiece::Kind::Text:
        out.append(piece.text, std::min(skip_chars, piece.text.size()));
        skip_chars = 0;
        break;
      case TemplatePiece::Kind::Code: {
        Value v = KOLM_TRY(evaluate_linked(piece.node, piece.code, payload, scope));
        put(out, as_dataweave_string(v), encode);
        break;
      }
      case TemplatePiece::Kind::Error:
        return *piece.error;
      case TemplatePiece::Kind::Dollar: {
        if (skip_dollars > 0) {
          --skip_dollars;
          break;
        }
        const Value* v = nullptr;
        if (piece.dollars_after >= 2 && (v = scope.find("$$$"))) {
          skip_dollars = 2;
        } else if (piece.dollars_after >= 1 && (v = scope.find("$$"))) {
          skip_dollars = 1;
        } else if (piece.last && (v = scope.find("$"))) {
        } else if (!piece.name.empty() && (v = scope.find(piece.name))) {
          skip_chars = piece.name.size();
        }
        if (v != nullptr) put(out, as_dataweave_string(*v), encode);
        else out.push_back('$');
        break;
      }
    }
  }
  return std::optional<Value>(Value::string(std::move(out)));
}

std::optional<CallParts> parse_call_args(std::string_view text) {
  if (text.empty() || text.back() != ')') return std::nullopt;
  auto open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  // f(1)(2) is a call of what f(1) gives, not f called with "1)(2".
  if (find_matching_delimiter(text, open, '(', ')') != text.size() - 1) return std::nullopt;
  std::string_view name = trim(text.substr(0, open));
  auto lt = name.find('<');
  if (lt != std::string_view::npos && !name.empty() && name.back() == '>') name = trim(name.substr(0, lt));
  // identifiers joined by "::"
  if (name.empty()) return std::nullopt;
  std::size_t start = 0;
  for (;;) {
    auto sep = name.find("::", start);
    std::string_view part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (!is_identifier(part)) return std::nullopt;
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  CallParts parts{name, {}};
  std::string_view inside = trim(text.substr(open + 1, text.size() - open - 2));
  if (!inside.empty())
    for (std::string_view arg : split_top_level(inside, ',')) parts.args.push_back(trim(arg));
  return parts;
}

std::optional<AppliedCall> parse_applied_call(std::string_view text) {
  if (text.empty() || text.back() != ')') return std::nullopt;
  std::vector<std::size_t> opens = top_level_char_positions(text.substr(0, text.size() - 1), "(");
  // The argument list is the last top-level group, and it must close the text.
  if (opens.empty() || find_matching_delimiter(text, opens.back(), '(', ')') != text.size() - 1) return std::nullopt;
  std::string_view callee = trim(text.substr(0, opens.back()));
  if (callee.empty() || callee.back() != ')') return std::nullopt;
  AppliedCall call{callee, {}};
  std::string_view inside = trim(text.substr(opens.back() + 1, text.size() - opens.back() - 2));
  if (!inside.empty())
    for (std::string_view arg : split_top_level(inside, ',')) call.args.push_back(trim(arg));
  return call;
}

KeyPlan plan_object_key(std::string_view key) {
  KeyPlan plan;
  plan.text = key;
  if (key.size() >= 2 && key.front() == '(' && key.back() == ')') plan.code = key.substr(1, key.size() - 2);
  else plan.quoted = plan_template(key);
  return plan;
}

Result<std::string> evaluate_object_key(const KeyPlan& plan, const Value& payload, const Scope& scope) {
  std::string_view key = plan.text;
  if (plan.code.data() != nullptr) {
    Value v = KOLM_TRY(evaluate_linked(plan.node, plan.code, payload, scope));
    return as_dataweave_string(v);
  }
  auto templated = KOLM_TRY(evaluate_template(*plan.quoted, payload, scope));
  if (templated) {
    const std::string& text = templated->str();
    if (text == "$" || text == "$$" || text == "$$$")
      if (const Value* v = scope.find(text)) return as_dataweave_string(*v);
    return text;
  }
  auto attrs = key.find("@(");
  std::string_view name = attrs == std::string_view::npos ? key : trim(key.substr(0, attrs));
  if (is_identifier(name)) return std::string(name);
  return DwError(unsupported("dynamic object key " + std::string(key)));
}

}  // namespace kolm
