// What bounds a run: the value budget, interrupts, and C++ exceptions from
// libraries turned into errors at the entry points.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/contained.hpp"
#include "core/interrupt.hpp"
#include "engine.hpp"
#include "value/limits.hpp"
#include "value/value.hpp"

namespace kolm {
namespace {

TEST(ValueBudget, SizesAreCheckedBeforeAnythingIsBuilt) {
  EXPECT_TRUE(check_text_size("text", kMaxValueBytes).ok());  // exactly the limit
  Status status = check_text_size("concatenated string", kMaxValueBytes + 1);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message,
            "concatenated string would hold 1073741825 bytes, more than the value size limit of 1 GiB "
            "(1073741824 bytes)");
  EXPECT_TRUE(check_array_size("array", kMaxValueBytes / kArrayElementBytes).ok());
  EXPECT_FALSE(check_array_size("array", kMaxValueBytes / kArrayElementBytes + 1).ok());
  EXPECT_FALSE(check_object_size("object", kMaxValueBytes / kObjectEntryBytes + 1).ok());
  // Counts far past 64 bits do not wrap around to a small size.
  EXPECT_FALSE(check_array_size("array", static_cast<unsigned __int128>(1) << 70).ok());
  EXPECT_TRUE(check_concat_size(Value::string("ab"), Value::string("cd")).ok());
}

int g_checks = 0;
bool stop_on_third_check() { return ++g_checks >= 3; }

TEST(Interrupts, ALongRunStopsAndTheNextRunIsFresh) {
  g_checks = 0;
  set_interrupt_check(stop_on_third_check);
  auto stopped = execute_json("%dw 2.0\n---\n(1 to 100000) reduce ((x, acc = 0) -> acc + x)", Value(), false);
  set_interrupt_check(nullptr);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Interrupted);
  // The stop belongs to that run only.
  auto next = execute_json("%dw 2.0\n---\n1 + 1", Value(), false);
  ASSERT_TRUE(next.ok()) << next.error().display();
  EXPECT_EQ(next.value().number_text(), "2");
}

// Reading a long script stops too, before its syntax error at the end is
// reached; the preparation cut short is not kept for the next run.
TEST(Interrupts, ReadingALongScriptStopsAndIsNotKept) {
  std::string script = "%dw 2.0\n---\n[";
  for (int i = 0; i < 200000; ++i) script += "1, ";
  script += ")";
  g_checks = 0;
  set_interrupt_check([] { return ++g_checks >= 12; });
  auto stopped = execute_json(script, Value(), false);
  set_interrupt_check(nullptr);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, ErrorKind::Interrupted) << stopped.error().display();
  auto again = execute_json(script, Value(), false);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind, ErrorKind::Parse) << again.error().display();
}

// Work that makes no step of the tree per element still stops: bodies the
// collection functions read directly, and a long range being made.
TEST(Interrupts, ReadsWithoutEvaluationStepsStopToo) {
  Array records;
  for (int i = 0; i < 100000; ++i) {
    ObjectMap record;
    record.set("q", Value::number_of(i));
    record.set("xs", Value::array({Value::number_of(i)}));
    records.push_back(Value::object(std::move(record)));
  }
  const Value payload = Value::array(std::move(records));
  for (const char* body : {"payload map $.q", "payload filter ($.q == true)", "payload map {a: $.q}",
                           "payload reduce ((x, acc = 0) -> acc + x.q)", "[payload] map sum($ map $.q)",
                           "payload map ((o) -> sum(o.xs map ((x) -> x + o.q)))",
                           "[payload] map ((all) -> all filter ((o) -> o.q > 5))", "[1 to 100000]"}) {
    g_checks = 0;
    set_interrupt_check(stop_on_third_check);
    auto stopped = execute_json(std::string("%dw 2.0\n---\nsizeOf(") + body + ")", payload, false);
    set_interrupt_check(nullptr);
    ASSERT_FALSE(stopped.ok()) << body;
    EXPECT_EQ(stopped.error().kind, ErrorKind::Interrupted) << body;
  }
}

