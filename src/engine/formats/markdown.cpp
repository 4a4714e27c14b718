#include "formats/markdown.hpp"

#include <algorithm>
#include <vector>

#include "formats/tables.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// A cell as written back into text: <br> a line break, the entities and an
// escaped pipe their characters.
std::string decode_cell(std::string_view cell) {
  std::string out;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    std::string_view rest = cell.substr(i);
    if (rest.starts_with("<br>")) {
      out.push_back('\n');
      i += 3;
    } else if (rest.starts_with("\\|")) {
      out.push_back('|');
      i += 1;
    } else if (rest.starts_with("&lt;")) {
      out.push_back('<');
      i += 3;
    } else if (rest.starts_with("&gt;")) {
      out.push_back('>');
      i += 3;
    } else if (rest.starts_with("&amp;")) {
      out.push_back('&');
      i += 4;
    } else {
      out.push_back(cell[i]);
    }
  }
  return out;
}

// The cells of a row line: split at pipes that are not escaped.
std::vector<std::string> row_cells(std::string_view line) {
  while (!line.empty() && line.front() == '|') line.remove_prefix(1);
  while (!line.empty() && line.back() == '|' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) line.remove_suffix(1);
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || (line[i] == '|' && (i == 0 || line[i - 1] != '\\'))) {
      cells.push_back(decode_cell(trim(line.substr(start, i - start))));
      start = i + 1;
    }
  }
  return cells;
}

bool is_separator_row(const std::vector<std::string>& cells) {
  for (const std::string& c : cells)
    for (char ch : c)
      if (ch != '-' && ch != ':') return false;
  return true;
}

Result<std::string> cell_text(const Value& given) {
  const Value* v = &given;
  while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
  std::string text;
  switch (v->kind()) {
    case Kind::Null: break;
    case Kind::Bool: text = v->as_bool() ? "True" : "False"; break;
    case Kind::Number: text = v->number_text(); break;
    case Kind::String: text = v->str(); break;
    case Kind::Function: return unsupported("cannot write a function value");
    case Kind::Array:
    case Kind::Object: text = as_dataweave_string(*v); break;
    default: text = KOLM_TRY(written_text(*v)); break;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "<br>";
    } else if (c == '\n') {
      out += "<br>";
    } else if (c == '|') {
      out += "\\|";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string layout(const std::vector<std::vector<std::string>>& rows) {
  const std::size_t n = rows[0].size();
  std::vector<std::size_t> widths(n, 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < n && c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  for (auto& w : widths) w += 2;
  auto line = [&](const std::vector<std::string>& row) {
    std::string out = "|";
    for (std::size_t c = 0; c < n; ++c) {
      std::string cell = c < row.size() ? row[c] : std::string();
      out += " " + cell + std::string(widths[c] - cell.size(), ' ') + " |";
    }
    return out;
  };
  std::string out = line(rows[0]) + "\n|";
  for (std::size_t c = 0; c < n; ++c) out += ":" + std::string(widths[c] + 1, '-') + "|";
  for (std::size_t r = 1; r < rows.size(); ++r) out += "\n" + line(rows[r]);
  return out;
}

}  // namespace

Value read_markdown_table(std::string_view text, bool header) {
  std::vector<std::vector<std::string>> rows;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trim(text.substr(start, nl - start));
    if (line.size() >= 2 && line.front() == '|' && line.back() == '|') rows.push_back(row_cells(line));
    start = nl + 1;
  }
  if (rows.empty()) return Value::array();
  const std::vector<std::string>& names = rows[0];
  std::size_t first = rows.size() > 1 && is_separator_row(rows[1]) ? 2 : 1;
  Array out;
  for (std::size_t r = first; r < rows.size(); ++r) {
    if (header) {
      ObjectMap object;
      for (std::size_t c = 0; c < names.size(); ++c)
        object.set(names[c], Value::string(c < rows[r].size() ? rows[r][c] : std::string()));
      out.push_back(Value::object(std::move(object)));
    } else {
      Array cells;
      for (std::size_t c = 0; c < names.size(); ++c)
        cells.push_back(Value::string(c < rows[r].size() ? rows[r][c] : std::string()));
      out.push_back(Value::array(std::move(cells)));
    }
  }
  return Value::array(std::move(out));
}

Result<std::string> render_markdown_table(const Value& given, std::string_view columns_option) {
  Array single;
  const Array* rows = KOLM_TRY(table_rows(given, single, "Markdown"));
  if (rows->empty()) return std::string();
  std::vector<std::vector<std::string>> table;
  if ((*rows)[0].is_object()) {
    std::vector<std::string> columns = table_columns(columns_option, (*rows)[0]);
    if (columns.empty()) return unsupported("Markdown writer requires at least one column when writing dictionaries");
    std::vector<std::string> head;
    for (const auto& c : columns) head.push_back(KOLM_TRY(cell_text(Value::string(c))));
    table.push_back(std::move(head));
    for (const Value& row : *rows) {
      if (!row.is_object())
        return unsupported("Markdown writer expects all rows to be dictionaries when the first row is a dictionary");
      std::vector<std::string> cells;
      for (const auto& c : columns) {
        const Value* cell = row.find(c);
        cells.push_back(KOLM_TRY(cell_text(cell ? *cell : Value())));
      }
      table.push_back(std::move(cells));
    }
    return layout(table);
  }
  std::size_t width = 0;
  std::vector<std::vector<std::string>> body;
  for (const Value& row : *rows) {
    std::vector<std::string> cells;
    if (row.is_array()) {
      for (const Value& c : row.array_items()) cells.push_back(KOLM_TRY(cell_text(c)));
    } else {
      cells.push_back(KOLM_TRY(cell_text(row)));
    }
    width = std::max(width, cells.size());
    body.push_back(std::move(cells));
  }
  if (width == 0) return std::string();
  std::vector<std::string> head;
  for (std::size_t c = 1; c <= width; ++c) head.push_back("column" + std::to_string(c));
  table.push_back(std::move(head));
  for (auto& row : body) table.push_back(std::move(row));
  return layout(table);
}

}  // namespace kolm
