/*
 * Pins the two decoders to one accepted spelling per byte string: padded standard Base64, and the
 * unpadded URL alphabet used in token segments. Each test first encodes and decodes inputs of
 * different lengths, then runs a table of bad inputs through the decoder. The error texts are
 * compared whole, so their wording and zero-based offsets are part of the contract.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include "support/jwt.hpp"

namespace b64 = zarvo_core::base64;

namespace {

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64, RoundTripsEveryRemainderAndEveryByte) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto d = b64::decode(b64::encode(s));
    ASSERT_TRUE(d) << s;
    EXPECT_EQ(text(*d), s);
  }
  EXPECT_EQ(b64::encode(std::string_view("foobar")), "Zm9vYmFy");
  EXPECT_EQ(b64::encode(std::string_view("fo")), "Zm8=");
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = std::uint8_t(i);
  EXPECT_EQ(b64::decode(b64::encode(all)).value(), all);
  // The bits of FB FF BF split into the sextets 62, 63, 62, 63, which spell "+/+/" here and "-_-_"
  // in the URL alphabet.
  EXPECT_EQ(text(b64::decode("+/+/").value()), "\xfb\xff\xbf");
}

TEST(Base64, RejectsEverythingButTheCanonicalSpelling) {
  struct Case {
    const char* input;
    const char* error;
  };
  // In "Zm9=" the '9' is 61 (111101), yet two bytes use just its top four bits. The leftover 01
  // must be zero, which makes '8' (60) the accepted character.
  const Case cases[] = {
      {"Zm8", "length 3 is not a multiple of 4 (padding is required)"},
      {"Zm9vYg", "length 6 is not a multiple of 4 (padding is required)"},
      {"Zm9v\nYmFy", "invalid character byte 0x0A at offset 4"},
      {"Zm9v YmFy", "invalid character byte 0x20 at offset 4"},
      {"Zm9v-_==", "invalid character '-' at offset 4"},
      {"Zm9=Zm8=", "padding before the end at offset 3"},
      {"Z===", "invalid padding at offset 1"},
      {"Zm9=", "non-zero trailing bits at offset 2"},  // "fo" is Zm8=
      {"Zh==", "non-zero trailing bits at offset 1"},  // "f" is Zg==
  };
  for (const auto& c : cases) {
    auto d = b64::decode(c.input);
    ASSERT_FALSE(d) << c.input;
    EXPECT_EQ(d.error(), c.error) << c.input;
  }
}

TEST(Base64Url, DecodesUnpaddedSegmentsStrictly) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xfb\xff\xbf"}) {
    auto d = b64::decode_url_unpadded(zarvo_test::base64url(s));
    ASSERT_TRUE(d) << s;
    EXPECT_EQ(text(*d), s);
  }
  EXPECT_EQ(text(b64::decode_url_unpadded("-_-_").value()), "\xfb\xff\xbf");
  struct Case {
    const char* input;
    const char* error;
  };
  // Padding is an ordinary invalid character here. Five characters leave one over, whose six bits
  // cannot fill a byte.
  const Case cases[] = {
      {"Zm8=", "invalid character '=' at offset 3"},
      {"+/+/", "invalid character '+' at offset 0"},
      {"Zm9vY", "length 5 leaves a lone character at the end"},
      {"Zh", "non-zero trailing bits at offset 1"},   // "f" is Zg
      {"Zm9", "non-zero trailing bits at offset 2"},  // "fo" is Zm8
      {"Zm 8", "invalid character byte 0x20 at offset 2"},
  };
  for (const auto& c : cases) {
    auto d = b64::decode_url_unpadded(c.input);
    ASSERT_FALSE(d) << c.input;
    EXPECT_EQ(d.error(), c.error) << c.input;
  }
}

}  // namespace
