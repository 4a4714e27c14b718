#pragma once
// The JSON writer of `output application/json`: option words, the compact
// form (the default) and the indented form. Markers turn back into plain
// JSON here: dates, times and periods become strings, binary data its Base64
// text, non-finite numbers null; metadata disappears; repeated keys and repeated
// XML elements are spelled out.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

struct JsonOutputOptions {
  std::optional<std::size_t> indent;  // absent: compact form
  bool ensure_ascii = true;
  bool sort_keys = false;
  bool duplicate_key_as_array = false;
};

// json_output_options("application/json indent=2 sort_keys=true"); the
// defaults for another MIME name. Bad words fail as unsupported.
Result<JsonOutputOptions> json_output_options(std::string_view directive);

// json_with_binary("application/json with binary"): the directive asks for
// the binary writer, so a binary body is the document itself, byte for byte.
bool json_with_binary(std::string_view directive);

// parse_bool_option("True", "sort_keys") -> true; only true/True/false/False.
Result<bool> parse_bool_option(std::string_view value, std::string_view name);

// render_json_value(v, options): the whole JSON text of a value.
Result<std::string> render_json_value(const Value& value, const JsonOutputOptions& options);

// render_json_string("é\n", true) -> "\"\\u00e9\\n\"".
std::string render_json_string(std::string_view text, bool ensure_ascii);

// escape_non_ascii("😀") -> "\\ud83d\\ude00"; ASCII is copied.
std::string escape_non_ascii(std::string_view text);

// write_json_value_compact(out, v, options): appends the compact form.
Status write_json_value_compact(std::string& out, const Value& value, const JsonOutputOptions& options);

// write_json_value_indented(out, v, options): appends the indented form,
// options.indent spaces per level (0 when absent).
Status write_json_value_indented(std::string& out, const Value& value, const JsonOutputOptions& options);

// write_json_member_compact(out, key, v, options): the compact text an
// ordinary object writes for one entry: "key":value, or for an XML list one
// member per element (nothing when empty), or "key":[...] with
// duplicate_key_as_array.
Status write_json_member_compact(std::string& out, std::string_view key, const Value& value,
                                 const JsonOutputOptions& options);


}  // namespace kolm
