// The collection functions, their lambda machinery and fast path, and the
// infix collection operators.
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <string>
#include <vector>

#include "builtins/collection_operators.hpp"
#include "builtins/lambda.hpp"
#include "engine.hpp"
#include "eval/evaluator.hpp"
#include "formats/json_reader.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Values written as JSON here stand for what the engine makes: objects
// shaped like its special values are those values.
Value json(std::string_view text) { return test_support::special(text); }

// "ok:<compact json>" or "error:<display text>", so results and failures
// compare in one string.
std::string outcome(const Result<Value>& r) {
  // Both branches yield one string, so a result and a failure can be compared with a single
  // EXPECT_EQ, and a mismatch prints the whole value or message.
  return r.ok() ? "ok:" + compact_json(r.value()) : "error:" + r.error().display();
}

std::string unsupported_text(std::string_view message) {
  return "error:" + std::string(kUnsupportedPrefix) + std::string(message);
}

// Wraps the body in a minimal script with JSON output, so each case only supplies its declarations
// and expression. The payload defaults to JSON null, which is what the map, filter and reduce
// cases on null expect to pass through.
Result<Value> run(std::string_view header, std::string_view body, std::string_view payload = "null") {
  // The header line goes between the output directive and the separator, which is where the
  // named-lambda cases put their var and fun declarations.
  std::string script = "%dw 2.0\noutput application/json\n" + std::string(header) + "\n---\n" + std::string(body);
  return execute_json(script, json(payload), false);
}

// Turns the lambda fast path off for as long as the object lives. The tests use it to get the
// general evaluator's answer for the same lambda and data.
struct FastPathOff {
  // The setter's return value is kept, so the destructor restores whatever setting was active
  // before, not simply true. Nested or repeated uses therefore leave the global flag as they found
  // it.
  bool previous = set_lambda_fast_path_enabled(false);
  ~FastPathOff() { set_lambda_fast_path_enabled(previous); }
};

// Whether the dispatcher already hands infix collection operators to this
// module; scripts that nest them are checked only then.
bool infix_wired() {
  // Probes with the smallest infix map. A failing result means the dispatcher does not yet
  // evaluate infix collection operators, so tests that need nested infix forms skip or narrow what
  // they compare.
  auto r = evaluate_expression_scoped("[1] map $", Value(), Scope());
  return r.ok();
}

// An infix expression evaluated as the dispatcher's collection rows do.
Result<Value> infix(std::string_view text, const Value& payload = Value(), const Scope& scope = Scope()) {
  // A sequence operator around a collection operator, as in "[0] ++ payload map $", is passed
  // whole to the evaluator instead of being split here at the collection keyword.
  if (split_sequence_around_collection_operator(text)) return evaluate_expression_scoped(text, payload, scope);
  auto split = split_top_level_collection_operator(text);
  // Text with no top-level keyword becomes an unsupported error rather than being evaluated some
  // other way.
  if (!split) return unsupported("no collection operator in " + std::string(text));
  // Only the left operand is evaluated before the operator runs. A failure there is returned at
  // once, as the "(1 / 0) map $" case expects.
  Value left = KOLM_TRY(evaluate_expression_scoped(split->left, payload, scope));
  // The right operand is passed as source text, not as a value. The operator decides how to read
  // it, as a lambda, a $-shorthand body or an operand it skips, as the wait cases show.
  return evaluate_collection_operator(std::move(left), split->op, split->right, payload, scope);
}

// One script case: the body expression, the payload as JSON text, and the expected outcome string
// in the form outcome produces.
struct Case {
  const char* body;
  const char* payload;
  std::string want;
};

// Every case shares one header. The body is streamed with each failure, so a failing row in a
// table can be identified.
void expect_cases(std::string_view header, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(run(header, c.body, c.payload)), c.want) << c.body;
}

std::string ok(const char* json_text) { return std::string("ok:") + json_text; }

// ---------------------------------------------------------------------------
// parse_lambda

