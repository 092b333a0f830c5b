/*
 * Checks which analyzed terms TermExtractor keeps and in what form it returns them. Terms come
 * from a text run through the English analyzer or from tokens passed in directly, and then face
 * the same limits: a least length, whether numeric terms stay, and a character policy. keep_term
 * is tested alone with a table, the extract methods on whole inputs.
 */
#include "lorvane/term_extractor.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "lorvane/english_analyzer.hpp"
#include "test_support.hpp"

namespace lorvane {
namespace {

// The returned extractor refers to the caller's analyzer, which must therefore outlive it.
TermExtractor extractor_with(const Analyzer& analyzer, std::size_t min_length, bool keep_numeric,
                             TermCharacterPolicy policy) {
  return TermExtractor(analyzer, TermExtractionOptions{min_length, keep_numeric, policy});
}

TEST(TermExtractorTest, KeepTermTable) {
  const EnglishAnalyzer analyzer;
  using P = TermCharacterPolicy;
  struct Case {
    std::size_t min_length;
    bool keep_numeric;
    P policy;
    const char* term;
    bool kept;
  };
  // Numeric means digits throughout: with numeric terms off, "2024" goes but "3d" and "3.5" stay.
  // The empty term has length 0 and so fails even the lowest minimum, 1. An ill-formed byte adds
  // to the length but is not a letter.
  const Case cases[] = {
      {1, true, P::ANY, "", false},
      {1, true, P::ANY, "x", true},
      {3, true, P::ANY, "an", false},
      {3, true, P::ANY, "cat", true},
      {3, true, P::ANY, "\xC3\xA9t\xC3\xA9", true},  // 3 code points, 5 bytes
      {4, true, P::ANY, "\xC3\xA9t\xC3\xA9", false},
      {2, true, P::ANY, "a\xFF", true},  // the ill-formed byte counts as one
      {1, false, P::ANY, "2024", false},
      {1, false, P::ANY, "\xD9\xA3\xD9\xA4", false},  // Arabic-Indic digits
      {1, false, P::ANY, "3d", true},
      {1, false, P::ANY, "3.5", true},
      {1, true, P::ANY, "2024", true},
      {1, true, P::ALPHABETIC, "caf\xC3\xA9", true},
      {1, true, P::ALPHABETIC, "abc1", false},
      {1, true, P::ALPHABETIC, "o'neil", false},
      {1, true, P::ALPHABETIC, "a\xFF", false},
      {1, true, P::ALPHABETIC, "\xE4\xB8\xAD", true},  // CJK ideograph is a letter (Lo)
      {1, true, P::ASCII_ALPHABETIC, "caf\xC3\xA9", false},
      {1, true, P::ASCII_ALPHABETIC, "Cafe", true},
      {1, true, P::ASCII_ALPHABETIC, "cafe1", false},
      {1, true, static_cast<P>(7), "3", true},  // unknown policy behaves as ANY
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extractor_with(analyzer, c.min_length, c.keep_numeric, c.policy).keep_term(c.term),
              c.kept)
        << "term '" << c.term << "' min " << c.min_length;
  }
}

TEST(TermExtractorTest, ExtractFromText) {
  const EnglishAnalyzer analyzer;
  const TermExtractor plain(analyzer, {});
  // Repeated terms stay, in text order.
  EXPECT_EQ(plain.extract("cats and dogs and cats"),
            (std::vector<std::string>{"cat", "dog", "cat"}));
  EXPECT_EQ(plain.extract_joined("cats and dogs", " "), "cat dog");
  EXPECT_EQ(plain.extract_joined("cats, dogs, birds", ","), "cat,dog,bird");
  EXPECT_EQ(plain.extract_joined("cats dogs", ""), "catdog");
  // With no term kept the result is empty, without a stray separator.
  EXPECT_EQ(plain.extract_joined("the", ","), "");
  // nullopt, not an empty string, reports that nothing was kept.
  EXPECT_EQ(plain.extract_one("the"), std::nullopt);
  EXPECT_TRUE(plain.extract("").empty());

  const TermExtractor words(analyzer, {3, false, TermCharacterPolicy::ANY});
  // "an", "ox", "in" and "3d" are shorter than 3 and "2024" is numeric. That leaves "saw" and
  // "hay", which the analyzer stems to "hai".
  EXPECT_EQ(words.extract("an ox in 2024 saw 3d hay"), (std::vector<std::string>{"saw", "hai"}));
  // Returns the first term that passes the limits, not the first term of the text.
  EXPECT_EQ(words.extract_one("an ox 2024 saw"), "saw");
}

TEST(TermExtractorTest, ExtractFromTokens) {
  const EnglishAnalyzer analyzer;
  const TermExtractor extractor(analyzer, {2, true, TermCharacterPolicy::ANY});
  const std::vector<Token> tokens = {testing::make_token("a"), testing::make_token("b"),
                                     testing::make_token("cd"), testing::make_token("ef")};
  // "a" and "b" are below the minimum of 2, so the search goes on to the third token.
  EXPECT_EQ(extractor.extract_one(tokens), "cd");
  EXPECT_EQ(extractor.extract(tokens), (std::vector<std::string>{"cd", "ef"}));
  // The type is spelled out because a bare {} could also stand for an empty text.
  EXPECT_EQ(extractor.extract_one(std::vector<Token>{}), std::nullopt);
}

TEST(TermExtractorTest, ZeroMinimumIsRefused) {
  const EnglishAnalyzer analyzer;
  try {
    TermExtractor(analyzer, {0, true, TermCharacterPolicy::ANY});
    // Reached only if the constructor did not throw.
    FAIL() << "accepted 0";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "term extractor min_term_length must be greater than zero");
  }
}

TEST(TermExtractorTest, KnowsItsAnalyzerAndOptions) {
  const EnglishAnalyzer analyzer;
  const TermExtractor extractor(analyzer,
                                TermExtractionOptions{3, false, TermCharacterPolicy::ALPHABETIC});
  // The same object, not a copy.
  EXPECT_EQ(&extractor.analyzer(), &analyzer);
  EXPECT_EQ(extractor.options().min_term_length, 3u);
  EXPECT_FALSE(extractor.options().keep_numeric_terms);
  EXPECT_EQ(extractor.options().character_policy, TermCharacterPolicy::ALPHABETIC);
}

}  // namespace
}  // namespace lorvane
