#include "value/value.hpp"

#include <cassert>
#include <new>
#include <utility>

#include "core/interrupt.hpp"
#include "core/node_arena.hpp"
#include "value/limits.hpp"
#include "value/numbers.hpp"

namespace kolm {
namespace detail {
namespace {

// Texts are taken by rvalue or view: a short text moved through a by-value
// parameter is copied at each step.
struct TextNode : Node {
  std::string text;
  explicit TextNode(Kind k) : Node(k) {}
  TextNode(Kind k, std::string&& t) : Node(k), text(std::move(t)) {}
  TextNode(Kind k, std::string_view t) : Node(k), text(t) {}
};
// A number keeps both spellings once known: the text it was written with (or
// made from its double on first read) and the double read from it.
struct NumberNode : TextNode {
  enum class State : std::uint8_t { Unread, Finite, NotFinite };
  mutable double value = 0;
  mutable State state = State::Unread;
  mutable bool has_text = true;
  NumberSpelling spelling = NumberSpelling::Text;
  NumberNode() : TextNode(Kind::Number) {}
  explicit NumberNode(std::string&& t) : TextNode(Kind::Number, std::move(t)) {}
};
static_assert(sizeof(Value) + sizeof(NumberNode) <= kNumberElementBytes, "a number element costs more than budgeted");
// A string or number read from outside data, with the object it came from.
// Both fit the arena's 16-byte steps their plain forms already take.
struct OutsideText : TextNode {
  const void* origin;
  template <class T>
  OutsideText(T&& text, const void* o) : TextNode(Kind::String, std::forward<T>(text)), origin(o) {
    outside = true;
  }
};
struct OutsideNumber : NumberNode {
  const void* origin;
  explicit OutsideNumber(const void* o) : origin(o) { outside = true; }
};
static_assert((sizeof(OutsideText) + 15) / 16 == (sizeof(TextNode) + 15) / 16, "an outside string costs more");
static_assert((sizeof(OutsideNumber) + 15) / 16 == (sizeof(NumberNode) + 15) / 16, "an outside number costs more");
void (*g_outside_release)(const void*) = nullptr;
struct FieldsNode : Node {
  ObjectMap fields;
  std::shared_ptr<const void> code;  // a function's code, when its maker keeps one
  FieldsNode(Kind k, ObjectMap f) : Node(k), fields(std::move(f)) {}
};
// make_node<T>(...): from the thread's arena while a burst is under way.
template <class T, class... Args>
T* make_node(Args&&... args) {
  if (void* block = arena_allocate(sizeof(T))) {
    T* node = new (block) T(std::forward<Args>(args)...);
    node->in_arena = true;
    return node;
  }
  return new T(std::forward<Args>(args)...);
}

template <class T>
void drop(T* node) noexcept {
  if (node->in_arena) {
    node->~T();
    arena_free(node);
  } else {
    delete node;
  }
}

// drop_scalar(node): a string or number node freed, letting go of its
// outside object first when it holds one.
void drop_scalar(Node* node) noexcept {
  if (node->kind == Kind::Number) {
    if (!node->outside) return drop(static_cast<NumberNode*>(node));
    auto* outside = static_cast<OutsideNumber*>(node);
    if (g_outside_release != nullptr) g_outside_release(outside->origin);
    return drop(outside);
  }
  if (!node->outside) return drop(static_cast<TextNode*>(node));
  auto* outside = static_cast<OutsideText*>(node);
  if (g_outside_release != nullptr) g_outside_release(outside->origin);
  drop(outside);
}

// Freeing a deeply nested value must not recurse once per level: nodes whose
// count drops to zero while another node is being freed wait in this list.
thread_local std::vector<Node*>* tl_pending = nullptr;

void delete_node(Node* node) {
  switch (node->kind) {
    case Kind::Array: drop(static_cast<ArrayNode*>(node)); break;
    case Kind::Object: drop(static_cast<ObjectNode*>(node)); break;
    case Kind::Number: drop_scalar(node); break;
    case Kind::Null:
    case Kind::Bool:
    case Kind::String: drop_scalar(node); break;
    default: drop(static_cast<FieldsNode*>(node)); break;
  }
}

// Nodes let go of while a run is being stopped: freeing what a long run
// built can take as long as a good part of the run, and the stop should not
// wait for it. They are freed when the thread next runs the engine.
thread_local std::vector<Node*>* tl_buried = nullptr;

bool bury(Node* node) noexcept {
  try {
    if (tl_buried == nullptr) tl_buried = new std::vector<Node*>();
    tl_buried->push_back(node);
    return true;
  } catch (...) {
    return false;  // no memory to remember it: freed at once instead
  }
}

}  // namespace

void free_buried_nodes() noexcept {
  std::vector<Node*>* buried = tl_buried;
  if (buried == nullptr) return;
  tl_buried = nullptr;
  // A list's items are let go of one at a time, polling between them: what
  // a long run built may take long to free, and this run may be stopped
  // meanwhile (what is left is buried again, for the next one).
  std::size_t freed = 0;
  auto poll = [&] {
    if (++freed % 1024 == 0) (void)poll_interrupt_work(64);  // a stop shows in interrupt_stopped()
  };
  while (!buried->empty()) {
    Node* node = buried->back();
    if (node->kind == Kind::Array) {
      Array& items = static_cast<ArrayNode*>(node)->items;
      while (!items.empty() && !interrupt_stopped()) {
        items.pop_back();
        poll();
      }
    }
    buried->pop_back();
    release_node(node);  // buried again when stopped
    poll();
  }
  delete buried;
}

void release_node(Node* node) noexcept {
  if (interrupt_stopped() && bury(node)) return;
  if (node->kind != Kind::Array && node->kind != Kind::Object && !has_fields(node->kind)) {
    drop_scalar(node);
    return;
  }
  if (tl_pending != nullptr) {
    try {
      tl_pending->push_back(node);
    } catch (...) {
      // No memory for the list: free this one by recursion instead.
      delete_node(node);
    }
    return;
  }
  std::vector<Node*> pending;
  tl_pending = &pending;
  delete_node(node);
  while (!pending.empty()) {
    Node* next = pending.back();
    pending.pop_back();
    delete_node(next);
  }
  tl_pending = nullptr;
}

}  // namespace detail

using detail::ArrayNode;
using detail::FieldsNode;
using detail::ObjectNode;

Value Value::with_fields(Kind kind, ObjectMap fields) {
  Value v;
  v.kind_ = kind;
  v.node_ = new FieldsNode(kind, std::move(fields));
  return v;
}

Value Value::function(ObjectMap fields, std::shared_ptr<const void> code) {
  Value v = with_fields(Kind::Function, std::move(fields));
  static_cast<FieldsNode*>(v.node_)->code = std::move(code);
  return v;
}

const void* Value::function_code() const {
  return kind_ == Kind::Function ? static_cast<const FieldsNode*>(node_)->code.get() : nullptr;
}

const std::shared_ptr<const void>* Value::function_code_owner() const {
  return kind_ == Kind::Function ? &static_cast<const FieldsNode*>(node_)->code : nullptr;
}

const ObjectMap& Value::fields() const {
  static const ObjectMap kNoFields;
  return has_fields(kind_) ? static_cast<const FieldsNode*>(node_)->fields : kNoFields;
}

namespace {
// Same keys with equal values in the same order.
bool maps_equal(const ObjectMap& x, const ObjectMap& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].first != y[i].first || !(x[i].second == y[i].second)) return false;
  return true;
}
}  // namespace

