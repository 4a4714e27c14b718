// URL functions, the document-type text and the selector descriptors that
// update accepts.
#include "builtins/registry.hpp"
#include "builtins/strings.hpp"
#include "value/text.hpp"
#include "value/uri.hpp"

namespace kolm {
namespace {

// Component is handed straight to encode_uri as its second argument; the table below makes
// encodeURI from false and encodeURIComponent from true.
template <bool Component>
Result<Value> fn_encode(const CallContext& ctx) {
  Value v = KOLM_TRY(evaluate_arg(ctx, 0));
  return Value::string(encode_uri(KOLM_TRY(as_string(v)), Component));
}

Result<Value> fn_decode(const CallContext& ctx) {
  Value v = KOLM_TRY(evaluate_arg(ctx, 0));
  // decode_uri returns a Result, so malformed input fails the call instead of yielding text.
  return Value::string(KOLM_TRY(decode_uri(KOLM_TRY(as_string(v)))));
}

Result<Value> fn_parse_uri(const CallContext& ctx) {
  Value v = KOLM_TRY(evaluate_arg(ctx, 0));
  return parse_uri(KOLM_TRY(as_string(v)));
}

// compose(parts, values): the parts as written, each value between them
// percent-encoded as a component. Values are data: a "$(name)" in one is
// encoded like any other text.
Result<Value> fn_compose(const CallContext& ctx) {
  Value parts = KOLM_TRY(evaluate_arg(ctx, 0));
  Value values = KOLM_TRY(evaluate_arg(ctx, 1));
  if (!parts.is_array()) return type_mismatch("compose", "an Array of text parts", parts);
  if (!values.is_array()) return type_mismatch("compose", "an Array of substitutions", values);
  std::string out;
  const Array& vs = values.array_items();
  // The loop runs over parts only. Value i follows part i, so extra values are dropped and parts
  // past the last value stand alone: parts ["a/", "/b"] with values ["x y"] give "a/" + the
  // encoded "x y" + "/b".
  for (std::size_t i = 0; i < parts.array_items().size(); ++i) {
    out += KOLM_TRY(as_string(parts.array_items()[i]));
    if (i < vs.size()) out += encode_uri(KOLM_TRY(as_string(vs[i])), true);
  }
  return Value::string(std::move(out));
}

Result<Value> fn_doc_type(const CallContext& ctx) {
  Value record = KOLM_TRY(evaluate_arg(ctx, 0));
  if (!record.is_object()) return type_mismatch("docTypeAsString", "an Object", record);
  auto text_of = [&](std::string_view key) -> const std::string* {
    const Value* v = record.find(key);
    return v != nullptr && v->is_string() ? &v->str() : nullptr;
  };
  const std::string* root = text_of("rootName");
  const std::string* public_id = text_of("publicId");
  const std::string* system_id = text_of("systemId");
  // A key that is missing, or holds something other than text, counts as absent; with no rootName
  // the output starts empty.
  std::string out = root != nullptr ? *root : std::string();
  // A publicId with no systemId is left out: rootName "html" and systemId "x.dtd" alone give "html
  // SYSTEM x.dtd".
  if (public_id != nullptr && system_id != nullptr) out += " PUBLIC " + *public_id + " " + *system_id;
  else if (system_id != nullptr) out += " SYSTEM " + *system_id;
  return Value::string(std::move(out));
}

// An absent namespace is passed as an empty Value().
Value descriptor(const char* kind, Value ns, Value selector) {
  ObjectMap out;
  out.set("kind", Value::string(kind));
  out.set("namespace", std::move(ns));
  out.set("selector", std::move(selector));
  return Value::object(std::move(out));
}

Result<Value> fn_field(const CallContext& ctx) {
  auto args = KOLM_TRY(evaluate_args(ctx));
  // With one argument it is the selector; with two, the first is the namespace.
  if (args.size() == 1) return descriptor("Object", Value(), args[0]);
  return descriptor("Object", args[0], args[1]);
}

// An index descriptor never carries a namespace.
Result<Value> fn_index(const CallContext& ctx) { return descriptor("Array", Value(), KOLM_TRY(evaluate_arg(ctx, 0))); }

Result<Value> fn_attr(const CallContext& ctx) {
  auto args = KOLM_TRY(evaluate_args(ctx));
  // The table fixes two arguments here, so args[1] exists.
  return descriptor("Attribute", args[0], args[1]);
}

// The two numbers bound the argument count; fn_field handles one or two arguments, and fn_attr
// reads two.
constexpr BuiltinEntry kUri[] = {
    {"encodeURI", 1, 1, fn_encode<false>},
    {"encodeURIComponent", 1, 1, fn_encode<true>},
    {"decodeURI", 1, 1, fn_decode},
    {"parseURI", 1, 1, fn_parse_uri},
    {"compose", 2, 2, fn_compose},
    {"docTypeAsString", 1, 1, fn_doc_type},
    {"field", 1, 2, fn_field},
    {"index", 1, 1, fn_index},
    {"attr", 2, 2, fn_attr},
};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const BuiltinEntry> uri_builtins() { return kUri; }

}  // namespace kolm
