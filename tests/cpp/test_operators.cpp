// Binary operators, index access, matches, ranges, shifts and coercion.
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <re2/re2.h>

#include <string>

#include "eval/operator_hooks.hpp"
#include "eval/operators.hpp"
#include "eval/regex_cache.hpp"
#include "formats/json_reader.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Values written as JSON here stand for what the engine makes: objects
// shaped like a binary, a date, a period or a non-finite number are those kinds.
Value json(std::string_view text) { return test_support::special(text); }

// A row's outcome: the compact JSON of the result, or (error set) the exact
// Unsupported message.
struct Outcome {
  const char* want;
  const char* error = nullptr;
  // Defaults to Unsupported, so rows built with fails() expect that kind; mismatch() and
  // fails_at_runtime() override it to Runtime.
  ErrorKind kind = ErrorKind::Unsupported;
};

// The ASSERTs return only from this helper, so a row that succeeds or fails on the wrong side
// skips its own remaining checks while the calling loop goes on to the next row; context names the
// row in every message.
void expect_outcome(const Result<Value>& got, const Outcome& want, const std::string& context) {
  if (want.error) {
    ASSERT_FALSE(got.ok()) << context << " gave " << compact_json(got.value());
    EXPECT_EQ(got.error().kind, want.kind) << context;
    // The message is compared whole, not by prefix, so any change of wording in the evaluator must
    // be mirrored in the tables below.
    EXPECT_EQ(got.error().message, want.error) << context;
  } else {
    // Success is judged on compact JSON text, so a number's spelling (1.0 against 1) and the key
    // order of an object result both count.
    ASSERT_TRUE(got.ok()) << context << " failed: " << got.error().display();
    EXPECT_EQ(compact_json(got.value()), want.want) << context;
  }
}

Outcome ok(const char* json_text) { return {json_text, nullptr}; }
// Used for operators or target types the evaluator does not handle; the message is the operator
// itself, or "coercion as" plus the trimmed type name.
Outcome fails(const char* message) { return {nullptr, message}; }
// Operands of a type the operator does not take: the data's fault.
Outcome mismatch(const char* message) { return {nullptr, message, ErrorKind::Runtime}; }
Outcome fails_at_runtime(const char* message) { return {nullptr, message, ErrorKind::Runtime}; }

// An object holding key a twice, with values 1 then 2, written in the duplicate-pair marker form;
// the ++, --, index and marker tests share it.
constexpr const char* kDupA12 =
    R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":2}]})";

// From the rows: + coerces numeric strings and true to numbers and appends to an Array (an Array
// operand becomes one nested element); - removes every occurrence of the right text from a String,
// so "5" - 2 leaves "5"; ++ joins Strings and scalars as text, splices one Array level, treats
// null as empty, and merges Objects with right values winning while left key order stays.
TEST(OperatorAdditive, Table) {
  struct Case {
    const char* left;
    const char* op;
    const char* right;
    Outcome outcome;
  } cases[] = {
      {"1", "+", "2", ok("3")},
      {"0.1", "+", "0.2", ok("0.30000000000000004")},
      {"\"1\"", "+", "2", ok("3")},
      {"\"5\"", "+", "2", ok("7")},
      {"true", "+", "1", ok("2")},
      {"\"a\"", "+", "1", fails_at_runtime("cannot coerce string 'a' to Number")},
      {"null", "+", "1", fails_at_runtime("expected number, got null")},
      {"[1,2]", "+", "3", ok("[1,2,3]")},
      {"[1]", "+", "[2]", ok("[1,[2]]")},
      {"5", "-", "7", ok("-2")},
      {"\"5\"", "-", "2", ok("\"5\"")},
      {"\"hello\"", "-", "\"l\"", ok("\"heo\"")},
      {"5", "-", "[1]", fails_at_runtime("expected number, got [1]")},
      {"\"abc\"", "++", "1", ok("\"abc1\"")},
      {"[1]", "++", "2", ok("\"[1]2\"")},
      {"[1]", "++", "[2,[3]]", ok("[1,2,[3]]")},
      {"null", "++", "\"a\"", ok("\"a\"")},
      {"1", "++", "2", ok("\"12\"")},
      {R"({"a":1,"b":2})", "++", R"({"a":3,"c":4})", ok(R"({"a":3,"b":2,"c":4})")},
      {"1", "%", "2", fails("%")},
  };
  // Each row is labelled "left op right" so a failing row can be told apart.
  for (const auto& c : cases)
    expect_outcome(evaluate_additive(json(c.left), c.op, json(c.right)), c.outcome,
                   std::string(c.left) + " " + c.op + " " + c.right);
}

