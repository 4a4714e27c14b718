#include "builtins/lambda.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "builtins/builtins.hpp"
#include "builtins/strings.hpp"
#include "core/interrupt.hpp"
#include "core/node_arena.hpp"
#include "eval/construction.hpp"
#include "eval/evaluator.hpp"
#include "eval/functions.hpp"
#include "syntax/keywords.hpp"
#include "syntax/lexer.hpp"
#include "eval/literals.hpp"
#include "eval/node.hpp"
#include "eval/operators.hpp"
#include "eval/text_memo.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

bool g_fast_path_enabled = true;
thread_local std::size_t tl_compiled_preparations = 0;

Value index_number(std::size_t i) { return Value::number(std::to_string(i)); }

bool wrapped_in_parens(std::string_view t) {
  return t.size() >= 2 && t.front() == '(' && find_matching_delimiter(t, 0, '(', ')') == t.size() - 1;
}

bool is_field_name(std::string_view name) {
  if (name.empty() || !(is_ascii_alpha(name[0]) || name[0] == '_')) return false;
  for (char c : name)
    if (!(is_ascii_alnum(c) || c == '_')) return false;
  return true;
}

std::string_view strip(std::string_view text) { return strip_wrapping_parens(trim(text)); }

// The general evaluator's reading of an index step `x.a[n]` and of field steps
// after one differ from a plain walk (see SimplePath::evaluate), so the path
// keeps the exact segments it would build.
Result<Value> apply_range(const Value& base, std::span<const PathSegment> segments, PathCollapse mode) {
  if (segments.empty()) return base;
  return apply_path_segments(base, segments, mode);
}

}  // namespace

std::size_t compiled_lambda_preparations() { return tl_compiled_preparations; }

bool is_plain_binding_name(std::string_view name) {
  static constexpr std::array<std::string_view, 38> kReserved = {
      "null", "true", "false", "payload", "vars", "ARRAY_TYPE", "VALUE_TYPE", "OBJECT_TYPE", "ATTRIBUTE_TYPE",
      "do", "using", "not", "if", "else", "match", "matches", "case", "default", "orElse", "orElseTry", "update",
      "mask", "replace", "with", "or", "and", "as", "to", "is", "mod", "pow", "compose", "fun", "var", "type",
      "ns", "import", "unless"};
  if (!is_identifier(name)) return false;
  return std::find(kReserved.begin(), kReserved.end(), name) == kReserved.end();
}

bool set_lambda_fast_path_enabled(bool enabled) {
  bool previous = g_fast_path_enabled;
  g_fast_path_enabled = enabled;
  return previous;
}

// ---------------------------------------------------------------------------
// Parsing and binding

ParsedLambda parse_lambda(std::string_view text) {
  ParsedLambda out;
  std::string_view t = strip(text);
  out.body = t;
  auto parts = split_lambda(t);
  // `$.xs map (i) -> i`: an arrow inside the body, no parameters.
  if (!parts) return out;
  for (std::string_view p : parts->params) {
    LambdaParam param{p, std::nullopt};
    if (auto eq = split_top_level_char(p, '=')) {
      param.name = trim(eq->first);
      param.default_text = trim(eq->second);
    }
    if (auto colon = split_top_level_char(param.name, ':')) param.name = trim(colon->first);
    out.params.push_back(param);
  }
  out.body = parts->body;
  return out;
}

namespace {

Scope bind_family(const Scope& scope, const ParsedLambda& lambda, const Value& a, const Value& b, const Value* c) {
  Scope local = scope;
  Scope::Binding bindings[6];
  std::size_t n = 0;
  bindings[n++] = {"$", &a};
  bindings[n++] = {"$$", &b};
  if (c != nullptr) bindings[n++] = {"$$$", c};
  const std::size_t bound = c != nullptr ? 3 : 2;
  for (std::size_t i = 0; i < lambda.params.size() && i < bound; ++i)
    bindings[n++] = {lambda.params[i].name, i == 0 ? &a : i == 1 ? &b : c};
  local.bind_all(bindings, n);
  return local;
}

}  // namespace

Scope lambda_locals(const Scope& scope, const Value& element, const Value& index, const ParsedLambda& lambda) {
  return bind_family(scope, lambda, element, index, nullptr);
}

Scope accumulator_lambda_locals(const Scope& scope, const Value& element, const Value& accumulator,
                                const ParsedLambda& lambda) {
  return bind_family(scope, lambda, element, accumulator, nullptr);
}

