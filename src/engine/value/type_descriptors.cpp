/*
 * Builds and reads type descriptors, which are objects with a "kind" entry; merges descriptors
 * into unions; and derives a descriptor from a concrete value. The constructors write "kind"
 * first. The readers accept missing or wrongly typed entries and fall back to Any, to open, or to
 * false. TypeUnion drops duplicates with types_equal, uses type_hash to find the candidates to
 * compare, and checks the most recently matched option first. Describer walks a value, feeds each
 * array's items and each repeated key's values into a TypeUnion, and reuses its part-less
 * descriptors within that one walk. The recursive functions check stack depth and report failure
 * through Result.
 */
#include "value/type_descriptors.hpp"

#include <functional>
#include <string>
#include <utility>

#include "core/stack_guard.hpp"
#include "value/dates.hpp"
#include "value/markers.hpp"

namespace kolm {
namespace {

constexpr std::string_view kKind = "kind";

// A descriptor with only a kind, such as {"kind": "Date"}; each call allocates a new object.
Value descriptor(std::string_view kind) {
  ObjectMap map;
  map.set(std::string(kKind), Value::string(std::string(kind)));
  return Value::object(std::move(map));
}

// Hash and equality of descriptor-shaped values (null, booleans, strings,
// arrays, objects). Object entries are summed, so key order does not count.
Result<std::size_t> type_hash(const Value& v) {
  // Recurses once per nesting level, so deep input fails here as a Result instead of overflowing
  // the stack.
  KOLM_CHECK(check_stack("type descriptor"));
  constexpr std::size_t kMul = 0x9E3779B97F4A7C15ull;
  switch (v.kind()) {
    // Fixed tags per kind keep null, true and false apart; a number hashes its text, as operator==
    // compares number_text, so equal values hash equally.
    case Kind::Null: return std::size_t{0x6e75};
    case Kind::Bool: return std::size_t{v.as_bool() ? 0x74u : 0x66u};
    case Kind::Number: return std::hash<std::string>{}(v.number_text()) ^ 0x4e;
    case Kind::String: return std::hash<std::string>{}(v.str());
    case Kind::Array: {
      std::size_t h = 0x41;
      // Items are combined in order, so [Number, String] and [String, Number] usually hash
      // differently.
      for (const Value& item : v.array_items()) h = h * kMul + KOLM_TRY(type_hash(item));
      return h;
    }
    case Kind::Object: {
      std::size_t h = 0x4f;
      for (const auto& [key, item] : v.object_map()) {
        // Each entry is hashed on its own and the results are added, so the sum does not depend on
        // key order, as types_equal requires.
        std::size_t entry = std::hash<std::string>{}(key) * kMul ^ KOLM_TRY(type_hash(item));
        h += entry * kMul;
      }
      return h;
    }
    // Other kinds all hash to 0 and are told apart only by types_equal.
    default: return std::size_t{0};
  }
}

}  // namespace

Value type_null() { return descriptor("Null"); }
Value type_boolean() { return descriptor("Boolean"); }
Value type_number() { return descriptor("Number"); }
Value type_string() { return descriptor("String"); }
Value type_any() { return descriptor("Any"); }
Value type_named(std::string_view kind) { return descriptor(kind); }

Value type_array(Value element) {
  ObjectMap map;
  map.reserve(2);
  map.set(std::string(kKind), Value::string("Array"));
  map.set("element", std::move(element));
  return Value::object(std::move(map));
}

Value type_object(ObjectMap fields, bool open) {
  ObjectMap map;
  map.reserve(3);
  map.set(std::string(kKind), Value::string("Object"));
  map.set("fields", Value::object(std::move(fields)));
  map.set("open", Value::boolean(open));
  return Value::object(std::move(map));
}

Value field_descriptor(Value type, bool optional, bool repeatable) {
  ObjectMap map;
  map.reserve(3);
  map.set("type", std::move(type));
  map.set("optional", Value::boolean(optional));
  map.set("repeatable", Value::boolean(repeatable));
  return Value::object(std::move(map));
}

// Empty when there is no "kind" entry or it is not a string, so is_type is false for every kind.
std::string_view type_kind(const Value& type) {
  const Value* kind = type.find(kKind);
  return kind != nullptr && kind->is_string() ? std::string_view(kind->str()) : std::string_view();
}

bool is_type(const Value& type, std::string_view kind) { return type_kind(type) == kind; }

Value type_element(const Value& type) {
  const Value* element = type.find("element");
  return element != nullptr ? *element : type_any();
}

const ObjectMap* type_fields(const Value& type) {
  const Value* fields = type.find("fields");
  return fields != nullptr && fields->is_object() ? &fields->object_map() : nullptr;
}

bool type_open(const Value& type) {
  const Value* open = type.find("open");
  // Only an explicit boolean false closes an object; a missing or non-boolean "open" counts as
  // open.
  return open == nullptr || !open->is_bool() || open->as_bool();
}

Value field_type(const Value& field) {
  const Value* type = field.find("type");
  return type != nullptr ? *type : type_any();
}

bool field_optional(const Value& field) {
  const Value* flag = field.find("optional");
  // Only an explicit boolean true sets the flag.
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

bool field_repeatable(const Value& field) {
  const Value* flag = field.find("repeatable");
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

std::vector<Value> type_options(const Value& type) {
  // Only a Union whose "options" is an array is split; anything else comes back as a
  // single-element list holding type itself.
  if (const Value* options = type.find("options"); options != nullptr && is_type(type, "Union") && options->is_array())
    return options->array_items();
  return {type};
}

Result<bool> types_equal(const Value& a, const Value& b) {
  KOLM_CHECK(check_stack("type descriptor"));
  // Same kind and same shared node answers at once; otherwise arrays compare by position, and
  // objects compare by size plus a lookup of each key, so key order is ignored.
  if (a.kind() != b.kind()) return false;
  if (a.identity() != nullptr && a.identity() == b.identity()) return true;
  switch (a.kind()) {
    case Kind::Array: {
      const Array& x = a.array_items();
      const Array& y = b.array_items();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!KOLM_TRY(types_equal(x[i], y[i]))) return false;
      return true;
    }
    case Kind::Object: {
      const ObjectMap& x = a.object_map();
      const ObjectMap& y = b.object_map();
      if (x.size() != y.size()) return false;
      for (const auto& [key, item] : x) {
        const Value* other = y.find(key);
        if (other == nullptr || !KOLM_TRY(types_equal(item, *other))) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// ---- unions ----

Status TypeUnion::add(const Value& type) {
  // Once an Any is held the result is Any, so later types are ignored.
  if (any_) return {};
  if (is_type(type, "Union")) {
    // A union is flattened: its options are added one by one, each deduplicated against what is
    // held.
    for (const Value& option : type_options(type)) KOLM_CHECK(add_option(option));
    return {};
  }
  return add_option(type);
}

Status TypeUnion::add_option(const Value& option) {
  if (any_) return {};
  if (is_type(option, "Any")) {
    any_ = true;
    options_.clear();
    seen_.clear();
    return {};
  }
  if (options_.empty()) {
    // The first option needs no hash; last_ points at it.
    options_.push_back(option);
    last_ = 0;
    return {};
  }
  // Checking the last match first means an array such as [1, 2, 3] adds Number three times without
  // hashing.
  if (KOLM_TRY(types_equal(options_[last_], option))) return {};
  // Hashes only once a second option comes: most unions have one.
  if (seen_.empty())
    for (std::size_t i = 0; i < options_.size(); ++i) seen_.emplace(KOLM_TRY(type_hash(options_[i])), i);
  std::size_t h = KOLM_TRY(type_hash(option));
  // Equal hashes may still be different types, so each candidate is confirmed with types_equal; a
  // hit becomes last_.
  auto [first, last] = seen_.equal_range(h);
  for (auto it = first; it != last; ++it) {
    if (KOLM_TRY(types_equal(options_[it->second], option))) {
      last_ = it->second;
      return {};
    }
  }
  // A new option goes last, is indexed under its hash, and becomes the one checked first next
  // time.
  last_ = options_.size();
  seen_.emplace(h, options_.size());
  options_.push_back(option);
  return {};
}

// Rvalue-qualified because it moves options_ out; the union is not used afterwards.
Value TypeUnion::finish() && {
  if (any_ || options_.empty()) return type_any();
  if (options_.size() == 1) return std::move(options_.front());
  ObjectMap map;
  map.reserve(2);
  map.set(std::string(kKind), Value::string("Union"));
  map.set("options", Value::array(std::move(options_)));
  return Value::object(std::move(map));
}

Result<Value> type_union(std::span<const Value> types) {
  TypeUnion u;
  for (const Value& type : types) KOLM_CHECK(u.add(type));
  return std::move(u).finish();
}

// ---- the descriptor of a value ----

namespace {

// Describer: the descriptors of one value's parts. The descriptors without
// parts, and the plain fields holding them, are made once and shared, so a
// large value costs few allocations and equal parts compare by identity.
class Describer {
 public:
  Result<Value> describe(const Value& input) {
    KOLM_CHECK(check_stack("type descriptor"));
    const Value* value = &input;
    while (const Value* wrapped = metadata_wrapped_value(*value)) value = wrapped;
    switch (value->kind()) {
      case Kind::Null: return named("Null");
      case Kind::Bool: return named("Boolean");
      case Kind::Number:
      case Kind::NonFinite: return named("Number");
      case Kind::String: return named("String");
      case Kind::Function: return named("Function");
      case Kind::Binary: return named("Binary");
      case Kind::Period: return named("Period");
      case Kind::Regex: return named("Regex");
      case Kind::Temporal: {
        auto name = temporal_type_name(*value);
        // A temporal value with no type name is described as Any.
        return name ? named(*name) : named("Any");
      }
      case Kind::Array: return type_array(KOLM_TRY(union_of_items(value->array_items())));
      case Kind::Object: break;
    }
    // An object that stands for an XML list is described as an array of its elements.
    if (const Array* list = xml_list_array(*value)) return type_array(KOLM_TRY(union_of_items(*list)));
    return object_descriptor(*value);
  }

 private:
  // A short linear search; the stored descriptor is copied out and shares its node, so every
  // Number part of one value has the same identity.
  const Value& named(std::string_view kind) {
    for (const auto& [name, type] : named_)
      if (name == kind) return type;
    return named_.emplace_back(std::string(kind), type_named(kind)).second;
  }

  Value plain_field(const Value& type) {
    // The cache is keyed by the type's node address, so two Number fields get the same field
    // object.
    if (auto it = fields_.find(type.identity()); it != fields_.end()) return it->second;
    Value field = field_descriptor(type, false, false);
    // Only the shared descriptors outlive this call's use of their address.
    if (is_kind_of_named(type)) fields_.emplace(type.identity(), field);
    return field;
  }

  bool is_kind_of_named(const Value& type) const {
    for (const auto& [name, shared] : named_)
      if (shared.identity() == type.identity()) return true;
    return false;
  }

  Result<Value> union_of_items(const Array& items) {
    TypeUnion u;
    for (const Value& item : items) KOLM_CHECK(u.add(KOLM_TRY(describe(item))));
    return std::move(u).finish();
  }

  // A key's field: one value, or the elements of an XML list, which repeat it.
  Result<Value> field_of(const Value& item) {
    const Array* list = xml_list_array(item);
    if (list == nullptr) return plain_field(KOLM_TRY(describe(item)));
    // A list of one element is not repeatable; two or more are.
    return field_descriptor(KOLM_TRY(union_of_items(*list)), false, list->size() > 1);
  }

  Result<Value> object_descriptor(const Value& object) {
    ObjectMap fields;
    const Array* pairs = object_pairs_array(object);
    if (pairs == nullptr) {
      fields.reserve(object.object_map().size());
      for (const auto& [key, item] : object.object_map())
        if (!is_bookkeeping_entry(object, key)) fields.set(key, KOLM_TRY(field_of(item)));
      return type_object(std::move(fields), true);
    }
    // Repeated keys: one field each, holding the union of the key's values.
    struct KeyTypes {
      TypeUnion types;
      std::size_t count = 0;
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, KeyTypes> keys;
    for (const Value& pair : *pairs) {
      // Keys keep the order of their first appearance; pairs a:1, b:"x", a:"y" give field a as
      // Number|String, repeatable (count 2), and field b as String, not repeatable.
      auto [it, fresh] = keys.try_emplace(pair_key(pair));
      if (fresh) order.push_back(pair_key(pair));
      KOLM_CHECK(it->second.types.add(KOLM_TRY(describe(pair_value(pair)))));
      ++it->second.count;
    }
    fields.reserve(order.size());
    for (const std::string& key : order) {
      KeyTypes& entry = keys.at(key);
      fields.set(key, field_descriptor(std::move(entry.types).finish(), false, entry.count > 1));
    }
    return type_object(std::move(fields), true);
  }

  // The named descriptors made so far, searched linearly by kind.
  std::vector<std::pair<std::string, Value>> named_;
  // Field descriptors for shared named types, keyed by the type's identity.
  std::unordered_map<const void*, Value> fields_;
};

}  // namespace

// A fresh Describer per call, so sharing and caching last for one value only.
Result<Value> type_descriptor_from_value(const Value& value) { return Describer().describe(value); }

}  // namespace kolm
