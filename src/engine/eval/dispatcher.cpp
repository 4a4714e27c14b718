// The expression dispatcher: the form of an expression is decided from its
// text by trying a fixed sequence of forms; the order is the precedence.
//
// Every decision below depends on the text alone, except where marked
// "[scope]" or "[payload]": those rows also look at bindings or the payload.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "core/node_arena.hpp"
#include "core/stack_guard.hpp"
#include "builtins/collection_operators.hpp"
#include "builtins/strings.hpp"
#include "builtins/builtins.hpp"
#include "eval/calls.hpp"
#include "eval/functions.hpp"
#include "eval/construction.hpp"
#include "eval/evaluator.hpp"
#include "eval/node.hpp"
#include "syntax/keywords.hpp"
#include "eval/literals.hpp"
#include "eval/operator_hooks.hpp"
#include "eval/operators.hpp"
#include "eval/patterns.hpp"
#include "eval/update.hpp"
#include "eval/selectors.hpp"
#include "eval/text_memo.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"
#include "value/uri.hpp"

namespace kolm {

TypeStep type_step(std::string_view type_text) {
  static constexpr std::string_view kConcat[] = {"++"};
  static constexpr std::string_view kMatch[] = {"match", "matches"};
  TypeStep step;
  auto with = [&](TypeStep::Kind kind, std::vector<OperatorSplit> chain) {
    step.kind = kind;
    step.chain = std::move(chain);
    step.links.assign(step.chain.size(), nullptr);
    return step;
  };
  using K = TypeStep::Kind;
  if (auto chain = split_top_level_operator_chain(type_text, kConcat); !chain.empty())
    return with(K::Concat, std::move(chain));
  if (auto chain = split_top_level_operator_chain(type_text, kComparisonOperators); !chain.empty())
    return with(K::Comparison, std::move(chain));
  if (auto chain = split_top_level_operator_chain(type_text, kAdditiveOperators); !chain.empty())
    return with(K::Additive, std::move(chain));
  if (auto chain = split_top_level_operator_chain(type_text, kMultiplicativeOperators); !chain.empty())
    return with(K::Multiplicative, std::move(chain));
  // `x as A as B as C`: the coercions in turn, all from one split.
  if (auto types = split_top_level_keyword_all(type_text, "as"); !types.empty()) {
    step.kind = TypeStep::Kind::Chain;
    step.types = std::move(types);
    return step;
  }
  if (auto split = split_top_level_keyword_operator_with_call(type_text, kMatch, true))
    return with(K::Match, {*split});
  return step;
}

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<Value> boolean(bool b) { return Value::boolean(b); }


// written_options(type_text, type, payload, scope): the options object of a
// coercion (`String {format: payload.f}`) evaluated in the expression's own
// scope, its values any expressions; nothing when the type has none. The
// object is read from the script's own text where the type is written out
// there, else from a declared type's expansion.
Result<std::optional<CoercionOptions>> written_options(std::string_view type_text, const std::string& type,
                                                       const Value& payload, const Scope& scope) {
  auto object_text = [](std::string_view t) -> std::optional<std::string_view> {
    t = trim(t);
    std::size_t open = t.find('{');
    if (open == std::string_view::npos || open == 0 || !is_identifier(trim(t.substr(0, open)))) return std::nullopt;
    auto close = find_matching_delimiter(t, open, '{', '}');
    if (!close) return std::nullopt;
    return t.substr(open, *close - open + 1);
  };
  std::optional<std::string_view> text = object_text(type_text);
  if (!text) text = object_text(type);
  if (!text) return std::optional<CoercionOptions>();
  Value options = KOLM_TRY(evaluate_expression_scoped(*text, payload, scope));
  if (!options.is_object()) return std::optional<CoercionOptions>();
  return std::optional<CoercionOptions>(coercion_options_of(options.object_map()));
}

// coerced(value, type_text, payload, scope): `value as type_text`, its
// options evaluated in scope.
Result<Value> coerced(const Value& value, std::string_view type_text, const Value& payload, const Scope& scope) {
  // [scope] declared type names expand through the scope's registry.
  std::string type = KOLM_TRY(resolve_type_source(type_text, scope));
  auto options = KOLM_TRY(written_options(type_text, type, payload, scope));
  return evaluate_coercion(value, type, options ? &*options : nullptr);
}

// apply_type_step(value, step, "Number + 1"): coerce to the type that starts
// the text, then apply the operators that follow it, so nothing after the
// type is dropped.
Result<Value> apply_type_step(const Value& value, const TypeStep& step, std::string_view type_text,
                              const Value& payload, const Scope& scope) {
  auto inner = [&](std::string_view text) -> const TypeStep& {
    if (!step.inner) step.inner = std::make_shared<const TypeStep>(type_step(text));
    return *step.inner;
  };
  auto apply_inner = [&](const Value& v, std::string_view text) {
    return apply_type_step(v, inner(text), text, payload, scope);
  };
  auto operand = [&](std::size_t k) { return evaluate_linked(step.links[k], step.chain[k].right, payload, scope); };
  auto then = [&](auto combine) -> Result<Value> {
    Value acc = KOLM_TRY(apply_inner(value, step.chain[0].left));
    for (std::size_t k = 0; k < step.chain.size(); ++k) {
      Value right = KOLM_TRY(operand(k));
      acc = KOLM_TRY(combine(acc, step.chain[k].op, right));
    }
    return acc;
  };
  switch (step.kind) {
    case TypeStep::Kind::Concat:
    case TypeStep::Kind::Additive:
      return then(evaluate_additive);
    case TypeStep::Kind::Comparison:
      return then(evaluate_comparison);
    case TypeStep::Kind::Multiplicative:
      return then(evaluate_multiplicative);
    case TypeStep::Kind::Chain: {
      Value result = value;
      for (std::size_t k = 0; k + 1 < step.types.size(); ++k) result = KOLM_TRY(coerced(result, step.types[k], payload, scope));
      return apply_inner(result, step.types.back());
    }
    case TypeStep::Kind::Match: {
      Value coerced = KOLM_TRY(apply_inner(value, step.chain[0].left));
      Value right = KOLM_TRY(operand(0));
      if (step.chain[0].op == "matches") return evaluate_matches(coerced, right);
      return evaluate_binary_builtin("match", coerced, right);
    }
    case TypeStep::Kind::Type:
      break;
  }
  return coerced(value, type_text, payload, scope);
}

Result<Value> negate(const Value& v) {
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
  const Node* next_node = nullptr;  // the node of `next`, when known
  bool truth = false;
  bool negate = false;

  TailStep(Result<Value> r) : result(std::move(r)) {}
  TailStep(Value v) : result(std::move(v)) {}
  TailStep(DwError e) : result(std::move(e)) {}
  static TailStep then(std::string_view next, const Node* node, bool truth = false, bool negate = false) {
    TailStep step{Value()};
    step.next = next.data() == nullptr ? std::string_view("", 0) : next;
    step.next_node = node;
    step.truth = truth;
    step.negate = negate;
    return step;
  }
};


Node error_decision(DwError e) {
  Node d;
  d.form = Form::Error;
  d.error = std::move(e);
  return d;
}

Node binary(Form form, std::string_view a, std::string_view op, std::string_view b) {
  Node d;
  d.form = form;
  d.a = a;
  d.op = op;
  d.b = b;
  return d;
}

Node pair(Form form, const TextPair& split) { return binary(form, split.first, {}, split.second); }

Node form_only(Form form, std::string_view a = {}) {
  Node d;
  d.form = form;
  d.a = a;
  return d;
}

Node with_terms(Form form, std::vector<std::string_view> terms) {
  Node d;
  d.form = form;
  d.terms = std::move(terms);
  return d;
}

Node with_chain(Form form, std::vector<OperatorSplit> chain) {
  Node d;
  d.form = form;
  d.chain = std::move(chain);
  return d;
}

// negations(t, "not", true): a run of prefix negations taken at once, so a
// long run is one decision rather than one per prefix: the operand and
// whether the count is odd.
Node negations(std::string_view t, bool words) {
  t = words ? t.substr(4) : t.substr(1);
  bool odd = true;
  for (;;) {
    if (words && t.size() >= 4 && starts_with(t, "not ")) {
      t = trim(t.substr(4));
    } else if (!words && t.size() >= 2 && t[0] == '!' && t[1] != '=') {
      t = t.substr(1);
    } else {
      break;
    }
    odd = !odd;
  }
  Node d = form_only(Form::Not, t);
  d.negate = odd;
  return d;
}

// or_else_chain("a orElse b orElseTry c"): (a, orElse, b), (b, orElseTry, c),
// in order, so they apply left to right; empty when there is neither.
std::vector<OperatorSplit> or_else_chain(std::string_view t) {
  static constexpr std::string_view kOrElse[] = {"orElse", "orElseTry"};
  return split_top_level_keywords(t, kOrElse);
}

// payload_path_segments("payload.a[0]"): the steps after `payload`.
Result<std::vector<PathSegment>> payload_path_segments(std::string_view t) {
  std::string_view rest = t.substr(std::string_view("payload").size());
  if (rest.empty()) return std::vector<PathSegment>();
  return parse_path_segments(rest);
}

// read_index_base(d, base): the base of `base[i]` or `base -- x` is read as
// a path without collapsing its last step, so that repeated XML elements
// stay a list for the index; anything else is an ordinary operand.
void read_index_base(Node& d, std::string_view base) {
  base = trim(base);
  if (is_payload_path(base)) d.path = payload_path_segments(base);
  else d.local = split_local_path(base);
}

// planned(form, plan, &Node::member): the form with its plan, or the error
// of a text that does not read.
template <class T>
Node planned(Form form, Result<std::shared_ptr<const T>> plan, std::shared_ptr<const T> Node::*member) {
  if (!plan.ok()) return error_decision(std::move(plan).error());
  Node d = form_only(form);
  d.*member = std::move(plan).value();
  return d;
}

// decide(t): the first form, in precedence order, whose text test passes.
// Pure function of the text; every row that also reads bindings or the
// payload makes that check when the decision runs.
Node decide(std::string_view t) {
  if (t.empty()) return error_decision(parse_error("empty expression"));
  if (t.size() >= 3 && (starts_with(t, "do ") || starts_with(t, "do{")))
    return planned(Form::Do, plan_do_block(t), &Node::block);
  if (t.size() >= 6 && (starts_with(t, "using ") || starts_with(t, "using(")))
    return planned(Form::Using, plan_using(t), &Node::bindings);
  if (t.size() >= 2 && t.front() == '|' && t.back() == '|' && t.substr(1, t.size() - 2).find('|') == std::string_view::npos) {
    // A date that names no real day is an error where it is written.
    auto temporal = temporal_literal(t.substr(1, t.size() - 2));
    if (!temporal.ok()) return error_decision(std::move(temporal).error());
  }
  if (auto literal = parse_literal(t)) {
    Node d = form_only(Form::Literal);
    d.literal = std::move(*literal);
    return d;
  }
  if (is_type_constant(t)) {
    Node d = form_only(Form::Literal);
    d.literal = Value::string(std::string(t));
    return d;
  }
  if (t.size() >= 4 && starts_with(t, "not ")) return negations(t, true);
  // Unary minus is tried after every binary form (below), so that it binds
  // tighter than all of them: -1 + 2 is 1.
  if (auto branches = parse_if_expression(t)) {
    Node d = form_only(Form::If, branches->condition);
    d.b = branches->then_branch;
    d.c = branches->else_branch;
    return d;
  }
  // A lambda on the left takes these forms into its body:
  // `xs map (x) -> x match {...}` matches each x.
  auto lambda_on_left = [](std::string_view left) { return split_top_level_arrow(left).has_value(); };
  if (auto split = split_top_level_keyword(t, "match"); split && !lambda_on_left(split->first)) {
    std::string_view cases = split->second;
    if (!cases.empty() && cases.front() == '{' && find_matching_delimiter(cases, 0, '{', '}') == cases.size() - 1) {
      auto plan = parse_match_cases(trim(cases.substr(1, cases.size() - 2)));
      if (!plan.ok()) return error_decision(std::move(plan).error());
      Node d = form_only(Form::Match, split->first);
      d.match = std::make_shared<const MatchPlan>(std::move(plan).value());
      return d;
    }
  }
  if (auto lambda = lambda_template(t)) {
    Node d = form_only(Form::Lambda);
    d.lambda = std::move(lambda);
    return d;
  }
  // A lambda's body reaches as far right as it can: `xs map (x) -> x.a
  // default 0` defaults each x.a.
  if (auto terms = split_top_level_keyword_all(t, "default"); !terms.empty() && !lambda_on_left(terms[0]))
    return with_terms(Form::Default, std::move(terms));
  if (auto chain = or_else_chain(t); !chain.empty() && !lambda_on_left(chain[0].left))
    return with_chain(Form::OrElse, std::move(chain));
  if (auto colon = split_top_level_char(t, ':')) {
    std::size_t c = colon->first.size();
    auto collection = split_top_level_infix_call(t, kInfixCallWords);
    if (collection && static_cast<std::size_t>(collection->op.data() - t.data()) < c)
      return with_chain(Form::CollectionOp, {*collection});
    Node d = form_only(Form::Entries);
    d.entries = plan_object_entries(t);
    return d;
  }
  if (auto split = split_top_level_keyword(t, "update"); split && !lambda_on_left(split->first)) {
    auto plan = parse_update(split->second);
    if (!plan.ok()) return error_decision(std::move(plan).error());
    Node d = form_only(Form::Update, split->first);
    d.update = std::make_shared<const UpdatePlan>(std::move(plan).value());
    return d;
  }
  if (auto split = split_sequence_around_collection_operator(t)) {
    Node d = binary(Form::Sequence, split->left, split->op, split->right);
    if (d.op == "--") read_index_base(d, d.a);
    return d;
  }
  if (auto chain = split_top_level_infix_call_chain(t, kInfixCallWords); !chain.empty())
    return with_chain(Form::CollectionOp, std::move(chain));
  if (auto split = split_top_level_keyword(t, "mask")) {
    auto plan = parse_mask(split->second);
    if (!plan.ok()) return error_decision(std::move(plan).error());
    Node d = form_only(Form::Mask, split->first);
    d.update = std::make_shared<const UpdatePlan>(std::move(plan).value());
    return d;
  }
  static constexpr std::string_view kWith[] = {"with"};
  if (auto split = split_top_level_keyword_operator_with_call(t, kWith, true)) {
    auto call = parse_call_args(split->left);
    if (call && call->name == "replace" && call->args.size() == 2) {
      Node d = binary(Form::ReplaceCall, call->args[0], {}, call->args[1]);
      d.c = split->right;
      return d;
    }
  }
  if (auto split = split_top_level_keyword(t, "replace")) {
    auto with = split_top_level_keyword_operator_with_call(split->second, kWith, true);
    if (!with) return error_decision(parse_error("replace expression missing with in " + std::string(t)));
    Node d = binary(Form::Replace, split->first, {}, with->left);
    d.c = with->right;
    return d;
  }
  if (auto terms = split_top_level_keyword_all(t, "or"); !terms.empty()) return with_terms(Form::Or, std::move(terms));
  if (auto terms = split_top_level_keyword_all(t, "and"); !terms.empty())
    return with_terms(Form::And, std::move(terms));
  if (starts_with(t, "!")) return negations(t, false);
  if (auto split = split_top_level_keyword(t, "as")) {
    Node d = pair(Form::As, *split);
    d.type = std::make_shared<const TypeStep>(type_step(d.b));
    return d;
  }
  if (auto split = split_top_level_keyword(t, "to")) return pair(Form::Range, *split);
  static constexpr std::string_view kMatches[] = {"matches"};
  if (auto split = split_top_level_keyword_operator_with_call(t, kMatches, true))
    return binary(Form::Matches, split->left, split->op, split->right);
  static constexpr std::string_view kMod[] = {"mod"};
  static constexpr std::string_view kPow[] = {"pow"};
  for (auto words : {std::span<const std::string_view>(kMod), std::span<const std::string_view>(kPow)}) {
    // `a mod b mod c` in one pass, as the repeated rightmost split reads it
    // when no operand is blank; otherwise that split alone.
    auto chain = split_top_level_keyword_operator_chain(t, words, false);
    auto blank = [](const OperatorSplit& link) { return link.left.empty() || link.right.empty(); };
    if (!chain.empty() && std::none_of(chain.begin(), chain.end(), blank))
      return with_chain(Form::BinaryBuiltin, std::move(chain));
    if (auto split = split_top_level_keyword_operator_with_call(t, words, false))
      return with_chain(Form::BinaryBuiltin, {*split});
  }
  if (auto split = split_top_level_operator(t, kShiftOperators))
    return binary(Form::Shift, split->left, split->op, split->right);
  if (auto split = split_top_level_keyword(t, "is")) return pair(Form::Is, *split);
  if (auto chain = split_top_level_operator_chain(t, kComparisonOperators); !chain.empty())
    return with_chain(Form::Comparison, std::move(chain));
  if (auto chain = split_top_level_operator_chain(t, kAdditiveOperators); !chain.empty()) {
    Node d = form_only(Form::Additive);
    d.chain = std::move(chain);
    if (d.chain[0].op == "--") read_index_base(d, d.chain[0].left);
    return d;
  }
  if (auto chain = split_top_level_operator_chain(t, kMultiplicativeOperators); !chain.empty()) {
    Node d = form_only(Form::Multiplicative);
    d.chain = std::move(chain);
    return d;
  }
  if (t.front() == '-' && (t.size() == 1 || t[1] != '-')) return form_only(Form::Negate, t.substr(1));
  if (t.front() == '{' && t.back() == '}' && find_matching_delimiter(t, 0, '{', '}') == t.size() - 1) {
    Node d = form_only(Form::Object);
    d.entries = plan_object_entries(t.substr(1, t.size() - 2));
    return d;
  }
  if (t.front() == '[' && t.back() == ']' && find_matching_delimiter(t, 0, '[', ']') == t.size() - 1) {
    Node d = form_only(Form::Array);
    d.entries = plan_array_items(t.substr(1, t.size() - 2));
    return d;
  }
  if (auto index = parse_index_access(t)) {
    Node d = pair(Form::Index, *index);
    d.range = split_top_level_keyword(index->second, "to");
    read_index_base(d, d.a);
    return d;
  }
  {
    auto quoted = string_literal_inner(t);
    if (!quoted.ok()) return error_decision(std::move(quoted).error());
    if (quoted.value()) {
      if (quoted.value()->second.find('$') != std::string_view::npos) {
        Node d = form_only(Form::String);
        d.string = plan_template(t);
        return d;
      }
      // Without `$` nothing is substituted: the string is the same every time.
      auto constant = evaluate_template(*plan_template(t), Value(), Scope());
      if (!constant.ok()) return error_decision(std::move(constant).error());
      Node d = form_only(Form::Literal);
      d.literal = std::move(*constant.value());
      return d;
    }
  }
  if (t.size() >= 8 && starts_with(t, "compose ")) {
    Node d = form_only(Form::Compose, t.substr(8));
    d.string = plan_template(trim(d.a));
    return d;
  }
  if (auto ns = parse_namespaced_selector_expression(t)) {
    Node d = form_only(Form::Namespaced);
    d.namespaced = std::move(*ns);
    return d;
  }
  if (auto postfix = parse_postfix_path_access(t)) {
    Node d = form_only(Form::Postfix, postfix->base);
    d.b = postfix->path;
    d.path = parse_path_segments(postfix->path);
    return d;
  }
  if (auto call = parse_call_args(t)) {
    Node d = form_only(Form::Call);
    d.call = std::move(*call);
    return d;
  }
  if (auto applied = parse_applied_call(t)) {
    Node d = form_only(Form::Apply, applied->callee);
    d.call = CallParts{applied->callee, std::move(applied->args)};
    return d;
  }
  if (is_payload_path(t)) {
    Node d = form_only(Form::PayloadPath);
    d.path = payload_path_segments(t);
    return d;
  }
  Node d = form_only(Form::Name);
  d.local = split_local_path(t);
  return d;
}

// decision_for(text): keyed by the text as written, so a remembered
// expression skips trimming and unwrapping too.
const Node& decision_for(std::string_view text, std::optional<Node>& local) {
  auto make = [&] {
    detail::ArenaPause kept;  // the node's values outlive the run
    std::string_view t = strip_wrapping_parens(trim(text));
    Node d = decide(t);
    d.text = t;
    return d;
  };
  TextMemo* memo = active_text_memo();
  if (memo == nullptr || !memo->owns(text)) return local.emplace(make());
  count_text_lookup();
  if (const Node* kept = memo->node(text)) return *kept;
  // A full table keeps no more: the node is made for this use only.
  if (!memo->keeps_more_nodes()) return local.emplace(make());
  // Deciding may keep other nodes (a lambda's body): the slot is taken after.
  return memo->keep_node(text, make());
}

TailStep run(const Node& d, std::string_view t, const Value& payload, const Scope& scope);

// owned_node(text): the remembered node of a text the script owns (its
// address is stable); nothing for other text.
const Node* owned_node(std::string_view text) {
  TextMemo* memo = active_text_memo();
  if (memo == nullptr || !memo->owns(text)) return nullptr;
  std::optional<Node> local;
  const Node& d = decision_for(text, local);
  return local && &d == &*local ? nullptr : &d;
}

// child(d, slot, text): d's operand node in that slot, linked the first time.
// kid_slot(d, slot): where d keeps that operand's node. Every slot d can
// use is made at once, so the places never move (a link handed to a
// built-in stays valid while evaluation under it links other operands).
NodeLink& kid_slot(const Node& d, std::size_t slot) {
  // a, b, c; then the chain's operands, the terms, or an index range's ends.
  if (d.kids.empty()) d.kids.assign(kFirstLink + std::max({d.chain.size() + 1, d.terms.size(), std::size_t{2}}), nullptr);
  if (slot >= d.kids.size()) d.kids.resize(slot + 1);  // not reached: every form's slots are counted above
  return d.kids[slot];
}

const Node* child(const Node& d, std::size_t slot, std::string_view text) {
  NodeLink& link = kid_slot(d, slot);
  if (link == nullptr) link = owned_node(text);
  return link;
}

Result<Value> evaluate_from(const Node* node, std::string_view text, const Value& payload, const Scope& scope);
NodeLink* arg_links(const Node& d);

// eval_child(d, slot, text): the operand's value, through its node.
Result<Value> eval_child(const Node& d, std::size_t slot, std::string_view text, const Value& payload,
                         const Scope& scope) {
  return evaluate_from(child(d, slot, text), text, payload, scope);
}

}  // namespace

