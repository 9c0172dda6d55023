/*
 * Converts bytes to Base64 text and back with one of two alphabets: the standard one pads with
 * '=', the URL one never pads. Encoding packs 3 bytes into a 24-bit value and cuts it into four
 * 6-bit indexes. Decoding looks each character up in a reverse table built at compile time and
 * shifts 6 bits at a time into an accumulator, emitting a byte whenever 8 are ready. Both decode
 * entry points share that loop.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace pellucor {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte value to its index in `alphabet`, or -1 for bytes outside it; the decoder rejects
// any character whose entry is negative.
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr auto kStandardReverse = reverse_table(kStandard);
constexpr auto kUrlReverse = reverse_table(kUrl);

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view chars = alphabet == Base64Alphabet::Standard ? kStandard : kUrl;
  const bool is_padded = alphabet == Base64Alphabet::Standard;
  std::string out;
  // Room for the padded length, 4 characters per started group of 3 bytes, so 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += chars[v >> 18 & 63];
    out += chars[v >> 12 & 63];
    out += chars[v >> 6 & 63];
    out += chars[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two leftover bytes give two or three characters, and the last index is filled with zero
  // bits, which the decoder requires.
  if (rest == 1) {
    const std::uint32_t v = byte(i) << 16;
    out += chars[v >> 18 & 63];
    out += chars[v >> 12 & 63];
    if (is_padded) out += "==";
  } else if (rest == 2) {
    // For "Ma" (0x4D, 0x61), v = 0x4D6100 gives the indexes 19, 22 and 4, so "TWE", then one '='
    // in the standard alphabet.
    const std::uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += chars[v >> 18 & 63];
    out += chars[v >> 12 & 63];
    out += chars[v >> 6 & 63];
    if (is_padded) out += '=';
  }
  return out;
}

namespace {

// Decodes `text` into `out`, which has room for text.size() / 4 * 3 + 2 bytes; the number of
// bytes. `out` may be text.data() or any place before it in the same buffer: a byte is written
// only after the characters it comes from were read, and never ahead of them.
std::optional<std::size_t> decode_into(std::string_view text, char* out, Base64Alphabet alphabet) {
  const auto& table = alphabet == Base64Alphabet::Standard ? kStandardReverse : kUrlReverse;
  std::size_t data_len = text.size();
  if (alphabet == Base64Alphabet::Standard) {
    // Standard text comes in whole groups of 4, and the loop below strips at most two '=' from the
    // end only.
    if (text.size() % 4 != 0) return std::nullopt;
    while (data_len > 0 && text.size() - data_len < 2 && text[data_len - 1] == '=') --data_len;
  }
  // A length of 4k+1 carries only 6 bits past the last whole byte, which no encoding produces.
  if (data_len % 4 == 1) return std::nullopt;
  std::size_t written = 0;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    const std::int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    // For "QQ==" the two 'Q' (16 each) give 12 bits: at the second, 8 of them are emitted as 0x41
    // ('A') and 4 zero bits stay, which the check below accepts.
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // Leftover bits must be zero, so every text decodes from exactly one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return written;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
  // Three bytes per 4 characters, plus 2 for an unpadded tail of 2 or 3 characters.
  std::string out(text.size() / 4 * 3 + 2, '\0');
  const auto written = decode_into(text, out.data(), alphabet);
  if (!written) return std::nullopt;
  out.resize(*written);
  return out;
}

bool base64_decode_in_place(std::string& buffer, std::size_t offset, std::size_t length, Base64Alphabet alphabet) {
  // buffer.data() lies at or before `offset`, which decode_into allows. substr throws
  // std::out_of_range when offset is past the end and clamps `length` to what is left.
  const auto written = decode_into(std::string_view(buffer).substr(offset, length), buffer.data(), alphabet);
  if (!written) return false;
  // Drops the encoded text and anything else after the decoded bytes.
  buffer.resize(*written);
  return true;
}

}  // namespace pellucor
