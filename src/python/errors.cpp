#include "errors.hpp"

#include "syntax/keywords.hpp"

#include <optional>
#include <string>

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

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string parse_error_message(const std::string& text, std::string_view script) {
  auto commas = script.find(",,");
  std::size_t pos = commas == std::string_view::npos ? script.size() : commas + 1;
  std::string_view before = script.substr(0, pos);
  std::size_t line = 1;
  for (char c : before)
    if (c == '\n') ++line;
  auto nl = before.rfind('\n');
  std::string_view line_start = nl == std::string_view::npos ? before : before.substr(nl + 1);
  std::size_t column = 1 + count_chars(line_start);
  return text + " (line: " + std::to_string(line) + ", column: " + std::to_string(column) + ")";
}

// unresolved_reference_message: "} word {" on a line names the word the
// engine could not resolve.
std::optional<std::string> unresolved_reference_message(std::string_view script) {
  std::size_t start = 0;
  std::size_t number = 1;
  while (start <= script.size()) {
    std::size_t nl = script.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? script.size() : nl;
    std::string_view line = script.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto brace = line.find('}');
    if (brace != std::string_view::npos) {
      std::size_t i = brace + 1;
      while (i < line.size() && is_blank(line[i])) ++i;
      std::size_t word_start = i;
      while (i < line.size() && is_word(line[i])) ++i;
      std::string_view word = line.substr(word_start, i - word_start);
      while (i < line.size() && is_blank(line[i])) ++i;
      if (!word.empty() && i < line.size() && line[i] == '{' && !is_keyword(word)) {
        return "Unable to resolve reference of `" + std::string(word) + "`.\n\n" + std::to_string(number) +
               "| " + std::string(line) + "\n\nLocation:\nmain (line: " + std::to_string(number) +
               ", column: " + std::to_string(word_start + 1) + ")";
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    ++number;
  }
  return std::nullopt;
}

}  // namespace

PyRef dataweave_evaluation_error(std::string_view message) {
  PyRef cls = import_attr("kolm._python_runtime", "DataWeaveEvaluationError");
  if (!cls) return {};
  PyRef text = to_py_str(message);
  if (!text) return {};
  return PyRef::steal(PyObject_CallOneArg(cls.get(), text.get()));
}

PyRef vell_core_error(const DwError& error, std::string_view script) {
  std::string text = error.display();
  if (error.kind == ErrorKind::Parse) {
    std::string message = parse_error_message(text, script);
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
  if (text.find("expected number, got") != std::string::npos ||
      (text.find("cannot coerce string") != std::string::npos && text.find("to Number") != std::string::npos)) {
    message =
        "You called the function '+' with these arguments, but it expects one of these combinations:\n"
        "(Number, Number)\n\nLocation:\nmain (line: 1, column: 1)";
  } else if (error.unknown_expression) {
    if (auto rewritten = unresolved_reference_message(script)) message = std::move(*rewritten);
  }
  PyRef exc = dataweave_evaluation_error(message);
  if (exc) return exc;
  PyErr_Clear();
  PyRef fallback_text = to_py_str(message);
  return PyRef::steal(PyObject_CallOneArg(PyExc_NotImplementedError, fallback_text.get()));
}

}  // namespace kolm::py
