// The expression dispatcher: the form of an expression is decided from its
// text by trying a fixed sequence of forms; the order is the precedence.
//
// Every decision below depends on the text alone, except where marked
// "[scope]" or "[payload]": those rows also look at bindings or the payload.
#include <string>

#include "core/stack_guard.hpp"
#include "builtins/collection_operators.hpp"
#include "builtins/strings.hpp"
#include "builtins/builtins.hpp"
#include "eval/calls.hpp"
#include "eval/functions.hpp"
#include "eval/construction.hpp"
#include "eval/evaluator.hpp"
#include "eval/keywords.hpp"
#include "eval/literals.hpp"
#include "eval/operators.hpp"
#include "eval/selectors.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<Value> eval(std::string_view text, const Value& payload, const Scope& scope) {
  return evaluate_expression_scoped(text, payload, scope);
}

Result<Value> boolean(bool b) { return Value::boolean(b); }

// apply_type(value, "Number + 1"): coerce to the type that starts the text,
// then apply the operators that follow it, so `x as Number + 1` is
// (x as Number) + 1 and nothing after the type is dropped.
Result<Value> apply_type(const Value& value, std::string_view type_text, const Value& payload, const Scope& scope) {
  static constexpr std::string_view kConcat[] = {"++"};
  auto then = [&](const OperatorSplit& split, auto combine) -> Result<Value> {
    Value coerced = KOLM_TRY(apply_type(value, split.left, payload, scope));
    Value rest = KOLM_TRY(eval(split.right, payload, scope));
    return combine(coerced, split.op, rest);
  };
  if (auto split = split_top_level_operator(type_text, kConcat)) return then(*split, evaluate_additive);
  if (auto split = split_top_level_operator(type_text, kComparisonOperators)) return then(*split, evaluate_comparison);
  if (auto split = split_top_level_operator(type_text, kAdditiveOperators)) return then(*split, evaluate_additive);
  if (auto split = split_top_level_operator(type_text, kMultiplicativeOperators))
    return then(*split, evaluate_multiplicative);
  if (auto split = split_top_level_keyword(type_text, "as")) {
    std::string type = KOLM_TRY(resolve_type_source(split->first, scope));
    Value first = KOLM_TRY(evaluate_coercion(value, type));
    return apply_type(first, split->second, payload, scope);
  }
  static constexpr std::string_view kMatch[] = {"match", "matches"};
  if (auto split = split_top_level_keyword_operator_with_call(type_text, kMatch, true)) {
    Value coerced = KOLM_TRY(apply_type(value, split->left, payload, scope));
    Value rest = KOLM_TRY(eval(split->right, payload, scope));
    if (split->op == "matches") return evaluate_matches(coerced, rest);
    return evaluate_binary_builtin("match", coerced, rest);
  }
  // [scope] declared type names expand through the scope's registry.
  std::string type = KOLM_TRY(resolve_type_source(type_text, scope));
  return evaluate_coercion(value, type);
}

Result<Value> evaluate_as(std::string_view value_text, std::string_view type_text, const Value& payload,
                          const Scope& scope) {
  Value value = KOLM_TRY(eval(value_text, payload, scope));
  return apply_type(value, type_text, payload, scope);
}

Result<Value> evaluate_index_form(std::string_view base_text, std::string_view index_text, const Value& payload,
                                  const Scope& scope) {
  Value base = KOLM_TRY(evaluate_index_base(base_text, payload, scope));
  if (auto selected = evaluate_selector_index_scoped(base, index_text, payload, scope)) return std::move(*selected);
  if (auto range = split_top_level_keyword(index_text, "to")) {
    Value from = KOLM_TRY(eval(range->first, payload, scope));
    Value to = KOLM_TRY(eval(range->second, payload, scope));
    return evaluate_index_range(base, from, to);
  }
  Value index = KOLM_TRY(eval(index_text, payload, scope));
  return evaluate_index_access(base, index);
}

