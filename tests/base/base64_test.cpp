/*
 * Checks the base64 codec against fixed vectors. Each round-trip case is encoded and decoded in
 * both the padded standard alphabet and the unpadded URL alphabet, and is also decoded in place
 * inside a longer buffer. Each reject case must make both the returning decoder and the in-place
 * decoder fail. The in-place decoder takes a buffer, the offset and length of the encoded run, and
 * an alphabet, and on success leaves the buffer holding only the decoded bytes.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pellucor {
namespace {

// One vector: the raw bytes and their expected text in each alphabet. The name becomes the suffix
// of the generated test's name.
struct RoundTripCase {
  const char* name;
  std::string bytes;
  const char* standard;
  const char* url;
};

class Base64RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(Base64RoundTrip, EncodesAndDecodesBothAlphabets) {
  const auto& c = GetParam();
  EXPECT_EQ(base64_encode(c.bytes), c.standard);
  EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::UrlUnpadded), c.url);
  EXPECT_EQ(base64_decode(c.standard), c.bytes);
  EXPECT_EQ(base64_decode(c.url, Base64Alphabet::UrlUnpadded), c.bytes);
}

// Decoding inside a larger text (as the write facility does with its argument text) leaves the
// buffer holding exactly the bytes, for every offset and both alphabets.
TEST_P(Base64RoundTrip, DecodesInPlaceWithinALargerText) {
  const auto& c = GetParam();
  // The three prefixes give offsets of zero, a short JSON-like prefix, and 100 bytes. The standard
  // text also gets a trailing suffix, so the call must drop bytes after the run as well as before
  // it; the URL text ends at the run.
  for (const std::string& before : {std::string(), std::string("{\"data\":\""), std::string(100, 'x')}) {
    std::string standard = before + c.standard + "\"}";
    // The length is taken through string_view because c.standard is a const char*. For "foob" the
    // run is 8 letters at offset 0, 9 or 100.
    ASSERT_TRUE(base64_decode_in_place(standard, before.size(), std::string_view(c.standard).size()));
    EXPECT_EQ(standard, c.bytes);
    std::string url = before + c.url;
    ASSERT_TRUE(
        base64_decode_in_place(url, before.size(), std::string_view(c.url).size(), Base64Alphabet::UrlUnpadded));
    EXPECT_EQ(url, c.bytes);
  }
}

// RFC 4648 section 10 vectors, plus bytes that need the 62nd and 63rd letters.
INSTANTIATE_TEST_SUITE_P(Vectors, Base64RoundTrip,
                         ::testing::Values(RoundTripCase{"empty", "", "", ""}, RoundTripCase{"f", "f", "Zg==", "Zg"},
                                           RoundTripCase{"fo", "fo", "Zm8=", "Zm8"},
                                           RoundTripCase{"foo", "foo", "Zm9v", "Zm9v"},
                                           RoundTripCase{"foob", "foob", "Zm9vYg==", "Zm9vYg"},
                                           RoundTripCase{"fooba", "fooba", "Zm9vYmE=", "Zm9vYmE"},
                                           RoundTripCase{"foobar", "foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                           RoundTripCase{"high_bits", std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
                                           RoundTripCase{"nul_and_soh", std::string("\0\x01", 2), "AAE=", "AAE"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
  const char* name;
  const char* text;
  Base64Alphabet alphabet;
};

class Base64Reject : public ::testing::TestWithParam<RejectCase> {};

TEST_P(Base64Reject, GivesNothing) {
  EXPECT_EQ(base64_decode(GetParam().text, GetParam().alphabet), std::nullopt);
  // The text follows the 7-byte "prefix ", so offset 7 and length size minus 7 cover exactly the
  // malformed text, and a rejection must hold at a nonzero offset too.
  std::string buffer = std::string("prefix ") + GetParam().text;
  EXPECT_FALSE(base64_decode_in_place(buffer, 7, buffer.size() - 7, GetParam().alphabet));
}

// The standard alphabet needs padding to a multiple of four and the URL alphabet forbids padding.
// "Zh==" is refused because the low bits left over from h are not zero, unlike "Zg==". A
// five-letter URL text leaves one letter, six bits, which cannot carry a whole byte.
INSTANTIATE_TEST_SUITE_P(Malformed, Base64Reject,
                         ::testing::Values(RejectCase{"missing_padding", "Zg", Base64Alphabet::Standard},
                                           RejectCase{"three_pads", "Z===", Base64Alphabet::Standard},
                                           RejectCase{"pad_in_middle", "Zg==Zg==", Base64Alphabet::Standard},
                                           RejectCase{"line_break", "Zm9v\r\nYmFy", Base64Alphabet::Standard},
                                           RejectCase{"space", "Zm9v YmFy", Base64Alphabet::Standard},
                                           RejectCase{"url_letter_in_standard", "-_-_", Base64Alphabet::Standard},
                                           RejectCase{"standard_letter_in_url", "+/+/", Base64Alphabet::UrlUnpadded},
                                           RejectCase{"padding_in_url", "Zg==", Base64Alphabet::UrlUnpadded},
                                           RejectCase{"single_letter_tail", "Zm9vY", Base64Alphabet::UrlUnpadded},
                                           RejectCase{"nonzero_leftover_bits", "Zh==", Base64Alphabet::Standard},
                                           RejectCase{"star", "*", Base64Alphabet::Standard}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor
