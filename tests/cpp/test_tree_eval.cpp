// The tree evaluator against the text evaluator: every expression case of
// tests/cases and a table of each construct must give the same value (its
// compact display, markers included), or fail with the same kind of error, wherever the tree evaluator
// answers at all.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/registry.hpp"
#include "core/interrupt.hpp"
#include "engine.hpp"
#include "eval/nested.hpp"
#include "eval/tree_eval.hpp"
#include "formats/output.hpp"
#include "value/text.hpp"
#include "test_support.hpp"

namespace kolm {
namespace {

using test_support::json;

struct Outcome {
  bool answered = true;  // false: the tree evaluator does not run this yet
  bool ok = false;
  std::string text;      // rendered JSON, or the error's display
  ErrorKind kind = ErrorKind::Runtime;
};

Outcome rendered(Result<Value> r) {
  Outcome out;
  if (r.ok()) r = render_output_value(std::nullopt, std::move(r).value(), true);
  if (!r.ok()) {
    out.kind = r.error().kind;
    out.text = r.error().display();
    out.answered = r.error().message.find(kNotInTreeEvaluator) == std::string::npos;
    return out;
  }
  out.ok = true;
  out.text = compact_json(r.value());
  return out;
}

Outcome tree_outcome(const std::string& script, const Value& payload) {
  return rendered(evaluate_script_tree(script, payload, Scope()));
}

Outcome text_outcome(const std::string& script, const Value& payload) {
  return rendered(execute_json(script, payload, true));
}

// agree(body, payload): 0 when the tree evaluator does not answer; else the
// two evaluators' outcomes are expected to agree, and it is 2 for a value,
// 1 for an error.
// Where the two differ on purpose: the text evaluator refuses what the
// parser reads.
const char* const kKnownDifferences[] = {
    "do { 1 } + 1",  // the text evaluator takes a do block only as a whole expression
};

int agree(const std::string& body, const Value& payload, const std::string& where) {
  const std::string script = "%dw 2.0\n---\n" + body;
  Outcome tree = tree_outcome(script, payload);
  if (!tree.answered) return 0;
  for (const char* known : kKnownDifferences)
    if (body == known) return 0;
  Outcome text = text_outcome(script, payload);
  EXPECT_EQ(tree.ok, text.ok) << where << ": " << body << "\n tree: " << tree.text << "\n text: " << text.text;
  if (tree.ok && text.ok) EXPECT_EQ(tree.text, text.text) << where << ": " << body;
  if (!tree.ok && !text.ok)
    EXPECT_EQ(static_cast<int>(tree.kind), static_cast<int>(text.kind))
        << where << ": " << body << "\n tree: " << tree.text << "\n text: " << text.text;
  return tree.ok ? 2 : 1;
}

struct Row {
  std::string body, payload;
  int line;
};

std::vector<Row> load(const std::string& name) {
  std::ifstream in(std::string(KOLM_TEST_SOURCE_DIR) + "/tests/cases/" + name);
  std::vector<Row> rows;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), number});
  }
  return rows;
}

// Rows of tests/cases the tree evaluator answers at least.
constexpr std::size_t kAnsweredRows = 197;

TEST(TreeEvaluator, AgreesWithTheTextEvaluatorOnTheExpressionCases) {
  std::size_t answered = 0, total = 0;
  for (const char* file : {"expressions.tsv", "functions.tsv"}) {
    std::vector<Row> rows = load(file);
    ASSERT_FALSE(rows.empty()) << file;
    std::size_t values = 0, errors = 0;
    for (const Row& row : rows) {
      int answer = agree(row.body, json(row.payload), std::string(file) + ":" + std::to_string(row.line));
      values += answer == 2;
      errors += answer == 1;
    }
    std::printf("%s: the tree evaluator answers %zu of %zu rows (%zu values, %zu errors)\n", file, values + errors,
                rows.size(), values, errors);
    answered += values + errors;
    total += rows.size();
  }
  std::printf("the tree evaluator answers %zu of %zu rows\n", answered, total);
  // What it answers only grows: every built-in of values is called with values.
  EXPECT_GE(answered, kAnsweredRows);
}

