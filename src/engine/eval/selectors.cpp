/*
 * Parses selector paths such as `a?.b[1]..c` into PathSegments and applies them to Values, one
 * step at a time. select_path_segment picks the handler for each step: field reads go through
 * select_property_raw, `.&` through the key-value collectors, `..` through the explicit-stack
 * descendant walk, and metadata and index steps are handled inline. apply_selector_presence then
 * turns each result into a `?` boolean or a `!` error. Markers are looked through throughout: XML
 * lists, attributes and namespaces, metadata wrappers and duplicate-key objects.
 * apply_path_segments first tries the plain-field fast path and only otherwise walks segment by
 * segment. The text-level entry points (payload, local, postfix and namespaced selectors) split
 * the text into a base and a path before calling into the same machinery.
 */
#include "eval/selectors.hpp"

#include <algorithm>

#include "core/interrupt.hpp"
#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/literals.hpp"
#include "eval/operator_hooks.hpp"
#include "syntax/lexer.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// ---- marker readers that hand out references, not copies ----

// ---- names ----

// The local-name fallback: after the exact key, the first key whose local
// name is the name. A name in the {uri}local form is matched by its local part
// against keys that carry no other URI, so prefixed keys the reader could not
// resolve still match while a different namespace does not.
class NameMatch {
 public:
  // For `{uri}local`, target_ becomes `local` and braced_ is set. For `{urn:a}item`, target_ is
  // `item`. A `{` with no closing brace leaves the whole name as the target.
  explicit NameMatch(std::string_view name) : name_(name), target_(name) {
    if (name.starts_with('{')) {
      std::size_t close = name.find('}');
      if (close != std::string_view::npos) {
        braced_ = true;
        target_ = name.substr(close + 1);
      }
    }
  }

  std::string_view name() const { return name_; }

  // The key must be strictly longer than the target, so a key equal to the name never counts here;
  // find_entry has already tried that as the exact match. The suffix test only filters, and the
  // decision rests on xml_local_name.
  bool local_match(std::string_view key) const {
    // A local name is a suffix of its key, so most keys fail on length or tail.
    if (key.size() <= target_.size() || !key.ends_with(target_)) return false;
    // A key that carries its own `{...}` prefix, with or without `@`, is refused. One with the
    // same URI would already have matched exactly.
    if (braced_) {
      std::string_view body = key.starts_with('@') ? key.substr(1) : key;
      if (body.starts_with('{') && body.find('}') != std::string_view::npos) return false;
    }
    return xml_local_name(key) == target_;
  }

 private:
  std::string_view name_;
  std::string_view target_;
  bool braced_ = false;
};

// key is the map's own spelling of the key, which may differ from the name asked for. value points
// into the map and is valid only while that map lives.
struct FoundEntry {
  std::string_view key;
  const Value* value;
};

// The exact lookup comes first. Only when it misses is the map scanned in its own order, and the
// first local-name match wins, which costs a pass over every entry.
std::optional<FoundEntry> find_entry(const ObjectMap& map, const NameMatch& match) {
  if (const Value* exact = map.find(match.name())) return FoundEntry{match.name(), exact};
  for (const auto& [key, item] : map)
    if (match.local_match(key)) return FoundEntry{key, &item};
  return std::nullopt;
}

// ---- single selections ----

Result<Value> attributes_of(const Value& value) {
  // Arrays recurse element by element, so deep nesting is bounded by the stack check rather than
  // by the call stack.
  KOLM_CHECK(check_stack("selector"));
  const Value& v = look_through_metadata(value);
  if (v.is_object()) {
    // Attributes the XML marker already holds are returned as they are. Otherwise they are built
    // from the `@` keys with the `@` removed: `{"@id": 1, "name": ...}` gives `{id: 1}`.
    if (const Value* attributes = xml_key_attributes(v)) return *attributes;
    ObjectMap out;
    for (const auto& [key, item] : v.object_map())
      if (key.starts_with('@')) out.set(key.substr(1), collapse_xml_like_value(item));
    return Value::object(std::move(out));
  }
  // An array maps item by item, so nested arrays give nested results. Any other value gives null.
  if (v.is_array()) {
    Array out;
    out.reserve(v.array_items().size());
    for (const Value& item : v.array_items()) out.push_back(KOLM_TRY(attributes_of(item)));
    return Value::array(std::move(out));
  }
  return Value();
}

// Values the date module may answer a field name for.
bool may_be_temporal(const Value& v) {
  return v.is_string() || v.is(Kind::Temporal) || v.is(Kind::Period);
}