Scope object_lambda_locals(const Scope& scope, const Value& value, const Value& key, const Value& index,
                           const ParsedLambda& lambda) {
  return bind_family(scope, lambda, value, key, &index);
}

Scope tree_lambda_locals(const Scope& scope, const Value& value, const Value& path, const ParsedLambda& lambda) {
  return bind_family(scope, lambda, value, path, nullptr);
}

// ---------------------------------------------------------------------------
// SimplePath

std::optional<SimplePath> parse_simple_path(std::string_view text, std::string_view item_name,
                                            std::string_view index_name) {
  if (item_name != "$" && !is_plain_binding_name(item_name)) return std::nullopt;
  if (index_name != "$$" && !is_plain_binding_name(index_name)) return std::nullopt;
  if (item_name == index_name) return std::nullopt;  // the later binding would hide the element
  SimplePath path;
  if (text == index_name || text == "$$") {
    path.is_index = true;
    return path;
  }
  if (text == item_name || text == "$") return path;
  std::string_view rest;
  if (text.starts_with(item_name)) rest = text.substr(item_name.size());
  else if (text.starts_with("$")) rest = text.substr(1);
  else return std::nullopt;

  std::size_t p = 0;
  while (p < rest.size()) {
    if (rest[p] == '.') {
      std::size_t end = p + 1;
      while (end < rest.size() && (is_ascii_alnum(rest[end]) || rest[end] == '_')) ++end;
      std::string_view name = rest.substr(p + 1, end - p - 1);
      if (!is_field_name(name)) return std::nullopt;
      path.steps.push_back({false, name});
      p = end;
    } else if (rest[p] == '[') {
      std::size_t close = rest.find(']', p);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view digits = rest.substr(p + 1, close - p - 1);
      // Unsigned decimal without leading zeros, small enough to stay exact.
      if (digits.empty() || digits.size() > 15 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
      for (char c : digits)
        if (!is_ascii_digit(c)) return std::nullopt;
      path.steps.push_back({true, digits});
      p = close + 1;
    } else {
      return std::nullopt;
    }
  }
  // The segments come from the general evaluator's own path parser.
  auto segments = parse_path_segments(rest);
  if (!segments.ok() || segments->size() != path.steps.size()) return std::nullopt;
  path.segments = std::move(segments).value();
  path.index_literals.resize(path.steps.size());
  for (std::size_t i = 0; i < path.steps.size(); ++i) {
    if (!path.steps[i].is_index) continue;
    auto literal = parse_literal(path.steps[i].text);
    if (!literal || !literal->is_number()) return std::nullopt;
    path.index_literals[i] = std::move(*literal);
  }
  path.plain_fields = std::none_of(path.steps.begin(), path.steps.end(), [](const SimplePath::Step& s) { return s.is_index; }) &&
                      plain_field_steps(path.segments, PathCollapse::Last);
  return path;
}

namespace {

// The general evaluator's route through a path text `x<steps>`:
//  - ending in an index `T[n]`: the base T read without collapse (a field
//    path from x as one walk; a text starting `x[` evaluated again), then
//    index access with the literal n;
//  - fields after the last index `T[n].a.b`: T evaluated, then the fields
//    with collapse at every step;
//  - fields only: one walk, collapse at the last step.
struct PathRoute {
  const SimplePath& path;
  const Value& element;

  std::span<const PathSegment> segs(std::size_t from, std::size_t to) const {
    return std::span<const PathSegment>(path.segments).subspan(from, to - from);
  }

  Result<Value> value_of(std::size_t n) const {
    if (n == 0) return element;
    if (path.steps[n - 1].is_index) {
      Value base = KOLM_TRY(index_base(n - 1));
      return evaluate_index_access(base, path.index_literals[n - 1]);
    }
    std::size_t k = n - 1;
    while (k > 0 && !path.steps[k - 1].is_index) --k;
    if (k == 0) return apply_range(element, segs(0, n), PathCollapse::Last);
    Value base = KOLM_TRY(value_of(k));
    return apply_range(base, segs(k, n), PathCollapse::Every);
  }

  Result<Value> index_base(std::size_t m) const {
    if (m == 0) return element;
    if (!path.steps[0].is_index) return apply_range(element, segs(0, m), PathCollapse::None);
    return value_of(m);
  }
};

}  // namespace

Result<Value> SimplePath::evaluate(const Value& element, const Value& index) const {
  if (is_index) return index;
  if (steps.empty()) return element;
  // Fields only: one walk, collapsing at the last step.
  if (Value out; plain_fields && walk_plain_fields(element, segments, PathCollapse::Last, out)) return out;
  return PathRoute{*this, element}.value_of(steps.size());
}

// ---------------------------------------------------------------------------
// FastExpr

namespace {

// The text of a quoted literal that the general evaluator takes as it stands:
// no escapes and no interpolation.
std::optional<std::string_view> plain_quoted(std::string_view t) {
  if (t.size() < 2 || (t.front() != '"' && t.front() != '\'') || t.back() != t.front()) return std::nullopt;
  std::string_view inner = t.substr(1, t.size() - 2);
  if (inner.find_first_of("\\$\"'`") != std::string_view::npos) return std::nullopt;
  return inner;
}

// call_inner("upper(x.a)", "upper") -> "x.a" when the parentheses match.
std::optional<std::string_view> call_inner(std::string_view t, std::string_view name) {
  if (t.size() < name.size() + 2 || !t.starts_with(name) || t[name.size()] != '(' || t.back() != ')')
    return std::nullopt;
  if (find_matching_delimiter(t, name.size(), '(', ')') != t.size() - 1) return std::nullopt;
  return trim(t.substr(name.size() + 1, t.size() - name.size() - 2));
}

bool lambda_names(const ParsedLambda& lambda, std::string_view& item, std::string_view& index) {
  item = lambda.params.empty() ? std::string_view("$") : lambda.params[0].name;
  index = lambda.params.size() < 2 ? std::string_view("$$") : lambda.params[1].name;
  if (item != "$" && !is_plain_binding_name(item)) return false;
  if (index != "$$" && !is_plain_binding_name(index)) return false;
  return item != index;
}

// A lambda `(y) -> path` (or `$.path`) whose body is a path under its own
// names, as used inside SumMap and FilterMap.
std::optional<SimplePath> inner_lambda_path(std::string_view text, std::string_view& body) {
  ParsedLambda lambda = parse_lambda(text);
  std::string_view item;
  std::string_view index;
  if (!lambda_names(lambda, item, index) || index != "$$") return std::nullopt;
  body = lambda.body;
  return parse_simple_path(strip(lambda.body), item, "$$");
}

std::optional<FastExpr> parse_sum_map(std::string_view t, std::string_view item, std::string_view index) {
  auto inner = call_inner(t, "sum");
  if (!inner) return std::nullopt;
  static constexpr std::string_view kMap[] = {"map"};
  auto split = split_top_level_keyword_operator_with_call(*inner, kMap, true);
  if (!split || split->left.empty() || split->right.empty()) return std::nullopt;
  auto collection = parse_simple_path(strip(split->left), item, index);
  if (!collection) return std::nullopt;
  std::string_view body;
  auto element = inner_lambda_path(split->right, body);
  if (!element) return std::nullopt;
  FastExpr e;
  e.kind = FastExpr::Kind::SumMap;
  e.reads_index = collection->is_index;
  e.path = std::move(*collection);
  e.inner = std::move(*element);
  e.calls_builtins = true;
  return e;
}

std::optional<FastExpr> parse_filter_map(std::string_view t, std::string_view item, std::string_view index) {
  static constexpr std::string_view kMap[] = {"map"};
  static constexpr std::string_view kFilter[] = {"filter"};
  auto map_split = split_top_level_keyword_operator_with_call(strip(t), kMap, true);
  if (!map_split || map_split->left.empty() || map_split->right.empty()) return std::nullopt;
  // The filter must be in parentheses: a `map` after its arrow would belong
  // to the filter's body.
  if (!wrapped_in_parens(map_split->left)) return std::nullopt;
  auto filter_split = split_top_level_keyword_operator_with_call(strip(map_split->left), kFilter, true);
  if (!filter_split || filter_split->left.empty() || filter_split->right.empty()) return std::nullopt;
  auto collection = parse_simple_path(strip(filter_split->left), item, index);
  if (!collection) return std::nullopt;

  ParsedLambda filter = parse_lambda(filter_split->right);
  std::string_view f_item;
  std::string_view f_index;
  if (!lambda_names(filter, f_item, f_index) || f_index != "$$") return std::nullopt;
  auto comparison = split_top_level_operator(strip(filter.body), kComparisonOperators);
  if (!comparison) return std::nullopt;
  auto filter_path = parse_simple_path(trim(comparison->left), f_item, "$$");
  if (!filter_path) return std::nullopt;
  // The number as the general evaluator reads the literal.
  std::string_view number_text = strip(comparison->right);
  if (number_text.empty() || !(is_ascii_digit(number_text[0]) || number_text[0] == '-')) return std::nullopt;
  auto number = parse_literal(number_text);
  if (!number || !number->is_number()) return std::nullopt;

  std::string_view body;
  auto map_path = inner_lambda_path(map_split->right, body);
  if (!map_path) return std::nullopt;

  FastExpr e;
  e.kind = FastExpr::Kind::FilterMap;
  e.reads_index = collection->is_index;
  e.path = std::move(*collection);
  e.inner = std::move(*filter_path);
  e.map_path = std::move(*map_path);
  e.op = comparison->op;
  e.constant = std::move(*number);
  return e;
}

std::optional<FastExpr> parse_object_literal(std::string_view t, std::string_view item, std::string_view index) {
  FastExpr e;
  e.kind = FastExpr::Kind::ObjectLiteral;
  std::string_view inner = trim(t.substr(1, t.size() - 2));
  if (inner.empty()) return e;
  // Cut exactly where the object literal evaluator cuts.
  auto entries = split_object_entries(inner);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string_view entry = trim(entries[i]);
    if (entry.empty()) {
      if (i + 1 == entries.size()) break;
      return std::nullopt;
    }
    auto colon = split_top_level_char(entry, ':');
    if (!colon) return std::nullopt;
    std::string_view key_text = trim(colon->first);
    std::string_view value_text = trim(colon->second);
    if (value_text.empty()) return std::nullopt;
    std::string_view key;
    if (auto quoted = plain_quoted(key_text)) key = *quoted;
    else if (is_identifier(key_text)) key = key_text;
    else return std::nullopt;  // computed keys, attributes, namespaces
    if (key == "$" || key == "$$" || key == "$$$") return std::nullopt;
    // A repeated key makes a duplicate-key object in the general path.
    for (const FastObjectField& f : e.fields)
      if (f.key == key) return std::nullopt;
    auto expr = parse_fast_expr(value_text, item, index);
    if (!expr) return std::nullopt;
    e.reads_index = e.reads_index || expr->reads_index;
    e.calls_builtins = e.calls_builtins || expr->calls_builtins;
    e.fields.push_back({std::string(key), std::move(*expr)});
  }
  return e;
}

std::optional<Value> fast_sum_map(const FastExpr& e, const Value& element, const Value& index) {
  auto collection = e.path.evaluate(element, index);
  if (!collection.ok()) return std::nullopt;
  Value mapped;  // map of a non-array is null
  if (collection->is_array()) {
    const Array& items = collection->array_items();
    Array out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Stopped: the general route, which polls too, reports it.
      if (!poll_interrupt().ok()) return std::nullopt;
      auto v = e.inner.evaluate(items[i], e.inner.is_index ? index_number(i) : Value());
      if (!v.ok()) return std::nullopt;
      out.push_back(std::move(v).value());
    }
    mapped = Value::array(std::move(out));
  }
  auto sum = evaluate_unary_builtin("sum", mapped);
  if (!sum.ok()) return std::nullopt;
  return std::move(sum).value();
}

