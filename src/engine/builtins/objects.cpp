#include "builtins/objects.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builtins/collection_operators.hpp"
#include "builtins/core_values.hpp"
#include "builtins/lambda.hpp"
#include "builtins/registry.hpp"
#include "builtins/walks.hpp"
#include "core/interrupt.hpp"
#include "eval/construction.hpp"
#include "eval/evaluator.hpp"
#include "syntax/keywords.hpp"
#include "eval/operators.hpp"
#include "eval/selectors.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/dates.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {

// ---- keys ----

std::string group_key(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "None";
    case Kind::Bool: return value.as_bool() ? "true" : "false";
    case Kind::Number: return value.number_text();
    case Kind::String: return value.str();
    default: return compact_json(value);
  }
}

namespace {

// ---- shared helpers ----

// The fast paths of this file follow the shared switch, so tests can run the
// same bodies through both paths.
bool fast_paths_enabled() {
  bool enabled = set_lambda_fast_path_enabled(true);
  set_lambda_fast_path_enabled(enabled);
  return enabled;
}

Value index_value(std::size_t i) { return Value::number(std::to_string(i)); }

// ObjectEntries: the entries of an object in order; a repeated-key object is
// read as its pairs.
class ObjectEntries {
 public:
  explicit ObjectEntries(const Value& object) {
    if (auto pairs = duplicate_object_pairs(object)) {
      pairs_ = std::move(*pairs);
      repeated_ = true;
    } else {
      plain_ = &object.object_map().entries();
    }
  }
  std::size_t size() const { return plain_ ? plain_->size() : pairs_.size(); }
  const std::string& key(std::size_t i) const { return plain_ ? (*plain_)[i].first : pairs_[i].first; }
  const Value& value(std::size_t i) const { return plain_ ? (*plain_)[i].second : pairs_[i].second; }
  // Whether the entries may repeat a key.
  bool repeated() const { return repeated_; }

 private:
  const std::vector<ObjectMap::Entry>* plain_ = nullptr;
  KeyValuePairs pairs_;
  bool repeated_ = false;
};

// object_from_pairs(pairs, may_repeat): a plain object, or the repeated-key
// marker when a key occurs twice, so that no pair is lost. Pairs that cannot
// repeat (taken from a plain object) are appended without a lookup.
Value object_from_pairs(KeyValuePairs&& pairs, bool may_repeat) {
  if (may_repeat) return object_from_pairs(std::move(pairs));
  return Value::object(ObjectMap::of_unique(std::move(pairs)));
}

// ---- sort keys ----

// SortKeys: lambda results prepared once so that a sort compares them
// without re-reading number texts or rebuilding markers; compare() agrees
// with compare_sort_keys.
class SortKeys {
 public:
  explicit SortKeys(std::vector<Value> keys) : keys_(std::move(keys)) {
    numbers_.resize(keys_.size());
    bool mixed = false;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const Value& k = keys_[i];
      if (k.is_number()) numbers_[i] = sort_number(k);
      if (k.is_array() || k.is_object() || has_fields(k.kind()) || k.kind() != keys_[0].kind()) mixed = true;
    }
    if (mixed) {
      markers_.reserve(keys_.size());
      for (const Value& k : keys_) markers_.push_back(stable_marker(k));
    }
    numeric_ = !mixed && !keys_.empty() && keys_[0].is_number() &&
               std::all_of(numbers_.begin(), numbers_.end(), [](const auto& n) { return n.has_value(); });
  }

  int compare(std::size_t a, std::size_t b) const {
    const Value& x = keys_[a];
    const Value& y = keys_[b];
    if (x.kind() == y.kind()) {
      switch (x.kind()) {
        case Kind::Null: return 0;
        case Kind::Bool: return static_cast<int>(x.as_bool()) - static_cast<int>(y.as_bool());
        case Kind::Number: {
          const auto& p = numbers_[a];
          const auto& q = numbers_[b];
          if (!p || !q) return 0;
          return *p < *q ? -1 : (*q < *p ? 1 : 0);
        }
        case Kind::String: return sign(x.str().compare(y.str()));
        case Kind::Temporal:
          // Dates by day, date-times by instant.
          if (auto c = compare_temporals(x, y)) return *c;
          break;
        default: break;
      }
    }
    return sign(markers_[a].compare(markers_[b]));
  }