// One value's contribution to `.&name`; nested arrays go on `pending`
// (reversed, so they come out in order) instead of recursing.
void collect_pairs_from(const Value& value, const NameMatch& match, KeyValuePairs& out,
                        std::vector<const Value*>& pending) {
  // Arrays are pushed in reverse because pending is popped from the back: `[a, b, c]` goes on as
  // c, b, a, so a is handled next.
  const Value& v = look_through_metadata(value);
  if (v.is_array()) {
    const Array& items = v.array_items();
    for (auto it = items.rbegin(); it != items.rend(); ++it) pending.push_back(&*it);
    return;
  }
  // In a duplicate-key object only exact keys are compared, and every matching pair is kept; there
  // is no local-name fallback here.
  if (const Array* pairs = object_pairs_array(v)) {
    for (const Value& pair : *pairs)
      if (pair_key(pair) == match.name()) out.emplace_back(pair_key(pair), pair_value(pair));
    return;
  }
  if (!v.is_object()) return;
  auto found = find_entry(v.object_map(), match);
  if (!found) return;
  // A found XML list gives one pair per element, each under the key as it was found.
  if (const Array* list = xml_list_array(*found->value)) {
    for (const Value& item : *list) out.emplace_back(std::string(found->key), item);
  } else {
    out.emplace_back(std::string(found->key), collapse_xml_like_value(*found->value));
  }
}

// ---- descendants ----

// Entries that hold the engine's bookkeeping rather than data.
bool is_reserved_entry(const Value& object, std::string_view key) { return is_bookkeeping_entry(object, key); }

// What a popped stack entry adds to the output before its children are examined. Nothing is for
// the root, named walks and XML list elements. Whole appends the value. Spread appends it through
// append_spread, so an XML list contributes its elements.
enum class Enter : std::uint8_t { Nothing, Whole, Spread };

void append_spread(Array& out, const Value& v) {
  if (const Array* list = xml_list_array(v)) {
    out.insert(out.end(), list->begin(), list->end());
  } else {
    out.push_back(v);
  }
}

