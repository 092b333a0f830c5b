#pragma once

// Internal: the read-only word set behind the stop filter and the English
// analyzer's keyword marking. Reachable for tests; its interface may change
// between releases.

#include <cstddef>
#include <cstdint>
#include <cstring>  // std::memcpy
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lorvane::detail {

// An immutable set of byte strings answering "is this exact byte string a
// member?" for a string_view, with no allocation and a hash of at most two
// 8-byte loads. Copies are independent: members live in the set's own byte
// pool and are referred to by offset.
class WordSet {
 public:
  WordSet() = default;
  explicit WordSet(const std::unordered_set<std::string>& words);

  // Exact byte comparison: case-sensitive, no normalisation; the empty string
  // is a member only when it was given.
  bool contains(std::string_view word) const noexcept {
    if (word.size() > longest_ || slots_.empty()) return false;
    const std::uint64_t k = key(word);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(k) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.size == kEmpty) return false;
      // Below kExactKeyLength bytes the key holds every byte of the word, so
      // equal keys and sizes are equal words.
      if (slot.key == k && slot.size == word.size() &&
          (word.size() < kExactKeyLength ||
           std::memcmp(pool_.data() + slot.offset, word.data(), word.size()) == 0)) {
        return true;
      }
    }
  }

  bool empty() const noexcept { return slots_.empty(); }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  static constexpr std::size_t kExactKeyLength = 8;

  struct Slot {
    std::size_t offset = 0;
    std::size_t size = kEmpty;
    std::uint64_t key = 0;
  };

  // The first and last bytes (up to eight each) and the length, with at most
  // two loads. A word shorter than kExactKeyLength bytes is read whole (its
  // first and last four bytes, or its first, middle and last one, overlap),
  // so that its key and its length tell it apart from every other word.
  static std::uint64_t key(std::string_view word) noexcept {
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
    return h;
  }

  // The slot index bits of a key; collisions are settled in contains().
  static std::uint64_t mix(std::uint64_t key) noexcept {
    const std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
  }

  std::string pool_;
  std::vector<Slot> slots_;  // open addressing, a power of two, at most half full
  std::size_t longest_ = 0;
};

}  // namespace lorvane::detail