// When either side of ++ is a duplicate-pair marker, the result keeps every pair, left pairs
// first, instead of letting a later key replace an earlier one.
TEST(OperatorAdditive, DuplicateKeyObjectsKeepEveryPair) {
  struct Case {
    const char* left;
    const char* right;
    const char* want;
  } cases[] = {
      {R"({"a":0})", kDupA12,
       R"({"__kolm_object_pairs":[{"key":"a","value":0},{"key":"a","value":1},{"key":"a","value":2}]})"},
      {kDupA12, R"({"b":3})",
       R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":2},{"key":"b","value":3}]})"},
      // A malformed marker is an ordinary object and merges by key.
      {R"({"__kolm_object_pairs":"x"})", R"({"__kolm_object_pairs":"y"})", R"({"__kolm_object_pairs":"y"})"},
  };
  for (const auto& c : cases) {
    // Every row here must succeed; only the compact JSON of the result is compared.
    auto got = evaluate_additive(json(c.left), "++", json(c.right));
    ASSERT_TRUE(got.ok()) << c.left;
    EXPECT_EQ(compact_json(*got), c.want) << c.left << " ++ " << c.right;
  }
}

// A sum's running total is taken over in place only when nothing else
// holds it; a held one keeps its value, and text read before stays right.
TEST(OperatorAdditive, ARunningTotalChangesOnlyWhenUnshared) {
  // Built from a double, so this value is the only holder of its number node.
  Value total = Value::number_of(1.5);
  auto sum = evaluate_additive_owned(std::move(total), "+", Value::number("2"));
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(sum->number_text(), "3.5");
  // The node's address is kept to show below that the next step reuses it.
  const void* node = sum->identity();
  // *sum is moved in while nothing else holds it, so the subtraction may write into the same node.
  auto next = evaluate_additive_owned(std::move(*sum), "-", Value::number("0.5"));
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->identity(), node);  // the same node, taken over
  // 3.5 - 0.5 gives 3, spelled without a fraction.
  EXPECT_EQ(next->number_text(), "3");
  // The reused node carries the computed spelling, not a written one.
  EXPECT_EQ(next->number_spelling(), NumberSpelling::Arithmetic);

  Value written = Value::number("1.50");  // a number's own text, read back as written
  // held shares the node with written, so moving written below does not make the operand unique.
  Value held = written;
  auto shared = evaluate_additive_owned(std::move(written), "+", Value::number("1"));
  ASSERT_TRUE(shared.ok());
  // 1.50 + 1 gives 2.5.
  EXPECT_EQ(shared->number_text(), "2.5");
  // The shared node kept its written text "1.50", so the sum was built in a new node, as the next
  // check confirms.
  EXPECT_EQ(held.number_text(), "1.50");
  EXPECT_NE(shared->identity(), held.identity());

  // 1.7e308 + 1.7e308 is past the largest double, so the sum fails instead of yielding a
  // non-finite number.
  auto overflow = evaluate_additive_owned(Value::number_of(1.7e308), "+", Value::number("1.7e308"));
  EXPECT_FALSE(overflow.ok());
}