// The walk of `..name`, `..*name`, `..&name` and `..`: depth first, in
// document order, a node's own match before its children's. It runs on an
// explicit stack, so deep data costs heap, not call stack. Markers are read
// as what they stand for: a metadata wrapper as its value, an XML list as its
// elements, a duplicate-key object as its pairs, a binary or date as a leaf.
Result<Value> select_descendants(const Value& root, const PathSegment& segment) {
  // With no name, this is the bare `..` walk, which outputs every value below the root.
  const std::optional<NameMatch> match =
      segment.named ? std::optional<NameMatch>(NameMatch(segment.name)) : std::nullopt;
  Array out;
  struct Pending {
    const Value* value;
    Enter enter;
  };
  std::vector<Pending> stack{{&root, Enter::Nothing}};
  std::vector<Pending> children;

  // `..&name` adds a one-key object keyed by segment.name rather than by the key actually found.
  // `..*name` flattens arrays and XML lists into the output. Plain `..name` takes the first
  // element of an XML list, and an empty list adds nothing.
  auto own_match = [&](const Value& found) {
    if (segment.pairs) {
      ObjectMap single;
      single.set(segment.name, collapse_xml_like_value(found));
      out.push_back(Value::object(std::move(single)));
    } else if (segment.multi) {
      if (found.is_array()) {
        out.insert(out.end(), found.array_items().begin(), found.array_items().end());
      } else {
        append_spread(out, found);
      }
    } else if (const Array* list = xml_list_array(found)) {
      if (!list->empty()) out.push_back(list->front());
    } else {
      out.push_back(found);
    }
  };

  while (!stack.empty()) {
    KOLM_CHECK(poll_interrupt());
    Pending next = stack.back();
    stack.pop_back();
    // A value's own output is emitted when it is popped, before its children are pushed, so a
    // parent always precedes its descendants.
    if (next.enter == Enter::Whole) out.push_back(*next.value);
    if (next.enter == Enter::Spread) append_spread(out, *next.value);

    const Value& v = look_through_metadata(*next.value);
    // Children are gathered first and then pushed in reverse, so the first child is popped first
    // and the output stays in document order.
    children.clear();
    if (v.is_array()) {
      // In a named walk, array items are only traversed; a bare `..` outputs each item as well.
      for (const Value& item : v.array_items()) children.push_back({&item, match ? Enter::Nothing : Enter::Whole});
    } else if (const Array* list = xml_list_array(v)) {
      // The elements were listed already, where the list was met.
      for (const Value& item : *list) children.push_back({&item, Enter::Nothing});
    } else if (const Array* pairs = object_pairs_array(v)) {
      // The first pair with the exact key wins, and only then the first local-name match. Later
      // duplicates of the same key are never matched at this level.
      if (match) {
        const Value* found = nullptr;
        for (const Value& pair : *pairs)
          if (pair_key(pair) == match->name()) { found = &pair_value(pair); break; }
        if (found == nullptr)
          for (const Value& pair : *pairs)
            if (match->local_match(pair_key(pair))) { found = &pair_value(pair); break; }
        if (found) own_match(*found);
      }
      // Every pair value is descended into, the matched one included, so a match nested inside a
      // match is found too.
      for (const Value& pair : *pairs)
        children.push_back({&pair_value(pair), match ? Enter::Nothing : Enter::Spread});
    } else if (v.is_object()) {
      const ObjectMap& map = v.object_map();
      if (match) {
        // Reserved bookkeeping entries neither match nor get descended into.
        if (auto found = find_entry(map, *match); found && !is_reserved_entry(v, found->key))
          own_match(*found->value);
      }
      for (const auto& [key, item] : map)
        if (!is_reserved_entry(v, key)) children.push_back({&item, match ? Enter::Nothing : Enter::Spread});
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return Value::array(std::move(out));
}

// ---- path grammar ----

DwError path_unsupported(std::string_view path) { return unsupported("path " + std::string(path)); }

// Name characters are ASCII letters, digits and `_`.
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

// A quoted name at p (on the quote): a string literal, so its escapes are
// decoded as anywhere else (`."a\u0041"` selects "aA").
Result<std::string> read_quoted_name(std::string_view path, std::size_t& p) {
  // The literal handed to parse_string_literal includes its quotes, and p moves past the closing
  // quote. A literal that parses to no value gives the empty name.
  std::optional<std::size_t> end = closed_string_end(path, p);
  if (!end) return parse_error("unterminated path segment " + std::string(path));
  std::string_view literal = path.substr(p, *end - p);
  p = *end;
  auto name = KOLM_TRY(parse_string_literal(literal));
  return name ? std::move(*name) : std::string();
}

// An unquoted name at p: an optional `*` (when allowed), then an identifier,
// ending at `.`, `?`, `!`, `[` or the end.
Result<std::string_view> read_unquoted_name(std::string_view path, std::size_t& p, bool allow_star) {
  // A leading `*` stays in the returned text, but the identifier check is made without it. For
  // `*item.x` the result is `*item` and p stops at the `.`. Any other following character, as in
  // `a-b`, is unsupported.
  const std::size_t start = p;
  if (allow_star && p < path.size() && path[p] == '*') ++p;
  const std::size_t ident = p;
  while (p < path.size() && is_name_char(path[p])) ++p;
  if (p < path.size() && !(path[p] == '.' || path[p] == '?' || path[p] == '!' || path[p] == '['))
    return path_unsupported(path);
  if (!is_identifier(path.substr(ident, p - ident))) return path_unsupported(path);
  return path.substr(start, p - start);
}

Result<std::pair<std::string, bool>> read_name(std::string_view path, std::size_t& p, bool allow_star) {
  // The flag reports a quoted name, so that a leading `*` inside quotes is kept literally (see the
  // metadata case below).
  if (p < path.size() && (path[p] == '"' || path[p] == '\'')) return std::pair{KOLM_TRY(read_quoted_name(path, p)), true};
  return std::pair{std::string(KOLM_TRY(read_unquoted_name(path, p, allow_star))), false};
}

// `!` or `?` after a name; a `?` that starts `?.` belongs to the next segment.
void read_suffix(std::string_view path, std::size_t& p, bool& presence, bool& non_null) {
  // At most one suffix is taken. For `a?.b` the `?` is left alone so the main loop reads it as the
  // `?.` separator.
  if (p >= path.size()) return;
  if (path[p] == '!') {
    non_null = true;
    ++p;
  } else if (path[p] == '?' && !(p + 1 < path.size() && path[p + 1] == '.')) {
    presence = true;
    ++p;
  }
}

// An optional `&` (key-value) or `^` (metadata) comes first, then an optional `@` (attribute).
// After `@` a single `.` is skipped. `@` at the end selects all attributes, except after `&` or
// `^`, which is unsupported.
Result<PathSegment> read_ordinary_segment(std::string_view path, std::size_t& p) {
  const std::size_t n = path.size();
  bool pairs = false, metadata = false, attribute = false;
  if (p < n && path[p] == '&') {
    pairs = true;
    ++p;
  } else if (p < n && path[p] == '^') {
    metadata = true;
    ++p;
  }
  if (p < n && path[p] == '@') {
    attribute = true;
    ++p;
    if (p < n && path[p] == '.') ++p;
    if (p == n) {
      if (pairs || metadata) return path_unsupported(path);
      return PathSegment::field("@");
    }
  }
  PathSegment segment;
  // `#` reads the namespace of the preceding key; it is not allowed after `&`.
  if (!pairs && p < n && path[p] == '#') {
    ++p;
    segment.name = "#";
    read_suffix(path, p, segment.presence, segment.non_null);
    return segment;
  }
  auto [name, quoted] = KOLM_TRY(read_name(path, p, true));
  read_suffix(path, p, segment.presence, segment.non_null);
  // Metadata names drop an unquoted leading `*`, so `^*class` selects `class`.
  if (metadata) {
    if (!quoted && name.starts_with('*')) name.erase(0, 1);
    return PathSegment::metadata(std::move(name));
  }
  // Attribute names are stored with their `@`: `.@id` becomes the Field `@id`, and `.&@id` the
  // KeyValue `@id`.
  segment.kind = pairs ? SegmentKind::KeyValue : SegmentKind::Field;
  segment.name.reserve(name.size() + (attribute ? 1 : 0));
  if (attribute) segment.name.push_back('@');
  segment.name.append(name);
  return segment;
}

// p is already past `..`, and the caller has made sure text remains. `..*item` sets multi and
// `..&item` sets pairs. A further `*` in the name is not accepted.
Result<PathSegment> read_descendant_segment(std::string_view path, std::size_t& p) {
  PathSegment segment;
  segment.kind = SegmentKind::Descendants;
  if (path[p] == '*') {
    segment.multi = true;
    ++p;
  } else if (path[p] == '&') {
    segment.pairs = true;
    ++p;
  }
  segment.name = KOLM_TRY(read_name(path, p, false)).first;
  read_suffix(path, p, segment.presence, segment.non_null);
  return segment;
}

// The text between the brackets is trimmed and may carry one sign, followed by digits only. `[]`,
// `[-]` and `[1.5]` are unsupported.
Result<PathSegment> read_index_segment(std::string_view path, std::size_t& p) {
  const std::size_t close = path.find(']', p + 1);
  if (close == std::string_view::npos) return parse_error("unterminated path index " + std::string(path));
  std::string_view text = trim(path.substr(p + 1, close - p - 1));
  p = close + 1;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return path_unsupported(path);
  // Magnitudes up to 2^63 fit (the negative end of the range needs the last one).
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return path_unsupported(path);
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // This rejects before multiplying any magnitude that would pass 2^63: magnitude*10+digit <=
    // 2^63 exactly when magnitude <= (2^63-digit)/10.
    if (magnitude > (kLimit - digit) / 10) return path_unsupported(path);
    magnitude = magnitude * 10 + digit;
  }
  // 2^63 fits only as a negative: `[-9223372036854775808]` is accepted, while the same digits
  // without the sign are rejected.
  if (!negative && magnitude == kLimit) return path_unsupported(path);
  // The negation is done in unsigned arithmetic, so 2^63 maps to the minimum int64 without signed
  // overflow.
  const std::int64_t index = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return PathSegment::at(index);
}

// Counting `.` and `[` may overestimate, since `..` or dots inside quoted names are counted too.
// The value is only used to reserve space.
std::size_t segment_count_hint(std::string_view path) {
  return static_cast<std::size_t>(std::count_if(path.begin(), path.end(), [](char c) { return c == '.' || c == '['; })) + 1;
}

}  // namespace

