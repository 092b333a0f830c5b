#include "analysis/segmentation/token_count_bound.hpp"

#include <cstdint>
#include <cstring>

namespace lorvane::detail {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

}  // namespace

std::size_t token_count_bound(std::string_view text, std::size_t max_token_length) noexcept {
  // Eight bytes at a time, every byte's flags in its high bit.
  std::size_t count = 0;
  std::uint64_t previous_word = 0;  // the word flags of the last eight bytes
  auto starts = [&previous_word](std::uint64_t x) -> std::size_t {
    const std::uint64_t low = x & ~kHighBits;
    // 0x30-0x39; no byte sum carries, as every byte of `low` is < 0x80.
    const std::uint64_t digit = (low + (0x80 - '0') * kOnes) & ~(low + (0x80 - '9' - 1) * kOnes);
    // ASCII bytes with bit 6 set (0x40-0x7F: letters, '@', '_') or digits.
    const std::uint64_t word = ((low << 1) | digit) & ~x & kHighBits;
    const std::uint64_t run_start = word & ~((word << 8) | (previous_word >> 56));
    previous_word = word;
    const std::uint64_t lead = x & (x << 1) & kHighBits;  // 0xC0 and above
    // One per flagged byte, summed by the multiplication into the top byte.
    return (((run_start | lead) >> 7) * kOnes) >> 56;
  };
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    count += starts(x);
  }
  if (n > 0) {
    std::uint64_t x = 0;  // zero bytes flag nothing
    std::memcpy(&x, p, n);
    count += starts(x);
  }
  return count + text.size() / max_token_length;
}

}  // namespace lorvane::detail
