// One reader, fed any bytes, with reader options chosen by the first bytes:
// it must give a value or an error, never crash, hang or run out of memory.
// Built once per format (KOLM_FUZZ_FORMAT).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "engine.hpp"
#include "fuzz_support.hpp"

#ifndef KOLM_FUZZ_FORMAT
#error "KOLM_FUZZ_FORMAT names the reader"
#endif

namespace {

using kolm::Value;

std::optional<Value> options_from(kolm::fuzz::Input& in) {
  unsigned char choice = in.byte();
  if (choice % 4 == 0) return std::nullopt;
  kolm::ObjectMap map;
  static constexpr char kSeparators[] = {',', ';', '\t', '|', ' ', '"', '\n', 'a'};
  static constexpr char kQuotes[] = {'"', '\'', '`', ',', '\n', '\\'};
  map.set("separator", Value::string(std::string(1, kSeparators[(choice >> 2) % sizeof kSeparators])));
  map.set("quote", Value::string(std::string(1, kQuotes[(choice >> 5) % sizeof kQuotes])));
  map.set("header", Value::boolean(choice % 4 != 1));
  return Value::object(std::move(map));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kolm::fuzz::Input in(data, size);
  std::optional<Value> options = options_from(in);
  std::string text(in.rest());
  auto read = kolm::parse_payload_format_with_options(Value::string(text), KOLM_FUZZ_FORMAT, options);
  // Whatever was read can be shown: the display walks every value.
  if (read.ok()) (void)kolm::compact_json(read.value());
  return 0;
}
