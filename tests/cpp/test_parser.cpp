// The parser, through the grouping dump: how each construct groups, the
// precedence of every pair of adjacent levels, syntax errors with their
// place, and linear cost for long and deep scripts.
#include "syntax/parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/stack_guard.hpp"
#include "syntax/lexer.hpp"
#include "syntax/text.hpp"
#include "syntax/tree_dump.hpp"

namespace kolm {
namespace {

// Parses the whole script and returns its grouping dump. A failed parse returns "ERROR " followed
// by the message, which can never equal an expected dump, so a row that stops parsing fails with
// the parser's own message in the output.
std::string dumped(std::string_view script) {
  auto tree = parse_script(script);
  if (!tree.ok()) return "ERROR " + tree.error().message;
  return dump_tree(tree.value());
}

// body(script): the dump of a script without header, without `(script ` and `)`.
std::string body(std::string_view script) {
  std::string d = dumped(script);
  // Drops the eight bytes of "(script " and the closing ")". For example "(script (lit 1))" has 16
  // bytes, so substr(8, 7) leaves "(lit 1)". An error string comes back whole and fails the
  // comparison.
  if (d.starts_with("(script ")) return d.substr(8, d.size() - 9);
  return d;
}

// One table row: a script and its expected dump without the script wrapper. Both are views of
// string literals, so the tables need no storage of their own.
struct Case {
  std::string_view script;
  std::string_view dump;
};

// EXPECT rather than ASSERT, so every row of a table is checked even after one fails. The script
// is streamed so the failing row is named.
void check(std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(body(c.script), c.dump) << c.script;
}

// The first three rows show that a minus glued to a digit is a negative literal while a separated
// one parses as (neg ...). Escapes are decoded in the dump and a regex keeps its slashes. A
// capitalised word is a type, a lower-case word a name, and an all-capitals word is expected as a
// string literal. Templates keep text and interpolations in order and may nest.
TEST(Parser, Leaves) {
  const Case cases[] = {
      {"1.50", "(lit 1.50)"},
      {"-1", "(lit -1)"},
      {"- 1", "(neg (lit 1))"},
      {"true", "(lit true)"},
      {"null", "(lit null)"},
      {"\"a\\nb\"", "(lit \"a\\nb\")"},
      {"'it\\'s'", "(lit \"it's\")"},
      {"\"price \\$5\"", "(lit \"price $5\")"},
      {"/a+b/", "(lit \"/a+b/\")"},
      {"|2020-01-31|", "(lit \"2020-01-31\")"},
      {"String", "(type \"String\")"},
      {"payload", "(name payload)"},
      {"$$", "(name $$)"},
      {"dw::core::Strings::upper", "(name dw::core::Strings::upper)"},
      {"\"a $(x) b $y!\"", "(tpl \"a \" (name x) \" b \" (name y) \"!\")"},
      {"\"$(\"in $(1 + 2)\")\"", "(tpl (tpl \"in \" (+ (lit 1) (lit 2))))"},
      {"ARRAY_TYPE", "(lit \"ARRAY_TYPE\")"},
  };
  check(cases);
}

// Selectors bind left to right, each wrapping the tree before it. The rows pin down that "a?.b"
// dumps exactly as "a.b". A range directly inside brackets is a slice, while a parenthesised range
// is an ordinary index. ".." and ".@" may stand without a name.
TEST(Parser, Selectors) {
  const Case cases[] = {
      {"a.b.c", "(. (. (name a) \"b\") \"c\")"},
      {"a.\"b c\"", "(. (name a) \"b c\")"},
      {"a.b?", "(? (. (name a) \"b\"))"},
      {"a.b!", "(! (. (name a) \"b\"))"},
      {"a?.b", "(. (name a) \"b\")"},
      {"a.*b", "(.* (name a) \"b\")"},
      {"a..b", "(.. (name a) \"b\")"},
      {"a..", "(.. (name a))"},
      {"a..*b", "(..* (name a) \"b\")"},
      {"a.@b", "(.@ (name a) \"b\")"},
      {"a.@", "(.@ (name a))"},
      {"a.&b", "(.& (name a) \"b\")"},
      {"a.b.#", "(.# (. (name a) \"b\"))"},
      {"a.^class", "(.^ (name a) \"class\")"},
      {"a.ns0#item", "(ns. (name a) ns0 \"item\")"},
      {"a[0][-1]", "(index (index (name a) (lit 0)) (lit -1))"},
      {"a[1 to 3]", "(slice (name a) (lit 1) (lit 3))"},
      {"a[(1 to 3)]", "(index (name a) (to (lit 1) (lit 3)))"},
      {"a[?($ > 1)]", "(filter-sel (name a) (> (name $) (lit 1)))"},
      {"a[*(\"b\")]", "(multi-sel (name a) (lit \"b\"))"},
      {"f(1).a[0]", "(index (. (call (name f) (lit 1)) \"a\") (lit 0))"},
      {"f(1)(2)", "(call (call (name f) (lit 1)) (lit 2))"},
      {"((x) -> x)(2)", "(call (fn (x) (name x)) (lit 2))"},
  };
  check(cases);
}

// A bare or quoted key becomes a string, a parenthesised key a (key ...) node, and an interpolated
// key a template. Inside braces, a parenthesised or bare entry is a spread, "if" makes an entry
// conditional, and a newline can stand for the comma. Outside braces, "k: v" pairs form (entries
// ...), separately for each call argument, and a nested pair nests. A trailing comma in an array
// is accepted.
TEST(Parser, Construction) {
  const Case cases[] = {
      {"{}", "(obj)"},
      {"{a: 1, \"b c\": 2, (k): 3, \"$(k)x\": 4}",
       "(obj (: \"a\" (lit 1)) (: \"b c\" (lit 2)) (: (key (name k)) (lit 3)) (: (tpl (name k) \"x\") (lit 4)))"},
      {"{ns0#a: 1}", "(obj (: (ns-key ns0 \"a\") (lit 1)))"},
      {"{a @(x: 1, y: 2): 3}", "(obj (: (@ \"a\" (: \"x\" (lit 1)) (: \"y\" (lit 2))) (lit 3)))"},
      {"{(a: 1) if c, (x) if d, (y), z}",
       "(obj (? (: \"a\" (lit 1)) (name c)) (? (spread (name x)) (name d)) (spread (name y)) (spread (name z)))"},
      {"{a: 1\n b: x map f\n c: 3}",
       "(obj (: \"a\" (lit 1)) (: \"b\" (call (name map) (name x) (name f))) (: \"c\" (lit 3)))"},
      {"a: 1, b: c: 2", "(entries (: \"a\" (lit 1)) (: \"b\" (entries (: \"c\" (lit 2)))))"},
      {"a: 1\nb: 2", "(entries (: \"a\" (lit 1)) (: \"b\" (lit 2)))"},
      {"f(a: 1, b: 2)", "(call (name f) (entries (: \"a\" (lit 1))) (entries (: \"b\" (lit 2))))"},
      {"[1, (2) if c, 3,]", "(arr (lit 1) (? (lit 2) (name c)) (lit 3))"},
      {"[]", "(arr)"},
      {"[[1], [[2]]]", "(arr (arr (lit 1)) (arr (arr (lit 2))))"},
  };
  check(cases);
}

// A parameter with only a name dumps bare; others dump as (p name type = default), with the type
// as text. A word between two operands is a call of that word with both operands, grouped to the
// left. The type after as or is is dumped as one string with its white space removed.
TEST(Parser, Functions) {
  const Case cases[] = {
      {"(x, y: Number, z = 1, w: Array<String> = []) -> x",
       "(fn (x (p y \"Number\") (p z = (lit 1)) (p w \"Array<String>\" = (arr))) (name x))"},
      {"() -> 1", "(fn () (lit 1))"},
      {"x -> x + 1", "(fn (x) (+ (name x) (lit 1)))"},
      {"xs map (x, i) -> x + i", "(call (name map) (name xs) (fn (x i) (+ (name x) (name i))))"},
      {"s startsWith \"x\"", "(call (name startsWith) (name s) (lit \"x\"))"},
      {"2 myMax 3", "(call (name myMax) (lit 2) (lit 3))"},
      {"xs map f filter g joinBy \",\"",
       "(call (name joinBy) (call (name filter) (call (name map) (name xs) (name f)) (name g)) (lit \",\"))"},
      {"s match /a(b)/", "(call (name match) (name s) (lit \"/a(b)/\"))"},
      {"if (a) 1 else 2", "(if (name a) (lit 1) (lit 2))"},
      {"if (a) 1 else if (b) 2 else 3", "(if (name a) (lit 1) (if (name b) (lit 2) (lit 3)))"},
      {"if (a) if (b) 1 else 2 else 3", "(if (name a) (if (name b) (lit 1) (lit 2)) (lit 3))"},
      {"s replace /a/ with \"b\"", "(replace (name s) (lit \"/a/\") (lit \"b\"))"},
      {"replace(s, /a/) with \"b\"", "(replace (name s) (lit \"/a/\") (lit \"b\"))"},
      {"do { 1 }", "(do (lit 1))"},
      {"do { var x = 1\nfun f(a) = a\n--- f(x) }",
       "(do (var x (lit 1)) (fun f (a) (name a)) (call (name f) (name x)))"},
      {"using (a = 1, b = a + 1) a * b", "(using ((a (lit 1)) (b (+ (name a) (lit 1)))) (* (name a) (name b)))"},
      {"compose \"a/$(x)\"", "(compose (tpl \"a/\" (name x)))"},
      {"x as String {format: \"0.0\"}", "(as (name x) \"String{format:\\\"0.0\\\"}\")"},
      {"x is Array<String> | Null", "(is (name x) \"Array<String>|Null\")"},
      {"x as (String, Number) -> Boolean", "(as (name x) \"(String,Number)->Boolean\")"},
      {"x as {a?: String, b: \"lit\"}", "(as (name x) \"{a?:String,b:\\\"lit\\\"}\")"},
      {"x as Array<Array<String>>", "(as (name x) \"Array<Array<String>>\")"},
  };
  check(cases);
}

// Each case form gets its own node. A literal or parenthesised pattern is case-expr, "case y if"
// and "case var z" both bind, and a guard dumps as (if ...). In update, a case without "at" binds
// $, and the path is listed segment by segment with ! and index wrapped. The selector after update
// or mask is kept as its quoted source text.
TEST(Parser, MatchAndUpdate) {
  const Case cases[] = {
      {"x match { case 1 -> \"a\" case y if y > 2 -> y, case var z -> z else -> 0 }",
       "(match (name x) (case-expr (lit 1) (lit \"a\")) (case-bind y (if (> (name y) (lit 2))) (name y)) "
       "(case-bind z (name z)) (case-else (lit 0)))"},
      {"x match { case is String -> 1 case s is Number when s > 1 -> 2 }",
       "(match (name x) (case-is \"String\" (lit 1)) (case-name-is s \"Number\" (if (> (name s) (lit 1))) (lit 2)))"},
      {"x match { case m matches /a(.)/ -> m[1] case k: \"v\" -> k case matches /b/ -> 3 }",
       "(match (name x) (case-regex m (lit \"/a(.)/\") (index (name m) (lit 1))) "
       "(case-name-lit k (lit \"v\") (name k)) (case-regex (lit \"/b/\") (lit 3)))"},
      {"x match { case (y) -> 1 }", "(match (name x) (case-expr (name y) (lit 1)))"},
      {"x update { case .a.b -> 1 case v at .c[0]! if v > 1 -> v case .@id -> 2 case .*k -> 3 }",
       "(update (name x) (ucase $ (\"a\" \"b\") (lit 1)) "
       "(ucase v (\"c\" (! (index 0))) (if (> (name v) (lit 1))) (name v)) (ucase $ ((@ \"id\")) (lit 2)) "
       "(ucase $ ((* \"k\")) (lit 3)))"},
      {"x update \"a\" with 1", "(update-sel (name x) \"\\\"a\\\"\" (lit 1))"},
      {"x mask field(\"a b\") with 0", "(mask (name x) \"field(\\\"a b\\\")\" (lit 0))"},
  };
  check(cases);
}

// Each adjacent pair of levels, loosest first, and the special cases.
TEST(Parser, Precedence) {
  // Each row sets one operator against its neighbouring level, so swapping two adjacent levels
  // changes the expected grouping of the row naming them. The last block covers constructs whose
  // right side runs as far as it can. not, else and a lambda body take the operators after them,
  // while ! takes only its operand.
  const Case cases[] = {
      // match < default < orElse < entries < update < sequence < infix calls
      {"a default b match { else -> 1 }", "(match (default (name a) (name b)) (case-else (lit 1)))"},
      {"a orElse b default c", "(default (orElse (name a) (name b)) (name c))"},
      {"a orElse b orElseTry c", "(orElseTry (orElse (name a) (name b)) (name c))"},
      {"a: 1 orElse b", "(orElse (entries (: \"a\" (lit 1))) (name b))"},
      {"a: b update {case .c -> 1}", "(entries (: \"a\" (update (name b) (ucase $ (\"c\") (lit 1)))))"},
      {"a ++ b update {case .c -> 1}", "(update (++ (name a) (name b)) (ucase $ (\"c\") (lit 1)))"},
      {"[0] ++ xs map $ + 1", "(++ (arr (lit 0)) (call (name map) (name xs) (+ (name $) (lit 1))))"},
      {"xs map f ++ ys", "(++ (call (name map) (name xs) (name f)) (name ys))"},
      {"a ++ b ++ xs map f", "(++ (++ (name a) (name b)) (call (name map) (name xs) (name f)))"},
      {"a == b ++ c map f", "(++ (== (name a) (name b)) (call (name map) (name c) (name f)))"},
      {"a ++ b joinBy \",\"", "(call (name joinBy) (++ (name a) (name b)) (lit \",\"))"},
      // infix calls < mask < replace < or < and < ! < as
      {"xs map f mask \"a\" with 1", "(call (name map) (name xs) (mask (name f) \"\\\"a\\\"\" (lit 1)))"},
      {"a mask b with s replace x with y", "(mask (name a) \"b\" (replace (name s) (name x) (name y)))"},
      {"a or s replace x with y", "(replace (or (name a) (name s)) (name x) (name y))"},
      {"a and b or c and d", "(or (and (name a) (name b)) (and (name c) (name d)))"},
      {"!a and b", "(and (! (name a)) (name b))"},
      {"!a as Boolean", "(! (as (name a) \"Boolean\"))"},
      {"!!a", "(! (! (name a)))"},
      {"!!!a", "(! (name a))"},
      // as < to < matches < mod < pow < shift < is < comparison < additive < multiplicative < unary minus
      {"a + b as Number", "(as (+ (name a) (name b)) \"Number\")"},
      {"x as Number + 1 > 2", "(> (+ (as (name x) \"Number\") (lit 1)) (lit 2))"},
      {"1 to 2 as Array", "(as (to (lit 1) (lit 2)) \"Array\")"},
      {"a matches b to c", "(to (matches (name a) (name b)) (name c))"},
      {"a mod b matches c", "(matches (mod (name a) (name b)) (name c))"},
      {"a mod b pow c", "(mod (name a) (pow (name b) (name c)))"},
      {"a >> b pow c", "(pow (>> (name a) (name b)) (name c))"},
      {"a is String >> b", "(>> (is (name a) \"String\") (name b))"},
      {"a == b is Boolean", "(is (== (name a) (name b)) \"Boolean\")"},
      {"a + b == c < d", "(< (== (+ (name a) (name b)) (name c)) (name d))"},
      {"a - b + c * d / e", "(+ (- (name a) (name b)) (/ (* (name c) (name d)) (name e)))"},
      {"-a * b", "(* (neg (name a)) (name b))"},
      {"-a.b", "(neg (. (name a) \"b\"))"},
      {"- - a", "(neg (neg (name a)))"},
      // not, if and lambdas reach as far right as they can
      {"not a or b", "(not (or (name a) (name b)))"},
      {"a and not b or c", "(or (and (name a) (not (name b))) (name c))"},
      {"not not a", "(not (not (name a)))"},
      {"if (c) a else b default d", "(if (name c) (name a) (default (name b) (name d)))"},
      {"x ++ if (c) a else b ++ d", "(++ (++ (name x) (if (name c) (name a) (name b))) (name d))"},
      {"payload map (o) -> o.a match { else -> 1 }",
       "(call (name map) (name payload) (fn (o) (match (. (name o) \"a\") (case-else (lit 1)))))"},
      {"xs map (x) -> a: x, b: 2",
       "(call (name map) (name xs) (fn (x) (entries (: \"a\" (name x)) (: \"b\" (lit 2)))))"},
      {"a default b default c", "(default (default (name a) (name b)) (name c))"},
      {"x match { else -> 1 } default 2", "(default (match (name x) (case-else (lit 1))) (lit 2))"},
  };
  check(cases);
}

// Uses dumped rather than body, because header nodes sit inside (script ...) before the body.
// Directives keep their text with runs of spaces collapsed and the line comment dropped. Imports
// dump as bare (import), and types and namespaces by name only. var and fun keep their values and
// bodies, and both declarations of f stay in order.
TEST(Parser, Header) {
  EXPECT_EQ(dumped("%dw 2.0\noutput  application/json   indent=2 // note\ninput payload application/csv\n"
                   "import dw::core::Strings\nimport * from dw::core::Arrays\nimport a, b as c from m::n\n"
                   "ns ns0 http://example.com/a\ntype T = {a: String} | Array<Number>\ntype P<A> = A\n"
                   "var x: Number = 1\nvar y = x + 1\nfun f(a, b: String = \"z\"): String = a ++ b\n"
                   "fun f(a) = a\n---\nf(x)"),
            "(script (dw) (output \"application/json indent=2\") (input \"payload application/csv\") (import) "
            "(import) (import) (ns ns0) (type T) (type P) (var x (lit 1)) (var y (+ (name x) (lit 1))) "
            "(fun f (a (p b \"String\" = (lit \"z\"))) (++ (name a) (name b))) (fun f (a) (name a)) "
            "(call (name f) (name x)))");
  // Block and line comments leave no node, so a script without header and without "---" is just
  // its body.
  EXPECT_EQ(dumped("/* c */ 1 // two\n"), "(script (lit 1))");
}

// An expected failure: a fragment that must occur in the message, and the 1-based line and column
// the error offset must point at.
struct ErrorCase {
  std::string_view script;
  std::string_view fragment;
  std::size_t line;
  std::size_t column;
};

// Columns count bytes of the script as written. In the first row, the ')' at column 11 closes the
// group and the one at 12 is the first byte left over. Where input runs out, the column is one
// past the last byte: "[1, 2" has five bytes, so the error sits at column 6.
TEST(Parser, Errors) {
  const ErrorCase cases[] = {
      {"[] map ($ ))))) ]]] }", "expected the end of the script, found ')'", 1, 12},
      {"%dw 2.0\noutptu application/json\n---\n1", "expected a directive, a declaration or '---', found 'outptu'", 2, 1},
      {"if (a) 1 else if (b) 2", "expected 'else', found the end of the script", 1, 23},
      {"if (a) 1 else 2 + ", "expected an expression, found the end of the script", 1, 19},
      {"{a: 1 b: 2}", "expected ',' or '}', found 'b'", 1, 7},
      {"[1, 2", "expected ']'", 1, 6},
      {"f(1, 2", "expected ')'", 1, 7},
      {"\"abc", "unterminated string literal", 1, 1},
      {"\"a $(1 + ) b\"", "expected an expression, found ')'", 1, 10},
      {"x match { 1 -> 2 }", "expected 'case' or 'else ->', found '1'", 1, 11},
      {"x update { case -> 1 }", "expected a path such as .name, found '->'", 1, 17},
      {"s replace \"a\" \"b\"", "expected 'with', found '\"b\"'", 1, 15},
      {"x as", "expected a type, found the end of the script", 1, 5},
      {"x as Array<String", "expected '>'", 1, 18},
      {"|2020-02-30|", "2020-02-30", 1, 1},
      {"%dw 2.0\n---\nfun f(x) = x", "expected an expression, found 'fun'", 3, 1},
      {"var x 1\n---\nx", "expected '=', found '1'", 1, 7},
      {"a.", "expected a name after the selector", 1, 3},
      {"(x, 1) -> x", "expected a parameter name, found '1'", 1, 5},
      {"do { var x = 1 }", "expected '---', found '}'", 1, 16},
      {"\"\\u12\"", "\\u takes four hex digits", 1, 2},
      {"1 +\n\n  * 2", "expected an expression, found '*'", 3, 3},
      // A long token is quoted cut short, never inside a character.
      {"1 \"aaaaaaaaaaaaaaaaaaaaaa\u00e9 and more\"", "found '\"aaaaaaaaaaaaaaaaaaaaaa...'", 1, 3},
      // Blanks between commas, and a key with no value.
      {"if (true) 1 else [1,,2]", "expected an item, found ','", 1, 21},
      {"f(a, , b)", "expected an argument, found ','", 1, 6},
      {"{a: 1,, b: 2}", "expected an entry, found ','", 1, 7},
      {"{a: 1, b:}", "expected the value of the key, found '}'", 1, 10},
      {"if (payload == null) \"ok\" else sum([1, 2)", "expected ']', found ')'", 1, 41},
  };
  for (const ErrorCase& c : cases) {
    auto tree = parse_script(c.script);
    // The streamed message dumps the tree. It is only evaluated when the assertion fails, that is
    // when the parse succeeded, so value() is only read on a successful result.
    ASSERT_FALSE(tree.ok()) << c.script << " => " << dump_tree(tree.value());
    const DwError& e = tree.error();
    EXPECT_EQ(e.kind, ErrorKind::Parse) << c.script;
    // Only a fragment is matched, so the message may carry more context around it.
    EXPECT_NE(e.message.find(c.fragment), std::string::npos) << c.script << ": " << e.message;
    // Every parse error must carry an offset. ASSERT ends the test here, because *e.offset below
    // would otherwise read an empty optional.
    ASSERT_TRUE(e.offset.has_value()) << c.script;
    auto [line, column] = line_and_column(c.script, *e.offset);
    EXPECT_EQ(line, c.line) << c.script << ": " << e.message;
    EXPECT_EQ(column, c.column) << c.script << ": " << e.message;
  }
}

// Long and deep scripts cost their length: the lexer reads each byte once
// (at most twice counting literal checks), never a slice again.
TEST(Parser, LinearInScriptLength) {
  // Counts the script bytes the lexer scans during one parse, through the global counter, and
  // allows at most twice the script length. The parse runs via on_engine_stack, since the next
  // test expects such depths on the thread's own stack to fail.
  auto costs_linear = [](const std::string& script) {
    std::uint64_t before = scanned_script_bytes();
    auto tree = on_engine_stack([&] { return parse_script(script); });
    EXPECT_TRUE(tree.ok()) << (tree.ok() ? "" : tree.error().message);
    EXPECT_LE(scanned_script_bytes() - before, 2 * script.size());
  };
  std::string chain;
  // 100,000 nested else branches. The piece for i = 0, "if (a) 0 else ", has 14 bytes, and the
  // whole script is nearly 1.8 MB, so any rescan of a slice would exceed the bound by far.
  for (int i = 0; i < 100'000; ++i) chain += "if (a) " + std::to_string(i) + " else ";
  costs_linear(chain + "0");
  std::string index = "a";
  // One "[1]" then 99,999 "[0]": a long left-leaning postfix chain rather than nesting.
  for (int i = 0; i < 100'000; ++i) index += i == 0 ? "[1]" : "[0]";
  costs_linear(index);
  std::string nested_strings = "1";
  // Each round wraps the previous script in a string template, giving 1,000 levels of strings
  // inside interpolations.
  for (int i = 0; i < 1'000; ++i) nested_strings = "\"$(" + nested_strings + ")\"";
  costs_linear(nested_strings);
  // 1,000 nested empty arrays, then 1,000 nested objects, each holding the previous one under key
  // a.
  costs_linear(std::string(1'000, '[') + std::string(1'000, ']'));
  std::string objects = "1";
  for (int i = 0; i < 1'000; ++i) objects = "{a: " + objects + "}";
  costs_linear(objects);
}

// Nesting past the parser's depth is the engine's limit, named as one.
TEST(Parser, DeepNestingIsAnError) {
  // On a thread's own small stack the guard stops it sooner, as the same error.
  auto small = parse_script(std::string(100'000, '['));
  // Called directly, not through on_engine_stack. 100,000 open brackets must end in an Unsupported
  // error naming a stack overflow.
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.error().kind, ErrorKind::Unsupported);
  EXPECT_NE(small.error().message.find("stack overflow"), std::string::npos) << small.error().message;

  // Each opener is repeated 100,000 times and never closed. The expected error is the depth limit,
  // not a missing closer, so the limit must be hit before the parser reaches the end of the
  // script.
  for (std::string open : {"[", "(", "{a: ", "\"$("}) {
    std::string script;
    for (int i = 0; i < 100'000; ++i) script += open;
    auto tree = on_engine_stack([&] { return parse_script(script); });
    ASSERT_FALSE(tree.ok()) << open;
    EXPECT_EQ(tree.error().kind, ErrorKind::Unsupported);
    EXPECT_NE(tree.error().message.find("stack overflow: script nested deeper than"), std::string::npos)
        << tree.error().message;
  }
}

}  // namespace
}  // namespace kolm
