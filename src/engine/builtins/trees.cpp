/*
 * Walks arrays, objects and text for the tree, join and character built-ins, handing each node,
 * element or character to a lambda prepared once per call. The tree walks recurse with a path
 * value that grows by one segment per array index or object key, looking through metadata wrappers
 * and XML repeated-element lists so these never add a segment. Joins compute each key lambda once
 * per element and pair elements through a hash index of right keys. The tables at the end register
 * the same evaluators both as infix collection functions and as ordinary built-ins.
 */
#include "builtins/trees.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "builtins/collection_operators.hpp"
#include "builtins/lambda.hpp"
#include "builtins/objects.hpp"
#include "builtins/registry.hpp"
#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/selectors.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Segment kinds stored in each path segment; the leaf filters also compare a path's last segment
// against them to decide which leaves they test.
constexpr std::string_view kArrayType = "ARRAY_TYPE";
constexpr std::string_view kObjectType = "OBJECT_TYPE";

bool is_container(const Value& value) { return value.is_array() || value.is_object(); }


// The members of an object; a repeated-key object gives its pairs.
KeyValuePairs members_of(const Value& object, bool& repeated) {
  // A repeated-key object comes back as its pairs with repeated set, so object_of_members can
  // rebuild the same repeated-key shape after the walk instead of collapsing duplicates into a
  // map.
  if (auto pairs = duplicate_object_pairs(object)) {
    repeated = true;
    return std::move(*pairs);
  }
  repeated = false;
  KeyValuePairs members;
  members.reserve(object.object_map().size());
  for (const auto& entry : object.object_map()) members.emplace_back(entry.first, entry.second);
  return members;
}

// Inverse of members_of: with repeated unset, a later duplicate key would overwrite an earlier one
// in the map, so repeated must carry over from members_of.
Value object_of_members(KeyValuePairs&& members, bool repeated) {
  if (repeated) return duplicate_object_value(std::move(members));
  ObjectMap map;
  map.reserve(members.size());
  for (auto& member : members) map.set(std::move(member.first), std::move(member.second));
  return Value::object(std::move(map));
}

// ---- mapLeafValues ----

Result<Value> map_leaf_value(const Value& value, const Value& path, const PreparedLambda& lambda) {
  // Each nesting level recurses once, so the stack check turns very deep input into an error
  // instead of overflowing the native stack.
  KOLM_CHECK(check_stack("mapLeafValues"));
  // A metadata wrapper adds no segment: the inner value is walked at the same path and wrapped
  // again with the same wrapper.
  if (const Value* inner = metadata_wrapped_value(value))
    return rewrapped(value, KOLM_TRY(map_leaf_value(*inner, path, lambda)));
  if (auto items = xml_list_items(value)) {
    // Repeated XML elements are members under one key: they share its path.
    for (Value& item : *items) item = KOLM_TRY(map_leaf_value(item, path, lambda));
    return xml_list_value(std::move(*items));
  }
  // Each element gets an ARRAY_TYPE segment whose selector is its index as text; element 2 under
  // the root has path [{"kind": "ARRAY_TYPE", "selector": "2", "namespace": null}].
  if (value.is_array()) {
    const Array& items = value.array_items();
    Array out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      out.push_back(KOLM_TRY(map_leaf_value(items[i], path_with_segment(path, kArrayType, std::to_string(i)), lambda)));
    return Value::array(std::move(out));
  }
  // Members are walked in their stored order and rebuilt in that order, each with an OBJECT_TYPE
  // segment naming its key.
  if (is_container(value)) {
    bool repeated = false;
    KeyValuePairs members = members_of(value, repeated);
    for (auto& member : members)
      member.second = KOLM_TRY(map_leaf_value(member.second, path_with_segment(path, kObjectType, member.first), lambda));
    return object_of_members(std::move(members), repeated);
  }
  // Anything not unwrapped above is a leaf; a scalar root is passed with the empty path.
  return lambda.call(value, path);
}

// ---- filterArrayLeafs, filterObjectLeafs ----

