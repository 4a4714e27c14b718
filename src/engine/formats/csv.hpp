#pragma once
// CSV in and out, as spreadsheets and exports write it: a quoted field may
// hold the separator, doubled quotes and line breaks.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

struct CsvOptions {
  char separator = ',';
  char quote = '"';
  bool header = true;
  bool trim = true;  // drop blanks around a cell, outside its quotes
};

// read_csv("a,b\n1,2", {}) -> [{"a": "1", "b": "2"}]; without a header, a
// list of lists. Every cell is text; blank records are skipped; blanks
// around a cell are dropped, blanks inside its quotes kept. A quote left
// open is an error naming the line it opened on.
Result<Value> read_csv(std::string_view text, const CsvOptions& options);

// render_csv(value, options, columns): a list of objects (or one object) as
// rows under a header of their columns, or a list of lists or scalars.
// `columns` ("a,b"), when not empty, chooses and orders the columns.
Result<std::string> render_csv(const Value& value, const CsvOptions& options, std::string_view columns);

}  // namespace kolm
