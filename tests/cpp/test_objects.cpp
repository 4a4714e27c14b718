// Ordering, grouping and object functions; joins, tree walks and character
// functions. Scripts use prefix calls; the infix forms are checked through
// evaluate_collection_operator.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "builtins/collection_operators.hpp"
#include "builtins/core_values.hpp"
#include "builtins/lambda.hpp"
#include "builtins/objects.hpp"
#include "builtins/trees.hpp"
#include "engine.hpp"
#include "formats/json_reader.hpp"
#include "test_support.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Values written as JSON here stand for what the engine makes: objects
// shaped like a binary, a date, a period or a non-finite number are those kinds.
Value json(std::string_view text) { return test_support::special(text); }

// The outcome of a script as one comparable text: the compact JSON of the
// result, or "error: " and the error's display text.
std::string outcome(const Result<Value>& r) {
  // On failure the text starts with "error: " so run_cases can match just the start of the display
  // text; a want of "error: " alone accepts any error, while a success is always its full compact
  // JSON.
  return r.ok() ? compact_json(r.value()) : "error: " + r.error().display();
}

// Every script in this file goes through here, with a null payload by default, so the fast-path
// and general-path runs below can be compared as plain strings.
std::string run(std::string_view script, const Value& payload = Value()) {
  return outcome(execute_json(script, payload, false));
}

// FastPathOff: the shared fast-path switch turned off for one scope.
class FastPathOff {
 public:
  // The value set_lambda_fast_path_enabled returns is kept and handed back to it by the
  // destructor, so the switch returns to its earlier setting when the scope ends, even if an
  // exception leaves it.
  FastPathOff() : previous_(set_lambda_fast_path_enabled(false)) {}
  ~FastPathOff() { set_lambda_fast_path_enabled(previous_); }

 private:
  // The setting in force before this object; nested FastPathOff objects restore in reverse order
  // of construction, leaving the outermost earlier setting in place.
  bool previous_;
};

// One script run; the payload text goes through json, so objects shaped like markers become those
// special kinds.
struct Case {
  const char* script;
  const char* payload;  // JSON, or nullptr for null
  const char* want;     // compact JSON, or "error: " + the start of the display text
};

// A want beginning with "error: " is compared as a prefix of the outcome; any other want must
// equal the whole compact JSON, e.g. "[1,2,3]".
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A nullptr payload becomes an empty Value, which scripts read as null.
    Value payload = c.payload ? json(c.payload) : Value();
    std::string got = run(c.script, payload);
    std::string_view want = c.want;
    if (want.starts_with("error: ")) {
      // substr cuts the outcome to the want's length; an outcome shorter than the want simply
      // compares unequal.
      EXPECT_EQ(got.substr(0, want.size()), want) << c.script;
    } else {
      EXPECT_EQ(got, want) << c.script;
    }
  }
}

constexpr const char* kUnsupported = "error: Vell evaluator does not yet support this DataWeave feature: ";

// ---- keys ----

// Small and large sets of pairs take different searches for a repeated key.
TEST(ObjectFromPairs, ARepeatedKeyIsFoundAtAnySizeAndKeepsEveryPair) {
  // Each size builds n distinct keys k0 to k(n-1), checks that set as it is, then checks copies in
  // which one key is written over by another.
  for (std::size_t n : {2, 16, 17, 40, 1000}) {
    KeyValuePairs unique;
    for (std::size_t i = 0; i < n; ++i) unique.emplace_back("k" + std::to_string(i), Value::number_of(double(i)));
    EXPECT_FALSE(has_repeated_key(unique)) << n;
    Value plain = object_from_pairs(KeyValuePairs(unique));
    ASSERT_TRUE(plain.is_object());
    // With no repeated key the result is a plain object with no Mark, and insertion order is kept,
    // so the last pair is still k(n-1).
    EXPECT_EQ(plain.mark(), Mark::None) << n;
    EXPECT_EQ(plain.object_map().size(), n);
    EXPECT_EQ(plain.object_map()[n - 1].first, "k" + std::to_string(n - 1));
    // The three (from, to) choices repeat a key at the far end, across the middle and at the
    // front: for n = 1000 they are (0, 999), (500, 499) and (999, 0); for n = 2 the middle one is
    // (1, 0), the same as the third. A pair with from equal to to would change nothing and is
    // skipped.
    for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, n - 1}, {n / 2, n / 2 - 1}, {n - 1, 0}}) {
      if (from == to) continue;
      KeyValuePairs repeated = unique;
      repeated[to].first = repeated[from].first;
      EXPECT_TRUE(has_repeated_key(repeated)) << n << " " << from << " " << to;
      Value both = object_from_pairs(std::move(repeated));
      // A repeated key makes a Mark::Pairs value, and duplicate_object_pairs still yields all n
      // pairs, so the duplicate does not swallow the pair it repeats.
      EXPECT_TRUE(both.is(Mark::Pairs)) << n;
      auto pairs = duplicate_object_pairs(both);
      ASSERT_TRUE(pairs.has_value());
      EXPECT_EQ(pairs->size(), n);
    }
  }
}

