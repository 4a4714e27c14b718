#pragma once
// A lambda body compiled from its syntax tree for the collection functions.
//
// The general evaluator runs a body per element through a fresh scope and a
// walk over its nodes: a name is a scope lookup, every step checks the stack,
// polls and places errors. A body made only of the forms below is compiled
// once into a small tree whose names are resolved to the parameters of the
// lambdas around it, and whose operators and pure built-ins are the very
// value functions the evaluator calls:
//   literals, parameter paths (`o.customer.name`, `$.a`, `$$`), paths on
//   names the scope around the lambda binds (`vars.rate`), payload paths, `not`/`!`, `and`, `or`, `if`/`else`, `default`, comparison
//   chains, chains of `+ - ++ --` (not starting with `--`) and of `* /`,
//   calls of pure built-ins of values (`upper`, `sum`, `sizeOf`, `contains`,
//   ...), object literals with plain or computed keys and conditional
//   entries, array literals, and `map`/`filter` with a lambda compiled the
//   same way.
// Evaluating gives the body's value or nothing; nothing (an error, a key
// repeated, a string where a filter wants an array, a stop request) sends
// the element to the general path, which then gives the same value or the
// error in its place. Evaluation has no side effects, so trying first costs
// nothing but the time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/scope.hpp"
#include "value/value.hpp"

namespace kolm {

struct ParsedLambda;
enum class LambdaFamily : std::uint8_t;

// LambdaFrame: the values one lambda level is called with ($, $$, $$$ and
// the parameters in the same order). A slot may be given as a position
// only (`lazy_index`), made into a number when the body reads it.
struct LambdaFrame {
  const Value* slots[3] = {nullptr, nullptr, nullptr};
  int lazy_index = -1;  // the slot that holds `index`, made on reading
  std::size_t index = 0;
  const LambdaFrame* outer = nullptr;
  const Value* outer_values = nullptr;  // bind_outer's values, shared by every level
};

class CompiledBody {
 public:
  struct Expr;

  // compile(lambda, family): nothing when the body has a form the compiler
  // does not take or has no node in the script.
  static std::shared_ptr<const CompiledBody> compile(const ParsedLambda& lambda, LambdaFamily family);
  ~CompiledBody();

  // evaluate(frame, payload): the body's value, or nothing for the general path.
  std::optional<Value> evaluate(const LambdaFrame& frame, const Value& payload) const;

  // evaluate_entry(frame, payload, key, value): for a body that is an object
  // literal of one entry without a condition (single_entry()), that entry,
  // without making the object; false for the general path.
  bool single_entry() const;
  bool evaluate_entry(const LambdaFrame& frame, const Value& payload, std::string& key, Value& value) const;

  LambdaFamily family() const { return family_; }
  // allowed_in(scope): the built-ins the body calls mean the built-ins there
  // (no binding or import alias takes their names).
  bool allowed_in(const Scope& scope) const;
  // bind_outer(scope, values): the values of the names the body reads from
  // the scope around the lambda (not its parameters), in the order
  // LambdaFrame::outer_values takes them; false when one is not bound.
  bool bind_outer(const Scope& scope, std::vector<Value>& values) const;

 private:
  CompiledBody() = default;
  std::unique_ptr<Expr> root_;
  std::vector<std::string_view> builtins_;
  std::vector<std::string_view> outer_;  // names read from the scope around the lambda
  LambdaFamily family_{};
};

}  // namespace kolm
