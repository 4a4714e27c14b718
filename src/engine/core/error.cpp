#include "core/error.hpp"

namespace kolm {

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
  out.append(prefix).append(message);
  return out;
}

}  // namespace kolm
