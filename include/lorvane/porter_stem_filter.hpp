#pragma once

#include <vector>

#include "lorvane/token.hpp"
#include "lorvane/token_filter.hpp"

namespace lorvane {

// Replaces the text of every token not marked `keyword` by its Porter stem
// (detail::porter_stem). The stemmer works on lower-case ASCII: run it after
// lower-casing.
class PorterStemFilter : public TokenFilter {
 public:
  ~PorterStemFilter() override = default;

  void apply(std::vector<Token>& tokens) const override;
};

}  // namespace lorvane
