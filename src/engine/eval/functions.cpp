// User-function and lambda calls, parameter descriptors, lambda values and
// function references.
//
// Recursion in scripts recurses here: a body is evaluated by the expression
// evaluator, which calls back into these functions. The frames on that path
// (run_body and the public call functions) are kept small; argument
// evaluation, overload choice and binding happen in helpers that return
// before the body runs.
#include "eval/functions.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/node.hpp"
#include "eval/literals.hpp"
#include "eval/text_memo.hpp"
#include "syntax/lexer.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

constexpr std::string_view kFunctionsKey = "__functions";
constexpr std::string_view kCapturesKey = "captures";
// A definition's code, as a function value holding it.
constexpr std::string_view kCodeKey = "code";

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_function_value(const Value& v) { return v.is_function(); }

// ---------------------------------------------------------------------------
// Call depth

thread_local int tl_call_depth = 0;

class CallDepth {
 public:
  CallDepth() : ok_(++tl_call_depth <= kMaxCallDepth) {}
  ~CallDepth() { --tl_call_depth; }
  CallDepth(const CallDepth&) = delete;
  CallDepth& operator=(const CallDepth&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

[[gnu::noinline, gnu::cold]] DwError call_depth_error() {
  return unsupported("stack overflow: function call depth exceeds " + std::to_string(kMaxCallDepth));
}

// PreparedCall: a body ready to run. `body` keeps the body text alive; `code`,
// when the function has one, is held by the function value being called.
struct PreparedCall {
  Scope scope;
  Value body;
  Value params;  // the chosen overload's parameter descriptors
  const FunctionCode* code = nullptr;
};

// ---------------------------------------------------------------------------
// Appends handed on by a tail call
//
// `fun build(n, acc) = if (n == 0) acc else build(n - 1, acc ++ [n])`: the
// argument `acc ++ [n]` is the last thing this call does with `acc`, so when
// no other scope shares the call's bindings the value is taken out of its
// binding and appended to in place, and a recursion that builds its result
// this way costs its length, not its length squared.

// mentions(text, name): how often name occurs in text as a word, or inside
// a string (template code may read it); more than it means is harmless.
std::size_t mentions(std::string_view text, std::string_view name) {
  std::size_t n = 0;
  for (const Token& token : lex(text)) {
    std::string_view t = token.text(text);
    if (token.kind == TokenKind::Word && t == name) ++n;
    else if (token.kind == TokenKind::String && t.find(name) != std::string_view::npos) ++n;
  }
  return n;
}

void find_tail_appends(std::string_view text, const std::vector<std::string_view>& names, TailAppends& out,
                       int depth) {
  if (depth > 64) return;
  std::optional<Node> local;
  const Node& form = linked_node(nullptr, text, local);
  if (form.form == Form::If) {
    find_tail_appends(form.b, names, out, depth + 1);
    find_tail_appends(form.c, names, out, depth + 1);
    return;
  }
  if (form.form != Form::Call || !form.call) return;
  for (std::string_view arg : form.call->args) {
    std::optional<Node> arg_local;
    const Node& a = linked_node(nullptr, arg, arg_local);
    if (a.form != Form::Additive || a.chain.size() != 1) continue;
    const OperatorSplit& link = a.chain[0];
    if (link.op != "++" && link.op != "+") continue;
    std::string_view left = trim(link.left);
    if (std::find(names.begin(), names.end(), left) == names.end()) continue;
    std::size_t total = 0;
    for (std::string_view other : form.call->args) total += mentions(other, left);
    if (total == 1) out.push_back(TailAppend{a.text, left});
  }
}

TailAppends tail_appends(std::string_view body, const Value& params) {
  std::vector<std::string_view> names;
  if (params.is_array())
    for (const Value& param : params.array_items())
      if (const Value* name = param.find("name"); name != nullptr && name->is_string()) names.push_back(name->str());
  TailAppends out;
  if (!names.empty()) find_tail_appends(body, names, out, 0);
  return out;
}

// Restored<T>: a thread-local set for a scope of code and put back on every
// way out, an exception's included (a stale one would name a dead scope).
template <class T>
class Restored {
 public:
  Restored(T& place, T value) : place_(place), outer_(std::exchange(place, value)) {}
  ~Restored() { place_ = outer_; }
  Restored(const Restored&) = delete;
  Restored& operator=(const Restored&) = delete;

 private:
  T& place_;
  T outer_;
};

// The body under evaluation whose tail appends may take their value, and
// the scope they may take it from.
struct ActiveBody {
  const TailAppends* appends = nullptr;
  const Scope* scope = nullptr;
};
thread_local ActiveBody tl_body;
// The scope whose call arguments evaluate_args is evaluating.
thread_local const Scope* tl_args_scope = nullptr;

Result<Value> run_body(const PreparedCall& call, const Value& payload) {
  KOLM_CHECK(check_stack("function call"));
  CallDepth depth;
  if (!depth.ok()) return call_depth_error();
  if (call.code == nullptr) {
    // A function value made without code (by the host): its text, read afresh.
    TailAppends appends = tail_appends(call.body.str(), call.params);
    Restored<ActiveBody> active(tl_body, ActiveBody{appends.empty() ? nullptr : &appends, &call.scope});
    return evaluate_expression_scoped(call.body.str(), payload, call.scope);
  }
  const FunctionCode& code = *call.code;
  if (!code.appends) code.appends = tail_appends(code.body, code.params);
  Restored<ActiveBody> active(tl_body, ActiveBody{code.appends->empty() ? nullptr : &*code.appends, &call.scope});
  return evaluate_linked(code.node, code.body, payload, call.scope);
}

// ---------------------------------------------------------------------------
// Arguments, overloads and binding

// ShownArgs: how a call's arguments appear in its error messages: their
// source texts, or, for values handed over already evaluated, their display.
struct ShownArgs {
  const std::vector<std::string_view>* texts = nullptr;
  const std::vector<Value>* values = nullptr;

  std::string join() const {
    if (values != nullptr) return diagnostic_list(*values);
    std::string out;
    for (std::size_t i = 0; texts != nullptr && i < texts->size(); ++i) {
      if (i > 0) out += ", ";
      out += (*texts)[i];
    }
    return out;
  }
};

// evaluate_args: the argument values in order; `first`, when given, is the
// first argument already evaluated (the left side of an infix call).
Result<std::vector<Value>> evaluate_args(const std::vector<std::string_view>& args, const Value& payload,
                                         const Scope& scope, const Value* first, NodeLink* links) {
  std::vector<Value> values;
  values.reserve(args.size());
  // Each argument is evaluated once, in order: a tail append may take its
  // value (a built-in may evaluate its argument texts any way it likes).
  Restored<const Scope*> active(tl_args_scope, &scope);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0 && first != nullptr) values.push_back(*first);
    else if (links != nullptr) values.push_back(KOLM_TRY(evaluate_linked(links[i], args[i], payload, scope)));
    else values.push_back(KOLM_TRY(evaluate_expression_scoped(args[i], payload, scope)));
  }
  return values;
}