// ---- XML-shaped data ----




// ---- single selections ----

Result<Value> select_property_raw(const Value& value, std::string_view name) {
  KOLM_CHECK(check_stack("selector"));
  const Value& v = look_through_metadata(value);
  // An XML list answers every name, `@` and `#` included, from its first
  // element that has it.
  if (const Array* list = xml_list_array(v)) {
    for (const Value& item : *list) {
      Value found = KOLM_TRY(select_property_raw(item, name));
      if (!found.is_null()) return found;
    }
    return Value();
  }
  // `#` and `@` are answered before any object lookup, so this function never reads an object key
  // spelled `#` or `@`.
  if (name == "#") {
    const Value* ns = xml_key_namespace(v);
    return ns ? *ns : Value();
  }
  if (name == "@") return attributes_of(v);
  // Strings and dates are offered to the date module first. When it gives nothing, evaluation
  // falls through, and a string ends as null.
  if (may_be_temporal(v)) {
    if (auto field = temporal_field_value(v, name)) return std::move(*field);
  }
  if (name.starts_with('*')) return select_multi_property(v, name.substr(1));
  // Duplicate-key objects answer with the first pair whose key is exactly the name; there is no
  // local-name fallback.
  if (const Array* pairs = object_pairs_array(v)) {
    for (const Value& pair : *pairs)
      if (pair_key(pair) == name) return pair_value(pair);
    return Value();
  }
  // Each item's own entry is read by its exact key; items without it are skipped, so the result
  // can be shorter than the array. Nested arrays are not descended into.
  if (v.is_array()) {
    Array out;
    for (const Value& item : v.array_items())
      if (const Value* member = item.find(name)) out.push_back(*member);
    return Value::array(std::move(out));
  }
  if (v.is_object()) {
    // The exact key first: outside data read lazily answers it alone.
    if (const Value* exact = v.find(name)) return *exact;
    auto found = find_entry(v.object_map(), NameMatch(name));
    return found ? *found->value : Value();
  }
  return Value();
}

