#pragma once
// The engine's public entry points: the only operations the Python binding
// calls.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// execute_json(script, payload, render): run a script with an empty scope.
// With render the result is the rendered document as a string value.
Result<Value> execute_json(std::string_view script, Value payload, bool render);

// execute_json_with_vars: as execute_json, with `vars` bound to `vars`.
Result<Value> execute_json_with_vars(std::string_view script, Value payload, Value vars, bool render);

// execute_smoke(script, payload): execute_json without rendering.
Result<Value> execute_smoke(std::string_view script, Value payload);

Result<Value> execute_json_scoped(std::string_view script, Value payload, Scope scope, bool render);

// script_output_directive(script): the output directive as the engine reads
// it (comments removed), from the same prepared script that execution uses.
std::optional<std::string> script_output_directive(std::string_view script);

// parse_payload_format_with_options(payload, "csv", {"separator": ";"}):
// decode a payload text in a named format; without a format the payload as is.
Result<Value> parse_payload_format_with_options(Value payload, std::optional<std::string_view> format,
                                                const std::optional<Value>& options);

// infer_type_descriptor(script, payload, vars): the static type of the body.
Result<Value> infer_type_descriptor(std::string_view script, const std::optional<Value>& payload,
                                    const std::optional<Value>& vars);

std::vector<std::string> engine_capabilities();

// set_tree_evaluator_enabled(true): a script runs on the tree evaluator
// where it runs every construct of it, else on the text evaluator (off by
// default); tests compare the two. Gives the previous setting.
bool set_tree_evaluator_enabled(bool enabled);

// output_option("application/csv header=false", "header") -> "false".
std::optional<std::string> output_option(std::string_view directive, std::string_view name);

// input_bool_option(options): the "header" reader option, true by default.
bool input_bool_option(const std::optional<Value>& options);

}  // namespace kolm