  // stable_order(): positions sorted by key, equal keys in input order.
  std::vector<std::size_t> stable_order() const {
    if (numeric_) {
      // Every key a number: the same comparisons on pairs that sit together.
      std::vector<std::pair<double, std::size_t>> pairs(keys_.size());
      for (std::size_t i = 0; i < keys_.size(); ++i) pairs[i] = {*numbers_[i], i};
      std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::vector<std::size_t> order(pairs.size());
      for (std::size_t i = 0; i < pairs.size(); ++i) order[i] = pairs[i].second;
      return order;
    }
    std::vector<std::size_t> order(keys_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return compare(a, b) < 0; });
    return order;
  }

 private:
  static int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

  std::vector<Value> keys_;
  std::vector<std::optional<double>> numbers_;
  std::vector<std::string> markers_;
  bool numeric_ = false;
};

// ---- entry predicates ----

bool is_decimal_number_text(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < t.size() && is_ascii_digit(t[i])) ++i, ++digits;
  if (digits == 0) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t fraction = 0;
    while (i < t.size() && is_ascii_digit(t[i])) ++i, ++fraction;
    if (fraction == 0) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < t.size() && is_ascii_digit(t[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == t.size();
}

// A bare `$$` is the key in an entry lambda but the index in a SimplePath or
// FastExpr, so a text that uses it never takes a fast path.
bool mentions_double_dollar(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '$') {
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i < text.size() && text[i] == '$') ++i, ++run;
    if (run == 2) return true;
  }
  return false;
}

// The names an entry lambda binds, for the fast readings of its body.
struct EntryNames {
  std::string_view value;  // first parameter or `$`
  std::string_view key;    // second parameter or `$$`
  std::string_view index;  // third parameter or `$$$`
  // The name a SimplePath or FastExpr reads the position under. Without a
  // third parameter nothing may read it: texts naming `$$` are refused, and
  // `$$$` is no path.
  std::string_view position;
};

std::optional<EntryNames> fast_entry_names(const PreparedLambda& lambda) {
  if (!fast_paths_enabled() || lambda.is_function_value()) return std::nullopt;
  const auto& p = lambda.parsed().params;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (!is_plain_binding_name(p[i].name)) return std::nullopt;
    for (std::size_t j = i + 1; j < p.size(); ++j)
      if (p[i].name == p[j].name) return std::nullopt;  // a later binding would hide the earlier
  }
  EntryNames names;
  names.value = p.size() > 0 ? p[0].name : std::string_view("$");
  names.key = p.size() > 1 ? p[1].name : std::string_view("$$");
  names.index = p.size() > 2 ? p[2].name : std::string_view("$$$");
  names.position = p.size() > 2 ? p[2].name : std::string_view("$$");
  return names;
}

// FastComparison: a body `path OP number`, with the path read from the
// entry's value (or its position) as the general evaluator reads it and the
// very comparison the general evaluator applies; only the scope binding and
// the re-reading of the body text are saved.
struct FastComparison {
  SimplePath left;
  std::string_view op;
  Value constant;
};

std::optional<FastComparison> parse_fast_comparison(const PreparedLambda& lambda, const Value& payload,
                                                    const Scope& scope) {
  auto names = fast_entry_names(lambda);
  if (!names) return std::nullopt;
  auto split = split_top_level_operator(trim(lambda.parsed().body), kComparisonOperators);
  if (!split) return std::nullopt;
  std::string_view left = trim(split->left);
  std::string_view right = trim(split->right);
  if (mentions_double_dollar(left) || !is_decimal_number_text(right)) return std::nullopt;
  auto path = parse_simple_path(left, names->value, names->position);
  if (!path) return std::nullopt;
  // The number as the general evaluator reads its text.
  auto constant = evaluate_expression_scoped(right, payload, scope);
  if (!constant.ok() || !constant->is_number()) return std::nullopt;
  return FastComparison{std::move(*path), split->op, std::move(constant).value()};
}

