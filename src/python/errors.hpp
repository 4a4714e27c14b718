#pragma once
// Engine errors become the package's own Python exceptions.
#include <string_view>

#include "core/error.hpp"
#include "pyref.hpp"

namespace kolm::py {

// vell_core_error(error, script): ParseError with a line and column for
// parse errors, DataWeaveEvaluationError for the rest; never fails.
PyRef vell_core_error(const DwError& error, std::string_view script);

// dataweave_evaluation_error(message): a new DataWeaveEvaluationError, or
// nullptr with the creation failure set.
PyRef dataweave_evaluation_error(std::string_view message);

}  // namespace kolm::py