TEST(ParseLambda, ParametersDefaultsTypesAndBodies) {
  // One expected parse: the parameter names in order, each default's source text, and the body
  // text left after the arrow.
  struct Want {
    const char* text;
    std::vector<std::string> names;
    std::vector<std::string> defaults;  // "" for none
    const char* body;
  };
  const std::vector<Want> cases = {
      {"(item, index) -> item.a", {"item", "index"}, {"", ""}, "item.a"},
      {"item -> item.a", {"item"}, {""}, "item.a"},
      {"$.a", {}, {}, "$.a"},
      {"((x) -> x + 1)", {"x"}, {""}, "x + 1"},
      {"(item, acc = {a: 1}) -> acc", {"item", "acc"}, {"", "{a: 1}"}, "acc"},
      {"(x: Number, acc: Number = 0) -> x", {"x", "acc"}, {"", "0"}, "x"},
      {"() -> 1", {}, {}, "1"},
      // An arrow that belongs to a lambda inside the body.
      {"$.xs map (i) -> i", {}, {}, "$.xs map (i) -> i"},
  };
  for (const Want& w : cases) {
    // A text with no arrow at the top level, such as "$.a", comes back with no parameters and the
    // whole text as the body. The last case shows that an arrow inside a nested lambda does not
    // count.
    ParsedLambda l = parse_lambda(w.text);
    ASSERT_EQ(l.params.size(), w.names.size()) << w.text;
    for (std::size_t i = 0; i < l.params.size(); ++i) {
      EXPECT_EQ(l.params[i].name, w.names[i]) << w.text;
      // An absent default and a default written as "" cannot be told apart here, so the table must
      // not use an empty default on purpose.
      EXPECT_EQ(l.params[i].default_text.value_or(""), w.defaults[i]) << w.text;
    }
    EXPECT_EQ(l.body, w.body) << w.text;
  }
}

TEST(ParseLambda, SimplePathsOnlyUnderTheLambdaNames) {
  // One expected result of parse_simple_path: whether it parses, whether it names the index, and
  // how many steps follow the root.
  struct Want {
    const char* text;
    bool parsed;
    bool is_index;
    std::size_t steps;
  };
  const std::vector<Want> cases = {
      {"x", true, false, 0},      {"$", true, false, 0},         {"i", true, true, 0},
      {"$$", true, true, 0},      {"x.a.b", true, false, 2},     {"$.a[0].b", true, false, 3},
      {"x[12]", true, false, 1},  {"xy.a", false, false, 0},     {"y.a", false, false, 0},
      {"x.", false, false, 0},    {"x[-1]", false, false, 0},    {"x[+1]", false, false, 0},
      {"x[01]", false, false, 0}, {"x.first-name", false, false, 0}, {"x.@id", false, false, 0},
      {"$$.a", false, false, 0},  {"x .a", false, false, 0},
  };
  for (const Want& w : cases) {
    // The second argument is the element name and the third the index name. "$" counts as the
    // element and "$$" as the index. "$.a[0].b" counts three steps: field a, index 0 and field b.
    auto p = parse_simple_path(w.text, "x", "i");
    ASSERT_EQ(p.has_value(), w.parsed) << w.text;
    // Rejected texts have nothing left to check, so the loop moves on after the has_value check.
    if (!p) continue;
    EXPECT_EQ(p->is_index, w.is_index) << w.text;
    EXPECT_EQ(p->steps.size(), w.steps) << w.text;
  }
  // Parameter names the evaluator reads as something else are not paths.
  EXPECT_FALSE(parse_simple_path("payload.a", "payload", "$$"));
  EXPECT_FALSE(parse_simple_path("null", "null", "$$"));
  EXPECT_FALSE(parse_simple_path("a.b", "a", "a"));
}

// ---------------------------------------------------------------------------
// Fast path: the same result as the general evaluator, whatever the data

// Elements of every shape the paths below walk into: missing fields, arrays
// where objects are expected, strings, XML-style repeated elements,
// duplicate-key objects, metadata wrappers.
constexpr const char* kMixedPayload = R"([
  {"id": 1, "name": "ann", "active": true, "price": 12, "tags": ["a", "b"],
   "items": [{"name": "p", "price": 5, "tags": ["t"]}, {"name": "q", "price": 20}], "k": "x"},
  {"id": 2, "active": "true", "price": "15", "items": [], "tags": "ab"},
  {"id": 3, "name": null, "active": false, "price": 3, "items": [{"price": 11, "name": "r"}, {"price": "7"}]},
  {"items": {"name": "not-an-array", "price": 50}},
  {"items": [{"name": "s", "price": 30}, [1, 2], "str", null]},
  {"name": {"__kolm_xml_list": [{"first": "a"}, {"first": "b"}]}, "items": {"__kolm_xml_list": [{"price": 40}]}},
  {"__kolm_object_pairs": [{"key": "name", "value": "one"}, {"key": "name", "value": "two"}]},
  {"__kolm_metadata_value": {"name": "wrapped"}, "__kolm_metadata": {"class": "x"}},
  [{"name": "nested"}, {"name": "array"}],
  "straße",
  12.50,
  true,
  null
])";

// One lambda checked against the general evaluator: its text, and whether PreparedLambda is
// expected to take the fast path for it.
struct FastCase {
  const char* lambda;
  bool fast;  // whether the fast path takes the body at all
  // The general reading of the body uses infix operators, which only the
  // wired dispatcher evaluates (the prefix spelling is checked below).
  bool infix = false;
};

