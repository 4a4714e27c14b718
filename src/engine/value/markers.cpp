/*
 * Builds and reads the engine's marked objects, each a small object whose reserved "__kolm_"
 * entries carry the engine's data, tagged with a Mark on the Value. The constructors
 * value_with_metadata, xml_list_value, xml_key_value and duplicate_object_value set the entries
 * and the mark together. Every reader here checks the mark (or Kind) first, so a plain object that
 * uses a reserved key is not read as marked, and the list and pairs readers also check the layout.
 * Binaries and regexes are Kind-tagged values with one field; marker_object and written_text give
 * writers their plain forms. object_from_pairs uses has_repeated_key to choose between a plain
 * object and the pairs form.
 */
#include "value/markers.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "syntax/text.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// The layout of marked objects, and the plain form the compact writer gives
// the special kinds.
constexpr std::string_view kObjectPairsKey = "__kolm_object_pairs";
constexpr std::string_view kBinaryKey = "__kolm_binary";
constexpr std::string_view kNonfiniteKey = "__kolm_nonfinite";
constexpr std::string_view kMetadataValueKey = "__kolm_metadata_value";
constexpr std::string_view kMetadataKey = "__kolm_metadata";
constexpr std::string_view kXmlListKey = "__kolm_xml_list";
constexpr std::string_view kXmlKeyNamespaceKey = "__kolm_xml_key_namespace";
constexpr std::string_view kXmlKeyAttributesKey = "__kolm_xml_key_attributes";
// A binary's one field: its bytes as the text of a string value.
constexpr std::string_view kBytesField = "bytes";

// The compact writer's form of a binary: one number per byte.
Value byte_numbers(const Value& binary) {
  // A binary whose bytes field is missing or not a string gives an empty array here rather than an
  // error.
  const Value* block = binary.fields().find(kBytesField);
  Array numbers;
  if (block != nullptr && block->is_string()) {
    numbers.reserve(block->str().size());
    for (unsigned char b : block->str()) numbers.push_back(Value::number(std::to_string(b)));
  }
  return Value::array(std::move(numbers));
}

}  // namespace

const Value* metadata_wrapped_value(const Value& value) {
  return value.is(Mark::Metadata) ? value.find(kMetadataValueKey) : nullptr;
}

// Wrappers may nest. The loop peels each one until a value without the Metadata mark, so
// value_with_metadata(value_with_metadata(x, a), b) yields x.
const Value& look_through_metadata(const Value& value) {
  const Value* cur = &value;
  while (const Value* wrapped = metadata_wrapped_value(*cur)) cur = wrapped;
  return *cur;
}

// A missing field reads as null through the field helper, so a malformed temporal without its
// "value" field becomes null rather than failing.
Value marker_object(const Value& value) {
  const ObjectMap& fields = value.fields();
  auto field = [&](std::string_view name) {
    const Value* v = fields.find(name);
    return v != nullptr ? *v : Value();
  };
  ObjectMap marker;
  // Binary and NonFinite break out to wrap a one-key marker object, while Temporal, Period,
  // Function and Regex return their plain form directly. Every other kind, plain objects included,
  // comes back unchanged.
  switch (value.kind()) {
    case Kind::Binary:
      marker.set(std::string(kBinaryKey), byte_numbers(value));
      break;
    // Dates and periods have a faithful JSON form: their text.
    case Kind::Temporal:
      return field("value");
    case Kind::Period:
      return field("text");
    case Kind::NonFinite:
      marker.set(std::string(kNonfiniteKey), field("value"));
      break;
    case Kind::Function:
      return Value::string("(function)");
    // A regular expression is written as a literal is: between slashes.
    case Kind::Regex:
      // The pattern "a+" gives the string "/a+/".
      return Value::string("/" + as_dataweave_string(field("pattern")) + "/");
    default:
      return value;
  }
  return Value::object(std::move(marker));
}

// Only a binary is decoded. Its bytes go through the lossy UTF-8 reader, so invalid sequences
// cannot fail the write, and the only error passed on here comes from binary_bytes.
Result<std::string> written_text(const Value& value) {
  if (!value.is(Kind::Binary)) return as_dataweave_string(value);
  Bytes bytes = KOLM_TRY(binary_bytes(value));
  return decode_utf8_lossy(bytes.view());
}

