#pragma once
// The JSON fast path: an object or array literal body is written member by
// member in compact form, without building the whole result value first.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "formats/json_writer.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// render_json_compact_expression(body, payload, scope, options): the compact
// JSON text of the body, equal to evaluating it and rendering the value. It
// fails (and the caller takes the general path) for literals it cannot write
// identically: spreads, repeated keys meeting XML lists, reserved marker
// keys, and any indented options.
Result<std::string> render_json_compact_expression(std::string_view text, const Value& payload, const Scope& scope,
                                                   const JsonOutputOptions& options);

}  // namespace kolm