bool has_default(const Value& param) { return param.is_object() && param.has_key("default"); }

// leading_defaults(params, given): how many leading parameters keep their
// defaults while the given values go to the parameters after them. That
// happens when every parameter left over in front has a default: with
// `fun f(a = 1, b = 2, c)`, f("A") binds c and f("A", "B") binds b and c.
// Otherwise (`fun h(a, b = 2)`, h(1)) values bind from the left and missing
// trailing parameters take their defaults.
std::size_t leading_defaults(const Array& params, std::size_t given) {
  if (given >= params.size()) return 0;
  const std::size_t skipped = params.size() - given;
  for (std::size_t i = 0; i < skipped; ++i)
    if (!has_default(params[i])) return 0;
  return skipped;
}

// params_fit: arity and types, with the values placed as bind_params places
// them. A parameter without a default (or one that is not even an object)
// must receive a value; with drop_extra, values beyond the parameters are
// allowed and ignored.
bool params_fit(const Value& params, const std::vector<Value>& args, bool drop_extra, const Scope* scope) {
  if (!params.is_array()) return false;
  const Array& list = params.array_items();
  if (args.size() > list.size() && !drop_extra) return false;
  const std::size_t skipped = leading_defaults(list, args.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const bool given = i >= skipped && i - skipped < args.size();
    if (given ? !parameter_accepts_value(list[i], args[i - skipped], scope) : !has_default(list[i])) return false;
  }
  return true;
}

struct BindMessages {
  std::string_view param;  // a parameter that is not an object
  std::string_view name;   // a parameter without a string name
  std::string_view suffix; // appended to both (the function's name)
};

