#pragma once
// Type descriptors: the shape of a value, written as ordinary values so that
// they reach Python like any result. Every descriptor is an object whose
// first entry is "kind":
//
//   {"kind": "Number"}                     Null, Boolean, Number, String, Any, and
//                                          the kinds JSON lacks: Binary, Date,
//                                          DateTime, LocalDateTime, Time, LocalTime,
//                                          TimeZone, Period, Function
//   {"kind": "Array", "element": T}
//   {"kind": "Object", "fields": {name: F, ...}, "open": B}
//   {"kind": "Union", "options": [T1, T2, ...]}
//
// F is a field descriptor {"type": T, "optional": B, "repeatable": B}. An open
// object may have fields beyond those listed; an optional field may be
// missing; a repeatable one may appear more than once (repeated keys). A
// union has two or more distinct options, none of them Any or a union.
// Descriptors are equal as values, objects regardless of key order.
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

Value type_null();
Value type_boolean();
Value type_number();
Value type_string();
Value type_any();

// type_named("Date"): a descriptor that has no parts besides its kind.
Value type_named(std::string_view kind);

// type_array(type_number()) -> {"kind": "Array", "element": {"kind": "Number"}}.
Value type_array(Value element);

// type_object(fields, open): fields maps each name to a field descriptor.
Value type_object(ObjectMap fields, bool open);

// field_descriptor(type_string(), false, true): a string field that may repeat.
Value field_descriptor(Value type, bool optional, bool repeatable);

// ---- reading descriptors ----

// type_kind(t): "Number", "Array", ...; empty for a value that is no descriptor.
std::string_view type_kind(const Value& type);

bool is_type(const Value& type, std::string_view kind);

// type_element(t): an array descriptor's element type; Any when absent.
Value type_element(const Value& type);

// type_fields(t): an object descriptor's fields; nullptr when absent.
const ObjectMap* type_fields(const Value& type);

// type_open(t): whether an object descriptor may hold more fields.
bool type_open(const Value& type);

// field_type / field_optional / field_repeatable read a field descriptor.
Value field_type(const Value& field);
bool field_optional(const Value& field);
bool field_repeatable(const Value& field);

// type_options(t): a union's options, or t alone.
std::vector<Value> type_options(const Value& type);

// types_equal(a, b): equal as values, object keys in any order.
Result<bool> types_equal(const Value& a, const Value& b);

// ---- unions ----

// TypeUnion: the union of the types added to it. Unions are flattened and an
// option equal to one already held is dropped, so the first occurrence keeps
// its place; equal options are found by hash, so a union of n types costs
// O(n), not O(n^2).
class TypeUnion {
 public:
  Status add(const Value& type);
  // finish(): Any when nothing was added or an Any was; the one option when
  // there is one; otherwise a union descriptor.
  Value finish() &&;

 private:
  Status add_option(const Value& option);
  std::vector<Value> options_;
  std::unordered_multimap<std::size_t, std::size_t> seen_;
  // The option met last: the elements of an array tend to repeat it.
  std::size_t last_ = 0;
  bool any_ = false;
};

// type_union({Number, Number | String, Boolean}) -> Number | String | Boolean.
Result<Value> type_union(std::span<const Value> types);

// ---- the descriptor of a value ----

// type_descriptor_from_value(v): the descriptor of a concrete value. An array
// has the union of its elements' types (Any when empty); an object is open
// with one field per key (a repeated key is one repeatable field holding the
// union of its values' types); a value with metadata is described by the
// value; a non-finite number is a Number; dates, times, periods, binaries and
// functions have their own kinds.
Result<Value> type_descriptor_from_value(const Value& value);

}  // namespace kolm
