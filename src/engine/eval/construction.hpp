#pragma once
// Object and array literals, and the base of index access.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "eval/evaluator.hpp"
#include "eval/literals.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

struct HeaderPlan;

// spread_together(a, b): what `{(a), (b)}` makes of two objects: their
// entries in order, a duplicate-key object when a key repeats.
Value spread_together(const Value& first, const Value& second);

// conditional_entry("(a: 1) if c") -> ("a: 1", "c"): an entry or element
// written `(...) if condition`.
std::optional<std::pair<std::string_view, std::string_view>> conditional_entry(std::string_view entry);

// split_object_entries("a: 1, b: 2"): the entry texts, cut at top-level commas
// and at line feeds that end a one-entry-per-line object.
std::vector<std::string_view> split_object_entries(std::string_view inner);

// LiteralEntry: one entry of an object literal or element of an array
// literal, as the evaluator reads it.
struct LiteralEntry {
  enum class Kind : std::uint8_t {
    Last,          // blank after the last comma: the literal ends
    Empty,         // blank elsewhere: an error
    Keyed,         // key: value
    MissingValue,  // key: with nothing after it
    Plain,         // an array element, or an object entry spread in
  };
  Kind kind = Kind::Plain;
  std::optional<std::string_view> condition;  // `(...) if condition`
  std::string_view text;                      // the entry (Plain: the whole; Keyed: the value)
  std::string_view key;                       // Keyed: the key text
  std::optional<KeyPlan> key_plan;            // Keyed: the key, when it needs evaluation
  std::optional<std::string> plain_key;       // Keyed: the key when it needs no evaluation
  mutable NodeLink value_node = nullptr;      // the node of `text`, once evaluated
  mutable NodeLink condition_node = nullptr;  // the node of `condition`, once evaluated
};

using EntryPlans = std::vector<LiteralEntry>;

// plan_object_entries("a: 1, (b: 2) if c") and plan_array_items("1, (2) if c,"):
// the entries of a literal's inside (without its brackets), read once and
// kept by the literal's node.
std::shared_ptr<const EntryPlans> plan_object_entries(std::string_view inner);
std::shared_ptr<const EntryPlans> plan_array_items(std::string_view inner);

// object_literal_entries("{a: 1, (b: 2) if c}") and array_literal_entries("[1, 2]"):
// the entries of a literal written with its brackets, as evaluating it reads them.
std::vector<LiteralEntry> object_literal_entries(std::string_view text);
std::vector<LiteralEntry> array_literal_entries(std::string_view text);

// evaluate_object_entries(plans, ...): an object, or a duplicate-key object
// when a key repeats. evaluate_array_items(plans, ...): an array.
Result<Value> evaluate_object_entries(const EntryPlans& plans, const Value& payload, const Scope& scope);
Result<Value> evaluate_array_items(const EntryPlans& plans, const Value& payload, const Scope& scope);

// DoPlan: `do { header --- body }` as its text reads; without `---` the
// header is absent and the body is the whole inside.
struct DoPlan {
  std::shared_ptr<const HeaderPlan> header;  // null without `---`
  std::string_view body;
  mutable NodeLink body_node = nullptr;
};

// plan_do_block("do { var x = 1 --- x + 1 }"); evaluate_do_block(plan, ...) -> 2.
Result<std::shared_ptr<const DoPlan>> plan_do_block(std::string_view text);
Result<Value> evaluate_do_block(const DoPlan& plan, const Value& payload, const Scope& scope);

// UsingPlan: `using (a = 1, b = a + 1) body` as its text reads. A binding
// that does not read is kept as its error, raised when the run reaches it.
struct UsingPlan {
  struct Binding {
    std::string_view name;
    std::string_view value;
    std::optional<DwError> error;
    mutable NodeLink value_node = nullptr;
  };
  std::vector<Binding> bindings;
  std::string_view body;
  mutable NodeLink body_node = nullptr;
};

// plan_using("using (a = 1, b = a + 1) b * 2"); evaluate_using(plan, ...) -> 4.
Result<std::shared_ptr<const UsingPlan>> plan_using(std::string_view text);
Result<Value> evaluate_using(const UsingPlan& plan, const Value& payload, const Scope& scope);

// selector_predicate_matches: the predicate's truth with $ bound to the item
// and $$ to its index or key.
Result<bool> selector_predicate_matches(const Value& item, Value key, std::string_view predicate, NodeLink& link,
                                        const Value& payload,
                                        const Scope& scope);

// evaluate_selector_index_scoped(v, "?($ > 1)" | "*(name)" | "&(name)", ...):
// the bracket selectors; nothing for any other index text.
// `link` keeps the node of the text inside the parentheses.
std::optional<Result<Value>> evaluate_selector_index_scoped(const Value& value, std::string_view index, NodeLink& link,
                                                           const Value& payload, const Scope& scope);

// is_payload_path(t): "payload" or a selector path starting from it.
bool is_payload_path(std::string_view t);

}  // namespace kolm
