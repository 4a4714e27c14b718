/*
 * Renders a parsed syntax tree as the one-line S-expression text described in tree_dump.hpp. An
 * internal Dumper walks recursively from the root. Its node method dispatches on each node's kind
 * and appends to the public out string through the small open, sp and close helpers. Types, and
 * the selectors of update and mask, are printed from the script text under their span with blanks
 * squeezed out, not walked as nodes. dump_script parses first and prints an error in place of a
 * tree.
 */
#include "syntax/tree_dump.hpp"

#include "syntax/parser.hpp"

#include "formats/json_writer.hpp"

namespace kolm {
namespace {

// Heads for binary operators, indexed by a Binary node's sub value, so each entry's position fixes
// which operator code prints as which head.
constexpr std::string_view kOps[] = {"+",  "-",   "*",       "/",      "++",        "--", "==",  "!=",
                                     "<",  ">",   "<=",      ">=",     ">>",        "<<", "and", "or",
                                     "default", "orElse", "orElseTry", "to", "mod", "pow", "matches"};

// Keeps the tree only to read the script text behind type and selector spans; all output builds up
// in out, which dump_tree moves away when the walk ends.
class Dumper {
 public:
  explicit Dumper(const SyntaxTree& tree) : tree_(tree) {}

  std::string out;

  void node(const Node* n) {
    switch (n->kind) {
      // Most cases are one comma expression returned as void: open a head, add each operand after
      // one space, then close, so the parentheses balance within each case.
      case NodeKind::Script: return open("script"), items(n->list), sp(), node(n->a), close();
      case NodeKind::Literal: return open("lit"), sp(), lit(n->value), close();
      case NodeKind::TypeName: return open("type"), sp(), str(n->name), close();
      case NodeKind::Name: return open("name"), sp(), out.append(n->name), close();
      case NodeKind::Template:
        open("tpl");
        for (const Node* p : n->list) {
          sp();
          // Literal pieces of a template carry the Text flag and print as JSON strings of their
          // value; interpolated expressions nest as ordinary nodes.
          if (p->has(node_flags::Text)) str(p->value.str());
          else node(p);
        }
        return close();
      case NodeKind::Select: return select(n);
      case NodeKind::Index: {
        // Presence is tested before NonNull, so a node flagged with both prints only as (? ...);
        // the wrapper encloses the whole index form.
        const int wraps = n->has(node_flags::Presence) ? 1 : n->has(node_flags::NonNull) ? 2 : 0;
        if (wraps != 0) open(wraps == 1 ? "?" : "!"), sp();
        op2("index", n);
        if (wraps != 0) close();
        return;
      }
      case NodeKind::FilterSel: return op2("filter-sel", n);
      case NodeKind::MultiSel: return op2("multi-sel", n);
      case NodeKind::PairsSel: return op2("pairs-sel", n);
      case NodeKind::Slice: return open("slice"), sp(), node(n->a), sp(), node(n->b), sp(), node(n->c), close();
      case NodeKind::Binary: return op2(kOps[n->sub], n);
      case NodeKind::Unary:
        // Any unary operator other than Not and Bang prints as neg.
        return open(n->unary() == UnaryOp::Not ? "not" : n->unary() == UnaryOp::Bang ? "!" : "neg"), sp(),
               node(n->a), close();
      case NodeKind::As:
      case NodeKind::Is:
        return open(n->kind == NodeKind::As ? "as" : "is"), sp(), node(n->a), sp(), type(n->b), close();
      case NodeKind::If: return open("if"), sp(), node(n->a), sp(), node(n->b), sp(), node(n->c), close();
      case NodeKind::Call: return open("call"), sp(), node(n->a), parts(n->list), close();
      case NodeKind::Lambda: return open("fn"), sp(), params(n->list), sp(), node(n->a), close();
      case NodeKind::Replace: return open("replace"), sp(), node(n->a), sp(), node(n->b), sp(), node(n->c), close();
      case NodeKind::Do: return open("do"), items(n->list), sp(), node(n->a), close();
      case NodeKind::Using: {
        open("using");
        // Bindings print as one parenthesised list of (NAME E) pairs.
        out += " (";
        for (std::size_t i = 0; i < n->list.size(); ++i) {
          if (i > 0) sp();
          out += "(";
          out.append(n->list[i]->name);
          sp();
          node(n->list[i]->a);
          out += ")";
        }
        out += ")";
        return sp(), node(n->a), close();
      }
      case NodeKind::Compose: return open("compose"), sp(), node(n->a), close();
      case NodeKind::Object: return open("obj"), parts(n->list), close();
      case NodeKind::Entries: return open("entries"), parts(n->list), close();
      case NodeKind::Array: return open("arr"), parts(n->list), close();
      case NodeKind::KeyValue:
        open(":");
        sp();
        key(n->a);
        sp();
        if (n->b != nullptr) node(n->b);
        else out += "(missing)";
        return close();
      case NodeKind::Spread: return open("spread"), sp(), node(n->a), close();
      case NodeKind::Conditional: return open("?"), sp(), node(n->a), sp(), node(n->b), close();
      case NodeKind::Match: return open("match"), sp(), node(n->a), parts(n->list), close();
      case NodeKind::Case: return match_case(n);
      case NodeKind::Update: return open("update"), sp(), node(n->a), parts(n->list), close();
      case NodeKind::UpdateCase: {
        open("ucase");
        sp();
        out.append(n->name);
        out += " (";
        for (std::size_t i = 0; i < n->list.size(); ++i) {
          if (i > 0) sp();
          piece(n->list[i]);
        }
        out += ")";
        guard(n->b);
        return sp(), node(n->c), close();
      }
      case NodeKind::UpdateWith:
      case NodeKind::Mask:
        open(n->kind == NodeKind::Mask ? "mask" : "update-sel");
        sp();
        node(n->a);
        sp();
        // The selector is not walked: its source text, blanks outside quotes removed, becomes one
        // JSON string, so spellings differing only in spacing dump alike.
        str(squeezed(tree_.text(n->b->span)));
        return sp(), node(n->c), close();
      case NodeKind::Directive:
        // The dw directive carries no text and prints bare; any directive other than Output prints
        // as input.
        if (n->directive() == DirectiveKind::Dw) return void(out += "(dw)");
        return open(n->directive() == DirectiveKind::Output ? "output" : "input"), sp(), str(n->name), close();
      case NodeKind::Var: return open("var"), sp(), out.append(n->name), sp(), node(n->b), close();
      case NodeKind::Fun:
        return open("fun"), sp(), out.append(n->name), sp(), params(n->list), sp(), node(n->b), close();
      case NodeKind::TypeDecl: return open("type"), sp(), out.append(n->name), close();
      case NodeKind::NsDecl: return open("ns"), sp(), out.append(n->name), close();
      case NodeKind::Import: out += "(import)"; return;
      default:
        // A type standing as an argument prints as a type used as a value.
        return open("type"), sp(), type(n), close();
    }
  }

