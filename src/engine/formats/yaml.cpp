/*
 * Reads YAML text into Values and writes Values back as YAML, both through libyaml's event
 * interface. YamlReader pulls parser events one at a time and builds values recursively in node().
 * peek_end can put one event back, so a collection can tell when it has ended. Anchors are kept
 * per document together with the number of aliases they stand for, which lets alias expansion be
 * capped. Plain scalars are typed by plain_scalar and quoted ones stay text, while YamlWriter
 * emits events into a string and quotes any text that a reader would take for another type.
 */
#include "formats/yaml.hpp"

#include <yaml.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "core/interrupt.hpp"
#include "formats/json_reader.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/temporal_markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// An alias may stand for a large value; past this many expansions a
// document is refused, so a file of nested aliases cannot exhaust memory.
constexpr std::size_t kMaxAliasExpansions = 10000;

// A mapping key that is not a string stands for its JSON text. Keys nested
// in keys escape each other's text, doubling it per level, and aliases can
// repeat a large value: such a key is refused before its text is written.
constexpr std::size_t kMaxKeyTextBytes = std::size_t{1} << 20;

// key_text_fits(key): whether the JSON text of key stays within
// kMaxKeyTextBytes, counted generously (every string byte as escaped to a
// \u sequence); the walk stops as soon as it does not, so it costs at most
// the budget.
bool key_text_fits(const Value& key) {
  // spend refuses any charge larger than what remains, so the subtraction never wraps around.
  std::size_t budget = kMaxKeyTextBytes;
  auto spend = [&](std::size_t bytes) {
    if (bytes > budget) return false;
    budget -= bytes;
    return true;
  };
  // An explicit stack instead of recursion; the order of the walk does not matter because only a
  // total is counted.
  std::vector<const Value*> pending{&key};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    // Each value is charged 8 bytes of punctuation plus 6 per byte of its text, so the string "ab"
    // costs 8 + 12 = 20; arrays and objects pay 8 and then their members.
    if (!spend(8 + 6 * (v->is_string() ? v->str().size() : v->is_number() ? v->number_text().size() : 0)))
      return false;
    if (v->is_array()) {
      for (const Value& item : v->array_items()) pending.push_back(&item);
    } else if (v->is_object()) {
      for (const auto& [name, item] : v->object_map()) {
        // Member names are charged like strings, since they appear as quoted JSON keys.
        if (!spend(8 + 6 * name.size())) return false;
        pending.push_back(&item);
      }
    }
  }
  return true;
}

