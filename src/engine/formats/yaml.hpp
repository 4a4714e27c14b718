#pragma once
// YAML in and out through libyaml: block and flow collections, comments,
// block scalars, quoted scalars, anchors and aliases (bounded, so an alias
// bomb is an error). Plain scalars are typed (null, booleans, numbers kept as
// written); the writer quotes what a reader would take for another type.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// read_yaml("a: 1\nb: [x, y]") -> {"a": 1, "b": ["x", "y"]}; an empty
// document is null; several documents are a list of them.
Result<Value> read_yaml(std::string_view text);

struct YamlWriteOptions {
  std::string skip_null_on;  // "everywhere", "objects", "arrays" or empty
  bool write_declaration = false;
};

Result<std::string> write_yaml(const Value& value, const YamlWriteOptions& options);

}  // namespace kolm
