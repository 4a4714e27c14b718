#pragma once
// Name resolution over the syntax tree: every name a script uses must be
// bound by the script (declarations, parameters, case bindings, do and using
// blocks, imports), be a built-in, or be one of the names the caller gives a
// run (`payload`, `vars`, the inputs of a nested run). Found before the
// script runs, so a misspelt name in a branch never taken is reported too.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "syntax/ast.hpp"
#include "value/scope.hpp"

namespace kolm {

struct Unresolved {
  enum class Kind : std::uint8_t { Value, Type, Namespace };
  Kind kind = Kind::Value;
  std::string name;
  std::uint32_t offset = 0;  // where the name stands in the script
};

// unresolved_references(tree): the names nothing in the script binds and no
// built-in has, in the order they appear.
std::vector<Unresolved> unresolved_references(const SyntaxTree& tree);

// check_references(unresolved, scope): the first of them the caller's scope
// does not bind either, as the ParseError "Unable to resolve reference of
// `name`" placed where it stands.
Status check_references(const std::vector<Unresolved>& unresolved, const Scope& scope);

}  // namespace kolm
