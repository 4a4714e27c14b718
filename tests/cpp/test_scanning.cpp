/*
 * Checks the helpers that split script text at the top level, find matching delimiters, strip
 * wrapping parentheses, and pick apart index access and if expressions. Reference versions built
 * from the definitions rescan from the start for every question and decide what is a literal by
 * running the lexer: slow, but easy to follow. expect_agreement compares each helper with its
 * reference over tricky texts, random token soups and random bytes, by position in the input
 * through Slice rather than by content. Case tables then pin the documented answers, including
 * edge positions and empty input.
 */
#include "syntax/scanning.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "syntax/lexer.hpp"
#include "syntax/text.hpp"

namespace kolm {
namespace {

using Opt = std::optional<std::pair<std::string, std::string>>;

// Turns a pair of views into owned strings so tables can hold expected values as plain strings; an
// absent result stays absent.
Opt strings(const std::optional<TextPair>& p) {
  if (!p) return std::nullopt;
  return std::pair{std::string(p->first), std::string(p->second)};
}

using Split3 = std::optional<std::tuple<std::string, std::string, std::string>>;

// The same for a three-part operator split: left operand, operator and right operand.
Split3 strings(const std::optional<OperatorSplit>& s) {
  if (!s) return std::nullopt;
  return std::tuple{std::string(s->left), std::string(s->op), std::string(s->right)};
}

// ---------------------------------------------------------------------------
// Reference versions written straight from the definitions: every top-level
// question rescans from the start. The engine's single-pass versions must
// give the same slices.

// inside_literal(t, from, i): byte i lies inside a literal (after its first
// byte) as the lexer reads t from byte `from` on.
bool inside_literal(std::string_view t, std::size_t from, std::size_t i) {
  // The trimmed text before `from` decides how the lexer starts. Empty text, or text ending in one
  // of the listed punctuation bytes, means an operand is expected. So "x = /a,b/" lexed from 4
  // starts with a regex, while after a letter a slash divides.
  std::string_view head = trim_end(t.substr(0, from));
  bool operand = head.empty() || std::string_view("(,:=[{!*+-/<>|&?~;").find(head.back()) != std::string_view::npos;
  // Token offsets are relative to `from`, hence the added `from`. The strict bounds mean a
  // literal's first byte is not inside it, and numbers count as literals here.
  for (const Token& tok : lex(t.substr(from), operand ? LexStart::Operand : LexStart::AfterOperand))
    if ((is_literal_token(tok.kind) || tok.kind == TokenKind::Number) && from + tok.begin < i && i < from + tok.end)
      return true;
  return false;
}

// Lexes the whole text from its start and asks whether a literal or number token begins exactly at
// p.
bool starts_literal(std::string_view t, std::size_t p) {
  for (const Token& tok : lex(t))
    if ((is_literal_token(tok.kind) || tok.kind == TokenKind::Number) && tok.begin == p) return true;
  return false;
}

// Top level means bracket depth and type-argument depth are both exactly zero before p, so a
// surplus closer ("a)" at 2) is not top level either. p itself must also neither lie in nor start
// a literal. Every byte relexes the text from the start, which is what makes this the slow
// reference.
bool ref_top_level(std::string_view t, std::size_t p) {
  long depth = 0;
  long type_depth = 0;
  for (std::size_t i = 0; i < p && i < t.size(); ++i) {
    char c = t[i];
    // Skips every byte from a literal's first byte to its last. A byte whose successor is inside a
    // literal is either inside itself or the literal's first byte.
    if (inside_literal(t, 0, i) || (i + 1 < t.size() && inside_literal(t, 0, i + 1))) continue;
    // '<' only counts where it opens a type-argument list, and '>' only closes an open one, so "a
    // < b" changes neither depth.
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == '<' && starts_type_argument_list(t, i)) ++type_depth;
    else if (c == '>' && type_depth > 0) --type_depth;
  }
  return depth == 0 && type_depth == 0 && !inside_literal(t, 0, p) && !starts_literal(t, p);
}

// Cuts at every top-level c and keeps the pieces untrimmed. The last piece is always pushed, so
// empty text gives one empty piece and ",a,," gives four.
std::vector<std::string_view> ref_split(std::string_view t, char c) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == c && ref_top_level(t, i)) {
      out.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(t.substr(start));
  return out;
}

// Index of the first top-level "->", or npos.
std::size_t ref_arrow(std::string_view t) {
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] == '-' && t[i + 1] == '>' && ref_top_level(t, i)) return i;
  }
  return std::string_view::npos;
}

// A keyword is delimited on the left by the text start or white space, and on the right by the
// text end or white space of any width, multi-byte white space included.
bool ref_before(std::string_view t, std::size_t i) { return i == 0 || white_space_before(t, i); }
bool ref_after(std::string_view t, std::size_t e) { return e == t.size() || white_space_width(t, e) > 0; }

