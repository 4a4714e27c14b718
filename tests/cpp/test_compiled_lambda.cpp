// Compiled lambda bodies: every script below gives the same value, or the
// same error, with the compiled route on and off, element by element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins/lambda.hpp"
#include "engine.hpp"
#include "formats/json_reader.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

std::string outcome(const Result<Value>& r) {
  return r.ok() ? "ok:" + compact_json(r.value()) : "error:" + r.error().display();
}

Value json(std::string_view text) {
  auto v = read_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

struct Outcome {
  std::string outcome;
  std::size_t compiled = 0;  // preparations that took a compiled body
};

// run(..., fast): on the text evaluator, its compiled route on or off.
Outcome run(std::string_view header, std::string_view body, const Value& payload, bool fast) {
  bool previous = set_lambda_fast_path_enabled(fast);
  bool tree = set_tree_evaluator_enabled(false);
  std::size_t before = compiled_lambda_preparations();
  std::string script = "%dw 2.0\noutput application/json\n" + std::string(header) + "\n---\n" + std::string(body);
  Outcome out{outcome(execute_json(script, payload, false)), 0};
  out.compiled = compiled_lambda_preparations() - before;
  set_tree_evaluator_enabled(tree);
  set_lambda_fast_path_enabled(previous);
  return out;
}

// run_tree: the same on the tree evaluator (the text one where it does not run the script).
std::string run_tree(std::string_view header, std::string_view body, const Value& payload) {
  bool previous = set_tree_evaluator_enabled(true);
  std::string script = "%dw 2.0\noutput application/json\n" + std::string(header) + "\n---\n" + std::string(body);
  std::string out = outcome(execute_json(script, payload, false));
  set_tree_evaluator_enabled(previous);
  return out;
}

// Elements of every kind the bodies read: fields present, missing, null, of
// the wrong type; numbers that spell alike and not; strings and dates.
constexpr const char* kElements = R"([
  {"id": 1, "status": "shipped", "customer": {"name": "Anna de Vries", "email": "a@x.nl", "country": "NL"},
   "items": [{"qty": 2, "price": 1.5}, {"qty": 1, "price": 10}], "tags": ["a", "b"], "n": 3, "k": "a", "flag": true},
  {"id": 2, "status": "new", "customer": {"name": "Bram", "country": "BE"}, "items": [], "tags": [], "n": 1.0,
   "k": "b", "flag": false},
  {"id": "3", "status": null, "customer": null, "items": null, "tags": "ab", "n": "2", "k": 1, "flag": null},
  {"id": 4, "customer": {"name": 5, "email": true}, "items": [{"qty": "x", "price": 2}], "n": [1], "k": {"a": 1}},
  {"items": [{"qty": 1}, {"price": 3}], "n": 0, "k": "a", "a": "k", "b": "k"},
  {"a": "x", "b": "y", "n": -2.50, "created": "2026-01-01", "tags": ["b", "b", "c"]},
  {"t": {"#text": "hi", "@a": "1"}, "w": [{"t": {"#text": "in"}, "u": {"v": 1}}], "customer": {"country": {"#text": "NL"}}},
  "plain",
  7,
  null,
  [1, 2]
])";

struct Body {
  const char* text;
  bool compiles;  // whether the compiled route takes it
};