// bind_params: each parameter takes its value (see leading_defaults for
// which one that is), else its default evaluated in the scope built so far
// (so a default may use earlier parameters), else stays unbound.
Status bind_params(Scope& scope, const Array& params, std::vector<Value>& args, const Value& payload,
                   const BindMessages& messages, const FunctionCode* code) {
  // The code keeps a link per parameter for the nodes of their defaults.
  if (code != nullptr && code->default_nodes.size() != params.size()) code->default_nodes.assign(params.size(), nullptr);
  const std::size_t skipped = leading_defaults(params, args.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Value& p = params[i];
    if (!p.is_object()) return parse_error(std::string(messages.param) + std::string(messages.suffix));
    const Value* name = p.find("name");
    if (name == nullptr || !name->is_string())
      return parse_error(std::string(messages.name) + std::string(messages.suffix));
    if (i >= skipped && i - skipped < args.size()) {
      scope.bind(name->str(), std::move(args[i - skipped]));
    } else if (const Value* fallback = p.find("default"); fallback != nullptr && fallback->is_string()) {
      // The code's own slice, where its node is kept; a function value that
      // came without code (through the host) reads its text afresh.
      const bool linked = code != nullptr && i < code->defaults.size() && code->defaults[i];
      Value v = linked ? KOLM_TRY(evaluate_linked(code->default_nodes[i], *code->defaults[i], payload, scope))
                       : KOLM_TRY(evaluate_expression_scoped(fallback->str(), payload, scope));
      scope.bind(name->str(), std::move(v));
    }
  }
  return {};
}

// scope_from_captures: the scope a lambda's `captures` stands for. Captures
// made by this engine carry their scope; a plain object (a lambda value that
// travelled through the host) is rebuilt binding by binding.
Scope scope_from_captures(const Value* captures, const Scope& fallback) {
  if (captures == nullptr) return fallback;
  if (const Scope* captured = scope_capture_of(*captures)) return *captured;
  if (!captures->is_object()) return fallback;
  Scope scope;
  for (const auto& [key, value] : captures->object_map()) scope.bind(key, value);
  return scope;
}

const Value* function_definitions(std::string_view name, const Scope& scope, const Value** registry) {
  const Value* functions = scope.find(kFunctionsKey);
  if (functions == nullptr || !functions->is_object()) return nullptr;
  const Value* defs = functions->find(name);
  if (defs == nullptr || !defs->is_array()) return nullptr;
  *registry = functions;
  return defs;
}

// select_and_bind: the first overload that takes the values, bound in a new
// scope. A sealed definition (one carrying `captures`) runs in the scope of
// its header, with the caller's registry so that it can call the functions
// the caller sees; an unsealed one (called while its header is still being
// evaluated) runs in a copy of the caller's scope.
[[gnu::noinline]] Result<PreparedCall> select_and_bind(std::string_view name, const Value& registry,
                                                       const Value& defs, std::vector<Value>& values,
                                                       const ShownArgs& shown, bool drop_extra,
                                                       const Value& payload, const Scope& scope) {
  const Value* chosen = nullptr;
  for (const Value& def : defs.array_items()) {
    if (!def.is_object()) continue;
    const Value* params = def.find("params");
    if (params != nullptr && params_fit(*params, values, drop_extra, &scope)) {
      chosen = &def;
      break;
    }
  }
  if (chosen == nullptr)
    return runtime_error("no overload of " + std::string(name) + " takes (" + shown.join() + ")", kTypeMismatch);
  Scope call_scope = scope;
  if (const Value* captures = chosen->find(kCapturesKey); captures != nullptr && captures->is_object()) {
    call_scope = scope_from_captures(captures, scope);
    call_scope.bind(std::string(kFunctionsKey), registry);
  }
  const Value* held = chosen->find(kCodeKey);
  const auto* code = held != nullptr ? static_cast<const FunctionCode*>(held->function_code()) : nullptr;
  BindMessages messages{"invalid parameter in ", "invalid parameter name in ", name};
  KOLM_CHECK(bind_params(call_scope, chosen->find("params")->array_items(), values, payload, messages, code));
  const Value* body = chosen->find("body");
  if (body == nullptr || !body->is_string()) return parse_error("invalid body in " + std::string(name));
  return PreparedCall{std::move(call_scope), *body, *chosen->find("params"), code};
}

