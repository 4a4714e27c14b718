// Binary data, digests and random values. Bytes are read through
// binary_bytes, which shares a binary's storage, so every function here is
// one pass over its input.
#include "builtins/binary.hpp"

#include <openssl/rand.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <memory>
#include <random>

#include "builtins/builtins.hpp"
#include "builtins/registry.hpp"
#include "value/byte_codecs.hpp"
#include "value/digests.hpp"
#include "value/markers.hpp"
#include "value/numbers.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

const Value& unwrapped(const Value& value) {
  const Value* v = &value;
  while (const Value* wrapped = metadata_wrapped_value(*v)) v = wrapped;
  return *v;
}

// content_bytes(v, "MD5"): the bytes a function over binary data reads: a
// binary's own, or a string's UTF-8 bytes, as a string converts to a binary.
// Anything else has no bytes of its own.
Result<Bytes> content_bytes(const Value& given, std::string_view function) {
  const Value& v = unwrapped(given);
  if (v.is(Kind::Binary) || v.is_string()) return binary_bytes(v);
  return runtime_error(std::string(function) + " expects a Binary or a String, got " + diagnostic_text(v),
                       "TypeMismatchException");
}

Value bytes_string(std::string bytes) { return Value::string(std::move(bytes)); }

// The lower-case hexadecimal text of a digest.
Result<Value> hex_string(const std::string& bytes) { return Value::string(KOLM_TRY(to_hex(bytes))); }

std::string algorithm_name(const Value& algorithm) { return as_dataweave_string(unwrapped(algorithm)); }

Result<Value> from_base64_value(const Value& text) {
  Bytes source = KOLM_TRY(content_bytes(text, "fromBase64"));
  return binary_value(KOLM_TRY(from_base64(source.view())));
}

Result<Value> binary_to_hex(const Value& content) {
  Bytes bytes = KOLM_TRY(content_bytes(content, "toHex"));
  return bytes_string(KOLM_TRY(to_hex(bytes.view())));
}

Result<Value> binary_from_hex(const Value& text) {
  Bytes source = KOLM_TRY(content_bytes(text, "fromHex"));
  return binary_value(KOLM_TRY(from_hex(source.view())));
}

Result<Value> md5_hex(const Value& content) {
  Bytes bytes = KOLM_TRY(content_bytes(content, "MD5"));
  return hex_string(KOLM_TRY(hash_bytes(bytes.view(), "MD5")));
}

Result<Value> sha1_hex(const Value& content) {
  Bytes bytes = KOLM_TRY(content_bytes(content, "SHA1"));
  return hex_string(KOLM_TRY(hash_bytes(bytes.view(), "SHA-1")));
}

// The language's defaults when the algorithm is left out.
constexpr std::string_view kDefaultHash = "SHA-1";
constexpr std::string_view kDefaultHmac = "HmacSHA1";

Result<std::string> hmac_of(const CallContext& ctx) {
  auto args = KOLM_TRY(evaluate_args(ctx));
  Bytes key = KOLM_TRY(content_bytes(args[0], "HMAC key"));
  Bytes message = KOLM_TRY(content_bytes(args[1], ctx.name));
  std::string algorithm = args.size() > 2 ? algorithm_name(args[2]) : std::string(kDefaultHmac);
  return hmac_bytes(key.view(), message.view(), algorithm);
}

Result<Value> fn_hash_with(const CallContext& ctx) {
  Value content = KOLM_TRY(evaluate_arg(ctx, 0));
  Value algorithm = ctx.args.size() > 1 ? KOLM_TRY(evaluate_arg(ctx, 1)) : Value::string(std::string(kDefaultHash));
  return hash_with_value(content, algorithm);
}

Result<Value> fn_hmac_with(const CallContext& ctx) { return hex_string(KOLM_TRY(hmac_of(ctx))); }

Result<Value> fn_hmac_binary(const CallContext& ctx) { return binary_value(KOLM_TRY(hmac_of(ctx))); }

// toHex: a binary's bytes; any other value is a number for the radix
// conversions of the core table.
Result<Value> fn_to_hex(const CallContext& ctx) {
  Value v = KOLM_TRY(evaluate_arg(ctx, 0));
  if (unwrapped(v).is(Kind::Binary)) return binary_to_hex(v);
  return evaluate_unary_builtin("toHex", v);
}

