#pragma once
// The syntax tree of a script. One SyntaxTree owns every node (a deque, so a
// node never moves) and the script's text; nodes point at their children.
// Every node has the span of bytes of the script it was read from. Names and
// texts are slices of the tree's own copy of the script, or of strings the
// tree holds (decoded string pieces, collapsed directive texts).
//
// Fields by kind (unused ones are null or empty):
//   Script      list: header items; a: body
//   Literal     value
//   TypeName    name (a type used as a value: String, Number, ...)
//   Name        name (identifier, payload, vars, $, $$, $$$, a::b::c)
//   Template    list: parts (Literal strings and expressions)
//   Select      sel, name (ns: prefix in name2), flags Presence/NonNull; a: base
//   Index       a: base, b: index        Slice  a: base, b: from, c: to
//   FilterSel / MultiSel / PairsSel      a: base, b: the expression in ?( ) *( ) &( )
//   Binary      op; a, b                 Unary  unary; a
//   As / Is     a: value, b: type
//   If          a: condition, b: then, c: else
//   Call        a: callee (a Name for f(...)), list: arguments; flag Infix
//   Lambda      list: Params; a: body
//   Param       name; a: type or null; b: default or null
//   Replace     a: subject, b: pattern, c: replacement
//   Do          list: header items; a: body
//   Using       list: Bindings (name; a: value); a: body
//   Compose     a: the string
//   Object / Entries   list: entries       Array  list: items
//   KeyValue    a: Key, b: value
//   Key         key kind; name (Const; Ns: prefix in name2); a: expression (Dynamic, Template);
//               list: attribute entries
//   Spread      a      Conditional  a: entry or item, b: condition
//   Match       a: subject, list: Cases
//   Case        case kind, name (binding, may be empty); a: pattern (type for Is kinds) or null;
//               b: guard or null; c: result
//   Update      a: subject, list: UpdateCases
//   UpdateCase  name: binding ("$" unless `x at`); list: PathPieces; b: guard or null; c: value
//   PathPiece   piece kind, name (field or binding name, index digits); flag NonNull
//   UpdateWith / Mask   a: subject, b: selector, c: value
//   Directive   directive kind; name: the text after the keyword (blanks collapsed)
//   Var         name; a: type or null; b: value
//   Fun         name; list: Params; a: return type or null; b: body; c: type parameters (a
//               TypeUnion holding their TypeRefs) or null
//   TypeDecl    name; list: type parameters (TypeRef); a: the type
//   NsDecl      name: prefix, name2: URI
//   Import      name: module ("*" items: flag Star); list: ImportItems (name, name2: alias)
//   Type nodes: TypeRef (name, list: arguments), TypeUnion / TypeIntersection (list),
//               TypeObject (list: TypeFields (name, a: type; flags Optional, Repeated); flag Closed),
//               TypeFunction (list: Params, name empty when unnamed, flag Optional; a: result),
//               TypeLiteral (value), TypeOptions (a: type, b: Object expression),
//               TypeField selection (TypeSelect: a: type, name)
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.hpp"

