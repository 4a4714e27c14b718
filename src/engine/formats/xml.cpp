/*
 * Reads XML text into values and writes values back as XML. XmlReader walks the text once with one
 * cursor: element recurses into children, and build turns each element into a string or into an
 * object of "@" attributes, children by name and "#text". Repeated children are held as one XML
 * list value. document then rewrites prefixed names as "{uri}local" in expand_namespaces, turns
 * nil-marked elements into null in collapse_nil, and attaches any DOCTYPE as metadata. XmlWriter
 * goes the other way, repeating an element for each XML list item and making ns prefixes for
 * "{uri}" keys.
 */
#include "formats/xml.hpp"

#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/interrupt.hpp"
#include "core/stack_guard.hpp"
#include "syntax/text.hpp"
#include "value/markers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

// Elements nested deeper than this are an error, as in the JSON reader.
constexpr int kMaxXmlDepth = 10000;

// A name runs until one of these characters, and nothing else is checked on reading, so "a:b" or
// "1x" is read as a name.
bool is_name_stop(char c) {
  return c == '/' || c == '<' || c == '=' || c == '>' || c == '?' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The children of one element, by name in order of first appearance.
struct Children {
  // named keeps each child name with all its values, in order of first appearance; index maps a
  // name to its slot in named.
  std::vector<std::pair<std::string, std::vector<Value>>> named;
  std::unordered_map<std::string, std::size_t> index;

  void add(std::string name, Value value) {
    // emplace copies the name into index before it is moved into named, so a second "b" under the
    // same parent finds the first one's slot and is pushed beside it.
    auto [it, fresh] = index.emplace(name, named.size());
    if (fresh) named.emplace_back(std::move(name), std::vector<Value>{});
    named[it->second].second.push_back(std::move(value));
  }
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}

  Result<Value> document() {
    // A document is an optional prolog, then exactly one root element, then only comments,
    // processing instructions, a DOCTYPE or white space. The root comes back as a one-entry object
    // keyed by its tag.
    KOLM_CHECK(skip_misc());
    auto [name, value] = KOLM_TRY(element(0));
    KOLM_CHECK(skip_misc());
    if (pos_ < text_.size()) return fail("trailing XML content");
    ObjectMap root;
    root.set(std::move(name), std::move(value));
    // Namespaces are expanded before nil is collapsed, so collapse_nil sees keys already in their
    // expanded form.
    Value doc = KOLM_TRY(expand_namespaces(Value::object(std::move(root)), {}));
    doc = KOLM_TRY(collapse_nil(doc));
    if (!doctype_) return doc;
    ObjectMap metadata;
    // Only a DOCTYPE that read_doctype could record becomes docType metadata; otherwise the
    // document is returned without a wrapper.
    metadata.set("docType", Value::object(std::move(*doctype_)));
    return value_with_metadata(std::move(doc), std::move(metadata));
  }

 private:
  using Prefixes = std::map<std::string, std::string, std::less<>>;

  DwError fail(const std::string& message) const {
    // The position reported is the cursor at the moment of failure, converted to a line and
    // column.
    auto [line, column] = line_and_column(text_, pos_);
    return parse_error(message + " at line " + std::to_string(line) + ", column " + std::to_string(column));
  }

  // substr stops at the text's end, so near the end a longer pattern simply fails to match.
  bool at(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  void skip_white() {
    while (std::size_t w = white_space_width(text_, pos_)) pos_ += w;
  }

  Status skip_misc() {
    for (;;) {
      skip_white();
      if (at("<?")) {
        std::size_t end = text_.find("?>", pos_);
        // An unterminated processing instruction or comment here stops the skipping and leaves the
        // cursor on it, so element or the trailing-content check then reports an error at that
        // spot.
        if (end == std::string_view::npos) return {};
        pos_ = end + 2;
      } else if (at("<!--")) {
        std::size_t end = text_.find("-->", pos_);
        if (end == std::string_view::npos) return {};
        pos_ = end + 3;
      } else if (at("<!DOCTYPE")) {
        std::size_t end = text_.find('>', pos_);
        if (end == std::string_view::npos) return fail("unterminated XML document type");
        // pos_ + 9 skips the nine characters of "<!DOCTYPE"; the declaration ends at the first
        // '>'.
        read_doctype(text_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 1;
      } else {
        return {};
      }
    }
  }

  void read_doctype(std::string_view declaration) {
    auto words = white_space_words(trim(declaration));
    // Each DOCTYPE clears the one before, so only the last counts, and one that is neither SYSTEM
    // nor PUBLIC leaves none.
    doctype_.reset();
    if (words.size() < 2 || (words[1] != "SYSTEM" && words[1] != "PUBLIC")) return;
    std::vector<std::string> quoted;
    // Quoted literals, in double or single quotes, are collected in order; an unclosed quote ends
    // the scan.
    for (std::size_t i = 0; i < declaration.size();) {
      char q = declaration[i];
      if (q != '"' && q != '\'') {
        ++i;
        continue;
      }
      std::size_t end = declaration.find(q, i + 1);
      if (end == std::string_view::npos) break;
      quoted.emplace_back(declaration.substr(i + 1, end - i - 1));
      i = end + 1;
    }
    ObjectMap doctype;
    doctype.set("rootName", Value::string(std::string(words[0])));
    // SYSTEM needs one literal or nothing is kept; PUBLIC keeps whatever literals it has. Example:
    // note SYSTEM "n.dtd" gives {"rootName": "note", "systemId": "n.dtd"}.
    if (words[1] == "SYSTEM") {
      if (quoted.empty()) return;
      doctype.set("systemId", Value::string(quoted[0]));
    } else {
      if (!quoted.empty()) doctype.set("publicId", Value::string(quoted[0]));
      if (quoted.size() > 1) doctype.set("systemId", Value::string(quoted[1]));
    }
    doctype_ = std::move(doctype);
  }

  Result<std::string> name() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && !is_name_stop(text_[pos_])) ++pos_;
    // An empty name, as in "<>" or "< a>", is an error.
    if (pos_ == start) return fail("expected XML name");
    return std::string(text_.substr(start, pos_ - start));
  }

  // Entities: the five predefined ones and character references; any other
  // named entity is an error naming it.
  Status decode(std::string_view raw, std::string& out) {
    out.reserve(out.size() + raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        out.push_back(raw[i]);
        continue;
      }
      std::size_t semi = raw.find(';', i + 1);
      // The ';' must come within 32 characters of the '&'; a bare '&' or a longer run is reported
      // as an unescaped &.
      if (semi == std::string_view::npos || semi - i > 32) return fail("unescaped & in XML text");
      std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "lt") out.push_back('<');
      else if (entity == "gt") out.push_back('>');
      else if (entity == "amp") out.push_back('&');
      else if (entity == "quot") out.push_back('"');
      else if (entity == "apos") out.push_back('\'');
      else if (entity.size() > 1 && entity[0] == '#') {
        const bool hex = entity[1] == 'x' || entity[1] == 'X';
        std::string_view digits = entity.substr(hex ? 2 : 1);
        char32_t code = 0;
        // At most eight digits, so the value fits char32_t before the range check; "&#x41;" and
        // "&#65;" both give 65.
        bool ok = !digits.empty() && digits.size() <= 8;
        for (char c : digits) {
          int d = is_ascii_digit(c) ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
          if (d < 0) ok = false;
          else code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        // Zero, values past U+10FFFF and surrogate halves are refused; the rest are appended as
        // UTF-8.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
          return fail("invalid XML character reference &" + std::string(entity) + ";");
        append_utf8(out, code);
      } else {
        return fail("undefined XML entity &" + std::string(entity) + ";");
      }
      // i lands on the ';' and the loop's increment steps past it.
      i = semi;
    }
    return {};
  }

  Result<std::pair<std::string, Value>> element(int depth) {
    // Both the nesting depth and the native stack are checked before going into children.
    if (depth > kMaxXmlDepth || stack_exhausted()) return fail("XML nested too deeply");
    KOLM_CHECK(poll_interrupt());
    if (!at("<")) return fail("expected XML element");
    if (at("</")) return fail("unexpected XML closing tag");
    ++pos_;
    std::string tag = KOLM_TRY(name());
    ObjectMap attributes;
    for (;;) {
      skip_white();
      if (at("/>")) {
        // A self-closing tag has no children and no text, so with no attributes it becomes the
        // empty string.
        pos_ += 2;
        return std::make_pair(std::move(tag), build(std::move(attributes), Children{}, std::string()));
      }
      if (at(">")) {
        ++pos_;
        break;
      }
      // Checked before reading a name, so input that ends inside a tag reports the unclosed tag
      // rather than a missing name.
      if (pos_ >= text_.size()) return fail("unclosed XML tag " + tag);
      std::string attribute = KOLM_TRY(name());
      skip_white();
      if (!at("=")) return fail("expected value for XML attribute " + attribute);
      ++pos_;
      skip_white();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) return fail("expected XML attribute quote");
      char quote = text_[pos_++];
      std::size_t end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return fail("unterminated XML attribute");
      std::string value;
      // Attribute values have their entities decoded but their white space left as it is. Each is
      // stored under "@" plus its name, and a repeated attribute keeps its first position with the
      // last value.
      KOLM_CHECK(decode(text_.substr(pos_, end - pos_), value));
      pos_ = end + 1;
      attributes.set("@" + attribute, Value::string(std::move(value)));
    }
    Children children;
    std::string text;
    for (;;) {
      if (pos_ >= text_.size()) return fail("unclosed XML tag " + tag);
      // The closing tag may have white space before '>' and must repeat the opening name exactly.
      if (at("</")) {
        pos_ += 2;
        std::string closing = KOLM_TRY(name());
        skip_white();
        if (!at(">")) return fail("expected end of XML closing tag " + closing);
        ++pos_;
        if (closing != tag) return fail("mismatched XML tag " + tag + " closed by " + closing);
        return std::make_pair(std::move(tag), build(std::move(attributes), std::move(children), std::move(text)));
      }
      // Comments and processing instructions inside content are dropped.
      if (at("<!--")) {
        std::size_t end = text_.find("-->", pos_);
        if (end == std::string_view::npos) return fail("unterminated XML comment");
        pos_ = end + 3;
      } else if (at("<![CDATA[")) {
        std::size_t end = text_.find("]]>", pos_);
        if (end == std::string_view::npos) return fail("unterminated XML CDATA");
        // CDATA is appended as it stands, with no entity decoding, to the same text buffer as
        // ordinary text.
        text.append(text_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
      } else if (at("<?")) {
        std::size_t end = text_.find("?>", pos_);
        if (end == std::string_view::npos) return fail("unterminated XML processing instruction");
        pos_ = end + 2;
      } else if (at("<")) {
        auto [child, value] = KOLM_TRY(element(depth + 1));
        children.add(std::move(child), std::move(value));
      } else {
        // Text runs to the next '<'. All text pieces of an element are joined, so "<a>x<b/>y</a>"
        // has the text "xy" beside the child b.
        std::size_t next = text_.find('<', pos_);
        if (next == std::string_view::npos) return fail("unclosed XML tag " + tag);
        KOLM_CHECK(decode(text_.substr(pos_, next - pos_), text));
        pos_ = next;
      }
    }
  }

  // Text is trimmed once here. An element with neither attributes nor children is its trimmed text
  // as a string. Otherwise the attributes come first, then children in order of first appearance,
  // with one value for a single child and an XML list for repeats, then "#text" only when it is
  // not blank. Example: <a id="1"> x </a> gives {"@id": "1", "#text": "x"}.
  static Value build(ObjectMap attributes, Children children, std::string text) {
    std::string_view trimmed = trim(text);
    if (attributes.empty() && children.named.empty()) return Value::string(std::string(trimmed));
    ObjectMap out = std::move(attributes);
    for (auto& [child, values] : children.named) {
      if (values.size() == 1) out.set(std::move(child), std::move(values[0]));
      else out.set(std::move(child), xml_list_value(std::move(values)));
    }
    if (!trimmed.empty()) out.set("#text", Value::string(std::string(trimmed)));
    return Value::object(std::move(out));
  }

  // Namespaces: prefixes declared on an element apply to it and below.
  static void declare(const Value& value, Prefixes& prefixes) {
    // Only unmarked objects declare, so an XML list or a string adds no prefixes. "@xmlns" binds
    // the default prefix, the empty string, and "@xmlns:p" binds p.
    if (!value.is_object() || value.mark() != Mark::None) return;
    for (const auto& [key, item] : value.object_map()) {
      if (key == "@xmlns") prefixes[""] = as_dataweave_string(item);
      else if (key.starts_with("@xmlns:")) prefixes[key.substr(7)] = as_dataweave_string(item);
    }
  }

  static std::string resolve(const std::string& key, const Prefixes& prefixes) {
    if (key == "#text") return key;  // text is never namespaced
    const bool attribute = key.starts_with('@');
    std::string_view rest = attribute ? std::string_view(key).substr(1) : std::string_view(key);
    // A prefixed name takes its bound uri: with p bound to u, "p:x" becomes "{u}x" and "@p:y"
    // becomes "@{u}y". An unbound prefix leaves the key as it is.
    if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
      auto found = prefixes.find(rest.substr(0, colon));
      if (found == prefixes.end()) return key;
      return (attribute ? "@{" : "{") + found->second + "}" + std::string(rest.substr(colon + 1));
    }
    // Unprefixed attributes never take the default namespace; unprefixed elements do when one is
    // bound.
    if (attribute) return key;
    auto found = prefixes.find("");
    return found == prefixes.end() ? key : "{" + found->second + "}" + key;
  }

  // prefixes is taken by value, so the declarations found here reach this element's children but
  // not its siblings.
  Result<Value> expand_namespaces(const Value& value, Prefixes prefixes) {
    KOLM_CHECK(check_stack("XML namespaces"));
    KOLM_CHECK(poll_interrupt());
    // An XML list is expanded item by item under the same prefixes.
    if (const Array* items = xml_list_array(value)) {
      Array out;
      out.reserve(items->size());
      for (const Value& item : *items) out.push_back(KOLM_TRY(expand_namespaces(item, prefixes)));
      return xml_list_value(std::move(out));
    }
    if (!value.is_object()) return value;
    declare(value, prefixes);
    Children merged;
    for (const auto& [key, item] : value.object_map()) {
      // Namespace declarations are used up here and do not appear in the result.
      if (key == "@xmlns" || key.starts_with("@xmlns:")) continue;
      // own adds the child's own declarations, since an element's xmlns applies to its own name.
      // The child itself is expanded with the outer prefixes and adds its own declarations inside
      // that call.
      Prefixes own = prefixes;
      declare(item, own);
      std::string resolved = resolve(key, own);
      Value expanded = KOLM_TRY(expand_namespaces(item, prefixes));
      // Children are grouped again by resolved name, so keys with different prefixes bound to the
      // same uri end up in one XML list.
      if (const Array* items = xml_list_array(expanded)) {
        for (const Value& element : *items) merged.add(resolved, element);
      } else {
        merged.add(std::move(resolved), std::move(expanded));
      }
    }
    ObjectMap out;
    for (auto& [key, values] : merged.named) {
      if (values.size() == 1) out.set(std::move(key), std::move(values[0]));
      else out.set(std::move(key), xml_list_value(std::move(values)));
    }
    return Value::object(std::move(out));
  }

  static Result<Value> collapse_nil(const Value& value) {
    KOLM_CHECK(poll_interrupt());
    if (const Array* items = xml_list_array(value)) {
      Array out;
      for (const Value& item : *items) out.push_back(KOLM_TRY(collapse_nil(item)));
      return xml_list_value(std::move(out));
    }
    if (!value.is_object()) return value;
    ObjectMap out;
    bool nil = false, only_attributes = true, blank = true;
    for (const auto& [key, item] : value.object_map()) {
      // Children are collapsed first, so the checks below see their final values.
      Value collapsed = KOLM_TRY(collapse_nil(item));
      // An element becomes null only when an attribute whose xml_local_name is nil holds "true",
      // it has no child elements, and its text is blank; with a child element it stays an object.
      if (key.starts_with('@') && xml_local_name(key) == "nil" && collapsed.is_string() && collapsed.str() == "true")
        nil = true;
      if (!key.starts_with('@') && key != "#text") only_attributes = false;
      if (key == "#text" && !trim(as_dataweave_string(collapsed)).empty()) blank = false;
      out.set(key, std::move(collapsed));
    }
    if (nil && only_attributes && blank) return Value();
    return Value::object(std::move(out));
  }

  // text_ is only a view, so the text must outlive the reader. pos_ is the one cursor every method
  // advances, and doctype_ holds the last recorded DOCTYPE.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<ObjectMap> doctype_;
};

