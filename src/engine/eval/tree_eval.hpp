#pragma once
// The evaluator over a compiled program (eval/program.hpp). Values of names
// live in frames of slots; a lambda or function value holds its code and the
// frame it was made in. Built-ins of values are called with evaluated
// arguments; the collection functions that take a function are run here,
// all through one call of function values. What it does not run yet fails
// with Unsupported "... is not in the tree evaluator yet".
#include <string_view>

#include "core/result.hpp"
#include "eval/program.hpp"
#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

inline constexpr std::string_view kNotInTreeEvaluator = "is not in the tree evaluator yet";

// evaluate_program(program, payload, caller): the body's value; `vars` and
// the names the program leaves to the caller are read from caller.
Result<Value> evaluate_program(const Program& program, const Value& payload, const Scope& caller);

// tree_runs(program): every construct of the program is one this evaluator
// runs (what a run's data decides may still fail as not here yet).
bool tree_runs(const Program& program);

// evaluate_script_tree(script, payload, caller): parsed, compiled, evaluated.
Result<Value> evaluate_script_tree(std::string_view script, const Value& payload, const Scope& caller);

}  // namespace kolm
