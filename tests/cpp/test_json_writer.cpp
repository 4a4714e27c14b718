// JSON output: option words, string escapes, the compact and indented forms
// with every marker, output rendering, the fast path against the general
// path, MIME records, and the period and collapse helpers the writer uses.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "syntax/text.hpp"
#include <pthread.h>

#include <string>
#include <vector>

#include "core/stack_guard.hpp"
#include "engine.hpp"
#include "eval/selectors.hpp"
#include "eval/evaluator.hpp"
#include "formats/json_reader.hpp"
#include "formats/json_writer.hpp"
#include "formats/mime.hpp"
#include "formats/output.hpp"
#include "value/markers.hpp"
#include "value/temporal_markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Values written as JSON here stand for what the engine makes: objects
// shaped like a binary, a date, a period or a non-finite number are those kinds.
Value json(std::string_view text) { return test_support::special(text); }

// Builds the options from positional arguments, so a call such as opts(1, true, true) means indent
// 1, ASCII escaping on and keys sorted. The defaults match what a bare "application/json"
// directive yields in the directive test: no indent, ensure_ascii on, no key sorting and no arrays
// for repeated keys.
JsonOutputOptions opts(std::optional<std::size_t> indent = std::nullopt, bool ensure_ascii = true,
                       bool sort_keys = false, bool dup_as_array = false) {
  JsonOutputOptions o;
  o.indent = indent;
  o.ensure_ascii = ensure_ascii;
  o.sort_keys = sort_keys;
  o.duplicate_key_as_array = dup_as_array;
  return o;
}

// Each of these three shorthands changes exactly one flag from the defaults: sorted() turns on key
// sorting, raw_text() turns off ASCII escaping, and as_array() writes repeated keys as one array.
JsonOutputOptions sorted() { return opts(std::nullopt, true, true); }
JsonOutputOptions raw_text() { return opts(std::nullopt, false); }
JsonOutputOptions as_array() { return opts(std::nullopt, true, false, true); }

// The rendering of a value, or "!" + the error's display text.
std::string render(const Value& v, const JsonOutputOptions& o = {}) {
  // Success and failure become a single string, so one EXPECT_EQ can check either outcome. JSON
  // text never begins with "!", so a rendering cannot be mistaken for an error.
  auto r = render_json_value(v, o);
  return r.ok() ? r.value() : "!" + r.error().display();
}

// ---------------------------------------------------------------- options

TEST(JsonOutputOptions, DirectiveWords) {
  // Each row pairs a directive with the four option fields it must yield. The rows show several
  // rules: a later word overrides an earlier one (indent=2 indent=false leaves no indent), spaces
  // around "=" are allowed, and "with binary" or "with json" are accepted words. A directive
  // naming another MIME type, or an empty directive, yields the defaults whatever words follow.
  struct Case {
    const char* directive;
    std::optional<std::size_t> indent;
    bool ensure_ascii, sort_keys, dup;
  } cases[] = {
      {"application/json", std::nullopt, true, false, false},
      {"json", std::nullopt, true, false, false},
      {"application/json indent=2", 2, true, false, false},
      {"application/json indent = 2", 2, true, false, false},
      {"application/json indent= 2", 2, true, false, false},
      {"application/json indent=+3", 3, true, false, false},
      {"application/json indent=0", 0, true, false, false},
      {"application/json indent=\"4\"", 4, true, false, false},
      {"application/json indent=false", std::nullopt, true, false, false},
      {"application/json indent=2 indent=false", std::nullopt, true, false, false},
      {"application/json with binary indent=2", 2, true, false, false},
      {"application/json indent=1 with json sort_keys=True", 1, true, true, false},
      {"application/json ensure_ascii=false duplicateKeyAsArray=true", std::nullopt, false, false, true},
      {"application/json sort_keys=true sort_keys=False", std::nullopt, true, false, false},
      {"json\u3000indent=5", 5, true, false, false},  // an ideographic space separates words too
      // Another MIME name: the words are not JSON options at all.
      {"application/xml indent=-1 bogus", std::nullopt, true, false, false},
      {"", std::nullopt, true, false, false},
  };
  for (const auto& c : cases) {
    // ASSERT rather than EXPECT, because the option fields of a failed result must not be read;
    // the first directive that fails to parse ends the test.
    auto got = json_output_options(c.directive);
    ASSERT_TRUE(got.ok()) << c.directive << ": " << got.error().display();
    EXPECT_EQ(got->indent, c.indent) << c.directive;
    EXPECT_EQ(got->ensure_ascii, c.ensure_ascii) << c.directive;
    EXPECT_EQ(got->sort_keys, c.sort_keys) << c.directive;
    EXPECT_EQ(got->duplicate_key_as_array, c.dup) << c.directive;
  }
}

