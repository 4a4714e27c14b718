#include "core/error.hpp"

namespace kolm {

std::string DwError::display() const {
  std::string_view prefix = kind == ErrorKind::Unsupported   ? kUnsupportedPrefix
                            : kind == ErrorKind::InvalidJson ? kInvalidJsonPrefix
                                                             : kParsePrefix;
  std::string out;
  out.reserve(prefix.size() + message.size());
  out.append(prefix).append(message);
  return out;
}

}  // namespace kolm
