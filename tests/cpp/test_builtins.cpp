// The string and core value built-ins, through the two name dispatchers and
// the helpers that take three arguments.
#include <gtest/gtest.h>

#include "test_support.hpp"

#include <random>
#include <string>
#include <vector>

#include "builtins/builtins.hpp"
#include "formats/json_reader.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Values written as JSON here stand for what the engine makes: objects
// shaped like a binary, a date, a period or a non-finite number are those kinds.
Value json(std::string_view text) { return test_support::special(text); }

// A row's outcome: the compact JSON of the result, or an error of the given
// kind whose message starts with the given text.
struct Outcome {
  // The expected compact JSON of a successful result; it is null when the row expects an error.
  const char* want;
  // When set, the expected prefix of the error message; expect_outcome takes its error branch only
  // when this is non-null.
  const char* error = nullptr;
  // Defaults to Unsupported, the kind that rows built with fails expect.
  ErrorKind kind = ErrorKind::Unsupported;
};

// Leaves error null, so expect_outcome compares the compact JSON of the value instead.
Outcome ok(const char* json_text) { return {json_text}; }
Outcome fails(const char* message) { return {nullptr, message}; }
// Used where the expected kind is InvalidJson, as for sqrt of -4 and a malformed binary marker.
Outcome invalid(const char* message) { return {nullptr, message, ErrorKind::InvalidJson}; }
Outcome fails_at_runtime(const char* message) { return {nullptr, message, ErrorKind::Runtime}; }

// Checks one result against its row: on the error path it matches the kind and a message prefix,
// on the success path the compact JSON text; context goes into every failure message so the
// failing row can be found.
void expect_outcome(const Result<Value>& got, const Outcome& want, const std::string& context) {
  if (want.error) {
    // The value is printed only when the assertion fails, which means got is ok, so value() is
    // read only when there is a value.
    ASSERT_FALSE(got.ok()) << context << " gave " << compact_json(got.value());
    EXPECT_EQ(got.error().kind, want.kind) << context;
    // Only the first size(want.error) characters are compared, so fails("regex pattern /a(/: ")
    // passes whatever the regex parser appends after the colon.
    EXPECT_EQ(got.error().message.substr(0, std::string_view(want.error).size()), want.error)
        << context << ": " << got.error().message;
  } else {
    // Likewise, error() is printed only when got has failed.
    ASSERT_TRUE(got.ok()) << context << " failed: " << got.error().display();
    EXPECT_EQ(compact_json(got.value()), want.want) << context;
  }
}

// One row for evaluate_unary_builtin: the built-in's name, its argument as JSON text read through
// json, and the expected outcome.
struct UnaryCase {
  const char* name;
  const char* arg;
  Outcome outcome;
};

// The same with two JSON arguments, for evaluate_binary_builtin.
struct BinaryCase {
  const char* name;
  const char* left;
  const char* right;
  Outcome outcome;
};

// The context reads like a call, such as capitalize("hello world"), so a failure shows the name
// and the raw argument text.
void run_unary(const std::vector<UnaryCase>& cases) {
  for (const auto& c : cases)
    expect_outcome(evaluate_unary_builtin(c.name, json(c.arg)), c.outcome, std::string(c.name) + "(" + c.arg + ")");
}

void run_binary(const std::vector<BinaryCase>& cases) {
  for (const auto& c : cases)
    expect_outcome(evaluate_binary_builtin(c.name, json(c.left), json(c.right)), c.outcome,
                   std::string(c.name) + "(" + c.left + ", " + c.right + ")");
}

// ---- string functions ----

TEST(StringWordForms, Table) {
  // capitalize starts a new word at underscores, at spaces and at lower-to-upper case changes
  // ("hello_worldAgain" gives "Hello World Again"), collapses runs of spaces and does not break a
  // word at an apostrophe. A Boolean is turned into text ("True") while null stays null. Accented
  // letters change case as well, so casing goes beyond ASCII. dasherize turning "FOOBar" into
  // "foobar" shows that a run of capitals is not split into words.
  run_unary({
      {"capitalize", R"("hello world")", ok(R"("Hello World")")},
      {"capitalize", R"("hello_worldAgain")", ok(R"("Hello World Again")")},
      {"capitalize", R"("o'neil  x")", ok(R"("O'Neil X")")},
      {"capitalize", "true", ok(R"("True")")},
      {"capitalize", "null", ok("null")},
      {"capitalize", R"("émile zola")", ok(R"("Émile Zola")")},
      {"camelize", R"("customer_first_name")", ok(R"("customerFirstName")")},
      {"camelize", R"("HelloWorld")", ok(R"("helloWorld")")},
      {"camelize", R"("__a_b")", ok(R"("aB")")},
      {"camelize", R"("a b")", ok(R"("a b")")},
      {"camelize", R"("___")", ok(R"("")")},
      {"camelize", R"("élan_vital")", ok(R"("élanVital")")},
      {"camelize", R"("ÉcoleNormale")", ok(R"("écoleNormale")")},
      {"dasherize", R"("customerFirstName")", ok(R"("customer-first-name")")},
      {"dasherize", R"("  Hello   World_x ")", ok(R"("hello-world-x")")},
      {"dasherize", R"("FOOBar")", ok(R"("foobar")")},
      {"dasherize", R"("straßeÜber")", ok(R"("straße-über")")},
      {"underscore", R"("Customer First-Name")", ok(R"("customer_first_name")")},
      {"underscore", R"("foo1Bar")", ok(R"("foo1_bar")")},
      {"underscore", R"("ÉcoleNormale")", ok(R"("école_normale")")},
      {"underscore", "null", ok("null")},
  });
}

TEST(StringInflection, Table) {
  // singularize drops -ies, -xes and -ches endings, leaves -ss, -us and -sis words alone and keeps
  // the case of the first letter, so "Cities" gives "City". pluralize leaves "cats" as it is but
  // adds -es to "bus" and "class", and turns -sis into -ses. ordinalize uses the last two digits
  // for 11 to 13 ("111th") and the last digit otherwise, keeps a minus sign and drops the fraction
  // of 2.9.
  run_unary({
      {"singularize", R"("cities")", ok(R"("city")")},
      {"singularize", R"("boxes")", ok(R"("box")")},
      {"singularize", R"("churches")", ok(R"("church")")},
      {"singularize", R"("glass")", ok(R"("glass")")},
      {"singularize", R"("cats")", ok(R"("cat")")},
      {"singularize", R"("ads")", ok(R"("ad")")},
      {"singularize", R"("Cities")", ok(R"("City")")},
      // -us and -sis words are singular: they keep their s.
      {"singularize", R"("bus")", ok(R"("bus")")},
      {"singularize", R"("status")", ok(R"("status")")},
      {"singularize", R"("analysis")", ok(R"("analysis")")},
      {"singularize", R"("buses")", ok(R"("bus")")},
      {"singularize", R"("")", ok(R"("")")},
      {"pluralize", R"("city")", ok(R"("cities")")},
      {"pluralize", R"("day")", ok(R"("days")")},
      {"pluralize", R"("box")", ok(R"("boxes")")},
      {"pluralize", R"("class")", ok(R"("classes")")},
      {"pluralize", R"("church")", ok(R"("churches")")},
      {"pluralize", R"("cats")", ok(R"("cats")")},
      {"pluralize", R"("bus")", ok(R"("buses")")},
      {"pluralize", R"("analysis")", ok(R"("analyses")")},
      {"pluralize", R"("")", ok(R"("")")},
      {"pluralize", "null", ok("null")},
      {"ordinalize", "1", ok(R"("1st")")},
      {"ordinalize", "11", ok(R"("11th")")},
      {"ordinalize", "12", ok(R"("12th")")},
      {"ordinalize", "22", ok(R"("22nd")")},
      {"ordinalize", "23", ok(R"("23rd")")},
      {"ordinalize", "111", ok(R"("111th")")},
      {"ordinalize", "0", ok(R"("0th")")},
      {"ordinalize", "-2", ok(R"("-2nd")")},
      {"ordinalize", "2.9", ok(R"("2nd")")},
      {"ordinalize", R"("x")", fails_at_runtime("cannot coerce string 'x' to Number")},
  });
}

