#pragma once

// Internal: the line and column counter of the rule loader's origins, here so
// that tests can hold it against a plain byte loop. May change between
// releases.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "analysis/word_bytes.hpp"

// The counter runs for every rule statement loaded: its common case is
// inlined, where it costs a fraction of a call, and its general case kept
// out of line, so that the common one stays short.
#if defined(__GNUC__)
#define LORVANE_DETAIL_COUNTER_INLINE __attribute__((always_inline)) inline
#define LORVANE_DETAIL_COUNTER_NOINLINE __attribute__((noinline))
#else
#define LORVANE_DETAIL_COUNTER_INLINE inline
#define LORVANE_DETAIL_COUNTER_NOINLINE
#endif

namespace lorvane::query::detail {

namespace word_bytes = ::lorvane::detail::word_bytes;

// Lines and columns of increasing byte positions in one text, found by
// walking forward, so that a whole text costs one pass however many
// positions are asked for. Lines end at line feeds; a column counts UTF-8
// code points (bytes other than continuation bytes 0x80 to 0xBF), both from
// 1. The text is passed to every call rather than held, so that the counter
// can live beside a string that moves.
//
// Line feeds are found with memchr, one search from each to the next, and
// bytes of 0x80 and above the same way, many bytes per test: between two of
// them every byte is a character, and a column is a subtraction. Code points
// are counted (a word at a time) only where such a byte lies between the
// last line start (or the previous position) and the position asked for.
// advance_over places a statement: for one on a line of its own or on the
// line of the previous one, it makes no call in ASCII text and one where the
// statement holds other characters; the line feed ending a line of up to 64
// bytes is found with vector compares (where the target has them).
class TextPositionCounter {
 public:
  // Moves to `position` of `text`, which must be the text of every earlier
  // call; `position` must not be before the current one nor past the end.
  LORVANE_DETAIL_COUNTER_INLINE void advance_to(std::string_view text,
                                                std::size_t position) noexcept {
    // Before the first searches next_non_ascii_ is 0, which sends every
    // call but one to position 0 down the slow path.
    if (next_non_ascii_ < position) [[unlikely]] {
      advance_past_non_ascii(text, position);
      return;
    }
    // [position_, position) is ASCII; column_ is the column at `from`.
    std::size_t from = position_;
    std::size_t column = column_;
    if (next_line_feed_ < position) {
      from = pass_line_feeds(text, position);
      column = 1;
    }
    column_ = column + (position - from);
    position_ = position;
  }

  // The lines and columns of `begin` and `end`.
  struct Span {
    std::size_t line;
    std::size_t column;
    std::size_t end_line;
    std::size_t end_column;
  };

  // advance_to(begin), then advance_to(end) (`end` not before `begin`): the
  // place of a statement. No call is made where the text from the current
  // position to `end` is ASCII and either holds no line feed before `end` or
  // short lines up to `begin`, the last of them holding the statement whole;
  // a statement holding other characters then costs one call to count them.
  LORVANE_DETAIL_COUNTER_INLINE Span advance_over(std::string_view text, std::size_t begin,
                                                  std::size_t end) noexcept {
    if (next_non_ascii_ >= begin) [[likely]] {
      if (next_line_feed_ >= end) {
        return stay_on_line(text, line_, column_ + (begin - position_), begin, end);
      }
      if (next_line_feed_ < begin) {
        std::size_t line = line_;
        std::size_t line_start = 0;
        std::size_t line_end = next_line_feed_;
        do {
          ++line;
          line_start = line_end + 1;
          line_end = nearby_line_feed(text, line_start);
        } while (line_end < begin);
        if (line_end >= end && line_end != kFar) {
          next_line_feed_ = line_end;
          return stay_on_line(text, line, 1 + (begin - line_start), begin, end);
        }
      }
    }
    return advance_over_in_steps(text, begin, end);
  }

  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  // nearby_line_feed's answer when it does not know.
  static constexpr std::size_t kFar = static_cast<std::size_t>(-1);

