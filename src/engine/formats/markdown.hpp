#pragma once
// Markdown pipe tables in and out. Cells carry line breaks as <br>, pipes
// as \|, and <, >, & as entities, so a table written and read back gives
// the same text.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// read_markdown_table("| a |\n|---|\n| 1 |", true) -> [{"a": "1"}]; without
// a header, lists of cells as wide as the header row.
Result<Value> read_markdown_table(std::string_view text, bool header);

// render_markdown_table(value, columns): rows of objects (or one object)
// under their column names, or lists and scalars under column1, column2, ...
Result<std::string> render_markdown_table(const Value& value, std::string_view columns);

}  // namespace kolm