bool fields_equal(const Value& a, const Value& b) {
  return a.kind() == b.kind() && has_fields(a.kind()) && maps_equal(a.fields(), b.fields());
}

Value Value::from_object_node(detail::ObjectNode* node) {
  Value v;
  v.kind_ = Kind::Object;
  v.node_ = node;
  return v;
}

Value Value::from_array_node(detail::ArrayNode* node) {
  Value v;
  v.kind_ = Kind::Array;
  v.node_ = node;
  return v;
}

Streamed Value::stream_unread(PlainSink& sink) const {
  if (kind_ == Kind::Array && static_cast<ArrayNode*>(node_)->lazy) return static_cast<ArrayNode*>(node_)->stream(sink);
  if (kind_ == Kind::Object && static_cast<ObjectNode*>(node_)->lazy)
    return static_cast<ObjectNode*>(node_)->stream(sink);
  return Streamed::Unable;
}

using detail::NumberNode;
using detail::TextNode;

namespace {
const std::string kEmpty;
const Array kEmptyArray;
const ObjectMap kEmptyObject;
}  // namespace

Value Value::number(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.node_ = detail::make_node<NumberNode>(std::move(text));
  return v;
}

namespace {

// hold_double(node, x, spelling): node becomes the number of a finite x,
// its text made when first read.
void hold_double(NumberNode* node, double x, NumberSpelling spelling) {
  // -0 is spelled "0", which reads back as +0: keep what a reader would see.
  // A float's repr keeps its sign ("-0.0").
  node->value = x == 0 && spelling != NumberSpelling::FloatRepr ? 0.0 : x;
  node->spelling = spelling;
  node->state = NumberNode::State::Finite;
  node->has_text = false;
}

}  // namespace

Value Value::number_of(double x, NumberSpelling spelling) {
  Value v;
  v.kind_ = Kind::Number;
  auto* node = detail::make_node<NumberNode>();
  hold_double(node, x, spelling);
  v.node_ = node;
  return v;
}

