#include "syntax/lexer.hpp"

#include <algorithm>
#include <string>

#include "syntax/keywords.hpp"
#include "syntax/text.hpp"

namespace kolm {
namespace {

// Words after which an operand follows, so that a `/` there starts a
// regular expression: `s splitBy /-/`, `x matches /a/`, `if (c) /a/ else ...`.
constexpr std::string_view kOperandWords[] = {
    "and", "or", "not", "if", "else", "default", "matches", "replace", "with", "match", "case", "is",
    "do", "using", "unless", "then", "return", "orElse", "orElseTry", "update", "mask", "to", "var", "fun"};

bool expects_operand_after(std::string_view word) {
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), word) != std::end(list); };
  return in(kOperandWords) || in(kInfixFunctionNames) || in(kCollectionKeywords);
}

// Multi-byte symbols, longest first within each leading byte.
constexpr std::string_view kSymbols[] = {"...", "..*", "->", "++", "--", "==", "!=", "~=", "<=", ">=",
                                         "<<", ">>",  "::", "..", ".*", ".@", ".#", ".^", "$$$", "$$"};

constexpr std::string_view kSymbolStarts = ".-+=!~<>:$";

// Templates nest (a string in the code of a string ...); past this depth
// `$(` is read as plain text, so nesting costs no more than its length.
constexpr std::size_t kMaxTemplateNesting = 256;

bool is_word_start(unsigned char c) { return is_ascii_alpha(static_cast<char>(c)) || c == '_' || c == '$' || c >= 0x80; }
bool is_word_byte(unsigned char c) { return is_word_start(c) || is_ascii_digit(static_cast<char>(c)); }

// Step: one token of code. A quote only marks where a string starts: the
// string's end is found by the nesting walk below, which handles template
// code without recursion.
struct Step {
  TokenKind kind;
  std::size_t end;
};

class CodeReader {
 public:
  explicit CodeReader(std::string_view text) : text_(text) {}

  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  // skip_blanks(pos): the next byte that is not white space.
  std::size_t skip_blanks(std::size_t pos) const {
    while (pos < text_.size()) {
      std::size_t w = white_space_width(text_, pos);
      if (w == 0) break;
      pos += w;
    }
    return pos;
  }