// `payload map <body>` on each element alone, so one element's error does
// not hide the others.
TEST(CompiledLambda, MapBodiesAgreeWithTheGeneralPath) {
  const std::vector<Body> bodies = {
      {"(o) -> o.status == \"shipped\" and o.customer.country == \"NL\"", true},
      {"(o) -> {id: o.id, name: o.customer.name, total: sum(o.items map ((i) -> i.qty * i.price))}", true},
      {"(o) -> upper(o.customer.name) ++ \" <\" ++ o.customer.email ++ \">\"", true},
      {"(o, i) -> {(o.k default \"k\"): i * 2, last: $$}", true},
      {"(o) -> {(o.a): 1, (o.b): 2}", true},  // a key repeated at run time
      {"(o) -> if (o.n > 2) \"big\" else \"small\"", true},
      {"(o) -> not o.flag or !o.flag", true},
      {"(o) -> [o.flag or o.k, o.k and o.n, not o.n]", true},  // booleans of any value
      {"(o) -> o.tags filter ((t) -> t != \"b\")", true},  // "ab" is filtered by character
      {"(o) -> [o.id, (o.k) if o.flag, $$]", true},
      {"(o) -> o.items map ((i, n) -> (i.price default 0) + n + o.n)", true},
      {"(o) -> o.items map ($.price * $$)", true},  // the inner $ and $$
      {"(o) -> sizeOf(o.tags) + sizeOf(o.customer.name default \"\")", true},
      {"(o) -> o.n / 0", true},
      {"(o) -> o.n - o.n * 2 ++ \"z\"", true},
      {"(o) -> o.id default payload[0].id", true},
      {"(o) -> (o.n default 0) > 1 and (o.n default 0) < 5", true},
      {"(o) -> o.tags ++ [o.n] ++ o.items", true},
      {"(o) -> o.created ++ \"T\" ++ o.id", true},
      {"(o) -> trim(o.k) ++ lower(o.customer.name)", true},
      {"(o) -> payload.id", true},
      {"(o) -> o.items map ((i) -> i.qty) filter ((q) -> q == 1)", true},
      {"(o) -> contains(o.tags, \"a\") or isEmpty(o.items)", true},
      {"(o) -> o.items[0].price", true},
      // text nodes collapse where the general selector collapses them
      {"(o) -> [o.t, o.w[0].t, o.w[0].u.v, o.customer.country]", true},
      {"(o) -> o.t.@a", true},
      {"(o) -> [o.t.#text, o.w[0].t.#text]", false},
      {"(o) -> [o.items[-1], o.tags[1], o.n[0], o.customer.name[0], payload[0].id, o[\"k\"]]", true},
      {"(o, i) -> (o.items map $.qty)[i] default o.tags[i + 1]", true},
      // Not compiled: the general path alone.
      {"(o) -> o.tags[0 to 1]", false},
      {"(o) -> o.items[?($.qty > 1)]", false},
      {"(o) -> payload[0][*(\"id\")]", false},
      {"(o) -> \"id $(o.id): $(o.customer.name default o.tags) \\t$(upper(o.k))\"", true},
      {"(o) -> o.tags map (t) -> t startsWith \"a\"", true},
      {"(o) -> o.k contains \"a\" joinBy \"-\"", true},
      {"(o) -> \"id $o.id\"", false},  // a `$name` piece reads the scope
      {"(o) -> o.tags splitAt 1", false},
      {"(o) -> sizeOf(1 to 3)", false},
      {"(o) -> randomInt(1) * 0", false},
      {"(o) -> {(o): 1} ++ {x: y}", false},
      {"(o, sum) -> sum(o.items)", false},
  };
  Value elements = json(kElements);
  for (const Body& b : bodies) {
    for (const Value& element : elements.array_items()) {
      Value payload = Value::array({element});
      std::string script = std::string("payload map ") + b.text;
      Outcome fast = run("", script, payload, true);
      Outcome general = run("", script, payload, false);
      EXPECT_EQ(fast.outcome, general.outcome) << b.text << " on " << compact_json(element);
      EXPECT_EQ(run_tree("", script, payload), general.outcome) << b.text << " on " << compact_json(element);
      EXPECT_EQ(general.compiled, 0u);
      EXPECT_EQ(fast.compiled > 0, b.compiles) << b.text;
    }
  }
}

