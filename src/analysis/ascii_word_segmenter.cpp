#include "lorvane/detail/ascii_word_segmenter.hpp"

#include <array>
#include <bit>  // std::countr_zero, std::countr_one
#include <cstdint>
#include <cstring>  // std::memcpy
#include <string>

#include "lorvane/detail/icu_word_segmenter.hpp"  // the probe's reference
#include "lorvane/detail/utf8_normalization.hpp"  // check_icu_input_size

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
[[maybe_unused]] constexpr std::uint8_t kWordChar = kALetter | kDigit | kUnderscore;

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

// Turns words (ICU's word segments, in order) into spans: drops
// underscore-only words, joins "word:word", cuts long words.
class SpanBuilder {
 public:
  SpanBuilder(const char* text, std::size_t max_token_length, std::vector<AsciiWordSpan>& spans)
      : s_(text), max_(max_token_length), spans_(spans) {}

  void word(std::size_t begin, std::size_t end) {
    // "_", "__": ICU's word, but not a token.
    if (s_[begin] == '_' && all_underscores(begin, end)) return;
    if (pending_) {
      // "word:word" with exactly one colon, ASCII letters on both sides (the
      // left side being everything joined so far).
      if (held_end_ + 1 == begin && s_[held_end_] == ':' &&
          has_ascii_letter(held_begin_, held_end_) && has_ascii_letter(begin, end)) {
        held_end_ = end;
        return;
      }
      emit(held_begin_, held_end_);
    }
    held_begin_ = begin;
    held_end_ = end;
    pending_ = true;
  }

  void finish() {
    if (pending_) emit(held_begin_, held_end_);
    pending_ = false;
  }

 private:
  bool all_underscores(std::size_t begin, std::size_t end) const noexcept {
    for (std::size_t i = begin; i < end; ++i) {
      if (s_[i] != '_') return false;
    }
    return true;
  }

  bool has_ascii_letter(std::size_t begin, std::size_t end) const noexcept {
    for (std::size_t i = begin; i < end; ++i) {
      if (class_of(s_[i]) & kAsciiLetter) return true;
    }
    return false;
  }

  void emit(std::size_t begin, std::size_t end) {
    if (end - begin <= max_) {
      spans_.push_back({begin, end});
      return;
    }
    while (begin < end) {
      const std::size_t chunk_end = end - begin <= max_ ? end : begin + max_;
      spans_.push_back({begin, chunk_end});
      begin = chunk_end;
    }
  }

  const char* s_;
  std::size_t max_;
  std::vector<AsciiWordSpan>& spans_;
  // The word being built, held back until the next word shows whether a
  // single colon joins the two.
  bool pending_ = false;
  std::size_t held_begin_ = 0;
  std::size_t held_end_ = 0;
};

// Span lists up to this size stay allocated between calls on a thread.
constexpr std::size_t kKeptSpanCapacity = 1 << 14;

// The probe behind ascii_fast_path_enabled(): texts on which every rule the
// segmenter above encodes decides something, so that an ICU release that
// segments ASCII differently in any of them tells on the first call.
//
// First, hand-picked cases, one line per rule (the comment names it).
constexpr char kNulCase[] =
    "a\0b 1\0"
    "2 \0 a\0";
constexpr std::string_view kProbeCases[] = {
    // Letters, digits and '_' never break among themselves; letter/digit runs.
    "abc ABC 123 a1b2 2nd 10km B2B 0x1F x86_64 a_b _x x_ _1 1_ a__b",
    // '.' and '\'' between letters or '@'; not between a letter and a digit.
    "e.g. U.S.A. i.e.x can't o'clock's dogs' 'q' a.1 1.a a'1 1'a a1.b a..b a'.b a.'b x. .x @.a "
    "a.@b",
    // '.', '\'', ',' and ';' between digits; a letter-digit run before them.
    "3.14 1,000.50 1;2 1'000 3.14.15 1..2 1,,2 .5 5. a1.5 a1,5 _1.5 1_.5 a,b a;b a;1",
    // Underscore-only segments are dropped, and '_' is no joiner's neighbour.
    "_ __ ___ _._ __init__ a_.b b._a 1_,2",
    // The single-colon join between words that hold ASCII letters.
    "foo:bar ab:cd:ef a:b:1:c foo::bar foo: bar a :b 12:30 a:1 1:a :a a: x:y: a:_b _:a a:__ @:a "
    "a:@b me@host:1 a:b.c:d",
    // '@' is a letter.
    "user@example.com @ @@ a@b @home a@.b a.@b @1 1@",
    // CR LF, other white space and controls.
    "a\r\nb a\rb a\nb \r\n\r\n a\tb a\vb a\fb a\x01"
    "b a\x1b[0m a\x7f"
    "b",
    // NUL, which C strings cannot hold.
    std::string_view(kNulCase, sizeof kNulCase - 1),
    // Other punctuation and symbols.
    "state-of-the-art well--known a/b a\\b a+b=c 50% $5 #tag ~u a|b a&b (a) [a] {a} <a> a!b?c "
    "a*b a^b a`b \"q\" a\"b",
};

// Second, every ASCII character in the contexts where a class change would
// show: between letters, between digits, between a letter and a digit either
// way, between underscores, after '@', and doubled between letters.
std::string every_character_probe() {
  std::string text;
  for (int c = 0; c < 128; ++c) {
    const char x = static_cast<char>(c);
    for (const char* context : {"a?b", "1?2", "a?1", "1?a", "_?_", "@?a", "a??b"}) {
      for (const char* p = context; *p != '\0'; ++p) text += *p == '?' ? x : *p;
      text += ' ';
    }
  }
  return text;
}

bool same_tokens(const std::vector<Token>& a, const std::vector<Token>& b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text || a[i].start_offset != b[i].start_offset ||
        a[i].end_offset != b[i].end_offset || a[i].position != b[i].position ||
        a[i].position_increment != b[i].position_increment || a[i].keyword != b[i].keyword) {
      return false;
    }
  }
  return true;
}

// The maxima of the probe: the tokenizer's default, and small ones under
// which the cut of long words (and of colon-joined words) fires.
constexpr std::size_t kProbeMaxima[] = {255, 3, 1};

}  // namespace

bool probe_ascii_segmenter(AsciiSegmentFunction segment) {
  for (std::size_t max : kProbeMaxima) {
    for (std::string_view text : kProbeCases) {
      if (!same_tokens(segment(text, max), segment_icu_words(text, max))) return false;
    }
  }
  // The long text only under the default maximum: the cut is this library's
  // own step, which the cases above already exercise.
  const std::string all_characters = every_character_probe();
  const std::size_t max = kProbeMaxima[0];
  return same_tokens(segment(all_characters, max), segment_icu_words(all_characters, max));
}

bool ascii_fast_path_enabled() {
  // Decided once per process, on the first call, under the guard of a
  // function-local static: concurrent first callers wait for one probe, and
  // later calls cost one acquire load. An exception from the probe leaves the
  // static uninitialised, so the next call probes again.
  static const bool enabled = probe_ascii_segmenter(&segment_ascii_words);
  return enabled;
}

void find_ascii_word_spans(std::string_view text, std::size_t max_token_length,
                           std::vector<AsciiWordSpan>& spans) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  SpanBuilder builder(s, max_token_length, spans);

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
