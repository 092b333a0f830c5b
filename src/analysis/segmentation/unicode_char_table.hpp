#pragma once

// Internal: what the native UTF-8 word segmenter (utf8_word_segmenter.hpp)
// and the UTF-8 token normaliser (utf8_normalization.hpp) need to know about
// each code point below kCharTableEnd, read from the character properties of
// the ICU in use when the table is first used (no Unicode data is compiled
// into this library). Reachable for tests; the interface may change between
// releases.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lorvane::detail {

// Code points from here on have no lower-case entry in the table: callers
// hand them to ICU unless the bit sets below say otherwise.
inline constexpr char32_t kCharTableEnd = 0x3000;

// Word classes are kept for every code point below this (the BMP).
inline constexpr char32_t kWordClassEnd = 0x10000;

// Word break class of a code point for the native segmenter. Only the classes
// whose ICU word break rules that segmenter implements exactly are named;
// everything else is kIcuOnly.
enum class NativeWordClass : std::uint8_t {
  // Left to ICU: Extend, Format, ZWJ, Hebrew_Letter, Double_Quote outside
  // ASCII, Katakana, Regional_Indicator, Extended_Pictographic, the scripts
  // ICU segments with dictionaries (Han other than kHan, Hiragana, Katakana,
  // Hangul, Line_Break Complex_Context), unassigned code points, and every
  // class this list does not name.
  kIcuOnly = 0,
  // Never part of a word and joins no word: Other, Newline, WSegSpace, CR,
  // LF, the ASCII punctuation that is not one of the classes below, and the
  // small and fullwidth colons (U+FE55, U+FF1A), which ICU's rules treat as
  // ':'.
  kOther,
  kALetter,  // Word_Break ALetter, and '@'
  kNumeric,
  kExtendNumLet,
  kMidNumLetQ,  // MidNumLet or Single_Quote: joins two ALetters or two Numerics
  kMidNum,      // joins two Numerics
  kMidLetter,   // MidLetter but the colons ICU's rules take out: joins two ALetters
  // A Han ideograph that ICU segments with its dictionary and that NFKC
  // leaves alone (han_dictionary.hpp).
  kHan,
};

// The word break class of an ASCII character (c < 0x80), the one statement
// of it that the character table and the ASCII segmenter
// (ascii_word_segmenter.cpp) both build on. Under ICU's root rules (word.txt
// over the Unicode Word_Break values):
//   ALetter      A-Z a-z, and '@', which ICU's rules add to ALetter
//   Numeric      0-9
//   ExtendNumLet _
//   MidNumLet    .        and Single_Quote '  (together "MidNumLetQ")
//   MidNum       , ;
// ICU removes ':' from MidLetter, which leaves MidLetter without ASCII
// members. Every other ASCII character (spaces, CR, LF, controls, other
// punctuation and symbols, '"' which only matters next to Hebrew letters)
// never joins a word and is never part of one.
constexpr NativeWordClass ascii_word_class(char32_t c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@') {
    return NativeWordClass::kALetter;
  }
  if (c >= '0' && c <= '9') return NativeWordClass::kNumeric;
  switch (c) {
    case '_':
      return NativeWordClass::kExtendNumLet;
    case '.':
    case '\'':
      return NativeWordClass::kMidNumLetQ;
    case ',':
    case ';':
      return NativeWordClass::kMidNum;
    default:
      return NativeWordClass::kOther;
  }
}

// The class that the Word_Break property value of `c` in the ICU in use
// stands for, the colons ICU's rules take out of MidLetter (':', U+FE55,
// U+FF1A) being kOther, and every value the native segmenter leaves to ICU
// kIcuOnly. The property alone: '@', scripts ICU segments with dictionaries,
// Han ideographs and unassigned code points are the table's business
// (word_class below).
NativeWordClass word_break_property_class(char32_t c);

// Per code point, in arrays of their own so that each user reads only the
// bytes it needs.
struct CharTable {
  // Below kWordClassEnd.
  NativeWordClass word_class[kWordClassEnd];
  // Below kCharTableEnd: the full root-locale lower-case mapping of the code
  // point in UTF-8 when it is one code point in every context (`length` 1 to
  // 3), else length 0. Four bytes, so that it can be copied whole.
  struct Utf8Lower {
    char bytes[3];
    std::uint8_t length;
  };
  Utf8Lower lower[kCharTableEnd];
  // Bit sets over U+0000 to U+FFFF (bit c % 64 of word c / 64):
  //  - NFKC leaves the code point alone wherever it stands (NFKC quick check
  //    Yes, canonical combining class 0);
  //  - its full root-locale lower-case mapping is one code point whatever
  //    surrounds it (no Final_Sigma-like condition): `lower` below
  //    kCharTableEnd, the code point itself from there on (others unset).
  std::uint64_t nfkc_stable[0x10000 / 64];
  std::uint64_t simple_lower[0x10000 / 64];

  bool is_nfkc_stable(char32_t c) const noexcept { return (nfkc_stable[c >> 6] >> (c & 63)) & 1; }
  bool has_simple_lower(char32_t c) const noexcept {
    return (simple_lower[c >> 6] >> (c & 63)) & 1;
  }
};

// The table, built once per process on first use (thread-safe) and kept until
// exit.
const CharTable& char_table();

// The table char_table() holds, built anew: each entry is looked up for the
// first code point of a run over which ICU's property maps and sets say that
// every property it depends on stays the same, and copied to the rest.
std::unique_ptr<CharTable> build_char_table();

// The same table with every code point looked up on its own: the reference
// the tests hold build_char_table() against.
std::unique_ptr<CharTable> build_char_table_per_code_point();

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

// decode_table_char for the whole of U+0000 to U+FFFF: also takes lead bytes
// 0xE3 to 0xEF (not surrogates).
inline std::size_t decode_bmp_char(const std::uint8_t* s, std::size_t i, std::size_t n,
                                   char32_t& c) noexcept {
  const std::uint8_t b0 = s[i];
  if (b0 < 0xE3 || b0 > 0xEF) return decode_table_char(s, i, n, c);
  if (i + 2 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return 0;
  if (b0 == 0xED && s[i + 1] >= 0xA0) return 0;  // surrogate
  c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (static_cast<char32_t>(s[i + 1] & 0x3F) << 6) |
      (s[i + 2] & 0x3F);
  return i + 3;
}

}  // namespace lorvane::detail
