/*
 * Reads the case text of a `match` into MatchCase records, then evaluates them in order against a
 * subject, binding names in a copy of the caller's scope. The `is` test expands declared type
 * names through the scope, splits unions at top-level `|`, checks an optional metadata constraint
 * and then compares the base kind name. `try` wraps a body's value or catchable error into a
 * result object, and `orElse` and `orElseTry` read that object's `success` flag. Pattern, guard
 * and result text is evaluated through each case's mutable node links, so a plan parsed once can
 * be evaluated many times.
 */
#include "eval/patterns.hpp"

#include <re2/re2.h>

#include <array>
#include <optional>
#include <string>

#include "builtins/core_values.hpp"
#include "eval/evaluator.hpp"
#include "eval/functions.hpp"
#include "eval/node.hpp"
#include "eval/operators.hpp"
#include "eval/regex_cache.hpp"
#include "eval/text_memo.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Evaluates expression text with the given payload and scope. Metadata literals pass a null
// payload and an empty scope.
Result<Value> eval(std::string_view text, const Value& payload, const Scope& scope) {
  return evaluate_expression_scoped(text, payload, scope);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// starts_word(text, pos, word): the word stands at pos on its own: after the
// start, a blank or a comma, and followed by a blank (or, for `else`, by
// blanks and the arrow, so an `if ... else` inside a result stays whole).
bool case_start(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.compare(pos, word.size(), word) != 0) return false;
  // The word must follow a blank or a comma, so a `case` or `else` inside a longer word such as
  // `showcase` is no start.
  if (pos > 0 && !is_blank(text[pos - 1]) && text[pos - 1] != ',') return false;
  std::size_t after = pos + word.size();
  // `case` needs a blank after it, so `cases` or a `case` at the very end of the text is rejected.
  if (word == "case") return after < text.size() && is_blank(text[after]);
  // `else` counts only when blanks and then `->` follow, so `else if` or `else` inside a result
  // stays part of that result.
  std::string_view rest = trim_start(text.substr(after));
  return rest.starts_with("->");
}

DwError invalid_case(std::string_view text) { return parse_error("invalid match case " + std::string(text)); }

bool is_literal_word(std::string_view name) { return name == "true" || name == "false" || name == "null"; }

Result<MatchCase> parse_case(std::string_view text) {
  // The head before the top-level arrow holds the pattern and the text after it is the result;
  // without an arrow the case is invalid.
  auto arrow = split_top_level_arrow(text);
  if (!arrow) return invalid_case(text);
  MatchCase c;
  std::string_view head = trim(arrow->first);
  c.result = trim(arrow->second);
  if (head == "else") {
    c.kind = MatchCase::Kind::Else;
    return c;
  }
  // The head must be `case` followed by a blank, so a lone `case` (fewer than 5 characters) or
  // `caseX` is invalid.
  if (!head.starts_with("case") || head.size() < 5 || !is_blank(head[4])) return invalid_case(text);
  std::string_view pattern = trim(head.substr(4));
  // `when` is tried before `if`, and whatever follows it becomes the guard, evaluated later with
  // the case's bindings.
  auto guard = split_top_level_keyword(pattern, "when");
  if (!guard) guard = split_top_level_keyword(pattern, "if");
  if (guard) {
    pattern = guard->first;
    c.guard = guard->second;
  }
  if (pattern.starts_with("var") && pattern.size() > 3 && is_blank(pattern[3])) {
    c.name = trim(pattern.substr(3));
    if (!is_identifier(c.name)) return parse_error("invalid match binding " + std::string(c.name));
    c.kind = MatchCase::Kind::Bind;
    return c;
  }
  if (pattern.starts_with("is") && pattern.size() > 2 && is_blank(pattern[2])) {
    c.kind = MatchCase::Kind::IsType;
    c.pattern = trim(pattern.substr(2));
    return c;
  }
  // The forms are tried in this order: `var`, a leading `is`, `name matches`, `name is`, `name:`,
  // a bare name, and finally an expression. Each keyword form needs an identifier on its left.
  if (auto split = split_top_level_keyword(pattern, "matches"); split && is_identifier(split->first)) {
    c.kind = MatchCase::Kind::Regex;
    c.name = split->first;
    c.pattern = split->second;
    return c;
  }
  if (auto split = split_top_level_keyword(pattern, "is"); split && is_identifier(split->first)) {
    c.kind = MatchCase::Kind::NameIsType;
    c.name = split->first;
    c.pattern = split->second;
    return c;
  }
  if (auto split = split_top_level_char(pattern, ':'); split && is_identifier(trim(split->first))) {
    c.kind = MatchCase::Kind::NameLiteral;
    c.name = trim(split->first);
    c.pattern = trim(split->second);
    return c;
  }
  // `true`, `false` and `null` fall through to Expression, so `case null` compares values instead
  // of binding a name called null.
  if (is_identifier(pattern) && !is_literal_word(pattern)) {
    c.kind = MatchCase::Kind::Bind;
    c.name = pattern;
    return c;
  }
  c.kind = MatchCase::Kind::Expression;
  c.pattern = pattern;
  return c;
}


