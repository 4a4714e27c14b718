/*
 * Writes the compact JSON text of an object or array literal straight into one output string,
 * member by member, without first evaluating the whole literal into a value. FastRenderer::render
 * recurses into nested literals and hands every other expression to the evaluator and the compact
 * writer, so the text it writes matches what the general path would write. Conditional entries are
 * evaluated first and skipped when their condition is not truthy. With sort_keys, object members
 * are first written in literal order with their byte ranges recorded, and the object's text is
 * then rebuilt in key order. Cases it cannot reproduce exactly end in decline, and
 * render_json_compact_expression refuses indented output before rendering anything.
 */
#include "formats/json_fast_path.hpp"

#include "eval/construction.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/literals.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"

namespace kolm {
namespace {

// Declining is an error the caller discards before taking the general path.
DwError decline(std::string what) { return unsupported("JSON fast path: " + std::move(what)); }

// True only when the opening delimiter at position 0 is matched by the very last character, so
// "{a}+{b}" is rejected even though it starts with '{' and ends with '}'.
bool is_full_literal(std::string_view t, char open, char close) {
  return t.size() >= 2 && t.front() == open && t.back() == close &&
         find_matching_delimiter(t, 0, open, close) == t.size() - 1;
}

// An object whose only entry is kXmlListKey holding an array; the writer expands such a value into
// repeated members or into none, so object() has to know when one was written.
bool is_xml_list(const Value& v) {
  if (!v.is_object() || v.object_map().size() != 1) return false;
  const auto& entry = v.object_map()[0];
  return entry.first == kXmlListKey && entry.second.is_array();
}

// All four members are references, so a renderer must not outlive the output string, payload,
// scope or options it was built with.
class FastRenderer {
 public:
  FastRenderer(std::string& out, const Value& payload, const Scope& scope, const JsonOutputOptions& options)
      : out_(out), payload_(payload), scope_(scope), options_(options) {}

  // The stack check comes first because nested literals recurse through object() and array() back
  // into render. Wrapping parentheses are stripped only for the literal test: "({a: 1})" is
  // written as an object, while a non-literal keeps its parentheses for the evaluator.
  Status render(std::string_view text) {
    KOLM_CHECK(check_stack("JSON output"));
    std::string_view t = trim(text);
    std::string_view inner = strip_wrapping_parens(t);
    if (is_full_literal(inner, '{', '}')) return object(inner);
    if (is_full_literal(inner, '[', ']')) return array(inner);
    // Anything else is exactly what the general path does with this text.
    Value v = KOLM_TRY(evaluate_expression_scoped(t, payload_, scope_));
    return write_json_value_compact(out_, v, options_);
  }

 private:
  // Byte range [begin, end) of one member's text in out_, without its leading comma; begin == end
  // marks a member that wrote nothing.
  struct Member {
    std::string key;
    std::size_t begin;
    std::size_t end;
  };

  Status object(std::string_view literal) {
    std::string_view inner = trim(literal.substr(1, literal.size() - 2));
    out_.push_back('{');
    // Sorting rewrites everything after this position, which is just past the '{'.
    const std::size_t start = out_.size();
    std::vector<Member> members;
    bool xml_list_member = false;
    bool written = false;
    if (!inner.empty()) {
      // The evaluator's entry splitting, so entries written one per line
      // are read the same way.
      auto entries = split_object_entries(inner);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string_view entry = trim(entries[i]);
        if (entry.empty()) {
          // A trailing comma leaves an empty last entry, which is allowed; an empty entry anywhere
          // else is an error.
          if (i + 1 == entries.size()) break;
          return parse_error("empty object entry");
        }
        // The condition is evaluated in the payload's scope; a false one drops the entry, and a
        // true one leaves only the part cond->first holds to be written.
        if (auto cond = conditional_entry(entry)) {
          Value condition = KOLM_TRY(evaluate_expression_scoped(cond->second, payload_, scope_));
          if (!truthy(condition)) continue;
          entry = cond->first;
        }
        auto colon = split_top_level_char(entry, ':');
        // Without a ':' the entry is a spread, whose members only the
        // evaluator knows.
        if (!colon) return decline("object spread");
        std::string_view value_text = trim(colon->second);
        if (value_text.empty()) return parse_error("object entry missing value in " + std::string(entry));
        std::string key = KOLM_TRY(evaluate_object_key(trim(colon->first), payload_, scope_));
        // A literal holding a reserved key builds a marker, which the writer
        // reads differently from an ordinary object.
        if (key.starts_with("__kolm_")) return decline("reserved key " + key);

        // before includes the comma and begin does not, so a member's range has no comma and the
        // sorted rewrite can add its own separators.
        const std::size_t before = out_.size();
        if (written) out_.push_back(',');
        const std::size_t begin = out_.size();
        std::string_view value_inner = strip_wrapping_parens(value_text);
        // Nested literals are rendered recursively right after the key. Any other value goes
        // through the writer's member routine, which may write several members for one XML list,
        // or none.
        if (is_full_literal(value_inner, '{', '}') || is_full_literal(value_inner, '[', ']')) {
          append_key(key);
          KOLM_CHECK(render(value_inner));
        } else {
          Value v = KOLM_TRY(evaluate_expression_scoped(value_text, payload_, scope_));
          xml_list_member = xml_list_member || is_xml_list(v);
          KOLM_CHECK(write_json_member_compact(out_, key, v, options_));
        }
        // Nothing was written, so the comma goes too and written stays unchanged, keeping the next
        // member from getting a leading comma.
        if (out_.size() == begin) {
          out_.resize(before);  // an empty XML list writes no member
          members.push_back({std::move(key), before, before});
        } else {
          written = true;
          members.push_back({std::move(key), begin, out_.size()});
        }
      }
    }

