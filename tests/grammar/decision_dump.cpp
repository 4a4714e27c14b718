// The text dispatcher's decisions printed as a tree: each operand text is
// decided the way evaluation decides it and printed in its place.
#include "decision_dump.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "eval/construction.hpp"
#include "eval/functions.hpp"
#include "eval/literals.hpp"
#include "eval/node.hpp"
#include "eval/patterns.hpp"
#include "eval/selectors.hpp"
#include "eval/update.hpp"
#include "syntax/keywords.hpp"
#include "syntax/scanning.hpp"
#include "syntax/script.hpp"
#include "syntax/text.hpp"
#include "value/text.hpp"
#include "formats/json_writer.hpp"

namespace kolm {
namespace {

// Bound on nested expr calls; a text nested deeper prints an error node in its place instead of
// recursing further.
constexpr int kMaxDepth = 400;

// Every printed text goes through the JSON string writer, so quotes, blanks and control characters
// inside names and types stay unambiguous in the dump.
std::string quoted(std::string_view s) {
  std::string out;
  write_json_string(out, s);
  return out;
}

// Blanks outside quotes removed: how a type's text prints.
std::string type_text(std::string_view t) {
  std::string out;
  char quote = 0;
  for (char c : t) {
    if (quote != 0) {
      out.push_back(c);
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') quote = c;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    out.push_back(c);
  }
  return out;
}

// Trims the text and turns each run of blanks into one space, so "application/json   indent=2"
// becomes "application/json indent=2".
std::string collapsed(std::string_view t) {
  std::string out;
  bool blank = false;
  for (char c : trim(t)) {
    bool b = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (b) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Prints one script as nested parenthesised forms. depth_ counts the expr calls open at once and
// is shared by every method that recurses through expr or sub.
class Dumper {
 public:
  // The header, when present, prints its declarations before the body, all inside one (script ...)
  // form.
  std::string script(std::string_view text) {
    ParsedScript parts = split_script(text);
    std::string out = "(script";
    if (!parts.header.empty()) header(out, parts.header);
    out += ' ';
    expr(out, parts.body);
    out += ')';
    return out;
  }

 private:
  int depth_ = 0;

  void error(std::string& out, const DwError& e) { out += "(error " + quoted(e.message) + ")"; }

  void header(std::string& out, std::string_view text) {
    auto plan = plan_header(text);
    for (const Declaration& d : plan->declarations) {
      out += ' ';
      declaration(out, d);
    }
  }

  void declaration(std::string& out, const Declaration& d) {
    std::string_view t = d.text;
    // A declaration that failed to plan prints only its error.
    if (d.error) return error(out, *d.error);
    // Reads the first run of letters, digits and underscores after skip characters, so "type  Foo
    // = String" with skip 5 gives Foo.
    auto word_after = [&](std::size_t skip) {
      std::string_view rest = trim(t.substr(skip));
      std::size_t n = 0;
      while (n < rest.size() && (is_ascii_alnum(rest[n]) || rest[n] == '_')) ++n;
      return std::string(rest.substr(0, n));
    };
    switch (d.kind) {
      // Skip covers the version line and the output directive. substr(7) drops the seven
      // characters of "output ", so "output  application/json" prints (output "application/json").
      case Declaration::Kind::Skip:
        if (t.substr(0, 3) == "%dw") out += "(dw)";
        else out += "(output " + quoted(collapsed(t.substr(7))) + ")";
        return;
      case Declaration::Kind::Var:
        out += "(var " + std::string(d.name) + " ";
        expr(out, d.value);
        out += ")";
        return;
      // A function's definition is an object with params and body; a body that is not a string
      // prints as an empty text.
      case Declaration::Kind::Fun: {
        out += "(fun " + d.function_name + " ";
        params(out, *d.definition.find("params"));
        out += " ";
        const Value* body = d.definition.find("body");
        expr(out, body != nullptr && body->is_string() ? std::string_view(body->str()) : std::string_view());
        out += ")";
        return;
      }
      // Other declarations are told apart by their leading word; an unknown one prints as an error
      // quoting the whole line.
      case Declaration::Kind::Other:
        if (t.substr(0, 7) == "import ") out += "(import)";
        else if (t.substr(0, 5) == "type ") out += "(type " + word_after(5) + ")";
        else if (t.substr(0, 3) == "ns ") out += "(ns " + word_after(3) + ")";
        else if (t.substr(0, 6) == "input ") out += "(input " + quoted(collapsed(t.substr(6))) + ")";
        else out += "(error " + quoted("header line " + std::string(t)) + ")";
        return;
    }
  }

  // A parameter with neither type nor default prints as its bare name, otherwise as (p name "type"
  // = default). A name that is missing or not a string prints as ?.
  void params(std::string& out, const Value& list) {
    out += "(";
    bool first = true;
    for (const Value& p : list.array_items()) {
      if (!first) out += ' ';
      first = false;
      const Value* name = p.find("name");
      const Value* type = p.find("type");
      const Value* fallback = p.find("default");
      std::string n = name != nullptr && name->is_string() ? name->str() : "?";
      if (type == nullptr && fallback == nullptr) {
        out += n;
        continue;
      }
      out += "(p " + n;
      if (type != nullptr && type->is_string()) out += " " + quoted(type_text(type->str()));
      if (fallback != nullptr && fallback->is_string()) {
        out += " = ";
        expr(out, fallback->str());
      }
      out += ")";
    }
    out += ")";
  }

  void expr(std::string& out, std::string_view text) {
    // The count is raised before the check and lowered on both paths, so it returns to its value
    // on entry.
    if (++depth_ > kMaxDepth) {
      --depth_;
      out += "(error \"too deep to print\")";
      return;
    }
    // local gives linked_node somewhere to keep a node it builds for this text; d may refer into
    // it, so local must live until node() returns.
    std::optional<Node> local;
    const Node& d = linked_node(nullptr, text, local);
    node(out, d);
    --depth_;
  }

  void binary(std::string& out, std::string_view op, std::string_view a, std::string_view b) {
    out += "(" + std::string(op) + " ";
    expr(out, a);
    out += " ";
    expr(out, b);
    out += ")";
  }

  // A left-associative chain: (op2 (op1 a b) c).
  template <class Op>
  void chain(std::string& out, const std::vector<OperatorSplit>& links, Op op_name) {
    for (std::size_t k = links.size(); k-- > 0;) out += "(" + op_name(links[k]) + " ";
    expr(out, links[0].left);
    for (const OperatorSplit& link : links) {
      out += " ";
      expr(out, link.right);
      out += ")";
    }
  }

  // Same shape with a single operator over plain terms: a or b or c prints (or (or a b) c), and a
  // single term prints alone.
  void terms(std::string& out, std::string_view op, const std::vector<std::string_view>& ts) {
    for (std::size_t k = 1; k < ts.size(); ++k) out += "(" + std::string(op) + " ";
    expr(out, ts[0]);
    for (std::size_t k = 1; k < ts.size(); ++k) {
      out += " ";
      expr(out, ts[k]);
      out += ")";
    }
  }

  // Collection operators nest the same way with each operator as a called name: `xs map f filter
  // g` prints (call (name filter) (call (name map) xs f) g).
  void calls(std::string& out, const std::vector<OperatorSplit>& links) {
    for (std::size_t k = links.size(); k-- > 0;) out += "(call (name " + std::string(links[k].op) + ") ";
    expr(out, links[0].left);
    for (const OperatorSplit& link : links) {
      out += " ";
      expr(out, link.right);
      out += ")";
    }
  }

  // The path's steps applied to base, innermost first.
  void path(std::string& out, const std::string& base, const std::vector<PathSegment>& segments) {
    // Each segment wraps the text built so far, so payload.a[0] prints (index (. (name payload)
    // "a") (lit 0)). A field name of @ or # alone, or one starting with * or @, takes its own
    // form.
    std::string acc = base;
    for (const PathSegment& s : segments) {
      std::string step;
      switch (s.kind) {
        case SegmentKind::Field: {
          std::string_view n = s.name;
          if (n == "@") step = "(.@ " + acc + ")";
          else if (n == "#") step = "(.# " + acc + ")";
          else if (!n.empty() && n[0] == '*') step = "(.* " + acc + " " + quoted(n.substr(1)) + ")";
          else if (!n.empty() && n[0] == '@') step = "(.@ " + acc + " " + quoted(n.substr(1)) + ")";
          else step = "(. " + acc + " " + quoted(n) + ")";
          break;
        }
        case SegmentKind::KeyValue:
          step = "(.& " + acc + " " + quoted(s.name) + ")";
          break;
        case SegmentKind::Descendants:
          if (!s.named) step = "(.. " + acc + ")";
          else step = std::string(s.multi ? "(..* " : s.pairs ? "(..& " : "(.. ") + acc + " " + quoted(s.name) + ")";
          break;
        case SegmentKind::Metadata:
          step = "(.^ " + acc + " " + quoted(s.name) + ")";
          break;
        case SegmentKind::Index:
          step = "(index " + acc + " (lit " + std::to_string(s.index) + "))";
          break;
      }
      // Presence wraps first and non-null outside it, so a segment with both prints (! (? step)).
      if (s.presence) step = "(? " + step + ")";
      if (s.non_null) step = "(! " + step + ")";
      acc = std::move(step);
    }
    out += acc;
  }

  void path_result(std::string& out, const std::string& base,
                   const std::optional<Result<std::vector<PathSegment>>>& segments) {
    // No segments means the base alone; a segment list that failed prints its error in place of
    // the whole path, base included.
    if (!segments) {
      out += base;
      return;
    }
    if (!segments->ok()) return error(out, segments->error());
    path(out, base, segments->value());
  }

  // Prints a text into a fresh string so callers can splice it into their own form; depth_ still
  // counts through it.
  std::string sub(std::string_view text) {
    std::string s;
    expr(s, text);
    return s;
  }

  void literal(std::string& out, const Value& v) {
    std::string json;
    JsonOutputOptions options;
    // A value the compact writer refuses prints as its quoted text form instead.
    if (!write_json_value_compact(json, v, options).ok()) json = quoted(as_dataweave_string(v));
    out += "(lit " + json + ")";
  }

  void template_parts(std::string& out, const TemplatePlan& plan) {
    TemplateShape shape = template_shape(plan);
    // Text alone (an escaped `$`): the string is constant.
    if (!shape.stepwise && std::all_of(shape.pieces.begin(), shape.pieces.end(), [](const auto& p) {
          return p.kind == TemplateShape::Piece::Kind::Text ||
                 (p.kind == TemplateShape::Piece::Kind::Dollar && p.dollars_after == 0 && !p.last);
        })) {
      std::string text;
      for (const auto& p : shape.pieces) text += p.text;
      return literal(out, Value::string(std::move(text)));
    }
    out += "(tpl";
    std::size_t skip = 0;  // a `$name`'s name, which the text after it repeats
    int dollars_to_skip = 0;  // the `$`s of a `$$` already printed
    for (auto piece : shape.pieces) {
      // For `$$`, the first Dollar piece prints (name $$) and sets dollars_to_skip to 1, so the
      // following Dollar piece prints nothing.
      if (piece.kind == TemplateShape::Piece::Kind::Dollar && dollars_to_skip > 0) {
        --dollars_to_skip;
        continue;
      }
      if (piece.kind == TemplateShape::Piece::Kind::Text && skip > 0) {
        // A Name piece "ab" sets skip to 2, so a following text "ab tail" prints as " tail". min
        // keeps a shorter text from overrunning, and a text left empty prints nothing.
        piece.text.erase(0, std::min(skip, piece.text.size()));
        skip = 0;
        if (piece.text.empty()) continue;
      }
      if (piece.kind == TemplateShape::Piece::Kind::Name) skip = piece.text.size();
      out += ' ';
      using K = TemplateShape::Piece::Kind;
      switch (piece.kind) {
        case K::Text: out += quoted(piece.text); break;
        case K::Code: expr(out, piece.text); break;
        case K::Name: out += "(name " + piece.text + ")"; break;
        case K::Dollar: {
          // `$$` and `$$$` name those bindings; a lone `$` names `$` at the
          // string's end and is text elsewhere.
          if (piece.dollars_after > 0) {
            out += "(name " + std::string(piece.dollars_after + 1, '$') + ")";
            dollars_to_skip = piece.dollars_after;
          } else if (piece.last) {
            out += "(name $)";
          } else {
            out += quoted("$");
          }
          break;
        }
        case K::Error: out += "(error " + quoted(piece.text) + ")"; break;
      }
    }
    // A template read step by step still lists its pieces, then an error marker.
    if (shape.stepwise) out += " (error \"read step by step\")";
    out += ")";
  }

  void key(std::string& out, const LiteralEntry& e) {
    // Key forms are tried in order: a code key, a quoted literal or template, a namespace prefix
    // before #, a bare identifier, and anything else as an error.
    std::string_view k = trim(e.key);
    // Attributes: `name @(a: 1)`.
    std::string attributes;
    // Attributes are looked for after a blank first, then directly after the name, so "a @(x: 1)"
    // and "a@(x: 1)" both leave the key a.
    if (std::size_t at = k.find(" @("); at != std::string_view::npos || (at = k.find("@(")) != std::string_view::npos) {
      std::string_view inside = k.substr(at);
      std::size_t open = inside.find('(');
      auto close = find_matching_delimiter(inside, open, '(', ')');
      if (close) {
        auto plans = plan_object_entries(inside.substr(open + 1, *close - open - 1));
        for (const LiteralEntry& a : *plans) {
          attributes += ' ';
          entry(attributes, a, true);
        }
      }
      k = trim(k.substr(0, at));
    }
    std::string printed;
    KeyPlan plan = plan_object_key(k);
    TemplateShape shape = plan.quoted ? template_shape(*plan.quoted) : TemplateShape();
    if (!plan.code.empty()) {
      printed = "(key " + sub(plan.code) + ")";
    } else if (shape.literal) {
      bool constant = !shape.stepwise;
      std::string text;
      for (const auto& p : shape.pieces) {
        if (p.kind != TemplateShape::Piece::Kind::Text) constant = false;
        else text += p.text;
      }
      // A quoted key of text pieces only prints as a plain string; one with interpolation prints
      // as a template.
      if (constant) printed = quoted(text);
      else template_parts(printed, *plan.quoted);
    } else if (std::size_t hash = k.find('#'); hash != std::string_view::npos) {
      printed = "(ns-key " + std::string(trim(k.substr(0, hash))) + " " + quoted(trim(k.substr(hash + 1))) + ")";
    } else if (is_identifier(k)) {
      printed = quoted(k);
    } else {
      printed = "(error " + quoted("dynamic object key " + std::string(k)) + ")";
    }
    // The wrapper marks any key whose text was shortened by the attribute split, even when an
    // unmatched ( left no attribute to print.
    if (!attributes.empty() || k.size() != trim(e.key).size()) printed = "(@ " + printed + attributes + ")";
    out += printed;
  }

  void entry(std::string& out, const LiteralEntry& e, bool object) {
    std::string inner;
    switch (e.kind) {
      // Last entries print nothing; entries() also skips them so no stray space is written.
      case LiteralEntry::Kind::Last:
        return;
      case LiteralEntry::Kind::Empty:
        inner = "(empty)";
        break;
      case LiteralEntry::Kind::Keyed:
        inner = "(: ";
        key(inner, e);
        inner += " " + sub(e.text) + ")";
        break;
      case LiteralEntry::Kind::MissingValue:
        inner = "(: ";
        key(inner, e);
        inner += " (missing))";
        break;
      // A bare entry in an object is a spread; in an array it is just its value.
      case LiteralEntry::Kind::Plain:
        inner = object ? "(spread " + sub(e.text) + ")" : sub(e.text);
        break;
    }
    // A conditional entry wraps the whole entry, with its condition after it.
    if (e.condition) inner = "(? " + inner + " " + sub(*e.condition) + ")";
    out += inner;
  }

  void entries(std::string& out, std::string_view head, const EntryPlans& plans, bool object) {
    out += "(" + std::string(head);
    for (const LiteralEntry& e : plans) {
      if (e.kind == LiteralEntry::Kind::Last) continue;
      out += ' ';
      entry(out, e, object);
    }
    out += ")";
  }

  // Closes the form the caller opened, printing the guard first when present.
  void guard_and_result(std::string& out, std::string_view guard, std::string_view result) {
    if (!guard.empty()) out += " (if " + sub(guard) + ")";
    out += " " + sub(result) + ")";
  }

  void match_case(std::string& out, const MatchCase& c) {
    using K = MatchCase::Kind;
    // Else closes its own form and returns; every other kind leaves it open for guard_and_result
    // to close.
    switch (c.kind) {
      case K::Else:
        out += "(case-else " + sub(c.result) + ")";
        return;
      case K::Bind:
        out += "(case-bind " + std::string(c.name);
        break;
      case K::IsType:
        out += "(case-is " + quoted(type_text(c.pattern));
        break;
      case K::NameIsType:
        out += "(case-name-is " + std::string(c.name) + " " + quoted(type_text(c.pattern));
        break;
      case K::Regex:
        out += "(case-regex";
        if (!c.name.empty()) out += " " + std::string(c.name);
        out += " " + sub(c.pattern);
        break;
      case K::NameLiteral:
        out += "(case-name-lit " + std::string(c.name) + " " + sub(c.pattern);
        break;
      case K::Expression:
        out += "(case-expr " + sub(c.pattern);
        break;
    }
    guard_and_result(out, c.guard, c.result);
  }

  void update_plan(std::string& out, std::string_view head, const Node& d, const UpdatePlan& plan) {
    // The short form prints head, target, the selector's type text and the new value. A block
    // prints one ucase per case with its binding, path, guard and value.
    if (!plan.block) {
      out += "(" + std::string(head) + " " + sub(d.a) + " " + quoted(type_text(plan.selector)) + " " +
             sub(plan.value) + ")";
      return;
    }
    out += "(update " + sub(d.a);
    for (const UpdateCase& c : plan.cases) {
      out += " (ucase " + std::string(c.binding) + " (";
      bool first = true;
      for (const UpdatePathPiece& piece : c.path) {
        if (!piece.name.empty()) {
          if (!first) out += ' ';
          first = false;
          std::string p = "($ " + std::string(piece.name) + ")";
          out += piece.non_null ? "(! " + p + ")" : p;
        }
        for (const PathSegment& s : piece.segments) {
          if (!first) out += ' ';
          first = false;
          std::string p;
          // An index prints as (index n), and @ or * field names take their own form. A piece's
          // non-null mark applies to each of its segments.
          if (s.kind == SegmentKind::Index) p = "(index " + std::to_string(s.index) + ")";
          else if (!s.name.empty() && s.name[0] == '@') p = "(@ " + quoted(s.name.substr(1)) + ")";
          else if (!s.name.empty() && s.name[0] == '*') p = "(* " + quoted(s.name.substr(1)) + ")";
          else p = quoted(s.name);
          if (s.non_null || piece.non_null) p = "(! " + p + ")";
          out += p;
        }
      }
      out += ")";
      guard_and_result(out, c.condition, c.value);
    }
    out += ")";
  }

  void lambda(std::string& out, const LambdaTemplate& l) {
    out += "(fn ";
    params(out, l.params);
    out += " " + sub(l.code->body) + ")";
  }

  void node(std::string& out, const Node& d) {
    switch (d.form) {
      case Form::Error:
        return error(out, *d.error);
      case Form::Do: {
        out += "(do";
        if (d.block->header) {
          for (const Declaration& decl : d.block->header->declarations) {
            out += ' ';
            declaration(out, decl);
          }
        }
        out += " " + sub(d.block->body) + ")";
        return;
      }
      case Form::Using: {
        out += "(using (";
        bool first = true;
        for (const auto& b : d.bindings->bindings) {
          if (!first) out += ' ';
          first = false;
          if (b.error) error(out, *b.error);
          else out += "(" + std::string(b.name) + " " + sub(b.value) + ")";
        }
        out += ") " + sub(d.bindings->body) + ")";
        return;
      }
      case Form::Literal:
        return literal(out, d.literal);
      case Form::Not: {
        // A leading "not" prints as (not ...), otherwise (! ...). When negate is false the
        // operator is written twice, giving (! (! a)).
        bool words = d.text.substr(0, 3) == "not";
        const char* op = words ? "(not " : "(! ";
        out += op;
        if (!d.negate) out += op;
        expr(out, d.a);
        out += d.negate ? ")" : "))";
        return;
      }
      case Form::If:
        out += "(if " + sub(d.a) + " " + sub(d.b) + " " + sub(d.c) + ")";
        return;
      case Form::Lambda:
        return lambda(out, *d.lambda);
      case Form::Default:
        return terms(out, "default", d.terms);
      case Form::CollectionOp:
        return calls(out, d.chain);
      case Form::Entries:
        return entries(out, "entries", *d.entries, true);
      case Form::Sequence:
        return binary(out, d.op, d.a, d.b);
      case Form::ReplaceCall:
      case Form::Replace:
        out += "(replace " + sub(d.a) + " " + sub(d.b) + " " + sub(d.c) + ")";
        return;
      case Form::Or:
        return terms(out, "or", d.terms);
      case Form::And:
        return terms(out, "and", d.terms);
      case Form::As:
        return as(out, sub(d.a), *d.type, d.b);
      case Form::Range:
        return binary(out, "to", d.a, d.b);
      case Form::Matches:
        return binary(out, "matches", d.a, d.b);
      case Form::BinaryBuiltin:
      case Form::Comparison:
      case Form::Additive:
      case Form::Multiplicative:
        // Comparison, arithmetic and binary builtins share the chain printer, one form per
        // operator in written order.
        return chain(out, d.chain, [](const OperatorSplit& l) { return std::string(l.op); });
      case Form::Shift:
        return binary(out, d.op, d.a, d.b);
      case Form::Negate:
        out += "(neg " + sub(d.a) + ")";
        return;
      case Form::Object:
        return entries(out, "obj", *d.entries, true);
      case Form::Array:
        return entries(out, "arr", *d.entries, false);
      case Form::Index: {
        std::string base = sub(d.a);
        std::string_view index = trim(d.b);
        // A bracket text of at least three characters such as "?(x > 1)" is a selector. The
        // condition is index.substr(2, size - 3); ? prints filter-sel, and * or & prints
        // multi-sel.
        if (index.size() >= 3 && index[1] == '(' && index.back() == ')' &&
            (index[0] == '?' || index[0] == '*' || index[0] == '&')) {
          const char* head = index[0] == '?' ? "(filter-sel " : "(multi-sel ";
          out += head + base + " " + sub(index.substr(2, index.size() - 3)) + ")";
          return;
        }
        // A planned range prints as a slice with its two bounds.
        if (d.range) {
          out += "(slice " + base + " " + sub(d.range->first) + " " + sub(d.range->second) + ")";
          return;
        }
        out += "(index " + base + " " + sub(d.b) + ")";
        return;
      }
      case Form::String:
        return template_parts(out, *d.string);
      case Form::Compose:
        out += "(compose " + sub(d.a) + ")";
        return;
      case Form::Namespaced: {
        const NamespacedSelector& ns = *d.namespaced;
        out += "(ns. " + sub(ns.base) + " " + std::string(ns.prefix) + " " + quoted(ns.local_name) + ")";
        return;
      }
      case Form::Postfix:
        return path_result(out, sub(d.a), d.path);
      case Form::Call: {
        out += "(call (name " + std::string(d.call->name) + ")";
        const auto& words = kTypeArgumentFunctions;
        // Only functions listed in kTypeArgumentFunctions have their arguments checked for written
        // types; any other call prints its arguments as expressions.
        if (std::find(words.begin(), words.end(), d.call->name) == words.end()) return args(out, d.call->args);
        // Written types are read as types, not as expressions.
        for (std::string_view a : d.call->args) {
          a = trim(a);
          // An argument counts as a type when it starts with a capital, { or ( and is not a plain
          // identifier. So Array<String> is typed, while String goes through expr.
          bool typed = !a.empty() && ((a[0] >= 'A' && a[0] <= 'Z') || a[0] == '{' || a[0] == '(') && !is_identifier(a);
          out += ' ';
          if (typed) out += "(type " + quoted(type_text(a)) + ")";
          else if (a.empty()) out += "(empty)";
          else expr(out, a);
        }
        out += ")";
        return;
      }
      case Form::Apply:
        // args closes the call form opened here.
        out += "(call " + sub(d.a);
        args(out, d.call->args);
        return;
      case Form::PayloadPath:
        return path_result(out, "(name payload)", d.path);
      case Form::Match:
        out += "(match " + sub(d.a);
        for (const MatchCase& c : d.match->cases) {
          out += ' ';
          match_case(out, c);
        }
        out += ")";
        return;
      case Form::OrElse:
        return chain(out, d.chain, [](const OperatorSplit& l) { return std::string(l.op); });
      case Form::Update:
        return update_plan(out, "update-sel", d, *d.update);
      case Form::Mask:
        return update_plan(out, "mask", d, *d.update);
      case Form::Is:
        out += "(is " + sub(d.a) + " " + quoted(type_text(d.b)) + ")";
        return;
      case Form::Name:
        // A type name, or a type written out where a name would stand (an
        // argument of a function that takes types).
        if (!d.local->segments && (std::find(kTypeNames.begin(), kTypeNames.end(), d.local->base) != kTypeNames.end() ||
                                   (!is_identifier(d.local->base) && !d.local->base.empty() &&
                                    d.local->base[0] >= 'A' && d.local->base[0] <= 'Z'))) {
          out += "(type " + quoted(type_text(d.local->base)) + ")";
          return;
        }
        return path_result(out, "(name " + std::string(d.local->base) + ")", d.local->segments);
    }
  }

  void args(std::string& out, const std::vector<std::string_view>& list) {
    for (std::string_view a : list) {
      out += ' ';
      // A blank argument, as in f(a, , b), prints (empty).
      if (trim(a).empty()) out += "(empty)";
      else expr(out, a);
    }
    out += ")";
  }

  // `x as T ...`: the coercion, then the operators after the type.
  void as(std::string& out, const std::string& value, const TypeStep& step, std::string_view type) {
    using K = TypeStep::Kind;
    auto inner_of = [&](std::string_view text) {
      std::string s;
      as(s, value, type_step(text), text);
      return s;
    };
    // Type prints (as value "T"). Chain wraps the value in each type but the last and sends the
    // last back through as. Any other kind folds the operators after the type over the coerced
    // value, each as (op acc right).
    switch (step.kind) {
      case K::Type:
        out += "(as " + value + " " + quoted(type_text(type)) + ")";
        return;
      case K::Chain: {
        std::string acc = value;
        for (std::size_t k = 0; k + 1 < step.types.size(); ++k)
          acc = "(as " + acc + " " + quoted(type_text(step.types[k])) + ")";
        std::string s;
        as(s, acc, type_step(step.types.back()), step.types.back());
        out += s;
        return;
      }
      default: {
        std::string acc = inner_of(step.chain[0].left);
        for (const OperatorSplit& link : step.chain) acc = "(" + std::string(link.op) + " " + acc + " " + sub(link.right) + ")";
        out += acc;
        return;
      }
    }
  }
};

}  // namespace

// A fresh Dumper per call starts depth_ at zero.
std::string dump_decisions(std::string_view script) {
  std::string text(script);
  return Dumper().script(text);
}

}  // namespace kolm
