// String literals: escapes, `\u` code points and surrogate pairs, and the
// places that read a quoted literal (templates, keys, selectors, options).
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <string>

#include "engine.hpp"
#include "eval/literals.hpp"
#include "eval/operators.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

using test_support::json;

// Both readers of a literal, with and without templates, must agree.
TEST(StringLiteralEscapes, DecodeToTheirCharacters) {
  struct Case {
    const char* literal;
    std::string want;
  } cases[] = {
      {R"("a\u0041b")", "aAb"},
      {R"("\u00e9\u20AC\u20ac")", "\xC3\xA9\xE2\x82\xAC\xE2\x82\xAC"},  // é€€: 2 and 3 bytes, either case
      {R"("x\uD83D\uDE00y")", "x\xF0\x9F\x98\x80y"},                      // a pair joins into U+1F600
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},                          // the last code point
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\"\'\`\\\/")", "\"'`\\/"},
      {R"('\"\'')", "\"'"},
      {R"(`\``)", "`"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"d("\$x \$(1 + 2)")d", "$x $(1 + 2)"},  // no template starts at an escaped dollar
      {R"d("\u0024(1 + 2)")d", "$(1 + 2)"},     // nor at a dollar written as a code point
      {R"("\\u0041")", "\\u0041"},            // an escaped backslash does not start an escape
      {R"("\\\u0041")", "\\A"},
      // an unknown escape keeps its backslash
      {R"("\d+\q")", "\\d+\\q"},
      {"\"\\\xC3\xA9\"", "\\\xC3\xA9"},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    auto plain = parse_string_literal(c.literal);
    ASSERT_TRUE(plain.ok()) << c.literal << ": " << plain.error().display();
    ASSERT_TRUE(plain->has_value()) << c.literal;
    EXPECT_EQ(**plain, c.want) << c.literal;

    auto templated = evaluate_string_literal_scoped(c.literal, Value(), Scope());
    ASSERT_TRUE(templated.ok()) << c.literal << ": " << templated.error().display();
    ASSERT_TRUE(templated->has_value()) << c.literal;
    EXPECT_EQ((*templated)->str(), c.want) << c.literal;
  }
}

TEST(StringLiteralEscapes, MalformedEscapesAreParseErrors) {
  struct Case {
    const char* literal;
    const char* message;
  } cases[] = {
      {R"("\u")", "invalid escape \\u: \\u takes four hex digits"},
      {R"("\u12")", "invalid escape \\u12: \\u takes four hex digits"},
      {R"("\u12G4")", "invalid escape \\u12: \\u takes four hex digits"},
      {R"("\uZZZZ")", "invalid escape \\u: \\u takes four hex digits"},
      {R"("\uD83D")", "lone surrogate \\uD83D in string literal"},
      {R"("\uD83Dx")", "lone surrogate \\uD83D in string literal"},
      {R"("\uD83D\u0041")", "lone surrogate \\uD83D in string literal"},
      {R"("\uD83D\uD83D")", "lone surrogate \\uD83D in string literal"},
      {R"("\uD83D\uDE0")", "lone surrogate \\uD83D in string literal"},
      {R"("\uDE00")", "lone surrogate \\uDE00 in string literal"},
      {R"("\uDE00\uD83D")", "lone surrogate \\uDE00 in string literal"},  // the pair in the wrong order
      {R"("a\")", "dangling string escape"},
  };
  for (const auto& c : cases) {
    auto plain = parse_string_literal(c.literal);
    ASSERT_FALSE(plain.ok()) << c.literal;
    EXPECT_EQ(plain.error().kind, ErrorKind::Parse) << c.literal;
    EXPECT_EQ(plain.error().message, c.message) << c.literal;

    auto templated = evaluate_string_literal_scoped(c.literal, Value(), Scope());
    ASSERT_FALSE(templated.ok()) << c.literal;
    EXPECT_EQ(templated.error().message, c.message) << c.literal;
  }
}

TEST(StringLiteralEscapes, EscapedDollarInATemplateStaysText) {
  Scope scope = Scope().with("name", json(R"("Ann")"));
  auto got = evaluate_string_literal_scoped(R"("\$name is $name\u0021")", Value(), scope);
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ((*got)->str(), "$name is Ann!");
}

// Every place that reads a quoted literal decodes it the same way.
TEST(StringLiteralEscapes, ThroughScripts) {
  struct Case {
    const char* script;
    const char* payload;
    const char* want;  // compact JSON, or the error display after "!"
  } cases[] = {
      {R"("a\u0041b")", "null", R"("aAb")"},
      {R"("\uD83D\uDE00" == "😀")", "null", "true"},
      {R"d("$(1 + 1)\u0041\$")d", "null", R"("2A$")"},
      {R"({"k\u0041": 1, 'x\ty': 2})", "null", R"({"kA":1,"x\ty":2})"},
      {R"(payload."k\u0041")", R"({"kA": 7})", "7"},
      {R"(payload.'it\'s')", R"({"it's": 8})", "8"},
      {R"("\d")", "null", R"("\\d")"},
      {R"("\uD83D")", "null", "!DataWeave parse error: lone surrogate \\uD83D in string literal"},
      {R"("x\u00")", "null", "!DataWeave parse error: invalid escape \\u00: \\u takes four hex digits"},
  };
  for (const auto& c : cases) {
    auto got = execute_json(std::string("%dw 2.0\n---\n") + c.script, json(c.payload), false);
    if (c.want[0] == '!') {
      ASSERT_FALSE(got.ok()) << c.script << " gave " << compact_json(got.value());
      EXPECT_EQ(got.error().display(), c.want + 1) << c.script;
    } else {
      ASSERT_TRUE(got.ok()) << c.script << ": " << got.error().display();
      EXPECT_EQ(compact_json(got.value()), c.want) << c.script;
    }
  }
}

TEST(StringLiteralEscapes, CoercionOptionsDecodeAlike) {
  auto got = extract_coercion_options(R"(String {format: "\u0023\/", "\u006Cocale": 'e\u0073'})");
  ASSERT_TRUE(got.ok()) << got.error().display();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->format, "#/");
  EXPECT_EQ((*got)->locale, "es");

  auto bad = extract_coercion_options(R"(String {format: "\uDC00"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "lone surrogate \\uDC00 in string literal");
}

}  // namespace
}  // namespace kolm
