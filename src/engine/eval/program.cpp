#include "eval/program.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "builtins/builtins.hpp"
#include "builtins/registry.hpp"
#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/operators.hpp"
#include "eval/selectors.hpp"
#include "syntax/keywords.hpp"
#include "value/numbers.hpp"

namespace kolm {

namespace {

// The built-ins whose second argument is a function (the collection
// functions the tree evaluator runs itself, and the rest of the ones
// written infix with a lambda).
bool takes_function(std::string_view name) {
  return std::find(kCollectionKeywords.begin(), kCollectionKeywords.end(), name) != kCollectionKeywords.end();
}

bool is_dollar(std::string_view name) { return name == "$" || name == "$$" || name == "$$$"; }

class Compiler {
 public:
  explicit Compiler(Program& p) : p_(p) { p_.info.resize(p_.tree.size()); }

  Status script(const Node* root) {
    p_.functions.emplace_back();
    p_.functions[0].node = root;
    p_.functions[0].body = root->a;
    levels_.push_back({0, 0});
    KOLM_CHECK(header(root->list));
    KOLM_CHECK(expr(root->a));
    p_.functions[0].frame_size = levels_.back().next_slot;
    return {};
  }

 private:
  struct Binding {
    std::string_view name;
    RefKind kind;
    std::uint32_t level;
    std::uint32_t index;
    std::string_view target;  // an imported built-in's own name
    bool declared = false;    // a var or fun, which a built-in's call by the same name passes over
  };
  struct Level {
    std::uint32_t function;
    std::uint32_t next_slot;
  };
  Program& p_;
  std::vector<Binding> bindings_;
  std::vector<Level> levels_;

  NodeInfo& info(const Node* n) { return p_.info[n->id]; }
  std::uint32_t level() const { return static_cast<std::uint32_t>(levels_.size() - 1); }

  std::uint32_t bind_slot(std::string_view name) {
    std::uint32_t slot = levels_.back().next_slot++;
    if (!name.empty()) bindings_.push_back({name, RefKind::Slot, level(), slot, {}});
    return slot;
  }

  // Names a module gives another meaning than the core library does.
  struct ModuleOwnName {
    std::string_view module, name, row;
  };
  static constexpr ModuleOwnName kModuleOwnNames[] = {
      {"dw::core::Binaries", "toHex", "dw::core::Binaries::toHex"},
      {"dw::core::Binaries", "fromHex", "dw::core::Binaries::fromHex"},
  };

  bool declared(std::string_view name) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->name == name) return it->declared;
    return false;
  }

