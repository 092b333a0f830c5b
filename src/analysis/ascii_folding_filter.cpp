#include "lorvane/ascii_folding_filter.hpp"

#include "analysis/ascii_text.hpp"
#include "lorvane/detail/utf8_normalization.hpp"

namespace lorvane {

void AsciiFoldingFilter::apply(std::vector<Token>& tokens) const {
  for (Token& token : tokens) {
    // ASCII text folds to itself; skip the copy.
    if (detail::is_ascii(token.text)) continue;
    token.text = detail::ascii_fold_utf8(token.text);
  }
}

}  // namespace lorvane
