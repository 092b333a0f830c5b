/*
 * Checks that StopFilter removes listed words from a token list in place and repairs the
 * increments and positions of the tokens that remain. The tests build tokens, apply the filter and
 * pass the result to expect_kept.
 */
#include "lorvane/stop_filter.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace lorvane {
namespace {

using testing::make_token;

// Sets no positions, so the ones expected later have to come from the filter.
std::vector<Token> tokens_of(std::initializer_list<const char*> words) {
  std::vector<Token> tokens;
  for (const char* word : words) tokens.push_back(make_token(word));
  return tokens;
}

struct Kept {
  std::string text;
  std::size_t increment;
  std::size_t position;
};

void expect_kept(const std::vector<Token>& tokens, const std::vector<Kept>& expected) {
  // Ends the helper on a mismatch, so the loop cannot read past the shorter list.
  ASSERT_EQ(tokens.size(), expected.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE("token " + std::to_string(i));
    EXPECT_EQ(tokens[i].text, expected[i].text);
    EXPECT_EQ(tokens[i].position_increment, expected[i].increment);
    EXPECT_EQ(tokens[i].position, expected[i].position);
  }
}

TEST(StopFilterTest, RemovedIncrementsGoToTheNextKeptToken) {
  const StopFilter filter({"the", "of"});
  auto tokens = tokens_of({"the", "quick", "fox"});
  filter.apply(tokens);
  expect_kept(tokens, {{"quick", 2, 1}, {"fox", 1, 2}});

  // The two removed increments join the one of "wood": 1 + 1 + 1 = 3, and its position is 0 + 3 =
  // 3.
  tokens = tokens_of({"fox", "of", "the", "wood"});
  filter.apply(tokens);
  expect_kept(tokens, {{"fox", 1, 0}, {"wood", 3, 3}});

  tokens = tokens_of({"fox", "the"});  // a trailing gap is carried nowhere
  filter.apply(tokens);
  expect_kept(tokens, {{"fox", 1, 0}});

  tokens = tokens_of({"the", "of"});
  filter.apply(tokens);
  EXPECT_TRUE(tokens.empty());
}

// A position is the sum of increments less one. "a" would get -1 and is clamped to 0; "b" gets 1 -
// 1 = 0, so the clamped value is not carried on.
TEST(StopFilterTest, ZeroIncrementFirstTokenIsClampedAtZero) {
  const StopFilter filter({"x"});
  std::vector<Token> tokens = {make_token("a", 0), make_token("b", 1)};
  filter.apply(tokens);
  expect_kept(tokens, {{"a", 0, 0}, {"b", 1, 0}});
}

// The keyword flag does not protect a stop word, and an empty token is kept and inherits the gap.
TEST(StopFilterTest, MatchIsExactAndIgnoresKeyword) {
  const StopFilter filter({"the"});
  std::vector<Token> tokens = {make_token("The"), make_token("the", 1, true), make_token("")};
  filter.apply(tokens);
  expect_kept(tokens, {{"The", 1, 0}, {"", 2, 2}});
}

TEST(StopFilterTest, EmptySetLeavesTheListUntouched) {
  const StopFilter filter({});
  std::vector<Token> tokens = {make_token("the", 3)};
  // Recomputing would give 3 - 1 = 2.
  tokens[0].position = 42;  // inconsistent on purpose: must stay so
  filter.apply(tokens);
  expect_kept(tokens, {{"the", 3, 42}});
}

}  // namespace
}  // namespace lorvane
