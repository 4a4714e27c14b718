#pragma once
// Text to bytes and back in a named character encoding, through ICU's
// converters.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kolm {

// normalize_encoding("utf-8") -> "UTF-8"; a name outside the supported set
// gives the Unsupported error "binary encoding " + name.
Result<std::string> normalize_encoding(std::string_view name);

// decode_text(bytes, encoding): the bytes as UTF-8 text; a malformed
// sequence becomes U+FFFD. Plain UTF-16 and UTF-32 honour a byte-order mark.
Result<std::string> decode_text(std::string_view bytes, std::string_view encoding);

// encode_text(text, encoding): the UTF-8 text's bytes in the encoding; a
// character the encoding lacks is an error.
Result<std::string> encode_text(std::string_view text, std::string_view encoding);

}  // namespace kolm
