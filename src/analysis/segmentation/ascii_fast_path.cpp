#include "analysis/segmentation/ascii_fast_path.hpp"

#include <iterator>
#include <string>
#include <vector>

#include "analysis/segmentation/ascii_word_segmenter.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"  // the probe's reference
#include "analysis/segmentation/probe_samples.hpp"
#include "analysis/segmentation/word_segmenter.hpp"

namespace lorvane::detail {
namespace {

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
  static constexpr const char* kContexts[] = {"a?b", "1?2", "a?1", "1?a", "_?_", "@?a", "a??b"};
  std::string text;
  for (int c = 0; c < 128; ++c) {
    const char x = static_cast<char>(c);
    append_in_contexts(text, std::string_view(&x, 1), kContexts, " ");
  }
  return text;
}

// The maxima of the probe: the tokenizer's default, and small ones under
// which the cut of long words (and of colon-joined words) fires.
constexpr std::size_t kProbeMaxima[] = {255, 3, 1};

}  // namespace

bool probe_ascii_segmenter(AsciiSegmentFunction segment) {
  for (std::string_view text : kProbeCases) {
    const std::vector<std::vector<Token>> icu = segment_icu_words_each_max(text, kProbeMaxima);
    for (std::size_t i = 0; i < std::size(kProbeMaxima); ++i) {
      if (segment(text, kProbeMaxima[i]) != icu[i]) return false;
    }
  }
  // The long text only under the default maximum: the cut is this library's
  // own step, which the cases above already exercise.
  const std::string all_characters = every_character_probe();
  const std::size_t max = kProbeMaxima[0];
  return segment(all_characters, max) == segment_icu_words(all_characters, max);
}

bool ascii_fast_path_enabled() {
  // Decided once per process, on the first call, under the guard of a
  // function-local static: concurrent first callers wait for one probe, and
  // later calls cost one acquire load. An exception from the probe leaves the
  // static uninitialised, so the next call probes again.
  // The probe runs the word segmenter's own ASCII path, the code the
  // tokenizer and the analyzer take once it is enabled.
  static const bool enabled = probe_ascii_segmenter([](std::string_view text, std::size_t max) {
    return WordSegmenter(max).tokens_on(SegmentationPath::kAscii, text);
  });
  return enabled;
}

}  // namespace lorvane::detail
