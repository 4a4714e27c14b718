/*
 * Implements Scope's frame chain. Each frame is one allocation holding a reference count, a raw
 * parent pointer and its slots, and it owns one reference to its parent. Binding pushes a frame
 * that takes over the head's reference, lookups walk back from the newest slot, and dropping the
 * last reference frees frames down the chain. CaptureNode wraps a Scope as a lazy object value.
 */
#include "value/scope.hpp"

#include <new>
#include <vector>

namespace kolm {

Scope::Frame* Scope::Frame::make(std::size_t count, Frame* parent) {
  // Header and slots share one block, and the slots start right after the Frame; the header's
  // alignment static_assert allows this.
  void* block = ::operator new(sizeof(Frame) + count * sizeof(Slot));
  auto* frame = new (block) Frame;
  frame->parent = parent;
  Slot* slots = frame->slots();
  for (std::size_t i = 0; i < count; ++i) new (&slots[i]) Slot();
  frame->count = static_cast<std::uint32_t>(count);
  return frame;
}

void Scope::Frame::destroy(Frame* frame) noexcept {
  Slot* slots = frame->slots();
  for (std::size_t i = frame->count; i-- > 0;) slots[i].~Slot();
  frame->~Frame();
  ::operator delete(frame);
}

Scope::FramePtr::~FramePtr() {
  // Iterative so that a long chain is freed without deep recursion.
  Frame* frame = p;
  // Freeing a frame drops the reference it held on its parent, so the loop goes on only while that
  // parent also reaches zero.
  while (frame != nullptr && --frame->refs == 0) {
    Frame* parent = frame->parent;
    Frame::destroy(frame);
    frame = parent;
  }
}

const Value* Scope::find(std::string_view name) const {
  for (const Frame* frame = head_.p; frame != nullptr; frame = frame->parent) {
    const Slot* slots = frame->slots();
    for (std::size_t i = frame->count; i-- > 0;)
      if (slots[i].name == name) return &slots[i].value;
  }
  return nullptr;
}

void Scope::bind(std::string name, Value value) {
  Frame* frame = Frame::make(1, head_.p);
  frame->slots()[0].name = std::move(name);
  frame->slots()[0].value = std::move(value);
  head_.p = frame;  // the new frame takes over our reference to the old head
}

Value* Scope::unshared_binding(std::string_view name) {
  // A frame with more than one reference may be seen by another scope, and so may every frame
  // below it, so the walk stops there.
  for (Frame* frame = head_.p; frame != nullptr && frame->refs == 1; frame = frame->parent)
    for (std::size_t i = frame->count; i-- > 0;)
      if (frame->slots()[i].name == name) return &frame->slots()[i].value;
  return nullptr;
}

void Scope::bind_all(const Binding* bindings, std::size_t count) {
  if (count == 0) return;
  Frame* frame = Frame::make(count, head_.p);
  Slot* slots = frame->slots();
  for (std::size_t i = 0; i < count; ++i) {
    slots[i].name.assign(bindings[i].name);
    slots[i].value = *bindings[i].value;
  }
  head_.p = frame;
}

namespace {

struct CaptureNode : detail::ObjectNode {
  Scope scope;
  explicit CaptureNode(Scope s) : ObjectNode({}), scope(std::move(s)) { lazy = true; }
  void materialize() override {
    std::vector<std::pair<const std::string*, const Value*>> bindings;
    scope.for_each([&](const std::string& name, const Value& value) { bindings.emplace_back(&name, &value); });
    // for_each yields visible bindings newest first with hidden names skipped, so inserting them
    // in reverse puts the oldest binding first in the map.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) map.set(*it->first, *it->second);
    lazy = false;
  }
};

}  // namespace

Value make_scope_capture(const Scope& scope) { return Value::from_object_node(new CaptureNode(scope)); }

const Scope* scope_capture_of(const Value& value) {
  if (!value.is_object()) return nullptr;
  auto* node = dynamic_cast<const CaptureNode*>(static_cast<const detail::ObjectNode*>(value.node()));
  return node ? &node->scope : nullptr;
}

}  // namespace kolm