bool last_segment_is(const Value& path, std::string_view kind) {
  // The root has an empty path, so this is false for it and a root leaf is always kept untested.
  if (!path.is_array() || path.array_items().empty()) return false;
  const Value* segment_kind = path.array_items().back().find("kind");
  return segment_kind != nullptr && as_dataweave_string(*segment_kind) == kind;
}

// The walked value, or nothing when the leaf is removed.
Result<std::optional<Value>> filter_leaf_value(const Value& value, const Value& path, std::string_view kind,
                                               const PreparedLambda& lambda) {
  KOLM_CHECK(check_stack("leaf filter"));
  if (const Value* inner = metadata_wrapped_value(value)) {
    auto kept = KOLM_TRY(filter_leaf_value(*inner, path, kind, lambda));
    if (!kept) return std::optional<Value>();
    return std::optional<Value>(rewrapped(value, std::move(*kept)));
  }
  // Removed items are dropped from the list; the list itself stays even when every item is gone.
  if (auto items = xml_list_items(value)) {
    Array out;
    for (const Value& item : *items) {
      auto kept = KOLM_TRY(filter_leaf_value(item, path, kind, lambda));
      if (kept) out.push_back(std::move(*kept));
    }
    return std::optional<Value>(xml_list_value(std::move(out)));
  }
  // Containers are never removed, even when filtering leaves them empty; only leaves can yield
  // nothing.
  if (value.is_array()) {
    const Array& items = value.array_items();
    Array out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto kept = KOLM_TRY(filter_leaf_value(items[i], path_with_segment(path, kArrayType, std::to_string(i)), kind, lambda));
      if (kept) out.push_back(std::move(*kept));
    }
    return std::optional<Value>(Value::array(std::move(out)));
  }
  if (is_container(value)) {
    bool repeated = false;
    KeyValuePairs members = members_of(value, repeated);
    KeyValuePairs out;
    out.reserve(members.size());
    for (auto& member : members) {
      auto kept = KOLM_TRY(filter_leaf_value(member.second, path_with_segment(path, kObjectType, member.first), kind, lambda));
      if (kept) out.emplace_back(std::move(member.first), std::move(*kept));
    }
    return std::optional<Value>(object_of_members(std::move(out), repeated));
  }
  // Leaves under the other kind of segment pass untested: with filterArrayLeafs on {"a": 1, "b":
  // [1, 2]}, the 1 under "a" ends in OBJECT_TYPE and is kept, while the two elements of "b" are
  // tested.
  if (!last_segment_is(path, kind)) return std::optional<Value>(value);
  Value result = KOLM_TRY(lambda.call(value, path));
  // A falsy lambda result removes the leaf; the kept value is the original leaf, not the lambda's
  // result.
  if (!truthy(result)) return std::optional<Value>();
  return std::optional<Value>(value);
}

Result<Value> filter_leafs(const Value& value, LambdaText text, const Value& payload, const Scope& scope,
                           std::string_view kind) {
  PreparedLambda lambda(text, payload, scope, LambdaFamily::Tree);
  auto kept = KOLM_TRY(filter_leaf_value(value, Value::array(), kind, lambda));
  // The root is never tested, so it is never removed.
  return kept ? std::move(*kept) : value;
}

// ---- nodeExists ----

Result<bool> node_exists_value(const Value& value, const Value& path, const PreparedLambda& lambda) {
  KOLM_CHECK(check_stack("nodeExists"));
  if (const Value* inner = metadata_wrapped_value(value)) return node_exists_value(*inner, path, lambda);
  // The XML list itself is never given to the lambda; each repeated element is tested at the
  // shared path.
  if (auto items = xml_list_items(value)) {
    for (const Value& item : *items)
      if (KOLM_TRY(node_exists_value(item, path, lambda))) return true;
    return false;
  }
  // The node is tested before its children, so the search is depth first in pre-order and stops at
  // the first truthy result without visiting the rest.
  Value found = KOLM_TRY(lambda.call(value, path));
  if (truthy(found)) return true;
  if (value.is_array()) {
    const Array& items = value.array_items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (KOLM_TRY(node_exists_value(items[i], path_with_segment(path, kArrayType, std::to_string(i)), lambda)))
        return true;
    return false;
  }
  // The repeated flag is unused here because nothing is rebuilt; only the pairs are visited.
  if (is_container(value)) {
    bool repeated = false;
    for (const auto& member : members_of(value, repeated))
      if (KOLM_TRY(node_exists_value(member.second, path_with_segment(path, kObjectType, member.first), lambda)))
        return true;
  }
  return false;
}

