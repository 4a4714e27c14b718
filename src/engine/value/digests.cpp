/*
 * Looks up a script's algorithm name, trimmed and upper-cased, in fixed tables of libcrypto
 * digests. It feeds the bytes in 64 KiB pieces and polls for an interrupt before each piece. It
 * returns the raw digest bytes. MD2 has no libcrypto entry, so the local Md2 class computes it.
 * HMAC names must start with "HMAC", optionally followed by a hyphen, and the digest named after
 * that is handed to libcrypto's HMAC by name. Each libcrypto object sits in a unique_ptr with its
 * matching free function, so every early return releases it.
 */
#include "value/digests.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>

#include "core/interrupt.hpp"
#include "syntax/text.hpp"
#include "value/md2.hpp"

namespace kolm {
namespace {

using DigestMaker = const EVP_MD* (*)();

struct DigestName {
  std::string_view name;  // upper case
  DigestMaker md;         // nullptr: MD2, computed here
};

// Several spellings point at one maker, and the lookup compares whole upper-case strings, so
// "sha-256" matches only after upper_trimmed.
constexpr DigestName kDigests[] = {
    {"MD2", nullptr},           {"MD5", EVP_md5},
    {"SHA-1", EVP_sha1},        {"SHA1", EVP_sha1},           {"SHA", EVP_sha1},
    {"SHA-224", EVP_sha224},    {"SHA224", EVP_sha224},       {"SHA-256", EVP_sha256},
    {"SHA256", EVP_sha256},     {"SHA-384", EVP_sha384},      {"SHA384", EVP_sha384},
    {"SHA-512", EVP_sha512},    {"SHA512", EVP_sha512},       {"SHA-512/224", EVP_sha512_224},
    {"SHA-512/256", EVP_sha512_256}, {"SHA3-224", EVP_sha3_224}, {"SHA3-256", EVP_sha3_256},
    {"SHA3-384", EVP_sha3_384}, {"SHA3-512", EVP_sha3_512},
};

// The HMAC names after "HMAC" and an optional hyphen.
constexpr std::pair<std::string_view, DigestMaker> kHmacDigests[] = {
    {"MD5", EVP_md5},       {"SHA1", EVP_sha1},     {"SHA224", EVP_sha224},
    {"SHA256", EVP_sha256}, {"SHA384", EVP_sha384}, {"SHA512", EVP_sha512},
};

// Bytes are fed in pieces so that a long digest stays interruptible.
constexpr std::size_t kPiece = std::size_t{1} << 16;

// Only ASCII a–z are changed and other bytes pass through unchanged, so a name with non-ASCII
// letters never matches a table entry.
std::string upper_trimmed(std::string_view name) {
  std::string upper(trim(name));
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

template <class Feed>
Status in_pieces(std::string_view bytes, Feed feed) {
  // With 150000 bytes the pieces are 65536, 65536 and 18928. An empty input runs no iteration, so
  // nothing is fed and no interrupt is polled.
  for (std::size_t done = 0; done < bytes.size(); done += kPiece) {
    KOLM_CHECK(poll_interrupt());
    // feed returns false when a libcrypto call fails, and this turns that into one generic error.
    if (!feed(bytes.substr(done, kPiece))) return runtime_error("the digest failed");
  }
  return {};
}

struct FreeMdCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FreeMac {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct FreeMacCtx {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

}  // namespace

Result<std::string> hash_bytes(std::string_view bytes, std::string_view algorithm) {
  std::string upper = upper_trimmed(algorithm);
  auto found = std::find_if(std::begin(kDigests), std::end(kDigests), [&](const DigestName& d) { return d.name == upper; });
  if (found == std::end(kDigests)) return unsupported("hash algorithm " + std::string(algorithm));
  if (found->md == nullptr) {
    Md2 md;
    KOLM_CHECK(in_pieces(bytes, [&](std::string_view piece) {
      md.update(piece);
      return true;
    }));
    auto digest = md.finish();
    return std::string(digest.begin(), digest.end());
  }
  std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
  // A failed allocation and a failed init give the same error.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), found->md(), nullptr) != 1) return runtime_error("the digest failed");
  KOLM_CHECK(in_pieces(bytes, [&](std::string_view piece) {
    return EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
  }));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // size receives the real digest length, for example 32 for SHA-256, so the result holds only
  // those bytes of the EVP_MAX_MD_SIZE buffer.
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return runtime_error("the digest failed");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

Result<std::string> hmac_bytes(std::string_view key, std::string_view message, std::string_view algorithm) {
  std::string upper = upper_trimmed(algorithm);
  std::string_view rest = upper;
  DigestMaker md = nullptr;
  if (rest.starts_with("HMAC")) {
    rest.remove_prefix(4);
    if (rest.starts_with('-')) rest.remove_prefix(1);
    // "HMACSHA256" leaves "SHA256" here. "HMAC-SHA-256" leaves "SHA-256", which is not in
    // kHmacDigests, so it is reported as unsupported.
    for (auto [name, maker] : kHmacDigests)
      if (name == rest) md = maker;
  }
  if (md == nullptr) return unsupported("hmac algorithm " + std::string(algorithm));
  std::unique_ptr<EVP_MAC, FreeMac> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  // If fetching HMAC fails, ctx stays null and the check before EVP_MAC_init reports it.
  std::unique_ptr<EVP_MAC_CTX, FreeMacCtx> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  // The digest is passed by its libcrypto name through the parameter array. The string must stay
  // alive until EVP_MAC_init reads it.
  std::string digest_name = EVP_MD_get0_name(md());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  // An empty key is a valid HMAC key; libcrypto wants a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const auto* key_bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
  if (!ctx || EVP_MAC_init(ctx.get(), key_bytes, key.size(), params) != 1) return runtime_error("the HMAC failed");
  KOLM_CHECK(in_pieces(message, [&](std::string_view piece) {
    return EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) == 1;
  }));
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t size = 0;
  // sizeof out caps what libcrypto may write, and size receives the actual MAC length.
  if (EVP_MAC_final(ctx.get(), out, &size, sizeof out) != 1) return runtime_error("the HMAC failed");
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace kolm
