#pragma once
// The engine's own values beyond JSON data: the objects it marks (repeated
// keys, metadata wrappers, XML lists and keys; see Mark) with their layout,
// kept here and nowhere else, and the helpers for the kinds after Object
// (binaries; the compact writer's plain form of every special value).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// metadata_wrapped_value(v): the wrapped value of a metadata wrapper, else nullptr.
const Value* metadata_wrapped_value(const Value& value);

// look_through_metadata(v): the value under any metadata wrappers, else v.
const Value& look_through_metadata(const Value& value);

// marker_object(v): the plain JSON form of a value of a kind after Object,
// as the compact writer shows it: a date or a period as its text; a binary
// as {"__kolm_binary": [...]} and a non-finite number as {"__kolm_nonfinite":
// "nan"}, which have none; a function as the text "(function)".
Value marker_object(const Value& value);

// without_nulls(v, arrays, objects): v with null items of lists (arrays)
// and null fields of plain objects (objects) left out, at every depth; what
// writers' skipNullOn does.
Value without_nulls(const Value& value, bool in_arrays, bool in_objects);

// Bytes: the bytes a value stands for. A binary's bytes are shared with it,
// never copied, so reading a large binary costs nothing.
class Bytes {
 public:
  explicit Bytes(Value storage) : storage_(std::move(storage)) {}
  std::string_view view() const { return storage_.str(); }
  std::size_t size() const { return storage_.str().size(); }
  bool empty() const { return storage_.str().empty(); }

 private:
  Value storage_;  // a string value whose text is the raw bytes
};

// binary_bytes(v): the bytes of a binary, or the UTF-8 bytes of the value's
// DataWeave text for anything else.
Result<Bytes> binary_bytes(const Value& value);

// written_text(v): the text the document writers show for a value that is
// not an array or an object: a binary's bytes read as UTF-8 (each invalid
// sequence as U+FFFD), a date or period as its text, any other value as its
// DataWeave text.
Result<std::string> written_text(const Value& value);

// binary_value(bytes): a binary holding the bytes, kept as one block (a
// binary is the only kind that makes or reads that block).
Value binary_value(std::string bytes);

// regex_value("a+"): the regular expression /a+/. Only a regex literal or an
// explicit `as Regex` makes one: no text from data is ever a pattern.
Value regex_value(std::string pattern);
// regex_pattern(v): the pattern of a regular expression; nullptr for any
// other value, strings that look like /.../ included.
const std::string* regex_pattern(const Value& value);

// xml_list_items(v): the elements of a list of repeated XML elements.
std::optional<Array> xml_list_items(const Value& value);

// is_iso_date(text): the shape dddd-dd-dd, without a calendar check.
bool is_iso_date(std::string_view text);

// xml_list_array(v): the elements of a list of repeated XML elements, else nullptr.
const Array* xml_list_array(const Value& value);

// collapse_xml_like_value(v): metadata dropped, an XML list read as its first
// element (null when empty), a text node {"#text": t, "@a": ...} read as t;
// anything else unchanged.
Value collapse_xml_like_value(const Value& value);

// ---- objects with repeated keys ----

using KeyValuePairs = std::vector<std::pair<std::string, Value>>;

// object_pairs_array(v): the pairs array of a well-formed duplicate-key
// object, else nullptr; pair_key and pair_value read its elements.
const Array* object_pairs_array(const Value& value);
const std::string& pair_key(const Value& pair);
const Value& pair_value(const Value& pair);

// xml_local_name("@p:id") -> "id", "{urn:x}a" -> "a", "a" -> "a".
std::string_view xml_local_name(std::string_view key);

// xml_list_value(items): a list of repeated XML elements.
Value xml_list_value(Array items);

// xml_key_value(namespace, attributes): the descriptor of an XML key, which
// `.#` and `.@` read; xml_key_namespace / xml_key_attributes read it back
// (nullptr for any other value).
Value xml_key_value(std::string ns, ObjectMap attributes);
const Value* xml_key_namespace(const Value& value);
const Value* xml_key_attributes(const Value& value);

// is_bookkeeping_entry(object, key): an entry of an engine-made object that
// holds the engine's own data rather than a member (a metadata wrapper's
// value and metadata, an XML key's parts).
bool is_bookkeeping_entry(const Value& object, std::string_view key);

// ---- metadata wrappers ----

// unwrap_metadata_value(v): the wrapped value of a metadata wrapper; nothing
// for any other value.
std::optional<Value> unwrap_metadata_value(const Value& value);

// metadata_of(v): a metadata wrapper's metadata object; nullptr otherwise.
const Value* metadata_of(const Value& value);

// rewrapped(wrapper, inner): the wrapper with inner as its value, same metadata.
Value rewrapped(const Value& wrapper, Value inner);

// value_with_metadata(v, {"class": "x"}): v wrapped with that metadata.
Value value_with_metadata(Value value, ObjectMap metadata);

// duplicate_object_pairs(v): the (key, value) pairs of an object with
// repeated keys, in order; nothing for any other value.
std::optional<KeyValuePairs> duplicate_object_pairs(const Value& value);

// duplicate_object_value({{"a", 1}, {"a", 2}}): the object with those pairs.
Value duplicate_object_value(const KeyValuePairs& pairs);
Value duplicate_object_value(KeyValuePairs&& pairs);

// has_repeated_key(pairs): two pairs share a key.
bool has_repeated_key(const KeyValuePairs& pairs);

// object_from_pairs(pairs): the plain object of the pairs when their keys
// are unique, else the object with repeated keys.
Value object_from_pairs(KeyValuePairs&& pairs);

}  // namespace kolm
