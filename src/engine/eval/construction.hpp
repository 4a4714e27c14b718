#pragma once
// Object and array literals, and the base of index access.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// evaluate_object_literal_scoped("{a: 1, (b: 2) if c}", ...): an object, or a
// duplicate-key object when a key repeats.
Result<Value> evaluate_object_literal_scoped(std::string_view text, const Value& payload, const Scope& scope);

// evaluate_object_entries_scoped("a: 1, b: 2", ...): the entries of an
// object written without its braces.
Result<Value> evaluate_object_entries_scoped(std::string_view text, const Value& payload, const Scope& scope);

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
  std::optional<std::string> plain_key;       // Keyed: the key when it needs no evaluation
};

// object_literal_entries("{a: 1, (b: 2) if c}") and array_literal_entries("[1, 2]"):
// the entries of a literal written with its brackets, as evaluating it reads them.
std::vector<LiteralEntry> object_literal_entries(std::string_view text);
std::vector<LiteralEntry> array_literal_entries(std::string_view text);

// evaluate_array_literal_scoped("[1, (2) if c,]", ...).
Result<Value> evaluate_array_literal_scoped(std::string_view text, const Value& payload, const Scope& scope);

// evaluate_do_block_scoped("do { var x = 1 --- x + 1 }", ...) -> 2.
Result<Value> evaluate_do_block_scoped(std::string_view text, const Value& payload, const Scope& scope);

// evaluate_using_expression_scoped("using (a = 1, b = a + 1) b * 2", ...) -> 4.
Result<Value> evaluate_using_expression_scoped(std::string_view text, const Value& payload, const Scope& scope);

// selector_predicate_matches: the predicate's truth with $ bound to the item
// and $$ to its index or key.
Result<bool> selector_predicate_matches(const Value& item, Value key, std::string_view predicate, const Value& payload,
                                        const Scope& scope);

// evaluate_selector_index_scoped(v, "?($ > 1)" | "*(name)" | "&(name)", ...):
// the bracket selectors; nothing for any other index text.
std::optional<Result<Value>> evaluate_selector_index_scoped(const Value& value, std::string_view index,
                                                           const Value& payload, const Scope& scope);

// evaluate_index_base(text, ...): the base of base[index] and the left side of "--".
Result<Value> evaluate_index_base(std::string_view text, const Value& payload, const Scope& scope);

// is_payload_path(t): "payload" or a selector path starting from it.
bool is_payload_path(std::string_view t);

}  // namespace kolm
