/*
 * Tests the ChaCha-based generator against fixed outputs. seed_from_u64 must expand 42 to a known
 * 32-byte key. ChaChaRng keystreams for 12 and 20 rounds must match reference vectors, and
 * chacha_block is checked directly with a non-zero IV. Helpers turn hex text into a key and render
 * drawn words back as little-endian hex, so outputs compare as plain strings. The last tests pin
 * how next_u64, next_f64 and below derive wider or bounded values from the same word stream.
 */
#include "pipeline/chacha_rng.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace pellucor::pipeline {
namespace {

// Reads the first 64 hex digits, two per byte, into the key, and ignores any extra digits. A
// shorter string makes substr or stoul throw.
std::array<std::uint8_t, 32> bytes32(const std::string& hex) {
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// Renders bytes as lowercase two-digit hex. buf has room for the two digits plus the terminator
// that snprintf writes.
std::string hex(const std::uint8_t* data, std::size_t size) {
  std::string out;
  char buf[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    out += buf;
  }
  return out;
}

// Keystream bytes as the generator hands them out (little-endian words).
std::string keystream(ChaChaRng& rng, std::size_t bytes) {
  std::string out;
  // Draws bytes / 4 words, so a byte count that is not a multiple of 4 drops the remainder. Each
  // word is split low byte first to match the reference byte order.
  for (std::size_t i = 0; i < bytes / 4; ++i) {
    const std::uint32_t w = rng.next_u32();
    const std::uint8_t b[4] = {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
    out += hex(b, 4);
  }
  return out;
}

// Pins the exact expansion of 42, so any change to seed_from_u64 changes this string.
TEST(SeedFromU64, FortyTwoExpandsToTheFixedKey) {
  const auto seed = seed_from_u64(42);
  EXPECT_EQ(hex(seed.data(), seed.size()), "a48fa17b58323d0aeab8a1cc690114b82b8cc87518b4f7548d446ea1e4df20f2");
}

// One parameter row: the gtest case name, the round count, a 64-digit hex key and the expected
// keystream as hex.
struct StreamCase {
  const char* name;
  int rounds;
  const char* key;
  const char* expected;  // keystream from block 0, IV 0
};

class ChaChaKeystream : public ::testing::TestWithParam<StreamCase> {};

// Published ChaCha test vectors (draft-strombergson-chacha-test-vectors), IV all zero. They span
// two blocks, so they also check the block counter.
TEST_P(ChaChaKeystream, MatchesPublishedVector) {
  ChaChaRng rng(bytes32(GetParam().key), GetParam().rounds);
  const std::string expected = GetParam().expected;
  // The expected string has two digits per byte, so size() / 2 bytes are drawn. For example, the
  // first 12-round row has 224 digits, so 112 bytes, or 28 words, are compared.
  EXPECT_EQ(keystream(rng, expected.size() / 2), expected);
}

// The lambda names each instance by its row's name field, so a failure reports a case such as
// chacha12_zero_key.
INSTANTIATE_TEST_SUITE_P(
    Vectors, ChaChaKeystream,
    ::testing::Values(
        StreamCase{"chacha12_zero_key", 12, "0000000000000000000000000000000000000000000000000000000000000000",
                   "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
                   "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"
                   "0bd58841203e74fe86fc71338ce0173dc628ebb719bdcbcc151585214cc089b4"
                   "42258dcda14cf111c602b8971b8cc843"},
        StreamCase{"chacha12_key_bit_set", 12, "0100000000000000000000000000000000000000000000000000000000000000",
                   "12056e595d56b0f6eef090f0cd25a20949248c2790525d0f930218ff0b4ddd10"
                   "a6002239d9a454e29e107a7d06fefdfef0210feba044f9f29b1772c960dc29c0"
                   "0c7366c5cbc604240e665eb02a69372a7af979b26fbb78092ac7c4b88029a7c8"
                   "54513bc217bbfc7d90432e308eba15afc65aeb48ef100d5601e6afba257117a9"},
        StreamCase{"chacha20_zero_key", 20, "0000000000000000000000000000000000000000000000000000000000000000",
                   "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
                   "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
        StreamCase{"chacha20_key_bit_set", 20, "0100000000000000000000000000000000000000000000000000000000000000",
                   "c5d30a7ce1ec119378c84f487d775a8542f13ece238a9455e8229e888de85bbd"
                   "29eb63d0a17a5b999b52da22be4023eb07620a54f6fa6ad8737b71eb0464dac0"
                   "10f656e6d1fd55053e50c4875c9930a33f6d0263bd14dfd6ab8c70521c19338b"
                   "2308b95cf8d0bb7d202d2102780ea3528f1cb48560f76b20f382b942500fceac"}),
    [](const auto& info) { return std::string(info.param.name); });

// A non-zero IV exercises the words 14-15 layout of the block function.
TEST(ChaChaBlock, TwelveRoundsWithKeyAndIv) {
  // Builds the block input by hand: four fixed constant words at 0-3, then the key packed into
  // words 4-11.
  const auto key = bytes32("c46ec1b18ce8a878725a37e780dfb7351f68ed2e194c79fbc6aebee1a667975d");
  std::array<std::uint32_t, 16> input{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t i = 0; i < 8; ++i) {
    // Packs key bytes 4i to 4i+3 into word 4+i, low byte first.
    input[4 + i] = std::uint32_t(key[4 * i]) | std::uint32_t(key[4 * i + 1]) << 8 |
                   std::uint32_t(key[4 * i + 2]) << 16 | std::uint32_t(key[4 * i + 3]) << 24;
  }
  input[14] = 0xd531da1a;  // IV 1ada31d5cf688221, little-endian words
  input[15] = 0x218268cf;
  std::string out;
  for (int block = 0; block < 2; ++block) {
    // Word 12 is the block counter and word 13 stays zero, so blocks 0 and 1 together give the 128
    // bytes compared below.
    input[12] = static_cast<std::uint32_t>(block);
    std::array<std::uint32_t, 16> words;
    // Produces the 16 output words for this input with 12 rounds; only the counter word changes
    // between the two calls.
    chacha_block(input, 12, words);
    for (const std::uint32_t w : words) {
      const std::uint8_t b[4] = {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
      out += hex(b, 4);
    }
  }
  EXPECT_EQ(out,
            "1482072784bc6d06b4e73bdc118bc0103c7976786ca918e06986aa251f7e9cc1"
            "b2749a0a16ee83b4242d2e99b08d7c20092b80bc466c87283b61b1b39d0ffbab"
            "d94b116bc1ebdb329b9e4f620db695544a8e3d9b68473d0c975a46ad966ed631"
            "e42aff530ad5eac7d8047adfa1e5113c91f3e3b883f1d189ac1c8fe07ba5a42b");
}

// Draw conventions: u64 = two words, low first, also across the 256-byte buffer boundary
// (63 words drawn first, so the next u64 straddles it); f64 = top 53 bits x 2^-53.
TEST(ChaChaRngDraws, WideDrawsAreBuiltFromConsecutiveWords) {
  // Two generators from the same seed must give identical streams; words is drawn one word at a
  // time as the reference.
  ChaChaRng words(seed_from_u64(42));
  ChaChaRng wide(seed_from_u64(42));
  // ASSERT stops the test as soon as the streams diverge, because the wide-draw checks below would
  // then compare unrelated words.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(words.next_u32(), wide.next_u32());
  const std::uint64_t lo = words.next_u32();
  const std::uint64_t hi = words.next_u32();
  EXPECT_EQ(wide.next_u64(), (hi << 32) | lo);
  const std::uint64_t lo2 = words.next_u32();
  const std::uint64_t hi2 = words.next_u32();
  // Shifting right by 11 keeps the top 53 of 64 bits, and dividing by 2^53 puts the result in [0,
  // 1). Both sides do the same double arithmetic, so the equality is exact.
  EXPECT_EQ(wide.next_f64(), static_cast<double>(((hi2 << 32) | lo2) >> 11) / 9007199254740992.0);
}

TEST(ChaChaRngDraws, BelowStaysInRange) {
  ChaChaRng rng(seed_from_u64(7));
  // n = 1 allows only 0, and the largest bound sits just above 2^63. All 1000 draws come from one
  // shared generator.
  for (std::uint64_t n : {1ULL, 2ULL, 3ULL, 1000ULL, (1ULL << 63) + 1}) {
    for (int i = 0; i < 200; ++i) ASSERT_LT(rng.below(n), n);
  }
}

}  // namespace
}  // namespace pellucor::pipeline