std::optional<Value> fast_filter_map(const FastExpr& e, const Value& element, const Value& index) {
  auto collection = e.path.evaluate(element, index);
  if (!collection.ok() || collection->is_string()) return std::nullopt;  // strings filter by character
  if (!collection->is_array()) return Value();  // filter gives null, and map of null is null
  const Array& items = collection->array_items();
  Array out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!poll_interrupt().ok()) return std::nullopt;  // as in fast_sum_map
    auto left = e.inner.evaluate(items[i], e.inner.is_index ? index_number(i) : Value());
    if (!left.ok()) return std::nullopt;
    auto test = evaluate_comparison(*left, e.op, e.constant);
    if (!test.ok()) return std::nullopt;
    if (!truthy(*test)) continue;
    // The map lambda sees positions in the filtered array.
    auto mapped = e.map_path.evaluate(items[i], e.map_path.is_index ? index_number(kept) : Value());
    if (!mapped.ok()) return std::nullopt;
    out.push_back(std::move(mapped).value());
    ++kept;
  }
  return Value::array(std::move(out));
}

}  // namespace

std::optional<FastExpr> parse_fast_expr(std::string_view text, std::string_view item_name,
                                        std::string_view index_name) {
  std::string_view t = strip(text);
  if (t.empty()) return std::nullopt;

  if (auto path = parse_simple_path(t, item_name, index_name)) {
    FastExpr e;
    e.kind = FastExpr::Kind::Path;
    e.reads_index = path->is_index;
    e.path = std::move(*path);
    return e;
  }

  if (auto inner = call_inner(t, "upper")) {
    FastExpr e;
    e.calls_builtins = true;
    if (auto split = split_top_level_keyword(*inner, "default")) {
      auto fallback = plain_quoted(trim(split->second));
      auto path = parse_simple_path(trim(split->first), item_name, index_name);
      if (!fallback || !path) return std::nullopt;
      e.kind = FastExpr::Kind::UpperDefault;
      e.text = *fallback;
      e.reads_index = path->is_index;
      e.path = std::move(*path);
      return e;
    }
    auto path = parse_simple_path(*inner, item_name, index_name);
    if (!path) return std::nullopt;
    e.kind = FastExpr::Kind::Upper;
    e.reads_index = path->is_index;
    e.path = std::move(*path);
    return e;
  }

  if (t.starts_with("sum(")) {
    if (auto e = parse_sum_map(t, item_name, index_name)) return e;
  }
  if (auto e = parse_filter_map(t, item_name, index_name)) return e;

  if (std::size_t eq = t.find("=="); eq != std::string_view::npos) {
    std::string_view right = trim(t.substr(eq + 2));
    if (right != "true" && right != "false") return std::nullopt;
    auto path = parse_simple_path(trim(t.substr(0, eq)), item_name, index_name);
    if (!path) return std::nullopt;
    FastExpr e;
    e.kind = FastExpr::Kind::EqualsBool;
    e.reads_index = path->is_index;
    e.path = std::move(*path);
    e.constant = Value::boolean(right == "true");
    return e;
  }

  if (t.front() == '{' && t.back() == '}' && find_matching_delimiter(t, 0, '{', '}') == t.size() - 1)
    return parse_object_literal(t, item_name, index_name);
  return std::nullopt;
}

