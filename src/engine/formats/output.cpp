#include "formats/output.hpp"

#include <string_view>

#include "formats/mime.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

bool contains_metadata(const Value& v, int budget) {
  if (budget <= 0) return true;  // too deep to prove clean: take the walking path
  if (v.is_array()) {
    for (const Value& item : v.array_items())
      if (contains_metadata(item, budget - 1)) return true;
    return false;
  }
  if (v.is_object()) {
    if (metadata_wrapped_value(v) != nullptr) return true;
    for (const auto& [key, item] : v.object_map())
      if (contains_metadata(item, budget - 1)) return true;
  }
  return false;
}

Value unwrap_walk(const Value& value, int depth) {
  const Value* v = &value;
  while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
  if (depth > 2000) return *v;
  if (v->is_array()) {
    Value out = *v;
    Array& items = out.array_mut();
    for (Value& item : items) item = unwrap_walk(item, depth + 1);
    return out;
  }
  if (v->is_object()) {
    ObjectMap map;
    map.reserve(v->object_map().size());
    for (const auto& [key, item] : v->object_map()) map.set(key, unwrap_walk(item, depth + 1));
    return Value::object(std::move(map));
  }
  return *v;
}

constexpr std::string_view kYamlNames[] = {"yml", "yaml", "text/yaml", "text/x-yaml", "application/yaml",
                                           "application/x-yaml"};
constexpr std::string_view kMarkdownNames[] = {"md", "markdown", "text/markdown", "text/x-markdown"};

template <std::size_t N>
bool one_of(std::string_view name, const std::string_view (&names)[N]) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

Value unwrap_metadata_output_value(const Value& value) {
  // Most results carry no metadata: share them untouched.
  if (!contains_metadata(value, 64)) return value;
  return unwrap_walk(value, 0);
}

Result<Value> render_output_value(const std::optional<std::string>& directive, Value value, bool render) {
  if (!render) return unwrap_metadata_output_value(value);
  if (!directive) return value;
  auto mime = output_mime(*directive);
  if (!mime) return value;
  const std::string& name = *mime;
  if (name == "application/json" || name == "json") return unsupported("output " + name + " writer");
  if (name == "application/csv") return unsupported("output " + name + " writer");
  if (name == "application/xml") return unsupported("output " + name + " writer");
  if (one_of(name, kYamlNames)) return unsupported("output " + name + " writer");
  if (one_of(name, kMarkdownNames)) return unsupported("output " + name + " writer");
  if (name == "plain" || name == "text/plain") {
    if (value.is_string()) return value;
    return unsupported("Plain text writer expects a string value, got " + diagnostic_text(value));
  }
  return value;
}

}  // namespace kolm