// Each construct the tree evaluator runs; every row must be answered.
TEST(TreeEvaluator, AgreesOnEachConstruct) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // literals, templates, names
      {"[1, \"a\", true, null, 2.50]", "null"},
      {"\"n = $(payload.n + 1), $(payload.s)!\"", R"({"n": 1, "s": "x"})"},
      {"do { var who = \"Ann\" --- \"Hi $who\" }", "null"},
      {"\"a $(null) b $([1, 2])\"", "null"},
      // selectors
      {"payload.a.b", R"({"a": {"b": 3}})"},
      {"payload.*a", R"({"a": 1, "a": 2, "b": 3})"},
      {"payload..id", R"({"x": {"id": 1, "y": [{"id": 2}]}})"},
      {"payload.a?", R"({"a": 1})"},
      {"payload.b?", R"({"a": 1})"},
      {"payload.b!", R"({"a": 1})"},
      {"payload[1]", "[10, 20, 30]"},
      {"payload[1 to 2]", "[10, 20, 30]"},
      {"payload[-1]", "[10, 20, 30]"},
      {"payload.items.id", R"({"items": [{"id": 1}, {"id": 2}]})"},
      {"payload[?($.n > 1)]", R"([{"n": 1}, {"n": 2}, {"n": 3}])"},
      {"payload.&a", R"({"a": 1, "b": 2})"},
      // operators
      {"1 + 2 * 3 - 4 / 2", "null"},
      {"payload.a ++ payload.b", R"({"a": [1], "b": [2]})"},
      {"\"x\" ++ 1 ++ null", "null"},
      {"7 mod 4 + 2 pow 3", "null"},
      {"[3] -- [3] == []", "null"},
      {"null default payload.x default 5", "{}"},
      {"false or payload.missing.x", "{}"},
      {"true and 1", "null"},
      {"false and payload.missing.x", "{}"},
      {"not payload.flag", R"({"flag": false})"},
      {"-payload.n", R"({"n": 2})"},
      {"\"abc\" matches /a.c/", "null"},
      {"\"1\" as Number + 1", "null"},
      {"1 as String {format: \"00\"}", "null"},
      {"1 is Number", "null"},
      {"\"a\" is Number | String", "null"},
      {"1 + \"x\"", "null"},
      {"1 / 0", "null"},
      // if, match
      {"if (payload.n > 1) \"big\" else \"small\"", R"({"n": 2})"},
      {"if (false) 1 else if (null) 2 else 3", "null"},
      {"payload match { case 1 -> \"one\" case x if x > 5 -> x * 2 else -> \"other\" }", "7"},
      {"payload match { case is String -> \"s\" case n is Number -> n + 1 }", "2"},
      {"payload match { case m matches /(a)(b)?/ -> m else -> 0 }", "\"a\""},
      {"payload match { case x: \"k\" -> x ++ \"!\" }", "\"k\""},
      {"payload match { case 1 -> 1 }", "2"},
      // construction
      {"{a: 1, (b: 2) if payload.on, (payload.k): 3, \"q r\": 4}", R"({"on": false, "k": "z"})"},
      {"{a: 1, ({b: 2, c: 3}), ([{d: 4}])}", "null"},
      {"{a: 1, a: 2}", "null"},
      {"{(1)}", "null"},
      {"[1, (2) if payload, (3) if not payload]", "true"},
      {"{\"k$(payload)\": 1}", "7"},
      // lambdas and functions
      {"((x, y = 10) -> x + y)(1)", "null"},
      {"do { fun add(a, b = 2) = a + b --- [add(1), add(1, 5)] }", "null"},
      {"do {\n  fun f(a) = 1\n  fun f(a, b) = 2\n  ---\n  [f(0), f(0, 0)]\n}", "null"},
      {"do { fun fact(n) = if (n <= 1) 1 else n * fact(n - 1) --- fact(10) }", "null"},
      {"do { fun loop(n, acc) = if (n == 0) acc else loop(n - 1, acc + n) --- loop(5000, 0) }", "null"},
      {"do {\n  var k = 3\n  fun mul(x) = x * k\n  ---\n  payload map mul($)\n}", "[1, 2]"},
      {"do { var adders = [1, 2] map (n) -> (x) -> x + n --- adders map (f) -> f(10) }", "null"},
      {"using (a = 2, b = a * 3) [a, b]", "null"},
      {"do { var a = 1 --- [do { var a = 2 --- a }, a] }", "null"},
      // collection functions
      {"payload map (x, i) -> x * i", "[5, 6, 7]"},
      {"payload map $.name", R"([{"name": "a"}, {"name": "b"}])"},
      {"payload filter ($ > 1)", "[1, 2, 3]"},
      {"payload reduce ((x, acc = 100) -> acc - x)", "[1, 2, 3]"},
      {"payload reduce ($ + $$)", "[1, 2, 3]"},
      {"[] reduce ($ + $$)", "null"},
      {"payload flatMap (x) -> [x, x]", "[1, 2]"},
      {"payload groupBy $.t", R"([{"t": "a", "v": 1}, {"t": "b", "v": 2}, {"t": "a", "v": 3}])"},
      {"payload orderBy -$", "[2, 3, 1]"},
      {"payload orderBy $.name", R"([{"name": "b"}, {"name": "a"}])"},
      {"payload distinctBy $.k", R"([{"k": 1, "v": 1}, {"k": 1, "v": 2}, {"k": 2}])"},
      {"payload maxBy $.v", R"([{"v": 1}, {"v": 3}, {"v": 2}])"},
      {"payload minBy $.v", R"([{"v": 1}, {"v": 3}, {"v": 2}])"},
      {"payload mapObject (v, k) -> {(upper(k)): v + 1}", R"({"a": 1, "b": 2})"},
      {"payload filterObject (v, k, i) -> i > 0", R"({"a": 1, "b": 2})"},
      {"payload pluck (v, k) -> k", R"({"a": 1, "b": 2})"},
      {"payload some ($ > 2)", "[1, 2, 3]"},
      {"payload every ($ > 2)", "[1, 2, 3]"},
      {"[sum(payload), sizeOf(payload), isEmpty(payload), payload joinBy \"-\"]", "[1, 2, 3]"},
      {"map(payload, (x) -> x + 1)", "[1, 2]"},
      {"payload map (x) -> x filter ($ > 1)", "[[1, 2], [3]]"},
      {"payload map ($ map ($ + 1))", "[[1, 2], [3]]"},
      {"null map $", "null"},
      {"payload map $", R"({"a": 1})"},
      {"payload flatMap [$]", "\"ab\""},
      {"payload map (x) -> x.a.b", R"([{"a": 1}])"},
      {"payload map (x) -> 1 / x", "[1, 0]"},
      // a collection function's lambda runs in one frame refilled per element;
      // a closure made in the body keeps its own element, bindings and
      // defaults are made afresh, a tail call leaves the frame
      {"(payload map (x) -> (y) -> x + y) map (f) -> f(100)", "[1, 2, 3]"},
      {"do { var fs = payload map (x, i) -> if (i mod 2 == 0) (y) -> x + y else x --- fs map (f) -> if (typeOf(f) "
       "== Function) f(100) else f }",
       "[1, 2, 3, 4, 5]"},
      {"payload map (x) -> do { var y = x * 2 --- [y, (() -> y)()] }", "[1, 2, 3]"},
      {"payload map (x) -> x match { case n if n > 1 -> n case n -> -n }", "[1, 2, 3]"},
      {"do { fun g(n) = n + 1 --- payload map (x) -> g(x) }", "[1, 2, 3]"},
      {"payload filter (x) -> ((x.a default 0) > 1)", R"([{"a": 2}, {}, {"a": null}, {"a": 1.5}])"},
      {"payload map (x) -> x.a > 1", R"([{"a": 2}, {"a": null}])"},
      {"payload reduce (x, acc = []) -> acc + x", "[1, 2, 3]"},
      {"payload reduce (x, acc = \"\") -> acc ++ x", R"(["a", "b"])"},
      {"do {\n  var a = [1]\n  var s = \"ab\"\n  var n = 1\n  ---\n  [a + 2, a, s ++ \"c\", s, n + 1, n, n - 1, n]\n}", "null"},
      // operands read where they lie (slots, constants, payload) or evaluated
      {"payload map (x) -> [x * 2, 2 * x, x == 1, x != payload[0], x mod 2, 2 pow x, x / 2, x * x]", "[1, 2, 3]"},
      {"do { var a = 2 --- [a * do { var a = 3 --- a }, a, a == a, payload * a] }", "1.50"},
      {"[payload matches /a.c/, payload == \"abc\", payload.x.y, payload * 2]", "\"abc\""},
      {"(1 / 0) * payload", "null"},
      {"payload / 0", "2"},
      // fields of held objects read where they lie: missing, null, nested,
      // an object found last (it collapses), and data read later
      {"payload map (r) -> [r.a.b * 2, r.a.b + 1, 1 + r.a.b, r.c ++ \"!\", r.a == r.a, r.d default 0]",
       R"([{"a": {"b": 1}, "c": "x"}, {"a": {"b": 2.50}, "c": "y", "d": null}])"},
      {"payload map (r) -> r.a.b * 2", R"([{"a": {}}, {"a": null}])"},
      {"payload map (r) -> r.a + 1", R"([{"a": {"k": 1}}])"},
      {"payload map (r) -> [r.a == {k: 1}, r.a.k > 0]", R"([{"a": {"k": 1}}])"},
      {"payload map (r) -> [r.a == r.b, r.a ++ {}, r.b ++ {}, r.a.k]",
       R"([{"a": {"k": 1, "k": 2}, "b": {"k": 1, "k": 2}}, {"a": {"k": 1, "j": 2}, "b": {"j": 2, "k": 1}}])"},
      {"payload.a.b + payload.a.c", R"({"a": {"b": 1.10, "c": 2.20}})"},
      {"do { var x = read(payload, \"application/xml\") --- [x.r.a ++ {}, x.r.b ++ \"!\", x.r.b + 1, x.r.c ++ {}] }",
       R"("<r><a><c>1</c></a><b>2</b><c>3</c><c>4</c></r>")"},
      // sums of a held left operand: doubles, exact decimals, beyond range,
      // dates, lists, and errors
      {"payload map (x) -> [x + 1, x - 0.1, x + x, x - x, x + 0.2]", "[1, 0.1, 1e308, 123456789012345678901234567890]"},
      {"do {\n  var d = |2020-01-31|\n  var p = |P1M|\n  ---\n  [d + p, d - |P1D|, payload + 3, payload - 1]\n}", "[1, 2]"},
      {"payload + null", "1"},
      {"payload - \"a\"", "1"},
      // comparisons of two plain numbers, and of everything else
      {"[0.1 + 0.2 > 0.3, 0.1 + 0.2 >= 0.3, 0.3 < 0.1 + 0.2, 1 <= 1.0, 1 == 1.0, 2 >= 2, -0 < 0]", "null"},
      {"[123456789012345678901234567890 > 123456789012345678901234567889, 1e400 > 1e399, 1e-400 < 1]", "null"},
      {"[payload.a < payload.b, payload.b > payload.a, payload.a <= payload.a]",
       R"({"a": 10.000000000000000000001, "b": 10.000000000000000000002})"},
      {"[\"a\" < \"b\", |2020-01-01| < |2021-01-01|, |10:00| >= |09:00|]", "null"},
      {"null < 1", "null"},
      {"1 > \"a\"", "null"},
      {"payload map (x) -> x - 1 > 0", "[1, 2]"},
      // built-ins called with evaluated arguments: three and more arguments
      {"[replaceAll(\"a-b-c\", \"-\", \"+\"), substring(payload, 1, 3), leftPad(\"7\", 3, \"0\")]", "\"hello\""},
      {"slice(payload, 1, 3)", "[1, 2, 3, 4]"},
      {"toString(1234.5, \"#,##0.00\", \"de\")", "null"},
      {"write(payload, \"application/json\", {indent: false})", R"({"a": [1, 2]})"},
      {"read(\"[1, 2]\", \"application/json\", {})", "null"},
      {"[sizeOf(1 to 5), sizeOf(payload), upper(payload), version()]", "\"ab\""},
      // side effects and randomness: they run and give the right kind of value
      {"payload map log(\"n\", $ + 1)", "[1, 2]"},
      {"[typeOf(now()), typeOf(today()), sizeOf(uuid()), randomInt(1)]", "null"},
      {"do { var r = random() --- r >= 0 and r < 1 }", "null"},
      // a built-in that fails on a bad argument
      {"fail(\"no \" ++ payload)", "\"way\""},
      {"fromBase64(payload)", "1"},
      {"substring(\"abc\", payload, 2)", "\"x\""},
      // try, orElse, orElseTry: the same result objects
      {"try(() -> payload.a + 1)", R"({"a": 1})"},
      {"try(() -> 1 / payload)", "0"},
      {"try(() -> fail(\"boom\"))", "null"},
      {"try(payload)", "3"},
      {"try(1 / 0)", "null"},
      {"do { fun f() = payload * 2 --- try(f) }", "3"},
      {"try((x) -> x)", "null"},
      {"try(() -> 1 / 0) orElse \"fallback\"", "null"},
      {"try(() -> 1) orElse \"fallback\"", "null"},
      {"payload orElse 2", "5"},
      {"try(() -> 1 / 0) orElseTry payload.x", R"({"x": 7})"},
      {"try(() -> 1 / 0) orElseTry (1 / 0)", "null"},
      {"try(() -> 1 / 0) orElseTry fail(\"no\") orElse 9", "null"},
      {"try(() -> 2) orElseTry 3", "null"},
      {"payload orElseTry 3", "\"v\""},
      {"(try(() -> 1 / 0) orElse 4) + 1", "null"},
      // replace ... with: text, regex groups, a function of each match
      {"payload replace \"b\" with \"X\"", "\"abcb\""},
      {"payload replace /(\\d+)-(\\d+)/ with \"$2-$1\"", "\"10-20 and 3-4\""},
      {"payload replace /\\d/ with (m) -> m[0] ++ \"!\"", "\"a1b2\""},
      {"payload replace /(a)(b)/ with (m, i) -> upper(m[2]) ++ i", "\"abab\""},
      {"replace(payload, \"a\") with \"o\"", "\"banana\""},
      {"null replace \"a\" with \"b\"", "null"},
      {"payload replace \"a\" with 1", "1"},
      // update: cases, bindings, guards, paths; a selector; mask
      {"payload update { case .a -> $ + 1 }", R"({"a": 1, "b": 2})"},
      {"payload update { case x at .a.b -> x * 10 case .c! -> \"new\" }", R"({"a": {"b": 2}})"},
      {"payload update { case .a if ($ > 5) -> 0 case .b if ($ > 1) -> 0 }", R"({"a": 1, "b": 2})"},
      {"payload update { case x at [1].n -> \"x\" case y at [-1].n -> y ++ \"!\" }",
       R"([{"n": 1}, {"n": 2}, {"n": "z"}])"},
      {"payload update { case .missing.deep -> 1 }", R"({"a": 1})"},
      {"do { var k = \"b\" --- payload update { case .$(k) -> $ * 2 } }", R"({"a": 1, "b": 2})"},
      {"payload update { case .a -> 1 / 0 }", R"({"a": 1})"},
      {"payload update \"a\" with 9", R"({"a": 1, "b": 2})"},
      {"payload update [\"a\", 1] with 9", R"({"a": [1, 2]})"},
      {"payload update true with 9", R"({"a": 1})"},
      {"payload mask \"id\" with \"*\"", R"({"id": 1, "k": [{"id": 2}]})"},
      {"payload mask 0 with 9", "[[1, 2], [3]]"},
      {"payload mask field(\"n\") with null", R"({"n": 1, "m": {"n": 2}})"},
      {"payload mask true with 1 / 0", R"({"a": 1})"},
      {"payload update { case .a[0] -> $ + 10 case .b.c! -> [$] }", R"({"a": [1, 2], "b": {}})"},
      {"payload update { case v at .a if (v == null) -> \"none\" }", R"({"a": null})"},
      {"payload update { case .a -> payload.b case .b -> $ ++ \"!\" }", R"({"a": "x", "b": "y"})"},
      {"[payload update { case .a -> 2 }, payload]", R"({"a": 1})"},
      {"payload update 0 with \"z\"", "[1, 2]"},
      {"payload update \"n\" with 0", R"([{"n": 1}, {"m": 2}])"},
      {"payload mask 1 with 0", R"({"k": [1, 2], "j": [[3, 4]]})"},
      {"payload mask 1.5 with 0", "[1, 2]"},
      {"payload replace /x/ with (m) -> 1 / 0", "\"axb\""},
      {"payload replace /(?<d>\\d)/ with \"<${d}>\"", "\"a1b22\""},
      {"try(() -> payload.a.b) orElse \"d\"", R"({"a": {"b": 3}})"},
      {"try(() -> [1, 2] map (x) -> x / 0)", "null"},
      {"try(() -> do { var a = 1 / 0 --- a })", "null"},
      {"do { fun f(x) = x / 0 --- try(() -> f(1)) }", "null"},
      {"try(() -> fromBase64(payload))", "\"%%\""},
      {"try(() -> payload as Number)", "\"x\""},
      {"try(() -> payload.a as Number + 1)", R"({"a": "q"})"},
      {"try(() -> [1] map ($ ++ {}))", "null"},
      {"try(() -> upper(payload))", "{}"},
      {"try(() -> payload replace \"a\" with (m) -> m / 2)", "\"a\""},
      {"try(() -> payload update { case .a -> $ + \"x\" })", R"({"a": true})"},
      {"1 as Number {class: \"x\"}", "null"},
      {"\"2020-01-02\" as Date {format: payload}", "\"yyyy-MM-dd\""},
      {"payload as String {format: 1}", "2"},
      {"payload is Array<Number>", "[1, \"a\"]"},
      {"payload is {a: String, b?: Number}", R"({"a": "x"})"},
      {"payload match { case is Array<String> -> 1 case is {} -> 2 else -> 3 }", R"({"k": 1})"},
      // declared types in is, as and case is; options evaluated in scope
      {"do { var f = \"0.0\" --- payload as String {format: f} }", "3"},
      {"payload as String {format: payload}", "3"},
      {"payload is {a: Number}", R"({"a": 1})"},
      {"payload is (x: Number) -> Number", "1"},
      // functions written infix with a lambda or a value on the right
      {"payload then $ + 1", "1"},
      {"payload then $ + 1", "null"},
      {"payload failIf $ > 5", "1"},
      {"payload failIf $ > 5", "7"},
      {"payload wait 10", "3"},
      // typed parameters, overloads in order, leading defaults
      {"do {\n fun f(a: Number) = \"n\"\n fun f(a: String) = \"s\"\n --- [f(1), f(\"x\")] }", "null"},
      {"do { fun f(a: Number) = a --- f(payload) }", "\"x\""},
      {"do { fun g(a = 1, b) = a + b --- g(5) }", "null"},
      // a built-in's name declared in the script
      {"do { var upper = 1 --- upper(\"a\") }", "null"},
      {"do { var upper = (s) -> \"v\" --- upper(\"a\") }", "null"},
      {"do {\n fun sum(a) = \"user\"\n fun sum(a, b) = a - b\n --- [sum([1, 2]), sum(5, 2)] }", "null"},
      // ranges counted, sums of a mapping, accumulators taken, objects built into a mapObject
      {"sizeOf(1 to payload)", "100000000000"},
      {"sum(payload map $ * 2)", "[1, 2.5]"},
      {"sum(payload map $)", "[1, \"a\"]"},
      {"payload reduce ((x, acc = []) -> acc ++ [x])", "[1, 2, 3]"},
      {"payload reduce ((x, acc = 0) -> if (x > 1) acc + x else acc)", "[1, 2, 3]"},
      {"payload mapObject ((v, k) -> {(upper(k)): v, (k): 1})", R"({"a": 1, "b": 2})"},
      {"maxBy([\"10\", 9, true], $)", "null"},
      {"payload[?($ > 1)]", "[1, 2, 3]"},
      {"payload[?($ > 1)]", R"({"a": 1, "b": 2})"},
  };
  for (const auto& [body, payload] : cases)
    EXPECT_NE(agree(body, json(payload), "construct"), 0) << "not answered: " << body;
}

