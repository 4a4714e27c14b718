#pragma once
// Value: a JSON-shaped DataWeave value. Nodes are immutable once shared and
// reference-counted, so copying a Value is O(1); mutation goes through
// copy-on-write accessors that clone a node only when it is shared.
//
// Counts are not atomic: a request's values live on the one thread that runs
// it (the binding holds the interpreter lock for the whole call).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kolm {

// The kinds after Object are the DataWeave types JSON lacks. Each is made
// only by the engine (a function by a script; a binary, a date or a period
// by an operation or by an explicit conversion of a Python value), never
// read out of data, whatever its keys.
enum class Kind : std::uint8_t {
  Null, Bool, Number, String, Array, Object, Function, Binary, Temporal, Period, NonFinite, Regex
};

// has_fields(k): a kind described by named fields (every kind after Object).
constexpr bool has_fields(Kind kind) { return kind > Kind::Object; }

class Value;
using Array = std::vector<Value>;

// Mark: what an object made by the engine stands for, beyond its entries: an
// object with repeated keys, a value with metadata, a list of repeated XML
// elements, an XML key with its namespace and attributes. Only the engine's
// own constructors set one; an object read from data never has one, so its
// keys can never make it one of these.
// NumberSpelling: where a number's text comes from. Text: the number was
// made from it (a literal, a reader); Arithmetic: number_result_text of its
// double; FloatRepr: float_repr_text of its double (a Python float).
enum class NumberSpelling : std::uint8_t { Text, Arithmetic, FloatRepr };

enum class Mark : std::uint8_t { None, Pairs, Metadata, XmlList, XmlKey };

// FieldNames: the names of a run of field steps, read where the steps keep
// them (a std::string member, at the same place in each step) rather than
// copied out per walk.
class FieldNames {
 public:
  template <class Step>
  FieldNames(std::span<const Step> steps, std::string Step::*name)
      : first_(steps.empty() ? nullptr : reinterpret_cast<const char*>(&(steps.front().*name))),
        stride_(sizeof(Step)),
        size_(steps.size()) {}
  std::size_t size() const { return size_; }
  std::string_view operator[](std::size_t i) const {
    return *reinterpret_cast<const std::string*>(first_ + i * stride_);
  }

 private:
  const char* first_;
  std::size_t stride_;
  std::size_t size_;
};

namespace detail {
struct Node {
  std::uint32_t refs = 1;
  Kind kind;
  bool in_arena = false;  // taken from a NodeArena chunk, not operator new
  mutable std::uint8_t text_shape = 0;  // a string's: 0 not yet looked at, 1 ASCII, 2 other
  bool outside = false;  // a string or number holding the outside object it was read from
  explicit Node(Kind k) : kind(k) {}
};
void release_node(Node* node) noexcept;
// free_buried_nodes(): free the containers let go of while a run on this
// thread was being stopped (they wait, so the stop is prompt).
void free_buried_nodes() noexcept;
}  // namespace detail

// ObjectMap: insertion-ordered map with unique keys. Setting a present key
// replaces its value in place; the key keeps its position.
class ObjectMap {
 public:
  using Entry = std::pair<std::string, Value>;

  ObjectMap() = default;
  ObjectMap(const ObjectMap& other);
  // Members that touch entries_ are defined after Value, which some
  // compilers need whole there.
  ObjectMap(ObjectMap&& other) noexcept;
  ObjectMap& operator=(const ObjectMap& other);
  ObjectMap& operator=(ObjectMap&& other) noexcept;

  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);

  const Value* find(std::string_view key) const;
  Value* find_mut(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  void set(std::string key, Value value);
  // append_unique(key, value): set() for a key the caller knows is not
  // there yet (keys read from a map, or checked), without looking it up.
  void append_unique(std::string key, Value value);
  // of_unique(entries): the map of entries the caller knows have distinct
  // keys, taking their storage.
  static ObjectMap of_unique(std::vector<Entry>&& entries);
  bool erase(std::string_view key);

  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  const Entry& operator[](std::size_t i) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::ptrdiff_t index_of(std::string_view key) const;
  void drop_index() { index_.reset(); }

  std::vector<Entry> entries_;
  // Built lazily for large objects; keys point into entries_.
  mutable std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index_;
};

// PlainSink: takes plain data (JSON's shapes) piece by piece, from a walk
// over outside data that has not been read into values. Returning false
// stops the walk.
class PlainSink {
 public:
  virtual ~PlainSink() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool b) = 0;
  virtual bool number(std::string_view text) = 0;
  virtual bool string(std::string_view text) = 0;
  virtual bool begin_list() = 0;
  virtual bool end_list() = 0;
  virtual bool begin_object() = 0;
  virtual bool key(std::string_view key) = 0;
  virtual bool end_object() = 0;
};