// One long built-in call is many steps' worth of work: it polls as it goes,
// so a script of a few steps over a large input stops within the call.
TEST(Interrupts, LongBuiltInCallsReadersAndWritersPoll) {
  std::string words;
  for (int i = 0; i < 200000; ++i) words += "lorem ipsum dolor sit amet, ";
  std::string json = "[", xml = "<r>", csv = "a,b\n", yaml, md = "| a | b |\n|---|---|\n";
  for (int i = 0; i < 100000; ++i) {
    json += "{\"a\":1,\"b\":\"x\"},";
    xml += "<i a=\"1\">x</i>";
    csv += "1,x\n";
    yaml += "- a: 1\n  b: x\n";
    md += "| 1 | x |\n";
  }
  json += "1]";
  xml += "</r>";
  ObjectMap texts;
  for (auto& [name, text] : {std::pair{"words", &words}, {"json", &json}, {"xml", &xml}, {"csv", &csv},
                             {"yaml", &yaml}, {"md", &md}})
    texts.set(name, Value::string(*text));
  const Value payload = Value::object(std::move(texts));
  for (const char* body : {
           "upper(payload.words)", "lower(payload.words)", "payload.words splitBy \" \"",
           "payload.words splitBy / /", "payload.words replace \"o\" with \"0\"",
           "payload.words replace /o/ with \"0\"", "payload.words scan /o/", "payload.words find \"o\"",
           "capitalize(payload.words)", "camelize(payload.words)", "dasherize(payload.words)",
           "repeat(payload.words, 3)", "payload.words ++ payload.words",
           "read(payload.json, \"application/json\")", "read(payload.xml, \"application/xml\")",
           "read(payload.csv, \"application/csv\")", "read(payload.yaml, \"application/yaml\")",
           "read(payload.md, \"text/markdown\")",
           "write(read(payload.json, \"application/json\"), \"application/json\")",
           "write(read(payload.csv, \"application/csv\"), \"application/csv\")",
           "write(read(payload.csv, \"application/csv\"), \"application/yaml\")",
           "write(read(payload.csv, \"application/csv\"), \"text/markdown\")",
           "write({r: {i: read(payload.csv, \"application/csv\")}}, \"application/xml\")",
           "read(payload.json, \"application/json\")..a"}) {
    g_checks = 0;
    // Far fewer checks than the call's steps of work: only polls inside it reach them.
    set_interrupt_check([] { return ++g_checks >= 12; });
    auto stopped = execute_json(std::string("%dw 2.0\nimport * from dw::core::Strings\n---\nsizeOf(") + body + ")",
                                payload, false);
    set_interrupt_check(nullptr);
    if (stopped.ok()) {
      ADD_FAILURE() << body << " ran to its end";
      continue;
    }
    EXPECT_EQ(stopped.error().kind, ErrorKind::Interrupted) << body << ": " << stopped.error().display();
  }
  // The containers a stopped run let go of wait for the next run, which
  // frees them before anything else.
  auto next = execute_json("%dw 2.0\n---\n1 + 1", Value(), false);
  ASSERT_TRUE(next.ok()) << next.error().display();
}

TEST(Interrupts, StayStoppedWithinARun) {
  g_checks = 2;
  set_interrupt_check(stop_on_third_check);
  InterruptRun run;
  Status first;
  for (int i = 0; i < 1000 && first.ok(); ++i) first = poll_interrupt();
  EXPECT_FALSE(first.ok());
  // A fast path that retries after a failure must fail again at once.
  EXPECT_FALSE(poll_interrupt().ok());
  set_interrupt_check(nullptr);
}

TEST(Contained, ExceptionsBecomeErrors) {
  Result<int> oom = contained([]() -> Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(oom.ok());
  EXPECT_EQ(oom.error().kind, ErrorKind::OutOfMemory);
  Result<int> other = contained([]() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message, "internal failure: boom");
  EXPECT_EQ(contained([]() -> Result<int> { return 7; }).value(), 7);
}

}  // namespace
}  // namespace kolm
