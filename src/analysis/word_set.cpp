#include "lorvane/detail/word_set.hpp"

#include <cstring>  // std::memcpy

namespace lorvane::detail {

std::uint64_t WordSet::hash(std::string_view word) noexcept {
  // The first and last bytes (up to eight each) and the length; collisions
  // are settled by the full comparison in contains().
  const char* p = word.data();
  const std::size_t n = word.size();
  std::uint64_t h = n;
  if (n >= 8) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    h ^= head ^ (tail * 0xC2B2AE3D27D4EB4FULL);
  } else if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    h ^= (std::uint64_t{head} << 32) | tail;
  } else if (n > 0) {
    h ^= (std::uint64_t{static_cast<unsigned char>(p[0])} << 8) |
         (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 16) |
         (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 24);
  }
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 29);
}

WordSet::WordSet(const std::unordered_set<std::string>& words) {
  if (words.empty()) return;
  std::size_t capacity = 2;
  while (capacity < 2 * words.size()) capacity *= 2;
  slots_.resize(capacity);
  for (const std::string& word : words) {
    const std::size_t mask = capacity - 1;
    std::size_t i = hash(word) & mask;
    while (slots_[i].size != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{pool_.size(), word.size()};
    pool_.append(word);
    if (word.size() > longest_) longest_ = word.size();
  }
}

}  // namespace lorvane::detail