bool Value::reset_number(double x) {
  if (kind_ != Kind::Number || node_->refs != 1 || node_->outside) return false;
  auto* node = static_cast<NumberNode*>(node_);
  hold_double(node, x, NumberSpelling::Arithmetic);
  node->text.clear();
  return true;
}

std::string* Value::unshared_str() {
  if (kind_ != Kind::String || node_->refs != 1 || node_->outside) return nullptr;
  node_->text_shape = 0;  // the caller is about to change the text
  return &static_cast<TextNode*>(node_)->text;
}

std::optional<double> Value::number_double() const {
  if (kind_ != Kind::Number) return std::nullopt;
  const auto* node = static_cast<const NumberNode*>(node_);
  if (node->state == NumberNode::State::Unread) {
    auto x = parse_number_text(node->text);
    node->state = x ? NumberNode::State::Finite : NumberNode::State::NotFinite;
    node->value = x.value_or(0);
  }
  if (node->state == NumberNode::State::NotFinite) return std::nullopt;
  return node->value;
}

Value Value::string(std::string text) {
  Value v;
  v.kind_ = Kind::String;
  v.node_ = detail::make_node<TextNode>(Kind::String, std::move(text));
  return v;
}

Value Value::outside_string(std::string_view text, const void* origin) {
  Value v;
  v.kind_ = Kind::String;
  v.node_ = detail::make_node<detail::OutsideText>(text, origin);
  return v;
}

Value Value::outside_string(std::string&& text, const void* origin) {
  Value v;
  v.kind_ = Kind::String;
  v.node_ = detail::make_node<detail::OutsideText>(std::move(text), origin);
  return v;
}

Value Value::outside_number(double x, NumberSpelling spelling, const void* origin) {
  Value v;
  v.kind_ = Kind::Number;
  auto* node = detail::make_node<detail::OutsideNumber>(origin);
  hold_double(node, x, spelling);
  v.node_ = node;
  return v;
}

void Value::set_outside_release(void (*release)(const void* origin)) { detail::g_outside_release = release; }

Value Value::string_from(std::string_view text) {
  Value v;
  v.kind_ = Kind::String;
  v.node_ = detail::make_node<TextNode>(Kind::String, text);
  return v;
}

Value Value::array(Array items) {
  Value v;
  v.kind_ = Kind::Array;
  v.node_ = detail::make_node<ArrayNode>(std::move(items));
  return v;
}

Value Value::object(ObjectMap map) {
  Value v;
  v.kind_ = Kind::Object;
  v.node_ = detail::make_node<ObjectNode>(std::move(map));
  return v;
}

Value Value::marked(ObjectMap map, Mark mark) {
  Value v = object(std::move(map));
  static_cast<ObjectNode*>(v.node_)->mark = mark;
  return v;
}



const std::string& Value::number_text() const {
  if (kind_ != Kind::Number) return kEmpty;
  const auto* node = static_cast<const NumberNode*>(node_);
  if (!node->has_text) {
    const_cast<NumberNode*>(node)->text =
        node->spelling == NumberSpelling::FloatRepr ? float_repr_text(node->value) : number_result_text(node->value);
    node->has_text = true;
  }
  return node->text;
}
NumberSpelling Value::number_spelling() const {
  return kind_ == Kind::Number ? static_cast<const NumberNode*>(node_)->spelling : NumberSpelling::Text;
}

const std::string& Value::str() const {
  return kind_ == Kind::String ? static_cast<const TextNode*>(node_)->text : kEmpty;
}
bool Value::ascii_text() const {
  if (kind_ != Kind::String) return false;
  if (node_->text_shape == 0) {
    node_->text_shape = 1;
    for (unsigned char c : str())
      if (c >= 0x80) {
        node_->text_shape = 2;
        break;
      }
  }
  return node_->text_shape == 1;
}

const Array& Value::array_items() const {
  if (kind_ != Kind::Array) return kEmptyArray;
  auto* node = static_cast<ArrayNode*>(node_);
  if (node->lazy) node->materialize();
  return node->items;
}
const ObjectMap& Value::object_map() const {
  if (kind_ != Kind::Object) return kEmptyObject;
  auto* node = static_cast<ObjectNode*>(node_);
  if (node->lazy) node->materialize();
  return node->map;
}

const void* Value::origin() const {
  if (kind_ == Kind::Array) return static_cast<const ArrayNode*>(node_)->origin;
  if (kind_ == Kind::Object) return static_cast<const ObjectNode*>(node_)->origin;
  if (kind_ == Kind::String && node_->outside) return static_cast<const detail::OutsideText*>(node_)->origin;
  if (kind_ == Kind::Number && node_->outside) return static_cast<const detail::OutsideNumber*>(node_)->origin;
  return nullptr;
}