bool is_digits(std::string_view s) {
  // An empty view is not digits, so a lone "+" or "-" left after stripping a sign is not taken as
  // an integer.
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// A plain scalar read by the core schema: null, booleans, numbers (their
// text kept when it is a JSON number), else text.
Value plain_scalar(std::string_view text) {
  // An empty plain scalar, as in "a:" with nothing after it, is null.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return Value();
  if (text == "true" || text == "True" || text == "TRUE") return Value::boolean(true);
  if (text == "false" || text == "False" || text == "FALSE") return Value::boolean(false);
  std::string_view unsigned_part = text;
  bool negative = false;
  if (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-')) {
    negative = unsigned_part[0] == '-';
    unsigned_part.remove_prefix(1);
  }
  // Leading zeros are dropped down to one digit: "007" gives 7, "+12" gives 12, and "-000" gives 0
  // rather than a negative zero.
  if (is_digits(unsigned_part)) {
    std::string_view digits = unsigned_part;
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    std::string out = (negative && digits != "0" ? "-" : "") + std::string(digits);
    return Value::number(std::move(out));
  }
  // Only text that starts like a number is tried. read_json keeps a JSON number's text exactly, so
  // "1.50" stays "1.50". Other forms go through parse_float_string, and a non-finite result falls
  // through to text.
  if (!text.empty() && (is_ascii_digit(text[0]) || text[0] == '-' || text[0] == '+' || text[0] == '.')) {
    if (auto read = read_json(text); read.ok() && read->is_number()) return *read;
    if (auto x = parse_float_string(text); x && std::isfinite(*x)) {
      auto n = number_result(*x);
      if (n.ok()) return *n;
    }
  }
  // Everything else, such as "yes", stays text.
  return Value::string(std::string(text));
}

class YamlReader {
 public:
  explicit YamlReader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // libyaml reads the text in place, so text must outlive the reader.
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~YamlReader() {
    // An event put back by peek_end that was never taken is still owned here.
    if (pending_) yaml_event_delete(&pending_event_);
    yaml_parser_delete(&parser_);
  }
  YamlReader(const YamlReader&) = delete;
  YamlReader& operator=(const YamlReader&) = delete;

  // Each document start clears the anchors, because anchors do not reach across documents. Then
  // one root node is read and its document end is consumed. No documents gives null, one gives
  // that value, and several give an array.
  Result<Value> read() {
    Array documents;
    for (;;) {
      yaml_event_t event;
      KOLM_CHECK(next(event));
      yaml_event_type_t type = event.type;
      // Only the type is needed, so the event is freed at once.
      yaml_event_delete(&event);
      if (type == YAML_STREAM_END_EVENT) break;
      if (type == YAML_DOCUMENT_START_EVENT) {
        anchors_.clear();
        documents.push_back(KOLM_TRY(node(0)));
        KOLM_CHECK(next(event));  // the document end
        yaml_event_delete(&event);
      }
    }
    if (documents.empty()) return Value();
    if (documents.size() == 1) return documents[0];
    return Value::array(std::move(documents));
  }

 private:
  // The next event: one put back by peek_end, else the parser's.
  Status next(yaml_event_t& event) {
    if (pending_) {
      // Ownership of the put-back event passes to the caller, who must delete it.
      event = pending_event_;
      pending_ = false;
      return {};
    }
    if (yaml_parser_parse(&parser_, &event)) return {};
    // libyaml's marks count from zero; the message shows them from one.
    std::string problem = parser_.problem ? parser_.problem : "invalid YAML";
    return parse_error(problem + " at line " + std::to_string(parser_.problem_mark.line + 1) + ", column " +
                       std::to_string(parser_.problem_mark.column + 1));
  }

  void remember(const unsigned char* anchor, const Value& value) {
    // A scalar anchor stands for one expansion; a later anchor with the same name replaces the
    // earlier one.
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = {value, 1};
  }

  Result<Value> node(int depth) {
    if (depth > kMaxJsonDepth) return parse_error("YAML nested too deeply");
    KOLM_CHECK(poll_interrupt());
    yaml_event_t event;
    KOLM_CHECK(next(event));
    // Frees the event on every return path.
    std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> owned(&event, yaml_event_delete);
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        std::string_view text(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        // Only plain scalars are typed; quoted and block scalars stay text, so '1' is the string
        // "1".
        Value v = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE ? plain_scalar(text)
                                                                     : Value::string(std::string(text));
        remember(event.data.scalar.anchor, v);
        return v;
      }
      case YAML_ALIAS_EVENT: {
        auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (found == anchors_.end())
          return parse_error("unknown YAML alias " + std::string(reinterpret_cast<const char*>(event.data.alias.anchor)));
        // An alias stands for its anchor's value and for every alias inside it.
        expansions_ += found->second.second;
        // Example: a list anchored after it held two aliases of scalar anchors is counted as 2 + 1
        // = 3, so each alias of that list adds 3 toward the cap.
        if (expansions_ > kMaxAliasExpansions) return parse_error("YAML document with too many aliases");
        return found->second.first;
      }
      case YAML_SEQUENCE_START_EVENT: {
        // The anchor name lives in the event's storage, so it is copied before the event is freed.
        std::string anchor = event.data.sequence_start.anchor ? reinterpret_cast<const char*>(event.data.sequence_start.anchor) : "";
        // Freed before the children are read, so nesting does not hold one event per level.
        owned.reset();
        const std::size_t before = expansions_;
        Array items;
        for (;;) {
          if (KOLM_TRY(peek_end(YAML_SEQUENCE_END_EVENT))) break;
          items.push_back(KOLM_TRY(node(depth + 1)));
        }
        Value v = Value::array(std::move(items));
        // The count is the expansions made inside the collection plus one for the alias itself.
        if (!anchor.empty()) anchors_[anchor] = {v, expansions_ - before + 1};
        return v;
      }
      case YAML_MAPPING_START_EVENT: {
        std::string anchor = event.data.mapping_start.anchor ? reinterpret_cast<const char*>(event.data.mapping_start.anchor) : "";
        owned.reset();
        const std::size_t before = expansions_;
        ObjectMap map;
        for (;;) {
          if (KOLM_TRY(peek_end(YAML_MAPPING_END_EVENT))) break;
          Value key = KOLM_TRY(node(depth + 1));
          Value item = KOLM_TRY(node(depth + 1));
          // Keys may be any node. A key that is not a string is stored as its text, which is sized
          // first so that a nested or aliased key cannot grow without bound.
          if (!key.is_string() && !key_text_fits(key))
            return parse_error("YAML mapping key longer than " + std::to_string(kMaxKeyTextBytes) + " bytes as text");
          map.set(key.is_string() ? key.str() : as_dataweave_string(key), std::move(item));
        }
        Value v = Value::object(std::move(map));
        if (!anchor.empty()) anchors_[anchor] = {v, expansions_ - before + 1};
        return v;
      }
      default:
        // Any other event where a node is expected is an error.
        return parse_error("unexpected YAML event");
    }
  }

  // Whether the next event ends the collection (consumed if so, else put back).
  Result<bool> peek_end(yaml_event_type_t end) {
    yaml_event_t event;
    KOLM_CHECK(next(event));
    if (event.type == end) {
      yaml_event_delete(&event);
      return true;
    }
    // Only one event can be held back; next() hands it out before parsing further.
    pending_event_ = event;
    pending_ = true;
    return false;
  }

  yaml_parser_t parser_;
  std::map<std::string, std::pair<Value, std::size_t>> anchors_;  // value, and the aliases it stands for
  std::size_t expansions_ = 0;
  bool pending_ = false;
  yaml_event_t pending_event_{};
};

