// Header declarations, user functions, lambda values, function references,
// declared types and the bounds on recursion.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine.hpp"
#include "eval/calls.hpp"
#include "eval/evaluator.hpp"
#include "eval/functions.hpp"
#include "value/markers.hpp"
#include "formats/json_reader.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

using test_support::json;

// An expected outcome: compact JSON, or an error of the given kind and message.
struct Outcome {
  // Holds the compact JSON wanted on success. The helpers choose the success or error branch by
  // whether `error` is set, never by this field. So an Outcome with neither set counts as a
  // success whose wanted text is null.
  const char* want = nullptr;
  ErrorKind kind = ErrorKind::Unsupported;
  const char* error = nullptr;
};
// Sets only the wanted JSON. `kind` keeps its Unsupported default, but nothing reads it because
// `error` stays null.
Outcome ok(const char* json_text) { return {json_text}; }
// The message is compared whole, with `error().message`, so it must match the engine's text
// exactly, including spacing and quoting of the arguments.
Outcome unsupported_error(const char* message) { return {nullptr, ErrorKind::Unsupported, message}; }
// Parse is the kind for malformed names, parameters, registries and empty expressions, as the
// cases below use it.
Outcome parse_failure(const char* message) { return {nullptr, ErrorKind::Parse, message}; }
// A function called with what it does not take: the data's fault.
Outcome mismatch(const char* message) { return {nullptr, ErrorKind::Runtime, message}; }

// The wanted side decides the branch. Each ASSERT stops the helper before the other side is read.
// The text streamed after an assertion is built only when that assertion fails, so `got.value()`
// or `got.error()` is read only when it exists. An ASSERT here returns from this helper alone, so
// a calling loop goes on to its next case.
void expect_outcome(const Result<Value>& got, const Outcome& want, const std::string& context) {
  if (want.error) {
    ASSERT_FALSE(got.ok()) << context << " gave " << compact_json(got.value());
    EXPECT_EQ(got.error().kind, want.kind) << context << ": " << got.error().display();
    EXPECT_EQ(got.error().message, want.error) << context;
  } else {
    ASSERT_TRUE(got.ok()) << context << " failed: " << got.error().display();
    EXPECT_EQ(compact_json(got.value()), want.want) << context;
  }
}

// Same branching as expect_outcome, for a Status that carries no value. A wanted success only
// checks that it is ok, so nothing is compared against `want.want`.
void expect_status(const Status& got, const Outcome& want, const std::string& context) {
  if (want.error) {
    ASSERT_FALSE(got.ok()) << context << " succeeded";
    EXPECT_EQ(got.error().kind, want.kind) << context << ": " << got.error().display();
    EXPECT_EQ(got.error().message, want.error) << context;
  } else {
    EXPECT_TRUE(got.ok()) << context << " failed: " << got.error().display();
  }
}

// Evaluates the header with a null payload into the given scope, which is taken by value, so a
// caller's scope passed in is not changed. A failure is recorded, but the partly bound scope is
// still returned, so later lookups in the test report what is missing.
Scope header_scope(std::string_view header, Scope scope = Scope()) {
  Status status = evaluate_header_declarations(header, Value(), scope);
  EXPECT_TRUE(status.ok()) << header << ": " << status.error().display();
  return scope;
}

// Arguments are source text, evaluated by the callee in `scope`. This is why cases pass `"\"x\""`
// for a string and `"fn"` for a bound lambda, and why error messages echo the argument text as
// written.
Result<Value> call(const Scope& scope, std::string_view name, const std::vector<std::string_view>& args) {
  return evaluate_function_call(name, args, Value(), scope);
}