TEST(StringCaseAndUnicode, Table) {
  // upper uses full case mapping, so "straße" grows to "STRASSE". A number is turned into text as
  // written (1.50 stays "1.50"), an array is refused, and an XML list object is read through its
  // #text. Size and reversal go by code point: "😀a" has size 2, and reversing "😀x" keeps the emoji
  // whole. fromCharCode drops the fraction of 65.9, rejects 55296 and 1114112, and reports 1e20 as
  // 4294967295 rather than as written.
  run_unary({
      {"upper", R"("straße")", ok(R"("STRASSE")")},
      {"upper", "null", ok("null")},
      {"lower", "null", ok("null")},
      {"lower", R"("ÀÉÎ")", ok(R"("àéî")")},
      {"upper", "1.50", ok(R"("1.50")")},
      {"upper", "[1]", fails_at_runtime("cannot coerce [1] to string")},
      {"upper", R"({"__kolm_xml_list": [{"#text": "a"}]})", ok(R"("A")")},
      {"trim", "null", ok("null")},
      {"trim", R"("  a \u00a0")", ok(R"("a")")},
      {"sizeOf", R"("😀a")", ok("2")},
      {"reverse", R"("añb")", ok(R"("bña")")},
      {"reverse", R"("😀x")", ok(R"("x😀")")},
      {"reverse", "123", ok(R"("321")")},
      {"reverse", "null", ok("null")},
      {"charCode", R"("😀")", ok("128512")},
      {"charCode", R"("")", fails_at_runtime("charCode of an empty String: there is no first character")},
      {"fromCharCode", "128512", ok(R"("😀")")},
      {"fromCharCode", "65.9", ok(R"("A")")},
      {"fromCharCode", "55296", fails_at_runtime("fromCharCode: 55296 is not a Unicode scalar value")},
      {"fromCharCode", "1114112", fails_at_runtime("fromCharCode: 1114112 is not a Unicode scalar value")},
      {"fromCharCode", "1e20", fails_at_runtime("fromCharCode: 4294967295 is not a Unicode scalar value")},
  });
}

TEST(StringCharacterClasses, Table) {
  // Every character must pass the test, so "a1" is not alphabetic and "abc def" is not lower case.
  // The empty string is not alphabetic but does count as whitespace, and null gives false.
  // Characters outside ASCII are classified too: "é" is a letter, the Arabic-Indic three is
  // alphanumeric and "ß" is lower case.
  run_unary({
      {"isAlpha", R"("é")", ok("true")},
      {"isAlpha", R"("abc")", ok("true")},
      {"isAlpha", R"("")", ok("false")},
      {"isAlpha", R"("a1")", ok("false")},
      {"isAlpha", "null", ok("false")},
      {"isAlphanumeric", R"("a1٣")", ok("true")},
      {"isAlphanumeric", R"("a-1")", ok("false")},
      {"isLowerCase", R"("abc")", ok("true")},
      {"isLowerCase", R"("abc def")", ok("false")},
      {"isLowerCase", R"("ß")", ok("true")},
      {"isLowerCase", R"("a1")", ok("false")},
      {"isUpperCase", R"("ÉA")", ok("true")},
      {"isUpperCase", R"("Ab")", ok("false")},
      {"isWhitespace", R"("")", ok("true")},
      {"isWhitespace", R"(" \t\n\u2003")", ok("true")},
      {"isWhitespace", R"(" a")", ok("false")},
      {"isWhitespace", "null", ok("false")},
  });
}

TEST(StringSplitting, Table) {
  // lines splits at "\n" and at "\r\n" but not at a lone "\r", keeps empty lines between breaks
  // and drops the empty line after a final break, so "a\r\nb\n" gives two lines. words splits at
  // runs of whitespace, including U+3000, and drops empty pieces. collapse groups runs of equal
  // code points, so "ññx" makes two groups even though ñ is two UTF-8 bytes.
  run_unary({
      {"lines", R"("a\r\nb\n")", ok(R"(["a","b"])")},
      {"lines", R"("a\n\nb")", ok(R"(["a","","b"])")},
      {"lines", R"("a\rb")", ok(R"(["a\rb"])")},
      {"lines", R"("")", ok("[]")},
      {"words", R"("  a  b ")", ok(R"(["a","b"])")},
      {"words", R"("x\u3000y")", ok(R"(["x","y"])")},
      {"words", R"("   ")", ok("[]")},
      {"collapse", R"("aabccc")", ok(R"(["aa","b","ccc"])")},
      {"collapse", R"("ññx")", ok(R"(["ññ","x"])")},
      {"collapse", R"("")", ok("[]")},
  });
}

TEST(StringCutting, Table) {
  // Counts and indexes are in characters: first("añb", 2) is "añ". A count of 1.5 keeps one
  // character for first but two for last. Counts past the end keep everything and counts of zero
  // or less keep nothing, except withMaxSize, where 0 keeps the whole text. An absent separator
  // makes the before/after functions give ""; with an empty or null separator, substringBeforeLast
  // drops the last character and substringAfterLast gives null. charCodeAt("añb", 1) is 241, the
  // code point of ñ.
  run_binary({
      {"first", R"("abcd")", "1.5", ok(R"("a")")},
      {"first", R"("añb")", "2", ok(R"("añ")")},
      {"first", R"("ab")", "9", ok(R"("ab")")},
      {"first", R"("ab")", "-1", ok(R"("")")},
      {"first", "null", "1", ok("null")},
      {"first", R"("ab")", R"("x")", fails_at_runtime("cannot coerce string 'x' to Number")},
      {"last", R"("abcd")", "1.5", ok(R"("cd")")},
      {"last", R"("añb")", "2", ok(R"("ñb")")},
      {"last", R"("ab")", "5", ok(R"("ab")")},
      {"last", R"("ab")", "0", ok(R"("")")},
      {"withMaxSize", R"("abc")", "0", ok(R"("abc")")},
      {"withMaxSize", R"("abc")", "2", ok(R"("ab")")},
      {"withMaxSize", R"("abc")", "5", ok(R"("abc")")},
      {"substringEvery", R"("abcde")", "2", ok(R"(["ab","cd","e"])")},
      {"substringEvery", R"("ñ😀x")", "1", ok(R"(["ñ","😀","x"])")},
      {"substringEvery", R"("")", "2", ok("[]")},
      {"substringEvery", R"("ab")", "0", ok("[]")},
      {"substringBefore", R"("a.b.c")", R"(".")", ok(R"("a")")},
      {"substringBefore", R"("abc")", R"("x")", ok(R"("")")},
      {"substringBefore", R"("abc")", "null", ok(R"("")")},
      {"substringAfter", R"("a.b.c")", R"(".")", ok(R"("b.c")")},
      {"substringAfter", R"("abc")", R"("x")", ok(R"("")")},
      {"substringAfter", R"("abc")", R"("")", ok(R"("abc")")},
      {"substringBeforeLast", R"("a.b.c")", R"(".")", ok(R"("a.b")")},
      {"substringBeforeLast", R"("abc")", R"("")", ok(R"("ab")")},
      {"substringBeforeLast", R"("añ")", "null", ok(R"("a")")},
      {"substringBeforeLast", R"(".abc")", R"(".")", ok(R"("")")},
      {"substringAfterLast", R"("a.b.c")", R"(".")", ok(R"("c")")},
      {"substringAfterLast", R"("abc")", R"("")", ok("null")},
      {"substringAfterLast", R"("abc")", R"("x")", ok(R"("")")},
      {"substringAfterLast", "null", R"(".")", ok("null")},
      {"charCodeAt", R"("añb")", "1", ok("241")},
      {"charCodeAt", R"("ab")", "2", fails_at_runtime("charCodeAt: the index 2 is out of range")},
      {"charCodeAt", R"("ab")", "-1", fails_at_runtime("charCodeAt: the index -1 is out of range")},
  });
}

TEST(StringCountMatches, Table) {
  // Plain-text matches do not overlap, so "aaa" holds "aa" once. A regex that can match empty,
  // such as x*, matches before each character and at the end: "abc" counts 4, and "ñ" counts 2,
  // which shows positions are per character and not per UTF-8 byte. An empty or null pattern
  // counts 0, a null text gives null, and both a malformed pattern and the lookahead (?=a) fail
  // with an Unsupported error that names the pattern.
  run_binary({
      {"countMatches", R"("banana")", R"("an")", ok("2")},
      {"countMatches", R"("aaa")", R"("aa")", ok("1")},
      {"countMatches", R"("banana")", R"re({"__kolm_regex":"a"})re", ok("3")},
      {"countMatches", R"("abc")", R"re({"__kolm_regex":"x*"})re", ok("4")},
      {"countMatches", R"("ñ")", R"re({"__kolm_regex":"x*"})re", ok("2")},
      {"countMatches", R"("abc")", R"("")", ok("0")},
      {"countMatches", R"("a//b//")", R"("//")", ok("2")},
      {"countMatches", R"("abc")", "null", ok("0")},
      {"countMatches", "null", R"("a")", ok("null")},
      {"countMatches", R"("abc")", R"re({"__kolm_regex":"a("})re", fails("regex pattern /a(/: ")},
      {"countMatches", R"("abc")", R"re({"__kolm_regex":"(?=a)"})re", fails("regex pattern /(?=a)/: ")},
  });
}

TEST(StringBuilding, Table) {
  // repeat drops the fraction of 2.9 and reports an oversized result: "ab" repeated 1e15 times
  // would be 2·10^15 bytes, the number the message shows. wrapIfMissing adds only the side that is
  // missing, so "" becomes a single quote. unwrap needs the wrapper on both ends, so a lone quote
  // is left as it is. The two-argument leftPad and rightPad pad with spaces, never shorten, and
  // count "ñ" as one character.
  run_binary({
      {"repeat", R"("ab")", "3", ok(R"("ababab")")},
      {"repeat", R"("ab")", "0", ok(R"("")")},
      {"repeat", R"("ab")", "2.9", ok(R"("abab")")},
      {"repeat", "null", "2", ok("null")},
      {"repeat", R"("ab")", "1e15", fails("repeat result would hold 2000000000000000 bytes, more than the value size limit")},
      {"remove", R"("banana")", R"("an")", ok(R"("ba")")},
      {"remove", R"("abc")", R"("")", ok(R"("abc")")},
      {"wrapWith", R"("a")", R"("'")", ok(R"("'a'")")},
      {"wrapWith", R"("a")", "null", ok(R"("a")")},
      {"wrapIfMissing", R"("'a")", R"("'")", ok(R"("'a'")")},
      {"wrapIfMissing", R"("")", R"("'")", ok(R"("'")")},
      {"wrapIfMissing", R"("'a'")", R"("'")", ok(R"("'a'")")},
      {"wrapIfMissing", R"("a")", R"("")", ok(R"("a")")},
      {"unwrap", R"("'a'")", R"("'")", ok(R"("a")")},
      {"unwrap", R"("'")", R"("'")", ok(R"("'")")},
      {"unwrap", R"("''")", R"("'")", ok(R"("")")},
      {"unwrap", R"("'a")", R"("'")", ok(R"("'a")")},
      {"appendIfMissing", R"("a.txt")", R"(".txt")", ok(R"("a.txt")")},
      {"appendIfMissing", R"("a")", R"(".txt")", ok(R"("a.txt")")},
      {"prependIfMissing", R"("/a")", R"("/")", ok(R"("/a")")},
      {"prependIfMissing", R"("a")", R"("/")", ok(R"("/a")")},
      {"leftPad", R"("ab")", "4", ok(R"("  ab")")},
      {"rightPad", R"("abc")", "2", ok(R"("abc")")},
      {"rightPad", R"("ñ")", "3", ok(R"("ñ  ")")},
  });
}

TEST(StringPadding, ThreeArguments) {
  // The padding functions are called directly here with a pad text, a three-argument form that the
  // unary and binary dispatchers cannot take. The pad repeats and is cut to the missing width:
  // padding "ab" to 5 with "xy" needs three characters, "xyx", placed after the value or before
  // it. A null pad falls back to spaces, and an empty pad leaves the value unchanged.
  struct Case {
    bool left;
    const char* value;
    const char* size;
    const char* pad;
    Outcome outcome;
  } cases[] = {
      {true, "5", "3", "0", ok(R"("005")")},
      {false, R"("ab")", "5", R"("xy")", ok(R"("abxyx")")},
      {true, R"("ab")", "5", R"("xy")", ok(R"("xyxab")")},
      {true, R"("ab")", "5", R"("ñ😀")", ok(R"("ñ😀ñab")")},
      {true, R"("ab")", "4", "null", ok(R"("  ab")")},
      {true, R"("ab")", "4", R"("")", ok(R"("ab")")},
      {true, "null", "4", R"("x")", ok("null")},
      {false, R"("a")", "1e15", R"("x")", fails("rightPad result would hold")},
  };
  for (const auto& c : cases) {
    // The number 5 padded with "0" to "005" shows that numbers are padded as their text.
    Value v = json(c.value), size = json(c.size), pad = json(c.pad);
    expect_outcome(c.left ? left_pad(v, size, pad) : right_pad(v, size, pad), c.outcome,
                   std::string(c.left ? "leftPad(" : "rightPad(") + c.value + ", " + c.size + ", " + c.pad + ")");
  }
}

TEST(StringReplace, Table) {
  // replace_with reads a string pattern as literal text, so "." and "$" match themselves. With a
  // regex, $1, $name and ${name} insert groups, $$ gives one dollar sign, a group that took no
  // part inserts nothing, and naming a group that does not exist fails. "a*" on "aab" gives
  // "--b-": "aa" at 0, an empty match before b and one at the end. A null pattern leaves the text
  // unchanged, and a null replacement deletes each match. replace_all works left to right without
  // overlap, so "aaa" becomes "ba".
  struct Case {
    bool regex_operator;  // replace_with, else replace_all
    const char* value;
    const char* pattern;
    const char* replacement;
    Outcome outcome;
  } cases[] = {
      {true, R"("2020-01-02")", R"("-")", R"("/")", ok(R"("2020/01/02")")},
      // A string pattern is plain text even when it holds regex syntax.
      {true, R"("a.b")", R"(".")", R"("-")", ok(R"("a-b")")},
      {true, R"j("$5 (net)")j", R"("$")", R"("USD")", ok(R"j("USD5 (net)")j")},
      {true, R"("abc")", R"re({"__kolm_regex":"(b)"})re", R"("[$1]")", ok(R"("a[b]c")")},
      {true, R"("abcb")", R"re({"__kolm_regex":"b"})re", R"("x")", ok(R"("axcx")")},
      {true, R"("john smith")", R"re({"__kolm_regex":"(?P<first>\\w+) (?P<last>\\w+)"})re", R"("$last, ${first}")",
       ok(R"("smith, john")")},
      {true, R"("a1")", R"re({"__kolm_regex":"(\\d)"})re", R"("$$$1")", ok(R"("a$1")")},
      {true, R"("ab")", R"re({"__kolm_regex":"(a)|(b)"})re", R"("[$2]")", ok(R"("[][b]")")},
      {true, R"("aab")", R"re({"__kolm_regex":"a*"})re", R"("-")", ok(R"("--b-")")},
      {true, R"("ab")", R"re({"__kolm_regex":"(a)"})re", R"("$2")", fails_at_runtime("replace: the replacement $2 names no group 2 of the regex")},
      {true, R"("ab")", R"re({"__kolm_regex":"a("})re", R"("x")", fails("regex pattern /a(/: ")},
      {true, "null", R"("a")", R"("b")", ok("null")},
      {true, R"("abc")", "null", R"("x")", ok(R"("abc")")},
      {true, R"("abc")", R"("b")", "null", ok(R"("ac")")},
      {false, R"("a.b.c")", R"(".")", R"("-")", ok(R"("a-b-c")")},
      {false, R"("aaa")", R"("aa")", R"("b")", ok(R"("ba")")},
      {false, R"("abc")", R"("")", R"("x")", ok(R"("abc")")},
      {false, R"("abc")", R"("b")", "null", ok(R"("ac")")},
  };
  for (const auto& c : cases) {
    Value v = json(c.value), p = json(c.pattern), r = json(c.replacement);
    // The context shows the operator form and the raw JSON of all three operands.
    expect_outcome(c.regex_operator ? replace_with(v, p, r) : replace_all(v, p, r), c.outcome,
                   std::string(c.regex_operator ? "replace " : "replaceAll ") + c.value + " " + c.pattern + " " +
                       c.replacement);
  }
}

TEST(StringDistances, Table) {
  // Both distances count characters, so "añ" and "an" differ in one place. hammingDistance gives
  // null for texts of unequal length, and both distances give null when either argument is null.
  run_binary({
      {"hammingDistance", R"("abc")", R"("abd")", ok("1")},
      {"hammingDistance", R"("ab")", R"("abc")", ok("null")},
      {"hammingDistance", R"("añ")", R"("an")", ok("1")},
      {"hammingDistance", "null", R"("a")", ok("null")},
      {"levenshteinDistance", R"("kitten")", R"("sitting")", ok("3")},
      {"levenshteinDistance", R"("abc")", R"("abc")", ok("0")},
      {"levenshteinDistance", R"("")", R"("abcd")", ok("4")},
      {"levenshteinDistance", R"("😀a")", R"("a")", ok("1")},
      {"levenshteinDistance", R"("flaw")", R"("lawn")", ok("2")},
      {"levenshteinDistance", R"("a")", "null", ok("null")},
  });
}

// The prefix and suffix trimming and the two-row table must agree with the
// plain full-table definition.
TEST(StringDistances, LevenshteinMatchesFullTable) {
  // A byte-by-byte full-table reference in which d[i][j] is the distance between the first i
  // characters of a and the first j characters of b, built from deletion, insertion and
  // substitution. For example, a="ab" and b="b" fill d[2][1] = min(d[1][1]+1, d[2][0]+1,
  // d[1][0]+0) = min(2, 3, 1) = 1. Working on bytes is enough because the generated words are
  // ASCII.
  auto reference = [](const std::string& a, const std::string& b) {
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i)
      for (std::size_t j = 1; j <= b.size(); ++j)
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
    return d[a.size()][b.size()];
  };
  // A fixed seed, so every run draws the same 300 word pairs.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    auto word = [&] {
      // Lengths from 0 to 8 over only a, b and c make shared prefixes, shared suffixes and empty
      // words common, which are the cases the trimming must get right.
      std::string s(rng() % 9, 'a');
      for (char& ch : s) ch = static_cast<char>('a' + rng() % 3);
      return s;
    };
    std::string a = word(), b = word();
    auto got = evaluate_binary_builtin("levenshteinDistance", Value::string(a), Value::string(b));
    ASSERT_TRUE(got.ok());
    // The result's number text must be the bare integer, exactly as std::to_string prints it.
    EXPECT_EQ(got->number_text(), std::to_string(reference(a, b))) << a << " / " << b;
  }
}

// ---- core value functions ----

TEST(CoreMeasuring, Table) {
  // sizeOf counts a number's text as written ("12.50" is 5), gives 0 for null, and counts
  // top-level items, binary bytes, each duplicate key of a pairs object, and the text length of a
  // date, a period or a value carrying metadata. A Boolean fails. typeOf never infers a date from
  // a string; a time with a zone is Time and one without is LocalTime. isNumeric accepts strings
  // of digits from any script but no sign, space or point. A fraction is neither even nor odd, and
  // null fails.
  run_unary({
      {"sizeOf", "12.50", ok("5")},
      {"sizeOf", "null", ok("0")},
      {"sizeOf", "[1,[2,3]]", ok("2")},
      {"sizeOf", R"({"a":1,"b":2})", ok("2")},
      {"sizeOf", "true", fails_at_runtime("sizeOf expects an Array, an Object, a String or a Binary, got Boolean (true)")},
      {"sizeOf", R"({"__kolm_binary":[1,2,3]})", ok("3")},
      {"sizeOf", R"({"__kolm_binary":"x"})", invalid("invalid binary marker")},
      {"sizeOf", R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":2}]})", ok("2")},
      {"sizeOf", R"({"__kolm_temporal":"date","value":"2020-01-01"})", ok("10")},
      {"sizeOf", R"({"__kolm_period":true,"years":1,"months":0,"days":0,"hours":0,"minutes":0,"seconds":0,"dateBased":true,"text":"P1Y"})",
       ok("3")},
      {"sizeOf", R"({"__kolm_metadata_value":"abc","__kolm_metadata":{"x":1}})", ok("3")},
      // Text is text, whatever it spells.
      {"typeOf", R"("2020-01-01")", ok(R"("String")")},
      {"typeOf", R"("2020-01-01T10:15:30+01:00")", ok(R"("String")")},
      {"typeOf", R"("hello")", ok(R"("String")")},
      {"typeOf", R"("10:15")", ok(R"("String")")},
      {"typeOf", "null", ok(R"("Null")")},
      {"typeOf", "false", ok(R"("Boolean")")},
      {"typeOf", "1", ok(R"("Number")")},
      {"typeOf", "[]", ok(R"("Array")")},
      {"typeOf", "{}", ok(R"("Object")")},
      {"typeOf", R"({"__kolm_binary":[]})", ok(R"("Binary")")},
      {"typeOf", R"({"__kolm_nonfinite":"nan"})", ok(R"("Number")")},
      {"typeOf", R"({"__kolm_temporal":"time","value":"10:00:00"})", ok(R"("LocalTime")")},
      {"typeOf", R"({"__kolm_temporal":"time","value":"10:00:00Z"})", ok(R"("Time")")},
      {"typeOf", R"({"__kolm_period":true,"text":"P1D"})", ok(R"("Period")")},
      {"isEmpty", "0", ok("false")},
      {"isEmpty", "null", ok("true")},
      {"isEmpty", R"("")", ok("true")},
      {"isEmpty", "[]", ok("true")},
      {"isEmpty", R"({"__kolm_binary":[]})", ok("true")},
      {"isEmpty", R"({"__kolm_binary":[0]})", ok("false")},
      {"isBlank", R"("  ")", ok("true")},
      {"isBlank", "null", ok("true")},
      {"isBlank", R"(" a ")", ok("false")},
      {"isNumeric", R"("123")", ok("true")},
      {"isNumeric", R"(" 1")", ok("false")},
      {"isNumeric", R"("1.5")", ok("false")},
      {"isNumeric", R"("")", ok("false")},
      {"isNumeric", R"("١٢")", ok("true")},
      {"isNumeric", "1.5", ok("true")},
      {"isNumeric", "null", ok("false")},
      {"isInteger", R"("12")", ok("true")},
      {"isInteger", "1.5", ok("false")},
      {"isInteger", "null", ok("false")},
      {"isInteger", R"("x")", fails_at_runtime("cannot coerce string 'x' to Number")},
      {"isDecimal", "1.0", ok("false")},
      {"isDecimal", "1.25", ok("true")},
      {"isDecimal", "null", ok("false")},
      {"isEven", "4", ok("true")},
      {"isEven", "-3", ok("false")},
      {"isOdd", "-3", ok("true")},
      // A fraction is neither even nor odd.
      {"isEven", "2.5", ok("false")},
      {"isOdd", "2.5", ok("false")},
      {"isEven", "null", fails_at_runtime("expected a Number, got Null (null)")},
  });
}

TEST(CoreArithmetic, Table) {
  // round sends halves to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2 and -0.5
  // gives 0. Out-of-domain inputs differ by function: sqrt(-4) is an InvalidJson error, logn of 0
  // or less and acos(2) give null, and asin(2) gives a NaN marker. sum treats null as empty and
  // prints an integer total without a point, while avg of [] fails. max of [3,"10",2] is 3, max of
  // [1.0,1] keeps the text "1.0", and max gives null for [] and for null.
  run_unary({
      {"round", "2.5", ok("2")},
      {"round", "3.5", ok("4")},
      {"round", "-2.5", ok("-2")},
      {"round", "-0.5", ok("0")},
      {"round", "2.6", ok("3")},
      {"ceil", "1.2", ok("2")},
      {"floor", "-1.2", ok("-2")},
      {"abs", "-3.5", ok("3.5")},
      {"abs", R"("-2")", ok("2")},
      {"sqrt", "16", ok("4")},
      {"sqrt", "-4", invalid("NaN")},
      {"logn", "0", ok("null")},
      {"logn", "-1", ok("null")},
      {"logn", "1", ok("0")},
      {"log10", "1000", ok("3")},
      {"acos", "2", ok("null")},
      {"asin", "2", ok(R"({"__kolm_nonfinite":"nan"})")},
      {"toDegrees", "0", ok("0")},
      {"sin", "null", fails_at_runtime("expected a Number, got Null (null)")},
      {"sum", "[1,2.5]", ok("3.5")},
      {"sum", "[1,2]", ok("3")},
      {"sum", "[]", ok("0")},
      {"sum", "null", ok("0")},
      {"sum", R"([1,"x"])", fails_at_runtime("cannot coerce string 'x' to Number")},
      {"sum", "3", fails_at_runtime("sum expects an Array, got Number (3)")},
      {"avg", "[1,2]", ok("1.5")},
      {"avg", "[]", fails_at_runtime("avg of an empty array: there is no average")},
      {"avg", "null", fails_at_runtime("avg expects an Array, got Null (null)")},
      {"max", R"([3,"10",2])", ok("3")},
      {"max", "[1,3,2]", ok("3")},
      {"min", "[1,3,-2]", ok("-2")},
      {"min", R"(["b","a","c"])", ok(R"("a")")},
      {"max", "[false,true]", ok("true")},
      {"max", "[1.0,1]", ok("1.0")},
      {"max", "[]", ok("null")},
      {"max", "null", ok("null")},
      {"max", "1", fails_at_runtime("max expects an Array, got Number (1)")},
  });
  // mod takes the sign of the dividend (-7 mod 3 is -1) and keeps fractions (5.5 mod 2 is 1.5);
  // 0.3 mod 0.1 must print as exactly 0.1. A zero divisor and a null operand are Runtime errors.
  run_binary({
      {"pow", "2", "10", ok("1024")},
      {"pow", "2", "0.5", ok("1.4142135623730951")},
      {"mod", "10", "3", ok("1")},
      {"mod", "5.5", "2", ok("1.5")},
      {"mod", "-7", "3", ok("-1")},
      {"mod", "0.3", "0.1", ok("0.1")},
      {"mod", "1", "0", fails_at_runtime("Division by zero")},
      {"mod", "null", "2", fails_at_runtime("mod expects a Number, got Null (null)")},
  });
}

TEST(CoreObjects, Table) {
  // An object in pairs form in which key a appears twice, with b between them; keysOf and valuesOf
  // must keep all three entries in order.
  constexpr const char* kDup =
      R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"b","value":2},{"key":"a","value":3}]})";
  // A namespaced key whose value is an XML list of two entries: the first has an id attribute and
  // text, the second is plain text.
  constexpr const char* kXml =
      R"({"{http://x}item":{"__kolm_xml_list":[{"@id":"1","#text":"a"},"b"]}})";
  // keysOf, keySet and namesOf refuse non-objects, and keySet's error names keysOf. For the XML
  // key, keysOf gives one key object per list entry, each carrying the namespace and that entry's
  // attributes, which are empty for the plain entry. valueSet spreads an XML list into its texts.
  // entriesOf moves the @ members of a value into attributes and leaves the rest, such as #text,
  // in value.
  run_unary({
      {"keysOf", R"({"a":1,"b":2})", ok(R"(["a","b"])")},
      {"keysOf", "null", ok("null")},
      {"keysOf", "[1]", fails_at_runtime("keysOf expects an Object, got Array ([1])")},
      {"keySet", "1", fails_at_runtime("keysOf expects an Object, got Number (1)")},
      {"namesOf", "1", fails_at_runtime("namesOf expects an Object, got Number (1)")},
      {"keysOf", kDup, ok(R"(["a","b","a"])")},
      {"keysOf", kXml,
       ok(R"([{"__kolm_xml_key_namespace":"http://x","__kolm_xml_key_attributes":{"id":"1"}},)"
          R"({"__kolm_xml_key_namespace":"http://x","__kolm_xml_key_attributes":{}}])")},
      {"valuesOf", R"({"a":1,"b":[2]})", ok("[1,[2]]")},
      {"valuesOf", kDup, ok("[1,2,3]")},
      {"valuesOf", R"("a")", fails_at_runtime(R"(valuesOf expects an Object, got String ("a"))")},
      {"valueSet", R"({"a":{"__kolm_xml_list":[{"#text":"x","@k":"v"},"y"]},"b":2})", ok(R"(["x","y",2])")},
      {"entriesOf", R"({"a":1})", ok(R"([{"key":"a","value":1,"attributes":{}}])")},
      {"entriesOf", R"({"e":{"@id":"7","#text":"t"}})",
       ok(R"([{"key":"e","value":{"#text":"t"},"attributes":{"id":"7"}}])")},
      {"entriesOf", "null", ok("null")},
      {"entriesOf", "2", fails_at_runtime("entriesOf expects an Object, got Number (2)")},
  });
}

TEST(CoreReshaping, Unary) {
  // flatten removes only one level. unzip stops at the shortest array and gives [] for a
  // non-array. toArray splits a string into characters and wraps a scalar. toBoolean accepts only
  // true and false, in any case. toString concatenates array items while skipping null, normalises
  // numbers (1.50 gives "1.5", and 1e21 and 1.5e-7 are written out in full), gives a regex
  // marker's source without slashes, decodes binary bytes with a replacement character for 255,
  // and joins a media type as type/subtype.
  run_unary({
      {"flatten", "[[1,2],3,[[4]]]", ok("[1,2,3,[4]]")},
      {"flatten", "null", ok("null")},
      {"flatten", "{}", fails_at_runtime("flatten expects an Array, got Object ({})")},
      {"unzip", "[[1,2,3],[4,5]]", ok("[[1,4],[2,5]]")},
      {"unzip", "[]", ok("[]")},
      {"unzip", "5", ok("[]")},
      {"toArray", R"("añ")", ok(R"(["a","ñ"])")},
      {"toArray", "[1]", ok("[1]")},
      {"toArray", "1", ok("[1]")},
      {"toArray", "null", ok("null")},
      {"toBoolean", R"("TRUE")", ok("true")},
      {"toBoolean", R"("False")", ok("false")},
      {"toBoolean", R"("yes")", fails_at_runtime("cannot coerce string 'yes' to Boolean")},
      {"toBoolean", "1", fails_at_runtime("cannot coerce 1 to Boolean")},
      {"toString", R"([1,"a",null,true])", ok(R"("1atrue")")},
      {"toString", "[]", ok(R"("")")},
      {"toString", "1.50", ok(R"("1.5")")},
      {"toString", "1E3", ok(R"("1000")")},
      {"toString", "1e21", ok(R"("1000000000000000000000")")},
      {"toString", "1.5e-7", ok(R"("0.00000015")")},
      {"toString", R"re({"__kolm_regex":"a+"})re", ok(R"("a+")")},
      {"toString", R"("/a+/")", ok(R"("/a+/")")},
      {"toString", R"("plain")", ok(R"("plain")")},
      {"toString", "null", ok(R"("")")},
      {"toString", R"({"__kolm_temporal":"date","value":"2020-01-01"})", ok(R"("2020-01-01")")},
      {"toString", R"({"__kolm_nonfinite":"-inf"})", ok(R"("-Infinity")")},
      {"toString", R"({"__kolm_binary":[104,105,255]})", ok(R"("hi�")")},
      {"toString", R"({"type":"text","subtype":"plain","parameters":{}})", ok(R"("text/plain")")},
      {"asExpressionString",
       R"([{"kind":"OBJECT_TYPE","selector":"a"},{"kind":"ARRAY_TYPE","selector":0},{"kind":"ATTRIBUTE_TYPE","selector":"id"}])",
       ok(R"(".a[0].@id")")},
      {"asExpressionString", "1", fails_at_runtime("asExpressionString expects an Array, got Number (1)")},
      {"isArrayType", R"([{"kind":"ARRAY_TYPE"}])", ok("true")},
      {"isObjectType", R"([{"kind":"ARRAY_TYPE"}])", ok("false")},
      {"isAttributeType", "[]", ok("false")},
  });
}

TEST(CoreSearching, Table) {
  // [1,2] does not contain 1.0, while objects match whatever their key order. On strings, a regex
  // matches anywhere, a number is searched for as its text and "" is always contained; on objects,
  // both keys and values are searched; null contains nothing. find on text reports overlapping
  // starts ("aaa" has "aa" at 0 and 1), unlike countMatches, and an empty pattern matches at every
  // position including the end. scan returns each match with its groups, using null for a group
  // that took no part.
  run_binary({
      {"contains", "[1,2]", "1.0", ok("false")},
      {"contains", "[1,2]", "2", ok("true")},
      {"contains", R"([{"a":1,"b":2}])", R"({"b":2,"a":1})", ok("true")},
      {"contains", R"("abc")", R"("")", ok("true")},
      {"contains", R"("abc")", R"re({"__kolm_regex":"b+c$"})re", ok("true")},
      {"contains", R"("abc")", R"re({"__kolm_regex":"^b"})re", ok("false")},
      {"contains", R"("abc")", "null", ok("false")},
      {"contains", R"("a1")", "1", ok("true")},
      {"contains", R"({"a":1})", R"("a")", ok("true")},
      {"contains", R"({"a":1})", "1", ok("true")},
      {"contains", R"({"a":1})", "2", ok("false")},
      {"contains", "null", "1", ok("false")},
      {"contains", "5", "1", fails_at_runtime("contains expects an Array or a String, got Number (5)")},
      {"contains", R"("abc")", R"re({"__kolm_regex":"("})re", fails("regex pattern /(/: ")},
      {"startsWith", R"("abc")", R"("ab")", ok("true")},
      {"startsWith", R"("abc")", "null", ok("true")},
      {"startsWith", "null", R"("a")", ok("false")},
      {"endsWith", R"("abc")", R"("bc")", ok("true")},
      {"endsWith", "123", "3", ok("true")},
      {"indexOf", R"("añb")", R"("b")", ok("2")},
      {"indexOf", R"("abc")", R"("")", ok("0")},
      {"indexOf", R"("abc")", R"("x")", ok("-1")},
      {"indexOf", R"("abc")", "null", ok("-1")},
      {"indexOf", "[1,2,1]", "1", ok("0")},
      {"indexOf", "null", "1", ok("-1")},
      {"indexOf", "5", "1", fails_at_runtime("indexOf expects an Array or a String, got Number (5)")},
      {"lastIndexOf", "[1,2,1]", "1", ok("2")},
      {"lastIndexOf", R"("ñaña")", R"("ñ")", ok("2")},
      {"lastIndexOf", R"("abc")", R"("")", ok("3")},
      {"lastIndexOf", "true", "1", fails_at_runtime("lastIndexOf expects an Array or a String, got Boolean (true)")},
      {"find", R"("aXbX")", R"("X")", ok("[1,3]")},
      {"find", R"("aaa")", R"("aa")", ok("[0,1]")},
      // With a regex: per match, its start and each group's start (-1: no part), in characters.
      {"find", R"("ñXñX")", R"re({"__kolm_regex":"X"})re", ok("[[1],[3]]")},
      {"find", R"("I heart DataWeave")", R"re({"__kolm_regex":"\\w*ea\\w*(\\b)"})re", ok("[[2,7],[8,17]]")},
      {"find", R"("añb ab")", R"re({"__kolm_regex":"(x)?b"})re", ok("[[2,-1],[5,-1]]")},
      {"find", R"("ab")", R"("")", ok("[0,1,2]")},
      {"find", "[1,2,1]", "1", ok("[0,2]")},
      {"find", "null", "1", ok("[]")},
      {"find", "{}", "1", fails_at_runtime("find expects an Array or a String, got Object ({})")},
      {"scan", R"("a1b22")", R"re({"__kolm_regex":"([a-z])(\\d+)"})re", ok(R"([["a1","a","1"],["b22","b","22"]])")},
      {"scan", R"("ab")", R"re({"__kolm_regex":"(x)?b"})re", ok(R"([["b",null]])")},
      {"scan", R"("abc")", R"re({"__kolm_regex":"z"})re", ok("[]")},
      {"scan", "null", R"re({"__kolm_regex":"a"})re", ok("[]")},
      {"scan", R"("abc")", R"re({"__kolm_regex":"["})re", fails("regex pattern /[/: ")},
      {"match", R"("id-42")", R"re({"__kolm_regex":"(\\w+)-(\\d+)"})re", ok(R"(["id-42","id","42"])")},
      {"match", R"("id")", R"re({"__kolm_regex":"\\d"})re", ok("[]")},
      {"match", R"("a.c")", R"("a.c")", ok(R"(["a.c"])")},
  });
}

TEST(CoreReshaping, Binary) {
  // splitBy keeps empty pieces at both ends, splits into characters when the separator is empty or
  // is a regex that matches empty, and returns the whole text as one piece for a null separator.
  // Text that looks like a regex stays literal. joinBy leaves out null items. divideBy makes
  // chunks of n, gives [] when n is 0, and keeps duplicate keys in whichever chunk holds them.
  // mergeWith treats null as an empty object, and zip stops at the shorter array.
  run_binary({
      {"splitBy", R"("a,b")", R"(",")", ok(R"(["a","b"])")},
      {"splitBy", R"("a,b,")", R"(",")", ok(R"(["a","b",""])")},
      {"splitBy", R"(",a")", R"(",")", ok(R"(["","a"])")},
      {"splitBy", R"("a1b2")", R"re({"__kolm_regex":"\\d"})re", ok(R"(["a","b",""])")},
      {"splitBy", R"("abc")", R"("")", ok(R"(["a","b","c"])")},
      {"splitBy", R"("ñ😀")", R"("")", ok(R"(["ñ","😀"])")},
      {"splitBy", R"("")", R"("")", ok("[]")},
      {"splitBy", R"("abc")", R"re({"__kolm_regex":"x*"})re", ok(R"(["a","b","c"])")},
      {"splitBy", R"("abc")", "null", ok(R"(["abc"])")},
      {"splitBy", "null", R"(",")", ok("null")},
      {"splitBy", R"("a.`b.c`.d")", R"re({"__kolm_regex":"\\.(?=(?:[^`]*`[^`]*`)*[^`]*$)"})re", ok(R"(["a","`b.c`","d"])")},
      {"splitBy", R"("a")", R"re({"__kolm_regex":"(?=a)"})re", fails("regex pattern /(?=a)/: ")},
      // "//" cannot be a regex literal (it starts a comment), so it is text.
      {"splitBy", R"("a//b")", R"("//")", ok(R"(["a","b"])")},
      // Text that spells a regex is still text.
      {"splitBy", R"("a1/\\d/b")", R"("/\\d/")", ok(R"(["a1","b"])")},
      {"contains", R"("abc")", R"("/b/")", ok("false")},
      {"contains", R"("a/b/c")", R"("/b/")", ok("true")},
      {"find", R"("ab/b/")", R"("/b/")", ok("[2]")},
      {"scan", R"("a.c abc")", R"("a.c")", ok(R"([["a.c"]])")},
      {"match", R"("abc")", R"("a.c")", ok("[]")},
      {"joinBy", "[1,2,3]", R"("-")", ok(R"("1-2-3")")},
      {"joinBy", R"(["a",null,true])", "null", ok(R"("atrue")")},
      {"joinBy", "[]", R"(",")", ok(R"("")")},
      {"joinBy", "null", R"(",")", ok("null")},
      {"joinBy", R"("ab")", R"(",")", fails_at_runtime(R"(joinBy expects an Array, got String ("ab"))")},
      {"divideBy", "[1,2,3]", "2", ok("[[1,2],[3]]")},
      {"divideBy", "[1,2]", "0", ok("[]")},
      {"divideBy", "null", "2", ok("[]")},
      {"divideBy", R"({"a":1,"b":2,"c":3})", "2", ok(R"([{"a":1,"b":2},{"c":3}])")},
      {"divideBy",
       R"({"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":2},{"key":"b","value":3}]})", "2",
       ok(R"([{"__kolm_object_pairs":[{"key":"a","value":1},{"key":"a","value":2}]},{"b":3}])")},
      {"divideBy", "[1]", R"("x")", fails_at_runtime("cannot coerce string 'x' to Number")},
      {"divideBy", R"("ab")", "1", fails_at_runtime(R"(divideBy expects an Array or an Object, got String ("ab"))")},
      // The left object keeps its order; merged keys move to the end.
      {"mergeWith", R"({"a":1,"b":2,"c":3})", R"({"a":9})", ok(R"({"b":2,"c":3,"a":9})")},
      {"mergeWith", "null", R"({"a":1})", ok(R"({"a":1})")},
      {"mergeWith", R"({"a":1})", "null", ok(R"({"a":1})")},
      {"mergeWith", "[1]", R"({"a":1})", fails_at_runtime(R"(mergeWith expects two Objects, got Array ([1]))")},
      {"zip", "[1,2,3]", R"(["a","b"])", ok(R"([[1,"a"],[2,"b"]])")},
      {"zip", "[1]", "null", ok("[]")},
  });
  // Rows for the three-argument substring(text, from, until), counted in characters with until
  // excluded: a negative from starts at 0 and an until past the end stops at the end, so ("hello",
  // 2, 99) gives "llo", while from at or after until gives "".
  struct Case {
    const char* text;
    const char* from;
    const char* until;
    Outcome outcome;
  } cases[] = {
      {R"("hello")", "1", "3", ok(R"("el")")},
      {R"("hello")", "-2", "2", ok(R"("he")")},
      {R"("hello")", "3", "1", ok(R"("")")},
      {R"("hello")", "2", "99", ok(R"("llo")")},
      {R"("hello")", "5", "9", ok(R"("")")},
      {R"("añb😀")", "1", "4", ok(R"("ñb😀")")},
      {"null", "0", "1", ok("null")},
      {R"("abc")", R"("x")", "1", fails_at_runtime("cannot coerce string 'x' to Number")},
  };
  for (const auto& c : cases)
    expect_outcome(substring(json(c.text), json(c.from), json(c.until)), c.outcome,
                   std::string("substring(") + c.text + ", " + c.from + ", " + c.until + ")");
}

TEST(BuiltinDispatch, UnknownAndPendingNames) {
  // An unknown name fails with an Unsupported error that starts with the name. toHex, randomInt
  // and fromString still answer through this dispatcher, and fromString wraps its result in an
  // object with a success flag.
  run_unary({
      {"noSuchFunction", "1", fails("noSuchFunction")},
      {"toHex", "255", ok(R"("ff")")},
      // Names whose handlers live in another group reach them.
      {"randomInt", "0", ok("0")},
      {"fromString", R"("application/json")",
       ok(R"({"success":true,"result":{"type":"application","subtype":"json","parameters":{}}})")},
  });
  // splitAt is expected to fail with an Unsupported error that starts with its own name, while
  // toRadixNumber and hashWith answer through the binary dispatcher, hashWith returning a binary.
  run_binary({
      {"splitAt", "[1]", "1", fails("splitAt")},
      {"toRadixNumber", "5", "2", ok(R"("101")")},
      {"hashWith", R"("a")", R"("MD5")",
       ok(R"({"__kolm_binary":[12,193,117,185,192,241,182,168,49,195,153,226,105,119,38,97]})")},
  });
  // Every name the call table routes here must be known to the dispatcher:
  // a known name never fails with the bare-name error.
  const char* unary_names[] = {
      "max", "min", "sum", "avg", "abs", "sin", "cos", "tan", "ceil", "acos", "atan", "sqrt", "logn", "asin",
      "floor", "round", "isOdd", "lines", "log10", "toHex", "words", "unzip", "keysOf", "isEven", "typeOf",
      "keySet", "flatten", "isEmpty", "isBlank", "isAlpha", "reverse", "fromHex", "toArray", "nameSet",
      "namesOf", "valuesOf", "valueSet", "camelize", "charCode", "collapse", "toBase64", "toBinary",
      "entrySet", "entriesOf", "isNumeric", "isDecimal", "isInteger", "dasherize", "pluralize", "randomInt",
      "toDegrees", "toRadians", "toBoolean", "capitalize", "ordinalize", "fromBinary", "underscore",
      "fromString", "isLowerCase", "isUpperCase", "singularize", "fromCharCode", "isWhitespace",
      "isAlphanumeric", "isAttributeType", "asExpressionString", "toString", "isArrayType", "isObjectType",
      "sizeOf", "upper", "lower", "trim"};
  for (const char* name : unary_names) {
    auto r = evaluate_unary_builtin(name, Value::string("1"));
    // A known name may still fail on the string "1" where it wants a number or an array; the check
    // fails only when the message is exactly the name, which is the unknown-name error checked
    // below.
    EXPECT_TRUE(r.ok() || r.error().message != name) << name;
  }
  const char* binary_names[] = {
      "pow", "mod", "zip", "scan", "find", "last", "first", "match", "joinBy", "repeat", "remove", "unwrap",
      "splitBy", "divideBy", "hashWith", "contains", "endsWith", "wrapWith", "mergeWith", "charCodeAt",
      "startsWith", "isHandledBy", "withMaxSize", "countMatches", "toRadixNumber", "readLinesWith",
      "writeLinesWith", "wrapIfMissing", "substringAfter", "substringEvery", "fromRadixNumber",
      "appendIfMissing", "hammingDistance", "substringBefore", "prependIfMissing", "substringAfterLast",
      "levenshteinDistance", "substringBeforeLast", "toString", "toNumber", "leftPad", "rightPad", "indexOf",
      "lastIndexOf"};
  for (const char* name : binary_names) {
    // The second argument is a number built from the text "1", so functions that take a count or
    // an index get one they can use.
    auto r = evaluate_binary_builtin(name, Value::string("1"), Value::number("1"));
    EXPECT_TRUE(r.ok() || r.error().message != name) << name;
  }
  // The exact message of an unknown name is the name itself.
  auto got = evaluate_binary_builtin("nope", Value(), Value());
  ASSERT_FALSE(got.ok());
  // The message is the bare name with nothing added, even when the arguments are empty Values;
  // this is the form the two loops above tell apart from other failures.
  EXPECT_EQ(got.error().message, "nope");
}

}  // namespace
}  // namespace kolm