Result<Bytes> binary_bytes(const Value& value) {
  if (value.is_string()) return Bytes(value);  // shared, as a binary's are
  // Any other non-binary is rendered as its DataWeave text first, so the number 12 gives the two
  // bytes '1' and '2'.
  if (!value.is(Kind::Binary)) return Bytes(Value::string(as_dataweave_string(value)));
  const Value* block = value.fields().find(kBytesField);
  // A Binary-kind value whose bytes field is missing or not a string is reported as invalid JSON
  // rather than read as empty.
  if (block == nullptr || !block->is_string()) return invalid_json("invalid binary marker");
  return Bytes(*block);
}

Value binary_value(std::string bytes) {
  ObjectMap fields;
  fields.set(std::string(kBytesField), Value::string(std::move(bytes)));
  return Value::with_fields(Kind::Binary, std::move(fields));
}

Value regex_value(std::string pattern) {
  ObjectMap fields;
  fields.set("pattern", Value::string(std::move(pattern)));
  return Value::with_fields(Kind::Regex, std::move(fields));
}

const std::string* regex_pattern(const Value& value) {
  if (!value.is(Kind::Regex)) return nullptr;
  const Value* pattern = value.fields().find("pattern");
  return pattern != nullptr && pattern->is_string() ? &pattern->str() : nullptr;
}

std::optional<Array> xml_list_items(const Value& value) {
  if (const Array* list = xml_list_array(value)) return *list;
  return std::nullopt;
}

// Only the shape is checked: "9999-99-99" passes, while a text with a one-digit month fails on its
// length.
bool is_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && !(text[i] >= '0' && text[i] <= '9')) return false;
  return true;
}

// ---- XML lists ----

const Array* xml_list_array(const Value& v) {
  // A well-formed XML list holds exactly one entry: the list key with an array. Anything else,
  // even with the mark, reads as not a list.
  if (!v.is(Mark::XmlList) || v.object_map().size() != 1) return nullptr;
  const auto& [key, list] = v.object_map()[0];
  return key == kXmlListKey && list.is_array() ? &list.array_items() : nullptr;
}

namespace {

// A text node: "#text" beside attributes (and metadata) only.
const Value* text_node_text(const Value& v) {
  // An object is a text node only when it has "#text" and every other key is an attribute
  // (starting with '@') or, for a metadata wrapper, the metadata key. An object of attributes
  // alone gives nullptr, because text stays unset.
  if (!v.is_object()) return nullptr;
  const Value* text = nullptr;
  for (const auto& [key, item] : v.object_map()) {
    if (key == "#text") {
      text = &item;
    } else if (!(key.starts_with('@') || (v.is(Mark::Metadata) && key == kMetadataKey))) {
      return nullptr;
    }
  }
  return text;
}

}  // namespace

Value collapse_xml_like_value(const Value& value) {
  // Each step only moves inward, so a loop replaces the recursion.
  const Value* v = &value;
  for (;;) {
    if (const Value* wrapped = metadata_wrapped_value(*v)) {
      v = wrapped;
    } else if (const Array* list = xml_list_array(*v)) {
      // An empty list collapses to null and ends the loop. A non-empty list continues with its
      // first element, which may itself be wrapped or be another list.
      if (list->empty()) return Value();
      v = &list->front();
    } else if (const Value* text = text_node_text(*v)) {
      return *text;
    } else {
      return *v;
    }
  }
}

// ---- repeated keys ----

// The pairs array of a well-formed duplicate-key object, else nullptr.
const Array* object_pairs_array(const Value& v) {
  // Besides the mark and the single key, each element must carry a string "key" and some "value".
  // This check is what lets pair_key and pair_value dereference without checks.
  if (!v.is(Mark::Pairs) || v.object_map().size() != 1) return nullptr;
  const auto& [key, list] = v.object_map()[0];
  if (key != kObjectPairsKey || !list.is_array()) return nullptr;
  for (const Value& pair : list.array_items()) {
    const Value* k = pair.find("key");
    if (k == nullptr || !k->is_string() || !pair.has_key("value")) return nullptr;
  }
  return &list.array_items();
}