// null files under None, a number under its written text such as 1.50, a string under its text
// without quotes so "1" joins 1, and arrays and objects under their compact JSON with keys in the
// order written.
TEST(GroupKey, FilesEachKindUnderItsText) {
  struct Row {
    const char* value;
    const char* key;
  };
  for (const Row& row : std::vector<Row>{{"null", "None"},
                                         {"true", "true"},
                                         {"1.50", "1.50"},
                                         {"\"1\"", "1"},
                                         {"[1,\"a\"]", "[1,\"a\"]"},
                                         {"{\"b\":1,\"a\":2}", "{\"b\":1,\"a\":2}"}})
    EXPECT_EQ(group_key(json(row.value)), row.key) << row.value;
}

// Keys are reordered at both levels of these objects, yet the two keys must be equal; a number and
// a string with the same text, or one array's items in another order, must differ.
TEST(EqualityKey, IgnoresKeyOrderButNotKindsOrKeyText) {
  EXPECT_EQ(equality_key(json(R"({"b":1,"a":[true,{"y":1,"x":2}]})")),
            equality_key(json(R"({"a":[true,{"x":2,"y":1}],"b":1})")));
  EXPECT_NE(equality_key(json("1")), equality_key(json("\"1\"")));
  EXPECT_NE(equality_key(json("[1,2]")), equality_key(json("[2,1]")));
  // Raw key text would make these two collide.
  EXPECT_NE(equality_key(json(R"({"a:1,b":2})")), equality_key(json(R"({"a":1,"b":2})")));
  // Here the string value holds a quote and a comma, and must not read as a second field b next to
  // a.
  EXPECT_NE(equality_key(json(R"({"a":"x","b":1})")), equality_key(json(R"({"a":"x\",b:1"})")));
}

// 200000 wrappers around one empty array make 200001 arrays, so the key is 200001 opening brackets
// followed by 200001 closing ones; a recursive walk this deep would exhaust the stack.
TEST(EqualityKey, DeepValuesNeedNoRecursion) {
  Value deep = Value::array();
  for (int i = 0; i < 200000; ++i) deep = Value::array({deep});
  EXPECT_EQ(equality_key(deep), std::string(200001, '[') + std::string(200001, ']'));
}

// ---- ordering, grouping and object functions ----

TEST(ObjectFunctions, DocumentedBehaviour) {
  // groupBy on a string joins each group's characters into one string and on an object keeps pairs
  // as objects; orderBy puts strings before numbers, then null, then booleans, as the mixed cases
  // show; maxBy and minBy keep the first of equal keys (i 1, i 0); a non-collection input usually
  // gives null, except for the Entry functions, which give their empty-input answer, and takeWhile
  // keeps pairs only until the first false.
  run_cases({
      // groupBy
      {"groupBy(payload, (x) -> x)", R"([1, "1", null])", R"({"1":[1,"1"],"None":[null]})"},
      {"groupBy(\"banana\", $)", nullptr, R"({"b":"b","a":"aaa","n":"nn"})"},
      {"groupBy(\"añaña\", (c, i) -> c)", nullptr, R"({"a":"aaa","ñ":"ññ"})"},
      {"groupBy(payload, $)", R"({"a": 1, "b": 2, "c": 1})", R"({"1":{"a":1,"c":1},"2":{"b":2}})"},
      {"groupBy(payload, (v, k) -> k == \"b\")", R"({"a": 1, "b": 2})", R"({"false":{"a":1},"true":{"b":2}})"},
      {"groupBy(payload, (x, i) -> i mod 2)", "[5, 6, 7]", R"({"0":[5,7],"1":[6]})"},
      {"groupBy(payload, (x) -> x.k)", R"([{"k": [1]}, {"k": {"a": 1}}, {"k": [1]}])",
       R"({"[1]":[{"k":[1]},{"k":[1]}],"{\"a\":1}":[{"k":{"a":1}}]})"},
      {"groupBy(null, $)", nullptr, "null"},
      {"groupBy(5, $)", nullptr, "null"},
      // orderBy
      {"orderBy([3, 1, 2], $)", nullptr, "[1,2,3]"},
      {"orderBy([3, 1, 2], -$)", nullptr, "[3,2,1]"},
      {"orderBy(payload, $.a)", R"([{"a": 1, "i": 0}, {"a": 0, "i": 1}, {"a": 1, "i": 2}])",
       R"([{"a":0,"i":1},{"a":1,"i":0},{"a":1,"i":2}])"},
      {"orderBy([2, \"10\", null, true], $)", nullptr, R"(["10",2,null,true])"},
      {"orderBy([true, false, \"b\", \"a\", \"\"], $)", nullptr, R"(["","a","b",false,true])"},
      {"orderBy(payload, (v, k) -> k)", R"({"b": 1, "a": 2})", R"({"a":2,"b":1})"},
      {"orderBy(payload, (v) -> v)", R"({"b": 2, "a": 1, "c": 0})", R"({"c":0,"a":1,"b":2})"},
      {"orderBy(\"cba\", $)", nullptr, "null"},
      {"orderBy([], $)", nullptr, "[]"},
      // maxBy, minBy
      {"maxBy(payload, $.a)", R"([{"a": 2, "i": 0}, {"a": 5, "i": 1}, {"a": 5, "i": 2}])", R"({"a":5,"i":1})"},
      {"minBy(payload, (x) -> x.a)", R"([{"a": 2, "i": 0}, {"a": 5, "i": 1}, {"a": 2, "i": 2}])",
       R"({"a":2,"i":0})"},
      {"maxBy([\"10\", 9, true], $)", nullptr, "true"},
      {"maxBy([], $)", nullptr, "null"},
      {"minBy({\"a\": 1}, $)", nullptr, "null"},
      // distinctBy
      {"distinctBy(payload, $)", R"([{"x": 1, "y": 2}, {"y": 2, "x": 1}])", R"([{"x":1,"y":2}])"},
      {"distinctBy(payload, $)", R"([1, "1", 1, 1.0])", R"([1,"1",1.0])"},
      {"distinctBy(payload, $)", R"([{"a:1,b": 2}, {"a": 1, "b": 2}])", R"([{"a:1,b":2},{"a":1,"b":2}])"},
      {"distinctBy(payload, (x, i) -> x.k)", R"([{"k": 1, "i": 0}, {"i": 1}, {"k": 1, "i": 2}, {"i": 3}])",
       R"([{"k":1,"i":0},{"i":1}])"},
      {"distinctBy(payload, (v) -> v)", R"({"a": 1, "b": 1, "c": 2})", R"({"a":1,"c":2})"},
      {"distinctBy(payload, (v, k) -> v)",
       R"({"__kolm_object_pairs": [{"key": "a", "value": 1}, {"key": "a", "value": 1}, {"key": "b", "value": 2}]})",
       R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"b","value":2}]})"},
      {"distinctBy(\"aa\", $)", nullptr, "null"},
      // mapObject
      {"mapObject(payload, (v, k) -> {(k): v * 10})", R"({"a": 1, "b": 2})", R"({"a":10,"b":20})"},
      {"mapObject(payload, (v, k, i) -> {(i): v})", R"({"a": 1, "b": 2})", R"({"0":1,"1":2})"},
      {"mapObject(payload, (v, k) -> if (v.on) {(k): v.x} else {})",
       R"({"a": {"on": true, "x": 1}, "b": {"on": false, "x": 2}})", R"({"a":1})"},
      {"mapObject(payload, (v, k) -> {(k ++ \"_\"): v, n: 1})", R"({"a": 1})", R"({"a_":1,"n":1})"},
      {"mapObject(payload, (v, k) -> null)", R"({"a": 1})", "{}"},
      {"mapObject(payload, (v, k) -> v)", R"({"a": 1})",
       "error: mapObject: the mapper must return an Object, it returned Number (1)"},
      {"mapObject(payload, (v, k) -> [k])", R"({"a": 1})", "error: mapObject: the mapper must return an Object, it returned Array ("},
      // Two results naming the same key keep both pairs.
      {"mapObject(payload, (v) -> {x: v})", R"({"a": 1, "b": 2})",
       R"({"__kolm_object_pairs":[{"key":"x","value":1},{"key":"x","value":2}]})"},
      {"mapObject(payload, (v, k) -> {(k): v})",
       R"({"__kolm_object_pairs": [{"key": "a", "value": 1}, {"key": "a", "value": 2}]})",
       R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":2}]})"},
      {"mapObject([1], (v, k) -> {(k): v})", nullptr, "null"},
      {"mapObject(null, (v, k) -> {(k): v})", nullptr, "null"},
      // filterObject, someEntry, everyEntry
      {"filterObject(payload, (value) -> value > 10)", R"({"a": 1, "b": 20})", R"({"b":20})"},
      {"filterObject(payload, (value) -> value > 10)", R"({"a": null})", "error: "},
      {"filterObject(payload, (v, k, i) -> i > 0 and k != \"c\")", R"({"a": 1, "b": 2, "c": 3})", R"({"b":2})"},
      {"filterObject(payload, $)", R"({"a": 0, "b": null, "c": false, "d": ""})", R"({"a":0,"d":""})"},
      {"filterObject([1], $)", nullptr, "null"},
      {"everyEntry({}, (v) -> v > 1)", nullptr, "true"},
      {"everyEntry([], (v) -> v > 1)", nullptr, "true"},
      {"everyEntry(payload, (v) -> v > 1)", R"({"a": 2, "b": 1})", "false"},
      {"everyEntry(payload, (v, k) -> k != \"z\")", R"({"a": 2, "b": 1})", "true"},
      {"someEntry({}, (v) -> true)", nullptr, "false"},
      {"someEntry(null, (v) -> true)", nullptr, "false"},
      {"someEntry(payload, (v, k) -> k == \"b\")", R"({"a": 1, "b": 20})", "true"},
      // An entry after the deciding one is never evaluated.
      {"someEntry(payload, (v) -> v == 1 or fail('nope'))", R"({"a": 1, "b": 2})", "true"},
      {"everyEntry(payload, (v) -> v == 2 and fail('nope'))", R"({"a": 1, "b": 2})", "false"},
      // takeWhile on an object
      {"takeWhile(payload, (v) -> v < 3)", R"({"a": 1, "b": 2, "c": 3, "d": 1})", R"({"a":1,"b":2})"},
      {"takeWhile(payload, (v, k) -> k != \"a\")", R"({"a": 1, "b": 2})", "{}"},
      // pluck
      {"pluck(payload, (v, k) -> k)", R"({"a": 1, "b": 2})", R"(["a","b"])"},
      {"pluck(payload, (v, k, i) -> [i, v])", R"({"a": 1, "b": 2})", "[[0,1],[1,2]]"},
      {"pluck(payload, $$)", R"({"__kolm_object_pairs": [{"key": "a", "value": 1}, {"key": "a", "value": 2}]})",
       R"(["a","a"])"},
      {"pluck([1], $)", nullptr, "null"},
      // A lambda error ends the call.
      {"groupBy([1, 2], (x) -> if (x == 2) fail('nope') else x)", nullptr, "error: "},
      {"orderBy([1, 2], (x) -> fail('nope'))", nullptr, "error: "},
      {"pluck({\"a\": 1}, (v) -> fail('nope'))", nullptr, "error: "},
  });
}

