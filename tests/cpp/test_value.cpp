// Value model, number texts, markers and the JSON reader.
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <cmath>
#include <string>

#include "core/stack_guard.hpp"
#include "formats/json_reader.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/scope.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Values written as JSON here stand for what the engine makes: objects
// shaped like a binary, a date, a period or a non-finite number are those kinds.
Value json(std::string_view text) { return test_support::special(text); }

// Each case pairs a double with the exact text number_result must give. Whole values lose any
// fraction and -0.0 prints as 0. Plain decimals run down to 0.00001, and 1e-6 switches to exponent
// form. 1e21 takes exponent form while 1.5e17 is written out. The positive 2^63 takes exponent
// form, while -2^63, the least signed 64-bit integer, is written in full. 0.1 + 0.2 keeps all 17
// significant digits.
TEST(NumberResult, Spellings) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e21"},
      {-0.0, "0"},
      {9223372036854775808.0, "9.223372036854776e18"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {12.34, "12.34"},
      {-3.5, "-3.5"},
      {0.5, "0.5"},
      {0.001234, "0.001234"},
      {1.2345e-7, "1.2345e-7"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e16 + 0.5, "10000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {1.5e17, "150000000000000000"},
  };
  for (const auto& c : cases) {
    auto v = number_result(c.x);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->number_text(), c.text);
  }
}

// number_result refuses infinities and NaN, and its error message is the value's own spelling,
// which display prefixes with "Invalid JSON value: ". nonfinite_number_result instead wraps a
// non-finite double in a marker object and gives an ordinary number for a finite one.
TEST(NumberResult, NonFiniteFails) {
  auto inf = number_result(1.0 / 0.0 * 1.0);
  ASSERT_FALSE(inf.ok());
  EXPECT_EQ(inf.error().display(), "Invalid JSON value: inf");
  EXPECT_EQ(number_result(-HUGE_VAL).error().message, "-inf");
  EXPECT_EQ(number_result(std::nan("")).error().message, "NaN");
  EXPECT_EQ(compact_json(nonfinite_number_result(-HUGE_VAL)), R"({"__kolm_nonfinite":"-inf"})");
  EXPECT_EQ(nonfinite_number_result(2.0).number_text(), "2");
}

// numeric_value reads strings with the full number grammar, Infinity and NaN included, true as 1,
// and number texts by value. A leading blank or a hex prefix is a Runtime error. A number text
// beyond double range is invalid JSON. Any other kind names itself and its compact form, and an
// optional second argument names the function asking.
TEST(NumericValue, Readings) {
  EXPECT_EQ(*numeric_value(Value::string("12.5")), 12.5);
  EXPECT_EQ(*numeric_value(Value::string("-1e3")), -1000.0);
  EXPECT_TRUE(std::isinf(*numeric_value(Value::string("Infinity"))));
  EXPECT_TRUE(std::isnan(*numeric_value(Value::string("NaN"))));
  EXPECT_EQ(*numeric_value(Value::boolean(true)), 1.0);
  EXPECT_EQ(*numeric_value(Value::number("1.50")), 1.5);
  EXPECT_EQ(numeric_value(Value::string(" 12")).error().message, "cannot coerce string ' 12' to Number");
  EXPECT_EQ(numeric_value(Value::string("0x10")).error().kind, ErrorKind::Runtime);
  EXPECT_EQ(numeric_value(Value::number("1e400")).error().display(), "Invalid JSON value: 1e400");
  EXPECT_EQ(numeric_value(Value()).error().message, "expected a Number, got Null (null)");
  EXPECT_EQ(numeric_value(Value()).error().kind, ErrorKind::Runtime);
  EXPECT_EQ(numeric_value(Value::array(), "sum").error().message, "sum expects a Number, got Array ([])");
}

// Null reads as empty text, an array as its compact JSON, and a metadata wrapper as its inner
// value alone.
TEST(Text, DataWeaveStringAndDisplay) {
  EXPECT_EQ(as_dataweave_string(Value()), "");
  EXPECT_EQ(as_dataweave_string(json(R"([1, "a"])")), R"([1,"a"])");
  EXPECT_EQ(as_dataweave_string(json(R"({"__kolm_metadata_value": 5, "__kolm_metadata": {}})")), "5");
  EXPECT_EQ(compact_json(json("[1, 1.50, -0, 1E3]")), "[1,1.50,-0,1E3]");
  EXPECT_EQ(compact_json(Value::string("a\"\\\b\f\n\r\t\x01é")), R"("a\"\\\b\f\n\r\t\u0001é")");
}

