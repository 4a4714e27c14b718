#pragma once
// Keyword lists of the expression forms.
#include <array>
#include <string_view>

namespace kolm {

// The collection functions written infix: `xs map (x) -> ...`.
inline constexpr std::array<std::string_view, 40> kCollectionKeywords = {
    "groupBy", "map", "pluck", "mapObject", "filter", "filterObject", "flatMap", "distinctBy",
    "orderBy", "reduce", "then", "onNull", "takeWhile", "dropWhile", "some", "every",
    "countCharactersBy", "everyCharacter", "mapString", "someCharacter", "substringBy", "countBy",
    "maxBy", "minBy", "sumBy", "firstWith", "indexWhere", "partition", "splitWhere", "everyEntry",
    "someEntry", "readLinesWith", "writeLinesWith", "scan", "mapLeafValues", "nodeExists",
    "filterArrayLeafs", "filterObjectLeafs", "failIf", "wait"};

// Two-argument functions written infix: `s startsWith "x"`, tried in this order.
inline constexpr std::array<std::string_view, 36> kInfixFunctionNames = {
    "contains", "appendIfMissing", "charCodeAt", "countMatches", "joinBy", "splitBy", "startsWith",
    "endsWith", "find", "match", "scan", "first", "hammingDistance", "last", "leftPad",
    "levenshteinDistance", "prependIfMissing", "repeat", "remove", "rightPad", "substringAfter",
    "substringAfterLast", "substringBefore", "substringBeforeLast", "substringEvery", "withMaxSize",
    "unwrap", "wrapIfMissing", "wrapWith", "divideBy", "zip", "splitAt", "indexOf", "lastIndexOf",
    "readLinesWith", "writeLinesWith"};

inline constexpr std::array<std::string_view, 6> kComparisonOperators = {"==", "!=", ">=", "<=", ">", "<"};
inline constexpr std::array<std::string_view, 4> kAdditiveOperators = {"++", "--", "+", "-"};
inline constexpr std::array<std::string_view, 2> kMultiplicativeOperators = {"*", "/"};
inline constexpr std::array<std::string_view, 2> kShiftOperators = {">>", "<<"};

}  // namespace kolm
