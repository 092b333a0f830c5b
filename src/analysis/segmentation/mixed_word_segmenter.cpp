#include "analysis/segmentation/mixed_word_segmenter.hpp"

#include <cstdint>
#include <iterator>

#include "analysis/segmentation/ascii_fast_path.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "analysis/segmentation/mixed_word_walker.hpp"
#include "analysis/segmentation/probe_samples.hpp"
#include "analysis/segmentation/word_segmenter.hpp"
#include "analysis/word_bytes.hpp"

namespace lorvane::detail {
namespace {

// Where char is signed, bytes from 0x80 up are negative and would pass a plain comparison with
// 0x80, hence the cast.
bool is_ascii_byte(char c) noexcept { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

// Swapping with an empty temporary gives the memory back, which clear() would not do. Each buffer
// is judged on its own, and one within kKept keeps its contents as well as its capacity, so this
// call does not empty the scratch for the next user.
void MixedWalkScratch::release() noexcept {
  if (spans.capacity() > kKept) std::vector<AsciiWordSpan>().swap(spans);
  if (icu_words.capacity() > kKept) std::vector<IcuWord>().swap(icu_words);
  if (icu_text.capacity() > kKept) std::string().swap(icu_text);
  if (utf8_spans.capacity() > kKept) std::vector<Utf8WordSpan>().swap(utf8_spans);
}

// Everything that asks for the scratch on one thread gets the same object, so a walk started
// inside another on that thread would share its buffers.
MixedWalkScratch& thread_mixed_walk_scratch() {
  thread_local MixedWalkScratch scratch;
  return scratch;
}

// Returns the index of the first byte of 0x80 or more at or after `from`, or the text's size if
// there is none.
std::size_t find_non_ascii(std::string_view text, std::size_t from) noexcept {
  const std::size_t n = text.size();
  const char* s = text.data();
  std::size_t i = from;
  // Eight bytes at a time.
  for (; i + 8 <= n; i += 8) {
    if (word_bytes::non_ascii(word_bytes::load(s + i)) != 0) break;
  }
  // Finds the exact byte in the block that stopped the loop above, and also covers a tail of fewer
  // than eight bytes. With the first non-ASCII byte at 10 of 20, the blocks stop at 8 and this
  // loop returns 10.
  for (; i < n; ++i) {
    if (!is_ascii_byte(s[i])) return i;
  }
  return n;
}

// Finds a start from which at least kShortAsciiRun bytes are ASCII, or returns the text's size.
// Blocks are counted from `from`, so the result can lie up to seven bytes after the run's true
// start, and a final piece shorter than eight bytes is not examined: a run that needs it to be
// long enough goes unreported.
std::size_t find_ascii_run(std::string_view text, std::size_t from) noexcept {
  // The run grows by eight bytes a step, so only a multiple of eight is met exactly; another
  // threshold would in effect be rounded up.
  static_assert(kShortAsciiRun % 8 == 0);
  const std::size_t n = text.size();
  const char* s = text.data();
  std::size_t run_begin = from;
  for (std::size_t i = from; i + 8 <= n; i += 8) {
    if (word_bytes::non_ascii(word_bytes::load(s + i)) != 0) {
      // The whole block is given up, even if ASCII bytes follow the non-ASCII one: with `from` 0
      // and such a byte at 3, the next candidate is 8.
      run_begin = i + 8;
    } else if (i + 8 - run_begin >= kShortAsciiRun) {
      return run_begin;
    }
  }
  return n;
}

// Walks back from `p`, which is itself tested first, to the nearest guaranteed boundary. `from` is
// returned untested, so it must already be a position where segmentation can start.
std::size_t island_begin(std::string_view text, std::size_t from, std::size_t p) noexcept {
  for (std::size_t i = p; i > from; --i) {
    if (is_guaranteed_word_boundary(text, i)) return i;
  }
  return from;
}

// Only positions at an ASCII byte are tested, so an island ends there or at the end of the text
// and never inside a multi-byte character. If `p` is already such a boundary, the result is `p`.
std::size_t island_end(std::string_view text, std::size_t p) noexcept {
  const std::size_t n = text.size();
  std::size_t i = p;
  while (i < n) {
    if (!is_ascii_byte(text[i])) {
      ++i;
      continue;
    }
    if (is_guaranteed_word_boundary(text, i)) return i;
    ++i;
  }
  return n;
}

namespace {

std::vector<Token> collect_mixed_words(std::string_view text, std::size_t max_token_length,
                                       bool native) {
  std::vector<Token> tokens;
  walk_mixed_words(text, max_token_length, native, [&tokens](const SegmentedWord& word) {
    Token& token = tokens.emplace_back();
    // Copies the bytes, so the token does not depend on the storage behind the word's view.
    token.text.assign(word.text.data(), word.text.size());
    token.start_offset = word.start_offset;
    token.end_offset = word.end_offset;
    // The token is already in the vector, so the first one gets position 0, as in
    // segment_icu_words, whose result the probes compare with this one.
    token.position = tokens.size() - 1;
  });
  return tokens;
}

}  // namespace

std::vector<Token> segment_mixed_words(std::string_view text, std::size_t max_token_length) {
  return collect_mixed_words(text, max_token_length, true);
}

std::vector<Token> segment_mixed_words_icu_islands(std::string_view text,
                                                   std::size_t max_token_length) {
  return collect_mixed_words(text, max_token_length, false);
}

std::vector<std::string> mixed_probe_texts() {
  // Samples: the first, middle and last character of every Word_Break class
  // as the ICU in use defines it.
  std::vector<std::string> samples;
  for (std::vector<std::string>& word_break_class : word_break_samples(3)) {
    for (std::string& sample : word_break_class) samples.push_back(std::move(sample));
  }
  // Dictionary scripts, emoji sequences, regional indicators, combining
  // marks on letters and spaces, a fullwidth apostrophe and curly quotes, the
  // small and fullwidth colons, and ill-formed UTF-8.
  for (const char* extra :
       {"\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
        "\xE3\x83\x88",
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",
        "\xE1\x9E\x81\xE1\x9F\x92\xE1\x9E\x98\xE1\x9F\x82\xE1\x9E\x9A",
        "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
        "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB",
        "e\xCC\x81",
        "\xCC\x81",
        "\xE2\x80\x8D",
        "\xC2\xAD",
        "\xEF\xBC\x87s",
        "\xEF\xBC\x9A",
        "\xEF\xB9\x95",
        "\xE2\x80\x99s",
        "\xE2\x80\x9C",
        "\xC3\xA9",
        "\xD7\x90\"\xD7\x91",
        "\xFF",
        "\xE2\x82",
        "\xF0\x9F"}) {
    samples.emplace_back(extra);
  }
  // Each sample X in ASCII contexts; '?' stands for X.
  static constexpr const char* kContexts[] = {
      "a ? b", "a?b c", "a ?b", "a? b", "1?2 3", "1 ?2", "a.?.b", "a'?'s", "_?_ a", "a:?:b c",
      "a\n?\nb", "a\r\n?\r\nb", "a  ?  b", "? ?", "??", "?", " ? ", "?a", "a?", "1?", "?1", "?'s",
      "a?'s", "?:a", "a:?", "?.5",
      // Next to Cyrillic, Greek and accented Latin letters, Arabic-Indic
      // digits, U+2019 and U+00B7.
      "\xD1\x8F?\xD1\x8F \xD1\x8F ?\xD1\x8F", "\xCE\xB1?\xCE\xB1 \xCE\xB1?",
      "\xC3\xA9?\xC3\xA9 ?\xC3\xA9.\xC3\xA9", "\xD9\xA1?\xD9\xA1 ?\xD9\xA1,\xD9\xA1",
      "\xD1\x8F\xE2\x80\x99?\xE2\x80\x99s", "?\xE2\x80\x99\xD1\x8F \xD1\x8F.?",
      "\xC2\xB7?\xC2\xB7\xD1\x8F"};
  // Next to a combining mark, which the native segmenter leaves to ICU:
  // after a long ASCII run, at which the walk ends the island before, so
  // that the contexts above are segmented natively wherever the sample
  // allows (an island holding one character the native segmenter does not
  // take goes through ICU whole), and the cut after a long run is probed
  // with every sample before it.
  static constexpr const char* kCombiningContexts[] = {"a ?\xCC\x81 b", "a \xCC\x81? b"};
  constexpr std::string_view kLongAsciiRun = "the quick brown fox jumps over the lazy dog | ";
  static_assert(kLongAsciiRun.size() >= kShortAsciiRun + 8);
  std::vector<std::string> texts;
  for (const std::string& sample : samples) {
    std::string text;
    append_in_contexts(text, sample, kContexts, " | ");
    text += kLongAsciiRun;
    append_in_contexts(text, sample, kCombiningContexts, " | ");
    texts.push_back(std::move(text));
  }
  // Chinese that ICU's dictionary splits: sentences with fullwidth
  // punctuation, rare ideographs and a run longer than the longest dictionary
  // word, between ASCII, fullwidth and middle-dot separators.
  static constexpr const char* kSeparators[] = {
      " ", "\n", "a", "7", "_", "\xEF\xBC\x8C", "\xC2\xB7", "\xEF\xBC\x9A", "'", "."};
  static constexpr const char* kChinese[] = {
      "\xE6\x88\x91\xE4\xBB\xAC\xE4\xBB\x8A\xE5\xA4\xA9\xE5\x8E\xBB\xE5\x8C\x97\xE4\xBA\xAC"
      "\xE5\xA4\xA7\xE5\xAD\xA6\xE7\x9C\x8B\xE6\x9C\x8B\xE5\x8F\x8B",
      "\xE4\xB8\xAD\xE5\x8D\x8E\xE4\xBA\xBA\xE6\xB0\x91\xE5\x85\xB1\xE5\x92\x8C\xE5\x9B\xBD"
      "\xE6\x88\x90\xE7\xAB\x8B\xE4\xBA\x8E\xE4\xB8\x80\xE4\xB9\x9D\xE5\x9B\x9B\xE4\xB9\x9D"
      "\xE5\xB9\xB4",
      "\xE7\xA0\x94\xE7\xA9\xB6\xE7\x94\x9F\xE5\x91\xBD\xE8\xB5\xB7\xE6\xBA\x90",
      "\xE5\xBA\x8A\xE5\x89\x8D\xE6\x98\x8E\xE6\x9C\x88\xE5\x85\x89\xEF\xBC\x8C\xE7\x96\x91"
      "\xE6\x98\xAF\xE5\x9C\xB0\xE4\xB8\x8A\xE9\x9C\x9C\xE3\x80\x82\xE4\xB8\xBE\xE5\xA4\xB4"
      "\xE6\x9C\x9B\xE6\x98\x8E\xE6\x9C\x88\xEF\xBC\x8C\xE4\xBD\x8E\xE5\xA4\xB4\xE6\x80\x9D"
      "\xE6\x95\x85\xE4\xB9\xA1\xE3\x80\x82",
      "\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84"
      "\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84"
      "\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84"
      "\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84\xE7\x9A\x84",
      "\xE3\x90\x80\xE3\x90\x81\xE4\xB8\x80\xE9\xBE\xA5\xE9\xBF\xBF",
      "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C\xEF\xBC\x81\xE5\x86\x8D"
      "\xE8\xA7\x81\xE3\x80\x81\xE6\x9C\x8B\xE5\x8F\x8B\xE3\x80\x8C\xE8\x80\x81\xE5\xB8\x88"
      "\xE3\x80\x8D",
  };
  // Twice over, so that every sentence meets two separators.
  std::string chinese;
  for (std::size_t k = 0; k < 2 * std::size(kChinese); ++k) {
    chinese += kChinese[k % std::size(kChinese)];
    chinese += kSeparators[k % std::size(kSeparators)];
  }
  texts.push_back(std::move(chinese));
  return texts;
}

bool probe_mixed_segmenter(WordSegmentFunction segment) {
  // The tokenizer's default, and small maxima under which the cut of long
  // words (and of colon-joined words) fires, across the pieces of the walk.
  static constexpr std::size_t kMaxima[] = {255, 3, 1};
  for (const std::string& text : mixed_probe_texts()) {
    const std::vector<std::vector<Token>> icu = segment_icu_words_each_max(text, kMaxima);
    for (std::size_t i = 0; i < std::size(kMaxima); ++i) {
      if (segment(text, kMaxima[i]) != icu[i]) return false;
    }
  }
  return true;
}

// The probes run the word segmenter's own mixed paths, the code the
// tokenizer and the analyzer take once they are enabled.
bool native_islands_enabled() {
  // Decided once per process, like ascii_fast_path_enabled().
  static const bool enabled = ascii_fast_path_enabled() &&
                              probe_mixed_segmenter([](std::string_view text, std::size_t max) {
                                // The path is named outright. Code reached from here must not call
                                // native_islands_enabled(), since re-entering the initialization
                                // of a static on the same thread is undefined behaviour. If a
                                // probe throws, the static stays uninitialized and the next call
                                // probes again.
                                return WordSegmenter(max).tokens_on(SegmentationPath::kMixed, text);
                              });
  return enabled;
}

// True when either form of the walk matched ICU, so native_islands_enabled() is still needed to
// tell which one. When the ASCII path is disabled, both operands are false before any probe text
// is built.
bool mixed_fast_path_enabled() {
  // The walk without the native segmenter is only probed (and used) when the
  // one with it failed.
  static const bool enabled =
      native_islands_enabled() ||
      (ascii_fast_path_enabled() &&
       probe_mixed_segmenter([](std::string_view text, std::size_t max) {
         return WordSegmenter(max).tokens_on(SegmentationPath::kMixedIcuIslands, text);
       }));
  return enabled;
}

}  // namespace lorvane::detail