// stable_marker writes keys bare and sorted by plain character order, so objects differing only in
// key order give one marker, while strings stay quoted so "1" and 1 differ.
TEST(Text, StableMarkerIgnoresKeyOrder) {
  Value a = json(R"({"b": 1, "a": [true, "x"]})");
  Value b = json(R"({"a": [true, "x"], "b": 1})");
  EXPECT_EQ(stable_marker(a), R"({a:[true,"x"],b:1})");
  EXPECT_EQ(stable_marker(a), stable_marker(b));
  EXPECT_NE(stable_marker(Value::string("1")), stable_marker(Value::number("1")));
  EXPECT_EQ(stable_marker(json(R"({"ab": 1, "a": 2, "b": 3})")), "{a:2,ab:1,b:3}");
}

// A binary must hold all 256 byte values, NUL and high bytes included, and hand them back
// unchanged.
TEST(Markers, Binary) {
  std::string every;
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
  Value binary = binary_value(every);
  auto bytes = binary_bytes(binary);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->view(), every);
  // The bytes are shared with the binary, not copied.
  EXPECT_EQ(bytes->view().data(), binary_bytes(binary)->view().data());
  EXPECT_EQ(compact_json(binary_value(std::string("h\0\xff", 3))), R"({"__kolm_binary":[104,0,255]})");
  EXPECT_TRUE(binary_value("ab") == binary_value("ab"));
  // Equality compares length as well as bytes, so a trailing NUL makes two binaries differ.
  EXPECT_FALSE(binary_value("ab") == binary_value(std::string("ab\0", 3)));
  // A marker whose array holds 256, outside a byte's range, is rejected when read.
  EXPECT_EQ(binary_bytes(json(R"({"__kolm_binary": [256]})")).error().display(), "Invalid JSON value: invalid binary marker");
  EXPECT_EQ(binary_bytes(Value::string("hi"))->view(), "hi");
  EXPECT_EQ(binary_bytes(Value::number("1.50"))->view(), "1.50");
}

TEST(Markers, XmlListAndIsoDate) {
  auto items = xml_list_items(json(R"({"__kolm_xml_list": [1, 2]})"));
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->size(), 2u);
  EXPECT_FALSE(xml_list_items(json(R"({"__kolm_xml_list": [1], "x": 1})")).has_value());
  // is_iso_date checks the shape alone: four, two and two digits joined by dashes. So February 30
  // and month 00 pass, while a one-digit month or slashes fail.
  EXPECT_TRUE(is_iso_date("2024-02-30"));
  EXPECT_TRUE(is_iso_date("0000-00-00"));
  EXPECT_FALSE(is_iso_date("2024-1-01"));
  EXPECT_FALSE(is_iso_date("2024/01/01"));
}

// Lookups of "__" keys are answered without a scan when the map has none:
// the count behind that must follow every way keys come and go.
TEST(ObjectMap, FindsMarkerKeysThroughEveryChange) {
  ObjectMap map;
  map.set("a", Value::number("1"));
  EXPECT_EQ(map.find("__m"), nullptr);
  map.set("__m", Value::number("2"));
  ASSERT_NE(map.find("__m"), nullptr);
  ObjectMap copy = map;
  ObjectMap assigned;
  assigned = copy;
  ObjectMap moved = std::move(copy);
  EXPECT_NE(assigned.find("__m"), nullptr);
  EXPECT_NE(moved.find("__m"), nullptr);
  // Erasing the only marker key brings the count back to zero, so the next find answers null at
  // once, while the moved map keeps its own entry.
  EXPECT_TRUE(map.erase("__m"));
  EXPECT_EQ(map.find("__m"), nullptr);
  EXPECT_NE(moved.find("__m"), nullptr);
  map.set("__m", Value::number("3"));
  EXPECT_EQ(compact_json(*map.find("__m")), "3");
  // Large maps use the hash index; the count applies there too.
  for (int i = 0; i < 40; ++i) map.set("k" + std::to_string(i), Value::null());
  EXPECT_NE(map.find("__m"), nullptr);
  EXPECT_EQ(map.find("__n"), nullptr);
}