TEST(FastPath, AgreesWithTheGeneralEvaluatorOnEveryElement) {
  const std::vector<FastCase> cases = {
      {"(x) -> x", true},
      {"$", true},
      {"(x) -> x.name", true},
      {"$.name", true},
      {"(x) -> x.name.first", true},
      {"(x) -> x.items.name", true},  // a field step on an array selects from each element
      {"(x) -> x.items.price", true},
      {"(x) -> x.items[0]", true},
      {"(x) -> x.items[1].name", true},
      {"(x) -> x.items[0].tags[0]", true},
      {"(x) -> x[0]", true},
      {"(x) -> x[0].name", true},
      {"(x) -> x.tags[1]", true},
      {"(x) -> x.items[0][1]", true},
      {"(x) -> x[0][0]", true},
      {"(x, i) -> i", true},
      {"(x) -> $$", true},
      {"(x, i) -> $$", true},
      {"(x) -> $.id", true},
      {"(x) -> upper(x.name)", true},
      {"(x) -> upper(x.tags)", true},
      {"(x) -> upper(x.name default \"n/a\")", true},
      {"(x) -> upper(x.name default 'n/a')", true},
      {"(x) -> x.active == true", true},
      {"(x) -> x.active == false", true},
      {"(x) -> {id: x.id, \"full name\": x.name, 'n': $$}", true},
      {"(x) -> {id: x.id, inner: {first: x.items[0].name, up: upper(x.k)}}", true},
      {"(x) -> {}", true},
      {"(x) -> {a: x.id,}", true},
      {"(x) -> sum(x.items map (i) -> i.price)", true, true},
      {"(x) -> sum(x.items map $.price)", true, true},
      {"(x) -> (x.items filter (i) -> i.price > 10) map (y) -> y.name", true, true},
      {"(x) -> (x.items filter (i) -> i.price >= 11) map (y) -> $$", true, true},
      {"(x) -> (x.items filter $.price != 5) map $.name", true, true},
      // Bodies the fast parser leaves to the general path.
      {"(x) -> x.name default \"n/a\"", false},
      {"(x) -> upper(x.name default \"a\\tb\")", false},
      {"(x) -> {(x.k): x.id}", false},
      {"(x) -> {a: x.id, a: x.name}", false},
      {"(x) -> x.active == true and x.id", false},
      {"(x) -> x[-1]", false},
      {"(x, x) -> x.id", false},
  };
  // Each lambda runs over every element of the mixed payload. The payload is also passed as the
  // script payload, so a "$.id" outside the element still has data to read.
  Value payload = json(kMixedPayload);
  const bool wired = infix_wired();
  for (const FastCase& c : cases) {
    // Preparing the lambda separately checks the fast/general decision on its own, apart from
    // whether the results match.
    PreparedLambda prepared(c.lambda, payload, Scope());
    EXPECT_EQ(prepared.is_fast(), c.fast) << c.lambda;
    // For infix-bodied cases the fast classification above is still checked. Only the result
    // comparison is skipped when the dispatcher cannot run the general reading.
    if (c.infix && !wired) continue;
    // Each element on its own, so that one element's error does not hide
    // the others.
    for (const Value& element : payload.array_items()) {
      // A one-element array makes the lambda run exactly once, with index 0. So "(x, i) -> i" and
      // "$$" yield [0] for every element, and one element's error cannot hide another's result.
      Value one = Value::array({element});
      std::string fast = outcome(collection_map(one, c.lambda, payload, Scope()));
      std::string general;
      {
        // The inner block ends FastPathOff's lifetime right after the general run, so the next
        // element's fast run really uses the fast path again.
        FastPathOff off;
        general = outcome(collection_map(one, c.lambda, payload, Scope()));
      }
      // Whole outcome strings are compared, so error text must match as well as successful values.
      EXPECT_EQ(fast, general) << c.lambda << " on " << compact_json(element);
    }
  }
}

// The compound fast forms against the same computation in prefix form, which
// the fast parser does not take.
TEST(FastPath, CompoundFormsAgreeWithTheirPrefixSpelling) {
  // The same computation written two ways: the infix compound form the fast parser takes, and the
  // prefix call form it leaves to the general evaluator.
  struct Pair {
    const char* fast;
    const char* general;
  };
  const std::vector<Pair> cases = {
      {"(x) -> sum(x.items map (i) -> i.price)", "(x) -> sum(map(x.items, (i) -> i.price))"},
      {"(x) -> (x.items filter (i) -> i.price > 10) map (y) -> y.name",
       "(x) -> map(filter(x.items, (i) -> i.price > 10), (y) -> y.name)"},
      // The map lambda counts positions in the filtered array.
      {"(x) -> (x.items filter (i) -> i.price > 5) map (y) -> $$",
       "(x) -> map(filter(x.items, (i) -> i.price > 5), (y, n) -> n)"},
  };
  Value payload = json(kMixedPayload);
  // Elements the fast path hands back to the general path (those where the
  // general path fails) read the body's infix operators through the
  // dispatcher, so without it only the elements computed fast are compared.
  const bool wired = infix_wired();
  for (const Pair& p : cases) {
    // Both classifications are asserted first, so a match below really compares the fast path with
    // the general path, not one path with itself.
    EXPECT_TRUE(PreparedLambda(p.fast, payload, Scope()).is_fast()) << p.fast;
    EXPECT_FALSE(PreparedLambda(p.general, payload, Scope()).is_fast()) << p.general;
    for (const Value& element : payload.array_items()) {
      Value one = Value::array({element});
      auto fast = collection_map(one, p.fast, payload, Scope());
      // A fast result that failed would be handed to the general path, which needs the dispatcher
      // for these infix bodies. Without it, such elements are not compared.
      if (!fast.ok() && !wired) continue;
      EXPECT_EQ(outcome(fast), outcome(collection_map(one, p.general, payload, Scope())))
          << p.fast << " on " << compact_json(element);
    }
  }
}

