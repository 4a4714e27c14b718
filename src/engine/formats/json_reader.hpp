#pragma once
// The JSON reader: numbers keep their exact text, objects their key order
// (a repeated key replaces the value in place), malformed input is reported
// with line and column.
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// kMaxJsonDepth: deepest nesting of arrays and objects a document may have.
inline constexpr int kMaxJsonDepth = 10000;

// read_json(text): the value of a whole JSON document; InvalidJson on error.
Result<Value> read_json(std::string_view text);

}  // namespace kolm
