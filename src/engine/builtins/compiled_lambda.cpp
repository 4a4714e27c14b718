#include "builtins/compiled_lambda.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <utility>

#include "builtins/builtins.hpp"
#include "builtins/walks.hpp"
#include "builtins/lambda.hpp"
#include "builtins/registry.hpp"
#include "core/interrupt.hpp"
#include "eval/construction.hpp"
#include "eval/functions.hpp"
#include "eval/literals.hpp"
#include "eval/node.hpp"
#include "eval/operators.hpp"
#include "eval/selectors.hpp"
#include "syntax/keywords.hpp"
#include "syntax/text.hpp"
#include "value/dates.hpp"
#include "value/limits.hpp"
#include "value/text.hpp"

namespace kolm {

struct CompiledBody::Expr {
  enum class Op : std::uint8_t {
    Const, Slot, PayloadPath, Not, And, Or, If, Default, Comparison, Additive, Multiplicative, Call, Object,
    Array, Collection, Index, Postfix, Outer, Template,
  };
  struct Entry {
    std::string key;          // a plain key
    int key_kid = -1;         // or the kid that computes it
    int value_kid = -1;
    int condition_kid = -1;   // `(...) if condition`
  };

  Op op = Op::Const;
  std::uint8_t level = 0;  // Slot: lambda levels out from the innermost
  std::uint8_t slot = 0;   // Slot: the parameter; Outer: the outer name
  bool negate = false;
  bool plain_steps = false;  // segments: plain_field_steps
  // Comparison: `path == "text"` or `!=` (either way round), kids[text_kid]
  // the text and the other kid a Slot or PayloadPath of plain field steps.
  std::int8_t text_kid = -1;
  // Additive, Multiplicative: every link is + - * or /, so that numbers read
  // in place may be folded without values (see fold).
  bool arithmetic = false;
  // Call: `sum(xs map (x) -> ...)`, summed as mapped (see sum_of_mapped).
  bool sums_mapped = false;
  PathCollapse collapse = PathCollapse::Last;  // Slot, PayloadPath
  Value constant;
  std::vector<PathSegment> segments;  // Slot, PayloadPath
  std::vector<std::string_view> ops;  // chains: the operator of each link
  std::vector<Expr> kids;
  std::vector<Entry> entries;          // Object, Array (value_kid and condition_kid)
  ValueBuiltin fn;                     // Call
  std::vector<BinaryBuiltin> infix;    // Collection: per link, a function written infix (else null)
  std::vector<TemplatePart> parts;     // Template: texts and code (code: the next kid)
};

namespace {

using Expr = CompiledBody::Expr;
using Op = Expr::Op;

// Deeper bodies are left to the general path, which checks its stack.
constexpr int kMaxDepth = 48;

struct Level {
  const ParsedLambda* lambda;
  std::size_t bound;  // values the family binds: 2, or 3 for entries
};

class Compiler {
 public:
  Compiler(std::vector<std::string_view>& builtins, std::vector<std::string_view>& outer)
      : builtins_(builtins), outer_(outer) {}

  bool lambda(const ParsedLambda& lambda, std::size_t bound, Expr& out) {
    for (const LambdaParam& p : lambda.params)
      if (!is_plain_binding_name(p.name) || p.default_text) return false;
    const Node* body = node_of(nullptr, lambda.body);
    if (body == nullptr) return false;
    levels_.push_back({&lambda, bound});
    bool ok = compile(body, out);
    levels_.pop_back();
    return ok;
  }

 private:
  // The lambda level and slot a name is bound to, innermost first, as the
  // scope a body runs in finds it: the parameters, then $$$, $$, $.
  bool resolve(std::string_view name, std::uint8_t& level, std::uint8_t& slot) const {
    for (std::size_t up = 0; up < levels_.size(); ++up) {
      const Level& l = levels_[levels_.size() - 1 - up];
      const std::size_t named = std::min(l.lambda->params.size(), l.bound);
      int found = -1;
      for (std::size_t i = named; i-- > 0 && found < 0;)
        if (l.lambda->params[i].name == name) found = static_cast<int>(i);
      if (found < 0 && name == "$$$" && l.bound == 3) found = 2;
      if (found < 0 && name == "$$") found = 1;
      if (found < 0 && name == "$") found = 0;
      if (found >= 0) {
        level = static_cast<std::uint8_t>(up);
        slot = static_cast<std::uint8_t>(found);
        return true;
      }
    }
    return false;
  }

