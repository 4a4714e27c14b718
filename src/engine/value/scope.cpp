#include "value/scope.hpp"

namespace kolm {

Scope::FramePtr::~FramePtr() {
  // Iterative so that a long chain is freed without deep recursion.
  Frame* frame = p;
  while (frame != nullptr && --frame->refs == 0) {
    Frame* parent = frame->parent;
    delete frame;
    frame = parent;
  }
}

const Value* Scope::find(std::string_view name) const {
  for (const Frame* frame = head_.p; frame != nullptr; frame = frame->parent)
    if (frame->name == name) return &frame->value;
  return nullptr;
}

void Scope::bind(std::string name, Value value) {
  Frame* frame = new Frame{1, std::move(name), std::move(value), head_.p};
  head_.p = frame;  // the new frame takes over our reference to the old head
}

}  // namespace kolm