TEST(JsonOutputOptions, ErrorsAreUnsupportedWithTheirMessage) {
  // Each row pairs a bad directive with the exact message its Unsupported error must carry. A bad
  // value names only the value ("JSON indent x"). A malformed word, an unknown name or a missing
  // value names the word instead, and option names are case-sensitive ("Indent" is rejected). All
  // words are checked before any value, so the unknown word "pretty" is reported ahead of the bad
  // indent before it. Values are then checked left to right, so of two bad values the first one is
  // reported.
  struct Case {
    const char* directive;
    const char* message;
  } cases[] = {
      {"application/json indent=-1", "JSON indent -1"},
      {"application/json indent=true", "JSON indent true"},
      {"application/json indent=1.5", "JSON indent 1.5"},
      {"application/json indent=++1", "JSON indent ++1"},
      {"application/json indent=\"\"", "JSON indent "},
      {"application/json indent=99999999999999999999999", "JSON indent 99999999999999999999999"},
      {"application/json indent=", "JSON output option indent="},
      {"application/json sort_keys=1", "Boolean output option sort_keys=1"},
      {"application/json ensure_ascii=TRUE", "Boolean output option ensure_ascii=TRUE"},
      {"application/json duplicateKeyAsArray=yes", "Boolean output option duplicateKeyAsArray=yes"},
      {"application/json Indent=2", "JSON output option Indent"},
      {"application/json foo=1", "JSON output option foo"},
      {"application/json pretty", "JSON output option pretty"},
      {"application/json with", "JSON output option with"},
      {"application/json with xml", "JSON output option with"},
      {"application/json indent =", "JSON output option indent"},
      // Every word is read first: the malformed word wins over the bad value.
      {"application/json indent=x pretty", "JSON output option pretty"},
      // Values are judged in order.
      {"application/json indent=x sort_keys=1", "JSON indent x"},
  };
  for (const auto& c : cases) {
    auto got = json_output_options(c.directive);
    ASSERT_FALSE(got.ok()) << c.directive;
    EXPECT_EQ(got.error().kind, ErrorKind::Unsupported) << c.directive;
    EXPECT_EQ(got.error().message, c.message) << c.directive;
  }
}

TEST(JsonOutputOptions, BoolWords) {
  // Only these four spellings are booleans. The second argument is the option name, which is used
  // only when building the error message.
  for (auto [text, want] : {std::pair{"true", true}, {"True", true}, {"false", false}, {"False", false}}) {
    auto got = parse_bool_option(text, "x");
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // Neither all capitals, digits, the empty string nor a leading space is accepted. The full
  // display text is kUnsupportedPrefix followed by "Boolean output option ", the option name, "="
  // and the rejected text.
  for (const char* bad : {"TRUE", "1", "", "yes", " true"}) {
    auto got = parse_bool_option(bad, "sort_keys");
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().display(), std::string(kUnsupportedPrefix) + "Boolean output option sort_keys=" + bad);
  }
}

// ---------------------------------------------------------------- strings

TEST(JsonStrings, Escapes) {
  struct Case {
    std::string text;
    bool ensure_ascii;
    const char* want;
  } cases[] = {
      {"a\"b\\c", true, R"("a\"b\\c")"},
      {"\b\t\n\f\r", true, R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\0", 3), true, R"("\u0001\u001f\u0000")"},
      {"/\x7f", true, "\"/\x7f\""},
      {"é", true, R"("\u00e9")"},
      {"é", false, "\"é\""},
      {"\xF0\x9F\x98\x80", true, R"("\ud83d\ude00")"},
      {"\xEF\xBF\xBF", true, R"("\uffff")"},
      {"a\xC3", true, R"("a\ufffd")"},  // a cut sequence cannot become a bogus escape
      {"", true, R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_json_string(c.text, c.ensure_ascii), c.want) << c.text;
  // escape_non_ascii adds no quotes and escapes only non-ASCII characters. The newline and the
  // quote character stay raw, which is not how render_json_string treats them.
  EXPECT_EQ(escape_non_ascii("aé\xF0\x9F\x98\x80\n\"z"), "a\\u00e9\\ud83d\\ude00\n\"z");
}

TEST(JsonStrings, BinaryDecodingReplacesEachInvalidSequence) {
  // A truncated but otherwise valid sequence becomes a single U+FFFD, even when a plain byte
  // follows it. Overlong forms, surrogates and sequences past U+10FFFF are rejected byte by byte
  // instead, so two, three and four replacements appear in those rows.
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"hi", "hi"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xFFh", "\xEF\xBF\xBDh"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                        // truncated: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
  };
  // The expected strings hold the UTF-8 bytes of U+FFFD, not escapes, because decode_utf8_lossy
  // returns text and not JSON.
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.want);
}

// ---------------------------------------------------------------- compact form

struct RenderCase {
  const char* input;  // JSON text of the value, markers spelled out
  JsonOutputOptions options;
  const char* want;   // "!" + display text for an error
};

// Each input is read as a value first, so marker objects act as the kinds they stand for. The
// input text labels any failure.
void expect_renders(const std::vector<RenderCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(render(json(c.input), c.options), c.want) << c.input;
}

TEST(JsonCompact, PlainValues) {
  // Numbers keep their source spelling (1.50, 1E3 and -0 are written as given). With sort_keys,
  // keys are ordered by byte: "B" comes before "a", "ab" before "b", and "é", being multi-byte,
  // comes after "z". The ordering is applied at every depth and inside arrays.
  expect_renders({
      {R"({"a":1.50,"b":[true,null,"x"],"c":{},"d":[]})", {}, R"({"a":1.50,"b":[true,null,"x"],"c":{},"d":[]})"},
      {"1E3", {}, "1E3"},
      {"-0", {}, "-0"},
      {R"("top")", {}, R"("top")"},
      {R"({"é":"ü"})", {}, R"({"\u00e9":"\u00fc"})"},
      {R"({"é":"ü"})", raw_text(), R"({"é":"ü"})"},
      // Byte order: upper case before lower case, a prefix first, "z" before "é".
      {R"({"b":1,"B":2,"a":{"d":1,"c":2},"ab":3,"é":4,"z":5})", sorted(),
       R"({"B":2,"a":{"c":2,"d":1},"ab":3,"b":1,"z":5,"\u00e9":4})"},
      {R"([{"b":1,"a":2}])", sorted(), R"([{"a":2,"b":1}])"},
  });
}