// Objects holding __kolm_metadata_value and __kolm_metadata are read as the wrapped value, so
// orderBy sees the array [2, 1] and mapObject the inner object; the metadata does not reach the
// result.
TEST(ObjectFunctions, MetadataWrapperIsLookedThrough) {
  run_cases({
      {"orderBy(payload, $)", R"({"__kolm_metadata_value": [2, 1], "__kolm_metadata": {"class": "x"}})", "[1,2]"},
      {"mapObject(payload, (v, k) -> {(k): v + 1})",
       R"({"__kolm_metadata_value": {"a": 1}, "__kolm_metadata": {"class": "x"}})", R"({"a":2})"},
  });
}

// A lambda held in a var and a named fun both serve as criteria; a two-parameter fun receives the
// value first and the key second.
TEST(ObjectFunctions, LambdaValuesAndFunctionsAsCriteria) {
  run_cases({
      {"var byA = (x) -> x.a\n---\norderBy(payload, byA)", R"([{"a": 2}, {"a": 1}])", R"([{"a":1},{"a":2}])"},
      {"fun key(v, k) = k\n---\npluck(payload, key)", R"({"a": 1, "b": 2})", R"(["a","b"])"},
      {"fun up(v, k) = {(upper(k)): v}\n---\nmapObject(payload, up)", R"({"a": 1})", R"({"A":1})"},
  });
}

