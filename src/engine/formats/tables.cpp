/*
 * Decides which rows a value lays out as and which columns an object row gives, for the CSV and
 * Markdown writers.
 */
#include "formats/tables.hpp"

#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {

Result<const Array*> table_rows(const Value& given, Array& single, std::string_view writer) {
  const Value* value = &given;
  while (const Value* wrapped = metadata_wrapped_value(*value)) value = wrapped;
  if (value->is_array()) return &value->array_items();
  if (value->is_object()) {
    // A lone object is copied into the caller's `single`, which must outlive the returned pointer;
    // for a list, the pointer points into the given value.
    single.push_back(*value);
    return &single;
  }
  return type_mismatch("the " + std::string(writer) + " writer", "an Array or an Object", *value);
}

std::vector<std::string> table_columns(std::string_view option, const Value& first_row) {
  std::vector<std::string> columns;
  for (std::size_t start = 0; start <= option.size();) {
    std::size_t comma = option.find(',', start);
    if (comma == std::string_view::npos) comma = option.size();
    // Blank names are dropped, so "a,,b" gives a and b.
    if (auto n = trim(option.substr(start, comma - start)); !n.empty()) columns.emplace_back(n);
    start = comma + 1;
  }
  if (columns.empty())
    for (const auto& [key, item] : first_row.object_map()) columns.push_back(key);
  return columns;
}

}  // namespace kolm
