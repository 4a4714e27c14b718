// Selectors: the path grammar, applying segments, payload, local, postfix and
// namespaced paths, and the XML-shaped, repeated-key and metadata readers.
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <optional>
#include <string>
#include <vector>

#include "eval/selectors.hpp"
#include "formats/json_reader.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Values written as JSON here stand for what the engine makes: objects
// shaped like a binary, a date, a period or a non-finite number are those kinds.
Value json(std::string_view text) { return test_support::special(text); }

// A row's outcome: the compact JSON of the result, or an error of the given
// kind and exact message.
struct Outcome {
  // Expected compact JSON of a successful result. It stays null for rows that expect an error.
  const char* want = nullptr;
  // Exact expected error message. When it is non-null, expect_outcome checks for a failure instead
  // of a value.
  const char* error = nullptr;
  // Expected error kind. Rows built by ok() never read it.
  ErrorKind kind = ErrorKind::Unsupported;
};
// Only the JSON text is set, so the error stays null and the success branch runs.
Outcome ok(const char* json_text) { return {json_text}; }
Outcome fails(const char* message) { return {nullptr, message, ErrorKind::Unsupported}; }
Outcome parse_fails(const char* message) { return {nullptr, message, ErrorKind::Parse}; }
Outcome fails_at_runtime(const char* message) { return {nullptr, message, ErrorKind::Runtime}; }

// A failed ASSERT returns from this helper only, so the calling loop still goes on to its next
// row.
void expect_outcome(const Result<Value>& got, const Outcome& want, const std::string& context) {
  if (want.error) {
    // On an unexpected success the message prints the value that came back, to show what the row
    // got instead.
    ASSERT_FALSE(got.ok()) << context << " gave " << compact_json(got.value());
    EXPECT_EQ(got.error().kind, want.kind) << context;
    EXPECT_EQ(got.error().message, want.error) << context;
  } else {
    ASSERT_TRUE(got.ok()) << context << " failed: " << got.error().display();
    EXPECT_EQ(compact_json(got.value()), want.want) << context;
  }
}

// ---- grammar ----

using S = PathSegment;

// Segment factories leave both flags unset. These helpers build the expected segment for a
// trailing `?` (presence) or `!` (non-null).
PathSegment presence(PathSegment s) {
  s.presence = true;
  return s;
}
PathSegment non_null(PathSegment s) {
  s.non_null = true;
  return s;
}

// Forms shown here: `?.` leaves no mark, so "?.a?.b" equals ".a.b", and only a trailing `?` or `!`
// on a name sets a flag. The multi-value star stays in a field's name ("*a"). `.@` followed by
// `.id` merges into "@id". `.^*class?` loses both the star and the `?`. Descendant flags go by
// position after the name: star, key-value, presence, non-null. Index bounds reach INT64_MIN and
// INT64_MAX, and a leading `+` and blanks are allowed.
TEST(SelectorGrammar, ParsesEverySegmentForm) {
  struct Case {
    const char* path;
    std::vector<PathSegment> want;
  } cases[] = {
      {"", {}},
      {".a.b", {S::field("a"), S::field("b")}},
      {".items[-1].id", {S::field("items"), S::at(-1), S::field("id")}},
      {"?.a?.b", {S::field("a"), S::field("b")}},
      // A name may go without its dot only at the start.
      {"a.b", {S::field("a"), S::field("b")}},
      {"@id", {S::field("@id")}},
      {"&a", {S::key_value("a")}},
      {"^class", {S::metadata("class")}},
      {"\"x y\"", {S::field("x y")}},
      {".a?", {presence(S::field("a"))}},
      {".a!", {non_null(S::field("a"))}},
      {".a?.b", {S::field("a"), S::field("b")}},
      {".*a", {S::field("*a")}},
      {".*a?", {presence(S::field("*a"))}},
      {".@", {S::field("@")}},
      {".@.id", {S::field("@id")}},
      {".@id", {S::field("@id")}},
      {".@\"x-y\"", {S::field("@x-y")}},
      {".#", {S::field("#")}},
      {".#?", {presence(S::field("#"))}},
      {".&a", {S::key_value("a")}},
      {".&@id!", {non_null(S::key_value("@id"))}},
      {".^class", {S::metadata("class")}},
      {".^*class?", {S::metadata("class")}},
      {"..a", {S::descendants("a")}},
      {"..*book?", {S::descendants("book", true, false, true)}},
      {"..&a!", {S::descendants("a", false, true, false, true)}},
      {"..\"a b\"", {S::descendants("a b")}},
      {"..", {S::descendants(std::nullopt)}},
      {".a..", {S::field("a"), S::descendants(std::nullopt)}},
      {"[0]", {S::at(0)}},
      {"[ +7 ]", {S::at(7)}},
      {"[-9223372036854775808]", {S::at(INT64_MIN)}},
      {"[9223372036854775807]", {S::at(INT64_MAX)}},
      {".a[1][2]", {S::field("a"), S::at(1), S::at(2)}},
      // Quoted names keep dots and dashes and decode their escapes.
      {".\"a.b\"", {S::field("a.b")}},
      {".'it\\'s'", {S::field("it's")}},
      {".\"a\\u0041\\\\\"", {S::field("aA\\")}},
      {"..'\\uD83D\\uDE00'", {S::descendants("\xF0\x9F\x98\x80")}},
      {".^\"*c\\u0041\"", {S::metadata("*cA")}},  // a quoted star is part of the name
  };
  // Each path must parse, and its segments must equal the expected list in order, flags included.
  for (const auto& c : cases) {
    auto got = parse_path_segments(c.path);
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.path;
  }
}