// Forms whose result is another piece of the same text (a conditional's
// branch, the right side of `default`, `or` and `and`, the operand of `not`
// and `!`) continue this loop instead of recursing, so long chains of them
// need no stack. `truth` and `negate` remember the boolean conversion the
// skipped frames would have applied.
Result<Value> evaluate_expression_scoped(std::string_view text, const Value& payload, const Scope& scope) {
  return evaluate_from(nullptr, text, payload, scope);
}

const Node* node_of(NodeLink* link, std::string_view text) {
  if (link == nullptr) return owned_node(text);
  if (*link == nullptr) *link = owned_node(text);
  return *link;
}

const Node& linked_node(NodeLink* link, std::string_view text, std::optional<Node>& local) {
  if (link != nullptr && *link != nullptr) return **link;
  const Node& node = decision_for(text, local);
  if (link != nullptr && !local) *link = &node;
  return node;
}

Result<Value> evaluate_operand(const Node& node, std::size_t which, const Value& payload, const Scope& scope) {
  return eval_child(node, which, which == 0 ? node.a : which == 1 ? node.b : node.c, payload, scope);
}

const Node* operand_node(const Node& d, std::size_t slot, std::string_view text) { return child(d, slot, text); }

NodeLink* call_arg_links(const Node& d) { return arg_links(d); }

