#include "syntax/scanning.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "syntax/keywords.hpp"
#include "syntax/lexer.hpp"
#include "syntax/text.hpp"

namespace kolm {

namespace {

// Stands for "no significant character yet"; a real byte (even NUL) is 0..255.
constexpr int kNoChar = -1;

constexpr bool is_one_of(int c, std::string_view set) {
  return c >= 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// A `<` opens a type-argument list right after a type name (`Array<String>`,
// `Foo<T>`); type names start with a capital, so `payload.a<payload.b` is a
// comparison.
bool type_arguments_start_at(std::string_view text, std::size_t pos, int prev) {
  if (pos + 1 >= text.size() || text[pos] != '<') return false;
  char next = text[pos + 1];
  if (!is_ascii_alpha(next) && next != '_') return false;
  if (prev == '>') return true;
  if (prev == kNoChar || !(is_ascii_alnum(static_cast<char>(prev)) || prev == '_')) return false;
  std::size_t end = trim_end(text.substr(0, pos)).size();
  std::size_t start = end;
  while (start > 0 && (is_ascii_alnum(text[start - 1]) || text[start - 1] == '_')) --start;
  return start < end && text[start] >= 'A' && text[start] <= 'Z';
}

bool binary_position_after(int prev) { return prev != kNoChar && !is_one_of(prev, "!(*+,-./:<=>[{"); }

// Last byte of the last non-white character before pos, or kNoChar.
int last_significant_before(std::string_view text, std::size_t pos) {
  std::string_view head = trim_end(text.substr(0, std::min(pos, text.size())));
  return head.empty() ? kNoChar : static_cast<unsigned char>(head.back());
}

std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (std::size_t w = white_space_width(text, pos)) pos += w;
  return pos;
}

bool delimited_before(std::string_view text, std::size_t pos) { return pos == 0 || white_space_before(text, pos); }

bool delimited_after(std::string_view text, std::size_t end) {
  return end >= text.size() || white_space_width(text, end) > 0;
}

// A 256-bit set of leading bytes, to skip positions where no candidate starts.
struct ByteSet {
  std::array<std::uint64_t, 4> bits{};
  bool all = false;  // an empty candidate starts everywhere

  void add(std::string_view s) {
    if (s.empty()) {
      all = true;
      return;
    }
    auto b = static_cast<unsigned char>(s[0]);
    bits[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
  bool has(char c) const {
    auto b = static_cast<unsigned char>(c);
    return all || ((bits[b >> 6] >> (b & 63)) & 1);
  }
};

// The literal spans of text from byte `from` on (strings, regular
// expressions, temporal literals, comments, and numbers, whose exponent sign
// is no operator: 1e-7), as the lexer finds them.
std::vector<Token> literal_spans(std::string_view text, std::size_t from) {
  int prev = last_significant_before(text, from);
  LexStart start = prev == kNoChar || is_one_of(prev, "(,:=[{!*+-/<>|&?~;") ? LexStart::Operand
                                                                           : LexStart::AfterOperand;
  std::vector<Token> spans;
  for (Token t : lex(text.substr(from), start)) {
    if (!is_literal_token(t.kind) && t.kind != TokenKind::Number) continue;
    t.begin += static_cast<std::uint32_t>(from);
    t.end += static_cast<std::uint32_t>(from);
    spans.push_back(t);
  }
  return spans;
}

// The one definition of the top level: walks the text byte by byte, keeping
// the state that holds *before* byte `pos`. Where literals start and end is
// the lexer's answer; the scanner counts brackets outside them. Multi-byte
// characters contain no ASCII bytes, so only the white-space test needs to
// decode them.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;
  std::ptrdiff_t depth = 0;     // ( [ { minus ) ] }; may go negative
  std::size_t type_depth = 0;   // open type-argument lists
  bool quote = false;           // inside a literal (after its first byte, before its end)
  int last_sig = kNoChar;       // last byte of the last non-white character before pos
  std::size_t char_end = 0;     // end of the character that contains pos - 1
  std::vector<Token> spans;
  std::size_t next_span = 0;

  explicit Scanner(std::string_view t) : text(t), spans(literal_spans(t, 0)) {}

  // Starts at byte `from` with no state, except that look-behind still sees
  // the text before it.
  Scanner(std::string_view t, std::size_t from)
      : text(t), pos(from), last_sig(last_significant_before(t, from)), char_end(from), spans(literal_spans(t, from)) {}

  bool done() const { return pos >= text.size(); }
  // A literal's first byte is part of the literal too: the `/` that opens
  // a regular expression is no division.
  bool top_level() const {
    return depth == 0 && type_depth == 0 && !quote && !(next_span < spans.size() && pos == spans[next_span].begin);
  }
  bool at(std::string_view s) const { return text.substr(pos).starts_with(s); }

  void step() {
    const std::size_t i = pos;
    const char c = text[i];
    bool regex_closed = false;
    if (quote) {
      if (i + 1 >= spans[next_span].end) {
        quote = false;
        regex_closed = spans[next_span].kind == TokenKind::Regex;
        ++next_span;
      }
    } else if (next_span < spans.size() && i == spans[next_span].begin) {
      if (spans[next_span].end > i + 1) quote = true;
      else ++next_span;
    } else {
      switch (c) {
        case '(':
        case '[':
        case '{':
          ++depth;
          break;
        case ')':
        case ']':
        case '}':
          --depth;
          break;
        case '<':
          if (type_arguments_start_at(text, i, last_sig)) ++type_depth;
          break;
        case '>':
          if (type_depth > 0) --type_depth;
          break;
        default:
          break;
      }
    }
    if (i >= char_end) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        char_end = i + 1;
        if (!is_white_space(b)) last_sig = b;
      } else {
        std::size_t width = 1;
        char32_t cp = decode_utf8(text, i, width);
        char_end = i + width;
        if (!is_white_space(cp)) last_sig = static_cast<unsigned char>(text[i + width - 1]);
      }
    }
    // A regular expression is an operand: an operator may follow its `/`.
    if (regex_closed) last_sig = ')';
    pos = i + 1;
  }

