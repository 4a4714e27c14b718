/*
 * Evaluates the two-argument numeric built-ins pow and mod: both operands are read as doubles and
 * the result is wrapped with number_result. Any other name gives an unsupported error.
 */
#include "eval/builtins_inline.hpp"

#include <cmath>
#include <string>

#include "eval/operators.hpp"
#include "value/numbers.hpp"

namespace kolm {

Result<Value> evaluate_binary_builtin(std::string_view name, const Value& left, const Value& right) {
  if (name == "pow") {
    double x = KOLM_TRY(number_value(left));
    double y = KOLM_TRY(number_value(right));
    return number_result(std::pow(x, y));
  }
  if (name == "mod") {
    double x = KOLM_TRY(number_value(left));
    double y = KOLM_TRY(number_value(right));
    double r = std::fmod(x, y);
    if (std::isfinite(r)) {
      // Remainders like 5.1 mod 1 carry binary noise; snap to 12 decimals.
      double snapped = std::round(r * 1e12) / 1e12;
      // The rounded value is used only when it moves r by less than 1e-12. For example, fmod(5.1,
      // 1) is about 0.0999999999999996, and it becomes 0.1.
      if (std::fabs(snapped - r) < 1e-12) r = snapped;
    }
    return number_result(r);
  }
  return unsupported("function " + std::string(name));
}

}  // namespace kolm