// The input goes in both as the left operand and as the fourth argument, with an empty Scope; the
// right side is passed as unparsed script text.
TEST(ObjectFunctions, InfixFormsReachTheSameFunctions) {
  Value payload = json(R"([{"k": "b", "n": 1}, {"k": "a", "n": 2}, {"k": "b", "n": 3}])");
  struct Row {
    const char* keyword;
    const char* right;
    const char* want;
  };
  // groupBy lists groups in first-seen order, b before a, and orderBy keeps the two b rows in
  // their input order, n 1 then 3.
  for (const Row& row : std::vector<Row>{
           {"groupBy", "$.k", R"({"b":[{"k":"b","n":1},{"k":"b","n":3}],"a":[{"k":"a","n":2}]})"},
           {"orderBy", "(x) -> x.k", R"([{"k":"a","n":2},{"k":"b","n":1},{"k":"b","n":3}])"},
           {"distinctBy", "$.k", R"([{"k":"b","n":1},{"k":"a","n":2}])"},
           {"maxBy", "$.n", R"({"k":"b","n":3})"},
           {"minBy", "$.n", R"({"k":"b","n":1})"},
       }) {
    EXPECT_EQ(outcome(evaluate_collection_operator(payload, row.keyword, row.right, payload, Scope())), row.want)
        << row.keyword;
  }
  // The object rows reach the object and tree functions by keyword on the single object {"a": 1,
  // "b": 20}.
  Value object = json(R"({"a": 1, "b": 20})");
  struct ObjectRow {
    const char* keyword;
    const char* right;
    const char* want;
  };
  for (const ObjectRow& row : std::vector<ObjectRow>{
           {"pluck", "(v, k) -> k", R"(["a","b"])"},
           {"mapObject", "(v, k) -> {(k): v + 1}", R"({"a":2,"b":21})"},
           {"filterObject", "(v) -> v > 10", R"({"b":20})"},
           {"someEntry", "(v) -> v > 10", "true"},
           {"everyEntry", "(v) -> v > 10", "false"},
           {"mapString", "(c) -> c", "null"},
           {"mapLeafValues", "(v) -> v * 2", R"({"a":2,"b":40})"},
           {"filterObjectLeafs", "(v) -> v > 1", R"({"b":20})"},
           {"nodeExists", "(v) -> v == 20", "true"},
       }) {
    // mapString is given a null input instead of the object, so its row checks that null gives
    // null.
    Value input = std::string_view(row.keyword) == "mapString" ? Value() : object;
    EXPECT_EQ(outcome(evaluate_collection_operator(input, row.keyword, row.right, input, Scope())), row.want)
        << row.keyword;
  }
}