// Worked results on small payloads. upper maps "straße" to "STRASSE". "true" as a string is not
// equal to true. Summing 1.5 and 2.5 gives 4, and an empty items array sums to 0.
TEST(FastPath, KnownResults) {
  const std::vector<Case> cases = {
      {"map(payload, (x) -> x.name)", R"([{"name": "a"}, {}, 3])", ok(R"(["a",null,null])")},
      {"map(payload, (x) -> x[0])", "[[1], [2]]", ok("[1,2]")},
      {"map(payload, (x) -> x[5])", "[[1], [2]]", ok("[null,null]")},
      {"map(payload, (x) -> upper(x.name))", R"([{"name": "straße"}, {"name": null}, {}])",
       ok(R"(["STRASSE",null,null])")},
      {"map(payload, (x) -> upper(x.name default \"n/a\"))", R"([{"name": "b"}, {}])", ok(R"(["B","N/A"])")},
      {"map(payload, (x) -> x.active == true)", R"([{"active": true}, {"active": "true"}, {}])",
       ok("[true,false,false]")},
      {"map(payload, (x) -> {id: x.id, \"full name\": x.name})", R"([{"id": 1, "name": "a"}])",
       ok(R"([{"id":1,"full name":"a"}])")},
      {"map(payload, (x) -> x.items.name)", R"([{"items": [{"name": "a"}, {"name": "b"}]}])",
       ok(R"([["a","b"]])")},
      {"map(payload, (x) -> sum(x.items map (i) -> i.p))", R"([{"items": [{"p": 1.5}, {"p": 2.5}]}, {"items": []}])",
       ok("[4,0]")},
      {"map(payload, (x) -> (x.items filter (i) -> i.price > 10) map (y) -> y.name)",
       R"([{"items": [{"price": 5, "name": "a"}, {"price": 12, "name": "b"}]}])", ok(R"([["b"]])")},
  };
  expect_cases("", cases);
}

TEST(FastPath, RebindingUpperOrSumKeepsTheGeneralPath) {
  // A non-function value bound in the scope under upper must make PreparedLambda refuse the fast
  // path, because the fast form's call to upper would no longer mean the built-in.
  Value payload = json(R"([{"name": "a"}])");
  Scope scope;
  scope.bind("upper", json(R"({"not": "a function"})"));
  EXPECT_FALSE(PreparedLambda("(x) -> upper(x.name)", payload, scope).is_fast());
  // The same lambda with an empty scope is fast, so the refusal above comes from the binding
  // alone.
  EXPECT_TRUE(PreparedLambda("(x) -> upper(x.name)", payload, Scope()).is_fast());
  // A lambda bound to the name takes the call, fast path or not.
  EXPECT_EQ(outcome(run("var upper = (s) -> \"<\" ++ s ++ \">\"", "map(payload, (x) -> upper(x.name))",
                        R"([{"name": "a"}])")),
            ok(R"(["<a>"])"));
}

// ---------------------------------------------------------------------------
// The functions

TEST(CollectionFunctions, MapFilterFlatMap) {
  // Inputs that are not collections pass through: map on null, a string or an object gives null.
  // filter on a string keeps characters. In "añbc", i > 2 keeps only index 3, "c", so ñ counts as
  // one position. filter $ keeps 0, "" and [] and drops null and false.
  const std::vector<Case> cases = {
      {"map(payload, $ * 2)", "[1, 2, 3]", ok("[2,4,6]")},
      {"map(payload, (v, i) -> i)", "[\"a\", \"b\"]", ok("[0,1]")},
      {"map(payload, $$)", "[\"a\", \"b\"]", ok("[0,1]")},
      {"map(payload, $.id)", R"([{"id": 7}, {"id": 8}])", ok("[7,8]")},
      {"map(payload, $)", "null", ok("null")},
      {"map(payload, $)", "\"abc\"", ok("null")},
      {"map(payload, $)", "{\"a\": 1}", ok("null")},
      {"map(payload, $)", "[]", ok("[]")},
      {"filter(payload, $ != \"l\")", "\"hello\"", ok("\"heo\"")},
      {"filter(payload, (c, i) -> i > 2)", "\"añbc\"", ok("\"c\"")},
      {"filter(payload, $)", R"([0, "", null, false, []])", ok(R"([0,"",[]])")},
      {"filter(payload, $ > 1)", "null", ok("null")},
      {"filter(payload, $ > 1)", "5", ok("null")},
      {"flatMap(payload, $)", "[[1, 2], null, 3]", ok("[1,2,3]")},
      {"flatMap(payload, (x, i) -> [x, i])", "[\"a\", \"b\"]", ok(R"(["a",0,"b",1])")},
      {"flatMap(payload, $)", "{}", ok("null")},
  };
  expect_cases("", cases);
}