// ---- writing ----

bool is_name_start(unsigned char c) { return is_ascii_alpha(static_cast<char>(c)) || c == '_' || c == ':' || c >= 0x80; }
// Bytes from 0x80 up count as name characters, so any non-ASCII UTF-8 name passes without further
// checks.
bool is_name_byte(unsigned char c) {
  return is_name_start(c) || is_ascii_digit(static_cast<char>(c)) || c == '-' || c == '.';
}

// The first byte must start a name and every byte must be a name byte: "a-1" and "_x" pass, while
// "1a", "a b" and the empty name do not.
bool valid_name(std::string_view name) {
  if (name.empty() || !is_name_start(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!is_name_byte(static_cast<unsigned char>(c))) return false;
  return true;
}

// escape(out, text, attribute): text as XML character data. A character
// XML 1.0 cannot hold at all (most controls, U+FFFE, U+FFFF) is an error: no
// reader would take the document back. Line breaks and tabs in an attribute,
// and a carriage return anywhere, are written as references, which readers
// keep as they are rather than normalising them away.
Status escape(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    // Bytes below 0x20 other than tab, line feed and carriage return fail, and the message names
    // them as "U+0001"-style code points.
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      char code[8];
      std::snprintf(code, sizeof code, "U+%04X", byte);
      return runtime_error(std::string("XML cannot hold the character ") + code + " (a control character)",
                           "WriterException");
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8; masking the third byte with 0xFE
    // matches both.
    if (byte == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
      return runtime_error(std::string("XML cannot hold the character U+FFF") + (text[i + 2] == '\xBE' ? "E" : "F") +
                               " (a noncharacter)",
                           "WriterException");
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      // Attribute values are written in double quotes, so there '"' must be escaped but '>' need
      // not be; in text it is the other way round.
      case '>': if (attribute) out.push_back('>'); else out += "&gt;"; break;
      case '"': if (attribute) out += "&quot;"; else out.push_back('"'); break;
      case '\r': out += "&#13;"; break;
      case '\n': if (attribute) out += "&#10;"; else out.push_back(c); break;
      case '\t': if (attribute) out += "&#9;"; else out.push_back(c); break;
      default: out.push_back(c);
    }
  }
  return {};
}

