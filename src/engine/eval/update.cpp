/*
 * Parses the text after `update` or `mask` into an UpdatePlan, then applies that plan to a subject
 * value without altering the original. `update` comes in two forms: a block of cases `{ case ...
 * -> value }`, or one `selector with value`. In the block form the cases run in order over one
 * working copy, and each case turns its path into segments, filling any `$(name)` from the scope.
 * It then binds the value found there, tests an optional condition, and writes the replacement.
 * The selector form and `mask` evaluate their selector into one path or key, then rebuild only
 * what they reach. The plan's string views point into the parsed text.
 */
#include "eval/update.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <string>

#include "core/interrupt.hpp"
#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/literals.hpp"
#include "eval/patterns.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// This version also counts line breaks as blank, so `case` may be followed by a newline.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Field segments and mask enter only objects whose mark is Mark::None; other objects are treated
// as leaves.
bool is_plain_object(const Value& v) { return v.is_object() && v.mark() == Mark::None; }

// The pieces of a case path: segments parsed now, `.$(name)` kept as a name.
Result<std::vector<UpdatePathPiece>> parse_case_path(std::string_view path) {
  std::vector<UpdatePathPiece> pieces;
  auto add_segments = [&](std::string_view chunk) -> Status {
    // An empty chunk, as when `$(name)` ends the path or two of them meet, adds no piece.
    if (chunk.empty()) return {};
    UpdatePathPiece piece;
    piece.segments = KOLM_TRY(parse_path_segments(chunk));
    pieces.push_back(std::move(piece));
    return {};
  };
  std::size_t from = 0;
  for (std::size_t at = path.find("$("); at != std::string_view::npos; at = path.find("$(", from)) {
    std::size_t close = path.find(')', at);
    std::string_view name = close == std::string_view::npos ? std::string_view() : trim(path.substr(at + 2, close - at - 2));
    // If there is no closing parenthesis or the text inside is not an identifier, scanning stops,
    // and the rest of the path, this `$(` included, goes to parse_path_segments.
    if (!is_identifier(name)) break;  // left to the path grammar, which rejects it
    std::string_view before = path.substr(from, at - from);
    // A `$(` must follow a dot, so a path that starts with it is unsupported.
    if (!before.ends_with('.')) return unsupported("path " + std::string(path));
    before.remove_suffix(1);
    KOLM_CHECK(add_segments(before));
    UpdatePathPiece dynamic;
    dynamic.name = name;
    from = close + 1;
    if (from < path.size() && path[from] == '!') {
      dynamic.non_null = true;
      ++from;
    }
    pieces.push_back(std::move(dynamic));
  }
  KOLM_CHECK(add_segments(path.substr(from)));
  return pieces;
}

DwError invalid_case(std::string_view text) { return parse_error("invalid update case " + std::string(text)); }

// Example: "case x at .a if x > 1 -> x + 1" gives binding x, path .a, condition "x > 1" and value
// "x + 1"; "case .a -> 0" binds "$".
Result<UpdateCase> parse_case(std::string_view text) {
  auto arrow = split_top_level_arrow(text);
  if (!arrow) return invalid_case(text);
  std::string_view head = trim(arrow->first);
  // The size test keeps head[4] in range, and requiring a blank there rejects heads such as
  // "cases".
  if (!head.starts_with("case") || head.size() < 5 || !is_blank(head[4])) return invalid_case(text);
  UpdateCase c;
  c.value = trim(arrow->second);
  std::string_view target = trim(head.substr(4));
  // An `if` with nothing after it is not a condition, so the target stays whole.
  if (auto cond = split_top_level_keyword(target, "if"); cond && !cond->second.empty()) {
    target = cond->first;
    c.condition = cond->second;
  }
  std::string_view path;
  if (auto at = split_top_level_keyword(target, "at")) {
    c.binding = at->first;
    if (c.binding != "$" && !is_identifier(c.binding))
      return parse_error("invalid update binding " + std::string(c.binding));
    path = at->second;
  } else if (target.starts_with('.')) {
    c.binding = "$";
    path = target;
  } else {
    return parse_error("update case missing at in " + std::string(text));
  }
  c.path = KOLM_TRY(parse_case_path(path));
  return c;
}

