#include "value/markers.hpp"

#include <cmath>
#include <limits>

#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {

const Value* metadata_wrapped_value(const Value& value) {
  return value.find(kMetadataValueKey);
}

Result<std::vector<std::uint8_t>> binary_bytes(const Value& value) {
  const Value* marker = value.find(kBinaryKey);
  if (marker == nullptr) {
    std::string text = as_dataweave_string(value);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  if (!marker->is_array()) return invalid_json("invalid binary marker");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(marker->array_items().size());
  for (const Value& item : marker->array_items()) {
    double x = KOLM_TRY(numeric_value(item));
    long long n;
    if (std::isnan(x)) {
      n = 0;
    } else if (x >= 9223372036854775807.0) {
      n = std::numeric_limits<long long>::max();
    } else if (x <= -9223372036854775808.0) {
      n = std::numeric_limits<long long>::min();
    } else {
      n = static_cast<long long>(std::trunc(x));
    }
    if (n < 0 || n > 255) return invalid_json("invalid binary byte " + std::to_string(n));
    bytes.push_back(static_cast<std::uint8_t>(n));
  }
  return bytes;
}

Value binary_value(const std::vector<std::uint8_t>& bytes) {
  Array items;
  items.reserve(bytes.size());
  for (std::uint8_t b : bytes) items.push_back(Value::number(std::to_string(b)));
  ObjectMap marker;
  marker.set(std::string(kBinaryKey), Value::array(std::move(items)));
  return Value::object(std::move(marker));
}

std::optional<Array> xml_list_items(const Value& value) {
  if (!value.is_object() || value.object_map().size() != 1) return std::nullopt;
  const Value* list = value.find(kXmlListKey);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  return list->array_items();
}

bool is_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && !(text[i] >= '0' && text[i] <= '9')) return false;
  return true;
}

}  // namespace kolm