std::optional<Value> FastExpr::evaluate(const Value& element, const Value& index) const {
  switch (kind) {
    case Kind::Path: {
      auto v = path.evaluate(element, index);
      if (!v.ok()) return std::nullopt;
      return std::move(v).value();
    }
    case Kind::Upper:
    case Kind::UpperDefault: {
      auto v = path.evaluate(element, index);
      if (!v.ok()) return std::nullopt;
      if (kind == Kind::UpperDefault && v->is_null()) v = Value::string(std::string(text));
      auto upper = str_upper(*v);
      if (!upper.ok()) return std::nullopt;
      return std::move(upper).value();
    }
    case Kind::SumMap:
      return fast_sum_map(*this, element, index);
    case Kind::FilterMap:
      return fast_filter_map(*this, element, index);
    case Kind::EqualsBool: {
      auto v = path.evaluate(element, index);
      if (!v.ok()) return std::nullopt;
      auto equal = evaluate_comparison(*v, "==", constant);
      if (!equal.ok()) return std::nullopt;
      return std::move(equal).value();
    }
    case Kind::ObjectLiteral: {
      ObjectMap map;
      map.reserve(fields.size());
      for (const FastObjectField& field : fields) {
        auto v = field.expr.evaluate(element, index);
        if (!v) return std::nullopt;
        map.set(field.key, std::move(*v));
      }
      return Value::object(std::move(map));
    }
  }
  return std::nullopt;
}