  Ref lookup(std::string_view name) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->name != name) continue;
      Ref r;
      r.kind = it->kind;
      r.depth = static_cast<std::uint16_t>(level() - it->level);
      r.index = it->index;
      r.name = it->target.empty() ? name : it->target;
      return r;
    }
    Ref r;
    r.name = name;
    if (name == "payload") r.kind = RefKind::Payload;
    else if (name == "vars") r.kind = RefKind::Vars;
    else if (is_dollar(name)) r.kind = RefKind::Unbound;
    else if (is_builtin_name(name) || takes_function(name)) r.kind = RefKind::Builtin;
    else if (name.find("::") != std::string_view::npos) r.kind = RefKind::Unbound;  // modules: not yet
    else r.kind = RefKind::Caller;
    return r;
  }

  // header(items): a script's or do block's declarations. Every name is
  // bound before any is compiled: a declaration may use one made after it.
  Status header(std::span<Node* const> items) {
    for (const Node* d : items) {
      switch (d->kind) {
        case NodeKind::Var:
          info(d).slot = bind_slot(d->name);
          bindings_.back().declared = true;
          break;
        case NodeKind::Fun: {
          std::uint32_t fn = new_function(d);
          info(d).function = static_cast<std::int32_t>(fn);
          auto same = std::find_if(bindings_.rbegin(), bindings_.rend(), [&](const Binding& b) {
            return b.name == d->name && b.kind == RefKind::Functions && b.level == level();
          });
          if (same != bindings_.rend()) {
            p_.groups[same->index].push_back(fn);
          } else {
            bindings_.push_back(
                {d->name, RefKind::Functions, level(), static_cast<std::uint32_t>(p_.groups.size()), {}, true});
            p_.groups.push_back({fn});
          }
          break;
        }
        case NodeKind::TypeDecl: bindings_.push_back({d->name, RefKind::TypeValue, level(), 0, {}}); break;
        case NodeKind::Import: {
          // import f as g from m: g is the built-in f, or the module's own f
          // where the module means another function by the name.
          if (d->has(node_flags::Star))
            for (const auto& [module, name, row] : kModuleOwnNames)
              if (module == d->name) bindings_.push_back({name, RefKind::Builtin, level(), 0, row});
          for (const Node* item : d->list) {
            std::string_view target = item->name;
            for (const auto& [module, name, row] : kModuleOwnNames)
              if (module == d->name && name == item->name) target = row;
            std::string_view bound = item->name2.empty() ? item->name : item->name2;
            if (bound != target) bindings_.push_back({bound, RefKind::Builtin, level(), 0, target});
          }
          break;
        }
        default: break;
      }
    }
    for (const Node* d : items) {
      if (d->kind == NodeKind::Var) KOLM_CHECK(expr(d->b));
      else if (d->kind == NodeKind::Fun) KOLM_CHECK(function_body(d, static_cast<std::uint32_t>(info(d).function)));
    }
    return {};
  }

  std::uint32_t new_function(const Node* n) {
    Function f;
    f.node = n;
    f.name = n->kind == NodeKind::Fun ? n->name : std::string_view();
    p_.functions.push_back(std::move(f));
    return static_cast<std::uint32_t>(p_.functions.size() - 1);
  }

  // function_body(n, fn): a lambda's or declared function's parameters and
  // body in a frame of its own; implicit lambdas bind $, $$ and $$$.
  Status function_body(const Node* n, std::uint32_t fn) {
    const std::size_t mark = bindings_.size();
    levels_.push_back({fn, 0});
    std::vector<const Node*> params;
    std::uint32_t required = 0;
    const Node* body = n;
    if (n->kind == NodeKind::Lambda || n->kind == NodeKind::Fun) {
      for (const Node* param : n->list) {
        if (param->b != nullptr) KOLM_CHECK(expr(param->b));
        else ++required;
        info(param).slot = bind_slot(param->name);
        params.push_back(param);
      }
      body = n->kind == NodeKind::Lambda ? n->a : n->b;
    } else {
      for (std::string_view d : {"$", "$$", "$$$"}) bind_slot(d);
    }
    KOLM_CHECK(expr(body));
    mark_taken(body);
    Function& f = p_.functions[fn];
    f.arity = params.empty() && body == n ? 3 : static_cast<std::uint32_t>(params.size());
    f.required = body == n ? 0 : required;
    f.typed = std::any_of(params.begin(), params.end(), [](const Node* p) { return p->a != nullptr; });
    f.implicit = body == n;
    f.params = std::move(params);
    f.body = body;
    f.frame_size = levels_.back().next_slot;
    levels_.pop_back();
    bindings_.resize(mark);
    return {};
  }

  // mark_taken(n): in the tail of a body, `p + e`, `p - e` and `p ++ e`
  // where p is a parameter of the body's own frame that e never names: the
  // value of p is used up there, so it is taken from its slot and may grow
  // in place (a reduce's accumulator).
  void mark_taken(const Node* n) {
    if (n == nullptr) return;
    if (n->kind == NodeKind::If) {
      mark_taken(n->b);
      mark_taken(n->c);
      return;
    }
    if (n->kind != NodeKind::Binary || (n->op() != Op::Add && n->op() != Op::Sub && n->op() != Op::Concat)) return;
    const Node* left = n->a;
    if (left->kind != NodeKind::Name || info(left).ref.kind != RefKind::Slot || info(left).ref.depth != 0) return;
    if (names(n->b, left->name)) return;
    info(n).takes_left = true;
  }
  // names(n, name): n reads the name anywhere (a `$` name: any `$` name).
  static bool names(const Node* root, std::string_view name) {
    std::vector<const Node*> work{root};
    while (!work.empty()) {
      const Node* n = work.back();
      work.pop_back();
      if (n == nullptr) continue;
      if (n->kind == NodeKind::Name && (n->name == name || (is_dollar(name) && is_dollar(n->name)))) return true;
      if (n->kind == NodeKind::Template || n->kind == NodeKind::PathPiece) {
        if (n->name == name) return true;
      }
      for (const Node* c : {n->a, n->b, n->c}) work.push_back(c);
      for (const Node* c : n->list) work.push_back(c);
    }
    return false;
  }

  // reads_dollar(n): n reads `$`, `$$` or `$$$` of its own (not inside a
  // lambda or another implicit lambda), so as a function argument it is
  // an implicit lambda.
  bool reads_dollar(const Node* root) const {
    std::vector<const Node*> work{root};
    while (!work.empty()) {
      const Node* n = work.back();
      work.pop_back();
      if (n == nullptr || n->kind == NodeKind::Lambda) continue;
      // An outer `$` is hidden: the argument's own lambda binds it.
      if (n->kind == NodeKind::Name && is_dollar(n->name)) return true;
      if (n->kind == NodeKind::FilterSel) {
        work.push_back(n->a);
        continue;
      }
      if (n->kind == NodeKind::Call && n->a->kind == NodeKind::Name && takes_function(n->a->name)) {
        if (!n->list.empty()) work.push_back(n->list[0]);
        continue;
      }
      for (const Node* c : {n->a, n->b, n->c}) work.push_back(c);
      for (const Node* c : n->list) work.push_back(c);
    }
    return false;
  }

  Status implicit(const Node* arg) {
    std::uint32_t fn = new_function(arg);
    info(arg).function = static_cast<std::int32_t>(fn);
    return function_body(arg, fn);
  }

  Status expr(const Node* n) {
    if (n == nullptr) return {};
    KOLM_CHECK(check_stack("compiling the script"));
    switch (n->kind) {
      case NodeKind::Name: info(n).ref = lookup(n->name); return {};
      case NodeKind::Lambda: {
        std::uint32_t fn = new_function(n);
        info(n).function = static_cast<std::int32_t>(fn);
        return function_body(n, fn);
      }
      case NodeKind::Do: {
        const std::size_t mark = bindings_.size();
        KOLM_CHECK(header(n->list));
        KOLM_CHECK(expr(n->a));
        bindings_.resize(mark);
        return {};
      }
      case NodeKind::Using: {
        const std::size_t mark = bindings_.size();
        for (const Node* b : n->list) {
          KOLM_CHECK(expr(b->a));
          info(b).slot = bind_slot(b->name);
        }
        KOLM_CHECK(expr(n->a));
        bindings_.resize(mark);
        return {};
      }
      case NodeKind::Match: {
        KOLM_CHECK(expr(n->a));
        for (const Node* c : n->list) {
          const std::size_t mark = bindings_.size();
          if (c->case_kind() != CaseKind::Is && c->case_kind() != CaseKind::NameIs) KOLM_CHECK(expr(c->a));
          info(c).slot = bind_slot(c->name);
          KOLM_CHECK(expr(c->b));
          KOLM_CHECK(expr(c->c));
          bindings_.resize(mark);
        }
        return {};
      }
      case NodeKind::FilterSel:
        KOLM_CHECK(expr(n->a));
        return implicit(n->b);
      case NodeKind::Call: {
        KOLM_CHECK(expr(n->a));
        // A call of a built-in's name that a built-in takes (that many
        // arguments) is the built-in's where a fun of the name is declared,
        // and where a var of the name holds no function; a parameter of the
        // name is the parameter.
        if (n->a->kind == NodeKind::Name && declared(n->a->name)) {
          if (const BuiltinEntry* row = find_builtin(n->a->name, n->list.size())) {
            if (info(n->a).ref.kind == RefKind::Functions) {
              info(n->a).ref = Ref{RefKind::Builtin, 0, 0, n->a->name};
            } else {
              info(n).row = row;
              info(n).form = CallForm::VarOrBuiltin;
            }
          }
        }
        const bool builtin = n->a->kind == NodeKind::Name && info(n->a).ref.kind == RefKind::Builtin;
        if (builtin) info(n).row = find_builtin(info(n->a).ref.name, n->list.size());
        for (std::size_t i = 0; i < n->list.size(); ++i) {
          const Node* arg = n->list[i];
          if (builtin && implicit_lambda_position(info(n->a).ref.name, i) && arg->kind != NodeKind::Lambda &&
              reads_dollar(arg))
            KOLM_CHECK(implicit(arg));
          else
            KOLM_CHECK(expr(arg));
        }
        if (builtin && n->list.size() == 1) {
          const Node* arg = n->list[0];
          const std::string_view name = info(n->a).ref.name;
          if (name == "sum" && arg->kind == NodeKind::Call && arg->list.size() == 2 &&
              arg->a->kind == NodeKind::Name && info(arg->a).ref.kind == RefKind::Builtin &&
              info(arg->a).ref.name == "map")
            info(n).form = CallForm::SumOfMap;
          else if (name == "sizeOf" && arg->kind == NodeKind::Binary && arg->op() == Op::To)
            info(n).form = CallForm::SizeOfRange;
        }
        return {};
      }
      case NodeKind::Select:
        if (auto seg = step(n)) {
          info(n).slot = static_cast<std::uint32_t>(p_.steps.size());
          info(n).plain_step = plain_field_steps(std::span(&*seg, 1), PathCollapse::Last);
          p_.steps.push_back(std::move(*seg));
        }
        [[fallthrough]];
      case NodeKind::Index:
      case NodeKind::Slice:
        if (n->a != nullptr && (n->a->kind == NodeKind::Select || n->a->kind == NodeKind::Index))
          info(n->a).inner_step = true;
        break;
      case NodeKind::As:
      case NodeKind::Is:
        // The type is text for the type check; its options are expressions.
        KOLM_CHECK(expr(n->a));
        if (n->b != nullptr && n->b->kind == NodeKind::TypeOptions) KOLM_CHECK(expr(n->b->b));
        return {};
      case NodeKind::Update:
        KOLM_CHECK(expr(n->a));
        for (const Node* c : n->list) {
          // A path's `$(name)` reads the scope around the case, not its binding.
          for (const Node* piece : c->list) {
            if (piece->piece() == PieceKind::Dynamic) {
              info(piece).ref = lookup(piece->name);
              continue;
            }
            auto segments = parse_path_segments(p_.tree.text(piece->span));
            if (!segments.ok() || segments.value().size() != 1) continue;  // refused when run
            info(piece).step = static_cast<std::int32_t>(p_.steps.size());
            p_.steps.push_back(std::move(segments).value()[0]);
          }
          const std::size_t mark = bindings_.size();
          info(c).slot = bind_slot(c->name);
          KOLM_CHECK(expr(c->b));
          KOLM_CHECK(expr(c->c));
          bindings_.resize(mark);
        }
        return {};
      default: break;
    }
    for (const Node* c : {n->a, n->b, n->c}) KOLM_CHECK(expr(c));
    for (const Node* c : n->list) KOLM_CHECK(expr(c));
    if (n->kind == NodeKind::Select) field_path(n);
    fold(n);
    return {};
  }

  // field_path(n): a selector of plain field steps from a name, `o.a.b`,
  // noted as one walk (its base's run, one step longer).
  void field_path(const Node* n) {
    const NodeInfo& i = info(n);
    if (!i.plain_step || n->sel() == SelKind::NsField) return;
    FieldPath path;
    if (n->a->kind == NodeKind::Name) {
      path.root = n->a;
    } else if (n->a->kind == NodeKind::Select && info(n->a).path >= 0) {
      path = p_.paths[static_cast<std::size_t>(info(n->a).path)];
    } else {
      return;
    }
    path.steps.push_back(p_.steps[i.slot]);
    if (!plain_field_steps(path.steps, PathCollapse::Last)) return;
    info(n).path = static_cast<std::int32_t>(p_.paths.size());
    p_.paths.push_back(std::move(path));
  }

  // step(n): a selector's step; nothing for one not run yet (namespaced).
  static std::optional<PathSegment> step(const Node* n) {
    const bool presence = n->has(node_flags::Presence), non_null = n->has(node_flags::NonNull);
    std::string name(n->name);
    switch (n->sel()) {
      case SelKind::Field: return PathSegment::field(name, presence, non_null);
      case SelKind::Multi: return PathSegment::field("*" + name, presence, non_null);
      case SelKind::Attribute: return PathSegment::field("@" + name, presence, non_null);
      case SelKind::Attributes: return PathSegment::field("@", presence, non_null);
      case SelKind::Namespace: return PathSegment::field("#", presence, non_null);
      case SelKind::Pairs: return PathSegment::key_value(name, presence, non_null);
      case SelKind::Descendants: return PathSegment::descendants(name, false, false, presence, non_null);
      case SelKind::DescendantsMulti: return PathSegment::descendants(name, true, false, presence, non_null);
      case SelKind::DescendantsAll: return PathSegment::descendants(std::nullopt, false, false, presence, non_null);
      case SelKind::Metadata: return PathSegment::metadata(name);
      default: return std::nullopt;
    }
  }

  // constant(n): the value of a node that reads no name, when known.
  const Value* constant(const Node* n) {
    if (n == nullptr) return nullptr;
    if (n->kind == NodeKind::Literal) return &n->value;
    const NodeInfo& i = info(n);
    return i.constant >= 0 ? &p_.constants[static_cast<std::size_t>(i.constant)] : nullptr;
  }

  // fold(n): arithmetic, comparison and concatenation of constants, and
  // arrays of them, computed once. A failing one is left to the run, which
  // reports it where it stands; ranges are left too (they may be large).
  void fold(const Node* n) {
    std::optional<Value> v;
    if (n->kind == NodeKind::Binary) {
      const Value* l = constant(n->a);
      const Value* r = constant(n->b);
      switch (n->op()) {
        case Op::To:
        case Op::And:
        case Op::Or:
        case Op::Default:
        case Op::OrElse:
        case Op::OrElseTry: return;
        default: break;
      }
      if (l == nullptr || r == nullptr) return;
      auto result = binary_operation(n->op(), *l, *r);
      if (result.ok()) v = std::move(result).value();
    } else if (n->kind == NodeKind::Unary) {
      const Value* x = constant(n->a);
      if (x == nullptr) return;
      auto result = unary_operation(n->unary(), *x);
      if (result.ok()) v = std::move(result).value();
    } else if (n->kind == NodeKind::Array) {
      Array items;
      for (const Node* item : n->list) {
        const Value* x = constant(item);
        if (x == nullptr) return;
        items.push_back(*x);
      }
      v = Value::array(std::move(items));
    }
    if (!v) return;
    info(n).constant = static_cast<std::int32_t>(p_.constants.size());
    p_.constants.push_back(std::move(*v));
  }
};

}  // namespace

