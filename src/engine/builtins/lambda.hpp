#pragma once
// Lambda arguments of the collection, object and tree functions.
//
// A function such as `map` receives its lambda as source text. The text is
// parsed once per call (parse_lambda); each element is then bound into the
// caller's scope (O(1) per binding with the persistent Scope) and the body is
// evaluated by the general evaluator. A body of a few common shapes (a field
// path, an object of field paths, upper(path), ...) is also parsed into a
// FastExpr, which reads the element directly. The fast path mirrors what the
// general evaluator does for that text step by step; where it cannot be sure
// for a particular element (an error, a string where a filter wants numbers)
// it hands that element back to the general path, so the two never disagree.
//
// PreparedLambda is what the functions use: it accepts a lambda text, a name
// bound to a lambda value, and the name of a declared function alike.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builtins/compiled_lambda.hpp"
#include "core/result.hpp"
#include "eval/construction.hpp"
#include "builtins/registry.hpp"
#include "eval/evaluator.hpp"
#include "eval/selectors.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// ---- parsed lambda texts ----

struct LambdaParam {
  std::string_view name;                       // type annotation removed: "x: Number" -> "x"
  std::optional<std::string_view> default_text;  // "acc = 0" -> "0"
};

struct ParsedLambda {
  std::vector<LambdaParam> params;  // empty for `$.a` and other bodies without an arrow
  std::string_view body;
};

// parse_lambda("(item, acc = 0) -> acc + item") -> params item, acc (default
// "0"), body "acc + item". "item -> item.a" has one parameter; "$.a" none.
// A text whose part before the arrow is not a parameter list ("$.xs map (i)
// -> i") is a body without parameters.
ParsedLambda parse_lambda(std::string_view text);

// Which values a lambda receives, and the names they are bound to:
//   Element      $ = element,  $$ = index (number)
//   Accumulator  $ = element,  $$ = accumulator          (reduce)
//   Entry        $ = value,    $$ = key,  $$$ = index     (object functions)
//   Tree         $ = value,    $$ = path (array)          (tree functions)
// The parameters written take the same values in order.
enum class LambdaFamily : std::uint8_t { Element, Accumulator, Entry, Tree };

// The scope a body runs in: the caller's scope extended by the family's
// bindings ($, $$[, $$$], then the written parameters, extra ones unbound).
Scope lambda_locals(const Scope& scope, const Value& element, const Value& index, const ParsedLambda& lambda);
Scope accumulator_lambda_locals(const Scope& scope, const Value& element, const Value& accumulator,
                                const ParsedLambda& lambda);
Scope object_lambda_locals(const Scope& scope, const Value& value, const Value& key, const Value& index,
                           const ParsedLambda& lambda);
Scope tree_lambda_locals(const Scope& scope, const Value& value, const Value& path, const ParsedLambda& lambda);

// is_plain_binding_name("x"): a name a lambda parameter binds as it stands;
// false for the words the evaluator reads as something else first (literals,
// `payload`, type constants, keywords), where no fast route is taken.
bool is_plain_binding_name(std::string_view name);

// ---- the fast path ----

// SimplePath: `x`, `x.a.b`, `x[0].c`, `$.a`, or the index itself (`$$`).
// Field names are plain identifiers; indexes unsigned decimal integers.
struct SimplePath {
  struct Step {
    bool is_index = false;
    std::string_view text;  // the name, or the digits of the index
  };
  std::vector<Step> steps;
  bool is_index = false;  // the path is the element's index itself

  // The general evaluator's segments of the path, built once.
  std::vector<PathSegment> segments;
  std::vector<Value> index_literals;  // per step: the literal value of an index step
  bool plain_fields = false;  // field steps only, which walk_plain_fields may take

  // evaluate(element, index): what the general evaluator gives for the path
  // text with the item name bound to element (and the index name to index).
  Result<Value> evaluate(const Value& element, const Value& index) const;
};

// parse_simple_path("x.a[0]", "x", "i"); nothing when the text is not a path
// under those names.
std::optional<SimplePath> parse_simple_path(std::string_view text, std::string_view item_name,
                                            std::string_view index_name);

struct FastObjectField;

// FastExpr: a body read once and applied to every element.
struct FastExpr {
  enum class Kind : std::uint8_t { Path, Upper, UpperDefault, SumMap, FilterMap, EqualsBool, ObjectLiteral };
  Kind kind = Kind::Path;
  SimplePath path;        // Path, Upper, UpperDefault, EqualsBool; the collection of SumMap and FilterMap
  SimplePath inner;       // SumMap: element path; FilterMap: filter path
  SimplePath map_path;    // FilterMap: the map lambda's path
  std::string_view text;  // UpperDefault: the default text
  std::string_view op;    // FilterMap: comparison operator
  Value constant;         // FilterMap: the number compared with; EqualsBool: the boolean
  std::vector<FastObjectField> fields;  // ObjectLiteral
  bool reads_index = false;             // some path of the expression is the index
  bool calls_builtins = false;          // Upper, UpperDefault or SumMap somewhere inside

  // evaluate(element, index): the body's value, or nothing when this element
  // must be evaluated by the general path (which then also gives any error).
  std::optional<Value> evaluate(const Value& element, const Value& index) const;
};

struct FastObjectField {
  std::string key;
  FastExpr expr;
};

// parse_fast_expr("{id: x.id}", "x", "$$"); nothing when the body is not fast.
std::optional<FastExpr> parse_fast_expr(std::string_view text, std::string_view item_name,
                                        std::string_view index_name);

// fast_expr_for(lambda, scope): the FastExpr of an element lambda's body, or
// nothing (also when the scope rebinds a function the body calls).
std::optional<FastExpr> fast_expr_for(const ParsedLambda& lambda, const Scope& scope);