  void advance_to(std::size_t target) {
    target = std::min(target, text.size());
    while (pos < target) step();
  }
};

// Position of the first top-level `->`, or npos.
std::size_t find_top_level_arrow(std::string_view text) {
  if (text.find("->") == std::string_view::npos) return std::string_view::npos;
  for (Scanner s(text); !s.done(); s.step()) {
    if (text[s.pos] == '-' && s.top_level() && s.at("->")) return s.pos;
  }
  return std::string_view::npos;
}

std::optional<OperatorSplit> trimmed_split(std::string_view text, std::size_t pos, std::size_t len) {
  std::string_view left = trim(text.substr(0, pos));
  std::string_view right = trim(text.substr(pos + len));
  if (left.empty() || right.empty()) return std::nullopt;
  return OperatorSplit{left, text.substr(pos, len), right};
}

// Keywords are matched in groups so that the per-keyword "next search
// position" (occurrences do not overlap) fits in a fixed array.
constexpr std::size_t kKeywordGroup = 64;

}  // namespace

bool is_top_level_index(std::string_view text, std::size_t pos) {
  Scanner s(text);
  s.advance_to(pos);
  return s.top_level();
}

std::vector<std::size_t> top_level_positions(std::string_view text, std::size_t limit,
                                             std::span<const std::string_view> tokens) {
  std::vector<std::size_t> found;
  limit = std::min(limit, text.size());
  for (Scanner s(text); s.pos < limit; s.step()) {
    if (!s.top_level()) continue;
    for (std::string_view token : tokens) {
      if (s.at(token)) {
        found.push_back(s.pos);
        break;
      }
    }
  }
  return found;
}

bool starts_type_argument_list(std::string_view text, std::size_t pos) {
  return pos < text.size() && type_arguments_start_at(text, pos, last_significant_before(text, pos));
}

bool is_binary_operator_position(std::string_view text, std::size_t pos) {
  const int prev = last_significant_before(text, pos);
  // A `/` before may close a regular expression, which is an operand.
  if (prev == '/') {
    std::string_view head = trim_end(text.substr(0, std::min(pos, text.size())));
    auto tokens = lex(head);
    return !tokens.empty() && tokens.back().kind == TokenKind::Regex && tokens.back().end == head.size();
  }
  return binary_position_after(prev);
}

