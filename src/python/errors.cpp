#include "errors.hpp"

#include "core/utf8.hpp"
#include "syntax/keywords.hpp"
#include "syntax/text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace kolm::py {
namespace {

// Words that may stand between "}" and "{" in valid code; a failure in such a
// script is not about an unresolved reference.
bool is_keyword(std::string_view word) {
  for (auto k : kReservedWords)
    if (k == word) return true;
  for (auto k : kCollectionKeywords)
    if (k == word) return true;
  for (auto k : kInfixFunctionNames)
    if (k == word) return true;
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string location(std::string_view script, std::size_t pos) {
  auto [line, column] = line_and_column(script, pos);
  return "(line: " + std::to_string(line) + ", column: " + std::to_string(column) + ")";
}

// Where a parse error is reported: where the engine failed, when it knows;
// else after the first ",," (the commonest slip), else after the end.
std::string parse_error_message(const std::string& text, const DwError& error, std::string_view script) {
  std::size_t pos = script.size();
  if (error.offset) {
    pos = *error.offset;
  } else if (auto commas = script.find(",,"); commas != std::string_view::npos) {
    pos = commas + 1;
  }
  return text + " " + location(script, pos);
}

// reference_in_line(line, from): "} word {" in the line, the first "}" at or
// after byte `from`: the word and its byte position in the line.
std::optional<std::pair<std::string_view, std::size_t>> reference_in_line(std::string_view line, std::size_t from) {
  auto brace = line.find('}', from);
  if (brace == std::string_view::npos) return std::nullopt;
  std::size_t i = brace + 1;
  while (i < line.size() && is_blank(line[i])) ++i;
  std::size_t word_start = i;
  while (i < line.size() && is_word(line[i])) ++i;
  std::string_view word = line.substr(word_start, i - word_start);
  while (i < line.size() && is_blank(line[i])) ++i;
  if (word.empty() || i >= line.size() || line[i] != '{' || is_keyword(word)) return std::nullopt;
  return std::make_pair(word, word_start);
}

// line_around(line, column): the line, or about 200 bytes of it around the
// column when it is longer (a script may be one long line).
std::string line_around(std::string_view line, std::size_t column) {
  constexpr std::size_t kWidth = 200;
  if (line.size() <= kWidth) return std::string(line);
  std::size_t from = column > kWidth / 2 ? column - kWidth / 2 : 0;
  from = std::min(from, line.size() - kWidth);
  std::size_t begin = utf8_char_start(line, from);
  std::size_t end = utf8_char_start(line, from + kWidth);
  return (begin > 0 ? "..." : "") + std::string(line.substr(begin, end - begin)) + (end < line.size() ? "..." : "");
}

std::string reference_message(std::string_view word, std::size_t number, std::string_view line, std::size_t column) {
  return "Unable to resolve reference of `" + shortened(word) + "`.\n\n" + std::to_string(number) + "| " +
         line_around(line, column) + "\n\nLocation:\nmain (line: " + std::to_string(number) + ", column: " +
         std::to_string(column) + ")";
}

// unresolved_reference_message: "} word {" names the word the engine could
// not resolve: on the line where the failing expression starts, from there
// on, when the engine says where; else on the first line that has it.
std::optional<std::string> unresolved_reference_message(std::string_view script, std::optional<std::size_t> offset) {
  std::size_t start = 0;
  std::size_t number = 1;
  while (start <= script.size()) {
    std::size_t nl = script.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? script.size() : nl;
    std::string_view line = script.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (offset && *offset >= start && *offset <= end) {
      if (auto found = reference_in_line(line, *offset - start))
        return reference_message(found->first, number, line, found->second + 1);
      return unresolved_reference_message(script, std::nullopt);
    }
    if (!offset) {
      if (auto found = reference_in_line(line, 0)) return reference_message(found->first, number, line, found->second + 1);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    ++number;
  }
  return std::nullopt;
}

}  // namespace

namespace {

PyRef instance(const char* module, const char* name, std::string_view message) {
  PyRef cls = import_attr(module, name);
  if (!cls) return {};
  PyRef text = to_py_str(message);
  if (!text) return {};
  return PyRef::steal(PyObject_CallOneArg(cls.get(), text.get()));
}

}  // namespace

PyRef dataweave_evaluation_error(std::string_view message) {
  return instance("kolm._python_runtime", "DataWeaveEvaluationError", message);
}

PyRef unsupported_feature_error(std::string_view message) {
  PyRef exc = instance("kolm._python_runtime", "UnsupportedFeatureError", message);
  if (exc) return exc;
  // Only a broken installation lacks the class; the caller still gets the
  // builtin every caller of older versions catches.
  PyErr_Clear();
  PyRef text = to_py_str(message);
  if (!text) return {};
  return PyRef::steal(PyObject_CallOneArg(PyExc_NotImplementedError, text.get()));
}

PyObject* raise_unsupported_feature(std::string_view message) {
  PyRef exc = unsupported_feature_error(message);
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return nullptr;
}

PyRef vell_core_error(const DwError& error, std::string_view script) {
  std::string text = error.display();
  if (error.kind == ErrorKind::Parse) {
    std::string message = parse_error_message(text, error, script);
    PyRef cls = import_attr("kolm.parser", "ParseError");
    PyRef py_message = to_py_str(message);
    PyRef exc;
    if (cls && py_message) exc = PyRef::steal(PyObject_CallOneArg(cls.get(), py_message.get()));
    if (exc) return exc;
    PyErr_Clear();
    PyRef fallback_text = to_py_str(text);
    return PyRef::steal(PyObject_CallOneArg(PyExc_ValueError, fallback_text.get()));
  }
  std::string message = text;
  // The '+' wording only where the failure is a '+' of the script (or
  // nowhere known): toNumber("abc") keeps its own message.
  bool at_plus = !error.offset || (*error.offset < script.size() && script[*error.offset] == '+');
  if (at_plus && (text.find("expected number, got") != std::string::npos ||
                  (text.find("cannot coerce string") != std::string::npos && text.find("to Number") != std::string::npos))) {
    message =
        "You called the function '+' with these arguments, but it expects one of these combinations:\n"
        "(Number, Number)\n\nLocation:\nmain " +
        (error.offset ? location(script, *error.offset) : std::string("(line: 1, column: 1)"));
  } else if (error.unknown_expression) {
    if (auto rewritten = unresolved_reference_message(script, error.offset)) message = std::move(*rewritten);
  }
  // The engine's own limits are unsupported features; an unresolved name is
  // the script's failure.
  bool feature = error.kind == ErrorKind::Unsupported && !error.unknown_expression;
  PyRef exc = feature ? unsupported_feature_error(message) : dataweave_evaluation_error(message);
  if (exc) return exc;
  PyErr_Clear();
  PyRef fallback_text = to_py_str(message);
  return PyRef::steal(PyObject_CallOneArg(PyExc_NotImplementedError, fallback_text.get()));
}

}  // namespace kolm::py
