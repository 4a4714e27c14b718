#pragma once
// Helpers shared by the engine's unit tests.
#include <gtest/gtest.h>

#include <string_view>

#include "formats/json_reader.hpp"
#include "value/value.hpp"

namespace kolm::test_support {

// json(text): the value of a JSON text; a malformed text fails the test.
inline Value json(std::string_view text) {
  auto v = read_json(text);
  EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().display());
  return v.ok() ? v.value() : Value();
}

}  // namespace kolm::test_support