// ---- characters ----

// Calls f(character) for each character (code point) of text; f returns
// Result<bool>, and false stops the walk.
template <class F>
Status for_each_character(std::string_view text, F&& f) {
  // A string_view is passed to f, pointing into text, so text must outlive the walk.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t width = 1;
    decode_utf8(text, pos, width);
    // A zero width from decode_utf8 is forced to one byte, so a malformed byte becomes its own
    // character and the loop always advances.
    if (width == 0) width = 1;
    bool go_on = KOLM_TRY(f(text.substr(pos, width)));
    if (!go_on) break;
    pos += width;
  }
  return {};
}

// CharacterWalk: the text of a character function's input and its prepared
// lambda, called once per character with the character position.
class CharacterWalk {
 public:
  // The input is converted to text once and the lambda prepared once, then reused for every
  // character.
  CharacterWalk(const Value& value, LambdaText lambda, const Value& payload, const Scope& scope)
      : text_(as_dataweave_string(value)), lambda_(lambda, payload, scope) {}

  const std::string& text() const { return text_; }

  // each(f): f(character, lambda result) -> Result<bool>; false stops.
  template <class F>
  Status each(F&& f) const {
    // index counts characters, not bytes, and advances only when the lambda is called; a walk
    // stopped early never calls it again.
    std::size_t index = 0;
    return for_each_character(text_, [&](std::string_view ch) -> Result<bool> {
      Value result = KOLM_TRY(lambda_.call_at(Value::string(std::string(ch)), index++));
      return f(ch, result);
    });
  }

 private:
  std::string text_;
  PreparedLambda lambda_;
};

}  // namespace

// ---- public functions ----

Value join_pair(const std::optional<Value>& left, const std::optional<Value>& right) {
  ObjectMap map;
  if (left) map.set("l", *left);
  if (right) map.set("r", *right);
  return Value::object(std::move(map));
}

Value path_with_segment(const Value& path, std::string_view kind, std::string_view selector) {
  // The parent path is copied, so each child gets its own array and siblings never see each
  // other's segments.
  Array segments = path.is_array() ? path.array_items() : Array{};
  ObjectMap segment;
  segment.set("kind", Value::string(std::string(kind)));
  segment.set("selector", Value::string(std::string(selector)));
  segment.set("namespace", Value());
  segments.push_back(Value::object(std::move(segment)));
  return Value::array(std::move(segments));
}

