/*
 * Compiles regular expressions with RE2 when first asked and keeps each one in a per-thread map
 * keyed by the pattern text, so later calls with the same text reuse that compile.
 */
#include "eval/regex_cache.hpp"

#include <memory>
#include <unordered_map>

#include <re2/re2.h>

#include "core/thread_heap.hpp"

namespace kolm {

const re2::RE2* cached_regex(std::string_view pattern, std::string* error) {
  thread_local std::unique_ptr<std::unordered_map<std::string, std::unique_ptr<re2::RE2>>> held;
  auto& cache = on_heap(held);
  std::string key(pattern);
  if (auto it = cache.find(key); it != cache.end()) return it->second.get();

  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  auto compiled = std::make_unique<re2::RE2>(key, options);
  if (!compiled->ok()) {
    // Failures are not kept: the first one ends the evaluation anyway.
    if (error) *error = compiled->error();
    return nullptr;
  }
  // Emptying the whole map invalidates every pointer this thread was given before.
  if (cache.size() >= kRegexCacheCapacity) cache.clear();
  return cache.emplace(std::move(key), std::move(compiled)).first->second.get();
}

}  // namespace kolm
