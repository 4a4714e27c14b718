#pragma once
// Bytes written as text and read back: Base64 (the standard alphabet, RFC
// 4648) and hexadecimal. Each runs in one pass over the bytes.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kolm {

// to_base64("hello") -> "aGVsbG8=": padded, no line breaks. Text longer than
// a value may hold is an error.
Result<std::string> to_base64(std::string_view bytes);

// from_base64("aGVsbG8=") -> "hello". Padding may be left out and white space
// (a text wrapped into lines) is skipped; any other character outside the
// alphabet, a misplaced "=" or a lone last character is a runtime error
// naming the position.
Result<std::string> from_base64(std::string_view text);

// to_hex("\x01\xab") -> "01ab", two lower-case digits per byte.
Result<std::string> to_hex(std::string_view bytes);

// from_hex("01AB") -> "\x01\xab": digits in either case, two per byte; an
// odd count or a non-digit is a runtime error.
Result<std::string> from_hex(std::string_view text);

}  // namespace kolm
