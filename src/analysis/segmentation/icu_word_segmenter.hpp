#pragma once

// Internal: the ICU word segmentation path of StandardTokenizer, which the
// tokenizer takes for every text that is not pure ASCII. Reachable so that
// tests can run any text, ASCII included, through ICU and compare the result
// with the ASCII segmenter (ascii_word_segmenter.hpp); its interface may
// change between releases.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/token.hpp"

namespace lorvane::detail {

// Segments `text` with this thread's ICU root-locale word break iterator
// (created on the thread's first call, destroyed at thread exit) and applies
// the standard tokenizer's steps: word segments only (rule status 100 or
// more), underscore-only segments dropped, single-colon join between words
// holding ASCII letters, and the cut of tokens longer than `max_token_length`
// UTF-16 code units (a cut never splits a surrogate pair unless the chunk
// would otherwise be empty). Offsets are UTF-16 code units; ill-formed UTF-8
// becomes U+FFFD. `max_token_length` must be at least 1.
//
// Throws std::runtime_error "failed to create ICU word break iterator" and
// std::length_error for text of 2^31 bytes or more.
std::vector<Token> segment_icu_words(std::string_view text, std::size_t max_token_length);

// segment_icu_words(text, m) for each m of `maxima`, in that order, with ICU
// run over the text once: the maximum only enters the steps after ICU's
// segmentation. For the probes, which hold a segmenter against ICU under
// several maxima. Throws as segment_icu_words.
std::vector<std::vector<Token>> segment_icu_words_each_max(std::string_view text,
                                                           std::span<const std::size_t> maxima);

// A token of find_icu_words: its UTF-16 offsets into the text, and the byte
// range of its UTF-8 text in the caller's buffer.
struct IcuWord {
  std::size_t start_offset = 0;
  std::size_t end_offset = 0;
  std::size_t text_begin = 0;
  std::size_t text_end = 0;
};

// segment_icu_words without Token records, for callers that walk a text in
// pieces: appends one IcuWord per token to `words` and the token's UTF-8 text
// to `texts`, and returns the length of `text` in UTF-16 code units. Throws
// as segment_icu_words.
std::size_t find_icu_words(std::string_view text, std::size_t max_token_length,
                           std::vector<IcuWord>& words, std::string& texts);

}  // namespace lorvane::detail