class EntryPredicate {
 public:
  EntryPredicate(LambdaText text, const Value& payload, const Scope& scope)
      : lambda_(text, payload, scope, LambdaFamily::Entry), fast_(parse_fast_comparison(lambda_, payload, scope)) {}

  Result<bool> test(const Value& value, const std::string& key, std::size_t index) const {
    if (fast_) {
      // An entry the fast reading cannot settle goes to the general path,
      // which also gives any error.
      auto left = fast_->left.evaluate(value, fast_->left.is_index ? index_value(index) : Value());
      if (left.ok()) {
        auto holds = evaluate_comparison(*left, fast_->op, fast_->constant);
        if (holds.ok()) return truthy(*holds);
      }
    }
    Value result = KOLM_TRY(lambda_.call(value, Value::string(key), index_value(index)));
    return truthy(result);
  }

 private:
  PreparedLambda lambda_;
  std::optional<FastComparison> fast_;
};

// ---- mapObject's fast mapper ----

enum class KeySource : unsigned char { Key, Position };

struct FastObjectMapper {
  std::optional<SimplePath> condition;
  KeySource key_source = KeySource::Key;
  FastExpr value;
};

// parse_fast_object_key("(k)", "k", "i") -> Key. The parentheses are required:
// an unparenthesised name is a literal key in an object literal.
std::optional<KeySource> parse_fast_object_key(std::string_view text, std::string_view key_name,
                                               std::string_view index_name) {
  text = trim(text);
  if (text.size() < 3 || text.front() != '(' || text.back() != ')') return std::nullopt;
  std::string_view inner = trim(strip_wrapping_parens(text));
  if (inner == text) return std::nullopt;
  if (inner == key_name || inner == "$$") return KeySource::Key;
  if (inner == index_name || inner == "$$$") return KeySource::Position;
  return std::nullopt;
}

// parse_single_fast_object_entry("{(k): v.x}") -> ("(k)", "v.x").
std::optional<TextPair> parse_single_fast_object_entry(std::string_view text) {
  text = trim(text);
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
  if (find_matching_delimiter(text, 0, '{', '}') != text.size() - 1) return std::nullopt;
  // Cut where the object literal evaluator cuts; a trailing comma is allowed.
  auto pieces = split_object_entries(trim(text.substr(1, text.size() - 2)));
  if (pieces.size() == 2 && trim(pieces[1]).empty()) pieces.pop_back();
  if (pieces.size() != 1) return std::nullopt;
  auto colon = split_top_level_char(trim(pieces[0]), ':');
  if (!colon) return std::nullopt;
  return TextPair{trim(colon->first), trim(colon->second)};
}

std::optional<FastObjectMapper> parse_fast_object_mapper(const PreparedLambda& lambda, const Scope& scope) {
  auto names = fast_entry_names(lambda);
  if (!names) return std::nullopt;
  const ParsedLambda& parsed = lambda.parsed();
  std::string_view body = trim(strip_wrapping_parens(trim(parsed.body)));
  FastObjectMapper mapper;
  std::string_view block = body;
  if (body.size() > 2 && body.substr(0, 2) == "if") {
    std::string_view rest = trim_start(body.substr(2));
    if (rest.empty() || rest.front() != '(') return std::nullopt;
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view condition = trim(rest.substr(1, close - 1));
    if (mentions_double_dollar(condition)) return std::nullopt;
    mapper.condition = parse_simple_path(condition, names->value, names->position);
    if (!mapper.condition) return std::nullopt;
    rest = trim_start(rest.substr(close + 1));
    if (rest.empty() || rest.front() != '{') return std::nullopt;
    auto end = find_matching_delimiter(rest, 0, '{', '}');
    if (!end) return std::nullopt;
    block = rest.substr(0, *end + 1);
    if (trim(rest.substr(*end + 1)) != "else {}") return std::nullopt;
  }
  auto entry = parse_single_fast_object_entry(block);
  if (!entry) return std::nullopt;
  auto key = parse_fast_object_key(entry->first, names->key, names->index);
  if (!key || mentions_double_dollar(entry->second)) return std::nullopt;
  mapper.key_source = *key;
  // The value is read as an element body over (value, position).
  ParsedLambda value_lambda{
      {LambdaParam{names->value, std::nullopt}, LambdaParam{names->position, std::nullopt}}, entry->second};
  auto fast = fast_expr_for(value_lambda, scope);
  if (!fast) return std::nullopt;
  mapper.value = std::move(*fast);
  return mapper;
}

