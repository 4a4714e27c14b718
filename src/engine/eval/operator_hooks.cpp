#include "eval/operator_hooks.hpp"

namespace kolm {

Result<Value> to_string_with_options(const Value& value, const std::optional<std::string>& format,
                                     const std::optional<std::string>& locale, const std::optional<std::string>&) {
  // Dates and times by their pattern; number formats are not built yet.
  if (format && (value.is(Kind::Temporal))) return format_temporal(value, *format, locale);
  return unsupported("coercion as String with a format");
}

}  // namespace kolm
