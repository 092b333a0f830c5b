// Runs of Han ideographs, which the native segmenter splits with ICU's own
// dictionary (han_dictionary.hpp), against ICU's segmentation of the same
// text.

#include "analysis/segmentation/han_dictionary.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "analysis/segmentation/utf8_word_segmenter.hpp"
#include "differential_checks.hpp"
#include "word_break_samples.hpp"

namespace lorvane {
namespace {

using testing::expect_mixed_same_as_icu;
using testing::utf8_of;

// Chinese made of common ideographs (many of them dictionary words together),
// fullwidth and ASCII punctuation, Latin letters, digits and middle dots.
TEST(HanDictionaryTest, GeneratedChineseSegmentsLikeIcu) {
  const icu::UnicodeString ideographs(
      u"\u6211\u4eec\u4eca\u5929\u53bb\u5317\u4eac\u5927\u5b66\u770b\u670b\u53cb\u4e2d\u534e"
      u"\u4eba\u6c11\u5171\u548c\u56fd\u6210\u7acb\u4e8e\u4e00\u4e5d\u56db\u5e74\u7814\u7a76"
      u"\u751f\u547d\u8d77\u6e90\u5e8a\u524d\u660e\u6708\u5149\u7591\u662f\u5730\u4e0a\u971c"
      u"\u4e3e\u5934\u671b\u4f4e\u601d\u6545\u4e61\u7684\u4e86\u4e0d\u6709\u5c71\u6c34\u82b1"
      u"\u98ce\u96e8\u3400\u9fff");
  const std::string others[] = {"\xEF\xBC\x8C",
                                "\xE3\x80\x82",
                                "\xE3\x80\x8A",
                                "\xE3\x80\x8B",
                                "\xEF\xBC\x9A",
                                "\xC2\xB7",
                                "\xEF\xBC\x91",
                                " ",
                                "\n",
                                "a",
                                "9",
                                ".",
                                "_",
                                "'"};
  std::mt19937 random(2718);
  std::size_t native = 0;
  for (int iteration = 0; iteration < 2000; ++iteration) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 60);
    for (int k = 0; k < length; ++k) {
      if (random() % 5 == 0) {
        text += others[random() % std::size(others)];
      } else {
        text += utf8_of(ideographs.charAt(static_cast<int32_t>(random() % ideographs.length())));
      }
    }
    std::vector<detail::Utf8WordSpan> spans;
    native += detail::find_utf8_word_spans(text, 255, spans) != detail::kNotNativeText;
    if (!expect_mixed_same_as_icu(text)) return;
  }
  // The comparisons above are of the native segmenter, not of ICU with itself.
  EXPECT_EQ(native, 2000U);
  // One run longer than the scratch a thread keeps, then a short one.
  std::string run;
  for (int k = 0; k < 6000; ++k) {
    run += utf8_of(ideographs.charAt(static_cast<int32_t>(random() % ideographs.length())));
  }
  expect_mixed_same_as_icu(run);
  expect_mixed_same_as_icu(run.substr(0, 30));
}

}  // namespace
}  // namespace lorvane