namespace {

// The text-only half of fast_expr_for.
std::optional<FastExpr> parse_fast_body(const ParsedLambda& lambda) {
  std::string_view item;
  std::string_view index;
  if (!lambda_names(lambda, item, index)) return std::nullopt;
  return parse_fast_expr(lambda.body, item, index);
}

// The scope-dependent half: upper and sum must mean the built-ins, as they
// do to the general path unless a binding or an import alias takes the name.
bool fast_body_allowed(const FastExpr& fast, const Scope& scope) {
  if (!g_fast_path_enabled) return false;
  if (fast.calls_builtins) {
    for (std::string_view name : {std::string_view("upper"), std::string_view("sum")})
      if (scope.find(name) != nullptr || resolve_invoked_function_name(name, scope)) return false;
  }
  return true;
}

}  // namespace

std::optional<FastExpr> fast_expr_for(const ParsedLambda& lambda, const Scope& scope) {
  if (!g_fast_path_enabled) return std::nullopt;
  auto fast = parse_fast_body(lambda);
  if (!fast || !fast_body_allowed(*fast, scope)) return std::nullopt;
  return fast;
}

Result<Value> evaluate_lambda(const ParsedLambda& lambda, const FastExpr* fast, const Scope& scope,
                              const Value& element, const Value& index, const Value& payload) {
  if (fast != nullptr) {
    if (auto v = fast->evaluate(element, index)) return std::move(*v);
  }
  return evaluate_expression_scoped(lambda.body, payload, lambda_locals(scope, element, index, lambda));
}

