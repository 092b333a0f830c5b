/*
 * Copies a set of words into one pooled string, indexed by an open-addressed hash table of
 * offsets, sizes and keys.
 */
#include "lorvane/detail/word_set.hpp"

namespace lorvane::detail {

WordSet::WordSet(const std::unordered_set<std::string>& words) {
  if (words.empty()) return;
  // At least half the slots stay empty, so probing always ends; the power of two lets `mask` wrap
  // it: 3 words get 8 slots.
  std::size_t capacity = 2;
  while (capacity < 2 * words.size()) capacity *= 2;
  slots_.resize(capacity);
  for (const std::string& word : words) {
    const std::size_t mask = capacity - 1;
    const std::uint64_t k = key(word);
    std::size_t i = mix(k) & mask;
    while (slots_[i].size != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{pool_.size(), word.size(), k};
    pool_.append(word);
    if (word.size() > longest_) longest_ = word.size();
  }
}

}  // namespace lorvane::detail
