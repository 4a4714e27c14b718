#include "eval/operator_hooks.hpp"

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

std::optional<Value> temporal_field_value(const Value&, std::string_view) { return std::nullopt; }

}  // namespace kolm