std::vector<std::string_view> split_top_level(std::string_view text, char c) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (Scanner s(text); !s.done(); s.step()) {
    if (text[s.pos] == c && s.top_level()) {
      pieces.push_back(text.substr(start, s.pos - start));
      start = s.pos + 1;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::size_t> top_level_char_positions(std::string_view text, std::string_view chars) {
  std::vector<std::size_t> found;
  if (text.find_first_of(chars) == std::string_view::npos) return found;
  for (Scanner s(text); !s.done(); s.step())
    if (chars.find(text[s.pos]) != std::string_view::npos && s.top_level()) found.push_back(s.pos);
  return found;
}

std::optional<TextPair> split_top_level_char(std::string_view text, char c) {
  // A plain search first: most texts a form is tried on do not have c at all,
  // and the scanner's walk costs far more than the search.
  if (text.find(c) == std::string_view::npos) return std::nullopt;
  for (Scanner s(text); !s.done(); s.step()) {
    const std::size_t i = s.pos;
    if (text[i] != c || !s.top_level()) continue;
    if (c == ':' && ((i > 0 && text[i - 1] == ':') || (i + 1 < text.size() && text[i + 1] == ':'))) continue;
    return TextPair{text.substr(0, i), text.substr(i + 1)};
  }
  return std::nullopt;
}

std::optional<TextPair> split_top_level_keyword(std::string_view text, std::string_view keyword) {
  if (keyword.empty()) return std::nullopt;
  Scanner s(text);
  for (std::size_t i = text.find(keyword); i != std::string_view::npos; i = text.find(keyword, i + keyword.size())) {
    if (!delimited_before(text, i) || !delimited_after(text, i + keyword.size())) continue;
    s.advance_to(i);
    if (s.top_level()) return TextPair{trim(text.substr(0, i)), trim(text.substr(i + keyword.size()))};
  }
  return std::nullopt;
}

namespace {

// chain_at(text, positions): the text cut at each (position, length) of an
// operator, left to right: every operand trimmed, each right side the next
// link's left.
std::vector<OperatorSplit> chain_at(std::string_view text,
                                    const std::vector<std::pair<std::size_t, std::size_t>>& positions) {
  std::vector<OperatorSplit> chain;
  chain.reserve(positions.size());
  std::size_t start = 0;
  for (auto [pos, len] : positions) {
    chain.push_back({trim(text.substr(start, pos - start)), text.substr(pos, len), {}});
    start = pos + len;
  }
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) chain[k].right = chain[k + 1].left;
  if (!chain.empty()) chain.back().right = trim(text.substr(start));
  return chain;
}

struct KeywordAt {
  std::size_t pos;
  std::size_t len;
  std::size_t rank;  // the keyword's place in the list: an earlier one wins a shared position
};

// keyword_operator_positions: every top-level keyword operator before any
// lambda body, left to right, one per position.
std::vector<KeywordAt> keyword_operator_positions(std::string_view text, std::span<const std::string_view> keywords,
                                                  bool allow_call) {
  std::vector<KeywordAt> found;
  bool any = false;
  for (std::string_view w : keywords) {
    if (!w.empty() && text.find(w) != std::string_view::npos) {
      any = true;
      break;
    }
  }
  if (!any) return found;
  for (std::size_t group = 0; group < keywords.size(); group += kKeywordGroup) {
    auto words = keywords.subspan(group, std::min(kKeywordGroup, keywords.size() - group));
    std::array<std::size_t, kKeywordGroup> next_from{};
    ByteSet first;
    for (std::string_view w : words) {
      if (!w.empty()) first.add(w);
    }
    std::size_t limit = text.size();
    bool arrow_seen = false;
    for (Scanner s(text); s.pos < limit; s.step()) {
      const std::size_t i = s.pos;
      if (!arrow_seen && text[i] == '-' && s.top_level() && s.at("->")) {
        arrow_seen = true;
        limit = i + 2;
      }
      if (!first.has(text[i])) continue;
      for (std::size_t k = 0; k < words.size(); ++k) {
        std::string_view w = words[k];
        if (w.empty() || i < next_from[k] || !s.at(w)) continue;
        next_from[k] = i + w.size();
        if (!s.top_level()) continue;
        const std::size_t end = i + w.size();
        if (!delimited_before(text, i)) continue;
        if (!delimited_after(text, end) && !(allow_call && text[end] == '(')) continue;
        found.push_back(KeywordAt{i, w.size(), group + k});
      }
    }
  }
  // Earlier keywords (earlier in the group, or in an earlier group) win a
  // position they share with a later one.
  std::sort(found.begin(), found.end(),
            [](const KeywordAt& a, const KeywordAt& b) { return a.pos != b.pos ? a.pos < b.pos : a.rank < b.rank; });
  found.erase(std::unique(found.begin(), found.end(), [](const KeywordAt& a, const KeywordAt& b) { return a.pos == b.pos; }),
              found.end());
  return found;
}

}  // namespace

std::optional<OperatorSplit> split_top_level_keyword_operator_with_call(
    std::string_view text, std::span<const std::string_view> keywords, bool allow_call) {
  // A keyword after the first top-level arrow belongs to the lambda body.
  std::vector<KeywordAt> found = keyword_operator_positions(text, keywords, allow_call);
  if (found.empty()) return std::nullopt;
  return trimmed_split(text, found.back().pos, found.back().len);
}

std::vector<OperatorSplit> split_top_level_keyword_operator_chain(std::string_view text,
                                                                  std::span<const std::string_view> keywords,
                                                                  bool allow_call) {
  std::vector<std::pair<std::size_t, std::size_t>> positions;
  for (const KeywordAt& at : keyword_operator_positions(text, keywords, allow_call)) positions.emplace_back(at.pos, at.len);
  return chain_at(text, positions);
}

namespace {

bool is_reserved_word(std::string_view word) {
  return std::find(kReservedWords.begin(), kReservedWords.end(), word) != kReservedWords.end();
}

bool is_value_word(std::string_view word) { return word == "null" || word == "true" || word == "false"; }

// A word or literal that can stand on either side of an infix call.
bool is_operand_token(const Token& t, std::string_view text) {
  switch (t.kind) {
    case TokenKind::Word: return !is_reserved_word(t.text(text)) || is_value_word(t.text(text));
    case TokenKind::Number:
    case TokenKind::String:
    case TokenKind::Regex:
    case TokenKind::Temporal: return true;
    default: return false;
  }
}

// ends_operand / starts_operand: whether a token can end or begin an
// operand of an infix call.
bool ends_operand(const Token& t, std::string_view text) {
  return t.kind == TokenKind::Close || is_operand_token(t, text);
}

bool starts_operand(const Token& t, std::string_view text) {
  if (t.kind == TokenKind::Open) return true;
  if (t.kind == TokenKind::Symbol) return text[t.begin] == '-' || text[t.begin] == '!';
  return is_operand_token(t, text);
}

}  // namespace

namespace {

// The token indices of every qualifying infix call word, in order (see
// split_top_level_infix_call).
std::vector<std::size_t> infix_call_candidates(std::string_view text, const std::vector<Token>& tokens,
                                               std::span<const std::string_view> listed) {
  std::vector<std::size_t> found;
  std::ptrdiff_t depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::Open) ++depth;
    if (t.kind == TokenKind::Close) --depth;
    if (depth != 0) continue;
    // What follows the first top-level arrow is a lambda body.
    if (t.kind == TokenKind::Symbol && t.text(text) == "->") break;
    if (t.kind != TokenKind::Word || i == 0 || i + 1 == tokens.size()) continue;
    const Token& before = tokens[i - 1];
    const Token& after = tokens[i + 1];
    if (before.end == t.begin) continue;  // part of a longer name: `a.map`, `ns#map`
    std::string_view word = t.text(text);
    bool spaced_after = after.begin > t.end;
    if (std::find(listed.begin(), listed.end(), word) != listed.end()) {
      if (spaced_after || text[after.begin] == '(') found.push_back(i);
    } else if (spaced_after && !is_reserved_word(word) && ends_operand(before, text) && starts_operand(after, text) &&
               is_identifier(word)) {
      found.push_back(i);
    }
  }
  return found;
}

}  // namespace

