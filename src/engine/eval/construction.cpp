/*
 * Turns the text of object and array literals, do blocks and using expressions into shared plans
 * once, then evaluates those plans against a payload and scope. Object entries can be keyed,
 * conditional (`(k: v) if cond`) or spreads of an object or an array of objects. They are
 * separated by commas, or by line feeds where the next line begins a new `key: value`.
 * ObjectBuilder gathers the entries in order and switches to a duplicate-pair value once a key
 * repeats. Do blocks run an optional header in a copy of the scope before their body, and using
 * binds names in order. The `?( )`, `*( )` and `&( )` selector index forms are evaluated here too.
 */
#include "eval/construction.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "eval/evaluator.hpp"
#include "eval/functions.hpp"
#include "eval/literals.hpp"
#include "eval/operator_hooks.hpp"
#include "eval/selectors.hpp"
#include "eval/text_memo.hpp"
#include "syntax/keywords.hpp"
#include "syntax/script.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Keeps the map (last value per key) and every pair in order, so `{a: 1, a: 2}` can still yield
// both pairs through duplicate_object_value, while the usual case returns the plain map.
struct ObjectBuilder {
  ObjectMap map;
  std::vector<std::pair<std::string, Value>> pairs;
  bool repeated = false;

  void add(std::string key, Value value) {
    // Checked before set, because after set the key is always present.
    if (map.contains(key)) repeated = true;
    pairs.emplace_back(key, value);
    map.set(std::move(key), std::move(value));
  }

  void add_all(const Value& object) {
    // An object that already holds duplicate pairs contributes all of them, not just the map's
    // last value per key, so repeats survive a spread.
    if (auto dup = duplicate_object_pairs(object)) {
      for (auto& [k, v] : *dup) add(k, v);
      return;
    }
    for (const auto& [k, v] : object.object_map()) add(k, v);
  }

  Value finish() {
    if (repeated) return duplicate_object_value(std::move(pairs));
    return Value::object(std::move(map));
  }
};

// Keywords that carry an entry over to the next line when they end one.
constexpr std::string_view kContinuingKeywords[] = {
    "map", "then", "some", "scan", "wait", "pluck", "every", "sumBy", "filter", "reduce", "onNull", "failIf",
    "groupBy", "flatMap", "orderBy", "countBy", "mapObject", "takeWhile", "dropWhile", "mapString",
    "firstWith", "partition", "someEntry", "distinctBy", "indexWhere", "splitWhere", "everyEntry",
    "nodeExists", "substringBy", "filterObject", "someCharacter", "mapLeafValues", "everyCharacter",
    "filterArrayLeafs", "countCharactersBy", "filterObjectLeafs"};

// True for `a: 1`. False for `a:` or for text with no top-level colon.
bool has_top_level_colon_with_value(std::string_view text) {
  auto split = split_top_level_char(text, ':');
  return split && !trim(split->second).empty();
}

// continues_expression(line): a line that opens with an infix word or an
// operator carries on the value of the line before it
// (`user: payload` then `mapObject (v, k) -> ...`).
bool continues_expression(std::string_view line) {
  static constexpr std::string_view kInfixWords[] = {"and", "or", "default", "as", "is", "to", "matches",
                                                     "else", "match", "update", "orElse", "orElseTry"};
  // A leading operator such as `+`, `.` or `|` continues the line before. The line must be
  // non-empty, which line_feed_ends_entry checks before calling.
  if (std::string_view("+-*/=<>!~.|&").find(line.front()) != std::string_view::npos) return true;
  std::size_t end = 0;
  while (end < line.size() && (is_ascii_alnum(line[end]) || line[end] == '_')) ++end;
  // The word is the leading run of letters, digits and underscores, so a line opening with a quote
  // or a bracket gives an empty word and is no continuation.
  std::string_view word = line.substr(0, end);
  if (word.empty()) return false;
  auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), word) != std::end(list); };
  // Collection keywords and infix function names mark a continuation as well as the infix words.
  return in(kInfixWords) || in(kCollectionKeywords) || in(kInfixFunctionNames);
}

