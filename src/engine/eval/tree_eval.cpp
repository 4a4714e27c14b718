#include "eval/tree_eval.hpp"

#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cmath>
#include <re2/re2.h>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builtins/core_values.hpp"
#include "builtins/objects.hpp"
#include "builtins/registry.hpp"
#include "builtins/strings.hpp"
#include "builtins/walks.hpp"
#include "core/interrupt.hpp"
#include "core/node_arena.hpp"
#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/functions.hpp"
#include "eval/operators.hpp"
#include "eval/patterns.hpp"
#include "eval/regex_cache.hpp"
#include "eval/resolution.hpp"
#include "eval/selectors.hpp"
#include "eval/update.hpp"
#include "syntax/keywords.hpp"
#include "syntax/parser.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"
#include "value/uri.hpp"

namespace kolm {
namespace {

DwError not_yet(std::string_view what) { return unsupported(std::string(what) + " " + std::string(kNotInTreeEvaluator)); }

struct Frame;
using FramePtr = std::shared_ptr<Frame>;
struct Frame {
  FramePtr parent;
  std::vector<Value> slots;
  bool captured = false;  // a closure made in it holds it
};

// Closure: a function value's code: one function, or a group of overloads
// chosen by the number of arguments, and the frame it was made in.
struct Closure {
  const Program* program;
  std::uint32_t function;  // index into functions, or into groups when group
  bool group;
  FramePtr env;
};

Value closure_value(const Program& p, std::uint32_t index, bool group, FramePtr env) {
  ObjectMap fields;
  fields.set("tree", Value::boolean(true));
  auto code = std::make_shared<const Closure>(Closure{&p, index, group, std::move(env)});
  return Value::function(std::move(fields), std::static_pointer_cast<const void>(code));
}

const Closure* closure_of(const Value& v) {
  if (!v.is_function() || v.fields().find("tree") == nullptr) return nullptr;
  return static_cast<const Closure*>(v.function_code());
}

bool plain_type(const Node* t) {
  if (t == nullptr) return true;
  switch (t->kind) {
    case NodeKind::TypeRef:
      if (std::find(kTypeNames.begin(), kTypeNames.end(), t->name) == kTypeNames.end()) return false;
      return std::all_of(t->list.begin(), t->list.end(), plain_type);
    case NodeKind::TypeUnion:
    case NodeKind::TypeIntersection: return std::all_of(t->list.begin(), t->list.end(), plain_type);
    case NodeKind::TypeLiteral: return true;
    case NodeKind::TypeOptions: return plain_type(t->a);
    default: return false;
  }
}

class Runs;

class Evaluator {
  friend class Runs;

 public:
  Evaluator(const Program& p, const Value& payload, const Scope& caller) : p_(p), payload_(payload), caller_(caller) {}

  Result<Value> run() {
    Result<Value> result = run_script();
    // A closure kept in a slot of the frame it holds (a var bound to a
    // lambda, a list of closures over one element) is a cycle of shared
    // frames: once the run's result holds no function, every frame a closure
    // held is emptied, so nothing of the run outlives it.
    if (!captured_.empty() && (!result.ok() || !contains_function(result.value()))) {
      for (const std::weak_ptr<Frame>& held : captured_)
        if (FramePtr f = held.lock()) {
          f->slots.clear();
          f->parent.reset();
        }
    }
    return result;
  }

 private:
  const Program& p_;
  const Value& payload_;
  const Scope& caller_;
  Scope types_;  // the script's declared types, as the type checks and coercions read them
  // A call's arguments: most calls take a few.
  using Args = boost::container::small_vector<Value, 4>;
  // A call in tail position, left for the calling loop to make.
  struct TailCall {
    bool pending = false;
    const Function* fn = nullptr;
    FramePtr env;
    Args args;
  } tail_;

  std::vector<std::weak_ptr<Frame>> captured_;  // frames closures were made in

  Result<Value> run_script() {
    const Function& script = p_.functions[0];
    auto frame = std::make_shared<Frame>();
    frame->slots.resize(script.frame_size);
    KOLM_CHECK(declare_types(script.node->list));
    KOLM_CHECK(header(script.node->list, frame));
    return eval(script.body, frame);
  }

  // closure(index, group, env): a function value over env, env noted as
  // held by a closure.
  Value closure(std::uint32_t index, bool group, FramePtr env) {
    if (env != nullptr && !env->captured) {
      env->captured = true;
      captured_.push_back(env);
    }
    return closure_value(p_, index, group, std::move(env));
  }

  const NodeInfo& info(const Node* n) const { return p_.at(n); }

  struct CollectionEntry;  // the built-ins taking a function that run here
  struct Apply;            // a function called once per element

  static FramePtr up(const FramePtr& f, std::uint16_t depth) {
    const Frame* at = f.get();
    if (depth == 0) return f;
    while (--depth > 0) at = at->parent.get();
    return at->parent;
  }
  static Value& slot(const FramePtr& f, std::uint16_t depth, std::uint32_t index) {
    Frame* at = f.get();
    while (depth-- > 0) at = at->parent.get();
    return at->slots[index];
  }

  // header(items, frame): the vars in order (types are read by declare_types).
  Status header(std::span<Node* const> items, const FramePtr& frame) {
    for (const Node* d : items) {
      if (d->kind == NodeKind::Var) frame->slots[info(d).slot] = KOLM_TRY(eval(d->b, frame));
      else if (d->kind == NodeKind::Import && !d->list.empty() && !imports_builtins(d))
        return not_yet("import");
    }
    return {};
  }

  // imports_builtins(d): `import f, g as h from dw::...` of built-ins only.
  static bool imports_builtins(const Node* d) {
    if (!d->name.starts_with("dw::")) return false;
    return std::all_of(d->list.begin(), d->list.end(), [](const Node* item) { return is_builtin_name(item->name); });
  }

  // declare_types(items): the script's type declarations, read by the same
  // reader as the text evaluator's, so declared names expand alike.
  Status declare_types(std::span<Node* const> items) {
    std::string text;
    for (const Node* d : items)
      if (d->kind == NodeKind::TypeDecl) {
        text += p_.tree.text(d->span);
        text += '\n';
      }
    if (text.empty()) return {};
    return evaluate_header(*plan_header(text), payload_, types_);
  }

  // `v as T` and `v as T {options}`: declared names expanded; the options
  // object evaluated here (one that is not an object gives none).
  Result<Value> coerce(const Node* n, const FramePtr& frame) {
    const Node* type = n->b->kind == NodeKind::TypeOptions ? n->b->a : n->b;
    Value v = KOLM_TRY(eval(n->a, frame));
    std::string expanded(p_.tree.text(type->span));
    if (!plain_type(type)) {
      expanded = KOLM_TRY(resolve_type_source(expanded, types_));
      // A declared type's own options are text of its declaration.
      std::string_view t = trim(expanded);
      if (std::size_t open = t.find('{'); open != std::string_view::npos && open > 0 &&
                                          is_identifier(trim(t.substr(0, open))))
        return not_yet("a coercion to a declared type with options");
    }
    if (n->b->kind == NodeKind::TypeOptions) {
      Value options = KOLM_TRY(eval(n->b->b, frame));
      if (options.is_object()) {
        CoercionOptions given = coercion_options_of(options.object_map());
        return evaluate_coercion(v, expanded, &given);
      }
    }
    return evaluate_coercion(v, expanded);
  }

  // eval(n, frame, tail): n's value; in tail position a call of a script
  // function is left in tail_ for the loop in call() to make.
  Result<Value> eval(const Node* n, const FramePtr& frame, bool tail = false) {
    // The stack is checked every fourth level of nesting: the reserve below
    // the floor holds a few levels' frames many times over.
    struct Nest {
      std::uint32_t& depth;
      ~Nest() { --depth; }
    } nest{++nest_};
    // One result, built in place and returned as it is (no move per node).
    Result<Value> r = (nest_ & 3) == 0 && stack_exhausted()
                          ? Result<Value>(std::move(check_stack("evaluating the script")).error())
                          : node(n, frame, tail);
    if (!r.ok() && !r.error().offset) [[unlikely]] {
      DwError e = std::move(r).error();
      e.offset = n->span.begin;
      r = Result<Value>(std::move(e));
    }
    return r;
  }

  Result<Value> name(const Node* n, const FramePtr& frame) {
    const Ref& ref = info(n).ref;
    switch (ref.kind) {
      case RefKind::Slot: return slot(frame, ref.depth, ref.index);
      case RefKind::Functions: return closure(ref.index, true, up(frame, ref.depth));
      case RefKind::Payload: return payload_;
      case RefKind::Vars: {
        const Value* v = caller_.find("vars");
        return v != nullptr ? *v : Value();
      }
      case RefKind::Caller:
        if (const Value* v = caller_.find(ref.name)) return *v;
        return parse_error("Unable to resolve reference of `" + std::string(ref.name) + "`");
      case RefKind::Builtin: return not_yet("a built-in used as a value");
      case RefKind::TypeValue: return not_yet("a type used as a value");
      default: return not_yet("`" + std::string(n->name) + "` here");
    }
  }

