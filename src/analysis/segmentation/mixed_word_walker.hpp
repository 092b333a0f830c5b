#pragma once

// The walk behind segment_mixed_words and the word segmenter's mixed paths
// (word_segmenter.hpp): every word token of the text, in order, as the
// standard tokenizer would give it, without building Token records. See
// mixed_word_segmenter.hpp for how the text is cut.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/segmentation/ascii_word_segmenter.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "analysis/segmentation/mixed_word_segmenter.hpp"
#include "analysis/segmentation/segmented_word.hpp"
#include "analysis/segmentation/utf8_word_segmenter.hpp"
#include "analysis/utf16_conversion.hpp"

namespace lorvane::detail {

// Scratch of the walk, kept per thread between calls.
struct MixedWalkScratch {
  std::vector<AsciiWordSpan> spans;
  std::vector<IcuWord> icu_words;
  std::string icu_text;
  std::vector<Utf8WordSpan> utf8_spans;

  // Drops what a huge text inflated: buffers of more than kKept elements.
  // Inline, as it runs after every text and usually finds nothing to drop.
  static constexpr std::size_t kKept = std::size_t{1} << 14;
  void trim() noexcept {
    if (spans.capacity() > kKept || icu_words.capacity() > kKept || icu_text.capacity() > kKept ||
        utf8_spans.capacity() > kKept) {
      release();
    }
  }

 private:
  void release() noexcept;
};
MixedWalkScratch& thread_mixed_walk_scratch();

// The first byte of 0x80 or more in text[from, end), or text.size().
std::size_t find_non_ascii(std::string_view text, std::size_t from) noexcept;

// ASCII runs shorter than this between non-ASCII characters go to the native
// segmenter with them.
inline constexpr std::size_t kShortAsciiRun = 32;

// The start of the first run of kShortAsciiRun ASCII bytes after `from`
// that begins at from + 8k for some k, or text.size() when there is none.
std::size_t find_ascii_run(std::string_view text, std::size_t from) noexcept;

// The island around the non-ASCII byte at `p`: from the last guaranteed
// boundary in (from, p] (or `from`, itself a boundary) to the first
// guaranteed boundary after the last non-ASCII byte that no guaranteed
// boundary separates from `p` (or the end of the text).
std::size_t island_begin(std::string_view text, std::size_t from, std::size_t p) noexcept;
std::size_t island_end(std::string_view text, std::size_t p) noexcept;

// Calls visit(first, last) with the bounds, as byte offsets into `text`, of
// every word span of the pure-ASCII text[from, to), in order. The spans are
// found a block of about kAsciiSpanBlock bytes at a time, each block ending
// on a guaranteed word boundary (no word, colon join or length cut crosses
// one), so that `spans` never holds more than a block's words.
inline constexpr std::size_t kAsciiSpanBlock = std::size_t{1} << 16;
template <typename Visit>
void visit_ascii_word_spans(std::string_view text, std::size_t from, std::size_t to,
                            std::size_t max_token_length, std::vector<AsciiWordSpan>& spans,
                            Visit&& visit) {
  while (from < to) {
    std::size_t cut = to;
    if (to - from > kAsciiSpanBlock) {
      cut = from + kAsciiSpanBlock;
      while (cut < to && !is_guaranteed_word_boundary(text, cut)) ++cut;
    }
    spans.clear();
    find_ascii_word_spans(text.substr(from, cut - from), max_token_length, spans);
    for (const AsciiWordSpan& span : spans) visit(from + span.begin, from + span.end);
    from = cut;
  }
}

// Calls visit(const SegmentedWord&) for every token of `text`. With `native`, an
// island whose characters the native UTF-8 segmenter covers
// (utf8_word_segmenter.hpp) is segmented by it, and its tokens are views into
// `text`; the other islands go through ICU. Not reentrant on one thread (the
// scratch is shared): the visitor must not walk again.
template <typename Visit>
void walk_mixed_words(std::string_view text, std::size_t max_token_length, bool native,
                      Visit&& visit) {
  check_icu_input_size(text.size());
  MixedWalkScratch& scratch = thread_mixed_walk_scratch();
  const std::size_t n = text.size();
  // Bytes before `pos` less the UTF-16 code units they decode to: an ASCII
  // byte at or after `pos` has the UTF-16 offset (byte offset - shrink).
  std::size_t shrink = 0;
  auto ascii_stretch = [&](std::size_t begin, std::size_t end) {
    visit_ascii_word_spans(text, begin, end, max_token_length, scratch.spans,
                           [&](std::size_t first, std::size_t last) {
                             visit(SegmentedWord{text.substr(first, last - first), first - shrink,
                                                 last - shrink, n - first});
                           });
  };
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t p = find_non_ascii(text, pos);
    if (p == n) {
      ascii_stretch(pos, n);
      break;
    }
    // The native segmenter takes ASCII as well: its island runs from `pos`
    // (itself a guaranteed boundary) when only a short ASCII run precedes
    // `p`, and on to the first guaranteed boundary in the next long ASCII
    // run; a stretch of its own would cost more than a short run's few bytes.
    const std::size_t begin = native && p - pos < kShortAsciiRun ? pos : island_begin(text, pos, p);
    if (begin > pos) ascii_stretch(pos, begin);
    std::size_t end = n;
    if (!native) {
      end = island_end(text, p);
    } else if (const std::size_t run = find_ascii_run(text, p); run < n) {
      end = island_end(text, run);
    }
    const std::string_view island = text.substr(begin, end - begin);
    if (native) {
      scratch.utf8_spans.clear();
      const std::size_t units = find_utf8_word_spans(island, max_token_length, scratch.utf8_spans);
      if (units != kNotNativeText) {
        const std::size_t base = begin - shrink;
        for (const Utf8WordSpan& span : scratch.utf8_spans) {
          const std::size_t first = begin + span.begin;
          visit(SegmentedWord{text.substr(first, span.end - span.begin), base + span.start_offset,
                              base + span.end_offset, n - first});
        }
        shrink += (end - begin) - units;
        pos = end;
        continue;
      }
    }
    scratch.icu_words.clear();
    scratch.icu_text.clear();
    const std::size_t units =
        find_icu_words(island, max_token_length, scratch.icu_words, scratch.icu_text);
    const std::size_t base = begin - shrink;
    const std::string_view words_text = scratch.icu_text;
    for (const IcuWord& word : scratch.icu_words) {
      visit(SegmentedWord{words_text.substr(word.text_begin, word.text_end - word.text_begin),
                          base + word.start_offset, base + word.end_offset,
                          words_text.size() - word.text_begin});
    }
    shrink += (end - begin) - units;
    pos = end;
  }
  scratch.trim();
}

}  // namespace lorvane::detail