[[gnu::noinline]] Result<PreparedCall> prepare_user_call(std::string_view name,
                                                         const std::vector<std::string_view>& args,
                                                         const Value& payload, const Scope& scope,
                                                         const Value* first, NodeLink* links) {
  const Value* registry = nullptr;
  const Value* defs = function_definitions(name, scope, &registry);
  ShownArgs shown{&args, nullptr};
  if (defs == nullptr) {
    // A name bound to a value that is no function: the value's fault.
    if (const Value* bound = scope.find(name); bound != nullptr && !bound->is_function())
      return type_mismatch("the call " + std::string(name) + "(" + shown.join() + ")", "a Function", *bound);
    return unsupported(std::string(name) + "(" + shown.join() + ")");
  }
  std::vector<Value> values = KOLM_TRY(evaluate_args(args, payload, scope, first, links));
  return select_and_bind(name, *registry, *defs, values, shown, false, payload, scope);
}

// prepare_lambda_call: values are the evaluated arguments (moved into the
// bindings once the call is known to fit).
[[gnu::noinline]] Result<PreparedCall> prepare_lambda_call(const Value& lambda, std::vector<Value>& values,
                                                           const ShownArgs& shown, bool drop_extra,
                                                           const Value& payload, const Scope& scope) {
  const ObjectMap& fields = lambda.function_fields();
  const Value* params = fields.find("params");
  if (params == nullptr || !params->is_array()) return parse_error("invalid lambda parameters");
  const Value* body = fields.find("body");
  if (body == nullptr || !body->is_string()) return parse_error("invalid lambda body");
  if (!params_fit(*params, values, drop_extra, &scope))
    return runtime_error("the function's parameters do not take (" + shown.join() + ")", kTypeMismatch);
  Scope call_scope = scope_from_captures(fields.find(kCapturesKey), scope);
  BindMessages messages{"invalid lambda parameter", "invalid lambda parameter name", ""};
  KOLM_CHECK(bind_params(call_scope, params->array_items(), values, payload, messages,
                         static_cast<const FunctionCode*>(lambda.function_code())));
  return PreparedCall{std::move(call_scope), *body, *params,
                      static_cast<const FunctionCode*>(lambda.function_code())};
}

[[gnu::noinline]] Result<PreparedCall> prepare_lambda_call_from_texts(const Value& lambda,
                                                                      const std::vector<std::string_view>& args,
                                                                      const Value& payload, const Scope& scope,
                                                                      const Value* first, NodeLink* links) {
  // The value's shape is checked before any argument is evaluated.
  const Value* params = lambda.function_fields().find("params");
  if (params == nullptr || !params->is_array()) return parse_error("invalid lambda parameters");
  const Value* body = lambda.function_fields().find("body");
  if (body == nullptr || !body->is_string()) return parse_error("invalid lambda body");
  std::vector<Value> values = KOLM_TRY(evaluate_args(args, payload, scope, first, links));
  return prepare_lambda_call(lambda, values, ShownArgs{&args, nullptr}, false, payload, scope);
}

