#pragma once
// Selectors: `.name`, `..name`, `.*name`, `.@attr`, `.&name`, `.^name`, `.#`,
// `[n]` with the `?` and `!` suffixes, parsed into PathSegments and applied to
// values; plus the readers of XML-shaped data (lists, text nodes, namespaced
// keys), of objects with repeated keys and of values with metadata.
//
// Selecting something that is not there gives null. Errors come only from
// selector text the engine does not accept, from `!`, and from running out of
// stack on absurdly deep data.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "eval/evaluator.hpp"
#include "value/markers.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

enum class SegmentKind : std::uint8_t { Field, KeyValue, Descendants, Metadata, Index };

// One step of a path. Which fields matter depends on kind:
//   Field        name ("a", "*a", "@a", "@", "#"), presence, non_null
//   KeyValue     name ("a" or "@a"), presence, non_null
//   Descendants  name unless !named (a trailing ".."), multi, pairs, presence, non_null
//   Metadata     name
//   Index        index
struct PathSegment {
  SegmentKind kind = SegmentKind::Field;
  std::string name;
  bool named = true;
  bool presence = false;  // `?`
  bool non_null = false;  // `!`
  bool multi = false;     // `..*name`
  bool pairs = false;     // `..&name`
  std::int64_t index = 0;