Result<Value> negate(std::string_view rest, const Value& payload, const Scope& scope) {
  Value v = KOLM_TRY(eval(rest, payload, scope));
  double x = KOLM_TRY(number_value(v));
  return number_result(-x);
}

bool is_type_constant(std::string_view t) {
  return t == "ARRAY_TYPE" || t == "VALUE_TYPE" || t == "OBJECT_TYPE" || t == "ATTRIBUTE_TYPE";
}

// TailStep: a finished result, or the text to evaluate next in its place.
struct TailStep {
  Result<Value> result = Value();
  std::string_view next{};
  bool truth = false;
  bool negate = false;

  TailStep(Result<Value> r) : result(std::move(r)) {}
  TailStep(Value v) : result(std::move(v)) {}
  TailStep(DwError e) : result(std::move(e)) {}
  static TailStep then(std::string_view next, bool truth = false, bool negate = false) {
    TailStep step{Value()};
    step.next = next.data() == nullptr ? std::string_view("", 0) : next;
    step.truth = truth;
    step.negate = negate;
    return step;
  }
};

TailStep dispatch_once(std::string_view t, const Value& payload, const Scope& scope);

}  // namespace

// Forms whose result is another piece of the same text (a conditional's
// branch, the right side of `default`, `or` and `and`, the operand of `not`
// and `!`) continue this loop instead of recursing, so long chains of them
// need no stack. `truth` and `negate` remember the boolean conversion the
// skipped frames would have applied.
Result<Value> evaluate_expression_scoped(std::string_view text, const Value& payload, const Scope& scope) {
  KOLM_CHECK(check_stack("expression"));
  bool truth = false;
  bool negate = false;
  auto finish = [&](Result<Value> result) -> Result<Value> {
    if (!result.ok() || !(truth || negate)) return result;
    return Value::boolean(truthy(result.value()) != negate);
  };
  for (;;) {
    std::string_view t = strip_wrapping_parens(trim(text));
    auto step = dispatch_once(t, payload, scope);
    if (step.next.data() == nullptr) return finish(std::move(step.result));
    text = step.next;
    truth = truth || step.truth;
    negate = negate != step.negate;
  }
}

