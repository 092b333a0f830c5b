#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lorvane/detail/word_set.hpp"
#include "lorvane/token.hpp"
#include "lorvane/token_filter.hpp"

namespace lorvane {

// Removes tokens whose text is in the stop-word set (exact bytes: no case
// folding or normalisation here; the English analyzer normalises the words
// beforehand). The increment of each removed token is added to the next kept
// token, and positions of the kept tokens are recomputed; increments left over
// after the last kept token are dropped. With an empty set the list is left
// exactly as it is, positions included.
class StopFilter : public TokenFilter {
 public:
  explicit StopFilter(std::unordered_set<std::string> stop_words);
  ~StopFilter() override = default;

  void apply(std::vector<Token>& tokens) const override;

  const std::unordered_set<std::string>& stop_words() const noexcept { return stop_words_; }

  // True when `word` is one of the stop words (exact bytes), as apply() tests.
  bool contains(std::string_view word) const noexcept { return lookup_.contains(word); }

 private:
  std::unordered_set<std::string> stop_words_;
  detail::WordSet lookup_;  // the same words, for allocation-free lookups
};

}  // namespace lorvane