// The pieces of a union type at its top-level `|`.
std::vector<std::string_view> union_members(std::string_view type) {
  std::vector<std::string_view> members = split_top_level(type, '|');
  for (std::string_view& member : members) member = trim(member);
  return members;
}

// A metadata constraint `T {format: "x"}`: the entries it asks for.
Result<std::optional<ObjectMap>> metadata_constraint(std::string_view type) {
  // The first `{` and the last `}` bound the entries. With no braces the result is empty; with
  // braces it is a map, possibly empty, that the metadata must then equal.
  std::size_t open = type.find('{'), close = type.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::optional<ObjectMap>();
  ObjectMap wanted;
  for (std::string_view entry : split_top_level(type.substr(open + 1, close - open - 1), ',')) {
    auto colon = split_top_level_char(entry, ':');
    if (!colon) continue;
    // Each value is evaluated with a null payload and an empty scope, and only string results are
    // kept. Entries without a colon are skipped.
    Value literal = KOLM_TRY(eval(trim(colon->second), Value(), Scope()));
    if (literal.is_string()) wanted.set(std::string(trim(colon->first)), std::move(literal));
  }
  return std::optional<ObjectMap>(std::move(wanted));
}

bool base_type_holds(const Value& value, std::string_view base) {
  // `Any` holds for every value. `Key` and `CDATA` accept only strings, and `DataFormatDescriptor`
  // needs an object with `name` and `defaultMimeType`.
  if (base == "Any") return true;
  if (base == "Key" || base == "CDATA") return value.is_string();
  if (base == "DataFormatDescriptor")
    return value.is_object() && value.find("name") != nullptr && value.find("defaultMimeType") != nullptr;
  // Every other name is a kind's own type name: String, Number, Binary,
  // DateTime, Period, Function, ...
  Value name = type_of_value(value);
  return name.is_string() && name.str() == base;
}

Result<bool> check_expanded(const Value& value, std::string_view type, const Scope& scope, int depth) {
  // Caps recursion through type aliases; a deeper expansion gives Unsupported instead of recursing
  // without end.
  if (depth > 64) return unsupported("type nested too deeply");
  auto members = union_members(type);
  // For a union, each member is resolved through the scope and checked on its own; the first that
  // holds makes the whole union hold.
  if (members.size() > 1) {
    for (std::string_view member : members) {
      std::string expanded = KOLM_TRY(resolve_type_source(member, scope));
      if (KOLM_TRY(check_expanded(value, expanded, scope, depth + 1))) return true;
    }
    return false;
  }
  const Value* subject = &value;
  if (auto wanted = KOLM_TRY(metadata_constraint(type))) {
    const Value* metadata = metadata_of(value);
    // The value's metadata must be an object equal to the wanted entries in any key order; a value
    // with no metadata fails.
    if (metadata == nullptr || !metadata->is_object() || !values_equal(*metadata, Value::object(std::move(*wanted))))
      return false;
  }
  while (const Value* wrapped = metadata_wrapped_value(*subject)) subject = wrapped;
  std::string_view t = trim(type);
  std::size_t n = 0;
  while (n < t.size() && (is_ascii_alnum(t[n]) || t[n] == '_')) ++n;
  return base_type_holds(*subject, t.substr(0, n));
}

std::string_view failure_kind(const DwError& error) {
  // A runtime error with a category reports that category; every other error reports the generic
  // kind.
  if (error.kind == ErrorKind::Runtime && error.category != nullptr) return error.category;
  return "DataWeaveEvaluationError";
}

}  // namespace

