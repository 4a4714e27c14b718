// try and fail: a failure as a value, and a failure raised by the script.
#include "builtins/registry.hpp"
#include "builtins/strings.hpp"
#include "eval/patterns.hpp"

namespace kolm {
namespace {

Result<Value> fn_try(const CallContext& ctx) { return evaluate_try(ctx.args[0], ctx.payload, ctx.scope); }

// fail("x") is the script's own failure, which try catches; never an
// engine limitation.
Result<Value> fn_fail(const CallContext& ctx) {
  Value message = KOLM_TRY(evaluate_arg(ctx, 0));
  return runtime_error(KOLM_TRY(as_string(message)), "UserException");
}

constexpr BuiltinEntry kRuntime[] = {
    {"try", 1, 1, fn_try},
    {"dw::Runtime::try", 1, 1, fn_try},
    {"fail", 1, 1, fn_fail},
    {"dw::Runtime::fail", 1, 1, fn_fail},
};

}  // namespace

std::span<const BuiltinEntry> runtime_builtins() { return kRuntime; }

}  // namespace kolm