  Result<Value> node(const Node* n, const FramePtr& frame, bool tail) {
    const NodeInfo& i = info(n);
    if (i.constant >= 0) return p_.constants[static_cast<std::size_t>(i.constant)];
    switch (n->kind) {
      case NodeKind::Literal: return n->value;
      case NodeKind::Name: return name(n, frame);
      case NodeKind::Template: return text(n, frame, false);
      case NodeKind::Compose: {
        if (n->a->kind == NodeKind::Template) return text(n->a, frame, true);
        return eval(n->a, frame);
      }
      case NodeKind::Select: return select(n, frame);
      case NodeKind::Index: {
        Value base = KOLM_TRY(eval(n->a, frame));
        Value index = KOLM_TRY(eval(n->b, frame));
        return evaluate_index_access(base, index);
      }
      case NodeKind::Slice: {
        Value base = KOLM_TRY(eval(n->a, frame));
        Value from = KOLM_TRY(eval(n->b, frame));
        Value to = KOLM_TRY(eval(n->c, frame));
        return evaluate_index_range(base, from, to);
      }
      case NodeKind::FilterSel: return filter_selector(n, frame);
      case NodeKind::MultiSel:
      case NodeKind::PairsSel: {
        Value base = KOLM_TRY(eval(n->a, frame));
        Value key = KOLM_TRY(eval(n->b, frame));
        if (!key.is_string()) return not_yet("a selector by a non-string name");
        if (n->kind == NodeKind::MultiSel) return select_dynamic_multi_property(base, key.str());
        return select_key_value_pairs(base, key.str());
      }
      case NodeKind::Binary: return binary(n, frame);
      case NodeKind::Unary: {
        Value v = KOLM_TRY(eval(n->a, frame));
        return unary_operation(n->unary(), v);
      }
      case NodeKind::If: {
        Value c = KOLM_TRY(eval(n->a, frame));
        return eval(truthy(c) ? n->b : n->c, frame, tail);
      }
      case NodeKind::As: return coerce(n, frame);
      case NodeKind::Is: {
        Value v = KOLM_TRY(eval(n->a, frame));
        return Value::boolean(KOLM_TRY(type_check(v, p_.tree.text(n->b->span), types_)));
      }
      case NodeKind::Lambda: return closure(static_cast<std::uint32_t>(i.function), false, frame);
      case NodeKind::Call: return call_node(n, frame, tail);
      case NodeKind::Do: {
        if (std::none_of(n->list.begin(), n->list.end(), [](const Node* d) { return d->kind == NodeKind::TypeDecl; })) {
          KOLM_CHECK(header(n->list, frame));
          return eval(n->a, frame, tail);
        }
        // The block's types hold while its body runs, so no call of it is
        // left for later (a lambda it gives, called after, reads the outer types).
        Scope outer = types_;
        auto body = [&]() -> Result<Value> {
          KOLM_CHECK(declare_types(n->list));
          KOLM_CHECK(header(n->list, frame));
          return eval(n->a, frame);
        };
        auto r = body();
        types_ = std::move(outer);
        return r;
      }
      case NodeKind::Using:
        for (const Node* b : n->list) frame->slots[info(b).slot] = KOLM_TRY(eval(b->a, frame));
        return eval(n->a, frame, tail);
      case NodeKind::Object:
      case NodeKind::Entries: return object(n, frame);
      case NodeKind::Array: return array(n, frame);
      case NodeKind::Match: return match(n, frame, tail);
      case NodeKind::TypeName: return not_yet("a type used as a value");
      case NodeKind::Replace: return replace(n, frame);
      case NodeKind::Update: return update_cases(n, frame);
      case NodeKind::UpdateWith: {
        Value subject = KOLM_TRY(eval(n->a, frame));
        Value selector = KOLM_TRY(eval(n->b, frame));
        Value replacement = KOLM_TRY(eval(n->c, frame));
        return update_with_selector(subject, selector, replacement);
      }
      case NodeKind::Mask: return mask(n, frame);
      default: return not_yet("this expression");
    }
  }

  // text(n): a template; compose percent-encodes what is interpolated.
  Result<Value> text(const Node* n, const FramePtr& frame, bool compose) {
    std::string out;
    for (const Node* part : n->list) {
      if (part->has(node_flags::Text) || (part->kind == NodeKind::Literal && part->value.is_string() &&
                                          !compose)) {
        out += part->value.str();
        continue;
      }
      Value v;
      if (part->kind == NodeKind::Name) {
        // `$name` of a name nothing binds is text.
        const Ref& ref = info(part).ref;
        if (ref.kind == RefKind::Caller && caller_.find(ref.name) == nullptr) {
          out += "$";
          out += part->name;
          continue;
        }
        if (ref.kind != RefKind::Slot && ref.kind != RefKind::Payload && ref.kind != RefKind::Caller)
          return not_yet("`$" + std::string(part->name) + "` in a string");
      }
      v = KOLM_TRY(eval(part, frame));
      std::string piece = as_dataweave_string(v);
      out += compose ? encode_uri(piece, true) : piece;
    }
    return Value::string(std::move(out));
  }

  Result<Value> select(const Node* n, const FramePtr& frame) {
    if (const FieldPath* path = field_path(n)) {
      // `o.a.b` in one walk: no value is made for `o.a`.
      if (const Value* root = held(path->root, frame); root != nullptr)
        if (Value out; walk_plain_fields(*root, path->steps,
                                         info(n).inner_step ? PathCollapse::None : PathCollapse::Last, out))
          return out;
    }
    Value owned;
    const Value* held_base = held(n->a, frame);
    if (held_base == nullptr) {
      owned = KOLM_TRY(eval(n->a, frame));
      held_base = &owned;
    }
    const Value& base = *held_base;
    const NodeInfo& i = info(n);
    if (n->sel() == SelKind::NsField) return not_yet("a namespaced selector");
    const PathSegment& seg = p_.steps[i.slot];
    const bool collapse = !i.inner_step;
    if (Value out; i.plain_step &&
                   walk_plain_fields(base, std::span(&seg, 1), collapse ? PathCollapse::Last : PathCollapse::None, out))
      return out;
    return select_path_segment(base, seg, collapse);
  }

  // `xs[?(cond)]`: the items (or entries) for which cond holds, $ the item
  // and $$ its index (or key).
  Result<Value> filter_selector(const Node* n, const FramePtr& frame) {
    Value base = KOLM_TRY(eval(n->a, frame));
    Apply f(this, &p_.functions[static_cast<std::size_t>(info(n->b).function)], frame);
    if (base.is_null() || base.is_array()) return filter(base, f);
    if (base.is_object() && base.mark() == Mark::None) {
      KeyValuePairs out;
      KOLM_CHECK(each_entry(base, [&](std::string_view key, const Value& value, std::size_t) -> Status {
        if (truthy(KOLM_TRY(apply(f, value, Value::string(std::string(key)))))) out.emplace_back(std::string(key), value);
        return {};
      }));
      return object_from_pairs(std::move(out));
    }
    return not_yet("a filter selector on this value");
  }

  // held(n): where n's value already lies, a constant or a slot of this
  // frame's chain, read without evaluating or copying it; else nothing.
  const Value* held(const Node* n, const FramePtr& frame) const {
    const NodeInfo& i = info(n);
    if (i.constant >= 0) return &p_.constants[static_cast<std::size_t>(i.constant)];
    if (n->kind == NodeKind::Literal) return &n->value;
    if (n->kind == NodeKind::Select && i.plain_step && n->sel() != SelKind::NsField) {
      // A field of a held object, as walk_plain_fields finds it: an object
      // found last (which collapses) or data not read yet is evaluated.
      const Value* base = held(n->a, frame);
      if (base == nullptr || !base->is_object() || base->mark() != Mark::None || base->unread()) return nullptr;
      const Value* at = base->find(p_.steps[i.slot].name);
      if (at == nullptr || (!i.inner_step && at->is_object())) return nullptr;
      return at;
    }
    if (n->kind != NodeKind::Name) return nullptr;
    if (i.ref.kind == RefKind::Slot) return &slot(frame, i.ref.depth, i.ref.index);
    if (i.ref.kind == RefKind::Payload) return &payload_;
    return nullptr;
  }

  const FieldPath* field_path(const Node* n) const {
    const std::int32_t at = info(n).path;
    return at >= 0 ? &p_.paths[static_cast<std::size_t>(at)] : nullptr;
  }

  // unread_at(n, frame): for a run of field steps from a name holding data
  // not read yet, that data and the steps' names.
  std::optional<std::pair<const Value*, FieldNames>> unread_at(const Node* n, const FramePtr& frame) const {
    const FieldPath* path = field_path(n);
    if (path == nullptr) return std::nullopt;
    const Value* root = held(path->root, frame);
    if (root == nullptr || !root->unread()) return std::nullopt;
    return std::pair{root, FieldNames(std::span<const PathSegment>(path->steps), &PathSegment::name)};
  }

