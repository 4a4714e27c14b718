// The grammar's reference: the tree of every script the tests run, as the
// text dispatcher decides it. A change to what any of them means shows here.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "eval/decision_dump.hpp"
#include "formats/json_reader.hpp"

namespace kolm {
namespace {

std::string reference_text() {
  std::ifstream in(std::string(KOLM_TEST_SOURCE_DIR) + "/tests/cases/grammar/reference.jsonl");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GrammarReference, EveryScriptDecidesAsPinned) {
  std::string text = reference_text();
  ASSERT_FALSE(text.empty());
  std::size_t rows = 0, differ = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto row = read_json(std::string_view(text).substr(start, end - start));
    start = end + 1;
    ASSERT_TRUE(row.ok());
    const std::string& script = row.value().find("script")->str();
    const std::string& tree = row.value().find("tree")->str();
    ++rows;
    std::string now = dump_decisions(script);
    if (now != tree && ++differ <= 10) ADD_FAILURE() << "script: " << script << "\npinned: " << tree << "\nnow:    " << now;
  }
  EXPECT_EQ(differ, 0u) << "of " << rows;
  EXPECT_GT(rows, 1000u);
}

}  // namespace
}  // namespace kolm