// ---------------------------------------------------------------------------
// PreparedLambda

namespace {

// parse_append_step(lambda): `acc ++ right` or `acc + right`, acc the
// accumulator's name and right one bracketed group, one string, a name, `$`
// or a path of the element (`x.qty`): a body that cannot mean anything
// else, whatever the operators' precedence.
std::optional<PreparedLambda::AppendStep> parse_append_step(const ParsedLambda& lambda) {
  std::string_view acc = lambda.params.size() >= 2 ? lambda.params[1].name : std::string_view("$$");
  if (!lambda.params.empty() && lambda.params.size() < 2) return std::nullopt;
  std::string_view body = trim(lambda.body);
  if (body.starts_with('{')) {
    auto end = find_matching_delimiter(body, 0, '{', '}');
    if (!end || *end + 1 != body.size()) return std::nullopt;
    std::string_view inner = body.substr(1, body.size() - 2);
    std::vector<std::string_view> entries = split_object_entries(inner);
    if (entries.size() < 2 || trim(entries[0]) != "(" + std::string(acc) + ")") return std::nullopt;
    std::string_view rest = inner.substr(static_cast<std::size_t>(entries[1].data() - inner.data()));
    return PreparedLambda::AppendStep{"{", rest, plan_object_entries(rest)};
  }
  // The name as a whole token: `accs ++ x` or `acc.a ++ x` is something else.
  if (!body.starts_with(acc) || body.size() == acc.size()) return std::nullopt;
  const char after = body[acc.size()];
  if (after != '+' && after != ' ' && after != '\t' && after != '\n' && after != '\r') return std::nullopt;
  std::string_view rest = trim_start(body.substr(acc.size()));
  std::string_view op = rest.starts_with("++") ? rest.substr(0, 2) : rest.starts_with('+') ? rest.substr(0, 1) : "";
  if (op.empty()) return std::nullopt;
  std::string_view right = trim(rest.substr(op.size()));
  if (right.empty() || right.starts_with('+')) return std::nullopt;
  const char open = right.front();
  const char close = open == '[' ? ']' : open == '{' ? '}' : open == '(' ? ')' : '\0';
  if (close != '\0') {
    auto end = find_matching_delimiter(right, 0, open, close);
    if (!end || *end + 1 != right.size()) return std::nullopt;
  } else if (open == '"' || open == '\'') {
    if (string_token_end(right, 0) != right.size()) return std::nullopt;  // one string, templates included
  }
  PreparedLambda::AppendStep step{op, right, nullptr, std::nullopt};
  const bool bare = close == '\0' && open != '"' && open != '\'';
  if (bare) {
    // A path from the element; one from `$$` reads the accumulator instead.
    std::string_view item = lambda.params.empty() ? std::string_view("$") : lambda.params[0].name;
    if (auto path = parse_simple_path(right, item, "$$"); item != acc && path && !path->is_index)
      step.element_path = std::move(path);
    if (right != "$" && !is_identifier(right) && !step.element_path) return std::nullopt;
  }
  return step;
}

}  // namespace

