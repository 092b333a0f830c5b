// The word segmenter behind the tokenizer and the analyzer: the path it picks
// for a text, every path against ICU, and what it tells its visitor.

#include "analysis/segmentation/word_segmenter.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "analysis/ascii_text.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "differential_checks.hpp"
#include "lorvane/standard_tokenizer.hpp"

namespace lorvane {
namespace {

using detail::SegmentationPath;
using detail::WordSegmenter;
using testing::difference;
using testing::kMaxima;
using testing::printable;

// ASCII, alphabets the native segmenter takes, Chinese through its
// dictionary, scripts it leaves to ICU, and ill-formed bytes.
const std::string kTexts[] = {
    "",
    "The cat's toys: e.g. 3.14 foo:bar __init__ user@example.com",
    std::string(300, 'x') + " " + std::string(70000, 'y') + " tail",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! hello",
    "\xE2\x80\x9CQuoted\xE2\x80\x9D don\xE2\x80\x99t \xE2\x80\x94 caf\xC3\xA9:bar 3\xE2\x80\x93"
    "4",
    "\xE6\x88\x91\xE4\xBB\xAC\xE4\xBB\x8A\xE5\xA4\xA9\xE5\x8E\xBB\xE5\x8C\x97\xE4\xBA\xAC"
    "\xE5\xA4\xA7\xE5\xAD\xA6\xEF\xBC\x8CThe 9",
    "Thai \xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 "
    "e\xCC\x81 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB \xD7\x90\"\xD7\x91",
    "bad \xFF bytes \xE2\x82 end \xF0\x9F",
    std::string(40, 'a') + "\xC3\xA9" + std::string(40000, 'b') + " \xD1\x8F " +
        std::string(40000, 'c'),
};

std::vector<SegmentationPath> paths_for(std::string_view text) {
  std::vector<SegmentationPath> paths = {SegmentationPath::kIcu};
  if (detail::is_ascii(text)) {
    paths.push_back(SegmentationPath::kAscii);
  } else {
    paths.push_back(SegmentationPath::kMixed);
    paths.push_back(SegmentationPath::kMixedIcuIslands);
  }
  return paths;
}

TEST(WordSegmenterTest, EveryPathGivesIcuTokensAndTheTokenizerTakesOne) {
  for (const std::string& text : kTexts) {
    for (std::size_t max : kMaxima) {
      const std::vector<Token> icu = detail::segment_icu_words(text, max);
      const WordSegmenter segmenter(max);
      for (SegmentationPath path : paths_for(text)) {
        EXPECT_EQ(difference(segmenter.tokens_on(path, text), icu), "")
            << "path " << static_cast<int>(path) << " max " << max << " input "
            << printable(text.substr(0, 80));
      }
      EXPECT_EQ(difference(StandardTokenizer(max).tokenize(text), icu), "")
          << "tokenizer, max " << max << " input " << printable(text.substr(0, 80));
    }
  }
}

// The probes' reference: ICU run once for several maxima gives, maximum by
// maximum, what a run of its own gives (colon joins and cuts start afresh).
TEST(WordSegmenterTest, IcuTokensForEachMaximumAreThoseOfSeparateRuns) {
  for (const std::string& text : kTexts) {
    const std::vector<std::vector<Token>> each = detail::segment_icu_words_each_max(text, kMaxima);
    ASSERT_EQ(each.size(), std::size(kMaxima));
    for (std::size_t i = 0; i < std::size(kMaxima); ++i) {
      EXPECT_EQ(difference(each[i], detail::segment_icu_words(text, kMaxima[i])), "")
          << "max " << kMaxima[i] << " input " << printable(text.substr(0, 80));
    }
  }
}

TEST(WordSegmenterTest, PicksTheFastPathTheProbesAllowed) {
  // The ICU this library is built against passes both probes, so no text
  // falls back to ICU as a whole.
  EXPECT_EQ(detail::segmentation_path(""), SegmentationPath::kAscii);
  EXPECT_EQ(detail::segmentation_path("plain words"), SegmentationPath::kAscii);
  EXPECT_EQ(detail::segmentation_path("caf\xC3\xA9"), SegmentationPath::kMixed);
  EXPECT_EQ(detail::segmentation_path("\xE4\xB8\xAD\xE6\x96\x87"), SegmentationPath::kMixed);
  EXPECT_EQ(detail::segmentation_path("bad \xFF"), SegmentationPath::kMixed);
}

// What for_each_word tells its visitor, path by path: the reserve hint covers
// the words, known_ascii is true exactly on the ASCII path, the readable
// bytes cover the word, and the offsets are those of the tokens.
TEST(WordSegmenterTest, VisitorSeesTheTokensWithAHintAndTheReadableBytes) {
  for (const std::string& text : kTexts) {
    if (text.find('\xFF') != std::string::npos || text.find("\xE2\x82 ") != std::string::npos) {
      continue;  // the hint is promised for well-formed text only
    }
    const WordSegmenter segmenter(255);
    for (SegmentationPath path : paths_for(text)) {
      std::size_t hint = 0;
      std::size_t reserves = 0;
      std::vector<Token> seen;
      segmenter.for_each_word_on(
          path, text,
          [&](std::size_t n) {
            hint = n;
            ++reserves;
          },
          [&](const detail::SegmentedWord& word, auto known_ascii) {
            EXPECT_EQ(decltype(known_ascii)::value, path == SegmentationPath::kAscii);
            EXPECT_GE(word.readable, word.text.size());
            Token& token = seen.emplace_back();
            token.text = std::string(word.text);
            token.start_offset = word.start_offset;
            token.end_offset = word.end_offset;
            token.position = seen.size() - 1;
          });
      SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)) + " input " +
                   printable(text.substr(0, 40)));
      EXPECT_EQ(reserves, 1u);
      EXPECT_GE(hint, seen.size());
      EXPECT_EQ(difference(seen, detail::segment_icu_words(text, 255)), "");
    }
  }
}

}  // namespace
}  // namespace lorvane
