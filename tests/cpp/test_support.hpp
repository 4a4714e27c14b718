#pragma once
// Helpers shared by the engine's unit tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "formats/json_reader.hpp"
#include "value/markers.hpp"
#include "value/value.hpp"

namespace kolm::test_support {

// json(text): the value of a JSON text; a malformed text fails the test.
inline Value json(std::string_view text) {
  auto v = read_json(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().display());
  return v.ok() ? v.value() : Value();
}

// special(text): as json(text), with every object shaped like the compact
// writer's form of a binary, a date, a period or a non-finite number made
// into that kind ({"__kolm_regex": "a+"} stands for the regex /a+/), and every object laid out as one with repeated keys, a
// metadata wrapper, an XML list or an XML key marked as one, as the engine
// itself makes them.
inline Value special(const Value& v) {
  if (v.is_array()) {
    Array items;
    for (const Value& item : v.array_items()) items.push_back(special(item));
    return Value::array(std::move(items));
  }
  if (!v.is_object()) return v;
  ObjectMap fields;
  auto rest = [&](std::string_view marker) {
    for (const auto& [key, item] : v.object_map())
      if (key != marker) fields.set(key, special(item));
  };
  if (const Value* numbers = v.find("__kolm_binary")) {
    std::string bytes;
    bool well_formed = numbers->is_array();
    for (const Value& n : well_formed ? numbers->array_items() : Array()) {
      const std::string& t = n.number_text();
      well_formed = well_formed && n.is_number() && t.find_first_not_of("0123456789") == std::string::npos &&
                    t.size() <= 3 && std::stoi(t) <= 255;
      if (well_formed) bytes.push_back(static_cast<char>(std::stoi(t)));
    }
    if (well_formed) return binary_value(std::move(bytes));
    // Anything else stands for a binary damaged in memory, which only a
    // fault could make: its field is not the string of bytes it should be.
    fields.set("bytes", Value::array({*numbers}));
    return Value::with_fields(Kind::Binary, std::move(fields));
  }
  if (const Value* kind = v.find("__kolm_temporal")) {
    fields.set("kind", *kind);
    rest("__kolm_temporal");
    return Value::with_fields(Kind::Temporal, std::move(fields));
  }
  if (v.find("__kolm_period") != nullptr) {
    rest("__kolm_period");
    return Value::with_fields(Kind::Period, std::move(fields));
  }
  if (const Value* pattern = v.find("__kolm_regex"); pattern != nullptr && pattern->is_string())
    return regex_value(pattern->str());
  if (const Value* text = v.find("__kolm_nonfinite")) {
    fields.set("value", *text);
    return Value::with_fields(Kind::NonFinite, std::move(fields));
  }
  ObjectMap map;
  for (const auto& [key, item] : v.object_map()) map.set(key, special(item));
  // The marked objects keep their layout; only the mark is the engine's.
  Mark mark = Mark::None;
  if (map.size() == 1 && map.contains("__kolm_object_pairs")) mark = Mark::Pairs;
  if (map.size() == 1 && map.contains("__kolm_xml_list")) mark = Mark::XmlList;
  if (map.contains("__kolm_metadata_value") || map.contains("__kolm_metadata")) mark = Mark::Metadata;
  if (map.contains("__kolm_xml_key_namespace") || map.contains("__kolm_xml_key_attributes")) mark = Mark::XmlKey;
  return mark == Mark::None ? Value::object(std::move(map)) : Value::marked(std::move(map), mark);
}

inline Value special(std::string_view text) { return special(json(text)); }

}  // namespace kolm::test_support
