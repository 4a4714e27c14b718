#include "value/scope.hpp"

#include <vector>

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

namespace {

struct CaptureNode : detail::ObjectNode {
  Scope scope;
  explicit CaptureNode(Scope s) : ObjectNode({}), scope(std::move(s)) { lazy = true; }
  void materialize() override {
    std::vector<std::pair<const std::string*, const Value*>> bindings;
    scope.for_each([&](const std::string& name, const Value& value) { bindings.emplace_back(&name, &value); });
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
