#pragma once
// The data formats from inside a script: read, write, and lines of text to
// and from binary data.
#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// read_format_with_options("a,b\n1,2", "application/csv", {}): the text read
// by the reader the MIME type names.
Result<Value> read_format_with_options(const Value& text, const Value& mime, const Value& options);

// read_lines_with(binary, "UTF-8"): the decoded text cut into lines.
Result<Value> read_lines_with(const Value& binary, const Value& encoding);

// write_lines_with(["a", "b"], "UTF-8"): "a\nb\n" as binary data.
Result<Value> write_lines_with(const Value& lines, const Value& encoding);

}  // namespace kolm