class XmlWriter {
 public:
  explicit XmlWriter(const XmlWriteOptions& options) : options_(options) {}

  // scope maps uris to the prefixes declared by enclosing elements. Each element copies it, so its
  // own declarations reach only its descendants.
  Status element(std::string_view key, const Value& given, std::string& out, const std::map<std::string, std::string>& scope) {
    KOLM_CHECK(check_stack("XML output"));
    KOLM_CHECK(poll_interrupt());
    const Value* v = &given;
    while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
    if (const Array* items = xml_list_array(*v)) {
      // An XML list writes one sibling element per item, all with the same key and the same
      // enclosing scope.
      for (const Value& item : *items) KOLM_CHECK(element(key, item, out, scope));
      return {};
    }
    if (v->is_function()) return runtime_error("the XML writer cannot write a function value", kTypeMismatch);
    std::map<std::string, std::string> names = scope;
    std::string declarations;
    // The tag is qualified first, so its namespace is in names before attributes and children are
    // named.
    std::string tag = KOLM_TRY(qualified(key, names, declarations));
    std::string attributes, content;
    if (v->is_array()) {
      // A plain list writes each item as an "item" child.
      for (const Value& item : v->array_items()) KOLM_CHECK(element("item", item, content, names));
    } else if (v->is_object()) {
      KeyValuePairs entries;
      // When duplicate_object_pairs yields pairs, they are written in order in place of the
      // object's map.
      if (auto pairs = duplicate_object_pairs(*v)) entries = std::move(*pairs);
      else for (const auto& [k, item] : v->object_map()) entries.emplace_back(k, item);
      std::string text;
      // Attributes and text are gathered in a first pass and child elements in a second, so every
      // attribute's prefix is declared before any child copies names.
      for (const auto& [k, item] : entries) {
        if (k.starts_with('@')) {
          std::string attribute = KOLM_TRY(qualified(std::string_view(k).substr(1), names, declarations));
          attributes += " " + attribute + "=\"";
          KOLM_CHECK(escape(attributes, KOLM_TRY(written_text(item)), true));
          attributes += "\"";
        } else if (k == "#text") {
          KOLM_CHECK(escape(text, KOLM_TRY(written_text(item)), false));
        }
      }
      for (const auto& [k, item] : entries)
        if (!k.starts_with('@') && k != "#text") KOLM_CHECK(element(k, item, content, names));
      // Text goes before all child elements, wherever "#text" stood among the keys; several
      // "#text" entries are joined.
      content.insert(0, text);
    } else if (!v->is_null()) {
      KOLM_CHECK(escape(content, KOLM_TRY(written_text(*v)), false));
    }
    out += "<" + tag + declarations + attributes;
    // A null value, an empty list or an object with no text or child elements has no content: with
    // inline_close it is written as "<a />", else as "<a></a>".
    if (content.empty() && options_.inline_close) {
      out += " />";
    } else {
      out += ">" + content + "</" + tag + ">";
    }
    return {};
  }

