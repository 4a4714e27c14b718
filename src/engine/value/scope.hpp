#pragma once
// Scope: the names visible to an expression. A persistent chain of bindings:
// copying is O(1), binding a name never changes other copies, and a newer
// binding hides an older one of the same name.
#include <string>
#include <string_view>

#include "value/value.hpp"

namespace kolm {

class Scope {
 public:
  Scope() = default;

  const Value* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // bind(name, value): extend this scope object; earlier copies are unaffected.
  void bind(std::string name, Value value);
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
  struct Frame {
    std::uint32_t refs = 1;
    std::string name;
    Value value;
    Frame* parent = nullptr;
  };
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
  // Shadowed names are skipped by checking the newer frames; scopes are short.
  for (const Frame* frame = head_.p; frame != nullptr; frame = frame->parent) {
    bool hidden = false;
    for (const Frame* newer = head_.p; newer != frame; newer = newer->parent)
      if (newer->name == frame->name) { hidden = true; break; }
    if (!hidden) f(frame->name, frame->value);
  }
}

// make_scope_capture(scope): an object value standing for the scope's
// bindings, made in O(1); its entries are built only when read.
Value make_scope_capture(const Scope& scope);

// scope_capture_of(v): the scope behind a value made by make_scope_capture.
const Scope* scope_capture_of(const Value& value);

}  // namespace kolm