namespace kolm {

struct Span {
  std::uint32_t begin = 0;  // byte offsets into the script
  std::uint32_t end = 0;
};

enum class NodeKind : std::uint8_t {
  Script, Literal, TypeName, Name, Template,
  Select, Index, Slice, FilterSel, MultiSel, PairsSel,
  Binary, Unary, As, Is, If, Call, Lambda, Param, Replace, Do, Using, Binding, Compose,
  Object, Entries, Array, KeyValue, Key, Spread, Conditional,
  Match, Case, Update, UpdateCase, PathPiece, UpdateWith, Mask,
  Directive, Var, Fun, TypeDecl, NsDecl, Import, ImportItem,
  TypeRef, TypeUnion, TypeIntersection, TypeObject, TypeField, TypeFunction, TypeLiteral, TypeOptions,
  TypeSelect,
};

// Binary operators; the infix function calls are Call nodes.
enum class Op : std::uint8_t {
  Add, Sub, Mul, Div, Concat, Remove, Eq, Ne, Lt, Gt, Le, Ge, Shr, Shl,
  And, Or, Default, OrElse, OrElseTry, To, Mod, Pow, Matches,
};

enum class UnaryOp : std::uint8_t { Not, Bang, Neg };

// Selectors: .n .*n ..n ..*n (trailing ..) .@n (.@) .&n .# .^n .prefix#n
enum class SelKind : std::uint8_t {
  Field, Multi, Descendants, DescendantsMulti, DescendantsAll, Attribute, Attributes, Pairs, Namespace, Metadata,
  NsField,
};

enum class KeyKind : std::uint8_t { Const, Dynamic, Template, Ns };

enum class CaseKind : std::uint8_t { Else, Bind, Is, NameIs, Regex, NameLiteral, Expression };

enum class PieceKind : std::uint8_t { Field, Attribute, Index, Multi, Dynamic };

enum class DirectiveKind : std::uint8_t { Dw, Output, Input };

namespace node_flags {
inline constexpr std::uint8_t Presence = 1;  // .n?
inline constexpr std::uint8_t NonNull = 2;   // .n!
inline constexpr std::uint8_t Infix = 4;     // xs map f
inline constexpr std::uint8_t Optional = 8;  // {a?: T}, (a?: T) -> R
inline constexpr std::uint8_t Repeated = 16; // {a*: T}
inline constexpr std::uint8_t Closed = 32;   // {| ... |}
inline constexpr std::uint8_t Star = 64;     // import * from m
inline constexpr std::uint8_t Text = 128;    // a template's own text, not an interpolated expression
}  // namespace node_flags

struct Node {
  NodeKind kind;
  std::uint8_t sub = 0;    // Op, UnaryOp, SelKind, KeyKind, CaseKind, PieceKind or DirectiveKind
  std::uint8_t flags = 0;  // node_flags
  Span span;
  std::uint32_t id = 0;  // the node's place in its tree: 0, 1, 2, ... in the order made
  std::string_view name;
  std::string_view name2;
  Value value;  // Literal, TypeLiteral
  Node* a = nullptr;
  Node* b = nullptr;
  Node* c = nullptr;
  std::span<Node* const> list;

  Op op() const { return static_cast<Op>(sub); }
  UnaryOp unary() const { return static_cast<UnaryOp>(sub); }
  SelKind sel() const { return static_cast<SelKind>(sub); }
  KeyKind key() const { return static_cast<KeyKind>(sub); }
  CaseKind case_kind() const { return static_cast<CaseKind>(sub); }
  PieceKind piece() const { return static_cast<PieceKind>(sub); }
  DirectiveKind directive() const { return static_cast<DirectiveKind>(sub); }
  bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

// is_type_node(n): a node of a written type.
inline bool is_type_node(const Node* n) {
  switch (n->kind) {
    case NodeKind::TypeRef:
    case NodeKind::TypeUnion:
    case NodeKind::TypeIntersection:
    case NodeKind::TypeObject:
    case NodeKind::TypeField:
    case NodeKind::TypeFunction:
    case NodeKind::TypeLiteral:
    case NodeKind::TypeOptions:
    case NodeKind::TypeSelect: return true;
    default: return false;
  }
}

class SyntaxTree {
 public:
  explicit SyntaxTree(std::string_view script) : source_(std::make_unique<std::string>(script)) {}

  const std::string& source() const { return *source_; }
  std::string_view text(Span span) const { return std::string_view(*source_).substr(span.begin, span.end - span.begin); }
  const Node* root() const { return root_; }
  std::size_t size() const { return nodes_.size(); }  // nodes made

  Node* make(NodeKind kind, Span span) {
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    n.span = span;
    n.id = static_cast<std::uint32_t>(nodes_.size() - 1);
    return &n;
  }
  std::span<Node* const> list(std::vector<Node*> items) {
    if (items.empty()) return {};
    return lists_.emplace_back(std::move(items));
  }
  std::string_view hold(std::string text) { return strings_.emplace_back(std::move(text)); }
  void set_root(Node* root) { root_ = root; }

 private:
  std::unique_ptr<std::string> source_;  // on the heap: moving the tree keeps every slice valid
  std::deque<Node> nodes_;
  std::deque<std::vector<Node*>> lists_;
  std::deque<std::string> strings_;
  Node* root_ = nullptr;
};

}  // namespace kolm
