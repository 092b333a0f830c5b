#pragma once

// Internal: the English token rules on pure-ASCII text, written once for
// every path that normalises a token: the ASCII branch of
// normalize_english_token_utf8 (and so stop words and stem exclusions), the
// English analyzer's staged filter chain and its one-pass chain. Reachable for
// tests; the interface may change between releases.

#include <cstddef>
#include <cstring>

#include "analysis/ascii_text.hpp"

namespace lorvane::detail {

// The length of an ASCII token once a final apostrophe + s (either case) is
// removed: length - 2 for "John's" and "JOHN'S", length otherwise ("dogs'",
// "s", "").
constexpr std::size_t strip_ascii_possessive_length(const char* text, std::size_t length) noexcept {
  return length >= 2 && text[length - 2] == '\'' &&
                 (text[length - 1] == 's' || text[length - 1] == 'S')
             ? length - 2
             : length;
}

// What normalize_english_token_utf8 does to ASCII text: possessive removal,
// then lower-casing, each when its flag is set (NFKC never changes ASCII).
// Writes the result to `out` and returns its length. `room` is as for
// lowercase_ascii: how many bytes may be read from `source` and written to
// `out`, at least `length`; out[result length, room) may be overwritten.
// `out` may be `source`.
inline std::size_t normalize_english_ascii_token(const char* source, std::size_t length,
                                                 std::size_t room, char* out, bool possessive,
                                                 bool lowercase) noexcept {
  if (possessive) length = strip_ascii_possessive_length(source, length);
  if (lowercase) {
    lowercase_ascii(source, length, room, out);
  } else if (out != source) {
    std::memcpy(out, source, length);
  }
  return length;
}

}  // namespace lorvane::detail