// Always gives an array, or null when nothing was found.
Result<Value> select_multi_property(const Value& value, std::string_view name) {
  KOLM_CHECK(check_stack("selector"));
  const Value& v = look_through_metadata(value);
  if (const Array* pairs = object_pairs_array(v)) {
    Array out;
    for (const Value& pair : *pairs)
      if (pair_key(pair) == name) out.push_back(pair_value(pair));
    return Value::array(std::move(out));
  }
  // Items recurse one by one. Null results are dropped and array results are flattened one level,
  // so `[{a: 1}, {a: [2, 3]}]` with `a` gives `[1, 2, 3]`.
  if (v.is_array()) {
    Array out;
    for (const Value& item : v.array_items()) {
      Value found = KOLM_TRY(select_multi_property(item, name));
      if (found.is_null()) continue;
      if (found.is_array()) {
        out.insert(out.end(), found.array_items().begin(), found.array_items().end());
      } else {
        out.push_back(std::move(found));
      }
    }
    return Value::array(std::move(out));
  }
  if (!v.is_object()) return Value();
  auto found = find_entry(v.object_map(), NameMatch(name));
  if (!found) return Value();
  const Value& member = *found->value;
  // An object that has any `@` key is wrapped whole, without collapsing, so its attributes
  // survive.
  if (member.is_object()) {
    const ObjectMap& map = member.object_map();
    if (std::any_of(map.begin(), map.end(), [](const auto& entry) { return entry.first.starts_with('@'); }))
      return Value::array(Array{member});
  }
  if (const Array* list = xml_list_array(member)) {
    Array out;
    out.reserve(list->size());
    for (const Value& item : *list) out.push_back(collapse_xml_like_value(item));
    return Value::array(std::move(out));
  }
  // Any other found value is collapsed. An array result is returned as it is, and anything else is
  // wrapped: 5 becomes `[5]`.
  Value collapsed = collapse_xml_like_value(member);
  if (collapsed.is_array()) return collapsed;
  return Value::array(Array{std::move(collapsed)});
}

Result<Value> select_dynamic_multi_property(const Value& value, std::string_view name) {
  Value found = KOLM_TRY(select_multi_property(value, name));
  // An empty result is turned into null, so a dynamic `*` read of something absent gives null
  // rather than `[]`.
  return is_empty_selection(found) ? Value() : found;
}

KeyValuePairs collect_key_value_pairs(const Value& value, std::string_view name) {
  const NameMatch match(name);
  KeyValuePairs out;
  std::vector<const Value*> pending{&value};
  // Draining pending from the back gives the pairs in document order, without recursing for nested
  // arrays.
  while (!pending.empty()) {
    const Value* next = pending.back();
    pending.pop_back();
    collect_pairs_from(*next, match, out, pending);
  }
  return out;
}

Value select_key_value_pairs(const Value& value, std::string_view name) {
  KeyValuePairs pairs = collect_key_value_pairs(value, name);
  // No pairs gives null; otherwise the pairs become a duplicate-key object, so repeated keys are
  // kept.
  return pairs.empty() ? Value() : duplicate_object_value(std::move(pairs));
}

// Null, an empty array and a duplicate-key object with no pairs count as empty. An empty plain
// object does not.
bool is_empty_selection(const Value& value) {
  if (value.is_null()) return true;
  if (value.is_array()) return value.array_items().empty();
  const Array* pairs = object_pairs_array(value);
  return pairs != nullptr && pairs->empty();
}

Result<Value> apply_selector_presence(Value result, std::string_view name, bool presence, bool non_null) {
  // `?` always answers a boolean, whatever was selected.
  if (presence) return Value::boolean(!is_empty_selection(result));
  if (non_null && is_empty_selection(result)) {
    while (name.starts_with('@')) name.remove_prefix(1);
    return runtime_error("There is no key named '" + std::string(name) + "'", "KeyNotFoundException");
  }
  return result;
}

// ---- segments and paths ----