PreparedLambda::PreparedLambda(LambdaText lambda_text, const Value& payload, const Scope& scope, LambdaFamily family,
                               bool values_allowed)
    : payload_(payload), scope_(scope), family_(family) {
  // A lambda argument is prepared once per call of its function, which for
  // an inner lambda is once per outer element: each text is analysed once,
  // and the analysis kept with the text's node.
  std::string_view text = lambda_text.text;
  auto analyse = [&] {
    detail::ArenaPause kept;  // kept with the script: its literals outlive the run
    auto analysis = std::make_shared<LambdaAnalysis>();
    analysis->stripped = strip(text);
    analysis->lambda = parse_lambda(text);
    analysis->fast = parse_fast_body(analysis->lambda);
    analysis->append = parse_append_step(analysis->lambda);
    return std::shared_ptr<const LambdaAnalysis>(std::move(analysis));
  };
  if (const Node* node = node_of(lambda_text.link, text)) {
    if (!node->lambda_analysis) node->lambda_analysis = analyse();
    analysis_ = node->lambda_analysis;
  } else {
    analysis_ = analyse();
  }
  std::string_view t = analysis_->stripped;
  if (is_identifier(t)) {
    // `map(xs, f)`: f names a lambda value, a function reference, or a
    // declared function. A name bound to anything else is an ordinary body.
    if (const Value* bound = scope.find(t)) {
      if (bound->is_function()) function_ = *bound;
    } else if (is_function_name(t, scope)) {
      function_ = function_reference(t);
    }
  }
  if (!function_.is_null()) return;
  // A body that is no lambda and reads no `$` is no function: it may still
  // make one (`f(10)` giving a lambda); anything else is an error, never a
  // constant taken for every element.
  if (!values_allowed && analysis_->lambda.params.empty() && t.find('$') == std::string_view::npos) {
    Result<Value> made = evaluate_expression_scoped(analysis_->lambda.body, payload_, scope_);
    if (!made.ok()) {
      invalid_ = std::move(made).error();
    } else if (made.value().is_function()) {
      function_ = std::move(made).value();
    } else {
      invalid_ = placed(runtime_error("expected a function, got " + diagnostic_text(made.value()), "TypeMismatchException"),
                        analysis_->lambda.body);
    }
    return;
  }
  if (!g_fast_path_enabled) return;
  if (!analysis_->compile_tried) {
    analysis_->compile_tried = true;
    detail::ArenaPause kept;  // the compiled body is kept with the script
    analysis_->compiled = CompiledBody::compile(analysis_->lambda, family_);
  }
  if (const CompiledBody* compiled = analysis_->compiled.get())
    if (compiled->family() == family_ && compiled->allowed_in(scope_) && compiled->bind_outer(scope_, outer_values_)) {
      compiled_ = compiled;
      ++tl_compiled_preparations;
    }
  if (family_ == LambdaFamily::Element && analysis_->fast && fast_body_allowed(*analysis_->fast, scope_))
    fast_ = &*analysis_->fast;
}

Result<Value> PreparedLambda::call_function(std::vector<Value> args) const {
  auto result = call_lambda_with_values(function_, std::move(args), payload_, scope_);
  if (!result) return type_mismatch("a function argument", "a Function", function_);
  return std::move(*result);
}

Result<Value> PreparedLambda::run_body(const Scope& locals) const {
  return evaluate_linked(analysis_->body_node, analysis_->lambda.body, payload_, locals);
}

LambdaFrame PreparedLambda::compiled_frame(const Value* a, const Value* b, const Value* c, int lazy_index,
                                           std::size_t index) const {
  LambdaFrame frame;
  frame.slots[0] = a;
  frame.slots[1] = b;
  frame.slots[2] = c;
  frame.outer_values = outer_values_.data();
  frame.lazy_index = lazy_index;  // the index number is made only if the body reads it
  frame.index = index;
  return frame;
}

std::optional<Value> PreparedLambda::try_compiled(const Value* a, const Value* b, const Value* c,
                                                  std::size_t index) const {
  return compiled_->evaluate(compiled_frame(a, b, c, b == nullptr ? 1 : -1, index), payload_);
}

bool PreparedLambda::has_compiled_entry() const { return compiled_ != nullptr && compiled_->single_entry(); }

bool PreparedLambda::compiled_entry(const Value& value, const Value& key, std::size_t index, std::string& key_out,
                                    Value& value_out) const {
  return compiled_->evaluate_entry(compiled_frame(&value, &key, nullptr, 2, index), payload_, key_out, value_out);
}

Result<Value> PreparedLambda::call(const Value& a, const Value& b) const {
  if (invalid_) return *invalid_;
  if (!function_.is_null()) return call_function({a, b});
  if (compiled_) {
    // No evaluation step runs on this route: the run must stay interruptible.
    KOLM_CHECK(poll_interrupt());
    if (auto v = try_compiled(&a, &b, nullptr)) return std::move(*v);
  }
  return call_uncompiled(a, b);
}

Result<Value> PreparedLambda::call_uncompiled(const Value& a, const Value& b) const {
  if (fast_) {
    KOLM_CHECK(poll_interrupt());
    if (auto v = fast_->evaluate(a, b)) return std::move(*v);
  }
  return run_body(bind_family(scope_, analysis_->lambda, a, b, nullptr));
}

Result<Value> PreparedLambda::call(const Value& a, const Value& b, const Value& c) const {
  if (invalid_) return *invalid_;
  if (!function_.is_null()) return call_function({a, b, c});
  if (family_ != LambdaFamily::Entry) return call(a, b);
  if (compiled_) {
    KOLM_CHECK(poll_interrupt());
    if (auto v = try_compiled(&a, &b, &c)) return std::move(*v);
  }
  return run_body(bind_family(scope_, analysis_->lambda, a, b, &c));
}

