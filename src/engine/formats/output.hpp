#pragma once
// Output rendering: the body's value becomes the document the output
// directive asks for, or stays a value without metadata.
#include <optional>
#include <string>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// render_output_value(directive, value, render).
Result<Value> render_output_value(const std::optional<std::string>& directive, Value value, bool render);

// unwrap_metadata_output_value(v): every metadata wrapper replaced by its
// wrapped value, at every depth.
Value unwrap_metadata_output_value(const Value& value);

}  // namespace kolm
