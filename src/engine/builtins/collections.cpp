// The collection functions that walk an array and call a lambda per element,
// the index functions take, drop, slice and splitAt, and their table rows.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "builtins/collection_operators.hpp"
#include "builtins/walks.hpp"
#include "builtins/lambda.hpp"
#include "builtins/registry.hpp"
#include "eval/evaluator.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"
#include "value/numbers.hpp"

namespace kolm {
namespace {

// each_status(xs, reserve, f): each_item for an f that may fail; its error.
template <class R, class F>
Status each_status(const Value& xs, R&& reserve, F&& f) {
  // status keeps f's latest result; the callback hands status.ok() back to each_item, so a failing
  // f ends the walk and its error is returned.
  Status status;
  each_item(xs, reserve, [&](const Value& item, std::size_t i) {
    status = f(item, i);
    return status.ok();
  });
  return status;
}

// Counts become numbers through their decimal text: 3 becomes "3".
Value count_value(std::size_t n) { return Value::number(std::to_string(n)); }

Value slice_of(const Array& items, std::size_t from, std::size_t to) {
  // from >= to gives an empty array, so callers may pass a start past the end (slice(xs, 5, 2) ->
  // []) without forming a reversed iterator range.
  if (from >= to) return Value::array();
  return Value::array(Array(items.begin() + static_cast<std::ptrdiff_t>(from),
                            items.begin() + static_cast<std::ptrdiff_t>(to)));
}

Value pair_object(std::string_view first_key, Value first, std::string_view second_key, Value second) {
  ObjectMap map;
  map.set(std::string(first_key), std::move(first));
  map.set(std::string(second_key), std::move(second));
  return Value::object(std::move(map));
}

// characters("añb") -> ["a", "ñ", "b"]: one string per code point.
Array characters(const std::string& text) {
  Array out;
  for (std::size_t pos = 0; pos < text.size();) {
    // width starts at 1 and is forced back to 1 if decoding leaves it at 0, so each step advances
    // at least one byte and malformed or truncated UTF-8 still ends the loop.
    std::size_t width = 1;
    decode_utf8(text, pos, width);
    if (width == 0) width = 1;
    out.push_back(Value::string(text.substr(pos, width)));
    pos += width;
  }
  return out;
}

// read_count(2.9) -> 2; NaN -> 0; -1 -> 0; huge values saturate.
Result<std::size_t> read_count(const Value& value) {
  double x = KOLM_TRY(numeric_value(value));
  // NaN and every value at or below zero read as 0, so a negative count never wraps into a huge
  // size_t.
  if (std::isnan(x) || x <= 0) return std::size_t{0};
  x = std::trunc(x);
  // 9.2233720368547758e18 is 2^63; values at or above it would overflow the cast, so they clamp to
  // the largest int64.
  if (x >= 9.2233720368547758e18) return static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::size_t>(x);
}

// The position of the first element whose lambda result is (or is not)
// true, or the size when there is none. Errors end the walk.
Result<std::size_t> first_where(const Array& items, const PreparedLambda& fn, bool wanted) {
  // The walk stops at the first element whose truthiness equals wanted: [1, 2, 3] with $ < 2 and
  // wanted false gives 1.
  for (std::size_t i = 0; i < items.size(); ++i) {
    Value v = KOLM_TRY(fn.call_at(items[i], i));
    if (truthy(v) == wanted) return i;
  }
  return items.size();
}

// The object table is searched directly, not through the infix lookup, so takeWhile on an object
// reaches the object function without depending on table order.
InfixCollectionFn object_function(std::string_view name) {
  for (const auto& [n, fn] : object_infix_functions())
    if (n == name) return fn;
  return nullptr;
}

}  // namespace

Result<Value> collection_map(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope) {
  // Any non-array, including a string or object, maps to null.
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  Array out;
  // The reserve callback sizes out once before the walk; map always produces exactly one result
  // per element.
  KOLM_CHECK(each_status(xs, [&](std::size_t n) { out.reserve(n); }, [&](const Value& item, std::size_t i) -> Status {
    out.push_back(KOLM_TRY(fn.call_at(item, i)));
    return {};
  }));
  return Value::array(std::move(out));
}

Result<Value> collection_filter(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope) {
  // A string is filtered code point by code point, the index counting code points: "añb" filter $
  // != "ñ" -> "ab".
  if (xs.is_string()) {
    PreparedLambda fn(lambda, payload, scope);
    std::string out;
    Array chars = characters(xs.str());
    for (std::size_t i = 0; i < chars.size(); ++i)
      if (truthy(KOLM_TRY(fn.call_at(chars[i], i)))) out += chars[i].str();
    return Value::string(std::move(out));
  }
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  Array out;
  // No reserve here: how many elements pass is unknown until the walk ends.
  KOLM_CHECK(each_status(xs, [](std::size_t) {}, [&](const Value& item, std::size_t i) -> Status {
    if (truthy(KOLM_TRY(fn.call_at(item, i)))) out.push_back(item);
    return {};
  }));
  return Value::array(std::move(out));
}

Result<Value> collection_flat_map(const Value& xs, LambdaText lambda, const Value& payload,
                                  const Scope& scope) {
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  Array out;
  KOLM_CHECK(each_status(xs, [](std::size_t) {}, [&](const Value& item, std::size_t i) -> Status {
    Value v = KOLM_TRY(fn.call_at(item, i));
    if (v.is_array()) {
      // The combined size is checked before inserting, so an oversized result fails instead of
      // growing out.
      KOLM_CHECK(check_array_size("flatMap result", out.size() + v.array_items().size()));
      // A part nothing else holds gives its items up rather than copies.
      if (v.unshared()) {
        Array& part = v.array_mut();
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
      } else {
        const Array& part = v.array_items();
        out.insert(out.end(), part.begin(), part.end());
      }
    } else if (!v.is_null()) {
      out.push_back(std::move(v));
    }
    return {};
  }));
  return Value::array(std::move(out));
}

Result<Value> collection_reduce(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope) {
  if (!xs.is_array() && !xs.is_string()) return Value();
  PreparedLambda fn(lambda, payload, scope, LambdaFamily::Accumulator);
  // The initial value is resolved before the input is examined, so an error in it surfaces even
  // for an empty array.
  std::optional<Value> acc = KOLM_TRY(fn.initial_accumulator());
  Array chars;
  if (xs.is_string()) chars = characters(xs.str());
  const Array& items = xs.is_string() ? chars : xs.array_items();
  std::size_t start = 0;
  // With no initial value the first element seeds the accumulator and the walk starts at index 1:
  // [1, 2, 3] makes two accumulate calls, on 2 and on 3. An empty input with no initial value
  // gives null.
  if (!acc) {
    if (items.empty()) return Value();
    acc = items[0];
    start = 1;
  }
  for (std::size_t i = start; i < items.size(); ++i) acc = KOLM_TRY(fn.accumulate(items[i], std::move(*acc)));
  return std::move(*acc);
}

Result<Value> collection_some(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope) {
  // Any non-array, null included, gives false.
  if (!xs.is_array()) return Value::boolean(false);
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  std::size_t at = KOLM_TRY(first_where(items, fn, true));
  return Value::boolean(at < items.size());
}

// An empty array, and null, satisfy every condition: there is no element
// that fails it.
Result<Value> collection_every(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope) {
  if (xs.is_null()) return Value::boolean(true);
  // Unlike some, null gives true, but any other non-array gives false.
  if (!xs.is_array()) return Value::boolean(false);
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  std::size_t at = KOLM_TRY(first_where(items, fn, false));
  return Value::boolean(at == items.size());
}

Result<Value> collection_count_by(const Value& xs, LambdaText lambda, const Value& payload,
                                  const Scope& scope) {
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  // Counts the elements whose lambda result is truthy; an empty array gives 0.
  std::size_t count = 0;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (truthy(KOLM_TRY(fn.call_at(items[i], i)))) ++count;
  return count_value(count);
}

Result<Value> collection_sum_by(const Value& xs, LambdaText lambda, const Value& payload, const Scope& scope) {
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  // Sums in a double; a lambda result numeric_value rejects ends the walk with that error, and an
  // empty array sums to 0.
  double sum = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Value v = KOLM_TRY(fn.call_at(items[i], i));
    sum += KOLM_TRY(numeric_value(v));
  }
  return number_result(sum);
}

