#pragma once
// The table of built-in functions: one row per name with the argument counts
// it accepts and its handler. Each group file exports its rows; the registry
// joins them and the function-call dispatcher consults it after lambda
// bindings and aliases and before user functions.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "eval/evaluator.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// CallContext: a built-in call as written. Arguments are source texts; a
// handler evaluates the ones it needs (lambda arguments stay text). A call
// of values (call_builtin_values) gives every argument already evaluated in
// `values`, and `args` then holds one empty text per value.
struct CallContext {
  std::string_view name;
  const std::vector<std::string_view>& args;
  const Value& payload;
  const Scope& scope;
  const Value* first = nullptr;  // the first argument, when already evaluated
  NodeLink* links = nullptr;     // one node link per argument, when the call has a node
  std::span<const Value> values = {};  // every argument, when all are already evaluated
};

using BuiltinHandler = Result<Value> (*)(const CallContext&);

// LambdaText: the text of a lambda argument as written, with the link to its
// node when the call has one, so a function called for every element of an
// outer collection finds the lambda's reading without looking its text up.
struct LambdaText {
  LambdaText(std::string_view t, NodeLink* l = nullptr) : text(t), link(l) {}
  LambdaText(const char* t) : text(t) {}
  std::string_view text;
  NodeLink* link = nullptr;
};

// lambda_arg(ctx, i): argument i as a lambda text.
inline LambdaText lambda_arg(const CallContext& ctx, std::size_t i) {
  return LambdaText(ctx.args[i], ctx.links != nullptr ? &ctx.links[i] : nullptr);
}

// Params: what a handler reads of its arguments. Values: only what
// evaluate_arg / evaluate_args give (and how many there are), so it can be
// called with values already evaluated. Texts: some argument as written (a
// lambda, a type, a name, the form of an expression). This column is the one
// record of which built-ins take values.
enum class Params : unsigned char { Values, Texts };

struct BuiltinEntry {
  std::string_view name;
  int min_args;
  int max_args;
  BuiltinHandler handler;
  Params params = Params::Values;
};

// kTexts: the column of a row whose handler reads argument texts.
inline constexpr Params kTexts = Params::Texts;

// evaluate_arg(ctx, i): the value of argument i in the caller's scope.
Result<Value> evaluate_arg(const CallContext& ctx, std::size_t i);

// evaluate_args(ctx): every argument, left to right; the first error stops.
Result<std::vector<Value>> evaluate_args(const CallContext& ctx);

// one<F> / two<F>: a handler that evaluates its arguments and passes them to F.
template <Result<Value> (*F)(const Value&)>
Result<Value> one(const CallContext& ctx) {
  Value v = KOLM_TRY(evaluate_arg(ctx, 0));
  return F(v);
}

template <Result<Value> (*F)(const Value&, const Value&)>
Result<Value> two(const CallContext& ctx) {
  Value a = KOLM_TRY(evaluate_arg(ctx, 0));
  Value b = KOLM_TRY(evaluate_arg(ctx, 1));
  return F(a, b);
}

// call_text(ctx): "name(a, b)", the text that names an unsupported call; a
// call of values shows each value.
std::string call_text(const CallContext& ctx);

// Group tables.
std::span<const BuiltinEntry> core_builtins();        // inline, string and core value functions
std::span<const BuiltinEntry> collection_builtins();  // map, filter, reduce, take ...
std::span<const BuiltinEntry> object_builtins();      // groupBy, orderBy, mapObject, pluck ...
std::span<const BuiltinEntry> tree_builtins();        // joins, tree walks, character functions
std::span<const BuiltinEntry> date_builtins();        // now, days, between, isLeapYear, atBeginningOf...
std::span<const BuiltinEntry> format_builtins();      // read, write
std::span<const BuiltinEntry> binary_builtins();      // Base64, hex, digests, HMACs, uuid, random
std::span<const BuiltinEntry> runtime_builtins();     // try, fail
std::span<const BuiltinEntry> number_builtins();      // toString and toNumber with a locale
std::span<const BuiltinEntry> uri_builtins();         // URLs, selector descriptors
std::span<const BuiltinEntry> type_builtins();        // isStringType, nameOf, arrayItem ...
std::span<const BuiltinEntry> pending_builtins();     // known names whose handlers are not built yet

// all_builtins(): every row of every group, for tests that walk the table.
std::vector<BuiltinEntry> all_builtins();

// is_builtin_name("upper"): a built-in of that name exists, whatever its
// argument counts.
bool is_builtin_name(std::string_view name);

// call_builtin("upper", {"\"a\""}, ...): the result of the built-in of that
// name accepting that many arguments, or nothing when there is none (a name
// known with another argument count is nothing too, so a user function of
// that name can take the call).
std::optional<Result<Value>> call_builtin(std::string_view name, const std::vector<std::string_view>& args,
                                          const Value& payload, const Scope& scope, const Value* first = nullptr,
                                          NodeLink* links = nullptr);

// find_builtin("upper", 1): the row call_builtin takes for that many
// arguments; null when it takes none.
const BuiltinEntry* find_builtin(std::string_view name, std::size_t args);

// call_builtin_values(row, values, payload, scope): the row's handler called
// with arguments already evaluated; the row must take Params::Values.
Result<Value> call_builtin_values(const BuiltinEntry& row, std::span<const Value> values, const Value& payload,
                                  const Scope& scope);

// ValueBuiltin: a built-in whose call evaluates its arguments in order and
// applies a pure function of values to them, and does nothing else.
struct ValueBuiltin {
  Result<Value> (*one)(const Value&) = nullptr;
  Result<Value> (*two)(const Value&, const Value&) = nullptr;
  bool counts_ranges = false;  // sizeOf: a range argument is counted unmade instead
  // A text function's text written into a string, where the argument lets
  // it (false: `one` answers), for a result wanted as text only (a key).
  bool (*text_into)(const Value&, std::string&) = nullptr;
};

// value_builtin("upper", 1): how a call of that name with that many
// arguments computes, when it is a ValueBuiltin; nothing otherwise (a
// lambda or text argument, a side effect, randomness).
std::optional<ValueBuiltin> value_builtin(std::string_view name, std::size_t args);

}  // namespace kolm
