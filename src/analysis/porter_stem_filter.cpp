#include "lorvane/porter_stem_filter.hpp"

#include "lorvane/detail/porter_stemmer.hpp"

namespace lorvane {

void PorterStemFilter::apply(std::vector<Token>& tokens) const {
  for (Token& token : tokens) {
    if (token.keyword) continue;
    // Stemmed in the token's own buffer: no new string.
    detail::porter_stem_in_place(token.text);
  }
}

}  // namespace lorvane