TEST(JsonCompact, Markers) {
  // Non-finite numbers become null. A binary is written as padded Base64 of its exact bytes, and
  // ensure_ascii has no effect on it. A binary element above 255 or a non-array binary is an
  // error. A temporal writes only its value string and ignores other members. A period's text is
  // rebuilt from its fields, ignoring the stale "text" member: missing fields count as zero, and
  // dateBased picks the P…D or PT…S form. Metadata wrappers are removed at every level, and a
  // stray metadata member is dropped.
  expect_renders({
      {R"([{"__kolm_nonfinite":"inf"},{"__kolm_nonfinite":"nan"}])", {}, "[null,null]"},
      // Binaries as Base64: every byte kept, whatever it is.
      {R"({"__kolm_binary":[104,105]})", {}, R"("aGk=")"},
      {R"({"__kolm_binary":[255,104]})", {}, R"("/2g=")"},
      {R"({"__kolm_binary":[195,169,0]})", raw_text(), R"("w6kA")"},
      {R"({"__kolm_binary":[]})", {}, R"("")"},
      {R"({"__kolm_binary":[256]})", {}, "!Invalid JSON value: invalid binary marker"},
      {R"({"__kolm_binary":"x"})", {}, "!Invalid JSON value: invalid binary marker"},
      {R"({"__kolm_temporal":"date","value":"2024-01-31"})", {}, R"("2024-01-31")"},
      {R"({"__kolm_temporal":"datetime","value":"2024-01-31T10:00:00Z","x":1})", {}, R"("2024-01-31T10:00:00Z")"},
      {R"({"__kolm_period":true,"years":1,"months":2,"days":3,"hours":0,"minutes":0,"seconds":0,)"
       R"("dateBased":true,"text":"stale"})",
       {}, R"("P1Y2M3D")"},
      {R"({"__kolm_period":true,"days":1,"hours":2})", {}, R"("PT26H")"},
      {R"({"__kolm_period":true,"dateBased":true})", {}, R"("P0D")"},
      {R"({"__kolm_period":true,"dateBased":false})", {}, R"("PT0S")"},
      {R"({"__kolm_period":true,"seconds":-90})", {}, R"("PT-1M-30S")"},
      {R"({"__kolm_period":true,"minutes":1,"seconds":1.5})", {}, R"("PT1M1.5S")"},
      {R"({"__kolm_metadata_value":{"a":[1]},"__kolm_metadata":{"class":"x"}})", {}, R"({"a":[1]})"},
      {R"({"__kolm_metadata_value":{"__kolm_metadata_value":{"__kolm_period":true,"days":2,"dateBased":true},)"
       R"("__kolm_metadata":{}},"__kolm_metadata":{}})",
       {}, R"("P2D")"},
      {R"({"a":1,"__kolm_metadata":{"x":1}})", {}, R"({"a":1})"},
      {R"({"__kolm_xml_list":[{"#text":"a","@id":"1"},{"x":1},{"__kolm_xml_list":[]}]})", {}, R"(["a",{"x":1},null])"},
      {R"({"__kolm_xml_list":"x"})", {}, R"({"__kolm_xml_list":"x"})"},
      {R"({"__kolm_xml_list":[1],"other":2})", {}, R"({"__kolm_xml_list":[1],"other":2})"},
  });
}

TEST(JsonCompact, RepeatedKeysAndXmlLists) {
  // The object-pairs marker lists key/value pairs in order, so a key can appear twice, as "b" does
  // here.
  const char* pairs = R"({"__kolm_object_pairs":[{"key":"b","value":1},{"key":"a","value":{"y":2,"x":1}},)"
                      R"({"key":"b","value":3}]})";
  const char* xml = R"({"root":{"item":{"__kolm_xml_list":[{"#text":"1"},{"k":"2"}]},"n":3,)"
                    R"("none":{"__kolm_xml_list":[]}}})";
  expect_renders({
      {pairs, {}, R"({"b":1,"a":{"y":2,"x":1},"b":3})"},
      // sort_keys sorts the pairs too, keeping repeated keys in their order.
      {pairs, sorted(), R"({"a":{"x":1,"y":2},"b":1,"b":3})"},
      {R"({"__kolm_object_pairs":[]})", {}, "{}"},
      // A pair without a string key: not a duplicate-key object.
      {R"({"__kolm_object_pairs":[{"key":1,"value":2}]})", {}, R"({"__kolm_object_pairs":[{"key":1,"value":2}]})"},
      {xml, {}, R"({"root":{"item":"1","item":{"k":"2"},"n":3}})"},
      {xml, as_array(), R"({"root":{"item":["1",{"k":"2"}],"n":3,"none":[]}})"},
      {xml, sorted(), R"({"root":{"item":"1","item":{"k":"2"},"n":3}})"},
  });
}

TEST(JsonCompact, DeepValuesFailInsteadOfOverflowing) {
  // No StackGuard here: the writer sets its own.
  Value deep = json("1");
  // Each step wraps the previous value in a one-element array, giving about 300000 levels of
  // nesting. The writer must report an Unsupported stack overflow for both the compact and the
  // indented forms, and must not crash.
  for (int i = 0; i < 300000; ++i) deep = Value::array({deep});
  for (auto o : {opts(), opts(2)}) {
    auto got = render_json_value(deep, o);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(got.error().message, "stack overflow: JSON output nested too deeply");
  }
  // A long chain of metadata wrappers is a loop, not nesting.
  Value wrapped = json("[1]");
  // Each call wraps the previous value in another metadata wrapper around an empty map. Rendering
  // succeeds even at this depth, so the writer must be removing wrappers in a loop rather than
  // recursing once per wrapper.
  for (int i = 0; i < 300000; ++i) wrapped = value_with_metadata(wrapped, ObjectMap());
  EXPECT_EQ(render(wrapped), "[1]");
}

// ---------------------------------------------------------------- indented form

TEST(JsonIndented, Layout) {
  // Each level is indented by the given number of spaces, and ": " follows every key. Indent 0
  // still breaks lines but adds no spaces. Empty containers and top-level scalars stay on one
  // line. Markers inside an indented document follow the same rules as in the compact form.
  expect_renders({
      {R"({"a":[1,{}],"b":"x"})", opts(2), "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x\"\n}"},
      {R"({"a":[1,{}],"b":"x"})", opts(0), "{\n\"a\": [\n1,\n{}\n],\n\"b\": \"x\"\n}"},
      {"[]", opts(4), "[]"},
      {"{}", opts(4), "{}"},
      {"1.50", opts(4), "1.50"},
      {R"({"b":"é","a":1})", opts(1, true, true), "{\n \"a\": 1,\n \"b\": \"\\u00e9\"\n}"},
      {R"({"b":"é"})", opts(1, false), "{\n \"b\": \"é\"\n}"},
      {R"({"t":{"__kolm_temporal":"time","value":"10:00:00"},"n":{"__kolm_nonfinite":"-inf"},)"
       R"("m":{"__kolm_metadata_value":{"__kolm_binary":[104]},"__kolm_metadata":{}}})",
       opts(1), "{\n \"t\": \"10:00:00\",\n \"n\": null,\n \"m\": \"aA==\"\n}"},
  });
}

// Indentation changes only white space: the members are those of the
// compact form (repeated keys and XML lists spelled out, bad binary an error).
TEST(JsonIndented, SameMembersAsCompact) {
  // Repeated pairs and XML lists expand into the same members as in the compact form. An empty XML
  // list removes its key and leaves "{}", with no blank line. A bad binary fails here as it does
  // in the compact form.
  expect_renders({
      {R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"b","value":2},{"key":"a","value":3}]})", opts(1),
       "{\n \"a\": 1,\n \"b\": 2,\n \"a\": 3\n}"},
      {R"({"r":{"item":{"__kolm_xml_list":[1,2]}}})", opts(1), "{\n \"r\": {\n  \"item\": 1,\n  \"item\": 2\n }\n}"},
      {R"({"item":{"__kolm_xml_list":[1,2]}})", opts(1, true, false, true), "{\n \"item\": [\n  1,\n  2\n ]\n}"},
      {R"({"item":{"__kolm_xml_list":[]}})", opts(1), "{}"},
      {R"([{"__kolm_binary":[300]}])", opts(2), "!Invalid JSON value: invalid binary marker"},
  });
}