Result<Value> evaluate_join(const Value& left, const Value& right, std::string_view left_criteria,
                            std::string_view right_criteria, JoinKind kind, const Value& payload,
                            const Scope& scope) {
  // Metadata on either input is looked through; if either side is then not an array the result is
  // null and no key lambda runs.
  const Value& l = look_through_metadata(left);
  const Value& r = look_through_metadata(right);
  if (!l.is_array() || !r.is_array()) return Value();
  const Array& lefts = l.array_items();
  const Array& rights = r.array_items();
  Array out;
  // One flag per right element, set when it pairs with any left element; only Outer reads it
  // afterwards.
  std::vector<char> matched(rights.size(), 0);
  // With no left elements no key lambda runs at all, not even on the right side; Outer then emits
  // every right element alone.
  if (!lefts.empty()) {
    PreparedLambda left_key(left_criteria, payload, scope);
    PreparedLambda right_key(right_criteria, payload, scope);
    // Keys are computed in the order a pair-by-pair walk first needs them
    // (the first left key, every right key, the other left keys), so the
    // first failing lambda is the same one.
    std::string first_key = equality_key(KOLM_TRY(left_key.call_at(lefts[0], 0)));
    // Each key maps to right indices in ascending order, so the output is left order then right
    // order: left keys [1, 2] against right keys [2, 1, 2] give (l0, r1), (l1, r0), (l1, r2).
    std::unordered_map<std::string, std::vector<std::size_t>> rights_by_key;
    rights_by_key.reserve(rights.size());
    for (std::size_t j = 0; j < rights.size(); ++j)
      rights_by_key[equality_key(KOLM_TRY(right_key.call_at(rights[j], j)))].push_back(j);
    for (std::size_t i = 0; i < lefts.size(); ++i) {
      // The first left key was already computed before the right keys, so it is moved in rather
      // than computed a second time.
      std::string key = i == 0 ? std::move(first_key) : equality_key(KOLM_TRY(left_key.call_at(lefts[i], i)));
      auto found = rights_by_key.find(key);
      if (found != rights_by_key.end()) {
        for (std::size_t j : found->second) {
          matched[j] = 1;
          out.push_back(join_pair(lefts[i], rights[j]));
        }
      } else if (kind != JoinKind::Inner) {
        out.push_back(join_pair(lefts[i], std::nullopt));
      }
    }
  }
  if (kind == JoinKind::Outer)
    for (std::size_t j = 0; j < rights.size(); ++j)
      if (!matched[j]) out.push_back(join_pair(std::nullopt, rights[j]));
  return Value::array(std::move(out));
}

Result<Value> evaluate_map_leaf_values(const Value& value, LambdaText text, const Value& payload,
                                       const Scope& scope) {
  PreparedLambda lambda(text, payload, scope, LambdaFamily::Tree);
  return map_leaf_value(value, Value::array(), lambda);
}

Result<Value> evaluate_filter_array_leafs(const Value& value, LambdaText text, const Value& payload,
                                          const Scope& scope) {
  return filter_leafs(value, text, payload, scope, kArrayType);
}

Result<Value> evaluate_filter_object_leafs(const Value& value, LambdaText text, const Value& payload,
                                           const Scope& scope) {
  return filter_leafs(value, text, payload, scope, kObjectType);
}

Result<Value> evaluate_node_exists(const Value& value, LambdaText text, const Value& payload,
                                   const Scope& scope) {
  PreparedLambda lambda(text, payload, scope, LambdaFamily::Tree);
  bool found = KOLM_TRY(node_exists_value(value, Value::array(), lambda));
  return Value::boolean(found);
}

Result<Value> evaluate_map_string(const Value& value, LambdaText text, const Value& payload,
                                  const Scope& scope) {
  // Only null short-circuits; every other value, including numbers, is read as text by
  // CharacterWalk.
  if (value.is_null()) return Value();
  CharacterWalk walk(value, text, payload, scope);
  std::string out;
  KOLM_CHECK(walk.each([&](std::string_view, const Value& result) -> Result<bool> {
    out += as_dataweave_string(result);
    return true;
  }));
  return Value::string(std::move(out));
}

Result<Value> evaluate_some_character(const Value& value, LambdaText text, const Value& payload,
                                      const Scope& scope) {
  if (value.is_null()) return Value::boolean(false);
  CharacterWalk walk(value, text, payload, scope);
  bool found = false;
  KOLM_CHECK(walk.each([&](std::string_view, const Value& result) -> Result<bool> {
    // found holds the latest result, and returning its negation stops the walk at the first truthy
    // character, leaving found true.
    found = truthy(result);
    return !found;
  }));
  return Value::boolean(found);
}

Result<Value> evaluate_every_character(const Value& value, LambdaText text, const Value& payload,
                                       const Scope& scope) {
  if (value.is_null()) return Value::boolean(false);
  CharacterWalk walk(value, text, payload, scope);
  // Empty text gives false rather than the vacuous true, and the lambda is never called.
  if (walk.text().empty()) return Value::boolean(false);
  bool all = true;
  KOLM_CHECK(walk.each([&](std::string_view, const Value& result) -> Result<bool> {
    // The walk stops at the first falsy result, which leaves all false.
    all = truthy(result);
    return all;
  }));
  return Value::boolean(all);
}