// Adds the entries of one mapObject result to the pairs being built.
Status append_mapped(KeyValuePairs& out, Value result) {
  if (result.is_null()) return {};
  if (!result.is_object()) {
    return runtime_error("mapObject: the mapper must return an Object, it returned " +
                             std::string(kind_name(result.kind())) + " (" + diagnostic_text(result) + ")",
                         kTypeMismatch);
  }
  if (auto pairs = duplicate_object_pairs(result)) {
    for (auto& pair : *pairs) out.push_back(std::move(pair));
    return {};
  }
  for (const auto& entry : result.object_map()) out.emplace_back(entry.first, entry.second);
  return {};
}

// ---- the functions over arrays ----

Result<Value> group_array(const Array& items, const PreparedLambda& lambda) {
  std::unordered_map<std::string, std::size_t> slot;
  std::vector<std::pair<std::string, Array>> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Value result = KOLM_TRY(lambda.call_at(items[i], i));
    std::string key = group_key(result);
    auto [it, fresh] = slot.try_emplace(std::move(key), groups.size());
    if (fresh) groups.emplace_back(it->first, Array{});
    groups[it->second].second.push_back(items[i]);
  }
  ObjectMap map;
  map.reserve(groups.size());
  for (auto& [key, group] : groups) map.set(std::move(key), Value::array(std::move(group)));
  return Value::object(std::move(map));
}

// Calls f(character, byte offset) for each character of text (one code point).
template <class F>
Status for_each_character(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t width = 1;
    decode_utf8(text, pos, width);
    if (width == 0) width = 1;
    KOLM_CHECK(f(text.substr(pos, width)));
    pos += width;
  }
  return {};
}

Result<Value> group_string(const std::string& text, const PreparedLambda& lambda) {
  std::unordered_map<std::string, std::size_t> slot;
  std::vector<std::pair<std::string, std::string>> groups;
  std::size_t index = 0;
  KOLM_CHECK(for_each_character(text, [&](std::string_view ch) -> Status {
    Value result = KOLM_TRY(lambda.call_at(Value::string(std::string(ch)), index++));
    auto [it, fresh] = slot.try_emplace(group_key(result), groups.size());
    if (fresh) groups.emplace_back(it->first, std::string());
    groups[it->second].second += ch;
    return {};
  }));
  ObjectMap map;
  map.reserve(groups.size());
  for (auto& [key, group] : groups) map.set(std::move(key), Value::string(std::move(group)));
  return Value::object(std::move(map));
}

Result<Value> group_object(const Value& object, LambdaText text, const Value& payload, const Scope& scope) {
  PreparedLambda lambda(text, payload, scope, LambdaFamily::Entry, true);
  ObjectEntries entries(object);
  std::unordered_map<std::string, std::size_t> slot;
  std::vector<std::pair<std::string, KeyValuePairs>> groups;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Value result = KOLM_TRY(lambda.call(entries.value(i), Value::string_from(entries.key(i)), index_value(i)));
    auto [it, fresh] = slot.try_emplace(group_key(result), groups.size());
    if (fresh) groups.emplace_back(it->first, KeyValuePairs{});
    groups[it->second].second.emplace_back(entries.key(i), entries.value(i));
  }
  ObjectMap map;
  map.reserve(groups.size());
  for (auto& [key, group] : groups) map.set(std::move(key), object_from_pairs(std::move(group), entries.repeated()));
  return Value::object(std::move(map));
}

}  // namespace

