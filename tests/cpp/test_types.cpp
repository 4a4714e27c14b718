// Type descriptors of values, unions, and how type texts read.
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <string>
#include <vector>

#include "core/stack_guard.hpp"
#include "syntax/type_syntax.hpp"
#include "value/markers.hpp"
#include "value/temporal_markers.hpp"
#include "value/text.hpp"
#include "value/type_descriptors.hpp"

namespace kolm {
namespace {

using test_support::json;

// Descriptors written compactly: N S B Z A (Null) for the fixed kinds.
Value descriptor(std::string_view text) { return json(text); }

// Fails the current case with the descriptor error's display text if describing fails. ASSERT_TRUE
// returns only from this helper, so the calling loop goes on to the next case. Results are
// compared with types_equal against the parsed expected text, not as strings.
void expect_type(const Value& value, std::string_view expected) {
  auto got = type_descriptor_from_value(value);
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_TRUE(types_equal(got.value(), descriptor(expected)).value())
      << compact_json(value) << " gave " << compact_json(got.value());
}

// Mixed array elements become a Union with options in first-seen order, nested arrays get their
// own element types, an empty array gets element Any, and objects come out open with required,
// non-repeatable fields.
TEST(TypeDescriptor, OfJsonValues) {
  struct Case {
    const char* value;
    const char* type;
  } cases[] = {
      {"[1, 2, 3]", R"({"kind":"Array","element":{"kind":"Number"}})"},
      {R"([1, "a", 2])",
       R"({"kind":"Array","element":{"kind":"Union","options":[{"kind":"Number"},{"kind":"String"}]}})"},
      {R"([[1], ["a"]])",
       R"({"kind":"Array","element":{"kind":"Union","options":[
            {"kind":"Array","element":{"kind":"Number"}},{"kind":"Array","element":{"kind":"String"}}]}})"},
      // Equal descriptors merge, whatever order their fields were met in.
      {R"([{"a": 1, "b": true}, {"b": false, "a": 2}])",
       R"({"kind":"Array","element":{"kind":"Object","fields":{
            "a":{"type":{"kind":"Number"},"optional":false,"repeatable":false},
            "b":{"type":{"kind":"Boolean"},"optional":false,"repeatable":false}},"open":true}})"},
      {"[]", R"({"kind":"Array","element":{"kind":"Any"}})"},
      {R"({"a": null})",
       R"({"kind":"Object","fields":{"a":{"type":{"kind":"Null"},"optional":false,"repeatable":false}},"open":true})"},
      {"{}", R"({"kind":"Object","fields":{},"open":true})"},
  };
  // Each value text is parsed with json before it is described.
  for (const Case& c : cases) expect_type(json(c.value), c.type);
}

// Date, time and datetime values split on their zone: "2024-01-31T10:00:00Z" is DateTime, while
// the same text without "Z" is LocalDateTime, and likewise Time versus LocalTime. A non-finite
// number still counts as Number, and a metadata wrapper is described by the value it wraps.
TEST(TypeDescriptor, KindsJsonLacks) {
  Period day;
  day.days = 1;
  day.date_based = true;
  ObjectMap lambda;
  lambda.set("params", Value::array());
  lambda.set("body", Value::string("1"));
  struct Case {
    Value value;
    const char* kind;
  } cases[] = {
      {temporal_value("date", "2024-01-31"), "Date"},
      {temporal_value("datetime", "2024-01-31T10:00:00Z"), "DateTime"},
      {temporal_value("datetime", "2024-01-31T10:00:00"), "LocalDateTime"},
      {temporal_value("time", "10:00:00+02:00"), "Time"},
      {temporal_value("time", "10:00:00"), "LocalTime"},
      {period_value(day), "Period"},
      {binary_value(std::string("\x01\x02\xff", 3)), "Binary"},
      {Value::function(std::move(lambda)), "Function"},
      {test_support::special(R"({"__kolm_nonfinite": "inf"})"), "Number"},
      // A value with metadata is described by the value.
      {value_with_metadata(Value::string("x"), ObjectMap()), "String"},
  };
  // Builds a bare descriptor such as {"kind":"Date"}, so these kinds are expected to carry no
  // further fields.
  for (const Case& c : cases) expect_type(c.value, std::string(R"({"kind":")") + c.kind + "\"}");
}

