/*
 * Writes Value trees as JSON, compact or indented, into a string owned by the caller.
 * Writer::value unwraps metadata, may stream unread outside data through the nested Stream sink,
 * and otherwise switches on the value's kind. Arrays and objects share Container, begin_item,
 * begin_member and close, which place the commas, line breaks and indentation, and Stream calls
 * the same helpers so streamed and built data come out alike. Every item checks the output size
 * against kMaxValueBytes. The free functions read the output directive's options and wrap the
 * writer for compact, indented and single-member output.
 */
#include "formats/json_writer.hpp"

#include "value/text.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <vector>

#include "core/interrupt.hpp"
#include "core/stack_guard.hpp"
#include "formats/mime.hpp"
#include "syntax/text.hpp"
#include "value/byte_codecs.hpp"
#include "value/limits.hpp"
#include "value/markers.hpp"
#include "value/temporal_markers.hpp"

namespace kolm {
namespace {

class Writer {
 public:
  // unit_ is the number of spaces per level; it is 0 in compact mode, where new_line is never
  // reached, and an indent of 0 gives line breaks with no spaces.
  Writer(std::string& out, const JsonOutputOptions& options, bool pretty)
      : out_(out), options_(options), pretty_(pretty), unit_(pretty ? options.indent.value_or(0) : 0) {}

  // A container being written; `level` is the indentation of its opening line.
  struct Container {
    std::size_t level;
    // Decides whether a comma comes before the next item and whether close needs a line break, so
    // an empty container stays "[]" or "{}".
    bool first = true;
  };

  // Metadata wrappers are peeled off one after another until one has no wrapped value. When
  // streaming reports Unable, the value is written from its kind as usual.
  Status value(const Value& root, std::size_t level) {
    KOLM_CHECK(check_stack("JSON output"));
    KOLM_CHECK(poll_interrupt());
    const Value* v = &root;
    while (v->is(Mark::Metadata)) {
      const Value* wrapped = metadata_wrapped_value(*v);
      if (wrapped == nullptr) break;
      v = wrapped;
    }
    // Outside data nobody has read is written from where it lies (sorted
    // keys need every key first, so those read it).
    if (!options_.sort_keys && v->unread()) {
      Stream stream(*this, level);
      switch (v->stream_unread(stream)) {
        case Streamed::Done: return {};
        case Streamed::Stopped: return std::move(stream.status);
        case Streamed::Unable: break;
      }
    }
    switch (v->kind()) {
      case Kind::Null: out_ += "null"; return {};
      case Kind::Bool: out_ += v->as_bool() ? "true" : "false"; return {};
      // The number's stored text is written verbatim, so a number read from JSON keeps its
      // original form.
      case Kind::Number: out_ += v->number_text(); return {};
      case Kind::String: string(v->str()); return {};
      case Kind::Array: {
        Container c{level};
        out_.push_back('[');
        for (const Value& item : v->array_items()) {
          KOLM_CHECK(begin_item(c));
          KOLM_CHECK(value(item, level + 1));
        }
        return close(c, ']');
      }
      case Kind::Object: return object(*v, level);
      case Kind::Function: return runtime_error("the JSON writer cannot write a function value", kTypeMismatch);
      case Kind::Binary: {
        // Base64 keeps every byte (text decoding would lose the invalid
        // ones), and its alphabet never needs escaping.
        Bytes bytes = KOLM_TRY(binary_bytes(*v));
        out_.push_back('"');
        out_ += KOLM_TRY(to_base64(bytes.view()));
        out_.push_back('"');
        return {};
      }
      case Kind::Temporal:
        if (auto temporal = temporal_from_value(*v)) string(temporal->text);
        else out_ += "null";
        return {};
      case Kind::Period:
        if (auto period = period_from_value(*v)) string(period_to_string(*period));
        else out_ += "null";
        return {};
      case Kind::NonFinite: out_ += "null"; return {};
      // Written as the string "/pattern/"; a regex value without a pattern writes nothing at all.
      case Kind::Regex:
        if (const std::string* pattern = regex_pattern(*v)) string("/" + *pattern + "/");
        return {};
    }
    return {};
  }

