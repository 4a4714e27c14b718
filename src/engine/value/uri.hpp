#pragma once
// URIs as RFC 3986 and the JavaScript encoding functions define them.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// encode_uri("a b/c?d#e", false) -> "a%20b/c?d#e"; with component true the
// reserved characters are encoded too ("a%20b%2Fc%3Fd%23e"). UTF-8 bytes
// outside the kept set become %XX, upper-case.
std::string encode_uri(std::string_view text, bool component);

// decode_uri("a%20b%2Fc") -> "a b/c": every escape decoded; a malformed
// escape or bytes that are no UTF-8 are a parse error.
Result<std::string> decode_uri(std::string_view text);

// parse_uri("https://u@h:8/p?q#f"): {isValid, raw, scheme, isAbsolute,
// isOpaque, user, host, port, authority, path, fragment, query}, each part
// present only when the reference has it; a reference that breaks the
// grammar gives {isValid: false, raw}.
Value parse_uri(std::string_view text);

}  // namespace kolm