// Forms the grammar does not support fail as Unsupported with "path " plus the text; an index one
// past the int64 range counts as unsupported too. Malformed text fails as Parse: unterminated
// quotes or brackets, empty segments, lone surrogates.
TEST(SelectorGrammar, RejectsWhatItDoesNotKnow) {
  struct Case {
    const char* path;
    Outcome outcome;
  } cases[] = {
      {".a-b", fails("path .a-b")},
      {".a b", fails("path .a b")},
      {".1a", fails("path .1a")},
      {".a!?", fails("path .a!?")},
      {".a[0]b", fails("path .a[0]b")},
      {".\"a\"b", fails("path .\"a\"b")},
      {".ns:x", fails("path .ns:x")},
      {".*", fails("path .*")},
      {".*\"a\"", fails("path .*\"a\"")},
      {".&", fails("path .&")},
      {".&@", fails("path .&@")},
      {".^", fails("path .^")},
      {".@?", fails("path .@?")},
      {"..*", fails("path ..*")},
      {"..@a", fails("path ..@a")},
      {"..#", fails("path ..#")},
      {"...a", fails("path ...a")},
      {"[]", fails("path []")},
      {"[-]", fails("path [-]")},
      {"[\"x\"]", fails("path [\"x\"]")},
      {"[a to b]", fails("path [a to b]")},
      {"[?($ > 1)]", fails("path [?($ > 1)]")},
      {"[9223372036854775808]", fails("path [9223372036854775808]")},
      {"[-9223372036854775809]", fails("path [-9223372036854775809]")},
      {"[0", parse_fails("unterminated path index [0")},
      {".\"abc", parse_fails("unterminated path segment .\"abc")},
      {".'a\\'", parse_fails("unterminated path segment .'a\\'")},
      {".\"\\uD800\"", parse_fails("lone surrogate \\uD800 in string literal")},
      {".", parse_fails("empty path segment .")},
      {".a.", parse_fails("empty path segment .a.")},
      {".a?.", parse_fails("empty path segment .a?.")},
  };
  // Both the kind and the exact message are compared, since they tell unsupported syntax apart
  // from broken syntax.
  for (const auto& c : cases) {
    auto got = parse_path_segments(c.path);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().kind, c.outcome.kind) << c.path;
    EXPECT_EQ(got.error().message, c.outcome.error) << c.path;
  }
}

// ---- payload paths ----

struct PathCase {
  const char* payload;
  const char* expression;
  Outcome outcome;
};

// Each payload is built with its markers and evaluated with collapse on. The context string names
// the expression and the payload for failure output.
void run_payload_paths(const std::vector<PathCase>& cases) {
  for (const auto& c : cases) {
    Value payload = json(c.payload);
    expect_outcome(evaluate_payload_path_with_collapse(c.expression, payload, true), c.outcome,
                   std::string(c.expression) + " on " + c.payload);
  }
}

