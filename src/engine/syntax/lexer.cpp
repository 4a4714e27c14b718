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

bool is_word_start(unsigned char c) { return is_ascii_alpha(static_cast<char>(c)) || c == '_' || c == '$' || c >= 0x80; }
bool is_word_byte(unsigned char c) { return is_word_start(c) || is_ascii_digit(static_cast<char>(c)); }

class Lexer {
 public:
  Lexer(std::string_view text, LexStart start) : text_(text), operand_expected_(start == LexStart::Operand) {}

  std::vector<Token> run() {
    while (pos_ < text_.size()) {
      if (std::size_t w = white_space_width(text_, pos_)) {
        pos_ += w;
        continue;
      }
      next();
    }
    return std::move(tokens_);
  }

  // balanced_end(): the end of the bracket that opens the text (the text
  // starts with it), or the text's size when it never closes.
  std::size_t balanced_end() {
    int depth = 0;
    while (pos_ < text_.size()) {
      if (std::size_t w = white_space_width(text_, pos_)) {
        pos_ += w;
        continue;
      }
      next();
      TokenKind kind = tokens_.back().kind;
      if (kind == TokenKind::Open) ++depth;
      if (kind == TokenKind::Close && --depth <= 0) return pos_;
      tokens_.clear();
    }
    return text_.size();
  }

 private:
  void emit(TokenKind kind, std::size_t begin, std::size_t end) {
    tokens_.push_back({kind, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)});
    pos_ = end;
    switch (kind) {
      case TokenKind::Comment: break;  // transparent to the `/` rule
      case TokenKind::Word: operand_expected_ = expects_operand_after(text_.substr(begin, end - begin)); break;
      case TokenKind::Open:
      case TokenKind::Symbol: operand_expected_ = true; break;
      default: operand_expected_ = false; break;
    }
  }

  char at(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  void next() {
    const std::size_t b = pos_;
    const char c = text_[b];
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' && at(b + 1) == '/' && !(b > 0 && text_[b - 1] == ':')) {
      // `//` right after `:` belongs to a URL (`ns ns0 http://x`), not a comment.
      std::size_t nl = text_.find('\n', b);
      return emit(TokenKind::Comment, b, nl == std::string_view::npos ? text_.size() : nl);
    }
    if (c == '/' && at(b + 1) == '*') return emit(TokenKind::Comment, b, block_comment_end(b));
    if (c == '"' || c == '\'' || c == '`') return emit(TokenKind::String, b, string_token_end(text_, b));
    if (c == '/' && operand_expected_) {
      if (std::size_t end = regex_end(b)) return emit(TokenKind::Regex, b, end);
    }
    if (c == '|') {
      if (std::size_t end = temporal_end(b)) return emit(TokenKind::Temporal, b, end);
    }
    if (is_ascii_digit(c)) return emit(TokenKind::Number, b, number_end(b));
    if (c == '(' || c == '[' || c == '{') return emit(TokenKind::Open, b, b + 1);
    if (c == ')' || c == ']' || c == '}') return emit(TokenKind::Close, b, b + 1);
    for (std::string_view s : kSymbols) {
      if (text_.substr(b, s.size()) == s) return emit(s[0] == '$' ? TokenKind::Word : TokenKind::Symbol, b, b + s.size());
    }
    if (is_word_start(u)) {
      std::size_t e = b + 1;
      while (e < text_.size() && is_word_byte(static_cast<unsigned char>(text_[e])) &&
             white_space_width(text_, e) == 0)
        ++e;
      return emit(TokenKind::Word, b, e);
    }
    emit(TokenKind::Symbol, b, b + 1);
  }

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

  // |...| on the same line, opened by what a date, time, zone or period
  // starts with; 0 when it is not one (a `|` in a union type).
  std::size_t temporal_end(std::size_t b) const {
    char next = at(b + 1);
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
  std::size_t pos_ = 0;
  bool operand_expected_;
  std::vector<Token> tokens_;
};

// The end of the template code `$(` ... `)` that opens at `open` (the
// parenthesis): code is lexed as code, so its own strings and brackets nest.
// Templates nest (a string in the code of a string ...); past this depth
// `$(` is read as plain text, so a hostile script cannot exhaust the stack.
constexpr int kMaxTemplateNesting = 256;
thread_local int tl_template_depth = 0;

std::size_t template_code_end(std::string_view text, std::size_t open) {
  if (tl_template_depth >= kMaxTemplateNesting) return open;
  ++tl_template_depth;
  std::size_t end = open + Lexer(text.substr(open), LexStart::Operand).balanced_end();
  --tl_template_depth;
  return end;
}

}  // namespace

std::vector<Token> lex(std::string_view text, LexStart start) { return Lexer(text, start).run(); }

std::size_t string_token_end(std::string_view text, std::size_t pos) {
  const char quote = text[pos];
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == quote) {
      return i + 1;
    } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '(') {
      i = std::max(i, template_code_end(text, i + 1) - 1);
    }
  }
  return text.size();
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