// Arrays drop each element equal to any right element, with a non-Array right taken as one
// element; Objects drop keys named by an Array, a String or another Object's keys, matching a
// Number by its text; Strings drop non-overlapping occurrences scanned from the left ("aaa" --
// "aa" leaves "a"); a null left stays null.
TEST(OperatorDifference, Table) {
  struct Case {
    const char* left;
    const char* right;
    Outcome outcome;
  } cases[] = {
      {"[1,2]", "[2]", ok("[1]")},
      {"[1.0]", "[1]", ok("[1.0]")},
      {"[1,2,1]", "1", ok("[2]")},
      {R"([{"a":1,"b":2},3])", R"([{"b":2,"a":1}])", ok("[3]")},
      {R"({"a":1,"b":2})", R"(["a"])", ok(R"({"b":2})")},
      {R"({"a":1,"b":2})", R"({"b":0})", ok(R"({"a":1})")},
      {R"({"a":1,"1":2})", "[1]", ok(R"({"a":1})")},
      {R"({"a":1,"b":2})", "\"a\"", ok(R"({"b":2})")},
      {R"({"a":1})", "5", mismatch("'--' on an Object expects an Object, an Array of keys or a String key, got Number (5)")},
      {kDupA12, R"(["a"])", ok(R"({"__kolm_object_pairs":[]})")},
      {R"({"a":1,"b":2})", kDupA12, ok(R"({"b":2})")},
      {"\"banana\"", "\"an\"", ok("\"ba\"")},
      {"\"aaa\"", "\"aa\"", ok("\"a\"")},
      {"\"abc\"", "\"\"", ok("\"abc\"")},
      {"\"a1b1\"", "1", ok("\"ab\"")},
      {"null", "1", ok("null")},
      {"true", "1", mismatch("'--' expects an Array, an Object or a String on its left, got Boolean (true)")},
      {"3", "1", mismatch("'--' expects an Array, an Object or a String on its left, got Number (3)")},
  };
  for (const auto& c : cases)
    expect_outcome(evaluate_additive(json(c.left), "--", json(c.right)), c.outcome,
                   std::string(c.left) + " -- " + c.right);
}

// Left holds 0..199, an object and 5.0; right holds the 100 even numbers and the object with its
// keys swapped. The 100 odd numbers and 5.0 remain, 101 in all, so kept[99] is 199 and kept[100]
// is 5.0.
TEST(OperatorDifference, LargeOperandsAgreeWithEquality) {
  // Past the small-operand path, equal values must still be found, numbers
  // still compared by text and objects in any key order.
  Array left, right;
  for (int i = 0; i < 200; ++i) {
    left.push_back(json(std::to_string(i)));
    if (i % 2 == 0) right.push_back(json(std::to_string(i)));
  }
  left.push_back(json(R"({"x":1,"y":2})"));
  left.push_back(json("5.0"));
  right.push_back(json(R"({"y":2,"x":1})"));
  // Calls the difference routine directly rather than through "--".
  auto got = evaluate_difference(Value::array(left), Value::array(right));
  ASSERT_TRUE(got.ok());
  const Array& kept = got->array_items();
  ASSERT_EQ(kept.size(), 101u);
  EXPECT_EQ(compact_json(kept[0]), "1");
  EXPECT_EQ(compact_json(kept[99]), "199");
  EXPECT_EQ(compact_json(kept[100]), "5.0");
}

// Rows show * coercing a numeric String ("2" becomes 2) and ^ not being taken by this evaluator.
TEST(OperatorMultiplicative, Table) {
  struct Case {
    const char* left;
    const char* op;
    const char* right;
    Outcome outcome;
  } cases[] = {
      {"6", "*", "\"2\"", ok("12")},
      {"1", "/", "4", ok("0.25")},
      {"null", "*", "2", fails_at_runtime("expected number, got null")},
      {"2", "^", "2", fails("^")},
  };
  for (const auto& c : cases)
    expect_outcome(evaluate_multiplicative(json(c.left), c.op, json(c.right)), c.outcome,
                   std::string(c.left) + c.op + c.right);

  // Division by zero is the script's failure, whatever the dividend.
  for (const char* left : {"1", "-1", "0"}) {
    // A zero dividend fails the same way, so 0 / 0 also reports division by zero with the Runtime
    // kind.
    auto got = evaluate_multiplicative(json(left), "/", json("0"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, ErrorKind::Runtime);
    EXPECT_EQ(got.error().message, "Division by zero");
  }
  // An overflow is still no number.
  auto huge = evaluate_multiplicative(json("1e308"), "*", json("10"));
  // 1e308 * 10 overflows the double range, and the error message is the text "inf".
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message, "inf");
}

