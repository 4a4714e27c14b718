#pragma once
// Binary data and what is computed from bytes: Base64 and hexadecimal text,
// digests and HMACs, and the random values (uuid, random, randomInt). The
// table of this group is binary_builtins() (builtins/registry.hpp); the
// functions below also serve the core library's tables by name.
#include "core/result.hpp"
#include "value/value.hpp"

namespace kolm {

// to_base64_value("hello") -> "aGVsbG8=": a binary's bytes or a string's
// UTF-8 bytes in Base64; any other value is a type mismatch.
Result<Value> to_base64_value(const Value& content);

// hash_with_value("abc", "SHA-256") -> the digest as a binary.
Result<Value> hash_with_value(const Value& content, const Value& algorithm);

// random_int_value(10) -> a whole number from 0 to 9: floor(random() * n).
Result<Value> random_int_value(const Value& bound);

}  // namespace kolm