// expect_same(script, payload): answered, and as the text evaluator answers.
void expect_same(const std::string& script, const std::string& payload) {
  Outcome tree = tree_outcome(script, json(payload));
  ASSERT_TRUE(tree.answered) << script << ": " << tree.text;
  Outcome text = text_outcome(script, json(payload));
  EXPECT_EQ(tree.ok, text.ok) << script << "\n tree: " << tree.text << "\n text: " << text.text;
  EXPECT_EQ(tree.text, text.text) << script;
  if (!tree.ok && !text.ok) EXPECT_EQ(static_cast<int>(tree.kind), static_cast<int>(text.kind)) << script;
}

// Types declared in the header expand in is, as and case is as the text
// evaluator expands them.
TEST(TreeEvaluator, DeclaredTypesAgree) {
  const std::string header =
      "%dw 2.0\ntype Id = Number | String\ntype Pair<A, B> = {first: A, second: B}\ntype Money = Number\n"
      "type Price = Money\ntype Str = String\n---\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"payload is Id", "1"},
      {"payload is Id", "true"},
      {"payload is Pair<String, Number>", R"({"first": "a", "second": 2})"},
      {"payload is Pair<String, Number>", R"({"first": "a", "second": "b"})"},
      {"payload.first is Pair<String, Number>.first", R"({"first": "a", "second": 2})"},
      {"payload as Price + 1", "\"4\""},
      {"payload as Str {format: \"0.00\"}", "2"},
      {"payload as Money", "\"x\""},
      {"payload match { case is Id -> \"id\" case p is Pair<Number, Number> -> p.first else -> \"no\" }", "[1]"},
      {"payload match { case is Str -> 1 case is Id -> 2 else -> 3 }", "5"},
  };
  for (const auto& [body, payload] : cases) expect_same(header + body, payload);
  // A do block's types hold in its body only.
  for (const char* body : {"do { type Id = Boolean --- payload is Id }",
                           "[do { type Id = Boolean --- 1 is Id }, 1 is Id]",
                           "do { type T = Number\nfun f(x) = x is T --- payload map f($) }"})
    expect_same(header + body, "[true]");
}