// Ordering compares Strings byte by byte ("10" < "9", and a prefix sorts first) and Numbers by
// value (1e2 > 99); mixed types and null cannot be ordered. Equality never coerces, compares
// Numbers by spelling (1 and 1.0 differ), ignores Object key order at any depth and keeps Array
// order.
TEST(OperatorComparison, Table) {
  struct Case {
    const char* left;
    const char* op;
    const char* right;
    Outcome outcome;
  } cases[] = {
      {"\"b\"", ">", "\"a\"", ok("true")},
      {"\"10\"", "<", "\"9\"", ok("true")},
      {"\"ab\"", ">", "\"a\"", ok("true")},
      {"\"\xC3\xA9\"", ">", "\"z\"", ok("true")},  // bytes, not code points of a locale
      {"2", ">=", "2", ok("true")},
      {"2", "<=", "1.5", ok("false")},
      {"1e2", ">", "99", ok("true")},
      {"1", "<", "\"2\"", mismatch("cannot compare Number (1) with String (\"2\")")},
      {"null", ">", "null", mismatch("cannot compare Null (null) with Null (null)")},
      {"2", "==", "2", ok("true")},
      {"1", "==", "1.0", ok("false")},
      {"1", "==", "\"1\"", ok("false")},
      {"null", "==", "null", ok("true")},
      {R"({"a":1,"b":[1,{"c":2,"d":3}]})", "==", R"({"b":[1,{"d":3,"c":2}],"a":1})", ok("true")},
      {R"({"a":1})", "==", R"({"a":1,"b":2})", ok("false")},
      {R"({"a":1,"b":2})", "==", R"({"a":1,"c":2})", ok("false")},
      {"[1,2]", "==", "[2,1]", ok("false")},
      {"[1,2]", "!=", "[1,2]", ok("false")},
      {"\"a\"", "!=", "\"b\"", ok("true")},
      {"1", "<>", "2", fails("<>")},
  };
  for (const auto& c : cases)
    expect_outcome(evaluate_comparison(json(c.left), c.op, json(c.right)), c.outcome,
                   std::string(c.left) + " " + c.op + " " + c.right);
}

// A sum whose result is spelled 2 must equal the written literal 2 under values_equal.
TEST(OperatorComparison, ComputedNumberEqualsWrittenOne) {
  auto sum = evaluate_additive(json("1"), "+", json("1"));
  ASSERT_TRUE(sum.ok());
  EXPECT_TRUE(values_equal(*sum, json("2")));
}

// Both ends are inclusive, the range counts down when from > to, and bounds are cut toward zero
// (1.9 to 1, -1.5 to -1). The first limit row asks for 0..14913080, 14913081 elements at 72 bytes
// each, 1073741832 bytes, 8 over the limit. The second reports 2^64 elements and 72 times that in
// bytes.
TEST(OperatorRange, Table) {
  struct Case {
    const char* from;
    const char* to;
    Outcome outcome;
  } cases[] = {
      {"3", "1", ok("[3,2,1]")},
      {"2", "2", ok("[2]")},
      {"1.9", "3.2", ok("[1,2,3]")},
      {"-1.5", "1", ok("[-1,0,1]")},
      {"\"1\"", "2", ok("[1,2]")},
      {"null", "2", fails_at_runtime("expected number, got null")},
      // Each element costs a value and its number node: 72 bytes of the 1 GiB budget.
      {"0", "14913080", fails("range of 14913081 elements would hold 1073741832 bytes, more than the value size "
                              "limit of 1 GiB (1073741824 bytes)")},
      {"-1e300", "1e300", fails("range of 18446744073709551616 elements would hold 1328165573307087716352 bytes, more than the "
                                    "value size limit of 1 GiB (1073741824 bytes)")},
  };
  // Each row is labelled "from to to".
  for (const auto& c : cases)
    expect_outcome(evaluate_range(json(c.from), json(c.to)), c.outcome, std::string(c.from) + " to " + c.to);
}

// >> puts the left value in front of an Array right; << adds the right value, an Array included as
// one nested element, to the end of an Array left.
TEST(OperatorShift, Table) {
  struct Case {
    const char* left;
    const char* op;
    const char* right;
    Outcome outcome;
  } cases[] = {
      {"1", ">>", "[2,3]", ok("[1,2,3]")},
      {"[1]", "<<", "2", ok("[1,2]")},
      {"[1]", "<<", "[2]", ok("[1,[2]]")},
      {"1", "<<", "2", mismatch("'<<' expects an Array on its left, got Number (1)")},
      {"[1]", ">>", "\"x\"", mismatch("'>>' expects an Array on its right, or a date-time and a time zone, got String (\"x\")")},
      {"1", ">>>", "2", fails(">>>")},
  };
  for (const auto& c : cases)
    expect_outcome(evaluate_shift(json(c.left), c.op, json(c.right)), c.outcome,
                   std::string(c.left) + c.op + c.right);
}

