/*
 * Keeps a checked token length limit and gives it to a fresh WordSegmenter on every tokenize call.
 */
#include "lorvane/standard_tokenizer.hpp"

#include <stdexcept>

#include "analysis/segmentation/word_segmenter.hpp"

namespace lorvane {

StandardTokenizer::StandardTokenizer(std::size_t max_token_length) {
  set_max_token_length(max_token_length);
}

void StandardTokenizer::set_max_token_length(std::size_t max_token_length) {
  // WordSegmenter needs at least 1; throwing before the assignment keeps the old limit.
  if (max_token_length == 0) {
    throw std::invalid_argument("standard tokenizer max token length must be greater than zero");
  }
  max_token_length_ = max_token_length;
}

std::vector<Token> StandardTokenizer::tokenize(std::string_view text) const {
  return detail::WordSegmenter(max_token_length_).tokens(text);
}

}  // namespace lorvane
