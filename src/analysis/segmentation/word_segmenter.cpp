/*
 * Turns the words that for_each_word_on visits into owning Token records, for the cases tokens_on
 * does not give the ASCII builder.
 */
#include "analysis/segmentation/word_segmenter.hpp"

namespace lorvane::detail {

std::vector<Token> WordSegmenter::collect_tokens(SegmentationPath path,
                                                 std::string_view text) const {
  std::vector<Token> tokens;
  std::size_t position = 0;
  for_each_word_on(
      path, text, [&tokens](std::size_t words) { tokens.reserve(words); },
      [&](const SegmentedWord& word, auto) {
        Token& token = tokens.emplace_back();
        // Copied, because the word's text is valid only until this visit returns.
        token.text.assign(word.text.data(), word.text.size());
        token.start_offset = word.start_offset;
        token.end_offset = word.end_offset;
        token.position = position++;
      });
  return tokens;
}

}  // namespace lorvane::detail
