#pragma once

#include <vector>

#include "lorvane/token.hpp"
#include "lorvane/token_filter.hpp"

namespace lorvane {

// Folds every token's text to ASCII with detail::ascii_fold_utf8, keyword
// tokens included. A token that folds to the empty string stays in the list.
// Throws std::runtime_error "failed to create ICU ASCII folding
// transliterator"; tokens before the failing one are already folded then.
class AsciiFoldingFilter : public TokenFilter {
 public:
  ~AsciiFoldingFilter() override = default;

  void apply(std::vector<Token>& tokens) const override;
};

}  // namespace lorvane
