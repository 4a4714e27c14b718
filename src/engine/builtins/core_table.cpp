// Table rows of the functions implemented here and in the string and core
// value groups, and of the names whose handlers come later.
#include <cmath>
#include <cstdint>

#include "builtins/builtins.hpp"
#include "builtins/core_values.hpp"
#include "builtins/registry.hpp"
#include "builtins/strings.hpp"
#include "eval/evaluator.hpp"
#include "eval/nested.hpp"
#include "eval/node.hpp"
#include "eval/operators.hpp"
#include "formats/json_writer.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Evaluates the single argument, then looks the call's own name up in the unary table of the core
// value group. So a row only works under a name that table also holds, and any other name gives
// the unsupported error.
Result<Value> unary_value(const CallContext& ctx) {
  Value v = KOLM_TRY(evaluate_arg(ctx, 0));
  return evaluate_unary_builtin(ctx.name, v);
}

// Both arguments are evaluated left to right before the table lookup by name. An error in the
// first argument returns before the second is evaluated.
Result<Value> binary_value(const CallContext& ctx) {
  Value a = KOLM_TRY(evaluate_arg(ctx, 0));
  Value b = KOLM_TRY(evaluate_arg(ctx, 1));
  return evaluate_binary_builtin(ctx.name, a, b);
}

// Wraps a three-argument value function for rows that take two or three arguments, such as leftPad
// and rightPad. With only two arguments given, the third is passed as a default-constructed Value.
template <Result<Value> (*F)(const Value&, const Value&, const Value&)>
Result<Value> three(const CallContext& ctx) {
  auto values = KOLM_TRY(evaluate_args(ctx));
  return F(values[0], values[1], values.size() > 2 ? values[2] : Value());
}

// log([prefix,] value): the value, unchanged; a nested run collects the entry.
Result<Value> fn_log(const CallContext& ctx) {
  // The logged value is always the last argument, so it is evaluated before the optional prefix:
  // log(x) reads argument 0, while log(p, x) reads argument 1 first and then argument 0.
  Value value = KOLM_TRY(evaluate_arg(ctx, ctx.args.size() - 1));
  // A non-string starts with its diagnostic text. That text is replaced by the JSON rendering when
  // rendering succeeds and is kept when rendering fails.
  std::string message = value.is_string() ? value.str() : diagnostic_text(value);
  if (!value.is_string()) {
    JsonOutputOptions json;
    // Non-ASCII characters stay as they are in the rendered JSON rather than being written as
    // escapes.
    json.ensure_ascii = false;
    if (auto text = render_json_value(value, json); text.ok()) message = std::move(text).value();
  }
  if (ctx.args.size() == 2) {
    Value prefix = KOLM_TRY(evaluate_arg(ctx, 0));
    // With a prefix, log("id", 5) records the message "id - 5".
    message = as_dataweave_string(prefix) + " - " + message;
  }
  // The level comes from the name the script called: logWarn gives WARN, logDebug gives DEBUG, and
  // both log and logInfo give INFO.
  std::string_view level = ctx.name == "logWarn" ? "WARN" : ctx.name == "logDebug" ? "DEBUG" : "INFO";
  record_log(level, std::move(message));
  // The value itself is returned, not the message, so a log call can wrap any expression without
  // changing its result.
  return value;
}

Result<Value> fn_version(const CallContext&) { return Value::string("2.5"); }

// The argument is never evaluated; the result is true whatever it is.
Result<Value> fn_evaluate_compatibility_flag(const CallContext&) { return Value::boolean(true); }

// sizeOf(a to b) counts the range without making it, so any range has a size.
// Given values, the range value is counted as it is.
Result<Value> fn_size_of(const CallContext& ctx) {
  // Arguments the caller already holds as values are used first. Only without them is the syntax
  // node inspected.
  if (!ctx.values.empty()) return size_of(ctx.values[0]);
  if (ctx.first != nullptr) return size_of(*ctx.first);
  std::optional<Node> local;
  // The argument's node is fetched so a range literal can be recognised before anything is
  // evaluated. Any other form is evaluated and measured normally.
  const Node& node = linked_node(ctx.links, ctx.args[0], local);
  if (node.form != Form::Range) {
    Value v = KOLM_TRY(evaluate_arg(ctx, 0));
    return size_of(v);
  }
  // Only the two endpoints are evaluated. `1 to 1000000000` therefore costs two numbers instead of
  // a billion-element array.
  Value from = KOLM_TRY(evaluate_operand(node, 0, ctx.payload, ctx.scope));
  Value to = KOLM_TRY(evaluate_operand(node, 1, ctx.payload, ctx.scope));
  return range_count(from, to);
}

}  // namespace