  bool names_parameter(std::string_view name) const {
    std::uint8_t level = 0;
    std::uint8_t slot = 0;
    return resolve(name, level, slot);
  }

  // A name and its path: a parameter of a lambda level, else a binding of
  // the scope around the lambda, which each preparation looks up once.
  bool local_path(const LocalPath& local, PathCollapse collapse, Expr& out) {
    if (local.segments) {
      if (!local.segments->ok()) return false;
      out.segments = local.segments->value();
    }
    out.collapse = collapse;
    if (resolve(local.base, out.level, out.slot)) {
      out.op = Op::Slot;
      return true;
    }
    if (!is_identifier(local.base)) return false;
    auto known = std::find(outer_.begin(), outer_.end(), local.base);
    if (known == outer_.end()) {
      if (outer_.size() >= 255) return false;
      known = outer_.insert(outer_.end(), local.base);
    }
    out.op = Op::Outer;
    out.slot = static_cast<std::uint8_t>(known - outer_.begin());
    return true;
  }

  bool kid(const Node& d, std::size_t slot, std::string_view text, Expr& out) {
    if (text.data() == nullptr || trim(text).empty()) return false;
    return compile(operand_node(d, slot, text), out);
  }

  bool linked(NodeLink& link, std::string_view text, Expr& out) {
    return compile(node_of(&link, text), out);
  }

  bool chain(const Node& d, Expr& out) {
    out.kids.resize(d.chain.size() + 1);
    if (!kid(d, kFirstLink, d.chain[0].left, out.kids[0])) return false;
    for (std::size_t k = 0; k < d.chain.size(); ++k) {
      out.ops.push_back(d.chain[k].op);
      if (!kid(d, kFirstLink + k + 1, d.chain[k].right, out.kids[k + 1])) return false;
    }
    return true;
  }

  static bool arithmetic_links(const Expr& e) {
    return std::all_of(e.ops.begin(), e.ops.end(), [](std::string_view op) {
      return op.size() == 1 && (op[0] == '+' || op[0] == '-' || op[0] == '*' || op[0] == '/');
    });
  }

  static std::int8_t text_test_kid(const Expr& e) {
    if (e.ops.size() != 1 || (e.ops[0] != "==" && e.ops[0] != "!=")) return -1;
    for (std::int8_t k = 0; k < 2; ++k) {
      const Expr& text = e.kids[k];
      const Expr& path = e.kids[1 - k];
      if (text.op == Op::Const && text.constant.is_string() && (path.op == Op::Slot || path.op == Op::PayloadPath) &&
          path.plain_steps && !path.segments.empty())
        return k;
    }
    return -1;
  }

  bool terms(const Node& d, Expr& out) {
    if (d.terms.empty()) return false;
    out.kids.resize(d.terms.size());
    for (std::size_t k = 0; k < d.terms.size(); ++k)
      if (!kid(d, kFirstLink + k, d.terms[k], out.kids[k])) return false;
    return true;
  }

  bool call(const Node& d, Expr& out) {
    const CallParts& parts = *d.call;
    // A parameter of that name would be looked at before the built-in.
    if (names_parameter(parts.name)) return false;
    auto fn = value_builtin(parts.name, parts.args.size());
    if (!fn) return false;
    NodeLink* links = call_arg_links(d);
    out.kids.resize(parts.args.size());
    for (std::size_t i = 0; i < parts.args.size(); ++i) {
      const Node* arg = node_of(&links[i], parts.args[i]);
      if (fn->counts_ranges && (arg == nullptr || arg->form == Form::Range)) return false;
      if (!compile(arg, out.kids[i])) return false;
    }
    out.op = Op::Call;
    out.fn = *fn;
    if (parts.name == "sum" && out.kids.size() == 1) {
      const Expr& arg = out.kids[0];
      out.sums_mapped = arg.op == Op::Collection && arg.ops.size() == 1 && arg.ops[0] == "map" && arg.infix[0] == nullptr;
    }
    builtins_.push_back(parts.name);
    return true;
  }

