#pragma once

// The one word segmenter behind StandardTokenizer and the English analyzer's
// one-pass chain: it decides, text by text, which segmenter cuts the text into
// words, and hands every word to the caller without building Token records.
//
// Every path gives ICU's root-locale word segmentation followed by the
// standard tokenizer's own steps (segment_icu_words): the fast paths are
// taken only where their probes found them equal to ICU in this process.
//
//   kAscii            pure-ASCII text, when ascii_fast_path_enabled(): the
//                     ASCII segmenter (ascii_word_segmenter.hpp);
//   kMixed            other text, when native_islands_enabled(): the mixed
//                     walk with islands through the native UTF-8 segmenter
//                     (mixed_word_segmenter.hpp, utf8_word_segmenter.hpp);
//   kMixedIcuIslands  other text, when only mixed_fast_path_enabled(): the
//                     mixed walk with every island through ICU;
//   kIcu              anything else: the whole text through ICU.

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <vector>

#include "analysis/ascii_text.hpp"
#include "analysis/segmentation/ascii_fast_path.hpp"
#include "analysis/segmentation/ascii_word_segmenter.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "analysis/segmentation/mixed_word_segmenter.hpp"
#include "analysis/segmentation/mixed_word_walker.hpp"
#include "analysis/segmentation/segmented_word.hpp"
#include "analysis/segmentation/token_count_bound.hpp"
#include "analysis/utf16_conversion.hpp"
#include "lorvane/token.hpp"

namespace lorvane::detail {

enum class SegmentationPath { kAscii, kMixed, kMixedIcuIslands, kIcu };

// The path for `text`, as described above, and its two halves for text known
// to be pure ASCII or not. The first call in the process runs the probes (the
// ASCII one, and for other text the mixed one), and throws what they throw
// (nothing is cached then). Inline: it runs once per text, and most texts
// take the first branch.
inline SegmentationPath ascii_segmentation_path() {
  return ascii_fast_path_enabled() ? SegmentationPath::kAscii : SegmentationPath::kIcu;
}
inline SegmentationPath non_ascii_segmentation_path() {
  if (native_islands_enabled()) return SegmentationPath::kMixed;
  return mixed_fast_path_enabled() ? SegmentationPath::kMixedIcuIslands : SegmentationPath::kIcu;
}
inline SegmentationPath segmentation_path(std::string_view text) {
  return is_ascii(text) ? ascii_segmentation_path() : non_ascii_segmentation_path();
}

class WordSegmenter {
 public:
  // `max_token_length` must be at least 1: words longer than that many UTF-16
  // code units are cut into chunks.
  explicit WordSegmenter(std::size_t max_token_length) noexcept
      : max_token_length_(max_token_length) {}

  std::size_t max_token_length() const noexcept { return max_token_length_; }

  // Calls reserve(n) once, with n at least the number of words for
  // well-formed text (a hint only), then visit(word, known_ascii) for every
  // word of `text` in order. `known_ascii` is std::true_type when the word
  // (and every byte it may read up to word.readable) is ASCII, else
  // std::false_type. The word's text is valid until visit returns.
  //
  // Not reentrant on one thread (the scratch is per thread): visit must not
  // segment text. Throws std::length_error for text of 2^31 bytes or more,
  // std::runtime_error "failed to create ICU word break iterator", and
  // whatever reserve and visit throw.
  template <typename Reserve, typename Visit>
  void for_each_word(std::string_view text, Reserve&& reserve, Visit&& visit) const {
    for_each_word_on(segmentation_path(text), text, reserve, visit);
  }

  // The same on a given path, for tests that hold every path against ICU.
  // kAscii requires pure-ASCII text.
  template <typename Reserve, typename Visit>
  void for_each_word_on(SegmentationPath path, std::string_view text, Reserve&& reserve,
                        Visit&& visit) const;

  // The standard tokenizer's tokens: one per word, positions 0, 1, 2, ...,
  // increments 1, offsets in UTF-16 code units. Throws as for_each_word.
  std::vector<Token> tokens(std::string_view text) const {
    return tokens_on(segmentation_path(text), text);
  }
  std::vector<Token> tokens_on(SegmentationPath path, std::string_view text) const {
    // ASCII text of one span block: the ASCII segmenter's own builder, which
    // knows the word count before it builds the list and sizes it once. Inline,
    // so that the common case costs no more than that builder's call.
    if (path == SegmentationPath::kAscii && text.size() <= kAsciiSpanBlock) {
      return segment_ascii_words(text, max_token_length_);
    }
    return collect_tokens(path, text);
  }

 private:
  // tokens_on for every other case: the words of for_each_word_on, each
  // copied into a token.
  std::vector<Token> collect_tokens(SegmentationPath path, std::string_view text) const;

  std::size_t max_token_length_;
};

template <typename Reserve, typename Visit>
void WordSegmenter::for_each_word_on(SegmentationPath path, std::string_view text,
                                     Reserve&& reserve, Visit&& visit) const {
  // Before anything is reserved: the bound of a text too long for ICU could
  // ask for more memory than there is.
  check_icu_input_size(text.size());
  if (path == SegmentationPath::kMixed || path == SegmentationPath::kMixedIcuIslands) {
    // The walk keeps its own scratch.
    reserve(token_count_bound(text, max_token_length_));
    walk_mixed_words(text, max_token_length_, path == SegmentationPath::kMixed,
                     [&](const SegmentedWord& word) { visit(word, std::false_type{}); });
    return;
  }
  MixedWalkScratch& scratch = thread_mixed_walk_scratch();
  const char* const bytes = text.data();
  if (path == SegmentationPath::kAscii) {
    auto visit_span = [&](std::size_t first, std::size_t last) {
      visit(SegmentedWord{std::string_view(bytes + first, last - first), first, last,
                          text.size() - first},
            std::true_type{});
    };
    if (text.size() <= kAsciiSpanBlock) {
      // One block: its spans count the words, more closely and more cheaply
      // than the bound.
      scratch.spans.clear();
      find_ascii_word_spans(text, max_token_length_, scratch.spans);
      reserve(scratch.spans.size());
      for (const AsciiWordSpan& span : scratch.spans) visit_span(span.begin, span.end);
    } else {
      reserve(token_count_bound(text, max_token_length_));
      visit_ascii_word_spans(text, 0, text.size(), max_token_length_, scratch.spans, visit_span);
    }
  } else {
    scratch.icu_words.clear();
    scratch.icu_text.clear();
    find_icu_words(text, max_token_length_, scratch.icu_words, scratch.icu_text);
    reserve(scratch.icu_words.size());
    const std::string_view words_text = scratch.icu_text;
    for (const IcuWord& word : scratch.icu_words) {
      visit(SegmentedWord{std::string_view(words_text.data() + word.text_begin,
                                           word.text_end - word.text_begin),
                          word.start_offset, word.end_offset, words_text.size() - word.text_begin},
            std::false_type{});
    }
  }
  scratch.trim();
}

}  // namespace lorvane::detail