Result<Value> evaluate_count_characters_by(const Value& value, LambdaText text, const Value& payload,
                                           const Scope& scope) {
  if (value.is_null()) return Value();
  CharacterWalk walk(value, text, payload, scope);
  std::size_t count = 0;
  KOLM_CHECK(walk.each([&](std::string_view, const Value& result) -> Result<bool> {
    if (truthy(result)) ++count;
    return true;
  }));
  // The count is built as a number from its decimal text.
  return Value::number(std::to_string(count));
}

Result<Value> evaluate_substring_by(const Value& value, LambdaText text, const Value& payload,
                                    const Scope& scope) {
  if (value.is_null()) return Value();
  CharacterWalk walk(value, text, payload, scope);
  Array pieces;
  std::string piece;
  // A character where the lambda holds ends the current piece and is itself dropped; two such
  // characters in a row produce an empty piece.
  KOLM_CHECK(walk.each([&](std::string_view ch, const Value& result) -> Result<bool> {
    if (truthy(result)) pieces.push_back(Value::string(std::exchange(piece, std::string())));
    else piece += ch;
    return true;
  }));
  // The last piece is always pushed, so "" gives [""] and a trailing cutter gives a trailing "":
  // "a," cut at "," gives ["a", ""].
  pieces.push_back(Value::string(std::move(piece)));
  return Value::array(std::move(pieces));
}

// ---- tables ----

namespace {

// Only the two arrays are evaluated here; arguments 2 and 3 are passed on as lambda text for
// evaluate_join to prepare.
template <JoinKind K>
Result<Value> join_call(const CallContext& ctx) {
  Value left = KOLM_TRY(evaluate_arg(ctx, 0));
  Value right = KOLM_TRY(evaluate_arg(ctx, 1));
  return evaluate_join(left, right, ctx.args[2], ctx.args[3], K, ctx.payload, ctx.scope);
}

// The same evaluators also serve the infix form, so the two calling forms behave alike.
constexpr InfixCollectionEntry kInfix[] = {
    {"mapString", evaluate_map_string},
    {"someCharacter", evaluate_some_character},
    {"everyCharacter", evaluate_every_character},
    {"countCharactersBy", evaluate_count_characters_by},
    {"substringBy", evaluate_substring_by},
    {"mapLeafValues", evaluate_map_leaf_values},
    {"filterArrayLeafs", evaluate_filter_array_leafs},
    {"filterObjectLeafs", evaluate_filter_object_leafs},
    {"nodeExists", evaluate_node_exists},
};

constexpr BuiltinEntry kRows[] = {
    {"mapString", 2, 2, value_and_lambda<evaluate_map_string>, kTexts},
    {"substringBy", 2, 2, value_and_lambda<evaluate_substring_by>, kTexts},
    {"someCharacter", 2, 2, value_and_lambda<evaluate_some_character>, kTexts},
    {"everyCharacter", 2, 2, value_and_lambda<evaluate_every_character>, kTexts},
    {"countCharactersBy", 2, 2, value_and_lambda<evaluate_count_characters_by>, kTexts},
    {"join", 4, 4, join_call<JoinKind::Inner>, kTexts},
    {"leftJoin", 4, 4, join_call<JoinKind::Left>, kTexts},
    {"outerJoin", 4, 4, join_call<JoinKind::Outer>, kTexts},
    {"mapLeafValues", 2, 2, value_and_lambda<evaluate_map_leaf_values>, kTexts},
    {"filterArrayLeafs", 2, 2, value_and_lambda<evaluate_filter_array_leafs>, kTexts},
    {"filterObjectLeafs", 2, 2, value_and_lambda<evaluate_filter_object_leafs>, kTexts},
    {"nodeExists", 2, 2, value_and_lambda<evaluate_node_exists>, kTexts},
};

}  // namespace

// Both accessors return spans over these static tables, which live for the whole program.
std::span<const InfixCollectionEntry> tree_infix_functions() { return kInfix; }

std::span<const BuiltinEntry> tree_builtins() { return kRows; }

}  // namespace kolm
