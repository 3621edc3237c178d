/*
 * Checks the digest functions against fixed input and digest pairs, then the form of the output,
 * then that String and Bytes agree on the same bytes.
 */
#include "hash/hash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vellumix::hash {
namespace {

struct DigestCase {
  const char* name;
  // Held as a std::string so that its length counts: "a\0b" stays three bytes, where a plain C
  // string would end after "a".
  std::string input;
  const char* hex;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name, not a
  // million-byte input.
  friend void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }
};

class BytesTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(BytesTest, MatchesKnownDigest) { EXPECT_EQ(Bytes(GetParam().input), GetParam().hex); }

// Each name becomes part of a test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    KnownVectors, BytesTest,
    ::testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc",
                   "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // An embedded NUL byte must be hashed, not treated as the end of the input.
        DigestCase{"EmbeddedNul", std::string("a\0b", 3),
                   "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
        DigestCase{"MultiByteUtf8", "h\xc3\xa9llo \xe2\x9c\x93",
                   "5657cdef8a85a584e0e961e6f8247cf5d3f8ed21496ed6fdbcfd43a761e94245"},
        DigestCase{"MillionBytes", std::string(1'000'000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HashTest, OutputIsAlwaysSixtyFourLowerCaseHexDigits) {
  // Bytes with high bits set exercise every nibble value across these inputs.
  for (int i = 0; i < 256; ++i) {
    // Length and byte value both follow i: 0 gives the empty input, 200 gives 200 bytes of 0xC8.
    const std::string digest =
        Bytes(std::string(static_cast<std::size_t>(i), static_cast<char>(i)));
    ASSERT_EQ(digest.size(), 64u) << "input length " << i;
    EXPECT_THAT(digest, ::testing::MatchesRegex("[0-9a-f]{64}")) << "input length " << i;
  }
}

TEST(HashTest, StringEqualsBytesOfTheSameUtf8) {
  const std::string text = "caf\xc3\xa9 \xf0\x9f\x98\x80";
  // Both calls see the same ten bytes: 3 + 2 for "café", a space, 4 for the emoji.
  EXPECT_EQ(String(text), Bytes(std::string_view(text.data(), text.size())));
  EXPECT_NE(String(text), String("cafe"));
}

}  // namespace
}  // namespace vellumix::hash
