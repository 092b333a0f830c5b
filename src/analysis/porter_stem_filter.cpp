#include "lorvane/porter_stem_filter.hpp"

#include "lorvane/detail/porter_stemmer.hpp"

namespace lorvane {

void PorterStemFilter::apply(std::vector<Token>& tokens) const {
  for (Token& token : tokens) {
    if (token.keyword) continue;
    // The stem is built once and moved in; short stems stay in the string's
    // inline buffer, so most tokens cost no allocation at all.
    token.text = detail::porter_stem(token.text);
  }
}

}  // namespace lorvane
