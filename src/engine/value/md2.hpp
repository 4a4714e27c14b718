#pragma once
// MD2 (RFC 1319), which OpenSSL 3 no longer ships; every other digest comes
// from libcrypto.
#include <array>
#include <cstdint>
#include <string_view>

namespace kolm {

// Md2: the digest of bytes given in any number of pieces.
//   Md2 md; md.update("ab"); md.update("c"); md.finish() -> da853b0d...
class Md2 {
 public:
  void update(std::string_view bytes);
  // finish(): the 16-byte digest; the object is spent afterwards.
  std::array<std::uint8_t, 16> finish();

 private:
  void block(const std::uint8_t* m);

  std::uint8_t state_[48] = {};
  std::uint8_t checksum_[16] = {};
  std::uint8_t last_ = 0;  // the checksum's running byte, L in the RFC
  std::uint8_t pending_[16] = {};
  std::size_t pending_size_ = 0;
};

// md2_digest("abc") -> the 16 bytes da853b0d3f88d99b30283a69e6ded6bb.
std::array<std::uint8_t, 16> md2_digest(std::string_view bytes);

}  // namespace kolm