std::optional<TextPair> ref_keyword(std::string_view t, std::string_view k) {
  // Occurrences are searched without overlap, the next search starting after the keyword. For "aaa
  // aa" with "aa", the match at 0 fails on its right side and the next one is at 4, giving "aaa"
  // and an empty right part.
  for (std::size_t i = t.find(k); i != std::string_view::npos; i = t.find(k, i + k.size())) {
    if (ref_before(t, i) && ref_after(t, i + k.size()) && ref_top_level(t, i))
      return TextPair{trim(t.substr(0, i)), trim(t.substr(i + k.size()))};
  }
  return std::nullopt;
}

// Trims both sides and refuses a split with an empty side, so an operator at either end yields
// nothing. The operator slice stays at its place in t.
std::optional<OperatorSplit> ref_three(std::string_view t, std::size_t i, std::size_t n) {
  auto l = trim(t.substr(0, i));
  auto r = trim(t.substr(i + n));
  if (l.empty() || r.empty()) return std::nullopt;
  return OperatorSplit{l, t.substr(i, n), r};
}

std::optional<OperatorSplit> ref_keyword_op(std::string_view t, std::span<const std::string_view> ks, bool call) {
  std::size_t best = std::string_view::npos, len = 0;
  for (std::string_view k : ks) {
    for (std::size_t i = t.find(k); i != std::string_view::npos; i = t.find(k, i + k.size())) {
      bool before = ref_before(t, i);
      std::size_t e = i + k.size();
      // Call mode also accepts a keyword glued to '(', but only when it is delimited on the left.
      // t[e] is read only when ref_after failed, which means e lies inside the text.
      bool after = ref_after(t, e) || (call && before && t[e] == '(');
      // A keyword after a top-level arrow lies in a lambda body and is skipped. Only a strictly
      // later position replaces the best one, so at equal positions the keyword earlier in the
      // list wins.
      if (before && after && ref_top_level(t, i) && ref_arrow(t.substr(0, i)) == std::string_view::npos &&
          (best == std::string_view::npos || i > best)) {
        best = i;
        len = k.size();
      }
    }
  }
  // If the chosen split has an empty side, the answer is none, with no fallback to an earlier
  // keyword: "a map b map" gives nothing.
  if (best == std::string_view::npos) return std::nullopt;
  return ref_three(t, best, len);
}

std::optional<OperatorSplit> ref_operator(std::string_view t, std::span<const std::string_view> ops) {
  std::size_t best = std::string_view::npos, len = 0;
  // At each top-level position, the first listed operator starting there is taken. '<' opening
  // type arguments and operators in unary position are skipped, and the last qualifying position
  // wins.
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!ref_top_level(t, i)) continue;
    for (std::string_view op : ops) {
      if (t.substr(i).starts_with(op) && !(op == "<" && starts_type_argument_list(t, i)) &&
          is_binary_operator_position(t, i)) {
        best = i;
        len = op.size();
        break;
      }
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  return ref_three(t, best, len);
}

// Counting and literal lexing both start at start, so quotes before start are unseen. For "f(a,
// (b)) + c" from 1, the count is 1 at 1, 2 at 5, back to 1 at 7, and 8 is returned. A closer
// before any opener pushes the count below zero, so the following pair can never bring it back to
// 1.
std::optional<std::size_t> ref_matching(std::string_view t, std::size_t start, char open, char close) {
  long count = 0;
  for (std::size_t i = start; i < t.size(); ++i) {
    // A literal's first byte and everything inside it are not brackets.
    if (inside_literal(t, start, i) || (i + 1 < t.size() && inside_literal(t, start, i + 1))) continue;
    char c = t[i];
    if (c == open) ++count;
    else if (c == close) {
      if (count == 1) return i;
      --count;
    }
  }
  return std::nullopt;
}

// While one parenthesis pair sits at both ends, parentheses outside literals of the current view
// are counted. If they balance and the first one closes at the last byte, both ends go and the
// inside is trimmed before the next round, so "( ( a ) )" becomes "a". The input itself is not
// trimmed, so " (a)" is never entered.
std::string_view ref_strip(std::string_view t) {
  while (!t.empty() && t.front() == '(' && t.back() == ')') {
    long count = 0;
    bool early = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (inside_literal(t, 0, i) || starts_literal(t, i)) continue;
      if (t[i] == '(') ++count;
      if (t[i] == ')') {
        // A ')' that brings the count down from 1 before the last byte closes the first '(' early,
        // so "(a) + (b)" stays as it is.
        if (count == 1 && i + 1 < t.size()) early = true;
        --count;
      }
    }
    if (early || count != 0) break;
    t = trim(t.substr(1, t.size() - 2));
  }
  return t;
}

// Requires ']' as the very last byte, then walks left from the byte before it to the last '[' at
// depth zero counted from the text start: the opener of the final bracket group. Base and inside
// are both trimmed, and the base may be empty, as in "[1, 2]".
std::optional<TextPair> ref_index(std::string_view t) {
  if (t.empty() || t.back() != ']') return std::nullopt;
  for (std::size_t i = t.size() - 1; i-- > 0;) {
    if (t[i] == '[' && ref_top_level(t, i))
      return TextPair{trim(t.substr(0, i)), trim(t.substr(i + 1, t.size() - i - 2))};
  }
  return std::nullopt;
}