// Both ends are truncated toward zero and the size is their distance plus one, in either
// direction. For example, 3 to 7 and 7 to 3 both give 5, and 2.9 to 4 gives 3.
Result<Value> range_count(const Value& from, const Value& to) {
  // NaN counts as 0 and values beyond the int64 range clamp to its ends. The clamp matters because
  // casting an out-of-range double to an integer is undefined behaviour.
  auto whole = [](double x) -> std::int64_t {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775807.0) return INT64_MAX;
    if (x <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(x);
  };
  std::int64_t a = whole(KOLM_TRY(number_value(from))), b = whole(KOLM_TRY(number_value(to)));
  // The distance is taken in unsigned arithmetic, so ends as far apart as INT64_MIN and INT64_MAX
  // do not overflow the subtraction.
  std::uint64_t distance = a < b ? static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a)
                                 : static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b);
  // A distance of INT64_MAX or more is rejected, because adding one would no longer fit a signed
  // 64-bit count.
  if (distance >= 9223372036854775807ull)
    return unsupported("range size from " + std::to_string(a) + " to " + std::to_string(b) + " exceeds i64");
  return Value::number(std::to_string(distance + 1));
}

namespace {

// Unlike sizeOf, this evaluates both ends and builds the range value itself through
// evaluate_range.
Result<Value> fn_range(const CallContext& ctx) {
  Value from = KOLM_TRY(evaluate_arg(ctx, 0));
  Value to = KOLM_TRY(evaluate_arg(ctx, 1));
  return evaluate_range(from, to);
}

// Gives the unsupported error, naming the call as it was written.
Result<Value> fn_pending(const CallContext& ctx) { return unsupported(call_text(ctx)); }

// These aliases also let value_builtin recognise table rows by comparing their handler pointers.
constexpr BuiltinHandler U = unary_value;
constexpr BuiltinHandler B = binary_value;

// Each row gives the name, the fewest and the most arguments, and the handler. The toString row's
// null handler is filled in by core_builtins, because fn_to_string is declared after this table.
constexpr BuiltinEntry kCore[] = {
    // Implemented inline.
    {"trim", 1, 1, one<str_trim>},
    {"upper", 1, 1, one<str_upper>},
    {"lower", 1, 1, one<str_lower>},
    {"log", 1, 2, fn_log},
    {"logInfo", 1, 2, fn_log},
    {"logWarn", 1, 2, fn_log},
    {"logDebug", 1, 2, fn_log},
    {"version", 0, 0, fn_version},
    {"dw::Runtime::version", 0, 0, fn_version},
    {"evaluateCompatibilityFlag", 1, 1, fn_evaluate_compatibility_flag},
    {"sizeOf", 1, 1, fn_size_of},
    {"to", 2, 2, fn_range},
    {"leftPad", 2, 3, three<left_pad>},
    {"rightPad", 2, 3, three<right_pad>},
    {"replaceAll", 3, 3, three<replace_all>},
    {"substring", 3, 3, three<substring>},
    {"indexOf", 2, 2, two<index_of>},
    {"lastIndexOf", 2, 2, two<last_index_of>},
    // One evaluated argument.
    {"max", 1, 1, U}, {"min", 1, 1, U}, {"sum", 1, 1, U}, {"avg", 1, 1, U}, {"abs", 1, 1, U},
    {"sin", 1, 1, U}, {"cos", 1, 1, U}, {"tan", 1, 1, U}, {"ceil", 1, 1, U}, {"acos", 1, 1, U},
    {"atan", 1, 1, U}, {"sqrt", 1, 1, U}, {"logn", 1, 1, U}, {"asin", 1, 1, U}, {"floor", 1, 1, U},
    {"round", 1, 1, U}, {"isOdd", 1, 1, U}, {"lines", 1, 1, U}, {"log10", 1, 1, U},
    {"words", 1, 1, U}, {"unzip", 1, 1, U}, {"keysOf", 1, 1, U}, {"isEven", 1, 1, U}, {"typeOf", 1, 1, U},
    {"keySet", 1, 1, U}, {"flatten", 1, 1, U}, {"isEmpty", 1, 1, U}, {"isBlank", 1, 1, U},
    {"isAlpha", 1, 1, U}, {"reverse", 1, 1, U}, {"fromHex", 1, 1, U}, {"toArray", 1, 1, U},
    {"nameSet", 1, 1, U}, {"namesOf", 1, 1, U}, {"valuesOf", 1, 1, U}, {"valueSet", 1, 1, U},
    {"camelize", 1, 1, U}, {"charCode", 1, 1, U}, {"collapse", 1, 1, U}, {"toBase64", 1, 1, U},
    {"toBinary", 1, 1, U}, {"entrySet", 1, 1, U}, {"entriesOf", 1, 1, U}, {"isNumeric", 1, 1, U},
    {"isDecimal", 1, 1, U}, {"isInteger", 1, 1, U}, {"dasherize", 1, 1, U}, {"pluralize", 1, 1, U},
    {"randomInt", 1, 1, U}, {"toDegrees", 1, 1, U}, {"toRadians", 1, 1, U}, {"toBoolean", 1, 1, U},
    {"capitalize", 1, 1, U}, {"ordinalize", 1, 1, U}, {"fromBinary", 1, 1, U}, {"underscore", 1, 1, U},
    {"fromString", 1, 1, U}, {"isLowerCase", 1, 1, U}, {"isUpperCase", 1, 1, U}, {"singularize", 1, 1, U},
    {"fromCharCode", 1, 1, U}, {"isWhitespace", 1, 1, U}, {"isAlphanumeric", 1, 1, U},
    {"isAttributeType", 1, 1, U}, {"asExpressionString", 1, 1, U}, {"toString", 1, 2, nullptr},
    // Two evaluated arguments.
    {"pow", 2, 2, B}, {"mod", 2, 2, B}, {"zip", 2, 2, B}, {"scan", 2, 2, B}, {"find", 2, 2, B},
    {"last", 2, 2, B}, {"first", 2, 2, B}, {"match", 2, 2, B}, {"joinBy", 2, 2, B}, {"repeat", 2, 2, B},
    {"remove", 2, 2, B}, {"unwrap", 2, 2, B}, {"splitBy", 2, 2, B}, {"divideBy", 2, 2, B},
    {"hashWith", 2, 2, B}, {"contains", 2, 2, B}, {"endsWith", 2, 2, B}, {"wrapWith", 2, 2, B},
    {"mergeWith", 2, 2, B}, {"charCodeAt", 2, 2, B}, {"startsWith", 2, 2, B}, {"isHandledBy", 2, 2, B},
    {"withMaxSize", 2, 2, B}, {"countMatches", 2, 2, B}, {"toRadixNumber", 2, 2, B},
    {"readLinesWith", 2, 2, B}, {"wrapIfMissing", 2, 2, B}, {"writeLinesWith", 2, 2, B},
    {"substringAfter", 2, 2, B}, {"substringEvery", 2, 2, B}, {"fromRadixNumber", 2, 2, B},
    {"appendIfMissing", 2, 2, B}, {"hammingDistance", 2, 2, B}, {"substringBefore", 2, 2, B},
    {"prependIfMissing", 2, 2, B}, {"substringAfterLast", 2, 2, B}, {"levenshteinDistance", 2, 2, B},
    {"substringBeforeLast", 2, 2, B}, {"toNumber", 2, 2, B},
};

// toString takes one or two evaluated arguments through the core entry points.
Result<Value> fn_to_string(const CallContext& ctx) { return ctx.args.size() == 1 ? unary_value(ctx) : binary_value(ctx); }

// Names known to the language whose handlers are not built yet: a call gives
// the unsupported error naming it.
constexpr BuiltinHandler P = fn_pending;
// These rows are known to the language but every call to them ends in fn_pending's unsupported
// error.
constexpr BuiltinEntry kPending[] = {
    // No class path and no network: nothing is ever fetched or read.
    {"evalUrl", 2, 4, P}, {"dw::Runtime::evalUrl", 2, 4, P}, {"readUrl", 2, 3, P},
};

}  // namespace

