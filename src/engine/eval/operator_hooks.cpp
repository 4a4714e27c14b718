/*
 * Converts values to text or numbers under a format, locale or unit, handing dates, numbers,
 * periods and binaries to their formatters. Both functions first unwrap metadata wrappers to reach
 * the plain value.
 */
#include "eval/operator_hooks.hpp"

#include "eval/operators.hpp"
#include "syntax/text.hpp"
#include "value/encodings.hpp"
#include "value/markers.hpp"
#include "value/number_text.hpp"
#include "value/numbers.hpp"
#include "value/temporal_markers.hpp"
#include "value/text.hpp"

namespace kolm {

Result<Value> to_string_with_options(const Value& value, const std::optional<std::string>& format,
                                     const std::optional<std::string>& locale,
                                     const std::optional<std::string>& rounding) {
  // Metadata wrappers may nest, so the loop unwraps until no wrapper remains.
  const Value* v = &value;
  while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
  // Without a format the value's ordinary text is the result, whatever its kind.
  if (!format) return Value::string(as_dataweave_string(*v));
  switch (v->kind()) {
    case Kind::Temporal: return format_temporal(*v, *format, locale);
    case Kind::Number:
    case Kind::NonFinite: return Value::string(KOLM_TRY(format_number(*v, *format, locale, rounding)));
    // A string has nothing to format: it is its own text.
    case Kind::String: return *v;
    case Kind::Binary: {
      auto bytes = KOLM_TRY(binary_bytes(*v));
      // For a binary the format names a text encoding, so the bytes are decoded in it.
      return Value::string(KOLM_TRY(decode_text(bytes.view(), *format)));
    }
    default: return type_mismatch("a String with the format \"" + *format + "\"", "a Number, a date or a Binary", *v);
  }
}

Result<Value> to_number_with_options(const Value& value, const std::optional<std::string>& format,
                                     const std::optional<std::string>& locale) {
  const Value* v = &value;
  while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
  if (v->is_null()) return Value();
  // A period (or period text) or a date-time, counted in a unit.
  std::optional<Value> period = v->is_string() && v->str().starts_with('P') ? period_literal_value(v->str()) : std::nullopt;
  const Value& counted = period ? *period : *v;
  if (counted.is(Kind::Period) || counted.is(Kind::Temporal)) {
    if (!format) return coerce_number(counted);
    // Here the format names a unit; a unit the conversion does not recognise yields nothing and
    // reaches the error below.
    if (auto n = KOLM_TRY(period_or_temporal_to_number(counted, *format))) return std::move(*n);
    return runtime_error("unit " + *format + " for " + diagnostic_text(counted));
  }
  // A number with no format or locale needs no reading and is returned unchanged.
  if (v->is_number() && !format && !locale) return *v;
  std::string text = v->is_string() ? v->str() : as_dataweave_string(*v);
  // Without format or locale the text is trimmed and read as a plain number, so " 42 " gives 42.
  if (!format && !locale) return coerce_number(Value::string(std::string(trim(text))));
  return parse_number(trim(text), format, locale);
}

}  // namespace kolm
