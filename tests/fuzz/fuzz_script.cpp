// Scripts through the engine's entry point, with a small payload. Besides
// never crashing (on the text evaluator and on the tree evaluator), a script
// must give the same answer cold and warm (the second run reuses the
// prepared script), and rendering as JSON must agree with the value returned
// unrendered.
//
// Input: script, NUL, payload as JSON (a small default payload when absent
// or not JSON).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/interrupt.hpp"
#include "engine.hpp"
#include "formats/json_reader.hpp"
#include "formats/json_writer.hpp"
#include "formats/mime.hpp"
#include "fuzz_support.hpp"

namespace {

using kolm::Value;

constexpr std::string_view kDefaultPayload =
    R"({"a": 1, "b": "text", "c": [1, 2.5, "x", null, true], "d": {"e": {"f": [{"g": 1}, {"g": 2}]}}})";

// Scripts whose value changes from run to run cannot be compared.
bool deterministic(std::string_view script) {
  for (std::string_view word : {"now", "random", "uuid", "Random", "UUID"})
    if (script.find(word) != std::string_view::npos) return false;
  return true;
}

bool holds_function(const Value& v) {
  if (v.is_function()) return true;
  if (v.is_array())
    for (const Value& item : v.array_items())
      if (holds_function(item)) return true;
  const kolm::ObjectMap& entries = v.is_object() ? v.object_map() : v.fields();
  for (const auto& [key, item] : entries)
    if (holds_function(item)) return true;
  return false;
}

// A script may legitimately run for minutes (a loop over millions): each run
// gets a second, through the engine's own interrupt check, so a timeout the
// fuzzer reports is a loop that never polls it.
std::chrono::steady_clock::time_point g_deadline;

bool past_deadline() { return std::chrono::steady_clock::now() > g_deadline; }

kolm::Result<Value> run(const std::string& script, const Value& payload, bool render) {
  g_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  return kolm::execute_json(script, payload, render);
}

bool stopped(const kolm::Result<Value>& r) {
  return !r.ok() && (r.error().kind == kolm::ErrorKind::Interrupted || r.error().kind == kolm::ErrorKind::OutOfMemory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kolm::set_interrupt_check(past_deadline);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kolm::fuzz::Input in(data, size);
  std::string script(in.field());
  auto given = kolm::read_json(in.rest());
  Value payload = given.ok() && !in.rest().empty() ? given.value() : kolm::read_json(kDefaultPayload).value();

  {
    // The tree evaluator reads the same script safely too.
    bool previous = kolm::set_tree_evaluator_enabled(true);
    (void)run(script, payload, false);
    (void)run(script, payload, false);
    kolm::set_tree_evaluator_enabled(previous);
  }
  auto cold = run(script, payload, false);
  if (!deterministic(script) || stopped(cold)) return 0;
  auto warm = run(script, payload, false);
  if (stopped(warm)) return 0;
  std::string cold_text = kolm::fuzz::outcome(cold);
  if (cold_text != kolm::fuzz::outcome(warm)) kolm::fuzz::finding("cold and warm runs differ", cold_text, kolm::fuzz::outcome(warm));

  // Rendering: where the script asks for JSON (without a directive a
  // rendered result is the value itself) and the value can be written.
  // The MIME word itself: "application/jsonx" names another format.
  auto directive = kolm::script_output_directive(script);
  if (!directive) return 0;
  auto mime = kolm::output_mime(*directive);
  if (!mime || (*mime != "application/json" && *mime != "json")) return 0;
  if (directive->find("binary") != std::string::npos) return 0;
  // A directive's options are checked when rendering only (unrendered
  // results ignore them).
  if (!kolm::json_output_options(*directive).ok()) return 0;
  auto rendered = run(script, payload, true);
  if (stopped(rendered)) return 0;
  if (!cold.ok()) {
    if (rendered.ok()) kolm::fuzz::finding("fails unrendered but renders", cold_text, kolm::fuzz::outcome(rendered));
    return 0;
  }
  if (holds_function(cold.value())) return 0;
  if (!rendered.ok() || !rendered.value().is_string())
    kolm::fuzz::finding("returns a value but does not render", cold_text, kolm::fuzz::outcome(rendered));
  auto read_back = kolm::read_json(rendered.value().str());
  if (!read_back.ok()) kolm::fuzz::finding("rendered JSON does not read back", rendered.value().str());
  // The unrendered value, written through the same writer, reads the same.
  auto unrendered = run("%dw 2.0\noutput application/json\n---\npayload", cold.value(), true);
  if (unrendered.ok() && unrendered.value().is_string() &&
      kolm::compact_json(read_back.value()) != kolm::compact_json(kolm::read_json(unrendered.value().str()).value()))
    kolm::fuzz::finding("rendered and unrendered results differ", rendered.value().str(), unrendered.value().str());
  return 0;
}
