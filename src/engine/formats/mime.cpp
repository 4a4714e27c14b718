/*
 * Handles MIME names. output_mime cuts the name off an output directive, and mime_from_string
 * parses "type/subtype; k=v" text into a success or failure record. mime_to_string writes such a
 * record back, and mime_is_handled_by compares two records with wildcards. Records are plain
 * objects with type, subtype and parameters keys, read through entry_text, so a missing key reads
 * as empty text.
 */
#include "formats/mime.hpp"

#include "syntax/text.hpp"
#include "value/text.hpp"

namespace kolm {

// Removes every leading and every trailing double quote, not just one pair, so ""x" gives x;
// single quotes are kept.
std::string_view strip_quotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

namespace {

// The failure record {"success": false, "error": {"message": ...}}, with the same outer success
// key as a result.
Value failure(std::string message) {
  ObjectMap error;
  error.set("message", Value::string(std::move(message)));
  ObjectMap out;
  out.set("success", Value::boolean(false));
  out.set("error", Value::object(std::move(error)));
  return Value::object(std::move(out));
}

// A missing key gives empty text rather than an error, so records lacking type or subtype can
// still be compared and written.
std::string entry_text(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  return v ? as_dataweave_string(*v) : std::string();
}

}  // namespace

std::optional<std::string> output_mime(std::string_view directive) {
  // The name ends at the first white space, so "text/plain;charset=x indent=2" gives
  // "text/plain;charset=x".
  std::string_view rest = trim_start(directive);
  if (rest.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < rest.size() && white_space_width(rest, end) == 0) ++end;
  return std::string(rest.substr(0, end));
}

Value mime_from_string(const Value& value) {
  std::string text = as_dataweave_string(value);
  std::string_view all = text;
  // Everything before the first ';' is the head. The type is split off at its first '/', so
  // "a/b/c" gives type "a" and subtype "b/c", and either side may be empty.
  std::size_t semi = all.find(';');
  std::string_view head = trim(all.substr(0, semi));
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : all.substr(semi + 1);
  std::size_t slash = head.find('/');
  if (slash == std::string_view::npos) return failure("Unable to find a sub type in `" + text + "`.");

  ObjectMap parameters;
  // Pieces between later ';' are parameters, and an empty piece or one with no '=' is skipped. The
  // key is trimmed; the value only loses its surrounding double quotes.
  while (!rest.empty()) {
    std::size_t next = rest.find(';');
    std::string_view piece = trim(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    std::size_t eq = piece.find('=');
    if (piece.empty() || eq == std::string_view::npos) continue;
    // set() keeps a repeated key at its first position with the last value.
    parameters.set(std::string(trim(piece.substr(0, eq))),
                   Value::string(std::string(strip_quotes(piece.substr(eq + 1)))));
  }
  ObjectMap record;
  record.set("type", Value::string(std::string(trim(head.substr(0, slash)))));
  record.set("subtype", Value::string(std::string(trim(head.substr(slash + 1)))));
  record.set("parameters", Value::object(std::move(parameters)));
  ObjectMap out;
  out.set("success", Value::boolean(true));
  out.set("result", Value::object(std::move(record)));
  return Value::object(std::move(out));
}

Value mime_to_string(const Value& value) {
  // Only an object with both type and subtype keys is written as a MIME name; anything else, a
  // failure record included, gives its DataWeave text.
  if (!value.is_object() || !value.has_key("type") || !value.has_key("subtype"))
    return Value::string(as_dataweave_string(value));
  std::string text = entry_text(value, "type") + "/" + entry_text(value, "subtype");
  const Value* parameters = value.find("parameters");
  if (parameters != nullptr && parameters->is_object()) {
    // Parameters follow in the map's order as ";key=value" with no spaces or quoting, so
    // {"charset": "UTF-8"} adds ";charset=UTF-8"; a parameters entry that is not an object is left
    // out.
    for (const auto& [key, v] : parameters->object_map()) {
      text += ';';
      text += key;
      text += '=';
      text += as_dataweave_string(v);
    }
  }
  return Value::string(std::move(text));
}

Value mime_is_handled_by(const Value& handling, const Value& candidate) {
  if (!handling.is_object() || !candidate.is_object()) return Value::boolean(false);
  std::string type = entry_text(handling, "type"), subtype = entry_text(handling, "subtype");
  std::string other_type = entry_text(candidate, "type"), other_subtype = entry_text(candidate, "subtype");
  // A "*" type matches any type; otherwise the two types must be equal as written.
  if (type != "*" && type != other_type) return Value::boolean(false);
  if (subtype == "*" || subtype == other_subtype) return Value::boolean(true);
  // "*+xml" accepts any subtype ending in "+xml", such as "atom+xml", and also a subtype that is
  // only "+xml".
  if (subtype.size() >= 2 && subtype.compare(0, 2, "*+") == 0) {
    std::string suffix = "+" + subtype.substr(2);
    bool ends = other_subtype.size() >= suffix.size() &&
                other_subtype.compare(other_subtype.size() - suffix.size(), suffix.size(), suffix) == 0;
    return Value::boolean(ends);
  }
  return Value::boolean(false);
}

}  // namespace kolm
