/*
 * Pins porter_stem to stems from a published word list and to small tables of chosen words, then
 * checks the filter that applies stemming to tokens. The tables go through one shared helper and
 * are grouped by the rule that decides the result. A generator test has no fixed answers and
 * instead checks that output stays valid UTF-8 and never gets longer. The filter test looks mainly
 * at the token fields that must survive.
 */
#include "lorvane/detail/porter_stemmer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lorvane/porter_stem_filter.hpp"
#include "test_support.hpp"

namespace lorvane {
namespace {

using detail::porter_stem;

struct StemCase {
  std::string word;
  std::string stem;
};

void expect_stems(const std::vector<StemCase>& cases) {
  for (const StemCase& c : cases) {
    EXPECT_EQ(porter_stem(c.word), c.stem) << "word: " << c.word;
  }
}

TEST(PorterStemmerTest, MartinPortersVocabulary) {
  // The vocabulary Martin Porter published with his algorithm, and the stem
  // his own implementation gives for each word.
  std::ifstream words(LORVANE_TEST_DATA_DIR "/porter/voc.txt");
  std::ifstream stems(LORVANE_TEST_DATA_DIR "/porter/output.txt");
  // Without this stop an unopened voc.txt would skip the loop and surface merely as a wrong count.
  ASSERT_TRUE(words && stems) << "test data missing";
  std::string word;
  std::string stem;
  std::size_t checked = 0;
  int failures = 0;
  while (std::getline(words, word)) {
    ASSERT_TRUE(std::getline(stems, stem)) << "output.txt is shorter than voc.txt";
    // A blank line is passed over when both files have it; a blank on one side alone is still
    // compared.
    if (word.empty() && stem.empty()) continue;
    ++checked;
    // The increment runs on a mismatch alone, so failures stays an exact total while messages end
    // after 20.
    if (porter_stem(word) != stem && ++failures <= 20) {
      ADD_FAILURE() << word << " -> " << porter_stem(word) << ", expected " << stem;
    }
  }
  EXPECT_FALSE(std::getline(stems, stem)) << "output.txt is longer than voc.txt";
  EXPECT_EQ(failures, 0);
  // Two files cut off at the same line would pass the checks above; the fixed count catches that.
  EXPECT_EQ(checked, 23531u);
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PorterStemmerTest, Step1PluralsAndParticiples) {
  // "hopping" loses -ing and then one p of "hopp", while "falling", "hissing" and "fizzed" keep
  // their double l, s and z. "filing" leaves the short stem "fil", which gets an e back.
  expect_stems({
      {"caresses", "caress"},    {"ponies", "poni"},     {"ties", "ti"},
      {"caress", "caress"},      {"cats", "cat"},        {"skies", "ski"},
      {"homologous", "homolog"},  // 1a drops the s of -ous, step 4 takes -ou
      {"feed", "feed"},          {"agreed", "agre"},     {"plastered", "plaster"},
      {"bled", "bled"},          {"motoring", "motor"},  {"sing", "sing"},
      {"proceed", "proce"},      {"cried", "cri"},       {"meetings", "meet"},
      {"conflated", "conflat"},  {"troubled", "troubl"}, {"sized", "size"},
      {"hopping", "hop"},        {"tanned", "tan"},      {"matting", "mat"},
      {"mating", "mate"},        {"hoping", "hope"},     {"falling", "fall"},
      {"milling", "mill"},       {"hissing", "hiss"},    {"messing", "mess"},
      {"fizzed", "fizz"},        {"failing", "fail"},    {"filing", "file"},
  });
}

TEST(PorterStemmerTest, YIsAVowelOnlyAfterAConsonant) {
  // In "toys" the s goes first, then y becomes i because "to" holds a vowel; "sky" keeps its y
  // because "sk" holds none. In "yyy" the first y is a consonant, which makes the second a vowel.
  expect_stems({
      {"happy", "happi"},
      {"sky", "sky"},
      {"toys", "toi"},
      {"played", "plai"},
      {"syzygy", "syzygi"},
      {"yyy", "yyi"},
      {"dying", "dy"},
      {"enjoying", "enjoi"},
      {"gyroscopic", "gyroscop"},
  });
}

TEST(PorterStemmerTest, Step2DoubleSuffixes) {
  // -logi is cut to -log when the part before it has m > 0: "archaeo" has m = 1, "theo" has m = 0.
  expect_stems({
      {"relational", "relat"},       {"conditional", "condit"},
      {"rational", "ration"},  // -ational closes the step although m = 0
      {"valenci", "valenc"},         {"hesitanci", "hesit"},
      {"digitizer", "digit"},        {"differentli", "differ"},
      {"radically", "radic"},        {"vietnamization", "vietnam"},
      {"predication", "predic"},     {"operator", "oper"},
      {"oscillators", "oscil"},      {"generalization", "gener"},
      {"feudalism", "feudal"},       {"decisiveness", "decis"},
      {"callousness", "callous"},    {"hopefulness", "hope"},
      {"formality", "formal"},       {"sensitivity", "sensit"},
      {"sensibility", "sensibl"},    {"sensibli", "sensibl"},
      {"archaeology", "archaeolog"}, {"theology", "theologi"},
  });
}

TEST(PorterStemmerTest, Steps3To5) {
  // The final e goes at m = 2 ("probate") but stays at m = 1 after consonant-vowel-consonant
  // ("rate"). -ion needs an s or t before it, hence "adopt" but "opinion".
  expect_stems({
      {"triplicate", "triplic"},
      {"formative", "form"},
      {"formalize", "formal"},
      {"electricity", "electr"},
      {"electrical", "electr"},
      {"hopeful", "hope"},
      {"goodness", "good"},
      {"revival", "reviv"},
      {"allowance", "allow"},
      {"inference", "infer"},
      {"airliner", "airlin"},
      {"adjustable", "adjust"},
      {"defensible", "defens"},
      {"irritant", "irrit"},
      {"replacement", "replac"},
      {"adjustment", "adjust"},
      {"dependent", "depend"},
      {"adoption", "adopt"},
      {"adhesion", "adhes"},
      {"opinion", "opinion"},
      {"communism", "commun"},
      {"activate", "activ"},
      {"angulariti", "angular"},
      {"effective", "effect"},
      {"bowdlerize", "bowdler"},
      {"probate", "probat"},
      {"rate", "rate"},
      {"cease", "ceas"},
      {"controll", "control"},
      {"controlling", "control"},
      {"roll", "roll"},
      // -ement with a stem of m <= 1 selects the suffix and deletes nothing;
      // -ent would have cut "agreem".
      {"agreement", "agreement"},
  });
}

TEST(PorterStemmerTest, ShortWordsAreLeftAlone) {
  // Words of one or two letters come back as they are, so "is" keeps the s that "its" loses.
  expect_stems({
      {"", ""},
      {"s", "s"},
      {"is", "is"},
      {"as", "as"},
      {"its", "it"},
      {"ies", "i"},
      {"ion", "ion"},
  });
}

TEST(PorterStemmerTest, OnlyLowerCaseAsciiIsRecognised) {
  expect_stems({
      {"CATS", "CATS"},
      {"Running", "Run"},
      {"RUNNING", "RUNNING"},
      {"caf\xC3\xA9s", "caf\xC3\xA9"},
      {"hello123ing", "hello123"},
      // Equal trailing bytes of a multi-byte character are not a double
      // consonant that may be cut: U+1000 is E1 80 80.
      {"a\xE1\x80\x80ing", "a\xE1\x80\x80"},
      {"a\xF0\x90\x80\x80"
       "ed",
       "a\xF0\x90\x80\x80"},
  });
}

TEST(PorterStemmerTest, LongWordsAreStemmedLikeAnyOther) {
  const std::string relational = "relational";
  ASSERT_EQ(repeat(relational, 15).size(), 150U);
  // Alone, "relational" becomes "relate" and ends as "relat", since "rel" has m = 1 and -ate needs
  // m > 1. After 14 repeats the measure is far higher, so the whole -ate goes and "rel" remains.
  expect_stems({
      {repeat(relational, 15), repeat(relational, 14) + "rel"},
      // The measure counts the vowel-consonant pair at bytes 63 and 64.
      {"a" + std::string(62, 'b') + "abal", "a" + std::string(62, 'b') + "ab"},
      {std::string(64, 'b') + "ates", std::string(64, 'b') + "ate"},
      {repeat("y", 200) + "s", repeat("y", 199) + "i"},
  });
}

TEST(PorterStemmerTest, WellFormedUtf8StaysWellFormedAndNeverGrows) {
  // Pieces chosen to reach every rule: suffixes, "y" runs, upper case, and
  // characters whose UTF-8 ends in repeated bytes.
  const std::vector<std::string> pieces = {
      "a",
      "e",
      "i",
      "o",
      "u",
      "y",
      "b",
      "l",
      "s",
      "t",
      "z",
      "B",
      "S",
      "ing",
      "ed",
      "eed",
      "ies",
      "sses",
      "ational",
      "bli",
      "logi",
      "ement",
      "ion",
      "\xC3\xA9",
      "\xC3\x80",
      "\xE1\x80\x80",
      "\xE0\xA0\x80",
      "\xF0\x90\x80\x80",
      "\xF0\x9F\x98\x80",
  };
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(1, 8);
  for (int i = 0; i < 20000; ++i) {
    std::string word;
    for (int n = count(rng); n > 0; --n) word += pieces[pick(rng)];
    ASSERT_TRUE(testing::is_valid_utf8(word));
    const std::string stem = porter_stem(word);
    ASSERT_TRUE(testing::is_valid_utf8(stem)) << "word: " << word;
    // A rule may put an e back, but after a longer suffix has been removed, so the length cannot
    // rise.
    ASSERT_LE(stem.size(), word.size()) << "word: " << word;
  }
}

// The end offset is start + 7 whatever the text length, so a filter that recomputed offsets from
// the stemmed text would be noticed. The 2 is the position increment checked later.
Token token_at(std::string text, std::size_t start, std::size_t position, bool keyword = false) {
  Token token = testing::make_token(std::move(text), 2, keyword);
  token.start_offset = start;
  token.end_offset = start + 7;
  token.position = position;
  return token;
}

TEST(PorterStemFilterTest, StemsTextOnlyAndSkipsKeywords) {
  // "ponies" would stem to "poni"; the keyword flag has to prevent that.
  std::vector<Token> tokens = {
      token_at("running", 0, 0),
      token_at("ponies", 10, 3, /*keyword=*/true),
      token_at("", 20, 4),
      token_at("relational", 30, 5),
  };
  PorterStemFilter().apply(tokens);
  ASSERT_EQ(tokens.size(), 4U);
  EXPECT_EQ(testing::texts(tokens), (std::vector<std::string>{"run", "ponies", "", "relat"}));
  const std::size_t starts[] = {0, 10, 20, 30};
  const std::size_t positions[] = {0, 3, 4, 5};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE("token " + std::to_string(i));
    EXPECT_EQ(tokens[i].start_offset, starts[i]);
    EXPECT_EQ(tokens[i].end_offset, starts[i] + 7);
    EXPECT_EQ(tokens[i].position, positions[i]);
    EXPECT_EQ(tokens[i].position_increment, 2U);
    EXPECT_EQ(tokens[i].keyword, i == 1);
  }
}

}  // namespace
}  // namespace lorvane