Result<Value> collection_index_where(const Value& xs, LambdaText lambda, const Value& payload,
                                     const Scope& scope) {
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  std::size_t at = KOLM_TRY(first_where(items, fn, true));
  // No matching element gives -1 rather than null.
  if (at == items.size()) return Value::number("-1");
  return count_value(at);
}

Result<Value> collection_first_with(const Value& xs, LambdaText lambda, const Value& payload,
                                    const Scope& scope) {
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  std::size_t at = KOLM_TRY(first_where(items, fn, true));
  // No matching element gives null, as does an element that is itself null.
  if (at == items.size()) return Value();
  return items[at];
}

Result<Value> collection_take_while(const Value& xs, LambdaText lambda, const Value& payload,
                                    const Scope& scope) {
  // An object walks its entries through the object table's takeWhile; dropWhile and the others
  // give null for objects instead.
  if (xs.is_object()) {
    // The entry walk belongs to the object functions.
    if (InfixCollectionFn fn = object_function("takeWhile")) return fn(xs, lambda, payload, scope);
    return unsupported("takeWhile on an object");
  }
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  // The walk stops at the first element that fails: [1, 2, 3, 1] takeWhile $ < 3 gives at = 2 and
  // so [1, 2]; the later 1 is not reached.
  std::size_t at = KOLM_TRY(first_where(items, fn, false));
  return slice_of(items, 0, at);
}

