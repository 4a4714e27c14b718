#pragma once
// TextMemo: a prepared script's texts and the nodes of its syntax tree.
//
// The tree's nodes are made when evaluation first reaches an expression and
// kept here, one per slice of the script's text; a parent links its
// operands' nodes, so the table is looked up only where evaluation enters
// the tree from a text (the body, an argument a built-in evaluates itself).
// A slice is identified by its address and length, which is exact only for
// the memo's own text: any other text (a string built at run time) is read
// afresh, never looked up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "value/value.hpp"

namespace kolm {

struct Node;

struct SliceKey {
  const char* data;
  std::size_t size;
  bool operator==(const SliceKey&) const = default;
};

struct SliceHash {
  std::size_t operator()(const SliceKey& k) const noexcept {
    auto p = reinterpret_cast<std::uintptr_t>(k.data);
    return static_cast<std::size_t>(p * 0x9E3779B97F4A7C15ull) ^ (k.size * 0xC2B2AE3D27D4EB4Full);
  }
};

class TextMemo {
 public:
  // source: the script as written. The memo's text is the same script with
  // its comments blanked (same length, line breaks kept), so a byte of either
  // is the same place in the other and nothing downstream meets a comment.
  explicit TextMemo(std::string source);
  TextMemo(const TextMemo&) = delete;
  TextMemo& operator=(const TextMemo&) = delete;

  // The stable text, comments blanked; evaluate slices of this, not of the
  // caller's copy.
  std::string_view text() const { return text_; }
  // The script as written, comments and all.
  std::string_view source() const { return source_; }

  // owns(s): whether s lies inside the text.
  bool owns(std::string_view s) const {
    return s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size();
  }

  // script_offset(p): the byte of the script that p, a pointer into the
  // text, stands for; nothing for other memory.
  std::optional<std::size_t> script_offset(const char* p) const;

  ~TextMemo();

  // node(s): the node kept for the slice s (owned by the memo), or null.
  const Node* node(std::string_view s) const;
  // keeps_more_nodes(): whether keep_node may still add one.
  bool keeps_more_nodes() const { return nodes_.size() < kMaxEntries; }
  // keep_node(s, node): keeps node for s (keeps_more_nodes() must hold).
  const Node& keep_node(std::string_view s, Node node);

  // Nodes kept; past it they are made, not stored, so a script that keeps
  // making new texts cannot grow the memo without bound.
  static constexpr std::size_t kMaxEntries = 1 << 18;

 private:
  std::string source_;
  std::string text_;
  std::unordered_map<SliceKey, std::unique_ptr<Node>, SliceHash> nodes_;
};

// The memo of the request running on this thread, or null.
TextMemo* active_text_memo();

// ActiveTextMemo: makes a memo the active one for a scope of code.
class ActiveTextMemo {
 public:
  explicit ActiveTextMemo(TextMemo* memo);
  ~ActiveTextMemo();
  ActiveTextMemo(const ActiveTextMemo&) = delete;
  ActiveTextMemo& operator=(const ActiveTextMemo&) = delete;

 private:
  TextMemo* previous_;
};

// text_lookups(): how many times this thread has looked a node up by its
// text; tests use it to show that a warm run walks from node to node.
std::uint64_t text_lookups();
void count_text_lookup();

// placed(e, where): e placed at the start of where when where is text the
// active memo owns (script text), unless e has a place already.
DwError placed(DwError error, std::string_view where);

}  // namespace kolm