// A line feed ends an entry written one per line without commas.
bool line_feed_ends_entry(std::string_view entry, std::string_view rest) {
  std::string_view so_far = trim(entry);
  // The entry so far must already be a complete `key: value`. An empty entry, a trailing colon
  // (the value is on the next line) or a missing colon keeps the line feed inside the entry.
  if (so_far.empty() || so_far.back() == ':' || !has_top_level_colon_with_value(so_far)) return false;
  auto space = so_far.find_last_of(" \t\n\r");
  std::string_view last_word = space == std::string_view::npos ? so_far : so_far.substr(space + 1);
  // A value ending in a keyword such as `filter` expects its argument on the next line, as in
  // `items: payload filter` followed by `(x) -> x.ok`.
  for (auto keyword : kContinuingKeywords)
    if (keyword == last_word) return false;
  std::string_view next = trim_start(rest);
  auto nl = next.find('\n');
  std::string_view next_line = nl == std::string_view::npos ? next : next.substr(0, nl);
  // The next line must also hold a top-level colon of its own, so only the start of a new `key:
  // value` ends the entry. A line like `++ tail` or `default 0` stays in it.
  if (next_line.empty() || continues_expression(next_line)) return false;
  return split_top_level_char(next_line, ':').has_value();
}

}  // namespace

// Splits `(a: 1) if cond` into `a: 1` and `cond`. The left side must be a single parenthesised
// group, so `(a) ++ (b) if c` gives nothing and the text is kept whole.
std::optional<std::pair<std::string_view, std::string_view>> conditional_entry(std::string_view entry) {
  static constexpr std::string_view kIf[] = {"if"};
  auto split = split_top_level_keyword_operator_with_call(entry, kIf, true);
  if (!split) return std::nullopt;
  std::string_view left = split->left;
  if (left.empty() || left.front() != '(' || find_matching_delimiter(left, 0, '(', ')') != left.size() - 1)
    return std::nullopt;
  return std::make_pair(trim(left.substr(1, left.size() - 2)), split->right);
}

std::vector<std::string_view> split_object_entries(std::string_view inner) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (std::size_t i : top_level_char_positions(inner, ",\n")) {
    // A line feed that does not end the entry is skipped. The text after the last cut is always
    // pushed, so a trailing comma leaves an empty final piece.
    if (inner[i] == '\n' && !line_feed_ends_entry(inner.substr(start, i - start), inner.substr(i + 1))) continue;
    entries.push_back(inner.substr(start, i - start));
    start = i + 1;
  }
  entries.push_back(inner.substr(start));
  return entries;
}

