#pragma once
// The forms that branch on a value: `match`, the `is` type test, `try` and
// the try results that `orElse` and `orElseTry` read. A `match` is read into
// its cases once; evaluating it only evaluates the pieces.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "eval/evaluator.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

struct MatchCase {
  enum class Kind : std::uint8_t {
    Else,         // else -> r
    Bind,         // case name -> r, case var name -> r
    IsType,       // case is T -> r
    NameIsType,   // case name is T -> r
    Regex,        // case name matches /re/ -> r
    NameLiteral,  // case name: literal -> r
    Expression,   // case literal-or-expression -> r
  };
  Kind kind = Kind::Else;
  std::string_view name;     // the name bound to the subject
  std::string_view pattern;  // type, regex, literal or expression text
  std::string_view guard;    // `if` / `when` condition; empty when none
  std::string_view result;
  // The nodes of the pattern, guard and result, once evaluated.
  mutable NodeLink pattern_node = nullptr, guard_node = nullptr, result_node = nullptr;
};

struct MatchPlan {
  std::vector<MatchCase> cases;
};

// split_cases("case a -> 1, case b -> 2"): the cases of a `match` or an
// `update` block: each runs from `case` (or `else ->`, with_else) to the
// next one, cut at its first top-level comma, trimmed; text before the
// first case comes first, as a piece that reads as no case.
std::vector<std::string_view> split_cases(std::string_view text, bool with_else);

// regex_captures(subject, pattern): the captures of a full match of the
// subject (the whole text, then each group, null for a group that took no
// part), or nothing when it does not match; a pattern that is not a Regex
// matches as literal text.
Result<std::optional<Value>> regex_captures(const Value& subject, const Value& pattern);

// parse_match_cases("case 1 -> a else -> b"): the cases inside the braces;
// a case without `->` or without `case` is a parse error.
Result<MatchPlan> parse_match_cases(std::string_view cases);

// evaluate_match(plan, subject, ...): the result of the first case whose
// pattern and guard hold, evaluated with that case's bindings; null when
// none does.
Result<Value> evaluate_match(const MatchPlan& plan, const Value& subject, const Value& payload, const Scope& scope);

// type_check(v, "String | Number", scope): the `is` test; declared type
// names expand through the scope.
Result<bool> type_check(const Value& value, std::string_view type, const Scope& scope);

// is_catchable(e): a failure of the script on its data, which `try` turns
// into a result; the engine's own limits, memory and interrupts are not.
bool is_catchable(const DwError& error);

// try_success(v) -> {success: true, result: v}; try_failure(e) ->
// {success: false, error: {kind, message[, location]}}.
Value try_success(Value value);
Value try_failure(const DwError& error);

// evaluate_try(arg): `try(() -> body)` or `try(f)`: the try result of the body.
// `link`, when given, keeps the argument's node.
Result<Value> evaluate_try(std::string_view arg, NodeLink* link, const Value& payload, const Scope& scope);

// `left orElse right` and `left orElseTry right`, the left side evaluated.
Result<Value> evaluate_or_else(const Value& left, std::string_view right, NodeLink& link, const Value& payload,
                               const Scope& scope);
Result<Value> evaluate_or_else_try(const Value& left, std::string_view right, NodeLink& link, const Value& payload,
                                   const Scope& scope);

}  // namespace kolm