// The rows need a match to cover the whole text (xabc fails abc, a|ab fails on ab), a String
// pattern to match only equal text, a Number to be matched on its text, and a null value to give
// false without an error.
TEST(OperatorMatches, Table) {
  struct Case {
    const char* value;
    const char* pattern;
    bool want;
  } cases[] = {
      {"\"abc\"", R"re({"__kolm_regex":"a.c"})re", true},
      {"\"xabc\"", R"re({"__kolm_regex":"abc"})re", false},
      // A String is the text to match, never a pattern, whatever it spells.
      {"\"abc\"", "\"a.c\"", false},
      {"\"a.c\"", "\"a.c\"", true},
      {"\"/a/\"", "\"/a/\"", true},
      {"\"a\"", "\"/a/\"", false},
      {"\"123\"", R"re({"__kolm_regex":"^\\d+$"})re", true},
      {"\"\"", R"re({"__kolm_regex":"^\\d+$"})re", false},
      {"\"\"", R"re({"__kolm_regex":"^[0-9]*$"})re", true},
      {"\"12a\"", R"re({"__kolm_regex":"^[0-9]+$"})re", false},
      {"\"aZ9\"", R"re({"__kolm_regex":"^[A-Za-z0-9]+$"})re", true},
      {"\"a\\nb\"", R"re({"__kolm_regex":"^.*$"})re", true},
      {"\"ab\"", R"re({"__kolm_regex":"^a(b)$"})re", true},
      {"\"ab\"", R"re({"__kolm_regex":"^ab$"})re", true},
      // Leftmost-first: the first match of a|ab on "ab" is "a".
      {"\"ab\"", R"re({"__kolm_regex":"a|ab"})re", false},
      {"\"ab\"", R"re({"__kolm_regex":"ab|a"})re", true},
      {"\"a\"", R"re({"__kolm_regex":"a|ab"})re", true},
      // Repetition braces are syntax, not literal text.
      {"\"aa\"", R"re({"__kolm_regex":"a{2}"})re", true},
      {"\"a{2}\"", R"re({"__kolm_regex":"a{2}"})re", false},
      {"\"\xC3\xA9\"", R"re({"__kolm_regex":"^.$"})re", true},  // one code point, two bytes
      {"\"\"", R"re({"__kolm_regex":"x*"})re", true},
      {"\"/\"", "\"/\"", true},
      {"123", R"re({"__kolm_regex":"\\d+"})re", true},
      {"null", R"re({"__kolm_regex":".*"})re", false},
  };
  // Every row must evaluate without error; only the boolean result is compared.
  for (const auto& c : cases) {
    auto got = evaluate_matches(json(c.value), json(c.pattern));
    ASSERT_TRUE(got.ok()) << c.value << " matches " << c.pattern << ": " << got.error().display();
    EXPECT_EQ(got->as_bool(), c.want) << c.value << " matches " << c.pattern;
  }
}

// A pattern that fails to compile gives Unsupported, with a message opening "regex pattern
// /<pattern>/: " and then a non-empty detail.
TEST(OperatorMatches, BadPatternFails) {
  for (const char* pattern : {"(", "^a(b$", "a**"}) {
    auto got = simple_full_match("ab", pattern);
    ASSERT_FALSE(got.ok()) << pattern;
    EXPECT_EQ(got.error().kind, ErrorKind::Unsupported);
    std::string prefix = "regex pattern /" + std::string(pattern) + "/: ";
    // Only the fixed prefix is compared; the detail text comes from the regex library.
    EXPECT_EQ(got.error().message.substr(0, prefix.size()), prefix);
    EXPECT_GT(got.error().message.size(), prefix.size());
  }
}

