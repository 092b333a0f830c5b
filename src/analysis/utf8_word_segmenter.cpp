#include "lorvane/detail/utf8_word_segmenter.hpp"

#include <cstdint>
#include <cstring>

#include "lorvane/detail/unicode_char_table.hpp"
#include "segment_post_processor.hpp"

namespace lorvane::detail {
namespace {

using Class = NativeWordClass;

inline bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

inline bool is_word_char(Class c) noexcept {
  return c == Class::kALetter || c == Class::kNumeric || c == Class::kExtendNumLet;
}

}  // namespace

std::size_t find_utf8_word_spans(std::string_view text, std::size_t max_token_length,
                                 std::vector<Utf8WordSpan>& spans) {
  const NativeWordClass* const classes = char_table().word_class;
  const auto* const s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  const std::size_t first_span = spans.size();

  // UTF-16 offsets of the emitted bounds, which come in text order: every
  // character here is one unit, so a byte offset less the continuation bytes
  // before it.
  std::size_t cursor_byte = 0;
  std::size_t cursor_units = 0;
  auto units_at = [&](std::size_t byte) {
    std::size_t at = cursor_byte;
    std::size_t counted = cursor_units;
    for (; at + 8 <= byte; at += 8) {  // eight bytes at a time: 10xxxxxx
      std::uint64_t word;
      std::memcpy(&word, s + at, 8);
      // One per continuation byte, summed into the top byte by the multiply.
      const std::uint64_t ones = (word & ~(word << 1) & 0x8080808080808080ULL) >> 7;
      counted += 8 - static_cast<std::size_t>((ones * 0x0101010101010101ULL) >> 56);
    }
    for (; at < byte; ++at) counted += !is_continuation(s[at]);
    cursor_byte = at;
    cursor_units = counted;
    return counted;
  };
  auto emit = [&](std::size_t begin, std::size_t end) {
    const std::size_t start_offset = units_at(begin);
    spans.push_back({begin, end, start_offset, units_at(end)});
  };
  SegmentPostProcessor<char, decltype(emit)> steps(text.data(), max_token_length, emit);

  std::size_t units = 0;
  bool in_word = false;
  std::size_t word_begin = 0;
  std::size_t word_chars = 0;
  Class last = Class::kOther;  // the class of the word's last character
  // A MidNumLetQ or MidNum right after the word, which joins it to the next
  // character if that is of the same class as `last` (WB6, WB7, WB11, WB12).
  bool joiner = false;
  std::size_t joiner_begin = 0;
  auto end_word = [&](std::size_t end) {
    // A lone ExtendNumLet has no word status in ICU's rules.
    if (word_chars > 1 || last != Class::kExtendNumLet) steps.word(word_begin, end);
    in_word = false;
  };
  std::size_t i = 0;
  while (i < n) {
    char32_t c;
    const std::size_t next = decode_table_char(s, i, n, c);
    if (next == 0) {
      spans.resize(first_span);
      return kNotNativeText;
    }
    const Class cls = classes[c];
    if (cls == Class::kIcuOnly) {
      spans.resize(first_span);
      return kNotNativeText;
    }
    ++units;
    if (joiner) {
      joiner = false;
      // A joiner after an ALetter is a MidNumLetQ; after a Numeric either.
      if (cls == last && (cls == Class::kALetter || cls == Class::kNumeric)) {
        word_chars += 2;
        i = next;
        continue;
      }
      end_word(joiner_begin);
    }
    if (is_word_char(cls)) {
      if (!in_word) {
        in_word = true;
        word_begin = i;
        word_chars = 0;
      }
      ++word_chars;
      last = cls;
    } else if (in_word) {
      if ((cls == Class::kMidNumLetQ && (last == Class::kALetter || last == Class::kNumeric)) ||
          (cls == Class::kMidNum && last == Class::kNumeric)) {
        joiner = true;
        joiner_begin = i;
      } else {
        end_word(i);
      }
    }
    i = next;
  }
  if (joiner) {
    end_word(joiner_begin);
  } else if (in_word) {
    end_word(n);
  }
  steps.finish();
  return units;
}

}  // namespace lorvane::detail
