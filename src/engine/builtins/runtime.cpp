// The runtime module: try and fail; run and eval, which run another script
// with the engine itself; location and locationString of the script's own
// declarations. Nothing here fetches or reads a resource.
#include <string>

#include "builtins/format_functions.hpp"
#include "builtins/registry.hpp"
#include "builtins/strings.hpp"
#include "eval/functions.hpp"
#include "eval/nested.hpp"
#include "eval/patterns.hpp"
#include "eval/text_memo.hpp"
#include "formats/mime.hpp"
#include "syntax/scanning.hpp"
#include "syntax/script.hpp"
#include "syntax/text.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

Result<Value> fn_try(const CallContext& ctx) {
  return evaluate_try(ctx.args[0], ctx.links != nullptr ? &ctx.links[0] : nullptr, ctx.payload, ctx.scope);
}

// fail("x") is the script's own failure, which try catches; never an
// engine limitation.
Result<Value> fn_fail(const CallContext& ctx) {
  Value message = KOLM_TRY(evaluate_arg(ctx, 0));
  return runtime_error(KOLM_TRY(as_string(message)), "UserException");
}

// A script that runs scripts that run scripts is stopped at this depth.
constexpr int kMaxRunDepth = 16;
thread_local int tl_run_depth = 0;

struct RunDepth {
  RunDepth() { ++tl_run_depth; }
  ~RunDepth() { --tl_run_depth; }
};

// A reader input {value, mimeType, properties}: the value read in its
// format; a plain value is taken as it is.
Result<Value> reader_input(const Value& input) {
  const Value* value = input.is_object() ? input.find("value") : nullptr;
  if (value == nullptr) return input;
  const Value* mime = input.find("mimeType");
  if (mime == nullptr || mime->is_null()) return *value;
  const Value* properties = input.find("properties");
  return read_format_with_options(*value, *mime, properties != nullptr ? *properties : Value::object());
}

Value position(std::string_view script, std::size_t offset) {
  auto [line, column] = line_and_column(script, offset);
  ObjectMap p;
  p.set("index", Value::number(std::to_string(offset)));
  p.set("line", Value::number(std::to_string(line)));
  p.set("column", Value::number(std::to_string(column)));
  return Value::object(std::move(p));
}

// The nested script's own text is at fault: it does not parse, or names
// what it never defined.
bool is_script_fault(const DwError& error) { return error.kind == ErrorKind::Parse || error.unknown_expression; }

std::string_view run_failure_kind(const DwError& error) {
  if (is_script_fault(error)) return "ParseException";
  if (error.kind == ErrorKind::Runtime && error.category != nullptr) return error.category;
  return "DataWeaveEvaluationError";
}

// The failure of a nested script: its kind, its message, and where it failed when
// the engine knows.
Value run_failure(const DwError& error, std::string_view script, const Value& logs) {
  ObjectMap out;
  out.set("success", Value::boolean(false));
  out.set("kind", Value::string(std::string(run_failure_kind(error))));
  out.set("message", Value::string(error.display()));
  if (error.offset && *error.offset <= script.size()) {
    ObjectMap location;
    location.set("start", position(script, *error.offset));
    location.set("end", position(script, *error.offset));
    std::size_t begin = *error.offset, end = *error.offset;
    while (begin > 0 && script[begin - 1] != '\n') --begin;
    while (end < script.size() && script[end] != '\n') ++end;
    location.set("content", Value::string(std::string(script.substr(begin, end - begin))));
    out.set("location", Value::object(std::move(location)));
  }
  out.set("stack", Value::array());
  out.set("logs", logs);
  return Value::object(std::move(out));
}

