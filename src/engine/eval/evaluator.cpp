/*
 * Binds a script header's declarations into a scope by first planning the header text, then
 * evaluating that plan against the payload.
 */
#include "eval/evaluator.hpp"

#include <optional>
#include <string>
#include <vector>

#include "eval/functions.hpp"
#include "eval/text_memo.hpp"

namespace kolm {

Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope) {
  return evaluate_header(*plan_header(header), payload, scope);
}

}  // namespace kolm