// ---- writing ----

// Whether a reader would take the text for something other than text.
bool looks_typed(std::string_view s) {
  // An empty string would be read back as null, so it must be quoted.
  if (s.empty()) return true;
  for (std::string_view w : {"~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", ".inf",
                             "+.inf", "-.inf", ".Inf", "+.Inf", "-.Inf", ".INF", "+.INF", "-.INF", ".nan", ".NaN",
                             ".NAN"})
    if (s == w) return true;
  std::string_view body = s;
  // Safe to index, because s is not empty here.
  if (body[0] == '+' || body[0] == '-') body.remove_prefix(1);
  if (is_digits(body)) return true;
  // Hex, octal and binary prefixes such as "0x1F" are numbers to some readers.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) return true;
  // Finite float text such as "1e3" or "1.5"; the non-finite spellings are covered by the list
  // above.
  if (auto x = parse_float_string(s); x && std::isfinite(*x)) return true;
  return false;
}

// The sixteen words YAML 1.1 readers take for booleans.
bool yaml_1_1_word(std::string_view s) {
  // Quoting these keeps YAML 1.1 readers from turning them into booleans.
  for (std::string_view w : {"y", "Y", "n", "N", "yes", "Yes", "YES", "no", "No", "NO", "on", "On", "ON", "off", "Off",
                             "OFF"})
    if (s == w) return true;
  return false;
}

