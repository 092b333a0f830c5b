#include "analysis/segmentation/word_segmenter.hpp"

#include "analysis/ascii_text.hpp"
#include "analysis/segmentation/ascii_fast_path.hpp"
#include "analysis/segmentation/mixed_word_segmenter.hpp"

namespace lorvane::detail {

SegmentationPath segmentation_path(std::string_view text) {
  if (is_ascii(text)) {
    return ascii_fast_path_enabled() ? SegmentationPath::kAscii : SegmentationPath::kIcu;
  }
  if (native_islands_enabled()) return SegmentationPath::kMixed;
  return mixed_fast_path_enabled() ? SegmentationPath::kMixedIcuIslands : SegmentationPath::kIcu;
}

std::vector<Token> WordSegmenter::tokens_on(SegmentationPath path, std::string_view text) const {
  // ASCII text of one span block: the ASCII segmenter's own builder, which
  // knows the word count before it builds the list and sizes it once.
  if (path == SegmentationPath::kAscii && text.size() <= kAsciiSpanBlock) {
    return segment_ascii_words(text, max_token_length_);
  }
  std::vector<Token> tokens;
  std::size_t position = 0;
  for_each_word_on(
      path, text, [&tokens](std::size_t words) { tokens.reserve(words); },
      [&](const SegmentedWord& word, auto) {
        Token& token = tokens.emplace_back();
        token.text.assign(word.text.data(), word.text.size());
        token.start_offset = word.start_offset;
        token.end_offset = word.end_offset;
        token.position = position++;
      });
  return tokens;
}

std::vector<Token> WordSegmenter::tokens(std::string_view text) const {
  return tokens_on(segmentation_path(text), text);
}

}  // namespace lorvane::detail