Result<Value> evaluate_linked(NodeLink& link, std::string_view text, const Value& payload, const Scope& scope) {
  if (link == nullptr) link = owned_node(text);
  return evaluate_from(link, text, payload, scope);
}

namespace {

// evaluate_from(node, text): text's value, starting from its node when known.
Result<Value> evaluate_from(const Node* node, std::string_view text, const Value& payload, const Scope& scope) {
  KOLM_CHECK(check_stack("expression"));
  KOLM_CHECK(poll_interrupt());
  bool truth = false;
  bool negate = false;
  auto finish = [&](Result<Value> result) -> Result<Value> {
    if (!result.ok() || !(truth || negate)) return result;
    return Value::boolean(truthy(result.value()) != negate);
  };
  for (;;) {
    std::optional<Node> local;
    const Node& decision = node != nullptr ? *node : decision_for(text, local);
    auto step = run(decision, decision.text, payload, scope);
    if (step.next.data() == nullptr) {
      // An error is placed at the innermost expression it came out of.
      if (!step.result.ok()) return placed(std::move(step.result).error(), decision.text);
      return finish(std::move(step.result));
    }
    text = step.next;
    node = step.next_node;
    truth = truth || step.truth;
    negate = negate != step.negate;
  }
}

// index_base(d, slot, text): the value of the base read_index_base read.
Result<Value> index_base(const Node& d, std::size_t slot, std::string_view text, const Value& payload,
                         const Scope& scope) {
  if (d.path) {
    if (!d.path->ok()) return d.path->error();
    return apply_path_segments(payload, d.path->value(), PathCollapse::None);
  }
  if (auto local = evaluate_local_path(*d.local, scope, false)) return std::move(*local);
  return eval_child(d, slot, text, payload, scope);
}

Result<Value> fold_chain(const Node& d, bool additive, const Value& payload, const Scope& scope) {
  const std::vector<OperatorSplit>& chain = d.chain;
  // A tail call's `acc ++ x` takes acc out of its binding (its last use),
  // so the append happens in place.
  if (additive && chain.size() == 1) {
    if (Value* source = tail_append_source(d.text, scope)) {
      Value right = KOLM_TRY(eval_child(d, kFirstLink + 1, chain[0].right, payload, scope));
      Value acc = std::exchange(*source, Value());
      auto combined = evaluate_additive_owned(std::move(acc), chain[0].op, right);
      if (!combined.ok()) return placed(std::move(combined).error(), chain[0].op);
      return combined;
    }
  }
  Value acc = additive && chain[0].op == "--" ? KOLM_TRY(index_base(d, kFirstLink, chain[0].left, payload, scope))
                                              : KOLM_TRY(eval_child(d, kFirstLink, chain[0].left, payload, scope));
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const OperatorSplit& link = chain[k];
    Value right = KOLM_TRY(eval_child(d, kFirstLink + k + 1, link.right, payload, scope));
    // `a ++ b ++ c ...` of strings or arrays appends to the one result it
    // builds, so a long chain costs its length, not its length squared.
    if (additive && link.op == "++" && !concatenate_temporals(acc, right)) {
      KOLM_CHECK(check_concat_size(acc, right));
      if (std::string* text = right.is_string() ? acc.unshared_str() : nullptr) {
        *text += right.str();
        continue;
      }
      if (acc.is_array() && right.is_array() && acc.unshared()) {
        Array& items = acc.array_mut();
        items.insert(items.end(), right.array_items().begin(), right.array_items().end());
        continue;
      }
    }
    auto combined = additive ? evaluate_additive(acc, link.op, right) : evaluate_multiplicative(acc, link.op, right);
    if (!combined.ok()) return placed(std::move(combined).error(), link.op);
    acc = std::move(combined).value();
  }
  return acc;
}

