#pragma once
// The lexer: the one place that decides where a string, a regular
// expression, a temporal literal or a comment starts and ends. Every scan of
// script text (the top-level splits, comment removal, screening) asks it
// instead of keeping quote and escape rules of its own.
//
// lex("a splitBy /-/ // note") gives the tokens
//   Word "a", Word "splitBy", Regex "/-/", Comment "// note".
// White space is not a token. Nothing fails: an unterminated string runs to
// the end of the text, and a byte that starts no token is a one-byte Symbol.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kolm {

enum class TokenKind : std::uint8_t {
  Word,      // identifier or keyword; `$`, `$$`, `$$$` too
  Number,    // 12, 1.5, 1e-7, 1.2E+3
  String,    // "..." '...' `...`, with any $(...) template code inside
  Regex,     // /.../ where an operand is expected
  Temporal,  // |2020-01-01|, |P1D|, |-03:00|
  Comment,   // // to the end of the line, or /* ... */
  Open,      // ( [ {
  Close,     // ) ] }
  Symbol,    // operators and punctuation, longest match: ++ -> == ... .* ..
  // Only lex_templates makes these: a string with template code, cut at its
  // codes, whose tokens stand between the pieces.
  TemplateHead,    // "text$(   from the quote through the first `$(`
  TemplateMiddle,  // )text$(   from a code's `)` through the next `$(`
  TemplateTail,    // )text"    from the last code's `)` through the closing quote
};

struct Token {
  TokenKind kind;
  std::uint32_t begin;  // byte offsets into the lexed text
  std::uint32_t end;
  std::string_view text(std::string_view source) const { return source.substr(begin, end - begin); }
};

// LexStart: what stands before the text, for the `/` rule: at the start of
// an expression a `/` opens a regular expression; after an operand it divides.
enum class LexStart : std::uint8_t { Operand, AfterOperand };

// lex(text, start): the tokens of text, in order.
std::vector<Token> lex(std::string_view text, LexStart start = LexStart::Operand);

// lex_templates(text): the tokens of a whole script for a parser that reads
// them once: as lex(text), except that a string holding template code
// `$(...)` comes out as its pieces (TemplateHead, TemplateMiddle,
// TemplateTail) with the code's own tokens between them, at any nesting.
// A string that does not close is one Symbol token from its quote to the
// end of the text.
std::vector<Token> lex_templates(std::string_view text);

// is_literal_token(kind): a token whose inside is not code (strings,
// regular expressions, temporal literals, comments).
constexpr bool is_literal_token(TokenKind kind) {
  return kind == TokenKind::String || kind == TokenKind::Regex || kind == TokenKind::Temporal ||
         kind == TokenKind::Comment;
}

// string_token_end(text, pos): the end of the string literal whose quote is
// at pos (its template code skipped as code); text.size() when unterminated.
std::size_t string_token_end(std::string_view text, std::size_t pos);

// regex_token_end("/a/ == /b/", 0) -> 3: the end of the regular-expression
// literal whose `/` is at pos; 0 when none closes there.
std::size_t regex_token_end(std::string_view text, std::size_t pos);

// template_code_end("$(f(\")\"))!", 1) -> 10: the end of template code whose
// `(` is at open (after its `)`), its own strings and brackets nested;
// nothing when it does not close.
std::optional<std::size_t> template_code_end(std::string_view text, std::size_t open);

// closed_string_end(text, pos): the same, or nothing when the string does
// not close.
std::optional<std::size_t> closed_string_end(std::string_view text, std::size_t pos);

// scanned_script_bytes(): how many bytes of script text this thread has
// lexed so far. A script already prepared should add nothing when it runs
// again; tests read it to show that.
std::uint64_t scanned_script_bytes();

// without_comments(text): the text with every comment replaced by blanks of
// the same byte length (line breaks kept), so positions stay put.
std::string without_comments(std::string_view text);

}  // namespace kolm
