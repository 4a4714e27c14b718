#pragma once
// Cutting UTF-8 text without splitting a character.
#include <cstddef>
#include <string_view>

namespace kolm {

// utf8_char_start(text, at): at, moved back to the first byte of the
// character it falls in (text.size() and 0 stay as they are).
inline std::size_t utf8_char_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace kolm
