#pragma once
// DwError: the engine's one error type. Every engine operation returns its
// result or one of these; nothing inside the engine throws.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kolm {

// OutOfMemory and Interrupted are not failures of the script: the binding
// raises them as MemoryError and the pending interrupt, and never retries.
// Unsupported is the engine's own limit; Runtime is a failure of the script
// on its data (a bad encoding, a malformed document), shown as its message.
enum class ErrorKind : unsigned char { Unsupported, InvalidJson, Parse, OutOfMemory, Interrupted, Runtime };

struct DwError {
  ErrorKind kind;
  std::string message;
  // unknown_expression: raised because no expression form matched the text,
  // which is how an unresolved name shows up.
  bool unknown_expression = false;
  // Runtime failures: what failed, as `try` reports it ("UserException",
  // "KeyNotFoundException", ...).
  const char* category = nullptr;
  // Where it arose: `at` points into the text being evaluated and means
  // something only while that script is prepared; the entry point turns it
  // into `offset`, a byte offset into the script as given.
  const char* at = nullptr;
  std::optional<std::size_t> offset;

  // display() is the variant's fixed prefix plus the message, a long one
  // shortened (see shortened()); the binding matches on these prefixes.
  std::string display() const;
};

// shortened(text): text, or its first 160 and last 40 bytes around a note of
// how many were left out, when it is much longer than that.
std::string shortened(std::string_view text);

inline constexpr std::string_view kUnsupportedPrefix =
    "Vell evaluator does not yet support this DataWeave feature: ";
inline constexpr std::string_view kInvalidJsonPrefix = "Invalid JSON value: ";
inline constexpr std::string_view kParsePrefix = "DataWeave parse error: ";
inline constexpr std::string_view kOutOfMemoryPrefix = "out of memory: ";
inline constexpr std::string_view kInterruptedPrefix = "interrupted: ";

inline DwError unsupported(std::string message) { return {ErrorKind::Unsupported, std::move(message)}; }
inline DwError invalid_json(std::string message) { return {ErrorKind::InvalidJson, std::move(message)}; }
inline DwError parse_error(std::string message) { return {ErrorKind::Parse, std::move(message)}; }
inline DwError out_of_memory(std::string message) { return {ErrorKind::OutOfMemory, std::move(message)}; }
inline DwError runtime_error(std::string message, const char* category = "RuntimeException") {
  DwError e{ErrorKind::Runtime, std::move(message)};
  e.category = category;
  return e;
}
// coercion_error: a value that cannot become the type asked for.
inline DwError coercion_error(std::string message) { return runtime_error(std::move(message), "TypeCoercionException"); }
inline DwError interrupted() { return {ErrorKind::Interrupted, "evaluation stopped by a signal"}; }
inline DwError unknown_expression(std::string text) { return {ErrorKind::Unsupported, std::move(text), true}; }

}  // namespace kolm