  // number_at(n, frame): n's value as a double, found without making a
  // value: a number held, a number at a field path of data not read yet, or
  // the sum, difference or product of two such (a division by anything but
  // zero), as the value layer computes them. Nothing where n must be
  // evaluated; it has no effect, so the caller then evaluates n as usual.
  std::optional<double> number_at(const Node* n, const FramePtr& frame, int depth = 0) const {
    if (const Value* v = held(n, frame)) return v->is_number() ? v->number_double() : std::nullopt;
    if (n->kind == NodeKind::Binary && depth < 8) {
      const Op op = n->op();
      if (op != Op::Add && op != Op::Sub && op != Op::Mul && op != Op::Div) return std::nullopt;
      auto a = number_at(n->a, frame, depth + 1);
      if (!a) return std::nullopt;
      auto b = number_at(n->b, frame, depth + 1);
      if (!b || (op == Op::Div && *b == 0)) return std::nullopt;
      const double x = op == Op::Add ? *a + *b : op == Op::Sub ? *a - *b : op == Op::Mul ? *a * *b : *a / *b;
      // A result out of range is left to the operator, which reports it.
      return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
    }
    auto unread = unread_at(n, frame);
    return unread ? unread->first->unread_fields_number(unread->second) : std::nullopt;
  }

  // text_equals(n, literal, frame): whether n, a field path of data not read
  // yet, equals the string constant, settled where it lies.
  std::optional<bool> text_equals(const Node* n, const Node* literal, const FramePtr& frame) const {
    if (literal->kind != NodeKind::Literal && info(literal).constant < 0) return std::nullopt;
    const Value* text = held(literal, frame);
    if (text == nullptr || !text->is_string()) return std::nullopt;
    auto unread = unread_at(n, frame);
    return unread ? unread->first->unread_fields_equal_text(unread->second, text->str()) : std::nullopt;
  }

  // plain_binary(n, frame): a comparison or arithmetic of numbers, or an
  // equality of a field with a text, read where the operands lie.
  std::optional<Value> plain_binary(const Node* n, const FramePtr& frame) const {
    const Op op = n->op();
    switch (op) {
      case Op::Eq:
      case Op::Ne: {
        auto same = text_equals(n->a, n->b, frame);
        if (!same) same = text_equals(n->b, n->a, frame);
        if (!same) return std::nullopt;
        return Value::boolean(*same == (op == Op::Eq));
      }
      case Op::Lt: case Op::Gt: case Op::Le: case Op::Ge: {
        auto a = number_at(n->a, frame);
        if (!a) return std::nullopt;
        auto b = number_at(n->b, frame);
        if (!b) return std::nullopt;
        return Value::boolean(op == Op::Lt ? *a < *b : op == Op::Gt ? *a > *b : op == Op::Le ? *a <= *b : *a >= *b);
      }
      case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: {
        auto x = number_at(n, frame);
        if (!x) return std::nullopt;
        return Value::number_of(*x);
      }
      default: return std::nullopt;
    }
  }

  // Operators that only read their operands: an operand already held is
  // read where it lies. A held left operand is read after the right one
  // runs, which is the same: reading it can neither fail nor change anything.
  static bool reads_operands(Op op) {
    switch (op) {
      case Op::Mul: case Op::Div: case Op::Eq: case Op::Ne: case Op::Lt: case Op::Gt:
      case Op::Le: case Op::Ge: case Op::Mod: case Op::Pow: case Op::Matches: return true;
      default: return false;
    }
  }
  Result<Value> read_operands(const Node* n, const FramePtr& frame, const Value* left) {
    Value left_value, right_value;
    if (left == nullptr) {
      left_value = KOLM_TRY(eval(n->a, frame));
      left = &left_value;
    }
    const Value* right = held(n->b, frame);
    if (right == nullptr) {
      right_value = KOLM_TRY(eval(n->b, frame));
      right = &right_value;
      if (left != &left_value) left = held(n->a, frame);
    }
    const Op op = n->op();
    if ((op == Op::Lt || op == Op::Gt || op == Op::Le || op == Op::Ge) && left->is_number() && right->is_number()) {
      // Two numbers read as doubles compare as doubles; any other pair
      // (dates, texts, numbers beyond double range) takes the general path.
      auto a = left->number_double();
      auto b = right->number_double();
      if (a && b) return Value::boolean(op == Op::Lt ? *a < *b : op == Op::Gt ? *a > *b : op == Op::Le ? *a <= *b : *a >= *b);
    }
    if ((op == Op::Add || op == Op::Sub) && left->is_number() && right->is_number()) {
      // As the value layer adds two doubles; a held left operand is shared,
      // so never changed in place.
      auto a = left->number_double();
      auto b = right->number_double();
      if (a && b) return operated(n, number_result(op == Op::Add ? *a + *b : *a - *b));
    }
    return operated(n, binary_operation(op, *left, *right));
  }

  // operated(n, result): the operation's result; a failure of the operation
  // itself (not of its operands) is placed at the operator.
  Result<Value> operated(const Node* n, Result<Value> result) {
    if (!result.ok() && !result.error().offset) {
      std::uint32_t op = n->a->span.end;
      const std::string& source = p_.tree.source();
      // Past the left operand's closing brackets, which its span leaves out.
      while (op < n->b->span.begin && std::string_view(" \t\r\n)").find(source[op]) != std::string_view::npos) ++op;
      DwError e = std::move(result).error();
      e.offset = op;
      return e;
    }
    return result;
  }

  Result<Value> binary(const Node* n, const FramePtr& frame) {
    if (info(n).takes_left && !frame->captured) return taken_left(n, frame);
    if (auto v = plain_binary(n, frame)) return std::move(*v);
    // A sum of a held left operand reads it too: there is nothing to take over.
    if (reads_operands(n->op())) return read_operands(n, frame, held(n->a, frame));
    if (n->op() == Op::Add || n->op() == Op::Sub)
      if (const Value* left = held(n->a, frame)) return read_operands(n, frame, left);
    Value left = KOLM_TRY(eval(n->a, frame));
    switch (n->op()) {
      case Op::And:
        if (!truthy(left)) return Value::boolean(false);
        return Value::boolean(truthy(KOLM_TRY(eval(n->b, frame))));
      case Op::Or:
        if (truthy(left)) return Value::boolean(true);
        return Value::boolean(truthy(KOLM_TRY(eval(n->b, frame))));
      case Op::Default:
        if (!left.is_null()) return left;
        return eval(n->b, frame);
      case Op::OrElse: return or_else(left, n->b, frame);
      case Op::OrElseTry: return or_else_try(left, n->b, frame);
      default: break;
    }
    if (n->op() == Op::Concat)
      if (std::string* own = left.unshared_str())
        if (auto unread = unread_at(n->b, frame))
          if (auto text = unread->first->unread_fields_text(unread->second)) {
            // A text of data not read yet joins a text nothing else holds where it lies.
            KOLM_CHECK(check_text_size("concatenated string", own->size() + text->size()));
            own->append(*text);
            return left;
          }
    Value right_value;
    const Value* right = held(n->b, frame);
    if (right == nullptr) {
      right_value = KOLM_TRY(eval(n->b, frame));
      right = &right_value;
    }
    switch (n->op()) {
      case Op::Add: return operated(n, evaluate_additive_owned(std::move(left), "+", *right));
      case Op::Sub: return operated(n, evaluate_additive_owned(std::move(left), "-", *right));
      // The left operand is ours: a text or list nothing else holds grows in place.
      case Op::Concat: return operated(n, evaluate_additive_owned(std::move(left), "++", *right));
      default: return operated(n, binary_operation(n->op(), left, *right));
    }
  }

  // taken_left(n, frame): `p + e` with p's value taken from its slot, so a
  // number, list or text nothing else holds grows in place.
  Result<Value> taken_left(const Node* n, const FramePtr& frame) {
    Value left = std::move(frame->slots[info(n->a).ref.index]);
    const Op op = n->op();
    if (op != Op::Concat && left.is_number())
      if (auto a = left.number_double())
        if (auto b = number_at(n->b, frame)) {
          const double x = op == Op::Add ? *a + *b : *a - *b;
          if (std::isfinite(x) && left.reset_number(x)) return left;
        }
    Value right_value;
    const Value* right = held(n->b, frame);
    if (right == nullptr) {
      right_value = KOLM_TRY(eval(n->b, frame));
      right = &right_value;
    }
    return operated(n, evaluate_additive_owned(std::move(left), op == Op::Add ? "+" : op == Op::Sub ? "-" : "++", *right));
  }

  // `a orElse b`: a try result's value when it succeeded, else b; any other
  // value is kept.
  Result<Value> or_else(const Value& left, const Node* right, const FramePtr& frame) {
    if (!left.is_object()) return left;
    const Value* success = left.find("success");
    if (success != nullptr && success->is_bool() && success->as_bool()) {
      const Value* result = left.find("result");
      return result != nullptr ? *result : Value();
    }
    return eval(right, frame);
  }

  // `a orElseTry b`: a succeeded try result is kept; else b is tried.
  Result<Value> or_else_try(const Value& left, const Node* right, const FramePtr& frame) {
    if (!left.is_object()) return try_success(left);
    const Value* success = left.find("success");
    if (success != nullptr && success->is_bool() && success->as_bool()) return left;
    return attempted(eval(right, frame));
  }

