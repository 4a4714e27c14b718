#pragma once
// Small UTF-8 text helpers shared by the scanners and splitters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolm {

// decode_utf8(text, pos, width): the code point starting at byte pos and its
// byte width (1 for a malformed byte, which decodes as U+FFFD).
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& width);

// is_white_space(c): the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// white_space_width(text, pos): the byte width of a white-space character at
// pos, or 0 when there is none.
std::size_t white_space_width(std::string_view text, std::size_t pos);

// white_space_before(text, pos): whether the character ending just before pos
// is white space.
bool white_space_before(std::string_view text, std::size_t pos);

// white_space_words("a  b\tc") -> {"a", "b", "c"}.
std::vector<std::string_view> white_space_words(std::string_view text);

// valid_utf8_width(bytes, pos): the width of a well-formed UTF-8 sequence at
// pos (no overlong forms, surrogates or code points past U+10FFFF), else 0.
std::size_t valid_utf8_width(std::string_view bytes, std::size_t pos);

// line_and_column("a\nbc", 3) -> {2, 2}: the line (from 1) and the column
// (from 1, in characters) of a byte position.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t pos);

// append_utf8(out, c): the code point's UTF-8 bytes.
void append_utf8(std::string& out, char32_t c);

// decode_utf8_lossy(bytes): the bytes as UTF-8 text, each invalid sequence
// replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

}  // namespace kolm
