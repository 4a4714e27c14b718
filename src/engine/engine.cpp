#include "engine.hpp"

#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "formats/json_fast_path.hpp"
#include "formats/json_reader.hpp"
#include "formats/json_writer.hpp"
#include "formats/mime.hpp"
#include "formats/output.hpp"
#include "syntax/script.hpp"
#include "syntax/text.hpp"
#include "value/text.hpp"

namespace kolm {

// kMaxScriptNesting: deepest bracket nesting a script may have. Evaluating a
// nested expression rescans its text per level, so depth is bounded up front.
inline constexpr std::size_t kMaxScriptNesting = 1000;

namespace {

Result<Value> execute_here(std::string_view script, Value payload, Scope scope, bool render) {
  StackGuard guard;
  ParsedScript parsed = split_script(script);
  if (max_nesting_depth(parsed.header) > kMaxScriptNesting || max_nesting_depth(parsed.body) > kMaxScriptNesting)
    return unsupported("stack overflow: script nested deeper than " + std::to_string(kMaxScriptNesting) + " levels");
  KOLM_CHECK(evaluate_header_declarations(parsed.header, payload, scope));
  if (render && parsed.output && parsed.output->find("with binary") == std::string::npos) {
    auto mime = output_mime(*parsed.output);
    if (mime && (*mime == "json" || *mime == "application/json")) {
      JsonOutputOptions options = KOLM_TRY(json_output_options(*parsed.output));
      if (!options.indent) {
        // The fast path's failures are not final: the general path below
        // gives the same text or the real error.
        auto text = render_json_compact_expression(parsed.body, payload, scope, options);
        if (text.ok()) return Value::string(std::move(text).value());
      }
    }
  }
  Value value = KOLM_TRY(evaluate_expression_scoped(parsed.body, payload, scope));
  return render_output_value(parsed.output, std::move(value), render);
}

}  // namespace

Result<Value> execute_json_scoped(std::string_view script, Value payload, Scope scope, bool render) {
  // Deep recursion in a script needs more stack than a caller's thread may have.
  return on_engine_stack([&] { return execute_here(script, std::move(payload), std::move(scope), render); });
}

Result<Value> execute_json(std::string_view script, Value payload, bool render) {
  return execute_json_scoped(script, std::move(payload), Scope(), render);
}

Result<Value> execute_json_with_vars(std::string_view script, Value payload, Value vars, bool render) {
  Scope scope;
  scope.bind("vars", std::move(vars));
  return execute_json_scoped(script, std::move(payload), std::move(scope), render);
}

Result<Value> execute_smoke(std::string_view script, Value payload) {
  return execute_json_scoped(script, std::move(payload), Scope(), false);
}

Result<Value> parse_payload_format_with_options(Value payload, std::optional<std::string_view> format,
                                                const std::optional<Value>& options) {
  if (!format) return payload;
  StackGuard guard;
  std::string text = payload.is_string() ? payload.str() : as_dataweave_string(payload);
  std::string_view name = *format;
  if (name == "json" || name == "application/json") return read_json(text);
  constexpr std::string_view kOther[] = {"xml",      "text/xml",         "application/xml",    "csv",
                                         "text/csv", "application/csv",  "yaml",               "yml",
                                         "text/yaml", "text/x-yaml",     "application/yaml",   "application/x-yaml",
                                         "md",       "markdown",         "text/markdown",      "text/x-markdown"};
  for (auto known : kOther)
    if (known == name) return unsupported("payload format " + std::string(name) + " reader");
  return unsupported("payload format " + std::string(name));
}

Result<Value> infer_type_descriptor(std::string_view script, const std::optional<Value>& payload,
                                    const std::optional<Value>& vars) {
  return unsupported("type inference");
}

std::vector<std::string> engine_capabilities() {
  return {"vell-core-evaluator", "workspace-source-backed", "wasm-crate", "dw-value-model",
          "script-boundary-parser"};
}

std::optional<std::string> output_option(std::string_view directive, std::string_view name) {
  auto words = white_space_words(directive);
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    auto eq = word.find('=');
    if (eq == std::string_view::npos || word.substr(0, eq) != name) continue;
    std::string_view v = word.substr(eq + 1);
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
  }
  return std::nullopt;
}

bool input_bool_option(const std::optional<Value>& options) {
  if (!options || !options->is_object()) return true;
  const Value* header = options->find("header");
  if (header == nullptr) return true;
  if (header->is_bool()) return header->as_bool();
  std::string text = as_dataweave_string(*header);
  return text == "1" || text == "yes" || text == "true" || text == "True";
}

}  // namespace kolm
