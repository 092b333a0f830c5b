#include "analysis/segmentation/ascii_word_segmenter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/segmentation/ascii_fast_path.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "differential_checks.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "reference_english_chain.hpp"
#include "test_support.hpp"

// The ASCII segmenter must give exactly what ICU gives: same token texts,
// offsets, positions, increments and keyword flags. These tests run both on
// the same inputs and compare every field; the one-pass chain is held against
// the reference chain (reference_english_chain.hpp) likewise.

namespace lorvane {
namespace {

using testing::expect_same_analysis;
using testing::expect_same_as_icu;
using testing::expect_tokens;
using testing::ExpectedToken;

TEST(AsciiWordSegmenterTest, TrickyCasesMatchIcu) {
  const std::string_view cases[] = {
      // Apostrophes and quotes.
      "can't",
      "cat's toys",
      "'quoted'",
      "rock 'n' roll",
      "o'clock's",
      "dogs'",
      "''",
      "a''b",
      "1'000",
      "a'1",
      "1'a",
      "\"double\" quotes",
      "a\"b",
      // Periods, commas, semicolons between letters and digits.
      "3.14",
      "1,000",
      "1,000.50",
      "3.14.15",
      "1;2",
      "a;b",
      "a,b",
      "e.g.",
      "U.S.A.",
      "i.e. x",
      "a.b.c.d",
      "a..b",
      "1..2",
      "a.1",
      "1.a",
      "a1.5",
      "a1.b",
      ".5",
      "5.",
      "version 2.0.1-rc1",
      "end. Next",
      "Mr.Smith",
      "x.",
      ".x",
      // Underscores.
      "_",
      "__",
      "___ _",
      "a_b",
      "_x",
      "x_",
      "_1",
      "1_",
      "a__b",
      "x86_64",
      "__init__",
      "_._",
      "a_.b",
      "snake_case_name",
      "_:a",
      // Colons.
      "foo:bar",
      "foo: bar",
      "foo::bar",
      "12:30",
      "a:1",
      "1:a",
      "ab:cd:ef",
      "a:b:1:c",
      ":a",
      "a:",
      "a :b",
      "http://example.com/path?q=1",
      "std::vector",
      "a:_b",
      "@:a",
      "a:@b",
      "x:y:",
      // Digits then letters and back.
      "2nd",
      "3rd place",
      "1st.",
      "a1b2c3",
      "0x1F",
      "10km",
      "B2B",
      // Hyphens, slashes and symbols.
      "state-of-the-art",
      "well--known",
      "-a-",
      "a/b",
      "a\\b",
      "a+b=c",
      "50%",
      "$5",
      "#tag",
      "~user",
      "a|b",
      "a&b",
      "(a)",
      "[a]",
      "{a}",
      "<a>",
      "a!b?c",
      "a*b",
      "a^b",
      "a`b",
      // E-mail and '@'.
      "user@example.com",
      "@",
      "@@",
      "a@b",
      "@home",
      "a@.b",
      "a.@b",
      "me@host:1",
      // White space and controls.
      "a\r\nb",
      "a\rb",
      "a\nb",
      "a\tb",
      "a\vb",
      "a\fb",
      "a  b",
      " \t a",
      std::string_view("a\0b", 3),
      std::string_view("\0", 1),
      "a\x7f"
      "b",
      "a\x01"
      "b",
      "\x1b[0m",
      // Mixed prose.
      "The quick brown fox jumps over the lazy dog.",
      "It's 5:30 p.m. on 12/25/2023; the U.S. total was $1,234.56 (approx.).",
      "Don't panic! -- Ford_Prefect@betelgeuse.example, ch. 3, p. 42.",
      "",
      "   ",
  };
  for (std::string_view text : cases) expect_same_as_icu(text);
}

// Option sets that switch every stage of the chain on and off, with word
// lists that hit the random texts below.
std::vector<EnglishAnalyzerOptions> option_variants() {
  std::vector<EnglishAnalyzerOptions> variants(7);
  variants[1].lowercase = false;
  variants[2].english_possessive = false;
  variants[2].stemming = false;
  variants[3].stop_filter = false;
  variants[3].ascii_folding = true;
  variants[4].use_default_stop_words = false;
  variants[4].stop_words = {"Tea", "sat", "'s", "e.g", "S", ""};
  variants[4].stem_exclusion_set = {"seats", "TEASES", "Z's", "eat's"};
  variants[5].unicode_normalization = false;
  variants[5].lowercase = false;
  variants[5].english_possessive = false;
  variants[5].stem_exclusion_set = {"is", "Tests"};
  variants[6].use_default_stop_words = false;  // stop filter on, no words
  return variants;
}

TEST(AsciiWordSegmenterTest, OnePassChainMatchesStagedChainUnderEveryOption) {
  static const char kAlphabet[] = "aeistzTSZ1'.:_  ";
  static const char* const kWords[] = {"the ", "The ", "seats ",   "TEASES ", "eat's ", "Z's ",
                                       "sat ", "Tea ", "e.g. ",    "is ",     "Tests ", "it's ",
                                       "a:b ", "__ ",  "running ", "BOB'S "};
  std::mt19937 random(7);
  for (const EnglishAnalyzerOptions& options : option_variants()) {
    const EnglishAnalyzer english(options);
    const testing::ReferenceEnglishAnalyzer reference(options);
    int failures = 0;
    for (int round = 0; round < 3000 && failures < 5; ++round) {
      std::string text;
      const std::size_t pieces = random() % 8;
      for (std::size_t i = 0; i < pieces; ++i) {
        if (random() % 2 == 0) {
          text += kWords[random() % std::size(kWords)];
        } else {
          text += kAlphabet[random() % (sizeof(kAlphabet) - 1)];
        }
      }
      if (!expect_same_analysis(english, reference, text)) ++failures;
    }
  }
}

TEST(AsciiWordSegmenterTest, DerivedAnalyzerStagesAreHonoured) {
  // A class derived from EnglishAnalyzer that replaces a stage must see its
  // stage run: the one-pass chain only stands in for EnglishAnalyzer itself.
  class Marking : public EnglishAnalyzer {
   public:
    void apply_token_filters(std::vector<Token>& tokens) const override {
      EnglishAnalyzer::apply_token_filters(tokens);
      for (Token& token : tokens) token.text += "!";
    }
  };
  const Marking analyzer;
  EXPECT_EQ(analyzer.analyze_terms("The cats sat"), (std::vector<std::string>{"cat!", "sat!"}));
  EXPECT_EQ(analyzer.analyze("The cats sat").at(0).text, "cat!");
  EXPECT_EQ(analyzer.analyze_term("cats"), "cat!");
}

TEST(AsciiWordSegmenterTest, KnownSegmentations) {
  // Fixed expectations, so that a change in ICU's rules shows up here first.
  expect_tokens(detail::segment_ascii_words("e.g. U.S.A. 3.14 1,000 can't", 255),
                {{"e.g", 0, 3, 0},
                 {"U.S.A", 5, 10, 1},
                 {"3.14", 12, 16, 2},
                 {"1,000", 17, 22, 3},
                 {"can't", 23, 28, 4}});
  expect_tokens(detail::segment_ascii_words("a_b __ x:y 12:30 user@host a1.b", 255),
                {{"a_b", 0, 3, 0},
                 {"x:y", 7, 10, 1},
                 {"12", 11, 13, 2},
                 {"30", 14, 16, 3},
                 {"user@host", 17, 26, 4},
                 {"a1", 27, 29, 5},
                 {"b", 30, 31, 6}});
  expect_tokens(detail::segment_ascii_words("abcdefg:hi", 3),
                {{"abc", 0, 3, 0}, {"def", 3, 6, 1}, {"g:h", 6, 9, 2}, {"i", 9, 10, 3}});
}

TEST(AsciiWordSegmenterTest, FastPathIsEnabledOnThisIcu) {
  // The ICU this library is built and tested with segments ASCII as the
  // fast path does; if a new release does not, this fails and the
  // tokenizer silently takes the (slower) ICU path for all text.
  EXPECT_TRUE(detail::ascii_fast_path_enabled());
  EXPECT_TRUE(detail::ascii_fast_path_enabled());  // the cached answer
  EXPECT_TRUE(detail::probe_ascii_segmenter(&detail::segment_ascii_words));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A segmenter with some ASCII characters moved to another word break class:
// the ASCII segmenter run on a copy of `text` in which `remap` has replaced
// characters, with the token texts then taken from `text` itself.
std::vector<Token> segment_remapped(std::string_view text, std::size_t max,
                                    char (*remap)(std::string_view text, std::size_t i)) {
  std::string copy(text);
  for (std::size_t i = 0; i < text.size(); ++i) copy[i] = remap(text, i);
  std::vector<Token> tokens = detail::segment_ascii_words(copy, max);
  for (Token& token : tokens) {
    token.text.assign(text.substr(token.start_offset, token.end_offset - token.start_offset));
  }
  return tokens;
}

// Whether text[i] lies between two characters for which `is` holds.
bool between(std::string_view text, std::size_t i, bool (*is)(char)) {
  return i > 0 && i + 1 < text.size() && is(text[i - 1]) && is(text[i + 1]);
}

TEST(AsciiWordSegmenterTest, ProbeRejectsSegmentersThatDisagreeWithIcu) {
  // Each of these segmenters gets one rule of ICU's word segmentation wrong
  // ('\x1f' is a character that only the every-character probe text holds);
  // the probe must catch every one. The identity remap shows that
  // the remapping harness itself is not what the probe rejects.
  struct Case {
    const char* name;
    detail::AsciiSegmentFunction segment;
    bool agrees;
  };
  const Case cases[] = {
      {"identity remap",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(t, m, [](std::string_view s, std::size_t i) { return s[i]; });
       },
       true},
      {"'.' does not join digits (3.14)",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(t, m, [](std::string_view s, std::size_t i) {
           return s[i] == '.' && between(s, i, is_digit) ? ' ' : s[i];
         });
       },
       false},
      {"'@' is not a letter",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(
             t, m, [](std::string_view s, std::size_t i) { return s[i] == '@' ? '#' : s[i]; });
       },
       false},
      {"'\'' does not join letters (can't)",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(t, m, [](std::string_view s, std::size_t i) {
           return s[i] == '\'' && between(s, i, is_letter) ? ' ' : s[i];
         });
       },
       false},
      {"',' joins letters as well as digits",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(
             t, m, [](std::string_view s, std::size_t i) { return s[i] == ',' ? '.' : s[i]; });
       },
       false},
      {"';' does not join digits",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(
             t, m, [](std::string_view s, std::size_t i) { return s[i] == ';' ? ' ' : s[i]; });
       },
       false},
      {"no colon join (foo:bar)",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(
             t, m, [](std::string_view s, std::size_t i) { return s[i] == ':' ? ' ' : s[i]; });
       },
       false},
      {"'_' is a letter (underscore-only words kept)",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(
             t, m, [](std::string_view s, std::size_t i) { return s[i] == '_' ? 'x' : s[i]; });
       },
       false},
      {"digits do not stick to letters (2nd)",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(t, m, [](std::string_view s, std::size_t i) {
           return i > 0 && is_digit(s[i]) && is_letter(s[i - 1]) ? ' ' : s[i];
         });
       },
       false},
      {"CR LF joins the letters around it",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(t, m, [](std::string_view s, std::size_t i) {
           return s[i] == '\r' || s[i] == '\n' ? '\'' : s[i];
         });
       },
       false},
      {"NUL is a letter",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(
             t, m, [](std::string_view s, std::size_t i) { return s[i] == '\0' ? 'z' : s[i]; });
       },
       false},
      {"'`' joins letters",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(
             t, m, [](std::string_view s, std::size_t i) { return s[i] == '`' ? '.' : s[i]; });
       },
       false},
      {"'\x1f' is a digit",
       [](std::string_view t, std::size_t m) {
         return segment_remapped(
             t, m, [](std::string_view s, std::size_t i) { return s[i] == '\x1f' ? '7' : s[i]; });
       },
       false},
      {"ignores the maximum token length",
       [](std::string_view t, std::size_t) { return detail::segment_ascii_words(t, 255); }, false},
      {"positions counted from 1",
       [](std::string_view t, std::size_t m) {
         std::vector<Token> tokens = detail::segment_ascii_words(t, m);
         for (Token& token : tokens) ++token.position;
         return tokens;
       },
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::probe_ascii_segmenter(c.segment), c.agrees) << c.name;
  }
  // Probing never changes the process-wide decision.
  EXPECT_TRUE(detail::ascii_fast_path_enabled());
}

