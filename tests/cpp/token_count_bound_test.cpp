// token_count_bound against the standard tokenizer's token count: it must
// never be below it, on the probe texts of every Word_Break class in ASCII
// contexts and on texts where words are cut, joined or dropped.

#include "analysis/segmentation/token_count_bound.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/segmentation/mixed_word_segmenter.hpp"
#include "lorvane/standard_tokenizer.hpp"

namespace lorvane {
namespace {

TEST(TokenCountBoundTest, NeverBelowTheTokenizersCount) {
  std::vector<std::string> texts = detail::mixed_probe_texts();
  texts.insert(texts.end(),
               {
                   "", "a", "a b  c\nd", "don't 3.14 1,000,000 x:y:z a::b",
                   "_ __ a_b @user a@b.c ___", std::string(600, 'w') + " " + std::string(7, '9'),
                   "word\xe4\xb8\xad\xe6\x96\x87word 12\xe6\x96\x87",  // 中文
                   "caf\xc3\xa9 na\xc3\xafve",                         // café naïve
                   "\xe0\xb8\xa0\xe0\xb8\xb2\xe0\xb8\xa9\xe0\xb8\xb2\xe0\xb9\x84"
                   "\xe0\xb8\x97\xe0\xb8\xa2",  // Thai, segmented by dictionary
               });
  for (const std::size_t max_token_length : {std::size_t{1}, std::size_t{3}, std::size_t{255}}) {
    const StandardTokenizer tokenizer(max_token_length);
    for (const std::string& text : texts) {
      EXPECT_GE(detail::token_count_bound(text, max_token_length), tokenizer.tokenize(text).size())
          << "max_token_length " << max_token_length << ", text \"" << text << "\"";
    }
  }
}

}  // namespace
}  // namespace lorvane