// ---- public functions ----

Result<Value> evaluate_group_by(const Value& value, LambdaText lambda, const Value& payload,
                                const Scope& scope) {
  // A criterion that is no function groups everything under that key, as
  // the language documents (`items groupBy "all"`).
  const Value& input = look_through_metadata(value);
  if (input.is_array())
    return group_array(input.array_items(), PreparedLambda(lambda, payload, scope, LambdaFamily::Element, true));
  if (input.is_string())
    return group_string(input.str(), PreparedLambda(lambda, payload, scope, LambdaFamily::Element, true));
  if (input.is_object()) return group_object(input, lambda, payload, scope);
  return Value();
}

Result<Value> evaluate_order_by(const Value& value, LambdaText text, const Value& payload,
                                const Scope& scope) {
  const Value& input = look_through_metadata(value);
  if (input.is_array()) {
    const Array& items = input.array_items();
    PreparedLambda lambda(text, payload, scope);
    std::vector<Value> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keys.push_back(KOLM_TRY(lambda.call_at(items[i], i)));
    std::vector<std::size_t> order = SortKeys(std::move(keys)).stable_order();
    Array out;
    out.reserve(items.size());
    for (std::size_t i : order) out.push_back(items[i]);
    return Value::array(std::move(out));
  }
  if (input.is_object()) {
    // The language orders an object's entries by (value, key) as well.
    PreparedLambda lambda(text, payload, scope, LambdaFamily::Entry);
    ObjectEntries entries(input);
    std::vector<Value> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
      keys.push_back(KOLM_TRY(lambda.call(entries.value(i), Value::string_from(entries.key(i)), index_value(i))));
    std::vector<std::size_t> order = SortKeys(std::move(keys)).stable_order();
    KeyValuePairs pairs;
    pairs.reserve(entries.size());
    for (std::size_t i : order) pairs.emplace_back(entries.key(i), entries.value(i));
    return object_from_pairs(std::move(pairs), entries.repeated());
  }
  return Value();
}

Result<Value> evaluate_distinct_by(const Value& value, LambdaText text, const Value& payload,
                                   const Scope& scope) {
  const Value& input = look_through_metadata(value);
  std::unordered_set<std::string> seen;
  if (input.is_array()) {
    const Array& items = input.array_items();
    PreparedLambda lambda(text, payload, scope);
    seen.reserve(items.size());
    Array out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      Value result = KOLM_TRY(lambda.call_at(items[i], i));
      if (seen.insert(equality_key(result)).second) out.push_back(items[i]);
    }
    return Value::array(std::move(out));
  }
  if (input.is_object()) {
    PreparedLambda lambda(text, payload, scope, LambdaFamily::Entry);
    ObjectEntries entries(input);
    seen.reserve(entries.size());
    KeyValuePairs kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Value result = KOLM_TRY(lambda.call(entries.value(i), Value::string_from(entries.key(i)), index_value(i)));
      if (seen.insert(equality_key(result)).second) kept.emplace_back(entries.key(i), entries.value(i));
    }
    // A repeated-key object stays one, even when no key repeats any more.
    if (entries.repeated()) return duplicate_object_value(std::move(kept));
    return object_from_pairs(std::move(kept), false);
  }
  return Value();
}

Result<Value> evaluate_by(const Value& value, LambdaText text, const Value& payload, const Scope& scope,
                          bool maximum) {
  const Value& input = look_through_metadata(value);
  if (!input.is_array() || input.array_items().empty()) return Value();
  const Array& items = input.array_items();
  PreparedLambda lambda(text, payload, scope);
  std::size_t best = 0;
  Value best_key = KOLM_TRY(lambda.call_at(items[0], 0));
  for (std::size_t i = 1; i < items.size(); ++i) {
    Value key = KOLM_TRY(lambda.call_at(items[i], i));
    int c = compare_sort_keys(key, best_key);
    if (maximum ? c > 0 : c < 0) {
      best = i;
      best_key = std::move(key);
    }
  }
  return items[best];
}