TEST(CollectionFunctions, ReduceWithAndWithoutInitialAccumulator) {
  // Without a default accumulator the first element seeds it: [1, 2, 3] gives 1+2=3, then 3+3=6.
  // With acc = 10 it gives 10+1+2+3=16. On "abc", c ++ acc builds "a", then "ba", then "cba".
  const std::vector<Case> cases = {
      {"reduce(payload, ($ + $$))", "[1, 2, 3]", ok("6")},
      {"reduce(payload, (item, acc = 10) -> acc + item)", "[1, 2, 3]", ok("16")},
      {"reduce(payload, (item, acc = 10) -> acc)", "[]", ok("10")},
      {"reduce(payload, $)", "[]", ok("null")},
      {"reduce(payload, (item, acc) -> acc)", "[5]", ok("5")},
      {"reduce(payload, (item, acc = []) -> acc ++ [item * 2])", "[1, 2]", ok("[2,4]")},
      {"reduce(payload, (c, acc = \"\") -> c ++ acc)", "\"abc\"", ok("\"cba\"")},
      {"reduce(payload, (c, acc) -> acc ++ \"-\" ++ c)", "\"abc\"", ok("\"a-b-c\"")},
      {"reduce(payload, $)", "{\"a\": 1}", ok("null")},
      {"reduce(payload, (item, acc = 1 / 0) -> acc)", "[1]", "error:Division by zero"},
  };
  expect_cases("", cases);
}

TEST(CollectionFunctions, PredicatesAndSearches) {
  // On a string, every gives false, while on null and on an empty array it gives true. indexWhere
  // returns -1 when nothing matches. splitWhere puts everything in l when nothing matches.
  const std::vector<Case> cases = {
      {"some(payload, $ > 2)", "[1, 3]", ok("true")},
      {"some(payload, $ > 5)", "[1, 3]", ok("false")},
      {"some(payload, $ > 0)", "[]", ok("false")},
      {"some(payload, $ > 0)", "null", ok("false")},
      {"every(payload, $ > 0)", "[1, 3]", ok("true")},
      {"every(payload, $ > 1)", "[1, 3]", ok("false")},
      // Nothing fails the condition.
      {"every(payload, $ > 0)", "[]", ok("true")},
      {"every(payload, $ > 0)", "null", ok("true")},
      {"every(payload, $ > 0)", "\"x\"", ok("false")},
      {"countBy(payload, $ > 1)", "[1, 2, 3]", ok("2")},
      {"countBy(payload, $)", "{}", ok("null")},
      {"indexWhere(payload, $ == \"b\")", "[\"a\", \"b\"]", ok("1")},
      {"indexWhere(payload, $ == \"z\")", "[\"a\", \"b\"]", ok("-1")},
      {"firstWith(payload, $.ok)", R"([{"ok": false, "n": 1}, {"ok": true, "n": 2}])", ok(R"({"ok":true,"n":2})")},
      {"firstWith(payload, $ > 9)", "[1]", ok("null")},
      {"takeWhile(payload, $ < 3)", "[1, 2, 3, 1]", ok("[1,2]")},
      {"takeWhile(payload, $ < 3)", "null", ok("null")},
      {"dropWhile(payload, $ < 3)", "[1, 2, 3, 1]", ok("[3,1]")},
      {"dropWhile(payload, $ < 9)", "[1, 2]", ok("[]")},
      {"partition(payload, $ > 1)", "[1, 2, 3, 0]", ok(R"({"success":[2,3],"failure":[1,0]})")},
      {"splitWhere(payload, $ > 1)", "[1, 2, 3]", ok(R"({"l":[1],"r":[2,3]})")},
      {"splitWhere(payload, $ > 5)", "[1, 2]", ok(R"({"l":[1,2],"r":[]})")},
  };
  expect_cases("", cases);
}