Result<Value> select_path_segment(const Value& value, const PathSegment& segment, bool collapse) {
  switch (segment.kind) {
    case SegmentKind::Field: {
      // The common step: a plain object that has the name as a key answers
      // with its entry, as select_property_raw would; only an object found
      // can need collapsing.
      if (value.is_object() && value.mark() == Mark::None && segment.name != "#" && segment.name != "@" &&
          !segment.name.starts_with('*')) {
        if (const Value* exact = value.find(segment.name)) {
          if (collapse && exact->is_object()) {
            return apply_selector_presence(collapse_xml_like_value(*exact), segment.name, segment.presence,
                                           segment.non_null);
          }
          return apply_selector_presence(*exact, segment.name, segment.presence, segment.non_null);
        }
      }
      Value found = KOLM_TRY(select_property_raw(value, segment.name));
      if (collapse) found = collapse_xml_like_value(found);
      return apply_selector_presence(std::move(found), segment.name, segment.presence, segment.non_null);
    }
    case SegmentKind::KeyValue: {
      Value found = select_key_value_pairs(value, segment.name);
      return apply_selector_presence(std::move(found), segment.name, segment.presence, segment.non_null);
    }
    case SegmentKind::Descendants: {
      // `..&` needs a name; only bare `..` may have none.
      if (segment.pairs && !segment.named) return unsupported("descendant key selector");
      // An unnamed walk reports `..` if `!` finds nothing.
      return apply_selector_presence(KOLM_TRY(select_descendants(value, segment)), segment.named ? segment.name : "..",
                                     segment.presence, segment.non_null);
    }
    case SegmentKind::Metadata: {
      // Metadata steps ignore `?` and `!`, and give null when there is no metadata or no such key.
      const Value* metadata = metadata_of(value);
      const Value* entry = metadata ? metadata->find(segment.name) : nullptr;
      return entry ? *entry : Value();
    }
    case SegmentKind::Index: {
      // Repeated XML elements are indexed like the array they stand for.
      const Array* items = value.is_array() ? &value.array_items() : xml_list_array(value);
      if (items == nullptr) return Value();
      const auto size = static_cast<std::uint64_t>(items->size());
      std::uint64_t at;
      if (segment.index >= 0) {
        at = static_cast<std::uint64_t>(segment.index);
      } else {
        // Counting back from the end: with size 3, index -1 gives back 1 and at 2, while -4 gives
        // back 4 > 3 and so null. The negation is unsigned, which is what makes the minimum int64
        // safe.
        const std::uint64_t back = 0 - static_cast<std::uint64_t>(segment.index);
        if (back > size) return Value();
        at = size - back;
      }
      // An out-of-range index gives null, not an error.
      return at < size ? (*items)[at] : Value();
    }
  }
  return Value();
}

Result<std::vector<PathSegment>> parse_path_segments(std::string_view path) {
  std::vector<PathSegment> segments;
  // An empty path gives no segments, so applying it returns the base unchanged.
  if (path.empty()) return segments;
  segments.reserve(segment_count_hint(path));
  const std::size_t n = path.size();
  std::size_t p = 0;
  while (p < n) {
    if (path[p] == '[') {
      segments.push_back(KOLM_TRY(read_index_segment(path, p)));
      continue;
    }
    // `..` at the very end is a bare descendant walk; otherwise a named one follows.
    if (path.substr(p, 2) == "..") {
      p += 2;
      if (p == n) {
        segments.push_back(PathSegment::descendants(std::nullopt));
        break;
      }
      segments.push_back(KOLM_TRY(read_descendant_segment(path, p)));
      continue;
    }
    // `?.` is only a separator here; the `?` is not read as a presence suffix. Only the first
    // segment may start without a dot, as in `a.b`. A character that begins no segment after an
    // earlier one is unsupported.
    if (path.substr(p, 2) == "?.") {
      p += 2;
    } else if (path[p] == '.') {
      p += 1;
    } else if (p != 0) {
      return path_unsupported(path);
    }
    // A trailing separator, as in `a.`, is a parse error rather than unsupported.
    if (p == n) return parse_error("empty path segment " + std::string(path));
    segments.push_back(KOLM_TRY(read_ordinary_segment(path, p)));
  }
  return segments;
}

namespace {

// `.a.#`: the namespace of the key `.a` selected from parent, or null.
Value key_namespace(const Value& parent, const PathSegment& selected) {
  // Gives something only when the step was a Field read on an object whose matching key (exact or
  // local) begins `{uri}`; the text between the braces is returned. For the key `{urn:a}item` that
  // is `urn:a`.
  const Value& object = look_through_metadata(parent);
  if (!object.is_object() || selected.kind != SegmentKind::Field) return Value();
  auto found = find_entry(object.object_map(), NameMatch(selected.name));
  if (!found || !found->key.starts_with('{')) return Value();
  std::size_t close = found->key.find('}');
  if (close == std::string_view::npos) return Value();
  return Value::string(std::string(found->key.substr(1, close - 1)));
}

}  // namespace

