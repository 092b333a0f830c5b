// The native UTF-8 segmenter (utf8_word_segmenter.hpp): which text it takes
// and which it leaves to ICU, and every character of its table next to
// letters, digits, joiners and ideographs, against ICU.

#include "analysis/segmentation/utf8_word_segmenter.hpp"

#include <gtest/gtest.h>
#include <unicode/utf16.h>

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/segmentation/mixed_word_segmenter.hpp"
#include "analysis/segmentation/unicode_char_table.hpp"
#include "differential_checks.hpp"
#include "word_break_samples.hpp"

namespace lorvane {
namespace {

using testing::expect_mixed_same_as_icu;
using testing::printable;
using testing::utf8_of;

TEST(Utf8WordSegmenterTest, EveryCharacterOfTheTableSegmentsLikeIcu) {
  // Each code point below kWordClassEnd next to ASCII, Cyrillic and
  // Arabic-Indic letters and digits, ideographs, joiners and itself, 128 to
  // a text.
  static constexpr const char* kNativeContexts[] = {"a?b",
                                                    "\xD1\x8F?\xD1\x8F",
                                                    "1?2",
                                                    "\xD9\xA1?\xD9\xA1",
                                                    "??",
                                                    "?",
                                                    "?.?",
                                                    "?'?",
                                                    "?,?",
                                                    "a?.b",
                                                    "1?,2",
                                                    "?:a",
                                                    "_?_",
                                                    "?\xD1\x8F.a",
                                                    "x?\xE2\x80\x99s",
                                                    "\xE4\xB8\xAD?\xE6\x96\x87"};
  for (UChar32 first = 0x80; first < static_cast<UChar32>(detail::kWordClassEnd); first += 128) {
    std::string text;
    for (UChar32 c = first; c < first + 128; ++c) {
      if (U_IS_SURROGATE(c)) continue;
      testing::append_in_contexts(text, utf8_of(c), kNativeContexts, " ");
    }
    if (!expect_mixed_same_as_icu(text)) return;
  }
}

TEST(Utf8WordSegmenterTest, NativeSegmenterTakesAlphabetsAndLeavesTheRestToIcu) {
  // Which islands the walk may segment without ICU: without this, the
  // comparisons above would also pass with every island through ICU.
  struct Case {
    std::string text;
    bool native;
  };
  const Case cases[] = {
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80!", true},
      {"Stra\xC3\x9F"
       "e \xE2\x80\x9E"
       "B\xC3\xA4r\xE2\x80\x9C \xE2\x80\x94 it\xE2\x80\x99s",
       true},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 3\xC2\xA0\xD9\xA1\xD9\xA2", true},
      {"e\xCC\x81", false},         // combining mark: Extend
      {"\xD7\x90\xD7\x91", false},  // Hebrew letters
      {"a\xC2\xB7"
       "b \xEF\xBC\x9A",
       true},  // MidLetter, fullwidth colon
      {"\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\x8C\xE6\x9C\x8B\xE5\x8F\x8B"
       "9",
       true},                               // Han
      {"\xE4\xB8\xAD\xEF\xA4\x80", false},  // compatibility ideograph
      {"\xE4\xB8\xAD\xE3\x81\xAE", false},  // Hiragana
      {"\xE3\x83\x86\xE3\x82\xAD", false},  // Katakana
      {"\xE0\xB8\xA0\xE0\xB8\xB2", false},  // Thai
      {"\xF0\x9F\x91\x8D", false},          // above U+FFFF
      {"\xC2\xA9", false},                  // Extended_Pictographic
      {"a\xFF"
       "b",
       false},                  // ill-formed
      {"\xE0\x80\xAF", false},  // overlong
      {"\xD0", false},          // truncated
  };
  for (const Case& c : cases) {
    std::vector<detail::Utf8WordSpan> spans;
    const std::size_t units = detail::find_utf8_word_spans(c.text, 255, spans);
    EXPECT_EQ(units != detail::kNotNativeText, c.native) << printable(c.text);
    if (!c.native) EXPECT_TRUE(spans.empty()) << printable(c.text);
    expect_mixed_same_as_icu(c.text);
  }
  EXPECT_TRUE(detail::native_islands_enabled());
}

}  // namespace
}  // namespace lorvane
