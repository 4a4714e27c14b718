/*
 * Joins the rows of every group into one name-keyed table, built on first use, and sends each call
 * to the first row whose argument range fits the count. A CallContext carries its arguments either
 * as source texts or as values already evaluated. evaluate_arg looks for each argument in a fixed
 * order: evaluated values, an evaluated first argument, node links, then evaluation of the text.
 * call_builtin_values fits a call of values into the text-shaped context by handing the handler
 * empty texts.
 */
#include "builtins/registry.hpp"

#include <array>
#include <unordered_map>

#include "eval/evaluator.hpp"
#include "value/text.hpp"

namespace kolm {

Result<Value> evaluate_arg(const CallContext& ctx, std::size_t i) {
  // When `values` is set, every argument is already evaluated and i indexes it directly; `first`
  // covers only argument 0, so the others still come from links or texts.
  if (!ctx.values.empty()) return ctx.values[i];
  if (i == 0 && ctx.first != nullptr) return *ctx.first;
  // With node links, the argument's linked node is evaluated rather than its text being read
  // again.
  if (ctx.links != nullptr) return evaluate_linked(ctx.links[i], ctx.args[i], ctx.payload, ctx.scope);
  return evaluate_expression_scoped(ctx.args[i], ctx.payload, ctx.scope);
}

Result<std::vector<Value>> evaluate_args(const CallContext& ctx) {
  std::vector<Value> values;
  values.reserve(ctx.args.size());
  // KOLM_TRY returns the first failing argument's error at once, so the arguments after it are
  // never evaluated.
  for (std::size_t i = 0; i < ctx.args.size(); ++i) values.push_back(KOLM_TRY(evaluate_arg(ctx, i)));
  return values;
}

std::string call_text(const CallContext& ctx) {
  std::string text(ctx.name);
  text += "(";
  // A call of values has only empty texts, so the values themselves are shown instead.
  if (!ctx.values.empty()) {
    text += diagnostic_list(ctx.values);
  } else {
    for (std::size_t i = 0; i < ctx.args.size(); ++i) {
      if (i > 0) text += ", ";
      text += ctx.args[i];
    }
  }
  text += ")";
  return text;
}

Result<Value> call_builtin_values(const BuiltinEntry& row, std::span<const Value> values, const Value& payload,
                                  const Scope& scope) {
  // A Texts handler would read the empty texts given here as if they were the arguments written,
  // so only Values rows are accepted.
  if (row.params != Params::Values) return unsupported(std::string(row.name) + " with evaluated arguments");
  // A call of values has no texts: one empty text per value.
  static const std::array<std::vector<std::string_view>, 9> kNoTexts = [] {
    std::array<std::vector<std::string_view>, 9> out;
    // Entry i holds i empty views, so calls of up to 8 values share a prebuilt vector instead of
    // allocating one.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].resize(i);
    return out;
  }();
  std::vector<std::string_view> more;
  // From 9 values on, a local vector of that many empty views takes the place of the shared one.
  if (values.size() >= kNoTexts.size()) more.resize(values.size());
  const auto& texts = values.size() < kNoTexts.size() ? kNoTexts[values.size()] : more;
  return row.handler(CallContext{row.name, texts, payload, scope, nullptr, nullptr, values});
}

std::vector<BuiltinEntry> all_builtins() {
  std::vector<BuiltinEntry> rows;
  for (auto group :
       {core_builtins(), collection_builtins(), object_builtins(), tree_builtins(), date_builtins(), format_builtins(),
        binary_builtins(), runtime_builtins(), number_builtins(), uri_builtins(), type_builtins(),
        pending_builtins()})
    rows.insert(rows.end(), group.begin(), group.end());
  return rows;
}

namespace {

using Table = std::unordered_map<std::string_view, std::vector<BuiltinEntry>>;

// Built once; a name may have several rows with different argument counts.
// Earlier groups win for the same name and count.
const Table& table() {
  static const Table rows = [] {
    Table t;
    // push_back keeps the order of all_builtins, so within each name's list the rows of earlier
    // groups come first.
    for (const BuiltinEntry& row : all_builtins()) t[row.name].push_back(row);
    return t;
  }();
  return rows;
}

}  // namespace

bool is_builtin_name(std::string_view name) { return table().count(name) != 0; }

const BuiltinEntry* find_builtin(std::string_view name, std::size_t args) {
  auto found = table().find(name);
  if (found == table().end()) return nullptr;
  const int n = static_cast<int>(args);
  // The first row in table order whose range covers n wins, e.g. rows for 1..1 and 1..2 both
  // accept one argument and the 1..1 row is taken if it comes first.
  for (const BuiltinEntry& row : found->second)
    if (n >= row.min_args && n <= row.max_args) return &row;
  return nullptr;
}

std::optional<Result<Value>> call_builtin(std::string_view name, const std::vector<std::string_view>& args,
                                          const Value& payload, const Scope& scope, const Value* first,
                                          NodeLink* links) {
  auto found = table().find(name);
  // nullopt for an unknown name lets the caller go on to user functions.
  if (found == table().end()) return std::nullopt;
  const int n = static_cast<int>(args.size());
  for (const BuiltinEntry& row : found->second) {
    if (n < row.min_args || n > row.max_args) continue;
    CallContext ctx{row.name, args, payload, scope, first, links};
    return row.handler(ctx);
  }
  // The name is known but no row takes this count, which is also nullopt, not an error.
  return std::nullopt;
}

}  // namespace kolm