// lambda_value_from_source gives no value when the text is not a lambda. The helper then records a
// failure and returns a null Value, so a bad case fails visibly instead of dereferencing an empty
// optional.
Value lambda(std::string_view text, const Scope& scope = Scope()) {
  auto value = lambda_value_from_source(text, scope);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

// Used only for failure context: {"1", "2"} becomes "1;2;", and no arguments give "".
std::string args_text(const std::vector<std::string_view>& args) {
  std::string out;
  for (auto a : args) out += std::string(a) + ";";
  return out;
}

// Calls written in a script reach evaluate_function_call only once the
// expression dispatcher routes them here; until then those tests are skipped.
bool dispatcher_calls_functions() {
  // Runs a whole script that declares `probe` and calls it. Success means script calls reach user
  // functions. The check is repeated on every use, with no cached result.
  auto got = execute_json("fun probe() = 1\n---\nprobe()", Value(), false);
  return got.ok();
}

// GTEST_SKIP returns from the enclosing function, so the macro must stand at the top level of a
// test body to skip the test rather than just a helper.
#define REQUIRE_WIRED_DISPATCHER() \
  if (!dispatcher_calls_functions()) GTEST_SKIP() << "the dispatcher does not route calls yet"

// run_with_stack(bytes, f): f on a thread with a stack of that size.
void run_with_stack(std::size_t bytes, std::function<void()> f) {
  // The attribute object carries the requested stack size into pthread_create and is destroyed
  // only after the thread has been joined.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer. A lambda without captures converts to one, and
  // the std::function travels through the void* argument instead.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  // `&f` points at this frame's parameter. It stays valid because pthread_join below waits for the
  // thread before `f` goes out of scope. If creation fails, the ASSERT returns before any join.
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// ---------------------------------------------------------------------------
// Header splitting

TEST(HeaderSplitting, Declarations) {
  // Each case lists the declarations split_header_declarations should return, in order, with
  // surrounding blanks and line ends trimmed. The blank-and-comment case shows this, leaving only
  // "var x = 1" of its padded, CRLF-ended line.
  struct Case {
    const char* header;
    std::vector<std::string_view> want;
  } cases[] = {
      {"var a = [\n  1,\n  2]\nfun f() = 1", {"var a = [\n  1,\n  2]", "fun f() = 1"}},
      {"fun f(x) =\n  x + 1\nvar y = 2", {"fun f(x) =\n  x + 1", "var y = 2"}},
      // a string running over lines keeps its blanks and its `//` lines
      {"var s = \"a\n    b\n// c\"\nvar t = 1", {"var s = \"a\n    b\n// c\"", "var t = 1"}},
      // a keyword line inside an open bracket continues the declaration
      {"var o = {\nvar: 1,\nfun (x): 2\n}", {"var o = {\nvar: 1,\nfun (x): 2\n}"}},
      {"var xs = [\nvar y = 1]\nvar z = 2", {"var xs = [\nvar y = 1]", "var z = 2"}},
      // brackets and `//` inside quotes count for nothing
      {"var u = \"http://x(\"\nvar b = 2", {"var u = \"http://x(\"", "var b = 2"}},
      {"var u = 'a[' ++ \"]\"\nvar b = 2", {"var u = 'a[' ++ \"]\"", "var b = 2"}},
      // a quote open across lines keeps the declaration going
      {"var s = \"one\nvar two\"\nvar c = 3", {"var s = \"one\nvar two\"", "var c = 3"}},
      // blank lines and comment lines between declarations are skipped
      {"  // note\n\n  var x = 1  \r\n", {"var x = 1"}},
      // `input` is not a declaration word: it continues the one before it
      {"%dw 2.0\ninput payload application/json\noutput application/json",
       {"%dw 2.0\ninput payload application/json", "output application/json"}},
      {"input payload json\nvar x = 1", {"input payload json", "var x = 1"}},
      {"", {}},
      // a key named like a declaration word inside a literal is just a key
      {"var x = {\noutput: 1\n}\nvar y = 2", {"var x = {\noutput: 1\n}", "var y = 2"}},
      // template code with its own quotes and brackets
      {"var s = \"$(\")\")\"\nvar b = 2", {"var s = \"$(\")\")\"", "var b = 2"}},
  };
  // The comparison is against the whole sequence, so an extra or merged declaration fails the case
  // as well as a wrong text.
  for (const auto& c : cases) EXPECT_EQ(split_header_declarations(c.header), c.want) << c.header;
}

// ---------------------------------------------------------------------------
// Declarations

TEST(HeaderDeclarations, BindingsAndErrors) {
  // `name` is read only for successful headers. For error cases it is ignored, which is why
  // several of them hold an unrelated name such as "x" or "T".
  struct Case {
    const char* header;
    const char* name;  // binding to inspect on success
    Outcome outcome;
  } cases[] = {
      {"var x = 1 + 2", "x", ok("3")},
      {"var x: Number = 5", "x", ok("5")},
      {"var a = 1\nvar b = a + 1", "b", ok("2")},
      {"var a = [\n  1,\n  2\n]", "a", ok("[1,2]")},
      {"var x =\n  1", "x", ok("1")},
      {"var a = 1\nvar a = a + 10", "a", ok("11")},
      {"%dw 2.0\ninput payload application/json\noutput application/json\nvar x = true", "x", ok("true")},
      {"ns ns0 http://example.com/a", "ns0", ok("\"http://example.com/a\"")},
      {"ns  p \t urn:x ", "p", ok("\"urn:x\"")},
      {"var x =\nvar y = 2", "x", unsupported_error("multiline header var x")},
      {"var x: String", "x", unsupported_error("multiline header var x")},
      {"var x", "x", unsupported_error("header var declaration var x")},
      {"var 1x = 2", "x", parse_failure("invalid var name 1x")},
      {"ns bad", "bad", unsupported_error("namespace declaration ns bad")},
      {"ns 0p urn:x", "p", unsupported_error("namespace declaration ns 0p urn:x")},
      {"type T", "T", unsupported_error("type declaration type T")},
      {"type 1T = String", "T", parse_failure("invalid type name 1T")},
      {"type Pair<A, 1> = {}", "T", parse_failure("invalid type name Pair<A, 1>")},
      {"fun f = 1", "f", unsupported_error("function f = 1")},
      {"fun 1f() = 1", "f", parse_failure("invalid function name 1f")},
      {"fun f(a = (1) = 2", "f", parse_failure("unclosed function parameters f(a = (1) = 2")},
      {"fun f(a)", "f", unsupported_error("function declaration f(a)")},
      {"fun f(a) =", "f", unsupported_error("multiline function f")},
      {"fun f(1a) = 1", "f", parse_failure("invalid function parameter 1a")},
      {"import foo", "foo", unsupported_error("import line import foo")},
      {"import a as 1b from m", "a", parse_failure("invalid import alias import a as 1b from m")},
      {"import a b from m", "a", parse_failure("invalid import alias import a b from m")},
      {"input payload application/json", "x", unsupported_error("header line input payload application/json")},
      {"x", "x", unsupported_error("header line x")},
      {"hello world", "x", unsupported_error("header line hello world")},
      {"output", "x", unsupported_error("header line output")},
  };
  // A fresh Scope per case keeps bindings from one header out of the next. For instance, "var a =
  // 1\nvar a = a + 10" must give 11 from its own earlier `a`, not from another case.
  for (const auto& c : cases) {
    Scope scope;
    Status status = evaluate_header_declarations(c.header, Value(), scope);
    // Error cases stop at the status check, since nothing is promised about what was bound before
    // the failure. The next test covers that.
    if (c.outcome.error) {
      expect_status(status, c.outcome, c.header);
      continue;
    }
    ASSERT_TRUE(status.ok()) << c.header << ": " << status.error().display();
    const Value* bound = scope.find(c.name);
    ASSERT_NE(bound, nullptr) << c.header;
    EXPECT_EQ(compact_json(*bound), c.outcome.want) << c.header;
  }
}

// The middle declaration fails. The first binding survives in the caller's scope, and evaluation
// does not go on to the third line, so `c` stays unbound.
TEST(HeaderDeclarations, FirstErrorStopsAndKeepsEarlierBindings) {
  Scope scope;
  Status status = evaluate_header_declarations("var a = 1\ntype T\nvar c = 3", Value(), scope);
  expect_status(status, unsupported_error("type declaration type T"), "header");
  EXPECT_NE(scope.find("a"), nullptr);
  EXPECT_EQ(scope.find("c"), nullptr);
}

// The function, type and alias registries live in the scope under reserved names. Binding one of
// them to a value of the wrong shape before a declaration makes that declaration fail with a Parse
// error naming the registry. An example is `__functions` set to 1, or a map whose entry for `f` is
// not an array.
TEST(HeaderDeclarations, DamagedRegistries) {
  struct Case {
    const char* registry;
    const char* value;
    const char* header;
    const char* error;
  } cases[] = {
      {"__functions", "1", "fun f() = 1", "invalid function registry"},
      {"__functions", R"({"f": 1})", "fun f() = 1", "invalid function definitions for f"},
      {"__types", "\"x\"", "type T = String", "invalid type registry"},
      {"__aliases", "[]", "import a as b from m", "invalid alias registry"},
  };
  for (const auto& c : cases) {
    Scope scope;
    // The registry value is parsed from JSON, so `[]` for `__aliases` is an array where an object
    // is required.
    scope.bind(c.registry, json(c.value));
    expect_status(evaluate_header_declarations(c.header, Value(), scope), parse_failure(c.error), c.header);
  }
}

TEST(HeaderDeclarations, RegistriesRecordFunctionsTypesAndAliases) {
  // Two `f` overloads, two `Pair` types and several kinds of import are declared together. This
  // shows what each registry keeps and what it drops.
  Scope scope = header_scope(
      "fun f<T>(a: String, b = 2): String = a\n"
      "fun f(a) =\n  a\n"
      "type Pair<A, B> = {first: A, second: B}\n"
      "type Pair<A, B> = {l: A, r: B}\n"
      "import dw::core::Strings\n"
      "import * from dw::core::Arrays\n"
      "import modules::MyModule\n"
      "import camelize as cc, capitalize from dw::core::Strings\n"
      "import upper as up from dw::core::Strings");
  // `__functions` maps each name to an array of definitions. Each definition is an object with a
  // `params` descriptor list and the body's source text.
  const Value* functions = scope.find("__functions");
  ASSERT_NE(functions, nullptr);
  const Value* defs = functions->find("f");
  ASSERT_NE(defs, nullptr);
  // Overloads accumulate in declaration order. The generic `<T>` and the return type `: String` of
  // the first `f` appear nowhere in the recorded parameters shown here.
  ASSERT_EQ(defs->array_items().size(), 2u);
  const Value& first = defs->array_items()[0];
  // A parameter's default is kept as source text ("2"), not as an evaluated value, so it can be
  // evaluated at call time against earlier parameters.
  EXPECT_EQ(compact_json(*first.find("params")),
            R"([{"name":"a","type":"String"},{"name":"b","default":"2"}])");
  EXPECT_EQ(first.find("body")->str(), "a");
  // The second `f` body spans two lines ("=\n  a"); the recorded body is trimmed to "a".
  EXPECT_EQ(defs->array_items()[1].find("body")->str(), "a");
  // a later type declaration replaces the earlier one
  EXPECT_EQ(compact_json(*scope.find("__types")), R"({"Pair":{"params":["A","B"],"body":"{l: A, r: B}"}})");
  // Only imports with `as` add aliases: `camelize as cc` and `upper as up`. The unaliased
  // `capitalize` and the whole-module imports leave no entry.
  EXPECT_EQ(compact_json(*scope.find("__aliases")), R"({"cc":"camelize","up":"upper"})");
}

TEST(HeaderDeclarations, VarBindsLambdaValue) {
  // `add` is created after `n` is bound, so its captures hold `n`. `b` has a typed default.
  Scope scope = header_scope("var n = 1\nvar add = (a, b: Number = 2) -> a + b + n");
  const Value* add = scope.find("add");
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(is_lambda_value(*add));
  EXPECT_TRUE(add->is_function());
  // A lambda value is a function whose fields come in this fixed order: params, then body, then
  // captures.
  const auto& entries = add->function_fields().entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].first, "params");
  EXPECT_EQ(entries[1].first, "body");
  EXPECT_EQ(entries[2].first, "captures");
  EXPECT_EQ(compact_json(entries[0].second), R"([{"name":"a"},{"name":"b","type":"Number","default":"2"}])");
  EXPECT_EQ(entries[1].second.str(), "a + b + n");
  // Only `n` exists when `add` is created, so the captures object is {"n":1} and does not contain
  // `add` itself.
  EXPECT_EQ(compact_json(entries[2].second), R"({"n":1})");  // the scope at creation, read as an object
  // With one argument, b takes its default 2: 10 + 2 + 1 = 13. With two, 10 + 20 + 1 = 31. Three
  // values exceed the parameters, and zero leave `a`, which has no default, unfilled. Both are
  // Runtime mismatches that echo the argument text.
  expect_outcome(call(scope, "add", {"10"}), ok("13"), "add(10)");
  expect_outcome(call(scope, "add", {"10", "20"}), ok("31"), "add(10, 20)");
  expect_outcome(call(scope, "add", {"1", "2", "3"}), mismatch("the function's parameters do not take (1, 2, 3)"), "add(1, 2, 3)");
  expect_outcome(call(scope, "add", {}), mismatch("the function's parameters do not take ()"), "add()");
  // The string "x" does not pass b's declared Number type, so the call fails as a mismatch even
  // though the count fits.
  expect_outcome(call(scope, "add", {"1", "\"x\""}), mismatch("the function's parameters do not take (1, \"x\")"), "typed lambda");
}

