#include "errors.hpp"

#include "core/utf8.hpp"
#include "syntax/text.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace kolm::py {
namespace {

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

// reference_message(message, script, offset): a name nothing binds, shown
// with the line it stands on: "Unable to resolve reference of `foo`.",
// the line, and where.
std::string reference_message(std::string_view message, std::string_view script, std::size_t offset) {
  auto [number, column] = line_and_column(script, offset);
  std::size_t start = script.rfind('\n', offset == 0 ? 0 : offset - 1);
  start = start == std::string_view::npos || offset == 0 ? 0 : start + 1;
  std::size_t end = script.find('\n', start);
  std::string_view line = script.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(message) + ".\n\n" + std::to_string(number) + "| " + line_around(line, column) +
         "\n\nLocation:\nmain (line: " + std::to_string(number) + ", column: " + std::to_string(column) + ")";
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
    constexpr std::string_view kUnresolved = "Unable to resolve reference of ";
    std::string message = error.offset && error.message.starts_with(kUnresolved)
                              ? reference_message(error.message, script, *error.offset)
                              : parse_error_message(text, error, script);
    PyRef cls = import_attr("kolm.parser", "ParseError");
    PyRef py_message = to_py_str(message);
    PyRef exc;
    if (cls && py_message) exc = PyRef::steal(PyObject_CallOneArg(cls.get(), py_message.get()));
    if (exc) return exc;
    PyErr_Clear();
    PyRef fallback_text = to_py_str(text);
    if (!fallback_text) return {};  // the conversion's error is set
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
  }
  // A failure of the script on its data says where in the script it came.
  if (error.kind == ErrorKind::Runtime && error.offset && message.find("\n\nLocation:\n") == std::string::npos)
    message += "\n\nLocation:\nmain " + location(script, *error.offset);
  // The engine's own limits are unsupported features; an unresolved name is
  // the script's failure.
  bool feature = error.kind == ErrorKind::Unsupported && !error.unknown_expression;
  PyRef exc = feature ? unsupported_feature_error(message) : dataweave_evaluation_error(message);
  if (exc) return exc;
  PyErr_Clear();
  PyRef fallback_text = to_py_str(message);
  if (!fallback_text) return {};  // the conversion's error is set
  return PyRef::steal(PyObject_CallOneArg(PyExc_NotImplementedError, fallback_text.get()));
}

}  // namespace kolm::py