// Asking again for a pattern returns the same compiled object, and a bad pattern yields nullptr
// with error filled in. Then capacity + 1 new patterns are added to fill the cache past its size.
TEST(OperatorRegexCache, CompilesOncePerPattern) {
  std::string error;
  const re2::RE2* first = cached_regex("a+b", &error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cached_regex("a+b", &error), first);
  EXPECT_EQ(cached_regex("(", &error), nullptr);
  EXPECT_FALSE(error.empty());
  // Overflowing the cache must leave lookups working.
  for (std::size_t i = 0; i <= kRegexCacheCapacity; ++i)
    ASSERT_NE(cached_regex("x" + std::to_string(i), &error), nullptr);
  // "a+b" may have been dropped and compiled again, so only that it is found and matches is
  // checked, not that the pointer equals first.
  const re2::RE2* again = cached_regex("a+b", &error);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(re2::RE2::FullMatch("aab", *again));
}

// From the rows: Strings index by character, not byte; negative indexes count from the end;
// anything out of range, however large, gives null. An index list picks each element, and for a
// String the picks are joined, one miss making the whole result null. Indexes spelled 1.0 or 1e0
// are not integers. Object positions follow pair order, keys look up by name, and a marker yields
// its first value for a key and hides its marker key.
TEST(OperatorIndexAccess, Table) {
  struct Case {
    const char* base;
    const char* index;
    Outcome outcome;
  } cases[] = {
      {"\"hello\"", "-1", ok("\"o\"")},
      {"\"hello\"", "0", ok("\"h\"")},
      {"\"abc\"", "3", ok("null")},
      {"\"abc\"", "-4", ok("null")},
      {"\"h\xC3\xA9llo\"", "1", ok("\"\xC3\xA9\"")},
      {"\"h\xC3\xA9llo\"", "-4", ok("\"\xC3\xA9\"")},
      {"\"\xE6\x97\xA5\xE6\x9C\xAC\"", "1", ok("\"\xE6\x9C\xAC\"")},
      {"\"\xE6\x97\xA5\xE6\x9C\xAC\"", "2", ok("null")},
      {"\"hello\"", "[0,4,-1]", ok("\"hoo\"")},
      {"\"hello\"", "[0,9]", ok("null")},
      {"\"abc\"", "\"x\"", mismatch("an index into a String expects an integer, got String (\"x\")")},
      {"\"abc\"", "1.0", mismatch("an index into a String expects an integer, got Number (1.0)")},
      {"[1,2,3]", "5", ok("null")},
      {"[1,2,3]", "-3", ok("1")},
      {"[1,2,3]", "99999999999999999999", ok("null")},
      {"[1,2,3]", "-99999999999999999999", ok("null")},
      {"[1,2,3]", "1.0", mismatch("an index into an Array expects an integer, got Number (1.0)")},
      {"[1,2,3]", "1e0", mismatch("an index into an Array expects an integer, got Number (1e0)")},
      {"[1,2,3]", "[2,0,7]", ok("[3,1,null]")},
      {"[1,2,3]", "[0,\"x\"]", mismatch("an index into an Array expects an integer, got String (\"x\")")},
      {R"({"a":1,"b":2})", "1", ok("2")},
      {R"({"a":1,"b":2})", "-2", ok("1")},
      {R"({"a":1,"b":2})", "2", ok("null")},
      {R"({"a":1,"b":2})", "\"b\"", ok("2")},
      {R"({"a":1})", "\"z\"", ok("null")},
      {R"({"a":1})", "true", mismatch("an index into an Object expects an integer or a String key, got Boolean (true)")},
      {kDupA12, "\"a\"", ok("1")},
      {kDupA12, "1", ok("2")},
      {kDupA12, "\"__kolm_object_pairs\"", ok("null")},
      {"5", "0", ok("null")},
      {"null", "\"a\"", ok("null")},
  };
  for (const auto& c : cases)
    expect_outcome(evaluate_index_access(json(c.base), json(c.index)), c.outcome,
                   std::string(c.base) + "[" + c.index + "]");
}