// Key "a" appears twice, with 1 and "x", so it becomes one field whose type is the Union Number |
// String and which is repeatable; "b" appears once and stays non-repeatable.
TEST(TypeDescriptor, RepeatedKeysAreOneRepeatableField) {
  Value pairs = duplicate_object_value(KeyValuePairs{{"a", json("1")}, {"b", json("true")}, {"a", json("\"x\"")}});
  expect_type(pairs, R"({"kind":"Object","fields":{
      "a":{"type":{"kind":"Union","options":[{"kind":"Number"},{"kind":"String"}]},"optional":false,"repeatable":true},
      "b":{"type":{"kind":"Boolean"},"optional":false,"repeatable":false}},"open":true})");
  // Repeated XML elements under one key, and such a list on its own.
  ObjectMap element;
  // An XML list stored under a key makes that field repeatable with the element type Number, not
  // an Array field.
  element.set("item", xml_list_value({json("1"), json("2")}));
  expect_type(Value::object(std::move(element)),
              R"({"kind":"Object","fields":{
                   "item":{"type":{"kind":"Number"},"optional":false,"repeatable":true}},"open":true})");
  // The same kind of list standing alone is described as an Array, with its mixed elements merged
  // into a Union.
  expect_type(xml_list_value({json("1"), json("\"a\"")}),
              R"({"kind":"Array","element":{"kind":"Union","options":[{"kind":"Number"},{"kind":"String"}]}})");
}

// The guard is constructed before the deep value is built and described; the test expects an error
// result with this exact message rather than a crash.
TEST(TypeDescriptor, DeepValueIsAnErrorNotACrash) {
  StackGuard guard;
  Value deep = json("1");
  // Each pass wraps the previous value in a one-element array, giving 300000 levels of nesting
  // around the number 1.
  for (int i = 0; i < 300000; ++i) deep = Value::array({deep});
  auto got = type_descriptor_from_value(deep);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "stack overflow: type descriptor nested too deeply");
}

// A nested union is spliced in place, Any absorbs everything whichever side it is on, an empty
// list gives Any, and a lone distinct option comes back as itself rather than as a Union. Repeats
// keep the position where they were first seen: String, Number, String gives String | Number.
TEST(TypeUnion, FlattensDropsRepeatsAndAbsorbsAny) {
  const Value number = type_number(), string = type_string(), boolean = type_boolean();
  std::vector<Value> number_or_string{number, string};
  const Value either = type_union(number_or_string).value();
  struct Case {
    std::vector<Value> types;
    Value expected;
  } cases[] = {
      {{number, either, boolean}, descriptor(R"({"kind":"Union","options":[
                                     {"kind":"Number"},{"kind":"String"},{"kind":"Boolean"}]})")},
      {{number, type_any()}, type_any()},
      {{type_any(), number}, type_any()},
      {{}, type_any()},
      {{number, number}, number},
      {{string, number, string}, descriptor(R"({"kind":"Union","options":[{"kind":"String"},{"kind":"Number"}]})")},
  };
  for (const Case& c : cases) {
    Value got = type_union(c.types).value();
    EXPECT_TRUE(types_equal(got, c.expected).value()) << compact_json(got);
  }
}

// Each shape is an open object with a single field "f<i>", so all 5000 shapes differ from one
// another. The second round adds every shape again, and those repeats must be dropped.
TEST(TypeUnion, ManyDistinctOptionsKeepTheirOrder) {
  // Options are found by hash: thousands of distinct shapes stay linear.
  TypeUnion u;
  constexpr int kShapes = 5000;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < kShapes; ++i) {
      ObjectMap fields;
      fields.set("f" + std::to_string(i), field_descriptor(type_number(), false, false));
      ASSERT_TRUE(u.add(type_object(std::move(fields), true)).ok());
    }
  // finish is called on an rvalue, so u is not used after this line.
  Value got = std::move(u).finish();
  const Array& options = got.find("options")->array_items();
  // 10000 adds leave 5000 options, showing the second round added nothing new.
  ASSERT_EQ(options.size(), static_cast<std::size_t>(kShapes));
  // The option at index 1234 holding field f1234 shows that first-insertion order survived the
  // repeats.
  EXPECT_TRUE(type_fields(options[1234])->contains("f1234"));
}