std::span<const BuiltinEntry> core_builtins() {
  // The constant table is copied once into a static vector on first use, so the null handler can
  // be replaced. The standard makes this one-time initialisation of a function-local static
  // thread-safe.
  static const std::vector<BuiltinEntry> rows = [] {
    std::vector<BuiltinEntry> out(std::begin(kCore), std::end(kCore));
    for (auto& row : out)
      if (row.handler == nullptr) row.handler = fn_to_string;
    return out;
  }();
  return rows;
}

std::span<const BuiltinEntry> pending_builtins() { return kPending; }

// Gives a direct value function only for rows whose result depends on argument values alone: U and
// B rows at their own arity, upper, lower, trim and sizeOf. Every other row, including log and
// leftPad, gives nothing.
std::optional<ValueBuiltin> value_builtin(std::string_view name, std::size_t args) {
  const BuiltinEntry* row = find_builtin(name, args);
  // randomInt is a function of values, but not the same one twice.
  if (row == nullptr || name == "randomInt") return std::nullopt;
  ValueBuiltin out;
  // A U or B row yields the function the core tables hold for that name. If the table lacks the
  // name, the pointer stays null, and the check below turns that into nothing.
  if (row->handler == U && args == 1) out.one = unary_builtin(row->name);
  else if (row->handler == B && args == 2) out.two = binary_builtin(row->name);
  else if (row->handler == one<str_upper>) out = ValueBuiltin{str_upper, nullptr, false, upper_into};
  else if (row->handler == one<str_lower>) out = ValueBuiltin{str_lower, nullptr, false, lower_into};
  else if (row->handler == one<str_trim>) out.one = str_trim;
  else if (row->handler == fn_size_of) out = ValueBuiltin{size_of, nullptr, true};
  // Reached with both pointers null when no branch matched or a table lookup found nothing.
  if (out.one == nullptr && out.two == nullptr) return std::nullopt;
  return out;
}

}  // namespace kolm