Result<Value> collection_drop_while(const Value& xs, LambdaText lambda, const Value& payload,
                                    const Scope& scope) {
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  // Everything from the first failing element on is kept, later passing elements included.
  std::size_t at = KOLM_TRY(first_where(items, fn, false));
  return slice_of(items, at, items.size());
}

Result<Value> collection_partition(const Value& xs, LambdaText lambda, const Value& payload,
                                   const Scope& scope) {
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  Array success;
  Array failure;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Each element goes to exactly one side, in input order within each side.
    if (truthy(KOLM_TRY(fn.call_at(items[i], i)))) success.push_back(items[i]);
    else failure.push_back(items[i]);
  }
  return pair_object("success", Value::array(std::move(success)), "failure", Value::array(std::move(failure)));
}

Result<Value> collection_split_where(const Value& xs, LambdaText lambda, const Value& payload,
                                     const Scope& scope) {
  if (!xs.is_array()) return Value();
  PreparedLambda fn(lambda, payload, scope);
  const Array& items = xs.array_items();
  // The first matching element starts r; with no match l is the whole array and r is empty.
  std::size_t at = KOLM_TRY(first_where(items, fn, true));
  return pair_object("l", slice_of(items, 0, at), "r", slice_of(items, at, items.size()));
}

Result<Value> collection_take(const Value& xs, const Value& count) {
  if (!xs.is_array()) return Value();
  std::size_t n = KOLM_TRY(read_count(count));
  const Array& items = xs.array_items();
  // Counts past the end are clamped to the size, so take([1], 9) -> [1].
  return slice_of(items, 0, std::min(n, items.size()));
}

Result<Value> collection_drop(const Value& xs, const Value& count) {
  if (!xs.is_array()) return Value();
  std::size_t n = KOLM_TRY(read_count(count));
  const Array& items = xs.array_items();
  // Dropping more than the size gives an empty array.
  return slice_of(items, std::min(n, items.size()), items.size());
}

Result<Value> collection_slice(const Value& xs, const Value& from, const Value& until) {
  if (!xs.is_array()) return Value();
  std::size_t a = KOLM_TRY(read_count(from));
  std::size_t b = KOLM_TRY(read_count(until));
  const Array& items = xs.array_items();
  // Only the end is clamped; a start past it gives an empty array through slice_of's from >= to
  // rule.
  return slice_of(items, a, std::min(b, items.size()));
}