// evaluate_lambda(lambda, fast, scope, element, index, payload): an element
// lambda applied to one element; fast may be null.
Result<Value> evaluate_lambda(const ParsedLambda& lambda, const FastExpr* fast, const Scope& scope,
                              const Value& element, const Value& index, const Value& payload);

// Test switch: with the fast path off every body goes to the general path.
// Returns the previous setting.
bool set_lambda_fast_path_enabled(bool enabled);

// How many preparations of a lambda on this thread so far took its compiled
// body (see compiled_lambda.hpp), for tests that check a body is compiled.
std::size_t compiled_lambda_preparations();

// ---- prepared lambdas ----

// LambdaAppendStep: an accumulator body `acc OP right`, OP one of `++` and
// `+`, or `{(acc), right}` (op "{", right the entries after the spread).
struct LambdaAppendStep {
  std::string_view op;
  std::string_view right;
  std::shared_ptr<const EntryPlans> entries;  // op "{": the entries after the spread accumulator
  // right as a path of the element alone (`acc + x.qty`): read from the
  // element without binding the parameters.
  std::optional<SimplePath> element_path;
};

// LambdaAnalysis: what a lambda argument's text says, read once and kept
// with the text's node, shared by every preparation of that text.
struct LambdaAnalysis {
  std::string_view stripped;  // the text without blanks and wrapping parentheses
  ParsedLambda lambda;
  std::optional<FastExpr> fast;  // the body's fast form, before the scope's say
  std::optional<LambdaAppendStep> append;
  mutable NodeLink body_node = nullptr;    // the body's node, once evaluated
  mutable NodeLink append_node = nullptr;  // append->right's node, once evaluated
  mutable NodeLink start_node = nullptr;   // the second parameter's default's node (reduce's start)
  // The body compiled, for the family it was first prepared for; null
  // when it does not compile.
  mutable std::shared_ptr<const CompiledBody> compiled;
  mutable bool compile_tried = false;
};

// PreparedLambda: a lambda argument ready to be called for many elements.
// The text may be a lambda (`(x) -> x.a`, `$.a`), a name bound to a lambda
// value or a function reference, or the name of a declared function.
class PreparedLambda {
 public:
  // values_allowed: a body that is no function is evaluated as it stands
  // (`null onNull "none"`); otherwise such a body is an error, as a
  // collection function needs a function.
  PreparedLambda(LambdaText text, const Value& payload, const Scope& scope,
                 LambdaFamily family = LambdaFamily::Element, bool values_allowed = false);

  using AppendStep = LambdaAppendStep;

  // call(a, b): Element (element, index), Accumulator (element, accumulator),
  // Tree (value, path). The fast path serves Element lambdas.
  Result<Value> call(const Value& a, const Value& b) const;
  // call(a, b, c): Entry (value, key, index).
  Result<Value> call(const Value& a, const Value& b, const Value& c) const;
  // call_at(element, i): Element, the index number made only when read.
  Result<Value> call_at(const Value& element, std::size_t index) const;

  // accumulate(element, acc): reduce's step. A body that only appends to
  // the accumulator (`acc ++ [x]`, `acc ++ {(k): v}`, `acc + x`,
  // `{(acc), (k): v}`) has its
  // right side evaluated, lets go of its own hold on the accumulator, then
  // appends: in place when nothing else holds it, so a reduce that builds
  // a list or an object is linear. Any other body runs as call() runs it.
  Result<Value> accumulate(const Value& element, Value acc) const;

  // initial_accumulator(): reduce's start value, the default of the second
  // parameter, evaluated; nothing when there is none.
  Result<std::optional<Value>> initial_accumulator() const;

  bool is_fast() const { return fast_ != nullptr; }
  // has_compiled_entry(): the body is compiled and is an object of one
  // unconditional entry; compiled_entry(value, key, index, ...) gives that
  // entry of an Entry call without making the object (false: call() it).
  bool has_compiled_entry() const;
  bool compiled_entry(const Value& value, const Value& key, std::size_t index, std::string& key_out,
                      Value& value_out) const;
  bool is_function_value() const { return !function_.is_null(); }
  const ParsedLambda& parsed() const { return function_.is_null() ? analysis_->lambda : kNoLambda; }
  LambdaFamily family() const { return family_; }

 private:
  Result<Value> call_function(std::vector<Value> args) const;
  Result<Value> run_body(const Scope& locals) const;
  // compiled_frame(a, b, c, lazy_index, index): the compiled body's frame;
  // slot lazy_index (if any) holds index, given as a position.
  LambdaFrame compiled_frame(const Value* a, const Value* b, const Value* c, int lazy_index, std::size_t index) const;
  // try_compiled(a, b, c, index): the compiled body's value, or nothing for
  // the other routes; b null: the index is given as a position.
  std::optional<Value> try_compiled(const Value* a, const Value* b, const Value* c, std::size_t index = 0) const;
  Result<Value> call_uncompiled(const Value& a, const Value& b) const;

  static inline const ParsedLambda kNoLambda{};

  std::shared_ptr<const LambdaAnalysis> analysis_;
  const FastExpr* fast_ = nullptr;  // into analysis_, when the scope allows it
  const CompiledBody* compiled_ = nullptr;  // into analysis_, when the scope allows it
  std::vector<Value> outer_values_;         // what compiled_ reads from scope_
  Value function_;  // a lambda value or function reference, else null
  std::optional<DwError> invalid_;  // the argument is no function: every call fails so
  Value payload_;
  Scope scope_;
  LambdaFamily family_;
};

}  // namespace kolm