TEST(CollectionFunctions, SumBy) {
  // Elements are coerced to numbers: "2" plus true gives 3. A null element or the string "x" fails
  // the whole call. 1e308 + 1e308 overflows to infinity, which the JSON output then refuses.
  const std::vector<Case> cases = {
      {"sumBy(payload, (x) -> x.a)", R"([{"a": 1.5}, {"a": 2.5}])", ok("4")},
      {"sumBy(payload, $)", "[]", ok("0")},
      {"sumBy(payload, $)", "[\"2\", true]", ok("3")},
      {"sumBy(payload, (x) -> x.a)", R"([{"a": 1}, {}])", "error:expected a Number, got Null (null)"},
      {"sumBy(payload, $)", "[\"x\"]", "error:cannot coerce string 'x' to Number"},
      {"sumBy(payload, $)", "[1e308, 1e308]", "error:Invalid JSON value: inf"},
      {"sumBy(payload, $)", "null", ok("null")},
  };
  expect_cases("", cases);
}

TEST(CollectionFunctions, IndexFunctions) {
  // Counts are coerced and truncated: 2.9 takes two elements and "2" takes two. A negative take
  // gives [], while a negative drop keeps everything. slice with start after end, or past the end,
  // gives []. take on a string gives null.
  const std::vector<Case> cases = {
      {"take(payload, 2.9)", "[1, 2, 3]", ok("[1,2]")},
      {"take(payload, -1)", "[1, 2, 3]", ok("[]")},
      {"take(payload, 10)", "[1, 2, 3]", ok("[1,2,3]")},
      {"take(payload, 1)", "\"abc\"", ok("null")},
      {"take(payload, \"x\")", "[1]", "error:cannot coerce string 'x' to Number"},
      {"take(payload, \"2\")", "[1, 2, 3]", ok("[1,2]")},
      {"drop(payload, 1)", "[1, 2, 3]", ok("[2,3]")},
      {"drop(payload, 5)", "[1, 2, 3]", ok("[]")},
      {"drop(payload, -3)", "[1, 2]", ok("[1,2]")},
      {"slice(payload, 1, 10)", "[1, 2, 3, 4]", ok("[2,3,4]")},
      {"slice(payload, 2, 1)", "[1, 2, 3]", ok("[]")},
      {"slice(payload, 7, 9)", "[1, 2, 3]", ok("[]")},
      {"slice(payload, 0, 2)", "null", ok("null")},
      {"splitAt(payload, 5)", "[1, 2, 3]", ok(R"({"l":[1,2,3],"r":[]})")},
      {"splitAt(payload, 1)", "[1, 2, 3]", ok(R"({"l":[1],"r":[2,3]})")},
      {"splitAt(payload, 1)", "{}", ok("null")},
  };
  expect_cases("", cases);
}

TEST(CollectionFunctions, LambdaErrorsStopTheWalk) {
  const std::vector<Case> cases = {
      {"map(payload, (x) -> x / 0)", "[1, 2]", "error:Division by zero"},
      {"filter(payload, (x) -> x / 0)", "[1]", "error:Division by zero"},
      {"map(payload, (x) -> )", "[1]", "error:DataWeave parse error: expected an expression, found ')'"},
      // Only evaluated elements can fail: `some` stops at the first true.
      {"some(payload, (x) -> x == 1 or x / 0)", "[1, 0]", ok("true")},
  };
  expect_cases("", cases);
}

TEST(CollectionFunctions, LambdasGivenByName) {
  // A named-lambda case also carries the header that declares the function or variable passed by
  // name.
  struct NamedCase {
    const char* header;
    const char* body;
    const char* payload;
    std::string want;
  };
  const std::vector<NamedCase> cases = {
      {"var f = (x) -> x * 2", "map(payload, f)", "[1, 2]", ok("[2,4]")},
      {"var f = (x, i) -> i", "map(payload, f)", "[\"a\", \"b\"]", ok("[0,1]")},
      {"fun double(x) = x * 2", "map(payload, double)", "[1, 2]", ok("[2,4]")},
      {"fun big(x) = x > 1", "filter(payload, big)", "[1, 2, 3]", ok("[2,3]")},
      {"var add = (item, acc = 100) -> acc + item", "reduce(payload, add)", "[1, 2]", ok("103")},
      {"var add = (item, acc) -> acc + item", "reduce(payload, add)", "[1, 2]", ok("3")},
      {"fun add(item, acc = 10) = acc + item", "reduce(payload, add)", "[1, 2]", ok("13")},
      {"var f = (x) -> x.a", "sumBy(payload, f)", R"([{"a": 1}, {"a": 2}])", ok("3")},
      {"var g = (x) -> x * 3\nvar f = g", "map(payload, f)", "[1]", ok("[3]")},
      // A variable holding data is no function.
      {"var k = 5", "map(payload, k)", "[1, 2]", "error:expected a function, got 5"},
  };
  for (const NamedCase& c : cases) EXPECT_EQ(outcome(run(c.header, c.body, c.payload)), c.want) << c.body;
}

