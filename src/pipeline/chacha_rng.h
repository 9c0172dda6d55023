// A seedable ChaCha random generator (D. J. Bernstein's ChaCha: 64-bit block counter, 64-bit
// stream number, here always 0), 12 rounds unless asked otherwise. Seeding from an integer uses
// the PCG32 expansion common to Rust-style generator libraries, so 42 always yields the same
// key and therefore the same draws on every machine.
// Draw conventions: u32 = the next little-endian word of the keystream; u64 = two such words,
// the first as the low half; f64 = the top 53 bits of a u64 times 2^-53, in [0, 1).
// A value with no shared state; not thread-safe (give each thread its own).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pellucor::pipeline {

using ChaChaSeed = std::array<std::uint8_t, 32>;

// The 32 key bytes that `ChaChaRng::from_u64(state)` uses.
ChaChaSeed seed_from_u64(std::uint64_t state);

// One ChaCha block: `rounds` rounds (even) over the 16-word input, plus the input.
void chacha_block(const std::array<std::uint32_t, 16>& input, int rounds, std::array<std::uint32_t, 16>& output);

class ChaChaRng {
 public:
  explicit ChaChaRng(const ChaChaSeed& seed, int rounds = 12);
  static ChaChaRng from_u64(std::uint64_t state, int rounds = 12) { return ChaChaRng(seed_from_u64(state), rounds); }

  std::uint32_t next_u32();
  std::uint64_t next_u64();
  double next_f64();
  // Uniform in [0, n) without modulo bias (widening multiply with rejection); n > 0.
  std::uint64_t below(std::uint64_t n);

 private:
  void refill();

  static constexpr std::size_t kBlocks = 4;
  std::array<std::uint32_t, 16> input_{};
  std::array<std::uint32_t, 16 * kBlocks> buffer_{};
  std::size_t index_ = 16 * kBlocks;
  int rounds_;
};

}  // namespace pellucor::pipeline