// Only called on elements that pairs_array has checked.
const std::string& pair_key(const Value& pair) { return pair.find("key")->str(); }
const Value& pair_value(const Value& pair) { return *pair.find("value"); }

std::string_view xml_local_name(std::string_view key) {
  // The '@' of an attribute is dropped first. A "{uri}" prefix is then cut at its first '}', or
  // else the key is cut after its last ':'. So "@{urn:x}p:a" gives "p:a", because the brace form
  // returns before the colon search.
  if (key.starts_with('@')) key.remove_prefix(1);
  if (key.starts_with('{')) {
    std::size_t close = key.find('}');
    if (close != std::string_view::npos) return key.substr(close + 1);
  }
  std::size_t colon = key.rfind(':');
  return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

Value xml_list_value(Array items) {
  ObjectMap map;
  map.set(std::string(kXmlListKey), Value::array(std::move(items)));
  return Value::marked(std::move(map), Mark::XmlList);
}

Value xml_key_value(std::string ns, ObjectMap attributes) {
  ObjectMap descriptor;
  descriptor.set(std::string(kXmlKeyNamespaceKey), Value::string(std::move(ns)));
  descriptor.set(std::string(kXmlKeyAttributesKey), Value::object(std::move(attributes)));
  return Value::marked(std::move(descriptor), Mark::XmlKey);
}

const Value* xml_key_namespace(const Value& value) {
  return value.is(Mark::XmlKey) ? value.find(kXmlKeyNamespaceKey) : nullptr;
}

const Value* xml_key_attributes(const Value& value) {
  return value.is(Mark::XmlKey) ? value.find(kXmlKeyAttributesKey) : nullptr;
}

// Only Metadata and XmlKey objects have bookkeeping entries; Pairs and XmlList markers, like
// unmarked objects, return false for every key.
bool is_bookkeeping_entry(const Value& object, std::string_view key) {
  switch (object.mark()) {
    case Mark::Metadata: return key == kMetadataKey || key == kMetadataValueKey;
    case Mark::XmlKey: return key == kXmlKeyNamespaceKey || key == kXmlKeyAttributesKey;
    default: return false;
  }
}

// ---- metadata ----

const Value* metadata_of(const Value& value) {
  return value.is(Mark::Metadata) ? value.find(kMetadataKey) : nullptr;
}

// Only the wrapped value's entry is set, so every other entry of the wrapper, the metadata
// included, is left as it was.
Value rewrapped(const Value& wrapper, Value inner) {
  Value out = wrapper;
  out.object_mut().set(std::string(kMetadataValueKey), std::move(inner));
  return out;
}

std::optional<Value> unwrap_metadata_value(const Value& value) {
  if (const Value* wrapped = metadata_wrapped_value(value)) return *wrapped;
  return std::nullopt;
}

// The value entry goes first and the metadata second, and reserve(2) fits both.
Value value_with_metadata(Value value, ObjectMap metadata) {
  ObjectMap wrapper;
  wrapper.reserve(2);
  wrapper.set(std::string(kMetadataValueKey), std::move(value));
  wrapper.set(std::string(kMetadataKey), Value::object(std::move(metadata)));
  return Value::marked(std::move(wrapper), Mark::Metadata);
}

// ---- repeated keys ----

std::optional<KeyValuePairs> duplicate_object_pairs(const Value& value) {
  // A malformed pairs marker gives nothing here, just as a plain object does.
  const Array* list = object_pairs_array(value);
  if (list == nullptr) return std::nullopt;
  KeyValuePairs pairs;
  pairs.reserve(list->size());
  for (const Value& pair : *list) pairs.emplace_back(pair_key(pair), pair_value(pair));
  return pairs;
}

namespace {
Value pair_object(std::string key, Value value) {
  ObjectMap pair;
  pair.reserve(2);
  pair.set("key", Value::string(std::move(key)));
  pair.set("value", std::move(value));
  return Value::object(std::move(pair));
}

Value pairs_marker(Array items) {
  ObjectMap marker;
  marker.set(std::string(kObjectPairsKey), Value::array(std::move(items)));
  return Value::marked(std::move(marker), Mark::Pairs);
}
}  // namespace

Value duplicate_object_value(const KeyValuePairs& pairs) {
  Array items;
  items.reserve(pairs.size());
  for (const auto& [key, v] : pairs) items.push_back(pair_object(key, v));
  return pairs_marker(std::move(items));
}

// Same layout as the overload above, but each key and value is moved into its pair object instead
// of copied.
Value duplicate_object_value(KeyValuePairs&& pairs) {
  Array items;
  items.reserve(pairs.size());
  for (auto& [key, v] : pairs) items.push_back(pair_object(std::move(key), std::move(v)));
  return pairs_marker(std::move(items));
}

namespace {

// short_text_hash(text): keys are mostly short; eight bytes at a time, mixed
// with a seed that differs from run to run (the address of a static, moved
// by address space randomisation), so that no fixed set of keys collides.
std::size_t short_text_hash(std::string_view text) {
  static const char seed_anchor = 0;
  std::uint64_t h = (reinterpret_cast<std::uintptr_t>(&seed_anchor) ^ text.size()) * 0x9E3779B97F4A7C15ull;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  // The 0 to 7 leftover bytes are packed into one word, earliest byte highest, and mixed in.
  // Because the length is folded into the seed, "a" and "\0a" still start from different states
  // even though their tails are equal.
  std::uint64_t tail = 0;
  for (; i < text.size(); ++i) tail = (tail << 8) | static_cast<unsigned char>(text[i]);
  h = (h ^ tail) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

}  // namespace

bool has_repeated_key(const KeyValuePairs& pairs) {
  const std::size_t n = pairs.size();
  // With up to 16 keys, comparing each key with every earlier one costs at most 120 comparisons
  // and allocates nothing.
  if (n <= 16) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (pairs[i].first == pairs[j].first) return true;
    return false;
  }
  // Open addressing in one block of entry numbers (a node-based set
  // allocates per key, and a large object, a mapObject result, has
  // thousands), at most three quarters full.
  const std::size_t mask = std::bit_ceil(n + n / 3 + 1) - 1;
  // For n = 100 the table has bit_ceil(100 + 33 + 1) = 256 slots, so at most 100 are filled and
  // probing finds a free slot. A slot stores k + 1 so that zero can mark it empty.
  std::vector<std::uint32_t> slots(mask + 1, 0);  // entry number + 1; 0 is free
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& key = pairs[k].first;
    std::size_t i = short_text_hash(key) & mask;
    // Linear probing: an occupied slot whose entry has an equal key ends the search with true;
    // otherwise the key is placed in the first free slot.
    for (; slots[i] != 0; i = (i + 1) & mask)
      if (pairs[slots[i] - 1].first == key) return true;
    slots[i] = static_cast<std::uint32_t>(k + 1);
  }
  return false;
}