  // `xs map (x) -> ...` and `filter`, and the two-argument functions
  // written infix (`s startsWith "a"`), a link at a time.
  bool collection(const Node& d, Expr& out) {
    out.op = Op::Collection;
    out.kids.resize(d.chain.size() + 1);
    out.infix.assign(d.chain.size(), nullptr);
    if (!kid(d, kFirstLink, d.chain[0].left, out.kids[0])) return false;
    for (std::size_t k = 0; k < d.chain.size(); ++k) {
      std::string_view op = d.chain[k].op;
      auto listed = [&](const auto& words) { return std::find(words.begin(), words.end(), op) != words.end(); };
      if (!listed(kCollectionKeywords) && listed(kInfixFunctionNames) && op != "splitAt") {
        out.infix[k] = binary_builtin(op);
        out.ops.push_back(op);
        if (out.infix[k] == nullptr || !kid(d, kFirstLink + k + 1, d.chain[k].right, out.kids[k + 1])) return false;
        continue;
      }
      if (op != "map" && op != "filter") return false;
      const ParsedLambda& inner = lambdas_.emplace_back(parse_lambda(d.chain[k].right));
      // A text with no parameters and no `$` is a function value, not a body.
      if (inner.params.empty() && d.chain[k].right.find('$') == std::string_view::npos) return false;
      if (inner.params.size() >= 2 && inner.params[0].name == inner.params[1].name) return false;
      out.ops.push_back(op);
      if (!lambda(inner, 2, out.kids[k + 1])) return false;
    }
    return true;
  }

  bool object(const Node& d, Expr& out, bool array) {
    out.op = array ? Op::Array : Op::Object;
    for (const LiteralEntry& plan : *d.entries) {
      if (plan.kind == LiteralEntry::Kind::Last) break;
      Expr::Entry entry;
      if (plan.condition) {
        entry.condition_kid = static_cast<int>(out.kids.size());
        if (!linked(plan.condition_node, *plan.condition, out.kids.emplace_back())) return false;
      }
      if (array != (plan.kind == LiteralEntry::Kind::Plain)) return false;
      if (!array) {
        if (plan.plain_key) {
          entry.key = *plan.plain_key;
        } else if (plan.key_plan && plan.key_plan->code.data() != nullptr) {
          entry.key_kid = static_cast<int>(out.kids.size());
          if (!linked(plan.key_plan->node, plan.key_plan->code, out.kids.emplace_back())) return false;
        } else {
          return false;
        }
      }
      entry.value_kid = static_cast<int>(out.kids.size());
      if (!linked(plan.value_node, plan.text, out.kids.emplace_back())) return false;
      out.entries.push_back(std::move(entry));
    }
    return true;
  }

  // `base[i]`: the base read as a path without collapsing its last step,
  // as the evaluator reads it; bracket selectors and ranges are left out.
  bool index(const Node& d, Expr& out) {
    const std::string_view inside = d.b;
    if (d.range || (inside.size() >= 3 && inside[1] == '(' && inside.back() == ')')) return false;
    out.op = Op::Index;
    out.kids.resize(2);
    Expr& base = out.kids[0];
    if (d.path) {
      if (!d.path->ok()) return false;
      base.op = Op::PayloadPath;
      base.segments = d.path->value();
      base.collapse = PathCollapse::None;
    } else if (!d.local) {
      return false;
    } else if (is_identifier(d.local->base) || d.local->base.starts_with('$')) {
      if (!local_path(*d.local, PathCollapse::None, base)) return false;
    } else if (!kid(d, 0, d.a, base)) {
      return false;
    }
    return kid(d, 1, d.b, out.kids[1]);
  }

  bool compile(const Node* node, Expr& out) {
    if (node == nullptr || depth_ >= kMaxDepth) return false;
    ++depth_;
    bool ok = compile_form(*node, out);
    --depth_;
    if (ok && !out.segments.empty())
      out.plain_steps = plain_field_steps(out.segments, out.op == Op::Postfix ? PathCollapse::Every : out.collapse);
    return ok;
  }