// fold_infix_calls(chain, t): `a f b g c` is (a f b) g c, folded left to
// right, each call given its left side already evaluated. A word that names
// no function is what an unresolved name looks like; the last one is
// reported before anything is evaluated, as splitting at the last call first
// would find it.
Result<Value> fold_infix_calls(const Node& d, std::string_view t, const Value& payload, const Scope& scope) {
  const std::vector<OperatorSplit>& chain = d.chain;
  auto through = [&](std::string_view piece) { return std::string_view(t.data(), piece.data() + piece.size() - t.data()); };
  auto listed = [](const auto& words, std::string_view op) {
    return std::find(words.begin(), words.end(), op) != words.end();
  };
  for (std::size_t k = chain.size(); k-- > 0;) {
    std::string_view op = chain[k].op;
    if (!listed(kInfixCallWords, op) && !names_function(op, scope))
      return unknown_expression(std::string(through(chain[k].right)));
  }
  Value acc = KOLM_TRY(eval_child(d, kFirstLink, chain[0].left, payload, scope));
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const OperatorSplit& link = chain[k];
    if (listed(kCollectionKeywords, link.op)) {
      // The collection functions take their right side as a lambda.
      acc = KOLM_TRY(evaluate_collection_operator(std::move(acc), link.op,
                                                  LambdaText(link.right, &kid_slot(d, kFirstLink + k + 1)), payload,
                                                  scope));
    } else if (listed(kInfixFunctionNames, link.op)) {
      Value right = KOLM_TRY(eval_child(d, kFirstLink + k + 1, link.right, payload, scope));
      acc = link.op == "splitAt" ? KOLM_TRY(evaluate_split_at(acc, right))
                                 : KOLM_TRY(evaluate_binary_builtin(link.op, acc, right));
    } else {
      // The call's arguments: the left side (given, already evaluated) and
      // the right, whose node the pair of links keeps.
      if (d.arg_links.size() != 2 * chain.size()) d.arg_links.assign(2 * chain.size(), nullptr);
      acc = KOLM_TRY(evaluate_function_call(link.op, {through(link.left), link.right}, payload, scope, &acc,
                                            &d.arg_links[2 * k]));
    }
  }
  return acc;
}

