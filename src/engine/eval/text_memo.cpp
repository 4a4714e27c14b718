#include "eval/text_memo.hpp"

#include <algorithm>

#include "eval/node.hpp"

namespace kolm {
namespace {
thread_local TextMemo* g_active = nullptr;
thread_local std::uint64_t g_lookups = 0;
}  // namespace

std::uint64_t text_lookups() { return g_lookups; }
void count_text_lookup() { ++g_lookups; }

const TextMemo::Range* TextMemo::range_of(const char* begin, const char* end) const {
  if (ranges_.empty()) return nullptr;
  // The last range starting at or before begin is the only candidate.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), begin,
                             [](const char* p, const Range& range) { return p < range.begin; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  return begin >= it->begin && end <= it->end ? &*it : nullptr;
}

bool TextMemo::owns(std::string_view s) const {
  const char* begin = s.data();
  const char* end = begin + s.size();
  if (begin >= text_.data() && end <= text_.data() + text_.size()) return true;
  return range_of(begin, end) != nullptr;
}

std::optional<std::size_t> TextMemo::script_offset(const char* p) const {
  // An interned string may be interned again from; each step leads back
  // towards the script, and the chain is short.
  for (int step = 0; step < 64 && p != nullptr; ++step) {
    if (p >= text_.data() && p <= text_.data() + text_.size()) return static_cast<std::size_t>(p - text_.data());
    const Range* range = range_of(p, p);
    if (range == nullptr) return std::nullopt;
    if (range->source == nullptr) return range->offset + static_cast<std::size_t>(p - range->begin);
    p = range->source + (p - range->begin);
  }
  return std::nullopt;
}

void TextMemo::add_range(const std::string& held, const char* source, std::size_t offset) {
  Range range{held.data(), held.data() + held.size(), source, offset};
  ranges_.insert(std::upper_bound(ranges_.begin(), ranges_.end(), range,
                                  [](const Range& a, const Range& b) { return a.begin < b.begin; }),
                 range);
}

std::string_view TextMemo::keep(std::string text, std::size_t offset) {
  kept_.push_back(Value::string(std::move(text)));
  add_range(kept_.back().str(), nullptr, offset);
  return kept_.back().str();
}

TextMemo::TextMemo(std::string text) : text_(std::move(text)) {}
TextMemo::~TextMemo() = default;

const Node* TextMemo::node(std::string_view s) const {
  auto it = nodes_.find(SliceKey{s.data(), s.size()});
  return it != nodes_.end() ? it->second.get() : nullptr;
}

const Node& TextMemo::keep_node(std::string_view s, Node node) {
  auto& kept = nodes_[SliceKey{s.data(), s.size()}];
  kept = std::make_unique<Node>(std::move(node));
  return *kept;
}

Value TextMemo::intern(std::string_view s) {
  if (!owns(s)) return Value::string(std::string(s));
  SliceKey key{s.data(), s.size()};
  if (auto it = interned_.find(key); it != interned_.end()) return it->second;
  Value value = Value::string(std::string(s));
  if (interned_.size() >= kMaxEntries) return value;
  add_range(value.str(), s.data(), 0);
  interned_.emplace(key, value);
  return value;
}

TextMemo* active_text_memo() { return g_active; }

ActiveTextMemo::ActiveTextMemo(TextMemo* memo) : previous_(g_active) { g_active = memo; }
ActiveTextMemo::~ActiveTextMemo() { g_active = previous_; }


DwError placed(DwError error, std::string_view where) {
  if (error.at != nullptr || error.offset) return error;
  if (TextMemo* memo = active_text_memo(); memo != nullptr && memo->owns(where)) error.at = where.data();
  return error;
}

Value interned_text(std::string_view s) {
  TextMemo* memo = active_text_memo();
  return memo != nullptr ? memo->intern(s) : Value::string(std::string(s));
}

}  // namespace kolm
