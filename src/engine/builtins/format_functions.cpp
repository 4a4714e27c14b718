// read(text, mime, options) and write(value, mime, options): the data
// formats from inside a script.
#include "builtins/format_functions.hpp"

#include "builtins/registry.hpp"
#include "builtins/strings.hpp"
#include "formats/csv.hpp"
#include "formats/json_reader.hpp"
#include "formats/json_writer.hpp"
#include "formats/markdown.hpp"
#include "formats/xml.hpp"
#include "formats/yaml.hpp"
#include "syntax/text.hpp"
#include "value/encodings.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// A format is chosen when essence(mime) equals any alias in its list, so a bare short name such as
// "csv" works as well as a full MIME type.
constexpr std::string_view kJson[] = {"json", "text/json", "application/json"};
constexpr std::string_view kXml[] = {"xml", "text/xml", "application/xml"};
constexpr std::string_view kCsv[] = {"csv", "text/csv", "application/csv"};
constexpr std::string_view kYaml[] = {"yml", "yaml", "text/yaml", "text/x-yaml", "application/yaml", "application/x-yaml"};
constexpr std::string_view kMarkdown[] = {"md", "markdown", "text/markdown", "text/x-markdown"};
constexpr std::string_view kPlain[] = {"plain", "text/plain"};
constexpr std::string_view kOctets[] = {"octet-stream", "application/octet-stream"};

// Drops parameters and surrounding spaces: "application/json; charset=UTF-8" gives
// "application/json". There is no case folding, so "Application/JSON" matches no list.
std::string essence(const Value& mime) {
  std::string text = as_dataweave_string(mime);
  return std::string(trim(std::string_view(text).substr(0, text.find(';'))));
}

// Gives nothing when options is not an object or lacks the key; otherwise it gives the value
// converted to a string, so callers compare text even for non-string options.
std::optional<std::string> option(const Value& options, std::string_view name) {
  const Value* v = options.is_object() ? options.find(name) : nullptr;
  if (v == nullptr) return std::nullopt;
  return as_dataweave_string(*v);
}

// Only these four exact spellings count as true; "TRUE", "on" or "" read as false.
bool truthy_text(const std::string& text) { return text == "1" || text == "yes" || text == "true" || text == "True"; }

// Only the first character of separator and quote is used, and an empty one keeps the default.
// header is changed only when the option is given.
CsvOptions csv_options(const Value& options) {
  CsvOptions csv;
  if (auto s = option(options, "separator"); s && !s->empty()) csv.separator = (*s)[0];
  if (auto q = option(options, "quote"); q && !q->empty()) csv.quote = (*q)[0];
  if (auto h = option(options, "header")) csv.header = truthy_text(*h);
  return csv;
}

// Without a header every line is an object of "column_0", "column_1", ...
// holding its cells as written, blanks included.
Result<Value> read_csv_columns(std::string_view text, CsvOptions csv) {
  // With trimming on, padded cells would lose their spaces. For "a, b" this gives [{column_0: "a",
  // column_1: " b"}].
  csv.trim = false;
  Value rows = KOLM_TRY(read_csv(text, csv));
  Array out;
  out.reserve(rows.array_items().size());
  for (const Value& row : rows.array_items()) {
    ObjectMap object;
    std::size_t i = 0;
    // Keys are numbered per row, so rows with different cell counts give objects of different
    // sizes.
    for (const Value& cell : row.array_items()) object.set("column_" + std::to_string(i++), cell);
    out.push_back(Value::object(std::move(object)));
  }
  return Value::array(std::move(out));
}

// nullValueOn "empty" or "blank": such strings read as null, at any depth.
Value strings_to_null(const Value& value, bool blank) {
  if (value.is_string()) {
    std::string_view text = value.str();
    // For "  ", blank mode trims to empty and gives null, while empty mode keeps the string.
    // Non-string leaves pass through unchanged.
    return (blank ? trim(text).empty() : text.empty()) ? Value() : value;
  }
  if (value.is_array()) {
    Array out;
    out.reserve(value.array_items().size());
    for (const Value& item : value.array_items()) out.push_back(strings_to_null(item, blank));
    return Value::array(std::move(out));
  }
  if (value.is_object()) {
    ObjectMap out;
    for (const auto& [key, item] : value.object_map()) out.set(key, strings_to_null(item, blank));
    // A marked object is rebuilt with its mark, so the XML reader's markings survive the
    // conversion.
    return value.mark() == Mark::None ? Value::object(std::move(out)) : Value::marked(std::move(out), value.mark());
  }
  return value;
}

