// Values built inside an arena scope: they outlive it, may be freed in any
// order and on any schedule, and share nothing with values made outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/node_arena.hpp"
#include "engine.hpp"
#include "test_support.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

Value build_orders(int n) {
  Array orders;
  for (int i = 0; i < n; ++i) {
    ObjectMap order;
    order.set("id", Value::number(std::to_string(i)));
    order.set("name", Value::string("a name long enough to leave the short-string buffer " + std::to_string(i)));
    order.set("tags", Value::array({Value::string("x"), Value::boolean(true), Value::null()}));
    orders.push_back(Value::object(std::move(order)));
  }
  return Value::array(std::move(orders));
}

TEST(NodeArena, ValuesOutliveTheScopeAndFreeInAnyOrder) {
  Value whole;
  {
    detail::ArenaScope arena;
    whole = build_orders(5000);  // several chunks
  }
  // Keep a few parts, drop the rest, then use the parts.
  std::vector<Value> kept = {whole.array_items()[0], whole.array_items()[2500], whole.array_items()[4999]};
  whole = Value();
  EXPECT_EQ(compact_json(kept[1].object_map().find("id") ? *kept[1].object_map().find("id") : Value()), "2500");
  EXPECT_EQ(kept[2].object_map().find("name")->str(),
            "a name long enough to leave the short-string buffer 4999");
  kept.erase(kept.begin() + 1);
  kept.clear();
}

TEST(NodeArena, NestedScopesAndPausesMixWithTheHeap) {
  Value inside, paused, outside;
  {
    detail::ArenaScope outer;
    {
      detail::ArenaScope inner;
      inside = build_orders(10);
    }
    {
      detail::ArenaPause pause;
      paused = build_orders(10);
    }
    inside = Value::array({inside, build_orders(3)});
  }
  outside = build_orders(10);
  EXPECT_TRUE(inside.node()->in_arena);
  EXPECT_FALSE(paused.node()->in_arena);
  EXPECT_FALSE(outside.node()->in_arena);
  EXPECT_EQ(compact_json(paused), compact_json(outside));
  // A copy-on-write change of an arena value makes a heap node.
  Value changed = inside;
  changed.array_mut().push_back(Value::null());
  EXPECT_FALSE(changed.node()->in_arena);
  EXPECT_EQ(inside.array_items().size(), 2u);
}

// A burst that keeps a node here and there among many it drops would hold
// every chunk it touched: past a few such chunks it goes on from the heap,
// and once they are let go the next burst starts in the arena again.
TEST(NodeArena, ABurstKeepingFewOfManyNodesGoesOnFromTheHeap) {
  const std::ptrdiff_t before = detail::arena_chunks_in_use();
  std::vector<Value> kept;
  {
    detail::ArenaScope arena;
    for (int i = 0; i < 200000; ++i) {
      Value dropped = Value::string("a text too long for the short-string buffer " + std::to_string(i));
      if (i % 500 == 0) kept.push_back(Value::number_of(i));
    }
    // Two kept nodes in each chunk of a thousand: 200 chunks held without the heap.
    EXPECT_LT(detail::arena_chunks_in_use() - before, 80);
    EXPECT_FALSE(Value::number_of(1).node()->in_arena);
  }
  kept.clear();
  EXPECT_EQ(detail::arena_chunks_in_use(), before);
  {
    detail::ArenaScope arena;
    EXPECT_TRUE(Value::number_of(1).node()->in_arena);
  }
}

// A script's run takes its nodes from the arena; what the script keeps for
// its later runs must not, or every chunk it touched would stay alive.
TEST(NodeArena, ARunLeavesNoChunkBehindOnceItsResultIsGone) {
  const char* scripts[] = {
      "%dw 2.0\noutput application/json\n---\n{a: \"text\", b: 1.5, c: |2024-01-02|, d: [true, null]}",
      "%dw 2.0\noutput application/json\nvar k = \"kept\"\nfun f(x) = x ++ k\n---\npayload map ((o) -> f(o.name))",
      "%dw 2.0\noutput application/json\n---\npayload map ((o) -> {id: o.id + 1.25, name: upper(o.name)})",
      "%dw 2.0\noutput application/json\n---\n(payload filter ((o) -> o.id > 2)) reduce ((o, acc = 10) -> acc + o.id)",
      "%dw 2.0\noutput application/json\n---\npayload[0] mapObject ((v, k) -> {(upper(k)): v})",
      "%dw 2.0\noutput application/json\n---\npayload map ((o) -> o is Object and o.id is Number)",
      "%dw 2.0\noutput application/json\n---\npayload map ((o) -> o.name match { case n if n contains \"9\" -> \"nine\" else -> \"other\" })",
      "%dw 2.0\noutput application/json\n---\npayload map ((o) -> o.name replace /[0-9]+/ with \"#\")",
      "%dw 2.0\noutput application/json\n---\npayload map ((o) -> o update { case .id -> 0 })",
      "%dw 2.0\noutput application/json\n---\npayload map ((o) -> o.tags[1])",
  };
  const std::ptrdiff_t before = detail::arena_chunks_in_use();
  for (const char* script : scripts) {
    for (int run = 0; run < 2; ++run) {  // the first run keeps, the second reuses
      {
        Value payload;
        {
          detail::ArenaPause heap;
          payload = build_orders(20);
        }
        auto result = execute_json(script, payload, false);
        ASSERT_TRUE(result.ok()) << script << "\n" << result.error().message;
      }
      EXPECT_EQ(detail::arena_chunks_in_use(), before) << script << " (run " << run + 1 << ")";
    }
  }
}

}  // namespace
}  // namespace kolm
