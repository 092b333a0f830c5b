#pragma once

// Internal: the one-time check that decides whether pure-ASCII text may skip
// ICU's word segmentation (ascii_word_segmenter.hpp). Reachable for tests; the
// interface may change between releases.

#include <cstddef>
#include <string_view>
#include <vector>

#include "lorvane/token.hpp"

namespace lorvane::detail {

// Whether the ASCII fast path may be used: the word segmenter
// (word_segmenter.hpp), behind the standard tokenizer and the English
// analyzer's one-pass chain, asks before it hands pure-ASCII text to the
// ASCII segmenter, and sends the text through ICU when the answer is false.
//
// The ASCII segmenter's word break rules are a copy of those of the ICU
// release this library was written against; another release may segment
// some ASCII text differently. So the first call in the process runs a fixed
// set of probe texts through the word segmenter's ASCII path and through ICU (segment_icu_words)
// and compares every token field; the answer is cached for the life of the process (a
// function-local static, so one acquire load per later call). If the probe throws (ICU cannot
// create its break iterator, out of memory), the exception leaves this call, nothing is cached, and
// the next call probes again: the tokenizer's ICU path would throw the same way, so no text gets a
// result that ICU would not give it.
bool ascii_fast_path_enabled();

// Test hook behind ascii_fast_path_enabled(): whether `segment` gives, on
// every probe text and for several maximum token lengths, the same tokens as
// ICU, field by field. Never cached and without effect on the fast path.
using AsciiSegmentFunction = std::vector<Token> (*)(std::string_view text,
                                                    std::size_t max_token_length);
bool probe_ascii_segmenter(AsciiSegmentFunction segment);

}  // namespace lorvane::detail
