// The lexer decides alone where literals start and end; these tables pin
// the rules every scan relies on.
#include "syntax/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolm {
namespace {

// kinds(text): "W:a R:/-/ ..." with one letter per kind, for compact tables.
std::string kinds(std::string_view text, LexStart start = LexStart::Operand) {
  std::string out;
  for (const Token& t : lex(text, start)) {
    static constexpr char kLetters[] = {'W', 'N', 'S', 'R', 'T', 'C', 'O', 'X', 'Y'};
    if (!out.empty()) out += ' ';
    out += kLetters[static_cast<int>(t.kind)];
    out += ':';
    out += t.text(text);
  }
  return out;
}

TEST(Lexer, Table) {
  struct Case {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      // `/` opens a regex where an operand is expected, and divides after one.
      {"a splitBy /-/", "W:a W:splitBy R:/-/"},
      {"x matches /a,b/", "W:x W:matches R:/a,b/"},
      {"10 / 2 / 5", "N:10 Y:/ N:2 Y:/ N:5"},
      {"a / b", "W:a Y:/ W:b"},
      {"(a) / 2", "O:( W:a X:) Y:/ N:2"},
      {"f(/a\\/b/)", "W:f O:( R:/a\\/b/ X:)"},
      {"/[/]/", "R:/[/]/"},      // a slash in a class does not close
      {"/a\nb/", "Y:/ W:a W:b Y:/"},  // no line break inside a regex
      // Comments, except inside strings and regexes and right after `:` (URLs).
      {"a // b\nc", "W:a C:// b W:c"},
      {"a /* b /* c */ d */ e", "W:a C:/* b /* c */ d */ W:e"},
      {"x: //y", "W:x Y:: C://y"},
      {"http://x", "W:http Y:: Y:/ Y:/ W:x"},
      {"\"//\" ++ /a\\/\\/b/", "S:\"//\" Y:++ R:/a\\/\\/b/"},
      // Strings: escapes, and template code with strings of its own.
      {"\"a\\\"b\" c", "S:\"a\\\"b\" W:c"},
      {"\"$(x ++ \" or \")!\" y", "S:\"$(x ++ \" or \")!\" W:y"},
      {"'it''s'", "S:'it' S:'s'"},
      {"\"open", "S:\"open"},
      // Numbers keep their exponent; temporal literals only where they start.
      {"1e-7 + 1.5E+3", "N:1e-7 Y:+ N:1.5E+3"},
      {"1.e", "N:1 Y:. W:e"},
      {"|2020-01-01| + |P1D|", "T:|2020-01-01| Y:+ T:|P1D|"},
      {"Number | Null", "W:Number Y:| W:Null"},
      // Symbols take the longest match.
      {"a ++ b -> c == d", "W:a Y:++ W:b Y:-> W:c Y:== W:d"},
      {"$.a ++ $$", "W:$ Y:. W:a Y:++ W:$$"},
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(c.text), c.want) << c.text;
  // What stands before decides the first slash.
  EXPECT_EQ(kinds("/ 2", LexStart::AfterOperand), "Y:/ N:2");
}

TEST(Lexer, TemplatesNestWithoutBound) {
  // Deep template nesting stops being read as code, never overflows.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "\"$(";
  EXPECT_FALSE(lex(text).empty());
  EXPECT_EQ(string_token_end("\"$(\"a\")\" tail", 0), 8u);
}

TEST(Lexer, WithoutCommentsKeepsPositions) {
  EXPECT_EQ(without_comments("a /* \xC3\xA9 */ b // c\nd"), "a          b     \nd");
  EXPECT_EQ(without_comments("\"/*\" /a\\/\\/b/"), "\"/*\" /a\\/\\/b/");
}

}  // namespace
}  // namespace kolm