  // An XML list under a key becomes either one member holding an array (duplicate_key_as_array) or
  // one member per item under the same key: the list [1, 2] under "a" gives "a":[1,2] or
  // "a":1,"a":2. An empty list with the option off writes nothing.
  Status member(Container& c, std::string_view key, const Value& v) {
    const std::size_t level = c.level + 1;
    if (const Array* list = xml_list_array(v)) {
      if (options_.duplicate_key_as_array) {
        KOLM_CHECK(begin_member(c, key));
        return collapsed_array(*list, level);
      }
      for (const Value& item : *list) {
        KOLM_CHECK(begin_member(c, key));
        KOLM_CHECK(value(collapse_xml_like_value(item), level));
      }
      return {};
    }
    KOLM_CHECK(begin_member(c, key));
    return value(v, level);
  }

 private:
  // Stream: the same layout for data handed over piece by piece.
  class Stream final : public PlainSink {
   public:
    Stream(Writer& writer, std::size_t level) : w_(writer), base_(level) {}
    bool null() override { return start() && put("null"); }
    bool boolean(bool b) override { return start() && put(b ? "true" : "false"); }
    bool number(std::string_view text) override { return start() && put(text); }
    bool string(std::string_view text) override {
      if (!start()) return false;
      w_.string(text);
      return true;
    }
    bool begin_list() override { return open('['); }
    bool end_list() override { return shut(']'); }
    bool begin_object() override { return open('{'); }
    // The key goes to the innermost open container, which must be an object.
    bool key(std::string_view key) override { return ok(w_.begin_member(open_.back(), key)); }
    bool end_object() override { return shut('}'); }

    Status status;

   private:
    bool ok(Status s) {
      if (s.ok()) return true;
      status = std::move(s);
      return false;
    }
    bool put(std::string_view text) {
      w_.out_ += text;
      return true;
    }
    // A value inside a list is an item; inside an object its key began it.
    bool start() { return open_.empty() || in_object_.back() || ok(w_.begin_item(open_.back())); }
    bool open(char bracket) {
      // The walk holds what it hands over, so the check's signal handlers
      // may run between two pieces.
      if (!start() || !ok(check_stack("JSON output")) || !ok(poll_interrupt())) return false;
      // The outermost container takes the level Writer::value was called with, and each nested one
      // goes one level deeper.
      open_.push_back(Container{open_.empty() ? base_ : open_.back().level + 1});
      in_object_.push_back(bracket == '{');
      w_.out_.push_back(bracket);
      return true;
    }
    bool shut(char bracket) {
      // Copied out before popping, because close needs the container's level and first flag.
      Container c = open_.back();
      open_.pop_back();
      in_object_.pop_back();
      return ok(w_.close(c, bracket));
    }

    Writer& w_;
    std::size_t base_;
    std::vector<Container> open_;
    std::vector<bool> in_object_;
  };

  void string(std::string_view s) { write_json_string(out_, s, options_.ensure_ascii); }

  // Three paths: an XML list wrapper is written as a plain array, a duplicate-key object writes
  // every pair, and an ordinary map writes its members in stored or sorted order, each through
  // member().
  Status object(const Value& v, std::size_t level) {
    const ObjectMap& map = v.object_map();
    if (const Array* list = xml_list_array(v)) return collapsed_array(*list, level);
    if (auto pairs = duplicate_object_pairs(v)) {
      // Every pair: repeated keys are written repeatedly, in their order, or
      // by key (stable) with sort_keys.
      if (options_.sort_keys)
        std::stable_sort(pairs->begin(), pairs->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      Container c{level};
      out_.push_back('{');
      for (const auto& [k, item] : *pairs) {
        KOLM_CHECK(begin_member(c, k));
        KOLM_CHECK(value(item, level + 1));
      }
      return close(c, '}');
    }
    Container c{level};
    out_.push_back('{');
    // A metadata wrapper's own entries are not members.
    const bool marked = v.mark() != Mark::None;
    auto skipped = [&](const std::string& key) { return marked && is_bookkeeping_entry(v, key); };
    if (options_.sort_keys) {
      std::vector<std::size_t> order(map.size());
      std::iota(order.begin(), order.end(), 0);
      // std::string compares bytes as unsigned char, so this is UTF-8 byte order.
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return map[a].first < map[b].first; });
      for (std::size_t i : order)
        if (!skipped(map[i].first)) KOLM_CHECK(member(c, map[i].first, map[i].second));
    } else {
      for (const auto& [key, item] : map)
        if (!skipped(key)) KOLM_CHECK(member(c, key, item));
    }
    return close(c, '}');
  }