// Infix calls chain left to right without parentheses: payload orderBy $.a map $.a sorts first and
// then maps, giving [1,2].
TEST(ObjectFunctions, InfixScripts) {
  run_cases({
      {"payload orderBy $.a map $.a", R"([{"a": 2}, {"a": 1}])", "[1,2]"},
      {"payload groupBy (x) -> x mod 2", "[1, 2, 3]", R"({"1":[1,3],"0":[2]})"},
      {"payload mapObject (v, k) -> {(k): v + 1}", R"({"a": 1})", R"({"a":2})"},
      {"payload filterObject $ > 1 pluck $$", R"({"a": 1, "b": 2})", R"(["b"])"},
      {"\"a-b\" substringBy (c) -> c == \"-\"", nullptr, R"(["a","b"])"},
      {"payload mapLeafValues (v, p) -> v * 10", R"({"a": [1]})", R"({"a":[10]})"},
  });
}

// Every fast path must give what the general path gives, element by element,
// errors included.
TEST(ObjectFunctions, FastPathsAgreeWithTheGeneralPath) {
  // Entries mix numbers, numeric and boolean text, nulls, arrays and nested objects, so every
  // mapper body meets each kind it might select from.
  const char* object_payload = R"({
    "a": {"x": 1, "name": "ann", "on": true, "items": [{"n": 1, "name": "p"}, {"n": 2}], "y": "s", "flag": true},
    "b": {"x": "2", "on": "yes", "items": [], "name": null, "flag": "true"},
    "c": null, "d": [1, 2], "e": "str", "f": {"on": false, "x": 3}, "g": 12, "h": 1.0, "i": "12"})";
  // The bodies cover $, $$ and $$$, computed and literal keys, an empty object as a conditional
  // result, default, selectors through arrays, a trailing comma, newline-separated fields and a
  // conditional field.
  const char* mapper_bodies[] = {
      "(v, k) -> {(k): v.x}",
      "(v, k, i) -> {(i): v}",
      "(v, k) -> {(k): $$}",
      "(v, k) -> {($$): v}",
      "(v, k, i) -> {($$$): $$}",
      "(v, k, i) -> {(k): i}",
      "{($$): $.x}",
      "(v, k) -> {(k): upper(v.name)}",
      "(v, k) -> {(k): upper(v.name default \"n/a\")}",
      "(v, k) -> if (v.on) {(k): v.x} else {}",
      "(v, k, i) -> if (v.on) {(i): v.x} else {}",
      "(v, k) -> if ($$) {(k): v} else {}",
      "(v, k) -> {k: v}",
      "(v, k) -> {(k): v.items.name}",
      "(v, k) -> {(k): v.items[0].n}",
      "(v, k) -> {(k): v[0]}",
      "(v, k) -> {(k): {a: v.x, b: v.y}}",
      "(v, k) -> {(k): v.flag == true}",
      "(v, k) -> {(k): sum(v.items map (x) -> x.n)}",
      "(v, k) -> {(k): v.x,}",
      "(v, k) -> {\n  (k): v.x\n  z: 1\n}",
      "(v, k) -> {((k): v.x) if v.on}",
  };
  // Numbers are written as 10, 2.5, 1e1 and -1, and some bodies compare keys, indexes or selected
  // values; on payloads holding strings, nulls and booleans several comparisons fail, and those
  // failures must match too.
  const char* predicate_bodies[] = {
      "(v) -> v > 10", "$ >= 2.5", "(v) -> v == 1", "(v) -> v != 1", "(v) -> v < -1", "(v, k) -> v > 1e1",
      "(v) -> v == 12", "(v, k) -> k > \"c\"", "(v) -> v.x > 1", "(v, k, i) -> i >= 1", "(v) -> v[0] == 1",
      "(v) -> $$ > 1", "(v, k) -> v.x.y < 3",
  };
  const char* predicate_payloads[] = {
      R"({"a": 1, "b": 1.0, "d": 20, "e": 12})",
      R"({"a": 1, "b": "12", "c": 20})",
      R"({"a": 30, "b": null})",
      R"({"a": true, "b": 2})",
      R"({"a": {"x": 2}, "b": {"x": "3"}, "c": [1], "d": {"x": {"y": 1}}, "e": {"x": [{"y": 1}]}})",
  };
  const char* element_bodies[] = {
      "(o) -> o.country", "$.a.b", "(o) -> o.tags[0]", "(o, i) -> i", "(o) -> upper(o.name)",
      "(o) -> {c: o.country, n: o.name}", "(o) -> o.flag == true", "(o) -> o.tags.x",
  };
  const char* element_payload = R"([
    {"country": "NL", "a": {"b": 2}, "tags": ["x", "y"], "name": "ann", "flag": true},
    {"country": "BE", "a": {"b": 1}, "tags": [{"x": 1}], "name": null, "flag": "true"},
    {"country": "NL", "a": null, "tags": "t", "name": [1], "flag": false},
    {"a": [{"b": 3}], "tags": [], "flag": null},
    5, null, "s"])";

  // 22 mapper bodies through mapObject, 13 predicates through three functions on five payloads and
  // 8 element bodies through four functions: 22 + 195 + 32 = 249 runs.
  std::vector<std::pair<std::string, Value>> runs;
  Value objects = json(object_payload);
  for (const char* body : mapper_bodies) runs.emplace_back("mapObject(payload, " + std::string(body) + ")", objects);
  for (const char* payload : predicate_payloads)
    for (const char* body : predicate_bodies)
      for (const char* fn : {"filterObject", "someEntry", "everyEntry"})
        runs.emplace_back(std::string(fn) + "(payload, " + body + ")", json(payload));
  Value elements = json(element_payload);
  for (const char* body : element_bodies)
    for (const char* fn : {"groupBy", "orderBy", "distinctBy", "maxBy"})
      runs.emplace_back(std::string(fn) + "(payload, " + body + ")", elements);

  // Each script runs first with the switch as currently set, then again inside FastPathOff; the
  // two outcome strings, error text included, must be identical.
  for (const auto& [script, payload] : runs) {
    std::string fast = run(script, payload);
    std::string general;
    {
      FastPathOff off;
      general = run(script, payload);
    }
    EXPECT_EQ(fast, general) << script;
  }
}