  Step step(std::size_t b, bool operand_expected) const {
    const char c = text_[b];
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' && at(b + 1) == '/' && !(b > 0 && text_[b - 1] == ':')) {
      // `//` right after `:` belongs to a URL (`ns ns0 http://x`), not a comment.
      std::size_t nl = text_.find('\n', b);
      return {TokenKind::Comment, nl == std::string_view::npos ? text_.size() : nl};
    }
    if (c == '/' && at(b + 1) == '*') return {TokenKind::Comment, block_comment_end(b)};
    if (c == '"' || c == '\'' || c == '`') return {TokenKind::String, b + 1};
    if (c == '/' && operand_expected) {
      if (std::size_t end = regex_end(b)) return {TokenKind::Regex, end};
    }
    if (c == '|') {
      if (std::size_t end = temporal_end(b)) return {TokenKind::Temporal, end};
    }
    if (is_ascii_digit(c)) return {TokenKind::Number, number_end(b)};
    if (c == '(' || c == '[' || c == '{') return {TokenKind::Open, b + 1};
    if (c == ')' || c == ']' || c == '}') return {TokenKind::Close, b + 1};
    if (kSymbolStarts.find(c) != std::string_view::npos) {
      for (std::string_view s : kSymbols) {
        if (text_.substr(b, s.size()) == s) return {s[0] == '$' ? TokenKind::Word : TokenKind::Symbol, b + s.size()};
      }
    }
    if (is_word_start(u)) {
      std::size_t e = b + 1;
      while (e < text_.size()) {
        auto next = static_cast<unsigned char>(text_[e]);
        if (!is_word_byte(next) || (next >= 0x80 && white_space_width(text_, e) != 0)) break;
        ++e;
      }
      return {TokenKind::Word, e};
    }
    return {TokenKind::Symbol, b + 1};
  }

  // operand_after(kind, begin, end): whether a `/` after this token starts a
  // regular expression.
  bool operand_after(TokenKind kind, std::size_t begin, std::size_t end, bool before) const {
    switch (kind) {
      case TokenKind::Comment: return before;  // transparent
      case TokenKind::Word: return expects_operand_after(text_.substr(begin, end - begin));
      case TokenKind::Open:
      case TokenKind::Symbol: return true;
      default: return false;
    }
  }

  // nested_end(pos, in_string): the end of the string whose quote is at pos
  // (in_string), or of the template code whose `(` is at pos, with every
  // string and template inside it; nothing when the text ends first. One
  // pass with an explicit stack: each byte is looked at once.
  std::optional<std::size_t> nested_end(std::size_t pos, bool in_string) const {
    struct Frame {
      char quote;    // 0 for template code
      long depth;    // open brackets, in code
      bool operand;  // in code: an operand is expected
    };
    std::vector<Frame> stack;
    std::size_t i = pos + 1;
    stack.push_back(in_string ? Frame{text_[pos], 0, false} : Frame{0, 1, true});
    while (i < text_.size()) {
      Frame& top = stack.back();
      if (top.quote != 0) {
        const char c = text_[i];
        if (c == '\\') {
          i += 2;
        } else if (c == top.quote) {
          ++i;
          stack.pop_back();
          if (stack.empty()) return i;
          stack.back().operand = false;
        } else if (c == '$' && at(i + 1) == '(' && stack.size() < 2 * kMaxTemplateNesting) {
          i += 2;
          stack.push_back(Frame{0, 1, true});
        } else {
          ++i;
        }
        continue;
      }
      i = skip_blanks(i);
      if (i >= text_.size()) break;
      Step s = step(i, top.operand);
      if (s.kind == TokenKind::String) {
        stack.push_back(Frame{text_[i], 0, false});
        i = s.end;
        continue;
      }
      if (s.kind == TokenKind::Open) ++top.depth;
      if (s.kind == TokenKind::Close && --top.depth == 0) {
        i = s.end;
        stack.pop_back();
        if (stack.empty()) return i;
        continue;
      }
      top.operand = operand_after(s.kind, i, s.end, top.operand);
      i = s.end;
    }
    return std::nullopt;
  }

 private:
  // Block comments nest, so commenting out code that has one keeps working.
  std::size_t block_comment_end(std::size_t b) const {
    int depth = 0;
    for (std::size_t i = b; i + 1 < text_.size(); ++i) {
      if (text_[i] == '/' && text_[i + 1] == '*') {
        ++depth;
        ++i;
      } else if (text_[i] == '*' && text_[i + 1] == '/') {
        ++i;
        if (--depth == 0) return i + 1;
      }
    }
    return text_.size();
  }

 public:
  // The end of /.../ on the same line (a `/` inside [...] or escaped does
  // not close it); 0 when it does not close, and the `/` divides.
  std::size_t regex_end(std::size_t b) const {
    if (at(b + 1) == '/') return 0;  // `//` is never an empty regex
    bool in_class = false;
    for (std::size_t i = b + 1; i < text_.size(); ++i) {
      char c = text_[i];
      if (c == '\n') return 0;
      if (c == '\\') {
        ++i;
      } else if (c == '[') {
        in_class = true;
      } else if (c == ']') {
        in_class = false;
      } else if (c == '/' && !in_class) {
        return i + 1;
      }
    }
    return 0;
  }

 private:
  // |...| on the same line, opened by what a date, time, zone or period
  // starts with; 0 when it is not one (a `|` in a union type).
  std::size_t temporal_end(std::size_t b) const {
    char next = at(b + 1);
    if (next == 'Z' && at(b + 2) == '|') return b + 3;
    if (!is_ascii_digit(next) && next != '+' && next != '-' && next != 'P' && next != 'T') return 0;
    for (std::size_t i = b + 1; i < text_.size(); ++i) {
      if (text_[i] == '\n') return 0;
      if (text_[i] == '|') return i + 1;
    }
    return 0;
  }

  std::size_t number_end(std::size_t b) const {
    std::size_t e = b;
    while (is_ascii_digit(at(e))) ++e;
    if (at(e) == '.' && is_ascii_digit(at(e + 1))) {
      e += 1;
      while (is_ascii_digit(at(e))) ++e;
    }
    if (at(e) == 'e' || at(e) == 'E') {
      std::size_t x = e + 1;
      if (at(x) == '+' || at(x) == '-') ++x;
      if (is_ascii_digit(at(x))) {
        e = x;
        while (is_ascii_digit(at(e))) ++e;
      }
    }
    return e;
  }

  std::string_view text_;
};

