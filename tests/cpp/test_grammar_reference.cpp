// The grammar's reference: the tree of every script the tests run, as the
// text dispatcher decides it and as the parser reads it. A change to what
// any of them means shows here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "decision_dump.hpp"
#include "formats/json_reader.hpp"
#include "syntax/tree_dump.hpp"

namespace kolm {
namespace {

// rows(file): the JSON lines of a file under tests/cases/grammar.
std::vector<Value> rows(std::string_view file) {
  std::ifstream in(std::string(KOLM_TEST_SOURCE_DIR) + "/tests/cases/grammar/" + std::string(file));
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  std::vector<Value> out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto row = read_json(std::string_view(text).substr(start, end - start));
    EXPECT_TRUE(row.ok()) << file << " at byte " << start;
    if (row.ok()) out.push_back(std::move(row).value());
    start = end + 1;
  }
  return out;
}

const std::string& field(const Value& row, std::string_view name) { return row.find(name)->str(); }

TEST(GrammarReference, EveryScriptDecidesAsPinned) {
  const std::vector<Value> reference = rows("reference.jsonl");
  ASSERT_GT(reference.size(), 1000u);
  std::size_t differ = 0;
  for (const Value& row : reference) {
    std::string now = dump_decisions(field(row, "script"));
    if (now != field(row, "tree") && ++differ <= 10)
      ADD_FAILURE() << "script: " << field(row, "script") << "\npinned: " << field(row, "tree") << "\nnow:    " << now;
  }
  EXPECT_EQ(differ, 0u) << "of " << reference.size();
}

// The parser reads every script as the dispatcher decides it, except the
// reviewed differences, which pin the parser's reading instead.
TEST(GrammarReference, TheParserReadsEveryScriptAsPinned) {
  std::unordered_map<std::string, std::string> differences;
  for (const Value& row : rows("parser_differences.jsonl")) differences[field(row, "script")] = field(row, "parser");
  std::size_t differ = 0;
  for (const Value& row : rows("reference.jsonl")) {
    const std::string& script = field(row, "script");
    auto listed = differences.find(script);
    const std::string& expected = listed != differences.end() ? listed->second : field(row, "tree");
    std::string now = dump_script(script);
    if (now != expected && ++differ <= 10)
      ADD_FAILURE() << "script: " << script << "\nexpected: " << expected << "\nparser:   " << now;
  }
  EXPECT_EQ(differ, 0u);
}

// A lambda's body reaches as far right as it can, for the parser and the
// dispatcher alike: what follows the arrow applies per element.
TEST(GrammarReference, ALambdaBodyReachesAsFarRightAsItCan) {
  struct Case {
    std::string_view script;
    std::string_view tree;
  };
  const Case cases[] = {
      {"payload map (o) -> o.coupon default \"none\"",
       "(script (call (name map) (name payload) (fn (o) (default (. (name o) \"coupon\") (lit \"none\")))))"},
      {"payload map (o) -> o.a match { case 1 -> 2 else -> 3 }",
       "(script (call (name map) (name payload) (fn (o) (match (. (name o) \"a\") (case-expr (lit 1) (lit 2)) "
       "(case-else (lit 3))))))"},
      {"payload map (o) -> o.a orElse 0",
       "(script (call (name map) (name payload) (fn (o) (orElse (. (name o) \"a\") (lit 0)))))"},
      {"\"ab\" replace /(x)?b/ with (m) -> m[1] default \"-\"",
       "(script (replace (lit \"ab\") (lit \"/(x)?b/\") (fn (m) (default (index (name m) (lit 1)) (lit \"-\")))))"},
      // Parentheses end it.
      {"(payload map (o) -> o.a) default []",
       "(script (default (call (name map) (name payload) (fn (o) (. (name o) \"a\"))) (arr)))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dump_script(c.script), c.tree) << c.script;
    EXPECT_EQ(dump_decisions(c.script), c.tree) << c.script;
  }
}

}  // namespace
}  // namespace kolm
