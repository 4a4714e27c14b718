#pragma once
// How the evaluator reads an expression, for code that looks at a script
// without running it (type inference). The answer is the evaluator's own
// decision, remembered with the prepared script, so the two never disagree
// on precedence or on where an operand ends.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "eval/literals.hpp"
#include "eval/selectors.hpp"
#include "syntax/scanning.hpp"
#include "value/value.hpp"

namespace kolm {

struct ExpressionForm {
  enum class Kind : std::uint8_t {
    Error,        // error: what evaluating the text would fail with
    Literal,      // literal: a constant
    Template,     // a string with interpolation
    Not,          // a: the operand of `not` or `!`
    Or,           // terms
    And,          // terms
    Default,      // terms: a default b default ...
    Additive,     // chain: a op b op c ..., with op one of + - ++ --
    Object,       // the whole text is an object literal
    Array,        // the whole text is an array literal
    Index,        // a[b]; range: b reads as `from to to`
    Postfix,      // a: base, b: the selector path after it
    PayloadPath,  // `payload` and a selector path
    Name,         // local: a name and a selector path on it
    If,           // a: condition, b: then, c: else
    Call,         // call: a named function and its argument texts
    Other,        // any other form
  };
  Kind kind = Kind::Other;
  std::string_view text;  // trimmed, without wrapping parentheses
  std::string_view a, b, c;
  bool range = false;
  Value literal;
  std::optional<DwError> error;
  std::vector<std::string_view> terms;
  std::vector<OperatorSplit> chain;
  std::optional<LocalPath> local;
  std::optional<CallParts> call;
};

// expression_form("payload.a default 0") -> Default with terms "payload.a", "0".
ExpressionForm expression_form(std::string_view text);

}  // namespace kolm
