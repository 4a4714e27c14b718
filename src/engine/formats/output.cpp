#include "formats/output.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "formats/csv.hpp"
#include "formats/json_writer.hpp"
#include "formats/markdown.hpp"
#include "formats/mime.hpp"
#include "formats/xml.hpp"
#include "formats/yaml.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

constexpr std::string_view kYamlNames[] = {"yml", "yaml", "text/yaml", "text/x-yaml", "application/yaml",
                                           "application/x-yaml"};
constexpr std::string_view kMarkdownNames[] = {"md", "markdown", "text/markdown", "text/x-markdown"};

const Value& unwrapped(const Value& value) {
  const Value* v = &value;
  while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
  return *v;
}

bool same(const Value& a, const Value& b) {
  return a.kind() == b.kind() && a.identity() == b.identity() && a.as_bool() == b.as_bool();
}

// A container being rebuilt: its source, the next child to visit, and the
// copy made once the first child changes (until then the source is shared).
struct Frame {
  explicit Frame(const Value* s) : source(s) {}
  const Value* source;
  std::size_t next = 0;
  Value result;
  bool changed = false;
};

// output_option_value(directive, name): the text after "name=", unquoted.
std::optional<std::string> output_option_value(std::string_view directive, std::string_view name) {
  for (std::string_view word : white_space_words(directive)) {
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=')
      return std::string(strip_quotes(word.substr(name.size() + 1)));
  }
  return std::nullopt;
}

Result<Value> csv_rule(const std::string& directive, const Value& value) {
  CsvOptions options;
  std::string columns;
  for (std::string_view word : white_space_words(directive)) {
    std::size_t eq = word.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = word.substr(0, eq);
    std::string text(strip_quotes(word.substr(eq + 1)));
    if (key == "separator" && !text.empty()) options.separator = text == "\\t" ? '\t' : text[0];
    if (key == "quote" && !text.empty()) options.quote = text[0];
    if (key == "header") options.header = text == "1" || text == "yes" || text == "true" || text == "True";
    if (key == "columns") columns = text;
  }
  return Value::string(KOLM_TRY(render_csv(value, options, columns)));
}

// One element: the single entry of a one-entry object, else the value
// under a root element (the root option, or "root").
Result<Value> xml_rule(const std::string& directive, const Value& value) {
  XmlWriteOptions options;
  std::optional<std::string> root;
  for (std::string_view word : white_space_words(directive)) {
    auto option = [&](std::string_view prefix) -> std::optional<std::string> {
      if (!word.starts_with(prefix)) return std::nullopt;
      return std::string(strip_quotes(word.substr(prefix.size())));
    };
    if (auto r = option("root=")) root = *r;
    if (auto close = option("inlineCloseOn=")) options.inline_close = *close != "none";
  }
  const Value& v = unwrapped(value);
  if (!root && v.is_object() && !v.is(Mark::XmlList) && v.object_map().size() == 1 && !duplicate_object_pairs(v)) {
    const auto& [key, entry] = v.object_map()[0];
    return Value::string(KOLM_TRY(render_xml_element(key, entry, options)));
  }
  return Value::string(KOLM_TRY(render_xml_element(root.value_or("root"), v, options)));
}

Result<Value> json_rule(const std::string& directive, const Value& value) {
  // With the binary writer a binary body is the document; the value's kind
  // decides, never what a string's text looks like.
  if (json_with_binary(directive) && unwrapped(value).is(Kind::Binary)) return unwrapped(value);
  JsonOutputOptions options = KOLM_TRY(json_output_options(directive));
  return Value::string(KOLM_TRY(render_json_value(value, options)));
}

}  // namespace

Value unwrap_metadata_output_value(const Value& value) {
  // Walked with an explicit stack, so any depth is unwrapped. Subtrees
  // without a wrapper are shared, not copied: most results have none, and
  // for them this returns the value itself.
  // Outside data (a value with an origin) holds no wrapper: it is not walked.
  const Value& root = unwrapped(value);
  if ((!root.is_array() && !root.is_object()) || root.origin() != nullptr) return root;
  std::vector<Frame> stack;
  stack.emplace_back(&root);
  Value finished;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Value& src = *frame.source;
    std::size_t count = src.is_array() ? src.array_items().size() : src.object_map().size();
    if (frame.next == count) {
      finished = frame.changed ? std::move(frame.result) : src;
      stack.pop_back();
      if (stack.empty()) break;
      Frame& parent = stack.back();
      std::size_t i = parent.next++;
      const Value& child = parent.source->is_array() ? parent.source->array_items()[i]
                                                     : parent.source->object_map()[i].second;
      if (same(finished, child)) continue;
      if (!parent.changed) {
        parent.result = *parent.source;
        parent.changed = true;
      }
      if (parent.result.is_array()) {
        parent.result.array_mut()[i] = std::move(finished);
      } else {
        *parent.result.object_mut().find_mut(parent.source->object_map()[i].first) = std::move(finished);
      }
      continue;
    }
    const Value& raw = src.is_array() ? src.array_items()[frame.next] : src.object_map()[frame.next].second;
    // A scalar is no wrapper and holds none.
    if (!raw.is_object() && !raw.is_array()) {
      ++frame.next;
      continue;
    }
    const Value& child = unwrapped(raw);
    if ((child.is_array() || child.is_object()) && child.origin() == nullptr) {
      stack.emplace_back(&child);  // invalidates `frame`
      continue;
    }
    // A scalar child only changes when it was wrapped.
    std::size_t i = frame.next++;
    if (&child == &raw) continue;
    if (!frame.changed) {
      frame.result = src;
      frame.changed = true;
    }
    if (frame.result.is_array()) {
      frame.result.array_mut()[i] = child;
    } else {
      *frame.result.object_mut().find_mut(src.object_map()[i].first) = child;
    }
  }
  return finished;
}

Result<Value> render_output_value(const std::optional<std::string>& directive, Value value, bool render) {
  // The value itself, not a document: metadata has no form in it.
  if (!render || !directive) return unwrap_metadata_output_value(value);
  auto mime = output_mime(*directive);
  if (!mime) return unwrap_metadata_output_value(value);
  const std::string& name = *mime;
  if (name == "application/json" || name == "json") return json_rule(*directive, value);
  if (name == "application/csv") return csv_rule(*directive, value);
  if (name == "application/xml") return xml_rule(*directive, value);
  if (one_of(name, kYamlNames)) {
    YamlWriteOptions options;
    if (auto skip = output_option_value(*directive, "skipNullOn")) options.skip_null_on = *skip;
    if (auto declaration = output_option_value(*directive, "writeDeclaration"))
      options.write_declaration = *declaration == "1" || *declaration == "yes" || *declaration == "true" || *declaration == "True";
    return Value::string(KOLM_TRY(write_yaml(value, options)));
  }
  if (one_of(name, kMarkdownNames)) {
    if (auto header = output_option_value(*directive, "header");
        header && *header != "1" && *header != "yes" && *header != "true" && *header != "True")
      return unsupported("Markdown writer requires header=true");
    return Value::string(KOLM_TRY(render_markdown_table(value, output_option_value(*directive, "columns").value_or(""))));
  }
  if (name == "plain" || name == "text/plain") {
    if (value.is_string()) return value;
    return type_mismatch("the plain text writer", "a String", value);
  }
  return unwrap_metadata_output_value(value);
}

}  // namespace kolm
