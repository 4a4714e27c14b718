// toString and toNumber in their longer forms: a format with a locale and a
// rounding mode, and text read with a format and a locale.
#include "builtins/registry.hpp"
#include "eval/operator_hooks.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// null stands for an argument left out.
std::optional<std::string> text_or_nothing(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return as_dataweave_string(v);
}

// toString(v, format, locale[, rounding]).
Result<Value> fn_to_string(const CallContext& ctx) {
  auto args = KOLM_TRY(evaluate_args(ctx));
  return to_string_with_options(args[0], text_or_nothing(args[1]), text_or_nothing(args[2]),
                                args.size() > 3 ? text_or_nothing(args[3]) : std::nullopt);
}

// toNumber(v[, format or unit, locale]).
Result<Value> fn_to_number(const CallContext& ctx) {
  auto args = KOLM_TRY(evaluate_args(ctx));
  return to_number_with_options(args[0], args.size() > 1 ? text_or_nothing(args[1]) : std::nullopt,
                                args.size() > 2 ? text_or_nothing(args[2]) : std::nullopt);
}

constexpr BuiltinEntry kNumbers[] = {
    {"toString", 3, 4, fn_to_string},
    {"toNumber", 1, 1, fn_to_number},
    {"toNumber", 3, 3, fn_to_number},
};

}  // namespace

std::span<const BuiltinEntry> number_builtins() { return kNumbers; }

}  // namespace kolm
