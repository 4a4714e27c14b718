#pragma once
// Shared by the fuzz targets: reading the input as a few fields, and the
// checks whose failure is a finding.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/text.hpp"
#include "value/value.hpp"

namespace kolm::fuzz {

// Input: take(n) bytes from the front, then the rest.
class Input {
 public:
  Input(const unsigned char* data, std::size_t size) : text_(reinterpret_cast<const char*>(data), size) {}
  unsigned char byte() {
    if (text_.empty()) return 0;
    auto b = static_cast<unsigned char>(text_.front());
    text_.remove_prefix(1);
    return b;
  }
  // field(): the text up to the next NUL (consumed), or all that is left.
  std::string_view field() {
    std::size_t end = text_.find('\0');
    std::string_view out = text_.substr(0, end);
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    return out;
  }
  std::string_view rest() const { return text_; }

 private:
  std::string_view text_;
};

[[noreturn]] inline void finding(const char* what, std::string_view a, std::string_view b = {}) {
  std::fprintf(stderr, "FINDING: %s\n--- first ---\n%.*s\n--- second ---\n%.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

// outcome(r): a result as comparable text: the compact value or the error.
inline std::string outcome(const Result<Value>& r) {
  if (r.ok()) return "ok " + compact_json(r.value());
  return "error " + r.error().display();
}

}  // namespace kolm::fuzz
