/*
 * Turns a script's text into a SyntaxTree. The text is lexed once with lex_templates, comments are
 * dropped, a standalone `---` is merged into one token, and every bracket and template head is
 * paired with its closer in match_, so lookahead can jump a whole group in one step. A Parser then
 * reads the tokens by recursive descent with precedence climbing: expr(min) reads a prefix form,
 * then folds operators from the one table while their level is at least min. Parser state
 * (position, depth, the in_list_ and no_arrow_ flags, the current region) is set for a scope and
 * put back by guards. Declarations, types, cases and strings have their own readers, and each node
 * spans the bytes it was read from.
 */
#include "syntax/parser.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "core/stack_guard.hpp"
#include "core/utf8.hpp"
#include "eval/literals.hpp"
#include "syntax/keywords.hpp"
#include "syntax/lexer.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"
#include "value/dates.hpp"

namespace kolm {
namespace {

// Precedence levels, loosest first (see parser.hpp).
enum Level : int {
  // A larger number binds tighter: expr(min) stops at an operator whose level is below min. For `a
  // + b * c`, expr(0) reads a, meets `+` (kAdditive) and reads its right side with expr(kAdditive
  // + 1); that call reads b and still folds `*`, since kMultiplicative is above kAdditive, giving
  // a + (b * c). kMatch starts at 1, so expr(0) accepts every operator.
  kMatch = 1, kDefault, kOrElse, kEntries, kUpdate, kSequence, kInfix, kMask, kReplace, kOr, kAnd, kBang, kAs,
  kTo, kMatches, kMod, kPow, kShift, kIs, kCompare, kAdditive, kMultiplicative, kNegate,
};

// How infix() reads what follows an operator: one right operand (Binary), a type (As, Is), braced
// cases (Match, and Update when `{` follows), `middle with last` (Mask, Replace, Update without
// braces), or the right argument of an infix call (Call).
enum class Form : std::uint8_t { Binary, Match, Update, Mask, Replace, As, Is, Call };

// One row of the operator table. op is read only for the Binary form; infix() handles every other
// form by its form alone.
struct OpRow {
  std::string_view text;
  int level;
  Form form;
  Op op;
};

// The one operator table; the infix call words come from keywords.hpp.
constexpr OpRow kOperators[] = {
    {"default", kDefault, Form::Binary, Op::Default},   {"orElse", kOrElse, Form::Binary, Op::OrElse},
    {"orElseTry", kOrElse, Form::Binary, Op::OrElseTry}, {"update", kUpdate, Form::Update, Op::Add},
    {"mask", kMask, Form::Mask, Op::Add},                {"replace", kReplace, Form::Replace, Op::Add},
    {"or", kOr, Form::Binary, Op::Or},                   {"and", kAnd, Form::Binary, Op::And},
    {"as", kAs, Form::As, Op::Add},                      {"to", kTo, Form::Binary, Op::To},
    {"matches", kMatches, Form::Binary, Op::Matches},    {"mod", kMod, Form::Binary, Op::Mod},
    {"pow", kPow, Form::Binary, Op::Pow},                {">>", kShift, Form::Binary, Op::Shr},
    {"<<", kShift, Form::Binary, Op::Shl},               {"is", kIs, Form::Is, Op::Add},
    {"==", kCompare, Form::Binary, Op::Eq},              {"!=", kCompare, Form::Binary, Op::Ne},
    {"<", kCompare, Form::Binary, Op::Lt},               {">", kCompare, Form::Binary, Op::Gt},
    {"<=", kCompare, Form::Binary, Op::Le},              {">=", kCompare, Form::Binary, Op::Ge},
    {"++", kAdditive, Form::Binary, Op::Concat},         {"--", kAdditive, Form::Binary, Op::Remove},
    {"+", kAdditive, Form::Binary, Op::Add},             {"-", kAdditive, Form::Binary, Op::Sub},
    {"*", kMultiplicative, Form::Binary, Op::Mul},       {"/", kMultiplicative, Form::Binary, Op::Div},
};

// word() turns these words into string literals of their own text.
constexpr std::string_view kTypeConstants[] = {"ARRAY_TYPE", "VALUE_TYPE", "OBJECT_TYPE", "ATTRIBUTE_TYPE"};

// A linear search by equality, used with the keyword arrays and local word lists.
template <class List>
bool listed(const List& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Marks an opener with no closer in match_, and is key_colon's result when no key starts at the
// index.
constexpr std::uint32_t kNone = UINT32_MAX;

// Restore: puts a member back as it was when the scope ends.
template <class T>
struct Restore {
  T& ref;
  T saved;
  // The old value is saved before the new one is set, and the destructor puts it back, so an early
  // return through KOLM_TRY or KOLM_CHECK restores the flag too.
  Restore(T& r, T value) : ref(r), saved(r) { ref = value; }
  ~Restore() { ref = saved; }
};

// One Parser reads one tree. src_ views the tree's own copy of the script, so every name sliced
// from it stays valid as long as the tree does.
class Parser {
 public:
  explicit Parser(SyntaxTree& tree) : tree_(tree), src_(tree.source()) {}

  Result<Node*> script() {
    // Comment tokens are dropped at once; from here on, every index into toks_ counts code tokens
    // only.
    for (const Token& t : lex_templates(src_))
      if (t.kind != TokenKind::Comment) toks_.push_back(t);
    // Merging changes token indices, so it has to run before match_brackets records indices.
    merge_separators();
    match_brackets();
    // The root is made first and gets id 0; its span is set to the whole script at the end.
    Node* root = make(NodeKind::Script, 0);
    bool has_header = false;
    // skip() jumps over bracketed groups and templates, so a `---` inside brackets or a string's
    // code does not mark a header.
    for (std::size_t i = 0; i < toks_.size(); i = skip(i))
      if (is_sym(i, "---")) has_header = true;
    std::vector<Node*> items;
    if (has_header) items = KOLM_TRY(header(false));
    root->list = tree_.list(std::move(items));
    // The body is read at the loosest level; a header, when there is one, has already consumed its
    // closing `---`.
    root->a = KOLM_TRY(expr(0));
    // Anything the body did not consume, such as a stray `)`, is an error at that token.
    if (pos_ < toks_.size()) return unexpected("the end of the script");
    root->span = {0, static_cast<std::uint32_t>(src_.size())};
    return root;
  }

 private:
  // ---- tokens ----

  // `---` lexes as `--` and `-`; standing alone it separates header and body.
  void merge_separators() {
    std::vector<Token> out;
    for (std::size_t i = 0; i < toks_.size(); ++i) {
      const Token& t = toks_[i];
      // Alone means the `--` starts the text or follows white space, and the byte just after the
      // three bytes is the end of the text or white space. `---\n` qualifies; `a---b` stays the
      // two tokens `--` and `-`.
      bool alone = (t.begin == 0 || white_space_before(src_, t.begin)) &&
                   (t.begin + 3 >= src_.size() || white_space_width(src_, t.begin + 3) > 0);
      // The `-` must begin exactly where `--` ends, so `-- -` is never merged.
      if (t.kind == TokenKind::Symbol && text(t) == "--" && i + 1 < toks_.size() && toks_[i + 1].begin == t.end &&
          text(toks_[i + 1]) == "-" && alone) {
        // The merged token is one three-byte Symbol, which is_sym(i, "---") recognises.
        out.push_back({TokenKind::Symbol, t.begin, t.end + 1});
        ++i;
      } else {
        out.push_back(t);
      }
    }
    toks_ = std::move(out);
  }

  // match_[i]: for an open bracket or a template's head, the index of what
  // closes it (kNone when nothing does).
  void match_brackets() {
    // Every entry starts as kNone; only a closer that fits its opener records a pair.
    match_.assign(toks_.size(), kNone);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < toks_.size(); ++i) {
      TokenKind k = toks_[i].kind;
      if (k == TokenKind::Open || k == TokenKind::TemplateHead) {
        open.push_back(i);
      } else if ((k == TokenKind::Close || k == TokenKind::TemplateTail) && !open.empty()) {
        std::size_t o = open.back();
        // For a TemplateHead the first byte is a quote, so want is `}`, but want is read only when
        // the opener is an Open token.
        const char want = src_[toks_[o].begin] == '(' ? ')' : src_[toks_[o].begin] == '[' ? ']' : '}';
        bool fits = k == TokenKind::TemplateTail ? toks_[o].kind == TokenKind::TemplateHead
                                                 : toks_[o].kind == TokenKind::Open && src_[toks_[i].begin] == want;
        if (fits) {
          match_[o] = static_cast<std::uint32_t>(i);
          open.pop_back();
        }
      }
    }
  }

  std::size_t skip(std::size_t i) const {
    // From a matched opener, to just past its closer; from any other token, including an unmatched
    // opener, to the next one.
    if (i < match_.size() && match_[i] != kNone) return match_[i] + 1;
    return i + 1;
  }
  std::string_view text(const Token& t) const { return t.text(src_); }
  // Past the end this gives an empty view, so comparisons at lookahead positions beyond the last
  // token are simply false.
  std::string_view text(std::size_t i) const { return i < toks_.size() ? text(toks_[i]) : std::string_view(); }
  bool kind_at(std::size_t i, TokenKind k) const { return i < toks_.size() && toks_[i].kind == k; }
  bool is_sym(std::size_t i, std::string_view s) const { return kind_at(i, TokenKind::Symbol) && text(i) == s; }
  bool is_word(std::size_t i, std::string_view s) const { return kind_at(i, TokenKind::Word) && text(i) == s; }
  bool is_open(std::size_t i, char c) const { return kind_at(i, TokenKind::Open) && src_[toks_[i].begin] == c; }
  bool is_close(std::size_t i, char c) const { return kind_at(i, TokenKind::Close) && src_[toks_[i].begin] == c; }
  std::uint32_t offset(std::size_t i) const {
    // Past the last token the offset is the script's length, which is where end-of-script errors
    // point.
    return i < toks_.size() ? toks_[i].begin : static_cast<std::uint32_t>(src_.size());
  }
  // The end of the last consumed token; make() and finish() close node spans with it.
  std::uint32_t prev_end() const { return pos_ == 0 ? 0 : toks_[pos_ - 1].end; }
  // True when no byte separates token i from the one before it; false for the first token and past
  // the end.
  bool adjacent(std::size_t i) const { return i > 0 && i < toks_.size() && toks_[i - 1].end == toks_[i].begin; }
  // newline_before(i): a line break between token i and the one before it.
  bool newline_before(std::size_t i) const {
    if (i == 0 || i >= toks_.size()) return false;
    // Only the bytes between the two tokens are searched, so a line break inside a multi-line
    // string token does not count.
    return src_.substr(toks_[i - 1].end, toks_[i].begin - toks_[i - 1].end).find('\n') != std::string_view::npos;
  }

  // ---- errors ----

  static std::string quoted(std::string_view t) {
    std::string q(1, '\'');
    q.append(t);
    q += '\'';
    return q;
  }
  std::string found(std::size_t i) const {
    if (i >= toks_.size()) return "the end of the script";
    // Middle and tail pieces begin with the `)` that closed an interpolation, so that is what the
    // message names.
    if (kind_at(i, TokenKind::TemplateMiddle) || kind_at(i, TokenKind::TemplateTail)) return "')'";
    std::string_view t = text(i);
    // A long token is cut, never inside a character.
    if (t.size() > 24) return quoted(std::string(t.substr(0, utf8_char_start(t, 24))) + "...");
    return quoted(t);
  }
  DwError error_at(std::size_t i, std::string message) const {
    // The error offset is where token i begins, or the script's length past the end.
    DwError e = parse_error(std::move(message));
    e.offset = offset(i);
    return e;
  }
  DwError unexpected(std::string_view expected) const {
    std::string message("expected ");
    message.append(expected);
    message += ", found ";
    // Every unexpected() reports the current token, so callers must not advance pos_ before
    // calling it.
    message += found(pos_);
    return error_at(pos_, std::move(message));
  }
  Status expect_sym(std::string_view s) {
    if (!is_sym(pos_, s)) return unexpected(quoted(s));
    ++pos_;
    return {};
  }
  Status expect_word(std::string_view s) {
    if (!is_word(pos_, s)) return unexpected(quoted(s));
    ++pos_;
    return {};
  }
  Status expect_close(char c) {
    if (!is_close(pos_, c)) return unexpected(std::string("'") + c + "'");
    ++pos_;
    return {};
  }
  Result<std::string_view> identifier(std::string_view what) {
    // The word must have identifier form and must not be reserved; it is consumed only on success.
    if (!kind_at(pos_, TokenKind::Word) || !is_identifier(text(pos_)) || listed(kReservedWords, text(pos_)))
      return unexpected(what);
    return text(pos_++);
  }

  // ---- nodes ----

  Node* make(NodeKind kind, std::uint32_t begin) { return tree_.make(kind, {begin, std::max(begin, prev_end())}); }
  Node* finish(Node* n) {
    // Used for nodes made before their parts are read: their end is moved past everything read
    // since.
    n->span.end = std::max(n->span.begin, prev_end());
    return n;
  }
  Node* binary(NodeKind kind, std::uint32_t begin, Node* a, Node* b, std::uint8_t sub = 0) {
    Node* n = make(kind, begin);
    n->a = a;
    n->b = b;
    n->sub = sub;
    return n;
  }
  Node* literal(Value v, std::uint32_t begin) {
    Node* n = make(NodeKind::Literal, begin);
    n->value = std::move(v);
    return n;
  }

  // Depth: every nesting passes here, so deep nesting ends in an error.
  struct Deeper {
    int& depth;
    // depth_ rises on construction and falls on scope exit, so it counts the expr and read_type
    // calls now active.
    explicit Deeper(int& d) : depth(++d) {}
    ~Deeper() { --depth; }
  };
  // Run on entry to expr and read_type: the depth limit first, then an interrupt poll, then a
  // check of the thread's remaining stack.
  Status nest() {
    // A limit of the engine's, not a fault of the text.
    if (depth_ > kMaxParseDepth) {
      DwError e = unsupported("stack overflow: script nested deeper than " + std::to_string(kMaxParseDepth) + " levels");
      e.offset = offset(pos_);
      return e;
    }
    // A long script is read in time to stop for an interrupt.
    KOLM_CHECK(poll_interrupt());
    return check_stack("script nesting");
  }

  // ---- operators ----

  bool starts_operand(std::size_t i) const {
    // Whether token i can start an operand; infix_call_at uses it to tell an identifier written
    // infix from a name that ends the expression.
    if (i >= toks_.size()) return false;
    switch (toks_[i].kind) {
      case TokenKind::Open:
      case TokenKind::Number:
      case TokenKind::String:
      case TokenKind::Regex:
      case TokenKind::Temporal:
      case TokenKind::TemplateHead: return true;
      // `-` and `!` start operands; `+` does not count here.
      case TokenKind::Symbol: return text(i) == "-" || text(i) == "!";
      case TokenKind::Word: {
        std::string_view w = text(i);
        // Reserved words never start an operand, except the literals null, true and false.
        return !listed(kReservedWords, w) || w == "null" || w == "true" || w == "false";
      }
      default: return false;
    }
  }

  // A word written infix: a listed one between blanks (or before `(`), any
  // other identifier between blanks and two operands.
  bool infix_call_at(std::size_t i) const {
    // The word must not touch the token before it, and it needs a token after it.
    if (i + 1 >= toks_.size() || adjacent(i)) return false;
    std::string_view w = text(i);
    bool spaced_after = !adjacent(i + 1);
    // A listed word is a call when a blank follows it or `(` follows directly, as in `s
    // startsWith("x")` after an operand.
    if (listed(kInfixCallWords, w)) return spaced_after || is_open(i + 1, '(');
    // Any other identifier needs a blank after it and an operand after that: in `a b c`, b is a
    // call when c can start an operand.
    return spaced_after && w != "when" && is_identifier(w) && !listed(kReservedWords, w) && starts_operand(i + 1);
  }

  bool collection_word_at(std::size_t i) const {
    // A collection word in infix position, with the same spacing rules as listed words in
    // infix_call_at.
    return kind_at(i, TokenKind::Word) && listed(kCollectionKeywords, text(i)) && i + 1 < toks_.size() &&
           !adjacent(i) && (!adjacent(i + 1) || is_open(i + 1, '('));
  }

  // A `++` or `--` binds looser than the infix calls when a collection call
  // stands on either side of it in the same expression: before it (seen
  // already) or after it, before the next one.
  bool sequence_at(std::size_t i) {
    // The current region has already folded a collection call. For `xs map f ++ ys`, reading `map`
    // flags the region, its right side expr(kInfix + 1) shares that region, so `++` gets
    // kSequence, stops the right side, and the outer loop gives (xs map f) ++ ys.
    if (region_ != nullptr && region_->collection) return true;
    // One remembered answer is enough: the expr loops at several levels ask again about the same
    // `++` token before anything moves.
    if (seq_cache_index_ == i) return seq_cache_value_;
    bool found = false;
    // Groups are jumped by skip(), so a collection call inside parentheses or brackets does not
    // count.
    for (std::size_t j = i + 1; j < toks_.size(); j = skip(j)) {
      TokenKind k = toks_[j].kind;
      std::string_view s = text(j);
      if (k == TokenKind::Close || k == TokenKind::TemplateMiddle || k == TokenKind::TemplateTail) break;
      // The scan stops at a separator, an arrow or another `++`/`--`, so only the operand right
      // after this operator is searched. For `a ++ b map f`, `map` is found and the result is (a
      // ++ b) map f.
      if (k == TokenKind::Symbol && (s == "++" || s == "--" || s == "->" || s == "," || s == ":" || s == "---")) break;
      // These words begin a looser clause; a collection word after them belongs to that clause.
      if (k == TokenKind::Word && (s == "else" || s == "case" || s == "default" || s == "orElse" ||
                                   s == "orElseTry" || s == "update" || (s == "match" && is_open(j + 1, '{'))))
        break;
      if (collection_word_at(j)) {
        found = true;
        break;
      }
    }
    seq_cache_index_ = i;
    seq_cache_value_ = found;
    return found;
  }

  std::optional<OpRow> operator_at(std::size_t i) {
    if (i >= toks_.size()) return std::nullopt;
    std::string_view s = text(i);
    if (toks_[i].kind == TokenKind::Word) {
      // `match` counts as an operator only when `{` follows; otherwise it can be a call of the
      // function match.
      if (s == "match" && is_open(i + 1, '{')) return OpRow{s, kMatch, Form::Match, Op::Add};
      // The table is tried before infix_call_at, so table words such as `and` or `to` are never
      // read as infix calls.
      for (const OpRow& row : kOperators)
        if (row.text == s) return row;
      if (infix_call_at(i)) return OpRow{s, kInfix, Form::Call, Op::Add};
      return std::nullopt;
    }
    if (toks_[i].kind != TokenKind::Symbol) return std::nullopt;
    // row is a copy, so lowering `++` to kSequence leaves the table as it is.
    for (OpRow row : kOperators) {
      if (row.text != s) continue;
      if ((s == "++" || s == "--") && sequence_at(i)) row.level = kSequence;
      return row;
    }
    return std::nullopt;
  }

  // ---- expressions ----

  struct Region {
    bool collection = false;
  };

  Result<Node*> expr(int min) {
    Deeper deeper(depth_);
    KOLM_CHECK(nest());
    Region region;
    // Only calls at kSequence or looser open a new region; all others keep the caller's.
    Restore<Region*> in_region(region_, min <= kSequence ? &region : region_);
    // Each fold in the loop starts its node here, so a chain such as `a - b - c` spans from a.
    const std::uint32_t begin = offset(pos_);
    Node* lhs = KOLM_TRY(prefix(min));
    for (;;) {
      std::optional<OpRow> op = operator_at(pos_);
      // The loop ends at a missing operator or one looser than min. Right sides are read one level
      // tighter, so operators of one level fold left: `a - b - c` is (a - b) - c.
      if (!op || op->level < min) break;
      lhs = KOLM_TRY(infix(lhs, *op, begin));
    }
    return lhs;
  }

  Result<Node*> infix(Node* lhs, const OpRow& op, std::uint32_t begin) {
    // at keeps the operator token's index; pos_ moves past it before the right side is read.
    const std::size_t at = pos_++;
    switch (op.form) {
      case Form::Binary: {
        Node* rhs = KOLM_TRY(expr(op.level + 1));
        return binary(NodeKind::Binary, begin, lhs, rhs, static_cast<std::uint8_t>(op.op));
      }
      case Form::Call: {
        // Only collection words flag the region; other infix calls leave `++` and `--` at their
        // own level.
        if (region_ != nullptr && listed(kCollectionKeywords, op.text)) region_->collection = true;
        // The callee Name spans just the operator word, and its name is the word's text.
        Node* callee = tree_.make(NodeKind::Name, {toks_[at].begin, toks_[at].end});
        callee->name = op.text;
        // The right argument is read one level tighter, so `xs map f filter g` is (xs map f)
        // filter g.
        Node* rhs = KOLM_TRY(expr(kInfix + 1));
        Node* call = binary(NodeKind::Call, begin, callee, nullptr);
        // An infix call keeps its two operands in list, as a call written with parentheses keeps
        // its arguments.
        call->list = tree_.list({lhs, rhs});
        call->flags = node_flags::Infix;
        return call;
      }
      case Form::As:
      case Form::Is: {
        // The right side of `as` and `is` is a type, read by the type reader instead of expr.
        Node* type = KOLM_TRY(read_type());
        return binary(op.form == Form::As ? NodeKind::As : NodeKind::Is, begin, lhs, type);
      }
      case Form::Match: return match_cases(lhs, begin);
      case Form::Update:
        // `update {` reads update cases; without the brace, update falls into the `subject update
        // selector with value` form.
        if (is_open(pos_, '{')) return update_cases(lhs, begin);
        [[fallthrough]];
      case Form::Mask:
      case Form::Replace: {
        // Both the middle part and the last part are read one level tighter than the operator
        // itself.
        Node* middle = KOLM_TRY(expr(op.level + 1));
        KOLM_CHECK(expect_word("with"));
        Node* last = KOLM_TRY(expr(op.level + 1));
        NodeKind kind = op.form == Form::Update ? NodeKind::UpdateWith
                        : op.form == Form::Mask ? NodeKind::Mask
                                                : NodeKind::Replace;
        Node* n = binary(kind, begin, lhs, middle);
        n->c = last;
        return n;
      }
    }
    return lhs;
  }

  // A run of one prefix operator: one node when the count is odd, two when even.
  Node* negations(UnaryOp op, std::size_t count, Node* operand, std::uint32_t begin) {
    // count must be at least 1. Three `!` give one Unary node over the operand and four give two
    // nested ones, since each pair cancels.
    Node* n = binary(NodeKind::Unary, begin, operand, nullptr, static_cast<std::uint8_t>(op));
    if (count % 2 == 0) n = binary(NodeKind::Unary, begin, n, nullptr, static_cast<std::uint8_t>(op));
    return n;
  }

  Result<Node*> prefix(int min) {
    const std::size_t i = pos_;
    const std::uint32_t begin = offset(i);
    if (i >= toks_.size()) return unexpected("an expression");
    const TokenKind k = toks_[i].kind;
    std::string_view s = text(i);
    if (k == TokenKind::Word && s == "not") {
      std::size_t count = 0;
      while (is_word(pos_, "not")) ++pos_, ++count;
      // The operand is read at the caller's level, so `not a and b` at level 0 is not (a and b).
      Node* operand = KOLM_TRY(expr(min));
      return negations(UnaryOp::Not, count, operand, begin);
    }
    if (k == TokenKind::Symbol && s == "!") {
      std::size_t count = 0;
      while (is_sym(pos_, "!")) ++pos_, ++count;
      // `!` reads its operand at kBang + 1 at least, so `!a and b` is (!a) and b: kAnd is looser.
      Node* operand = KOLM_TRY(expr(std::max<int>(min, kBang + 1)));
      return negations(UnaryOp::Bang, count, operand, begin);
    }
    if (k == TokenKind::Symbol && (s == "-" || s == "+")) {
      std::size_t count = 0;
      // A `+` is consumed once and leaves count at 0; only a run of `-` tokens is counted.
      if (s == "+") ++pos_;
      while (s == "-" && is_sym(pos_, "-")) ++pos_, ++count;
      // A sign written on a number is part of the literal: -1 is one number.
      const std::size_t sign = pos_ - 1;
      if (kind_at(pos_, TokenKind::Number) && adjacent(pos_)) {
        std::string_view number(src_.data() + toks_[sign].begin, toks_[pos_].end - toks_[sign].begin);
        ++pos_;
        // The literal is parsed from the source bytes from the sign through the number.
        auto value = parse_literal(number);
        if (!value) return error_at(sign, "invalid number " + std::string(number));
        // Selectors, indexes and calls after the number apply to the literal itself.
        Node* lit = KOLM_TRY(postfix(literal(std::move(*value), offset(sign)), offset(sign)));
        if (count <= 1) return lit;
        return negations(UnaryOp::Neg, count - 1, lit, begin);
      }
      // A `+` that does not touch a number is an error here.
      if (count == 0) return error_at(i, "expected an expression, found " + found(i));
      // The operand of `-` is read at kNegate, the tightest level, so `-a * b` is (-a) * b.
      Node* operand = KOLM_TRY(expr(std::max<int>(min, kNegate)));
      return negations(UnaryOp::Neg, count, operand, begin);
    }
    if (k == TokenKind::Word && s == "if") return if_chain(min);
    if (k == TokenKind::Word && s == "using" && is_open(i + 1, '(')) return using_expr(min);
    // Lambdas are checked before primary(), so `(x) -> x` is not read as a parenthesized x.
    if (lambda_at(i)) return lambda();
    // A bare `a: 1, b: 2` is read as Entries only at kEntries or looser, and only when a key and
    // its `:` start here.
    if (min <= kEntries && key_colon(i) != kNone) return entries(NodeKind::Entries, begin, 0, kEntries);
    Node* base = KOLM_TRY(primary());
    return postfix(base, begin);
  }

  // ---- primaries ----

  Result<Node*> primary() {
    const std::size_t i = pos_;
    const std::uint32_t begin = offset(i);
    const TokenKind k = toks_[i].kind;
    std::string_view s = text(i);
    switch (k) {
      case TokenKind::Number:
      case TokenKind::Regex: {
        ++pos_;
        // `1.` is a number too, when no name follows the dot.
        if (k == TokenKind::Number && is_sym(pos_, ".") && adjacent(pos_) &&
            !(adjacent(pos_ + 1) && (kind_at(pos_ + 1, TokenKind::Word) || kind_at(pos_ + 1, TokenKind::String)))) {
          s = std::string_view(src_.data() + toks_[i].begin, toks_[pos_].end - toks_[i].begin);
          ++pos_;
        }
        auto value = parse_literal(s);
        if (!value) return error_at(i, "invalid literal " + std::string(s));
        return literal(std::move(*value), begin);
      }
      case TokenKind::Temporal: {
        ++pos_;
        // The text between the bars is validated first, and its error is reported at the token.
        auto temporal = temporal_literal(s.substr(1, s.size() - 2));
        if (!temporal.ok()) return error_at(i, temporal.error().message);
        auto value = parse_literal(s);
        // When parse_literal does not read the text, the literal is the inside of the bars as a
        // string.
        return literal(value ? std::move(*value) : Value::string(std::string(s.substr(1, s.size() - 2))), begin);
      }
      case TokenKind::String:
      case TokenKind::TemplateHead: return string_node();
      case TokenKind::Open: {
        if (s == "[") return items();
        if (s == "{") {
          ++pos_;
          return entries(NodeKind::Object, begin, '}', 0);
        }
        ++pos_;
        // Inside parentheses, commas and arrows belong to the group, whatever the enclosing
        // context expects.
        Restore<bool> list(in_list_, false);
        Restore<bool> arrow(no_arrow_, false);
        Node* inner = KOLM_TRY(expr(0));
        KOLM_CHECK(expect_close(')'));
        return inner;
      }
      case TokenKind::Word: return word();
      case TokenKind::Symbol:
        // lex_templates makes a string that never closes one Symbol token starting with its quote.
        if (s.size() > 1 && (s[0] == '"' || s[0] == '\'' || s[0] == '`'))
          return error_at(i, "unterminated string literal");
        // `.5`: a number written without its leading zero.
        if (s == "." && kind_at(i + 1, TokenKind::Number) && adjacent(i + 1)) {
          // Both the `.` and the number are consumed, and the literal is parsed from the source
          // bytes of both.
          pos_ += 2;
          auto value = parse_literal(std::string_view(src_.data() + toks_[i].begin, toks_[i + 1].end - toks_[i].begin));
          if (!value) return error_at(i, "invalid number");
          return literal(std::move(*value), begin);
        }
        break;
      default: break;
    }
    return unexpected("an expression");
  }

  Result<Node*> word() {
    const std::size_t i = pos_;
    const std::uint32_t begin = offset(i);
    std::string_view s = text(i);
    if (s == "true" || s == "false" || s == "null") {
      ++pos_;
      return literal(*parse_literal(s), begin);
    }
    if (listed(kTypeConstants, s)) {
      ++pos_;
      // These constant words become string literals whose value is the word itself.
      return literal(Value::string(std::string(s)), begin);
    }
    if (s == "do" && is_open(i + 1, '{')) return do_block();
    if (listed(kCallableReservedWords, s) || s == "compose") {
      // A reserved word that names a function too: called when `(` follows it.
      if (is_open(i + 1, '(') && adjacent(i + 1)) {
        ++pos_;
        Node* n = make(NodeKind::Name, begin);
        n->name = s;
        return n;
      }
    }
    if (s == "compose") {
      ++pos_;
      // The operand of compose is read at the tightest level.
      Node* operand = KOLM_TRY(expr(kNegate));
      return binary(NodeKind::Compose, begin, operand, nullptr);
    }
    if (s == "replace" && is_open(i + 1, '(')) {
      // replace(s, r) with w
      pos_ += 2;
      std::vector<Node*> args = KOLM_TRY(arguments());
      // `replace(s, r) with w` becomes a Replace node; any other argument count or a missing
      // `with` leaves an ordinary call of replace.
      if (args.size() == 2 && is_word(pos_, "with")) {
        ++pos_;
        Node* with = KOLM_TRY(expr(kReplace + 1));
        Node* n = binary(NodeKind::Replace, begin, args[0], args[1]);
        n->c = with;
        return n;
      }
      Node* callee = tree_.make(NodeKind::Name, {toks_[i].begin, toks_[i].end});
      callee->name = s;
      Node* call = binary(NodeKind::Call, begin, callee, nullptr);
      call->list = tree_.list(std::move(args));
      return call;
    }
    // Every remaining reserved word cannot start an expression here.
    if (listed(kReservedWords, s)) return unexpected("an expression");
    ++pos_;
    // A qualified name: dw::core::Strings::upper
    while (is_sym(pos_, "::") && kind_at(pos_ + 1, TokenKind::Word)) pos_ += 2;
    Node* n = make(NodeKind::Name, begin);
    // The name is the source slice over all its segments, `::` included.
    n->name = src_.substr(begin, prev_end() - begin);
    // Only a single-segment listed name becomes a TypeName; `a::String` stays a Name.
    if (pos_ == i + 1 && listed(kTypeNames, s)) n->kind = NodeKind::TypeName;
    return n;
  }

  // A string: a literal when nothing in it is interpolated, else a template
  // of text and expression parts.
  Result<Node*> string_node() {
    const std::uint32_t begin = offset(pos_);
    // The opening quote's byte, so text parts decode with the same quote rules.
    const char quote = src_[begin];
    std::vector<Node*> parts;
    bool interpolated = false;  // a `$(...)` part, whatever it holds
    if (kind_at(pos_, TokenKind::String)) {
      const Token& t = toks_[pos_++];
      // For a plain string, only the bytes between the quotes are decoded.
      KOLM_CHECK(text_parts(parts, t.begin + 1, t.end - 1, quote));
    } else {
      for (;;) {
        const Token& piece = toks_[pos_++];
        const bool tail = piece.kind == TokenKind::TemplateTail;
        // A head runs from the quote through `$(`, a middle from `)` through `$(`, and a tail from
        // `)` through the quote, so each loses one leading byte and two or one trailing bytes. For
        // the head `"ab$(` the text is ab.
        KOLM_CHECK(text_parts(parts, piece.begin + 1, piece.end - (tail ? 1 : 2), quote));
        if (tail) break;
        Restore<bool> list(in_list_, false);
        Restore<bool> arrow(no_arrow_, false);
        // The interpolated code may be any expression, with the list and arrow flags cleared.
        parts.push_back(KOLM_TRY(expr(0)));
        interpolated = true;
        // After the code, the next token must be the next piece of the same string.
        if (!kind_at(pos_, TokenKind::TemplateMiddle) && !kind_at(pos_, TokenKind::TemplateTail))
          return unexpected("')' closing the interpolation");
      }
    }
    // `$name` parts are Name nodes, so `"a $x"` stays a Template even without `$(`.
    bool constant = !interpolated && std::all_of(parts.begin(), parts.end(),
                                                 [](Node* p) { return p->kind == NodeKind::Literal; });
    if (constant) {
      std::string all;
      // Literal pieces are joined into one string; `""` has no parts and becomes the empty string.
      for (Node* p : parts) all += p->value.str();
      return literal(Value::string(std::move(all)), begin);
    }
    Node* n = make(NodeKind::Template, begin);
    n->list = tree_.list(std::move(parts));
    return n;
  }

  // text_parts: the string text in [from, to), escapes decoded, each `$name`
  // a Name part.
  Status text_parts(std::vector<Node*>& parts, std::uint32_t from, std::uint32_t to, char quote) {
    std::uint32_t chunk = from;
    // Each raw chunk is wrapped in the string's own quote and decoded by parse_string_literal, and
    // a decoding error points at the chunk.
    auto flush = [&](std::uint32_t end) -> Status {
      if (end <= chunk) return {};
      std::string quoted;
      quoted += quote;
      quoted += src_.substr(chunk, end - chunk);
      quoted += quote;
      auto decoded = parse_string_literal(quoted);
      if (!decoded.ok()) {
        DwError e = std::move(decoded).error();
        e.offset = chunk;
        return e;
      }
      // The literal spans the raw chunk in the source and is flagged as text of the template.
      Node* lit = tree_.make(NodeKind::Literal, {chunk, end});
      lit->value = Value::string(std::move(**decoded));
      lit->flags |= node_flags::Text;
      parts.push_back(lit);
      return {};
    };
    for (std::uint32_t i = from; i < to; ++i) {
      // A backslash hides the next byte, so `\$` stays text.
      if (src_[i] == '\\') {
        ++i;
        continue;
      }
      if (src_[i] != '$') continue;
      // `$name`; `$$` and `$$$` (the implicit parameters); a `$` that ends
      // the string is `$`; any other `$` is text.
      std::uint32_t run = 1;
      while (run < 3 && i + run < to && src_[i + run] == '$') ++run;
      const bool named = run == 1 && i + 1 < to && (is_ascii_alpha(src_[i + 1]) || src_[i + 1] == '_');
      // A single `$` followed by a byte that starts no name is text. At the last position it is
      // kept as the name `$`: `"a$"` yields text a and Name $.
      if (!named && run == 1 && i + 1 < to) continue;
      KOLM_CHECK(flush(i));
      std::uint32_t j = i + run;
      if (named)
        while (j < to && (is_ascii_alnum(src_[j]) || src_[j] == '_')) ++j;
      Node* name = tree_.make(NodeKind::Name, {i, j});
      // A named part drops its `$`; `$`, `$$` and `$$$` keep all their dollar signs. `"$$x"`
      // yields Name $$ then text x.
      name->name = named ? src_.substr(i + 1, j - i - 1) : src_.substr(i, run);
      parts.push_back(name);
      chunk = j;
      // Scanning resumes right after the name, and the next text chunk starts there.
      i = j - 1;
    }
    return flush(to);
  }

  // ---- postfix: selectors, indexes, calls ----

  Result<Node*> postfix(Node* base, std::uint32_t begin) {
    for (;;) {
      const std::size_t i = pos_;
      std::string_view s = text(i);
      if (kind_at(i, TokenKind::Symbol)) {
        // In `a?.b` the `?` is consumed here and the `.` is then read as an ordinary selector.
        if (s == "?" && is_sym(i + 1, ".")) {
          ++pos_;
          continue;
        }
        if (s == "." || s == ".*" || s == ".." || s == "..*" || s == ".@" || s == ".#" || s == ".^") {
          base = KOLM_TRY(selector(base, begin));
          continue;
        }
      }
      if (is_open(i, '[')) {
        base = KOLM_TRY(index(base, begin));
        continue;
      }
      // A `(` that begins a new line is not a call of what stands before it.
      if (is_open(i, '(') && !newline_before(i)) {
        ++pos_;
        // For functions that take a type apart, each argument is first tried as a type.
        const bool types = base->kind == NodeKind::Name && listed(kTypeArgumentFunctions, base->name);
        std::vector<Node*> args = KOLM_TRY(arguments(types));
        Node* call = binary(NodeKind::Call, begin, base, nullptr);
        call->list = tree_.list(std::move(args));
        base = call;
        continue;
      }
      return base;
    }
  }

  // selector_name: the name after a selector symbol, quoted or not.
  Result<std::string_view> selector_name() {
    // The name must touch the selector, so `a. b` is an error.
    if (kind_at(pos_, TokenKind::Word) && adjacent(pos_)) return text(pos_++);
    if (kind_at(pos_, TokenKind::String) && adjacent(pos_)) {
      auto decoded = parse_string_literal(text(pos_));
      if (!decoded.ok() || !*decoded) return error_at(pos_, "invalid selector name " + std::string(text(pos_)));
      ++pos_;
      // A quoted name is decoded, and the decoded text is kept alive by the tree.
      return tree_.hold(std::move(**decoded));
    }
    return unexpected("a name after the selector");
  }

  Result<Node*> selector(Node* base, std::uint32_t begin) {
    std::string_view s = text(pos_++);
    Node* n = binary(NodeKind::Select, begin, base, nullptr);
    auto kind = [&](SelKind k) { n->sub = static_cast<std::uint8_t>(k); };
    // `.&name` is the pairs selector.
    if (s == "." && is_sym(pos_, "&") && adjacent(pos_)) {
      ++pos_;
      kind(SelKind::Pairs);
      n->name = KOLM_TRY(selector_name());
    } else if (s == ".") {
      kind(SelKind::Field);
      n->name = KOLM_TRY(selector_name());
      // `.prefix#name`: the first name moves to name2 as the prefix, and the name after `#`
      // becomes name.
      if (is_sym(pos_, "#") && adjacent(pos_)) {
        ++pos_;
        kind(SelKind::NsField);
        n->name2 = n->name;
        n->name = KOLM_TRY(selector_name());
      }
    } else if (s == ".*") {
      kind(SelKind::Multi);
      n->name = KOLM_TRY(selector_name());
    } else if (s == ".." || s == "..*") {
      kind(s == ".." ? SelKind::Descendants : SelKind::DescendantsMulti);
      // A `..` with no name touching it selects all descendants.
      if (s == ".." && !(adjacent(pos_) && (kind_at(pos_, TokenKind::Word) || kind_at(pos_, TokenKind::String))))
        kind(SelKind::DescendantsAll);
      else
        n->name = KOLM_TRY(selector_name());
    } else if (s == ".@") {
      kind(SelKind::Attributes);
      // `.@` takes one attribute when a name touches it, otherwise all attributes.
      if (adjacent(pos_) && (kind_at(pos_, TokenKind::Word) || kind_at(pos_, TokenKind::String))) {
        kind(SelKind::Attribute);
        n->name = KOLM_TRY(selector_name());
      }
    } else if (s == ".#") {
      kind(SelKind::Namespace);
    } else {
      kind(SelKind::Metadata);
      n->name = KOLM_TRY(selector_name());
    }
    // A `?` followed by `.` belongs to `?.` chaining, so it is not a presence mark here.
    if (adjacent(pos_) && is_sym(pos_, "?") && !is_sym(pos_ + 1, ".")) {
      ++pos_;
      n->flags |= node_flags::Presence;
    } else if (adjacent(pos_) && is_sym(pos_, "!")) {
      ++pos_;
      n->flags |= node_flags::NonNull;
    }
    return finish(n);
  }

  Result<Node*> index(Node* base, std::uint32_t begin) {
    ++pos_;  // [
    Restore<bool> list(in_list_, false);
    Restore<bool> arrow(no_arrow_, false);
    NodeKind bracket = NodeKind::Index;
    // `[?(`, `[*(` and `[&(`: the marker is consumed, and the parenthesized expression is then
    // read by expr as a group.
    if ((is_sym(pos_, "?") || is_sym(pos_, "*") || is_sym(pos_, "&")) && is_open(pos_ + 1, '(')) {
      bracket = text(pos_) == "?" ? NodeKind::FilterSel : text(pos_) == "*" ? NodeKind::MultiSel : NodeKind::PairsSel;
      ++pos_;
    }
    const std::uint32_t inside = offset(pos_);
    Node* e = KOLM_TRY(expr(0));
    KOLM_CHECK(expect_close(']'));
    if (bracket != NodeKind::Index) return binary(bracket, begin, base, e);
    // A range counts as a slice only when it starts right after `[`. `a[1 to 3]` is Slice(a, 1,
    // 3); in `a[(1 to 3)]` the range begins after the `(`, so the result is an Index.
    if (e->kind == NodeKind::Binary && e->op() == Op::To && e->span.begin == inside) {
      Node* n = binary(NodeKind::Slice, begin, base, e->a);
      n->c = e->b;
      return n;
    }
    Node* n = binary(NodeKind::Index, begin, base, e);
    if (adjacent(pos_) && is_sym(pos_, "?") && !is_sym(pos_ + 1, ".")) {
      ++pos_;
      n->flags |= node_flags::Presence;
    } else if (adjacent(pos_) && is_sym(pos_, "!")) {
      ++pos_;
      n->flags |= node_flags::NonNull;
    }
    return finish(n);
  }

  // arguments: after `(`, to its `)`; a blank argument is a syntax error.
  Result<std::vector<Node*>> arguments(bool types = false) {
    Restore<bool> list(in_list_, true);
    Restore<bool> arrow(no_arrow_, false);
    std::vector<Node*> args;
    // An empty `()` gives no arguments.
    if (is_close(pos_, ')')) {
      ++pos_;
      return args;
    }
    for (;;) {
      // A leading comma or a trailing comma before `)` is an error: after each comma the loop
      // comes back here.
      if (is_sym(pos_, ",") || is_close(pos_, ')')) return unexpected("an argument");
      else if (Node* type = types ? type_argument() : nullptr) args.push_back(type);
      else args.push_back(KOLM_TRY(expr(0)));
      if (is_sym(pos_, ",")) {
        ++pos_;
        continue;
      }
      KOLM_CHECK(expect_close(')'));
      return args;
    }
  }

  // type_argument: a type written as an argument (`nameOf(Array<String>)`),
  // when one reads up to the argument's end and is more than a name; null
  // (nothing read) otherwise.
  Node* type_argument() {
    const std::size_t start = pos_;
    // A type is tried only when the argument starts with a capitalized word, `{` or `(`.
    const bool typed = (kind_at(pos_, TokenKind::Word) && text(pos_)[0] >= 'A' && text(pos_)[0] <= 'Z') || is_open(pos_, '{') ||
                       is_open(pos_, '(');
    if (!typed) return nullptr;
    auto type = read_type();
    // The type is kept only when it took more than one token and reaches the argument's end.
    // `nameOf(String)` is read as an expression, while `nameOf(Array<String>)` is read as a type;
    // otherwise pos_ is rewound.
    if (type.ok() && pos_ > start + 1 && (is_sym(pos_, ",") || is_close(pos_, ')'))) return type.value();
    pos_ = start;
    return nullptr;
  }

  // ---- lambdas and parameters ----

  bool lambda_at(std::size_t i) const {
    // In a case head, where no_arrow_ is set, `->` ends the head, so no lambda starts there.
    if (no_arrow_) return false;
    // A `(` whose closer is followed by `->` opens a parameter list.
    if (is_open(i, '(')) return match_[i] != kNone && is_sym(match_[i] + 1, "->");
    return kind_at(i, TokenKind::Word) && is_sym(i + 1, "->") && !listed(kReservedWords, text(i));
  }

  // The one parameter reader: name, then `: Type`, then `= default`.
  Result<Node*> parameter() {
    const std::uint32_t begin = offset(pos_);
    Node* p = make(NodeKind::Param, begin);
    // Names starting with `$` are accepted as they stand; any other name must be a non-reserved
    // identifier.
    if (kind_at(pos_, TokenKind::Word) && text(pos_).starts_with('$')) p->name = text(pos_++);
    else p->name = KOLM_TRY(identifier("a parameter name"));
    if (is_sym(pos_, ":")) {
      ++pos_;
      p->a = KOLM_TRY(read_type());
    }
    if (is_sym(pos_, "=")) {
      ++pos_;
      // A default value reads at the loosest level, but in_list_ is set by parameters(), so a
      // comma ends it.
      p->b = KOLM_TRY(expr(0));
    }
    return finish(p);
  }

  Result<std::vector<Node*>> parameters() {
    if (!is_open(pos_, '(')) return unexpected("'('");
    ++pos_;
    Restore<bool> list(in_list_, true);
    Restore<bool> arrow(no_arrow_, false);
    std::vector<Node*> params;
    while (!is_close(pos_, ')')) {
      params.push_back(KOLM_TRY(parameter()));
      // A comma before `)` ends the list, so `(a,)` is accepted.
      if (!is_sym(pos_, ",")) break;
      ++pos_;
    }
    KOLM_CHECK(expect_close(')'));
    return params;
  }

  Result<Node*> lambda() {
    const std::uint32_t begin = offset(pos_);
    std::vector<Node*> params;
    if (is_open(pos_, '(')) {
      params = KOLM_TRY(parameters());
    } else {
      // A single unparenthesized parameter spans just its word and has no type or default.
      Node* p = tree_.make(NodeKind::Param, {toks_[pos_].begin, toks_[pos_].end});
      p->name = text(pos_++);
      params.push_back(p);
    }
    KOLM_CHECK(expect_sym("->"));
    // The body reaches as far right as it can.
    Node* body = KOLM_TRY(expr(0));
    Node* n = binary(NodeKind::Lambda, begin, body, nullptr);
    n->list = tree_.list(std::move(params));
    return n;
  }

  // ---- conditionals, do, using ----

  // if (c) a else if (d) b else e: the chain read in a loop, so its length
  // costs no stack.
  Result<Node*> if_chain(int min) {
    std::vector<Node*> chain;
    while (is_word(pos_, "if")) {
      const std::uint32_t begin = offset(pos_);
      ++pos_;
      if (!is_open(pos_, '(')) return unexpected("'(' after 'if'");
      ++pos_;
      Node* cond = nullptr;
      Node* then = nullptr;
      {
        Restore<bool> list(in_list_, false);
        Restore<bool> arrow(no_arrow_, false);
        // The condition and the then-branch are read with the flags cleared; the then-branch ends
        // at `else`, which is no operator.
        cond = KOLM_TRY(expr(0));
        KOLM_CHECK(expect_close(')'));
        then = KOLM_TRY(expr(0));
      }
      KOLM_CHECK(expect_word("else"));
      Node* n = binary(NodeKind::If, begin, cond, then);
      // Each further `if` becomes the else-branch of the previous one.
      if (!chain.empty()) chain.back()->c = n;
      chain.push_back(n);
    }
    // Only the final else-branch is read at the caller's level, so it reaches as far as that level
    // allows.
    chain.back()->c = KOLM_TRY(expr(min));
    // Every if of the chain ends where its last else does.
    for (Node* n : chain) finish(n);
    return chain.front();
  }

  Result<Node*> do_block() {
    const std::uint32_t begin = offset(pos_);
    pos_ += 2;  // do {
    Restore<bool> list(in_list_, false);
    Restore<bool> arrow(no_arrow_, false);
    std::vector<Node*> items;
    // A header is read only when a declaration or `---` follows `do {`; header(true) reports a `}`
    // reached before `---`.
    if (starts_declaration(pos_) || is_sym(pos_, "---")) items = KOLM_TRY(header(true));
    Node* body = KOLM_TRY(expr(0));
    KOLM_CHECK(expect_close('}'));
    Node* n = binary(NodeKind::Do, begin, body, nullptr);
    n->list = tree_.list(std::move(items));
    return n;
  }

  Result<Node*> using_expr(int min) {
    const std::uint32_t begin = offset(pos_);
    // Bindings are read with in_list_ set, so a comma ends each value.
    pos_ += 2;  // using (
    std::vector<Node*> bindings;
    {
      Restore<bool> list(in_list_, true);
      while (!is_close(pos_, ')')) {
        Node* b = make(NodeKind::Binding, offset(pos_));
        b->name = KOLM_TRY(identifier("a binding name"));
        KOLM_CHECK(expect_sym("="));
        b->a = KOLM_TRY(expr(0));
        bindings.push_back(finish(b));
        if (!is_sym(pos_, ",")) break;
        ++pos_;
      }
      KOLM_CHECK(expect_close(')'));
    }
    // The body, like an else-branch, is read at the caller's level.
    Node* body = KOLM_TRY(expr(min));
    Node* n = binary(NodeKind::Using, begin, body, nullptr);
    n->list = tree_.list(std::move(bindings));
    return n;
  }

  // ---- objects and arrays ----

  // key_colon(i): the index of the `:` when a key starts at i.
  std::uint32_t key_colon(std::size_t i) const {
    std::size_t j = i;
    if (kind_at(j, TokenKind::Word)) {
      // `ns#name` spans three tokens, a word followed by `#` and a name or string; otherwise the
      // key is one word.
      j += is_sym(j + 1, "#") && (kind_at(j + 2, TokenKind::Word) || kind_at(j + 2, TokenKind::String)) ? 3 : 1;
    } else if (kind_at(j, TokenKind::String)) {
      j += 1;
    } else if (kind_at(j, TokenKind::TemplateHead) || is_open(j, '(')) {
      if (match_[j] == kNone) return kNone;
      // A template or parenthesized key is jumped to just past its closer.
      j = match_[j] + 1;
    } else {
      return kNone;
    }
    // Attributes `@( ... )` after the key are jumped too. For `a @(x: 1): 2` the result is the
    // index of the last `:`.
    if (is_sym(j, "@") && is_open(j + 1, '(') && match_[j + 1] != kNone) j = match_[j + 1] + 1;
    return is_sym(j, ":") ? static_cast<std::uint32_t>(j) : kNone;
  }

  Result<Node*> key() {
    const std::uint32_t begin = offset(pos_);
    Node* k = make(NodeKind::Key, begin);
    auto kind = [&](KeyKind kk) { k->sub = static_cast<std::uint8_t>(kk); };
    // A `#` after the word marks a namespaced key; key_colon has already checked what follows it.
    if (kind_at(pos_, TokenKind::Word) && is_sym(pos_ + 1, "#")) {
      kind(KeyKind::Ns);
      k->name2 = text(pos_);
      pos_ += 2;
      k->name = KOLM_TRY(selector_name());
    } else if (kind_at(pos_, TokenKind::Word)) {
      kind(KeyKind::Const);
      k->name = text(pos_++);
    } else if (is_open(pos_, '(')) {
      kind(KeyKind::Dynamic);
      ++pos_;
      Restore<bool> list(in_list_, false);
      k->a = KOLM_TRY(expr(0));
      KOLM_CHECK(expect_close(')'));
    } else {
      Node* s = KOLM_TRY(string_node());
      if (s->kind == NodeKind::Literal) {
        kind(KeyKind::Const);
        k->value = s->value;  // keeps the decoded text alive
        k->name = k->value.str();
      } else {
        kind(KeyKind::Template);
        k->a = s;
      }
    }
    if (is_sym(pos_, "@") && is_open(pos_ + 1, '(')) {
      pos_ += 2;
      // The attributes are read as an object's entries up to `)`; only their list is kept on the
      // key.
      Node* attrs = KOLM_TRY(entries(NodeKind::Object, offset(pos_), ')', 0));
      k->list = attrs->list;
    }
    return finish(k);
  }

  // conditional_at(i): `( ... ) if` starts at token i.
  bool conditional_at(std::size_t i) const {
    return is_open(i, '(') && match_[i] != kNone && is_word(match_[i] + 1, "if");
  }

  // conditional(begin, read): `(inner) if condition`, the inner part read by
  // read (an entry of an object, an item of an array).
  template <class Read>
  Result<Node*> conditional(std::uint32_t begin, Read read) {
    ++pos_;  // (
    Node* inner = nullptr;
    {
      Restore<bool> list(in_list_, false);
      // The inner part is read with in_list_ cleared, so a comma inside the parentheses stays
      // inside.
      inner = KOLM_TRY(read());
    }
    KOLM_CHECK(expect_close(')'));
    // The `if` that conditional_at found is consumed without checking again.
    ++pos_;  // if
    Node* cond = KOLM_TRY(expr(0));
    return binary(NodeKind::Conditional, begin, inner, cond);
  }

  // entry(value_min): one entry of an object: `(entry) if c`, `key: value`
  // or an expression spread in.
  Result<Node*> entry(int value_min) {
    const std::uint32_t begin = offset(pos_);
    // An entry in parentheses may itself be conditional, and it reads its value at level 0.
    if (conditional_at(pos_)) return conditional(begin, [&] { return entry(0); });
    if (key_colon(pos_) != kNone) {
      Node* k = KOLM_TRY(key());
      ++pos_;  // :
      // A key with nothing after its `:` is an error, not a null value.
      if (at_entry_end()) return unexpected("the value of the key");
      // Bare entries pass kEntries, so a looser operator such as `default` ends the value; the
      // expr loop then applies it to the whole Entries node: `a: 1 default 2` is (a: 1) default 2.
      Node* value = KOLM_TRY(expr(value_min));
      return binary(NodeKind::KeyValue, begin, k, value);
    }
    Node* spread = KOLM_TRY(expr(value_min));
    // An entry without a key is an expression whose value is spread into the object.
    return binary(NodeKind::Spread, begin, spread, nullptr);
  }

  bool at_entry_end() const {
    // A line break followed by a new key ends a value as a comma would.
    return pos_ >= toks_.size() || is_sym(pos_, ",") || kind_at(pos_, TokenKind::Close) ||
           (newline_before(pos_) && key_colon(pos_) != kNone);
  }

  // entries: the entries of an object (close: its closing bracket) or of a
  // bare `k: v, ...` expression (close 0), apart at commas and at line breaks.
  Result<Node*> entries(NodeKind kind, std::uint32_t begin, char close, int value_min) {
    Restore<bool> list(in_list_, true);
    Restore<bool> arrow(no_arrow_, false);
    std::vector<Node*> out;
    // `{}` gives an object with no entries.
    if (close != 0 && is_close(pos_, close)) {
      ++pos_;
      return make(kind, begin);
    }
    for (;;) {
      if (is_sym(pos_, ",")) return unexpected("an entry");
      out.push_back(KOLM_TRY(entry(value_min)));
      // In braces a comma always separates entries. In a bare list it does so only when no
      // enclosing list owns the commas (list.saved holds in_list_ before this call), so in `f(a:
      // 1, b: 2)` the two entries are two arguments.
      if (is_sym(pos_, ",") && (close != 0 || !list.saved)) {
        ++pos_;
        // A trailing comma before the closer is accepted.
        if (close != 0 && is_close(pos_, close)) break;  // a comma after the last entry
        continue;
      }
      if (close != 0 && is_close(pos_, close)) break;
      // A line break separates entries in braces; in a bare list only when the next line starts
      // with a key.
      if (newline_before(pos_) && (close != 0 || key_colon(pos_) != kNone) && pos_ < toks_.size()) continue;
      // A bare list ends at the first token that continues nothing.
      if (close == 0) {
        Node* n = make(kind, begin);
        n->list = tree_.list(std::move(out));
        return n;
      }
      return unexpected(std::string("',' or '") + close + "'");
    }
    // Consumes the closing bracket.
    ++pos_;
    Node* n = make(kind, begin);
    n->list = tree_.list(std::move(out));
    return n;
  }

  Result<Node*> items() {
    const std::uint32_t begin = offset(pos_++);
    Restore<bool> list(in_list_, true);
    Restore<bool> arrow(no_arrow_, false);
    std::vector<Node*> out;
    // A trailing comma ends the loop at `]`, and a leading comma is an error.
    while (!is_close(pos_, ']')) {
      const std::uint32_t at = offset(pos_);
      if (is_sym(pos_, ",")) {
        return unexpected("an item");
      } else if (conditional_at(pos_)) {
        out.push_back(KOLM_TRY(conditional(at, [&] { return expr(0); })));
      } else {
        out.push_back(KOLM_TRY(expr(0)));
      }
      if (!is_sym(pos_, ",")) break;
      ++pos_;
    }
    KOLM_CHECK(expect_close(']'));
    Node* n = make(NodeKind::Array, begin);
    n->list = tree_.list(std::move(out));
    return n;
  }

  // ---- match and update ----

  Result<Node*> match_cases(Node* subject, std::uint32_t begin) {
    ++pos_;  // {
    std::vector<Node*> cases;
    for (;;) {
      while (is_sym(pos_, ",")) ++pos_;
      if (is_close(pos_, '}')) break;
      const std::uint32_t at = offset(pos_);
      Node* c = make(NodeKind::Case, at);
      auto kind = [&](CaseKind k) { c->sub = static_cast<std::uint8_t>(k); };
      if (is_word(pos_, "else") && is_sym(pos_ + 1, "->")) {
        ++pos_;
        kind(CaseKind::Else);
      } else if (is_word(pos_, "case")) {
        ++pos_;
        Restore<bool> list(in_list_, false);
        // no_arrow_ makes `->` end the case head, so `case x -> ...` is not read as a lambda.
        Restore<bool> arrow(no_arrow_, true);
        auto name_then = [&](std::string_view w) {
          // Only a non-reserved identifier followed by the given word, or `:` in the literal case,
          // counts as a binding name.
          return kind_at(pos_, TokenKind::Word) && is_identifier(text(pos_)) && !listed(kReservedWords, text(pos_)) &&
                 (w == ":" ? is_sym(pos_ + 1, ":") : is_word(pos_ + 1, w));
        };
        if (is_word(pos_, "var")) {
          ++pos_;
          kind(CaseKind::Bind);
          c->name = KOLM_TRY(identifier("a name to bind"));
        } else if (is_word(pos_, "is")) {
          ++pos_;
          kind(CaseKind::Is);
          c->a = KOLM_TRY(read_type());
        } else if (is_word(pos_, "matches")) {
          ++pos_;
          kind(CaseKind::Regex);
          c->a = KOLM_TRY(expr(0));
        } else if (name_then("matches") || name_then("is") || name_then(":")) {
          c->name = text(pos_);
          std::string_view w = text(pos_ + 1);
          pos_ += 2;
          kind(w == "matches" ? CaseKind::Regex : w == "is" ? CaseKind::NameIs : CaseKind::NameLiteral);
          c->a = w == "is" ? KOLM_TRY(read_type()) : KOLM_TRY(expr(0));
        } else if (kind_at(pos_, TokenKind::Word) && is_identifier(text(pos_)) &&
                   !listed(kReservedWords, text(pos_)) &&
                   (is_sym(pos_ + 1, "->") || is_word(pos_ + 1, "if") || is_word(pos_ + 1, "when"))) {
          kind(CaseKind::Bind);
          c->name = text(pos_++);
        } else {
          // Anything else is a pattern expression.
          kind(CaseKind::Expression);
          c->a = KOLM_TRY(expr(0));
        }
        // The guard may be written with `if` or `when`.
        if (is_word(pos_, "if") || is_word(pos_, "when")) {
          ++pos_;
          c->b = KOLM_TRY(expr(0));
        }
      } else {
        return unexpected("'case' or 'else ->'");
      }
      c->c = KOLM_TRY(case_result());
      cases.push_back(finish(c));
    }
    return closed_cases(NodeKind::Match, begin, subject, std::move(cases));
  }

  // case_result: `-> result` of a match or update case.
  Result<Node*> case_result() {
    KOLM_CHECK(expect_sym("->"));
    // in_list_ is set, so a comma after the result ends it and separates the cases.
    Restore<bool> list(in_list_, true);
    return expr(0);
  }

  // closed_cases: the match or update, after the `}` of its cases.
  Node* closed_cases(NodeKind kind, std::uint32_t begin, Node* subject, std::vector<Node*> cases) {
    // Both case readers leave their loop only at `}`, which is consumed here.
    ++pos_;  // }
    Node* n = binary(kind, begin, subject, nullptr);
    n->list = tree_.list(std::move(cases));
    return n;
  }

  Result<Node*> path_piece() {
    const std::uint32_t begin = offset(pos_);
    Node* p = make(NodeKind::PathPiece, begin);
    auto kind = [&](PieceKind k) { p->sub = static_cast<std::uint8_t>(k); };
    if (is_open(pos_, '[')) {
      ++pos_;
      const std::uint32_t from = offset(pos_);
      // `[-1]` is accepted: name holds the source text of the sign and the digits.
      if (is_sym(pos_, "-")) ++pos_;
      if (!kind_at(pos_, TokenKind::Number)) return unexpected("an index");
      ++pos_;
      kind(PieceKind::Index);
      p->name = src_.substr(from, prev_end() - from);
      KOLM_CHECK(expect_close(']'));
    } else if (is_sym(pos_, ".") && is_word(pos_ + 1, "$") && is_open(pos_ + 2, '(')) {
      pos_ += 3;
      kind(PieceKind::Dynamic);
      p->name = KOLM_TRY(identifier("a name"));
      KOLM_CHECK(expect_close(')'));
    } else {
      // The token here is `.`, `.@` or `.*`, which is all update_cases lets through.
      std::string_view s = text(pos_++);
      kind(s == ".@" ? PieceKind::Attribute : s == ".*" ? PieceKind::Multi : PieceKind::Field);
      p->name = KOLM_TRY(selector_name());
    }
    if (adjacent(pos_) && is_sym(pos_, "!")) {
      ++pos_;
      p->flags |= node_flags::NonNull;
    }
    return finish(p);
  }

  Result<Node*> update_cases(Node* subject, std::uint32_t begin) {
    ++pos_;  // {
    std::vector<Node*> cases;
    for (;;) {
      while (is_sym(pos_, ",")) ++pos_;
      if (is_close(pos_, '}')) break;
      Node* c = make(NodeKind::UpdateCase, offset(pos_));
      KOLM_CHECK(expect_word("case"));
      // The binding defaults to `$`; `case x at .path` names it x.
      c->name = "$";
      if (kind_at(pos_, TokenKind::Word) && is_word(pos_ + 1, "at")) {
        c->name = text(pos_);
        pos_ += 2;
      }
      std::vector<Node*> path;
      // Pieces are read while the next token starts one, so a path is any run of them.
      while (is_open(pos_, '[') || is_sym(pos_, ".") || is_sym(pos_, ".@") || is_sym(pos_, ".*"))
        path.push_back(KOLM_TRY(path_piece()));
      if (path.empty()) return unexpected("a path such as .name");
      c->list = tree_.list(std::move(path));
      if (is_word(pos_, "if")) {
        ++pos_;
        // no_arrow_ makes the guard end at `->`.
        Restore<bool> arrow(no_arrow_, true);
        c->b = KOLM_TRY(expr(0));
      }
      c->c = KOLM_TRY(case_result());
      cases.push_back(finish(c));
    }
    return closed_cases(NodeKind::Update, begin, subject, std::move(cases));
  }

  // ---- types: the one type reader ----

  Result<Node*> read_type() {
    Deeper deeper(depth_);
    KOLM_CHECK(nest());
    const std::uint32_t begin = offset(pos_);
    // `&` binds tighter than `|`: `A & B | C` is a union of (A & B) and C. A single member is
    // returned as is, with no union node.
    Node* first = KOLM_TRY(type_members(NodeKind::TypeIntersection, "&"));
    if (!is_sym(pos_, "|")) return first;
    std::vector<Node*> members{first};
    while (is_sym(pos_, "|")) {
      ++pos_;
      members.push_back(KOLM_TRY(type_members(NodeKind::TypeIntersection, "&")));
    }
    Node* n = make(NodeKind::TypeUnion, begin);
    n->list = tree_.list(std::move(members));
    return n;
  }

  Result<Node*> type_members(NodeKind kind, std::string_view sep) {
    const std::uint32_t begin = offset(pos_);
    Node* first = KOLM_TRY(type_postfix());
    // A single member is returned as is, with no list node.
    if (!is_sym(pos_, sep)) return first;
    std::vector<Node*> members{first};
    while (is_sym(pos_, sep)) {
      ++pos_;
      members.push_back(KOLM_TRY(type_postfix()));
    }
    Node* n = make(kind, begin);
    n->list = tree_.list(std::move(members));
    return n;
  }

  Result<Node*> type_postfix() {
    const std::uint32_t begin = offset(pos_);
    Node* t = KOLM_TRY(type_primary());
    for (;;) {
      // Options `{ ... }` attach only to a type reference.
      if (t->kind == NodeKind::TypeRef && is_open(pos_, '{')) {
        ++pos_;
        Node* options = KOLM_TRY(entries(NodeKind::Object, offset(pos_ - 1), '}', 0));
        t = binary(NodeKind::TypeOptions, begin, t, options);
      } else if (is_sym(pos_, ".") && adjacent(pos_) && kind_at(pos_ + 1, TokenKind::Word)) {
        ++pos_;
        Node* n = binary(NodeKind::TypeSelect, begin, t, nullptr);
        n->name = text(pos_++);
        t = finish(n);
      } else {
        return t;
      }
    }
  }

  bool close_angle() {
    // `>>` is one token. Its first `>` sets half_angle_ without consuming; the next call consumes
    // it. For `Array<Array<String>>` the inner list closes on the first half and the outer on the
    // second.
    if (half_angle_) {
      half_angle_ = false;
      ++pos_;
      return true;
    }
    if (is_sym(pos_, ">")) {
      ++pos_;
      return true;
    }
    if (is_sym(pos_, ">>")) {
      half_angle_ = true;
      return true;
    }
    return false;
  }

  Result<Node*> type_primary() {
    const std::uint32_t begin = offset(pos_);
    const std::size_t i = pos_;
    // `( ... ) ->` opens a function type; any other `(` groups a type.
    if (is_open(i, '(') && match_[i] != kNone && is_sym(match_[i] + 1, "->")) {
      ++pos_;
      std::vector<Node*> params;
      while (!is_close(pos_, ')')) {
        Node* p = make(NodeKind::Param, offset(pos_));
        // A parameter is named when `name:` or `name?:` starts it; otherwise it is an unnamed
        // type.
        if (kind_at(pos_, TokenKind::Word) && (is_sym(pos_ + 1, ":") || (is_sym(pos_ + 1, "?") && is_sym(pos_ + 2, ":")))) {
          p->name = text(pos_++);
          if (is_sym(pos_, "?")) {
            ++pos_;
            p->flags |= node_flags::Optional;
          }
          ++pos_;
        }
        p->a = KOLM_TRY(read_type());
        params.push_back(finish(p));
        if (!is_sym(pos_, ",")) break;
        ++pos_;
      }
      KOLM_CHECK(expect_close(')'));
      KOLM_CHECK(expect_sym("->"));
      Node* n = make(NodeKind::TypeFunction, begin);
      n->list = tree_.list(std::move(params));
      n->a = KOLM_TRY(read_type());
      return finish(n);
    }
    if (is_open(i, '(')) {
      ++pos_;
      Node* inner = KOLM_TRY(read_type());
      KOLM_CHECK(expect_close(')'));
      return inner;
    }
    if (is_open(i, '{')) return object_type();
    // Strings, numbers, true, false and a negative number stand for literal types.
    if (kind_at(i, TokenKind::String) || kind_at(i, TokenKind::Number) || is_word(i, "true") || is_word(i, "false") ||
        (is_sym(i, "-") && kind_at(i + 1, TokenKind::Number))) {
      pos_ += is_sym(i, "-") ? 2 : 1;
      std::string_view t = src_.substr(begin, prev_end() - begin);
      // Strings are decoded as strings; anything else is parsed from its source text, including
      // the `-`.
      std::optional<Value> v = kind_at(i, TokenKind::String) ? std::nullopt : parse_literal(t);
      if (kind_at(i, TokenKind::String)) {
        auto decoded = parse_string_literal(t);
        if (decoded.ok() && *decoded) v = Value::string(std::move(**decoded));
      }
      if (!v) return error_at(i, "invalid literal type " + std::string(t));
      Node* n = make(NodeKind::TypeLiteral, begin);
      n->value = std::move(*v);
      return n;
    }
    if (!kind_at(i, TokenKind::Word)) return unexpected("a type");
    ++pos_;
    while (is_sym(pos_, "::") && kind_at(pos_ + 1, TokenKind::Word)) pos_ += 2;
    Node* n = make(NodeKind::TypeRef, begin);
    n->name = src_.substr(begin, prev_end() - begin);
    // Type arguments follow a `<` directly after the name and close through close_angle.
    if (is_sym(pos_, "<")) {
      ++pos_;
      std::vector<Node*> args;
      for (;;) {
        args.push_back(KOLM_TRY(read_type()));
        if (!is_sym(pos_, ",")) break;
        ++pos_;
      }
      if (!close_angle()) return unexpected("'>'");
      n->list = tree_.list(std::move(args));
    }
    return finish(n);
  }

  Result<Node*> object_type() {
    const std::uint32_t begin = offset(pos_++);
    Node* n = make(NodeKind::TypeObject, begin);
    // `{|` opens a closed object type, which must end with `|}`.
    if (is_sym(pos_, "|")) {
      ++pos_;
      n->flags |= node_flags::Closed;
    }
    std::vector<Node*> fields;
    while (!is_close(pos_, '}') && !(n->has(node_flags::Closed) && is_sym(pos_, "|"))) {
      Node* f = make(NodeKind::TypeField, offset(pos_));
      if (kind_at(pos_, TokenKind::Word)) {
        f->name = text(pos_++);
      } else if (kind_at(pos_, TokenKind::String)) {
        // A quoted field name is decoded and kept by the tree.
        f->name = KOLM_TRY(selector_name_any());
      } else {
        return unexpected("a field name");
      }
      if (is_sym(pos_, "?")) {
        ++pos_;
        f->flags |= node_flags::Optional;
      }
      if (is_sym(pos_, "*")) {
        ++pos_;
        f->flags |= node_flags::Repeated;
      }
      KOLM_CHECK(expect_sym(":"));
      f->a = KOLM_TRY(read_type());
      fields.push_back(finish(f));
      // Fields are separated by a comma or a line break; any other token ends the list and must
      // then be the closer.
      if (is_sym(pos_, ",")) ++pos_;
      else if (!newline_before(pos_)) break;
    }
    if (n->has(node_flags::Closed)) KOLM_CHECK(expect_sym("|"));
    KOLM_CHECK(expect_close('}'));
    n->list = tree_.list(std::move(fields));
    return finish(n);
  }

  Result<std::string_view> selector_name_any() {
    // Decodes the current string token like selector_name, but without requiring adjacency.
    auto decoded = parse_string_literal(text(pos_));
    if (!decoded.ok() || !*decoded) return error_at(pos_, "invalid name " + std::string(text(pos_)));
    ++pos_;
    return tree_.hold(std::move(**decoded));
  }

  // ---- the header ----

  bool starts_declaration(std::size_t i) const {
    // `%` or a declaration word starts a header item; do_block uses this to decide whether a
    // header is present.
    if (is_sym(i, "%")) return true;
    for (std::string_view w : {"var", "fun", "type", "ns", "import", "output", "input"})
      if (is_word(i, w)) return true;
    return false;
  }

  // rest_of_line(): the text after the current token to the end of its
  // line, every token on that line passed over.
  std::string_view rest_of_line() {
    // Every token beginning before the line's end is passed over, so a multi-line string that
    // starts on this line is skipped whole.
    std::size_t from = prev_end();
    std::size_t eol = src_.find('\n', from);
    if (eol == std::string_view::npos) eol = src_.size();
    while (pos_ < toks_.size() && toks_[pos_].begin < eol) ++pos_;
    return src_.substr(from, eol - from);
  }

  Result<std::vector<Node*>> header(bool in_do) {
    std::vector<Node*> items;
    for (;;) {
      if (is_sym(pos_, "---")) {
        ++pos_;
        return items;
      }
      const std::uint32_t begin = offset(pos_);
      // The text after `%dw` is passed over and not kept.
      if (is_sym(pos_, "%") && is_word(pos_ + 1, "dw") && adjacent(pos_ + 1)) {
        pos_ += 2;
        rest_of_line();
        Node* d = make(NodeKind::Directive, begin);
        d->sub = static_cast<std::uint8_t>(DirectiveKind::Dw);
        items.push_back(d);
      } else if (is_word(pos_, "output") || is_word(pos_, "input")) {
        Node* d = make(NodeKind::Directive, begin);
        const std::string keyword(text(pos_++));
        d->sub = static_cast<std::uint8_t>(keyword == "output" ? DirectiveKind::Output : DirectiveKind::Input);
        std::string_view line = rest_of_line();
        // Comment tokens were dropped earlier, but this line is raw source, so comments are cut
        // from it here.
        if (std::size_t c = std::min(line.find("//"), line.find("/*")); c != std::string_view::npos)
          line = line.substr(0, c);
        std::string collapsed;
        // Runs of white space collapse to single blanks.
        for (std::string_view w : white_space_words(line)) {
          if (!collapsed.empty()) collapsed += ' ';
          collapsed.append(w);
        }
        if (collapsed.empty()) return error_at(pos_, "expected a MIME type after " + quoted(keyword));
        d->name = tree_.hold(std::move(collapsed));
        items.push_back(finish(d));
      } else if (is_word(pos_, "var")) {
        ++pos_;
        Node* v = make(NodeKind::Var, begin);
        v->name = KOLM_TRY(identifier("a variable name"));
        KOLM_CHECK(annotated(v->a, v->b));
        items.push_back(finish(v));
      } else if (is_word(pos_, "fun")) {
        ++pos_;
        Node* f = make(NodeKind::Fun, begin);
        f->name = KOLM_TRY(identifier("a function name"));
        if (is_sym(pos_, "<")) {
          // The type parameters of a function are kept in a TypeUnion node in c.
          Node* holder = make(NodeKind::TypeUnion, offset(pos_));
          holder->list = tree_.list(KOLM_TRY(type_parameters()));
          f->c = finish(holder);
        }
        f->list = tree_.list(KOLM_TRY(parameters()));
        KOLM_CHECK(annotated(f->a, f->b));
        items.push_back(finish(f));
      } else if (is_word(pos_, "type")) {
        ++pos_;
        Node* t = make(NodeKind::TypeDecl, begin);
        t->name = KOLM_TRY(identifier("a type name"));
        if (is_sym(pos_, "<")) t->list = tree_.list(KOLM_TRY(type_parameters()));
        KOLM_CHECK(expect_sym("="));
        t->a = KOLM_TRY(read_type());
        items.push_back(finish(t));
      } else if (is_word(pos_, "ns")) {
        ++pos_;
        Node* n = make(NodeKind::NsDecl, begin);
        n->name = KOLM_TRY(identifier("a namespace prefix"));
        // The URI is the raw rest of the line, trimmed.
        n->name2 = trim(rest_of_line());
        if (n->name2.empty()) return error_at(pos_, "expected a namespace URI after " + quoted(n->name));
        items.push_back(finish(n));
      } else if (is_word(pos_, "import")) {
        items.push_back(KOLM_TRY(import_declaration()));
      } else if (in_do && is_close(pos_, '}')) {
        return unexpected("'---'");
      } else {
        return unexpected("a directive, a declaration or '---'");
      }
    }
  }

  // annotated(type, value): a declaration's optional `: Type`, then `= value`.
  Status annotated(Node*& type, Node*& value) {
    // The type is optional, but `=` and a value are required.
    if (is_sym(pos_, ":")) {
      ++pos_;
      type = KOLM_TRY(read_type());
    }
    KOLM_CHECK(expect_sym("="));
    value = KOLM_TRY(expr(0));
    return {};
  }

  // type_parameters: `<A, B>` of a type or `<T <: Number>` of a function,
  // from the `<`; the bounds are read, not kept.
  Result<std::vector<Node*>> type_parameters() {
    ++pos_;  // <
    std::vector<Node*> params;
    for (;;) {
      Node* p = make(NodeKind::TypeRef, offset(pos_));
      p->name = KOLM_TRY(identifier("a type parameter"));
      params.push_back(finish(p));
      // A bound after the parameter is read by the type reader and then discarded.
      if (is_sym(pos_, "<:")) {
        ++pos_;
        KOLM_TRY(read_type());
      } else if (is_sym(pos_, "<") && is_sym(pos_ + 1, ":")) {
        pos_ += 2;
        KOLM_TRY(read_type());
      }
      if (!is_sym(pos_, ",")) break;
      ++pos_;
    }
    // `>>` can close both an inner type list and this one.
    if (!close_angle()) return unexpected("'>'");
    return params;
  }

  Result<std::string_view> module_name() {
    const std::uint32_t begin = offset(pos_);
    KOLM_CHECK(identifier("a module name"));
    while (is_sym(pos_, "::") && kind_at(pos_ + 1, TokenKind::Word)) pos_ += 2;
    // The name is the source slice over all its `::` segments.
    return src_.substr(begin, prev_end() - begin);
  }

  Result<Node*> import_declaration() {
    const std::uint32_t begin = offset(pos_++);
    Node* n = make(NodeKind::Import, begin);
    // `import * from m` takes no list of items.
    if (is_sym(pos_, "*")) {
      ++pos_;
      n->flags |= node_flags::Star;
      KOLM_CHECK(expect_word("from"));
      n->name = KOLM_TRY(module_name());
      return finish(n);
    }
    std::vector<Node*> names;
    for (;;) {
      Node* item = make(NodeKind::ImportItem, offset(pos_));
      item->name = KOLM_TRY(module_name());
      if (is_word(pos_, "as")) {
        ++pos_;
        item->name2 = KOLM_TRY(identifier("an alias"));
      }
      names.push_back(finish(item));
      if (!is_sym(pos_, ",")) break;
      ++pos_;
    }
    // `a, b as c from m` sets the module name and keeps the items.
    if (is_word(pos_, "from")) {
      ++pos_;
      n->name = KOLM_TRY(module_name());
      n->list = tree_.list(std::move(names));
    } else if (names.size() == 1) {
      n->name = names[0]->name;  // import dw::core::Strings [as S]
      n->name2 = names[0]->name2;
    } else {
      return unexpected("'from'");
    }
    return finish(n);
  }

  // The tree owns every node made and the strings held.
  SyntaxTree& tree_;
  std::string_view src_;
  std::vector<Token> toks_;
  // Filled by match_brackets, one entry per token.
  std::vector<std::uint32_t> match_;
  std::size_t pos_ = 0;
  // Counts active expr and read_type calls for nest().
  int depth_ = 0;
  bool in_list_ = false;   // commas belong to an enclosing list
  bool no_arrow_ = false;  // in a case head, where `->` ends the head
  bool half_angle_ = false;  // the first `>` of a `>>` closed a type list
  // The region of the innermost expr at kSequence or looser; null before the first.
  Region* region_ = nullptr;
  // Remembers the last token sequence_at answered and its answer.
  std::size_t seq_cache_index_ = SIZE_MAX;
  bool seq_cache_value_ = false;
};

}  // namespace

Result<SyntaxTree> parse_script(std::string_view script) {
  // Called on its own (not from an engine entry), the reading still stops
  // at the thread's stack instead of overflowing it.
  StackGuard guard;
  // Spans and token offsets are 32-bit, so a longer script is refused before lexing.
  if (script.size() >= UINT32_MAX) return parse_error("script too large");
  SyntaxTree tree(script);
  Parser parser(tree);
  Node* root = KOLM_TRY(parser.script());
  tree.set_root(root);
  // The tree is moved out; its nodes and script copy live in storage that moves with it, so root
  // and every slice stay valid.
  return tree;
}

}  // namespace kolm