// The segments of a case path with its `$(name)` pieces filled in.
Result<std::vector<PathSegment>> case_segments(const UpdateCase& c, const Scope& scope) {
  // A path with no `$(name)` needs no scope, so its parsed segments are returned as they are.
  if (c.path.size() == 1 && c.path[0].name.empty()) return c.path[0].segments;
  std::vector<PathSegment> out;
  for (const UpdatePathPiece& piece : c.path) {
    if (piece.name.empty()) {
      out.insert(out.end(), piece.segments.begin(), piece.segments.end());
      continue;
    }
    const Value* bound = scope.find(piece.name);
    if (bound == nullptr) return unknown_expression(std::string(piece.name));
    // The bound value's string form becomes one field key, keeping the `!` taken from the case
    // path.
    out.push_back(PathSegment::field(as_dataweave_string(*bound), false, piece.non_null));
  }
  return out;
}

// Negative indexes count from the end: -1 with size 3 gives 2, while -4 or 3 with size 3 give
// nothing.
std::optional<std::size_t> array_position(std::int64_t index, std::size_t size) {
  std::int64_t n = static_cast<std::int64_t>(size);
  if (index < 0) index += n;
  if (index < 0 || index >= n) return std::nullopt;
  return static_cast<std::size_t>(index);
}

// The value at a case path, or null where the path cannot be followed.
Value value_at(const Value& value, std::span<const PathSegment> segments) {
  const Value* current = &value;
  for (const PathSegment& s : segments) {
    if (s.kind == SegmentKind::Field && is_plain_object(*current)) {
      current = current->find(s.name);
    } else if (s.kind == SegmentKind::Index && current->is_array()) {
      auto at = array_position(s.index, current->array_items().size());
      current = at ? &current->array_items()[*at] : nullptr;
    } else {
      current = nullptr;
    }
    if (current == nullptr) return Value();
  }
  return *current;
}

// The value with the location at the path replaced; where the path cannot
// be followed the value is unchanged (a missing last key is added with `!`).
// fields_in_lists: a field name met at a list updates that field in each of
// its objects, as the Values module's update does.
Result<Value> replaced_at(const Value& value, std::span<const PathSegment> segments, const Value& replacement,
                          bool fields_in_lists = false) {
  // Each level of the path recurses, so the stack depth is checked first.
  KOLM_CHECK(check_stack("update"));
  if (segments.empty()) return replacement;
  const PathSegment& s = segments.front();
  auto rest = segments.subspan(1);
  // Example: [{a: 1}, 2] with field a and replacement 9 becomes [{a: 9}, 2]; every plain-object
  // item gets the same segments, including this field, and other items are copied.
  if (s.kind == SegmentKind::Field && fields_in_lists && value.is_array()) {
    Array items;
    items.reserve(value.array_items().size());
    for (const Value& item : value.array_items()) {
      KOLM_CHECK(poll_interrupt());
      items.push_back(is_plain_object(item) ? KOLM_TRY(replaced_at(item, segments, replacement, true)) : item);
    }
    return Value::array(std::move(items));
  }
  if (s.kind == SegmentKind::Field && is_plain_object(value)) {
    const Value* existing = value.find(s.name);
    // A missing key is added only when it is the last step and marked `!`; otherwise the object
    // comes back unchanged.
    if (existing == nullptr && !(rest.empty() && s.non_null)) return value;
    Value updated =
        existing == nullptr ? replacement : KOLM_TRY(replaced_at(*existing, rest, replacement, fields_in_lists));
    // The map is copied, so the input value is never altered.
    ObjectMap map = value.object_map();
    map.set(s.name, std::move(updated));
    return Value::object(std::move(map));
  }
  if (s.kind == SegmentKind::Index && value.is_array()) {
    auto at = array_position(s.index, value.array_items().size());
    if (!at) return value;
    Array items = value.array_items();
    items[*at] = KOLM_TRY(replaced_at(items[*at], rest, replacement, fields_in_lists));
    return Value::array(std::move(items));
  }
  // A step that does not fit the value's kind leaves the value as it is.
  return value;
}