// A null or missing step gives null, and `!` turns that into a runtime error. `?` is false for
// null, missing or `[]`, but true for `{}` and 0. Indices out of range, INT64_MIN included, give
// null, as does an index on a string or an object. Errors after `payload` quote only the path part
// (".a-b").
TEST(SelectorPayloadPath, PlainData) {
  run_payload_paths({
      {R"({"a":{"b":1}})", "payload.a.b", ok("1")},
      {R"({"a":null})", "payload.a.b", ok("null")},
      {R"({"a":null})", "payload.a.b!", fails_at_runtime("There is no key named 'b'")},
      {R"({"a":{"b":0}})", "payload.a.b!", ok("0")},
      {R"({"a":{}})", "payload.a?", ok("true")},
      {R"({"a":[]})", "payload.a?", ok("false")},
      {R"({"a":0})", "payload.a?", ok("true")},
      {R"({"a":null})", "payload.a?", ok("false")},
      {R"({})", "payload.a?", ok("false")},
      {R"({"a":1})", "payload?.a", ok("1")},
      {R"({"a":1})", "payload", ok(R"({"a":1})")},
      {"[1,2,3]", "payload[-1]", ok("3")},
      {"[1,2,3]", "payload[0]", ok("1")},
      {"[1,2,3]", "payload[5]", ok("null")},
      {"[1,2,3]", "payload[-4]", ok("null")},
      {"[1,2,3]", "payload[-9223372036854775808]", ok("null")},
      {"[1,2,3]", "payload[\"x\"]", fails("path [\"x\"]")},
      {R"("abc")", "payload[0]", ok("null")},
      {R"({"a":1})", "payload[0]", ok("null")},
      // Arrays map a name over their object elements holding that exact key;
      // nulls stay, other elements and nested arrays are skipped.
      {R"({"items":[{"id":1},{"x":2},{"id":null},3,[{"id":9}]]})", "payload.items.id", ok("[1,null]")},
      {R"({"items":[{"id":1},{"x":2},{"id":null},3,[{"id":9}]]})", "payload.items.*id", ok("[1,null,9]")},
      {R"({"items":[]})", "payload.items.id?", ok("false")},
      {R"({"items":[{"a":1}]})", "payload.items.id!", fails_at_runtime("There is no key named 'id'")},
      {R"({"a":[1,2]})", "payload.*a", ok("[1,2]")},
      {R"({"a":1})", "payload.*a", ok("[1]")},
      {R"({"a":1})", "payload.*b", ok("null")},
      {R"({"a":1,"b":2})", "payload.&a", ok(R"({"__kolm_object_pairs":[{"key":"a","value":1}]})")},
      {R"([{"a":1},{"b":2},{"a":3}])", "payload.&a",
       ok(R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":3}]})")},
      {R"({"a":1})", "payload.&b", ok("null")},
      {R"({"a":1})", "payload.&b?", ok("false")},
      {R"({"a":1})", "payload.&b!", fails_at_runtime("There is no key named 'b'")},
      {R"({"a":1})", "payload.a.b.c", ok("null")},
      {R"({"a":"text"})", "payload.a.b", ok("null")},
      {R"({"a b":1})", "payload.\"a b\"", ok("1")},
      // Keys a plain object holds under the selector's special names are not
      // what those names select; a text node found is read as its text.
      {R"({"#":1})", "payload.#", ok("null")},
      {R"({"@":2})", "payload.@", ok(R"({"":2})")},
      {R"({"*a":3,"a":4})", "payload.*a", ok("[4]")},
      {R"({"a":{"#text":"t","@x":1}})", "payload.a", ok(R"("t")")},
      {R"({"a":{"#text":"t","@x":1}})", "payload.a.@x", ok("1")},
      {R"({"a":{"b":{"#text":"u"}}})", "payload.a", ok(R"({"b":{"#text":"u"}})")},
      // Not a path on the payload, whatever the text after the word.
      {R"({"a":1})", "payloads.a", fails("path payloads.a")},
      {R"({"a":1})", "other.a", fails("path other.a")},
      {R"({"a":1})", "payload.a-b", fails("path .a-b")},
  });
}

// Descendant results are always arrays: a missing name gives `[]`, though `?` on it is false. The
// root is never listed, so in the second row `{"b":1}` comes first and its own `1` right after it,
// before the next sibling. A prefixed key answers only when no exact key of that name sits in the
// same object.
TEST(SelectorPayloadPath, Descendants) {
  run_payload_paths({
      // Depth first, a node's own match before its children's.
      {R"({"name":0,"a":{"name":1,"b":{"name":2}},"c":[{"name":3}]})", "payload..name", ok("[0,1,2,3]")},
      {R"({"a":{"b":1},"c":[2,{"d":3}]})", "payload..", ok(R"([{"b":1},1,[2,{"d":3}],2,{"d":3},3])")},
      {R"({"a":{"x":[1,2]},"b":{"x":3}})", "payload..x", ok("[[1,2],3]")},
      {R"({"a":{"x":[1,2]},"b":{"x":3}})", "payload..*x", ok("[1,2,3]")},
      {R"({"a":{"x":1}})", "payload..zzz", ok("[]")},
      {R"({"a":{"x":1}})", "payload..zzz?", ok("false")},
      {R"({"a":{"x":1}})", "payload..x?", ok("true")},
      {R"({"a":{"x":1}})", "payload..zzz!", fails_at_runtime("There is no key named 'zzz'")},
      {R"({"name":"top","a":{"name":{"__kolm_xml_list":["x","y"]}}})", "payload..&name",
       ok(R"([{"name":"top"},{"name":"x"}])")},
      {R"({"a":{"p:x":1,"x":2}})", "payload..x", ok("[2]")},
      {R"({"a":{"p:x":1,"q:x":2}})", "payload..x", ok("[1]")},
      {R"([{"x":1},[{"x":2}]])", "payload..x", ok("[1,2]")},
      {R"(5)", "payload..x", ok("[]")},
      {R"({"a":{"b":1}})", "payload.a..", ok("[1]")},
  });
  // The key-value descendant form needs a name. Without one it fails as unsupported instead of
  // listing every pair.
  auto nameless_pairs = select_path_segment(json(R"({"a":1})"), S::descendants(std::nullopt, false, true), true);
  expect_outcome(nameless_pairs, fails("descendant key selector"), "..& without a name");
}

// Markers are read for what they stand for, not walked as plain objects:
// otherwise `..` lists repeated elements twice plus their internal array, and
// `..key` finds the bookkeeping fields of repeated-key pairs and metadata.
TEST(SelectorPayloadPath, DescendantsReadMarkersAsTheirValues) {
  // A list marker counts once for `..i` (its first element) but gives every element for `..*i` and
  // for `..`. The key and value fields of pair markers, the metadata field, attribute and
  // namespace fields, and the fields of a temporal marker are not searched. The wrapped metadata
  // value is searched.
  run_payload_paths({
      {R"({"r":{"i":{"__kolm_xml_list":["x","y"]}}})", "payload..",
       ok(R"([{"i":{"__kolm_xml_list":["x","y"]}},"x","y"])")},
      {R"({"r":{"i":{"__kolm_xml_list":[{"n":1},{"n":2}]}}})", "payload..n", ok("[1,2]")},
      {R"({"r":{"i":{"__kolm_xml_list":[{"n":1},{"n":2}]}}})", "payload..i", ok(R"([{"n":1}])")},
      {R"({"r":{"i":{"__kolm_xml_list":[{"n":1},{"n":2}]}}})", "payload..*i", ok(R"([{"n":1},{"n":2}])")},
      {R"({"__kolm_object_pairs":[{"key":"k","value":{"key":"inner"}},{"key":"value","value":5}]})",
       "payload..key", ok(R"(["inner"])")},
      {R"({"__kolm_object_pairs":[{"key":"k","value":1},{"key":"k","value":2}]})", "payload..k", ok("[1]")},
      {R"({"__kolm_object_pairs":[{"key":"k","value":1},{"key":"k","value":2}]})", "payload..", ok("[1,2]")},
      {R"({"__kolm_metadata_value":{"a":1},"__kolm_metadata":{"a":"meta"}})", "payload..a", ok("[1]")},
      {R"({"e":{"@id":"1","__kolm_xml_key_attributes":{"id":"1"},"__kolm_xml_key_namespace":"u"}})",
       "payload..id", ok("[\"1\"]")},
      // Data shaped like a function is data, searched like any object.
      {R"({"f":{"__lambda":true,"params":["a"],"body":"a","captures":{"a":1}}})", "payload..a", ok("[1]")},
      {R"({"d":{"__kolm_temporal":"date","value":"2020-01-01"}})", "payload..value", ok("[]")},
  });
}

// XML-shaped data as the reader makes it: attributes as "@" keys, text in
// "#text", repeated elements in a list marker, namespaces in the keys.
constexpr const char* kXml = R"({"root":{
  "@id":"r1",
  "item":{"__kolm_xml_list":[{"@n":"1","#text":"first"},{"@n":"2","#text":"second"},"third"]},
  "p:name":"prefixed",
  "{urn:x}code":"braced",
  "{urn:y}code":"other",
  "empty":{"__kolm_xml_list":[]},
  "meta":{"__kolm_metadata_value":{"k":"v"},"__kolm_metadata":{"class":"C"}},
  "el":{"__kolm_xml_key_namespace":"urn:x","__kolm_xml_key_attributes":{"a":"1"},"#text":"t"},
  "plain":{"@a":{"#text":"deep","@z":"0"},"@b":"2","child":"c"}
}})";

// `.item` on a list reads the first element and collapses it to its text "first". `.@` gathers
// attributes without their "@", collapsing text nodes ("deep"). `.#` reads the namespace field. A
// bare name matches the first key whose local name is equal, so "code" gives "braced" and not
// "other". The grammar rejects "p:name".
TEST(SelectorPayloadPath, XmlShapedData) {
  run_payload_paths({
      {kXml, "payload.root.item", ok(R"("first")")},
      {kXml, "payload.root.*item", ok(R"(["first","second","third"])")},
      {kXml, "payload.root.item.@n", ok(R"("1")")},
      {kXml, "payload.root.*item?", ok("true")},
      {kXml, "payload.root.@", ok(R"({"id":"r1"})")},
      {kXml, "payload.root.@id", ok(R"("r1")")},
      {kXml, "payload.root.@.id", ok(R"("r1")")},
      {kXml, "payload.root.@zz", ok("null")},
      {kXml, "payload.root.@zz!", fails_at_runtime("There is no key named 'zz'")},
      {kXml, "payload.root.plain.@", ok(R"({"a":"deep","b":"2"})")},
      {kXml, "payload.root.el.@", ok(R"({"a":"1"})")},
      {kXml, "payload.root.el.#", ok(R"("urn:x")")},
      {kXml, "payload.root.plain.#", ok("null")},
      {kXml, "payload.root.el", ok(R"({"__kolm_xml_key_namespace":"urn:x","__kolm_xml_key_attributes":{"a":"1"},"#text":"t"})")},
      // Local names: prefixed and braced keys answer their bare name; the
      // first match wins.
      {kXml, "payload.root.name", ok(R"("prefixed")")},
      {kXml, "payload.root.code", ok(R"("braced")")},
      {kXml, "payload.root.*code", ok(R"(["braced"])")},
      {kXml, "payload.root.\"{urn:y}code\"", ok(R"("other")")},
      {kXml, "payload.root.p:name", fails("path .root.p:name")},
      {kXml, "payload.root.empty", ok("null")},
      {kXml, "payload.root.empty?", ok("false")},
      {kXml, "payload.root.*empty", ok("[]")},
      {kXml, "payload.root.*empty?", ok("false")},
      {kXml, "payload.root.&item",
       ok(R"({"__kolm_object_pairs":[{"key":"item","value":{"@n":"1","#text":"first"}},)"
          R"({"key":"item","value":{"@n":"2","#text":"second"}},{"key":"item","value":"third"}]})")},
      {kXml, "payload.root.&name", ok(R"({"__kolm_object_pairs":[{"key":"p:name","value":"prefixed"}]})")},
      {kXml, "payload.root.&@id", ok(R"({"__kolm_object_pairs":[{"key":"@id","value":"r1"}]})")},
      // An element object with attributes is kept whole by `.*`.
      {kXml, "payload.root.*plain", ok(R"([{"@a":{"#text":"deep","@z":"0"},"@b":"2","child":"c"}])")},
      // Metadata: looked through by names, dropped by the collapse, read by `.^`.
      {kXml, "payload.root.meta.k", ok(R"("v")")},
      {kXml, "payload.root.meta", ok(R"({"k":"v"})")},
      {kXml, "payload.root.meta.^class", ok(R"("C")")},
      {kXml, "payload.root.meta.^other", ok("null")},
      {kXml, "payload.root.plain.^class", ok("null")},
      {kXml, "payload.root.meta[0]", ok("null")},
      {kXml, "payload..item", ok(R"([{"@n":"1","#text":"first"}])")},
      {kXml, "payload..*item", ok(R"([{"@n":"1","#text":"first"},{"@n":"2","#text":"second"},"third"])")},
      {kXml, "payload..code", ok(R"(["braced"])")},
  });
}

// `@` and `#` on repeated elements read the first element, as every other name does.
TEST(SelectorPayloadPath, AttributesOfRepeatedElements) {
  // `.@` on an array is mapped over its elements, nested arrays included, and any element that is
  // not an object gives null.
  run_payload_paths({
      {kXml, "payload.root.item.@", ok(R"({"n":"1"})")},
      {R"({"i":{"__kolm_xml_list":["x",{"__kolm_xml_key_namespace":"u"}]}})", "payload.i.#", ok(R"("u")")},
      {R"([{"@x":"1"},[{"@y":"2"}],5])", "payload.@", ok(R"([{"x":"1"},[{"y":"2"}],null])")},
  });
}

TEST(SelectorPayloadPath, RepeatedKeys) {
  // The pairs keep their order and the repeated key "a", which a plain object map could not hold.
  constexpr const char* kDup =
      R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"b","value":2},{"key":"a","value":3}]})";
  // The second pair has no "value" field.
  constexpr const char* kBroken = R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a"}]})";
  run_payload_paths({
      {kDup, "payload.a", ok("1")},
      {kDup, "payload.b", ok("2")},
      {kDup, "payload.c", ok("null")},
      {kDup, "payload.c!", fails_at_runtime("There is no key named 'c'")},
      {kDup, "payload.*a", ok("[1,3]")},
      {kDup, "payload.*c?", ok("false")},
      {kDup, "payload.&a", ok(R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":3}]})")},
      {kDup, "payload.&c", ok("null")},
      // A pair without a value disqualifies the whole marker: it is a plain object.
      {kBroken, "payload.a", ok("null")},
      {kBroken, "payload.*a", ok("null")},
  });
  // Pairs are read only from an object whose single key is the marker and holds an array of
  // objects with a string "key" and a "value". Each text in the loop breaks one of these
  // conditions.
  EXPECT_FALSE(duplicate_object_pairs(json(kBroken)).has_value());
  auto pairs = duplicate_object_pairs(json(kDup));
  ASSERT_TRUE(pairs.has_value());
  ASSERT_EQ(pairs->size(), 3u);
  EXPECT_EQ((*pairs)[2].first, "a");
  EXPECT_EQ(compact_json((*pairs)[2].second), "3");
  // Rebuilding from the pairs gives the same marker back, so reading and writing round-trip.
  EXPECT_EQ(compact_json(duplicate_object_value(*pairs)), compact_json(json(kDup)));
  for (const char* text : {R"({"__kolm_object_pairs":[],"b":1})", R"({"__kolm_object_pairs":{}})",
                           R"({"__kolm_object_pairs":[{"key":1,"value":1}]})",
                           R"({"__kolm_object_pairs":[{"value":1}]})", R"({"__kolm_object_pairs":[5]})", "[1]"})
    EXPECT_FALSE(duplicate_object_pairs(json(text)).has_value()) << text;
}

TEST(SelectorPresence, EmptyResultsAndMessages) {
  // An empty pairs marker is still a valid marker, and it counts as an empty selection.
  const Value empty_pairs = json(R"({"__kolm_object_pairs":[]})");
  struct Case {
    Value result;
    bool is_empty;
  } cases[] = {
      {Value(), true},
      {json("[]"), true},
      {empty_pairs, true},
      {json("{}"), false},
      {json("false"), false},
      {json("\"\""), false},
      {json("[null]"), false},
      {json(R"({"__kolm_object_pairs":[{"key":"a","value":null}]})"), false},
  };
  // Only null, `[]` and an empty pairs marker count as empty. `{}`, false, `""`, `[null]` and a
  // pair holding null do not.
  for (const auto& c : cases) {
    std::string context = compact_json(c.result);
    EXPECT_EQ(is_empty_selection(c.result), c.is_empty) << context;
    // With the presence flag (third argument) the result is a boolean that is true when the
    // selection is not empty.
    expect_outcome(apply_selector_presence(c.result, "x", true, false), ok(c.is_empty ? "false" : "true"), context);
    // With the non-null flag an empty selection fails. The message drops the leading `@` signs of
    // the name: "@@x" is reported as 'x'.
    auto checked = apply_selector_presence(c.result, "@@x", false, true);
    if (c.is_empty) {
      expect_outcome(checked, fails_at_runtime("There is no key named 'x'"), context);
    } else {
      // A non-empty selection passes through unchanged under the non-null flag.
      expect_outcome(checked, ok(context.c_str()), context);
    }
  }
}

// ---- segments applied one by one ----

TEST(SelectorSegments, IndexReadsArraysAndRepeatedElementsOnly) {
  // Only arrays and list markers can be indexed, and a negative index counts from the end. A
  // metadata wrapper, an object with key "0", and null all give null.
  const Value list = json(R"({"__kolm_xml_list":["a","b","c"]})");
  struct Case {
    Value value;
    std::int64_t index;
    const char* want;
  } cases[] = {
      {list, 1, R"("b")"},
      {list, -1, R"("c")"},
      {list, 3, "null"},
      {json("[[1],[2]]"), -2, "[1]"},
      {json(R"({"__kolm_metadata_value":[1],"__kolm_metadata":{}})"), 0, "null"},
      {json(R"({"0":1})"), 0, "null"},
      {json("null"), 0, "null"},
  };
  // Collapse is on, but it leaves the plain strings and arrays these rows select unchanged.
  for (const auto& c : cases)
    expect_outcome(select_path_segment(c.value, S::at(c.index), true), ok(c.want),
                   compact_json(c.value) + "[" + std::to_string(c.index) + "]");
}

TEST(SelectorSegments, CollapseAppliesWhereAsked) {
  // The list's first element has text and an attribute, so collapsing it gives "t".
  const Value payload = json(R"({"r":{"i":{"__kolm_xml_list":[{"#text":"t","@a":"1"},"u"]}}})");
  expect_outcome(evaluate_payload_path_with_collapse("payload.r.i", payload, true), ok(R"("t")"), "collapse on");
  // With collapse off the final value keeps the whole list marker.
  expect_outcome(evaluate_payload_path_with_collapse("payload.r.i", payload, false),
                 ok(R"({"__kolm_xml_list":[{"#text":"t","@a":"1"},"u"]})"), "collapse off keeps the list");
  // Intermediate steps never collapse on payload paths, so the list still
  // answers the attribute of its first element.
  expect_outcome(evaluate_payload_path_with_collapse("payload.r.i.@a", payload, false), ok(R"("1")"), "attribute");
  // The postfix form collapses after each step, and its parse errors quote the path as given.
  expect_outcome(select_postfix_path(payload, ".r.i"), ok(R"("t")"), "postfix collapses every step");
  expect_outcome(select_postfix_path(payload, ".r.i-"), fails("path .r.i-"), "postfix parse error");
  auto segments = parse_path_segments(".r.i");
  ASSERT_TRUE(segments.ok());
  // PathCollapse::None never collapses, so the list comes back whole.
  expect_outcome(apply_path_segments(payload, *segments, PathCollapse::None),
                 ok(R"({"__kolm_xml_list":[{"#text":"t","@a":"1"},"u"]})"), "apply without collapse");
}

// The walk over plain fields answers only where it gives what the steps
// taken one by one give, collapse included.
TEST(SelectorSegments, PlainFieldWalkAgreesWithStepByStep) {
  // Each value is paired with each path and each collapse mode. The result of stepping through the
  // segments one by one is the reference that the fast walk and apply_path_segments must both
  // match.
  const std::vector<const char*> values = {
      R"({"a":{"b":{"c":1}},"t":{"#text":"x","@k":"v"},"l":[{"b":2}],"n":null})",
      R"({"a":{"#text":"in","b":{"#text":"deep"}}})",
      R"({"a":{"__kolm_xml_list":[{"b":"first"},{"b":"second"}]}})",
      R"({"#text":"whole"})",
      R"([{"a":1}])",
      R"("text")",
  };
  const std::vector<const char*> paths = {"", ".a", ".a.b", ".a.b.c", ".t", ".t.@k", ".l.b", ".n.x", ".missing", ".a.\"#text\"", ".a.#"};
  for (const char* text : values) {
    const Value value = json(text);
    for (const char* path : paths) {
      auto segments = parse_path_segments(path);
      ASSERT_TRUE(segments.ok()) << path;
      for (PathCollapse mode : {PathCollapse::None, PathCollapse::Last, PathCollapse::Every}) {
        const std::string context = std::string(text) + " " + path + " mode " + std::to_string(static_cast<int>(mode));
        Value reference = value;
        for (std::size_t i = 0; i < segments->size(); ++i) {
          // Every collapses after each step, Last only after the final step, and None never does.
          const bool collapse = mode == PathCollapse::Every || (mode == PathCollapse::Last && i + 1 == segments->size());
          auto step = select_path_segment(reference, (*segments)[i], collapse);
          ASSERT_TRUE(step.ok()) << context;
          reference = std::move(step).value();
        }
        Value walked;
        // The fast walk may decline, either because the segments are not plain fields or because
        // the walk gives up. In that case only apply_path_segments is checked against the
        // reference.
        if (plain_field_steps(*segments, mode) && walk_plain_fields(value, *segments, mode, walked))
          EXPECT_EQ(compact_json(walked), compact_json(reference)) << context;
        auto applied = apply_path_segments(value, *segments, mode);
        ASSERT_TRUE(applied.ok()) << context;
        EXPECT_EQ(compact_json(applied.value()), compact_json(reference)) << context;
      }
    }
  }
}

// With 40 fillers the object passes the size at which lookup switches to hashing, and the results
// must stay the same.
TEST(SelectorSegments, ObjectLookupKeepsFirstMatchOrderOnLargeObjects) {
  // Small objects are scanned, large ones hashed: both must agree.
  for (int filler : {0, 40}) {
    std::string text = "{";
    for (int i = 0; i < filler; ++i) text += "\"f" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // "target" must find the exact key even though "q:target" comes first. "other" takes the first
    // local match, "x:other". "ns" matches the braced key.
    text += R"("q:target":"local","target":"exact","x:other":"first","y:other":"second","{u}ns":"braced"})";
    const Value object = json(text);
    struct Case {
      const char* name;
      const char* want;
    } cases[] = {
        {"target", R"("exact")"},
        {"other", R"("first")"},
        {"ns", R"("braced")"},
        {"f", "null"},
        {"missing", "null"},
    };
    // "f" finds nothing, because the filler keys are "f0" to "f39" and none of them is exactly "f"
    // or ends in ":f".
    for (const auto& c : cases)
      expect_outcome(select_property_raw(object, c.name), ok(c.want),
                     std::string(c.name) + " with " + std::to_string(filler) + " fillers");
    if (filler > 0) expect_outcome(select_property_raw(object, "f39"), ok("39"), "hashed exact");
  }
}

// Comparing identities shows that the result is the same stored node as the payload's, not an
// equal copy.
TEST(SelectorSegments, SelectionSharesInsteadOfCopying) {
  const Value payload = json(R"({"big":{"a":[1,2,3]},"list":[{"x":{"y":1}}]})");
  auto got = evaluate_payload_path_with_collapse("payload.big", payload, true);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->identity(), payload.find("big")->identity());
  auto mapped = select_property_raw(*payload.find("list"), "x");
  ASSERT_TRUE(mapped.ok());
  // Mapping a name over an array also keeps each selected element shared with the source.
  EXPECT_EQ(mapped->array_items()[0].identity(), payload.find("list")->array_items()[0].find("x")->identity());
}

// The nesting depth would overflow the call stack if the walks recursed once per level.
TEST(SelectorSegments, DeepDataDoesNotExhaustTheStack) {
  // Built in a loop: the point is the depth, which the walks must not recurse on.
  constexpr int kDepth = 100000;
  Value deep = Value::number("1");
  for (int i = 0; i < kDepth; ++i) {
    ObjectMap level;
    level.set("a", std::move(deep));
    deep = Value::object(std::move(level));
  }
  auto got = select_path_segment(deep, S::descendants("a"), true);
  ASSERT_TRUE(got.ok());
  // There is one "a" per level, outermost first, so the last match is the innermost number.
  ASSERT_EQ(got->array_items().size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(compact_json(got->array_items().back()), "1");
  auto all = select_path_segment(deep, S::descendants(std::nullopt), true);
  ASSERT_TRUE(all.ok());
  // The root is not listed, so `..` gives the 99999 inner objects plus the number 1, which makes
  // 100000 in total.
  EXPECT_EQ(all->array_items().size(), static_cast<std::size_t>(kDepth));

  ObjectMap leaf;
  leaf.set("a", Value::number("1"));
  Value nested = Value::object(std::move(leaf));
  // This time the one object sits inside 100000 nested arrays, so the pair collection goes down
  // arrays just as deep.
  for (int i = 0; i < kDepth; ++i) nested = Value::array(Array{std::move(nested)});
  EXPECT_EQ(collect_key_value_pairs(nested, "a").size(), 1u);
}

// Matches come back as an array, but finding nothing gives null and not `[]`. An array holding
// objects is not mapped over and also gives null. A metadata wrapper is looked through.
TEST(SelectorSegments, DynamicMultiTreatsEmptyAsNull) {
  struct Case {
    const char* value;
    const char* name;
    const char* want;
  } cases[] = {
      {R"({"a":1})", "a", "[1]"},
      {R"({"a":1})", "b", "null"},
      {R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":2}]})", "a", "[1,2]"},
      {R"({"__kolm_object_pairs":[{"key":"a","value":1}]})", "b", "null"},
      {R"([{"b":1}])", "a", "null"},
      {R"({"__kolm_metadata_value":{"a":5},"__kolm_metadata":{}})", "a", "[5]"},
  };
  for (const auto& c : cases)
    expect_outcome(select_dynamic_multi_property(json(c.value), c.name), ok(c.want), c.value);
}

// ---- local paths ----

TEST(SelectorLocalPath, BindingsAndFallThrough) {
  // `$`, `$$` and ordinary names all serve as bases once they are bound.
  Scope scope;
  scope.bind("$", json(R"({"a":1})"));
  scope.bind("$$", json("7"));
  scope.bind("x", json(R"({"a":{"b":2}})"));
  scope.bind("i", json(R"({"__kolm_xml_list":[{"#text":"t"},"u"]})"));
  struct Case {
    const char* text;
    // An unbound base, such as "y" or "$$$", gives no result at all rather than an error.
    std::optional<Outcome> outcome;  // nothing: the base is not bound
  } cases[] = {
      {"$", ok(R"({"a":1})")},
      {"$.a", ok("1")},
      {"$?.a", ok("1")},
      {"$$", ok("7")},
      {"$$.a", ok("null")},
      {"x", ok(R"({"a":{"b":2}})")},
      {"x.a.b", ok("2")},
      {"x?.a", ok(R"({"b":2})")},
      {"x.a.c!", fails_at_runtime("There is no key named 'c'")},
      {"x..b", ok("[2]")},
      {"i", ok(R"({"__kolm_xml_list":[{"#text":"t"},"u"]})")},
      {"x.a-b", fails("path .a-b")},
      {"x.a.", parse_fails("empty path segment .a.")},
      {"y", std::nullopt},
      {"y.a", std::nullopt},
      {"$$$", std::nullopt},
  };
  // A bare bound name comes back as bound, even with collapse on: "i" keeps its list marker.
  // "$$.a" gives null because 7 has no fields.
  for (const auto& c : cases) {
    auto got = evaluate_local_path_with_collapse(c.text, scope, true);
    if (!c.outcome) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    expect_outcome(*got, *c.outcome, c.text);
  }
  // In an empty scope even `$` is unbound, so there is no result.
  EXPECT_FALSE(evaluate_local_path_with_collapse("$.a", Scope(), true).has_value());
}

// ---- postfix and namespaced forms ----

TEST(SelectorPostfix, FindsTheBaseThatEndsInABracket) {
  // The split point is the last closing bracket or parenthesis that is followed by a path. Blanks
  // before the path are allowed. Brackets inside quotes do not count, and text with no path after
  // a bracket gives nothing.
  struct Case {
    const char* text;
    const char* base;  // nullptr: no postfix path
    const char* path;
  } cases[] = {
      {"f(x).a.b", "f(x)", ".a.b"},
      {"payload[0].name", "payload[0]", ".name"},
      {"f(x)..a", "f(x)", "..a"},
      {"(a).b", "(a)", ".b"},
      {"f(a).b(c).d", "f(a).b(c)", ".d"},
      {"f(x) .a", "f(x)", ".a"},
      {"f(x.y)", nullptr, nullptr},
      {"a.b", nullptr, nullptr},
      {"\"x).y\"", nullptr, nullptr},
      {".a", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse_postfix_path_access(c.text);
    if (!c.base) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->base, c.base) << c.text;
    EXPECT_EQ(got->path, c.path) << c.text;
  }
}

// The base is everything before the last dot, and the prefix may be empty. The quoted local name
// may hold dots, and an interpolation is kept as raw text. An empty or unterminated name, a dashed
// prefix, a missing base, or an unquoted name gives no match.
TEST(SelectorNamespaced, ParsesBasePrefixAndLocalName) {
  struct Case {
    const char* text;
    std::optional<NamespacedSelector> want;
  } cases[] = {
      {R"(payload.ns0#"item")", NamespacedSelector{"payload", "ns0", "item"}},
      {R"(payload.a.ns0#"it.em")", NamespacedSelector{"payload.a", "ns0", "it.em"}},
      {R"(payload.#"x")", NamespacedSelector{"payload", "", "x"}},
      {R"~(payload.p#"$("a" ++ "b")")~", NamespacedSelector{"payload", "p", R"~($("a" ++ "b"))~"}},
      {R"(payload.ns0#"")", std::nullopt},
      {R"(payload.ns0#")", std::nullopt},
      {R"(payload.ns-0#"x")", std::nullopt},
      {R"(ns0#"x")", std::nullopt},
      {R"(.ns0#"x")", std::nullopt},
      {R"(payload.ns0#x)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_namespaced_selector_expression(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->base, c.want->base) << c.text;
    EXPECT_EQ(got->prefix, c.want->prefix) << c.text;
    EXPECT_EQ(got->local_name, c.want->local_name) << c.text;
  }
}

// The prefix names a scope binding whose string is the namespace URI.
TEST(SelectorNamespaced, SelectsByUriAndLocalName) {
  const Value payload = json(kXml);
  Scope scope;
  scope.bind("x", Value::string("urn:x"));
  scope.bind("y", Value::string("urn:y"));
  scope.bind("z", Value::string("urn:z"));
  struct Case {
    const char* text;
    Outcome outcome;
  } cases[] = {
      {R"(payload.root.x#"code")", ok(R"("braced")")},
      {R"(payload.root.y#"code")", ok(R"("other")")},
      // Another URI is another name; a prefixed key the reader could not
      // resolve still answers its local name.
      {R"(payload.root.z#"code")", ok("null")},
      {R"(payload.root.z#"name")", ok(R"("prefixed")")},
      {R"~(payload.root.y#"$("co" ++ "de")")~", ok(R"("other")")},
      {R"(payload.root.q#"code")", fails("namespace selector q")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_namespaced_selector_expression(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    expect_outcome(evaluate_namespaced_selector(*parsed, payload, scope), c.outcome, c.text);
  }
}

// ---- helpers ----

TEST(SelectorHelpers, LocalNamesAndMetadataWrappers) {
  struct Case {
    const char* key;
    const char* local;
  } cases[] = {
      {"a", "a"},          {"p:a", "a"},      {"@p:id", "id"}, {"{urn:x}a", "a"}, {"@{urn:x:y}a", "a"},
      {"a:b:c", "c"},      {"{unclosed:a", "a"}, {"@", ""},     {"", ""},
  };
  // Leading `@`, a braced URI, or everything up to the last colon is removed: "a:b:c" gives "c".
  // An unclosed brace falls back to the last colon, and "@" alone gives "".
  for (const auto& c : cases) EXPECT_EQ(xml_local_name(c.key), c.local) << c.key;

  // Wrapping puts the value and the metadata into the two marker fields.
  Value wrapped = value_with_metadata(json("[1]"), json(R"({"class":"C"})").object_map());
  EXPECT_EQ(compact_json(wrapped), R"({"__kolm_metadata_value":[1],"__kolm_metadata":{"class":"C"}})");
  ASSERT_TRUE(unwrap_metadata_value(wrapped).has_value());
  EXPECT_EQ(compact_json(*unwrap_metadata_value(wrapped)), "[1]");
  // A marker without the value field is not a metadata wrapper, so unwrapping gives nothing.
  EXPECT_FALSE(unwrap_metadata_value(json(R"({"__kolm_metadata":{}})")).has_value());
  // Collapsing a wrapper drops the metadata and keeps the inner value.
  EXPECT_EQ(compact_json(collapse_xml_like_value(wrapped)), "[1]");
}

}  // namespace
}  // namespace kolm