// Sixteen key kinds drawn 300 times give many ties, and std::stable_sort with compare_sort_keys is
// the reference, so orderBy must both order like compare_sort_keys and keep i ascending among
// equal keys.
TEST(ObjectFunctions, OrderByIsAStableSortByCompareSortKeys) {
  const char* keys[] = {"3",   "\"10\"", "null", "true",    "false", "2.5", "\"a\"",     "[1]",
                        "[0]", "{\"k\":1}", "-1",  "\"\"",  "1e2",   "3.0", "{\"a\":[]}", "\"b\""};
  // A fixed seed draws the same keys on every run, so a failure repeats.
  std::mt19937 random(7);
  std::string payload = "[";
  std::vector<Value> items;
  for (int i = 0; i < 300; ++i) {
    // Each item is {k: a drawn key, i: its position}; the same text goes into the payload array
    // and, parsed on its own, into items.
    std::string item = "{\"k\":" + std::string(keys[random() % std::size(keys)]) + ",\"i\":" + std::to_string(i) + "}";
    payload += (i ? "," : "") + item;
    items.push_back(json(item));
  }
  payload += "]";
  std::vector<Value> expected = items;
  std::stable_sort(expected.begin(), expected.end(), [](const Value& a, const Value& b) {
    // Every item has a k, so the result of find is dereferenced without a check.
    return compare_sort_keys(*a.find("k"), *b.find("k")) < 0;
  });
  EXPECT_EQ(run("orderBy(payload, (x) -> x.k)", json(payload)), compact_json(Value::array(expected)));
}

// ---- joins ----

TEST(Joins, DocumentedBehaviour) {
  // Keys match by value: 1 does not join "1", objects with the same pairs in another order do, and
  // a single key "a:1,b" does not match keys a and b; each key lambda may take the index second,
  // leftJoin and outerJoin add unmatched rows with only l or r, and a side that is not an array
  // gives null.
  run_cases({
      {"join([{\"id\": 1}, {\"id\": 2}], [{\"id\": 1, \"n\": 0}, {\"id\": 1, \"n\": 1}], (l) -> l.id, (r) -> r.id)",
       nullptr, R"([{"l":{"id":1},"r":{"id":1,"n":0}},{"l":{"id":1},"r":{"id":1,"n":1}}])"},
      {"leftJoin([{\"id\": 1}, {\"id\": 2}], [{\"id\": 1}], (l) -> l.id, (r) -> r.id)", nullptr,
       R"([{"l":{"id":1},"r":{"id":1}},{"l":{"id":2}}])"},
      {"outerJoin([{\"id\": 1}], [{\"id\": 2}], (l) -> l.id, (r) -> r.id)", nullptr,
       R"([{"l":{"id":1}},{"r":{"id":2}}])"},
      {"join([1], [\"1\"], $, $)", nullptr, "[]"},
      {"join([{\"a\": 1, \"b\": 2}], [{\"b\": 2, \"a\": 1}], $, $)", nullptr,
       R"([{"l":{"a":1,"b":2},"r":{"b":2,"a":1}}])"},
      {"join([{\"a:1,b\": 2}], [{\"a\": 1, \"b\": 2}], $, $)", nullptr, "[]"},
      {"join([1, 2], [10, 20], (l, i) -> i, (r, j) -> j)", nullptr, R"([{"l":1,"r":10},{"l":2,"r":20}])"},
      {"outerJoin([], [1, 2], $, $)", nullptr, R"([{"r":1},{"r":2}])"},
      {"leftJoin([1], [], $, $)", nullptr, R"([{"l":1}])"},
      {"join(null, [1], $, $)", nullptr, "null"},
      {"outerJoin([1], {\"a\": 1}, $, $)", nullptr, "null"},
  });
}

// The first failing key lambda is the one a pair-by-pair walk meets first:
// the first left key, then the right keys, then the other left keys.
TEST(Joins, FirstErrorIsThePairwiseOne) {
  // In the first case left key 1 succeeds, then right key 4 fails before left 2 is reached; in the
  // second, the first left key fails at once; with no rights the right lambda never runs, and with
  // no lefts outerJoin runs neither lambda and still lists the right row.
  run_cases({
      {"join([1, 2], [3, 4], (l) -> if (l == 2) fail('leftFails') else l, (r) -> if (r == 4) fail('rightFails') else r)",
       nullptr, "error: rightFails"},
      {"join([2, 1], [3, 4], (l) -> if (l == 2) fail('leftFails') else l, (r) -> if (r == 4) fail('rightFails') else r)",
       nullptr, "error: leftFails"},
      {"join([1, 2], [], (l) -> if (l == 2) fail('leftFails') else l, (r) -> fail('rightFails'))", nullptr,
       "error: leftFails"},
      {"outerJoin([], [1], (l) -> fail('leftFails'), (r) -> fail('rightFails'))", nullptr, R"([{"r":1}])"},
  });
}