// EntryVisitor: takes an object's entries one at a time (see walk_entries);
// returning false stops the walk.
class EntryVisitor {
 public:
  virtual ~EntryVisitor() = default;
  // expect(n): about n entries are coming.
  virtual void expect(std::size_t) {}
  virtual bool entry(std::string_view key, const Value& value) = 0;
};

// ItemVisitor: takes a list's items one at a time (see walk_items);
// returning false stops the walk.
class ItemVisitor {
 public:
  virtual ~ItemVisitor() = default;
  // expect(n): about n items are coming.
  virtual void expect(std::size_t) {}
  virtual bool item(const Value& value) = 0;
};

// Streamed: how a walk of unread data went.
enum class Streamed : std::uint8_t { Unable, Stopped, Done };

namespace detail {
// ArrayNode: the shared body of a list. A lazy node fills its items on first
// read (a list of outside data is read when the script reads it).
struct ArrayNode : Node {
  Array items;
  bool lazy = false;
  const void* origin = nullptr;  // see Value::origin()
  explicit ArrayNode(Array a);
  virtual ~ArrayNode() = default;
  virtual void materialize() {}
  // walk_items(visit): while lazy, the items handed to visit one at a time,
  // each read as the list would read it, without the list's items made (an
  // item visit did not keep may be made over for the next one); false,
  // nothing handed, where the node cannot.
  virtual bool walk_items(ItemVisitor&) { return false; }
  // stream(sink): while lazy, the data handed to sink from where it lies.
  virtual Streamed stream(PlainSink&) { return Streamed::Unable; }
};

// ObjectNode: the shared body of an object. A lazy node builds its map on
// first read (scope captures are kept as scopes until someone looks, outside
// data until the script reads it).
struct ObjectNode : Node {
  ObjectMap map;
  bool lazy = false;
  Mark mark = Mark::None;
  const void* origin = nullptr;  // see Value::origin()
  explicit ObjectNode(ObjectMap m);
  virtual ~ObjectNode() = default;
  virtual void materialize() {}
  // find_unread(key): a lookup while lazy; a node that can answer one key
  // without building its map does so.
  virtual const Value* find_unread(std::string_view key) {
    materialize();
    return map.find(key);
  }
  // read_fields(names, out): while lazy, the value at names[0].names[1]...
  // read straight from the outside data, kept by nobody but out (no node for
  // the objects passed through); false, out untouched, where the steps must
  // be taken with find_unread (a name missing, a step that is not an object,
  // or a node that cannot).
  virtual bool read_fields(FieldNames names, Value& out);
  // fields_equal_text(names, text): while lazy, whether the value at the
  // path names (as read_fields finds it) equals the string text, settled
  // where it lies without making that value; nothing where it must be made
  // and compared (the cases read_fields gives up on, and any value the node
  // cannot settle so).
  virtual std::optional<bool> fields_equal_text(FieldNames names, std::string_view text);
  // fields_number(names): while lazy, the value at the path names (as
  // read_fields finds it) as a finite double, when it is a number the node
  // reads so without making it; nothing otherwise.
  virtual std::optional<double> fields_number(FieldNames names);
  // fields_text(names): while lazy, the text at the path names (as
  // read_fields finds it), where it lies, when the node can give it so (it
  // stays valid while the node does); nothing otherwise.
  virtual std::optional<std::string_view> fields_text(FieldNames names);
  // walk_entries(visit): while lazy, the entries handed to visit one at a
  // time, each value read as the map would read it, without building the
  // map (a key's text lasts for its visit); false, nothing handed, where
  // the node cannot.
  virtual bool walk_entries(EntryVisitor&) { return false; }
  virtual Streamed stream(PlainSink&) { return Streamed::Unable; }
};
}  // namespace detail

