#pragma once

// Internal: word segmentation of UTF-8 text made of characters whose ICU word
// break rules are simple enough to apply directly to the bytes (Latin,
// Greek, Cyrillic and the other alphabets without combining marks, their
// digits and punctuation, see unicode_char_table.hpp), and of runs of Han
// ideographs, which ICU's dictionary splits (han_dictionary.hpp), for the
// mixed-text walk (mixed_word_walker.hpp). Reachable for tests; its
// interface may change between releases.

#include <cstddef>
#include <string_view>
#include <vector>

namespace lorvane::detail {

// A word: bytes [begin, end) of the text, and its UTF-16 offsets.
struct Utf8WordSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t start_offset = 0;
  std::size_t end_offset = 0;
};

// What find_utf8_word_spans returns for text it does not segment.
inline constexpr std::size_t kNotNativeText = static_cast<std::size_t>(-1);

// ICU's root-locale word break rules over characters whose class in
// char_table() is not kIcuOnly, followed by the standard tokenizer's own steps
// (segment_post_processor.hpp): a word is a run of ALetter, Numeric and
// ExtendNumLet characters and of joiners between them (a MidNumLetQ or
// MidLetter between two ALetters, a MidNumLetQ or MidNum between two
// Numerics), except a lone ExtendNumLet, which ICU does not count as a word;
// every other character breaks and is no part of a word. The same rules as
// the ASCII segmenter (ascii_word_segmenter.hpp), over code points. A run of
// kHan ideographs breaks on both sides, whatever stands there, and is split
// into the words of ICU's dictionary.
//
// Appends the spans to `spans` and returns the text's length in UTF-16 code
// units; returns kNotNativeText, with `spans` as it was, when the text holds
// a character of class kIcuOnly, one from U+10000 on, ill-formed UTF-8, or
// ideographs when ICU's data has no dictionary for them. `max_token_length`
// must be at least 1; it counts characters.
std::size_t find_utf8_word_spans(std::string_view text, std::size_t max_token_length,
                                 std::vector<Utf8WordSpan>& spans);

}  // namespace lorvane::detail
