#pragma once
// XML in and out. The reader turns a document into the value shapes the
// selectors read: "@name" attributes, a "#text" entry beside attributes or
// children, repeated child elements as a list of repeated elements, keys of
// namespaced names as "{uri}local", a document type as metadata. The writer
// turns a value back into one element.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// parse_xml_document("<a><b>1</b></a>") -> {"a": {"b": "1"}}. A reading error
// is a parse error naming what is wrong, with its line and column.
Result<Value> parse_xml_document(std::string_view text);

struct XmlWriteOptions {
  bool inline_close = true;  // an empty element as <a /> (inlineCloseOn="empty"), else <a></a>
};

// render_xml_element("r", {"@id": "x", "a": 1}) -> "<r id=\"x\"><a>1</a></r>".
// Names are checked (an invalid one is an error, never markup); "{uri}local"
// keys get a prefix and its xmlns declaration.
Result<std::string> render_xml_element(std::string_view name, const Value& value, const XmlWriteOptions& options);

}  // namespace kolm
