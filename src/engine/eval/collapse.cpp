/*
 * Collapses XML-shaped values to their content. A loop strips metadata wrappers, replaces a
 * one-key list object by its first item, and returns a text node's #text, until none of these
 * shapes matches.
 */
#include "eval/collapse.hpp"

#include "value/markers.hpp"

namespace kolm {
namespace {

// A text node: "#text" beside attributes (and metadata) only.
const Value* text_node_text(const Value& v) {
  if (!v.is_object()) return nullptr;
  const Value* text = nullptr;
  for (const auto& [key, item] : v.object_map()) {
    if (key == "#text") {
      text = &item;
    } else if (!(key.starts_with('@') || key == kMetadataKey)) {
      // Any key other than #text, an @ attribute or metadata means the object is not a text node.
      return nullptr;
    }
  }
  return text;
}

const Value* xml_list_array(const Value& v) {
  // An object holding the list key beside other keys is left as it is.
  if (!v.is_object() || v.object_map().size() != 1) return nullptr;
  const Value* list = v.find(kXmlListKey);
  return list != nullptr && list->is_array() ? list : nullptr;
}

}  // namespace

std::optional<Value> unwrap_metadata_value(const Value& value) {
  if (const Value* wrapped = metadata_wrapped_value(value)) return *wrapped;
  return std::nullopt;
}

Value collapse_xml_like_value(const Value& value) {
  // Each step only moves inward, so a loop replaces the recursion.
  const Value* v = &value;
  for (;;) {
    if (const Value* wrapped = metadata_wrapped_value(*v)) {
      v = wrapped;
    } else if (const Value* list = xml_list_array(*v)) {
      // An empty list collapses to a default Value, not to the list.
      if (list->array_items().empty()) return Value();
      v = &list->array_items().front();
    } else if (const Value* text = text_node_text(*v)) {
      return *text;
    } else {
      return *v;
    }
  }
}

}  // namespace kolm
