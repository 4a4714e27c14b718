#pragma once
// Text forms of values: the compact JSON display, the DataWeave string form,
// and the canonical text used as a grouping and sorting key.
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "value/value.hpp"

namespace kolm {

// one_of("yml", kYamlNames): whether name is one of names.
template <std::size_t N>
bool one_of(std::string_view name, const std::string_view (&names)[N]) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

// write_json_string(out, s): s as a JSON string literal, control characters
// escaped; non-ASCII written as is, or as \u escapes with ensure_ascii.
void write_json_string(std::string& out, std::string_view s, bool ensure_ascii = false);

// append_code_point_escape(out, c): c as \uXXXX, or a surrogate pair of them.
void append_code_point_escape(std::string& out, char32_t c);

// write_compact_json(out, v) / compact_json(v): the display of a value, with
// no blanks and objects in insertion order; markers are written as objects.
void write_compact_json(std::string& out, const Value& value);
std::string compact_json(const Value& value);

// as_dataweave_string(v): null -> "", "a" -> a, [1,"a"] -> [1,"a"].
std::string as_dataweave_string(const Value& value);

// stable_marker(v): equal for equal values whatever their key order:
// {"b": 1, "a": [true, "x"]} -> {a:[true,"x"],b:1}.
std::string stable_marker(const Value& value);

// equality_key(v): as stable_marker, with keys quoted, so that texts are
// equal exactly for equal values ({"a:1,b": 2} and {"a": 1, "b": 2} differ).
std::string equality_key(const Value& value);

// diagnostic_text(v): a short display of a value for error messages.
std::string diagnostic_text(const Value& value);

// diagnostic_list(values): each one's diagnostic_text, joined by ", " (a
// call's arguments in a message).
std::string diagnostic_list(std::span<const Value> values);

// kTypeMismatch: the category of a value of the wrong type for a function,
// an operator or a writer; `try` reports it as the error's kind.
inline constexpr const char* kTypeMismatch = "TypeMismatchException";

// type_mismatch(what, expected, got): what was given a value of the wrong
// type: "sum expects a Number, got Null (null)" ("expected a Number, got
// ..." without what). A fault of the data, so `try` catches it.
DwError type_mismatch(std::string_view what, std::string_view expected, const Value& got);

}  // namespace kolm