  // attempted(r): the try result of r, with where it failed; the engine's
  // own failures pass on.
  Result<Value> attempted(Result<Value> r) {
    if (r.ok()) return try_success(std::move(r).value());
    if (!is_catchable(r.error())) return std::move(r).error();
    Value failure = try_failure(r.error());
    if (std::optional<std::uint32_t> at = r.error().offset) {
      auto [line, column] = line_and_column(p_.tree.source(), *at);
      Value* error = failure.object_mut().find_mut("error");
      error->object_mut().set("location",
                              Value::string("line " + std::to_string(line) + ", column " + std::to_string(column)));
    }
    return failure;
  }

  // `try(() -> body)` or `try(f)`: f called with no arguments; a value that
  // is not a function is its own result.
  Result<Value> try_call(const Node* arg, const FramePtr& frame) {
    auto attempt = [&]() -> Result<Value> {
      Value value = KOLM_TRY(argument(arg, frame));
      if (value.kind() != Kind::Function) return value;
      const Closure* c = closure_of(value);
      if (c == nullptr) return not_yet("try of this function");
      const Function* f = fitting(c->function, c->group, nullptr, 0, false);
      if (f == nullptr) return runtime_error("the function's parameters do not take ()", kTypeMismatch);
      return invoke(f, c->env, nullptr, 0);
    };
    return attempted(attempt());
  }

  // type_function(name): a built-in of the type module, reading its
  // argument as a type written out.
  static bool type_function(std::string_view name) {
    static constexpr std::string_view kReaders[] = {"nameOf", "baseTypeOf", "arrayItem", "functionReturnType",
                                                    "metadataOf", "literalValueOf", "unionItems",
                                                    "intersectionItems", "functionParamTypes"};
    if (name.starts_with("is") && name.ends_with("Type") && name.size() > 6) return true;
    return std::find(std::begin(kReaders), std::end(kReaders), name) != std::end(kReaders);
  }

  // type_text_node(arg): an argument whose text is a type and nothing the
  // frame holds: a type, a declared type's name, or a literal type.
  bool type_text_node(const Node* arg) const {
    if (is_type_node(arg)) return true;
    switch (arg->kind) {
      case NodeKind::TypeName:
      case NodeKind::Literal: return true;
      case NodeKind::Unary: return arg->unary() == UnaryOp::Neg && arg->a->kind == NodeKind::Literal;
      case NodeKind::Name: return info(arg).ref.kind == RefKind::TypeValue;
      default: return false;
    }
  }

  // type_call(n, name): the type function called with its argument's text,
  // declared types expanding through the script's.
  Result<Value> type_call(const Node* n, std::string_view name) {
    const BuiltinEntry* row = find_builtin(name, 1);
    if (row == nullptr) return not_yet("a call of " + std::string(name));
    // A type written out reads the same every run: read once per program.
    if (auto known = p_.type_values.find(n->id); known != p_.type_values.end()) return known->second;
    const std::vector<std::string_view> texts{p_.tree.text(n->list[0]->span)};
    detail::ArenaPause kept;  // the value outlives the run
    Value v = KOLM_TRY(row->handler(CallContext{name, texts, payload_, types_}));
    p_.type_values.emplace(n->id, v);
    return v;
  }

  // `s replace pattern with r`: r a string, or a function of each match and
  // its index.
  Result<Value> replace(const Node* n, const FramePtr& frame) {
    Value subject = KOLM_TRY(eval(n->a, frame));
    Value pattern = KOLM_TRY(eval(n->b, frame));
    Value replacement = KOLM_TRY(argument(n->c, frame));
    auto called = [&](Value match, std::size_t index) -> Result<Value> {
      if (closure_of(replacement) == nullptr) return not_yet("a replacement function that is not a lambda");
      return call(replacement, std::move(match), Value::number(std::to_string(index)));
    };
    return replace_with(subject, pattern, replacement, called);
  }

  // `v update { case path -> r }`: each case in turn on the value so far,
  // its binding the value at its path.
  Result<Value> update_cases(const Node* n, const FramePtr& frame) {
    Value working = KOLM_TRY(eval(n->a, frame));
    std::vector<PathSegment> segments;
    for (const Node* c : n->list) {
      segments.clear();
      for (const Node* piece : c->list) {
        if (piece->piece() != PieceKind::Dynamic) {
          if (info(piece).step < 0) return not_yet("this update path");
          segments.push_back(p_.steps[static_cast<std::size_t>(info(piece).step)]);
          continue;
        }
        const Ref& ref = info(piece).ref;
        const Value* bound = nullptr;
        if (ref.kind == RefKind::Slot) bound = &slot(frame, ref.depth, ref.index);
        else if (ref.kind == RefKind::Caller) bound = caller_.find(ref.name);
        else return not_yet("this name in an update path");
        if (bound == nullptr) return unknown_expression(std::string(piece->name));
        segments.push_back(
            PathSegment::field(as_dataweave_string(*bound), false, piece->has(node_flags::NonNull)));
      }
      frame->slots[info(c).slot] = update_value_at(working, segments);
      if (c->b != nullptr) {
        Value condition = KOLM_TRY(eval(c->b, frame));
        if (!(condition.is_bool() && condition.as_bool())) continue;
      }
      Value replacement = KOLM_TRY(eval(c->c, frame));
      working = KOLM_TRY(update_replaced_at(working, segments, replacement));
    }
    return working;
  }

  // `v mask sel with r`, `v mask field(name) with r`: the selector is checked
  // before r is evaluated.
  Result<Value> mask(const Node* n, const FramePtr& frame) {
    Value subject = KOLM_TRY(eval(n->a, frame));
    const Node* sel = n->b;
    const bool field = sel->kind == NodeKind::Call && sel->a->kind == NodeKind::Name && sel->a->name == "field" &&
                       sel->list.size() == 1;
    Value selector = KOLM_TRY(eval(field ? sel->list[0] : sel, frame));
    if (!field && !selector.is_number() && !selector.is_string())
      return type_mismatch("mask", "a key or an index", selector);
    Value replacement = KOLM_TRY(eval(n->c, frame));
    return mask_value(subject, selector, field, replacement);
  }

  Result<std::string> key_text(const Node* key, const FramePtr& frame) {
    if (!key->list.empty()) return not_yet("a key with attributes");
    switch (key->key()) {
      case KeyKind::Const: return std::string(key->name);
      case KeyKind::Dynamic:
      case KeyKind::Template: {
        Value v = KOLM_TRY(eval(key->a, frame));
        // A text nothing else holds is taken, not copied.
        if (std::string* own = v.unshared_str()) return std::move(*own);
        if (v.is_string()) return v.str();
        if (v.is_number() || v.is_bool()) return as_dataweave_string(v);
        return not_yet("a key that is not a string");
      }
      default: return not_yet("a namespaced key");
    }
  }

  Result<Value> object(const Node* n, const FramePtr& frame) {
    KeyValuePairs pairs;
    pairs.reserve(n->list.size());
    KOLM_CHECK(object_pairs(n, frame, pairs));
    return object_from_pairs(std::move(pairs));
  }
  // object_pairs(n, frame, pairs): the entries of the object n builds, in order.
  Status object_pairs(const Node* n, const FramePtr& frame, KeyValuePairs& pairs) {
    for (const Node* entry : n->list) {
      if (entry->kind == NodeKind::Conditional) {
        if (!truthy(KOLM_TRY(eval(entry->b, frame)))) continue;
        entry = entry->a;
      }
      if (entry->kind == NodeKind::KeyValue) {
        if (entry->b == nullptr) return not_yet("an entry without a value");
        std::string key = KOLM_TRY(key_text(entry->a, frame));
        pairs.emplace_back(std::move(key), KOLM_TRY(eval(entry->b, frame)));
        continue;
      }
      if (entry->kind == NodeKind::Object) {
        // `{(a: 1) if c}`: the parenthesised entry reads as an object.
        Value part = KOLM_TRY(eval(entry, frame));
        for (auto& pair : concat_object_pairs(Value(), part)) pairs.push_back(std::move(pair));
        continue;
      }
      Value spread = KOLM_TRY(eval(entry->kind == NodeKind::Spread ? entry->a : entry, frame));
      if (spread.is_object()) {
        for (auto& pair : concat_object_pairs(Value(), spread)) pairs.push_back(std::move(pair));
      } else if (spread.is_array()) {
        for (const Value& item : spread.array_items()) {
          KOLM_CHECK(poll_interrupt());
          if (!item.is_object())
            return runtime_error("object spread array item must be an object, got " + diagnostic_text(item),
                                 "TypeMismatchException");
          for (auto& pair : concat_object_pairs(Value(), item)) pairs.push_back(std::move(pair));
        }
      } else {
        return runtime_error("an object entry without a key must give an object or a list of objects, got " +
                                 diagnostic_text(spread),
                             "TypeMismatchException");
      }
    }
    return {};
  }

