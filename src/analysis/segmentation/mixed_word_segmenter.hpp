#pragma once

// Internal: word segmentation of text that is not pure ASCII, with its ASCII
// stretches taken by the ASCII segmenter (ascii_word_segmenter.hpp) and only
// the neighbourhood of the other characters handed to ICU. Reachable so that
// tests can hold it against the ICU path (icu_word_segmenter.hpp); its
// interface may change between releases.
//
// The text is cut into pieces only where ICU's word break rules put a
// boundary whatever the text around it holds (is_guaranteed_word_boundary):
// ICU's segmentation of each piece on its own is then its segmentation of
// the piece within the whole text, and no token, colon join or length cut
// spans a cut. A piece holding a byte of 0x80 or more (an "island") goes
// through ICU, or, when every character in it is one whose word break rules
// the native UTF-8 segmenter implements (utf8_word_segmenter.hpp), through
// that; the others are pure ASCII and go through the ASCII segmenter. With
// the native segmenter, an island also takes in the ASCII runs shorter than
// 32 bytes around it and ends only in a longer one, so that text mostly of
// other scripts is one island rather than one per word. Offsets are then
// shifted to count UTF-16 code units of the whole text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/token.hpp"

namespace lorvane::detail {

// Whether ICU's root word break rules put a boundary between text[i - 1] and
// text[i] (0 < i < text.size()) whatever precedes or follows the two: both
// are ASCII bytes and
//  - the first is LF, or CR not followed by LF, or the second is CR, or LF
//    not preceded by CR (WB3, WB3a, WB3b: breaks around line ends), or
//  - exactly one of them is a space (WB3d keeps only two spaces together; no
//    other rule joins a space to a neighbour, and the one rule that attaches
//    a following character to anything, WB4, needs a non-ASCII Extend,
//    Format or ZWJ character).
// No rule looks across such a pair: the rules with context (WB6, WB7, WB7b,
// WB7c, WB11, WB12) need letters, digits or joiners on both sides, and a
// space or line end is none of them.
inline bool is_guaranteed_word_boundary(std::string_view text, std::size_t i) noexcept {
  if (i == 0 || i >= text.size()) return false;
  const auto a = static_cast<unsigned char>(text[i - 1]);
  const auto b = static_cast<unsigned char>(text[i]);
  if (a >= 0x80 || b >= 0x80) return false;
  if (a == '\n' || b == '\r' || (a == '\r') != (b == '\n')) return true;
  return (a == ' ') != (b == ' ');
}

// The standard tokenizer's tokens of any `text` (segment_icu_words gives the
// same), computed piece by piece as described above. Offsets are UTF-16 code
// units; ill-formed UTF-8 becomes U+FFFD. `max_token_length` must be at least
// 1. Throws as segment_icu_words.
std::vector<Token> segment_mixed_words(std::string_view text, std::size_t max_token_length);

// The same with every island through ICU, the native segmenter left out.
std::vector<Token> segment_mixed_words_icu_islands(std::string_view text,
                                                   std::size_t max_token_length);

// Whether the mixed-text fast path may be used: the word segmenter
// (word_segmenter.hpp) asks before it walks non-ASCII text piece by piece,
// and sends the text through the plain ICU path when the answer is false.
//
// The cuts above rest on the word break rules of the ICU release this library
// was written against. So the first call in the process runs probe texts
// (mixed_probe_texts) through the walk and through ICU and compares every
// token field, under several maximum token lengths; the answer is cached for
// the life of the process. The walk probed is the word segmenter's, with the
// native segmenter (native_islands_enabled), and only if that one fails,
// with every island through ICU. The ASCII segmenter must be enabled too
// (ascii_fast_path_enabled). Exceptions from the probe leave this call and
// nothing is cached, as for the ASCII probe.
bool mixed_fast_path_enabled();

// Whether the mixed-text walk may also take islands through the native
// UTF-8 segmenter: the ASCII segmenter is enabled and the walk with it
// gives ICU's tokens on every probe text (decided once per process). When
// false, every island goes through ICU.
bool native_islands_enabled();

// Test hook behind mixed_fast_path_enabled(): whether `segment` gives ICU's
// tokens on every probe text. Never cached.
using WordSegmentFunction = std::vector<Token> (*)(std::string_view text,
                                                   std::size_t max_token_length);
bool probe_mixed_segmenter(WordSegmentFunction segment);

// The probe texts: samples of every Word_Break class of the ICU in use (taken
// from ICU's character properties, not from tables of this library), of the
// scripts ICU segments with dictionaries (Chinese sentences among them, which
// the native segmenter splits with ICU's dictionary), emoji sequences and
// regional indicators, each in ASCII contexts on both sides of the cuts (next to
// spaces and line ends, inside words and numbers, next to joiners and
// underscores, and repeated) and next to Cyrillic and Greek letters, accented
// Latin letters, Arabic-Indic digits and curly apostrophes; and, after a long
// ASCII run (where the walk cuts, so that a sample the native segmenter
// takes is segmented by it in the contexts before), next to a combining mark.
std::vector<std::string> mixed_probe_texts();

}  // namespace lorvane::detail
