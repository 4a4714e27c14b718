#include "eval/operator_hooks.hpp"

namespace kolm {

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

}  // namespace kolm
