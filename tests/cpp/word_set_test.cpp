#include "lorvane/detail/word_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace lorvane::detail {
namespace {

using namespace std::string_literals;

TEST(WordSetTest, MembershipIsExactBytes) {
  const WordSet set({"the", "The", "a", "", "x\0y"s, "their", "sevenXY", "eight XY", "twelve bytes",
                     "sixteen  bytes!!"});
  struct Case {
    std::string word;
    bool member;
  };
  const Case cases[] = {
      {"the", true},
      {"The", true},
      {"THE", false},
      {"th", false},
      {"thee", false},
      {"a", true},
      {"", true},
      {"b", false},
      // Words of four to eight bytes that differ in one byte, the first,
      // middle or last.
      {"their", true},
      {"thEir", false},
      {"sevenXY", true},
      {"sevXnXY", false},
      {"seven\0Y"s, false},
      {"eight XY", true},
      {"eighT XY", false},
      {"eigh  XY", false},
      {"twelve bytes", true},
      {"twelve byte", false},
      {"twelve bytez", false},
      {"sixteen  bytes!!", true},
      {"sixteen  bytes!?", false},
      {"Sixteen  bytes!!", false},
      {"x", false},
      {"x\0y"s, true},
      {"x\0z"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.contains(c.word), c.member) << c.word;
}

TEST(WordSetTest, EmptySetHoldsNothing) {
  const WordSet empty;
  EXPECT_TRUE(empty.empty());
  // The empty string can be a member, as above, so a set without words must still reject it.
  EXPECT_FALSE(empty.contains(""));
  EXPECT_FALSE(WordSet(std::unordered_set<std::string>{}).contains("a"));
  EXPECT_FALSE(WordSet({"a"}).empty());
}

TEST(WordSetTest, ManyWordsWithSharedEndsAreAllFound) {
  // Words that agree in length and in their first and last bytes collide in
  // the hash; every one must still be told apart.
  std::unordered_set<std::string> words;
  // Adding 100000 keeps the number at six digits, so each word has 3 + 6 + 3 = 12 bytes.
  for (int i = 0; i < 2000; ++i) words.insert("pre" + std::to_string(100000 + i) + "fix");
  const WordSet set(words);
  for (const std::string& word : words) EXPECT_TRUE(set.contains(word)) << word;
  // Absent words of the same shape, pre102000fix to pre102099fix.
  for (int i = 2000; i < 2100; ++i) {
    EXPECT_FALSE(set.contains("pre" + std::to_string(100000 + i) + "fix"));
  }
}

TEST(WordSetTest, CopiesAreIndependent) {
  WordSet copy;
  {
    // The source is destroyed before the lookups, so the copy cannot lean on its storage.
    const WordSet original({"alpha", "beta"});
    copy = original;
  }
  EXPECT_TRUE(copy.contains("alpha"));
  EXPECT_TRUE(copy.contains("beta"));
  EXPECT_FALSE(copy.contains("gamma"));
}

}  // namespace
}  // namespace lorvane::detail