// Built-ins imported whole, by name, or under another name.
TEST(TreeEvaluator, ImportedBuiltinsAgree) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%dw 2.0\nimport camelize, capitalize from dw::core::Strings\n---\n[camelize(payload), capitalize(payload)]",
       "\"a_b\""},
      {"%dw 2.0\nimport camelize as cz from dw::core::Strings\n---\ncz(payload)", "\"a_b\""},
      {"%dw 2.0\nimport * from dw::core::Arrays\n---\npayload take 2", "[1, 2, 3]"},
      {"%dw 2.0\nimport try from dw::Runtime\n---\ntry(() -> [1] ++ 2 ++ (1 / 0)).success", "null"},
  };
  for (const auto& [script, payload] : cases) expect_same(script, payload);
}

// The type functions read their argument as a type: written out, declared,
// or a literal type.
TEST(TreeEvaluator, TypeFunctionsAgree) {
  const std::string header = "%dw 2.0\ntype User = {name: String}\ntype Id = Number | String\n---\n";
  for (const char* body : {"isStringType(String)", "[isArrayType(Array<Number>), isObjectType(User)]",
                           "nameOf(Array<String>)", "nameOf(User)", "unionItems(Id)", "arrayItem(Array<User>)",
                           "payload map (x) -> baseTypeOf(Id)", "literalValueOf(\"a\")", "isLiteralType(-1)",
                           "metadataOf(String {format: \"x\"})", "functionReturnType((a: Number) -> User)",
                           "isFunctionType(Id)", "intersectionItems({a: 1} & {b: 2})"})
    expect_same(header + body, "[1]");
}

