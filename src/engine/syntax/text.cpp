#include "syntax/text.hpp"

namespace kolm {

char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& width) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  width = 1;
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3;
    cp = b0 & 0x07;
  } else {
    return 0xFFFD;
  }
  if (pos + need >= text.size()) return 0xFFFD;
  for (std::size_t i = 1; i <= need; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b & 0x3F);
  }
  width = need + 1;
  return cp;
}

std::size_t white_space_width(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return is_white_space(b) ? 1 : 0;
  std::size_t width;
  char32_t c = decode_utf8(text, pos, width);
  return is_white_space(c) ? width : 0;
}

bool white_space_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && pos - start < 4) --start;
  return white_space_width(text, start) == pos - start;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (std::size_t w = white_space_width(text, pos)) pos += w;
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && white_space_before(text, end)) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace kolm