// run(file, fs[, readerInputs[, inputValues[, configuration]]]): the main
// file run by the engine; run gives its written output, eval its value.
Result<Value> run_script(const CallContext& ctx, bool written) {
  const NestedScriptRunner* runner = nested_script_runner();
  if (runner == nullptr) return unsupported(call_text(ctx));
  auto args = KOLM_TRY(evaluate_args(ctx));
  const Value& fs = args[1];
  if (!fs.is_object()) return runtime_error(std::string(ctx.name) + ": the file system must be an object");
  if (args.size() > 4 && args[4].is_object() && !args[4].object_map().empty())
    return unsupported(std::string(ctx.name) + " configuration " + args[4].object_map()[0].first);
  std::string name = as_dataweave_string(args[0]);
  const Value* main = fs.find(name);
  if (main == nullptr || !main->is_string()) return runtime_error(std::string(ctx.name) + ": no file " + name);
  std::string script = main->str();

  Value payload;
  Scope scope;
  // Input names become plain variables of the nested script; the names the
  // engine keeps its own registries under are never one of them.
  auto bind_input = [&](const std::string& input, Value value) -> Status {
    if (input.starts_with("__"))
      return runtime_error(std::string(ctx.name) + ": the input name `" + input + "` is reserved");
    scope.bind(input, std::move(value));
    return {};
  };
  if (args.size() > 2 && args[2].is_object()) {
    for (const auto& [input, value] : args[2].object_map()) {
      Value read = KOLM_TRY(reader_input(value));
      if (input == "payload") payload = std::move(read);
      else KOLM_CHECK(bind_input(input, std::move(read)));
    }
  }
  if (args.size() > 3 && args[3].is_object())
    for (const auto& [input, value] : args[3].object_map()) KOLM_CHECK(bind_input(input, value));

  // Like a recursion too deep, this ends the whole request.
  if (tl_run_depth >= kMaxRunDepth)
    return unsupported("stack overflow: scripts run more than " + std::to_string(kMaxRunDepth) + " deep");
  RunDepth depth;
  LogCollector logs;
  Result<Value> result = runner->run(script, std::move(payload), std::move(scope), written);
  if (!result.ok()) {
    if (!is_catchable(result.error()) && !is_script_fault(result.error())) return std::move(result).error();
    return run_failure(result.error(), script, logs.entries());
  }
  ObjectMap out;
  out.set("success", Value::boolean(true));
  out.set("value", std::move(result).value());
  if (written) {
    if (auto directive = runner->output_directive(script)) {
      if (auto mime = output_mime(*directive)) {
        out.set("mimeType", Value::string(*mime));
        out.set("encoding", Value::string("UTF-8"));
      }
    }
  }
  out.set("logs", logs.entries());
  return Value::object(std::move(out));
}

Result<Value> fn_run(const CallContext& ctx) { return run_script(ctx, true); }
Result<Value> fn_eval(const CallContext& ctx) { return run_script(ctx, false); }

struct Declaration {
  std::string_view text;  // trimmed
  std::size_t offset;     // in the script
};

// The header declaration of a var or fun named `name` in the running script.
std::optional<Declaration> declaration_of(std::string_view name) {
  TextMemo* memo = active_text_memo();
  if (memo == nullptr || !is_identifier(name)) return std::nullopt;
  std::string_view script = memo->source();
  ParsedScript split = split_script(script);
  std::string_view header = split.header;
  for (std::string_view declaration : split_header_declarations(header)) {
    std::string_view d = trim(declaration);
    std::string_view rest;
    if (d.starts_with("var ")) rest = trim_start(d.substr(4));
    else if (d.starts_with("fun ")) rest = trim_start(d.substr(4));
    else continue;
    if (!rest.starts_with(name)) continue;
    std::string_view after = rest.substr(name.size());
    if (!after.empty() && (is_ascii_alnum(after[0]) || after[0] == '_')) continue;
    // The text from the script itself: `split` (and `d` with it) ends here.
    std::size_t offset = split.header_offset + static_cast<std::size_t>(d.data() - header.data());
    return Declaration{script.substr(offset, d.size()), offset};
  }
  return std::nullopt;
}

// locationString(name): the declaration of name as written.
Result<Value> fn_location_string(const CallContext& ctx) {
  std::string_view name = strip_wrapping_parens(trim(ctx.args[0]));
  auto found = declaration_of(name);
  if (!found) return unsupported(call_text(ctx));
  return Value::string(std::string(found->text));
}

// location(name): where the declaration of name starts and ends.
Result<Value> fn_location(const CallContext& ctx) {
  std::string_view name = strip_wrapping_parens(trim(ctx.args[0]));
  auto found = declaration_of(name);
  if (!found) return unsupported(call_text(ctx));
  std::string_view script = active_text_memo()->source();
  auto [start_line, start_column] = line_and_column(script, found->offset);
  auto [end_line, end_column] = line_and_column(script, found->offset + found->text.size());
  auto number = [](std::size_t n) { return Value::number(std::to_string(n)); };
  ObjectMap out;
  out.set("uri", Value::string("main"));
  out.set("nameIdentifier", Value::string("main"));
  out.set("startLine", number(start_line));
  out.set("startColumn", number(start_column));
  out.set("endLine", number(end_line));
  out.set("endColumn", number(end_column));
  return Value::object(std::move(out));
}

constexpr BuiltinEntry kRuntime[] = {
    {"try", 1, 1, fn_try, kTexts},
    {"dw::Runtime::try", 1, 1, fn_try, kTexts},
    {"fail", 1, 1, fn_fail},
    {"dw::Runtime::fail", 1, 1, fn_fail},
    {"run", 2, 5, fn_run},
    {"dw::Runtime::run", 2, 5, fn_run},
    {"eval", 2, 5, fn_eval},
    {"dw::Runtime::eval", 2, 5, fn_eval},
    {"location", 1, 1, fn_location, kTexts},
    {"dw::Runtime::location", 1, 1, fn_location, kTexts},
    {"locationString", 1, 1, fn_location_string, kTexts},
    {"dw::Runtime::locationString", 1, 1, fn_location_string, kTexts},
};

}  // namespace

std::span<const BuiltinEntry> runtime_builtins() { return kRuntime; }

}  // namespace kolm
