#pragma once
// What a script needs from the engine above it to run another script
// (`run`, `eval`): the engine installs its entry point here, since the
// evaluator sits below it. And the log entries a nested run collects.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

struct NestedScriptRunner {
  // run(script, payload, scope, render): as the engine runs a request.
  Result<Value> (*run)(std::string_view script, Value payload, Scope scope, bool render);
  // output_directive(script): the script's output directive, if any.
  std::optional<std::string> (*output_directive)(std::string_view script);
};

void install_nested_script_runner(const NestedScriptRunner& runner);
const NestedScriptRunner* nested_script_runner();

// LogCollector: while one lives on this thread, log calls add their entries
// ({level, message}) to it rather than to nothing.
class LogCollector {
 public:
  LogCollector();
  ~LogCollector();
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;
  Value entries() const { return Value::array(entries_); }

 private:
  friend void record_log(std::string_view level, std::string message);
  LogCollector* previous_;
  Array entries_;
};

// record_log("INFO", "x - 1"): one entry for the innermost collector, if any.
void record_log(std::string_view level, std::string message);

}  // namespace kolm