// Setting an existing key replaces its value where it stands, so b keeps first place:
// {"b":3,"a":2}.
TEST(ObjectMap, KeepsOrderAndReplacesInPlace) {
  ObjectMap m;
  m.set("b", Value::number("1"));
  m.set("a", Value::number("2"));
  m.set("b", Value::number("3"));
  EXPECT_EQ(compact_json(Value::object(m)), R"({"b":3,"a":2})");
  // Large objects switch to a hash index; order and replacement must hold.
  ObjectMap big;
  for (int i = 0; i < 100; ++i) big.set("k" + std::to_string(i), Value::number(std::to_string(i)));
  big.set("k5", Value::string("x"));
  EXPECT_EQ(big.size(), 100u);
  // Indexing by position follows insertion order: k5 was the sixth key set, sits at position 5,
  // and holds its replacement.
  EXPECT_EQ(big[5].second.str(), "x");
  EXPECT_EQ(big.find("k99")->number_text(), "99");
  EXPECT_TRUE(big.erase("k0"));
  EXPECT_EQ(big.find("k1")->number_text(), "1");
  EXPECT_EQ(big.find("k0"), nullptr);
}

// Copies share contents until one is changed; array_mut and object_mut give the changed copy its
// own contents and leave the other as it was.
TEST(Value, CopyOnWriteLeavesCopiesAlone) {
  Value a = json("[1, 2]");
  Value b = a;
  b.array_mut().push_back(Value::number("3"));
  EXPECT_EQ(compact_json(a), "[1,2]");
  EXPECT_EQ(compact_json(b), "[1,2,3]");
  Value o = json(R"({"x": 1})");
  Value p = o;
  p.object_mut().set("y", Value::null());
  EXPECT_EQ(compact_json(o), R"({"x":1})");
  EXPECT_FALSE(o == p);
}

// The innermost empty array plus one wrapper per pass makes 1,000,001 levels, each adding a
// bracket pair, hence 2,000,002 characters. Both the writer and destruction must manage this
// depth.
TEST(Value, DeepValuesFreeWithoutRecursion) {
  Value v = Value::array();
  for (int i = 0; i < 1000000; ++i) {
    Array a;
    a.push_back(std::move(v));
    v = Value::array(std::move(a));
  }
  std::string text = compact_json(v);
  EXPECT_EQ(text.size(), 2000002u);
}

// Several bindings made at once behave as if made one after another.
TEST(Scope, BindAllIsBindInOrder) {
  Value one = Value::number("1"), two = Value::number("2"), three = Value::number("3");
  Scope base;
  base.bind("x", one);
  Scope together = base;
  together.bind_all({{"y", &two}, {"x", &three}, {"y", &three}});
  Scope apart = base;
  apart.bind("y", two);
  apart.bind("x", three);
  apart.bind("y", three);
  // Both scopes must agree on lookups and on for_each, which visits each visible name once with
  // its latest value, so the shadowed x=1 and the first y=2 never appear.
  for (const Scope* s : {&together, &apart}) {
    EXPECT_EQ(s->find("x")->number_text(), "3");
    EXPECT_EQ(s->find("y")->number_text(), "3");
    std::vector<std::string> seen;
    s->for_each([&](const std::string& name, const Value& v) { seen.push_back(name + "=" + v.number_text()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"y=3", "x=3"}));
  }
  EXPECT_EQ(base.find("y"), nullptr);
  EXPECT_EQ(base.find("x")->number_text(), "1");
}

// with returns a new scope holding one more binding, and chaining it twice leaves outer as it was.
TEST(Scope, BindingsAreLocalToCopies) {
  Scope outer;
  outer.bind("x", Value::number("1"));
  Scope inner = outer.with("x", Value::number("2")).with("y", Value::number("3"));
  EXPECT_EQ(outer.find("x")->number_text(), "1");
  EXPECT_EQ(outer.find("y"), nullptr);
  EXPECT_EQ(inner.find("x")->number_text(), "2");
  int seen = 0;
  inner.for_each([&](const std::string& name, const Value&) { ++seen; });
  EXPECT_EQ(seen, 2);
}

TEST(JsonReader, KeepsTextsAndOrder) {
  Value v = json(R"({"b": 1.50, "a": [1E3, -0, true, null], "s": "\u00e9\ud83d\ude00\n"})");
  EXPECT_EQ(compact_json(v), "{\"b\":1.50,\"a\":[1E3,-0,true,null],\"s\":\"é😀\\n\"}");
  // A repeated key takes the later value but stays where it first appeared.
  EXPECT_EQ(compact_json(json(R"({"a": 1, "b": 2, "a": 3})")), R"({"a":3,"b":2})");
  EXPECT_EQ(json("12345678901234567890").number_text(), "12345678901234567890");
}