  bool compile_form(const Node& d, Expr& out) {
    switch (d.form) {
      case Form::Literal:
        out.op = Op::Const;
        out.constant = d.literal;
        return true;
      case Form::Name:
        return d.local && local_path(*d.local, PathCollapse::Last, out);
      case Form::PayloadPath:
        if (!d.path || !d.path->ok()) return false;
        out.op = Op::PayloadPath;
        out.segments = d.path->value();
        return true;
      case Form::Not:
        out.op = Op::Not;
        out.negate = d.negate;
        out.kids.resize(1);
        return kid(d, 0, d.a, out.kids[0]);
      case Form::If:
        out.op = Op::If;
        out.kids.resize(3);
        return kid(d, 0, d.a, out.kids[0]) && kid(d, 1, d.b, out.kids[1]) && kid(d, 2, d.c, out.kids[2]);
      case Form::And:
      case Form::Or:
      case Form::Default:
        out.op = d.form == Form::And ? Op::And : d.form == Form::Or ? Op::Or : Op::Default;
        return terms(d, out);
      case Form::Comparison:
        out.op = Op::Comparison;
        if (!chain(d, out)) return false;
        out.text_kid = text_test_kid(out);
        return true;
      case Form::Additive:
        // A first `--` reads its left side as an index base.
        if (d.chain.empty() || d.chain[0].op == "--") return false;
        out.op = Op::Additive;
        if (!chain(d, out)) return false;
        out.arithmetic = arithmetic_links(out);
        return true;
      case Form::Multiplicative:
        if (d.chain.empty()) return false;
        out.op = Op::Multiplicative;
        if (!chain(d, out)) return false;
        out.arithmetic = arithmetic_links(out);
        return true;
      case Form::Call:
        return d.call && call(d, out);
      case Form::CollectionOp:
        return !d.chain.empty() && collection(d, out);
      case Form::Object:
        return d.entries && object(d, out, false);
      case Form::Array:
        return d.entries && object(d, out, true);
      case Form::String: {
        // A template of texts and `$(code)` only; `$name` pieces read the scope.
        auto parts = d.string ? simple_template_parts(*d.string) : std::nullopt;
        if (!parts) return false;
        out.op = Op::Template;
        out.parts = std::move(*parts);
        for (const TemplatePart& part : out.parts)
          if (part.node != nullptr && !linked(*part.node, part.code, out.kids.emplace_back())) return false;
        return true;
      }
      case Form::Index:
        return index(d, out);
      case Form::Postfix:
        // `base.path` after a bracket: every step collapses.
        if (!d.path || !d.path->ok()) return false;
        out.op = Op::Postfix;
        out.segments = d.path->value();
        out.kids.resize(1);
        return kid(d, 0, d.a, out.kids[0]);
      default:
        return false;
    }
  }

