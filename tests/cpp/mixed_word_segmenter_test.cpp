// The mixed-text fast path (ASCII stretches by the ASCII segmenter, the
// neighbourhood of other characters by the native segmenter or ICU, and the
// English chain over the result) against the plain ICU path: every
// Word_Break class of the ICU in use next to ASCII, generated text, every
// option set of the analyzer, and the probe. The native segmenter and the
// Han dictionary have test files of their own.

#include "analysis/segmentation/mixed_word_segmenter.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "analysis/segmentation/unicode_char_table.hpp"
#include "analysis/segmentation/utf8_word_segmenter.hpp"
#include "differential_checks.hpp"
#include "lorvane/english_analyzer.hpp"
#include "reference_english_chain.hpp"
#include "word_break_samples.hpp"

namespace lorvane {
namespace {

using testing::difference;
using testing::expect_mixed_same_as_icu;
using testing::expect_same_analysis;
using testing::printable;
using testing::ReferenceEnglishAnalyzer;
using testing::word_break_samples;

// Every combination of the six stage switches, with stop words and stem
// exclusions that need normalisation to match, and the default stop words.
std::vector<EnglishAnalyzerOptions> all_option_sets() {
  std::vector<EnglishAnalyzerOptions> sets;
  for (unsigned bits = 0; bits < 64; ++bits) {
    EnglishAnalyzerOptions& options = sets.emplace_back();
    options.unicode_normalization = bits & 1;
    options.lowercase = bits & 2;
    options.english_possessive = bits & 4;
    options.stop_filter = bits & 8;
    options.stemming = bits & 16;
    options.ascii_folding = bits & 32;
    options.use_default_stop_words = (bits & 3) == 3;
    options.stop_words = {"The", "caf\xC3\xA9", "\xEF\xBC\xA1", "x\xE2\x80\x99s",
                          "\xCE\xA3\xCE\xB1"};
    if (bits & 8) options.stem_exclusion_set = {"running", "na\xC3\xAFve", "\xEF\xAC\x81les"};
  }
  return sets;
}

// '?' in a context stands for the sample.
constexpr const char* kContexts[] = {
    "a ? b",
    "a?b c",
    "a ?b",
    "a? b",
    "1?2 3",
    "1 ?2",
    "a.?.b",
    "a'?'s",
    "_?_ a",
    "a:?:b c",
    "a\n?\nb",
    "a\r\n?\r\nb",
    "a  ?  b",
    "? ?",
    "??",
    "?",
    " ? ",
    "?a",
    "a?",
    "?'s",
    "x?y:z w",
    "?\xCC\x81 b",
    "a \xCC\x81? b",
    "a \xE2\x80\x8D? b",
    "a? \xE2\x80\x8D b",
    "?:a",
    "a:?",
    "?.5",
    "3,?",
    "@?",
    "?@b",
    "\"?\"",
    "?\t?",
    "a\r?",
};

std::string in_contexts(const std::string& sample) {
  std::string text;
  testing::append_in_contexts(text, sample, kContexts, " | ");
  return text;
}

TEST(MixedWordSegmenterTest, GuaranteedBoundaries) {
  struct Case {
    std::string_view text;
    std::size_t at;
    bool boundary;
  };
  const Case cases[] = {
      {"a b", 1, true},         {"a b", 2, true},         {"a  b", 2, false},  // two spaces join
      {"ab", 1, false},         {"a.b", 1, false},        {"a\nb", 1, true},
      {"a\nb", 2, true},        {"a\r\nb", 2, false},     {"a\rb", 2, true},
      {"a\r\nb", 1, true},      {"\xC3\xA9 b", 2, false},                     // a non-ASCII side
      {"a \xCC\x81", 2, false}, {"a b", 0, false},        {"a b", 3, false},  // ends
      {"a\tb", 1, false},       {"a-b", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::is_guaranteed_word_boundary(c.text, c.at), c.boundary)
        << printable(c.text) << " at " << c.at;
  }
}

TEST(MixedWordSegmenterTest, EveryWordBreakClassInAsciiContextsSegmentsLikeIcu) {
  const auto classes = word_break_samples(8);
  ASSERT_GT(classes.size(), 12u);
  for (const auto& samples : classes) {
    for (const std::string& sample : samples) {
      if (!expect_mixed_same_as_icu(in_contexts(sample))) return;
    }
  }
  // Pairs of classes next to each other, between ASCII words.
  for (const auto& left : classes) {
    for (const auto& right : classes) {
      const std::string text = "a " + left[0] + right.back() + " b" + left.back() + ". " +
                               right[0] + "1 " + left[0] + " " + right[0];
      if (!expect_mixed_same_as_icu(text)) return;
    }
  }
}

TEST(MixedWordSegmenterTest, DictionaryScriptsEmojiAndBrokenBytesSegmentLikeIcu) {
  const std::string cases[] = {
      "Thai \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 "
      "text",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAEtext \xE4\xB8\xAD\xE6\x96\x87 and "
      "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
      "emoji \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB and \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"
      "\xF0\x9F\x87\xAB flags",
      "bad \xFF bytes \xE2\x82 end \xF0\x9F",
      "\xE2\x80\x9CQuoted\xE2\x80\x9D don\xE2\x80\x99t \xE2\x80\x94 it\xE2\x80\x99s 3\xE2\x80\x93"
      "4 caf\xC3\xA9:bar foo:caf\xC3\xA9 \xC3\xA9:\xC3\xA9",
      std::string(300, 'x') + "\xC3\xA9" + std::string(300, 'y') + " " + std::string(260, 'z'),
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 hello",
      // Ideographic but of no dictionary script (U+3006, of the Common
      // script): a word of its own for ICU.
      "mark \xE3\x80\x86 x\xE3\x80\x86y 3\xE3\x80\x86 \xE3\x80\x86\xE3\x80\x86",
  };
  for (const std::string& text : cases) expect_mixed_same_as_icu(text);
}

TEST(MixedWordSegmenterTest, GeneratedTextSegmentsLikeIcu) {
  const auto classes = word_break_samples(4);
  const std::string ascii = "aZ9_.',;:\"@- \n\r\t";
  std::mt19937 random(1414);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) {
      if (random() % 3 == 0) {
        const auto& samples = classes[random() % classes.size()];
        text += samples[random() % samples.size()];
      } else {
        text += ascii[random() % ascii.size()];
      }
    }
    if (!expect_mixed_same_as_icu(text)) return;
  }
}