std::optional<OperatorSplit> split_top_level_infix_call(std::string_view text,
                                                        std::span<const std::string_view> listed) {
  const std::vector<Token> tokens = lex(text);
  std::vector<std::size_t> found = infix_call_candidates(text, tokens, listed);
  if (found.empty()) return std::nullopt;
  const Token& best = tokens[found.back()];
  return trimmed_split(text, best.begin, best.end - best.begin);
}

std::vector<OperatorSplit> split_top_level_infix_call_chain(std::string_view text,
                                                            std::span<const std::string_view> listed) {
  const std::vector<Token> tokens = lex(text);
  std::vector<std::size_t> found = infix_call_candidates(text, tokens, listed);
  // The splits that taking the rightmost call again and again on the left
  // side would make: a word that is the left side's last token is no call.
  std::vector<std::size_t> picked;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (picked.empty() || *it + 1 < picked.back()) picked.push_back(*it);
  }
  std::reverse(picked.begin(), picked.end());
  std::vector<OperatorSplit> chain;
  std::size_t start = 0;
  for (std::size_t index : picked) {
    const Token& t = tokens[index];
    chain.push_back({trim(text.substr(start, t.begin - start)), t.text(text), {}});
    start = t.end;
  }
  if (chain.empty()) return chain;
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) chain[k].right = chain[k + 1].left;
  chain.back().right = trim(text.substr(start));
  return chain;
}

