/*
 * Splits expression text at top-level collection keywords and at `++`/`--`, and evaluates a
 * collection keyword once its left side is a value. The split functions only read text.
 * split_sequence_around_collection_operator combines the other two to decide whether a `++` or
 * `--` must be split before a collection keyword. evaluate_collection_operator handles then,
 * onNull, failIf, wait, scan and the two line keywords itself, and finds every other keyword in
 * the three infix tables.
 */
#include "builtins/collection_operators.hpp"

#include <string>

#include "builtins/builtins.hpp"
#include "builtins/lambda.hpp"
#include "eval/construction.hpp"
#include "eval/evaluator.hpp"
#include "syntax/keywords.hpp"
#include "eval/operators.hpp"
#include "syntax/text.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// The collection, object and tree tables are searched in that order, so a keyword in more than one
// group resolves to the first group's function; null when no table has it.
InfixCollectionFn find_infix(std::string_view keyword) {
  for (auto group : {collection_infix_functions(), object_infix_functions(), tree_infix_functions()})
    for (const auto& [name, fn] : group)
      if (name == keyword) return fn;
  return nullptr;
}

}  // namespace

std::optional<OperatorSplit> split_top_level_collection_operator(std::string_view text) {
  auto split = split_top_level_keyword_operator_with_call(text, kCollectionKeywords, true);
  // A keyword at either end of the text, as in "xs map", is not an infix use, so a blank operand
  // rejects the split.
  if (!split || trim(split->left).empty() || trim(split->right).empty()) return std::nullopt;
  return split;
}

std::optional<OperatorSplit> split_top_level_sequence_operator_before_arrow(std::string_view text) {
  // Most texts have neither operator; say so without scanning for arrows.
  if (text.find("++") == std::string_view::npos && text.find("--") == std::string_view::npos) return std::nullopt;
  // Only positions before the first top-level arrow count, so a `++` inside a lambda body after
  // `->` stays with that body.
  std::size_t limit = text.size();
  if (auto arrow = split_top_level_arrow(text)) limit = arrow->first.size();
  std::optional<std::size_t> found;
  static constexpr std::string_view kSequence[] = {"++", "--"};
  for (std::size_t pos : top_level_positions(text, limit, kSequence)) {
    // found is overwritten on each match, so the last qualifying position wins; pos + 1 < limit
    // keeps both characters of the operator before the arrow.
    if (pos + 1 < limit && is_binary_operator_position(text, pos)) found = pos;
  }
  if (!found) return std::nullopt;
  std::string_view left = trim(text.substr(0, *found));
  std::string_view right = trim(text.substr(*found + 2));
  if (left.empty() || right.empty()) return std::nullopt;
  return OperatorSplit{left, text.substr(*found, 2), right};
}

std::optional<OperatorSplit> split_sequence_around_collection_operator(std::string_view text) {
  auto split = split_top_level_sequence_operator_before_arrow(text);
  if (!split) return std::nullopt;
  // Without a collection keyword on either side the text is left alone, so plain `a ++ b` still
  // reaches the binary operators.
  if (!split_top_level_collection_operator(split->left) && !split_top_level_collection_operator(split->right))
    return std::nullopt;
  return split;
}

Result<Value> evaluate_collection_operator(Value left, std::string_view keyword, LambdaText right_text,
                                              const Value& payload, const Scope& scope) {
  if (keyword == "then") {
    // then skips its lambda on null and gives null; onNull below runs its lambda only on null,
    // passing null as the value.
    if (left.is_null()) return Value();
    return evaluate_then_non_null(left, right_text, payload, scope);
  }
  if (keyword == "onNull") {
    if (!left.is_null()) return left;
    return evaluate_then_non_null(Value(), right_text, payload, scope);
  }
  if (keyword == "failIf") {
    // The check is a lambda like any other (`$ > 5` or `(x) -> x > 5`); a
    // value it holds for is the data's fault.
    Value failed = KOLM_TRY(evaluate_then_non_null(left, right_text, payload, scope));
    // A falsy check passes the left value through unchanged.
    if (!truthy(failed)) return left;
    return runtime_error("failIf: the check holds for " + diagnostic_text(left), "UserException");
  }
  // The right text is not evaluated at all for wait.
  if (keyword == "wait") return left;
  if (keyword == "scan" || keyword == "readLinesWith" || keyword == "writeLinesWith") {
    // These three take an evaluated right operand rather than lambda text: the linked parse when
    // the text carries one, otherwise the text evaluated in the scope; the binary built-in of the
    // same name does the work.
    Value right = right_text.link != nullptr
                      ? KOLM_TRY(evaluate_linked(*right_text.link, right_text.text, payload, scope))
                      : KOLM_TRY(evaluate_expression_scoped(right_text.text, payload, scope));
    return evaluate_binary_builtin(keyword, left, right);
  }
  if (InfixCollectionFn fn = find_infix(keyword)) return fn(left, right_text, payload, scope);
  return unsupported("collection operator " + std::string(keyword));
}

}  // namespace kolm