  // Every item is first collapsed with collapse_xml_like_value, both for a bare XML list value and
  // for one under a key.
  Status collapsed_array(const Array& list, std::size_t level) {
    Container c{level};
    out_.push_back('[');
    for (const Value& item : list) {
      KOLM_CHECK(begin_item(c));
      KOLM_CHECK(value(collapse_xml_like_value(item), level + 1));
    }
    return close(c, ']');
  }

  // The size check runs before the comma, so output that has already grown past kMaxValueBytes
  // fails at the next item.
  Status begin_item(Container& c) {
    // The text is a value the script makes, under the same budget.
    if (out_.size() > kMaxValueBytes) return check_text_size("JSON output", out_.size());
    if (!c.first) out_.push_back(',');
    c.first = false;
    return pretty_ ? new_line(c.level + 1) : Status();
  }

  Status begin_member(Container& c, std::string_view key) {
    KOLM_CHECK(begin_item(c));
    string(key);
    out_ += pretty_ ? ": " : ":";
    return {};
  }

  // The closing bracket goes on its own line only when something was written inside.
  Status close(Container& c, char bracket) {
    if (pretty_ && !c.first) KOLM_CHECK(new_line(c.level));
    out_.push_back(bracket);
    return {};
  }

  // Example: unit 2 at level 3 adds a line break and 6 spaces. The level > kMaxValueBytes / unit_
  // test runs first so that level * unit_ cannot overflow.
  Status new_line(std::size_t level) {
    // Indentation grows with depth times the indent unit; a huge unit must
    // end in an error rather than an allocation failure.
    if (unit_ != 0 && (level > kMaxValueBytes / unit_ || out_.size() + level * unit_ > kMaxValueBytes))
      return invalid_json("indented JSON output larger than 1 GiB");
    out_.push_back('\n');
    out_.append(level * unit_, ' ');
    return {};
  }

  std::string& out_;
  const JsonOutputOptions& options_;
  bool pretty_;
  std::size_t unit_;
};



// "false" means no indentation (an empty optional). Otherwise one optional leading '+' followed
// only by digits: "+4" gives 4, while "-1", "4x", "" and values too large for size_t are rejected.
// "0" gives indented output with no spaces.
Result<std::optional<std::size_t>> parse_indent(std::string_view value) {
  if (value == "false") return std::optional<std::size_t>();
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::size_t n = 0;
  bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), is_ascii_digit);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (!all_digits || ec != std::errc() || ptr != digits.data() + digits.size())
    return unsupported("JSON indent " + std::string(value));
  return std::optional<std::size_t>(n);
}

}  // namespace

// Only the exact spellings true/True and false/False are accepted; anything else is an error
// naming the option.
Result<bool> parse_bool_option(std::string_view value, std::string_view name) {
  if (value == "true" || value == "True") return true;
  if (value == "false" || value == "False") return false;
  return unsupported("Boolean output option " + std::string(name) + "=" + std::string(value));
}

// Word 0 is skipped, so "with binary" counts only after the first word.
bool json_with_binary(std::string_view directive) {
  std::vector<std::string_view> words = white_space_words(directive);
  for (std::size_t i = 1; i + 1 < words.size(); ++i)
    if (words[i] == "with" && words[i + 1] == "binary") return true;
  return false;
}

