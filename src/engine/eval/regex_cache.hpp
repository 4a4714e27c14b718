#pragma once
// Compiled regular expressions, kept per thread so that a pattern applied to
// every element of a large array is compiled once.
#include <cstddef>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace kolm {

// kRegexCacheCapacity: distinct patterns kept per thread; a full cache is
// emptied rather than tracked for recency, since scripts use few patterns.
inline constexpr std::size_t kRegexCacheCapacity = 256;

// cached_regex("a+b", &error): the compiled pattern (UTF-8, standard syntax),
// or nullptr with the engine's message in *error. The pointer stays valid
// until the next call on this thread, which may empty the cache.
const re2::RE2* cached_regex(std::string_view pattern, std::string* error);

}  // namespace kolm