std::vector<std::string_view> split_top_level_keyword_all(std::string_view text, std::string_view keyword) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (const OperatorSplit& link : split_top_level_keywords(text, {&keyword, 1})) {
    pieces.push_back(link.left);
    start = static_cast<std::size_t>(link.op.data() + link.op.size() - text.data());
  }
  if (!pieces.empty()) pieces.push_back(trim(text.substr(start)));
  return pieces;
}

std::vector<OperatorSplit> split_top_level_keywords(std::string_view text, std::span<const std::string_view> keywords) {
  // Candidates in text order, whichever keyword; a keyword that is the start
  // of a longer one is not delimited there, so at most one stands anywhere.
  std::vector<std::pair<std::size_t, std::size_t>> candidates;
  for (std::string_view keyword : keywords) {
    if (keyword.empty()) continue;
    for (std::size_t i = text.find(keyword); i != std::string_view::npos; i = text.find(keyword, i + keyword.size()))
      if (delimited_before(text, i) && delimited_after(text, i + keyword.size()))
        candidates.emplace_back(i, keyword.size());
  }
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::pair<std::size_t, std::size_t>> positions;
  Scanner s(text);
  std::size_t start = 0;
  for (auto [i, len] : candidates) {
    if (i < start) continue;
    s.advance_to(i);
    if (!s.top_level()) continue;
    positions.emplace_back(i, len);
    start = i + len;
  }
  return chain_at(text, positions);
}

// for_each_top_level_operator(text, operators, f): f(position, length) for
// each operator of the list standing where a binary operator can, outside
// brackets and quotes, left to right.
template <class F>
void for_each_top_level_operator(std::string_view text, std::span<const std::string_view> operators, F&& f) {
  ByteSet first;
  for (std::string_view op : operators) first.add(op);
  for (Scanner s(text); !s.done(); s.step()) {
    const std::size_t i = s.pos;
    if (!first.has(text[i]) || !s.top_level() || !binary_position_after(s.last_sig)) continue;
    for (std::string_view op : operators) {
      if (!s.at(op)) continue;
      if (op == "<" && type_arguments_start_at(text, i, s.last_sig)) continue;
      f(i, op.size());
      break;
    }
  }
}

std::optional<OperatorSplit> split_top_level_operator(std::string_view text,
                                                      std::span<const std::string_view> operators) {
  std::size_t best = std::string_view::npos;
  std::size_t best_len = 0;
  for_each_top_level_operator(text, operators, [&](std::size_t pos, std::size_t len) {
    best = pos;
    best_len = len;
  });
  if (best == std::string_view::npos) return std::nullopt;
  return trimmed_split(text, best, best_len);
}

std::vector<OperatorSplit> split_top_level_operator_chain(std::string_view text,
                                                         std::span<const std::string_view> operators) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for_each_top_level_operator(text, operators, [&](std::size_t pos, std::size_t len) { found.emplace_back(pos, len); });
  std::vector<OperatorSplit> chain;
  if (found.empty()) return chain;
  // The last operator decides, as for a single split: an empty right side
  // means there is no split at all.
  auto [last, last_len] = found.back();
  if (!trimmed_split(text, last, last_len)) return chain;
  return chain_at(text, found);
}

std::optional<TextPair> split_top_level_arrow(std::string_view text) {
  std::size_t i = find_top_level_arrow(text);
  if (i == std::string_view::npos) return std::nullopt;
  return TextPair{text.substr(0, i), text.substr(i + 2)};
}

std::optional<std::size_t> find_matching_delimiter(std::string_view text, std::size_t start, char open,
                                                   char close) {
  if (start >= text.size()) return std::nullopt;
  std::ptrdiff_t count = 0;
  // The scanner's quote handling is reused; its bracket counts are ignored.
  for (Scanner s(text, start); !s.done();) {
    const std::size_t i = s.pos;
    const bool outside = !s.quote;
    s.step();
    if (!outside || s.quote) continue;  // inside, or opening, a quote or literal
    if (text[i] == open) {
      ++count;
    } else if (text[i] == close) {
      if (count == 1) return i;
      --count;
    }
  }
  return std::nullopt;
}

