// The writers, fed values generated from the input (plain data, repeated
// keys, metadata, XML lists, binaries, dates), with an output directive
// chosen by the first byte. JSON output must read back as JSON, and XML
// output as XML.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/stack_guard.hpp"
#include "formats/json_reader.hpp"
#include "formats/output.hpp"
#include "formats/xml.hpp"
#include "fuzz_support.hpp"
#include "value/markers.hpp"
#include "value/temporal_markers.hpp"

namespace {

using kolm::Value;

// The first input byte picks one of these by its remainder. Only the json and xml directives are
// read back; the others just have to render.
constexpr const char* kDirectives[] = {
    "application/json",
    "application/json indent=0",
    "application/json indent=2 sort_keys=true",
    "application/json ensure_ascii=false duplicate_key_as_array=true",
    "application/xml",
    "application/xml inlineCloseOn=\"none\"",
    "application/csv",
    "application/csv header=false separator=;",
    "application/yaml",
    "text/markdown",
    "text/plain",
};

// Engine strings are always well-formed UTF-8: each byte picks a character,
// markup and quoting characters and a few beyond ASCII among them.
std::string text_from(kolm::fuzz::Input& in) {
  static constexpr const char* kPieces[] = {"a", "Z", "0", "-", "_", ":", "@", "#", "$", " ", "\n", "\t", "\r",
                                            "\"", "'", "<", ">", "&", ";", ",", "|", "{", "}", "[", "]", "é", "€",
                                            "😀", "\x01", "\x7f", "null", "true", "1.5e3", "-0", "~", "*", "!"};
  // At most 11 pieces. An exhausted input makes byte() return 0, giving an empty text.
  std::size_t n = in.byte() % 12;
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kPieces[in.byte() % std::size(kPieces)];
  return s;
}

// Input bytes steer every choice. Once they run out, byte() returns 0, which picks null and
// zero-length lists, so generation ends.
Value generate(kolm::fuzz::Input& in, int depth) {
  unsigned char kind = in.byte();
  // Beyond depth 12, kind % 5 leaves only null, booleans, numbers and strings, so no container is
  // made there.
  if (depth > 12) kind %= 5;  // leaves only
  switch (kind % 13) {
    case 0: return Value::null();
    case 1: return Value::boolean(kind & 0x10);
    // A byte b gives b - 100, from -100 to 155, with .5 appended when bit 0x10 is set: byte 3
    // gives -97 or -97.5.
    case 2: return Value::number(std::to_string(static_cast<int>(in.byte()) - 100) + ((kind & 0x10) ? ".5" : ""));
    case 3: return Value::number_of(static_cast<double>(in.byte()) / 7.0);
    case 4: return Value::string(text_from(in));
    case 5:
    case 6: {
      kolm::Array items;
      for (std::size_t n = in.byte() % 5; n > 0; --n) items.push_back(generate(in, depth + 1));
      return Value::array(std::move(items));
    }
    case 7:
    case 8: {
      kolm::ObjectMap map;
      // Setting a repeated key replaces its value, so keys here collapse to one each, while case 9
      // keeps repeats through duplicate_object_value.
      for (std::size_t n = in.byte() % 5; n > 0; --n) map.set(text_from(in), generate(in, depth + 1));
      return Value::object(std::move(map));
    }
    case 9: {
      kolm::KeyValuePairs pairs;
      for (std::size_t n = in.byte() % 4; n > 0; --n) pairs.emplace_back(text_from(in), generate(in, depth + 1));
      return kolm::duplicate_object_value(std::move(pairs));
    }
    case 10: {
      kolm::ObjectMap meta;
      meta.set(text_from(in), generate(in, depth + 1));
      return kolm::value_with_metadata(generate(in, depth + 1), std::move(meta));
    }
    case 11: return kolm::binary_value(text_from(in));
    // Kind 12 gives one of four fixed temporal values.
    default: {
      static constexpr const char* kTemporals[][2] = {
          {"date", "2024-02-29"}, {"datetime", "2020-01-31T10:00:00Z"}, {"time", "10:00:00"}, {"localtime", "23:59:59.5"}};
      const auto& t = kTemporals[in.byte() % 4];
      return kolm::temporal_value(t[0], t[1]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kolm::fuzz::Input in(data, size);
  std::string directive = kDirectives[in.byte() % std::size(kDirectives)];
  kolm::on_engine_stack([&] {
    Value value = generate(in, 0);
    // A render that fails or yields no string is not a finding; only output actually produced must
    // read back.
    auto rendered = kolm::render_output_value(directive, value, true);
    if (!rendered.ok() || !rendered.value().is_string()) return 0;
    const std::string& text = rendered.value().str();
    // rfind at position 0 is a prefix test, so all four json directives and both xml ones are
    // checked.
    if (directive.rfind("application/json", 0) == 0) {
      auto back = kolm::read_json(text);
      if (!back.ok()) kolm::fuzz::finding("JSON output does not read back", text, back.error().display());
    } else if (directive.rfind("application/xml", 0) == 0) {
      auto back = kolm::parse_xml_document(text);
      if (!back.ok()) kolm::fuzz::finding("XML output does not read back", text, back.error().display());
    }
    return 0;
  });
  return 0;
}
