#pragma once
// Header declarations, user functions, lambda values, function references and
// declared types.
//
// Functions live in the scope as data: `__functions` maps a name to its
// overloads, each {"params": [descriptor...], "body": text}; a parameter
// descriptor is {"name", "type"?, "default"?}. A lambda value is a function
// value with the fields "params", "body" and "captures"; a reference to a
// declared function one with the field "ref". Bodies, defaults and type
// bodies stay source text and are evaluated (or expanded) when used.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "eval/evaluator.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// kMaxCallDepth: most user-function and lambda bodies that may be under
// evaluation at once on one thread. Recursion is ordinary in DataWeave, so a
// runaway one must end in an error rather than exhaust the stack.
inline constexpr int kMaxCallDepth = 20'000;

// split_header_declarations("var a = [\n 1]\nfun f() = 1") ->
// {"var a = [\n 1]", "fun f() = 1"}: slices of the header, each from its
// first line's first non-blank byte to its last line's last; blank and `//`
// lines between declarations are skipped.
std::vector<std::string_view> split_header_declarations(std::string_view header);

// seal_function_definitions(scope): give every definition of `__functions`
// that has none the scope as it stands now (the end of a header), so that a
// body sees the declarations around it rather than its caller's locals.
Status seal_function_definitions(Scope& scope);

// function_param_value("b: Number = a * 2") ->
// {"name": "b", "type": "Number", "default": "a * 2"}; `fallback`, when
// given, receives the default's own slice of text (or nothing).
Result<Value> function_param_value(std::string_view text,
                                   std::optional<std::string_view>* fallback = nullptr);

// TailAppend: an argument `name ++ ...` or `name + ...` of a call in tail
// position of a function body, name a parameter that no other argument of
// that call mentions (see tail_append_source).
struct TailAppend {
  std::string_view text;  // the argument as the evaluator sees it
  std::string_view name;
};
using TailAppends = std::vector<TailAppend>;

// FunctionCode: a function's body as the evaluator reads it, made once per
// lambda or `fun` of the script and held by every function value made from
// it: the body's text, the parameters, and, after the first call, the body's
// node and its tail appends.
struct FunctionCode {
  std::string_view body;  // a slice of the script, or of `held`
  Value held;             // the body's own copy when the script does not hold it
  Value params;
  // Per parameter: its default's text, a slice of the script or of a copy
  // held in `held_defaults`.
  std::vector<std::optional<std::string_view>> defaults;
  std::vector<Value> held_defaults;
  mutable NodeLink node = nullptr;
  mutable std::optional<TailAppends> appends;
  mutable std::vector<NodeLink> default_nodes;  // per parameter: its default's node, once evaluated
};

// function_code(body, params, defaults): the code of a body text, with the
// texts of the parameters' defaults (one per parameter).
std::shared_ptr<const FunctionCode> function_code(std::string_view body, Value params,
                                                  std::vector<std::optional<std::string_view>> defaults);

// LambdaTemplate: the parts of a lambda value that depend on its text alone.
struct LambdaTemplate {
  Value params;  // the parameter descriptors
  Value body;    // the body's text, as the value shows it
  std::shared_ptr<const FunctionCode> code;
};

// lambda_template("(x) -> x + 1"): the template, or nothing when the text is
// no lambda; lambda_value(template, scope): a lambda value capturing scope.
std::optional<LambdaTemplate> lambda_template(std::string_view text);
Value lambda_value(const LambdaTemplate& parts, const Scope& scope);

// lambda_value_from_source("(x, y = 1) -> x + y", scope): both in one step.
std::optional<Value> lambda_value_from_source(std::string_view text, const Scope& scope);

// Declaration: one declaration of a header as its text reads. A `var` and a
// `fun` are read once (a malformed one kept as its error, raised when the
// run reaches it); the others are read when they run.
struct Declaration {
  enum class Kind : std::uint8_t { Skip, Var, Fun, Other };
  Kind kind = Kind::Other;
  std::string_view text;
  std::optional<DwError> error;          // Var, Fun: the declaration does not read
  std::string_view name;                 // Var
  std::string_view value;                // Var: the value's text
  std::optional<LambdaTemplate> lambda;  // Var: the value when it is a lambda
  std::string function_name;             // Fun
  Value definition;                      // Fun: {"params": [...], "body": text}
  mutable NodeLink value_node = nullptr; // Var: the value's node, once evaluated
};

// HeaderPlan: a header's declarations in order.
struct HeaderPlan {
  std::vector<Declaration> declarations;
};