TEST(MixedWordSegmenterTest, AnalyzerMatchesReferenceChainUnderEveryOptionSet) {
  std::vector<std::string> texts;
  for (const auto& samples : word_break_samples(2)) {
    for (const std::string& sample : samples) texts.push_back(in_contexts(sample));
  }
  // Alphabets the native segmenter takes: capitals, possessives with both
  // apostrophes, final sigma, sharp s, dotted I, digits of other scripts.
  texts.push_back(
      "\xD0\x90\xD0\xBF\xD0\xBF\xD0\xB5\xD1\x82\xD0\xB8\xD1\x82 "
      "\xD0\x9F\xD0\xA0\xD0\x98\xD0\xA5\xD0\x9E\xD0\x94\xD0\x98\xD0\xA2..."
      " \xD0\x98'S \xD1\x91\xD0\x96\xE2\x80\x99s \xC2\xAB\xD0\xBE\xD0\xBA\xD0\xBE\xC2\xBB "
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91 M\xC3\xBCLLER's GR\xC3\x96\xC3\x9F"
      "E \xE1\xBA\x9E \xC4\xB0z \xD9\xA1\xD9\xA2,\xD9\xA3 \xC3\xA9.\xC3\xA9 caf\xC3\xA9s "
      "na\xC3\xAFve running\xE2\x80\x94the");
  texts.push_back(
      "The \xE2\x80\x9C"
      "Caf\xC3\xA9\xE2\x80\x9D isn\xE2\x80\x99t John\xE2\x80\x99S "
      "\xEF\xAC\x81les \xEF\xBC\xA1 \xCE\xA3\xCE\xB1 the NA\xC3\x8FVE running x\xE2\x80\x99s "
      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 stra\xC3\x9F"
      "e \xC4\xB0stanbul");
  // Chinese with fullwidth punctuation, a fullwidth digit and Latin.
  texts.push_back(
      "\xE6\x88\x91\xE4\xBB\xAC\xE4\xBB\x8A\xE5\xA4\xA9\xE5\x8E\xBB\xE5\x8C\x97\xE4\xBA\xAC"
      "\xE5\xA4\xA7\xE5\xAD\xA6\xEF\xBC\x8CThe\xE6\x9C\x8B\xE5\x8F\x8B\xEF\xBC\x91\xE5\xB9\xB4"
      "\xE3\x80\x82running's");
  for (const EnglishAnalyzerOptions& options : all_option_sets()) {
    const EnglishAnalyzer analyzer(options);
    const ReferenceEnglishAnalyzer reference(options);
    for (const std::string& text : texts) {
      if (!expect_same_analysis(analyzer, reference, text)) return;
    }
  }
}

