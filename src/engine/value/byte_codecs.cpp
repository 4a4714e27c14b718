#include "value/byte_codecs.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/interrupt.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"

namespace kolm {
namespace {

// OpenSSL's block coders take int lengths: they are fed pieces this size
// (a multiple of 3 bytes in, of 4 characters out), and a long run stays
// interruptible between pieces.
constexpr std::size_t kGroupsPerPiece = std::size_t{1} << 16;

// What each byte is in Base64 text. One table lookup per character keeps
// the checking loop free of branches that random data would mispredict.
enum CharClass : unsigned char { kData, kSpace, kPad, kOther };

constexpr auto kBase64Classes = [] {
  std::array<CharClass, 256> classes{};
  for (auto& c : classes) c = kOther;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kData;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kData;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kData;
  classes['+'] = classes['/'] = kData;
  classes[' '] = classes['\t'] = classes['\r'] = classes['\n'] = kSpace;
  classes['='] = kPad;
  return classes;
}();

// shown_char(text, i): the character at byte i for a message: itself when
// printable ASCII, else its code point.
std::string shown_char(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c > 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  std::size_t width = 0;
  char32_t code = decode_utf8(text, i, width);
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code));
  return buf;
}

// Each byte's value as a hexadecimal digit, -1 for any other byte.
constexpr auto kHexValues = [] {
  std::array<signed char, 256> values{};
  for (auto& v : values) v = -1;
  for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<signed char>(c);
  for (int c = 0; c < 6; ++c) values['a' + c] = values['A' + c] = static_cast<signed char>(10 + c);
  return values;
}();

}  // namespace

Result<std::string> to_base64(std::string_view bytes) {
  const std::size_t groups = (bytes.size() + 2) / 3;
  KOLM_CHECK(check_text_size("Base64 text", static_cast<unsigned __int128>(groups) * 4));
  std::string out(groups * 4 + 1, '\0');  // EVP_EncodeBlock ends each piece with a NUL
  auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t done = 0; done < bytes.size();) {
    KOLM_CHECK(poll_interrupt());
    std::size_t n = std::min(bytes.size() - done, kGroupsPerPiece * 3);
    int written = EVP_EncodeBlock(to, in + done, static_cast<int>(n));
    to += written;
    done += n;
  }
  out.resize(groups * 4);
  return out;
}

Result<std::string> from_base64(std::string_view text) {
  // One pass checks the text and counts its characters; white space and a
  // missing padding only cost a cleaned copy when they occur.
  std::size_t data = 0;
  std::size_t padding = 0;
  bool spaced = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    CharClass c = kBase64Classes[static_cast<unsigned char>(text[i])];
    if (c == kData && padding == 0) {
      ++data;
    } else if (c == kSpace) {
      spaced = true;
    } else if (c == kPad) {
      ++padding;
    } else if (c == kData) {
      return runtime_error("invalid Base64 text: data after the padding '=' at index " + std::to_string(i));
    } else {
      return runtime_error("invalid Base64 text: " + shown_char(text, i) + " at index " + std::to_string(i) +
                           " is not a Base64 character");
    }
  }
  if (data % 4 == 1) return runtime_error("invalid Base64 text: a lone character at the end");
  if (padding > 0 && (padding > 2 || (data + padding) % 4 != 0))
    return runtime_error("invalid Base64 text: " + std::to_string(padding) + " padding characters after " +
                         std::to_string(data) + " characters");
  const std::size_t missing = (4 - data % 4) % 4;
  std::string cleaned;
  std::string_view source = text;
  if (spaced || (padding == 0 && missing > 0)) {
    cleaned.reserve(data + missing);
    for (char c : text)
      if (kBase64Classes[static_cast<unsigned char>(c)] == kData) cleaned.push_back(c);
    cleaned.append(missing, '=');
    source = cleaned;
  }
  std::string out(source.size() / 4 * 3, '\0');
  auto* in = reinterpret_cast<const unsigned char*>(source.data());
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t done = 0; done < source.size();) {
    KOLM_CHECK(poll_interrupt());
    std::size_t n = std::min(source.size() - done, kGroupsPerPiece * 4);
    int written = EVP_DecodeBlock(to, in + done, static_cast<int>(n));
    if (written < 0) return runtime_error("invalid Base64 text");
    to += written;
    done += n;
  }
  // The decoder writes a zero byte for each padding character.
  out.resize(out.size() - missing);
  return out;
}

Result<std::string> to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  KOLM_CHECK(check_text_size("hexadecimal text", static_cast<unsigned __int128>(bytes.size()) * 2));
  std::string out(bytes.size() * 2, '\0');
  char* to = out.data();
  for (unsigned char b : bytes) {
    *to++ = kDigits[b >> 4];
    *to++ = kDigits[b & 0x0F];
  }
  return out;
}

Result<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0)
    return runtime_error("invalid hexadecimal text: an odd number of digits (" + std::to_string(text.size()) + ")");
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = kHexValues[static_cast<unsigned char>(text[i])];
    int low = kHexValues[static_cast<unsigned char>(text[i + 1])];
    if (high < 0 || low < 0) {
      std::size_t at = high < 0 ? i : i + 1;
      return runtime_error("invalid hexadecimal text: " + shown_char(text, at) + " at index " + std::to_string(at) +
                           " is not a hexadecimal digit");
    }
    out[i / 2] = static_cast<char>(high << 4 | low);
  }
  return out;
}

}  // namespace kolm
