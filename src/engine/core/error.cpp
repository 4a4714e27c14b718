#include "core/error.hpp"

#include <string_view>

#include "core/utf8.hpp"

namespace kolm {
namespace {

// Messages quote the script or payload they point at; a quote of a
// megabyte-long number or line would bury the message, so long ones keep
// their start and end around a count of what was left out.
constexpr std::size_t kHead = 160;
constexpr std::size_t kTail = 40;

}  // namespace

std::string shortened(std::string_view text) {
  if (text.size() <= kHead + kTail + 40) return std::string(text);
  std::size_t head = utf8_char_start(text, kHead);
  std::size_t tail = utf8_char_start(text, text.size() - kTail);
  std::string out(text.substr(0, head));
  out += "...[" + std::to_string(tail - head) + " bytes]...";
  out.append(text.substr(tail));
  return out;
}

std::string DwError::display() const {
  std::string_view prefix;
  switch (kind) {
    case ErrorKind::Unsupported: prefix = kUnsupportedPrefix; break;
    case ErrorKind::InvalidJson: prefix = kInvalidJsonPrefix; break;
    case ErrorKind::Parse: prefix = kParsePrefix; break;
    case ErrorKind::OutOfMemory: prefix = kOutOfMemoryPrefix; break;
    case ErrorKind::Interrupted: prefix = kInterruptedPrefix; break;
    case ErrorKind::Runtime: break;
  }
  std::string out;
  out.reserve(prefix.size() + message.size());
  out.append(prefix);
  // A message fail() was given is the script's own words, shown whole.
  const bool users = category != nullptr && std::string_view(category) == "UserException";
  out.append(users ? message : shortened(message));
  return out;
}

}  // namespace kolm