// The other families: filter's and orderBy's element, reduce's accumulator,
// the object functions' value, key and index.
TEST(CompiledLambda, OtherFunctionsAgreeWithTheGeneralPath) {
  const std::vector<const char*> scripts = {
      "payload filter ((o) -> o.status == \"shipped\" or o.n == 1)",
      "payload orderBy ((o) -> o.n default 0)",
      "payload groupBy ((o) -> o.k default \"none\") mapObject ((v, k) -> {(k): sizeOf(v)})",
      "payload reduce ((o, acc = 0) -> if (o.n is Number) acc else acc)",
      "payload[0] mapObject ((v, k) -> {(upper(k)): v})",
      "payload[0] mapObject ((v, k, i) -> {(k ++ i): $$$})",
      "payload[0] mapObject {($$): $}",
      "payload[0] mapObject ((v, k, i) -> {(k): i * 10})",
      // Keys that meet after upper(): the repeated-key object of the general path.
      "{a: 1, A: 2, b: payload[0]} mapObject ((v, k) -> {(upper(k)): v})",
      "payload[0] mapObject ((v, k) -> {(k): v + 1})",
      "payload[0] filterObject ((v, k) -> k != \"id\")",
      "payload[0] pluck ((v, k, i) -> [k, i])",
  };
  Value elements = json(kElements);
  for (const char* script : scripts) {
    for (const Value& element : elements.array_items()) {
      Value payload = Value::array({element});
      EXPECT_EQ(run("", script, payload, true).outcome, run("", script, payload, false).outcome)
          << script << " on " << compact_json(element);
    }
    // All elements at once too: groups and orders across elements.
    EXPECT_EQ(run("", script, elements, true).outcome, run("", script, elements, false).outcome) << script;
  }
}

// A name the script binds, declares or imports means what the general path
// says, not the built-in.
TEST(CompiledLambda, ScriptNamesOverBuiltinsAreRespected) {
  struct Case {
    const char* header;
    const char* body;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"fun upper(s) = \"mine\"", "[\"a\"] map upper($)", "ok:[\"A\"]"},
      {"var upper = (s) -> \"mine\"", "[\"a\"] map upper($)", "ok:[\"mine\"]"},
      {"import upper as up from dw::core::Strings", "[\"a\"] map upper($)", "ok:[\"A\"]"},
      {"", "[\"a\"] map ((upper) -> upper)", "ok:[\"a\"]"},
      {"", "[[1, 2]] map ((sum) -> sizeOf(sum))", "ok:[2]"},
  };
  for (const Case& c : cases) {
    Outcome fast = run(c.header, c.body, Value(), true);
    Outcome general = run(c.header, c.body, Value(), false);
    EXPECT_EQ(fast.outcome, general.outcome) << c.header << " / " << c.body;
    EXPECT_EQ(general.outcome, c.want) << c.header << " / " << c.body;
  }
}

// Names a body reads from around the lambda (declared variables, an outer
// function's parameters) are looked up once per preparation; a name nothing
// binds reads the payload's field, and then the general path does it.
TEST(CompiledLambda, NamesFromTheScopeAroundTheLambda) {
  struct Case {
    const char* header;
    const char* body;
    const char* payload;
    bool compiles;
  };
  const std::vector<Case> cases = {
      {"var rate = 2", "payload.xs map ((x) -> x * rate)", R"({"xs": [1, 2.5]})", true},
      {"var cut = {at: 1}", "payload.xs filter ((x) -> x > cut.at)", R"({"xs": [1, 2, 3]})", true},
      {"fun scale(xs, f) = xs map ((x) -> x * f)", "scale(payload.xs, 3)", R"({"xs": [1, 2]})", true},
      {"var f = (x) -> x + 1", "payload.xs map ((x) -> [f, x])", R"({"xs": [1]})", true},
      {"", "payload.xs map ((x) -> k)", R"({"k": 7, "xs": [1, 2]})", false},
      {"", "payload.xs map ((x) -> upper)", R"({"xs": [1]})", false},
      {"var rate = 2", "payload.xs map ((x) -> x.a[rate - 2] + rate)", R"({"xs": [{"a": [5]}, {"a": "q"}]})", true},
  };
  for (const Case& c : cases) {
    Value payload = json(c.payload);
    Outcome fast = run(c.header, c.body, payload, true);
    Outcome general = run(c.header, c.body, payload, false);
    EXPECT_EQ(fast.outcome, general.outcome) << c.header << " / " << c.body;
    EXPECT_EQ(fast.compiled > 0, c.compiles) << c.header << " / " << c.body;
  }
}

}  // namespace
}  // namespace kolm
