/*
 * Reads and writes Markdown pipe tables. Reading splits each pipe-delimited line into cells with
 * row_cells, and decode_cell turns each cell back into plain text. The first such line names the
 * columns, and a separator row right after it is skipped. Writing turns each value into escaped
 * cell text with cell_text, gathers the header and rows into one flat list of cells, and hands
 * that list to layout, which pads every column to its widest cell. cell_text and decode_cell undo
 * each other, so a cell's text written and read back is the same.
 */
#include "formats/markdown.hpp"

#include <algorithm>
#include <vector>

#include "core/interrupt.hpp"
#include "formats/tables.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"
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
    // Each branch adds the pattern's length minus one to i, because the loop's ++i covers the last
    // character: <br> is four characters, so i += 3.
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
      // &amp; is matched as a whole, so "&amp;lt;", the written form of the text "&lt;", decodes
      // back to "&lt;" and not to "<".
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
  // The outer pipes were stripped first, so they make no empty first or last cell. The loop runs
  // to i == size so that the last cell is closed. A pipe splits cells unless a backslash comes
  // right before it. Example: "| a | b\|c |" becomes " a | b\|c " and gives the cells "a" and
  // "b|c".
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || (line[i] == '|' && (i == 0 || line[i - 1] != '\\'))) {
      // Each cell is trimmed before decoding, so the padding that layout adds never reaches the
      // value, while a <br> at a cell's edge still becomes a line break.
      cells.push_back(decode_cell(trim(line.substr(start, i - start))));
      start = i + 1;
    }
  }
  return cells;
}

// True when every character of every cell is '-' or ':', as in "|---|:--:|"; a row of blank cells
// passes too.
bool is_separator_row(const std::vector<std::string>& cells) {
  for (const std::string& c : cells)
    for (char ch : c)
      if (ch != '-' && ch != ':') return false;
  return true;
}

