#include "lorvane/standard_tokenizer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "test_support.hpp"

namespace lorvane {
namespace {

using testing::expect_tokens;
using testing::texts;

TEST(StandardTokenizerTest, NoWordsGiveNoTokens) {
  const StandardTokenizer tokenizer;
  for (const char* text : {"", "   ", "!?. ,;-- ", "__", "$ % & *"}) {
    EXPECT_TRUE(tokenizer.tokenize(text).empty()) << text;
  }
}

TEST(StandardTokenizerTest, WordsCarryOffsetsAndPositions) {
  const StandardTokenizer tokenizer;
  expect_tokens(tokenizer.tokenize("The quick, brown fox."),
                {{"The", 0, 3, 0}, {"quick", 4, 9, 1}, {"brown", 11, 16, 2}, {"fox", 17, 20, 3}});
}

TEST(StandardTokenizerTest, SegmentsFollowWordBoundaryRules) {
  const StandardTokenizer tokenizer;
  struct Case {
    const char* input;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"cat's toys", {"cat's", "toys"}},
      {"3.14 and 1,000", {"3.14", "and", "1,000"}},
      {"a_b __ _x", {"a_b", "_x"}},
      {"foo:bar", {"foo:bar"}},
      {"foo: bar", {"foo", "bar"}},
      {"foo::bar", {"foo", "bar"}},
      {"12:30", {"12", "30"}},
      {"a:1", {"a", "1"}},
      {"ab:cd:ef", {"ab:cd:ef"}},
      {"\xC3\xBC"
       "ber:alles",
       {"\xC3\xBC"
        "ber:alles"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(tokenizer.tokenize(c.input)), c.expected) << c.input;
}

TEST(StandardTokenizerTest, ColonJoinKeepsFirstStartAndLastEnd) {
  const StandardTokenizer tokenizer;
  expect_tokens(tokenizer.tokenize("x foo:bar y"),
                {{"x", 0, 1, 0}, {"foo:bar", 2, 9, 1}, {"y", 10, 11, 2}});
}

TEST(StandardTokenizerTest, OffsetsCountUtf16CodeUnits) {
  const StandardTokenizer tokenizer;
  // U+00E9 is one unit; U+1F600 (outside the BMP) is two.
  expect_tokens(tokenizer.tokenize("\xC3\xA9 b"), {{"\xC3\xA9", 0, 1, 0}, {"b", 2, 3, 1}});
  expect_tokens(tokenizer.tokenize("\xF0\x90\x90\x80 b"),  // U+10400 DESERET CAPITAL LONG I
                {{"\xF0\x90\x90\x80", 0, 2, 0}, {"b", 3, 4, 1}});
}

TEST(StandardTokenizerTest, IllFormedUtf8BecomesOneReplacementUnit) {
  const StandardTokenizer tokenizer;
  // 0xFF is ill-formed: one U+FFFD, one code unit, a non-word segment.
  expect_tokens(tokenizer.tokenize("a\xFF"
                                   "b cd"),
                {{"a", 0, 1, 0}, {"b", 2, 3, 1}, {"cd", 4, 6, 2}});
  EXPECT_NO_THROW(tokenizer.tokenize("\xC3\x28\xE2\x82\xF0\x9F\x98"));
}

TEST(StandardTokenizerTest, LongTokensAreCutIntoChunks) {
  const StandardTokenizer tokenizer;
  const std::string word300(300, 'a');
  expect_tokens(tokenizer.tokenize(word300),
                {{std::string(255, 'a'), 0, 255, 0}, {std::string(45, 'a'), 255, 300, 1}});
  EXPECT_EQ(tokenizer.tokenize(std::string(255, 'a')).size(), 1u);

  const StandardTokenizer three(3);
  expect_tokens(three.tokenize("abcdefg xy"),
                {{"abc", 0, 3, 0}, {"def", 3, 6, 1}, {"g", 6, 7, 2}, {"xy", 8, 10, 3}});

  const StandardTokenizer huge(static_cast<std::size_t>(-1));
  EXPECT_EQ(huge.tokenize(word300).size(), 1u);
}

TEST(StandardTokenizerTest, ChunkNeverSplitsSurrogatePair) {
  // "ab" then U+10400 (two units): a cut after three units would fall inside
  // the pair, so the first chunk ends after "ab".
  const StandardTokenizer three(3);
  const std::string deseret = "\xF0\x90\x90\x80";
  expect_tokens(three.tokenize("ab" + deseret + "c"), {{"ab", 0, 2, 0}, {deseret + "c", 2, 5, 1}});
  // With a maximum of one unit the pair cannot be kept whole: each half is cut
  // on its own rather than producing an empty chunk.
  const StandardTokenizer one(1);
  const auto tokens = one.tokenize(deseret);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].end_offset, 1u);
  EXPECT_EQ(tokens[1].start_offset, 1u);
}

TEST(StandardTokenizerTest, ZeroMaximumIsRefused) {
  try {
    StandardTokenizer tokenizer(0);
    FAIL() << "constructor accepted 0";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "standard tokenizer max token length must be greater than zero");
  }
  StandardTokenizer tokenizer(7);
  EXPECT_THROW(tokenizer.set_max_token_length(0), std::invalid_argument);
  EXPECT_EQ(tokenizer.max_token_length(), 7u);
}

}  // namespace
}  // namespace lorvane
