#include "eval/evaluator.hpp"

#include <string>

#include "eval/functions.hpp"

namespace kolm {

// Declarations are evaluated in order, each seeing the ones before it; the
// first error stops the header and leaves the earlier bindings in place.
// Functions are sealed once the header is complete, so that their bodies see
// every declaration of it (later ones and each other included).
Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope) {
  bool declared_function = false;
  for (const std::string& declaration : split_header_declarations(header))
    KOLM_CHECK(evaluate_declaration(declaration, payload, scope, declared_function));
  if (declared_function) KOLM_CHECK(seal_function_definitions(scope));
  return {};
}

}  // namespace kolm