class Value {
 public:
  Value() noexcept : kind_(Kind::Null), flag_(false), node_(nullptr) {}
  Value(const Value& other) noexcept : kind_(other.kind_), flag_(other.flag_), node_(other.node_) {
    if (node_) ++node_->refs;
  }
  Value(Value&& other) noexcept : kind_(other.kind_), flag_(other.flag_), node_(other.node_) {
    other.kind_ = Kind::Null;
    other.node_ = nullptr;
  }
  Value& operator=(const Value& other) noexcept {
    Value copy(other);
    swap(copy);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    Value moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Value() {
    if (node_ && --node_->refs == 0) detail::release_node(node_);
  }
  void swap(Value& other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(flag_, other.flag_);
    std::swap(node_, other.node_);
  }

  static Value null() { return Value(); }
  static Value boolean(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.flag_ = b;
    return v;
  }
  // number(text): the text must be a valid JSON number.
  static Value number(std::string text);
  // number_of(x): the number arithmetic gives for a finite x; its text (the
  // integer or shortest round-trip spelling) is made when first read.
  // number_of(x, NumberSpelling::FloatRepr): a float read from Python, spelled
  // as its repr when first read.
  static Value number_of(double x, NumberSpelling spelling = NumberSpelling::Arithmetic);
  static Value string(std::string text);
  // string_from(text): a string of a copy of text, made in place.
  static Value string_from(std::string_view text);
  // outside_string(text, origin), outside_number(x, spelling, origin): a
  // string or number read from an outside object, which origin() gives back
  // for as long as the value lives (nothing changes a node in place). The
  // reader holds the object for the node; the node lets go of it through
  // the release function set with set_outside_release.
  static Value outside_string(std::string_view text, const void* origin);
  static Value outside_string(std::string&& text, const void* origin);
  static Value outside_number(double x, NumberSpelling spelling, const void* origin);
  static void set_outside_release(void (*release)(const void* origin));
  static Value array(Array items = {});
  static Value object(ObjectMap map = {});
  // marked(map, mark): an object the engine makes to stand for more than its
  // entries (see Mark).
  static Value marked(ObjectMap map, Mark mark);
  // with_fields(kind, fields): a value of a kind after Object, described by
  // fields that only the code of that kind reads: a function's "params",
  // "body" and "captures" (a reference's "ref"); a binary's "bytes", one
  // string of raw bytes (binary_value); a temporal's "kind" and "value"; a
  // period's parts and "text"; a non-finite number's "value"; a regular
  // expression's "pattern".
  static Value with_fields(Kind kind, ObjectMap fields);
  static Value function(ObjectMap fields) { return with_fields(Kind::Function, std::move(fields)); }
  // function(fields, code): a function that also carries what its maker
  // read its body into (the evaluator's own, opaque here), shared with the
  // maker so it lives as long as either.
  static Value function(ObjectMap fields, std::shared_ptr<const void> code);
  // function_code(): that code, or nullptr (not a function, or made without).
  const void* function_code() const;
  const std::shared_ptr<const void>* function_code_owner() const;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }
  bool is_function() const { return kind_ == Kind::Function; }
  bool is(Kind kind) const { return kind_ == kind; }
  // mark(): an object's mark; None for any other value.
  Mark mark() const {
    return kind_ == Kind::Object ? static_cast<const detail::ObjectNode*>(node_)->mark : Mark::None;
  }
  bool is(Mark mark) const { return this->mark() == mark; }

  bool as_bool() const { return flag_; }
  const std::string& number_text() const;
  // number_double(): the number text read as a finite double (once per node);
  // nothing for a non-number or a text beyond double range.
  std::optional<double> number_double() const;
  // number_spelling(): how a number's text is (or will be) made; Text for a
  // number made from its text.
  NumberSpelling number_spelling() const;
  const std::string& str() const;
  // ascii_text(): a string of ASCII bytes only, looked at once per string,
  // so indexing it by character is direct.
  bool ascii_text() const;
  const Array& array_items() const;
  const ObjectMap& object_map() const;
  // fields(): the fields of a kind after Object; empty for any other value.
  const ObjectMap& fields() const;
  const ObjectMap& function_fields() const { return fields(); }

  // unshared_str(): the text of a string no other value shares, to append to
  // in place; nullptr when it is shared or not a string.
  std::string* unshared_str();
  // reset_number(x): a number no other value shares becomes number_of(x)
  // in place (a sum's running total); false, and unchanged, otherwise.
  bool reset_number(double x);
  // unshared(): no other value shares this node, so a *_mut() call will not copy it.
  bool unshared() const { return node_ != nullptr && node_->refs == 1; }

  // Copy-on-write access: clones the node first when it is shared.
  Array& array_mut();
  ObjectMap& object_mut();