// What the text evaluator does not run: a collection function's lambda, in
// its frame refilled per element, still gets each element's own defaults and
// no argument left from the element before.
TEST(TreeEvaluator, ALambdaCalledPerElementGetsFreshDefaultsAndParameters) {
  const struct {
    const char* body;
    const char* payload;
    const char* expected;
  } cases[] = {
      {"payload map (x, i, z = x * 10) -> z + i", "[1, 2, 3]", "[10,21,32]"},
      {"payload map ($ + $$ + ($$$ default 0))", "[1, 2, 3]", "[1,3,5]"},
      {"payload filter ($$$ == null)", "[1, 2]", "[1,2]"},
  };
  for (const auto& c : cases) {
    Outcome tree = tree_outcome(std::string("%dw 2.0\n---\n") + c.body, json(c.payload));
    EXPECT_TRUE(tree.ok) << c.body << ": " << tree.text;
    EXPECT_EQ(tree.text, c.expected) << c.body;
  }
}

TEST(TreeEvaluator, ErrorsCarryTheOffsetOfTheFailingNode) {
  const std::string script = "%dw 2.0\n---\n[1, 2] map (x) -> x / 0";
  auto r = evaluate_script_tree(script, Value(), Scope());
  ASSERT_FALSE(r.ok());
  ASSERT_TRUE(r.error().offset.has_value());
  // The operation failed, not its operands: placed at the operator.
  EXPECT_EQ(*r.error().offset, script.find("/ 0"));
}

