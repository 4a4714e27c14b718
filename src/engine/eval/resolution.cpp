#include "eval/resolution.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "builtins/registry.hpp"
#include "core/interrupt.hpp"
#include "syntax/keywords.hpp"

namespace kolm {
namespace {

// Bindings: the names in scope, each with how many bindings hold it, and
// the order they were made in, so a block's names go when it ends.
class Bindings {
 public:
  void bind(std::string_view name) {
    if (name.empty()) return;
    ++count_[name];
    order_.push_back(name);
  }
  bool bound(std::string_view name) const {
    auto it = count_.find(name);
    return it != count_.end() && it->second > 0;
  }
  std::size_t mark() const { return order_.size(); }
  void release(std::size_t mark) {
    while (order_.size() > mark) {
      --count_[order_.back()];
      order_.pop_back();
    }
  }

 private:
  std::unordered_map<std::string_view, int> count_;
  std::vector<std::string_view> order_;
};

class Resolver {
 public:
  explicit Resolver(std::vector<Unresolved>& out) : out_(out) {
    for (std::string_view name : {"payload", "vars", "$", "$$", "$$$"}) values_.bind(name);
  }

  void script(const Node* root) {
    declare(root->list);
    for (const Node* item : root->list) declaration(item);
    expr(root->a);
  }

 private:
  std::vector<Unresolved>& out_;
  Bindings values_, types_, namespaces_, modules_;

  void missing(Unresolved::Kind kind, std::string_view name, const Node* at) {
    out_.push_back({kind, std::string(name), at->span.begin});
  }

  // declare(items): a header's names, visible to every declaration of it
  // (a function may call one declared after it) and to its body.
  void declare(std::span<Node* const> items) {
    for (const Node* d : items) {
      switch (d->kind) {
        case NodeKind::Var:
        case NodeKind::Fun: values_.bind(d->name); break;
        case NodeKind::TypeDecl: types_.bind(d->name); break;
        case NodeKind::NsDecl: namespaces_.bind(d->name); break;
        case NodeKind::Directive:
          // `input name mime`: the name is given by the caller.
          if (d->directive() == DirectiveKind::Input) values_.bind(d->name.substr(0, d->name.find(' ')));
          break;
        case NodeKind::Import:
          if (d->list.empty() && !d->has(node_flags::Star)) {
            // import dw::core::Strings: its functions as Strings::name
            std::string_view module = d->name;
            if (std::size_t last = module.rfind("::"); last != std::string_view::npos) module = module.substr(last + 2);
            modules_.bind(module);
          }
          for (const Node* item : d->list) values_.bind(item->name2.empty() ? item->name : item->name2);
          break;
        default: break;
      }
    }
  }

  void declaration(const Node* d) {
    switch (d->kind) {
      case NodeKind::Var:
        if (d->a != nullptr) type(d->a);
        expr(d->b);
        return;
      case NodeKind::Fun: {
        const std::size_t values = values_.mark(), types = types_.mark();
        if (d->c != nullptr)
          for (const Node* t : d->c->list) types_.bind(t->name);
        params(d->list);
        if (d->a != nullptr) type(d->a);
        expr(d->b);
        values_.release(values);
        types_.release(types);
        return;
      }
      case NodeKind::TypeDecl: {
        const std::size_t types = types_.mark();
        for (const Node* t : d->list) types_.bind(t->name);
        type(d->a);
        types_.release(types);
        return;
      }
      default: return;
    }
  }

  // params: each parameter's type and default, the default seeing the
  // parameters before it; every parameter is bound for the body.
  void params(std::span<Node* const> list) {
    for (const Node* p : list) {
      if (p->a != nullptr) type(p->a);
      if (p->b != nullptr) expr(p->b);
      values_.bind(p->name);
    }
  }

  bool known_value(std::string_view name) const {
    // A declared type is a value too (`nameOf(User)`).
    if (values_.bound(name) || types_.bound(name) || is_builtin_name(name)) return true;
    // The functions written infix (`xs failIf f`) are the language's own.
    if (std::find(kInfixCallWords.begin(), kInfixCallWords.end(), name) != kInfixCallWords.end()) return true;
    // Strings::upper, dw::core::Strings::upper
    if (std::size_t last = name.rfind("::"); last != std::string_view::npos) {
      std::string_view first = name.substr(0, name.find("::"));
      return (modules_.bound(first) || first == "dw") && is_builtin_name(name.substr(last + 2));
    }
    return false;
  }

  void name(const Node* n) {
    if (!known_value(n->name)) missing(Unresolved::Kind::Value, n->name, n);
  }

  void prefix(std::string_view p, const Node* at) {
    if (!namespaces_.bound(p)) missing(Unresolved::Kind::Namespace, p, at);
  }