// Each case sees the result of the cases before it, and its binding holds the value found at its
// path in that working copy, or null.
Result<Value> update_block(const UpdatePlan& plan, const Value& subject, const Value& payload, const Scope& scope) {
  Value working = subject;
  for (const UpdateCase& c : plan.cases) {
    std::vector<PathSegment> segments = KOLM_TRY(case_segments(c, scope));
    Scope local = scope.with(std::string(c.binding), value_at(working, segments));
    if (!c.condition.empty()) {
      Value condition = KOLM_TRY(evaluate_linked(c.condition_node, c.condition, payload, local));
      // Only the boolean true applies the case; any other condition value, null included, skips
      // it.
      if (!(condition.is_bool() && condition.as_bool())) continue;
    }
    Value replacement = KOLM_TRY(evaluate_linked(c.value_node, c.value, payload, local));
    working = KOLM_TRY(replaced_at(working, segments, replacement));
  }
  return working;
}

// A selector value as path segments: "a" a key, 2 an index, a list a route,
// and the selector objects {kind: "Object" | "Array", selector: s}.
Status selector_segments(const Value& selector, std::vector<PathSegment>& out, int depth) {
  // The depth counts nested selector lists, so a deeply nested list fails instead of recursing
  // without limit.
  if (depth > 64) return unsupported("update selector nested too deeply");
  auto index_segment = [&](const Value& n) -> Status {
    double x = KOLM_TRY(numeric_value(n));
    // A number must be whole and at most 9e18 in magnitude, which keeps the cast in int64 range;
    // NaN fails this test too. Example: 2.5 is an error, and -1 is reported as unsupported.
    if (x != std::floor(x) || !(std::fabs(x) <= 9.0e18))
      return runtime_error("update: the index " + as_dataweave_string(n) + " is not an integer", kTypeMismatch);
    if (x < 0) return unsupported("update index " + as_dataweave_string(n) + ": a negative index");
    out.push_back(PathSegment::at(static_cast<std::int64_t>(x)));
    return {};
  };
  if (selector.is_number()) return index_segment(selector);
  if (selector.is_string()) {
    out.push_back(PathSegment::field(selector.str()));
    return {};
  }
  if (selector.is_array()) {
    // A list is flattened into one route in order: ["a", 0, "b"] becomes .a[0].b.
    for (const Value& item : selector.array_items()) KOLM_CHECK(selector_segments(item, out, depth + 1));
    return {};
  }
  if (is_plain_object(selector)) {
    const Value* kind = selector.find("kind");
    const Value* inner = selector.find("selector");
    if (kind != nullptr && inner != nullptr && kind->is_string()) {
      if (kind->str() == "Object") {
        out.push_back(PathSegment::field(as_dataweave_string(*inner)));
        return {};
      }
      if (kind->str() == "Array" && inner->is_number()) return index_segment(*inner);
    }
  }
  return type_mismatch("update", "a selector (a key, an index, a list of them or a selector object)", selector);
}

using MaskSelector = std::variant<std::string, std::int64_t>;

// Works at every depth. A matching key is replaced, and the replacement is not searched further.
// An index selector applies only inside nested arrays. Example: [[1, 2], [3, 4]] masked at 0 with
// x gives [[x, 2], [x, 4]], because the outermost array is not nested.
Result<Value> masked(const Value& value, const MaskSelector& selector, const Value& replacement, bool nested) {
  KOLM_CHECK(check_stack("mask"));
  if (is_plain_object(value)) {
    const std::string* name = std::get_if<std::string>(&selector);
    ObjectMap map;
    map.reserve(value.object_map().size());
    for (const auto& [key, item] : value.object_map())
      map.set(key, name != nullptr && key == *name ? replacement : KOLM_TRY(masked(item, selector, replacement, true)));
    return Value::object(std::move(map));
  }
  if (value.is_array()) {
    const std::int64_t* index = std::get_if<std::int64_t>(&selector);
    Array items;
    items.reserve(value.array_items().size());
    // The position counts within each array separately.
    std::int64_t position = 0;
    for (const Value& item : value.array_items()) {
      items.push_back(index != nullptr && nested && position == *index ? replacement
                                                                       : KOLM_TRY(masked(item, selector, replacement, true)));
      ++position;
    }
    return Value::array(std::move(items));
  }
  return value;
}

}  // namespace

Value update_value_at(const Value& value, std::span<const PathSegment> segments) { return value_at(value, segments); }