Result<std::optional<Value>> regex_captures(const Value& subject, const Value& pattern_value) {
  // A null subject or null pattern never matches, and no error is given.
  if (subject.is_null() || pattern_value.is_null()) return std::optional<Value>();
  std::string text = as_dataweave_string(subject);
  // Only a regular expression is a pattern; any other value matches as text.
  const std::string* own = regex_pattern(pattern_value);
  // A pattern that is not a regex is quoted, so `"a.c"` matches only the literal text `a.c`.
  std::string pattern = own != nullptr ? *own : re2::RE2::QuoteMeta(as_dataweave_string(pattern_value));
  // The full-match test runs first, so a subject that does not match returns nothing before any
  // capture groups are extracted.
  if (!KOLM_TRY(simple_full_match(text, pattern))) return std::optional<Value>();
  std::string error;
  const re2::RE2* re = cached_regex(pattern, &error);
  if (re == nullptr) return unsupported("regex pattern /" + pattern + "/: " + error);
  // Slot 0 holds the whole match and slots 1 through n hold the groups, hence one more than the
  // count of capturing groups.
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(re->NumberOfCapturingGroups()) + 1);
  if (!re->Match(text, 0, text.size(), re2::RE2::ANCHOR_BOTH, groups.data(), static_cast<int>(groups.size())))
    return std::optional<Value>();
  Array captures;
  captures.reserve(groups.size());
  for (const auto& g : groups)
    captures.push_back(g.data() == nullptr ? Value() : Value::string(std::string(g.data(), g.size())));
  return std::optional<Value>(Value::array(std::move(captures)));
}

std::vector<std::string_view> split_cases(std::string_view text, bool with_else) {
  static constexpr std::string_view kWords[] = {"case", "else"};
  std::vector<std::size_t> starts;
  // Candidate words come only from top level, and case_start then drops those that are not real
  // case or else starts.
  for (std::size_t pos : top_level_positions(text, text.size(), kWords))
    if (case_start(text, pos, "case") || (with_else && case_start(text, pos, "else"))) starts.push_back(pos);
  std::vector<std::string_view> cases;
  // Text before the first case is no case: kept, so that reading it fails.
  if (std::string_view before = trim(text.substr(0, starts.empty() ? text.size() : starts[0])); !before.empty())
    cases.push_back(before);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
    // A comma ends a case: commas between cases are optional.
    std::string_view piece = trim(split_top_level(text.substr(starts[k], end - starts[k]), ',').front());
    if (!piece.empty()) cases.push_back(piece);
  }
  return cases;
}

Result<MatchPlan> parse_match_cases(std::string_view text) {
  MatchPlan plan;
  for (std::string_view piece : split_cases(text, true)) plan.cases.push_back(KOLM_TRY(parse_case(piece)));
  return plan;
}

Result<Value> evaluate_match(const MatchPlan& plan, const Value& subject, const Value& payload, const Scope& scope) {
  for (const MatchCase& c : plan.cases) {
    using K = MatchCase::Kind;
    // An `else` returns at once, so any cases after it are never tried.
    if (c.kind == K::Else) return evaluate_linked(c.result_node, c.result, payload, scope);
    // Each case gets its own copy of the scope, so bindings from a case that fails do not leak
    // into later cases.
    Scope local = scope;
    bool holds = false;
    switch (c.kind) {
      case K::Else: break;
      case K::Bind:
        local.bind(std::string(c.name), subject);
        holds = true;
        break;
      // The type test reads the outer scope, since this case has bound nothing yet.
      case K::IsType: holds = KOLM_TRY(type_check(subject, c.pattern, scope)); break;
      case K::NameIsType:
        local.bind(std::string(c.name), subject);
        holds = KOLM_TRY(type_check(subject, c.pattern, scope));
        break;
      case K::Regex: {
        Value pattern = KOLM_TRY(evaluate_linked(c.pattern_node, c.pattern, payload, scope));
        auto captures = KOLM_TRY(regex_captures(subject, pattern));
        if (captures) {
          // The name is bound to the capture array: the whole text first, then each group.
          local.bind(std::string(c.name), std::move(*captures));
          holds = true;
        }
        break;
      }
      case K::NameLiteral: {
        Value literal = KOLM_TRY(evaluate_linked(c.pattern_node, c.pattern, payload, scope));
        holds = values_equal(literal, subject);
        // A NameLiteral case binds its name only when the value is equal; an Expression case binds
        // nothing.
        if (holds) local.bind(std::string(c.name), subject);
        break;
      }
      case K::Expression: {
        Value literal = KOLM_TRY(evaluate_linked(c.pattern_node, c.pattern, payload, scope));
        holds = values_equal(literal, subject);
        break;
      }
    }
    if (holds && !c.guard.empty()) {
      // The guard is evaluated in the local scope so it can see the case's binding. A guard that
      // gives a non-boolean counts as false.
      Value guard = KOLM_TRY(evaluate_linked(c.guard_node, c.guard, payload, local));
      holds = guard.is_bool() && guard.as_bool();
    }
    if (holds) return evaluate_linked(c.result_node, c.result, payload, local);
  }
  // When no case holds and there is no `else`, the match gives null.
  return Value();
}

