#pragma once
// Object and array literals, and the base of index access.
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// evaluate_object_literal_scoped("{a: 1, (b: 2) if c}", ...): an object, or a
// duplicate-key object when a key repeats.
Result<Value> evaluate_object_literal_scoped(std::string_view text, const Value& payload, const Scope& scope);

// evaluate_array_literal_scoped("[1, (2) if c,]", ...).
Result<Value> evaluate_array_literal_scoped(std::string_view text, const Value& payload, const Scope& scope);

// evaluate_index_base(text, ...): the base of base[index] and the left side of "--".
Result<Value> evaluate_index_base(std::string_view text, const Value& payload, const Scope& scope);

// evaluate_simple_path("payload.a.b" | "name.a" | "name", ...): field steps
// from the payload, a local binding or a payload member; nothing when the
// text is not such a path.
std::optional<Result<Value>> evaluate_simple_path(std::string_view text, const Value& payload, const Scope& scope);

}  // namespace kolm
