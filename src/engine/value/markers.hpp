#pragma once
// Reserved marker objects: ordinary objects holding a key that begins with
// "__kolm_" (or "__" for function values) carry the DataWeave types that JSON
// lacks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
inline constexpr std::string_view kLambdaKey = "__lambda";
inline constexpr std::string_view kFunctionRefKey = "__function_ref";

// metadata_wrapped_value(v): the wrapped value of a metadata wrapper (an
// object holding __kolm_metadata_value), else nullptr.
const Value* metadata_wrapped_value(const Value& value);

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

}  // namespace kolm