class YamlWriter {
 public:
  YamlWriter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &YamlWriter::sink, &out_);
    // Non-ASCII is written as is rather than escaped, and width -1 turns off line folding.
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_width(&emitter_, -1);
  }
  ~YamlWriter() { yaml_emitter_delete(&emitter_); }
  YamlWriter(const YamlWriter&) = delete;
  YamlWriter& operator=(const YamlWriter&) = delete;

  // libyaml needs this order: stream start, document start, one node, document end, stream end.
  // Implicit document markers let the emitter leave out "---" where it can.
  Result<std::string> document(const Value& value) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    KOLM_CHECK(emit(event));
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    KOLM_CHECK(emit(event));
    KOLM_CHECK(node(value, 0));
    yaml_document_end_event_initialize(&event, 1);
    KOLM_CHECK(emit(event));
    yaml_stream_end_event_initialize(&event);
    KOLM_CHECK(emit(event));
    return out_;
  }

 private:
  static int sink(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    // Returning 1 tells libyaml that the write succeeded.
    return 1;
  }

  Status emit(yaml_event_t& event) {
    if (yaml_emitter_emit(&emitter_, &event)) return {};
    return parse_error(std::string("Failed to render output as yaml: ") +
                       (emitter_.problem ? emitter_.problem : "emitter error"));
  }

  Status scalar(std::string_view text, bool plain_typed) {
    yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
    // plain_typed is set for null, booleans and numbers written by node. Text with a newline
    // becomes a literal block, and text that would read back typed is single-quoted. Otherwise
    // libyaml picks the style.
    if (!plain_typed) {
      if (text.find('\n') != std::string_view::npos) style = YAML_LITERAL_SCALAR_STYLE;
      else if (looks_typed(text) || yaml_1_1_word(text)) style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
    }
    yaml_event_t event;
    yaml_scalar_event_initialize(&event, nullptr, nullptr, reinterpret_cast<const yaml_char_t*>(text.data()),
                                 static_cast<int>(text.size()), 1, 1, style);
    return emit(event);
  }

  Status node(const Value& given, int depth) {
    if (depth > kMaxJsonDepth) return parse_error("Failed to render output as yaml: nested too deeply");
    KOLM_CHECK(poll_interrupt());
    const Value* v = &given;
    while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
    yaml_event_t event;
    switch (v->kind()) {
      case Kind::Null: return scalar("null", true);
      case Kind::Bool: return scalar(v->as_bool() ? "true" : "false", true);
      case Kind::Number: {
        const std::string& text = v->number_text();
        std::string_view digits = text;
        if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
        // Integer text is kept as is, for example "-42".
        if (is_digits(digits)) return scalar(text, true);
        auto x = parse_float_string(text);
        // Number text that does not give a finite double goes through the string path.
        if (!x || !std::isfinite(*x)) return scalar(text, false);
        std::string shown = format_double(*x);
        // Other numbers are reformatted, and a point is added when there is none, so a value
        // formatted as "5" is written "5.0" and reads back as a float.
        if (shown.find_first_of(".eE") == std::string::npos) shown += ".0";
        return scalar(shown, true);
      }
      case Kind::String: return scalar(v->str(), false);
      case Kind::Function: return runtime_error("the YAML writer cannot write a function value", kTypeMismatch);
      case Kind::Array: {
        yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_ANY_SEQUENCE_STYLE);
        KOLM_CHECK(emit(event));
        for (const Value& item : v->array_items()) KOLM_CHECK(node(item, depth + 1));
        yaml_sequence_end_event_initialize(&event);
        return emit(event);
      }
      case Kind::Object: {
        // An XML repeated-element list is written as a sequence of its items.
        if (const Array* items = xml_list_array(*v)) return node(Value::array(*items), depth);
        KeyValuePairs entries;
        // When an object carries repeated keys, all of its pairs are written in order.
        if (auto pairs = duplicate_object_pairs(*v)) entries = std::move(*pairs);
        else for (const auto& [k, item] : v->object_map()) entries.emplace_back(k, item);
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_ANY_MAPPING_STYLE);
        KOLM_CHECK(emit(event));
        for (const auto& [k, item] : entries) {
          // Keys go through the text path, so a key "true" is quoted.
          KOLM_CHECK(scalar(k, false));
          KOLM_CHECK(node(item, depth + 1));
        }
        yaml_mapping_end_event_initialize(&event);
        return emit(event);
      }
      default:
        // Other kinds are written as their text, quoted when they would read back typed.
        return scalar(KOLM_TRY(written_text(*v)), false);
    }
  }

  yaml_emitter_t emitter_;
  std::string out_;
};

}  // namespace

Result<Value> read_yaml(std::string_view text) { return YamlReader(text).read(); }

Result<std::string> write_yaml(const Value& given, const YamlWriteOptions& options) {
  // Any other skip_null_on value keeps every null.
  const bool arrays = options.skip_null_on == "arrays" || options.skip_null_on == "everywhere";
  const bool objects = options.skip_null_on == "objects" || options.skip_null_on == "everywhere";
  Value value = arrays || objects ? without_nulls(given, arrays, objects) : given;
  YamlWriter writer;
  std::string text = KOLM_TRY(writer.document(value));
  // libyaml ends the document with "...\n" after a plain root scalar; the
  // document marker lines are not part of the output.
  if (text.starts_with("--- ")) text.erase(0, 4);
  if (text.ends_with("...\n")) text.erase(text.size() - 4);
  // Makes sure the output always ends with a newline, then adds "---" only when a declaration is
  // requested.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return options.write_declaration ? "---\n" + text : text;
}

}  // namespace kolm
