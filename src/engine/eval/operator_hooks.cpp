#include "eval/operator_hooks.hpp"

#include "value/markers.hpp"

namespace kolm {

std::optional<Result<Value>> evaluate_period_additive(const Value&, std::string_view, const Value&) {
  return std::nullopt;
}

std::optional<Result<Value>> add_date_and_period(const Value&, const Value&) { return std::nullopt; }

std::optional<Value> concatenate_temporals(const Value&, const Value&) { return std::nullopt; }

std::optional<EpochSeconds> parse_datetime_epoch_seconds(std::string_view) { return std::nullopt; }

std::optional<Value> period_literal_value(std::string_view) { return std::nullopt; }

std::optional<Value> period_or_temporal_to_number(const Value&, std::string_view) { return std::nullopt; }

Result<Value> coerce_date(const Value&, const std::optional<std::string>&) {
  return unsupported("coercion as Date");
}

Result<Value> coerce_time(const Value&, bool with_offset) {
  return unsupported(with_offset ? "coercion as Time" : "coercion as LocalTime");
}

Result<Value> coerce_local_datetime(const Value&, const std::optional<std::string>&) {
  return unsupported("coercion as LocalDateTime");
}

Result<Value> to_string_with_options(const Value&, const std::optional<std::string>&,
                                     const std::optional<std::string>&, const std::optional<std::string>&) {
  return unsupported("coercion as String with a format");
}

Value value_with_metadata(Value value, ObjectMap metadata) {
  ObjectMap wrapper;
  wrapper.set(std::string(kMetadataValueKey), std::move(value));
  wrapper.set(std::string(kMetadataKey), Value::object(std::move(metadata)));
  return Value::object(std::move(wrapper));
}

std::optional<KeyValuePairs> duplicate_object_pairs(const Value& value) {
  if (!value.is_object() || value.object_map().size() != 1) return std::nullopt;
  const Value* list = value.find(kObjectPairsKey);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  KeyValuePairs pairs;
  pairs.reserve(list->array_items().size());
  for (const Value& item : list->array_items()) {
    const Value* key = item.find("key");
    if (key == nullptr || !key->is_string()) return std::nullopt;
    const Value* v = item.find("value");
    pairs.emplace_back(key->str(), v ? *v : Value());
  }
  return pairs;
}

Value duplicate_object_value(const KeyValuePairs& pairs) {
  Array items;
  items.reserve(pairs.size());
  for (const auto& [key, v] : pairs) {
    ObjectMap pair;
    pair.set("key", Value::string(key));
    pair.set("value", v);
    items.push_back(Value::object(std::move(pair)));
  }
  ObjectMap marker;
  marker.set(std::string(kObjectPairsKey), Value::array(std::move(items)));
  return Value::object(std::move(marker));
}

}  // namespace kolm