// Slices are compared by position in the input, not just by content.
struct Slice {
  // Offset from the start of the input text, so two slices with equal content at different places
  // compare unequal.
  std::ptrdiff_t offset;
  std::size_t size;
  bool operator==(const Slice&) const = default;
};

Slice at(std::string_view text, std::string_view s) {
  // Flags any view that does not point into the input. The offset is still computed, so the
  // comparison goes on.
  EXPECT_TRUE(s.data() >= text.data() && s.data() + s.size() <= text.data() + text.size()) << "slice outside input";
  return {s.data() - text.data(), s.size()};
}

std::optional<std::pair<Slice, Slice>> at(std::string_view text, const std::optional<TextPair>& p) {
  if (!p) return std::nullopt;
  return std::pair{at(text, p->first), at(text, p->second)};
}

std::optional<std::array<Slice, 3>> at(std::string_view text, const std::optional<OperatorSplit>& s) {
  if (!s) return std::nullopt;
  return std::array{at(text, s->left), at(text, s->op), at(text, s->right)};
}

// Longer operators come before their prefixes, so "<=" and "++" are tried before "<" and "+" at
// the same position.
constexpr std::array<std::string_view, 10> kOperators = {"==", "<=", ">=", "<", ">", "++", "+", "-", "*", "/"};
// "a", "aa" and "a b" overlap each other, which makes tie-breaking and the non-overlapping search
// show in the results.
constexpr std::array<std::string_view, 6> kKeywords = {"map", "filter", "a", "aa", "a b", "else"};
// "a a" overlaps itself: in "a a a b" only the occurrence at 0 is searched.
constexpr std::array<std::string_view, 1> kSelfOverlapping = {"a a"};

void expect_agreement(std::string_view t) {
  // Attaches the text to every failure below, which otherwise name only a position or a piece.
  SCOPED_TRACE(::testing::PrintToString(std::string(t)));
  // Positions run one past the end as well, comparing the answers for an index beyond the text.
  for (std::size_t p = 0; p <= t.size() + 1; ++p) ASSERT_EQ(is_top_level_index(t, p), ref_top_level(t, p)) << p;
  // The split characters include brackets and a byte that also occurs inside multi-byte characters
  // of the texts.
  for (char c : {',', ':', '|', '[', '\xA0'}) {
    auto got = split_top_level(t, c);
    auto want = ref_split(t, c);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(at(t, got[i]), at(t, want[i]));
  }
  // For the arrow, only whether one is found is compared, not the slices.
  EXPECT_EQ(at(t, split_top_level_arrow(t)).has_value(), ref_arrow(t) != std::string_view::npos);
  for (std::string_view k : {"else", "aa", "a a", "map"}) EXPECT_EQ(at(t, split_top_level_keyword(t, k)), at(t, ref_keyword(t, k)));
  for (bool call : {false, true}) {
    EXPECT_EQ(at(t, split_top_level_keyword_operator_with_call(t, kKeywords, call)), at(t, ref_keyword_op(t, kKeywords, call)));
    EXPECT_EQ(at(t, split_top_level_keyword_operator_with_call(t, kSelfOverlapping, call)),
              at(t, ref_keyword_op(t, kSelfOverlapping, call)));
  }
  EXPECT_EQ(at(t, split_top_level_operator(t, kOperators)), at(t, ref_operator(t, kOperators)));
  // Every start up to the text's size, against three delimiter pairs; the last pair has different
  // characters that also occur in literals and operators.
  for (std::size_t p = 0; p <= t.size(); ++p) {
    EXPECT_EQ(find_matching_delimiter(t, p, '(', ')'), ref_matching(t, p, '(', ')')) << p;
    EXPECT_EQ(find_matching_delimiter(t, p, '<', '>'), ref_matching(t, p, '<', '>')) << p;
    EXPECT_EQ(find_matching_delimiter(t, p, '|', '/'), ref_matching(t, p, '|', '/')) << p;
  }
  EXPECT_EQ(at(t, strip_wrapping_parens(t)), at(t, ref_strip(t)));
  EXPECT_EQ(at(t, parse_index_access(t)), at(t, ref_index(t)));
}

// Texts that exercise every state change: quotes and escapes, regex and
// temporal literals versus division and `||`, type arguments versus
// comparisons, arrows, nesting, and multi-byte white space.
const std::vector<std::string> kTrickyTexts = {
    "",
    "f(a, b), c",
    "\"a,b\", 'c,d', `e,f`, g",
    "\"a\\\"b,c\", d",
    "\"a\\\\\", b",
    "x = /a,b/, y",
    "x /a,b/, y",
    "(/a\\/,b/), y",
    "a // b, c",
    "|2020-01-01T10:00|, x: y",
    "a || b, c: d",
    "|P1D| + |T10:00|, |-05:00|",
    "Array<String>, b",
    "Array <String> < b, c",
    "a < b, c > d",
    "a <b, c> d, e",
    "Array<Array<Number>>, x",
    "1<a, b",
    "payload map (x) -> x filter (y) -> y",
    "xs map (x, i) -> {a: x, b: [i, 1]}, ys",
    "a map f filter g else h",
    "(a) -> a map b",
    "aaa aa a b a",
    "a a a b",
    "a[0][1]",
    "[1, 2]",
    "a[b[0]]",
    "((a))",
    "(a) + (b)",
    "((a) + (b))",
    "( ( a ) )",
    "(\")\")",
    "a - -b",
    "a ++ b + c",
    "a <= b == c >= d",
    "x\xC2\xA0map\xE3\x80\x80" "f, y",
    "(\xE2\x80\xA8/a,b/), \xC2\xA0<T>",
    "\"unterminated, a",
    "{a: [1, 2}, b",
    ")), a, ((",
    "a map(f) map (g)",
    "\xFF\x80, (\xC2, \x80]",
};

