#pragma once

// Internal: the pure-ASCII word segmenter behind StandardTokenizer. Reachable
// so that tests can hold it against the ICU path (icu_word_segmenter.hpp) and
// so that the English analyzer can walk word spans without building tokens;
// its interface may change between releases. Whether it may be used at all is
// decided by ascii_fast_path_enabled() (ascii_fast_path.hpp).

#include <cstddef>
#include <string_view>
#include <vector>

#include "lorvane/token.hpp"

namespace lorvane::detail {

// A word of the input: bytes [begin, end). For ASCII text bytes and UTF-16
// code units coincide, so these are also the token offsets.
struct AsciiWordSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// ICU's root-locale word break rules (UAX #29 as ICU applies them) restricted
// to ASCII, followed by the standard tokenizer's own steps (shared with the
// ICU path, so written once):
//
//  - word characters are letters, '@' (a letter to ICU), digits and '_', and
//    never break among themselves; '.' and '\'' join two letters (or '@') or
//    two digits, ',' and ';' join two digits; everything else (':' included)
//    is a break and is not part of a word;
//  - a segment made only of underscores is dropped;
//  - words split by exactly one ':' are joined when the text joined so far and
//    the next word both hold an ASCII letter A-Z or a-z ("ab:cd:ef" is one
//    word);
//  - words longer than `max_token_length` bytes are cut into consecutive
//    chunks of that many bytes, the last one possibly shorter.
//
// Precondition: every byte of `text` is below 0x80 and `max_token_length` is
// at least 1. Appends the spans, in text order, to `spans` (which it does not
// clear).
void find_ascii_word_spans(std::string_view text, std::size_t max_token_length,
                           std::vector<AsciiWordSpan>& spans);

// The standard tokenizer's result for pure-ASCII `text`: one token per span of
// find_ascii_word_spans, its text the span's bytes, offsets the span's bounds,
// positions 0, 1, 2, ..., increments 1. Same precondition. Throws
// std::length_error for text of 2^31 bytes or more, as the ICU path does.
std::vector<Token> segment_ascii_words(std::string_view text, std::size_t max_token_length);

}  // namespace lorvane::detail