// arg_links(d): the call node's argument links, one per argument.
NodeLink* arg_links(const Node& d) {
  if (d.arg_links.size() != d.call->args.size()) d.arg_links.assign(d.call->args.size(), nullptr);
  return d.arg_links.data();
}

TailStep run(const Node& d, std::string_view t, const Value& payload, const Scope& scope) {
  // The operands, through their nodes.
  auto a = [&] { return eval_child(d, 0, d.a, payload, scope); };
  auto b = [&] { return eval_child(d, 1, d.b, payload, scope); };
  auto c = [&] { return eval_child(d, 2, d.c, payload, scope); };
  auto term = [&](std::size_t k) { return eval_child(d, kFirstLink + k, d.terms[k], payload, scope); };
  auto both = [&]() -> Result<std::pair<Value, Value>> {
    Value left = KOLM_TRY(a());
    Value right = KOLM_TRY(b());
    return std::pair<Value, Value>(std::move(left), std::move(right));
  };
  switch (d.form) {
    case Form::Error:
      return *d.error;
    case Form::Do:
      return evaluate_do_block(*d.block, payload, scope);
    case Form::Using:
      return evaluate_using(*d.bindings, payload, scope);
    case Form::Literal:
      return d.literal;
    case Form::Not:
      return TailStep::then(d.a, child(d, 0, d.a), true, d.negate);
    case Form::If: {
      Value condition = KOLM_TRY(a());
      return truthy(condition) ? TailStep::then(d.b, child(d, 1, d.b)) : TailStep::then(d.c, child(d, 2, d.c));
    }
    case Form::Lambda:
      // A lambda captures the scope it is made in.
      return lambda_value(*d.lambda, scope);
    // Chains of `default`, `or` and `and` take their terms in turn; the last
    // continues the loop.
    case Form::Default: {
      for (std::size_t k = 0; k + 1 < d.terms.size(); ++k) {
        Value value = KOLM_TRY(term(k));
        if (!value.is_null()) return value;
      }
      const std::size_t last = d.terms.size() - 1;
      return TailStep::then(d.terms[last], child(d, kFirstLink + last, d.terms[last]));
    }
    case Form::CollectionOp:
      return fold_infix_calls(d, t, payload, scope);
    case Form::Entries:
      return evaluate_object_entries(*d.entries, payload, scope);
    case Form::Sequence: {
      Value left = d.op == "--" ? KOLM_TRY(index_base(d, 0, d.a, payload, scope)) : KOLM_TRY(a());
      Value right = KOLM_TRY(b());
      return evaluate_additive(left, d.op, right);
    }
    case Form::ReplaceCall:
    case Form::Replace: {
      Value subject = KOLM_TRY(a());
      Value pattern = KOLM_TRY(b());
      Value replacement = KOLM_TRY(c());
      // A function replacement takes each match (the match, then its
      // groups) and the match's index.
      auto call = [&](Value match, std::size_t index) -> Result<Value> {
        auto called = call_lambda_with_values(replacement, {std::move(match), Value::number(std::to_string(index))},
                                             payload, scope);
        if (!called) return type_mismatch("replace", "a function of (match, index)", replacement);
        return std::move(*called);
      };
      return replace_with(subject, pattern, replacement, call);
    }
    case Form::Or:
    case Form::And: {
      const bool decisive = d.form == Form::Or;
      for (std::size_t k = 0; k + 1 < d.terms.size(); ++k) {
        Value value = KOLM_TRY(term(k));
        if (truthy(value) == decisive) return boolean(decisive);
      }
      const std::size_t last = d.terms.size() - 1;
      return TailStep::then(d.terms[last], child(d, kFirstLink + last, d.terms[last]), true);
    }
    case Form::As: {
      Value value = KOLM_TRY(a());
      return apply_type_step(value, *d.type, d.b, payload, scope);
    }
    case Form::Range: {
      auto [from, to] = KOLM_TRY(both());
      return evaluate_range(from, to);
    }
    case Form::Matches: {
      auto [left, right] = KOLM_TRY(both());
      return evaluate_matches(left, right);
    }
    case Form::BinaryBuiltin: {
      Value acc = KOLM_TRY(eval_child(d, kFirstLink, d.chain[0].left, payload, scope));
      for (std::size_t k = 0; k < d.chain.size(); ++k) {
        Value right = KOLM_TRY(eval_child(d, kFirstLink + k + 1, d.chain[k].right, payload, scope));
        acc = KOLM_TRY(evaluate_binary_builtin(d.chain[k].op, acc, right));
      }
      return acc;
    }
    case Form::Shift: {
      auto [left, right] = KOLM_TRY(both());
      return evaluate_shift(left, d.op, right);
    }
    case Form::Comparison: {
      Value acc = KOLM_TRY(eval_child(d, kFirstLink, d.chain[0].left, payload, scope));
      for (std::size_t k = 0; k < d.chain.size(); ++k) {
        Value right = KOLM_TRY(eval_child(d, kFirstLink + k + 1, d.chain[k].right, payload, scope));
        acc = KOLM_TRY(evaluate_comparison(acc, d.chain[k].op, right));
      }
      return acc;
    }
    // Left-associative chains fold left to right in one pass: the same result
    // as splitting at the rightmost operator again and again, without a
    // recursion level and a rescan per operator.
    case Form::Additive:
      return fold_chain(d, true, payload, scope);
    case Form::Multiplicative:
      return fold_chain(d, false, payload, scope);
    case Form::Negate: {
      Value v = KOLM_TRY(a());
      return negate(v);
    }
    case Form::Object:
      return evaluate_object_entries(*d.entries, payload, scope);
    case Form::Array:
      return evaluate_array_items(*d.entries, payload, scope);
    case Form::Index: {
      Value base = KOLM_TRY(index_base(d, 0, d.a, payload, scope));
      // The slot of c, which an index has no other use for, keeps the
      // node of a bracket selector's inside.
      if (auto selected = evaluate_selector_index_scoped(base, d.b, kid_slot(d, 2), payload, scope))
        return std::move(*selected);
      if (d.range) {
        // The range's ends take the chain slots, which an index has no other use for.
        Value from = KOLM_TRY(eval_child(d, kFirstLink, d.range->first, payload, scope));
        Value to = KOLM_TRY(eval_child(d, kFirstLink + 1, d.range->second, payload, scope));
        return evaluate_index_range(base, from, to);
      }
      Value index = KOLM_TRY(b());
      return evaluate_index_access(base, index);
    }
    case Form::String: {
      auto str = KOLM_TRY(evaluate_template(*d.string, payload, scope));
      return std::move(*str);
    }
    case Form::Compose: {
      // compose "https://host/$(id)": the template's own text kept, each
      // interpolated value percent-encoded; a value is never read as code.
      auto encode = [](std::string_view text) { return encode_uri(text, true); };
      auto templated = KOLM_TRY(evaluate_template(*d.string, payload, scope, encode));
      if (templated) return std::move(*templated);
      Value v = KOLM_TRY(a());
      return Value::string(encode_uri(as_dataweave_string(v), true));
    }
    case Form::Namespaced:
      // A namespace prefix is a binding.
      return evaluate_namespaced_selector(*d.namespaced, payload, scope);
    case Form::Postfix: {
      Value base = KOLM_TRY(a());
      if (!d.path->ok()) return d.path->error();
      return apply_path_segments(base, d.path->value(), PathCollapse::Every);
    }
    case Form::Call:
      // Calls resolve names through bindings, aliases and declarations.
      return evaluate_function_call(d.call->name, d.call->args, payload, scope, nullptr, arg_links(d));
    case Form::Apply: {
      Value fn = KOLM_TRY(a());
      std::vector<Value> args;
      args.reserve(d.call->args.size());
      NodeLink* links = arg_links(d);
      for (std::size_t i = 0; i < d.call->args.size(); ++i)
        args.push_back(KOLM_TRY(evaluate_linked(links[i], d.call->args[i], payload, scope)));
      if (auto result = call_lambda_with_values(fn, std::move(args), payload, scope)) return std::move(*result);
      return type_mismatch("a call", "a Function", fn);
    }
    case Form::PayloadPath:
      if (!d.path->ok()) return d.path->error();
      return apply_path_segments(payload, d.path->value(), PathCollapse::Last);
    case Form::Match: {
      Value subject = KOLM_TRY(a());
      return evaluate_match(*d.match, subject, payload, scope);
    }
    case Form::OrElse: {
      Value acc = KOLM_TRY(eval_child(d, kFirstLink, d.chain[0].left, payload, scope));
      for (std::size_t k = 0; k < d.chain.size(); ++k) {
        const OperatorSplit& link = d.chain[k];
        NodeLink& right = kid_slot(d, kFirstLink + k + 1);
        acc = link.op == "orElse" ? KOLM_TRY(evaluate_or_else(acc, link.right, right, payload, scope))
                                  : KOLM_TRY(evaluate_or_else_try(acc, link.right, right, payload, scope));
      }
      return acc;
    }
    case Form::Update: {
      Value subject = KOLM_TRY(a());
      return evaluate_update(*d.update, subject, payload, scope);
    }
    case Form::Mask: {
      Value subject = KOLM_TRY(a());
      return evaluate_mask(*d.update, subject, payload, scope);
    }
    case Form::Is: {
      Value value = KOLM_TRY(a());
      return Value::boolean(KOLM_TRY(type_check(value, d.b, scope)));
    }
    case Form::Name:
      break;
  }
  // The remaining forms read bindings and the payload, in this order.
  if (auto local = evaluate_local_path(*d.local, scope, true)) return std::move(*local);
  if (is_identifier(t) && payload.is_object()) {
    if (const Value* member = payload.find(t)) return *member;
  }
  if (is_function_name(t, scope)) return function_reference(t);
  return unknown_expression(std::string(t));
}

}  // namespace
}  // namespace kolm
