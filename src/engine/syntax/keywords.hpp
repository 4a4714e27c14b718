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

// The words written infix at one precedence level, left to right: the
// collection functions and the other two-argument functions.
inline constexpr auto kInfixCallWords = [] {
  std::array<std::string_view, kCollectionKeywords.size() + kInfixFunctionNames.size()> words{};
  std::size_t n = 0;
  for (auto w : kCollectionKeywords) words[n++] = w;
  for (auto w : kInfixFunctionNames) words[n++] = w;
  return words;
}();

// Words of the language itself: never the name of a function called infix.
inline constexpr std::array<std::string_view, 34> kReservedWords = {
    "and", "or", "not", "as", "is", "to", "default", "if", "else", "do", "using", "match", "matches",
    "case", "update", "mask", "with", "replace", "orElse", "orElseTry", "unless", "var", "fun", "type",
    "ns", "import", "input", "output", "null", "true", "false", "mod", "pow", "at"};

// Type names that stand for themselves when used as values.
inline constexpr std::array<std::string_view, 28> kTypeNames = {
    "Any", "Array", "Binary", "Boolean", "CData", "Comparable", "DataFormatDescriptor", "Date", "DateTime",
    "Dictionary", "Function",
    "Key", "LocalDateTime", "LocalTime", "Namespace", "Nothing", "Null", "Number", "Object", "Period", "Range",
    "Regex", "SimpleType", "String", "Time", "TimeZone", "Type", "Uri"};

// Functions that take a type apart: their arguments are types
// (`nameOf(Array<String>)`), or expressions where no type reads.
inline constexpr std::array<std::string_view, 36> kTypeArgumentFunctions = {
    "isAnyType", "isKeyType", "isUriType", "isDateType", "isNullType", "isTimeType", "isTypeType", "isRangeType",
    "isRegexType", "isBinaryType", "isNumberType", "isPeriodType", "isStringType", "isBooleanType", "isNothingType",
    "isDateTimeType", "isTimeZoneType", "isLocalTimeType", "isNamespaceType", "isLocalDateTimeType", "isArrayType",
    "isObjectType", "isUnionType", "isIntersectionType", "isLiteralType", "isFunctionType", "isReferenceType",
    "nameOf", "baseTypeOf", "arrayItem", "functionReturnType", "metadataOf", "literalValueOf", "unionItems",
    "intersectionItems", "functionParamTypes"};

// Reserved words that are also functions: `mod(7, 2)`, `to(1, 3)`.
inline constexpr std::array<std::string_view, 5> kCallableReservedWords = {"mod", "pow", "to", "match", "matches"};

inline constexpr std::array<std::string_view, 6> kComparisonOperators = {"==", "!=", ">=", "<=", ">", "<"};
inline constexpr std::array<std::string_view, 4> kAdditiveOperators = {"++", "--", "+", "-"};
inline constexpr std::array<std::string_view, 2> kMultiplicativeOperators = {"*", "/"};
inline constexpr std::array<std::string_view, 2> kShiftOperators = {">>", "<<"};

}  // namespace kolm