std::string_view strip_wrapping_parens(std::string_view text) {
  // Stripping one pair at a time and recounting is quadratic for deep
  // nesting, so the number of pairs is computed in one pass instead. The
  // leading run of `(` tokens and the trailing run of `)` tokens are the
  // candidate pairs; pair k (k from 0, outermost) is stripped exactly when
  // the whole text is balanced and the running count over the tokens between
  // the runs never drops below k + 1. Literals are single tokens, so a
  // parenthesis inside a string never counts.
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return text;
  const std::vector<Token> tokens = lex(text);
  auto is = [&](const Token& t, char c) { return (t.kind == TokenKind::Open || t.kind == TokenKind::Close) && text[t.begin] == c; };
  const std::size_t n = tokens.size();
  std::size_t opens = 0;
  while (opens < n && is(tokens[opens], '(')) ++opens;
  std::size_t closes = 0;
  while (closes < n - opens && is(tokens[n - 1 - closes], ')')) ++closes;
  std::ptrdiff_t count = static_cast<std::ptrdiff_t>(opens);
  std::ptrdiff_t lowest = std::numeric_limits<std::ptrdiff_t>::max();
  for (std::size_t j = opens; j < n - closes; ++j) {
    if (is(tokens[j], '(')) ++count;
    else if (is(tokens[j], ')')) --count;
    lowest = std::min(lowest, count);
  }
  // The count after the trailing run is the balance of the whole text.
  if (count != static_cast<std::ptrdiff_t>(closes)) return text;
  std::size_t pairs = std::min(opens, closes);
  if (lowest < static_cast<std::ptrdiff_t>(pairs)) pairs = static_cast<std::size_t>(std::max<std::ptrdiff_t>(lowest, 0));
  if (pairs == 0) return text;
  const Token& open = tokens[pairs - 1];
  const Token& close = tokens[n - pairs];
  return trim(text.substr(open.end, close.begin - open.end));
}

std::optional<TextPair> parse_index_access(std::string_view text) {
  if (text.empty() || text.back() != ']') return std::nullopt;
  const std::size_t last = text.size() - 1;
  std::size_t bracket = std::string_view::npos;
  for (Scanner s(text); s.pos < last; s.step()) {
    if (text[s.pos] == '[' && s.top_level()) bracket = s.pos;
  }
  if (bracket == std::string_view::npos) return std::nullopt;
  return TextPair{trim(text.substr(0, bracket)), trim(text.substr(bracket + 1, last - bracket - 1))};
}

std::optional<LambdaParts> split_lambda(std::string_view text) {
  auto arrow = split_top_level_arrow(text);
  if (!arrow) return std::nullopt;
  std::string_view head = trim(arrow->first);
  LambdaParts parts;
  std::string_view list = head;
  if (head.size() >= 2 && head.front() == '(' && find_matching_delimiter(head, 0, '(', ')') == head.size() - 1) {
    list = head.substr(1, head.size() - 2);
    parts.parenthesized = true;
  } else if (!is_identifier(head)) {
    return std::nullopt;
  }
  for (std::string_view piece : split_top_level(list, ',')) {
    if (std::string_view param = trim(piece); !param.empty()) parts.params.push_back(param);
  }
  parts.body = trim(arrow->second);
  return parts;
}

std::optional<IfParts> parse_if_expression(std::string_view text) {
  if (!text.starts_with("if")) return std::nullopt;
  const std::size_t open = skip_white_space(text, 2);
  if (open >= text.size() || text[open] != '(') return std::nullopt;
  std::optional<std::size_t> close = find_matching_delimiter(text, open, '(', ')');
  if (!close) return std::nullopt;
  // The `else` that matches: each nested `if` of the then-branch takes the
  // next `else` for itself.
  const std::size_t from = *close + 1;
  std::string_view rest = text.substr(from);
  long depth = 0;
  long nested = 0;
  for (const Token& t : lex(rest)) {
    if (t.kind == TokenKind::Open) ++depth;
    if (t.kind == TokenKind::Close) --depth;
    if (t.kind != TokenKind::Word || depth != 0) continue;
    std::string_view word = t.text(rest);
    if (word == "if") {
      ++nested;
    } else if (word == "else" && nested > 0) {
      --nested;
    } else if (word == "else") {
      std::string_view then_branch = trim(rest.substr(0, t.begin));
      std::string_view else_branch = trim(rest.substr(t.end));
      if (then_branch.empty() || else_branch.empty()) return std::nullopt;
      return IfParts{trim(text.substr(open + 1, *close - open - 1)), then_branch, else_branch};
    }
  }
  return std::nullopt;
}

bool is_identifier(std::string_view text) {
  if (text.empty() || !(is_ascii_alpha(text[0]) || text[0] == '_')) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

}  // namespace kolm
