#pragma once
// Reserved marker objects: ordinary objects holding a key that begins with
// "__kolm_" (or "__" for function values) carry the DataWeave types that JSON
// lacks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

inline constexpr std::string_view kObjectPairsKey = "__kolm_object_pairs";
inline constexpr std::string_view kBinaryKey = "__kolm_binary";
inline constexpr std::string_view kNonfiniteKey = "__kolm_nonfinite";
inline constexpr std::string_view kTemporalKey = "__kolm_temporal";
inline constexpr std::string_view kPeriodKey = "__kolm_period";
inline constexpr std::string_view kMetadataValueKey = "__kolm_metadata_value";
inline constexpr std::string_view kMetadataKey = "__kolm_metadata";
inline constexpr std::string_view kXmlListKey = "__kolm_xml_list";
inline constexpr std::string_view kXmlKeyNamespaceKey = "__kolm_xml_key_namespace";
inline constexpr std::string_view kXmlKeyAttributesKey = "__kolm_xml_key_attributes";

// metadata_wrapped_value(v): the wrapped value of a metadata wrapper (an
// object holding __kolm_metadata_value), else nullptr.
const Value* metadata_wrapped_value(const Value& value);

// marker_object(v): the plain JSON form of a value of a kind after Object,
// as the compact writer shows it: {"__kolm_binary": [...]}, {"__kolm_temporal":
// kind, "value": text}, {"__kolm_period": true, ...}, {"__kolm_nonfinite":
// "nan"}; a function shows as the text "(function)".
Value marker_object(const Value& value);

// binary_bytes(v): the bytes of a binary marker, or the UTF-8 bytes of the
// value's DataWeave text for anything else.
Result<std::vector<std::uint8_t>> binary_bytes(const Value& value);

// binary_value(bytes): {"__kolm_binary": [b0, b1, ...]}.
Value binary_value(const std::vector<std::uint8_t>& bytes);

// xml_list_items(v): the elements of an object whose one entry is
// __kolm_xml_list holding an array.
std::optional<Array> xml_list_items(const Value& value);

// is_iso_date(text): the shape dddd-dd-dd, without a calendar check.
bool is_iso_date(std::string_view text);

// xml_list_array(v): the array of an object whose one entry is
// __kolm_xml_list holding an array, else nullptr.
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

// ---- metadata wrappers ----

// unwrap_metadata_value(v): the wrapped value of a metadata wrapper (an
// object holding __kolm_metadata_value); nothing for any other value.
std::optional<Value> unwrap_metadata_value(const Value& value);

// value_with_metadata(v, {"class": "x"}) ->
// {"__kolm_metadata_value": v, "__kolm_metadata": {"class": "x"}}.
Value value_with_metadata(Value value, ObjectMap metadata);

// duplicate_object_pairs(v): the (key, value) pairs of an object whose one
// entry is __kolm_object_pairs holding objects that each have a string "key"
// and a "value"; nothing otherwise (one malformed pair disqualifies all).
std::optional<KeyValuePairs> duplicate_object_pairs(const Value& value);

// duplicate_object_value({{"a", 1}, {"a", 2}}) ->
// {"__kolm_object_pairs": [{"key": "a", "value": 1}, {"key": "a", "value": 2}]}.
Value duplicate_object_value(const KeyValuePairs& pairs);
Value duplicate_object_value(KeyValuePairs&& pairs);

}  // namespace kolm