TEST(CollectionFunctions, LambdaBodiesSeeTheCallerScopeWithoutChangingIt) {
  // Lambda bodies read caller variables such as k. A parameter named like an outer variable hides
  // it only inside the body, so b still reads 100.
  EXPECT_EQ(outcome(run("var k = 10", "map(payload, (x) -> x + k)", "[1, 2]")), ok("[11,12]"));
  // The parameter shadows the outer name inside the body only.
  EXPECT_EQ(outcome(run("var x = 100", "{a: map(payload, (x) -> x), b: x}", "[1]")), ok(R"({"a":[1],"b":100})"));
  // Nested lambdas: the inner $ is the inner element.
  EXPECT_EQ(outcome(run("", "map(payload, (row) -> map(row, $ + row[0]))", "[[1, 2], [10]]")),
            ok("[[2,3],[20]]"));
}

// ---------------------------------------------------------------------------
// Infix operators

TEST(CollectionOperators, SplitsAtTheRightmostKeywordBeforeAnArrow) {
  // One expected split: left operand text, keyword and right operand text. A nullptr left means no
  // split is expected.
  struct Want {
    const char* text;
    const char* left;  // nullptr: no split
    const char* op;
    const char* right;
  };
  const std::vector<Want> cases = {
      {"payload filter $.age > 18 map $.name", "payload filter $.age > 18", "map", "$.name"},
      {"payload map (x) -> x.items filter (i) -> i.ok", "payload", "map", "(x) -> x.items filter (i) -> i.ok"},
      {"payload map(x) -> x.id", "payload", "map", "(x) -> x.id"},
      {"(payload map (x) -> x.a) filter $ > 1", "(payload map (x) -> x.a)", "filter", "$ > 1"},
      {"map(payload, f)", nullptr, nullptr, nullptr},
      {"payload.map", nullptr, nullptr, nullptr},
      {"\"a map b\"", nullptr, nullptr, nullptr},
      {"payload map", nullptr, nullptr, nullptr},
  };
  for (const Want& w : cases) {
    auto split = split_top_level_collection_operator(w.text);
    ASSERT_EQ(split.has_value(), w.left != nullptr) << w.text;
    if (!split) continue;
    EXPECT_EQ(split->left, w.left) << w.text;
    EXPECT_EQ(split->op, w.op) << w.text;
    EXPECT_EQ(split->right, w.right) << w.text;
  }
}

TEST(CollectionOperators, SequenceOperatorBeforeTheArrow) {
  // One expected split at a ++ or -- operator: left text, operator and right text.
  struct Want {
    const char* text;
    const char* left;
    const char* op;
    const char* right;
  };
  const std::vector<Want> cases = {
      {"[0] ++ payload map $ + 1", "[0]", "++", "payload map $ + 1"},
      {"payload map $ ++ [9]", "payload map $", "++", "[9]"},
      {"[1] ++ [2] ++ xs map $", "[1] ++ [2]", "++", "xs map $"},
      {"xs -- [1] map $", "xs", "--", "[1] map $"},
      {"payload map (x) -> x ++ [1]", nullptr, nullptr, nullptr},
      {"\"a ++ b\" map $", nullptr, nullptr, nullptr},
      {"++ xs", nullptr, nullptr, nullptr},
  };
  for (const Want& w : cases) {
    auto split = split_top_level_sequence_operator_before_arrow(w.text);
    ASSERT_EQ(split.has_value(), w.left != nullptr) << w.text;
    if (!split) continue;
    EXPECT_EQ(split->left, w.left) << w.text;
    EXPECT_EQ(split->op, w.op) << w.text;
    EXPECT_EQ(split->right, w.right) << w.text;
  }
}

TEST(CollectionOperators, EveryKeywordOfThisGroup) {
  // Three elements; the middle one fails $.ok, so the true/false partitions and the while-forms
  // can be told apart.
  Value payload = json(R"([{"id": 1, "ok": true}, {"id": 2, "ok": false}, {"id": 3, "ok": true}])");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"payload map (x) -> x.id", ok("[1,2,3]")},
      {"payload map(x) -> x.id", ok("[1,2,3]")},
      {"payload map $.id + $$", ok("[1,3,5]")},
      {"payload flatMap [$.id, $.id]", ok("[1,1,2,2,3,3]")},
      {"payload reduce (x, acc = 0) -> acc + x.id", ok("6")},
      {"payload some $.id > 2", ok("true")},
      {"payload every $.id > 2", ok("false")},
      {"payload countBy $.ok", ok("2")},
      {"payload sumBy $.id", ok("6")},
      {"payload indexWhere (x) -> x.id == 2", ok("1")},
      {"payload firstWith $.id > 1", ok(R"({"id":2,"ok":false})")},
      {"payload takeWhile $.ok", ok(R"([{"id":1,"ok":true}])")},
      {"payload dropWhile $.ok", ok(R"([{"id":2,"ok":false},{"id":3,"ok":true}])")},
      {"payload partition $.ok", ok(R"({"success":[{"id":1,"ok":true},{"id":3,"ok":true}],"failure":[{"id":2,"ok":false}]})")},
      {"payload splitWhere (x) -> x.id == 2", ok(R"({"l":[{"id":1,"ok":true}],"r":[{"id":2,"ok":false},{"id":3,"ok":true}]})")},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(infix(text, payload)), want) << text;
}

