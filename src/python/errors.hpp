#pragma once
// Engine errors become the package's own Python exceptions.
#include <string_view>

#include "core/error.hpp"
#include "pyref.hpp"

namespace kolm::py {

// vell_core_error(error, script): ParseError with a line and column for
// parse errors, UnsupportedFeatureError for the engine's own limits,
// DataWeaveEvaluationError for the rest; never fails.
PyRef vell_core_error(const DwError& error, std::string_view script);

// dataweave_evaluation_error(message): a new DataWeaveEvaluationError, or
// nullptr with the creation failure set.
PyRef dataweave_evaluation_error(std::string_view message);

// unsupported_feature_error(message): a new UnsupportedFeatureError (a
// NotImplementedError), or nullptr with the creation failure set.
PyRef unsupported_feature_error(std::string_view message);

// raise_unsupported_feature(message): raises it; returns nullptr.
PyObject* raise_unsupported_feature(std::string_view message);

}  // namespace kolm::py
