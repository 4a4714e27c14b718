/*
 * Turns values into text: JSON string literals with escapes, compact JSON, the plain string a
 * value coerces to, and key-sorted texts. compact_json, stable_marker and equality_key all go
 * through write_walk; they differ only in whether object entries are sorted by key and whether
 * keys are quoted. Kinds with fields are written as the plain form that marker_object gives them.
 * Diagnostic text and type-mismatch errors build on compact_json, cut to a fixed length.
 */
#include "value/text.hpp"

#include <algorithm>
#include <deque>
#include <numeric>
#include <vector>

#include "core/utf8.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"

namespace kolm {
namespace {

// Lowercase hex digits, indexed by a nibble value from 0 to 15.
constexpr char kHex[] = "0123456789abcdef";

void write_scalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Kind::Number: out += v.number_text(); break;
    case Kind::String: write_json_string(out, v.str()); break;
    // Any kind not listed here adds no text.
    default: break;
  }
}

// Containers are walked with an explicit stack: a value of any depth is
// written without recursion.
struct WalkFrame {
  const Value* value;
  // Index of the next element or entry to write; once it equals the container size, the container
  // is closed.
  std::size_t next = 0;
  std::vector<std::size_t> order;  // sorted entry order, stable_marker only
};

template <bool kStable, bool kQuoteKeys = false>
void write_walk(std::string& out, const Value& root) {
  std::vector<WalkFrame> stack;
  // A deque keeps earlier elements in place on emplace_back, so frame pointers into it stay valid
  // while later special values are added.
  std::deque<Value> shown;  // the plain forms of special kinds, kept while walked
  auto open = [&](const Value& given) {
    const Value* shown_as = &given;
    if (has_fields(given.kind())) shown_as = &shown.emplace_back(marker_object(given));
    const Value& v = *shown_as;
    if (v.is_array()) {
      out.push_back('[');
      stack.push_back({&v});
    } else if (v.is_object()) {
      out.push_back('{');
      WalkFrame frame{&v};
      if constexpr (kStable) {
        const auto& m = v.object_map();
        frame.order.resize(m.size());
        std::iota(frame.order.begin(), frame.order.end(), 0);
        // A stable sort keeps entries with equal keys in their first order: keys b, a, b at
        // indices 0, 1, 2 give the order 1, 0, 2.
        std::stable_sort(frame.order.begin(), frame.order.end(),
                         [&](std::size_t a, std::size_t b) { return m[a].first < m[b].first; });
      }
      stack.push_back(std::move(frame));
    } else {
      write_scalar(out, v);
    }
  };
  open(root);
  while (!stack.empty()) {
    // This reference is used only before open pushes a frame, since push_back may move the stack
    // storage; the next pass reads stack.back() again.
    WalkFrame& frame = stack.back();
    const Value& v = *frame.value;
    if (v.is_array()) {
      const auto& items = v.array_items();
      if (frame.next == items.size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      // A comma goes before every element except the first.
      if (frame.next > 0) out.push_back(',');
      open(items[frame.next++]);
    } else {
      const auto& m = v.object_map();
      if (frame.next == m.size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (frame.next > 0) out.push_back(',');
      std::size_t i = frame.next++;
      if constexpr (kStable) {
        const auto& entry = m[frame.order[i]];
        if constexpr (kQuoteKeys) {
          write_json_string(out, entry.first);
        } else {
          // Keys are written bare, so the output of stable_marker has no quotes or escapes around
          // keys.
          out += entry.first;
        }
        out.push_back(':');
        open(entry.second);
      } else {
        // Without sorting, entries keep their stored order and keys are always quoted.
        write_json_string(out, m[i].first);
        out.push_back(':');
        open(m[i].second);
      }
    }
  }
}

}  // namespace

static void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out.push_back(kHex[(unit >> 12) & 15]);
  out.push_back(kHex[(unit >> 8) & 15]);
  out.push_back(kHex[(unit >> 4) & 15]);
  out.push_back(kHex[unit & 15]);
}

void append_code_point_escape(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    c -= 0x10000;
    append_u_escape(out, 0xD800 + (c >> 10));
    append_u_escape(out, 0xDC00 + (c & 0x3FF));
  } else {
    append_u_escape(out, c);
  }
}

void write_json_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out.push_back('"');
  // run marks the first byte not yet copied; bytes that need no escape are copied in one append
  // when an escape or the end of the text is reached.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes of 0x80 and above pass through as they are unless ensure_ascii is set.
    if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x80 || !ensure_ascii)) {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (c >= 0x80) {
      std::size_t width = 1;
      // The UTF-8 sequence is decoded and escaped, and i moves past the width that decode_utf8
      // reports.
      append_code_point_escape(out, decode_utf8(s, i, width));
      i += width;
      run = i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void write_compact_json(std::string& out, const Value& value) { write_walk<false>(out, value); }

std::string compact_json(const Value& value) {
  std::string out;
  write_compact_json(out, value);
  return out;
}

// Metadata wrappers are peeled off, layer by layer, before the kind is read; null gives an empty
// string.
std::string as_dataweave_string(const Value& outer) {
  const Value* inner = &outer;
  while (const Value* wrapped = metadata_wrapped_value(*inner)) inner = wrapped;
  const Value& value = *inner;
  switch (value.kind()) {
    case Kind::Null: return {};
    case Kind::Bool: return value.as_bool() ? "true" : "false";
    case Kind::Number: return value.number_text();
    case Kind::String: return value.str();
    default: break;
  }
  // A binary is its bytes read as UTF-8, as a coercion to String reads them;
  // dates and periods are their text; other kinds their compact form.
  if (value.is(Kind::Binary)) {
    auto text = written_text(value);
    // Bytes that cannot be read as text give an empty string.
    return text.ok() ? std::move(text).value() : std::string();
  }
  if (has_fields(value.kind())) {
    Value shown = marker_object(value);
    if (shown.is_string()) return shown.str();
  }
  return compact_json(value);
}

std::string stable_marker(const Value& value) {
  std::string out;
  write_walk<true>(out, value);
  return out;
}

std::string equality_key(const Value& value) {
  std::string out;
  write_walk<true, true>(out, value);
  return out;
}

std::string diagnostic_text(const Value& value) {
  constexpr std::size_t kMax = 120;
  std::string text = compact_json(value);
  if (text.size() > kMax) {
    // The cut is made at a UTF-8 character start found by utf8_char_start, so no multi-byte
    // character is split, and "..." is added.
    text.resize(utf8_char_start(text, kMax));
    text += "...";
  }
  return text;
}

std::string diagnostic_list(std::span<const Value> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += diagnostic_text(values[i]);
  }
  return out;
}

// With what "f" and expected "Number", the message reads "f expects Number, got " followed by the
// kind name and the value's diagnostic text in parentheses; an empty what gives "expected Number,
// ..." instead.
DwError type_mismatch(std::string_view what, std::string_view expected, const Value& got) {
  std::string message(what);
  message += what.empty() ? "expected " : " expects ";
  message += expected;
  message += ", got ";
  message += kind_name(got.kind());
  message += " (" + diagnostic_text(got) + ")";
  return runtime_error(std::move(message), kTypeMismatch);
}

}  // namespace kolm
