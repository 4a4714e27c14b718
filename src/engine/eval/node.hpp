#pragma once
// The syntax tree the evaluator walks: one node per expression the script
// contains, owned by the prepared script (its memo), made when evaluation
// first reaches the expression and kept for every later run.
//
// A node is decided from its text by the dispatcher's rows, tried in a fixed
// order (the order is the precedence). Its operands are linked as nodes on
// first evaluation, so an error in a branch never taken appears only when
// evaluation reaches it. Code outside the dispatcher that evaluates operand
// texts of its own (object entries, call arguments, lambda bodies) keeps a
// NodeLink per operand and evaluates through it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "eval/construction.hpp"
#include "eval/evaluator.hpp"
#include "eval/functions.hpp"
#include "eval/literals.hpp"
#include "eval/selectors.hpp"
#include "syntax/scanning.hpp"
#include "syntax/type_syntax.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

struct MatchPlan;
struct LambdaAnalysis;
struct UpdatePlan;

// How the text after `as` reads: a type, perhaps followed by operators that
// apply to the coerced value (`x as Number + 1` is (x as Number) + 1).
struct TypeStep {
  enum class Kind : std::uint8_t { Type, Concat, Comparison, Additive, Multiplicative, Chain, Match };
  Kind kind = Kind::Type;
  // The operator forms, left to right, as one left-associative chain (Match:
  // one link), so a long chain is read in one pass.
  std::vector<OperatorSplit> chain;
  std::vector<std::string_view> types;  // Chain: the types in turn, the last read as a type text again
  // The step of the first operand (Chain: of the last type), read when
  // first needed, and the nodes of the operands after it once evaluated.
  mutable std::shared_ptr<const TypeStep> inner;
  mutable std::vector<NodeLink> links;
};

// type_step("Number + 1"): how the text after `as` reads.
TypeStep type_step(std::string_view type_text);

enum class Form : std::uint8_t {
  Error,          // error: raised when evaluation reaches the text
  Do,             // whole text
  Using,          // whole text
  Literal,        // literal
  Not,            // a: operand (boolean negation); negate: an odd number of negations
  If,             // a: condition, b: then, c: else
  Lambda,         // whole text
  Default,        // terms: a default b default ...
  CollectionOp,   // chain: a op b op c ..., applied left to right
  Entries,        // whole text: entries of an object without braces
  Sequence,       // a op b: ++/-- around a collection operator
  ReplaceCall,    // replace(a, b) with c
  Replace,        // a replace b with c
  Or,             // terms: a or b or ...
  And,            // terms: a and b and ...
  As,             // a as b
  Range,          // a to b
  Matches,        // a matches b
  BinaryBuiltin,  // chain: a mod b mod c ..., or of pow
  Shift,          // a op b
  Comparison,     // chain
  Additive,       // chain
  Multiplicative, // chain
  Negate,         // a
  Object,         // whole text
  Array,          // whole text
  Index,          // a[b]
  String,         // whole text
  Compose,        // a
  Namespaced,     // namespaced
  Postfix,        // a: base, b: path
  Call,           // call
  Apply,          // a: the callee expression; call: its arguments
  PayloadPath,    // whole text
  Match,          // a: subject; match: the cases
  OrElse,         // chain: a orElse b orElseTry c ..., applied left to right
  Update,         // a: subject; update: the cases or the selector
  Mask,           // a: subject; update: the selector
  Is,             // a is b
  Name,           // the rows that read bindings and the payload
};

// Node: one expression of the script: its form (the dispatcher row that
// decided it), its text, its operands and what the row read off the text.
// Operands are nodes too, linked on first evaluation (`kids`), so a warm run
// walks from node to node without looking texts up.
struct Node {
  Form form = Form::Name;
  std::string_view text;  // the expression without blanks and wrapping parentheses
  std::string_view a, b, c, op;
  Value literal;
  std::optional<DwError> error;
  std::vector<OperatorSplit> chain;
  std::vector<std::string_view> terms;
  bool negate = false;
  std::optional<NamespacedSelector> namespaced;
  std::optional<CallParts> call;
  // Name: the text read as a path on a binding; Index, and Additive starting
  // with `--`: the base read as one.
  std::optional<LocalPath> local;
  std::optional<TextPair> range;   // Index: the index as `from to to`
  std::shared_ptr<const MatchPlan> match;
  std::shared_ptr<const UpdatePlan> update;
  std::shared_ptr<const EntryPlans> entries;  // Object, Array, Entries: the entries
  std::shared_ptr<const DoPlan> block;        // Do: the header and body
  std::shared_ptr<const UsingPlan> bindings;  // Using: the bindings and body
  // Postfix: the path after the base; PayloadPath: the path after `payload`;
  // Index and Additive starting with `--`: the base's path after `payload`
  // when the base is one.
  std::optional<Result<std::vector<PathSegment>>> path;
  std::optional<LambdaTemplate> lambda;  // Lambda: its parameters and body
  std::shared_ptr<const TemplatePlan> string;  // String: the template; Compose: a's
  std::shared_ptr<const TypeStep> type;        // As: how the type text after `as` reads
  // The text read as a lambda argument (builtins/lambda.hpp), by the first
  // function that took it as one.
  mutable std::shared_ptr<const LambdaAnalysis> lambda_analysis;
  // The text read as a type (builtins/types.cpp), and as a call of a
  // function that takes a type apart, by the first reader that asked.
  mutable std::shared_ptr<const TypeSyntax> type_syntax;
  mutable std::optional<std::optional<CallParts>> type_call;
  // Operand nodes by slot: 0-2 for a, b, c (Index: c's slot keeps a bracket
  // selector's inside); from kFirstLink on, the chain's operands
  // (chain[0].left, then each link's right), the terms, or an index range's
  // ends. Made all at once on first use, so a slot never moves.
  mutable std::vector<const Node*> kids;
  // Call and Apply: the argument nodes, linked the same way; CollectionOp:
  // a pair per link for a call written infix (the left side is never read
  // through its link, as it comes evaluated).
  mutable std::vector<NodeLink> arg_links;
};

constexpr std::size_t kFirstLink = 3;

// node_of(link, text): the node the script keeps for text, linked through
// link when one is given; nullptr for text the script does not own.
const Node* node_of(NodeLink* link, std::string_view text);

// linked_node(link, text, local): text's node: the one link holds, else the
// script's (linked from now on), else, for text the script does not own,
// one decided into local.
const Node& linked_node(NodeLink* link, std::string_view text, std::optional<Node>& local);

// operand_node(d, slot, text): d's operand node in that slot (see kids),
// linked now if it was not yet; nullptr for text the script does not own.
const Node* operand_node(const Node& d, std::size_t slot, std::string_view text);

// call_arg_links(d): a Call or Apply node's argument links, one per argument.
NodeLink* call_arg_links(const Node& d);

// evaluate_operand(node, 0 | 1 | 2, ...): the value of the node's operand a,
// b or c, through its link.
Result<Value> evaluate_operand(const Node& node, std::size_t which, const Value& payload, const Scope& scope);

}  // namespace kolm
