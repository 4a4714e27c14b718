#pragma once
// MIME names: the head of an output directive, and the MIME record that
// fromString, the string conversion and isHandledBy work with.
#include <optional>
#include <string>
#include <string_view>

#include "value/value.hpp"

namespace kolm {

// output_mime("  application/json indent=2") -> "application/json"; nothing
// for a blank directive.
std::optional<std::string> output_mime(std::string_view directive);

// strip_quotes("\"UTF-8\"") -> "UTF-8": an option value without its quotes.
std::string_view strip_quotes(std::string_view v);

// mime_from_string("application/json; charset=UTF-8") ->
// {"success": true, "result": {"type": "application", "subtype": "json",
// "parameters": {"charset": "UTF-8"}}}; "json" -> {"success": false,
// "error": {"message": "Unable to find a sub type in `json`."}}.
Value mime_from_string(const Value& value);

// mime_to_string({type: "text", subtype: "plain", parameters: {charset: "UTF-8"}})
// -> "text/plain;charset=UTF-8"; other values give their DataWeave text.
Value mime_to_string(const Value& value);

// mime_is_handled_by(handling, candidate): "*" and "*+suffix" wildcards,
// exact and case-sensitive otherwise; parameters are ignored.
Value mime_is_handled_by(const Value& handling, const Value& candidate);

}  // namespace kolm