TEST(TreeEvaluator, TailCallsRunInALoopAndDeepRecursionIsAnError) {
  auto tail = evaluate_script_tree(
      "%dw 2.0\nfun loop(n, acc) = if (n == 0) acc else loop(n - 1, acc + 1)\n---\nloop(100000, 0)", Value(), Scope());
  ASSERT_TRUE(tail.ok()) << tail.error().display();
  EXPECT_EQ(tail.value().number_text(), "100000");
  auto endless = evaluate_script_tree("%dw 2.0\nfun f(n) = f(n + 1)\n---\nf(0)", Value(), Scope());
  ASSERT_FALSE(endless.ok());
  EXPECT_NE(endless.error().message.find("stack overflow"), std::string::npos) << endless.error().display();
  auto deep = evaluate_script_tree("%dw 2.0\nfun f(n) = 1 + f(n + 1)\n---\nf(0)", Value(), Scope());
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().message.find("stack overflow"), std::string::npos) << deep.error().display();
}

TEST(TreeEvaluator, UnknownConstructsSayTheyAreNotInTheTreeEvaluatorYet) {
  for (const char* body : {"{a @(x: 1): 2}", "sizeOf([String])"}) {
    auto r = evaluate_script_tree(std::string("%dw 2.0\n---\n") + body, json(R"({"a": 0})"), Scope());
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().kind, ErrorKind::Unsupported) << body;
    EXPECT_NE(r.error().message.find(kNotInTreeEvaluator), std::string::npos) << r.error().display();
  }
}