// The pair-by-pair definition, for comparison.
Value naive_join(const Array& lefts, const Array& rights, int mode) {
  // mode 0 is join, 1 leftJoin and 2 outerJoin; matched records each right row that met any left,
  // so outerJoin can append the unmatched rights, in their own order, after every left.
  Array out;
  std::vector<bool> matched(rights.size());
  for (const Value& l : lefts) {
    // Two ids match when their stable_marker texts are equal.
    std::string k = stable_marker(*l.find("id"));
    bool any = false;
    for (std::size_t j = 0; j < rights.size(); ++j) {
      if (stable_marker(*rights[j].find("id")) != k) continue;
      // A right row matching several lefts is paired with each; output runs in left order, then
      // right order within each left.
      matched[j] = any = true;
      out.push_back(join_pair(l, rights[j]));
    }
    if (!any && mode > 0) out.push_back(join_pair(l, std::nullopt));
  }
  if (mode == 2)
    for (std::size_t j = 0; j < rights.size(); ++j)
      if (!matched[j]) out.push_back(join_pair(std::nullopt, rights[j]));
  return Value::array(std::move(out));
}

// The ids set 1 against "1", null, one object with its keys in two orders, and an array; each side
// gets 0 to 8 rows from random() % 9, so empty sides and many-to-many matches both occur.
TEST(Joins, MatchThePairwiseDefinitionInResultAndOrder) {
  const char* ids[] = {"1", "2", "\"1\"", "null", "{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", "[1]", "7"};
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    // tag names the position field, l or r, so every row differs and the output order can be
    // checked row by row.
    auto side = [&](const char* tag, int n) {
      std::string text = "[";
      for (int i = 0; i < n; ++i)
        text += std::string(i ? "," : "") + "{\"id\":" + ids[random() % std::size(ids)] + ",\"" + tag +
                "\":" + std::to_string(i) + "}";
      return json(text + "]");
    };
    Value lefts = side("l", static_cast<int>(random() % 9));
    Value rights = side("r", static_cast<int>(random() % 9));
    ObjectMap both;
    both.set("l", lefts);
    both.set("r", rights);
    Value payload = Value::object(std::move(both));
    const char* names[] = {"join", "leftJoin", "outerJoin"};
    // mode indexes names and is also passed to naive_join, so 0, 1 and 2 line up with join,
    // leftJoin and outerJoin.
    for (int mode = 0; mode < 3; ++mode) {
      std::string script = std::string(names[mode]) + "(payload.l, payload.r, (x) -> x.id, (y) -> y.id)";
      EXPECT_EQ(run(script, payload), compact_json(naive_join(lefts.array_items(), rights.array_items(), mode)))
          << script << " over " << compact_json(payload);
    }
  }
}

// ---- tree functions ----

TEST(TreeFunctions, DocumentedBehaviour) {
  // The path holds one step per level with kind, selector and namespace: in {"a": [1, {"b": 2}]}
  // the 1 has 2 steps and the 2 has 3; empty arrays and objects stay as they are, a scalar is its
  // own leaf with an empty path, filterArrayLeafs drops only array items, filterObjectLeafs only
  // object fields, and nodeExists also tests the root and inner nodes.
  run_cases({
      {"mapLeafValues(payload, (v, p) -> sizeOf(p))", R"({"a": [1, {"b": 2}]})", R"({"a":[2,{"b":3}]})"},
      {"mapLeafValues(payload, (v, p) -> p)", R"({"a": [true]})",
       R"({"a":[[{"kind":"OBJECT_TYPE","selector":"a","namespace":null},)"
       R"({"kind":"ARRAY_TYPE","selector":"0","namespace":null}]]})"},
      {"mapLeafValues(payload, (v, p) -> v)", R"({"a": [], "b": {}})", R"({"a":[],"b":{}})"},
      {"mapLeafValues(5, (v, p) -> [v, p])", nullptr, "[5,[]]"},
      {"filterArrayLeafs(payload, (v) -> v > 1)", R"({"a": 1, "b": [1, 2, 3]})", R"({"a":1,"b":[2,3]})"},
      {"filterObjectLeafs(payload, (v) -> v > 1)", R"({"a": 1, "b": [1, 2, 3]})", R"({"b":[1,2,3]})"},
      {"filterArrayLeafs(payload, (v) -> false)", "[[], {}]", "[[],{}]"},
      {"filterArrayLeafs(payload, (v) -> false)", "[[1], {\"a\": [2]}]", R"([[],{"a":[]}])"},
      {"filterObjectLeafs(5, (v) -> false)", nullptr, "5"},
      {"nodeExists(payload, (v, p) -> v == null)", R"({"a": {"b": null}})", "true"},
      {"nodeExists(payload, (v, p) -> p == [])", R"({"a": 1})", "true"},
      {"nodeExists(payload, (v, p) -> v == 3)", R"({"a": [1, {"b": 2}]})", "false"},
      {"nodeExists(payload, (v, p) -> v == {\"b\": 2})", R"({"a": [1, {"b": 2}]})", "true"},
      {"nodeExists(payload, (v, p) -> sizeOf(p) == 3 and p[2].selector == \"b\")", R"({"a": [1, {"b": 2}]})",
       "true"},
      {"mapLeafValues(payload, (v) -> fail('nope'))", R"({"a": 1})", "error: "},
  });
}

