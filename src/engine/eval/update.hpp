#pragma once
// Rewriting values without changing them: `update` (a block of cases, or a
// selector `with` a value) and `mask`. Cases and paths are read once into
// a plan; evaluating walks only the locations they name.
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "eval/evaluator.hpp"
#include "eval/selectors.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// A path of an update case; a piece with a name is `.$(name)`, the value of
// that binding taken as one key when the case runs.
struct UpdatePathPiece {
  std::vector<PathSegment> segments;
  std::string_view name;
  bool non_null = false;
};

struct UpdateCase {
  std::string_view binding;  // "$" unless `name at path`
  std::vector<UpdatePathPiece> path;
  std::string_view condition;  // empty when none
  std::string_view value;
  mutable NodeLink condition_node = nullptr, value_node = nullptr;  // once evaluated
};

struct UpdatePlan {
  bool block = false;             // the case form
  std::vector<UpdateCase> cases;  // block
  std::string_view selector;      // selector form, and mask
  std::string_view field_arg;     // mask `field(x)`: x
  std::string_view value;         // selector form, and mask
  mutable NodeLink selector_node = nullptr, field_node = nullptr, value_node = nullptr;  // once evaluated
};

// parse_update(text after `update`) and parse_mask(text after `mask`).
Result<UpdatePlan> parse_update(std::string_view text);
Result<UpdatePlan> parse_mask(std::string_view text);

// The value-level steps, for an evaluator that evaluates the parts itself:
// update_value_at(v, path): the value at a case path (null where it cannot
// be followed); update_replaced_at(v, path, r): v with that location set to
// r; update_with_selector(v, sel, r): `v update sel with r`;
// mask_value(v, sel, field, r): `v mask sel with r` (field: `field(sel)`).
Value update_value_at(const Value& value, std::span<const PathSegment> segments);
Result<Value> update_replaced_at(const Value& value, std::span<const PathSegment> segments, const Value& replacement);
Result<Value> update_with_selector(const Value& subject, const Value& selector, const Value& replacement);
Result<Value> mask_value(const Value& subject, const Value& selector, bool field, const Value& replacement);

Result<Value> evaluate_update(const UpdatePlan& plan, const Value& subject, const Value& payload, const Scope& scope);
Result<Value> evaluate_mask(const UpdatePlan& plan, const Value& subject, const Value& payload, const Scope& scope);

}  // namespace kolm
