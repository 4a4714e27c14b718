// The memo of analysed slices: which texts it may answer for, and that an
// answer is computed once per owned slice and afresh for anything else.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "eval/evaluator.hpp"
#include "eval/text_memo.hpp"
#include "test_support.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

using test_support::json;

TEST(TextMemo, OwnsItsTextKeptTextsAndInternedStringsOnly) {
  TextMemo memo("abc def");
  std::string_view text = memo.text();
  EXPECT_TRUE(memo.owns(text));
  EXPECT_TRUE(memo.owns(text.substr(4, 3)));

  std::string outside = "abc def";
  EXPECT_FALSE(memo.owns(outside));

  std::string_view kept = memo.keep("kept body", 100);
  EXPECT_TRUE(memo.owns(kept.substr(5)));

  Value interned = memo.intern(text.substr(0, 3));
  EXPECT_EQ(interned.str(), "abc");
  EXPECT_TRUE(memo.owns(interned.str()));
  // The same slice gives the same buffer, so its own slices stay remembered.
  EXPECT_EQ(memo.intern(text.substr(0, 3)).str().data(), interned.str().data());

  // A text the memo does not own is copied, not interned.
  Value copy = memo.intern(outside);
  EXPECT_FALSE(memo.owns(copy.str()));

  // Places lead back to the script: directly, through a kept text, and
  // through an interned string (of an interned string, too).
  EXPECT_EQ(memo.script_offset(text.data() + 4), 4u);
  EXPECT_EQ(memo.script_offset(kept.data() + 5), 105u);
  EXPECT_EQ(memo.script_offset(interned.str().data() + 2), 2u);
  Value again = memo.intern(std::string_view(interned.str()).substr(1));
  EXPECT_EQ(memo.script_offset(again.str().data() + 1), 2u);
  EXPECT_EQ(memo.script_offset(outside.data()), std::nullopt);
}

TEST(TextMemo, RemembersOwnedSlicesOnly) {
  static const std::size_t slot = new_memo_slot();
  TextMemo memo("x + y");
  ActiveTextMemo active(&memo);
  int computed = 0;
  auto length = [&](std::string_view s) {
    std::optional<std::size_t> local;
    return remember(slot, s, local, [&] {
      ++computed;
      return s.size();
    });
  };
  std::string_view owned = memo.text().substr(0, 1);
  EXPECT_EQ(length(owned), 1u);
  EXPECT_EQ(length(owned), 1u);
  EXPECT_EQ(computed, 1);

  // Same characters elsewhere: a different text, computed every time.
  std::string other = "x";
  EXPECT_EQ(length(other), 1u);
  EXPECT_EQ(length(other), 1u);
  EXPECT_EQ(computed, 3);
}

TEST(TextMemo, NoActiveMemoComputesEveryTime) {
  static const std::size_t slot = new_memo_slot();
  TextMemo memo("abc");
  int computed = 0;
  for (int i = 0; i < 2; ++i) {
    std::optional<int> local;
    remember(slot, memo.text(), local, [&] { return ++computed; });
  }
  EXPECT_EQ(computed, 2);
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