namespace {

TailStep dispatch_once(std::string_view t, const Value& payload, const Scope& scope) {

  if (t.empty()) return parse_error("empty expression");
  if (t.size() >= 3 && (starts_with(t, "do ") || starts_with(t, "do{")))
    return evaluate_do_block_scoped(t, payload, scope);
  if (t.size() >= 6 && (starts_with(t, "using ") || starts_with(t, "using(")))
    return evaluate_using_expression_scoped(t, payload, scope);
  if (auto literal = parse_literal(t)) return std::move(*literal);
  if (is_type_constant(t)) return Value::string(std::string(t));
  if (t.size() >= 4 && starts_with(t, "not ")) return TailStep::then(t.substr(4), true, true);
  // Unary minus is tried after every binary form (below), so that it binds
  // tighter than all of them: -1 + 2 is 1.
  if (auto branches = parse_if_expression(t)) {
    Value condition = KOLM_TRY(eval(branches->condition, payload, scope));
    return TailStep::then(truthy(condition) ? branches->then_branch : branches->else_branch);
  }
  if (auto split = split_top_level_keyword(t, "match")) {
    std::string_view cases = split->second;
    if (!cases.empty() && cases.front() == '{' && find_matching_delimiter(cases, 0, '{', '}') == cases.size() - 1)
      return unsupported("pattern match");
  }
  // [scope] a lambda captures the scope it is made in.
  if (auto lambda = lambda_value_from_source(t, scope)) return std::move(*lambda);
  if (auto split = split_top_level_keyword(t, "default")) {
    Value left = KOLM_TRY(eval(split->first, payload, scope));
    if (!left.is_null()) return left;
    return TailStep::then(split->second);
  }
  if (split_top_level_keyword(t, "orElseTry")) return unsupported("orElseTry");
  if (split_top_level_keyword(t, "orElse")) return unsupported("orElse");
  if (auto colon = split_top_level_char(t, ':')) {
    std::size_t c = colon->first.size();
    auto collection = split_top_level_keyword_operator_with_call(t, kCollectionKeywords, true);
    if (collection && static_cast<std::size_t>(collection->op.data() - t.data()) < c)
      return evaluate_collection_operator(collection->left, collection->op, collection->right, payload, scope);
    std::string wrapped = "{" + std::string(t) + "}";
    return evaluate_object_literal_scoped(wrapped, payload, scope);
  }
  if (split_top_level_keyword(t, "update")) return unsupported("update");
  if (auto sequence = evaluate_sequence_around_collection_operator(t, payload, scope)) return std::move(*sequence);
  if (auto collection = split_top_level_keyword_operator_with_call(t, kCollectionKeywords, true))
    return evaluate_collection_operator(collection->left, collection->op, collection->right, payload, scope);
  if (split_top_level_keyword(t, "mask")) return unsupported("mask");
  static constexpr std::string_view kWith[] = {"with"};
  if (auto split = split_top_level_keyword_operator_with_call(t, kWith, true)) {
    auto call = parse_call_args(split->left);
    if (call && call->name == "replace" && call->args.size() == 2) {
      Value subject = KOLM_TRY(eval(call->args[0], payload, scope));
      Value pattern = KOLM_TRY(eval(call->args[1], payload, scope));
      Value replacement = KOLM_TRY(eval(split->right, payload, scope));
      return replace_with(subject, pattern, replacement);
    }
  }
  if (auto split = split_top_level_keyword(t, "replace")) {
    auto with = split_top_level_keyword_operator_with_call(split->second, kWith, true);
    if (!with) return parse_error("replace expression missing with in " + std::string(t));
    Value subject = KOLM_TRY(eval(split->first, payload, scope));
    Value pattern = KOLM_TRY(eval(with->left, payload, scope));
    Value replacement = KOLM_TRY(eval(with->right, payload, scope));
    return replace_with(subject, pattern, replacement);
  }
  if (auto split = split_top_level_keyword(t, "or")) {
    Value left = KOLM_TRY(eval(split->first, payload, scope));
    if (truthy(left)) return boolean(true);
    return TailStep::then(split->second, true);
  }
  if (auto split = split_top_level_keyword(t, "and")) {
    Value left = KOLM_TRY(eval(split->first, payload, scope));
    if (!truthy(left)) return boolean(false);
    return TailStep::then(split->second, true);
  }
  if (starts_with(t, "!")) return TailStep::then(t.substr(1), true, true);
  if (auto split = split_top_level_keyword(t, "as")) return evaluate_as(split->first, split->second, payload, scope);
  if (auto split = split_top_level_keyword(t, "to")) {
    Value from = KOLM_TRY(eval(split->first, payload, scope));
    Value to = KOLM_TRY(eval(split->second, payload, scope));
    return evaluate_range(from, to);
  }
  static constexpr std::string_view kMatches[] = {"matches"};
  if (auto split = split_top_level_keyword_operator_with_call(t, kMatches, true)) {
    Value left = KOLM_TRY(eval(split->left, payload, scope));
    Value right = KOLM_TRY(eval(split->right, payload, scope));
    return evaluate_matches(left, right);
  }
  static constexpr std::string_view kMod[] = {"mod"};
  static constexpr std::string_view kPow[] = {"pow"};
  for (auto words : {std::span<const std::string_view>(kMod), std::span<const std::string_view>(kPow)}) {
    if (auto split = split_top_level_keyword_operator_with_call(t, words, false)) {
      Value left = KOLM_TRY(eval(split->left, payload, scope));
      Value right = KOLM_TRY(eval(split->right, payload, scope));
      return evaluate_binary_builtin(words[0], left, right);
    }
  }
  if (auto split = split_top_level_operator(t, kShiftOperators)) {
    Value left = KOLM_TRY(eval(split->left, payload, scope));
    Value right = KOLM_TRY(eval(split->right, payload, scope));
    return evaluate_shift(left, split->op, right);
  }
  if (split_top_level_keyword(t, "is")) return unsupported("is");
  if (auto split = split_top_level_operator(t, kComparisonOperators)) {
    Value left = KOLM_TRY(eval(split->left, payload, scope));
    Value right = KOLM_TRY(eval(split->right, payload, scope));
    return evaluate_comparison(left, split->op, right);
  }
  // Left-associative chains fold left to right in one pass: the same result
  // as splitting at the rightmost operator again and again, without a
  // recursion level and a rescan per operator.
  if (auto chain = split_top_level_operator_chain(t, kAdditiveOperators); !chain.empty()) {
    Value acc = chain[0].op == "--" ? KOLM_TRY(evaluate_index_base(chain[0].left, payload, scope))
                                    : KOLM_TRY(eval(chain[0].left, payload, scope));
    for (const auto& link : chain) {
      Value right = KOLM_TRY(eval(link.right, payload, scope));
      acc = KOLM_TRY(evaluate_additive(acc, link.op, right));
    }
    return acc;
  }
  if (auto chain = split_top_level_operator_chain(t, kMultiplicativeOperators); !chain.empty()) {
    Value acc = KOLM_TRY(eval(chain[0].left, payload, scope));
    for (const auto& link : chain) {
      Value right = KOLM_TRY(eval(link.right, payload, scope));
      acc = KOLM_TRY(evaluate_multiplicative(acc, link.op, right));
    }
    return acc;
  }
  for (std::string_view name : kInfixFunctionNames) {
    std::string_view one[] = {name};
    if (auto split = split_top_level_keyword_operator_with_call(t, one, true)) {
      Value left = KOLM_TRY(eval(split->left, payload, scope));
      Value right = KOLM_TRY(eval(split->right, payload, scope));
      if (name == "splitAt") return evaluate_split_at(left, right);
      return evaluate_binary_builtin(name, left, right);
    }
  }
  if (t.front() == '-' && (t.size() == 1 || t[1] != '-')) return negate(t.substr(1), payload, scope);
  if (t.front() == '{' && t.back() == '}' && find_matching_delimiter(t, 0, '{', '}') == t.size() - 1)
    return evaluate_object_literal_scoped(t, payload, scope);
  if (t.front() == '[' && t.back() == ']' && find_matching_delimiter(t, 0, '[', ']') == t.size() - 1)
    return evaluate_array_literal_scoped(t, payload, scope);
  if (auto index = parse_index_access(t)) return evaluate_index_form(index->first, index->second, payload, scope);
  {
    auto str = KOLM_TRY(evaluate_string_literal_scoped(t, payload, scope));
    if (str) return std::move(*str);
  }
  if (t.size() >= 8 && starts_with(t, "compose ")) {
    Value v = KOLM_TRY(eval(t.substr(8), payload, scope));
    std::string text = as_dataweave_string(v), out;
    for (char c : text) {
      if (c == ' ') out += "%20";
      else out.push_back(c);
    }
    return Value::string(std::move(out));
  }
  // [scope] a namespace prefix is a binding.
  if (auto ns = parse_namespaced_selector_expression(t)) return evaluate_namespaced_selector(*ns, payload, scope);
  if (auto postfix = parse_postfix_path_access(t)) {
    Value base = KOLM_TRY(eval(postfix->base, payload, scope));
    return select_postfix_path(base, postfix->path);
  }
  // [scope] calls resolve names through bindings, aliases and declarations.
  if (auto call = parse_call_args(t)) return evaluate_function_call(call->name, call->args, payload, scope);
  if (is_payload_path(t)) return evaluate_payload_path_with_collapse(t, payload, true);
  // [scope] [payload] the remaining forms read bindings and the payload.
  if (auto local = evaluate_local_path_with_collapse(t, scope, true)) return std::move(*local);
  if (is_identifier(t) && payload.is_object()) {
    if (const Value* member = payload.find(t)) return *member;
  }
  if (is_function_name(t, scope)) return function_reference(t);
  return unknown_expression(std::string(t));
}

}  // namespace
}  // namespace kolm
