#pragma once
// Cutting a script into header, body and output directive. Comments are
// blanked here, once, so no later stage has to recognise them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kolm {

struct ParsedScript {
  std::string header;                 // comments blanked, trimmed; empty without a separator
  std::string body;                   // comments blanked, trimmed
  std::optional<std::string> output;  // directive text after "output ", trimmed
  std::size_t header_offset = 0;      // where header and body start in the script
  std::size_t body_offset = 0;
};

// split_script(text): never fails; a script without "---" is a body alone.
ParsedScript split_script(std::string_view text);

// parse_script_boundary_span(text): byte positions (header_end, body_start)
// of the top-level "---" separator.
std::optional<std::pair<std::size_t, std::size_t>> parse_script_boundary_span(std::string_view text);

// strip_dataweave_comments(text): line and block comments replaced by spaces
// (line feeds kept), quotes and regular expressions left alone.
std::string strip_dataweave_comments(std::string_view text);

// output_directive_from_header(text): "application/json indent=2" for a line
// "output application/json indent=2".
std::optional<std::string> output_directive_from_header(std::string_view text);

// max_nesting_depth(text): the deepest nesting of (), [] and {} outside
// quotes; a cheap bound on how deep evaluating the text can recurse.
std::size_t max_nesting_depth(std::string_view text);

}  // namespace kolm