  Result<Value> array(const Node* n, const FramePtr& frame) {
    Array items;
    items.reserve(n->list.size());
    for (const Node* item : n->list) {
      if (item->kind == NodeKind::Conditional) {
        if (!truthy(KOLM_TRY(eval(item->b, frame)))) continue;
        item = item->a;
      }
      if (item->kind == NodeKind::Spread) return not_yet("a spread in an array");
      items.push_back(KOLM_TRY(eval(item, frame)));
    }
    return Value::array(std::move(items));
  }

  Result<Value> match(const Node* n, const FramePtr& frame, bool tail) {
    Value subject = KOLM_TRY(eval(n->a, frame));
    for (const Node* c : n->list) {
      bool holds = false;
      Value bound = subject;
      switch (c->case_kind()) {
        case CaseKind::Else: return eval(c->c, frame, tail);
        case CaseKind::Bind: holds = true; break;
        case CaseKind::Is:
        case CaseKind::NameIs:
          holds = KOLM_TRY(type_check(subject, p_.tree.text(c->a->span), types_));
          break;
        case CaseKind::Regex: {
          Value pattern = KOLM_TRY(eval(c->a, frame));
          auto found = KOLM_TRY(regex_captures(subject, pattern));
          if (found) {
            holds = true;
            bound = std::move(*found);
          }
          break;
        }
        case CaseKind::NameLiteral:
        case CaseKind::Expression: {
          Value literal = KOLM_TRY(eval(c->a, frame));
          holds = values_equal(literal, subject);
          break;
        }
      }
      if (!holds) continue;
      if (!c->name.empty()) frame->slots[info(c).slot] = std::move(bound);
      if (c->b != nullptr) {
        Value guard = KOLM_TRY(eval(c->b, frame));
        if (!(guard.is_bool() && guard.as_bool())) continue;
      }
      return eval(c->c, frame, tail);
    }
    return Value();
  }

  // ---- calls ----

  Result<Value> argument(const Node* arg, const FramePtr& frame) {
    const NodeInfo& i = info(arg);
    if (i.function >= 0 && arg->kind != NodeKind::Lambda)
      return closure(static_cast<std::uint32_t>(i.function), false, frame);
    return eval(arg, frame);
  }

  Result<Value> call_node(const Node* n, const FramePtr& frame, bool tail) {
    Args args;
    switch (info(n).form) {
      case CallForm::SumOfMap: return sum_of_map(n->list[0], frame);
      case CallForm::SizeOfRange: {
        Value from = KOLM_TRY(eval(n->list[0]->a, frame));
        Value to = KOLM_TRY(eval(n->list[0]->b, frame));
        return range_count(from, to);
      }
      case CallForm::VarOrBuiltin:
        if (KOLM_TRY(eval(n->a, frame)).is_function()) return call_value(n, frame, tail);
        break;
      case CallForm::Plain: break;
    }
    if (const BuiltinEntry* row = info(n).row; row != nullptr && row->params == Params::Values) {
      for (const Node* arg : n->list) args.push_back(KOLM_TRY(argument(arg, frame)));
      return call_builtin_values(*row, std::span<const Value>(args.data(), args.size()), payload_, caller_);
    }
    if (info(n).form == CallForm::VarOrBuiltin || (n->a->kind == NodeKind::Name && info(n->a).ref.kind == RefKind::Builtin)) {
      // Refused before any argument runs: a built-in of texts may not
      // evaluate them at all (try).
      std::string_view name = info(n->a).ref.name;
      if ((name == "try" || name == "dw::Runtime::try") && n->list.size() == 1) return try_call(n->list[0], frame);
      if (n->list.size() == 1 && type_function(name) && type_text_node(n->list[0])) return type_call(n, name);
      // `v wait ms`: v, the wait itself not taken.
      if (name == "wait" && n->list.size() == 2) return eval(n->list[0], frame);
      const auto* run = collection_function(name, n->list.size());
      const BuiltinEntry* row = run != nullptr ? nullptr : find_builtin(name, n->list.size());
      if (run == nullptr && (row == nullptr || row->params != Params::Values))
        return not_yet("a call of " + std::string(name));
      if (run != nullptr) {
        Value xs = KOLM_TRY(collection_input(n->list[0], frame));
        return with_callee(n->list[1], frame, [&](Apply& f) { return (this->*run->run)(xs, f); });
      }
      for (const Node* arg : n->list) args.push_back(KOLM_TRY(argument(arg, frame)));
      return call_builtin_values(*row, std::span<const Value>(args.data(), args.size()), payload_, caller_);
    }
    return call_value(n, frame, tail);
  }

  // collection_input(arg, frame): what a collection function walks: a value
  // with metadata is its value here.
  Result<Value> collection_input(const Node* arg, const FramePtr& frame) {
    return look_through_metadata(KOLM_TRY(argument(arg, frame)));
  }

  // call_value(n, frame, tail): a call of a declared function or of a function value.
  Result<Value> call_value(const Node* n, const FramePtr& frame, bool tail) {
    Args args;
    const Function* fn = nullptr;
    FramePtr env;
    if (const Ref& ref = info(n->a).ref; n->a->kind == NodeKind::Name && ref.kind == RefKind::Functions) {
      // A declared function named by the call: no function value is made.
      env = up(frame, ref.depth);
      for (const Node* arg : n->list) args.push_back(KOLM_TRY(argument(arg, frame)));
      fn = fitting(ref.index, true, args.data(), args.size(), false);
      if (fn == nullptr)
        return runtime_error("no overload of " + std::string(n->a->name) + " takes (" + shown_arguments(n) + ")",
                             kTypeMismatch);
    } else {
      Value callee = KOLM_TRY(eval(n->a, frame));
      for (const Node* arg : n->list) args.push_back(KOLM_TRY(argument(arg, frame)));
      const Closure* c = closure_of(callee);
      if (c == nullptr) return not_yet("a call of this value");
      fn = fitting(c->function, c->group, args.data(), args.size(), false);
      if (fn == nullptr) return not_taken(*c, shown_arguments(n));
      env = c->env;
    }
    if (tail) {
      tail_ = {true, fn, std::move(env), std::move(args)};
      return Value();
    }
    return invoke(fn, std::move(env), args.data(), args.size());
  }

  // shown_arguments(call): its arguments as written, for a message.
  std::string shown_arguments(const Node* call) const {
    std::string out;
    for (const Node* arg : call->list) {
      if (!out.empty()) out += ", ";
      out += p_.tree.text(arg->span);
    }
    return out;
  }
  DwError not_taken(const Closure& c, const std::string& shown) const {
    if (c.group)
      return runtime_error("no overload of " + std::string(p_.functions[p_.groups[c.function][0]].name) + " takes (" +
                               shown + ")",
                           kTypeMismatch);
    return runtime_error("the function's parameters do not take (" + shown + ")", kTypeMismatch);
  }

