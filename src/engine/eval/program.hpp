#pragma once
// A syntax tree compiled for the tree evaluator: every name read once into
// where its value lives, so nothing looks a name or a text up while running.
//
// Frames: each function (a lambda, a declared function, an implicit `$`
// lambda, and the script itself) runs in a frame of slots: its parameters
// first, then every name its body binds (do and header vars, using
// bindings, match and update case bindings). A name is a slot `depth` frames out from
// the one it is read in (each frame keeps the frame its function was made
// in). Declared functions are groups of overloads, found the same way:
// the group, and how many frames out the frame they were declared in is.
// Anything else is a built-in, payload, vars, or a name the caller gives.
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "builtins/registry.hpp"
#include "eval/resolution.hpp"
#include "eval/selectors.hpp"
#include "syntax/ast.hpp"

namespace kolm {

enum class RefKind : std::uint8_t { None, Slot, Functions, Builtin, Payload, Vars, Caller, TypeValue, Unbound };

struct Ref {
  RefKind kind = RefKind::None;
  std::uint16_t depth = 0;  // Slot, Functions: frames out from the reading one
  std::uint32_t index = 0;  // Slot: the slot; Functions: the group
  std::string_view name;    // Builtin, Caller: the name looked up (an import's own name)
};

// Function: the code of a lambda, a declared function, an implicit lambda
// (an argument reading `$`: parameters $, $$, $$$) or the script.
struct Function {
  const Node* node = nullptr;
  std::vector<const Node*> params;  // Param nodes; empty for an implicit lambda and the script
  const Node* body = nullptr;
  std::uint32_t arity = 0;          // slots the arguments fill
  std::uint32_t required = 0;       // parameters without a default
  std::uint32_t frame_size = 0;
  std::string_view name;            // a declared function's
  bool typed = false;               // a parameter has a type
  bool implicit = false;            // an implicit lambda (or the script): takes any arguments
};

// CallForm: a built-in call the evaluator runs without the value its
// argument would make: `sum(xs map f)` sums as it maps; `sizeOf(a to b)`
// counts the range. VarOrBuiltin: a var named like a built-in, called: the
// var's function, or the built-in when the var holds none.
enum class CallForm : std::uint8_t { Plain, SumOfMap, SizeOfRange, VarOrBuiltin };

// NodeInfo: what compiling found for one node, by the node's id.
struct NodeInfo {
  Ref ref;                     // a Name's
  std::int32_t constant = -1;  // the folded value, an index into constants
  std::int32_t function = -1;  // a Lambda, Fun or implicit-lambda argument: its Function
  std::uint32_t slot = 0;      // Var, Param, Binding, Case with a name: where its value goes;
                               // a Select: its step, an index into steps
  bool plain_step = false;     // a Select whose step plain_field_steps accepts
  bool inner_step = false;     // a selector whose result another selector reads
  bool takes_left = false;     // a `+`, `-` or `++` in a body's tail whose left operand is the
                               // body's own parameter, read nowhere after: taken from its slot
  std::int32_t step = -1;      // a PathPiece of an update case: its step, an index into steps
  const BuiltinEntry* row = nullptr;  // a Call of a built-in: the row taking that many arguments
  CallForm form = CallForm::Plain;    // a Call of a built-in: how it runs
  std::int32_t path = -1;      // a Select ending a run of plain field steps from a name: into paths
};

// FieldPath: `o.a.b` read as one walk: the name it starts from and its steps.
struct FieldPath {
  const Node* root = nullptr;
  std::vector<PathSegment> steps;
};

struct Program {
  SyntaxTree tree;
  std::vector<NodeInfo> info;                       // by node id
  std::vector<Function> functions;                  // [0]: the script
  std::vector<std::vector<std::uint32_t>> groups;   // overloads of a declared name, by function index
  std::vector<Value> constants;
  std::vector<PathSegment> steps;                   // the step of each Select, read once
  std::vector<FieldPath> paths;                     // runs of plain field steps, by NodeInfo::path
  std::vector<Unresolved> unresolved;               // names the caller's scope must bind
  // The values of type functions of types written out, by call node id,
  // read at the first run. A program is run by the thread that made it.
  mutable std::unordered_map<std::uint32_t, Value> type_values;

  explicit Program(SyntaxTree t) : tree(std::move(t)) {}
  const NodeInfo& at(const Node* n) const { return info[n->id]; }
};

// compile_program(tree): the tree resolved; the program owns the tree.
// Names nothing binds (the caller must) stay Caller references.
Result<std::shared_ptr<const Program>> compile_program(SyntaxTree tree);

// implicit_lambda_position(name, i): argument i of the built-in `name` is a
// function, so an argument reading `$` there is a lambda of it.
bool implicit_lambda_position(std::string_view name, std::size_t i);

// binary_operation(op, l, r): the value of an operator on two values, for
// the operators whose operands are both always evaluated.
Result<Value> binary_operation(Op op, const Value& left, const Value& right);

// unary_operation(op, v): `not`, `!`, `-`.
Result<Value> unary_operation(UnaryOp op, const Value& value);

}  // namespace kolm