// A repeated key turns the whole list into the pairs form; otherwise ObjectMap::of_unique receives
// pairs already known to be unique.
Value object_from_pairs(KeyValuePairs&& pairs) {
  if (has_repeated_key(pairs)) return duplicate_object_value(std::move(pairs));
  return Value::object(ObjectMap::of_unique(std::move(pairs)));
}

// Arrays are rebuilt at every depth, but an object is rebuilt only when it is unmarked, so any
// marked object comes back as it was, contents included. An item is tested after its own cleaning,
// so an item that is null is dropped, while an array emptied by cleaning is kept.
Value without_nulls(const Value& value, bool in_arrays, bool in_objects) {
  if (value.is_array()) {
    Array out;
    for (const Value& item : value.array_items()) {
      Value kept = without_nulls(item, in_arrays, in_objects);
      if (!(in_arrays && kept.is_null())) out.push_back(std::move(kept));
    }
    return Value::array(std::move(out));
  }
  if (value.is_object() && value.mark() == Mark::None) {
    ObjectMap out;
    for (const auto& [key, item] : value.object_map()) {
      Value kept = without_nulls(item, in_arrays, in_objects);
      if (!(in_objects && kept.is_null())) out.set(key, std::move(kept));
    }
    return Value::object(std::move(out));
  }
  return value;
}

}  // namespace kolm