// writeAttributes: an XML text key "#text" is written as "__text".
Value with_text_keys_renamed(const Value& value) {
  if (value.is_array()) {
    Array out;
    out.reserve(value.array_items().size());
    for (const Value& item : value.array_items()) out.push_back(with_text_keys_renamed(item));
    return Value::array(std::move(out));
  }
  // Marked objects are returned whole, so no key inside them is renamed.
  if (value.is_object() && value.mark() == Mark::None) {
    ObjectMap out;
    for (const auto& [key, item] : value.object_map())
      out.set(key == "#text" ? std::string("__text") : key, with_text_keys_renamed(item));
    return Value::object(std::move(out));
  }
  return value;
}

// Double quotes are stripped before single ones. `"'a'"` gives a, but `'"a"'` gives `"a"`, because
// its outer characters are not double quotes when that pass runs.
std::string_view unquoted(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
  return text;
}

// parameter("form-data; name=\"a\"", "name") -> "a": the first `;` piece
// that begins with name=.
std::optional<std::string_view> parameter(std::string_view text, std::string_view name) {
  // Matching is case-sensitive and needs `=` right after the name, so "name = a" is not found. The
  // result is a view into text.
  while (true) {
    std::size_t semi = text.find(';');
    std::string_view piece = trim(text.substr(0, semi));
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
      return unquoted(piece.substr(name.size() + 1));
    if (semi == std::string_view::npos) return std::nullopt;
    text.remove_prefix(semi + 1);
  }
}

std::string_view trim_chars(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// There is always at least one entry, and a trailing newline adds an empty last line: "a\r\nb\n"
// gives ["a", "b", ""].
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) return lines;
    text.remove_prefix(feed + 1);
  }
}

// Only A to Z are folded; other bytes must match exactly.
bool is_ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One part of a multipart body: its header lines and its body, or nothing
// when the piece holds no part.
std::optional<std::pair<std::vector<std::string_view>, std::string_view>> split_part(std::string_view piece) {
  piece = trim_chars(piece, '\r');
  while (piece.starts_with('\n')) piece.remove_prefix(1);
  // A piece that starts with "--" is the tail of the closing "--boundary--" delimiter, so it holds
  // no part.
  if (trim(piece).empty() || trim_start(piece).starts_with("--")) return std::nullopt;
  while (piece.ends_with('\n')) piece.remove_suffix(1);
  while (piece.ends_with('\r')) piece.remove_suffix(1);
  // A CRLF blank line is looked for first, then an LF one; gap is the length of the separator
  // skipped before the body.
  std::size_t end = piece.find("\r\n\r\n"), gap = 4;
  if (end == std::string_view::npos) end = piece.find("\n\n"), gap = 2;
  if (end != std::string_view::npos) return std::make_pair(split_lines(piece.substr(0, end)), piece.substr(end + gap));
  // No blank line: leading lines that look like headers are the headers.
  std::vector<std::string_view> headers;
  std::string_view rest = piece;
  while (!rest.empty()) {
    std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view lead = trim_start(line);
    if (!trim(line).empty()) {
      // Scanning stops at the first non-empty line without a colon, or one starting like XML or
      // JSON, because that line begins the body. Blank lines are skipped.
      if (line.find(':') == std::string_view::npos || lead.starts_with('<') || lead.starts_with('{')) break;
      headers.push_back(line);
    }
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
  }
  // A piece with no header lines, or with nothing after them, is not a part.
  if (headers.empty() || rest.empty()) return std::nullopt;
  return std::make_pair(std::move(headers), rest);
}