Result<Value> apply_path_segments(const Value& base, std::span<const PathSegment> segments, PathCollapse mode) {
  // The fast path either fills out completely or reports false, in which case the general walk
  // below runs from the base.
  if (Value out; plain_field_steps(segments, mode) && walk_plain_fields(base, segments, mode, out)) return out;
  Value current = base;
  Value parent;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // For `.x.#`, the namespace is read from x's key in the value before `.x`. Only when that key
    // has none does `#` go on to be selected from the value found.
    if (i > 0 && segments[i].kind == SegmentKind::Field && segments[i].name == "#" &&
        segments[i - 1].kind == SegmentKind::Field && segments[i - 1].name != "#") {
      // A key read with its namespace gives it; otherwise the value may be a
      // key descriptor that knows its own.
      if (Value ns = key_namespace(parent, segments[i - 1]); !ns.is_null()) {
        current = std::move(ns);
        continue;
      }
    }
    // parent must be taken before each step, because the `#` case reads the key from the value the
    // previous step was applied to.
    parent = current;
    const bool collapse =
        mode == PathCollapse::Every || (mode == PathCollapse::Last && i + 1 == segments.size());
    Value next = KOLM_TRY(select_path_segment(current, segments[i], collapse));
    current = std::move(next);
  }
  return current;
}

bool plain_field_steps(std::span<const PathSegment> segments, PathCollapse mode) {
  // walk_plain_fields collapses only what the last step finds. With Every and several steps the
  // results would differ, so that case goes the general way.
  if (mode == PathCollapse::Every && segments.size() > 1) return false;
  for (const PathSegment& s : segments)
    if (s.kind != SegmentKind::Field || s.presence || s.non_null || s.name == "#" || s.name == "@" ||
        s.name.starts_with('*'))
      return false;
  return true;
}

bool walk_plain_fields(const Value& base, std::span<const PathSegment> segments, PathCollapse mode, Value& out) {
  // Only a value a step found collapses.
  auto collapses = [&](const Value& at) { return !segments.empty() && at.is_object() && mode != PathCollapse::None; };
  // Outside data not read yet is walked where it lies, without a node for
  // each object passed through.
  const Value* at = &base;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Marked values, such as metadata, XML or duplicate-key markers, and non-objects leave the
    // fast path to the general walk.
    if (!at->is_object() || at->mark() != Mark::None) return false;
    if (at->unread()) {
      // Outside data not yet read is given all the remaining names at once. If it cannot answer,
      // the walk continues with an ordinary lookup.
      if (Value read; at->read_unread_fields(FieldNames(segments.subspan(i), &PathSegment::name), read)) {
        out = collapses(read) ? collapse_xml_like_value(read) : std::move(read);
        return true;
      }
    }
    at = at->find(segments[i].name);
    if (at == nullptr) return false;
  }
  // With no segments the base is returned as it is, never collapsed.
  out = collapses(*at) ? collapse_xml_like_value(*at) : *at;
  return true;
}

Result<Value> evaluate_payload_path_with_collapse(std::string_view text, const Value& payload, bool collapse) {
  constexpr std::string_view kPayload = "payload";
  if (!text.starts_with(kPayload)) return path_unsupported(text);
  std::string_view rest = text.substr(kPayload.size());
  // `payload` alone is the payload itself. Otherwise what follows must start with `.`, `[` or
  // `?.`, as in `payload.a[0]`.
  if (rest.empty()) return payload;
  // "payloadX" is another name, not a path on the payload.
  if (!(rest.front() == '.' || rest.front() == '[' || rest.starts_with("?."))) return path_unsupported(text);
  auto segments = parse_path_segments(rest);
  if (!segments.ok()) return segments.error();
  return apply_path_segments(payload, segments.value(), collapse ? PathCollapse::Last : PathCollapse::None);
}

LocalPath split_local_path(std::string_view text) {
  LocalPath out;
  // `$` and `$$` take priority over the general split: `$.a` has base `$`, `$$?.a` base `$$`. Any
  // other name splits at its first dot, and a `?` just before that dot goes to the path:
  // `user?.name` gives base `user` and path `?.name`.
  if (text == "$" || text == "$$") {
    out.base = text;
  } else if (text.starts_with("$.") || text.starts_with("$?.")) {
    out.base = text.substr(0, 1);
    out.path = text.substr(1);
  } else if (text.starts_with("$$.") || text.starts_with("$$?.")) {
    out.base = text.substr(0, 2);
    out.path = text.substr(2);
  } else {
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
      out.base = text;
    } else {
      std::size_t end = dot > 0 && text[dot - 1] == '?' ? dot - 1 : dot;
      out.base = text.substr(0, end);
      out.path = text.substr(end);
    }
  }
  // The path is parsed once here, and a parse error is kept, to be reported only when the path is
  // evaluated.
  if (!out.path.empty()) out.segments = parse_path_segments(out.path);
  return out;
}

