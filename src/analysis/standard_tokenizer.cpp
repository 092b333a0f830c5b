#include "lorvane/standard_tokenizer.hpp"

#include <stdexcept>

#include "lorvane/detail/ascii_fast_path.hpp"
#include "lorvane/detail/ascii_text.hpp"
#include "lorvane/detail/ascii_word_segmenter.hpp"
#include "lorvane/detail/icu_word_segmenter.hpp"

namespace lorvane {

StandardTokenizer::StandardTokenizer(std::size_t max_token_length) {
  set_max_token_length(max_token_length);
}

void StandardTokenizer::set_max_token_length(std::size_t max_token_length) {
  if (max_token_length == 0) {
    throw std::invalid_argument("standard tokenizer max token length must be greater than zero");
  }
  max_token_length_ = max_token_length;
}

std::vector<Token> StandardTokenizer::tokenize(std::string_view text) const {
  // Pure-ASCII text (most English prose) is segmented without ICU, by the
  // same rules and with the same offsets, unless the ICU in use was found to
  // segment ASCII otherwise; anything else goes through ICU.
  if (detail::is_ascii(text) && detail::ascii_fast_path_enabled()) {
    return detail::segment_ascii_words(text, max_token_length_);
  }
  return detail::segment_icu_words(text, max_token_length_);
}

}  // namespace lorvane