Result<Value> read_multipart(std::string_view text, std::string_view mime, const Value& options) {
  std::string boundary;
  // The boundary option takes precedence over the MIME type's boundary parameter.
  if (auto given = option(options, "boundary")) {
    boundary = *given;
  } else if (auto found = parameter(mime, "boundary")) {
    boundary = std::string(*found);
  } else {
    return runtime_error("read: multipart/form-data needs a boundary, in the MIME type or the boundary option");
  }
  const std::string delimiter = "--" + boundary;
  ObjectMap parts;
  // Text before the first delimiter is ignored. Each piece runs from the end of one delimiter to
  // the start of the next one, or to the end of the text.
  std::size_t at = text.find(delimiter);
  while (at != std::string_view::npos) {
    std::size_t from = at + delimiter.size();
    std::size_t next = text.find(delimiter, from);
    std::string_view piece = text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    at = next;
    auto part = split_part(piece);
    if (!part) continue;
    ObjectMap headers;
    std::optional<std::string_view> name;
    for (std::string_view line : part->first) {
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
      headers.set(std::string(key), Value::string(std::string(value)));
      // Header names are compared case-insensitively here but stored as written; only the first
      // Content-Disposition header supplies the part name.
      if (!name && is_ascii_iequal(key, "content-disposition")) name = parameter(value, "name");
    }
    // Parts without a name are dropped, so the result is keyed by name.
    if (!name) continue;
    // Leading and trailing newlines are removed, then carriage returns: a body "v\r\n" becomes
    // "v".
    std::string_view content = trim_chars(trim_chars(part->second, '\n'), '\r');
    ObjectMap entry;
    entry.set("headers", Value::object(std::move(headers)));
    entry.set("content", Value::string(std::string(content)));
    parts.set(std::string(*name), Value::object(std::move(entry)));
  }
  ObjectMap out;
  out.set("parts", Value::object(std::move(parts)));
  return Value::object(std::move(out));
}

Result<Value> read_in_format(const Value& input, const Value& mime, const Value& options) {
  // A binary is read from its bytes.
  std::string text(KOLM_TRY(binary_bytes(input)).view());
  // Formats are tried in a fixed order, and the first list holding the essence wins.
  std::string kind = essence(mime);
  if (one_of(kind, kJson)) return read_json(text);
  if (one_of(kind, kXml)) {
    Value document = KOLM_TRY(parse_xml_document(text));
    std::string null_on = option(options, "nullValueOn").value_or("");
    // Any other nullValueOn value leaves the document's strings untouched.
    if (null_on == "empty" || null_on == "blank") return strings_to_null(document, null_on == "blank");
    return document;
  }
  if (one_of(kind, kCsv)) {
    CsvOptions csv = csv_options(options);
    // Which reader runs without a header option depends on CsvOptions' own default for header.
    return csv.header ? read_csv(text, csv) : read_csv_columns(text, csv);
  }
  // The full MIME text is passed, not the essence, so that its boundary parameter can still be
  // found.
  if (kind == "multipart/form-data") return read_multipart(text, as_dataweave_string(mime), options);
  if (one_of(kind, kYaml)) return read_yaml(text);
  if (one_of(kind, kMarkdown)) {
    auto h = option(options, "header");
    // Unlike CSV, a Markdown table is read with a header row unless the header option says
    // otherwise.
    return read_markdown_table(text, !h || truthy_text(*h));
  }
  if (one_of(kind, kPlain)) return Value::string(std::move(text));
  // The raw bytes come back unchanged, as a binary value.
  if (one_of(kind, kOctets)) return binary_value(std::move(text));
  return unsupported("read " + kind);
}

