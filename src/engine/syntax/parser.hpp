#pragma once
// The parser: a script's tokens (lexed once, template code included) read
// into a SyntaxTree. Binary operators are read by precedence climbing over
// one table; its levels, loosest first, are the order in which the text
// evaluator tries its forms:
//
//   match {cases}  default  orElse/orElseTry  `k: v` entries  update
//   ++/-- around a collection call  infix calls (xs map f, s startsWith "x")
//   mask  replace..with  or  and  !  as  to  matches  mod  pow  >> <<  is
//   == != < > <= >=  ++ -- + -  * /  unary -
//
// with `not`, `if ... else` and `using` reaching as far right as the
// operators around them allow, and a lambda's body as far right as it can.
// Every syntax error is a ParseError whose offset is the byte it was found
// at; nesting deeper than kMaxParseDepth is one too.
#include <string_view>

#include "core/result.hpp"
#include "syntax/ast.hpp"

namespace kolm {

inline constexpr int kMaxParseDepth = 4000;

Result<SyntaxTree> parse_script(std::string_view script);

}  // namespace kolm