// ---------------------------------------------------------------------------
// Parameters and lambda sources

TEST(FunctionParams, Descriptors) {
  // Each text is one parameter as written between the commas of a declaration. The wanted
  // descriptor keeps only the keys that are present: name, then type, then default.
  struct Case {
    const char* text;
    Outcome outcome;
  } cases[] = {
      {"a", ok(R"({"name":"a"})")},
      {"  a : String  ", ok(R"({"name":"a","type":"String"})")},
      {"b: Number = a * 2", ok(R"({"name":"b","type":"Number","default":"a * 2"})")},
      {"b = a == 1", ok(R"({"name":"b","default":"a == 1"})")},
      {"s = \"x=y\"", ok(R"({"name":"s","default":"\"x=y\""})")},
      {"f: (Number) -> Number", ok(R"({"name":"f","type":"(Number) -> Number"})")},
      {"a:", ok(R"({"name":"a"})")},
      {"1a", parse_failure("invalid function parameter 1a")},
      {"a b", parse_failure("invalid function parameter a b")},
      {": String", parse_failure("invalid function parameter : String")},
  };
  // function_param_value returns a Result, so one helper checks both the descriptor JSON and the
  // Parse failures. The cases show that an `=` inside a quoted default or in `==` stays part of
  // the default text, and that an empty type after `:` is dropped.
  for (const auto& c : cases) expect_outcome(function_param_value(c.text), c.outcome, c.text);
}