Result<Value> write_with(const Value& value, const Value& mime, const Value& options) {
  std::string kind = essence(mime);
  // Function values are refused before any format is chosen, whatever the MIME type.
  if (contains_function(value)) return runtime_error("write: cannot write a function value", kTypeMismatch);
  if (one_of(kind, kJson)) {
    const Value* attributes = options.is_object() ? options.find("writeAttributes") : nullptr;
    // Only a real boolean true enables the renaming; the string "true" does not.
    Value prepared = attributes && attributes->is_bool() && attributes->as_bool() ? with_text_keys_renamed(value) : value;
    std::string where = option(options, "skipNullOn").value_or("");
    // "arrays" and "objects" each drop nulls from one kind of container, and "everywhere" drops
    // them from both; any other value drops none.
    bool arrays = where == "arrays" || where == "everywhere", objects = where == "objects" || where == "everywhere";
    if (arrays || objects) prepared = without_nulls(prepared, arrays, objects);
    // Compact, with special values as the JSON writer spells them.
    JsonOutputOptions json;
    // Non-ASCII characters are written as they are rather than as escapes.
    json.ensure_ascii = false;
    return Value::string(KOLM_TRY(render_json_value(prepared, json)));
  }
  if (one_of(kind, kYaml)) {
    YamlWriteOptions yaml;
    yaml.skip_null_on = option(options, "skipNullOn").value_or("");
    if (auto d = option(options, "writeDeclaration")) yaml.write_declaration = truthy_text(*d);
    return Value::string(KOLM_TRY(write_yaml(value, yaml)));
  }
  if (one_of(kind, kMarkdown))
    return Value::string(KOLM_TRY(render_markdown_table(value, option(options, "columns").value_or(""))));
  if (one_of(kind, kCsv))
    return Value::string(KOLM_TRY(render_csv(value, csv_options(options), option(options, "columns").value_or(""))));
  if (one_of(kind, kXml)) {
    XmlWriteOptions xml;
    const Value* v = &value;
    while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
    auto root = option(options, "root");
    // With no root option, an object with exactly one key (no duplicate pairs and no XML list
    // array) becomes that element itself, so {a: 1} renders as an element named a.
    if (!root && v->is_object() && v->object_map().size() == 1 && !duplicate_object_pairs(*v) && !xml_list_array(*v))
      return Value::string(KOLM_TRY(render_xml_element(v->object_map()[0].first, v->object_map()[0].second, xml)));
    // Everything else is wrapped in an element named by the root option, or "root".
    return Value::string(KOLM_TRY(render_xml_element(root.value_or("root"), *v, xml)));
  }
  if (one_of(kind, kPlain)) {
    // The plain text writer accepts only strings, and returns them unchanged.
    if (value.is_string()) return value;
    return type_mismatch("the plain text writer", "a String", value);
  }
  return unsupported("write " + kind);
}

Result<Value> fn_read(const CallContext& ctx) {
  auto args = KOLM_TRY(evaluate_args(ctx));
  // When no options argument is given, an empty object stands in, so option() finds nothing and
  // each format keeps its defaults.
  return read_in_format(args[0], args[1], args.size() > 2 ? args[2] : Value::object());
}

Result<Value> fn_write(const CallContext& ctx) {
  auto args = KOLM_TRY(evaluate_args(ctx));
  return write_with(args[0], args[1], args.size() > 2 ? args[2] : Value::object());
}

constexpr BuiltinEntry kFormats[] = {
    {"read", 2, 3, fn_read},
    {"write", 2, 3, fn_write},
};

}  // namespace

Result<Value> read_format_with_options(const Value& text, const Value& mime, const Value& options) {
  return read_in_format(text, mime, options);
}

Result<Value> read_lines_with(const Value& binary, const Value& encoding) {
  Bytes bytes = KOLM_TRY(binary_bytes(binary));
  // The bytes are decoded with the named encoding, then cut into lines by str_lines.
  std::string text = KOLM_TRY(decode_text(bytes.view(), as_dataweave_string(encoding)));
  return str_lines(Value::string(std::move(text)));
}

Result<Value> write_lines_with(const Value& lines, const Value& encoding) {
  // The encoding name is checked before the argument type, so a bad encoding is the error reported
  // first.
  std::string name = KOLM_TRY(normalize_encoding(as_dataweave_string(encoding)));
  if (!lines.is_array()) return type_mismatch("writeLinesWith", "an Array", lines);
  std::string text;
  // Every line, the last included, ends in '\n'; non-string items are converted to text first.
  for (const Value& line : lines.array_items()) text.append(as_dataweave_string(line)).push_back('\n');
  return binary_value(KOLM_TRY(encode_text(text, name)));
}

std::span<const BuiltinEntry> format_builtins() { return kFormats; }

}  // namespace kolm
