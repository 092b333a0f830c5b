// The word-at-a-time byte tests against their byte-by-byte definitions, on
// words that put every byte value in every position.

#include "analysis/word_bytes.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

namespace lorvane {
namespace {

namespace wb = detail::word_bytes;

// The mask with bit 7 of byte k set where pred(byte k) holds.
template <typename Pred>
std::uint64_t mask_of(const unsigned char (&bytes)[8], Pred pred) {
  std::uint64_t mask = 0;
  for (int k = 0; k < 8; ++k) {
    if (pred(bytes[k])) mask |= std::uint64_t{0x80} << (8 * k);
  }
  return mask;
}

// Words holding each byte value at each position among random neighbours,
// then random words.
template <typename Check>
void for_words(bool ascii_only, Check check) {
  std::mt19937_64 random(8080);
  const unsigned limit = ascii_only ? 0x80 : 0x100;
  unsigned char bytes[8];
  auto fill = [&] {
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random() % limit);
  };
  for (unsigned value = 0; value < limit; ++value) {
    for (int at = 0; at < 8; ++at) {
      fill();
      bytes[at] = static_cast<unsigned char>(value);
      check(bytes, wb::load(bytes));
    }
  }
  for (int k = 0; k < 20000; ++k) {
    fill();
    check(bytes, wb::load(bytes));
  }
}

TEST(WordBytesTest, LoadKeepsTextOrder) {
  const char text[] = "abcdefgh";
  const std::uint64_t word = wb::load(text);
  for (int k = 0; k < 8; ++k) EXPECT_EQ((word >> (8 * k)) & 0xFF, std::uint64_t(text[k]));
  // (word << 8) moves each byte onto the next one in the text.
  EXPECT_EQ((word << 8) >> 8 * 7 & 0xFF, std::uint64_t('g'));
}

TEST(WordBytesTest, MasksMatchTheByteDefinitions) {
  for_words(false, [](const unsigned char(&bytes)[8], std::uint64_t word) {
    ASSERT_EQ(wb::non_ascii(word), mask_of(bytes, [](unsigned b) { return b >= 0x80; }));
    ASSERT_EQ(wb::continuation_mask(word),
              mask_of(bytes, [](unsigned b) { return (b & 0xC0) == 0x80; }));
    ASSERT_EQ(wb::lead_mask(word), mask_of(bytes, [](unsigned b) { return b >= 0xC0; }));
    std::size_t marked = 0;
    for (unsigned char b : bytes) marked += b >= 0x80;
    ASSERT_EQ(wb::count_marked(wb::non_ascii(word)), marked);
  });
}

TEST(WordBytesTest, InRangeMatchesComparisonsOnAscii) {
  struct Range {
    unsigned char lo, hi;
  };
  const Range ranges[] = {{'A', 'Z'}, {'0', '9'}, {'a', 'z'}, {1, 0x7F}, {'@', '@'}, {0x7F, 0x7F}};
  for (const Range& r : ranges) {
    for_words(true, [&](const unsigned char(&bytes)[8], std::uint64_t word) {
      ASSERT_EQ(wb::in_range(word, r.lo, r.hi),
                mask_of(bytes, [&](unsigned b) { return b >= r.lo && b <= r.hi; }))
          << int(r.lo) << "-" << int(r.hi);
    });
  }
}

}  // namespace
}  // namespace lorvane
