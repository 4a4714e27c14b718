#include "eval/evaluator.hpp"

#include <optional>
#include <string>
#include <vector>

#include "eval/functions.hpp"
#include "eval/text_memo.hpp"

namespace kolm {

namespace {

// The script's header, read once per prepared script.
const HeaderPlan& header_plan(std::string_view header, std::optional<std::shared_ptr<const HeaderPlan>>& local) {
  static const std::size_t slot = new_memo_slot();
  return *remember(slot, header, local, [&] { return plan_header(header); });
}

}  // namespace

Status evaluate_header_declarations(std::string_view header, const Value& payload, Scope& scope) {
  std::optional<std::shared_ptr<const HeaderPlan>> local;
  return evaluate_header(header_plan(header, local), payload, scope);
}

}  // namespace kolm