// Metadata wrappers are looked through first. Null gives an empty cell, booleans give True or
// False, and lists and objects give their DataWeave text. The escape loop then turns "\r\n", a
// lone "\r" and "\n" each into one <br>, so "a|b\r\nc" becomes "a\|b<br>c".
Result<std::string> cell_text(const Value& given) {
  const Value* v = &given;
  while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
  std::string text;
  switch (v->kind()) {
    case Kind::Null: break;
    case Kind::Bool: text = v->as_bool() ? "True" : "False"; break;
    case Kind::Number: text = v->number_text(); break;
    case Kind::String: text = v->str(); break;
    case Kind::Function: return runtime_error("the Markdown writer cannot write a function value", kTypeMismatch);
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

// layout(cells, n): the table of rows of n cells each, laid out one after
// another in `cells` (one list rather than a list per row: a large table
// is freed at once), the first row the header.
Result<std::string> layout(const std::vector<std::string>& cells, std::size_t n) {
  // Each width is the longest cell in its column, header included, plus two, counted in bytes. A
  // column holding "a" and "10" gets width 4, so each of its cells fills width + 2 = 6 characters
  // between the pipes.
  std::vector<std::size_t> widths(n, 0);
  for (std::size_t i = 0; i < cells.size(); ++i) widths[i % n] = std::max(widths[i % n], cells[i].size());
  for (auto& w : widths) w += 2;
  std::string out;
  auto line = [&](std::size_t row) {
    out += "|";
    for (std::size_t c = 0; c < n; ++c) {
      const std::string& cell = cells[row * n + c];
      out.append(" ").append(cell).append(widths[c] - cell.size(), ' ').append(" |");
    }
  };
  line(0);
  out += "\n|";
  // The separator gives each column ':' and width + 1 dashes, the same width + 2 characters as a
  // cell, so the pipes line up.
  for (std::size_t c = 0; c < n; ++c) out.append(":").append(widths[c] + 1, '-').append("|");
  // Row r starts at cells[r * n]. cells.size() is a whole multiple of n, which
  // render_markdown_table keeps by padding every row. Each row polls for an interrupt and checks
  // the growing text against the size limit.
  for (std::size_t r = 1; r * n < cells.size(); ++r) {
    KOLM_CHECK(poll_interrupt());
    out += "\n";
    line(r);
    KOLM_CHECK(check_text_size("Markdown table", out.size()));
  }
  return out;
}

}  // namespace

Result<Value> read_markdown_table(std::string_view text, bool header) {
  // The first row of the table gives the columns; a separator row right
  // after it is skipped; every later row is one record.
  Array out;
  std::vector<std::string> names;
  std::size_t seen = 0;
  // start moves past text.size() after the last line, which ends the loop; the <= bound lets a
  // final line with no newline be read.
  for (std::size_t start = 0; start <= text.size();) {
    KOLM_CHECK(poll_building(out));
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = trim(text.substr(start, nl - start));
    start = nl + 1;
    // A line that does not both start and end with '|' is skipped, so surrounding prose is
    // ignored; pipe lines after such prose still count as rows of the same table.
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') continue;
    std::vector<std::string> cells = row_cells(line);
    // The first table line only names the columns, even without a header, where it only fixes how
    // many cells each record has.
    if (seen++ == 0) {
      names = std::move(cells);
      continue;
    }
    // Only the second table line may be a separator; a later all-dash row is kept as data.
    if (seen == 2 && is_separator_row(cells)) continue;
    if (header) {
      // Missing cells become empty strings and cells beyond the header's count are dropped; a
      // repeated column name keeps its first position with the later cell's value.
      ObjectMap object;
      for (std::size_t c = 0; c < names.size(); ++c)
        object.set(names[c], Value::string(c < cells.size() ? std::move(cells[c]) : std::string()));
      out.push_back(Value::object(std::move(object)));
    } else {
      Array row;
      for (std::size_t c = 0; c < names.size(); ++c)
        row.push_back(Value::string(c < cells.size() ? std::move(cells[c]) : std::string()));
      out.push_back(Value::array(std::move(row)));
    }
  }
  return Value::array(std::move(out));
}

Result<std::string> render_markdown_table(const Value& given, std::string_view columns_option) {
  Array single;
  const Array* rows = KOLM_TRY(table_rows(given, single, "Markdown"));
  // No rows gives empty text rather than a table with only a header.
  if (rows->empty()) return std::string();
  std::vector<std::string> table;
  if ((*rows)[0].is_object()) {
    // Column names come from the option, or else from the first row's keys. A later row missing a
    // column gets an empty cell, and its keys outside the columns are not written.
    std::vector<std::string> columns = table_columns(columns_option, (*rows)[0]);
    if (columns.empty()) return runtime_error("the Markdown writer needs at least one column: the first row has no keys");
    // Room for the header row plus one cell per column for every row.
    table.reserve(columns.size() * (rows->size() + 1));
    for (const auto& c : columns) table.push_back(KOLM_TRY(cell_text(Value::string(c))));
    for (const Value& row : *rows) {
      KOLM_CHECK(poll_interrupt());
      if (!row.is_object())
        return type_mismatch("the Markdown writer", "an Object in every row when the first row is one", row);
      for (const auto& c : columns) {
        const Value* cell = row.find(c);
        table.push_back(KOLM_TRY(cell_text(cell ? *cell : Value())));
      }
    }
    return layout(table, columns.size());
  }
  std::size_t width = 0;
  // Without object rows, the longest list sets the column count and any non-list row counts as one
  // cell; a table of only empty lists has width 0 and gives empty text.
  for (const Value& row : *rows) width = std::max<std::size_t>(width, row.is_array() ? row.array_items().size() : 1);
  if (width == 0) return std::string();
  for (std::size_t c = 1; c <= width; ++c) table.push_back("column" + std::to_string(c));
  for (const Value& row : *rows) {
    KOLM_CHECK(poll_interrupt());
    const std::size_t before = table.size();
    if (row.is_array()) {
      for (const Value& c : row.array_items()) table.push_back(KOLM_TRY(cell_text(c)));
    } else {
      table.push_back(KOLM_TRY(cell_text(row)));
    }
    table.resize(before + width);  // a short row's missing cells are empty
  }
  return layout(table, width);
}

}  // namespace kolm
