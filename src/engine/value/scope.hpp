#pragma once
// Scope: the names visible to an expression. A persistent chain of bindings:
// copying is O(1), binding a name never changes other copies, and a newer
// binding hides an older one of the same name.
#include <string>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "value/value.hpp"

namespace kolm {

class Scope {
 public:
  Scope() = default;

  const Value* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // bind(name, value): extend this scope object; earlier copies are unaffected.
  void bind(std::string name, Value value);
  // bind_all(bindings): several bindings at once, in order (a later one hides
  // an earlier one of the same name), in one frame: a lambda binds $, $$ and
  // its parameters for every element.
  struct Binding {
    std::string_view name;
    const Value* value;
  };
  void bind_all(std::initializer_list<Binding> bindings) { bind_all(bindings.begin(), bindings.size()); }
  void bind_all(const Binding* bindings, std::size_t count);
  // unshared_binding(name): the value bound to name when no other scope
  // shares any frame from the newest down to that binding, so changing it
  // in place changes this scope only (a header's registries grow without
  // copies); nullptr otherwise.
  Value* unshared_binding(std::string_view name);

  // with(name, value): a copy extended by one binding.
  Scope with(std::string name, Value value) const {
    Scope copy(*this);
    copy.bind(std::move(name), std::move(value));
    return copy;
  }

  bool empty() const { return head_ == nullptr; }

  // for_each(f): f(name, value) for each visible binding, newest first.
  template <class F>
  void for_each(F&& f) const;

 private:
  struct Slot {
    std::string name;
    Value value;
  };
  // A frame holds one or more bindings; the newest is the last slot. Frames
  // are allocated with room for exactly their slots.
  struct Frame {
    std::uint32_t refs = 1;
    std::uint32_t count = 0;
    Frame* parent = nullptr;
    Slot* slots() { return reinterpret_cast<Slot*>(this + 1); }
    const Slot* slots() const { return reinterpret_cast<const Slot*>(this + 1); }
    static Frame* make(std::size_t count, Frame* parent);
    static void destroy(Frame* frame) noexcept;
  };
  static_assert(alignof(Slot) <= alignof(Frame));
  struct FramePtr {
    Frame* p = nullptr;
    FramePtr() = default;
    explicit FramePtr(Frame* f) : p(f) {}
    FramePtr(const FramePtr& o) : p(o.p) { if (p) ++p->refs; }
    FramePtr(FramePtr&& o) noexcept : p(o.p) { o.p = nullptr; }
    FramePtr& operator=(FramePtr o) noexcept { std::swap(p, o.p); return *this; }
    ~FramePtr();
    bool operator==(std::nullptr_t) const { return p == nullptr; }
  };
  FramePtr head_;
};

template <class F>
void Scope::for_each(F&& f) const {
  // Newest first; a binding hidden by a newer one of the same name is
  // skipped. Scopes are short, so the quadratic check is fine.
  std::vector<const Slot*> order;
  for (const Frame* frame = head_.p; frame != nullptr; frame = frame->parent)
    for (std::size_t i = frame->count; i-- > 0;) order.push_back(&frame->slots()[i]);
  for (std::size_t i = 0; i < order.size(); ++i) {
    bool hidden = false;
    for (std::size_t j = 0; j < i && !hidden; ++j) hidden = order[j]->name == order[i]->name;
    if (!hidden) f(order[i]->name, order[i]->value);
  }
}

// make_scope_capture(scope): an object value standing for the scope's
// bindings, made in O(1); its entries are built only when read.
Value make_scope_capture(const Scope& scope);

// scope_capture_of(v): the scope behind a value made by make_scope_capture.
const Scope* scope_capture_of(const Value& value);

}  // namespace kolm