  // advance_over's end where [begin, end) lies on the line of `begin`, at
  // line `line` and column `column`, and the text is ASCII up to `begin`.
  LORVANE_DETAIL_COUNTER_INLINE Span stay_on_line(std::string_view text, std::size_t line,
                                                  std::size_t column, std::size_t begin,
                                                  std::size_t end) noexcept {
    std::size_t end_column = column + (end - begin);
    if (next_non_ascii_ < end) [[unlikely]] {
      end_column = column + non_ascii_width(text, begin, end);
    }
    line_ = line;
    column_ = end_column;
    position_ = end;
    return {line, column, line, end_column};
  }

  // The code points in [begin, end) of `text`, which holds no line feed and
  // whose bytes from next_non_ascii_ on are not all ASCII; moves
  // next_non_ascii_ to the first byte of 0x80 or above at or after `end`.
  LORVANE_DETAIL_COUNTER_NOINLINE std::size_t non_ascii_width(std::string_view text,
                                                              std::size_t begin,
                                                              std::size_t end) noexcept {
    const std::size_t width = (next_non_ascii_ - begin) + code_points(text, next_non_ascii_, end);
    next_non_ascii_ = find_non_ascii(text, end);
    return width;
  }

  // advance_over in general: two moves.
  LORVANE_DETAIL_COUNTER_NOINLINE Span advance_over_in_steps(std::string_view text,
                                                             std::size_t begin,
                                                             std::size_t end) noexcept {
    advance_to(text, begin);
    const std::size_t line = line_;
    const std::size_t column = column_;
    advance_to(text, end);
    return {line, column, line_, column_};
  }

  // The first line feed of `text` at or after `from` when it is among the
  // next 64 bytes; otherwise kFar.
  LORVANE_DETAIL_COUNTER_INLINE static std::size_t nearby_line_feed(std::string_view text,
                                                                    std::size_t from) noexcept {
#if defined(__SSE2__)
    const auto line_feeds_in_32 = [](const char* p) {
      const __m128i line_feeds = _mm_set1_epi8('\n');
      const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), line_feeds)));
      const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), line_feeds)));
      return low | (high << 16);
    };
    const std::size_t left = text.size() - from;
    if (left >= 32) {
      const std::uint32_t found = line_feeds_in_32(text.data() + from);
      if (found != 0) return from + static_cast<std::size_t>(std::countr_zero(found));
      if (left >= 64) {
        const std::uint32_t further = line_feeds_in_32(text.data() + from + 32);
        if (further != 0) return from + 32 + static_cast<std::size_t>(std::countr_zero(further));
      }
    }
    return kFar;
#else
    return find_line_feed(text, from);
#endif
  }

  // The position of the first line feed of `text` at or after `from`, or
  // the text's size.
  static std::size_t find_line_feed(std::string_view text, std::size_t from) noexcept {
    const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
    return found == nullptr
               ? text.size()
               : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
  }

  // The position of the first byte of 0x80 or above in `text` at or after
  // `from`, or the text's size; many bytes per test.
  static std::size_t find_non_ascii(std::string_view text, std::size_t from) noexcept {
    const char* p = text.data() + from;
    const char* const end = text.data() + text.size();
#if defined(__SSE2__)
    // In text that is not ASCII the next such byte is close: the first
    // sixteen bytes are tested alone, then 64 at a time.
    const auto high_bits = [](const char* bytes) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(
          _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)))));
    };
    if (end - p >= 16) {
      const std::uint64_t high = high_bits(p);
      if (high != 0) {
        return static_cast<std::size_t>(p - text.data()) +
               static_cast<std::size_t>(std::countr_zero(high));
      }
      p += 16;
    }
    while (end - p >= 64) {
      const __m128i any =
          _mm_or_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))),
                       _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))));
      if (_mm_movemask_epi8(any) != 0) {
        const std::uint64_t high = high_bits(p) | (high_bits(p + 16) << 16) |
                                   (high_bits(p + 32) << 32) | (high_bits(p + 48) << 48);
        return static_cast<std::size_t>(p - text.data()) +
               static_cast<std::size_t>(std::countr_zero(high));
      }
      p += 64;
    }