// Markers that stand for one value are leaves; a repeated-key object is
// walked pair by pair and stays one.
TEST(TreeFunctions, MarkersAreNotTakenApart) {
  // The binary marker reaches the lambda whole, so typeOf gives Binary; each pair of a
  // repeated-key object gets its own key as path; an xml list adds no step of its own, so "t" sits
  // at x with 1 step and y's value at x then y with 2.
  run_cases({
      {"mapLeafValues(payload, (v) -> typeOf(v))", R"({"b": {"__kolm_binary": [1, 2]}, "n": 1})",
       R"({"b":"Binary","n":"Number"})"},
      {"mapLeafValues(payload, (v, p) -> p[0].selector)",
       R"({"__kolm_object_pairs": [{"key": "a", "value": 1}, {"key": "a", "value": 2}]})",
       R"({"__kolm_object_pairs":[{"key":"a","value":"a"},{"key":"a","value":"a"}]})"},
      {"filterObjectLeafs(payload, (v) -> v > 1)",
       R"({"__kolm_object_pairs": [{"key": "a", "value": 1}, {"key": "a", "value": 2}]})",
       R"({"__kolm_object_pairs":[{"key":"a","value":2}]})"},
      {"mapLeafValues(payload, (v, p) -> sizeOf(p))", R"({"x": {"__kolm_xml_list": [{"y": "1"}, "t"]}})",
       R"({"x":{"__kolm_xml_list":[{"y":2},1]}})"},
  });
}

// 3000 nested objects, each with one key a, around the leaf 1; the walk must reach the bottom and
// rebuild the same nesting around 2.
TEST(TreeFunctions, DeepDataIsWalked) {
  auto nest = [](Value leaf) {
    for (int i = 0; i < 3000; ++i) {
      ObjectMap m;
      m.set("a", std::move(leaf));
      leaf = Value::object(std::move(m));
    }
    return leaf;
  };
  EXPECT_EQ(run("mapLeafValues(payload, (v) -> v + 1)", nest(json("1"))), compact_json(nest(json("2"))));
}

// ---- character functions ----

TEST(CharacterFunctions, DocumentedBehaviour) {
  // héllo gives indexes 0 to 4, so é is one character; 123 and true are read as their text; a
  // non-string mapper result is written in as JSON text and null as nothing; substringBy keeps
  // empty pieces; everyCharacter on "" is false, and countCharactersBy on null gives null where
  // the other two give false.
  run_cases({
      {"mapString(\"abc\", (c) -> upper(c))", nullptr, "\"ABC\""},
      {"mapString(123, (c) -> c)", nullptr, "\"123\""},
      {"mapString(null, (c) -> c)", nullptr, "null"},
      {"mapString(\"héllo\", (c, i) -> i)", nullptr, "\"01234\""},
      {"mapString(\"ab\", (c) -> if (c == \"a\") null else [c])", nullptr, "\"[\\\"b\\\"]\""},
      {"substringBy(\"a,b,,c\", (c) -> c == \",\")", nullptr, R"(["a","b","","c"])"},
      {"substringBy(\"\", (c) -> true)", nullptr, R"([""])"},
      {"substringBy(\",\", (c) -> c == \",\")", nullptr, R"(["",""])"},
      {"substringBy(null, (c) -> true)", nullptr, "null"},
      {"everyCharacter(\"\", (c) -> true)", nullptr, "false"},
      {"everyCharacter(\"aaa\", (c) -> c == \"a\")", nullptr, "true"},
      {"everyCharacter(\"aba\", (c) -> c == \"a\")", nullptr, "false"},
      {"everyCharacter(null, (c) -> true)", nullptr, "false"},
      {"someCharacter(\"\", (c) -> true)", nullptr, "false"},
      {"someCharacter(true, (c) -> c == \"u\")", nullptr, "true"},
      {"someCharacter(null, (c) -> true)", nullptr, "false"},
      // The walk stops at the deciding character.
      {"someCharacter(\"ab\", (c) -> c == \"a\" or fail('nope'))", nullptr, "true"},
      {"everyCharacter(\"ab\", (c) -> c == \"b\" and fail('nope'))", nullptr, "false"},
      {"countCharactersBy(\"héllo\", (c) -> c == \"l\")", nullptr, "2"},
      {"countCharactersBy(\"\", (c) -> true)", nullptr, "0"},
      {"countCharactersBy(null, (c) -> true)", nullptr, "null"},
      {"countCharactersBy(\"ab\", (c) -> fail('nope'))", nullptr, "error: "},
  });
}

}  // namespace
}  // namespace kolm
