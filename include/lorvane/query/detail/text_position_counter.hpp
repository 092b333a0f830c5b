#pragma once

// Internal: the line and column counter of the rule loader's origins, here so
// that tests can hold it against a plain byte loop. May change between
// releases.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace lorvane::query::detail {

// Word-at-a-time byte tests on eight bytes held in a 64-bit word.
namespace word_bytes {

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load(const char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Bit 7 of each byte of the result is set exactly where `word` holds `byte`
// (no false positives: the sum below cannot carry between bytes).
inline std::uint64_t equal_mask(std::uint64_t word, unsigned char byte) noexcept {
  const std::uint64_t x = word ^ (kLowBits * byte);
  return ~(((x & ~kHighBits) + ~kHighBits) | x) & kHighBits;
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
class TextPositionCounter {
 public:
  // Moves to `position` of `text`, which must be the text of every earlier
  // call; `position` must not be before the current one nor past the end.
  void advance_to(std::string_view text, std::size_t position) noexcept {
    const char* p = text.data() + position_;
    const char* const end = text.data() + position;
    const char* const text_end = text.data() + text.size();
    position_ = position;
    if constexpr (std::endian::native == std::endian::little) {
      // A word at a time. A word that reaches past `end` while the text goes
      // on is read whole and its extra bytes cleared: zero bytes are neither
      // line feeds nor continuation bytes, and only `length` bytes count.
      while (p < end) {
        const auto left = static_cast<std::size_t>(end - p);
        if (left < 8 && text_end - p < 8) break;
        std::uint64_t word = word_bytes::load(p);
        std::size_t length = 8;
        if (left < 8) {
          word &= (std::uint64_t{1} << (8 * left)) - 1;
          length = left;
        }
        const std::uint64_t line_feeds = word_bytes::equal_mask(word, '\n');
        if (line_feeds == 0) {
          column_ += length;
          if ((word & word_bytes::kHighBits) != 0) {
            column_ -= static_cast<std::size_t>(std::popcount(word_bytes::continuation_mask(word)));
          }
          p += length;
        } else {
          // Past the first line feed of the word; the bytes before it belong
          // to a line that is left behind.
          ++line_;
          column_ = 1;
          p += static_cast<std::size_t>(std::countr_zero(line_feeds)) / 8 + 1;
        }
      }
    }
    for (; p < end; ++p) {
      const auto byte = static_cast<unsigned char>(*p);
      if (byte == '\n') {
        ++line_;
        column_ = 1;
      } else if ((byte & 0xC0) != 0x80) {
        ++column_;
      }
    }
  }

  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  std::size_t position_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

}  // namespace lorvane::query::detail