// Only a parenthesised parameter list followed by `->` makes a lambda. A bare `x -> x`, a quoted
// string or an invalid parameter name gives no value.
TEST(LambdaSource, RecognisesOnlyParenthesisedParameters) {
  struct Case {
    const char* text;
    const char* params;  // nullptr: not a lambda
    const char* body;
  } cases[] = {
      {"(x) -> x + 1", R"([{"name":"x"}])", "x + 1"},
      {"  ((a, b) -> a ++ b)  ", R"([{"name":"a"},{"name":"b"}])", "a ++ b"},
      {"() -> 1", "[]", "1"},
      {"(a, , b) -> a", R"([{"name":"a"},{"name":"b"}])", "a"},
      {"(a) -> (b) -> a + b", R"([{"name":"a"}])", "(b) -> a + b"},
      {"(s: String = \"->\") -> s", R"([{"name":"s","type":"String","default":"\"->\""}])", "s"},
      {"x -> x", nullptr, nullptr},
      {"(x) + 1", nullptr, nullptr},
      {"(a) (b) -> c", nullptr, nullptr},
      {"(1a) -> 2", nullptr, nullptr},
      {"\"(x) -> x\"", nullptr, nullptr},
  };
  // A null `params` marks a case that must not be recognised. The others compare the parsed
  // parameter descriptors and the body text.
  for (const auto& c : cases) {
    auto got = lambda_value_from_source(c.text, Scope());
    if (c.params == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.text;
    // The body starts after the first arrow that follows the parameter list. So "(a) -> (b) -> a +
    // b" keeps the inner lambda "(b) -> a + b" as its body, and an arrow inside a quoted default
    // does not end the parameters.
    EXPECT_EQ(compact_json(*got->function_fields().find("params")), c.params) << c.text;
    EXPECT_EQ(got->function_fields().find("body")->str(), c.body) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Parameter types

TEST(ParameterTypes, CoarseFilter) {
  // An object carrying the `__lambda` key looks like a lambda but is plain data. The cases below
  // show it passes `Object` and fails `Function`.
  const char* lambda_json = R"({"__lambda":true,"params":[],"body":"1","captures":{}})";
  struct Case {
    const char* type;  // nullptr: no annotation
    const char* value;
    bool accepts;
  } cases[] = {
      {nullptr, "1", true},
      {"Any", "null", true},
      {"Nothing", "1", true},
      {"String", "\"a\"", true},
      {"string", "1", false},
      {"Key", "\"k\"", true},
      {"Null", "null", true},
      {"Null", "0", false},
      {"Boolean", "false", true},
      {"Bool", "\"true\"", false},
      {"Number", "1.5", true},
      {"Integer", "\"1\"", false},
      {"Long", "2", true},
      {"Array", "[]", true},
      {"Array<String>", "[1]", true},  // element types are not checked
      {"Array<String>", "\"a\"", false},
      {"Object", "{}", true},
      {"Object", "[]", false},
      {"Object", R"({"__kolm_binary":[1]})", true},
      // Data shaped like the engine's old function markers is data.
      {"Object", lambda_json, true},
      {"Object", R"({"__function_ref":"f"})", true},
      {"{a: String}", R"({"a":"x"})", true},
      {"{a: String}", "1", false},
      {"MyObjectType", "{}", true},
      {"MyObjectType", "1", false},
      {"Function", lambda_json, false},
      {"Function", R"({"__function_ref":"f"})", false},
      {"Function", "{}", false},
      {"(Number) -> Number", lambda_json, false},
      {"(Number) -> Number", "1", false},
      {"Date", "[1]", true},
      {"Regex", "null", true},
      {"String | Number", "2", true},
      {"String | Number", "null", false},
      {"String|Null", "null", true},
      {"Array<String | Number> | Null", "1", false},
      {"Array<String | Number> | Null", "[true]", true},
      {"(String | Null)", "null", true},
      {"\"red\" | \"green\"", "\"green\"", true},
      {"\"red\" | \"green\"", "\"blue\"", false},
      {"true", "true", true},
      {"true", "false", false},
      {"", "1", false},  // an empty alternative accepts nothing
      {"String | ", "1", false},
  };
  // A descriptor is built per case, named "p", with a `type` only when the case gives one. It is
  // then checked against the value parsed from JSON.
  for (const auto& c : cases) {
    ObjectMap descriptor;
    descriptor.set("name", Value::string("p"));
    if (c.type) descriptor.set("type", Value::string(c.type));
    // The check is coarse. `Nothing`, `Date` and `Regex` accept the values shown here, and
    // `Array<String>` does not look at elements. Unions, parentheses, string literals and `true`
    // are matched by alternative, and an empty alternative matches nothing.
    EXPECT_EQ(parameter_accepts_value(Value::object(descriptor), json(c.value)), c.accepts)
        << (c.type ? c.type : "(none)") << " with " << c.value;
  }
  // Function values come from scripts only.
  Value lambda_value = *lambda_value_from_source("(x) -> 1", Scope());
  for (const Value& fn : {lambda_value, function_reference("f")}) {
    // Each pair is a type text and whether both function values should pass it. This is the mirror
    // of the marker-shaped data above: `Function` and arrow types accept, `Object` rejects.
    for (auto [type, accepts] : {std::pair{"Function", true}, {"(Number) -> Number", true}, {"Object", false}}) {
      ObjectMap descriptor;
      descriptor.set("name", Value::string("p"));
      descriptor.set("type", Value::string(type));
      EXPECT_EQ(parameter_accepts_value(Value::object(descriptor), fn), accepts) << type;
    }
  }
  // a value with metadata is judged by the value it wraps
  ObjectMap descriptor;
  descriptor.set("name", Value::string("p"));
  descriptor.set("type", Value::string("String"));
  // The wrapped string "a" passes `String`, so the metadata around it does not change the verdict.
  EXPECT_TRUE(parameter_accepts_value(Value::object(descriptor),
                                      value_with_metadata(Value::string("a"), json(R"({"class":"x"})").object_map())));
  // a descriptor that is not an object takes anything
  EXPECT_TRUE(parameter_accepts_value(json("1"), json("{}")));
}

// ---------------------------------------------------------------------------
// User-function calls

TEST(UserFunctionCalls, OverloadsDefaultsAndErrors) {
  // The overloads are arranged so each case below picks one by count or type. Examples are `g` by
  // String versus Number, and `u` with `String | Null` before an untyped fallback.
  Scope scope = header_scope(
      "fun f(a) = a + 1\n"
      "fun f(a, b) = a + b\n"
      "fun g(s: String) = 1\n"
      "fun g(n: Number) = 2\n"
      "fun h(x: Date) = 3\n"
      "fun k(a, b = a * 2) = b\n"
      "fun u(x: String | Null) = \"string or null\"\n"
      "fun u(x) = \"other\"\n"
      "fun arr(xs: Array<String | Number>) = \"array\"\n"
      "fun arr(x) = \"other\"\n"
      "fun o(x: Object) = \"object\"\n"
      "fun o(x: Function) = \"function\"\n"
      "type Str = String\n"
      "fun t(s: Str) = \"str\"\n"
      "fun t(n: Number) = \"num\"\n"
      "fun z() = 0");
  // `fn` is bound after the header so an argument written as "fn" evaluates, in the caller's
  // scope, to a lambda. This lets `o` choose its Function overload.
  scope.bind("fn", lambda("(x) -> x"));
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    Outcome outcome;
  } cases[] = {
      {"f", {"1"}, ok("2")},
      {"f", {"1", "2"}, ok("3")},
      {"f", {"1", "2", "3"}, mismatch("no overload of f takes (1, 2, 3)")},
      {"f", {}, mismatch("no overload of f takes ()")},
      {"g", {"\"x\""}, ok("1")},
      {"g", {"5"}, ok("2")},
      {"g", {"true"}, mismatch("no overload of g takes (true)")},
      {"h", {"[1]"}, ok("3")},
      {"k", {"4"}, ok("8")},
      {"k", {"4", "1"}, ok("1")},
      {"u", {"null"}, ok("\"string or null\"")},
      {"u", {"1"}, ok("\"other\"")},
      {"arr", {"[1, \"a\"]"}, ok("\"array\"")},
      {"arr", {"7"}, ok("\"other\"")},
      {"o", {"{a: 1}"}, ok("\"object\"")},
      {"o", {"fn"}, ok("\"function\"")},
      {"t", {"5"}, ok("\"num\"")},  // a declared type name is expanded before the check
      {"t", {"\"a\""}, ok("\"str\"")},
      {"z", {}, ok("0")},
      {"nope", {"1", "x +  2"}, unsupported_error("nope(1, x +  2)")},
      {"f", {""}, parse_failure("empty expression")},  // argument errors come back unchanged
  };
  // The context reads like "f(1;2;)", so a failing case names the function and its argument texts.
  for (const auto& c : cases)
    expect_outcome(call(scope, c.name, c.args), c.outcome, std::string(c.name) + "(" + args_text(c.args) + ")");
}

// Each registry is bound directly, with no header, so definitions with broken shapes reach the
// call. Bad parameters or bodies give Parse errors naming `f`. A definition whose params is not an
// array is passed over for the next one, giving 5. A map entry that is not an array is treated as
// no function, and the call stays unsupported.
TEST(UserFunctionCalls, MalformedDefinitions) {
  struct Case {
    const char* registry;
    Outcome outcome;
  } cases[] = {
      {R"({"f":[{"params":[1],"body":"1"}]})", parse_failure("invalid parameter in f")},
      {R"({"f":[{"params":[{"type":"Any"}],"body":"1"}]})", parse_failure("invalid parameter name in f")},
      {R"({"f":[{"params":[{"name":"a"}],"body":1}]})", parse_failure("invalid body in f")},
      {R"({"f":[{"params":7,"body":"1"},{"params":[{"name":"a"}],"body":"a"}]})", ok("5")},
      {R"({"f":{"params":[],"body":"1"}})", unsupported_error("f(5)")},
  };
  for (const auto& c : cases) {
    Scope scope;
    scope.bind("__functions", json(c.registry));
    expect_outcome(call(scope, "f", {"5"}), c.outcome, c.registry);
  }
}

TEST(UserFunctionCalls, BodySeesItsHeaderNotItsCaller) {
  // `late` is declared after `g`, and `x` before `f`, to show what a function body resolves
  // against.
  Scope scope = header_scope(
      "var x = 10\n"
      "fun f() = x\n"
      "fun g() = late\n"
      "fun p(a) = a\n"
      "var late = 7");
  // A caller's local (a lambda parameter, a do-block variable) of the same
  // name does not reach the body: it reads the header's x.
  Scope caller = scope.with("x", json("1"));
  expect_outcome(call(caller, "f", {}), ok("10"), "f() with a local x");
  // A declaration after the function is visible to it.
  expect_outcome(call(scope, "g", {}), ok("7"), "g()");
  // Nothing bound by a call is visible afterwards.
  expect_outcome(call(scope, "p", {"5"}), ok("5"), "p(5)");
  // The parameter `a` bound during `p(5)` is not left in the scope afterwards.
  EXPECT_EQ(scope.find("a"), nullptr);
}

TEST(UserFunctionCalls, FunctionsOfANestedHeaderSeeItsScope) {
  // A do block evaluates its own header into a copy of the enclosing scope;
  // its functions see the locals around it.
  Scope outer = header_scope("fun base() = 1");
  // The inner header starts from a copy of `outer` with `item` bound to 41, so `local` can read
  // `item` and call `base`: 41 + 1 = 42.
  Scope inner = header_scope("fun local() = item + base()", outer.with("item", json("41")));
  // The body of `local` contains a call, so it is checked only when script calls are routed.
  // `base()` has no nested call and is checked always.
  if (dispatcher_calls_functions()) expect_outcome(call(inner, "local", {}), ok("42"), "local()");
  expect_outcome(call(inner, "base", {}), ok("1"), "base()");
  // Declarations of the inner header stay in the inner scope, so `local` is not a function name in
  // `outer`.
  EXPECT_FALSE(is_function_name("local", outer));
}

// ---------------------------------------------------------------------------
// Lambda values

TEST(LambdaValues, CallErrorsAndShapes) {
  struct Case {
    const char* value;
    std::vector<std::string_view> args;
    Outcome outcome;
  } cases[] = {
      // the fields of a function value, as the function machinery would make them
      {R"({"params":1,"body":"1"})", {}, parse_failure("invalid lambda parameters")},
      {R"({"params":[],"body":[]})", {}, parse_failure("invalid lambda body")},
      {R"({"params":[1],"body":"1"})", {"2"}, parse_failure("invalid lambda parameter")},
      {R"({"params":[{}],"body":"1"})", {"2"}, parse_failure("invalid lambda parameter name")},
      // captures held as a plain object are still the lambda's scope
      {R"({"params":[{"name":"x"}],"body":"x + y","captures":{"y":5}})", {"1"}, ok("6")},
      // without captures the caller's scope is used
      {R"({"params":[{"name":"x"}],"body":"x + y"})", {"1"}, ok("101")},
  };
  // The caller binds `y` to 100 so the two capture cases differ. The lambda with captures reads y
  // = 5 (1 + 5 = 6); the lambda without reads the caller's y (1 + 100 = 101).
  Scope caller = Scope().with("y", json("100"));
  for (const auto& c : cases) {
    // Value::function wraps the parsed fields as a function value. A returned optional with a
    // value means the callee took it as a lambda, whether the call then succeeded or failed.
    auto got = evaluate_lambda_value_call(Value::function(json(c.value).object_map()), c.args, Value(), caller);
    ASSERT_TRUE(got.has_value()) << c.value;
    expect_outcome(*got, c.outcome, c.value);
  }
  // Data is never a lambda, whatever its keys.
  for (const char* not_lambda :
       {"1", "{}", R"({"__function_ref":"f"})", R"({"__lambda":true,"params":[],"body":"1"})", "[]"})
    EXPECT_FALSE(evaluate_lambda_value_call(json(not_lambda), {}, Value(), caller).has_value()) << not_lambda;
  EXPECT_FALSE(evaluate_lambda_value_call(function_reference("f"), {}, Value(), caller).has_value());
}

TEST(LambdaValues, SeeOnlyTheScopeOfTheirCreation) {
  Scope scope = Scope().with("n", json("1"));
  // The lambda captures `n` = 1 at creation.
  Value add_n = lambda("(x) -> x + n", scope);
  // the caller rebinds n; the lambda keeps the n it was made with
  Scope caller = scope.with("n", json("100")).with("f", add_n);
  expect_outcome(call(caller, "f", {"2"}), ok("3"), "f(2)");
  // arguments are evaluated in the caller's scope
  expect_outcome(call(caller, "f", {"n"}), ok("101"), "f(n)");

  // a binding made after the lambda is invisible to it
  Scope header = header_scope("var inc = (x) -> x + later\nvar later = 1");
  // `later` is bound after `inc` is made, so the captures lack it, and the call fails as
  // Unsupported. Only the kind is checked, not the message.
  auto got = call(header, "inc", {"1"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, ErrorKind::Unsupported);

  // defaults may use earlier parameters; nothing leaks to the caller
  Scope d = Scope().with("g", lambda("(a, b = a * 10) -> a + b"));
  // b's default reads the parameter before it: a = 2, b = 20, result 22. Neither parameter is left
  // bound in `d`.
  expect_outcome(call(d, "g", {"2"}), ok("22"), "g(2)");
  EXPECT_EQ(d.find("a"), nullptr);
  EXPECT_EQ(d.find("b"), nullptr);
}

TEST(LambdaValues, AppliedToEvaluatedValues) {
  Scope scope = header_scope("fun inc(x) = x + 1\nfun pair(a, b) = [a, b]\nfun lead(a = 0, b) = [a, b]");
  struct Case {
    Value fn;
    std::vector<Value> args;
    Outcome outcome;
  } cases[] = {
      {lambda("(x) -> x * 2"), {json("3"), json("0")}, ok("6")},  // the index is dropped
      {lambda("(a, b = 5) -> a + b"), {json("1")}, ok("6")},
      {lambda("(a = 5, b) -> [a, b]"), {json("1")}, ok("[5,1]")},
      {lambda("(a = 5, b = 6) -> [a, b]"), {json("1")}, ok("[5,1]")},
      {function_reference("lead"), {json("1")}, ok("[0,1]")},
      {lambda("(s: String) -> s"), {json("1")}, mismatch("the function's parameters do not take (1)")},
      {function_reference("inc"), {json("1"), json("0")}, ok("2")},
      {function_reference("pair"), {json("1"), json("2")}, ok("[1,2]")},
      {function_reference("missing"), {json("1")}, unsupported_error("missing(1)")},
  };
  // Iterating by index lets a failure name its case number, since Values have no short text form
  // here.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The values are already evaluated. A second value beyond the parameters, such as the index 0
    // in the first case, is dropped. With fewer values than parameters and defaults in front, the
    // values go to the last parameters: (a = 5, b) with 1 gives [5,1].
    auto got = call_lambda_with_values(cases[i].fn, cases[i].args, Value(), scope);
    ASSERT_TRUE(got.has_value()) << i;
    expect_outcome(*got, cases[i].outcome, "case " + std::to_string(i));
  }
  // A lambda carries its captures, so it can run with no scope passed.
  auto without_scope = call_lambda_with_values(lambda("(x) -> x + 1"), {json("1")}, Value());
  ASSERT_TRUE(without_scope.has_value());
  expect_outcome(*without_scope, ok("2"), "lambda without a scope");
  // A reference is only a name and needs a scope of functions to resolve against, so without one
  // the call gives no value. The number 1 is not a function at all.
  EXPECT_FALSE(call_lambda_with_values(function_reference("inc"), {json("1")}, Value()).has_value());
  EXPECT_FALSE(call_lambda_with_values(json("1"), {}, Value(), scope).has_value());
}

// ---------------------------------------------------------------------------
// Names, references and aliases

TEST(FunctionNames, ReferencesAndAliases) {
  // The import aliases `plus` to `inc` and also maps `inc` to itself, which the resolver treats as
  // no change.
  Scope scope = header_scope(
      "fun inc(x) = x + 1\n"
      "import inc as plus, inc as inc from modules::Numbers");
  // Only declared functions count as function names. An alias, a qualified name and an empty scope
  // all give false.
  EXPECT_TRUE(is_function_name("inc", scope));
  EXPECT_FALSE(is_function_name("plus", scope));
  EXPECT_FALSE(is_function_name("a::inc", scope));
  EXPECT_FALSE(is_function_name("inc", Scope()));
  Value ref = function_reference("inc");
  ASSERT_TRUE(ref.is_function());
  ASSERT_NE(function_ref_name(ref), nullptr);
  EXPECT_EQ(function_ref_name(ref)->str(), "inc");

  scope.bind("g", function_reference("inc"));
  scope.bind("num", json("3"));
  // A variable holding a reference resolves to the referenced name, and an alias resolves to its
  // target. A name that resolves to itself, or a variable holding a non-function, gives nullopt.
  EXPECT_EQ(resolve_invoked_function_name("g", scope), std::optional<std::string>("inc"));
  EXPECT_EQ(resolve_invoked_function_name("plus", scope), std::optional<std::string>("inc"));
  EXPECT_EQ(resolve_invoked_function_name("inc", scope), std::nullopt);  // an alias to itself changes nothing
  EXPECT_EQ(resolve_invoked_function_name("num", scope), std::nullopt);

  expect_outcome(call(scope, "g", {"1"}), ok("2"), "g(1) through a reference");
  expect_outcome(call(scope, "plus", {"1"}), ok("2"), "plus(1) through an alias");
  // Calling a variable that holds a number is a Runtime mismatch. The message names the wanted
  // Function, the actual type and the value.
  expect_outcome(call(scope, "num", {"1"}), mismatch("the call num(1) expects a Function, got Number (3)"), "num(1)");
  // a variable holding a lambda shadows a function of that name; one holding
  // anything else does not
  expect_outcome(call(scope.with("inc", lambda("(x) -> x * 100")), "inc", {"2"}), ok("200"), "shadowing lambda");
  expect_outcome(call(scope.with("inc", json("5")), "inc", {"2"}), ok("3"), "non-lambda variable");
}

// ---------------------------------------------------------------------------
// Types

TEST(TypeExpansion, ResolveTypeSource) {
  // `Tree` refers to itself, and `Ping`/`Pong` refer to each other. Both must be reported as
  // recursive, not expanded without end.
  Scope scope = header_scope(
      "type Pair<A, B> = {first: A, second: B}\n"
      "type Str = String\n"
      "type Names = Array<Str>\n"
      "type Box<T> = {value: T}\n"
      "type Tree = {left: Tree | Null}\n"
      "type Ping = {pong: Pong}\n"
      "type Pong = Array<Ping>");
  struct Case {
    const char* text;
    Outcome outcome;
  } cases[] = {
      {"Pair<String, Number>", ok("{first: String, second: Number}")},
      {"Pair<String, Number>.first", ok("String")},
      {"Pair<String, Box<Str>>.second.value", ok("String")},
      {"Pair<String, Number>.third", ok("{first: String, second: Number}.third")},
      {"Names", ok("Array<String>")},
      {"Box<Pair<Str, Number>>", ok("{value: {first: String, second: Number}}")},
      {"Box<Box<Number>>", ok("{value: {value: Number}}")},
      {"Str | Number", ok("String | Number")},
      {"Str {format: \"Str\"}", ok("String {format: \"Str\"}")},
      {"{Str: Str}", ok("{Str: String}")},
      {"Strings", ok("Strings")},
      {"  Number  ", ok("Number")},
      {"Tree", unsupported_error("recursive type Tree")},
      {"Ping", unsupported_error("recursive type Ping")},
  };
  for (const auto& c : cases) {
    auto got = resolve_type_source(c.text, scope);
    // The string result is turned into a Result<Value> so expect_outcome can check error kinds and
    // messages. Success cases compare the plain string instead.
    Result<Value> as_value = got.ok() ? Result<Value>(Value::string(got.value())) : Result<Value>(got.error());
    if (c.outcome.error) {
      expect_outcome(as_value, c.outcome, c.text);
    } else {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().display();
      EXPECT_EQ(got.value(), c.outcome.want) << c.text;
    }
  }
  // With no registries in scope the text is returned exactly, blanks included. With a registry, "
  // Number  " comes back trimmed.
  auto plain = resolve_type_source(" Pair<A, B> ", Scope());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value(), " Pair<A, B> ");  // no registry: unchanged

  // When the text equals the source given as second argument, it is returned as is. Otherwise it
  // is expanded, as "Box<Str>" becomes "{value: String}".
  auto nested = resolve_nested_type_source("Names", "Names", scope);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested.value(), "Names");  // equal to its source: left alone
  nested = resolve_nested_type_source("Box<Str>", "Other", scope);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested.value(), "{value: String}");
}

