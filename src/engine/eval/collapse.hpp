#pragma once
// Small readers of the metadata wrapper and of XML-shaped values, shared by
// the selectors and the writers.
#include <optional>

#include "value/value.hpp"

namespace kolm {

// unwrap_metadata_value(v): the wrapped value of a metadata wrapper (an
// object holding __kolm_metadata_value); nothing for any other value.
std::optional<Value> unwrap_metadata_value(const Value& value);

// collapse_xml_like_value(v): metadata dropped, an XML list read as its first
// element (null when empty), a text node {"#text": t, "@a": ...} read as t;
// anything else unchanged.
Value collapse_xml_like_value(const Value& value);

}  // namespace kolm