  // Object conveniences; find() on a non-object gives nullptr.
  const Value* find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    auto* node = static_cast<detail::ObjectNode*>(node_);
    return node->lazy ? node->find_unread(key) : node->map.find(key);
  }
  bool has_key(std::string_view key) const { return find(key) != nullptr; }
  // The reads in place of ObjectNode (read_fields and the ones after it),
  // for a lazy object; nothing (false) for anything else.
  bool read_unread_fields(FieldNames names, Value& out) const {
    detail::ObjectNode* node = unread_object();
    return node != nullptr && node->read_fields(names, out);
  }
  std::optional<std::string_view> unread_fields_text(FieldNames names) const {
    detail::ObjectNode* node = unread_object();
    return node != nullptr ? node->fields_text(names) : std::nullopt;
  }
  std::optional<double> unread_fields_number(FieldNames names) const {
    detail::ObjectNode* node = unread_object();
    return node != nullptr ? node->fields_number(names) : std::nullopt;
  }
  std::optional<bool> unread_fields_equal_text(FieldNames names, std::string_view text) const {
    detail::ObjectNode* node = unread_object();
    return node != nullptr ? node->fields_equal_text(names, text) : std::nullopt;
  }
  bool walk_unread_entries(EntryVisitor& visit) const {
    detail::ObjectNode* node = unread_object();
    return node != nullptr && node->walk_entries(visit);
  }
  bool walk_unread_items(ItemVisitor& visit) const {
    if (kind_ != Kind::Array || !static_cast<detail::ArrayNode*>(node_)->lazy) return false;
    return static_cast<detail::ArrayNode*>(node_)->walk_items(visit);
  }

  // Identity of the shared node, for cheap "same value" shortcuts.
  const void* identity() const { return node_; }

  // origin(): for an array or object read from outside data, the outside
  // object its reader recorded (set_origin), so that an unchanged part can
  // go back as what came in; for a string or number, the object it was made
  // from (outside_string, outside_number); nullptr otherwise. Changing an
  // array or object in place (array_mut, object_mut) forgets it; a string or
  // number with an origin is never changed in place.
  const void* origin() const;
  void set_origin(const void* origin) const;

  // unread(): a lazy list or object whose contents nobody has asked for yet.
  bool unread() const {
    if (kind_ == Kind::Array) return static_cast<const detail::ArrayNode*>(node_)->lazy;
    if (kind_ == Kind::Object) return static_cast<const detail::ObjectNode*>(node_)->lazy;
    return false;
  }
  // stream_unread(sink): an unread value's data handed to sink straight from
  // where it lies, without reading it into values; Unable for anything else.
  Streamed stream_unread(PlainSink& sink) const;

  // from_object_node(n), from_array_node(n): a value owning a freshly made
  // node (count 1).
  static Value from_object_node(detail::ObjectNode* node);
  static Value from_array_node(detail::ArrayNode* node);
  const detail::Node* node() const { return node_; }

 private:
  detail::ObjectNode* unread_object() const {
    if (kind_ != Kind::Object) return nullptr;
    auto* node = static_cast<detail::ObjectNode*>(node_);
    return node->lazy ? node : nullptr;
  }
  Kind kind_;
  bool flag_;
  detail::Node* node_;
};

inline ObjectMap::ObjectMap(ObjectMap&& other) noexcept
    : entries_(std::move(other.entries_)), index_(std::move(other.index_)) {}
inline ObjectMap& ObjectMap::operator=(ObjectMap&& other) noexcept {
  entries_ = std::move(other.entries_);
  index_ = std::move(other.index_);
  return *this;
}
inline std::size_t ObjectMap::size() const { return entries_.size(); }
inline bool ObjectMap::empty() const { return entries_.empty(); }
inline void ObjectMap::reserve(std::size_t n) { entries_.reserve(n); }
inline std::vector<ObjectMap::Entry>::const_iterator ObjectMap::begin() const { return entries_.begin(); }
inline std::vector<ObjectMap::Entry>::const_iterator ObjectMap::end() const { return entries_.end(); }
inline const ObjectMap::Entry& ObjectMap::operator[](std::size_t i) const { return entries_[i]; }
inline detail::ArrayNode::ArrayNode(Array a) : Node(Kind::Array), items(std::move(a)) {}
inline detail::ObjectNode::ObjectNode(ObjectMap m) : Node(Kind::Object), map(std::move(m)) {}
inline bool detail::ObjectNode::read_fields(FieldNames, Value&) { return false; }
inline std::optional<bool> detail::ObjectNode::fields_equal_text(FieldNames, std::string_view) { return std::nullopt; }
inline std::optional<double> detail::ObjectNode::fields_number(FieldNames) { return std::nullopt; }
inline std::optional<std::string_view> detail::ObjectNode::fields_text(FieldNames) { return std::nullopt; }

// Deep structural equality: same kinds, same number texts, same strings, same
// elements, same keys with equal values in the same order.
bool operator==(const Value& a, const Value& b);

const char* kind_name(Kind kind);

// fields_equal(a, b): two values of one kind after Object with equal fields.
bool fields_equal(const Value& a, const Value& b);

// contains_function(v): a function value anywhere in v (walked without
// recursion; outside data as it was read is not walked: it holds none).
bool contains_function(const Value& value);

}  // namespace kolm
