#pragma once
// What the CSV and Markdown writers share: which rows a value lays out as,
// and which columns an object row gives.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// table_rows(v, single, "CSV"): a list's items, or a lone object as the one
// row held in `single`; metadata wrappers are looked through. Anything else
// is Unsupported naming the writer.
Result<const Array*> table_rows(const Value& given, Array& single, std::string_view writer);

// table_columns(" a, b", row) -> {"a", "b"}; a blank option takes row's keys.
std::vector<std::string> table_columns(std::string_view option, const Value& first_row);

}  // namespace kolm