TEST(JsonIndented, HugeIndentIsAnErrorNotACrash) {
  // The directive accepts the largest 64-bit unsigned indent. [] needs no indentation and renders
  // normally. [1] would need more than 1 GiB of spaces for a single line, so the writer rejects it
  // with an error instead of allocating that much.
  auto options = json_output_options("application/json indent=18446744073709551615");
  ASSERT_TRUE(options.ok());
  EXPECT_EQ(render(json("[]"), *options), "[]");
  EXPECT_EQ(render(json("[1]"), *options), "!Invalid JSON value: indented JSON output larger than 1 GiB");
}

// ---------------------------------------------------------------- output rendering

TEST(OutputRendering, ChoosesTheWriterByMimeName) {
  // Results are compared as compact JSON, so a rendered document appears as a JSON string literal
  // with its own escapes. No directive, a blank directive, uppercase "JSON" and MIME types without
  // a writer all return the value unchanged. The plain-text writer accepts only a String. "with
  // binary" passes a binary through untouched as the document and writes anything else as JSON
  // text; without it, a binary is written as a Base64 string.
  Value obj = json(R"({"a":"é","b":[1,2]})");
  struct Case {
    std::optional<std::string> directive;
    Value value;
    const char* want;  // compact JSON of the result, or "!" + display text
  } cases[] = {
      {"application/json", obj, R"("{\"a\":\"\\u00e9\",\"b\":[1,2]}")"},
      {"json ensure_ascii=false", obj, R"("{\"a\":\"é\",\"b\":[1,2]}")"},
      {"application/json indent=1", json("[1]"), R"("[\n 1\n]")"},
      {"application/json bogus", obj, "!Vell evaluator does not yet support this DataWeave feature: "
                                      "JSON output option bogus"},
      // With binary, a binary is the document, byte for byte; any other
      // value is written as JSON, whatever a string's text looks like.
      {"application/json with binary", json(R"({"__kolm_binary":[91,255,93]})"), R"({"__kolm_binary":[91,255,93]})"},
      {"application/json with  binary", json(R"({"__kolm_binary":[0]})"), R"({"__kolm_binary":[0]})"},
      {"application/json with binary", json(R"("  [1,2]")"), R"("\"  [1,2]\"")"},
      {"application/json with binary", json(R"("abc")"), R"("\"abc\"")"},
      {"application/json", json(R"({"__kolm_binary":[91,93]})"), R"("\"W10=\"")"},
      {"application/json", json(R"("  [1,2]")"), R"("\"  [1,2]\"")"},
      {"text/plain", json(R"("as is")"), R"("as is")"},
      {"plain", json("42"), "!the plain text writer expects a String, got Number (42)"},
      {std::nullopt, obj, R"({"a":"é","b":[1,2]})"},
      {"   ", obj, R"({"a":"é","b":[1,2]})"},
      {"text/csv", obj, R"({"a":"é","b":[1,2]})"},
      {"application/java", obj, R"({"a":"é","b":[1,2]})"},
      {"JSON", obj, R"({"a":"é","b":[1,2]})"},
      {"application/csv", obj, R"("a,b\né,\"[1,2]\"\n")"},
      {"application/xml", obj, R"("<root><a>é</a><b><item>1</item><item>2</item></b></root>")"},
      {"yaml", obj, R"("a: é\nb:\n- 1\n- 2\n")"},
      {"text/markdown", obj, R"("| a    | b       |\n|:-----|:--------|\n| é   | [1,2]   |")"},
  };
  for (const auto& c : cases) {
    // The third argument selects rendering. When it is false, as in the next test, the value comes
    // back without being written as text.
    auto got = render_output_value(c.directive, c.value, true);
    std::string text = got.ok() ? compact_json(got.value()) : "!" + got.error().display();
    EXPECT_EQ(text, c.want) << c.directive.value_or("(none)");
  }
}

TEST(OutputRendering, WithoutRenderMetadataGoesAtEveryDepth) {
  Value value = json(R"({"__kolm_metadata_value":{"a":[{"__kolm_metadata_value":1,"__kolm_metadata":{}},)"
                     R"(2,{"b":{"__kolm_metadata_value":{"c":true},"__kolm_metadata":{"x":1}}}],)"
                     R"("__kolm_metadata":{"stray":1}},"__kolm_metadata":{}})");
  // Without rendering, metadata wrappers are removed at every depth, but a "__kolm_metadata"
  // member of an ordinary object is kept. The JSON writer, by contrast, drops that member (see the
  // Markers test).
  auto got = render_output_value(std::string("application/json"), value, false);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(compact_json(*got), R"({"a":[1,2,{"b":{"c":true}}],"__kolm_metadata":{"stray":1}})");

  // A value without wrappers comes back as the same shared value.
  Value clean = json(R"({"a":[1,{"b":2}],"c":"x"})");
  // Comparing identities, rather than contents, shows that a value with nothing to remove is
  // returned without a copy.
  EXPECT_EQ(unwrap_metadata_output_value(clean).identity(), clean.identity());
  // Only the changed branch is rebuilt; its untouched sibling is shared.
  Value mixed = json(R"({"keep":{"k":[1]},"w":{"__kolm_metadata_value":2,"__kolm_metadata":{}}})");
  Value out = unwrap_metadata_output_value(mixed);
  EXPECT_EQ(compact_json(out), R"({"keep":{"k":[1]},"w":2})");
  // The untouched "keep" branch is the same object in the result and in the input. Only the path
  // that led to a wrapper was rebuilt.
  EXPECT_EQ(out.find("keep")->identity(), mixed.find("keep")->identity());
}

TEST(OutputRendering, UnwrapsDeepValues) {
  Value deep = value_with_metadata(json("7"), ObjectMap());
  constexpr int kDepth = 200000;
  // The only wrapper is at the bottom, so all 200000 array levels above it lie on the changed
  // branch. Unwrapping and compact writing must both handle that depth, and the result is 200000
  // brackets on each side of the 7.
  for (int i = 0; i < kDepth; ++i) deep = Value::array({deep});
  std::string want = std::string(kDepth, '[') + "7" + std::string(kDepth, ']');
  auto got = render_output_value(std::nullopt, deep, false);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(compact_json(*got), want);
}

// ---------------------------------------------------------------- literals

// The entry point's path: evaluate, then render.
std::string general(std::string_view body, const Value& payload, const JsonOutputOptions& o) {
  // The expression is evaluated against the payload in an empty Scope, and the result is then
  // rendered. An error from either step comes back as "!" followed by its display text.
  auto v = evaluate_expression_scoped(body, payload, Scope());
  if (!v.ok()) return "!" + v.error().display();
  return render(*v, o);
}

TEST(JsonOutput, LiteralsAsCompactText) {
  // The guard covers the whole test, including evaluation. The writer sets its own guard, as the
  // deep-value test shows.
  StackGuard guard;
  Value payload = json(R"({"n":2,"key":"dyn","obj":{"z":1,"a":2},)"
                       R"("root":{"item":{"__kolm_xml_list":[{"#text":"1"},{"k":"2"}]},"none":{"__kolm_xml_list":[]}}})");
  struct Case {
    const char* body;
    JsonOutputOptions options;
    const char* want;  // expected text when the expression must give one; nullptr: only that it renders
  } cases[] = {
      {"{a: 1, b: [1, 2,],}", {}, R"({"a":1,"b":[1,2]})"},
      {"{}", {}, "{}"},
      {"[ ]", {}, "[]"},
      {"({x: (1 + 2), y: ([payload.n])})", {}, R"({"x":3,"y":[2]})"},
      {"{\"b\": 1, a: {d: 2, c: 3}, (payload.key): payload.obj}", sorted(),
       R"({"a":{"c":3,"d":2},"b":1,"dyn":{"a":2,"z":1}})"},
      // Repeated keys: every pair in literal order, sort_keys or not.
      {"{a: 1, a: 2}", {}, R"({"a":1,"a":2})"},
      {"{b: 1, a: 2, b: 3}", sorted(), R"({"a":2,"b":1,"b":3})"},
      {"{b: {y: 1, x: 2}, b: 0}", sorted(), R"({"b":{"x":2,"y":1},"b":0})"},
      {"{(a: 1) if true, (b: 2) if payload.n > 5, c: 3}", {}, R"({"a":1,"c":3})"},
      {"{(a: 1) if true, c: 3, (a: 2) if true}", {}, R"({"a":1,"c":3,"a":2})"},
      {"[(1) if false, 2, ([3]) if true, ({a: 1}) if true]", {}, R"([2,[3],{"a":1}])"},
      {"{a: if (payload.n > 1) \"big\" else \"small\", \"é\": \"ü\"}", {}, R"({"a":"big","\u00e9":"\u00fc"})"},
      {"{\"é\": \"ü\"}", raw_text(), R"({"é":"ü"})"},
      {"{a: payload.missing default \"d\"}", {}, R"({"a":"d"})"},
      {"payload.n + 1", {}, "3"},
      {"\"text\"", {}, R"("text")"},
      // XML lists as member values, and empty ones leaving no stray comma.
      {"{items: payload.root.item, n: payload.n}", {}, nullptr},
      {"{items: payload.root.item, n: payload.n}", as_array(), nullptr},
      {"{items: payload.root.item, items: 1}", {}, nullptr},
      {"{a: 1, e: payload.root.none, b: 2}", {}, nullptr},
      {"{e: payload.root.none, a: 1}", sorted(), nullptr},
      {"{z: payload.root.item, a: 1, e: payload.root.none}", sorted(), nullptr},
      {"[payload.root.item, payload.root.none]", {}, nullptr},
      // Spreads and reserved keys.
      {"{a: 1, payload.obj}", {}, nullptr},
      {"{__kolm_nonfinite: \"inf\"}", {}, nullptr},
      {"{__kolm_binary: [104, 105]}", {}, nullptr},
      {"{x: {__kolm_metadata_value: 1, __kolm_metadata: {}}}", {}, nullptr},
      // Errors of the general path.
      {"{a: 1,, b: 2}", {}, nullptr},
      {"[1, , 2]", {}, nullptr},
      {"{a: }", {}, nullptr},
      {"{a: nosuchname}", {}, nullptr},
  };
  for (const auto& c : cases) {
    // A row without expected text passes with any non-empty result, error or not. This includes
    // the malformed literals at the end, whose failures come back "!"-prefixed.
    std::string slow = general(c.body, payload, c.options);
    if (c.want) EXPECT_EQ(slow, c.want) << c.body;
    EXPECT_FALSE(slow.empty()) << c.body;
  }
}

TEST(EntryPoint, JsonOutputThroughTheEngine) {
  struct Case {
    const char* script;
    bool render;
    const char* want;  // compact JSON of the result, or "!" + display text
  } cases[] = {
      {"output application/json\n---\n{a: 1}", true, R"("{\"a\":1}")"},
      {"output application/json\n---\n{a: 1}", false, R"({"a":1})"},
      {"%dw 2.0\noutput application/json indent=2\n---\n{a: [1]}", true, R"("{\n  \"a\": [\n    1\n  ]\n}")"},
      {"output application/json sort_keys=true\n---\n{b: 1, a: 2, b: 3}", true, R"("{\"a\":2,\"b\":1,\"b\":3}")"},
      {"output application/json\n---\n{a: 1, {b: 2}}", true, R"("{\"a\":1,\"b\":2}")"},
      {"output application/json with binary\n---\n\"[1]\"", true, R"("\"[1]\"")"},
      {"output application/json with binary\n---\n\"[1]\" as Binary", true, R"({"__kolm_binary":[91,49,93]})"},
      {"output application/json\n---\n\"[1]\" as Binary", true, R"("\"WzFd\"")"},
      {"output application/json\n---\n{a: 1,, b: 2}", true, "!DataWeave parse error: expected an entry, found ','"},
      {"output application/json indent=-1\n---\n{a: 1}", true,
       "!Vell evaluator does not yet support this DataWeave feature: JSON indent -1"},
      {"output application/json\n---\n{a: 1}", true, R"("{\"a\":1}")"},
  };
  for (const auto& c : cases) {
    // execute_json runs a whole script, header and body, against a null payload. With render set,
    // the output directive is applied, giving a JSON string of the document. Without it, the plain
    // value comes back. Parse errors and bad output options surface as errors. A string turned
    // into a Binary passes through "with binary" as raw bytes, but without it the string becomes
    // Base64.
    auto got = execute_json(c.script, Value(), c.render);
    std::string text = got.ok() ? compact_json(got.value()) : "!" + got.error().display();
    EXPECT_EQ(text, c.want) << c.script;
  }
}

// ---------------------------------------------------------------- MIME

TEST(Mime, OutputMime) {
  // Only the first word is returned, after trimming white space on both sides. Unicode spaces such
  // as no-break and em space also separate words. An empty or all-blank directive gives nullopt.
  EXPECT_EQ(output_mime("  application/json   indent=2"), "application/json");
  EXPECT_EQ(output_mime("\u00a0json\u2003x"), "json");
  EXPECT_EQ(output_mime(""), std::nullopt);
  EXPECT_EQ(output_mime(" \t\n"), std::nullopt);
}

TEST(Mime, FromString) {
  struct Case {
    const char* input;  // JSON text of the argument
    const char* want;
  } cases[] = {
      {R"("application/json; charset=UTF-8")",
       R"({"success":true,"result":{"type":"application","subtype":"json","parameters":{"charset":"UTF-8"}}})"},
      {R"("application/json")", R"({"success":true,"result":{"type":"application","subtype":"json","parameters":{}}})"},
      {R"("application/json;")", R"({"success":true,"result":{"type":"application","subtype":"json","parameters":{}}})"},
      {R"("text/plain;charset=\"utf-8\";q")",
       R"({"success":true,"result":{"type":"text","subtype":"plain","parameters":{"charset":"utf-8"}}})"},
      {R"("text/plain; a=1; b = x ; a=2")",
       R"({"success":true,"result":{"type":"text","subtype":"plain","parameters":{"a":"2","b":" x"}}})"},
      {R"(" a / b/c ")", R"({"success":true,"result":{"type":"a","subtype":"b/c","parameters":{}}})"},
      {R"("/json")", R"({"success":true,"result":{"type":"","subtype":"json","parameters":{}}})"},
      {R"("json")", R"({"success":false,"error":{"message":"Unable to find a sub type in `json`."}})"},
      {R"("json; a=b/c")", R"({"success":false,"error":{"message":"Unable to find a sub type in `json; a=b/c`."}})"},
      {"5", R"({"success":false,"error":{"message":"Unable to find a sub type in `5`."}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(mime_from_string(json(c.input))), c.want) << c.input;
}

TEST(Mime, ToStringAndHandledBy) {
  struct ToCase {
    const char* input;
    const char* want;
  } to_cases[] = {
      {R"({"type":"application","subtype":"xml","parameters":{"charset":"UTF-8","q":1}})",
       "application/xml;charset=UTF-8;q=1"},
      {R"({"subtype":"plain","type":"text","parameters":"x"})", "text/plain"},
      {R"({"type":"application"})", R"({"type":"application"})"},
      {"12", "12"},
      {"null", ""},
  };
  for (const auto& c : to_cases) EXPECT_EQ(mime_to_string(json(c.input)).str(), c.want) << c.input;
  // A parsed record renders back without spaces or quotes.
  Value parsed = *mime_from_string(Value::string("text/plain; charset=\"UTF-8\"")).find("result");
  // Quotes and spaces from the original text do not survive the round trip through the parsed
  // record.
  EXPECT_EQ(mime_to_string(parsed).str(), "text/plain;charset=UTF-8");

  struct HandledCase {
    const char* handling;
    const char* candidate;
    bool want;
  } handled[] = {
      {R"({"type":"*","subtype":"*"})", R"({"type":"x","subtype":"y"})", true},
      {R"({"type":"*","subtype":"*"})", R"("application/json")", false},
      {R"("*/*")", R"({"type":"x","subtype":"y"})", false},
      {R"({"type":"application","subtype":"json"})", R"({"type":"application","subtype":"json","parameters":{"q":"1"}})", true},
      {R"({"type":"application","subtype":"JSON"})", R"({"type":"application","subtype":"json"})", false},
      {R"({"type":"Application","subtype":"json"})", R"({"type":"application","subtype":"json"})", false},
      {R"({"type":"application","subtype":"*+json"})", R"({"type":"application","subtype":"vnd.api+json"})", true},
      {R"({"type":"application","subtype":"*+json"})", R"({"type":"application","subtype":"json"})", false},
      {R"({"type":"*","subtype":"*+"})", R"({"type":"a","subtype":"x+"})", true},
      {R"({"type":"*","subtype":"*+"})", R"({"type":"a","subtype":"x"})", false},
      {R"({"type":"text","subtype":"*"})", R"({"type":"image","subtype":"png"})", false},
      {R"({"subtype":"*"})", R"({"subtype":"png"})", true},  // missing types are both empty
  };
  for (const auto& c : handled) {
    Value got = mime_is_handled_by(json(c.handling), json(c.candidate));
    ASSERT_TRUE(got.is_bool());
    EXPECT_EQ(got.as_bool(), c.want) << c.handling << " / " << c.candidate;
  }
}

// ---------------------------------------------------------------- helpers

TEST(TemporalMarkers, Readers) {
  struct Case {
    // Strings are recognised by their shape, not by calendar validity, so "2024-02-30" counts as a
    // date. The month needs two digits, a year may be negative, and a number is never temporal. A
    // marker object gives its declared kind.
    const char* input;
    const char* kind;  // nullptr: not temporal
  } cases[] = {
      {R"("2024-02-30")", "date"},
      {R"("2024-01-01T10:00:00Z")", "datetime"},
      {R"("2024-01-01T10:00+05:30")", "datetime"},
      {R"("10:30:15.5")", "time"},
      {R"("-001-01-01")", "date"},
      {R"("2024-1-01")", nullptr},
      {R"("10")", nullptr},
      {R"("a:b")", nullptr},
      {R"({"__kolm_temporal":"time","value":"10:00"})", "time"},
      {"20240101", nullptr},
  };
  for (const auto& c : cases) {
    auto t = temporal_from_value(json(c.input));
    if (c.kind == nullptr) {
      EXPECT_FALSE(t.has_value()) << c.input;
    } else {
      ASSERT_TRUE(t.has_value()) << c.input;
      EXPECT_EQ(t->kind, c.kind) << c.input;
    }
  }
  // Second 60 is accepted, keeping its fraction, and a "+00:00" offset is normalised to "Z".
  auto time = parse_time("23:59:60.25+00:00");
  ASSERT_TRUE(time.has_value());
  EXPECT_EQ(time->offset, "Z");
  EXPECT_DOUBLE_EQ(time->second, 60.25);
  // A leading "+" on the year is accepted and does not count as part of the year.
  auto date = parse_date("+123-04-05");
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(date->year, 123);
  EXPECT_EQ(date->month, 4);
}

TEST(TemporalMarkers, PeriodText) {
  // The Period fields are years, months, days, hours, minutes, seconds and dateBased, in that
  // order. The date form writes only non-zero Y/M/D parts, allows fractions, and does not fold 14
  // months into years. The time form folds days into hours (1 day and 2 hours gives PT26H) and
  // normalises upward (90 minutes gives PT1H30M). Negative seconds split with a sign on every part
  // (-90 seconds gives PT-1M-30S). Seconds are written in plain decimal, neither raw binary
  // floating point (0.1 + 0.2 gives 0.3) nor scientific notation (1e-7).
  struct Case {
    Period period;
    const char* want;
  } cases[] = {
      {{1, 2, 3, 0, 0, 0, true}, "P1Y2M3D"},
      {{0, 0, 0, 0, 0, 0, true}, "P0D"},
      {{0, 14, 0, 0, 0, 0, true}, "P14M"},
      {{0, 0, 1.5, 0, 0, 0, true}, "P1.5D"},
      {{0, 0, 1, 2, 0, 0, false}, "PT26H"},
      {{0, 0, 0, 0, 0, 0, false}, "PT0S"},
      {{0, 0, 0, 0, 0, -90, false}, "PT-1M-30S"},
      {{0, 0, 0, 0, 0, 0.1 + 0.2, false}, "PT0.3S"},
      {{0, 0, 0, 0, 0, 1e-7, false}, "PT0.0000001S"},
      {{0, 0, 0, 0, 90, 0, false}, "PT1H30M"},
  };
  for (const auto& c : cases) EXPECT_EQ(period_to_string(c.period), c.want);

  // The marker made by period_value is written as period text and reads back to the same period.
  // Neither an object without the marker flag nor an ISO period string counts as a period.
  Value marker = period_value({0, 0, 0, 1, 0, 2.5, false});
  EXPECT_EQ(compact_json(marker), R"("PT1H2.5S")");
  auto back = period_from_value(marker);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(period_to_string(*back), "PT1H2.5S");
  EXPECT_FALSE(period_from_value(json(R"({"years":1})")).has_value());
  EXPECT_FALSE(period_from_value(json(R"("P1D")")).has_value());
}

TEST(Collapse, XmlLikeValues) {
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {R"({"#text":"a","@id":"1","__kolm_metadata":{}})", R"("a")"},
      {R"({"#text":"a","b":1})", R"({"#text":"a","b":1})"},
      {R"({"__kolm_xml_list":[{"#text":"x"},2]})", R"("x")"},
      {R"({"__kolm_xml_list":[]})", "null"},
      {R"({"__kolm_metadata_value":{"__kolm_xml_list":[[1]]},"__kolm_metadata":{}})", "[1]"},
      {R"({"@id":"1"})", R"({"@id":"1"})"},
      {"3", "3"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_json(collapse_xml_like_value(json(c.input))), c.want) << c.input;

  // unwrap_metadata_value gives the wrapped value only for a real wrapper. An object that carries
  // metadata but no wrapped value gives nullopt.
  auto unwrapped = unwrap_metadata_value(json(R"({"__kolm_metadata_value":[1],"__kolm_metadata":{}})"));
  ASSERT_TRUE(unwrapped.has_value());
  EXPECT_EQ(compact_json(*unwrapped), "[1]");
  EXPECT_FALSE(unwrap_metadata_value(json(R"({"__kolm_metadata":{}})")).has_value());
}

}  // namespace
}  // namespace kolm
