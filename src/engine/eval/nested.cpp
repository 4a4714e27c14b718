/*
 * Keeps the engine's nested-script entry point in one global, and the innermost log collector per
 * thread, so record_log reaches the collector the current nested run opened.
 */
#include "eval/nested.hpp"

namespace kolm {
namespace {

// Both function pointers start null, so nested_script_runner reports no runner until one is
// installed.
NestedScriptRunner g_runner{nullptr, nullptr};
thread_local LogCollector* tl_collector = nullptr;

// A script may log without bound; a nested run keeps the first entries.
constexpr std::size_t kMaxLogEntries = 10000;

}  // namespace

void install_nested_script_runner(const NestedScriptRunner& runner) { g_runner = runner; }

const NestedScriptRunner* nested_script_runner() { return g_runner.run != nullptr ? &g_runner : nullptr; }

// Collectors nest as a stack: each saves the previous innermost one and restores it on
// destruction, so they must end in reverse order of creation.
LogCollector::LogCollector() : previous_(tl_collector) { tl_collector = this; }

LogCollector::~LogCollector() { tl_collector = previous_; }

void record_log(std::string_view level, std::string message) {
  LogCollector* collector = tl_collector;
  // With no collector the entry is dropped; past kMaxLogEntries later entries are dropped too.
  if (collector == nullptr || collector->entries_.size() >= kMaxLogEntries) return;
  ObjectMap entry;
  entry.set("level", Value::string(std::string(level)));
  entry.set("message", Value::string(std::move(message)));
  collector->entries_.push_back(Value::object(std::move(entry)));
}

}  // namespace kolm
