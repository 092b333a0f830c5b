#include "lorvane/detail/ascii_word_segmenter.hpp"

#include <array>
#include <bit>      // std::countr_zero, std::endian
#include <cstdint>
#include <cstring>  // std::memcpy

#include "lorvane/detail/utf8_normalization.hpp"  // check_icu_input_size

namespace lorvane::detail {
namespace {

// Word break classes of the ASCII characters that matter for words, as bit
// flags. Under ICU's root rules (word.txt over the Unicode Word_Break values):
//   ALetter      A-Z a-z, and '@', which ICU's rules add to ALetter
//   Numeric      0-9
//   ExtendNumLet _
//   MidNumLet    .        and Single_Quote '  (together "MidNumLetQ")
//   MidNum       , ;
// ICU removes ':' from MidLetter, which leaves MidLetter without ASCII
// members. Every other ASCII character (spaces, CR, LF, controls, other
// punctuation and symbols, '"' which only matters next to Hebrew letters)
// never joins a word and is never part of one. kAsciiLetter marks A-Z and a-z
// for the colon join, which asks for real letters ('@' does not count).
enum : std::uint8_t {
  kALetter = 1,
  kDigit = 2,
  kUnderscore = 4,
  kMidNumLetQ = 8,
  kMidNum = 16,
  kAsciiLetter = 32,
};
constexpr std::uint8_t kWordChar = kALetter | kDigit | kUnderscore;

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 'a'; c <= 'z'; ++c) classes[static_cast<std::size_t>(c)] = kALetter | kAsciiLetter;
  for (int c = 'A'; c <= 'Z'; ++c) classes[static_cast<std::size_t>(c)] = kALetter | kAsciiLetter;
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kDigit;
  classes['@'] = kALetter;
  classes['_'] = kUnderscore;
  classes['.'] = kMidNumLetQ;
  classes['\''] = kMidNumLetQ;
  classes[','] = kMidNum;
  classes[';'] = kMidNum;
  return classes;
}

constexpr std::array<std::uint8_t, 256> kClass = make_classes();

inline std::uint8_t class_of(char c) noexcept { return kClass[static_cast<unsigned char>(c)]; }

// Eight bytes at a time on little-endian machines: byte k of a loaded word is
// byte k of the text, so the lowest set flag is the first match.
constexpr bool kWordAtATime = std::endian::native == std::endian::little;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Bit 7 of byte k is set when byte k of `x` is a word character (letter,
// '@', digit or '_'). Every byte is below 0x80, so no per-byte sum below
// carries into the next byte.
inline std::uint64_t word_char_flags(std::uint64_t x) noexcept {
  const std::uint64_t folded = x | (0x20 * kOnes);  // A-Z onto a-z
  const std::uint64_t letter = (folded + (0x80 - 'a') * kOnes) & ~(folded + (0x80 - 'z' - 1) * kOnes);
  const std::uint64_t digit = (x + (0x80 - '0') * kOnes) & ~(x + (0x80 - '9' - 1) * kOnes);
  const std::uint64_t underscore = ~((x ^ ('_' * kOnes)) + 0x7F * kOnes);
  const std::uint64_t at = ~((x ^ ('@' * kOnes)) + 0x7F * kOnes);
  return (letter | digit | underscore | at) & kHighBits;
}

inline std::uint64_t load8(const char* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// The first index at or after i whose byte is (want_word) or is not
// (!want_word) a word character; n when there is none.
template <bool kWantWord>
inline std::size_t find_class_change(const char* s, std::size_t i, std::size_t n) noexcept {
  if constexpr (kWordAtATime) {
    while (i + 8 <= n) {
      std::uint64_t hits = word_char_flags(load8(s + i));
      if constexpr (!kWantWord) hits ^= kHighBits;
      if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
      i += 8;
    }
  }
  while (i < n && ((class_of(s[i]) & kWordChar) != 0) != kWantWord) ++i;
  return i;
}

bool all_underscores(const char* s, std::size_t begin, std::size_t end) noexcept {
  for (std::size_t i = begin; i < end; ++i) {
    if (s[i] != '_') return false;
  }
  return true;
}

bool has_ascii_letter(const char* s, std::size_t begin, std::size_t end) noexcept {
  for (std::size_t i = begin; i < end; ++i) {
    if (class_of(s[i]) & kAsciiLetter) return true;
  }
  return false;
}

// Span lists up to this size stay allocated between calls on a thread.
constexpr std::size_t kKeptSpanCapacity = 1 << 14;

}  // namespace

void find_ascii_word_spans(std::string_view text, std::size_t max_token_length,
                           std::vector<AsciiWordSpan>& spans) {
  const char* const s = text.data();
  const std::size_t n = text.size();

  // The word being built, [held_begin, held_end), held back until the next
  // word shows whether a single colon joins the two.
  bool pending = false;
  std::size_t held_begin = 0;
  std::size_t held_end = 0;

  auto emit = [&](std::size_t begin, std::size_t end) {
    if (end - begin <= max_token_length) {
      spans.push_back({begin, end});
      return;
    }
    while (begin < end) {
      const std::size_t chunk_end = end - begin <= max_token_length ? end : begin + max_token_length;
      spans.push_back({begin, chunk_end});
      begin = chunk_end;
    }
  };

  std::size_t i = 0;
  for (;;) {
    // Only a word character starts a word.
    i = find_class_change<true>(s, i, n);
    if (i >= n) break;
    const std::size_t begin = i;
    for (;;) {
      // A run of word characters never breaks inside (WB5, WB8 to WB10,
      // WB13a, WB13b).
      i = find_class_change<false>(s, i + 1, n);
      // One MidNumLetQ between two letters (WB6, WB7) or one MidNumLetQ or
      // MidNum between two digits (WB11, WB12) continues the word.
      if (i + 1 >= n) break;
      const std::uint8_t mid = class_of(s[i]);
      if (!(mid & (kMidNumLetQ | kMidNum))) break;
      const std::uint8_t before = class_of(s[i - 1]);
      const std::uint8_t after = class_of(s[i + 1]);
      if (((mid & kMidNumLetQ) && (before & kALetter) && (after & kALetter)) ||
          (before == kDigit && after == kDigit)) {
        ++i;  // the next run starts at the character after the joiner
        continue;
      }
      break;
    }
    // "_", "__": ICU's word, but not a token.
    if (s[begin] == '_' && all_underscores(s, begin, i)) continue;
    if (pending) {
      // "word:word" with exactly one colon, ASCII letters on both sides (the
      // left side being everything joined so far).
      if (held_end + 1 == begin && s[held_end] == ':' && has_ascii_letter(s, held_begin, held_end) &&
          has_ascii_letter(s, begin, i)) {
        held_end = i;
        continue;
      }
      emit(held_begin, held_end);
    }
    held_begin = begin;
    held_end = i;
    pending = true;
  }
  if (pending) emit(held_begin, held_end);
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