void Value::set_origin(const void* origin) const {
  if (kind_ == Kind::Array) static_cast<ArrayNode*>(node_)->origin = origin;
  else if (kind_ == Kind::Object) static_cast<ObjectNode*>(node_)->origin = origin;
}

Array& Value::array_mut() {
  assert(kind_ == Kind::Array);
  if (static_cast<ArrayNode*>(node_)->lazy) array_items();
  if (node_->refs > 1) {
    auto* copy = new ArrayNode(static_cast<ArrayNode*>(node_)->items);
    --node_->refs;
    node_ = copy;
  }
  static_cast<ArrayNode*>(node_)->origin = nullptr;
  return static_cast<ArrayNode*>(node_)->items;
}

ObjectMap& Value::object_mut() {
  assert(kind_ == Kind::Object);
  if (node_->refs > 1 || static_cast<ObjectNode*>(node_)->lazy) {
    auto* copy = new ObjectNode(object_map());
    copy->mark = static_cast<ObjectNode*>(node_)->mark;
    detail::Node* old = node_;
    node_ = copy;
    // An unshared lazy node is replaced, so it goes here.
    if (--old->refs == 0) detail::release_node(old);
  }
  static_cast<ObjectNode*>(node_)->origin = nullptr;
  return static_cast<ObjectNode*>(node_)->map;
}

// ---- ObjectMap ----

namespace {
constexpr std::size_t kIndexThreshold = 12;
}

ObjectMap::ObjectMap(const ObjectMap& other) : entries_(other.entries_) {}

ObjectMap ObjectMap::of_unique(std::vector<Entry>&& entries) {
  ObjectMap map;
  map.entries_ = std::move(entries);
  // A filter's entries grew by doubling: a kept object does not keep the room.
  if (map.entries_.capacity() - map.entries_.size() > map.entries_.size() / 2 + 8) map.entries_.shrink_to_fit();
  return map;
}

ObjectMap& ObjectMap::operator=(const ObjectMap& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.reset();
  }
  return *this;
}

std::ptrdiff_t ObjectMap::index_of(std::string_view key) const {
  if (entries_.size() < kIndexThreshold) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
  if (!index_) {
    index_ = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
    index_->reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
  }
  auto it = index_->find(key);
  return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

const Value* ObjectMap::find(std::string_view key) const {
  auto i = index_of(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

Value* ObjectMap::find_mut(std::string_view key) {
  auto i = index_of(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

void ObjectMap::set(std::string key, Value value) {
  auto i = index_of(key);
  if (i >= 0) {
    entries_[static_cast<std::size_t>(i)].second = std::move(value);
    return;
  }
  append_unique(std::move(key), std::move(value));
}

void ObjectMap::append_unique(std::string key, Value value) {
  bool moves = entries_.size() == entries_.capacity();
  entries_.emplace_back(std::move(key), std::move(value));
  if (!index_) return;
  if (moves) drop_index();  // keys moved with the storage
  else index_->emplace(entries_.back().first, entries_.size() - 1);
}

bool ObjectMap::erase(std::string_view key) {
  auto i = index_of(key);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  drop_index();
  return true;
}

// ---- equality ----

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.identity() != nullptr && a.identity() == b.identity()) return true;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Number: return a.number_text() == b.number_text();
    case Kind::String: return a.str() == b.str();
    case Kind::Array: return a.array_items() == b.array_items();
    case Kind::Object: return a.mark() == b.mark() && maps_equal(a.object_map(), b.object_map());
    case Kind::Function: return false;  // the same function only (above)
    case Kind::Binary:
    case Kind::Temporal:
    case Kind::Period:
    case Kind::NonFinite:
    case Kind::Regex: return fields_equal(a, b);
  }
  return false;
}

bool contains_function(const Value& root) {
  std::vector<const Value*> stack{&root};
  std::size_t walked = 0;
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    if (v->is_function()) return true;
    // Outside data as it was read holds no function: not walked (nor read).
    if (v->unread() || v->origin() != nullptr) continue;
    // A stop asked for ends the walk; the run it is part of is void.
    if (++walked % 4096 == 0 && !poll_interrupt_work(64).ok()) return false;
    if (v->is_array()) {
      for (const Value& item : v->array_items()) stack.push_back(&item);
    } else if (v->is_object()) {
      for (const auto& entry : v->object_map()) stack.push_back(&entry.second);
    }
  }
  return false;
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null: return "Null";
    case Kind::Bool: return "Boolean";
    case Kind::Number: return "Number";
    case Kind::String: return "String";
    case Kind::Array: return "Array";
    case Kind::Object: return "Object";
    case Kind::Function: return "Function";
    case Kind::Binary: return "Binary";
    case Kind::Temporal: return "Temporal";
    case Kind::Period: return "Period";
    case Kind::NonFinite: return "Number";
    case Kind::Regex: return "Regex";
  }
  return "Unknown";
}

}  // namespace kolm