TEST(CollectionOperators, ThenOnNullFailIfWait) {
  // then passes null through without calling the lambda. onNull replaces null and leaves other
  // values alone. failIf fails when the check holds, and a non-boolean check like "x" fails too.
  // wait returns its left operand and does not evaluate the right one, so even 1 / 0 there
  // succeeds.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"null then (x) -> x + 1", ok("null")},
      {"5 then (x) -> x + 1", ok("6")},
      {"5 then $ * 2", ok("10")},
      {"null onNull \"none\"", ok("\"none\"")},
      {"5 onNull \"none\"", ok("5")},
      {"null onNull (x) -> x", ok("null")},
      {"3 failIf $ > 5", ok("3")},
      {"3 failIf (x) -> x > 5", ok("3")},
      {"7 failIf $ > 5", "error:failIf: the check holds for 7"},
      {"7 failIf (x) -> x > 5", "error:failIf: the check holds for 7"},
      {"3 failIf \"x\"", "error:failIf: the check holds for 3"},
      {"payload wait 1000", ok("[1]")},
      {"payload wait (1 / 0)", ok("[1]")},
  };
  Value payload = json("[1]");
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(infix(text, payload)), want) << text;
}

TEST(CollectionOperators, LeftOperandErrorsAndNonCollections) {
  // The left operand's error is returned without the operator running.
  EXPECT_EQ(outcome(infix("(1 / 0) map $")), "error:Division by zero");
  // Non-collection and empty left operands follow the function forms: null maps to null, and every
  // on [] is true while some on [] is false.
  EXPECT_EQ(outcome(infix("null map $")), ok("null"));
  EXPECT_EQ(outcome(infix("[] every $ > 0")), ok("true"));
  EXPECT_EQ(outcome(infix("[] some $ > 0")), ok("false"));
  EXPECT_EQ(outcome(infix("\"hello\" filter $ != \"l\"")), ok("\"heo\""));
}

// Scripts that nest infix operators inside lambda bodies go through the
// dispatcher, so they are checked once it hands these forms over.
TEST(CollectionOperators, ThroughTheDispatcher) {
  // Each row nests infix operators or mixes them with ++ and --, which only the dispatcher
  // resolves. In "[1, 2] ++ [3] map $ * 10" the map applies to [3] only, giving [1,2,30].
  if (!infix_wired()) GTEST_SKIP() << "dispatcher rows for collection operators not wired yet";
  const std::vector<Case> cases = {
      {"payload map (x) -> x.a filter $ > 1", R"([{"a": [1, 2, 3]}, {"a": [0]}])", ok("[[2,3],[]]")},
      {"(payload map (x) -> x.a) filter $ > 1", R"([{"a": 1}, {"a": 2}])", ok("[2]")},
      {"payload map (x) -> id: x.id", R"([{"id": 1}, {"id": 2}])", ok(R"([{"id":1},{"id":2}])")},
      {"[1, 2, 3] map $ * 2 filter $ > 2", "null", ok("[4,6]")},
      {"[0] ++ [1, 2] map $ * 10", "null", ok("[0,10,20]")},
      {"[1, 2] map $ * 10 ++ [0]", "null", ok("[10,20,0]")},
      {"\"a map b\"", "null", ok("\"a map b\"")},
      {"payload map (x) -> sum(x.items map (i) -> i.p)", R"([{"items": [{"p": 1}, {"p": 2}]}])", ok("[3]")},
      {"payload map (x) -> (x.items filter (i) -> i.p > 1) map (y) -> y.p", R"([{"items": [{"p": 1}, {"p": 2}]}])",
       ok("[[2]]")},
      {"payload filter $.ok map $.id", R"([{"id": 1, "ok": true}, {"id": 2}])", ok("[1]")},
      {"payload takeWhile $.ok map $.id", R"([{"id": 1, "ok": true}, {"id": 2}])", ok("[1]")},
      {"[10, 20, 30] -- [2] map $ * 10", "null", ok("[10,30]")},
      {"[1, 2] ++ [3] map $ * 10", "null", ok("[1,2,30]")},
      {"3 failIf $ > 5", "null", ok("3")},
  };
  expect_cases("", cases);
}

}  // namespace
}  // namespace kolm