// Ends are inclusive, a reversed pair walks backward, negative bounds add the length, and
// fractions are cut (1.7 and 1.2 both give 1). Strings clamp to their length, while Arrays fill
// missing positions with null, so [1][0 to 9e18] asks for 9000000000000000001 elements at 16 bytes
// each and hits the size limit.
TEST(OperatorIndexRange, Table) {
  struct Case {
    const char* base;
    const char* from;
    const char* to;
    Outcome outcome;
  } cases[] = {
      {"\"hello\"", "1", "3", ok("\"ell\"")},
      {"\"hello\"", "3", "1", ok("\"lle\"")},
      {"\"hello\"", "-3", "-1", ok("\"llo\"")},
      {"\"hello\"", "0", "99", ok("\"hello\"")},
      {"\"hello\"", "7", "9", ok("\"\"")},
      // A bound still negative after adding the length is simply out of range.
      {"\"hello\"", "-7", "-1", ok("\"hello\"")},
      {"\"h\xC3\xA9llo\"", "0", "1", ok("\"h\xC3\xA9\"")},
      {"\"abc\"", "0", "9e18", ok("\"abc\"")},
      {"[1,2,3]", "1", "4", ok("[2,3,null,null]")},
      {"[1,2,3]", "-1", "0", ok("[3,2,1]")},
      {"[1,2,3]", "1.7", "1.2", ok("[2]")},
      {"[1]", "0", "9e18", fails("range of 9000000000000000001 elements would hold 144000000000000000016 bytes, more than the "
                                "value size limit of 1 GiB (1073741824 bytes)")},
      {R"({"a":1})", "0", "1", ok("null")},
      {"[1]", "null", "1", fails_at_runtime("expected number, got null")},
  };
  for (const auto& c : cases)
    expect_outcome(evaluate_index_range(json(c.base), json(c.from), json(c.to)), c.outcome,
                   std::string(c.base) + "[" + c.from + " to " + c.to + "]");
}

