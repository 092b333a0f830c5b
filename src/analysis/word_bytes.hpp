#pragma once

// Word-at-a-time byte tests: eight bytes of text loaded into one 64-bit word
// and tested together, each byte's answer left in its bit 7. The one home of
// these tricks for the segmenters, the normalisers and the rule loader.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lorvane::detail::word_bytes {

// 0x01 in every byte, and bit 7 of every byte.
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes at `bytes`, unaligned. On the little-endian machines this
// library runs on, byte k of the text is byte k of the word, so that
// (word << 8) moves each byte onto the one after it in the text.
inline std::uint64_t load(const void* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Bit 7 set in each byte of 0x80 or more: nonzero when the word holds a byte
// that is not ASCII.
constexpr std::uint64_t non_ascii(std::uint64_t word) noexcept { return word & kHighBits; }

// Bit 7 set in each UTF-8 continuation byte (10xxxxxx): shifting left by one
// puts each byte's bit 6 under its bit 7.
constexpr std::uint64_t continuation_mask(std::uint64_t word) noexcept {
  return word & ~(word << 1) & kHighBits;
}

// Bit 7 set in each byte of 0xC0 or more: a byte that starts a multi-byte
// UTF-8 character (or an invalid lead byte).
constexpr std::uint64_t lead_mask(std::uint64_t word) noexcept {
  return word & (word << 1) & kHighBits;
}

// Bit 7 set in each byte in [lo, hi], for a word whose bytes are all below
// 0x80 and bounds 1 <= lo <= hi < 0x80: no byte sum carries into the next
// byte.
constexpr std::uint64_t in_range(std::uint64_t ascii_word, unsigned char lo,
                                 unsigned char hi) noexcept {
  return (ascii_word + (0x80 - lo) * kOnes) & ~(ascii_word + (0x80 - hi - 1) * kOnes) & kHighBits;
}

// How many bytes of `mask` are marked, for a mask with no bit other than bit 7
// of each byte: one per marked byte, summed into the top byte by the multiply.
constexpr std::size_t count_marked(std::uint64_t mask) noexcept {
  return static_cast<std::size_t>(((mask >> 7) * kOnes) >> 56);
}

}  // namespace lorvane::detail::word_bytes