// plan_header("var a = 1\nfun f(x) = x"): the header read once.
std::shared_ptr<const HeaderPlan> plan_header(std::string_view header);

// evaluate_header(plan, payload, scope): bind the declarations in order,
// each seeing the ones before it; the first error stops the header and
// leaves the earlier bindings in place. Functions are sealed once the header
// is complete, so that their bodies see every declaration of it.
Status evaluate_header(const HeaderPlan& plan, const Value& payload, Scope& scope);

// function_ref_name(v): the name a function reference stands for; nullptr
// for any other value.
const Value* function_ref_name(const Value& value);

// tail_append_source(text, scope): for `acc ++ x` (or `acc + x`) that is an
// argument of a call in tail position of the function body running in
// scope, and the last use of the parameter acc there, the binding of acc when
// no other scope shares it: the caller may take the value out and append in
// place. nullptr otherwise.
Value* tail_append_source(std::string_view text, const Scope& scope);

// is_lambda_value(v): a function value made from a lambda.
bool is_lambda_value(const Value& value);

// evaluate_lambda_value_call(v, {"1", "2"}, ...): nothing when v is not a
// lambda value; else the call: arguments evaluated in scope, the body in the
// lambda's captured scope. Arity or type mismatch: Unsupported "lambda(1, 2)".
// `first`, when given, is the first argument already evaluated.
std::optional<Result<Value>> evaluate_lambda_value_call(const Value& value, const std::vector<std::string_view>& args,
                                                        const Value& payload, const Scope& scope,
                                                        const Value* first = nullptr, NodeLink* links = nullptr);

// evaluate_user_function_call("f", {"1"}, ...): the first overload of f whose
// arity and parameter types accept the evaluated arguments, placed as
// call_lambda_with_values places them.
Result<Value> evaluate_user_function_call(std::string_view name, const std::vector<std::string_view>& args,
                                          const Value& payload, const Scope& scope, const Value* first = nullptr,
                                          NodeLink* links = nullptr);

// call_lambda_with_values(fn, {item, index}, payload[, scope]): apply a lambda
// value (or, given a scope, a reference to a user function) to values already
// evaluated, as the collection functions do. Parameters take the values in
// order; values beyond the parameters are dropped (a one-parameter lambda
// given to map ignores the index); a missing value takes the parameter's
// default, evaluated after the earlier parameters are bound. When fewer
// values come than there are parameters and every parameter left over in
// front has a default, the values go to the last parameters instead:
// (a = 1, b) -> [a, b] given 5 gives [1, 5].
// `$` and `$$` are not bound: a lambda value names its parameters. Nothing
// when fn is neither.
std::optional<Result<Value>> call_lambda_with_values(const Value& fn, std::vector<Value> args, const Value& payload);
std::optional<Result<Value>> call_lambda_with_values(const Value& fn, std::vector<Value> args, const Value& payload,
                                                     const Scope& scope);

// parameter_accepts_value({"name": "s", "type": "String | Null"}, v): the
// coarse type filter that picks overloads. With a scope, declared type names
// are expanded first.
bool parameter_accepts_value(const Value& param, const Value& value, const Scope* scope = nullptr);

// type_accepts_value("String | Null", v, scope): v is of one of the type's
// alternatives, as a typed parameter takes it; the scope's declared types
// expand.
bool type_accepts_value(std::string_view type, const Value& value, const Scope* scope = nullptr);

// is_function_name("f", scope): f is an identifier declared with `fun`.
bool is_function_name(std::string_view name, const Scope& scope);

// function_reference("f"): a function value standing for the declared f.
Value function_reference(std::string_view name);

// resolve_invoked_function_name("cc", scope) -> "camelize" after
// `import camelize as cc from ...`; a name bound to a function reference gives
// the referenced name; otherwise nothing.
std::optional<std::string> resolve_invoked_function_name(std::string_view name, const Scope& scope);

// resolve_type_source("Pair<String, Number>.first", scope) -> "String" after
// `type Pair<A, B> = {first: A, second: B}`. Declared names are expanded
// wherever they appear; a type that contains itself is Unsupported.
Result<std::string> resolve_type_source(std::string_view text, const Scope& scope);

// resolve_nested_type_source(expanded, source, scope): expanded once more
// unless that changes nothing or it equals its source.
Result<std::string> resolve_nested_type_source(std::string_view expanded, std::string_view source,
                                               const Scope& scope);

// apply_type_suffix("{first: A, second: B}", ".first") -> "A";
// apply_type_suffix("T", "{format: \"x\"}") -> "T {format: \"x\"}".
std::string apply_type_suffix(std::string_view text, std::string_view suffix);

}  // namespace kolm