// The rows cover Boolean from any-case "true"/"false", "" and numbers; Binary from a String's
// bytes or an integer 0..255; Number from signed strings with leading zeros or exponents but no
// spaces, keeping a Number's spelling; option braces where class wraps the value in a metadata
// marker while unit and locale leave it plain; null staying null except as Key; and trimmed
// unknown type names.
TEST(OperatorCoercion, Table) {
  struct Case {
    const char* value;
    const char* type;
    Outcome outcome;
  } cases[] = {
      {"\"true\"", "Boolean", ok("true")},
      {"\"FaLsE\"", "Boolean", ok("false")},
      {"\"\"", "Boolean", ok("false")},
      {"\"yes\"", "Boolean", fails_at_runtime("cannot coerce string 'yes' to Boolean")},
      {"0", "Boolean", ok("false")},
      {"-2.5", "Boolean", ok("true")},
      {"null", "Boolean", ok("null")},
      {"[1]", "Boolean", fails_at_runtime("cannot coerce [1] to Boolean")},
      {"\"A\"", "Binary", ok(R"({"__kolm_binary":[65]})")},
      {"65", "Binary", ok(R"({"__kolm_binary":[65]})")},
      {"300", "Binary", fails_at_runtime("cannot coerce 300 to Binary")},
      {"1.5", "Binary", fails_at_runtime("cannot coerce 1.5 to Binary")},
      {R"({"__kolm_binary":[1,2]})", "Binary", ok(R"({"__kolm_binary":[1,2]})")},
      {"true", "Binary", fails_at_runtime("cannot coerce true to Binary")},
      {"\"42\"", "Number", ok("42")},
      {"\"+007\"", "Number", ok("7")},
      {"\"1.5e3\"", "Number", ok("1500")},
      {"\" 1\"", "Number", fails_at_runtime("cannot coerce string ' 1' to Number")},
      {"true", "Number", ok("1")},
      {"1.50", "Number", ok("1.50")},
      {"[1]", "Number", fails_at_runtime("cannot coerce [1] to Number")},
      {"\"5\"", "Number {unit: \"days\"}", ok("5")},
      {"1.50", "String", ok("\"1.50\"")},
      {R"({"a":[1]})", "String", ok(R"("{\"a\":[1]}")")},
      {"null", "String", ok("null")},
      {"\"x\"", "String {class: \"Foo\"}", ok(R"({"__kolm_metadata_value":"x","__kolm_metadata":{"class":"Foo"}})")},
      {"1", "String{class: 'Foo'}", ok(R"({"__kolm_metadata_value":1,"__kolm_metadata":{"class":"Foo"}})")},
      {"1", "String {locale: \"es\"}", ok("\"1\"")},
      {"null", "Key", ok("\"\"")},
      {"12", "Uri", ok("\"12\"")},
      {"[1]", "Array<Number>", ok("[1]")},
      {"null", "Array<Number>", ok("null")},
      {"\"a\"", "Array<String>", fails_at_runtime("cannot coerce \"a\" to Array<String>")},
      {"5", "Period", fails_at_runtime("cannot coerce 5 to Period")},
      {R"({"__kolm_period":true,"text":"P0D"})", "Period", ok(R"("P0D")")},
      {"1", "Foo", fails("coercion as Foo")},
      {"1", "  Foo  ", fails("coercion as Foo")},
      {"1", "", fails("coercion as ")},
      {"1", "List<String>", fails("coercion as List<String>")},
  };
  for (const auto& c : cases)
    expect_outcome(evaluate_coercion(json(c.value), c.type), c.outcome, std::string(c.value) + " as " + c.type);
}

// Options without braces, or whose braces hold only the entry n, come back empty. Keys may be
// quoted; values may use double, single or backtick quotes, with escapes such as \t decoded.
// format, locale and unit get their own fields, and other text keys such as class land in
// properties.
TEST(OperatorCoercionOptions, Extraction) {
  auto none = extract_coercion_options("String");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  auto empty = extract_coercion_options("String {n: 1}");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());

  auto full =
      extract_coercion_options(R"(String {format: "#,##0.00", class: 'x\ty', "unit": `ms`, n: 2, locale: "es"})");
  ASSERT_TRUE(full.ok()) << full.error().display();
  ASSERT_TRUE(full->has_value());
  const CoercionOptions& o = **full;
  EXPECT_EQ(o.format, "#,##0.00");
  EXPECT_EQ(o.locale, "es");
  EXPECT_EQ(o.unit, "ms");
  EXPECT_EQ(compact_json(Value::object(o.properties)), R"({"class":"x\ty"})");

  // Unbalanced braces, a literal never closed, and a backslash that swallows the closing quote are
  // each a Parse error with the exact message given.
  struct Bad {
    const char* type;
    const char* message;
  } bad[] = {
      {"String {format: \"x\"", "invalid coercion options String {format: \"x\""},
      {"String } {", "invalid coercion options String } {"},
      {"String {format: \"x}", "unterminated string literal \"x"},
      {R"(String {format: "x\"})", "dangling string escape"},
  };
  for (const auto& b : bad) {
    auto got = extract_coercion_options(b.type);
    ASSERT_FALSE(got.ok()) << b.type;
    EXPECT_EQ(got.error().kind, ErrorKind::Parse) << b.type;
    EXPECT_EQ(got.error().message, b.message) << b.type;
  }
}

// A marker counts only as an object whose single member is an Array of objects, each with a String
// key and a value member, null included. The pairs come back in order, and duplicate_object_value
// rebuilds the same marker from them. An extra member, a non-Array, a non-String key, a missing
// key or value, a non-object entry or a non-object input all give no pairs.
TEST(OperatorHooksDuplicatePairs, RecognisesOnlyWellFormedMarkers) {
  auto pairs = duplicate_object_pairs(json(R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":null}]})"));
  ASSERT_TRUE(pairs.has_value());
  ASSERT_EQ(pairs->size(), 2u);
  EXPECT_EQ((*pairs)[0].first, "a");
  EXPECT_EQ(compact_json((*pairs)[0].second), "1");
  EXPECT_TRUE((*pairs)[1].second.is_null());
  EXPECT_EQ(compact_json(duplicate_object_value(*pairs)),
            R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":null}]})");

  for (const char* text : {
           R"({"__kolm_object_pairs":[],"b":1})",
           R"({"__kolm_object_pairs":{}})",
           R"({"__kolm_object_pairs":[{"key":1,"value":1}]})",
           R"({"__kolm_object_pairs":[{"value":1}]})",
           R"({"__kolm_object_pairs":[{"key":"a"}]})",
           R"({"__kolm_object_pairs":[5]})",
           R"([1])",
       })
    EXPECT_FALSE(duplicate_object_pairs(json(text)).has_value()) << text;
}

}  // namespace
}  // namespace kolm