// The base name is the leading name for Named forms, the kind word for the other forms, and empty
// for Unknown. Outer spaces and parentheses are stripped. Text in trailing braces after a name
// does not change the kind. A bar inside angle brackets does not make a Union. In "() -> Number |
// Null" the arrow takes the whole union as its result, and operators missing an operand make the
// form Unknown.
TEST(TypeSyntax, Forms) {
  using K = TypeSyntax::Kind;
  struct Case {
    const char* text;
    K kind;
    const char* base;
  } cases[] = {
      {"String", K::Named, "String"},
      {"  Array<String>  ", K::Named, "Array"},
      {"String {format: \"x\"}", K::Named, "String"},
      {"(String)", K::Named, "String"},
      {"Pair<A, B>.first", K::Named, "Pair"},
      {"{a: String}", K::Object, "Object"},
      {"{| a: String |}", K::Object, "Object"},
      {"String | Number", K::Union, "Union"},
      {"Array<String | Number>", K::Named, "Array"},
      {"A & B", K::Intersection, "Intersection"},
      {"(String) -> Number", K::Function, "Function"},
      {"() -> Number | Null", K::Function, "Function"},
      {"((A) -> B) | Null", K::Union, "Union"},
      // An arrow inside an object type does not make a function type.
      {"{f: (String) -> Number}", K::Object, "Object"},
      {"\"abc\"", K::Literal, "Literal"},
      {"'a|b'", K::Literal, "Literal"},
      {"42", K::Literal, "Literal"},
      {"-1.5e3", K::Literal, "Literal"},
      {"true", K::Literal, "Literal"},
      // Words a number parser would take are no literals of the language.
      {"nan", K::Named, "nan"},
      {"", K::Unknown, ""},
      {"String |", K::Unknown, ""},
      {"& A", K::Unknown, ""},
      {"-", K::Unknown, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_type_syntax(c.text).kind, c.kind) << c.text;
    EXPECT_EQ(type_base_name(c.text), c.base) << c.text;
  }
}

TEST(TypeSyntax, Parts) {
  // Parts holds each parameter's text, and a named parameter keeps its "b:" prefix. Result is the
  // text after the arrow.
  TypeSyntax f = read_type_syntax("(String, b: Number) -> Array<Boolean>");
  EXPECT_EQ(f.parts, (std::vector<std::string_view>{"String", "b: Number"}));
  EXPECT_EQ(f.result, "Array<Boolean>");
  // The union splits only at top-level bars, so the bars inside <> and {} stay where they are, and
  // "|Null" without spaces still gives the trimmed part "Null".
  TypeSyntax u = read_type_syntax("Array<String | Null> | {a: Number | Null}|Null");
  EXPECT_EQ(u.parts, (std::vector<std::string_view>{"Array<String | Null>", "{a: Number | Null}", "Null"}));
  // Arguments and metadata are the texts inside the angle brackets and the trailing braces,
  // without the brackets themselves.
  TypeSyntax named = read_type_syntax("Map<String, Number> {class: \"x\"}");
  EXPECT_EQ(named.arguments, std::optional<std::string_view>("String, Number"));
  EXPECT_EQ(named.metadata, std::optional<std::string_view>("class: \"x\""));
  EXPECT_TRUE(named.suffix.empty());
  // Only a second brace group counts as metadata; an object's own braces never do, as the next
  // line checks.
  TypeSyntax object = read_type_syntax("{a: String} {m: 1}");
  EXPECT_EQ(object.metadata, std::optional<std::string_view>("m: 1"));
  EXPECT_FALSE(read_type_syntax("{a: String}").metadata.has_value());
  // The suffix keeps its leading dot.
  EXPECT_EQ(read_type_syntax("Pair<A, B>.first").suffix, ".first");
}

}  // namespace
}  // namespace kolm
