#include "eval/construction.hpp"

#include <string>
#include <utility>
#include <vector>

#include "eval/evaluator.hpp"
#include "eval/literals.hpp"
#include "eval/operator_hooks.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// conditional_entry("(a: 1) if c") -> ("a: 1", "c").
std::optional<std::pair<std::string_view, std::string_view>> conditional_entry(std::string_view entry) {
  static constexpr std::string_view kIf[] = {"if"};
  auto split = split_top_level_keyword_operator_with_call(entry, kIf, true);
  if (!split) return std::nullopt;
  std::string_view left = split->left;
  if (left.empty() || left.front() != '(' || find_matching_delimiter(left, 0, '(', ')') != left.size() - 1)
    return std::nullopt;
  return std::make_pair(trim(left.substr(1, left.size() - 2)), split->right);
}

struct ObjectBuilder {
  ObjectMap map;
  std::vector<std::pair<std::string, Value>> pairs;
  bool repeated = false;

  void add(std::string key, Value value) {
    if (map.contains(key)) repeated = true;
    pairs.emplace_back(key, value);
    map.set(std::move(key), std::move(value));
  }

  void add_all(const Value& object) {
    if (auto dup = duplicate_object_pairs(object)) {
      for (auto& [k, v] : *dup) add(k, v);
      return;
    }
    for (const auto& [k, v] : object.object_map()) add(k, v);
  }

  Value finish() {
    if (repeated) return duplicate_object_value(std::move(pairs));
    return Value::object(std::move(map));
  }
};

// Field steps on a value: objects give the member (null when absent), arrays
// map the step over their elements, null stays null.
Result<Value> select_field(const Value& base, std::string_view name) {
  switch (base.kind()) {
    case Kind::Null: return Value();
    case Kind::Object: {
      if (auto dup = duplicate_object_pairs(base)) {
        for (auto& [k, v] : *dup)
          if (k == name) return v;
        return Value();
      }
      const Value* v = base.find(name);
      return v ? *v : Value();
    }
    case Kind::Array: {
      Array out;
      for (const Value& item : base.array_items()) {
        if (!item.is_object()) continue;
        Value v = KOLM_TRY(select_field(item, name));
        if (!v.is_null()) out.push_back(std::move(v));
      }
      return Value::array(std::move(out));
    }
    default:
      return unsupported("selector ." + std::string(name) + " on " + diagnostic_text(base));
  }
}

// field_steps(".a.b") -> {"a", "b"}; nothing for other selector forms.
std::optional<std::vector<std::string_view>> field_steps(std::string_view path) {
  std::vector<std::string_view> steps;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] != '.') return std::nullopt;
    std::size_t start = ++i;
    while (i < path.size() && (is_ascii_alnum(path[i]) || path[i] == '_')) ++i;
    std::string_view name = path.substr(start, i - start);
    if (!is_identifier(name)) return std::nullopt;
    steps.push_back(name);
  }
  return steps;
}

}  // namespace

Result<Value> evaluate_object_literal_scoped(std::string_view text, const Value& payload, const Scope& scope) {
  std::string_view inner = trim(text.substr(1, text.size() - 2));
  ObjectBuilder builder;
  if (inner.empty()) return builder.finish();
  auto entries = split_top_level(inner, ',');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string_view entry = trim(entries[i]);
    if (entry.empty()) {
      if (i + 1 == entries.size()) break;
      return parse_error("empty object entry");
    }
    if (auto cond = conditional_entry(entry)) {
      Value condition = KOLM_TRY(evaluate_expression_scoped(cond->second, payload, scope));
      if (!truthy(condition)) continue;
      entry = cond->first;
    }
    if (auto colon = split_top_level_char(entry, ':')) {
      std::string_view value_text = trim(colon->second);
      if (value_text.empty()) return parse_error("object entry missing value in " + std::string(entry));
      std::string key = KOLM_TRY(evaluate_object_key(trim(colon->first), payload, scope));
      Value value = KOLM_TRY(evaluate_expression_scoped(value_text, payload, scope));
      builder.add(std::move(key), std::move(value));
      continue;
    }
    Value spread = KOLM_TRY(evaluate_expression_scoped(entry, payload, scope));
    if (spread.is_object()) {
      builder.add_all(spread);
    } else if (spread.is_array()) {
      for (const Value& item : spread.array_items()) {
        if (!item.is_object())
          return parse_error("object spread array item must be an object, got " + diagnostic_text(item));
        builder.add_all(item);
      }
    } else {
      return parse_error("object entry missing ':' in " + std::string(entry));
    }
  }
  return builder.finish();
}

Result<Value> evaluate_array_literal_scoped(std::string_view text, const Value& payload, const Scope& scope) {
  std::string_view inner = trim(text.substr(1, text.size() - 2));
  Array items;
  if (inner.empty()) return Value::array();
  auto elements = split_top_level(inner, ',');
  items.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::string_view element = trim(elements[i]);
    if (element.empty()) {
      if (i + 1 == elements.size()) break;
      return parse_error("empty array entry");
    }
    if (auto cond = conditional_entry(element)) {
      Value condition = KOLM_TRY(evaluate_expression_scoped(cond->second, payload, scope));
      if (!truthy(condition)) continue;
      element = cond->first;
    }
    items.push_back(KOLM_TRY(evaluate_expression_scoped(element, payload, scope)));
  }
  return Value::array(std::move(items));
}

Result<Value> evaluate_index_base(std::string_view text, const Value& payload, const Scope& scope) {
  return evaluate_expression_scoped(text, payload, scope);
}

std::optional<Result<Value>> evaluate_simple_path(std::string_view text, const Value& payload, const Scope& scope) {
  std::size_t head_end = 0;
  while (head_end < text.size() && (is_ascii_alnum(text[head_end]) || text[head_end] == '_' || text[head_end] == '$'))
    ++head_end;
  std::string_view head = text.substr(0, head_end);
  auto steps = field_steps(text.substr(head_end));
  if (head.empty() || !steps) return std::nullopt;
  Value current;
  if (head == "payload") {
    current = payload;
  } else if (const Value* bound = scope.find(head)) {
    current = *bound;
  } else if (steps->empty() && is_identifier(head) && payload.is_object() && payload.has_key(head)) {
    return Result<Value>(*payload.find(head));
  } else {
    return std::nullopt;
  }
  for (std::string_view step : *steps) {
    auto next = select_field(current, step);
    if (!next) return next;
    current = std::move(next).value();
  }
  return Result<Value>(std::move(current));
}

}  // namespace kolm