#endif
    while (end - p >= 32) {
      const std::uint64_t any = word_bytes::load(p) | word_bytes::load(p + 8) |
                                word_bytes::load(p + 16) | word_bytes::load(p + 24);
      if ((any & word_bytes::kHighBits) != 0) break;
      p += 32;
    }
    if constexpr (std::endian::native == std::endian::little) {
      while (end - p >= 8) {
        const std::uint64_t high = word_bytes::load(p) & word_bytes::kHighBits;
        if (high != 0) {
          return static_cast<std::size_t>(p - text.data()) +
                 static_cast<std::size_t>(std::countr_zero(high)) / 8;
        }
        p += 8;
      }
    }
    for (; p < end; ++p) {
      if ((static_cast<unsigned char>(*p) & 0x80) != 0) break;
    }
    return static_cast<std::size_t>(p - text.data());
  }

  // Counts the line feeds before `position` from next_line_feed_ on, moving
  // next_line_feed_ past them; the start of the last line they end.
  LORVANE_DETAIL_COUNTER_INLINE std::size_t pass_line_feeds(std::string_view text,
                                                            std::size_t position) noexcept {
    std::size_t line = line_;
    std::size_t from = 0;
    do {
      ++line;
      from = next_line_feed_ + 1;
      next_line_feed_ = find_line_feed(text, from);
    } while (next_line_feed_ < position);
    line_ = line;
    return from;
  }

  // advance_to where a byte of 0x80 or above may stand before `position`,
  // or before the first searches. Code points are counted from the last
  // line start (or the current position) on, the ASCII bytes before
  // next_non_ascii_ at once; next_non_ascii_ then moves to the first such
  // byte at or after `position`. Every search starts past the byte the
  // previous one found, so the searches together read the text once.
  void advance_past_non_ascii(std::string_view text, std::size_t position) noexcept {
    if (!searched_) {
      next_line_feed_ = find_line_feed(text, 0);
      next_non_ascii_ = find_non_ascii(text, 0);
      searched_ = true;
    }
    std::size_t from = position_;
    std::size_t column = column_;
    if (next_line_feed_ < position) {
      from = pass_line_feeds(text, position);
      column = 1;
    }
    if (next_non_ascii_ < from) next_non_ascii_ = find_non_ascii(text, from);
    if (next_non_ascii_ < position) {
      // [from, next_non_ascii_) is ASCII.
      column += (next_non_ascii_ - from) + code_points(text, next_non_ascii_, position);
      next_non_ascii_ = find_non_ascii(text, position);
    } else {
      column += position - from;
    }
    column_ = column;
    position_ = position;
  }

  // The number of code points in [begin, end) of `text`, which holds no line
  // feed: its bytes less its continuation bytes, tested a word at a time.
  LORVANE_DETAIL_COUNTER_INLINE static std::size_t code_points(std::string_view text,
                                                               std::size_t begin,
                                                               std::size_t end) noexcept {
    std::size_t count = end - begin;
    const char* p = text.data() + begin;
    const char* const stop = text.data() + end;
    if constexpr (std::endian::native == std::endian::little) {
      const char* const text_end = text.data() + text.size();
      while (stop - p >= 8) {
        const std::uint64_t word = word_bytes::load(p);
        if ((word & word_bytes::kHighBits) != 0) {
          count -= static_cast<std::size_t>(std::popcount(word_bytes::continuation_mask(word)));
        }
        p += 8;
      }
      // The last few bytes as one word read whole, its extra bytes cleared
      // (zero bytes are not continuation bytes), where the text goes on.
      if (p < stop && text_end - p >= 8) {
        const auto left = static_cast<std::size_t>(stop - p);
        const std::uint64_t word = word_bytes::load(p) & ((std::uint64_t{1} << (8 * left)) - 1);
        if ((word & word_bytes::kHighBits) != 0) {
          count -= static_cast<std::size_t>(std::popcount(word_bytes::continuation_mask(word)));
        }
        p = stop;
      }
    }
    for (; p < stop; ++p) {
      if ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) --count;
    }
    return count;
  }

  std::size_t position_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
  std::size_t next_line_feed_ = 0;  // the first line feed at or after position_
  // A byte of 0x80 or above (or the text's end), with none in [position_,
  // next_non_ascii_).
  std::size_t next_non_ascii_ = 0;
  bool searched_ = false;  // whether the two have been found
};

}  // namespace lorvane::query::detail