Result<Value> evaluate_map_object(const Value& value, LambdaText text, const Value& payload,
                                  const Scope& scope) {
  const Value& input = look_through_metadata(value);
  if (!input.is_object()) return Value();
  PreparedLambda lambda(text, payload, scope, LambdaFamily::Entry);
  auto mapper = parse_fast_object_mapper(lambda, scope);
  // A compiled `{(key): value}` body gives its one entry straight away.
  const bool one_entry = lambda.has_compiled_entry();
  KeyValuePairs out;
  Value key;  // the key handed to the body, its text replaced for the next entry when the body kept none of it
  auto map_entry = [&](std::string_view entry_key, const Value& entry_value, std::size_t i) -> Status {
    if (one_entry) {
      KOLM_CHECK(poll_interrupt());
      if (std::string* text = key.unshared_str()) text->assign(entry_key);
      else key = Value::string_from(entry_key);
      auto& [mapped_key, mapped] = out.emplace_back();
      if (lambda.compiled_entry(entry_value, key, i, mapped_key, mapped)) return {};
      out.pop_back();
    }
    Value index = index_value(i);
    if (mapper) {
      // Any doubt about one entry (a condition or value the fast reading
      // cannot settle) sends that entry to the general path.
      bool settled = true;
      bool skip = false;
      if (mapper->condition) {
        auto condition = mapper->condition->evaluate(entry_value, index);
        if (condition.ok()) skip = !truthy(condition.value());
        else settled = false;
      }
      if (settled && skip) return {};
      if (settled) {
        if (auto mapped = mapper->value.evaluate(entry_value, index)) {
          std::string key = mapper->key_source == KeySource::Key ? std::string(entry_key) : std::to_string(i);
          out.emplace_back(std::move(key), std::move(*mapped));
          return {};
        }
      }
    }
    Value result = KOLM_TRY(lambda.call(entry_value, Value::string_from(entry_key), index));
    return append_mapped(out, std::move(result));
  };
  // Outside data not read yet is walked where it lies, without a map made
  // of it first.
  if (one_entry) {
    Status status;
    const bool walked = each_unread_entry(input, [&](std::size_t n) { out.reserve(n); },
                                          [&](std::string_view entry_key, const Value& entry_value, std::size_t i) {
                                            status = map_entry(entry_key, entry_value, i);
                                            return status.ok();
                                          });
    if (walked) {
      KOLM_CHECK(std::move(status));
      return object_from_pairs(std::move(out), true);
    }
  }
  ObjectEntries entries(input);
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) KOLM_CHECK(map_entry(entries.key(i), entries.value(i), i));
  // Results may name the same key twice; the language keeps both.
  return object_from_pairs(std::move(out), true);
}

namespace {

// The leading entries (take_while) or all entries whose predicate holds.
Result<Value> filter_entries(const Value& value, LambdaText text, const Value& payload, const Scope& scope,
                             bool take_while) {
  const Value& input = look_through_metadata(value);
  if (!input.is_object()) return Value();
  EntryPredicate predicate(text, payload, scope);
  ObjectEntries entries(input);
  KeyValuePairs kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool holds = KOLM_TRY(predicate.test(entries.value(i), entries.key(i), i));
    if (holds) kept.emplace_back(entries.key(i), entries.value(i));
    else if (take_while) break;
  }
  return object_from_pairs(std::move(kept), entries.repeated());
}

// The first entry whose predicate equals `wanted`, as a boolean search.
Result<bool> any_entry_is(const Value& input, LambdaText text, const Value& payload, const Scope& scope,
                          bool wanted) {
  EntryPredicate predicate(text, payload, scope);
  ObjectEntries entries(input);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool holds = KOLM_TRY(predicate.test(entries.value(i), entries.key(i), i));
    if (holds == wanted) return true;
  }
  return false;
}

}  // namespace