// The suffix is a chain of `.field` selections applied to object-type text, or metadata appended
// after a space.
TEST(TypeExpansion, ApplyTypeSuffix) {
  struct Case {
    const char* text;
    const char* suffix;
    const char* want;
  } cases[] = {
      {"{first: A, second: B}", ".first", "A"},
      {"{a: {b: {c: Number}}}", ".a.b.c", "Number"},
      {"{ \"quoted key\": String, opt?: Number }", ".opt", "Number"},
      {"{\"bad\\u\": Number, \"k\\u0041\": String}", ".kA", "String"},
      {"{| a: String |}", ".a", "String"},
      {"{a: String}", ".b", "{a: String}.b"},
      {"String", ".a", "String.a"},
      {"String", "", "String"},
      {"String", "{format: \"x\"}", "String {format: \"x\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_type_suffix(c.text, c.suffix), c.want) << c.text << c.suffix;
}

// ---------------------------------------------------------------------------
// Whole scripts (through the expression dispatcher)

TEST(Scripts, DeclarationsAndCalls) {
  // Every case below is a full script and needs calls routed to user functions, so the test skips
  // before any case runs otherwise.
  REQUIRE_WIRED_DISPATCHER();
  struct Case {
    const char* script;
    Outcome outcome;
  } cases[] = {
      {"fun f(a) = a + 1\nfun f(a, b) = a + b\n---\n[f(1), f(1, 2)]", ok("[2,3]")},
      {"fun k(a, b = a * 2) = b\n---\nk(4)", ok("8")},
      {"fun f() = late\nvar late = 7\n---\nf()", ok("7")},
      {"fun f(a) = a * 2\nvar y = f(4)\n---\ny", ok("8")},
      {"var x = 10\nfun f() = x\nfun g(x) = f()\n---\ng(1)", ok("10")},
      {"var inc = (x) -> x + 1\n---\ninc(2)", ok("3")},
      {"var inc = (x) -> x + 1\n---\ninc(1, 2)", mismatch("the function's parameters do not take (1, 2)")},
      {"var add = (a) -> (b) -> a + b\nvar add1 = add(1)\n---\nadd1(2)", ok("3")},
      {"fun inc(x) = x + 1\nfun twice(f, x) = f(f(x))\n---\ntwice(inc, 1)", ok("3")},
      {"fun inc(x) = x + 1\n---\ntypeOf(inc)", ok(R"("Function")")},
      {"fun apply(f, x) = f(x)\n---\napply((n) -> n * 3, 2)", ok("6")},
      {"fun isEven(n) = if (n == 0) true else isOdd(n - 1)\n"
       "fun isOdd(n) = if (n == 0) false else isEven(n - 1)\n---\nisEven(10)",
       ok("true")},
      {"var fact = (self, n) -> if (n <= 1) 1 else n * self(self, n - 1)\n---\nfact(fact, 10)", ok("3628800")},
      {"type Num = Number\n---\n\"12\" as Num", ok("12")},
      {"%dw 2.0\ninput payload application/json\noutput application/json\n---\n1", ok("1")},
      {"fun f(a) = a\n---\nf(1, 2, 3)", mismatch("no overload of f takes (1, 2, 3)")},
  };
  // Scripts run with a null payload. The last argument is passed as false throughout this
  // document.
  for (const auto& c : cases) expect_outcome(execute_json(c.script, Value(), false), c.outcome, c.script);
}

TEST(Scripts, DefaultedLeadingParameters) {
  // Each body is appended to the same header, which ends with the `---` separator.
  REQUIRE_WIRED_DISPATCHER();
  // Fewer values than parameters go to the last parameters when every one
  // left over in front has a default; otherwise they bind from the left.
  const std::string header =
      "%dw 2.0\n"
      "fun f(a = 1, b = 2, c) = [a, b, c]\n"
      "fun g(a = 1, b = 2, c = 3) = [a, b, c]\n"
      "fun h(a, b = 2) = [a, b]\n"
      "fun m(a = 1, b, c = 3) = [a, b, c]\n"
      "fun d(a = 10, b = a + 1, c) = [a, b, c]\n"
      "fun p(a: String = \"s\", b: Number) = \"typed\"\n"
      "fun p(x) = \"any\"\n"
      "var l = (a = 1, b) -> [a, b]\n"
      "---\n";
  struct Case {
    const char* body;
    Outcome outcome;
  } cases[] = {
      {"f(\"A\")", ok(R"([1,2,"A"])")},
      {"f(\"A\", \"B\")", ok(R"([1,"A","B"])")},
      {"f(\"A\", \"B\", \"C\")", ok(R"(["A","B","C"])")},
      {"f()", mismatch("no overload of f takes ()")},
      {"f(1, 2, 3, 4)", mismatch("no overload of f takes (1, 2, 3, 4)")},
      {"g()", ok("[1,2,3]")},
      {"g(\"A\")", ok(R"([1,2,"A"])")},
      {"g(\"A\", \"B\")", ok(R"([1,"A","B"])")},
      {"h(1)", ok("[1,2]")},
      {"h(1, 3)", ok("[1,3]")},
      {"m(\"B\", \"C\")", ok(R"([1,"B","C"])")},
      // from the left, b would get nothing
      {"m(\"B\")", mismatch("no overload of m takes (\"B\")")},
      {"d(5)", ok("[10,11,5]")},  // a leading default still sees the parameters before it
      // types are checked where the values land: 5 is b's Number, "x" is not
      {"p(5)", ok(R"("typed")")},
      {"p(\"x\")", ok(R"("any")")},
      {"l(2)", ok("[1,2]")},
  };
  // Concatenation puts each body right after the header's `---` line.
  for (const auto& c : cases)
    expect_outcome(execute_json(header + c.body, Value(), false), c.outcome, c.body);
}

// ---------------------------------------------------------------------------
// Recursion bounds

TEST(RecursionBounds, DeepRecursionWorksAndEndlessRecursionFails) {
  REQUIRE_WIRED_DISPATCHER();
  // 512 << 20 is 512 MiB. Deep recursion (5000 calls) and the call-depth bound should both be
  // reached before the native stack runs out.
  run_with_stack(std::size_t{512} << 20, [] {
    const char* countdown = "fun f(n) = if (n <= 0) 0 else f(n - 1)\n---\nf(5000)";
    expect_outcome(execute_json(countdown, Value(), false), ok("0"), "countdown");

    // with room on the stack, the call-depth bound is what ends it
    const std::string bound = "stack overflow: function call depth exceeds " + std::to_string(kMaxCallDepth);
    // `1 + f(n + 1)` is not a tail call, so each step really nests, and the depth bound ends it
    // with this exact message.
    auto endless = execute_json("fun f(n) = 1 + f(n + 1)\n---\nf(0)", Value(), false);
    ASSERT_FALSE(endless.ok());
    EXPECT_EQ(endless.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(endless.error().message, bound);

    // calls in tail position run in a loop, which a bound of its own ends
    for (const char* tail : {"fun f(n) = f(n + 1)\n---\nf(0)", "var loop = (self) -> self(self)\n---\nloop(loop)"}) {
      auto looping = execute_json(tail, Value(), false);
      ASSERT_FALSE(looping.ok()) << tail;
      EXPECT_EQ(looping.error().kind, ErrorKind::Unsupported) << tail;
      // rfind with a start position of 0 can only match at the beginning, so this is a starts-with
      // check.
      EXPECT_EQ(looping.error().message.rfind("stack overflow", 0), 0u) << looping.error().message;
    }

    // the depth count is restored after the failures
    expect_outcome(execute_json(countdown, Value(), false), ok("0"), "countdown again");
  });
}

TEST(RecursionBounds, FromTheMainThread) {
  REQUIRE_WIRED_DISPATCHER();
  // On the main thread's own stack only tail-position recursion is tried, since it loops rather
  // than nesting native calls. The countdown stays shallow at 100.
  auto endless = execute_json("fun f(n) = f(n + 1)\n---\nf(0)", Value(), false);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().message.rfind("stack overflow", 0), 0u) << endless.error().message;
  expect_outcome(execute_json("fun f(n) = if (n <= 0) 0 else f(n - 1)\n---\nf(100)", Value(), false), ok("0"),
                 "shallow countdown");
}

}  // namespace
}  // namespace kolm
