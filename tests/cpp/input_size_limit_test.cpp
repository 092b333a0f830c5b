// Text of 2^31 bytes or more cannot be handed to ICU, which indexes with
// 32-bit signed integers. Every entry point that would reach ICU refuses it
// with std::length_error up front instead of truncating or overflowing.

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "analysis/utf16_conversion.hpp"
#include "lorvane/detail/utf8_normalization.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/standard_tokenizer.hpp"

namespace lorvane {
namespace {

constexpr std::size_t kIcuLimit = std::numeric_limits<int32_t>::max();  // 2^31 - 1

TEST(InputSizeLimitTest, CheckAcceptsUpToTheLimit) {
  EXPECT_NO_THROW(detail::check_icu_input_size(0));
  EXPECT_NO_THROW(detail::check_icu_input_size(kIcuLimit));
  EXPECT_THROW(detail::check_icu_input_size(kIcuLimit + 1), std::length_error);
  EXPECT_THROW(detail::check_icu_input_size(std::numeric_limits<std::size_t>::max()),
               std::length_error);
}

// One real 2 GiB non-ASCII text through every path that decodes with ICU.
TEST(InputSizeLimitTest, RefusesTwoGibibytesOfNonAsciiText) {
  std::string text(kIcuLimit + 1, 'a');
  text[0] = '\xC3';  // é, so that no pure-ASCII path applies
  text[1] = '\xA9';

  auto expect_length_error = [](auto&& call, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << ": no exception";
    } catch (const std::length_error& error) {
      EXPECT_STREQ(error.what(), "text of 2^31 bytes or more is too long for ICU") << what;
    }
  };
  expect_length_error([&] { detail::normalize_nfkc_utf8(text); }, "normalize_nfkc_utf8");
  expect_length_error([&] { detail::lowercase_utf8(text); }, "lowercase_utf8");
  expect_length_error([&] { detail::ascii_fold_utf8(text); }, "ascii_fold_utf8");
  expect_length_error([&] { detail::normalize_english_token_utf8(text, true, true, true); },
                      "normalize_english_token_utf8");
  expect_length_error([&] { StandardTokenizer().tokenize(text); }, "tokenize");
  const EnglishAnalyzer analyzer;
  expect_length_error([&] { analyzer.analyze_terms(text); }, "analyze_terms");
  expect_length_error([&] { analyzer.normalize(text); }, "normalize");

  // Wholly non-ASCII: the bound on its token count is large enough that
  // reserving it before the size check fails with std::bad_alloc.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    text[i] = '\xC3';
    text[i + 1] = '\xA9';
  }
  expect_length_error([&] { StandardTokenizer().tokenize(text); }, "tokenize, all non-ASCII");
  expect_length_error([&] { analyzer.analyze_terms(text); }, "analyze_terms, all non-ASCII");
  expect_length_error([&] { analyzer.analyze(text); }, "analyze, all non-ASCII");
}

}  // namespace
}  // namespace lorvane