  std::vector<std::string_view>& builtins_;
  std::vector<std::string_view>& outer_;
  std::vector<Level> levels_;
  std::deque<ParsedLambda> lambdas_;  // the inner lambdas' parameters, while compiling
  int depth_ = 0;
};

// ---- evaluation ----

bool run(const Expr& e, const LambdaFrame& frame, const Value& payload, Value& out);

template <typename T>
bool take(Result<T>&& r, T& out) {
  if (!r.ok()) return false;
  out = std::move(r).value();
  return true;
}

// path_steps(base, e, collapse, out): e's steps from base.
bool path_steps(const Value& base, const Expr& e, PathCollapse collapse, Value& out) {
  if (e.plain_steps && walk_plain_fields(base, e.segments, collapse, out)) return true;
  return take(apply_path_segments(base, e.segments, collapse), out);
}

// frame_of(e, frame): the frame of the lambda whose parameter a Slot reads.
const LambdaFrame& frame_of(const Expr& e, const LambdaFrame& frame) {
  const LambdaFrame* f = &frame;
  for (std::uint8_t up = e.level; up > 0; --up) f = f->outer;
  return *f;
}

// slot_base(e, frame, made): the value a Slot or Outer stands for (made
// holds one made for the call), or nullptr.
const Value* slot_base(const Expr& e, const LambdaFrame& frame, Value& made) {
  if (e.op == Op::Outer) return frame.outer_values != nullptr ? &frame.outer_values[e.slot] : nullptr;
  const LambdaFrame& f = frame_of(e, frame);
  if (f.lazy_index == e.slot) {
    made = Value::number(std::to_string(f.index));
    return &made;
  }
  return f.slots[e.slot];
}

bool slot_value(const Expr& e, const LambdaFrame& frame, const Value& payload, Value& out) {
  (void)payload;
  Value made;
  const Value* base = slot_base(e, frame, made);
  if (base == nullptr) return false;
  if (e.segments.empty()) {
    out = *base;
    return true;
  }
  return path_steps(*base, e, e.collapse, out);
}

bool fold_in_place(const Expr& e, const LambdaFrame& frame, const Value& payload, double& acc);

// field_names(e): the names of e's field steps.
FieldNames field_names(const Expr& e) { return FieldNames(std::span<const PathSegment>(e.segments), &PathSegment::name); }

// unread_path_base(kid, frame, payload): for a kid that is a path of plain
// field steps, its base when that is outside data not read yet; else null.
const Value* unread_path_base(const Expr& kid, const LambdaFrame& frame, const Value& payload) {
  if ((kid.op != Op::Slot && kid.op != Op::PayloadPath) || !kid.plain_steps || kid.segments.empty()) return nullptr;
  if (kid.op == Op::PayloadPath) return payload.unread() ? &payload : nullptr;
  // A slot's base is a value the frame holds (the index, made per call, is
  // never outside data).
  const LambdaFrame& f = frame_of(kid, frame);
  if (f.lazy_index == kid.slot) return nullptr;
  const Value* base = f.slots[kid.slot];
  return base != nullptr && base->unread() ? base : nullptr;
}

// number_in_place(kid, frame, payload, x): a kid that is a number constant,
// a number the frame holds (a parameter, the index), a field of outside
// data not read yet holding a number, or arithmetic on such kids, read
// without making a value; false for any other kid (which is left
// unevaluated).
bool number_in_place(const Expr& kid, const LambdaFrame& frame, const Value& payload, double& x) {
  if (kid.arithmetic) return fold_in_place(kid, frame, payload, x);
  const Value* held = nullptr;
  if (kid.op == Op::Const) {
    held = &kid.constant;
  } else if ((kid.op == Op::Slot || kid.op == Op::Outer) && kid.segments.empty()) {
    if (kid.op == Op::Outer) {
      held = frame.outer_values != nullptr ? &frame.outer_values[kid.slot] : nullptr;
    } else if (const LambdaFrame& f = frame_of(kid, frame); f.lazy_index == kid.slot) {
      x = static_cast<double>(f.index);
      return true;
    } else {
      held = f.slots[kid.slot];
    }
  }
  if (held != nullptr) {
    auto d = held->number_double();
    if (!d) return false;
    x = *d;
    return true;
  }
  const Value* base = unread_path_base(kid, frame, payload);
  if (base == nullptr) return false;
  auto d = base->unread_fields_number(field_names(kid));
  if (!d) return false;
  x = *d;
  return true;
}

// text_in_place(kid, frame, payload): the text of a kid that is a field of
// outside data not read yet, where it lies; nothing for any other kid.
std::optional<std::string_view> text_in_place(const Expr& kid, const LambdaFrame& frame, const Value& payload) {
  const Value* base = unread_path_base(kid, frame, payload);
  if (base == nullptr) return std::nullopt;
  return base->unread_fields_text(field_names(kid));
}

// fold_in_place(e, frame, payload, acc): numbers of outside data and
// constants folded as doubles, as each link folds two finite numbers; false
// where a kid is anything else, a division is by zero or a result is not
// finite (the general fold then gives the value or the error).
bool fold_in_place(const Expr& e, const LambdaFrame& frame, const Value& payload, double& acc) {
  if (!number_in_place(e.kids[0], frame, payload, acc)) return false;
  for (std::size_t k = 0; k < e.ops.size(); ++k) {
    double right;
    if (!number_in_place(e.kids[k + 1], frame, payload, right)) return false;
    const char op = e.ops[k][0];
    if (op == '/' && right == 0) return false;
    acc = op == '+' ? acc + right : op == '-' ? acc - right : op == '*' ? acc * right : acc / right;
    if (!std::isfinite(acc)) return false;
  }
  return true;
}

// The general evaluator's fold of `a + b ++ c` and `a * b / c`; without a
// value per operand where every operand is read in place.
bool fold(const Expr& e, const LambdaFrame& frame, const Value& payload, Value& out) {
  if (double acc; e.arithmetic && fold_in_place(e, frame, payload, acc)) {
    out = Value::number_of(acc);
    return true;
  }
  const bool additive = e.op == Op::Additive;
  Value acc;
  if (!run(e.kids[0], frame, payload, acc)) return false;
  // Room for a few more pieces at once: a label is built piece by piece.
  auto append = [](std::string& text, std::string_view piece) {
    const std::size_t needed = text.size() + piece.size();
    if (needed > text.capacity()) text.reserve(std::max(needed + 32, 2 * text.capacity()));
    text += piece;
  };
  for (std::size_t k = 0; k < e.ops.size(); ++k) {
    const std::string_view op = e.ops[k];
    // A text of outside data appended to a text nothing else holds, from
    // where it lies.
    if (std::string* text = additive && op == "++" ? acc.unshared_str() : nullptr) {
      if (auto piece = text_in_place(e.kids[k + 1], frame, payload);
          piece && check_text_size("concatenated string", text->size() + piece->size()).ok()) {
        append(*text, *piece);
        continue;
      }
    }
    Value right;
    if (!run(e.kids[k + 1], frame, payload, right)) return false;
    if (additive && op == "++" && !concatenate_temporals(acc, right)) {
      if (!check_concat_size(acc, right).ok()) return false;
      if (std::string* text = right.is_string() ? acc.unshared_str() : nullptr) {
        append(*text, right.str());
        continue;
      }
    }
    if (!take(additive ? evaluate_additive_owned(std::move(acc), op, right) : evaluate_multiplicative(acc, op, right),
              acc))
      return false;
  }
  out = std::move(acc);
  return true;
}

// inner_frame(frame): the frame of a lambda written inside, its element and
// index set per item.
LambdaFrame inner_frame(const LambdaFrame& frame) {
  LambdaFrame inner;
  inner.outer = &frame;
  inner.outer_values = frame.outer_values;
  inner.lazy_index = 1;
  return inner;
}

// sum_of_mapped(e, frame, payload, total): a Call that sums_mapped
// (`sum(xs map (x) -> ...)`), added up as the items are mapped, with no
// array of the mapped values; false unless every mapped value is a finite
// number and so is the total (the general path then gives the value or
// the error).
bool sum_of_mapped(const Expr& e, const LambdaFrame& frame, const Value& payload, double& total) {
  const Expr& chain = e.kids[0];
  Value xs;
  if (!run(chain.kids[0], frame, payload, xs) || !xs.is_array()) return false;
  const Expr& body = chain.kids[1];
  LambdaFrame inner = inner_frame(frame);
  total = 0;
  const bool done = each_item(xs, [](std::size_t) {}, [&](const Value& item, std::size_t i) {
    if (!poll_interrupt().ok()) return false;
    inner.slots[0] = &item;
    inner.index = i;
    double x;
    if (!number_in_place(body, inner, payload, x)) {
      Value v;
      if (!run(body, inner, payload, v)) return false;
      auto d = v.number_double();
      if (!d) return false;
      x = *d;
    }
    total += x;
    return true;
  });
  return done && std::isfinite(total);
}

bool collection(const Expr& e, const LambdaFrame& frame, const Value& payload, Value& out) {
  Value acc;
  if (!run(e.kids[0], frame, payload, acc)) return false;
  for (std::size_t k = 0; k < e.ops.size(); ++k) {
    if (e.infix[k] != nullptr) {
      Value right;
      if (!run(e.kids[k + 1], frame, payload, right) || !take(e.infix[k](acc, right), acc)) return false;
      continue;
    }
    const bool filter = e.ops[k] == "filter";
    if (filter && acc.is_string()) return false;  // a string is filtered by character
    if (!acc.is_array()) {
      acc = Value();
      continue;
    }
    const Expr& body = e.kids[k + 1];
    Array result;
    LambdaFrame inner = inner_frame(frame);
    const bool done = each_item(acc, [&](std::size_t n) { result.reserve(filter ? 0 : n); },
                                [&](const Value& item, std::size_t i) {
                                  // Stopped: the general path, which polls too, reports it.
                                  if (!poll_building(result).ok()) return false;
                                  inner.slots[0] = &item;
                                  inner.index = i;
                                  Value v;
                                  if (!run(body, inner, payload, v)) return false;
                                  if (!filter) result.push_back(std::move(v));
                                  else if (truthy(v)) result.push_back(item);
                                  return true;
                                });
    if (!done) return false;
    acc = Value::array(std::move(result));
  }
  out = std::move(acc);
  return true;
}

// key_text(v): a computed key's text; a string nothing else holds gives
// its text up instead of a copy.
std::string key_text(Value& computed) {
  if (std::string* own = computed.unshared_str()) return std::move(*own);
  return as_dataweave_string(computed);
}

bool literal(const Expr& e, const LambdaFrame& frame, const Value& payload, Value& out) {
  const bool array = e.op == Op::Array;
  ObjectMap map;
  Array items;
  if (array) items.reserve(e.entries.size());
  else map.reserve(e.entries.size());
  for (const Expr::Entry& entry : e.entries) {
    if (entry.condition_kid >= 0) {
      Value condition;
      if (!run(e.kids[entry.condition_kid], frame, payload, condition)) return false;
      if (!truthy(condition)) continue;
    }
    if (array) {
      if (!run(e.kids[entry.value_kid], frame, payload, items.emplace_back())) return false;
      continue;
    }
    std::string key;
    if (entry.key_kid >= 0) {
      Value computed;
      if (!run(e.kids[entry.key_kid], frame, payload, computed)) return false;
      key = key_text(computed);
    } else {
      key = entry.key;
    }
    // A repeated key makes the general path's repeated-key object.
    if (map.contains(key)) return false;
    Value value;
    if (!run(e.kids[entry.value_kid], frame, payload, value)) return false;
    map.append_unique(std::move(key), std::move(value));
  }
  out = array ? Value::array(std::move(items)) : Value::object(std::move(map));
  return true;
}

bool run(const Expr& e, const LambdaFrame& frame, const Value& payload, Value& out) {
  switch (e.op) {
    case Op::Const:
      out = e.constant;
      return true;
    case Op::Slot:
    case Op::Outer:
      return slot_value(e, frame, payload, out);
    case Op::PayloadPath:
      return path_steps(payload, e, e.collapse, out);
    case Op::Not: {
      Value v;
      if (!run(e.kids[0], frame, payload, v)) return false;
      out = Value::boolean(truthy(v) != e.negate);
      return true;
    }
    case Op::If: {
      Value condition;
      if (!run(e.kids[0], frame, payload, condition)) return false;
      return run(e.kids[truthy(condition) ? 1 : 2], frame, payload, out);
    }
    case Op::And:
    case Op::Or: {
      const bool decisive = e.op == Op::Or;
      for (std::size_t k = 0; k + 1 < e.kids.size(); ++k) {
        Value v;
        if (!run(e.kids[k], frame, payload, v)) return false;
        if (truthy(v) == decisive) {
          out = Value::boolean(decisive);
          return true;
        }
      }
      Value last;
      if (!run(e.kids.back(), frame, payload, last)) return false;
      out = Value::boolean(truthy(last));
      return true;
    }
    case Op::Default: {
      for (std::size_t k = 0; k + 1 < e.kids.size(); ++k) {
        if (!run(e.kids[k], frame, payload, out)) return false;
        if (!out.is_null()) return true;
      }
      return run(e.kids.back(), frame, payload, out);
    }
    case Op::Comparison: {
      if (e.text_kid >= 0) {
        // A field of outside data against a text: compared where it lies.
        const Expr& path = e.kids[1 - e.text_kid];
        if (const Value* base = unread_path_base(path, frame, payload)) {
          if (const auto same = base->unread_fields_equal_text(field_names(path), e.kids[e.text_kid].constant.str())) {
            out = Value::boolean(*same == (e.ops[0] == "=="));
            return true;
          }
        }
      }
      Value acc;
      if (!run(e.kids[0], frame, payload, acc)) return false;
      for (std::size_t k = 0; k < e.ops.size(); ++k) {
        Value right;
        if (!run(e.kids[k + 1], frame, payload, right)) return false;
        if (!take(evaluate_comparison(acc, e.ops[k], right), acc)) return false;
      }
      out = std::move(acc);
      return true;
    }
    case Op::Additive:
    case Op::Multiplicative:
      return fold(e, frame, payload, out);
    case Op::Call: {
      if (double total; e.sums_mapped && sum_of_mapped(e, frame, payload, total)) {
        out = Value::number_of(total);
        return true;
      }
      Value first;
      if (!run(e.kids[0], frame, payload, first)) return false;
      if (e.fn.one != nullptr) return take(e.fn.one(first), out);
      Value second;
      if (!run(e.kids[1], frame, payload, second)) return false;
      return take(e.fn.two(first, second), out);
    }
    case Op::Object:
    case Op::Array:
      return literal(e, frame, payload, out);
    case Op::Collection:
      return collection(e, frame, payload, out);
    case Op::Template: {
      std::string text;
      std::size_t code = 0;
      for (const TemplatePart& part : e.parts) {
        if (part.node == nullptr) {
          text += part.text;
          continue;
        }
        Value v;
        if (!run(e.kids[code++], frame, payload, v)) return false;
        text += as_dataweave_string(v);
      }
      out = Value::string(std::move(text));
      return true;
    }
    case Op::Postfix: {
      Value base;
      if (!run(e.kids[0], frame, payload, base)) return false;
      return path_steps(base, e, PathCollapse::Every, out);
    }
    case Op::Index: {
      Value base;
      Value at;
      if (!run(e.kids[0], frame, payload, base) || !run(e.kids[1], frame, payload, at)) return false;
      return take(evaluate_index_access(base, at), out);
    }
  }
  return false;
}

}  // namespace

CompiledBody::~CompiledBody() = default;

std::shared_ptr<const CompiledBody> CompiledBody::compile(const ParsedLambda& lambda, LambdaFamily family) {
  if (lambda.params.size() >= 2 && lambda.params[0].name == lambda.params[1].name) return nullptr;
  std::shared_ptr<CompiledBody> out(new CompiledBody());
  out->root_ = std::make_unique<Expr>();
  out->family_ = family;
  Compiler compiler(out->builtins_, out->outer_);
  if (!compiler.lambda(lambda, family == LambdaFamily::Entry ? 3 : 2, *out->root_)) return nullptr;
  return out;
}

std::optional<Value> CompiledBody::evaluate(const LambdaFrame& frame, const Value& payload) const {
  Value out;
  if (!run(*root_, frame, payload, out)) return std::nullopt;
  return out;
}

bool CompiledBody::single_entry() const {
  return root_->op == Op::Object && root_->entries.size() == 1 && root_->entries[0].condition_kid < 0;
}

bool CompiledBody::evaluate_entry(const LambdaFrame& frame, const Value& payload, std::string& key,
                                  Value& value) const {
  const Expr::Entry& entry = root_->entries[0];
  if (entry.key_kid >= 0) {
    const Expr& key_expr = root_->kids[entry.key_kid];
    Value computed;
    if (key_expr.op == Op::Call && key_expr.fn.text_into != nullptr) {
      // `(upper(k))`: the text written straight into the key, no value made.
      Value argument;
      if (!run(key_expr.kids[0], frame, payload, argument)) return false;
      if (key_expr.fn.text_into(argument, key)) return run(root_->kids[entry.value_kid], frame, payload, value);
      if (!take(key_expr.fn.one(argument), computed)) return false;
    } else if (!run(key_expr, frame, payload, computed)) {
      return false;
    }
    key = key_text(computed);
  } else {
    key = entry.key;
  }
  return run(root_->kids[entry.value_kid], frame, payload, value);
}

bool CompiledBody::bind_outer(const Scope& scope, std::vector<Value>& values) const {
  values.clear();
  values.reserve(outer_.size());
  for (std::string_view name : outer_) {
    const Value* bound = scope.find(name);
    if (bound == nullptr) return false;  // the evaluator would read the payload or a function
    values.push_back(*bound);
  }
  return true;
}

bool CompiledBody::allowed_in(const Scope& scope) const {
  for (std::string_view name : builtins_)
    if (scope.find(name) != nullptr || resolve_invoked_function_name(name, scope)) return false;
  return true;
}

}  // namespace kolm
