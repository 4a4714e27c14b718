#include "eval/type_inference.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/stack_guard.hpp"
#include "eval/construction.hpp"
#include "eval/node.hpp"
#include "eval/literals.hpp"
#include "eval/text_memo.hpp"
#include "syntax/lexer.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/type_descriptors.hpp"

namespace kolm {
namespace {

// Beyond this many pairs of options a binary operator's type is Any rather
// than a union built from every pair.
constexpr std::size_t kMaxOptionPairs = 1024;

DwError not_inferred(std::string_view text) { return unsupported("type inference " + std::string(text)); }

bool is_kind_of(const Value& type, std::initializer_list<std::string_view> kinds) {
  std::string_view kind = type_kind(type);
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool is_temporal_kind(const Value& type) {
  return is_kind_of(type, {"Date", "DateTime", "LocalDateTime", "Time", "LocalTime", "TimeZone"});
}

// Kinds whose fields the date module may answer (`.year`), strings included.
bool may_have_date_fields(const Value& type) {
  return is_type(type, "String") || is_type(type, "Period") || is_temporal_kind(type);
}

// union_of(f, type): the union of f(option) over a type's options.
template <class F>
Result<Value> union_of(const Value& type, F&& f) {
  TypeUnion u;
  for (const Value& option : type_options(type)) KOLM_CHECK(u.add(KOLM_TRY(f(option))));
  return std::move(u).finish();
}

Result<Value> with_null(Value type) {
  TypeUnion u;
  KOLM_CHECK(u.add(type));
  KOLM_CHECK(u.add(type_null()));
  return std::move(u).finish();
}

// ---- selecting a field ----

// A field found as the engine finds a key: the name itself, else a key whose
// XML local name it is (`ns0:id` answers `.id`).
const Value* find_field(const Value& type, std::string_view name, bool local_names) {
  const ObjectMap* fields = type_fields(type);
  if (fields == nullptr) return nullptr;
  if (const Value* field = fields->find(name)) return field;
  if (!local_names) return nullptr;
  for (const auto& [key, field] : *fields)
    if (key.size() > name.size() && xml_local_name(key) == name) return &field;
  return nullptr;
}

// The type `.name` reads from one object type: the first value of a
// repeated key; null when an optional field is missing, or when a closed
// object lacks it.
Result<Value> member_type(const Value& object, std::string_view name) {
  const Value* field = find_field(object, name, true);
  if (field == nullptr) return type_open(object) ? type_any() : type_null();
  Value type = field_type(*field);
  return field_optional(*field) ? with_null(std::move(type)) : Result<Value>(std::move(type));
}

// An XML text node (`{"#text": t}` beside attributes) is read as its text.
Result<Value> collapse_type(const Value& type) {
  KOLM_CHECK(check_stack("type inference"));
  if (is_type(type, "Union")) return union_of(type, [](const Value& option) { return collapse_type(option); });
  const ObjectMap* fields = type_fields(type);
  if (!is_type(type, "Object") || fields == nullptr) return type;
  const Value* text = fields->find("#text");
  if (text == nullptr) return type;
  for (const auto& [key, field] : *fields)
    if (key != "#text" && !key.starts_with('@')) return type;
  return field_type(*text);
}

// `.name` on a value of this type, before any collapse.
Result<Value> select_type(const Value& type, std::string_view name) {
  KOLM_CHECK(check_stack("type inference"));
  std::string_view kind = type_kind(type);
  if (kind == "Any") return type_any();
  if (kind == "Union") return union_of(type, [&](const Value& option) { return select_type(option, name); });
  if (kind == "Object") return member_type(type, name);
  if (kind == "Array") {
    // Each element that is an object with the key gives its value; the others give nothing.
    TypeUnion u;
    for (const Value& option : type_options(type_element(type))) {
      if (is_type(option, "Any")) {
        KOLM_CHECK(u.add(option));
      } else if (is_type(option, "Object")) {
        if (const Value* field = find_field(option, name, false)) KOLM_CHECK(u.add(field_type(*field)));
        else if (type_open(option)) KOLM_CHECK(u.add(type_any()));
      }
    }
    return type_array(std::move(u).finish());
  }
  if (may_have_date_fields(type)) return type_any();
  return type_null();
}

// What one element of `.*name` contributes: an array's elements, null
// nothing, anything else itself.
Status add_spread(TypeUnion& u, const Value& type) {
  for (const Value& option : type_options(type)) {
    if (is_type(option, "Array")) KOLM_CHECK(u.add(type_element(option)));
    else if (!is_type(option, "Null")) KOLM_CHECK(u.add(option));
  }
  return {};
}

bool has_attribute_fields(const Value& type) {
  const ObjectMap* fields = type_fields(type);
  if (fields == nullptr) return false;
  return std::any_of(fields->begin(), fields->end(), [](const auto& entry) { return entry.first.starts_with('@'); });
}

bool has_repeatable_field(const Value& type) {
  const ObjectMap* fields = type_fields(type);
  if (fields == nullptr) return false;
  return std::any_of(fields->begin(), fields->end(), [](const auto& entry) { return field_repeatable(entry.second); });
}

// `.*name`: every value of the key, as an array; null when there is none.
Result<Value> multi_type(const Value& type, std::string_view name) {
  KOLM_CHECK(check_stack("type inference"));
  std::string_view kind = type_kind(type);
  if (kind == "Any") return type_any();
  if (kind == "Union") return union_of(type, [&](const Value& option) { return multi_type(option, name); });
  if (kind == "Object") {
    const Value* field = find_field(type, name, true);
    // An object with repeated keys answers with the values it has: maybe none.
    if (field == nullptr && has_repeatable_field(type)) return type_array(type_any());
    if (field == nullptr) return type_open(type) ? type_any() : type_null();
    Value member = field_type(*field);
    TypeUnion u;
    if (field_repeatable(*field)) {
      KOLM_CHECK(u.add(member));
    } else {
      // An element with attributes stays whole; any other value is collapsed
      // and, unless it is an array already, wrapped in one.
      for (const Value& option : type_options(member)) {
        if (is_type(option, "Object") && has_attribute_fields(option)) {
          KOLM_CHECK(u.add(option));
          continue;
        }
        Value collapsed = KOLM_TRY(collapse_type(option));
        for (const Value& piece : type_options(collapsed)) {
          if (is_type(piece, "Array")) KOLM_CHECK(u.add(type_element(piece)));
          else KOLM_CHECK(u.add(piece));
        }
      }
    }
    Value array = type_array(std::move(u).finish());
    return field_optional(*field) ? with_null(std::move(array)) : Result<Value>(std::move(array));
  }
  if (kind == "Array") {
    TypeUnion u;
    for (const Value& option : type_options(type_element(type)))
      KOLM_CHECK(add_spread(u, KOLM_TRY(multi_type(option, name))));
    return type_array(std::move(u).finish());
  }
  return type_null();
}

// `.&name`: the values the key has anywhere in the value and the arrays in it.
Status collect_pairs(const Value& type, std::string_view name, TypeUnion& u, bool& found) {
  KOLM_CHECK(check_stack("type inference"));
  std::string_view kind = type_kind(type);
  if (kind == "Any") {
    found = true;
    return u.add(type);
  }
  if (kind == "Union") {
    for (const Value& option : type_options(type)) KOLM_CHECK(collect_pairs(option, name, u, found));
    return {};
  }
  if (kind == "Array") return collect_pairs(type_element(type), name, u, found);
  if (kind != "Object") return {};
  const Value* field = find_field(type, name, true);
  if (field == nullptr) {
    if (!type_open(type)) return {};
    found = true;
    return u.add(type_any());
  }
  found = true;
  return u.add(field_repeatable(*field) ? field_type(*field) : KOLM_TRY(collapse_type(field_type(*field))));
}

Result<Value> key_value_type(const Value& type, std::string_view name) {
  TypeUnion u;
  bool found = false;
  KOLM_CHECK(collect_pairs(type, name, u, found));
  if (!found) return type_null();
  ObjectMap fields;
  fields.set(std::string(name), field_descriptor(std::move(u).finish(), false, true));
  Value object = type_object(std::move(fields), false);
  // Only a key an object surely has surely gives a pair; otherwise the
  // selection may come out empty, which is null.
  const Value* field = is_type(type, "Object") ? find_field(type, name, true) : nullptr;
  if (field != nullptr && !field_optional(*field)) return object;
  return with_null(std::move(object));
}

// `..name`: every value of the key at any depth. An open object may hide
// the key anywhere, so it makes the elements Any.
Status collect_descendants(const Value& type, std::string_view name, TypeUnion& u) {
  KOLM_CHECK(check_stack("type inference"));
  std::string_view kind = type_kind(type);
  if (kind == "Union") {
    for (const Value& option : type_options(type)) KOLM_CHECK(collect_descendants(option, name, u));
    return {};
  }
  if (kind == "Array") return collect_descendants(type_element(type), name, u);
  if (kind == "Any" || (kind == "Object" && type_open(type))) return u.add(type_any());
  if (kind != "Object") return {};
  if (const Value* field = find_field(type, name, true)) KOLM_CHECK(u.add(field_type(*field)));
  if (const ObjectMap* fields = type_fields(type))
    for (const auto& [key, field] : *fields) KOLM_CHECK(collect_descendants(field_type(field), name, u));
  return {};
}

Result<Value> descendants_type(const Value& type, const PathSegment& segment) {
  if (!segment.named || segment.multi || segment.pairs) return type_array(type_any());
  TypeUnion u;
  KOLM_CHECK(collect_descendants(type, segment.name, u));
  return type_array(std::move(u).finish());
}

// `[n]` in a path: an element, or null past either end.
Result<Value> position_type(const Value& type) {
  std::string_view kind = type_kind(type);
  if (kind == "Any") return type_any();
  if (kind == "Union") return union_of(type, [](const Value& option) { return position_type(option); });
  if (kind == "Array") return with_null(type_element(type));
  return type_null();
}

Result<Value> field_step_type(const Value& type, const PathSegment& segment, bool collapse) {
  std::string_view name = segment.name;
  if (name == "@" || name == "#") return type_any();
  if (name.starts_with('*')) return multi_type(type, name.substr(1));
  Value selected = KOLM_TRY(select_type(type, name));
  return collapse ? collapse_type(selected) : Result<Value>(std::move(selected));
}

// ---- operators ----

// The options of two types in pairs, each pair's type by f, all in one union.
template <class F>
Result<Value> over_pairs(const Value& left, const Value& right, F&& f) {
  std::vector<Value> ls = type_options(left), rs = type_options(right);
  if (ls.size() * rs.size() > kMaxOptionPairs) return type_any();
  TypeUnion u;
  for (const Value& l : ls)
    for (const Value& r : rs) KOLM_CHECK(u.add(KOLM_TRY(f(l, r))));
  return std::move(u).finish();
}

// Two objects joined by `++`: the right's keys replace the left's in place,
// unless either has repeated keys, when every pair is kept.
Result<Value> joined_objects(const Value& left, const Value& right) {
  static const ObjectMap kNoFields;
  const ObjectMap& lf = type_fields(left) ? *type_fields(left) : kNoFields;
  const ObjectMap& rf = type_fields(right) ? *type_fields(right) : kNoFields;
  const bool pairs = has_repeatable_field(left) || has_repeatable_field(right);
  ObjectMap fields;
  for (const auto& [key, field] : lf) {
    // An open right side may replace any key with a value of any type.
    if (!pairs && type_open(right) && !rf.contains(key))
      fields.set(key, field_descriptor(type_any(), field_optional(field), false));
    else
      fields.set(key, field);
  }
  for (const auto& [key, field] : rf) {
    const Value* before = fields.find(key);
    if (before == nullptr) {
      fields.set(key, field);
      continue;
    }
    Value type = field_type(field);
    if (pairs || field_optional(field)) {
      std::vector<Value> both{field_type(*before), type};
      type = KOLM_TRY(type_union(both));
    }
    const bool optional = field_optional(*before) && field_optional(field);
    fields.set(key, field_descriptor(std::move(type), optional, pairs));
  }
  return type_object(std::move(fields), type_open(left) || type_open(right));
}

// The kind `++` makes of two temporal kinds in this order, as the dates
// module joins them: a date and a time or a zone, a zone and a local time
// or local date-time.
std::optional<std::string_view> joined_temporal_kind(std::string_view a, std::string_view b) {
  if (a == "Date" && (b == "Time" || b == "TimeZone")) return "DateTime";
  if (a == "Date" && b == "LocalTime") return "LocalDateTime";
  if (a == "TimeZone" && b == "LocalTime") return "Time";
  if (a == "TimeZone" && b == "LocalDateTime") return "DateTime";
  return std::nullopt;
}

// `++` of one option of each side.
Result<Value> concat_pair(const Value& l, const Value& r) {
  std::string_view lk = type_kind(l), rk = type_kind(r);
  // Two temporal values join in either order (other pairs are text); a
  // string is text, however it reads.
  if (is_temporal_kind(l) && is_temporal_kind(r)) {
    if (auto joined = joined_temporal_kind(lk, rk)) return type_named(*joined);
    if (auto joined = joined_temporal_kind(rk, lk)) return type_named(*joined);
    return type_string();
  }
  if (lk == "Any" || rk == "Any") return type_any();
  if (lk == "Array" && rk == "Array") {
    std::vector<Value> elements{type_element(l), type_element(r)};
    return type_array(KOLM_TRY(type_union(elements)));
  }
  if (lk == "Object" && rk == "Object") return joined_objects(l, r);
  // Anything else is joined as text.
  return type_string();
}

// `+` of one option of each side.
Result<Value> plus_pair(const Value& l, const Value& r) {
  std::string_view lk = type_kind(l), rk = type_kind(r);
  if (lk == "Period" && rk == "Period") return type_named("Period");
  if (rk == "Period" && is_temporal_kind(l) && lk != "TimeZone") return l;
  if (lk == "Period" && is_temporal_kind(r) && rk != "TimeZone") return r;
  if (lk == "Array") {
    std::vector<Value> elements{type_element(l), r};
    return type_array(KOLM_TRY(type_union(elements)));
  }
  // Text adds only when it reads as a number (or a date, with a period): that is known when it runs.
  auto numeric = [](std::string_view k) { return k == "Number" || k == "Boolean"; };
  if (numeric(lk) && numeric(rk)) return type_number();
  // Everything else fails or depends on the text of a string.
  return type_any();
}

// ---- expressions ----

class Inference {
 public:
  Inference(const Value& payload_type, const Value& vars_type) : payload_(payload_type), vars_(vars_type) {}

  Result<Value> infer(std::string_view text) {
    KOLM_CHECK(check_stack("type inference"));
    // The evaluator's own reading of the text, so the two never disagree
    // on precedence or on where an operand ends.
    std::optional<Node> local;
    const Node& form = linked_node(nullptr, text, local);
    switch (form.form) {
      case Form::Error: return *form.error;
      case Form::Literal: return type_descriptor_from_value(form.literal);
      case Form::String: return type_string();
      case Form::Not:
      case Form::Or:
      case Form::And: return type_boolean();
      case Form::Default: return default_type(form.terms);
      case Form::Additive: return chain_type(form);
      case Form::Object: return object_literal_type(form.text);
      case Form::Array: return array_literal_type(form.text);
      case Form::Index: return index_form_type(form);
      case Form::Postfix: {
        Value base = KOLM_TRY(infer(form.a));
        return path_on(base, form.b, PathCollapse::Every);
      }
      case Form::PayloadPath: return path_on(payload_, form.text.substr(7), PathCollapse::Last);
      case Form::Name:
        if (form.local && form.local->base == "vars") return local_path_type(*form.local, PathCollapse::Last);
        break;
      default: break;
    }
    return not_inferred(form.text);
  }

 private:
  Result<Value> path_on(const Value& base, std::string_view path, PathCollapse mode) {
    auto segments = KOLM_TRY(parse_path_segments(path));
    return path_type(base, segments, mode);
  }

  Result<Value> local_path_type(const LocalPath& local, PathCollapse mode) {
    if (!local.segments) return vars_;
    if (!local.segments->ok()) return local.segments->error();
    return path_type(vars_, local.segments->value(), mode);
  }

  // The base of an index: paths on the payload and the variables are read
  // without collapsing their last step, as the evaluator reads an index base.
  Result<Value> index_base_type(std::string_view text) {
    std::string_view t = trim(text);
    if (is_payload_path(t)) return path_on(payload_, t.substr(7), PathCollapse::None);
    if (LocalPath local = split_local_path(t); local.base == "vars") return local_path_type(local, PathCollapse::None);
    return infer(t);
  }

  Result<Value> index_form_type(const Node& form) {
    std::string_view index = form.b;
    // Ranges and the bracket selectors (`[?(...)]`, `[*(...)]`, `[&(...)]`) are not inferred.
    const bool selector = index.size() >= 3 && index[1] == '(' && index.back() == ')' &&
                          (index[0] == '?' || index[0] == '*' || index[0] == '&');
    if (form.range || selector) return not_inferred(form.text);
    Value base = KOLM_TRY(index_base_type(form.a));
    Value index_t = KOLM_TRY(infer(index));
    std::optional<Node> local;
    const Node& index_form = linked_node(nullptr, index, local);
    std::optional<std::string> key;
    if (index_form.form == Form::Literal && index_form.literal.is_string()) key = index_form.literal.str();
    return index_type(base, index_t, key ? &*key : nullptr);
  }

  // `a default b default c`: the first term that is not null, else the last.
  Result<Value> default_type(const std::vector<std::string_view>& terms) {
    TypeUnion u;
    for (std::size_t k = 0; k < terms.size(); ++k) {
      Value type = KOLM_TRY(infer(terms[k]));
      if (k + 1 == terms.size()) {
        KOLM_CHECK(u.add(type));
        continue;
      }
      for (const Value& option : type_options(type))
        if (!is_type(option, "Null")) KOLM_CHECK(u.add(option));
    }
    return std::move(u).finish();
  }

  Result<Value> chain_type(const Node& form) {
    for (const OperatorSplit& link : form.chain)
      if (link.op != "+" && link.op != "++") return not_inferred(form.text);
    Value acc = KOLM_TRY(infer(form.chain.front().left));
    for (const OperatorSplit& link : form.chain) {
      Value right = KOLM_TRY(infer(link.right));
      acc = KOLM_TRY(additive_type(acc, link.op, right));
    }
    return acc;
  }

  // The name of a key written as an identifier or a plain string literal;
  // nothing for a key computed when the literal is evaluated.
  Result<std::optional<std::string>> static_key(const LiteralEntry& entry) {
    if (entry.plain_key) return entry.plain_key;
    std::string_view key = entry.key;
    if (key.empty() || !(key.front() == '"' || key.front() == '\'' || key.front() == '`'))
      return std::optional<std::string>();
    if (closed_string_end(key, 0) != key.size() || key.find('$') != std::string_view::npos)
      return std::optional<std::string>();
    return KOLM_TRY(parse_string_literal(key));
  }

  static Status add_field(ObjectMap& fields, const std::string& name, const Value& type, bool optional,
                          bool repeatable) {
    const Value* before = fields.find(name);
    if (before == nullptr) {
      fields.set(name, field_descriptor(type, optional, repeatable));
      return {};
    }
    // A repeated key makes an object with repeated keys: both values are kept.
    std::vector<Value> both{field_type(*before), type};
    fields.set(name, field_descriptor(KOLM_TRY(type_union(both)), field_optional(*before) && optional, true));
    return {};
  }

  Result<Value> object_literal_type(std::string_view text) {
    ObjectMap fields;
    bool open = false;
    std::vector<LiteralEntry> entries = object_literal_entries(text);
    if (entries.empty()) return type_object(ObjectMap(), true);
    for (const LiteralEntry& entry : entries) {
      using EK = LiteralEntry::Kind;
      if (entry.kind == EK::Last) break;
      if (entry.kind == EK::Empty) return placed(parse_error("empty object entry"), entry.text);
      if (entry.kind == EK::MissingValue)
        return parse_error("object entry missing value in " + std::string(entry.text));
      const bool optional = entry.condition.has_value();
      Value type = KOLM_TRY(infer(entry.text));
      if (entry.kind == EK::Keyed) {
        auto name = KOLM_TRY(static_key(entry));
        if (name) KOLM_CHECK(add_field(fields, *name, type, optional, false));
        else open = true;
        continue;
      }
      // An entry without a key spreads an object, or an array of objects, into this one.
      if (is_type(type, "Object")) {
        if (const ObjectMap* spread = type_fields(type))
          for (const auto& [key, field] : *spread)
            KOLM_CHECK(add_field(fields, key, field_type(field), optional || field_optional(field),
                                 field_repeatable(field)));
        open = open || type_open(type);
      } else if (is_kind_of(type, {"Array", "Union", "Any"})) {
        open = true;
      } else {
        return parse_error("object entry missing ':' in " + std::string(entry.text));
      }
    }
    return type_object(std::move(fields), open);
  }

  Result<Value> array_literal_type(std::string_view text) {
    TypeUnion u;
    for (const LiteralEntry& entry : array_literal_entries(text)) {
      if (entry.kind == LiteralEntry::Kind::Last) break;
      if (entry.kind == LiteralEntry::Kind::Empty) return placed(parse_error("empty array entry"), entry.text);
      KOLM_CHECK(u.add(KOLM_TRY(infer(entry.text))));
    }
    return type_array(std::move(u).finish());
  }

  const Value& payload_;
  const Value& vars_;
};

}  // namespace

Result<Value> path_type(const Value& type, std::span<const PathSegment> segments, PathCollapse mode) {
  Value current = type;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const PathSegment& segment = segments[i];
    const bool collapse = mode == PathCollapse::Every || (mode == PathCollapse::Last && i + 1 == segments.size());
    switch (segment.kind) {
      case SegmentKind::Field:
        current = segment.presence ? type_boolean() : KOLM_TRY(field_step_type(current, segment, collapse));
        break;
      case SegmentKind::KeyValue:
        current = segment.presence ? type_boolean() : KOLM_TRY(key_value_type(current, segment.name));
        break;
      case SegmentKind::Descendants:
        current = segment.presence ? type_boolean() : KOLM_TRY(descendants_type(current, segment));
        break;
      case SegmentKind::Metadata:
        current = type_any();
        break;
      case SegmentKind::Index:
        current = KOLM_TRY(position_type(current));
        break;
    }
  }
  return current;
}

Result<Value> index_type(const Value& base, const Value& index, const std::string* key) {
  KOLM_CHECK(check_stack("type inference"));
  return over_pairs(base, index, [&](const Value& b, const Value& i) -> Result<Value> {
    std::string_view bk = type_kind(b), ik = type_kind(i);
    if (bk == "Any") return type_any();
    // A position past either end gives null.
    if (bk == "Array") {
      if (ik == "Number") return with_null(type_element(b));
      if (ik == "Array") return type_array(KOLM_TRY(with_null(type_element(b))));
      return type_any();
    }
    if (bk == "String") return ik == "Number" || ik == "Array" ? with_null(type_string()) : type_any();
    if (bk == "Object") {
      const ObjectMap* fields = type_fields(b);
      if ((ik == "String" && key == nullptr) || ik == "Number") {
        // Any key or position: the type of any field, or null when none matches.
        if (type_open(b)) return type_any();
        TypeUnion u;
        if (fields != nullptr)
          for (const auto& [name, field] : *fields) KOLM_CHECK(u.add(field_type(field)));
        KOLM_CHECK(u.add(type_null()));
        return std::move(u).finish();
      }
      if (ik == "String") {
        const Value* field = fields != nullptr ? fields->find(*key) : nullptr;
        if (field == nullptr) return type_open(b) ? type_any() : type_null();
        return field_optional(*field) ? with_null(field_type(*field)) : Result<Value>(field_type(*field));
      }
      return type_any();
    }
    return type_null();
  });
}

Result<Value> additive_type(const Value& left, std::string_view op, const Value& right) {
  if (op == "++") return over_pairs(left, right, concat_pair);
  if (op == "+") return over_pairs(left, right, plus_pair);
  return type_any();
}

Result<Value> infer_expression_type(std::string_view text, const Value& payload_type, const Value& vars_type) {
  return Inference(payload_type, vars_type).infer(text);
}

}  // namespace kolm