thread_local std::uint64_t scanned_bytes = 0;

}  // namespace

std::uint64_t scanned_script_bytes() { return scanned_bytes; }

std::vector<Token> lex(std::string_view text, LexStart start) {
  scanned_bytes += text.size();
  CodeReader reader(text);
  std::vector<Token> tokens;
  bool operand = start == LexStart::Operand;
  std::size_t pos = reader.skip_blanks(0);
  while (pos < text.size()) {
    Step s = reader.step(pos, operand);
    if (s.kind == TokenKind::String) s.end = reader.nested_end(pos, true).value_or(text.size());
    tokens.push_back({s.kind, static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(s.end)});
    operand = reader.operand_after(s.kind, pos, s.end, operand);
    pos = reader.skip_blanks(s.end);
  }
  return tokens;
}

std::vector<Token> lex_templates(std::string_view text) {
  scanned_bytes += text.size();
  CodeReader reader(text);
  std::vector<Token> tokens;
  auto emit = [&](TokenKind kind, std::size_t begin, std::size_t end) {
    tokens.push_back({kind, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
  };
  // Frames as in nested_end: a string (quote set; `start` is where its
  // current piece begins) or template code (depth counts its open brackets,
  // the `(` of `$(` included). The bottom frame is the script itself.
  struct Frame {
    char quote;
    long depth;
    bool operand;
    std::size_t start;
  };
  std::vector<Frame> stack{{0, 0, true, 0}};
  std::size_t pos = 0;
  while (true) {
    Frame& top = stack.back();
    if (top.quote != 0) {
      std::size_t i = pos;
      while (i < text.size() && text[i] != top.quote && !(text[i] == '$' && reader.at(i + 1) == '(')) i += text[i] == '\\' ? 2 : 1;
      const bool first = text[top.start] == top.quote;
      if (i >= text.size()) {
        emit(TokenKind::Symbol, top.start, text.size());
        return tokens;
      }
      if (text[i] == top.quote) {
        emit(first ? TokenKind::String : TokenKind::TemplateTail, top.start, i + 1);
        stack.pop_back();
        stack.back().operand = false;
        pos = i + 1;
        continue;
      }
      emit(first ? TokenKind::TemplateHead : TokenKind::TemplateMiddle, top.start, i + 2);
      stack.push_back({0, 1, true, 0});
      pos = i + 2;
      continue;
    }
    pos = reader.skip_blanks(pos);
    if (pos >= text.size()) break;
    Step s = reader.step(pos, top.operand);
    if (s.kind == TokenKind::String) {
      stack.push_back({text[pos], 0, false, pos});
      pos += 1;
      continue;
    }
    if (s.kind == TokenKind::Open) ++top.depth;
    if (s.kind == TokenKind::Close && stack.size() > 1 && --top.depth == 0) {
      stack.pop_back();
      stack.back().start = pos;  // the string's next piece starts at this `)`
      pos = s.end;
      continue;
    }
    emit(s.kind, pos, s.end);
    top.operand = reader.operand_after(s.kind, pos, s.end, top.operand);
    pos = s.end;
  }
  return tokens;
}

std::optional<std::size_t> template_code_end(std::string_view text, std::size_t open) {
  auto end = CodeReader(text).nested_end(open, false);
  scanned_bytes += end.value_or(text.size()) - open;
  return end;
}

std::optional<std::size_t> closed_string_end(std::string_view text, std::size_t pos) {
  auto end = CodeReader(text).nested_end(pos, true);
  scanned_bytes += end.value_or(text.size()) - pos;
  return end;
}

std::size_t string_token_end(std::string_view text, std::size_t pos) {
  return closed_string_end(text, pos).value_or(text.size());
}

std::size_t regex_token_end(std::string_view text, std::size_t pos) {
  std::size_t end = CodeReader(text).regex_end(pos);
  scanned_bytes += (end != 0 ? end : text.size()) - pos;
  return end;
}

std::string without_comments(std::string_view text) {
  std::string out(text);
  for (const Token& t : lex(text)) {
    if (t.kind != TokenKind::Comment) continue;
    for (std::size_t i = t.begin; i < t.end; ++i)
      if (out[i] != '\n') out[i] = ' ';
  }
  return out;
}

}  // namespace kolm
