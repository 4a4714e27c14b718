#include "eval/text_memo.hpp"

#include <algorithm>
#include <atomic>

namespace kolm {
namespace {
thread_local TextMemo* g_active = nullptr;
}  // namespace

bool TextMemo::owns(std::string_view s) const {
  const char* begin = s.data();
  const char* end = begin + s.size();
  if (begin >= text_.data() && end <= text_.data() + text_.size()) return true;
  if (interned_ranges_.empty()) return false;
  // The last range starting at or before begin is the only candidate.
  auto it = std::upper_bound(interned_ranges_.begin(), interned_ranges_.end(), begin,
                             [](const char* p, const auto& range) { return p < range.first; });
  if (it == interned_ranges_.begin()) return false;
  --it;
  return begin >= it->first && end <= it->second;
}

namespace {
void add_range(std::vector<std::pair<const char*, const char*>>& ranges, const std::string& held) {
  std::pair<const char*, const char*> range{held.data(), held.data() + held.size()};
  ranges.insert(std::upper_bound(ranges.begin(), ranges.end(), range), range);
}
}  // namespace

std::string_view TextMemo::keep(std::string text) {
  kept_.push_back(Value::string(std::move(text)));
  add_range(interned_ranges_, kept_.back().str());
  return kept_.back().str();
}

Value TextMemo::intern(std::string_view s) {
  if (!owns(s)) return Value::string(std::string(s));
  SliceKey key{s.data(), s.size()};
  if (auto it = interned_.find(key); it != interned_.end()) return it->second;
  Value value = Value::string(std::string(s));
  if (interned_.size() >= kMaxEntriesPerSlot) return value;
  add_range(interned_ranges_, value.str());
  interned_.emplace(key, value);
  return value;
}

TextMemo* active_text_memo() { return g_active; }

ActiveTextMemo::ActiveTextMemo(TextMemo* memo) : previous_(g_active) { g_active = memo; }
ActiveTextMemo::~ActiveTextMemo() { g_active = previous_; }

std::size_t new_memo_slot() {
  // Slots are taken by function-local statics, possibly on several threads.
  static std::atomic<std::size_t> next{0};
  return next.fetch_add(1);
}

Value interned_text(std::string_view s) {
  TextMemo* memo = active_text_memo();
  return memo != nullptr ? memo->intern(s) : Value::string(std::string(s));
}

}  // namespace kolm
