#include "analysis/segmentation/ascii_word_segmenter.hpp"

#include <array>
#include <bit>  // std::countr_zero, std::countr_one
#include <cstdint>
#include <cstring>  // std::memcpy

#include "analysis/segmentation/segment_post_processor.hpp"
#include "analysis/segmentation/unicode_char_table.hpp"  // ascii_word_class
#include "analysis/utf16_conversion.hpp"                 // check_icu_input_size

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lorvane::detail {
namespace {

// The word break classes of the ASCII characters that matter for words
// (ascii_word_class, unicode_char_table.hpp), as bit flags; every other byte
// is none of them.
enum : std::uint8_t {
  kALetter = 1,
  kDigit = 2,
  kUnderscore = 4,
  kMidNumLetQ = 8,
  kMidNum = 16,
};
[[maybe_unused]] constexpr std::uint8_t kWordChar = kALetter | kDigit | kUnderscore;

constexpr std::uint8_t flag_of(NativeWordClass word_class) {
  switch (word_class) {
    case NativeWordClass::kALetter:
      return kALetter;
    case NativeWordClass::kNumeric:
      return kDigit;
    case NativeWordClass::kExtendNumLet:
      return kUnderscore;
    case NativeWordClass::kMidNumLetQ:
      return kMidNumLetQ;
    case NativeWordClass::kMidNum:
      return kMidNum;
    default:
      return 0;
  }
}

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (char32_t c = 0; c < 0x80; ++c) classes[c] = flag_of(ascii_word_class(c));
  return classes;
}

constexpr std::array<std::uint8_t, 256> kClass = make_classes();

inline std::uint8_t class_of(char c) noexcept { return kClass[static_cast<unsigned char>(c)]; }

// Class masks of a 64-byte block: bit k describes byte k of the block.
struct BlockMasks {
  std::uint64_t word;     // letter, '@', digit or '_'
  std::uint64_t aletter;  // letter or '@'
  std::uint64_t digit;
  std::uint64_t mid_letter;  // MidNumLetQ: joins two ALetters
  std::uint64_t mid_digit;   // MidNumLetQ or MidNum: joins two digits
};

#if defined(__SSE2__)
// Sixteen bytes at a time. Every byte is below 0x80, so signed comparisons
// order them as unsigned ones would.
inline BlockMasks classify_block(const char* p) noexcept {
  BlockMasks m{0, 0, 0, 0, 0};
  for (int chunk = 0; chunk < 4; ++chunk) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * chunk));
    const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));  // A-Z onto a-z
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                         _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    const __m128i aletter = _mm_or_si128(letter, _mm_cmpeq_epi8(x, _mm_set1_epi8('@')));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
    const __m128i word =
        _mm_or_si128(_mm_or_si128(aletter, digit), _mm_cmpeq_epi8(x, _mm_set1_epi8('_')));
    const __m128i mid_letter =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('.')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\'')));
    const __m128i mid_digit = _mm_or_si128(
        mid_letter,
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(',')), _mm_cmpeq_epi8(x, _mm_set1_epi8(';'))));
    const int shift = 16 * chunk;
    auto bits = [shift](__m128i v) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v))) << shift;
    };
    m.word |= bits(word);
    m.aletter |= bits(aletter);
    m.digit |= bits(digit);
    m.mid_letter |= bits(mid_letter);
    m.mid_digit |= bits(mid_digit);
  }
  return m;
}
#else
inline BlockMasks classify_block(const char* p) noexcept {
  BlockMasks m{0, 0, 0, 0, 0};
  for (unsigned k = 0; k < 64; ++k) {
    const std::uint8_t c = class_of(p[k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c & kWordChar) m.word |= bit;
    if (c & kALetter) m.aletter |= bit;
    if (c & kDigit) m.digit |= bit;
    if (c & kMidNumLetQ) m.mid_letter |= bit;
    if (c & (kMidNumLetQ | kMidNum)) m.mid_digit |= bit;
  }
  return m;
}
#endif

// Span lists up to this size stay allocated between calls on a thread.
constexpr std::size_t kKeptSpanCapacity = 1 << 14;

}  // namespace