Result<Value> evaluate_split_at(const Value& xs, const Value& count) {
  if (!xs.is_array()) return Value();
  std::size_t n = KOLM_TRY(read_count(count));
  const Array& items = xs.array_items();
  // n is clamped so both slices stay in range: splitAt([1, 2], 5) -> {"l": [1, 2], "r": []}.
  n = std::min(n, items.size());
  return pair_object("l", slice_of(items, 0, n), "r", slice_of(items, n, items.size()));
}

Result<Value> evaluate_then_non_null(const Value& value, LambdaText lambda, const Value& payload,
                                     const Scope& scope) {
  PreparedLambda fn(lambda, payload, scope, LambdaFamily::Element, true);
  // The value is passed at index 0, since then and onNull have no position to give.
  return fn.call_at(value, 0);
}

namespace {

// Only the first argument is evaluated; the second goes to F as the lambda text lambda_arg gives.
template <InfixCollectionFn F>
Result<Value> with_lambda(const CallContext& ctx) {
  Value xs = KOLM_TRY(evaluate_arg(ctx, 0));
  return F(xs, lambda_arg(ctx, 1), ctx.payload, ctx.scope);
}

// The three arguments are evaluated in order, and the first failure returns before the later ones
// are evaluated.
Result<Value> slice_call(const CallContext& ctx) {
  Value xs = KOLM_TRY(evaluate_arg(ctx, 0));
  Value from = KOLM_TRY(evaluate_arg(ctx, 1));
  Value until = KOLM_TRY(evaluate_arg(ctx, 2));
  return collection_slice(xs, from, until);
}

// Keywords usable infix; take, drop, slice and splitAt are absent, so find_infix does not find
// them.
constexpr InfixCollectionEntry kInfix[] = {
    {"map", collection_map},
    {"filter", collection_filter},
    {"flatMap", collection_flat_map},
    {"reduce", collection_reduce},
    {"some", collection_some},
    {"every", collection_every},
    {"countBy", collection_count_by},
    {"sumBy", collection_sum_by},
    {"indexWhere", collection_index_where},
    {"firstWith", collection_first_with},
    {"takeWhile", collection_take_while},
    {"dropWhile", collection_drop_while},
    {"partition", collection_partition},
    {"splitWhere", collection_split_where},
};

// The prefix-call rows, each giving the fewest and most arguments accepted; all of them take a
// fixed count.
constexpr BuiltinEntry kRows[] = {
    {"map", 2, 2, with_lambda<collection_map>, kTexts},
    {"some", 2, 2, with_lambda<collection_some>, kTexts},
    {"every", 2, 2, with_lambda<collection_every>, kTexts},
    {"sumBy", 2, 2, with_lambda<collection_sum_by>, kTexts},
    {"filter", 2, 2, with_lambda<collection_filter>, kTexts},
    {"reduce", 2, 2, with_lambda<collection_reduce>, kTexts},
    {"countBy", 2, 2, with_lambda<collection_count_by>, kTexts},
    {"flatMap", 2, 2, with_lambda<collection_flat_map>, kTexts},
    {"takeWhile", 2, 2, with_lambda<collection_take_while>, kTexts},
    {"dropWhile", 2, 2, with_lambda<collection_drop_while>, kTexts},
    {"firstWith", 2, 2, with_lambda<collection_first_with>, kTexts},
    {"partition", 2, 2, with_lambda<collection_partition>, kTexts},
    {"indexWhere", 2, 2, with_lambda<collection_index_where>, kTexts},
    {"splitWhere", 2, 2, with_lambda<collection_split_where>, kTexts},
    {"take", 2, 2, two<collection_take>},
    {"drop", 2, 2, two<collection_drop>},
    {"splitAt", 2, 2, two<evaluate_split_at>},
    {"slice", 3, 3, slice_call},
};

}  // namespace

std::span<const InfixCollectionEntry> collection_infix_functions() { return kInfix; }

std::span<const BuiltinEntry> collection_builtins() { return kRows; }

}  // namespace kolm