// ---- random values ----

// One generator per thread, seeded once from the operating system's random
// source; the clock plays no part.
// On the heap: its 2.5 KB state would crowd the thread-local block, which
// must stay small for thread-local accesses to be cheap.
Result<std::mt19937_64*> generator() {
  thread_local std::unique_ptr<std::mt19937_64> engine;
  if (!engine) {
    std::uint32_t seed[8];
    if (RAND_bytes(reinterpret_cast<unsigned char*>(seed), sizeof seed) != 1)
      return unsupported("random: no random source");
    std::seed_seq sequence(std::begin(seed), std::end(seed));
    engine = std::make_unique<std::mt19937_64>(sequence);
  }
  return engine.get();
}

Result<double> random_unit() {
  std::mt19937_64* engine = KOLM_TRY(generator());
  return static_cast<double>((*engine)() >> 11) * 0x1.0p-53;  // uniform in [0, 1)
}

Result<Value> fn_random(const CallContext&) { return number_result(KOLM_TRY(random_unit())); }

// uuid(): a version 4 UUID (RFC 4122), every bit but the version and the
// variant straight from the operating system's random source.
Result<Value> fn_uuid(const CallContext&) {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return unsupported("uuid: no random source");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return Value::string(text);
}

constexpr BuiltinEntry kBinary[] = {
    {"toHex", 1, 1, fn_to_hex},
    {"fromBase64", 1, 1, one<from_base64_value>},
    {"hashWith", 1, 1, fn_hash_with},
    {"uuid", 0, 0, fn_uuid},
    {"random", 0, 0, fn_random},
    // dw::Crypto
    {"Crypto::MD5", 1, 1, one<md5_hex>},
    {"Crypto::SHA1", 1, 1, one<sha1_hex>},
    {"Crypto::hashWith", 1, 2, fn_hash_with},
    {"Crypto::HMACWith", 2, 3, fn_hmac_with},
    {"Crypto::HMACBinary", 2, 3, fn_hmac_binary},
    {"dw::Crypto::MD5", 1, 1, one<md5_hex>},
    {"dw::Crypto::SHA1", 1, 1, one<sha1_hex>},
    {"dw::Crypto::hashWith", 1, 2, fn_hash_with},
    {"dw::Crypto::HMACWith", 2, 3, fn_hmac_with},
    {"dw::Crypto::HMACBinary", 2, 3, fn_hmac_binary},
    // dw::core::Binaries, where toHex and fromHex work on bytes (imported
    // from there, the plain names are aliases of these).
    {"Binaries::toBase64", 1, 1, one<to_base64_value>},
    {"Binaries::fromBase64", 1, 1, one<from_base64_value>},
    {"Binaries::toHex", 1, 1, one<binary_to_hex>},
    {"Binaries::fromHex", 1, 1, one<binary_from_hex>},
    {"dw::core::Binaries::toBase64", 1, 1, one<to_base64_value>},
    {"dw::core::Binaries::fromBase64", 1, 1, one<from_base64_value>},
    {"dw::core::Binaries::toHex", 1, 1, one<binary_to_hex>},
    {"dw::core::Binaries::fromHex", 1, 1, one<binary_from_hex>},
};

}  // namespace

Result<Value> to_base64_value(const Value& content) {
  Bytes bytes = KOLM_TRY(content_bytes(content, "toBase64"));
  return bytes_string(KOLM_TRY(to_base64(bytes.view())));
}

Result<Value> hash_with_value(const Value& content, const Value& algorithm) {
  Bytes bytes = KOLM_TRY(content_bytes(content, "hashWith"));
  return binary_value(KOLM_TRY(hash_bytes(bytes.view(), algorithm_name(algorithm))));
}

Result<Value> random_int_value(const Value& bound) {
  double n = KOLM_TRY(numeric_value(bound));
  double unit = KOLM_TRY(random_unit());
  return number_result(std::floor(unit * n) + 0.0);  // + 0.0: never "-0"
}

std::span<const BuiltinEntry> binary_builtins() { return kBinary; }

}  // namespace kolm
