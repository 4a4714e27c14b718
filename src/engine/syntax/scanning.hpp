#pragma once
// Top-level scanning of expression text: where the top level is, and the
// splits built on it. The evaluator has no syntax tree, so every operator and
// keyword is found by these functions. All results are byte positions or
// slices of the input; nothing here fails, a failed search gives nullopt.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kolm {

using TextPair = std::pair<std::string_view, std::string_view>;

// A binary split: trimmed operands around the operator or keyword found.
struct OperatorSplit {
  std::string_view left;
  std::string_view op;  // slice of the input text
  std::string_view right;
};

// The three trimmed parts of `if (condition) then else otherwise`.
struct IfParts {
  std::string_view condition;
  std::string_view then_branch;
  std::string_view else_branch;
};

// Whether the text before byte pos leaves no quote, literal, bracket or type-argument list open.
bool is_top_level_index(std::string_view text, std::size_t pos);

// The top-level positions before limit where one of the tokens starts, in
// one pass: is_top_level_index for every position, without a rescan each.
std::vector<std::size_t> top_level_positions(std::string_view text, std::size_t limit,
                                             std::span<const std::string_view> tokens);

// Whether the `<` at pos opens a type-argument list such as Array<String>.
bool starts_type_argument_list(std::string_view text, std::size_t pos);

// Whether an operator at pos has a left operand (not unary, not inside a longer operator).
bool is_binary_operator_position(std::string_view text, std::size_t pos);

// The pieces between top-level occurrences of c, empty ones included.
std::vector<std::string_view> split_top_level(std::string_view text, char c);

// The top-level positions of any of the bytes in chars, in order.
std::vector<std::size_t> top_level_char_positions(std::string_view text, std::string_view chars);

// Untrimmed text around the first top-level c; a `:` beside another `:` is skipped.
std::optional<TextPair> split_top_level_char(std::string_view text, char c);

// Trimmed text around the first top-level, white-space-delimited keyword.
std::optional<TextPair> split_top_level_keyword(std::string_view text, std::string_view keyword);

// The rightmost top-level keyword operator before any lambda body; allow_call admits `keyword(`.
std::optional<OperatorSplit> split_top_level_keyword_operator_with_call(
    std::string_view text, std::span<const std::string_view> keywords, bool allow_call);

// split_top_level_keyword_operator_chain("a mod b mod c", {"mod"}, false):
// every split the repeated rightmost split of the left side would make, left
// to right: (a,mod,b), (b,mod,c). Empty when there is none.
std::vector<OperatorSplit> split_top_level_keyword_operator_chain(std::string_view text,
                                                                  std::span<const std::string_view> keywords,
                                                                  bool allow_call);

// split_top_level_infix_call("xs map f joinBy \",\"", kCollectionKeywords): the
// rightmost top-level infix function call before any lambda body, so calls
// written infix apply left to right: (xs map f) joinBy ",". A listed word
// qualifies between blanks (or before `(`); any other word that is not a
// reserved word qualifies between two operands (`2 myMax 3`).
std::optional<OperatorSplit> split_top_level_infix_call(std::string_view text,
                                                        std::span<const std::string_view> listed);

// split_top_level_infix_call_chain("a f b g c", ...): every split that
// split_top_level_infix_call, applied to the text and then again and again to
// the left side, would make, left to right: (a,f,b), (b,g,c); each right is
// the next left. Empty when there is none.
std::vector<OperatorSplit> split_top_level_infix_call_chain(std::string_view text,
                                                            std::span<const std::string_view> listed);

// split_top_level_keyword_all("a or b or c", "or") -> {"a", "b", "c"}: the
// trimmed pieces between every top-level occurrence, as split_top_level_keyword
// applied again and again to the right side finds them; empty when there is none.
std::vector<std::string_view> split_top_level_keyword_all(std::string_view text, std::string_view keyword);

// split_top_level_keywords("a orElse b orElseTry c", {"orElse", "orElseTry"}):
// every top-level, white-space-delimited occurrence of any of the keywords,
// left to right, as links (a,orElse,b), (b,orElseTry,c); empty when none.
std::vector<OperatorSplit> split_top_level_keywords(std::string_view text, std::span<const std::string_view> keywords);

// The rightmost top-level binary symbol operator (left-associative split).
std::optional<OperatorSplit> split_top_level_operator(std::string_view text,
                                                      std::span<const std::string_view> operators);

// Untrimmed text around the first top-level `->`.
// split_top_level_operator_chain("a - b + c", {"+", "-"}): every operator the
// repeated rightmost split would find, left to right: (a,-,b), (b,+,c). The
// first element's left and each element's right are the operands; empty when
// split_top_level_operator finds nothing.
std::vector<OperatorSplit> split_top_level_operator_chain(std::string_view text,
                                                         std::span<const std::string_view> operators);

std::optional<TextPair> split_top_level_arrow(std::string_view text);

// The first close met while exactly one open is pending, counting from start; literals skipped.
std::optional<std::size_t> find_matching_delimiter(std::string_view text, std::size_t start, char open,
                                                   char close);

// The text without every pair of parentheses that wraps all of it.
std::string_view strip_wrapping_parens(std::string_view text);

// Trimmed (base, index) of a text ending in `[index]`.
std::optional<TextPair> parse_index_access(std::string_view text);

// The parts of a lambda `(a, b = 1) -> body` or `x -> body`: the trimmed,
// non-empty parameter texts, the trimmed body, and whether the parameters
// are in parentheses.
struct LambdaParts {
  std::vector<std::string_view> params;
  std::string_view body;
  bool parenthesized = false;
};

// split_lambda(text): nothing when the text before its first top-level
// arrow is neither a parenthesized list nor one name.
std::optional<LambdaParts> split_lambda(std::string_view text);

// The parts of `if (c) a else b`.
std::optional<IfParts> parse_if_expression(std::string_view text);

// An ASCII letter or `_`, then ASCII letters, digits or `_`.
bool is_identifier(std::string_view text);

}  // namespace kolm