std::vector<Token> drops_last_token(std::string_view text, std::size_t max) {
  std::vector<Token> tokens = detail::segment_mixed_words(text, max);
  if (!tokens.empty()) tokens.pop_back();
  return tokens;
}

// Every ideograph a word of its own, as if the dictionary were not consulted.
std::vector<Token> splits_every_ideograph(std::string_view text, std::size_t max) {
  std::vector<Token> tokens;
  for (Token& token : detail::segment_mixed_words(text, max)) {
    const auto first = static_cast<unsigned char>(token.text[0]);
    if (first < 0xE4 || first > 0xE9 || token.text.size() == 3) {
      tokens.push_back(std::move(token));
      continue;
    }
    for (std::size_t k = 0; k < token.text.size(); k += 3) {
      Token& part = tokens.emplace_back();
      part.text = token.text.substr(k, 3);
      part.start_offset = token.start_offset + k / 3;
      part.end_offset = part.start_offset + 1;
    }
  }
  for (std::size_t k = 0; k < tokens.size(); ++k) tokens[k].position = k;
  return tokens;
}

TEST(MixedWordSegmenterTest, ProbeAcceptsTheSegmenterAndRefusesAWrongOne) {
  EXPECT_TRUE(detail::mixed_fast_path_enabled());
  EXPECT_TRUE(detail::probe_mixed_segmenter(&detail::segment_mixed_words));
  EXPECT_FALSE(detail::probe_mixed_segmenter(&drops_last_token));
  EXPECT_FALSE(detail::probe_mixed_segmenter(&splits_every_ideograph));
  // The probe covers every class the ICU in use knows.
  const auto texts = detail::mixed_probe_texts();
  std::string all;
  for (const std::string& text : texts) all += text;
  for (const auto& samples : word_break_samples(1)) {
    EXPECT_NE(all.find(samples[0]), std::string::npos) << printable(samples[0]);
  }
}

// The probe holds the native segmenter itself against ICU, not only ICU
// against itself: the walk hands an island whole to ICU when one character
// of it is not the native segmenter's, so the probe texts keep such
// characters apart from the rest. For every class the native segmenter
// takes, some probe text holds a character of it in a part (before the
// long ASCII run) that the native segmenter takes whole.
TEST(MixedWordSegmenterTest, ProbeTextsReachTheNativeSegmenterWithEveryClass) {
  using detail::NativeWordClass;
  const detail::CharTable& table = detail::char_table();
  std::set<NativeWordClass> reached;
  for (const std::string& text : detail::mixed_probe_texts()) {
    const std::string_view part = std::string_view(text).substr(0, text.find("the quick brown"));
    std::vector<detail::Utf8WordSpan> spans;
    if (detail::find_utf8_word_spans(part, 255, spans) == detail::kNotNativeText) continue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(part.data());
    const auto length = static_cast<int32_t>(part.size());
    for (int32_t i = 0; i < length;) {
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      if (c >= 0x80 && c < 0x10000) reached.insert(table.word_class[c]);
    }
  }
  for (const NativeWordClass expected :
       {NativeWordClass::kOther, NativeWordClass::kALetter, NativeWordClass::kNumeric,
        NativeWordClass::kExtendNumLet, NativeWordClass::kMidNumLetQ, NativeWordClass::kMidNum,
        NativeWordClass::kMidLetter, NativeWordClass::kHan}) {
    EXPECT_TRUE(reached.contains(expected)) << static_cast<int>(expected);
  }
}

}  // namespace
}  // namespace lorvane