    // Sorting indices stably places equal keys next to each other, so one pass over neighbours
    // finds a repeat: keys b, a, b give order 1, 0, 2, and entries 0 and 2 match.
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].key < members[b].key; });
    bool repeated = false;
    for (std::size_t i = 1; i < order.size() && !repeated; ++i)
      repeated = members[order[i - 1]].key == members[order[i]].key;

    // With a repeated key the evaluator builds a duplicate-key object, which
    // is written pair by pair in literal order and without the XML list
    // expansion of ordinary members.
    if (repeated && xml_list_member) return decline("repeated key with an XML list value");
    // The sort runs only with two or more members and no repeated key. Each non-empty range is
    // copied in key order and joined with commas; an XML list that expanded into several members
    // moves as one block.
    if (options_.sort_keys && !repeated && members.size() > 1) {
      std::string sorted;
      sorted.reserve(out_.size() - start);
      for (std::size_t i : order) {
        const Member& m = members[i];
        if (m.begin == m.end) continue;
        if (!sorted.empty()) sorted.push_back(',');
        sorted.append(out_, m.begin, m.end - m.begin);
      }
      out_.resize(start);
      out_ += sorted;
    }
    out_.push_back('}');
    return {};
  }

  // Same trailing-comma and conditional rules as object(); each element is rendered recursively
  // through render.
  Status array(std::string_view literal) {
    std::string_view inner = trim(literal.substr(1, literal.size() - 2));
    out_.push_back('[');
    if (!inner.empty()) {
      auto elements = split_top_level(inner, ',');
      bool first = true;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        std::string_view element = trim(elements[i]);
        if (element.empty()) {
          if (i + 1 == elements.size()) break;
          return parse_error("empty array entry");
        }
        if (auto cond = conditional_entry(element)) {
          Value condition = KOLM_TRY(evaluate_expression_scoped(cond->second, payload_, scope_));
          if (!truthy(condition)) continue;
          element = cond->first;
        }
        if (!first) out_.push_back(',');
        first = false;
        KOLM_CHECK(render(element));
      }
    }
    out_.push_back(']');
    return {};
  }

  // The key is quoted and escaped with ensure_ascii like every other string, followed by ':' with
  // no space because the output is compact.
  void append_key(std::string_view key) {
    out_ += render_json_string(key, options_.ensure_ascii);
    out_.push_back(':');
  }

  std::string& out_;
  const Value& payload_;
  const Scope& scope_;
  const JsonOutputOptions& options_;
};

}  // namespace

// The output is returned only on success, so a declined or failed render never hands back partial
// text; one StackGuard covers the whole recursive render.
Result<std::string> render_json_compact_expression(std::string_view text, const Value& payload, const Scope& scope,
                                                   const JsonOutputOptions& options) {
  if (options.indent) return decline("indented output");
  StackGuard guard;
  std::string out;
  FastRenderer renderer(out, payload, scope, options);
  KOLM_CHECK(renderer.render(text));
  return out;
}

}  // namespace kolm