  // expr(n): n and everything under it. Children that share n's bindings
  // go on a work list rather than the stack, so a long chain (a thousand
  // `else if`s, `a + b + ...`) takes no recursion; a block that binds names
  // recurses, and blocks nest no deeper than the parser allows.
  void expr(const Node* root) {
    std::vector<const Node*> work{root};
    auto push = [&](const Node* n) {
      if (n != nullptr) work.push_back(n);
    };
    while (!work.empty()) {
      // Stopped, the run is void whatever this walk would have found.
      if (!poll_interrupt().ok()) return;
      const Node* n = work.back();
      work.pop_back();
      if (n == nullptr) continue;
      switch (n->kind) {
        case NodeKind::Name: name(n); break;
        case NodeKind::Literal:
        case NodeKind::TypeName: break;
        case NodeKind::Template:
          // A `$name` in a string is left to the run: text that only looks
          // like one stays text there.
          for (const Node* part : n->list)
            if (part->kind != NodeKind::Name) push(part);
          break;
        case NodeKind::Select:
          push(n->a);
          if (n->sel() == SelKind::NsField) prefix(n->name2, n);
          break;
        case NodeKind::Lambda: lambda(n); break;
        case NodeKind::Do: do_block(n); break;
        case NodeKind::Using: using_block(n); break;
        case NodeKind::Key:
          if (n->key() == KeyKind::Ns) prefix(n->name2, n);
          push(n->a);
          for (const Node* c : n->list) push(c);
          break;
        case NodeKind::Match:
          push(n->a);
          for (const Node* c : n->list) match_case(c);
          break;
        case NodeKind::Update:
          push(n->a);
          for (const Node* c : n->list) update_case(c);
          break;
        case NodeKind::UpdateWith:
        case NodeKind::Mask:
          // The selector names fields of the subject, not bindings.
          push(n->a);
          push(n->c);
          break;
        case NodeKind::As:
        case NodeKind::Is:
          push(n->a);
          type(n->b);
          break;
        case NodeKind::Call:
          push(n->a);
          for (const Node* arg : n->list) {
            if (is_type_node(arg)) type(arg);
            else push(arg);
          }
          break;
        default:
          if (is_type_node(n)) {
            type(n);
            break;
          }
          push(n->c);
          push(n->b);
          push(n->a);
          for (const Node* c : n->list) push(c);
          break;
      }
    }
  }

  void lambda(const Node* n) {
    const std::size_t mark = values_.mark();
    params(n->list);
    expr(n->a);
    values_.release(mark);
  }

  void do_block(const Node* n) {
    const std::size_t values = values_.mark(), types = types_.mark(), namespaces = namespaces_.mark(),
                      modules = modules_.mark();
    declare(n->list);
    for (const Node* item : n->list) declaration(item);
    expr(n->a);
    values_.release(values);
    types_.release(types);
    namespaces_.release(namespaces);
    modules_.release(modules);
  }

  void using_block(const Node* n) {
    const std::size_t mark = values_.mark();
    for (const Node* b : n->list) {
      expr(b->a);
      values_.bind(b->name);
    }
    expr(n->a);
    values_.release(mark);
  }

  void match_case(const Node* c) {
    const std::size_t mark = values_.mark();
    switch (c->case_kind()) {
      case CaseKind::Is:
      case CaseKind::NameIs: type(c->a); break;
      default: expr(c->a); break;
    }
    values_.bind(c->name);
    expr(c->b);
    expr(c->c);
    values_.release(mark);
  }

  void update_case(const Node* c) {
    for (const Node* piece : c->list)
      if (piece->piece() == PieceKind::Dynamic && !known_value(piece->name))
        missing(Unresolved::Kind::Value, piece->name, piece);
    const std::size_t mark = values_.mark();
    values_.bind(c->name);
    expr(c->b);
    expr(c->c);
    values_.release(mark);
  }

  void type(const Node* t) {
    if (t == nullptr) return;
    switch (t->kind) {
      case NodeKind::TypeRef: {
        std::string_view n = t->name;
        bool known = types_.bound(n) || std::find(kTypeNames.begin(), kTypeNames.end(), n) != kTypeNames.end() ||
                     n.find("::") != std::string_view::npos;
        if (!known) missing(Unresolved::Kind::Type, n, t);
        for (const Node* arg : t->list) type(arg);
        return;
      }
      case NodeKind::TypeOptions:
        type(t->a);
        expr(t->b);  // the options are expressions
        return;
      case NodeKind::TypeFunction: {
        for (const Node* p : t->list) type(p->a);
        type(t->a);
        return;
      }
      case NodeKind::TypeObject:
        for (const Node* f : t->list) type(f->a);
        return;
      case NodeKind::TypeLiteral: return;
      default:
        if (!is_type_node(t)) return expr(t);
        type(t->a);
        for (const Node* m : t->list) type(m);
        return;
    }
  }
};

}  // namespace

std::vector<Unresolved> unresolved_references(const SyntaxTree& tree) {
  std::vector<Unresolved> out;
  if (tree.root() != nullptr) Resolver(out).script(tree.root());
  // In the order they stand in the script, the first reported first.
  std::stable_sort(out.begin(), out.end(), [](const Unresolved& a, const Unresolved& b) { return a.offset < b.offset; });
  return out;
}

Status check_references(const std::vector<Unresolved>& unresolved, const Scope& scope) {
  for (const Unresolved& u : unresolved) {
    // The caller's own names: the inputs of a nested run.
    if (u.kind == Unresolved::Kind::Value && scope.find(u.name) != nullptr) continue;
    const char* what = u.kind == Unresolved::Kind::Type ? "type " : u.kind == Unresolved::Kind::Namespace ? "namespace " : "";
    DwError e = parse_error("Unable to resolve reference of " + std::string(what) + "`" + shortened(u.name) + "`");
    e.offset = u.offset;
    return e;
  }
  return {};
}

}  // namespace kolm
