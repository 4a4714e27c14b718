/*
 * Byte-level UTF-8 helpers: decoding a code point, measuring, skipping and splitting on white
 * space, trimming, checking and repairing byte sequences, encoding a code point, and mapping a
 * byte offset to a line and column. Every position is a byte index into a string_view. The
 * white-space functions all go through white_space_width, which calls decode_utf8 only for
 * non-ASCII bytes.
 */
#include "syntax/text.hpp"

namespace kolm {

// Only the bit patterns of lead and continuation bytes are checked here; the stricter ranges
// belong to valid_utf8_width. Width stays 1 on every failure, so a caller advancing by width
// always moves forward. Example: C3 A9 takes the two-byte branch, cp = 0x03, then (0x03 << 6) |
// 0x29 = 0xE9 with width 2.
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
  // The last byte needed sits at pos + need, so that index must be below the size; a sequence cut
  // off at the end decodes as U+FFFD.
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

std::vector<std::string_view> white_space_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (std::size_t w = white_space_width(text, pos)) pos += w;
    if (pos >= text.size()) break;
    std::size_t end = pos;
    while (end < text.size() && white_space_width(text, end) == 0) ++end;
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

namespace {

// utf8_prefix(bytes, pos, complete): how many bytes from pos start a
// well-formed sequence (the lead byte counts even when it is invalid), and
// whether they complete it.
std::size_t utf8_prefix(std::string_view bytes, std::size_t pos, bool& complete) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char b0 = at(pos);
  complete = true;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // The second byte's range rules out overlong forms (E0, F0), surrogates (ED) and code points
  // past U+10FFFF (F4); C0, C1 and F5 to FF fall to the else branch as a single invalid byte.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    complete = false;
    return 1;
  }
  // k counts the lead byte plus each acceptable continuation and stops at the first byte that is
  // missing or out of range, so E2 82 followed by 'A' returns 2 with complete false, and 'A' is
  // read afresh.
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (pos + k >= bytes.size()) break;
    unsigned char b = at(pos + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
  }
  complete = k > need;
  return k;
}

}  // namespace

std::size_t valid_utf8_width(std::string_view bytes, std::size_t pos) {
  bool complete = false;
  std::size_t width = utf8_prefix(bytes, pos, complete);
  return complete ? width : 0;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    bool complete = false;
    std::size_t width = utf8_prefix(bytes, i, complete);
    if (complete) {
      out.append(bytes.substr(i, width));
    } else {
      out += "\xEF\xBF\xBD";  // one U+FFFD for the maximal valid prefix
    }
    i += width;
  }
  return out;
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

// The branch is chosen by the code point's size alone; 0xE9 gives 0xC0 | 3 = C3, then 0x80 | 0x29
// = A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t pos) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace kolm