TEST(ScanningAgreement, TrickyTextsMatchTheDefinitions) {
  for (const std::string& t : kTrickyTexts) expect_agreement(t);
}

// Random token soups reach combinations the table does not.
TEST(ScanningAgreement, RandomTokenTextsMatchTheDefinitions) {
  // The blank is listed twice so spaces come up more often. Brackets, quotes, escapes, multi-byte
  // and invalid bytes mix with the words the keyword lists use.
  const std::vector<std::string_view> tokens = {
      "(", ")", "[", "]", "{", "}", "\"", "'", "`", "\\", "/", "|", "<", ">", "->", "-", "+", "++",
      "*", "!", "=", ",", ":", "::", " ", " ", "\t", "\xC2\xA0", "\xE3\x80\x80", "\xC3\xA9", "\xFF",
      "a", "b", "x", "_", "1", "2", "P", "T", "map", "filter", "else", "aa", "if"};
  // A fixed seed means every run sees the same 4,000 texts, so a failure can be reproduced.
  std::mt19937 rng(12345);
  for (int round = 0; round < 4000; ++round) {
    std::string t;
    // Between 0 and 15 tokens per text.
    std::size_t n = rng() % 16;
    for (std::size_t i = 0; i < n; ++i) t += tokens[rng() % tokens.size()];
    expect_agreement(t);
    // An ASSERT inside expect_agreement only returns from that function, so the loop stops here
    // after the first failing text instead of reporting thousands more.
    if (::testing::Test::HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// The documented behaviours, case by case.

TEST(TopLevelIndex, LooksOnlyAtTheCharactersBefore) {
  // Only the bytes before the index count. At 1 the '(' has not been passed, at 3 it has, and at 7
  // it is closed again. An index past the end, and index 0 of empty text, are top level.
  EXPECT_FALSE(is_top_level_index("f(a, b)", 3));
  EXPECT_TRUE(is_top_level_index("f(a, b)", 1));
  EXPECT_TRUE(is_top_level_index("f(a, b)", 7));
  EXPECT_TRUE(is_top_level_index("f(a, b)", 100));
  EXPECT_TRUE(is_top_level_index("", 0));
  EXPECT_FALSE(is_top_level_index("a)", 2));  // depth below zero is not the top level
}

TEST(SplitTopLevel, SkipsQuotesLiteralsAndNesting) {
  struct Case {
    std::string_view text;
    char c;
    std::vector<std::string_view> pieces;
  };
  // Pieces keep their leading spaces. The rows set a slash or '<' after an operator or capital
  // against the same character after a lower-case name. A `//` comment hides everything to the end
  // of the line.
  const Case cases[] = {
      {"1, [2, 3], {a: 4}", ',', {"1", " [2, 3]", " {a: 4}"}},
      {"", ',', {""}},
      {"abc", ',', {"abc"}},
      {",a,,", ',', {"", "a", "", ""}},
      {"\"a,b\", c", ',', {"\"a,b\"", " c"}},
      {"'a,b', c", ',', {"'a,b'", " c"}},
      {"`a,b`, c", ',', {"`a,b`", " c"}},
      {"\"a\\\"b,c\", d", ',', {"\"a\\\"b,c\"", " d"}},
      {"\"a\\\\\", b", ',', {"\"a\\\\\"", " b"}},
      {"/a,b/, c", ',', {"/a,b/", " c"}},
      {"x = /a\\/,b/, c", ',', {"x = /a\\/,b/", " c"}},
      {"a /b,c/", ',', {"a /b", "c/"}},  // after a letter the slash divides
      {"a //b,c", ',', {"a //b,c"}},  // a comment runs to the end of the line
      {"|2020-01-01T10:00|: x", ':', {"|2020-01-01T10:00|", " x"}},
      {"a || b, c", ',', {"a || b", " c"}},
      {"Map<K, V>, x", ',', {"Map<K, V>", " x"}},
      {"a < b, c > d", ',', {"a < b", " c > d"}},
      {"A <b, c", ',', {"A <b, c"}},  // `<b` opens a type-argument list that never closes
      {"a <b, c", ',', {"a <b", " c"}},  // after a lower-case name `<` compares
      {"a\xC2\xA0(/x,y/), z", ',', {"a\xC2\xA0(/x,y/)", " z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(split_top_level(c.text, c.c), c.pieces);
  }
}

TEST(LiteralStarts, DecideOnTheNeighbouringCharacters) {
  struct Case {
    bool (*fn)(std::string_view, std::size_t);
    std::string_view text;
    std::size_t pos;
    bool want;
  };
  // In these rows, '<' opens type arguments only after a capitalised name or a closed argument
  // list, and only before a name. An operator is binary only after an operand such as a name,
  // string or closing parenthesis, never at the start, after another operator or after an opener.
  const Case cases[] = {
      {starts_type_argument_list, "Array<String>", 5, true},
      {starts_type_argument_list, "Array <String>", 6, true},
      {starts_type_argument_list, "T <b", 2, true},
      {starts_type_argument_list, "a <b", 2, false},   // type names start with a capital:
      {starts_type_argument_list, "a.b<c.d", 3, false},  // this is a comparison
      {starts_type_argument_list, "_<T>", 1, false},
      {starts_type_argument_list, "A<B><_x>", 4, true},
      {starts_type_argument_list, "a < b", 2, false},
      {starts_type_argument_list, "1<a", 1, false},
      {starts_type_argument_list, "<a", 0, false},
      {starts_type_argument_list, "a<1", 1, false},
      {starts_type_argument_list, "a<", 1, false},
      {is_binary_operator_position, "a + b", 2, true},
      {is_binary_operator_position, "a\xC2\xA0+", 3, true},
      {is_binary_operator_position, "\"s\" + b", 4, true},
      {is_binary_operator_position, "f() - 1", 4, true},
      {is_binary_operator_position, "+b", 0, false},
      {is_binary_operator_position, "  -b", 2, false},
      {is_binary_operator_position, "a + -b", 4, false},
      {is_binary_operator_position, "(\xE3\x80\x80-", 4, false},
      {is_binary_operator_position, "a == -1", 5, false},
      {is_binary_operator_position, "[-1", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)) + " @ " + std::to_string(c.pos));
    EXPECT_EQ(c.fn(c.text, c.pos), c.want);
  }
}

TEST(SplitTopLevelChar, FirstOccurrenceUntrimmedAndColonPairsSkipped) {
  // The "::" pair is passed over and the first single ':' splits. The halves are not trimmed, so
  // the right one keeps its space.
  EXPECT_EQ(strings(split_top_level_char("a::b: c", ':')), Opt({"a::b", " c"}));
  EXPECT_EQ(strings(split_top_level_char("a::b", ':')), std::nullopt);
  EXPECT_EQ(strings(split_top_level_char(":a", ':')), Opt({"", "a"}));
  EXPECT_EQ(strings(split_top_level_char("{a: 1}: x: y", ':')), Opt({"{a: 1}", " x: y"}));
  // With '=', the first byte of "==" splits, leaving "= b" on the right.
  EXPECT_EQ(strings(split_top_level_char("a == b", '=')), Opt({"a ", "= b"}));  // only `:` pairs are skipped
  EXPECT_EQ(strings(split_top_level_char("'a: b'", ':')), std::nullopt);
}

TEST(SplitTopLevelKeyword, NeedsDelimitersAndTopLevel) {
  struct Case {
    std::string_view text, keyword;
    Opt want;
  };
  // The keyword needs white space or a text edge on both sides and must lie at the top level.
  // Halves are trimmed, so a lone keyword yields two empty halves; an empty keyword yields
  // nothing.
  const Case cases[] = {
      {"x if else y", "else", Opt({"x if", "y"})},
      {"xelse y", "else", std::nullopt},
      {"x elsey", "else", std::nullopt},
      {"else", "else", Opt({"", ""})},
      {"f(a else b) else c", "else", Opt({"f(a else b)", "c"})},
      {"'else' else c", "else", Opt({"'else'", "c"})},
      {"1 to 5", "to", Opt({"1", "5"})},
      {"a\xC2\xA0" "else\xE3\x80\x80" "b", "else", Opt({"a", "b"})},
      {"aaa aa", "aa", Opt({"aaa", ""})},  // occurrences do not overlap
      {"x else", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(strings(split_top_level_keyword(c.text, c.keyword)), c.want);
  }
}

TEST(SplitKeywordOperator, RightmostQualifyingKeywordOutsideLambdaBodies) {
  constexpr std::array<std::string_view, 3> words = {"map", "filter", "default"};
  struct Case {
    std::string_view text;
    bool call;
    Split3 want;
  };
  // The rightmost delimited top-level keyword wins unless a top-level arrow lies before it. In "a
  // map f -> g filter h", filter follows the arrow, so map splits. In call mode, "xs map(f)"
  // splits with "(f)" on the right, while "map(xs, f)" has no left operand and "xs.map(f)" no
  // delimiter before the word.
  const Case cases[] = {
      {"payload map (x) -> x filter (y) -> y", false, Split3({"payload", "map", "(x) -> x filter (y) -> y"})},
      {"a map f filter g", false, Split3({"a map f", "filter", "g"})},
      {"(x) -> x map f", false, std::nullopt},
      {"a map f -> g filter h", false, Split3({"a", "map", "f -> g filter h"})},
      {"map(xs, f)", true, std::nullopt},
      {"xs map(f)", true, Split3({"xs", "map", "(f)"})},
      {"xs map(f)", false, std::nullopt},
      {"xs.map(f)", true, std::nullopt},
      {"a map", false, std::nullopt},
      {"a map b map", false, std::nullopt},  // the chosen keyword is not replaced
      {"[a map b] default c", false, Split3({"[a map b]", "default", "c"})},
      {"\"a map b\"", false, std::nullopt},
      {"a mapping b", false, std::nullopt},
      {"a map b map c", false, Split3({"a map b", "map", "c"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(strings(split_top_level_keyword_operator_with_call(c.text, words, c.call)), c.want);
  }
  // Occurrences do not overlap: "a a" is found at 0 only (start, so no left
  // operand), never at 2.
  EXPECT_EQ(strings(split_top_level_keyword_operator_with_call("a a a b", kSelfOverlapping, false)), std::nullopt);
}

TEST(SplitKeywordOperator, EarlierKeywordWinsAtTheSamePositionAcrossLongLists) {
  // Keywords containing a space can match at the same position; the earlier
  // one in the list wins, also when the list spans several internal groups.
  std::vector<std::string> storage;
  // Seventy filler keywords that never occur in the text. storage is complete before any view into
  // it is taken, so the views stay valid.
  for (int i = 0; i < 70; ++i) storage.push_back("zz" + std::to_string(i));
  // Rebuilds the list on each call so substituted slots do not carry over, then splits "x a b c".
  auto run = [&](std::size_t first_at, std::string_view first, std::size_t second_at, std::string_view second) {
    std::vector<std::string_view> words(storage.begin(), storage.end());
    words[first_at] = first;
    words[second_at] = second;
    return strings(split_top_level_keyword_operator_with_call("x a b c", words, false));
  };
  // "a" and "a b" both start at 2. The one placed earlier in the list decides, whether it sits at
  // slot 1 or its rival does.
  EXPECT_EQ(run(1, "a", 68, "a b"), Split3({"x", "a", "b c"}));
  EXPECT_EQ(run(1, "a b", 68, "a"), Split3({"x", "a b", "c"}));
  EXPECT_EQ(run(3, "zz", 66, "b"), Split3({"x a", "b", "c"}));  // only the second group matches
}

TEST(SplitTopLevelOperator, RightmostBinaryOccurrence) {
  constexpr std::array<std::string_view, 2> additive = {"+", "-"};
  constexpr std::array<std::string_view, 2> concat = {"++", "+"};
  constexpr std::array<std::string_view, 6> compare = {"<=", ">=", "==", "<", ">", "!="};
  struct Case {
    std::string_view text;
    std::span<const std::string_view> ops;
    Split3 want;
  };
  // The rightmost binary occurrence splits. In "a - -b" the second minus follows an operator and
  // is unary, so the first one splits; a leading or trailing operator gives nothing. "++" listed
  // first keeps "a ++ b" whole, but in "a ++ b + c" the later "+" lies further right and wins.
  const Case cases[] = {
      {"a - -b", additive, Split3({"a", "-", "-b"})},
      {"-a", additive, std::nullopt},
      {"a -", additive, std::nullopt},
      {"a - b - c", additive, Split3({"a - b", "-", "c"})},
      {"f(a - b) + \"c-d\"", additive, Split3({"f(a - b)", "+", "\"c-d\""})},
      {"a ++ b", concat, Split3({"a", "++", "b"})},
      {"a ++ b + c", concat, Split3({"a ++ b", "+", "c"})},
      {"Array<String>", compare, std::nullopt},
      {"a < b", compare, Split3({"a", "<", "b"})},
      {"a <= b", compare, Split3({"a", "<=", "b"})},
      {"A <b", compare, std::nullopt},
      {"a <b", compare, Split3{{"a", "<", "b"}}},
      {"a >= f(Array<String>)", compare, Split3({"a", ">=", "f(Array<String>)"})},
      // After the closing `>` of type arguments no operator is binary.
      {"x is Array<String> == y", compare, std::nullopt},
      {"|2020-01-01| - |P1D|", additive, Split3({"|2020-01-01|", "-", "|P1D|"})},
      {"", additive, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(strings(split_top_level_operator(c.text, c.ops)), c.want);
  }
}

TEST(SplitTopLevelArrow, FirstTopLevelArrowUntrimmed) {
  // Splits at the first top-level arrow and leaves both halves untrimmed. An arrow inside
  // parentheses or a string does not count, and a lone '-' is no arrow.
  EXPECT_EQ(strings(split_top_level_arrow("(x) -> (y) -> x")), Opt({"(x) ", " (y) -> x"}));
  EXPECT_EQ(strings(split_top_level_arrow("f((x) -> x) -> y")), Opt({"f((x) -> x) ", " y"}));
  EXPECT_EQ(strings(split_top_level_arrow("'->' + a")), std::nullopt);
  EXPECT_EQ(strings(split_top_level_arrow("a -")), std::nullopt);
}

TEST(FindMatchingDelimiter, CountsFromStartAndSkipsLiterals) {
  struct Case {
    std::string_view text;
    std::size_t start;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"f(a, (b)) + c", 1, 8},
      {"f(a, \")\", ')', `)`) x", 1, 18},
      {"(/)/)", 0, 4},                 // regex literal
      {"(a / b) / c)", 0, 6},          // division
      {"(|-05:00| x)", 0, 11},
      {"(\"a\\\")\")", 0, 7},
      {"\"(\" x)", 1, std::nullopt},   // the quote before start is not seen, so `"` at 2 opens one
      {"x) (y)", 0, std::nullopt},     // a close before any open only lowers the count
      {"(a", 0, std::nullopt},
      {"(a)", 3, std::nullopt},
      {"(a)", 99, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(find_matching_delimiter(c.text, c.start, '(', ')'), c.want);
  }
  // Nested type arguments: '<' at 3 and 11 raise the count to 2, '>' at 13 lowers it to 1, and the
  // one at 14 matches.
  EXPECT_EQ(find_matching_delimiter("Map<K, List<V>> x", 3, '<', '>'), 14u);
}

TEST(StripWrappingParens, RemovesOnlyPairsThatWrapEverything) {
  struct Case {
    std::string_view text, want;
  };
  // Only pairs enclosing the whole text go. In "((a) + (b))" the outer pair is stripped but the
  // inner ones close early and stay; "()" and "(())" strip to empty text.
  const Case cases[] = {
      {"((a))", "a"},
      {"(a) + (b)", "(a) + (b)"},
      {"((a) + (b))", "(a) + (b)"},
      {"( ( a ) )", "a"},
      {"(\xC2\xA0(a)\xE3\x80\x80)", "a"},
      {"()", ""},
      {"(())", ""},
      {" (a)", " (a)"},  // the input itself is not trimmed first
      {"(a", "(a"},
      {"((a)", "((a)"},
      {"(\")\")", "\")\""},  // a parenthesis in a string does not count
      {"(\"(\") ++ (\")\")", "(\"(\") ++ (\")\")"},
      {"(((a) b))", "(a) b"},
      {"((a)) (b)", "((a)) (b)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(strip_wrapping_parens(c.text), c.want);
  }
}

TEST(StripWrappingParens, AgreesWithPairByPairStripping) {
  // Parentheses are listed twice so balanced and wrapped texts are common. Spaces and multi-byte
  // white space exercise the trimming between rounds.
  const std::vector<std::string_view> tokens = {"(", "(", ")", ")", " ", "a", "\xC2\xA0"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string t;
    std::size_t n = rng() % 14;
    for (std::size_t i = 0; i < n; ++i) t += tokens[rng() % tokens.size()];
    // Half the texts get an extra wrapping pair, the case the stripping loop exists for.
    if (rng() % 2) t = "(" + t + ")";
    ASSERT_EQ(at(t, strip_wrapping_parens(t)), at(t, ref_strip(t))) << t;
  }
}

TEST(ParseIndexAccess, LastTopLevelBracket) {
  struct Case {
    std::string_view text;
    Opt want;
  };
  // The last top-level bracket group is taken and both parts are trimmed. The text must end in ']'
  // exactly, so a trailing space gives nothing, as do a ']' with no '[' and a lone ']'.
  const Case cases[] = {
      {"a[0][1]", Opt({"a[0]", "1"})},
      {"[1, 2]", Opt({"", "1, 2"})},
      {"a[b[0]]", Opt({"a", "b[0]"})},
      {"a[\"]\"]", Opt({"a", "\"]\""})},
      {"f(x)[ 2 ]", Opt({"f(x)", "2"})},
      {"a", std::nullopt},
      {"a]", std::nullopt},
      {"a[0] ", std::nullopt},
      {"]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(strings(parse_index_access(c.text)), c.want);
  }
}

TEST(ParseIfExpression, ConditionThenFirstTopLevelElse) {
  using Parts = std::optional<std::tuple<std::string, std::string, std::string>>;
  auto run = [](std::string_view t) -> Parts {
    auto p = parse_if_expression(t);
    if (!p) return std::nullopt;
    return std::tuple{std::string(p->condition), std::string(p->then_branch), std::string(p->else_branch)};
  };
  struct Case {
    std::string_view text;
    Parts want;
  };
  // The condition is the parenthesised group after "if"; the then branch runs to the first
  // top-level else, and the else branch is the rest. An else meeting an inner if pairs with it.
  // "iffy", a missing parenthesis or else, or a bare condition give nothing.
  const Case cases[] = {
      {"if (a > b) 1 else 2", Parts({"a > b", "1", "2"})},
      {"if (a) if (b) 1 else 2 else 3", Parts({"a", "if (b) 1 else 2", "3"})},  // else pairs with the inner if
      {"if (a) 1 else if (b) 2 else 3", Parts({"a", "1", "if (b) 2 else 3"})},
      {"if(f(x)) [1 else 2] else {a: 3}", Parts({"f(x)", "[1 else 2]", "{a: 3}"})},
      {"if \xC2\xA0( \")\" ) a else b", Parts({"\")\"", "a", "b"})},
      {"iffy (a) 1 else 2", std::nullopt},
      {"if (a 1 else 2", std::nullopt},
      {"if (a) 1", std::nullopt},
      {"if a 1 else 2", std::nullopt},
      {"if", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(run(c.text), c.want);
  }
}

TEST(IsIdentifier, AsciiLetterOrUnderscoreThenWordCharacters) {
  // The first byte must be an ASCII letter or underscore, the rest letters, digits or underscores.
  // Any other byte, a space, or empty text fails.
  const std::pair<std::string_view, bool> cases[] = {
      {"_a1", true}, {"a", true}, {"Abc_9", true}, {"1a", false}, {"a-b", false},
      {"$", false},  {"", false}, {"a b", false},  {"\xC3\xA9", false}, {"a\xC3\xA9", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(is_identifier(text), want) << text;
}

// ---------------------------------------------------------------------------
// Arbitrary bytes: nothing may crash or read out of bounds (run under ASan),
// and the single-pass answers still match the definitions.

TEST(ScanningFuzz, RandomBytesThroughEveryOperation) {
  // A fixed seed, so the 3,000 random texts are the same on every run.
  std::mt19937 rng(2024);
  std::vector<std::string_view> many_keywords;
  std::vector<std::string> storage;
  // Eighty keywords made of one to three copies of a letter, plus an empty one, so the search
  // meets empty, repeated and overlapping words.
  for (int i = 0; i < 80; ++i) storage.push_back(std::string(1 + i % 3, static_cast<char>('a' + i % 26)));
  storage.push_back("");
  for (const auto& s : storage) many_keywords.push_back(s);
  // Operators including an empty one, a lone high byte, '<' and the arrow.
  const std::array<std::string_view, 4> odd_ops = {"", "\xFF", "<", "->"};
  for (int round = 0; round < 3000; ++round) {
    std::string t(rng() % 24, '\0');
    constexpr std::string_view alphabet = "()[]{}\"'`\\/|<>-, :ab1P\t";
    // Three bytes in four come from the alphabet of syntax characters; the fourth may be any byte
    // value, zero included.
    for (char& c : t) c = static_cast<char>(rng() % 4 ? alphabet[rng() % alphabet.size()] : rng() % 256);
    std::string_view v = t;
    // Allocate a tight copy so ASan sees reads past the end.
    auto* exact = new char[t.size() ? t.size() : 1];
    std::copy(t.begin(), t.end(), exact);
    std::string_view e(exact, t.size());
    // Positions run two past the end. Results are discarded: these calls only have to return
    // without crashing or reading outside the copy.
    for (std::size_t p = 0; p <= e.size() + 2; ++p) {
      (void)is_top_level_index(e, p);
      (void)starts_type_argument_list(e, p);
      (void)is_binary_operator_position(e, p);
      (void)find_matching_delimiter(e, p, '(', ')');
      (void)find_matching_delimiter(e, p, '|', '|');
    }
    // Every 37th byte value serves as a split character, from 0 up to 222.
    for (int c = 0; c < 256; c += 37) {
      (void)split_top_level(e, static_cast<char>(c));
      (void)split_top_level_char(e, static_cast<char>(c));
    }
    (void)split_top_level_char(e, ':');
    (void)split_top_level_keyword(e, "a");
    (void)split_top_level_keyword(e, "");
    (void)split_top_level_keyword_operator_with_call(e, many_keywords, true);
    (void)split_top_level_operator(e, odd_ops);
    (void)split_top_level_arrow(e);
    (void)strip_wrapping_parens(e);
    (void)parse_index_access(e);
    (void)parse_if_expression(e);
    (void)parse_if_expression("if (" + t);
    (void)is_identifier(e);
    (void)lex(e);
    (void)without_comments(e);
    // The tight copy is freed before the agreement check, which runs on the view of t instead.
    delete[] exact;
    expect_agreement(v);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace kolm

namespace kolm {
namespace {

// The chain must list exactly the operators that splitting at the rightmost
// operator, again and again on the left part, would find.
TEST(OperatorChain, AgreesWithRepeatedRightmostSplit) {
  // "++" and "--" come before their single-character prefixes.
  static constexpr std::string_view kOps[] = {"++", "--", "+", "-"};
  const char* texts[] = {"a + b - c", "-1 + 2", "2 + -1", "a - -b", "a ++ b -- c + d", "a -", "-a",
                         "f(a + b) + [1, 2 - 3] - \"x - y\"", "a+b+c+d+e", "1 - (2 - 3)", ""};
  for (std::string_view text : texts) {
    std::vector<OperatorSplit> expected;
    std::string_view rest = text;
    // Splits the rest at its rightmost operator again and again. Inserting at the front turns
    // these right-to-left finds into left-to-right order: "a + b - c" yields "-" with "c", then
    // "+" with "b".
    while (auto split = split_top_level_operator(rest, kOps)) {
      expected.insert(expected.begin(), *split);
      rest = split->left;
    }
    auto chain = split_top_level_operator_chain(text, kOps);
    ASSERT_EQ(chain.size(), expected.size()) << text;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      // Operators and right operands are compared by content, not by position.
      EXPECT_EQ(chain[i].op, expected[i].op) << text;
      EXPECT_EQ(chain[i].right, expected[i].right) << text;
    }
    // Only the first element's left operand is checked. It is the leftmost operand, the left part
    // the final split left behind.
    if (!chain.empty()) EXPECT_EQ(chain[0].left, expected[0].left) << text;
  }
}

}  // namespace
}  // namespace kolm
