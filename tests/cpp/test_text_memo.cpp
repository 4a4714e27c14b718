// The memo of a prepared script: which texts it owns, and that it keeps the
// node of an owned slice once and reads any other text afresh.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "eval/evaluator.hpp"
#include "eval/node.hpp"
#include "eval/text_memo.hpp"
#include "test_support.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

using test_support::json;

TEST(TextMemo, OwnsItsTextWithCommentsBlankedInPlace) {
  // Bytes of comments become blanks, so a byte of the text is the same place
  // in the script; strings and regular expressions keep their slashes.
  const std::string source = "a // x\n/* é */ \"//\" /a\\/b/";
  TextMemo memo(source);
  EXPECT_EQ(memo.source(), source);
  EXPECT_EQ(memo.text(), "a     \n         \"//\" /a\\/b/");
  std::string_view text = memo.text();
  EXPECT_TRUE(memo.owns(text));
  EXPECT_TRUE(memo.owns(text.substr(4, 3)));

  std::string outside(text);
  EXPECT_FALSE(memo.owns(outside));

  EXPECT_EQ(memo.script_offset(text.data() + 4), 4u);
  EXPECT_EQ(memo.script_offset(text.data() + text.size()), text.size());
  EXPECT_EQ(memo.script_offset(outside.data()), std::nullopt);
}

TEST(TextMemo, KeepsNodesOfOwnedSlicesOnly) {
  TextMemo memo("1 + 2");
  std::string other = "1 + 2";
  {
    // Without the memo active nothing is kept.
    ASSERT_TRUE(evaluate_expression_scoped(memo.text(), Value(), Scope()).ok());
    EXPECT_EQ(memo.node(memo.text()), nullptr);
  }
  ActiveTextMemo active(&memo);
  ASSERT_EQ(compact_json(evaluate_expression_scoped(memo.text(), Value(), Scope()).value()), "3");
  const Node* kept = memo.node(memo.text());
  ASSERT_NE(kept, nullptr);
  // The same slice finds the same node; its operands were kept as they were reached.
  ASSERT_TRUE(evaluate_expression_scoped(memo.text(), Value(), Scope()).ok());
  EXPECT_EQ(memo.node(memo.text()), kept);
  EXPECT_NE(memo.node(memo.text().substr(0, 1)), nullptr);

  // Same characters elsewhere: a different text, never kept.
  ASSERT_EQ(compact_json(evaluate_expression_scoped(other, Value(), Scope()).value()), "3");
  EXPECT_EQ(memo.node(other), nullptr);
}

// Evaluating one slice under different scopes and payloads: the memo holds
// the form of the text, never a value that depends on bindings.
TEST(TextMemo, RememberedFormsStillReadBindingsAndPayload) {
  TextMemo memo("k");
  ActiveTextMemo active(&memo);
  std::string_view k = memo.text();

  Scope bound;
  bound.bind("k", Value::number("1"));
  EXPECT_EQ(compact_json(evaluate_expression_scoped(k, Value(), bound).value()), "1");
  EXPECT_EQ(compact_json(evaluate_expression_scoped(k, json(R"({"k": 2})"), Scope()).value()), "2");
  auto missing = evaluate_expression_scoped(k, json("{}"), Scope());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().unknown_expression);
}

}  // namespace
}  // namespace kolm
