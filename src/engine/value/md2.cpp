/*
 * Computes MD2 digests incrementally. update buffers the input into 16-byte blocks, block mixes
 * each one into the 48-byte state and the running checksum, and finish pads the data, folds in the
 * checksum and reads out the digest. Bytes may arrive in pieces of any size, and finish leaves the
 * object spent.
 */
#include "value/md2.hpp"

namespace kolm {
namespace {

// RFC 1319's permutation of 0..255, built from the digits of pi.
constexpr std::uint8_t kPiSubst[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

}  // namespace

// The second third of the state receives the block, and the last third receives the block xored
// with the first third. The 18 rounds then run the substitution over all 48 bytes, with t carried
// from byte to byte and from round to round.
void Md2::block(const std::uint8_t* m) {
  for (int j = 0; j < 16; ++j) {
    state_[16 + j] = m[j];
    state_[32 + j] = static_cast<std::uint8_t>(state_[16 + j] ^ state_[j]);
  }
  std::uint8_t t = 0;
  for (int round = 0; round < 18; ++round) {
    for (std::uint8_t& x : state_) t = x ^= kPiSubst[t];
    // After each round, t is raised by the round number, modulo 256 through the uint8_t cast.
    t = static_cast<std::uint8_t>(t + round);
  }
  // RFC 1319's text sets C[j] to S[c ^ L]; its errata and reference code
  // xor it in, which is what the published digests use.
  for (int j = 0; j < 16; ++j) last_ = checksum_[j] ^= kPiSubst[m[j] ^ last_];
}

void Md2::update(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t n = bytes.size();
  // Bytes first top up a partly filled buffer. With an empty buffer, they are buffered only when
  // fewer than 16 remain, so whole blocks are taken straight from the input without copying.
  while (n > 0 && (pending_size_ > 0 || n < 16)) {
    pending_[pending_size_++] = *data++;
    --n;
    if (pending_size_ == 16) {
      block(pending_);
      pending_size_ = 0;
    }
  }
  for (; n >= 16; n -= 16, data += 16) block(data);
  while (n > 0) {
    pending_[pending_size_++] = *data++;
    --n;
  }
}

std::array<std::uint8_t, 16> Md2::finish() {
  // Padding of n bytes of value n (1 to 16), then the checksum as one more block.
  auto pad = static_cast<std::uint8_t>(16 - pending_size_);
  for (std::size_t i = pending_size_; i < 16; ++i) pending_[i] = pad;
  block(pending_);
  // The checksum is copied out first because block updates checksum_ while it is still reading its
  // argument.
  std::uint8_t checksum[16];
  for (int i = 0; i < 16; ++i) checksum[i] = checksum_[i];
  block(checksum);
  std::array<std::uint8_t, 16> digest;
  // Only the first 16 bytes of the state form the digest.
  for (int i = 0; i < 16; ++i) digest[i] = state_[i];
  return digest;
}

std::array<std::uint8_t, 16> md2_digest(std::string_view bytes) {
  Md2 md;
  md.update(bytes);
  return md.finish();
}

}  // namespace kolm