// A built-in whose row reads argument texts (a lambda, a type, a name, an
// expression to try) is refused, never called with values in their place.
TEST(TreeEvaluator, BuiltinsReadingArgumentTextsAreRefused) {
  for (const char* body : {"\"abc\" someCharacter (c) -> c == \"b\"", "countBy(payload, (x) -> x > 1)",
                           "join(payload, payload, (a) -> a, (b) -> b)", "locationString(payload)"}) {
    auto r = evaluate_script_tree(std::string("%dw 2.0\n---\n") + body, json("[1, 2]"), Scope());
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().kind, ErrorKind::Unsupported) << body;
    EXPECT_NE(r.error().message.find(kNotInTreeEvaluator), std::string::npos) << r.error().display();
  }
  // The one record says which rows take values; a row of texts is never called with values.
  const BuiltinEntry* map = find_builtin("map", 2);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->params, Params::Texts);
  Value args[] = {json("[1]"), json("[2]")};
  auto refused = call_builtin_values(*map, args, Value(), Scope());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ErrorKind::Unsupported);
}

// Every row of values, called with a few plain arguments, gives what the
// text evaluator gives: a row that reads its argument texts but is not marked
// so would answer differently here.
TEST(TreeEvaluator, EveryBuiltinOfValuesAgreesOnPlainArguments) {
  const std::set<std::string_view> changing = {"now", "today", "tomorrow", "yesterday", "random", "randomInt", "uuid"};
  const std::vector<std::vector<std::string>> samples = {
      {"\"ab c\"", "1", "\"x\"", "2", "{}"},
      {"[1, 2]", "\"b\"", "1", "{}", "null"},
      {"{a: 1}", "\"a\"", "[2]", "\"c\"", "{}"}};
  std::size_t answered = 0;
  for (const BuiltinEntry& row : all_builtins()) {
    if (row.params != Params::Values || changing.count(row.name) != 0) continue;
    for (int n = row.min_args; n <= row.max_args; ++n)
      for (const auto& sample : samples) {
        std::string call = std::string(row.name) + "(";
        for (int k = 0; k < n; ++k) call += (k > 0 ? ", " : "") + sample[static_cast<std::size_t>(k)];
        answered += agree(call + ")", Value(), "row") != 0;
      }
  }
  std::printf("the tree evaluator answers %zu calls of built-ins of values\n", answered);
  EXPECT_GT(answered, 600u);
}