void find_ascii_word_spans(std::string_view text, std::size_t max_token_length,
                           std::vector<AsciiWordSpan>& spans) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  auto emit = [&spans](std::size_t begin, std::size_t end) { spans.push_back({begin, end}); };
  SegmentPostProcessor<char, decltype(emit)> builder(s, max_token_length, emit);

  // The text is read in blocks of 64 bytes (the last one padded with NUL, a
  // character that is no part of any word). In each block a word character
  // is marked, and so is a joiner: one MidNumLetQ between two ALetters (WB6,
  // WB7) or one MidNumLetQ or MidNum between two digits (WB11, WB12). Word
  // characters never break among themselves (WB5, WB8 to WB10, WB13a,
  // WB13b), so every run of marked bytes is one ICU word segment and every
  // unmarked byte lies outside words.
  std::uint64_t before_aletter = 0;  // byte just before the block, as bit 0
  std::uint64_t before_digit = 0;
  bool in_word = false;  // a word runs on from the previous block
  std::size_t word_begin = 0;
  alignas(16) char padded[64];
  for (std::size_t base = 0; base < n; base += 64) {
    const char* block = s + base;
    if (n - base < 64) {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, block, n - base);
      block = padded;
    }
    const BlockMasks m = classify_block(block);
    std::uint64_t after_aletter = 0;  // byte just after the block, as bit 63
    std::uint64_t after_digit = 0;
    if (base + 64 < n) {
      const std::uint8_t c = class_of(s[base + 64]);
      after_aletter = (c & kALetter) ? std::uint64_t{1} << 63 : 0;
      after_digit = c == kDigit ? std::uint64_t{1} << 63 : 0;
    }
    const std::uint64_t joiners =
        (m.mid_letter & ((m.aletter << 1) | before_aletter) & ((m.aletter >> 1) | after_aletter)) |
        (m.mid_digit & ((m.digit << 1) | before_digit) & ((m.digit >> 1) | after_digit));
    before_aletter = m.aletter >> 63;
    before_digit = m.digit >> 63;

    std::uint64_t bits = m.word | joiners;
    if (in_word) {
      if (bits == ~std::uint64_t{0}) continue;  // the word fills the block
      const unsigned end = static_cast<unsigned>(std::countr_one(bits));
      builder.word(word_begin, base + end);
      in_word = false;
      bits &= ~std::uint64_t{0} << end;
    }
    while (bits != 0) {
      const unsigned start = static_cast<unsigned>(std::countr_zero(bits));
      const unsigned end = start + static_cast<unsigned>(std::countr_one(bits >> start));
      if (end >= 64) {
        in_word = true;
        word_begin = base + start;
        break;
      }
      builder.word(base + start, base + end);
      bits &= ~std::uint64_t{0} << end;
    }
  }
  if (in_word) builder.word(word_begin, n);
  builder.finish();
}

std::vector<Token> segment_ascii_words(std::string_view text, std::size_t max_token_length) {
  check_icu_input_size(text.size());
  thread_local std::vector<AsciiWordSpan> spans;
  spans.clear();
  find_ascii_word_spans(text, max_token_length, spans);
  std::vector<Token> tokens(spans.size());
  for (std::size_t k = 0; k < spans.size(); ++k) {
    Token& token = tokens[k];
    token.text.assign(text.data() + spans[k].begin, spans[k].end - spans[k].begin);
    token.start_offset = spans[k].begin;
    token.end_offset = spans[k].end;
    token.position = k;
  }
  // Keep the scratch list for the next call unless a huge text inflated it.
  if (spans.capacity() > kKeptSpanCapacity) std::vector<AsciiWordSpan>().swap(spans);
  return tokens;
}

}  // namespace lorvane::detail
