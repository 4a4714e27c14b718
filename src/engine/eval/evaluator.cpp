#include "eval/evaluator.hpp"

#include <optional>
#include <string>
#include <vector>

#include "eval/functions.hpp"
#include "eval/text_memo.hpp"

namespace kolm {

namespace {

// The header's declarations, kept by the active memo so that function bodies
// are slices it remembers; a fresh split otherwise.
std::vector<std::string_view> header_declarations(std::string_view header, std::vector<std::string>& storage) {
  TextMemo* memo = active_text_memo();
  if (memo == nullptr || !memo->owns(header)) {
    storage = split_header_declarations(header);
    return {storage.begin(), storage.end()};
  }
  static const std::size_t slot = new_memo_slot();
  std::optional<std::vector<std::string_view>> local;
  return remember(slot, header, local, [&] {
    std::vector<std::string_view> kept;
    for (std::string& declaration : split_header_declarations(header)) kept.push_back(memo->keep(std::move(declaration)));
    return kept;
  });
}

}  // namespace

// Declarations are evaluated in order, each seeing the ones before it; the
// first error stops the header and leaves the earlier bindings in place.
// Functions are sealed once the header is complete, so that their bodies see
// every declaration of it (later ones and each other included).
Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope) {
  bool declared_function = false;
  std::vector<std::string> storage;
  for (std::string_view declaration : header_declarations(header, storage))
    KOLM_CHECK(evaluate_declaration(declaration, payload, scope, declared_function));
  if (declared_function) KOLM_CHECK(seal_function_definitions(scope));
  return {};
}

}  // namespace kolm