// A call of values names itself by the values' display.
TEST(TreeEvaluator, AnUnsupportedCallOfValuesShowsItsValues) {
  auto r = evaluate_script_tree("%dw 2.0\n---\nevalUrl(\"a\" ++ \"b\", payload)", json(R"({"k": 1})"), Scope());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Unsupported);
  EXPECT_NE(r.error().message.find(R"(evalUrl("ab", {"k":1}))"), std::string::npos) << r.error().message;
}

// A built-in failing on a bad argument fails the same way called with values:
// the same kind, category and message.
TEST(TreeEvaluator, ABuiltinFailingOnABadArgumentGivesTheTextEvaluatorsError) {
  for (const char* body : {"fail(\"no \" ++ payload)", "fromBase64(payload)", "substring(\"abc\", payload, 2)",
                           "pow(payload, 2)"}) {
    const std::string script = std::string("%dw 2.0\n---\n") + body;
    auto tree = evaluate_script_tree(script, json("\"x!\""), Scope());
    auto text = execute_json(script, json("\"x!\""), true);
    ASSERT_FALSE(tree.ok()) << body;
    ASSERT_FALSE(text.ok()) << body;
    EXPECT_EQ(tree.error().kind, text.error().kind) << body;
    EXPECT_EQ(tree.error().message, text.error().message) << body;
    EXPECT_STREQ(tree.error().category, text.error().category) << body;
  }
}

// Log writes happen once per call, in order, as the text evaluator's do.
TEST(TreeEvaluator, LogBuiltinsWriteTheSameEntries) {
  const std::string script = "%dw 2.0\n---\npayload map logWarn(\"n\", $ + 1) ++ [log(payload)]";
  Value tree_logs, text_logs;
  {
    LogCollector logs;
    auto r = evaluate_script_tree(script, json("[1, 2]"), Scope());
    ASSERT_TRUE(r.ok()) << r.error().display();
    tree_logs = logs.entries();
  }
  {
    LogCollector logs;
    auto r = execute_json(script, json("[1, 2]"), true);
    ASSERT_TRUE(r.ok()) << r.error().display();
    text_logs = logs.entries();
  }
  ASSERT_EQ(tree_logs.array_items().size(), 3u) << compact_json(tree_logs);
  EXPECT_EQ(compact_json(tree_logs), compact_json(text_logs));
}

TEST(TreeEvaluator, CallerNamesAndVarsComeFromTheScope) {
  Scope scope;
  scope.bind("vars", json(R"({"k": 2})"));
  scope.bind("given", Value::number("5"));
  auto r = evaluate_script_tree("%dw 2.0\n---\nvars.k * given", Value(), scope);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r.value().number_text(), "10");
  auto missing = evaluate_script_tree("%dw 2.0\n---\ngiven", Value(), Scope());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ErrorKind::Parse);
}

int g_checks = 0;

TEST(TreeEvaluator, AnInterruptStopsALongMapOrReduce) {
  for (const char* body : {"(1 to 1000000) map ($ + 1)", "(1 to 1000000) reduce ((x, acc = 0) -> acc + x)",
                           "(1 to 1000000) filter (x) -> x > 0"}) {
    g_checks = 0;
    set_interrupt_check([] { return ++g_checks >= 3; });
    auto stopped = evaluate_script_tree(std::string("%dw 2.0\n---\n") + body, Value(), Scope());
    set_interrupt_check(nullptr);
    ASSERT_FALSE(stopped.ok()) << body;
    EXPECT_EQ(stopped.error().kind, ErrorKind::Interrupted) << body;
  }
  auto next = evaluate_script_tree("%dw 2.0\n---\n[1] map $ + 1", Value(), Scope());
  ASSERT_TRUE(next.ok()) << next.error().display();
}

}  // namespace
}  // namespace kolm
