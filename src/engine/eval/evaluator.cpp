#include "eval/evaluator.hpp"

#include <optional>
#include <string>
#include <vector>

#include "eval/functions.hpp"
#include "eval/text_memo.hpp"

namespace kolm {

namespace {

// The header's declarations: slices of it, remembered by the active memo.
const std::vector<std::string_view>& header_declarations(std::string_view header,
                                                  std::optional<std::vector<std::string_view>>& local) {
  static const std::size_t slot = new_memo_slot();
  return remember(slot, header, local, [&] { return split_header_declarations(header); });
}

}  // namespace

// Declarations are evaluated in order, each seeing the ones before it; the
// first error stops the header and leaves the earlier bindings in place.
// Functions are sealed once the header is complete, so that their bodies see
// every declaration of it (later ones and each other included).
Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope) {
  bool declared_function = false;
  std::optional<std::vector<std::string_view>> local;
  for (std::string_view declaration : header_declarations(header, local))
    KOLM_CHECK(evaluate_declaration(declaration, payload, scope, declared_function));
  if (declared_function) KOLM_CHECK(seal_function_definitions(scope));
  return {};
}

}  // namespace kolm