  // `sum(xs map f)`: the total of f's results, with no list of them made;
  // a result f gives as a plain number is added without a value made for
  // it. As sum reads the mapped list: every result is made before a result
  // that is not a number fails the sum.
  Result<Value> sum_of_map(const Node* mapping, const FramePtr& frame) {
    Value xs = KOLM_TRY(collection_input(mapping->list[0], frame));
    return with_callee(mapping->list[1], frame, [&](Apply& f) { return sum_mapped(xs, f); });
  }
  Result<Value> sum_mapped(const Value& xs, Apply& f) {
    if (!xs.is_array()) return sum_values(KOLM_TRY(map(xs, f)));
    double total = 0;
    std::optional<DwError> not_number;
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t k) -> Status {
      KOLM_CHECK(bind(f, x, Index{k}));
      if (!not_number)
        if (auto d = number_at(f.fn->body, f.frame)) {
          total += *d;
          return {};
        }
      Value v = KOLM_TRY(finish(f));
      if (not_number) return {};
      auto d = numeric_value(v, "sum");
      if (d.ok()) total += d.value();
      else not_number = std::move(d).error();
      return {};
    }));
    if (not_number) return *not_number;
    return number_result(total);
  }

  // leading_skipped(fn, count): a call of fewer arguments than parameters
  // leaves out leading parameters when they all have defaults.
  static std::size_t leading_skipped(const Function* fn, std::size_t count) {
    const auto& params = fn->params;
    if (count >= params.size()) return 0;
    const std::size_t skipped = params.size() - count;
    for (std::size_t k = 0; k < skipped; ++k)
      if (params[k]->b == nullptr) return 0;
    return skipped;
  }
  // fits(fn, args, count, lenient): fn takes count arguments (lenient: more
  // are dropped), and each typed parameter takes its value (not checked
  // without args).
  bool fits(const Function* fn, const Value* args, std::size_t count, bool lenient) {
    if (fn->implicit) return true;
    const auto& params = fn->params;
    if (count > params.size() && !lenient) return false;
    const std::size_t skipped = leading_skipped(fn, count);
    for (std::size_t k = 0; k < params.size(); ++k) {
      const bool given = k >= skipped && k - skipped < count;
      if (!given) {
        if (params[k]->b == nullptr) return false;
      } else if (params[k]->a != nullptr && args != nullptr &&
                 !type_accepts_value(p_.tree.text(params[k]->a->span), args[k - skipped], &types_)) {
        return false;
      }
    }
    return true;
  }
  // fitting(index, group, args, count, lenient): the function, or the first
  // overload of the group, that takes the arguments; nullptr when none does.
  const Function* fitting(std::uint32_t index, bool group, const Value* args, std::size_t count, bool lenient) {
    if (!group) {
      const Function* fn = &p_.functions[index];
      return fits(fn, args, count, lenient) ? fn : nullptr;
    }
    for (std::uint32_t f : p_.groups[index])
      if (fits(&p_.functions[f], args, count, lenient)) return &p_.functions[f];
    return nullptr;
  }
  // fill(frame, fn, args, count): the parameters' slots from the arguments
  // (moved in), leading defaults left out as fits placed them; a default
  // is evaluated in the frame, so it reads the parameters before it.
  Status fill(const FramePtr& frame, const Function* fn, Value* args, std::size_t count) {
    const std::size_t skipped = leading_skipped(fn, count);
    for (std::size_t k = 0; k < fn->arity; ++k) {
      if (k >= skipped && k - skipped < count) frame->slots[k] = std::move(args[k - skipped]);
      else if (k < fn->params.size() && fn->params[k]->b != nullptr)
        frame->slots[k] = KOLM_TRY(eval(fn->params[k]->b, frame));
      else frame->slots[k] = Value();
    }
    return {};
  }

  int depth_ = 0;  // calls under way
  std::uint32_t nest_ = 0;  // evaluations under way
  static constexpr std::size_t kMaxTailCalls = 1'000'000;

  // Frames nothing kept after their call are used again.
  std::vector<FramePtr> pool_;
  FramePtr new_frame(FramePtr parent, std::uint32_t size) {
    FramePtr f;
    if (!pool_.empty()) {
      f = std::move(pool_.back());
      pool_.pop_back();
    } else {
      f = std::make_shared<Frame>();
    }
    f->parent = std::move(parent);
    f->slots.resize(size);
    return f;
  }
  void release(FramePtr f) {
    if (f.use_count() != 1 || pool_.size() >= 64) return;
    f->parent.reset();
    f->slots.clear();
    pool_.push_back(std::move(f));
  }

  // invoke(fn, env, args, count, lenient): fn's body in a new frame over
  // env, the arguments moved in; lenient (a collection function's call)
  // drops the arguments fn does not take. A call in tail position runs in
  // this loop, not on the stack.
  Result<Value> invoke(const Function* fn, FramePtr env, Value* args, std::size_t count) {
    if (depth_ >= kMaxCallDepth)
      return unsupported("stack overflow: function call depth exceeds " + std::to_string(kMaxCallDepth));
    struct Depth {
      int& depth;
      ~Depth() { --depth; }
    } depth{++depth_};
    Args held;
    // A call in tail position runs in this loop; a chain of them that never
    // ends is a runaway recursion too.
    std::size_t tail_calls = 0;
    for (;;) {
      KOLM_CHECK(poll_interrupt());
      if (tail_calls > kMaxTailCalls)
        return unsupported("stack overflow: more than " + std::to_string(kMaxTailCalls) +
                           " calls in tail position");
      FramePtr frame = new_frame(std::move(env), fn->frame_size);
      KOLM_CHECK(fill(frame, fn, args, count));
      auto result = eval(fn->body, frame, true);
      release(std::move(frame));
      if (!result.ok() || !tail_.pending) return result;
      tail_.pending = false;
      fn = tail_.fn;
      env = std::move(tail_.env);
      held = std::move(tail_.args);
      args = held.data();
      count = held.size();
      ++tail_calls;
    }
  }

  // Apply: a function value a collection function calls once per element:
  // its overload chosen once, and one frame refilled per element while
  // nothing made in the body kept it (a closure over it keeps its own).
  struct Apply {
    Evaluator* owner;
    const Closure* closure = nullptr;  // a function value's code, the value held by the caller
    const Function* fn = nullptr;      // chosen at the first call
    FramePtr env;
    FramePtr frame;
    Apply(Evaluator* e, const Value& v) : owner(e), closure(closure_of(v)) {
      if (closure != nullptr) env = closure->env;
    }
    // A lambda written as the argument: called over the frame it is written
    // in, with no function value made for it.
    Apply(Evaluator* e, const Function* f, FramePtr at) : owner(e), fn(f), env(std::move(at)) {}
    Apply(const Apply&) = delete;
    Apply& operator=(const Apply&) = delete;
    ~Apply() {
      if (frame != nullptr) owner->release(std::move(frame));
    }
  };
  Status prepare(Apply& a, std::size_t count) {
    if (a.fn != nullptr) return {};
    if (a.closure == nullptr) return not_yet("a function argument that is not a lambda");
    // Chosen by the count of arguments; the types are checked per call.
    a.fn = fitting(a.closure->function, a.closure->group, nullptr, count, true);
    if (a.fn == nullptr) return not_taken(*a.closure, std::to_string(count) + " arguments");
    return {};
  }
  // with_callee(arg, frame, run): run(apply) for the function argument arg.
  template <class F>
  Result<Value> with_callee(const Node* arg, const FramePtr& frame, F&& run) {
    if (std::int32_t at = info(arg).function; at >= 0) {
      Apply f(this, &p_.functions[static_cast<std::size_t>(at)], frame);
      return run(f);
    }
    Value fn = KOLM_TRY(eval(arg, frame));
    Apply f(this, fn);
    return run(f);
  }
  // apply(a, args...): as invoke(..., lenient) for the chosen function;
  // an argument it does not take is never made (an Index is a number only
  // when read).
  struct Index {
    std::size_t k;
  };
  static Value argument_value(const Value& v) { return v; }
  static Value argument_value(Value&& v) { return std::move(v); }
  static Value argument_value(Index i) { return index_value(i.k); }
  template <class... A>
  Result<Value> apply(Apply& a, A&&... given) {
    KOLM_CHECK(bind(a, std::forward<A>(given)...));
    return finish(a);
  }
  // bind(a, args...): a's frame filled for a call with args.
  template <class... A>
  Status bind(Apply& a, A&&... given) {
    constexpr std::size_t count = sizeof...(A);
    KOLM_CHECK(poll_interrupt());
    // Chosen at the first element, as a call per element would.
    if (a.fn == nullptr) KOLM_CHECK(prepare(a, count));
    const Function* fn = a.fn;
    if (a.frame == nullptr || a.frame.use_count() != 1) {
      a.frame = new_frame(a.env, fn->frame_size);
    } else {
      for (std::size_t k = fn->arity; k < fn->frame_size; ++k) a.frame->slots[k] = Value();
    }
    if (fn->typed || count < fn->params.size()) {
      // Typed parameters, or defaults to place: as any call.
      Value args[] = {argument_value(std::forward<A>(given))...};
      if (!fits(fn, args, count, true))
        return runtime_error("the function's parameters do not take (" + diagnostic_list(std::span<const Value>(args, count)) + ")",
                             kTypeMismatch);
      return fill(a.frame, fn, args, count);
    }
    std::vector<Value>& slots = a.frame->slots;
    std::size_t at = 0;
    (((at < fn->arity ? void(slots[at] = argument_value(std::forward<A>(given))) : void()), ++at), ...);
    for (std::size_t k = count; k < fn->arity; ++k) slots[k] = Value();
    return {};
  }
  // finish(a): the body of a's function over the frame bind filled.
  Result<Value> finish(Apply& a) {
    auto result = eval(a.fn->body, a.frame, true);
    if (!result.ok() || !tail_.pending) return result;
    tail_.pending = false;
    Args held = std::move(tail_.args);
    return invoke(tail_.fn, std::move(tail_.env), held.data(), held.size());
  }
  template <class... A>
  Result<Value> call(const Value& fn, A&&... a) {
    Value args[] = {Value(std::forward<A>(a))...};
    const Closure* c = closure_of(fn);
    if (c == nullptr) return not_yet("a function argument that is not a lambda");
    const Function* f = fitting(c->function, c->group, args, sizeof...(A), true);
    if (f == nullptr) return not_taken(*c, diagnostic_list(std::span<const Value>(args, sizeof...(A))));
    return invoke(f, c->env, args, sizeof...(A));
  }

  // accumulator(f): the default of a reducer's second parameter, when it has one.
  Result<std::optional<Value>> accumulator(const Apply& a) {
    const Function* f = a.fn;
    if (f == nullptr) {
      if (a.closure == nullptr) return std::optional<Value>();
      f = fitting(a.closure->function, a.closure->group, nullptr, 2, true);
      if (f == nullptr) return std::optional<Value>();
    }
    if (f->params.size() < 2 || f->params[1]->b == nullptr) return std::optional<Value>();
    FramePtr frame = new_frame(a.env, f->frame_size);
    return std::optional<Value>(KOLM_TRY(eval(f->params[1]->b, frame)));
  }

  static Value index_value(std::size_t k) { return Value::number_of(static_cast<double>(k)); }

  // runs_here(name): a built-in of two arguments this evaluator runs itself.
  static bool runs_here(std::string_view name) { return collection_function(name, 2) != nullptr || name == "wait"; }

  // collection_function(name, n): the function here that runs the built-in
  // taking a function; any other built-in is called through its row.
  static const CollectionEntry* collection_function(std::string_view name, std::size_t n) {
    for (const auto& entry : kCollectionTable)
      if (entry.name == name && n == 2) return &entry;
    return nullptr;
  }

  // ---- the collection functions that take a function ----

  // each(xs, f, reserve): f(item, index) for each item of an array, polling;
  // a list of outside data not read yet is walked where it lies. f gives a
  // Status, or a Result<bool> that is false to stop; reserve(n) hears how
  // many items are coming.
  template <class F, class R = void (*)(std::size_t)>
  Status each(const Value& xs, F&& f, R&& reserve = [](std::size_t) {}) {
    Status status;
    each_item(xs, reserve, [&](const Value& x, std::size_t k) {
      status = poll_interrupt();
      if (!status.ok()) return false;
      if constexpr (std::is_same_v<decltype(f(x, k)), Status>) {
        status = f(x, k);
        return status.ok();
      } else {
        Result<bool> going = f(x, k);
        if (!going.ok()) {
          status = std::move(going).error();
          return false;
        }
        return going.value();
      }
    });
    return status;
  }
  // each_entry(obj, f): f(key, value, index) for each entry, polling; an
  // object of outside data not read yet is walked where it lies.
  template <class F, class R = void (*)(std::size_t)>
  Status each_entry(const Value& obj, F&& f, R&& reserve = [](std::size_t) {}) {
    Status status;
    auto visit = [&](std::string_view key, const Value& v, std::size_t k) {
      status = poll_interrupt();
      if (status.ok()) status = f(key, v, k);
      return status.ok();
    };
    if (each_unread_entry(obj, reserve, visit)) return status;
    if (!status.ok()) return status;
    KeyValuePairs pairs = concat_object_pairs(Value(), obj);
    reserve(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k)
      if (!visit(pairs[k].first, pairs[k].second, k)) break;
    return status;
  }

  Result<Value> map(const Value& xs, Apply& f) {
    if (!xs.is_array()) return Value();
    Array out;
    KOLM_CHECK(each(
        xs,
        [&](const Value& x, std::size_t k) -> Status {
          out.push_back(KOLM_TRY(apply(f, x, Index{k})));
          return {};
        },
        [&](std::size_t n) { out.reserve(n); }));
    return Value::array(std::move(out));
  }

  Result<Value> filter(const Value& xs, Apply& f) {
    if (!xs.is_array()) return xs.is_null() ? Value() : Result<Value>(not_yet("filter of this value"));
    Array out;
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t k) -> Status {
      if (truthy(KOLM_TRY(apply(f, x, Index{k})))) out.push_back(x);
      return {};
    }));
    return Value::array(std::move(out));
  }

  Result<Value> flat_map(const Value& xs, Apply& f) {
    if (!xs.is_array()) return Value();
    Array out;
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t k) -> Status {
      Value v = KOLM_TRY(apply(f, x, Index{k}));
      if (v.is_array()) out.insert(out.end(), v.array_items().begin(), v.array_items().end());
      else if (!v.is_null()) out.push_back(std::move(v));
      return {};
    }));
    return Value::array(std::move(out));
  }

  Result<Value> reduce(const Value& xs, Apply& f) {
    if (!xs.is_array()) return xs.is_null() ? Value() : Result<Value>(not_yet("reduce of this value"));
    std::optional<Value> acc = KOLM_TRY(accumulator(f));
    // Without a default the first item starts the accumulator.
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t) -> Status {
      if (!acc) acc = x;
      else acc = KOLM_TRY(apply(f, x, std::move(*acc)));
      return {};
    }));
    return acc ? std::move(*acc) : Value();
  }

  Result<Value> some(const Value& xs, Apply& f) { return any_all(xs, f, true); }
  Result<Value> every(const Value& xs, Apply& f) {
    if (xs.is_null()) return Value::boolean(true);
    return any_all(xs, f, false);
  }
  Result<Value> any_all(const Value& xs, Apply& f, bool decisive) {
    if (!xs.is_array()) return Value::boolean(false);
    bool decided = false;
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t k) -> Result<bool> {
      decided = truthy(KOLM_TRY(apply(f, x, Index{k}))) == decisive;
      return !decided;
    }));
    return Value::boolean(decided ? decisive : !decisive);
  }

  Result<Value> group_by(const Value& xs, Apply& f) {
    if (!xs.is_array()) return xs.is_null() ? Value() : Result<Value>(not_yet("groupBy of this value"));
    std::vector<std::pair<std::string, Array>> groups;
    std::unordered_map<std::string, std::size_t> where;
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t k) -> Status {
      std::string key = group_key(KOLM_TRY(apply(f, x, Index{k})));
      auto [it, fresh] = where.try_emplace(key, groups.size());
      if (fresh) groups.emplace_back(std::move(key), Array{x});
      else groups[it->second].second.push_back(x);
      return {};
    }));
    ObjectMap out;
    for (auto& [key, items] : groups) out.append_unique(std::move(key), Value::array(std::move(items)));
    return Value::object(std::move(out));
  }

  Result<Value> order_by(const Value& xs, Apply& f) {
    if (!xs.is_array()) return xs.is_null() ? Value() : Result<Value>(not_yet("orderBy of this value"));
    std::vector<std::pair<Value, Value>> keyed;
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t k) -> Status {
      keyed.emplace_back(KOLM_TRY(apply(f, x, Index{k})), x);
      return {};
    }));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return compare_sort_keys(a.first, b.first) < 0; });
    Array out;
    for (auto& [key, x] : keyed) out.push_back(std::move(x));
    return Value::array(std::move(out));
  }

  Result<Value> distinct_by(const Value& xs, Apply& f) {
    if (!xs.is_array()) return xs.is_null() ? Value() : Result<Value>(not_yet("distinctBy of this value"));
    std::unordered_set<std::string> seen;
    Array out;
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t k) -> Status {
      if (seen.insert(equality_key(KOLM_TRY(apply(f, x, Index{k})))).second) out.push_back(x);
      return {};
    }));
    return Value::array(std::move(out));
  }

  Result<Value> max_by(const Value& xs, Apply& f) { return best_by(xs, f, true); }
  Result<Value> min_by(const Value& xs, Apply& f) { return best_by(xs, f, false); }
  Result<Value> best_by(const Value& xs, Apply& f, bool maximum) {
    if (!xs.is_array()) return Value();
    std::optional<std::pair<Value, Value>> best;
    KOLM_CHECK(each(xs, [&](const Value& x, std::size_t k) -> Status {
      Value key = KOLM_TRY(apply(f, x, Index{k}));
      if (!best) {
        best.emplace(std::move(key), x);
        return {};
      }
      int order = compare_sort_keys(key, best->first);
      if (maximum ? order > 0 : order < 0) best.emplace(std::move(key), x);
      return {};
    }));
    return best ? best->second : Value();
  }

  Result<Value> map_object(const Value& obj, Apply& f) {
    if (!obj.is_object() || obj.mark() != Mark::None)
      return obj.is_null() ? Value() : Result<Value>(not_yet("mapObject of this value"));
    KeyValuePairs out;
    Value key_value;  // the key handed to the body, its text replaced when the body kept none of it
    KOLM_CHECK(each_entry(obj, [&](std::string_view key, const Value& v, std::size_t k) -> Status {
      if (std::string* own = key_value.unshared_str()) own->assign(key);
      else key_value = Value::string(std::string(key));
      KOLM_CHECK(bind(f, v, std::move(key_value), Index{k}));
      // The key comes back from a frame nothing else holds, for the next entry.
      struct Back {
        Apply& f;
        Value& key;
        ~Back() {
          if (f.frame != nullptr && f.frame.use_count() == 1 && !f.frame->captured && f.fn->arity > 1)
            key = std::move(f.frame->slots[1]);
        }
      } back{f, key_value};
      // A body that builds an object puts its entries straight in.
      if (const Node* body = f.fn->body; body->kind == NodeKind::Object && info(body).constant < 0) {
        Status built = object_pairs(body, f.frame, out);
        if (built.ok() || built.error().offset) return built;
        DwError e = std::move(built).error();
        e.offset = body->span.begin;  // placed as the object's own failure
        return e;
      }
      Value part = KOLM_TRY(finish(f));
      if (part.is_null()) return {};
      if (!part.is_object()) return not_yet("a mapObject mapper giving a non-object");
      for (auto& pair : concat_object_pairs(Value(), part)) out.push_back(std::move(pair));
      return {};
    }, [&](std::size_t n) { out.reserve(n); }));
    return object_from_pairs(std::move(out));
  }

  Result<Value> filter_object(const Value& obj, Apply& f) {
    if (!obj.is_object() || obj.mark() != Mark::None)
      return obj.is_null() ? Value() : Result<Value>(not_yet("filterObject of this value"));
    KeyValuePairs out;
    KOLM_CHECK(each_entry(obj, [&](std::string_view key, const Value& v, std::size_t k) -> Status {
      if (truthy(KOLM_TRY(apply(f, v, Value::string(std::string(key)), Index{k})))) out.emplace_back(std::string(key), v);
      return {};
    }));
    return object_from_pairs(std::move(out));
  }

  Result<Value> pluck(const Value& obj, Apply& f) {
    if (!obj.is_object() || obj.mark() != Mark::None)
      return obj.is_null() ? Value() : Result<Value>(not_yet("pluck of this value"));
    Array out;
    KOLM_CHECK(each_entry(obj, [&](std::string_view key, const Value& v, std::size_t k) -> Status {
      out.push_back(KOLM_TRY(apply(f, v, Value::string(std::string(key)), Index{k})));
      return {};
    }));
    return Value::array(std::move(out));
  }

  // `v then f`: f of v, unless v is null; `v onNull f`: v, unless it is
  // null; `v failIf f`: v, unless f holds for it.
  Result<Value> then(const Value& v, Apply& f) {
    if (v.is_null()) return Value();
    return apply(f, v, Index{0});
  }
  Result<Value> on_null(const Value& v, Apply& f) {
    if (!v.is_null()) return v;
    return apply(f, Value(), Index{0});
  }
  Result<Value> fail_if(const Value& v, Apply& f) {
    if (!truthy(KOLM_TRY(apply(f, v, Index{0})))) return v;
    return runtime_error("failIf: the check holds for " + diagnostic_text(v), "UserException");
  }

  struct CollectionEntry {
    std::string_view name;
    Result<Value> (Evaluator::*run)(const Value&, Apply&);
  };
  static constexpr CollectionEntry kCollectionTable[] = {
      {"map", &Evaluator::map},           {"filter", &Evaluator::filter},       {"flatMap", &Evaluator::flat_map},
      {"reduce", &Evaluator::reduce},     {"some", &Evaluator::some},           {"every", &Evaluator::every},
      {"groupBy", &Evaluator::group_by},  {"orderBy", &Evaluator::order_by},    {"distinctBy", &Evaluator::distinct_by},
      {"maxBy", &Evaluator::max_by},      {"minBy", &Evaluator::min_by},        {"mapObject", &Evaluator::map_object},
      {"filterObject", &Evaluator::filter_object}, {"pluck", &Evaluator::pluck},
      {"then", &Evaluator::then},         {"onNull", &Evaluator::on_null},      {"failIf", &Evaluator::fail_if},
  };
};

