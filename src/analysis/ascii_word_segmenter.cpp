#include "lorvane/detail/ascii_word_segmenter.hpp"

#include <array>
#include <cstdint>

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

// A word after the underscore and colon steps, before the length cut.
struct Word {
  std::size_t begin;
  std::size_t end;
  bool has_letter;
};

// Span lists up to this size stay allocated between calls on a thread.
constexpr std::size_t kKeptSpanCapacity = 1 << 14;

}  // namespace

void find_ascii_word_spans(std::string_view text, std::size_t max_token_length,
                           std::vector<AsciiWordSpan>& spans) {
  const char* const s = text.data();
  const std::size_t n = text.size();

  // The word being built, held back until the next word shows whether a
  // single colon joins the two.
  bool pending = false;
  Word held{0, 0, false};

  auto emit = [&](const Word& word) {
    const std::size_t length = word.end - word.begin;
    if (length <= max_token_length) {
      spans.push_back({word.begin, word.end});
      return;
    }
    for (std::size_t begin = word.begin; begin < word.end;) {
      const std::size_t end = word.end - begin <= max_token_length ? word.end : begin + max_token_length;
      spans.push_back({begin, end});
      begin = end;
    }
  };

  std::size_t i = 0;
  while (i < n) {
    // Skip to the next word character; nothing else starts a word.
    if (!(class_of(s[i]) & kWordChar)) {
      ++i;
      continue;
    }
    const std::size_t begin = i;
    std::uint8_t seen = 0;
    for (;;) {
      // A run of word characters never breaks inside (WB5, WB8 to WB10, WB13a,
      // WB13b).
      std::uint8_t c;
      while (i < n && ((c = class_of(s[i])) & kWordChar)) {
        seen |= c;
        ++i;
      }
      // One MidNumLetQ between two letters (WB6, WB7) or one MidNumLetQ or
      // MidNum between two digits (WB11, WB12) continues the word.
      if (i + 1 < n) {
        const std::uint8_t mid = class_of(s[i]);
        const std::uint8_t before = class_of(s[i - 1]);
        const std::uint8_t after = class_of(s[i + 1]);
        if (((mid & kMidNumLetQ) && (before & kALetter) && (after & kALetter)) ||
            ((mid & (kMidNumLetQ | kMidNum)) && before == kDigit && after == kDigit)) {
          i += 2;
          seen |= after;
          continue;
        }
      }
      break;
    }
    if (seen == kUnderscore) continue;  // "_", "__": not a word for us
    const bool has_letter = (seen & kAsciiLetter) != 0;
    if (pending) {
      // "word:word" with exactly one colon, letters on both sides.
      if (held.end + 1 == begin && s[held.end] == ':' && held.has_letter && has_letter) {
        held.end = i;
        continue;
      }
      emit(held);
    }
    held = Word{begin, i, has_letter};
    pending = true;
  }
  if (pending) emit(held);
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
