#pragma once
// Literals, string templates, call syntax and object keys.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "eval/evaluator.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

// parse_literal("1.50") -> the number 1.50; "/a+/" -> the regex /a+/;
// "|2020-01-01|" -> "2020-01-01"; "abc" -> nothing. Text must be trimmed.
std::optional<Value> parse_literal(std::string_view text);

// string_literal_inner("'ab'") -> ('\'', "ab"); unbalanced quotes fail.
Result<std::optional<std::pair<char, std::string_view>>> string_literal_inner(std::string_view text);

// parse_string_literal("\"a\\nb\"") -> "a<LF>b", without templates.
// Escapes: \" \' \` \\ \/ \b \f \n \r \t \$ and \uXXXX, where a surrogate
// pair joins into one code point; a lone surrogate or a \u without four hex
// digits is a parse error; any other escape keeps its backslash ("\d" -> \d).
Result<std::optional<std::string>> parse_string_literal(std::string_view text);

// TextEncoder: what an interpolated value's text becomes in the string
// (compose percent-encodes it); nullptr keeps it as it is.
using TextEncoder = std::string (*)(std::string_view);

// evaluate_string_literal_scoped("\"Hi $name\"", ...) -> "Hi Ann" when the
// scope binds name; nothing when the text is not quoted.
Result<std::optional<Value>> evaluate_string_literal_scoped(std::string_view text, const Value& payload,
                                                            const Scope& scope, TextEncoder encode = nullptr);

// TemplatePlan: a string literal as its text reads (decoded text, template
// code, each `$` and what may follow it), kept by the string's node.
struct TemplatePlan;

// plan_template("\"Hi $(name)\""): the plan; evaluate_template(plan, ...):
// the string, or nothing when the text was not quoted.
std::shared_ptr<const TemplatePlan> plan_template(std::string_view text);
Result<std::optional<Value>> evaluate_template(const TemplatePlan& plan, const Value& payload, const Scope& scope,
                                               TextEncoder encode = nullptr);

// TemplateShape: a template's pieces as its text reads them (for the tree
// dump): decoded text, `$(code)`, `$name`, another `$`, or an error; stepwise
// when the pieces depend on the bindings.
struct TemplateShape {
  struct Piece {
    enum class Kind : std::uint8_t { Text, Code, Name, Dollar, Error };
    Kind kind;
    std::string text;  // Text: the characters; Code: the code; Name: the name; Error: the message
    int dollars_after = 0;  // Dollar: `$` characters right after it
    bool last = false;      // Dollar: the string's last character
  };
  bool literal = false;
  bool stepwise = false;
  std::vector<Piece> pieces;
};
TemplateShape template_shape(const TemplatePlan& plan);

// TemplatePart: a piece of a template that reads no binding by itself: a
// text (node null), or `$(code)` whose value is written in as a string.
struct TemplatePart {
  std::string_view text;
  std::string_view code;
  NodeLink* node = nullptr;  // the code's link
};

// simple_template_parts(plan): the pieces of a quoted template made of texts
// and `$(code)` alone; nothing for any other (a `$name` piece, an error, one
// read step by step).
std::optional<std::vector<TemplatePart>> simple_template_parts(const TemplatePlan& plan);

struct CallParts {
  std::string_view name;
  std::vector<std::string_view> args;
};

// parse_call_args("f(a, , b)") -> name "f", args {"a", "", "b"}.
std::optional<CallParts> parse_call_args(std::string_view text);

// AppliedCall: a call of the function an expression gives: add(1)(2) is
// {"add(1)", {"2"}}, ((x) -> x + 1)(2) is {"((x) -> x + 1)", {"2"}}.
struct AppliedCall {
  std::string_view callee;
  std::vector<std::string_view> args;
};

// parse_applied_call(text): the callee and arguments, when the callee is a
// call or a parenthesised expression.
std::optional<AppliedCall> parse_applied_call(std::string_view text);

// KeyPlan: an object key as its text reads, with the node of a `(expr)`
// key once evaluated.
struct KeyPlan {
  std::string_view text;
  std::string_view code;                            // `(expr)`: expr
  std::shared_ptr<const TemplatePlan> quoted;       // a quoted key
  mutable NodeLink node = nullptr;
};

// plan_object_key("name @(id: 1)"); evaluate_object_key(plan, ...): "name";
// "(upper(\"a\"))" gives "A".
KeyPlan plan_object_key(std::string_view key);
Result<std::string> evaluate_object_key(const KeyPlan& key, const Value& payload, const Scope& scope);

}  // namespace kolm