 private:
  void open(std::string_view head) {
    out += '(';
    out.append(head);
  }
  void close() { out += ')'; }
  void sp() { out += ' '; }
  // Every quoted item in the dump is written by render_json_string, which is what makes its
  // strings JSON strings.
  void str(std::string_view s) { out += render_json_string(s, false); }
  void lit(const Value& v) {
    auto json = render_json_value(v, JsonOutputOptions{});
    // A literal the JSON writer refuses prints as null, so the dump itself never fails.
    out += json.ok() ? json.value() : std::string("null");
  }
  void op2(std::string_view head, const Node* n) {
    open(head);
    sp();
    node(n->a);
    sp();
    node(n->b);
    close();
  }
  void parts(std::span<Node* const> list) {
    for (const Node* p : list) sp(), node(p);
  }
  void items(std::span<Node* const> list) { parts(list); }

  // squeezed(text): the text with every blank outside quotes removed.
  static std::string squeezed(std::string_view text) {
    std::string s;
    char quote = 0;
    // Inside a quote every character is copied, and a backslash carries the next character with it
    // so an escaped quote does not end the run; outside quotes, space, tab, CR and LF are dropped.
    // Example: Array< String > gives Array<String>, and {a: "x y"} gives {a:"x y"}.
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (quote != 0) {
        s += c;
        if (c == '\\' && i + 1 < text.size()) s += text[++i];
        else if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'' || c == '`') {
        quote = c;
        s += c;
      } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        s += c;
      }
    }
    return s;
  }
  void type(const Node* t) { str(squeezed(tree_.text(t->span))); }