namespace {

using EntryPlan = LiteralEntry;

// A key like `name` or `name @(id: 1)` reads the same every time.
std::optional<std::string> constant_key(std::string_view key) {
  // A parenthesised key is computed, so it is never constant.
  if (key.size() >= 2 && key.front() == '(' && key.back() == ')') return std::nullopt;
  auto quoted = string_literal_inner(key);
  // Only a key that parses and is no string literal can be constant. A quoted key, or one that
  // fails to parse, goes through plan_object_key.
  if (!quoted.ok() || quoted.value()) return std::nullopt;
  auto attrs = key.find("@(");
  // Attributes written after the name are cut off before the identifier check.
  std::string_view name = attrs == std::string_view::npos ? key : trim(key.substr(0, attrs));
  if (is_identifier(name)) return std::string(name);
  return std::nullopt;
}

std::vector<EntryPlan> plan_entries(const std::vector<std::string_view>& pieces, bool keyed) {
  std::vector<EntryPlan> plans;
  plans.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EntryPlan plan;
    std::string_view entry = trim(pieces[i]);
    if (entry.empty()) {
      // An empty final piece comes from a trailing comma, as in `[1, 2,]`, and is marked Last,
      // which ends evaluation quietly. An empty piece anywhere else is an error when evaluated.
      plan.kind = i + 1 == pieces.size() ? EntryPlan::Kind::Last : EntryPlan::Kind::Empty;
      plan.text = pieces[i];  // where the missing entry would be
      plans.push_back(std::move(plan));
      continue;
    }
    // The condition is peeled off first, so the key split below sees only the inner entry.
    if (auto cond = conditional_entry(entry)) {
      plan.condition = cond->second;
      entry = cond->first;
    }
    plan.text = entry;
    if (keyed) {
      // A piece with no top-level colon is left unkeyed, and its whole text is the value.
      if (auto colon = split_top_level_char(entry, ':')) {
        std::string_view value_text = trim(colon->second);
        if (value_text.empty()) {
          // `a:` is recorded rather than rejected here. Its error is raised only when the entry is
          // evaluated and its condition, if any, holds.
          plan.kind = EntryPlan::Kind::MissingValue;
        } else {
          plan.kind = EntryPlan::Kind::Keyed;
          plan.key = trim(colon->first);
          // A constant key is stored as a string. Any other key gets a key plan that is evaluated
          // on each run.
          plan.plain_key = constant_key(plan.key);
          if (!plan.plain_key) plan.key_plan = plan_object_key(plan.key);
          plan.text = value_text;
        }
      }
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

}  // namespace

std::shared_ptr<const EntryPlans> plan_object_entries(std::string_view inner) {
  inner = trim(inner);
  // Blank inner text gives no plans, so `{}` and `{ }` build an empty object instead of an
  // empty-entry error.
  if (inner.empty()) return std::make_shared<const EntryPlans>();
  return std::make_shared<const EntryPlans>(plan_entries(split_object_entries(inner), true));
}

std::shared_ptr<const EntryPlans> plan_array_items(std::string_view inner) {
  inner = trim(inner);
  if (inner.empty()) return std::make_shared<const EntryPlans>();
  // Array items split on top-level commas only: unlike object entries, items are never separated
  // by a line feed.
  return std::make_shared<const EntryPlans>(plan_entries(split_top_level(inner, ','), false));
}

std::vector<LiteralEntry> object_literal_entries(std::string_view text) {
  // The text is expected with its enclosing braces, which are dropped as its first and last
  // characters.
  return *plan_object_entries(text.substr(1, text.size() - 2));
}

std::vector<LiteralEntry> array_literal_entries(std::string_view text) {
  return *plan_array_items(text.substr(1, text.size() - 2));
}

Result<Value> evaluate_object_entries(const EntryPlans& plans, const Value& payload, const Scope& scope) {
  ObjectBuilder builder;
  for (const EntryPlan& plan : plans) {
    // Last only comes from a trailing comma, so stopping here accepts `{a: 1,}`.
    if (plan.kind == EntryPlan::Kind::Last) break;
    if (plan.kind == EntryPlan::Kind::Empty) return placed(parse_error("empty object entry"), plan.text);
    if (plan.condition) {
      // A false condition skips the entry before its key or value is evaluated. So `(a:) if false`
      // is dropped without the missing-value error.
      Value condition = KOLM_TRY(evaluate_linked(plan.condition_node, *plan.condition, payload, scope));
      if (!truthy(condition)) continue;
    }
    if (plan.kind == EntryPlan::Kind::MissingValue)
      return parse_error("object entry missing value in " + std::string(plan.text));
    if (plan.kind == EntryPlan::Kind::Keyed) {
      std::string key = plan.plain_key ? *plan.plain_key : KOLM_TRY(evaluate_object_key(*plan.key_plan, payload, scope));
      Value value = KOLM_TRY(evaluate_linked(plan.value_node, plan.text, payload, scope));
      builder.add(std::move(key), std::move(value));
      continue;
    }
    // Every other kind is an entry without a key. Its value is spread: an object adds its pairs,
    // and an array adds each of its items, which must all be objects.
    Value spread = KOLM_TRY(evaluate_linked(plan.value_node, plan.text, payload, scope));
    // What a spread gives is data: anything but objects is the data's fault.
    if (spread.is_object()) {
      builder.add_all(spread);
    } else if (spread.is_array()) {
      for (const Value& item : spread.array_items()) {
        // Each item checks for an interrupt, so spreading a large array can stop early with that
        // error.
        KOLM_CHECK(poll_interrupt());
        if (!item.is_object())
          return placed(runtime_error("object spread array item must be an object, got " + diagnostic_text(item),
                                      "TypeMismatchException"),
                        plan.text);
        builder.add_all(item);
      }
    } else if (!trim(plan.text).starts_with('(')) {
      // A bare entry such as `{x}` giving neither an object nor an array is reported as a missing
      // colon. Only a parenthesised entry like `(1)` gets the type-mismatch error below.
      return parse_error("object entry missing ':' in " + std::string(plan.text));  // no key, and no spread either
    } else {
      return placed(runtime_error("an object entry without a key must give an object or a list of objects, got " +
                                      diagnostic_text(spread),
                                  "TypeMismatchException"),
                    plan.text);
    }
  }
  return builder.finish();
}

// Merges two objects in order. A key present in both switches the result to the duplicate-pair
// form, so both values are kept.
Value spread_together(const Value& first, const Value& second) {
  ObjectBuilder builder;
  builder.add_all(first);
  builder.add_all(second);
  return builder.finish();
}

Result<Value> evaluate_array_items(const EntryPlans& plans, const Value& payload, const Scope& scope) {
  Array items;
  items.reserve(plans.size());
  for (const EntryPlan& plan : plans) {
    // As with objects, a trailing comma ends the list without an error.
    if (plan.kind == EntryPlan::Kind::Last) break;
    if (plan.kind == EntryPlan::Kind::Empty) return placed(parse_error("empty array entry"), plan.text);
    if (plan.condition) {
      Value condition = KOLM_TRY(evaluate_linked(plan.condition_node, *plan.condition, payload, scope));
      if (!truthy(condition)) continue;
    }
    items.push_back(KOLM_TRY(evaluate_linked(plan.value_node, plan.text, payload, scope)));
  }
  return Value::array(std::move(items));
}

Result<std::shared_ptr<const DoPlan>> plan_do_block(std::string_view text) {
  std::string_view rest = trim_start(text.substr(2));
  // The first two characters, the `do` keyword, are skipped. A brace must follow, and the matching
  // close brace must end the text.
  if (rest.empty() || rest.front() != '{') return parse_error("invalid do block " + std::string(text));
  // The offset is taken within the whole text, so the brace search and the substrings below share
  // one index base.
  std::size_t open = static_cast<std::size_t>(rest.data() - text.data());
  auto close = find_matching_delimiter(text, open, '{', '}');
  if (!close) return parse_error("unterminated do block");
  if (!trim(text.substr(*close + 1)).empty()) return parse_error("invalid do block " + std::string(text));
  std::string_view inner = text.substr(open + 1, *close - open - 1);
  auto plan = std::make_shared<DoPlan>();
  plan->body = inner;
  // When the block's inner text has a script boundary, the text before it is planned as a header
  // and only the text after it is the body.
  if (auto span = parse_script_boundary_span(inner)) {
    plan->header = plan_header(inner.substr(0, span->first));
    plan->body = inner.substr(span->second);
  }
  return std::shared_ptr<const DoPlan>(std::move(plan));
}

Result<Value> evaluate_do_block(const DoPlan& plan, const Value& payload, const Scope& scope) {
  // Without a header the body runs in the caller's scope. With one, the header fills a copy, so
  // its declarations reach only this body.
  if (!plan.header) return evaluate_linked(plan.body_node, plan.body, payload, scope);
  Scope inner = scope;
  KOLM_CHECK(evaluate_header(*plan.header, payload, inner));
  return evaluate_linked(plan.body_node, plan.body, payload, inner);
}

Result<std::shared_ptr<const UsingPlan>> plan_using(std::string_view text) {
  std::string_view rest = trim_start(text.substr(5));
  auto invalid = [&] { return parse_error("invalid using expression " + std::string(text)); };
  if (rest.empty() || rest.front() != '(') return invalid();
  std::size_t open = static_cast<std::size_t>(rest.data() - text.data());
  auto close = find_matching_delimiter(text, open, '(', ')');
  if (!close) return invalid();
  auto plan = std::make_shared<UsingPlan>();
  // Blank bindings, for example from a trailing comma, are dropped. Faulty ones are kept with
  // their error, so the error surfaces at that binding's turn during evaluation.
  for (std::string_view binding : split_top_level(text.substr(open + 1, *close - open - 1), ',')) {
    if (trim(binding).empty()) continue;
    UsingPlan::Binding b;
    auto eq = split_top_level_char(binding, '=');
    if (!eq) {
      b.error = parse_error("using binding missing '=' in " + std::string(trim(binding)));
    } else {
      b.name = trim(eq->first);
      b.value = eq->second;
      if (!is_identifier(b.name)) b.error = parse_error("invalid using binding name " + std::string(b.name));
    }
    plan->bindings.push_back(std::move(b));
  }
  // The body is everything after the closing parenthesis.
  plan->body = text.substr(*close + 1);
  return std::shared_ptr<const UsingPlan>(std::move(plan));
}

Result<Value> evaluate_using(const UsingPlan& plan, const Value& payload, const Scope& scope) {
  Scope local = scope;
  // Each value is evaluated in the scope holding the earlier bindings, so in `using (a = 1, b = a
  // + 1)` b is 2. A faulty binding stops evaluation at its position.
  for (const UsingPlan::Binding& b : plan.bindings) {
    if (b.error) return *b.error;
    Value value = KOLM_TRY(evaluate_linked(b.value_node, b.value, payload, local));
    local.bind(std::string(b.name), std::move(value));
  }
  return evaluate_linked(plan.body_node, plan.body, payload, local);
}

Result<bool> selector_predicate_matches(const Value& item, Value key, std::string_view predicate, NodeLink& link,
                                        const Value& payload, const Scope& scope) {
  // The predicate sees the item as `$` and its index or key as `$$`.
  Scope local = scope.with("$", item).with("$$", std::move(key));
  Value v = KOLM_TRY(evaluate_linked(link, predicate, payload, local));
  return truthy(v);
}

std::optional<Result<Value>> evaluate_selector_index_scoped(const Value& value, std::string_view index, NodeLink& link,
                                                           const Value& payload, const Scope& scope) {
  // Only the forms `?(…)`, `*(…)` and `&(…)` are handled. Any other index gives nothing, so the
  // caller goes on to its own selectors.
  if (index.size() < 3 || index[1] != '(' || index.back() != ')') return std::nullopt;
  std::string_view inner = index.substr(2, index.size() - 3);
  if (index[0] == '?') {
    // Filtering null gives null.
    if (value.is_null()) return Result<Value>(Value());
    if (value.is_array()) {
      Array out;
      const Array& items = value.array_items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        // An array index reaches `$$` as a number built from its decimal text, so the third item
        // gets 2.
        auto keep = selector_predicate_matches(items[i], Value::number(std::to_string(i)), inner, link, payload, scope);
        if (!keep) return Result<Value>(std::move(keep).error());
        if (*keep) out.push_back(items[i]);
      }
      return Result<Value>(Value::array(std::move(out)));
    }
    if (value.is_object()) {
      ObjectMap out;
      for (const auto& [key, item] : value.object_map()) {
        auto keep = selector_predicate_matches(item, Value::string(key), inner, link, payload, scope);
        if (!keep) return Result<Value>(std::move(keep).error());
        if (*keep) out.set(key, item);
      }
      return Result<Value>(Value::object(std::move(out)));
    }
    // A predicate on a value that is neither array, object nor null is not handled here.
    return std::nullopt;
  }
  // `*` and `&` evaluate their inner expression to a key name. `*` selects the values under that
  // name, and `&` keeps the matching key-value pairs.
  if (index[0] == '*' || index[0] == '&') {
    auto name_value = evaluate_linked(link, inner, payload, scope);
    if (!name_value) return Result<Value>(std::move(name_value).error());
    std::string name = as_dataweave_string(*name_value);
    if (index[0] == '*') return Result<Value>(select_dynamic_multi_property(value, name));
    auto pairs = collect_key_value_pairs(value, name);
    // `&` with no matching pair gives null rather than an empty object.
    if (pairs.empty()) return Result<Value>(Value());
    return Result<Value>(duplicate_object_value(pairs));
  }
  return std::nullopt;
}

// True for `payload`, `payload.x` and `payload?.x`, but not for `payloads`.
bool is_payload_path(std::string_view t) {
  return t == "payload" || t.substr(0, 8) == "payload." || t.substr(0, 9) == "payload?.";
}

}  // namespace kolm