// ---------------------------------------------------------------------------
// Parameter types

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// split_type_alternatives("String | Array<A | B>") -> {"String ", " Array<A | B>"}:
// `|` outside literals and (), [], {}, <> only.
std::vector<std::string_view> split_type_alternatives(std::string_view text) {
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (const Token& t : lex(text)) {
    std::string_view word = t.text(text);
    if (t.kind == TokenKind::Open || word == "<") {
      ++depth;
    } else if (t.kind == TokenKind::Close || word == ">") {
      --depth;  // a `->` is one token and closes nothing
    } else if (word == "|" && depth == 0) {
      parts.push_back(text.substr(start, t.begin - start));
      start = t.end;
    }
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool alternative_accepts(std::string_view alternative, const Value& value) {
  std::string_view alt = strip_wrapping_parens(trim(alternative));
  if (alt.empty()) return false;
  if (split_top_level_arrow(alt)) return is_function_value(value);  // a function type
  if (alt.front() == '"' || alt.front() == '\'') {
    auto literal = parse_string_literal(alt);
    if (!literal.ok() || !literal.value()) return true;
    return value.is_string() && value.str() == *literal.value();
  }
  if (alt.front() == '{') return value.is_object() && !is_function_value(value);
  std::string lower = ascii_lower(alt);
  if (lower == "any" || lower == "nothing") return true;
  if (lower == "key" || lower == "string") return value.is_string();
  if (lower == "null") return value.is_null();
  if (lower == "bool" || lower == "boolean") return value.is_bool();
  if (lower == "true" || lower == "false") return value.is_bool() && value.as_bool() == (lower == "true");
  if (lower == "long" || lower == "byte" || lower == "number" || lower == "double" || lower == "integer")
    return value.is_number();
  if (lower == "array") return value.is_array();
  if (lower == "object") return value.is_object() && !is_function_value(value);
  if (lower == "function") return is_function_value(value);
  if (starts_with(lower, "array")) return value.is_array();
  if (lower.size() > 6 && lower.find("object") != std::string::npos)
    return value.is_object() && !is_function_value(value);
  return true;  // Date, Regex and the like: the filter is coarse
}

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

Result<Value> function_param_value(std::string_view text, std::optional<std::string_view>* fallback_text) {
  std::string_view param = trim(text);
  std::string_view head = param;
  std::optional<std::string_view> fallback;
  if (auto eq = split_top_level_char(param, '=')) {
    head = eq->first;
    fallback = trim(eq->second);
  }
  std::string_view name = head;
  std::string_view type;
  if (auto colon = head.find(':'); colon != std::string_view::npos) {
    name = head.substr(0, colon);
    type = trim(head.substr(colon + 1));
  }
  name = trim(name);
  if (!is_identifier(name)) return parse_error("invalid function parameter " + std::string(param));
  ObjectMap descriptor;
  descriptor.set("name", Value::string(std::string(name)));
  if (!type.empty()) descriptor.set("type", Value::string(std::string(type)));
  if (fallback) descriptor.set("default", Value::string(std::string(*fallback)));
  if (fallback_text != nullptr) *fallback_text = fallback;
  return Value::object(std::move(descriptor));
}

std::shared_ptr<const FunctionCode> function_code(std::string_view body, Value params,
                                                  std::vector<std::optional<std::string_view>> defaults) {
  auto code = std::make_shared<FunctionCode>();
  code->params = std::move(params);
  // Slices of the script are evaluated where they lie, so their nodes are
  // kept; any other text is copied, so the code never outlives it.
  TextMemo* memo = active_text_memo();
  auto placed_text = [&](std::string_view text, std::vector<Value>& held) -> std::string_view {
    if (memo != nullptr && memo->owns(text)) return text;
    held.push_back(Value::string(std::string(text)));
    return held.back().str();
  };
  if (memo != nullptr && memo->owns(body)) {
    code->body = body;
  } else {
    code->held = Value::string(std::string(body));
    code->body = code->held.str();
  }
  for (auto& fallback : defaults)
    if (fallback) fallback = placed_text(*fallback, code->held_defaults);
  code->defaults = std::move(defaults);
  return code;
}

std::optional<LambdaTemplate> lambda_template(std::string_view text) {
  auto parts = split_lambda(strip_wrapping_parens(trim(text)));
  if (!parts || !parts->parenthesized) return std::nullopt;
  Array params;
  std::vector<std::optional<std::string_view>> defaults(parts->params.size());
  for (std::size_t i = 0; i < parts->params.size(); ++i) {
    auto param = function_param_value(parts->params[i], &defaults[i]);
    if (!param.ok()) return std::nullopt;
    params.push_back(std::move(param).value());
  }
  Value param_list = Value::array(std::move(params));
  auto code = function_code(parts->body, param_list, std::move(defaults));
  return LambdaTemplate{param_list, Value::string(std::string(parts->body)), std::move(code)};
}

Value lambda_value(const LambdaTemplate& parts, const Scope& scope) {
  ObjectMap lambda;
  lambda.reserve(3);
  lambda.set("params", parts.params);
  lambda.set("body", parts.body);
  lambda.set(std::string(kCapturesKey), make_scope_capture(scope));
  return Value::function(std::move(lambda), parts.code);
}

std::optional<Value> lambda_value_from_source(std::string_view text, const Scope& scope) {
  auto parts = lambda_template(text);
  if (!parts) return std::nullopt;
  return lambda_value(*parts, scope);
}

bool is_lambda_value(const Value& value) { return value.is_function() && value.function_fields().contains("body"); }

const Value* function_ref_name(const Value& value) {
  const Value* name = value.function_fields().find("ref");
  return name != nullptr && name->is_string() ? name : nullptr;
}

std::optional<Result<Value>> evaluate_lambda_value_call(const Value& value, const std::vector<std::string_view>& args,
                                                        const Value& payload, const Scope& scope, const Value* first,
                                                        NodeLink* links) {
  if (!is_lambda_value(value)) return std::nullopt;
  auto prepared = prepare_lambda_call_from_texts(value, args, payload, scope, first, links);
  if (!prepared.ok()) return Result<Value>(std::move(prepared).error());
  return run_body(prepared.value(), payload);
}

Result<Value> evaluate_user_function_call(std::string_view name, const std::vector<std::string_view>& args,
                                          const Value& payload, const Scope& scope, const Value* first,
                                          NodeLink* links) {
  auto prepared = prepare_user_call(name, args, payload, scope, first, links);
  if (!prepared.ok()) return std::move(prepared).error();
  return run_body(prepared.value(), payload);
}

std::optional<Result<Value>> call_lambda_with_values(const Value& fn, std::vector<Value> args, const Value& payload) {
  if (!is_lambda_value(fn)) return std::nullopt;
  return call_lambda_with_values(fn, std::move(args), payload, Scope());
}

std::optional<Result<Value>> call_lambda_with_values(const Value& fn, std::vector<Value> args, const Value& payload,
                                                     const Scope& scope) {
  Result<PreparedCall> prepared = parse_error("");
  ShownArgs shown{nullptr, &args};
  if (is_lambda_value(fn)) {
    prepared = prepare_lambda_call(fn, args, shown, true, payload, scope);
  } else if (const Value* ref = function_ref_name(fn)) {
    const Value* registry = nullptr;
    const Value* defs = function_definitions(ref->str(), scope, &registry);
    if (defs == nullptr) return Result<Value>(unsupported(ref->str() + "(" + shown.join() + ")"));
    prepared = select_and_bind(ref->str(), *registry, *defs, args, shown, true, payload, scope);
  } else {
    return std::nullopt;
  }
  if (!prepared.ok()) return Result<Value>(std::move(prepared).error());
  return run_body(prepared.value(), payload);
}

bool parameter_accepts_value(const Value& param, const Value& value, const Scope* scope) {
  const Value* type = param.find("type");
  if (type == nullptr || !type->is_string()) return true;
  return type_accepts_value(type->str(), value, scope);
}

bool type_accepts_value(std::string_view type, const Value& value, const Scope* scope) {
  const Value* wrapped = metadata_wrapped_value(value);
  const Value& v = wrapped ? *wrapped : value;
  std::string expanded;
  std::string_view text = type;
  if (scope != nullptr) {
    if (const Value* types = scope->find("__types"); types != nullptr && types->is_object()) {
      auto resolved = resolve_type_source(text, *scope);
      if (resolved.ok()) {
        expanded = std::move(resolved).value();
        text = expanded;
      }
    }
  }
  for (std::string_view alternative : split_type_alternatives(text))
    if (alternative_accepts(alternative, v)) return true;
  return false;
}

bool is_function_name(std::string_view name, const Scope& scope) {
  if (!is_identifier(name)) return false;
  const Value* functions = scope.find(kFunctionsKey);
  return functions != nullptr && functions->is_object() && functions->has_key(name);
}

Value function_reference(std::string_view name) {
  ObjectMap ref;
  ref.set("ref", Value::string(std::string(name)));
  return Value::function(std::move(ref));
}

std::optional<std::string> resolve_invoked_function_name(std::string_view name, const Scope& scope) {
  if (const Value* bound = scope.find(name)) {
    if (const Value* ref = function_ref_name(*bound)) return ref->str();
  }
  const Value* aliases = scope.find("__aliases");
  if (aliases == nullptr || !aliases->is_object()) return std::nullopt;
  const Value* target = aliases->find(name);
  if (target == nullptr || !target->is_string() || target->str() == name) return std::nullopt;
  return target->str();
}

Value* tail_append_source(std::string_view text, const Scope& scope) {
  const ActiveBody& body = tl_body;
  if (body.appends == nullptr || body.scope != &scope || tl_args_scope != &scope) return nullptr;
  for (const TailAppend& append : *body.appends) {
    if (append.text.data() != text.data() || append.text.size() != text.size()) continue;
    // The call's own scope, owned by its run: no other scope shares the
    // frames the lookup passes, or the binding is left alone.
    return const_cast<Scope&>(scope).unshared_binding(append.name);
  }
  return nullptr;
}

}  // namespace kolm