TEST(AsciiWordSegmenterTest, SpansAreAppended) {
  std::vector<detail::AsciiWordSpan> spans = {{100, 101}};
  detail::find_ascii_word_spans("ab cd", 255, spans);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].begin, 100u);
  EXPECT_EQ(spans[1].begin, 0u);
  EXPECT_EQ(spans[1].end, 2u);
  EXPECT_EQ(spans[2].begin, 3u);
  EXPECT_EQ(spans[2].end, 5u);
}

TEST(AsciiWordSegmenterTest, RandomAsciiMatchesIcu) {
  // Biased towards the characters whose rules interact: letters, digits and
  // the joiners, with the occasional control character.
  static const char kAlphabet[] = "aaaaeeiosstZZQ0112389..'',,;;::__--  @\"/\t\r\n\v\x01\x7f";
  constexpr std::size_t kAlphabetSize = sizeof(kAlphabet) - 1;
  std::mt19937 random(20240611);
  const EnglishAnalyzer english;
  const testing::ReferenceEnglishAnalyzer reference;
  int failures = 0;
  for (int round = 0; round < 100000 && failures < 10; ++round) {
    const std::size_t length = random() % 160;  // several 64-byte blocks
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      // A NUL now and then, which the alphabet string cannot hold.
      text += random() % 97 == 0 ? '\0' : kAlphabet[random() % kAlphabetSize];
    }
    if (!expect_same_as_icu(text)) ++failures;
    if (round % 10 == 0 && !expect_same_analysis(english, reference, text)) ++failures;
  }
}

