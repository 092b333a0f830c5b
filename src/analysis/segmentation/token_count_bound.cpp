#include "analysis/segmentation/token_count_bound.hpp"

#include <cstdint>
#include <cstring>

#include "analysis/word_bytes.hpp"

namespace lorvane::detail {

std::size_t token_count_bound(std::string_view text, std::size_t max_token_length) noexcept {
  using word_bytes::kHighBits;
  // Eight bytes at a time, every byte's flags in its high bit.
  std::size_t count = 0;
  std::uint64_t previous_word = 0;  // the word flags of the last eight bytes
  auto starts = [&previous_word](std::uint64_t x) -> std::size_t {
    const std::uint64_t low = x & ~kHighBits;
    const std::uint64_t digit = word_bytes::in_range(low, '0', '9');
    // ASCII bytes with bit 6 set (0x40-0x7F: letters, '@', '_') or digits.
    const std::uint64_t word = ((low << 1) | digit) & ~x & kHighBits;
    const std::uint64_t run_start = word & ~((word << 8) | (previous_word >> 56));
    previous_word = word;
    return word_bytes::count_marked(run_start | word_bytes::lead_mask(x));
  };
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    count += starts(word_bytes::load(p));
  }
  if (n > 0) {
    std::uint64_t x = 0;  // zero bytes flag nothing
    std::memcpy(&x, p, n);
    count += starts(x);
  }
  return count + text.size() / max_token_length;
}

}  // namespace lorvane::detail