  static PathSegment field(std::string name, bool presence = false, bool non_null = false) {
    return {SegmentKind::Field, std::move(name), true, presence, non_null};
  }
  static PathSegment key_value(std::string name, bool presence = false, bool non_null = false) {
    return {SegmentKind::KeyValue, std::move(name), true, presence, non_null};
  }
  static PathSegment descendants(std::optional<std::string> name, bool multi = false, bool pairs = false,
                                 bool presence = false, bool non_null = false) {
    bool named = name.has_value();
    return {SegmentKind::Descendants, named ? std::move(*name) : std::string(), named, presence, non_null, multi,
            pairs};
  }
  static PathSegment metadata(std::string name) { return {SegmentKind::Metadata, std::move(name)}; }
  static PathSegment at(std::int64_t index) {
    PathSegment s;
    s.kind = SegmentKind::Index;
    s.index = index;
    return s;
  }

  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// ---- paths ----

// parse_path_segments(".items[-1].id") -> Field items, Index -1, Field id.
// At position 0 a segment may go without its dot ("a.b"). "" -> {}.
// Errors: Parse for an unterminated `[` or quote and a trailing `.`;
// Unsupported "path " + text for anything else the grammar rejects.
Result<std::vector<PathSegment>> parse_path_segments(std::string_view path);

// select_path_segment(v, seg, collapse): one step; collapse reads the result
// of a Field step through collapse_xml_like_value.
Result<Value> select_path_segment(const Value& value, const PathSegment& segment, bool collapse);

// Which steps of a walk collapse their Field results.
enum class PathCollapse : std::uint8_t { None, Last, Every };

// apply_path_segments(base, segments, mode): the steps in order, each result
// feeding the next; the first error ends the walk.
Result<Value> apply_path_segments(const Value& base, std::span<const PathSegment> segments, PathCollapse mode);

// plain_field_steps(segments, mode): steps that, on plain objects holding
// each name, give the entry itself: fields without `?` or `!` whose names
// the selector does not treat specially. When every step collapses, a step
// after the first could meet a collapsed text node: one step only then.
bool plain_field_steps(std::span<const PathSegment> segments, PathCollapse mode);

// walk_plain_fields(base, segments, mode, out): for steps plain_field_steps
// accepts, what apply_path_segments gives when every object on the way is
// plain and holds the name, read without a value or a result made per step;
// false (out untouched) otherwise, and the caller takes the general walk.
bool walk_plain_fields(const Value& base, std::span<const PathSegment> segments, PathCollapse mode, Value& out);

// evaluate_payload_path_with_collapse("payload.a.b", payload, collapse):
// collapse applies to the last step only. The text must be `payload` followed
// by nothing, `.`, `?.` or `[`.
Result<Value> evaluate_payload_path_with_collapse(std::string_view text, const Value& payload, bool collapse);

// LocalPath: "x.a.b" read as the name x and the path ".a.b", parsed.
struct LocalPath {
  std::string_view base;
  std::string_view path;
  std::optional<Result<std::vector<PathSegment>>> segments;  // when there is a path
};
LocalPath split_local_path(std::string_view text);

// evaluate_local_path(split, scope, collapse): nothing when the name is not bound.
std::optional<Result<Value>> evaluate_local_path(const LocalPath& local, const Scope& scope, bool collapse);

// evaluate_local_path_with_collapse("x.a", scope, collapse): the path applied
// to the binding of x ($ and $$ included); nothing when the base is unbound.
std::optional<Result<Value>> evaluate_local_path_with_collapse(std::string_view text, const Scope& scope,
                                                               bool collapse);

struct PostfixPath {
  std::string_view base;  // trimmed; ends in `)` or `]`
  std::string_view path;  // from the dot to the end
};

// parse_postfix_path_access("f(x).a.b") -> {"f(x)", ".a.b"}: the rightmost
// top-level dot whose base ends in `)` or `]`; nothing if there is none.
std::optional<PostfixPath> parse_postfix_path_access(std::string_view text);

// select_postfix_path(base, ".a.b"): the path parsed and every step applied
// with collapse, as the postfix form wants.
Result<Value> select_postfix_path(const Value& base, std::string_view path);

struct NamespacedSelector {
  std::string_view base;        // e.g. "payload"
  std::string_view prefix;      // e.g. "ns0"; may be empty
  std::string_view local_name;  // the text inside the quotes, e.g. "item" or "$(expr)"
  // The nodes of the base and of a `$(expr)` name, once evaluated.
  mutable NodeLink base_node = nullptr, name_node = nullptr;
};

// parse_namespaced_selector_expression("payload.ns0#\"item\"") -> {"payload", "ns0", "item"}.
std::optional<NamespacedSelector> parse_namespaced_selector_expression(std::string_view text);

// evaluate_namespaced_selector(...): the base's entry "{uri}local", uri being
// the prefix's binding; Unsupported "namespace selector " + prefix if unbound.
Result<Value> evaluate_namespaced_selector(const NamespacedSelector& selector, const Value& payload,
                                           const Scope& scope);

// ---- single selections ----

// select_property_raw(v, "a"): `.a` without collapse or presence handling.
// This and the other Result-returning selections fail only when the stack
// runs out on absurdly nested data.
Result<Value> select_property_raw(const Value& value, std::string_view name);

// select_multi_property(v, "a"): `.*a`, an array or null.
Result<Value> select_multi_property(const Value& value, std::string_view name);

// select_dynamic_multi_property(v, "a"): as select_multi_property, with an
// empty result read as null (`v[*(expr)]`).
Result<Value> select_dynamic_multi_property(const Value& value, std::string_view name);

// collect_key_value_pairs(v, "a"): the (key, value) pairs `.&a` selects.
KeyValuePairs collect_key_value_pairs(const Value& value, std::string_view name);

// select_key_value_pairs(v, "a"): those pairs as a duplicate-key object, or
// null when there are none (`.&a`, `v[&(expr)]`).
Value select_key_value_pairs(const Value& value, std::string_view name);

// apply_selector_presence(r, name, presence, non_null): `?` makes r a boolean
// (false for null, [] and a duplicate-key object without pairs); `!` fails on
// those with Unsupported "There is no key named '<name without leading @>'".
Result<Value> apply_selector_presence(Value result, std::string_view name, bool presence, bool non_null);

// is_empty_selection(v): null, [] or a duplicate-key object without pairs.
bool is_empty_selection(const Value& value);

// ---- XML-shaped data ----



}  // namespace kolm