TEST(AsciiWordSegmenterTest, BlockBoundariesMatchIcu) {
  // The segmenter reads 64 bytes at a time: words, joiners and colons placed
  // across every position around the block edges at 64 and 128.
  const std::string_view snippets[] = {"a.b",  "1,5",    "a'b", "1.a",  "a.1",    "x:y", "__",
                                       "_a",   "a_",     "ab",  "a..b", "e.g.",   "@.a", "1;2",
                                       "a. b", "abcdef", ".",   "a",    "x:y:z1", "a:__"};
  for (std::string_view snippet : snippets) {
    for (std::size_t offset = 56; offset <= 136; ++offset) {
      if (offset > 72 && offset < 120) continue;
      for (char fill : {' ', 'w', '1', '.'}) {
        std::string text(offset, fill);
        text += snippet;
        expect_same_as_icu(text);
        expect_same_as_icu(text + " tail");
        expect_same_as_icu(text + std::string(64, fill));
      }
    }
  }
  // Words that fill whole blocks.
  for (std::size_t length : {63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
    expect_same_as_icu(std::string(length, 'q'));
    expect_same_as_icu(" " + std::string(length, 'q') + " z");
    expect_same_as_icu(std::string(length, '_') + "a");
  }
}

TEST(AsciiWordSegmenterTest, EveryAsciiPairAndTripleEdgeMatchesIcu) {
  // Every character between two letters and between two digits, and every
  // pair of characters: covers the class of each of the 128 code points.
  for (int c = 0; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    for (std::string around : {"ab", "12", "a1", "1a", "__", "a ", " 1"}) {
      std::string text{around[0], ch, around[1]};
      expect_same_as_icu(text);
    }
    for (int d = 0; d < 128; ++d) expect_same_as_icu(std::string{ch, static_cast<char>(d)});
  }
}

}  // namespace
}  // namespace lorvane
