/*
 * Keeps one syntax-tree node per slice of a script's comment-blanked text, keyed by address and
 * length, and marks per thread the active memo, which placed() uses to place an unplaced error.
 */
#include "eval/text_memo.hpp"

#include "eval/node.hpp"
#include "syntax/lexer.hpp"

namespace kolm {
namespace {
thread_local TextMemo* g_active = nullptr;
thread_local std::uint64_t g_lookups = 0;
}  // namespace

std::uint64_t text_lookups() { return g_lookups; }
void count_text_lookup() { ++g_lookups; }

std::optional<std::size_t> TextMemo::script_offset(const char* p) const {
  // The end is inclusive, so a pointer just past the text maps to its length.
  if (p >= text_.data() && p <= text_.data() + text_.size()) return static_cast<std::size_t>(p - text_.data());
  return std::nullopt;
}

// Reads source_, not the moved-from parameter; source_ is declared first, so it is built by then.
TextMemo::TextMemo(std::string source) : source_(std::move(source)), text_(without_comments(source_)) {}
TextMemo::~TextMemo() = default;

const Node* TextMemo::node(std::string_view s) const {
  auto it = nodes_.find(SliceKey{s.data(), s.size()});
  return it != nodes_.end() ? it->second.get() : nullptr;
}

const Node& TextMemo::keep_node(std::string_view s, Node node) {
  // A slice kept before has its node replaced.
  auto& kept = nodes_[SliceKey{s.data(), s.size()}];
  kept = std::make_unique<Node>(std::move(node));
  return *kept;
}

TextMemo* active_text_memo() { return g_active; }

// Guards nest: each restores the memo active before it.
ActiveTextMemo::ActiveTextMemo(TextMemo* memo) : previous_(g_active) { g_active = memo; }
ActiveTextMemo::~ActiveTextMemo() { g_active = previous_; }

DwError placed(DwError error, std::string_view where) {
  if (error.at != nullptr || error.offset) return error;
  if (TextMemo* memo = active_text_memo(); memo != nullptr && memo->owns(where)) error.at = where.data();
  return error;
}

}  // namespace kolm