Result<Value> evaluate_filter_object(const Value& value, LambdaText text, const Value& payload,
                                     const Scope& scope) {
  return filter_entries(value, text, payload, scope, false);
}

Result<Value> evaluate_take_while_object(const Value& value, LambdaText text, const Value& payload,
                                         const Scope& scope) {
  return filter_entries(value, text, payload, scope, true);
}

Result<Value> evaluate_some_entry(const Value& value, LambdaText text, const Value& payload,
                                  const Scope& scope) {
  const Value& input = look_through_metadata(value);
  if (!input.is_object()) return Value::boolean(false);
  bool found = KOLM_TRY(any_entry_is(input, text, payload, scope, true));
  return Value::boolean(found);
}

Result<Value> evaluate_every_entry(const Value& value, LambdaText text, const Value& payload,
                                   const Scope& scope) {
  const Value& input = look_through_metadata(value);
  if (!input.is_object()) return Value::boolean(true);
  bool failed = KOLM_TRY(any_entry_is(input, text, payload, scope, false));
  return Value::boolean(!failed);
}

Result<Value> evaluate_pluck(const Value& value, LambdaText text, const Value& payload,
                             const Scope& scope) {
  const Value& input = look_through_metadata(value);
  if (!input.is_object()) return Value();
  PreparedLambda lambda(text, payload, scope, LambdaFamily::Entry);
  ObjectEntries entries(input);
  Array out;
  out.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    out.push_back(KOLM_TRY(lambda.call(entries.value(i), Value::string_from(entries.key(i)), index_value(i))));
  return Value::array(std::move(out));
}

// ---- tables ----

namespace {

Result<Value> max_by(const Value& value, LambdaText text, const Value& payload, const Scope& scope) {
  return evaluate_by(value, text, payload, scope, true);
}

Result<Value> min_by(const Value& value, LambdaText text, const Value& payload, const Scope& scope) {
  return evaluate_by(value, text, payload, scope, false);
}

constexpr InfixCollectionEntry kInfix[] = {
    {"groupBy", evaluate_group_by},       {"orderBy", evaluate_order_by},
    {"distinctBy", evaluate_distinct_by}, {"pluck", evaluate_pluck},
    {"mapObject", evaluate_map_object},   {"filterObject", evaluate_filter_object},
    {"someEntry", evaluate_some_entry},   {"everyEntry", evaluate_every_entry},
    {"maxBy", max_by},                    {"minBy", min_by},
    // Reached through the collection group's takeWhile when its input is an object.
    {"takeWhile", evaluate_take_while_object},
};

constexpr BuiltinEntry kRows[] = {
    {"pluck", 2, 2, value_and_lambda<evaluate_pluck>, kTexts},
    {"groupBy", 2, 2, value_and_lambda<evaluate_group_by>, kTexts},
    {"orderBy", 2, 2, value_and_lambda<evaluate_order_by>, kTexts},
    {"mapObject", 2, 2, value_and_lambda<evaluate_map_object>, kTexts},
    {"someEntry", 2, 2, value_and_lambda<evaluate_some_entry>, kTexts},
    {"everyEntry", 2, 2, value_and_lambda<evaluate_every_entry>, kTexts},
    {"distinctBy", 2, 2, value_and_lambda<evaluate_distinct_by>, kTexts},
    {"filterObject", 2, 2, value_and_lambda<evaluate_filter_object>, kTexts},
    {"maxBy", 2, 2, value_and_lambda<max_by>, kTexts},
    {"minBy", 2, 2, value_and_lambda<min_by>, kTexts},
};

}  // namespace

std::span<const InfixCollectionEntry> object_infix_functions() { return kInfix; }

std::span<const BuiltinEntry> object_builtins() { return kRows; }

}  // namespace kolm
