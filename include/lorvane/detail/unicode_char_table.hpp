#pragma once

// Internal: what the native UTF-8 word segmenter (utf8_word_segmenter.hpp)
// and the UTF-8 token normaliser (utf8_normalization.hpp) need to know about
// each code point below kCharTableEnd, read from the character properties of
// the ICU in use when the table is first used (no Unicode data is compiled
// into this library). Reachable for tests; the interface may change between
// releases.

#include <cstddef>
#include <cstdint>

namespace lorvane::detail {

// Code points from here on are not in the table: callers hand text holding
// them to ICU.
inline constexpr char32_t kCharTableEnd = 0x3000;

// Word break class of a code point for the native segmenter. Only the classes
// whose ICU word break rules that segmenter implements exactly are named;
// everything else is kIcuOnly.
enum class NativeWordClass : std::uint8_t {
  // Left to ICU: Extend, Format, ZWJ, MidLetter (ICU's rules change that set),
  // Hebrew_Letter, Double_Quote outside ASCII, Katakana, Regional_Indicator,
  // Extended_Pictographic, the scripts ICU segments with dictionaries (Han,
  // Hiragana, Katakana, Hangul, Line_Break Complex_Context), unassigned code
  // points, and every class this list does not name.
  kIcuOnly = 0,
  // Never part of a word and joins no word: Other, Newline, WSegSpace, CR,
  // LF, and the ASCII punctuation that is not one of the classes below.
  kOther,
  kALetter,  // Word_Break ALetter, and '@'
  kNumeric,
  kExtendNumLet,
  kMidNumLetQ,  // MidNumLet or Single_Quote: joins two ALetters or two Numerics
  kMidNum,      // joins two Numerics
};

struct CharInfo {
  NativeWordClass word_class = NativeWordClass::kIcuOnly;
  // NFKC leaves the code point alone wherever it stands: its NFKC quick check
  // value is Yes and its canonical combining class 0.
  bool nfkc_stable = false;
  // The full root-locale lower-case mapping of the code point is the single
  // code point `lower` in every context (no Final_Sigma-like condition).
  bool simple_lower = false;
  char16_t lower = 0;
};

// The table, kCharTableEnd entries indexed by code point, built once per
// process on first use (thread-safe) and kept until exit.
const CharInfo* char_table();

// Decodes the UTF-8 character at s[i] (i < n) into `c` and returns the index
// after it, or 0 when the bytes there are ill-formed or encode a character
// from kCharTableEnd on (lead bytes from 0xE3 on, which also covers
// surrogates and everything above U+FFFF).
inline std::size_t decode_table_char(const std::uint8_t* s, std::size_t i, std::size_t n,
                                     char32_t& c) noexcept {
  static_assert(kCharTableEnd == 0x3000, "the lead bytes below cover U+0000 to U+2FFF");
  auto continuation = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  const std::uint8_t b0 = s[i];
  if (b0 < 0x80) {
    c = b0;
    return i + 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (i + 1 >= n || !continuation(s[i + 1])) return 0;
    c = (static_cast<char32_t>(b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
    return i + 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xE2) {
    if (i + 2 >= n || !continuation(s[i + 1]) || !continuation(s[i + 2])) return 0;
    if (b0 == 0xE0 && s[i + 1] < 0xA0) return 0;  // overlong
    c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (static_cast<char32_t>(s[i + 1] & 0x3F) << 6) |
        (s[i + 2] & 0x3F);
    return i + 3;
  }
  return 0;
}

}  // namespace lorvane::detail
