#include "formats/csv.hpp"

#include <vector>

#include "core/interrupt.hpp"
#include "formats/tables.hpp"
#include "syntax/text.hpp"
#include "value/limits.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// One cell as it is read: its text, and the part of it that came from
// inside quotes, which trimming never touches.
struct Cell {
  std::string text;
  std::size_t kept_from = std::string::npos;  // first byte from inside quotes
  std::size_t kept_to = 0;                    // one past the last such byte

  std::string finish() {
    std::size_t begin = 0, end = text.size();
    std::size_t stop_left = kept_from == std::string::npos ? end : kept_from;
    while (begin < stop_left && is_blank(text[begin])) ++begin;
    std::size_t stop_right = kept_from == std::string::npos ? begin : kept_to;
    while (end > std::max(begin, stop_right) && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
  }
};

// for_each_record(text, options, f): f(cells) for each record of the text,
// in order; the cells' vector is reused, so f takes what it keeps. A line
// break inside quotes belongs to the cell; a record with only blanks is
// skipped. A quote that never closes is an error: it would otherwise take
// the rest of the text into one cell without a word.
template <class F>
Status for_each_record(std::string_view text, const CsvOptions& options, F&& f) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  std::vector<std::string> record;
  Status failed;
  Cell cell;
  bool quoted = false;
  bool any = false;  // the record holds something besides blanks
  std::size_t line = 1;
  std::size_t quote_line = 0;  // where the open quote opened
  auto end_cell = [&] {
    record.push_back(options.trim ? cell.finish() : std::move(cell.text));
    cell = Cell();
  };
  auto end_record = [&] {
    end_cell();
    if (any && failed.ok()) failed = f(record);
    record.clear();
    any = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      KOLM_CHECK(poll_interrupt());
    }
    if (quoted) {
      if (c == options.quote) {
        if (i + 1 < text.size() && text[i + 1] == options.quote) {
          cell.text.push_back(c);
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell.text.push_back(c);
      }
      cell.kept_to = cell.text.size();
      continue;
    }
    if (c == options.quote) {
      quoted = true;
      quote_line = line;
      any = true;
      if (cell.kept_from == std::string::npos) cell.kept_from = cell.text.size();
      cell.kept_to = cell.text.size();
    } else if (c == options.separator) {
      any = true;
      end_cell();
    } else if (c == '\n') {
      end_record();
      KOLM_CHECK(std::move(failed));
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // part of the line break
    } else {
      if (!is_blank(c) && c != '\r') any = true;
      cell.text.push_back(c);
    }
  }
  if (quoted) return runtime_error("CSV: the quote opened on line " + std::to_string(quote_line) + " is never closed");
  end_record();
  return failed;
}

void write_cell(std::string& out, std::string_view text, const CsvOptions& options) {
  bool plain = text.find(options.separator) == std::string_view::npos &&
               text.find(options.quote) == std::string_view::npos && text.find_first_of("\r\n") == std::string_view::npos &&
               (text.empty() || (!is_blank(text.front()) && !is_blank(text.back())));
  if (plain) {
    out += text;
    return;
  }
  out.push_back(options.quote);
  for (char c : text) {
    if (c == options.quote) out.push_back(c);
    out.push_back(c);
  }
  out.push_back(options.quote);
}

Result<std::string> cell_text(const Value& value) {
  const Value* v = &value;
  while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
  switch (v->kind()) {
    case Kind::Null: return std::string();
    case Kind::Function: return runtime_error("the CSV writer cannot write a function value", kTypeMismatch);
    case Kind::Array:
    case Kind::Object: return compact_json(*v);
    default: return written_text(*v);
  }
}

Status write_row(std::string& out, const std::vector<const Value*>& cells, const CsvOptions& options) {
  KOLM_CHECK(poll_interrupt());
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out.push_back(options.separator);
    if (cells[i] != nullptr) write_cell(out, KOLM_TRY(cell_text(*cells[i])), options);
  }
  // A lone empty cell is written quoted, or the record would read as blank.
  if (out.size() == start && cells.size() == 1) {
    out.push_back(options.quote);
    out.push_back(options.quote);
  }
  out.push_back('\n');
  return {};
}

}  // namespace

Result<Value> read_csv(std::string_view text, const CsvOptions& options) {
  Array out;
  std::vector<std::string> names;
  bool named = false;
  KOLM_CHECK(for_each_record(text, options, [&](std::vector<std::string>& cells) -> Status {
    if (!options.header) {
      Array row;
      row.reserve(cells.size());
      for (auto& c : cells) row.push_back(Value::string(std::move(c)));
      out.push_back(Value::array(std::move(row)));
    } else if (!named) {
      names = std::move(cells);
      named = true;
    } else {
      ObjectMap object;
      object.reserve(names.size());
      for (std::size_t c = 0; c < names.size(); ++c)
        object.set(names[c], c < cells.size() ? Value::string(std::move(cells[c])) : Value());
      out.push_back(Value::object(std::move(object)));
    }
    KOLM_CHECK(poll_building(out));
    return check_array_size("CSV rows", out.size());
  }));
  return Value::array(std::move(out));
}

Result<std::string> render_csv(const Value& given, const CsvOptions& options, std::string_view columns_option) {
  Array single;
  const Array* rows = KOLM_TRY(table_rows(given, single, "CSV"));
  std::string out;
  if (rows->empty()) return out;
  if (!(*rows)[0].is_object()) {
    for (const Value& row : *rows) {
      std::vector<const Value*> cells;
      if (row.is_array()) for (const Value& c : row.array_items()) cells.push_back(&c);
      else cells.push_back(&row);
      KOLM_CHECK(write_row(out, cells, options));
    }
    return out;
  }
  std::vector<std::string> columns = table_columns(columns_option, (*rows)[0]);
  if (options.header) {
    std::vector<Value> names;
    for (const auto& c : columns) names.push_back(Value::string(c));
    std::vector<const Value*> cells;
    for (const Value& n : names) cells.push_back(&n);
    KOLM_CHECK(write_row(out, cells, options));
  }
  for (const Value& row : *rows) {
    if (!row.is_object()) return type_mismatch("the CSV writer", "an Object in every row when the first row is one", row);
    std::vector<const Value*> cells;
    for (const auto& c : columns) cells.push_back(row.find(c));
    KOLM_CHECK(write_row(out, cells, options));
  }
  return out;
}

}  // namespace kolm
