/*
 * Runs the folding filter over a hand-made token list and checks that only the text changes, while
 * the number of tokens and their other attributes stay.
 */
#include "lorvane/ascii_folding_filter.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lorvane {
namespace {

TEST(AsciiFoldingFilterTest, FoldsEveryTokenAndKeepsTheRest) {
  std::vector<Token> tokens = {testing::make_token("caf\xC3\xA9"), testing::make_token("plain"),
                               testing::make_token("na\xC3\xAFve", 2, true),
                               testing::make_token("\xCC\x81")};  // a lone combining mark
  // Values unlike those of a fresh token, so that a reset would show.
  tokens[3].start_offset = 5;
  tokens[3].end_offset = 6;
  tokens[3].position = 9;
  AsciiFoldingFilter().apply(tokens);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].text, "cafe");
  EXPECT_EQ(tokens[1].text, "plain");
  EXPECT_EQ(tokens[2].text, "naive");
  EXPECT_TRUE(tokens[2].keyword);
  EXPECT_EQ(tokens[2].position_increment, 2u);
  // The mark folds to nothing, yet its token stays in the list with empty text.
  EXPECT_EQ(tokens[3].text, "");
  EXPECT_EQ(tokens[3].start_offset, 5u);
  EXPECT_EQ(tokens[3].end_offset, 6u);
  EXPECT_EQ(tokens[3].position, 9u);

  std::vector<Token> none;
  AsciiFoldingFilter().apply(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace lorvane