  void params(std::span<Node* const> list) {
    out += '(';
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Node* p = list[i];
      if (i > 0) sp();
      // A parameter with neither a type nor a default prints as its bare name; otherwise it prints
      // as (p NAME ...) with whichever of the two are present.
      if (p->a == nullptr && p->b == nullptr) {
        out.append(p->name);
        continue;
      }
      open("p");
      sp();
      out.append(p->name);
      if (p->a != nullptr) sp(), type(p->a);
      if (p->b != nullptr) out += " = ", node(p->b);
      close();
    }
    out += ')';
  }

  void select(const Node* n) {
    const int wraps = n->has(node_flags::Presence) ? 1 : n->has(node_flags::NonNull) ? 2 : 0;
    if (wraps != 0) open(wraps == 1 ? "?" : "!"), sp();
    // Indexed by the numeric SelKind value, so the entries follow that enumeration's order; the
    // repeated .. and .@ heads are told apart by whether a quoted name follows.
    static constexpr std::string_view kHeads[] = {".", ".*", "..", "..*", "..", ".@", ".@", ".&", ".#", ".^", "ns."};
    SelKind k = n->sel();
    open(kHeads[static_cast<int>(k)]);
    sp();
    node(n->a);
    if (k == SelKind::NsField) sp(), out.append(n->name2);
    // DescendantsAll, Attributes and Namespace selectors carry no name, so only the base is
    // printed for them.
    if (k != SelKind::DescendantsAll && k != SelKind::Attributes && k != SelKind::Namespace) sp(), str(n->name);
    close();
    if (wraps != 0) close();
  }

  void key(const Node* k) {
    // A key with attributes is wrapped as (@ KEY ENTRY*), the attribute entries following the key.
    const bool attrs = !k->list.empty();
    if (attrs) open("@"), sp();
    switch (k->key()) {
      case KeyKind::Const: str(k->name); break;
      case KeyKind::Dynamic: open("key"), sp(), node(k->a), close(); break;
      case KeyKind::Template: node(k->a); break;
      case KeyKind::Ns: open("ns-key"), sp(), out.append(k->name2), sp(), str(k->name), close(); break;
    }
    if (attrs) parts(k->list), close();
  }

  void guard(const Node* g) {
    if (g != nullptr) sp(), open("if"), sp(), node(g), close();
  }

  void match_case(const Node* c) {
    switch (c->case_kind()) {
      // Else has no pattern and no guard, so it returns here; every other kind breaks out to share
      // the guard and result printing below.
      case CaseKind::Else: return open("case-else"), sp(), node(c->c), close();
      case CaseKind::Bind: open("case-bind"), sp(), out.append(c->name); break;
      case CaseKind::Is: open("case-is"), sp(), type(c->a); break;
      case CaseKind::NameIs: open("case-name-is"), sp(), out.append(c->name), sp(), type(c->a); break;
      case CaseKind::Regex:
        open("case-regex");
        // A regex case's binding name is optional and omitted when empty.
        if (!c->name.empty()) sp(), out.append(c->name);
        sp(), node(c->a);
        break;
      case CaseKind::NameLiteral: open("case-name-lit"), sp(), out.append(c->name), sp(), node(c->a); break;
      case CaseKind::Expression: open("case-expr"), sp(), node(c->a); break;
    }
    guard(c->b);
    sp();
    node(c->c);
    close();
  }

  void piece(const Node* p) {
    const bool bang = p->has(node_flags::NonNull);
    if (bang) open("!"), sp();
    switch (p->piece()) {
      case PieceKind::Field: str(p->name); break;
      case PieceKind::Attribute: open("@"), sp(), str(p->name), close(); break;
      case PieceKind::Index: open("index"), sp(), out.append(p->name), close(); break;
      case PieceKind::Multi: open("*"), sp(), str(p->name), close(); break;
      case PieceKind::Dynamic: open("$"), sp(), out.append(p->name), close(); break;
    }
    if (bang) close();
  }

  const SyntaxTree& tree_;
};

}  // namespace

std::string dump_tree(const SyntaxTree& tree) {
  Dumper d(tree);
  // A tree without a root dumps as the empty string.
  if (tree.root() != nullptr) d.node(tree.root());
  return std::move(d.out);
}

std::string dump_script(std::string_view script) {
  auto tree = parse_script(script);
  if (tree.ok()) return dump_tree(tree.value());
  // A parse error without an offset is reported at @0.
  return "(parse-error " + tree.error().message + " @" + std::to_string(tree.error().offset.value_or(0)) + ")";
}

}  // namespace kolm