std::optional<Result<Value>> evaluate_local_path(const LocalPath& local, const Scope& scope, bool collapse) {
  const Value* bound = scope.find(local.base);
  // An unbound base gives nullopt so the caller can try elsewhere. A bound base with a bad path
  // gives the error.
  if (bound == nullptr) return std::nullopt;
  if (!local.segments) return Result<Value>(*bound);
  if (!local.segments->ok()) return Result<Value>(local.segments->error());
  return apply_path_segments(*bound, local.segments->value(), collapse ? PathCollapse::Last : PathCollapse::None);
}

std::optional<Result<Value>> evaluate_local_path_with_collapse(std::string_view text, const Scope& scope,
                                                               bool collapse) {
  return evaluate_local_path(split_local_path(text), scope, collapse);
}

std::optional<PostfixPath> parse_postfix_path_access(std::string_view text) {
  // Cheap test first: most texts have no dot right after `)`, `]`, `}` or
  // the bar that closes a date literal.
  auto base_ends_right = [&](std::size_t dot) {
    std::string_view base = trim(text.substr(0, dot));
    return !base.empty() && (base.back() == ')' || base.back() == ']' || base.back() == '}' || base.back() == '|');
  };
  // The search only qualifies if some dot has text before it that, once trimmed, ends in `)`, `]`,
  // `}` or `|`. Texts without one are refused before splitting.
  bool candidate = false;
  for (std::size_t i = text.find('.'); i != std::string_view::npos; i = text.find('.', i + 1))
    if (base_ends_right(i)) {
      candidate = true;
      break;
    }
  if (!candidate) return std::nullopt;
  std::vector<std::string_view> pieces = split_top_level(text, '.');
  // Each piece but the last is followed by a top-level dot; walk them from the right.
  for (std::size_t k = pieces.size() - 1; k-- > 0;) {
    // The offset is taken from the piece's own pointer, which relies on the pieces being views
    // into text.
    const std::size_t dot = static_cast<std::size_t>(pieces[k].data() + pieces[k].size() - text.data());
    if (base_ends_right(dot)) return PostfixPath{trim(text.substr(0, dot)), text.substr(dot)};
  }
  return std::nullopt;
}

Result<Value> select_postfix_path(const Value& base, std::string_view path) {
  auto segments = parse_path_segments(path);
  if (!segments.ok()) return segments.error();
  // Postfix paths collapse the value every step finds, not just the last one.
  return apply_path_segments(base, segments.value(), PathCollapse::Every);
}

std::optional<NamespacedSelector> parse_namespaced_selector_expression(std::string_view text) {
  // The expected shape is `base.prefix#"local"`: `payload.soap#"Body"` gives base `payload`,
  // prefix `soap` and local `Body`. The last `#"` and the last dot before it are used, and the
  // local part must not be empty.
  if (text.size() < 2 || text.back() != '"') return std::nullopt;
  const std::size_t hash = text.rfind("#\"");
  if (hash == std::string_view::npos || hash + 2 >= text.size()) return std::nullopt;
  std::string_view local = text.substr(hash + 2, text.size() - hash - 3);
  if (local.empty()) return std::nullopt;
  const std::size_t dot = text.rfind('.', hash);
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view prefix = text.substr(dot + 1, hash - dot - 1);
  if (!std::all_of(prefix.begin(), prefix.end(), is_name_char)) return std::nullopt;
  std::string_view base = trim(text.substr(0, dot));
  if (base.empty()) return std::nullopt;
  return NamespacedSelector{base, prefix, local};
}

Result<Value> evaluate_namespaced_selector(const NamespacedSelector& selector, const Value& payload,
                                           const Scope& scope) {
  // The prefix must be bound in the scope to a value holding the URI; otherwise the selector is
  // unsupported.
  const Value* uri = scope.find(selector.prefix);
  if (uri == nullptr) return unsupported("namespace selector " + std::string(selector.prefix));
  std::string name = "{" + as_dataweave_string(*uri) + "}";
  std::string_view local = selector.local_name;
  // A local part written `$(expr)` is evaluated and its text used as the name: with the prefix
  // bound to `urn:s`, it reads `{urn:s}` followed by that text.
  if (local.size() >= 3 && local.starts_with("$(") && local.ends_with(')')) {
    Value dynamic = KOLM_TRY(evaluate_linked(selector.name_node, local.substr(2, local.size() - 3), payload, scope));
    name += as_dataweave_string(dynamic);
  } else {
    name += local;
  }
  Value base = KOLM_TRY(evaluate_linked(selector.base_node, selector.base, payload, scope));
  // The result is a single Field step with collapsing, so it is found by exact key or by the
  // URI-aware local match.
  return select_path_segment(base, PathSegment::field(std::move(name)), true);
}

}  // namespace kolm
