#pragma once
// Message digests and HMACs over bytes, by the algorithm names scripts use
// (those of the JVM's MessageDigest and Mac): libcrypto computes them, MD2
// excepted (value/md2.hpp).
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kolm {

// hash_bytes(bytes, " sha-256 ") -> the 32-byte SHA-256 digest. Names are
// trimmed and read in any case: MD2, MD5, SHA-1 (SHA1, SHA), SHA-224,
// SHA-256, SHA-384, SHA-512 (each also without its hyphen), SHA-512/224,
// SHA-512/256, SHA3-224, SHA3-256, SHA3-384, SHA3-512. Another name gives
// the Unsupported error "hash algorithm " + name.
Result<std::string> hash_bytes(std::string_view bytes, std::string_view algorithm);

// hmac_bytes(key, message, "HmacSHA256") -> the HMAC (RFC 2104). Names:
// HmacMD5, HmacSHA1, HmacSHA224, HmacSHA256, HmacSHA384, HmacSHA512, in any
// case, "Hmac-SHA256" with a hyphen too. Another name gives the Unsupported
// error "hmac algorithm " + name.
Result<std::string> hmac_bytes(std::string_view key, std::string_view message, std::string_view algorithm);

}  // namespace kolm
