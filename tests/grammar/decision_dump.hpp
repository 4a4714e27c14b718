#pragma once
// The tree that the text dispatcher decides for a script, printed in the
// grouping dump (syntax/tree_dump.hpp describes the format), so the parser
// can be held to today's grammar script by script.
#include <string>
#include <string_view>

namespace kolm {

// dump_decisions("a + b * c") -> "(script (+ (name a) (* (name b) (name c))))".
// Every operand is decided as evaluation would decide it, branches never
// taken included; a text that does not read prints as (error "...").
std::string dump_decisions(std::string_view script);

}  // namespace kolm
