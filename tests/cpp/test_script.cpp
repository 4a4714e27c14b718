// Script splitting: separator, comments and the output directive.
#include <gtest/gtest.h>

#include "engine.hpp"
#include "syntax/script.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"

namespace kolm {
namespace {

// A script with a `---` separator is split so that the header keeps both directive lines without
// the newline before the separator, the body is the text after the separator, and the output media
// type is read from the header.
TEST(SplitScript, HeaderBodyAndOutput) {
  auto s = split_script("%dw 2.0\noutput application/json\n---\npayload.a");
  EXPECT_EQ(s.header, "%dw 2.0\noutput application/json");
  EXPECT_EQ(s.body, "payload.a");
  EXPECT_EQ(s.output, "application/json");
  // With no separator the header is empty, and the trailing line comment is gone from the body
  // ("payload.a").
  auto none = split_script("payload.a // note");
  EXPECT_EQ(none.header, "");
  EXPECT_EQ(none.body, "payload.a");
  EXPECT_FALSE(none.output.has_value());
  // Even without a separator an `output` line is still reported as the output, while the body
  // keeps the whole text, that line included.
  auto no_separator = split_script("output json\npayload");
  EXPECT_EQ(no_separator.output, "json");
  EXPECT_EQ(no_separator.body, "output json\npayload");
}

TEST(SplitScript, SeparatorPositions) {
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"a\n---\nb", true},         {"---", true},          {"{ a: '---' }", false},
      {"[1, --- ]", false},        {"a ---b", false},      {"a----", false},
      {"// ---\nx", false},        {"/* --- */ x", false}, {"\"\\\" ---\" x", false},
      {"x /* unterminated", false}, {"a\u00a0---\u00a0b", true},
  };
  // A separator counts only outside strings, brackets and comments, and only with blanks or ends
  // of text on both sides: "a ---b" and "a----" fail. A non-breaking space counts as a blank. An
  // unterminated block comment hides the rest of the text.
  for (const auto& c : cases) EXPECT_EQ(parse_script_boundary_span(c.text).has_value(), c.found) << c.text;
  auto span = parse_script_boundary_span("ab\n---\nc");
  ASSERT_TRUE(span);
  // The span is the half-open byte range of the dashes: "ab\n" takes bytes 0 to 2, so the dashes
  // fill bytes 3 to 5 and the end is 6.
  EXPECT_EQ(span->first, 3u);
  EXPECT_EQ(span->second, 6u);
}

TEST(StripComments, Table) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"x // note", "x        "},
      {"/* a /* b */ c */ 1", "                  1"},
      {"'//not a comment'", "'//not a comment'"},
      {"url://x", "url://x"},  // `//` right after `:` is part of a URL
      {"url: //x", "url:    "},
      {"f(/a\\/\\/b/)", "f(/a\\/\\/b/)"},
      {"x matches /a//b/", "x matches /a//b/"},  // after an infix word `/` opens a regex
      {"a /* \u00e9 */ b", "a          b"},  // one blank per byte: positions stay put
      {"a // x\nb", "a     \nb"},
      {"a/*\n*/b", "a  \n  b"},
      {"10 / 2", "10 / 2"},
  };
  // Each comment byte becomes a blank while newlines stay, so offsets in the stripped text match
  // the source, and block comments nest. `//` right after a colon, inside quotes, or inside a
  // regex literal is kept.
  for (const auto& c : cases) EXPECT_EQ(strip_dataweave_comments(c.text), c.stripped) << c.text;
  // Trimming is needed to read the value, because blanking leaves the leading spaces in place.
  EXPECT_EQ(trim(strip_dataweave_comments("/* a /* b */ c */ 1")), "1");
}

TEST(OutputDirective, Lines) {
  // A directive line may end in CRLF and may have extra spaces around the word and its value.
  EXPECT_EQ(output_directive_from_header("%dw 2.0\r\n  output  application/xml \r\n"), "application/xml");
  // A tab between `output` and the value is not taken as a directive here.
  EXPECT_FALSE(output_directive_from_header("output\tjson").has_value());
  EXPECT_FALSE(output_directive_from_header("%dw 2.0").has_value());
}

TEST(EntryOptions, OutputAndInputOptions) {
  // Option values may be quoted, and the quotes are removed ("true").
  EXPECT_EQ(output_option("application/csv header=false quoteValues=\"true\"", "quoteValues"), "true");
  // The first word is taken as the media type, so `root=x` in that place is not read as an option.
  EXPECT_FALSE(output_option("root=x header=false", "root").has_value());
  EXPECT_EQ(output_option("application/xml root=orders", "root"), "orders");
  std::optional<Value> none;
  // An absent option counts as true.
  EXPECT_TRUE(input_bool_option(none));
  ObjectMap opts;
  // String values are matched case-sensitively: "yes" and "1" are true, while "TRUE" and "on" are
  // false.
  for (auto [text, expected] : {std::pair{"yes", true}, {"TRUE", false}, {"1", true}, {"on", false}}) {
    opts.set("header", Value::string(text));
    EXPECT_EQ(input_bool_option(Value::object(opts)), expected) << text;
  }
  // A real boolean value is read as it is.
  opts.set("header", Value::boolean(false));
  EXPECT_FALSE(input_bool_option(Value::object(opts)));
}

TEST(EntryPoints, PayloadFormats) {
  // Format names are case-sensitive: "JSON" is refused as an unsupported feature instead of being
  // read as json.
  auto upper = parse_payload_format_with_options(Value::string("{}"), "JSON", std::nullopt);
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().display(),
            "Vell evaluator does not yet support this DataWeave feature: payload format JSON");
  // A payload format reads text or bytes; data already read is refused.
  ObjectMap m;
  m.set("a", Value::number("1.0"));
  EXPECT_FALSE(parse_payload_format_with_options(Value::object(m), "json", std::nullopt).ok());
  // The bytes start with a UTF-8 byte order mark, which the reader skips. The number read compares
  // equal to Value::number("1.0").
  std::string bom_json = "\xEF\xBB\xBF{\"a\": 1.0}";
  auto from_bytes = parse_payload_format_with_options(
      binary_value(bom_json), "json", std::nullopt);
  ASSERT_TRUE(from_bytes.ok());
  EXPECT_TRUE(from_bytes.value() == Value::object(m));
}

}  // namespace
}  // namespace kolm
