#include "engine.hpp"

#include <atomic>
#include <list>
#include <memory>
#include <unordered_map>

#include "core/thread_heap.hpp"
#include "core/contained.hpp"
#include "core/interrupt.hpp"
#include "core/node_arena.hpp"
#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/functions.hpp"
#include "eval/nested.hpp"
#include "eval/operators.hpp"
#include "eval/resolution.hpp"
#include "eval/program.hpp"
#include "eval/text_memo.hpp"
#include "eval/tree_eval.hpp"
#include "eval/type_inference.hpp"
#include "formats/json_reader.hpp"
#include "formats/json_writer.hpp"
#include "formats/csv.hpp"
#include "formats/markdown.hpp"
#include "formats/mime.hpp"
#include "formats/xml.hpp"
#include "formats/yaml.hpp"
#include "formats/output.hpp"
#include "syntax/parser.hpp"
#include "syntax/script.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"
#include "value/type_descriptors.hpp"

namespace kolm {

// kMaxScriptNesting: deepest bracket nesting a script may have. Evaluating a
// nested expression rescans its text per level, so depth is bounded up front.
inline constexpr std::size_t kMaxScriptNesting = 1000;

namespace {

// PreparedScript: everything about a script that depends on its text alone:
// the split into header, body and output directive, the nesting check, and
// the memo of analysed slices. Results never depend on whether a script was
// prepared before.
struct PreparedScript {
  explicit PreparedScript(std::string_view script) : memo(std::string(script)) {
    // The whole script is read before anything runs: a syntax error or a
    // name nothing binds anywhere in it is reported whatever the run would
    // have reached.
    auto tree = parse_script(script);
    if (!tree.ok()) {
      syntax_error = std::move(tree).error();
    } else {
      unresolved = unresolved_references(tree.value());
      parsed.emplace(std::move(tree).value());  // kept for the tree evaluator's compilation
    }
    // The parts as slices of the memo's text, which blanks comments just as
    // the split does, so the bytes agree.
    ParsedScript split = split_script(memo.source());
    header = memo.text().substr(split.header_offset, split.header.size());
    body = memo.text().substr(split.body_offset, split.body.size());
    output = std::move(split.output);
    too_deep = max_nesting_depth(header) > kMaxScriptNesting || max_nesting_depth(body) > kMaxScriptNesting;
    if (!too_deep) {
      // Read with the memo active, so the declarations' texts are its own.
      ActiveTextMemo active(&memo);
      header_plan = plan_header(header);
    }
    if (output && !json_with_binary(*output)) {
      auto mime = output_mime(*output);
      if (mime && (*mime == "json" || *mime == "application/json")) {
        auto options = json_output_options(*output);
        if (!options.ok()) output_error = options.error();
      }
    }
  }
  // tree_program(): the script compiled for the tree evaluator, on the first
  // run that may take it; nullptr where it does not run every construct.
  // A prepared script is used by the thread that made it.
  const Program* tree_program() const {
    if (!program_tried) {
      detail::ArenaPause kept;  // the program outlives the run
      std::optional<SyntaxTree> tree = std::move(parsed);
      parsed.reset();
      if (!tree) {
        auto again = parse_script(memo.source());
        if (!again.ok()) return nullptr;
        tree.emplace(std::move(again).value());
      }
      auto compiled = compile_program(std::move(*tree));
      if (compiled.ok() && tree_runs(*compiled.value())) program = std::move(compiled).value();
      // A compilation a stop cut short is tried again by the next run.
      program_tried = !interrupt_stopped();
      if (!program_tried) program.reset();
    }
    return program.get();
  }
  TextMemo memo;
  mutable std::optional<SyntaxTree> parsed;  // the script read whole, until compiled
  mutable std::shared_ptr<const Program> program;
  mutable bool program_tried = false;
  std::optional<DwError> syntax_error;
  std::vector<Unresolved> unresolved;  // names the caller's scope must bind
  std::string_view header;
  std::shared_ptr<const HeaderPlan> header_plan;
  std::string_view body;
  std::optional<std::string> output;
  bool too_deep = false;
  // A JSON output directive with options it cannot have: reported before
  // the body runs.
  std::optional<DwError> output_error;
};

// The scripts run last on this thread, by exact text. Per thread, because
// remembered values are reference counted without atomics.
class PreparedScripts {
 public:
  std::shared_ptr<PreparedScript> get(std::string_view script) {
    if (script.size() > kMaxCachedScriptBytes) return std::make_shared<PreparedScript>(script);
    if (auto it = index_.find(script); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    auto prepared = std::make_shared<PreparedScript>(script);
    // A preparation an interrupt cut short is for this (void) run alone.
    if (interrupt_stopped()) return prepared;
    order_.emplace_front(std::string(script), prepared);
    index_.emplace(order_.front().first, order_.begin());
    if (order_.size() > kCapacity) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return prepared;
  }

 private:
  static constexpr std::size_t kCapacity = 64;
  static constexpr std::size_t kMaxCachedScriptBytes = 1 << 20;
  using Entry = std::pair<std::string, std::shared_ptr<PreparedScript>>;
  std::list<Entry> order_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

std::shared_ptr<PreparedScript> prepared_script(std::string_view script) {
  thread_local std::unique_ptr<PreparedScripts> held;
  auto& cache = on_heap(held);
  return cache.get(script);
}

// Off until the tree evaluator is no slower than the text one on every
// benchmark; tests switch it on to compare the two.
std::atomic<bool> tree_evaluator_on{false};

Result<Value> run_prepared(const PreparedScript& prepared, const Value& payload, Scope scope, bool render) {
  KOLM_CHECK(check_references(prepared.unresolved, scope));
  const Program* program = tree_evaluator_on.load(std::memory_order_relaxed) ? prepared.tree_program() : nullptr;
  if (program != nullptr) {
    Result<Value> value = evaluate_program(*program, payload, scope);
    // What only this run's data takes outside the tree evaluator still runs.
    if (value.ok() || value.error().kind != ErrorKind::Unsupported ||
        value.error().message.find(kNotInTreeEvaluator) == std::string::npos) {
      if (!value.ok()) return std::move(value).error();
      if (render && prepared.output_error) return *prepared.output_error;
      return render_output_value(prepared.output, std::move(value).value(), render);
    }
  }
  KOLM_CHECK(evaluate_header(*prepared.header_plan, payload, scope));
  if (render && prepared.output_error) return *prepared.output_error;
  Value value = KOLM_TRY(evaluate_expression_scoped(prepared.body, payload, scope));
  return render_output_value(prepared.output, std::move(value), render);
}

// with_prepared(script, f): f(prepared script) with its memo active, so the
// script's texts are read once whatever runs over them.
template <class F>
Result<Value> with_prepared(std::string_view script, F&& f) {
  StackGuard guard;
  // A script run from a conversion hook takes no part in the conversion's
  // arena: preparing keeps values with the script, past the request.
  detail::ArenaPause no_arena;
  std::shared_ptr<PreparedScript> prepared = prepared_script(script);
  if (prepared->syntax_error) return *prepared->syntax_error;
  if (prepared->too_deep)
    return unsupported("stack overflow: script nested deeper than " + std::to_string(kMaxScriptNesting) + " levels");
  ActiveTextMemo active(&prepared->memo);
  // What the run makes lives and dies with it, so its nodes come from the
  // arena; what the script keeps for later runs (decided nodes, analysed
  // and compiled lambdas, read types) is made under a pause where kept.
  Result<Value> result = [&] {
    detail::ArenaScope arena;
    return f(*prepared);
  }();
  release_char_table();
  if (result.ok()) return result;
  // A place inside the prepared texts becomes a byte offset of the script;
  // the pointer itself never leaves.
  DwError error = std::move(result).error();
  if (error.at != nullptr && !error.offset) error.offset = prepared->memo.script_offset(error.at);
  error.at = nullptr;
  return error;
}

Result<Value> execute_here(std::string_view script, Value payload, Scope scope, bool render) {
  return with_prepared(script, [&](const PreparedScript& prepared) {
    return run_prepared(prepared, payload, std::move(scope), render);
  });
}

// run_engine(f): f() on the engine stack (deep recursion in a script needs
// more stack than a caller's thread may have), interruptible, with C++
// exceptions contained.
template <class F>
auto run_engine(F&& f) -> decltype(f()) {
  return on_engine_stack([&]() -> decltype(f()) {
    InterruptRun run;
    detail::free_buried_nodes();
    auto result = contained(f);
    // A stop asked for voids the run whatever it came to: a step cut short
    // may have gone on with part of its work, or failed for want of the rest.
    if (interrupt_stopped()) return interrupted();
    return result;
  });
}

}  // namespace

bool set_tree_evaluator_enabled(bool enabled) { return tree_evaluator_on.exchange(enabled); }

std::optional<std::string> script_output_directive(std::string_view script) {
  return on_engine_stack([&] { return prepared_script(script)->output; });
}

namespace {

// `run` and `eval` inside a script reach the engine through this.
const bool kNestedRunnerInstalled = [] {
  install_nested_script_runner({execute_json_scoped, script_output_directive});
  return true;
}();

}  // namespace

Result<Value> execute_json_scoped(std::string_view script, Value payload, Scope scope, bool render) {
  return run_engine([&] { return execute_here(script, std::move(payload), std::move(scope), render); });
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
  Value result = KOLM_TRY(execute_json_scoped(script, std::move(payload), Scope(), false));
  // The result is read as JSON text, which has no form for a function.
  if (contains_function(result)) return runtime_error("the result: cannot write a function value", kTypeMismatch);
  return result;
}

// payload_text(payload): the text a payload format reads: a string as it
// is, bytes as strict UTF-8; a byte-order mark is dropped either way.
Result<std::string> payload_text(const Value& payload, std::string_view format) {
  std::string text;
  if (payload.is_string()) {
    text = payload.str();
  } else if (payload.kind() == Kind::Binary) {
    text = KOLM_TRY(binary_bytes(payload)).view();
    for (std::size_t i = 0; i < text.size();) {
      std::size_t width = valid_utf8_width(text, i);
      if (width == 0) return runtime_error("the payload is not valid UTF-8 at byte " + std::to_string(i));
      i += width;
    }
  } else {
    return runtime_error("payload format " + std::string(format) + " reads text: give the payload as str or bytes");
  }
  if (std::string_view(text).starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

Result<Value> parse_payload_format_with_options(Value payload, std::optional<std::string_view> format,
                                                const std::optional<Value>& options) {
  if (!format) return payload;
  std::string_view name = *format;
  auto one_of = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (n == name) return true;
    return false;
  };
  if (!one_of({"json", "application/json", "xml", "text/xml", "application/xml", "csv", "text/csv", "application/csv",
               "yaml", "yml", "text/yaml", "text/x-yaml", "application/yaml", "application/x-yaml", "md", "markdown",
               "text/markdown", "text/x-markdown"}))
    return unsupported("payload format " + std::string(name));
  const std::string text = KOLM_TRY(payload_text(payload, name));
  return run_engine([&]() -> Result<Value> {
    detail::ArenaScope arena;
    if (one_of({"json", "application/json"})) return read_json(text);
    if (one_of({"xml", "text/xml", "application/xml"})) return parse_xml_document(text);
    if (one_of({"csv", "text/csv", "application/csv"})) {
      CsvOptions csv;
      if (options && options->is_object()) {
        if (const Value* s = options->find("separator"); s != nullptr && !as_dataweave_string(*s).empty())
          csv.separator = as_dataweave_string(*s)[0];
        if (const Value* q = options->find("quote"); q != nullptr && !as_dataweave_string(*q).empty())
          csv.quote = as_dataweave_string(*q)[0];
      }
      csv.header = input_bool_option(options);
      return read_csv(text, csv);
    }
    if (one_of({"md", "markdown", "text/markdown", "text/x-markdown"}))
      return read_markdown_table(text, input_bool_option(options));
    return read_yaml(text);
  });
}

Result<Value> infer_type_descriptor(std::string_view script, const std::optional<Value>& payload,
                                    const std::optional<Value>& vars) {
  return run_engine([&] {
    return with_prepared(script, [&](const PreparedScript& prepared) -> Result<Value> {
      Value payload_type = payload ? KOLM_TRY(type_descriptor_from_value(*payload)) : type_any();
      Value vars_type = vars ? KOLM_TRY(type_descriptor_from_value(*vars)) : type_any();
      KOLM_CHECK(check_references(prepared.unresolved, Scope()));
      // The header is not evaluated: inference reads the body alone.
      return infer_expression_type(prepared.body, payload_type, vars_type);
    });
  });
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