// Runs: whether the evaluator runs every node of a program (a construct
// that is not in it yet is found before anything runs).
class Runs {
 public:
  explicit Runs(const Program& p) : p_(p) {}

  bool node(const Node* n) {
    if (n == nullptr) return true;
    // A stopped walk refuses: the program is not kept (see tree_program).
    if (!poll_interrupt().ok()) return false;
    const NodeInfo& i = p_.at(n);
    if (i.constant >= 0) return true;
    switch (n->kind) {
      case NodeKind::Literal: return true;
      case NodeKind::Name:
        switch (i.ref.kind) {
          case RefKind::Slot: case RefKind::Functions: case RefKind::Payload: case RefKind::Vars:
          case RefKind::Caller: return true;
          default: return false;  // a built-in or a type used as a value
        }
      case NodeKind::Template:
        for (const Node* part : n->list)
          if (part->kind == NodeKind::Name && !part->has(node_flags::Text)) {
            // `$$$` in a text reads as `$$` and a `$` where no third argument is given.
            if (part->name == "$$$") return false;
            const RefKind k = p_.at(part).ref.kind;
            if (k != RefKind::Slot && k != RefKind::Payload && k != RefKind::Caller) return false;
          } else if (!node(part)) {
            return false;
          }
        return true;
      case NodeKind::Select:
        // Namespaces of XML keys are the text evaluator's yet.
        return n->sel() != SelKind::NsField && n->sel() != SelKind::Namespace && node(n->a);
      case NodeKind::Index:
        // `xs[0]?` and `xs[0]!` are the text evaluator's yet.
        return !n->has(node_flags::Presence) && !n->has(node_flags::NonNull) && node(n->a) && node(n->b);
      case NodeKind::As:
      case NodeKind::Is:
        return node(n->a) && (n->b == nullptr || n->b->kind != NodeKind::TypeOptions || node(n->b->b));
      case NodeKind::Lambda:
        return params(n->list) && node(n->a);
      case NodeKind::Call: return call(n);
      case NodeKind::Do:
        return header(n->list) && node(n->a);
      case NodeKind::Using:
        for (const Node* b : n->list)
          if (!node(b->a)) return false;
        return node(n->a);
      case NodeKind::Object:
      case NodeKind::Entries:
        for (const Node* entry : n->list) {
          if (entry->kind == NodeKind::Conditional) {
            if (!node(entry->b)) return false;
            entry = entry->a;
          }
          if (entry->kind == NodeKind::KeyValue) {
            const Node* key = entry->a;
            if (entry->b == nullptr || !key->list.empty() || key->key() == KeyKind::Ns) return false;
            if (!node(key->a) || !node(entry->b)) return false;
          } else if (!node(entry->kind == NodeKind::Spread ? entry->a : entry)) {
            return false;
          }
        }
        return true;
      case NodeKind::Array:
        for (const Node* item : n->list) {
          if (item->kind == NodeKind::Conditional) {
            if (!node(item->b)) return false;
            item = item->a;
          }
          if (item->kind == NodeKind::Spread || !node(item)) return false;
        }
        return true;
      case NodeKind::Match:
        if (!node(n->a)) return false;
        for (const Node* c : n->list) {
          const bool typed = c->case_kind() == CaseKind::Is || c->case_kind() == CaseKind::NameIs;
          if ((!typed && !node(c->a)) || !node(c->b) || !node(c->c)) return false;
        }
        return true;
      case NodeKind::Update:
        if (!node(n->a)) return false;
        for (const Node* c : n->list) {
          for (const Node* piece : c->list) {
            if (piece->piece() != PieceKind::Dynamic) {
              if (p_.at(piece).step < 0) return false;
            } else if (const RefKind k = p_.at(piece).ref.kind; k != RefKind::Slot && k != RefKind::Caller) {
              return false;
            }
          }
          if (!node(c->b) || !node(c->c)) return false;
        }
        return true;
      case NodeKind::Compose:
      case NodeKind::Slice: case NodeKind::FilterSel: case NodeKind::MultiSel:
      case NodeKind::PairsSel: case NodeKind::Binary: case NodeKind::Unary: case NodeKind::If:
      case NodeKind::Replace: case NodeKind::UpdateWith: case NodeKind::Mask:
        return node(n->a) && node(n->b) && node(n->c);
      default: return false;
    }
  }