Result<Value> update_replaced_at(const Value& value, std::span<const PathSegment> segments, const Value& replacement) {
  return replaced_at(value, segments, replacement);
}

Result<Value> update_with_selector(const Value& subject, const Value& selector, const Value& replacement) {
  std::vector<PathSegment> segments;
  // All segments come from the selector before anything is replaced, so a bad selector leaves
  // nothing half done.
  KOLM_CHECK(selector_segments(selector, segments, 0));
  // One location, from the top (a field in each object of a list on the
  // way); mask is the form that reaches every depth.
  return replaced_at(subject, segments, replacement, true);
}

// With field set, any selector value is used through its string form as a key. Otherwise a number
// is an index and a string is a key, so "0" names a key, not an index.
Result<Value> mask_value(const Value& subject, const Value& selector, bool field, const Value& replacement) {
  MaskSelector chosen;
  if (field) {
    chosen = as_dataweave_string(selector);
  } else if (selector.is_number()) {
    double x = KOLM_TRY(numeric_value(selector));
    // The bound 9.2e18 keeps the cast inside int64 range.
    if (x != std::floor(x) || !(std::fabs(x) < 9.2e18))
      return runtime_error("mask: the index " + selector.number_text() + " is not an integer", kTypeMismatch);
    chosen = static_cast<std::int64_t>(x);
  } else if (selector.is_string()) {
    chosen = selector.str();
  } else {
    return type_mismatch("mask", "a key or an index", selector);
  }
  return masked(subject, chosen, replacement, false);
}

// The block form is used only when one brace group spans the whole trimmed text; "{...} ++ x" is
// split at `with` instead.
Result<UpdatePlan> parse_update(std::string_view text) {
  UpdatePlan plan;
  std::string_view t = trim(text);
  if (t.starts_with('{') && find_matching_delimiter(t, 0, '{', '}') == t.size() - 1) {
    plan.block = true;
    for (std::string_view piece : split_cases(t.substr(1, t.size() - 2), false))
      plan.cases.push_back(KOLM_TRY(parse_case(piece)));
    return plan;
  }
  // The split happens at the top level, so a `with` nested inside brackets is not taken.
  auto with = split_top_level_keyword(t, "with");
  if (!with) return parse_error("update expression missing with in " + std::string(t));
  plan.selector = with->first;
  plan.value = with->second;
  return plan;
}

Result<UpdatePlan> parse_mask(std::string_view text) {
  UpdatePlan plan;
  std::string_view t = trim(text);
  auto with = split_top_level_keyword(t, "with");
  if (!with) return parse_error("mask expression missing with in " + std::string(t));
  plan.selector = with->first;
  plan.value = with->second;
  // Only a `field(x)` call with exactly one argument sets field_arg; the selector text is kept in
  // either case.
  if (auto call = parse_call_args(plan.selector); call && call->name == "field" && call->args.size() == 1)
    plan.field_arg = call->args[0];
  return plan;
}

Result<Value> evaluate_update(const UpdatePlan& plan, const Value& subject, const Value& payload, const Scope& scope) {
  if (plan.block) return update_block(plan, subject, payload, scope);
  // The selector is evaluated before the replacement, against the same payload and scope.
  Value selector = KOLM_TRY(evaluate_linked(plan.selector_node, plan.selector, payload, scope));
  Value replacement = KOLM_TRY(evaluate_linked(plan.value_node, plan.value, payload, scope));
  return update_with_selector(subject, selector, replacement);
}

Result<Value> evaluate_mask(const UpdatePlan& plan, const Value& subject, const Value& payload, const Scope& scope) {
  // For the field form only the argument of `field` is evaluated, and its value is used as a key
  // whatever its type.
  const bool field = !plan.field_arg.empty();
  Value selector = field ? KOLM_TRY(evaluate_linked(plan.field_node, plan.field_arg, payload, scope))
                         : KOLM_TRY(evaluate_linked(plan.selector_node, plan.selector, payload, scope));
  // The selector is checked before the replacement is evaluated.
  if (!field && !selector.is_number() && !selector.is_string())
    return type_mismatch("mask", "a key or an index", selector);
  Value replacement = KOLM_TRY(evaluate_linked(plan.value_node, plan.value, payload, scope));
  return mask_value(subject, selector, field, replacement);
}

}  // namespace kolm
