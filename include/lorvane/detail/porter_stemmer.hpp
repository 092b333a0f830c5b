#pragma once

// Internal: the Porter stemmer behind PorterStemFilter. Reachable so that
// tests, benchmarks and callers with their own token streams can stem single
// words; its interface may change between releases.

#include <cstddef>
#include <string>
#include <string_view>

namespace lorvane::detail {

// Porter's 1980 algorithm (steps 1a to 5b) on bytes, with these departures:
// words of one or two bytes are returned unchanged; step 2 has "bli" -> "ble"
// and "logi" -> "log"; steps 2 and 4 do nothing on a one-byte word and the
// "ion" rule needs a byte before it. Only lower-case ASCII letters are
// recognised as letters; every other byte is a consonant, so non-ASCII and
// upper-case input is stemmed at the byte level. The step 1b double-consonant
// rule never removes a byte of a multi-byte UTF-8 sequence, so well-formed
// input gives well-formed output. Pure; safe from any thread.
std::string porter_stem(std::string_view word);

// Replaces `word` by porter_stem(word), working in the string's own buffer (a
// stem is never longer than its word), so no allocation takes place.
void porter_stem_in_place(std::string& word);

// Stems the bytes word[0, length) where they are and returns the stem's
// length; the stem is word[0, returned length).
std::size_t porter_stem_in_place(char* word, std::size_t length);

}  // namespace lorvane::detail