TEST(JsonReader, ReportsLineAndColumn) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{", "EOF while parsing an object at line 1 column 2"},
      {"[1,\n  2,,]", "expected value at line 2 column 5"},
      {"NaN", "expected value at line 1 column 1"},
      {"01", "trailing characters at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"1.", "invalid number at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = read_json(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().kind, ErrorKind::InvalidJson);
    EXPECT_EQ(v.error().message, c.message) << c.text;
  }
}

// 100,000 open brackets must end in a recursion-limit error, while 500 balanced levels must still
// read, so the limit lies between those depths.
TEST(JsonReader, DeepNestingIsAnError) {
  StackGuard guard;
  std::string deep(100000, '[');
  auto v = read_json(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().message.find("recursion limit exceeded"), std::string::npos);
  std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(read_json(fine).ok());
}

}  // namespace
}  // namespace kolm

namespace kolm {
namespace {

// A capture reads as an object of the scope's visible bindings and scope_capture_of gives the
// scope back. Once a copy is changed, that copy is an ordinary object with no scope, while the
// original keeps both.
TEST(ScopeCapture, ReadsAsAnObjectAndKeepsTheScope) {
  Scope scope;
  scope.bind("a", Value::number("1"));
  scope.bind("b", Value::number("2"));
  scope.bind("a", Value::number("3"));
  Value capture = make_scope_capture(scope);
  ASSERT_NE(scope_capture_of(capture), nullptr);
  EXPECT_EQ(scope_capture_of(capture)->find("a")->number_text(), "3");
  EXPECT_EQ(compact_json(capture), R"({"b":2,"a":3})");
  Value copy = capture;
  copy.object_mut().set("c", Value::null());
  EXPECT_EQ(scope_capture_of(copy), nullptr);
  EXPECT_EQ(compact_json(capture), R"({"b":2,"a":3})");
  EXPECT_EQ(scope_capture_of(Value::object()), nullptr);
}

TEST(ScopeCapture, AnUnsharedCaptureChangedInPlaceIsReplacedAndFreed) {
  Scope scope;
  scope.bind("a", Value::number("1"));
  Value capture = make_scope_capture(scope);
  capture.object_mut().set("b", Value::null());  // the lone lazy node goes (a leak before)
  EXPECT_EQ(compact_json(capture), R"({"a":1,"b":null})");
  EXPECT_EQ(scope_capture_of(capture), nullptr);
}

// unshared_binding gives a writable binding only while its frame belongs to this scope alone, and
// null for unknown names.
TEST(ScopeBindings, AnUnsharedBindingChangesOnlyItsOwnScope) {
  Scope scope;
  scope.bind("reg", Value::array());
  scope.bind("x", Value::number("1"));
  ASSERT_NE(scope.unshared_binding("reg"), nullptr);
  EXPECT_EQ(scope.unshared_binding("missing"), nullptr);
  Scope earlier = scope;  // shares every frame now
  // After the copy every frame is shared, so even reg is no longer writable in place.
  EXPECT_EQ(scope.unshared_binding("reg"), nullptr);
  scope.bind("y", Value::null());  // a new frame of its own, the older ones still shared
  EXPECT_EQ(scope.unshared_binding("reg"), nullptr);
  ASSERT_NE(scope.unshared_binding("y"), nullptr);
  *scope.unshared_binding("y") = Value::number("2");
  EXPECT_EQ(scope.find("y")->number_text(), "2");
  EXPECT_EQ(earlier.find("y"), nullptr);
  EXPECT_TRUE(earlier.find("reg")->is_array());
}

// ascii_text is worked out once and kept. Writing through unshared_str must drop that kept answer,
// since the two appended bytes are not ASCII.
TEST(StringShape, IsLookedAtOnceAndForgottenWhenTheTextChanges) {
  Value s = Value::string("ab");
  EXPECT_TRUE(s.ascii_text());
  *s.unshared_str() += "\xC3\xA9";
  EXPECT_FALSE(s.ascii_text());
  Value shared = s;
  EXPECT_EQ(s.unshared_str(), nullptr);  // shared text is never changed in place
  EXPECT_FALSE(shared.ascii_text());
  EXPECT_FALSE(Value::number("1").ascii_text());
}

}  // namespace
}  // namespace kolm