// A directive that is not JSON returns default options without error. The first word, the MIME
// type, is dropped, and each option may be written key=value, key= value or key = value; "with
// binary" and "with json" are skipped.
Result<JsonOutputOptions> json_output_options(std::string_view directive) {
  JsonOutputOptions options;
  auto mime = output_mime(directive);
  if (!mime || (*mime != "application/json" && *mime != "json")) return options;
  std::vector<std::string_view> words = white_space_words(directive);
  words.erase(words.begin());

  // Every word is read before any value is judged, so a malformed word
  // fails the directive even after a bad value.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  std::size_t i = 0;
  while (i < words.size()) {
    std::string_view word = words[i];
    if (word == "with" && i + 1 < words.size() && (words[i + 1] == "binary" || words[i + 1] == "json")) {
      i += 2;
      continue;
    }
    std::size_t eq = word.find('=');
    if (eq != std::string_view::npos) {
      if (eq + 1 == word.size()) {
        // "indent=" as the last word has no value to take.
        if (i + 1 >= words.size()) return unsupported("JSON output option " + std::string(word));
        pairs.emplace_back(word.substr(0, eq), words[i + 1]);
        i += 2;
      } else {
        pairs.emplace_back(word.substr(0, eq), word.substr(eq + 1));
        i += 1;
      }
    } else if (i + 2 < words.size() && words[i + 1] == "=") {
      pairs.emplace_back(word, words[i + 2]);
      i += 3;
    } else {
      return unsupported("JSON output option " + std::string(word));
    }
  }
  // Quotes around a value are removed before it is judged. An unknown key is an error, and a later
  // pair for the same key overrides an earlier one.
  for (auto [key, raw] : pairs) {
    std::string_view value = strip_quotes(raw);
    if (key == "indent") {
      options.indent = KOLM_TRY(parse_indent(value));
    } else if (key == "sort_keys") {
      options.sort_keys = KOLM_TRY(parse_bool_option(value, key));
    } else if (key == "ensure_ascii") {
      options.ensure_ascii = KOLM_TRY(parse_bool_option(value, key));
    } else if (key == "duplicateKeyAsArray") {
      options.duplicate_key_as_array = KOLM_TRY(parse_bool_option(value, key));
    } else {
      return unsupported("JSON output option " + std::string(key));
    }
  }
  return options;
}

std::string render_json_string(std::string_view text, bool ensure_ascii) {
  std::string out;
  // Two extra bytes for the surrounding quotes.
  out.reserve(text.size() + 2);
  write_json_string(out, text, ensure_ascii);
  return out;
}

// ASCII bytes are copied as they are; each non-ASCII sequence is decoded and written as a code
// point escape, and decode_utf8 reports how many bytes it used.
std::string escape_non_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t width = 1;
    append_code_point_escape(out, decode_utf8(text, i, width));
    i += width;
  }
  return out;
}


Status write_json_value_compact(std::string& out, const Value& value, const JsonOutputOptions& options) {
  Writer writer(out, options, false);
  return writer.value(value, 0);
}

Status write_json_value_indented(std::string& out, const Value& value, const JsonOutputOptions& options) {
  Writer writer(out, options, true);
  return writer.value(value, 0);
}

// The Container is new with first set, so the member is written with no leading comma; the caller
// places commas itself, as the fast path does.
Status write_json_member_compact(std::string& out, std::string_view key, const Value& value,
                                 const JsonOutputOptions& options) {
  Writer writer(out, options, false);
  Writer::Container c{0};
  return writer.member(c, key, value);
}

// One StackGuard covers the whole write, and any indent value, 0 included, selects the indented
// writer.
Result<std::string> render_json_value(const Value& value, const JsonOutputOptions& options) {
  StackGuard guard;
  std::string out;
  if (options.indent) {
    KOLM_CHECK(write_json_value_indented(out, value, options));
  } else {
    KOLM_CHECK(write_json_value_compact(out, value, options));
  }
  return out;
}

}  // namespace kolm
