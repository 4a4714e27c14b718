// Bytes as text, MD2 and the digest names.
#include <gtest/gtest.h>

#include <string>

#include "value/byte_codecs.hpp"
#include "value/digests.hpp"
#include "value/md2.hpp"

namespace kolm {
namespace {

// Unwraps the Result of to_hex with value(), so every test that prints bytes through this helper
// relies on hex encoding succeeding; the array overload below also ends up here.
std::string hex(std::string_view bytes) { return to_hex(bytes).value(); }

// Lets digests held as fixed-size byte arrays be compared as hex text; N is deduced from the
// array, so any digest length works.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& digest) {
  // Views the unsigned bytes as chars so they can go through the string_view overload above.
  return hex(std::string_view(reinterpret_cast<const char*>(digest.data()), N));
}

// The test suite of RFC 1319, appendix A.5.
TEST(Md2, Rfc1319Vectors) {
  // One message with its expected digest as lowercase hex; the loop checks each row through both
  // the direct MD2 function and the name-based hash_bytes.
  struct Case {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "8350e5a3e24c153df2275c9f80692773"},
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(md2_digest(c.message)), c.digest) << c.message;
    // "md2" is given in lower case, so this row also relies on hash_bytes reading algorithm names
    // in any case.
    EXPECT_EQ(hex(hash_bytes(c.message, "md2").value()), c.digest) << c.message;
  }
}

// A message given in pieces of any sizes digests as when given whole, across
// block boundaries and with a partial block left over.
TEST(Md2, PiecesMatchTheWhole) {
  std::string message;
  // Multiplying by 37, an odd number, makes the first 256 bytes a permutation of every byte value,
  // so all of them pass through the digest; 1000 bytes is 62 full 16-byte MD2 blocks plus 8 left
  // over.
  for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>(i * 37 % 256));
  // The digest of the whole message is the reference that every split below must reproduce.
  const std::string whole = hex(md2_digest(message));
  // Steps below, at and above the 16-byte block size, plus 100, which divides the message into ten
  // equal pieces.
  for (std::size_t step : {1u, 3u, 15u, 16u, 17u, 100u}) {
    Md2 md;
    // substr stops at the end, so the last piece can be short: with step 17, 58 pieces of 17 leave
    // 14 bytes, and with step 3 a single byte remains.
    for (std::size_t at = 0; at < message.size(); at += step) md.update(std::string_view(message).substr(at, step));
    EXPECT_EQ(hex(md.finish()), whole) << step;
  }
}

TEST(Digests, NamesAreTrimmedAndReadInAnyCase) {
  const char* sha256_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Leading and trailing spaces, letter case and the hyphen are all ignored when the algorithm is
  // named.
  for (const char* name : {"SHA-256", " sha-256 ", "Sha256"}) EXPECT_EQ(hex(hash_bytes("abc", name).value()), sha256_abc);
  // display() is compared in full, so this checks the text that display() adds to an
  // unsupported-feature error as well as the message itself.
  EXPECT_EQ(hash_bytes("abc", "SHA3").error().display(),
            "Vell evaluator does not yet support this DataWeave feature: hash algorithm SHA3");
  // Only message is compared here, and it carries just the rejected algorithm name.
  EXPECT_EQ(hmac_bytes("k", "m", "HmacSHA2").error().message, "hmac algorithm HmacSHA2");
  // An empty key is a key like any other.
  EXPECT_EQ(hex(hmac_bytes("", "", "hmac-sha256").value()),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// Inputs larger than the pieces the OpenSSL coders are fed, with every
// remainder of three, come back whole.
TEST(ByteCodecs, LargeInputsRoundTrip) {
  // 3·2^20 is divisible by 3, so the three sizes leave remainders 0, 1 and 2, and the encoder must
  // end with no padding, two '=' and one '=' in turn.
  for (std::size_t size : {(std::size_t{1} << 20) * 3, (std::size_t{1} << 20) * 3 + 1, (std::size_t{1} << 20) * 3 + 2}) {
    std::string bytes(size, '\0');
    // A period of 251, which is not a multiple of 3, keeps the repeating content from lining up
    // with the three-byte Base64 groups.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    std::string text = to_base64(bytes).value();
    // Checks that the padded output holds no line breaks: for size 3145729 the formula gives
    // 3145731 / 3 = 1048577 groups of four, which is 4194308 characters.
    ASSERT_EQ(text.size(), (size + 2) / 3 * 4);
    EXPECT_EQ(from_base64(text).value(), bytes) << size;
    EXPECT_EQ(from_hex(to_hex(bytes).value()).value(), bytes) << size;
  }
}

TEST(ByteCodecs, Base64) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: an error whose message contains `error`
    // Stays null on rows that expect success; failing rows leave bytes null and fill this in.
    const char* error = nullptr;
  } cases[] = {
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGVsbG8", "hello"},                    // padding left out
      {"aGVs\r\nbG8=\n", "hello"},             // wrapped into lines
      {"+/+/", "\xfb\xff\xbf"},
      {"aGVsbG8==", nullptr, "2 padding characters after 7 characters"},
      {"aGVsb", nullptr, "a lone character at the end"},
      {"aGV=sbG8", nullptr, "data after the padding '=' at index 4"},
      {"aGVs-G8=", nullptr, "'-' at index 4 is not a Base64 character"},
      {"aGVs\xc3\xa9G8=", nullptr, "U+00E9 at index 4 is not a Base64 character"},
      {"====", nullptr, "4 padding characters after 0 characters"},
  };
  for (const auto& c : cases) {
    auto got = from_base64(c.text);
    if (c.bytes != nullptr) {
      // The error message is read only when the assertion fails, that is, only when got holds an
      // error.
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message;
      EXPECT_EQ(got.value(), c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      // Malformed Base64 is a Runtime error, not an unsupported feature.
      EXPECT_EQ(got.error().kind, ErrorKind::Runtime);
      // Each row gives only a fragment of the message, so the surrounding wording can change
      // without breaking the test.
      EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    }
  }
  EXPECT_EQ(to_base64("hello").value(), "aGVsbG8=");
  // Two zero bytes take three characters plus one '='.
  EXPECT_EQ(to_base64(std::string("\0\0", 2)).value(), "AAA=");
}

TEST(ByteCodecs, Hex) {
  // The explicit length of 3 keeps the trailing zero byte, which the C string literal alone would
  // drop.
  EXPECT_EQ(to_hex(std::string("\x01\xab\x00", 3)).value(), "01ab00");
  // Upper, lower and mixed-case digits all decode; comparing against a C string is sound here
  // because none of these bytes is zero.
  EXPECT_EQ(from_hex("01AbfF").value(), "\x01\xab\xff");
  EXPECT_EQ(from_hex("abc").error().message, "invalid hexadecimal text: an odd number of digits (3)");
  EXPECT_EQ(from_hex("0g").error().message, "invalid hexadecimal text: 'g' at index 1 is not a hexadecimal digit");
  // A leading space is not skipped, and it is reported as a U+ code point rather than quoted the
  // way 'g' is.
  EXPECT_EQ(from_hex(" 1").error().message, "invalid hexadecimal text: U+0020 at index 0 is not a hexadecimal digit");
}

}  // namespace
}  // namespace kolm