bool implicit_lambda_position(std::string_view name, std::size_t i) { return i == 1 && takes_function(name); }

Result<Value> binary_operation(Op op, const Value& l, const Value& r) {
  switch (op) {
    case Op::Add: return evaluate_additive(l, "+", r);
    case Op::Sub: return evaluate_additive(l, "-", r);
    case Op::Concat: return evaluate_additive(l, "++", r);
    case Op::Remove: return evaluate_additive(l, "--", r);
    case Op::Mul: return evaluate_multiplicative(l, "*", r);
    case Op::Div: return evaluate_multiplicative(l, "/", r);
    case Op::Eq: return evaluate_comparison(l, "==", r);
    case Op::Ne: return evaluate_comparison(l, "!=", r);
    case Op::Lt: return evaluate_comparison(l, "<", r);
    case Op::Gt: return evaluate_comparison(l, ">", r);
    case Op::Le: return evaluate_comparison(l, "<=", r);
    case Op::Ge: return evaluate_comparison(l, ">=", r);
    case Op::Shr: return evaluate_shift(l, ">>", r);
    case Op::Shl: return evaluate_shift(l, "<<", r);
    case Op::To: return evaluate_range(l, r);
    case Op::Mod: return evaluate_binary_builtin("mod", l, r);
    case Op::Pow: return evaluate_binary_builtin("pow", l, r);
    case Op::Matches: return evaluate_matches(l, r);
    default: return unsupported("this operator is not in the tree evaluator yet");
  }
}

Result<Value> unary_operation(UnaryOp op, const Value& v) {
  if (op != UnaryOp::Neg) return Value::boolean(!truthy(v));
  double x = KOLM_TRY(number_value(v));
  return number_result(-x);
}

Result<std::shared_ptr<const Program>> compile_program(SyntaxTree tree) {
  auto program = std::make_shared<Program>(std::move(tree));
  if (program->tree.root() == nullptr) return parse_error("empty script");
  KOLM_CHECK(Compiler(*program).script(program->tree.root()));
  program->unresolved = unresolved_references(program->tree);
  return std::shared_ptr<const Program>(std::move(program));
}

}  // namespace kolm
