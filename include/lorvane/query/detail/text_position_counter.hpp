#pragma once

// Internal: the line and column counter of the rule loader's origins, here so
// that tests can hold it against a plain byte loop. May change between
// releases.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The counter's step runs twice for every rule statement loaded: inlined,
// it costs a fraction of a call.
#if defined(__GNUC__)
#define LORVANE_DETAIL_COUNTER_INLINE __attribute__((always_inline)) inline
#else
#define LORVANE_DETAIL_COUNTER_INLINE inline
#endif

namespace lorvane::query::detail {

// Word-at-a-time byte tests on eight bytes held in a 64-bit word.
namespace word_bytes {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load(const char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Bit 7 of each byte of the result is set exactly where `word` holds a UTF-8
// continuation byte (bits 7 and 6 are 1 and 0): shifting left by one puts
// each byte's bit 6 under its bit 7.
inline std::uint64_t continuation_mask(std::uint64_t word) noexcept {
  return word & ~(word << 1) & kHighBits;
}

}  // namespace word_bytes

// Lines and columns of increasing byte positions in one text, found by
// walking forward, so that a whole text costs one pass however many
// positions are asked for. Lines end at line feeds; a column counts UTF-8
// code points (bytes other than continuation bytes 0x80 to 0xBF), both from
// 1. The text is passed to every call rather than held, so that the counter
// can live beside a string that moves.
//
// Line feeds are found with memchr, one search from each to the next, and
// code points are counted only from the last line start (or the previous
// position) to the position asked for: a statement that does not span lines
// costs one test for its line and one count of its bytes.
class TextPositionCounter {
 public:
  // Moves to `position` of `text`, which must be the text of every earlier
  // call; `position` must not be before the current one nor past the end.
  LORVANE_DETAIL_COUNTER_INLINE void advance_to(std::string_view text,
                                                std::size_t position) noexcept {
    if (!searched_) {
      next_line_feed_ = find_line_feed(text, 0);
      searched_ = true;
    }
    // column_ is the column at `from`.
    std::size_t from = position_;
    std::size_t column = column_;
    if (next_line_feed_ < position) {
      std::size_t line = line_;
      do {
        ++line;
        from = next_line_feed_ + 1;
        next_line_feed_ = find_line_feed(text, from);
      } while (next_line_feed_ < position);
      line_ = line;
      column = 1;
    }
    column_ = column + code_points(text, from, position);
    position_ = position;
  }

  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  // The position of the first line feed of `text` at or after `from`, or
  // the text's size.
  static std::size_t find_line_feed(std::string_view text, std::size_t from) noexcept {
    const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
    return found == nullptr
               ? text.size()
               : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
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
  bool searched_ = false;           // whether next_line_feed_ has been found
};

}  // namespace lorvane::query::detail