  bool header(std::span<Node* const> items) {
    for (const Node* d : items) {
      switch (d->kind) {
        case NodeKind::Var: if (!node(d->b)) return false; break;
        case NodeKind::Fun: if (!params(d->list) || !node(d->b)) return false; break;
        case NodeKind::Import:
          if (!d->name.starts_with("dw::") || (!d->list.empty() && !Evaluator::imports_builtins(d))) return false;
          break;
        case NodeKind::TypeDecl: case NodeKind::Directive: break;
        default: return false;
      }
    }
    return true;
  }

 private:
  const Program& p_;

  bool params(std::span<Node* const> list) {
    for (const Node* param : list)
      if (!node(param->b)) return false;
    return true;
  }

  bool call(const Node* n) {
    for (const Node* arg : n->list)
      if (!node(arg)) return false;
    const CallForm form = p_.at(n).form;
    if (form == CallForm::SumOfMap || form == CallForm::SizeOfRange) return true;
    if (form == CallForm::Plain && (n->a->kind != NodeKind::Name || p_.at(n->a).ref.kind != RefKind::Builtin))
      return node(n->a);
    const std::string_view name = p_.at(n->a).ref.name;
    const std::size_t count = n->list.size();
    if (const BuiltinEntry* row = p_.at(n).row; row != nullptr && row->params == Params::Values) return true;
    if ((name == "try" || name == "dw::Runtime::try") && count == 1) return true;
    if (count == 1 && Evaluator::type_function(name)) return true;
    if (count == 2 && Evaluator::runs_here(name)) return true;
    return false;
  }
};

}  // namespace

bool tree_runs(const Program& program) {
  Runs runs(program);
  const Function& script = program.functions[0];
  return runs.header(script.node->list) && runs.node(script.body);
}

Result<Value> evaluate_program(const Program& program, const Value& payload, const Scope& caller) {
  KOLM_CHECK(check_references(program.unresolved, caller));
  InterruptRun run;
  return on_engine_stack([&]() -> Result<Value> { return Evaluator(program, payload, caller).run(); });
}

Result<Value> evaluate_script_tree(std::string_view script, const Value& payload, const Scope& caller) {
  SyntaxTree tree = KOLM_TRY(parse_script(script));
  auto program = KOLM_TRY(compile_program(std::move(tree)));
  return evaluate_program(*program, payload, caller);
}

}  // namespace kolm