Result<bool> type_check(const Value& value, std::string_view type, const Scope& scope) {
  // Declared type names are expanded through the scope before the check starts at depth 0.
  std::string expanded = KOLM_TRY(resolve_type_source(type, scope));
  return check_expanded(value, expanded, scope, 0);
}

bool is_catchable(const DwError& error) {
  return error.kind == ErrorKind::Runtime || error.kind == ErrorKind::InvalidJson || error.kind == ErrorKind::Parse;
}

Value try_success(Value value) {
  ObjectMap out;
  out.set("success", Value::boolean(true));
  out.set("result", std::move(value));
  return Value::object(std::move(out));
}

Value try_failure(const DwError& error) {
  ObjectMap detail;
  detail.set("kind", Value::string(std::string(failure_kind(error))));
  detail.set("message", Value::string(error.display()));
  // Where it failed, when the error points into the script.
  if (TextMemo* memo = active_text_memo(); memo != nullptr && error.at != nullptr) {
    if (auto offset = memo->script_offset(error.at); offset && *offset <= memo->text().size()) {
      auto [line, column] = line_and_column(memo->source(), *offset);
      detail.set("location", Value::string("line " + std::to_string(line) + ", column " + std::to_string(column)));
    }
  }
  ObjectMap out;
  out.set("success", Value::boolean(false));
  out.set("error", Value::object(std::move(detail)));
  return Value::object(std::move(out));
}

Result<Value> evaluate_try(std::string_view arg, NodeLink* link, const Value& payload, const Scope& scope) {
  auto attempt = [&]() -> Result<Value> {
    // `() -> body` read as a lambda node: its body's node, as its call runs it.
    if (const Node* node = node_of(link, arg); node != nullptr && node->form == Form::Lambda) {
      const LambdaTemplate& lambda = *node->lambda;
      if (lambda.params.is_array() && lambda.params.array_items().empty())
        return evaluate_linked(lambda.code->node, lambda.code->body, payload, scope);
    }
    std::string_view text = strip_wrapping_parens(trim(arg));
    // `() -> body`: the body, as the call of the lambda would evaluate it.
    if (auto lambda = split_lambda(text); lambda && lambda->params.empty()) return eval(lambda->body, payload, scope);
    Value value = KOLM_TRY(eval(text, payload, scope));
    // A value that is not a function is already the body's result. A function is called with no
    // arguments, and one that cannot be called that way is a type mismatch.
    if (value.kind() != Kind::Function) return value;
    if (auto called = call_lambda_with_values(value, {}, payload, scope)) return std::move(*called);
    return type_mismatch("try", "a function of no arguments", value);
  };
  Result<Value> result = attempt();
  if (result.ok()) return try_success(std::move(result).value());
  // Errors that are not catchable pass through unchanged; only catchable ones become a failure
  // object.
  if (!is_catchable(result.error())) return std::move(result).error();
  return try_failure(result.error());
}

Result<Value> evaluate_or_else(const Value& left, std::string_view right, NodeLink& link, const Value& payload,
                               const Scope& scope) {
  // A left side that is not an object is returned as it is. A success object yields its `result`,
  // or null when `result` is missing.
  if (!left.is_object()) return left;
  const Value* success = left.find("success");
  if (success != nullptr && success->is_bool() && success->as_bool()) {
    const Value* result = left.find("result");
    return result != nullptr ? *result : Value();
  }
  // Any other object counts as a failure, so `{success: false, ...} orElse 0` gives 0.
  return evaluate_linked(link, right, payload, scope);
}

Result<Value> evaluate_or_else_try(const Value& left, std::string_view right, NodeLink& link, const Value& payload,
                                   const Scope& scope) {
  // A plain left value is wrapped as a success, and a success object is returned unchanged.
  // Otherwise the right side is evaluated as a new try.
  if (!left.is_object()) return try_success(left);
  const Value* success = left.find("success");
  if (success != nullptr && success->is_bool() && success->as_bool()) return left;
  Result<Value> fallback = evaluate_linked(link, right, payload, scope);
  if (fallback.ok()) return try_success(std::move(fallback).value());
  if (!is_catchable(fallback.error())) return std::move(fallback).error();
  return try_failure(fallback.error());
}

}  // namespace kolm
