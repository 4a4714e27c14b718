#pragma once
// Screening: requests whose payload format, reader options or output
// directive the engine is known not to serve go to the fallback at once.
#include <optional>
#include <string_view>

#include "value/value.hpp"

namespace kolm::py {

bool is_supported_payload_format(std::string_view format);

// payload_options_supported(options, format): the reader options the engine reads.
bool payload_options_supported(const Value& options, std::optional<std::string_view> format);

// output_directive_supported(script): the MIME word and option words of the
// header's output line are ones the writers accept.
bool output_directive_supported(std::string_view script);

}  // namespace kolm::py