 private:
  // A key as an XML name: "{uri}local" takes a prefix for the uri (declared
  // on this element when no enclosing one declares it); any other key must
  // be a valid name as it is.
  Result<std::string> qualified(std::string_view key, std::map<std::string, std::string>& names, std::string& declarations) {
    if (key.starts_with('{')) {
      std::size_t close = key.find('}');
      if (close != std::string_view::npos) {
        std::string uri(key.substr(1, close - 1));
        std::string_view local = key.substr(close + 1);
        // The local part must be a valid name with no ':', so "{u}p:x" fails.
        if (!valid_name(local) || local.find(':') != std::string_view::npos)
          return runtime_error("the XML writer cannot use the key \"" + std::string(key) + "\": invalid XML name");
        auto found = names.find(uri);
        if (found == names.end()) {
          // A new uri takes "ns" plus the number of uris already in scope, so under an empty scope
          // the first is ns0 and the next ns1. It is declared on this element, with the uri
          // escaped as an attribute value.
          std::string prefix = "ns" + std::to_string(names.size());
          found = names.emplace(uri, prefix).first;
          declarations += " xmlns:" + prefix + "=\"";
          KOLM_CHECK(escape(declarations, uri, true));
          declarations += "\"";
        }
        return found->second + ":" + std::string(local);
      }
    }
    // A key that starts with '{' but has no '}' falls through to here and fails, since '{' cannot
    // start a name.
    if (!valid_name(key)) return runtime_error("the XML writer cannot use the key \"" + std::string(key) + "\": invalid XML name");
    return std::string(key);
  }

  // A reference, so the writer must not outlive the options it was given.
  const XmlWriteOptions& options_;
};

}  // namespace

// The reader holds only a view of text, which lives for the whole call.
Result<Value> parse_xml_document(std::string_view text) { return XmlReader(text).document(); }

Result<std::string> render_xml_element(std::string_view name, const Value& value, const XmlWriteOptions& options) {
  std::string out;
  XmlWriter writer(options);
  // Writing starts with no namespaces in scope.
  KOLM_CHECK(writer.element(name, value, out, {}));
  return out;
}

}  // namespace kolm
