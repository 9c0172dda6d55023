/*
 * Implements the ChaCha block function and a buffered generator on it. The constructor lays out
 * the 16-word input with the key in words 4 to 11; refill runs kBlocks blocks, advancing the
 * 64-bit counter after each, and next_u32 hands out the buffered words in order. Every wider draw
 * is built from next_u32, so the keystream order fixes each result.
 */
#include "pipeline/chacha_rng.h"

#include <cassert>

namespace pellucor::pipeline {
namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

inline void quarter_round(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = rotl(x[b] ^ x[c], 7);
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

ChaChaSeed seed_from_u64(std::uint64_t state) {
  // PCG32 (XSH RR) steps, one 32-bit output per 4 bytes of key, little-endian.
  constexpr std::uint64_t kMul = 6364136223846793005ULL;
  constexpr std::uint64_t kInc = 11634580027462260723ULL;
  ChaChaSeed seed{};
  for (std::size_t i = 0; i < seed.size(); i += 4) {
    state = state * kMul + kInc;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    // rot is 0 to 31; masking (32 - rot) with 31 turns rot 0 into a shift of 0 instead of 32,
    // leaving x equal to xorshifted.
    const auto rot = static_cast<int>(state >> 59);
    const std::uint32_t x = (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    // Eight outputs fill the 32 key bytes, lowest byte first.
    for (int b = 0; b < 4; ++b) seed[i + b] = static_cast<std::uint8_t>(x >> (8 * b));
  }
  return seed;
}

void chacha_block(const std::array<std::uint32_t, 16>& input, int rounds, std::array<std::uint32_t, 16>& output) {
  output = input;
  // Each pass is a double round (column, then diagonal), so 12 rounds is 6 passes; an odd count
  // would run one round extra.
  for (int i = 0; i < rounds; i += 2) {
    quarter_round(output, 0, 4, 8, 12);
    quarter_round(output, 1, 5, 9, 13);
    quarter_round(output, 2, 6, 10, 14);
    quarter_round(output, 3, 7, 11, 15);
    quarter_round(output, 0, 5, 10, 15);
    quarter_round(output, 1, 6, 11, 12);
    quarter_round(output, 2, 7, 8, 13);
    quarter_round(output, 3, 4, 9, 14);
  }
  for (std::size_t i = 0; i < 16; ++i) output[i] += input[i];
}

ChaChaRng::ChaChaRng(const ChaChaSeed& seed, int rounds) : rounds_(rounds) {
  assert(rounds > 0 && rounds % 2 == 0);
  input_[0] = 0x61707865;  // "expand 32-byte k"
  input_[1] = 0x3320646e;
  input_[2] = 0x79622d32;
  input_[3] = 0x6b206574;
  for (std::size_t i = 0; i < 8; ++i) input_[4 + i] = load_le32(seed.data() + 4 * i);
  // Words 12-13: block counter (low, high); 14-15: stream number 0.
}

void ChaChaRng::refill() {
  for (std::size_t b = 0; b < kBlocks; ++b) {
    std::array<std::uint32_t, 16> out;
    chacha_block(input_, rounds_, out);
    for (std::size_t i = 0; i < 16; ++i) buffer_[16 * b + i] = out[i];
    // Word 13 takes the carry from word 12, forming one 64-bit counter.
    if (++input_[12] == 0) ++input_[13];
  }
  // 4 x 16 = 64 words per refill; index_ starting at 64 makes the first draw refill.
  index_ = 0;
}

std::uint32_t ChaChaRng::next_u32() {
  if (index_ >= buffer_.size()) refill();
  return buffer_[index_++];
}

std::uint64_t ChaChaRng::next_u64() {
  const std::uint64_t lo = next_u32();
  const std::uint64_t hi = next_u32();
  return (hi << 32) | lo;
}

double ChaChaRng::next_f64() { return static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740992.0); }

std::uint64_t ChaChaRng::below(std::uint64_t n) {
  assert(n > 0);
  // The high half of x*n lies in [0, n); a low half below (2^64 - n) % n is redrawn to remove
  // bias. Example n = 3: threshold is 1, so only a low half of 0 is redrawn; n = 1 never redraws.
  Wide m = static_cast<Wide>(next_u64()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<Wide>(next_u64()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

}  // namespace pellucor::pipeline