Result<Value> PreparedLambda::call_at(const Value& element, std::size_t index) const {
  if (invalid_) return *invalid_;
  if (!function_.is_null()) return call_function({element, index_number(index)});
  if (compiled_) {
    KOLM_CHECK(poll_interrupt());
    // The index number is made only if the body reads it.
    if (auto v = try_compiled(&element, nullptr, nullptr, index)) return std::move(*v);
  }
  if (fast_ && !fast_->reads_index) {
    // No evaluation step runs on this route: the run must stay interruptible.
    KOLM_CHECK(poll_interrupt());
    if (auto v = fast_->evaluate(element, Value())) return std::move(*v);
  }
  return call_uncompiled(element, index_number(index));
}

Result<Value> PreparedLambda::accumulate(const Value& element, Value acc) const {
  if (invalid_ || !function_.is_null() || !analysis_->append) return call(element, acc);
  const AppendStep& step = *analysis_->append;
  const bool spread = step.op.size() == 1 && step.op[0] == '{';
  // Spreading anything but a plain object takes the general route, before
  // any entry is evaluated.
  if (spread && !(acc.is_object() && acc.mark() == Mark::None)) return call(element, acc);
  Value right;
  bool have_right = false;
  if (step.element_path && g_fast_path_enabled) {
    // No evaluation step runs on this route: the run must stay interruptible.
    KOLM_CHECK(poll_interrupt());
    // A number of outside data added to a total nothing else holds: read
    // where it lies, and added in place.
    const bool plus = step.op.size() == 1 && step.op[0] == '+';
    if (plus && step.element_path->plain_fields && element.unread() && acc.is_number()) {
      const SimplePath& path = *step.element_path;
      if (auto x = element.unread_fields_number(FieldNames(std::span<const PathSegment>(path.segments), &PathSegment::name)))
        if (auto total = acc.number_double(); total && std::isfinite(*total + *x) && acc.reset_number(*total + *x))
          return acc;
    }
    // A path that fails here is evaluated again below, for its error.
    if (auto read = step.element_path->evaluate(element, Value()); read.ok()) {
      right = std::move(read).value();
      have_right = true;
    }
  }
  if (!have_right) {
    const Scope locals = bind_family(scope_, analysis_->lambda, element, acc, nullptr);
    right = KOLM_TRY(spread ? evaluate_object_entries(*step.entries, payload_, locals)
                            : evaluate_linked(analysis_->append_node, step.right, payload_, locals));
  }
  if (spread) {
    bool fresh = right.mark() == Mark::None;
    for (const auto& [key, value] : right.object_map()) fresh = fresh && acc.find(key) == nullptr;
    if (!fresh) return spread_together(acc, right);
    ObjectMap& map = acc.object_mut();
    for (const auto& [key, value] : right.object_map()) map.set(key, value);
    return acc;
  }
  Result<Value> out = evaluate_additive_owned(std::move(acc), step.op, right);
  if (!out.ok()) return placed(std::move(out).error(), step.op);  // where the operator stands, as on the general route
  return out;
}

Result<std::optional<Value>> PreparedLambda::initial_accumulator() const {
  using Out = std::optional<Value>;
  if (invalid_) return *invalid_;
  if (function_.is_null()) {
    const ParsedLambda& lambda = analysis_->lambda;
    if (lambda.params.size() < 2 || !lambda.params[1].default_text) return Out();
    Value v = KOLM_TRY(evaluate_linked(analysis_->start_node, *lambda.params[1].default_text, payload_, scope_));
    return Out(std::move(v));
  }
  // A lambda value keeps its parameters as descriptors; a function reference
  // takes them from its first definition with two parameters.
  const Value* params = nullptr;
  const Scope* where = &scope_;
  if (is_lambda_value(function_)) {
    params = function_.function_fields().find("params");
    if (const Value* captures = function_.function_fields().find("captures"))
      if (const Scope* captured = scope_capture_of(*captures)) where = captured;
  } else if (const Value* name = function_ref_name(function_)) {
    const Value* functions = scope_.find("__functions");
    const Value* defs = functions != nullptr ? functions->find(name->str()) : nullptr;
    if (defs != nullptr && defs->is_array())
      for (const Value& def : defs->array_items()) {
        const Value* p = def.find("params");
        if (p != nullptr && p->is_array() && p->array_items().size() >= 2) {
          params = p;
          break;
        }
      }
  }
  if (params == nullptr || !params->is_array() || params->array_items().size() < 2) return Out();
  const Value* fallback = params->array_items()[1].find("default");
  if (fallback == nullptr || !fallback->is_string()) return Out();
  Value v = KOLM_TRY(evaluate_expression_scoped(fallback->str(), payload_, *where));
  return Out(std::move(v));
}

}  // namespace kolm
