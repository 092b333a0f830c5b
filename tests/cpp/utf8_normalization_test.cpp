#include "lorvane/detail/utf8_normalization.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "analysis/ascii_text.hpp"
#include "analysis/english_ascii_token.hpp"
#include "analysis/segmentation/unicode_char_table.hpp"

namespace lorvane::detail {
namespace {

TEST(Utf8NormalizationTest, EmptyInputGivesEmptyOutput) {
  EXPECT_EQ(normalize_nfkc_utf8(""), "");
  EXPECT_EQ(lowercase_utf8(""), "");
  EXPECT_EQ(ascii_fold_utf8(""), "");
  EXPECT_EQ(strip_english_possessive_suffix(""), "");
  for (int flags = 0; flags < 8; ++flags) {
    EXPECT_EQ(normalize_english_token_utf8("", flags & 1, flags & 2, flags & 4), "");
  }
}

TEST(Utf8NormalizationTest, Lowercase) {
  EXPECT_EQ(lowercase_utf8("\xC3\x80"
                           "B"),
            "\xC3\xA0"
            "b");
  EXPECT_EQ(lowercase_utf8("ABC"), "abc");
  EXPECT_EQ(lowercase_utf8("\xC4\xB0"), "i\xCC\x87");  // U+0130 grows to i + U+0307
}

TEST(Utf8NormalizationTest, Nfkc) {
  EXPECT_EQ(normalize_nfkc_utf8("\xEF\xAC\x81"), "fi");  // ligature fi
  EXPECT_EQ(normalize_nfkc_utf8("\xEF\xBC\xA1"), "A");   // fullwidth A
  EXPECT_EQ(normalize_nfkc_utf8("Plain ASCII!"), "Plain ASCII!");
}

TEST(Utf8NormalizationTest, AsciiFold) {
  EXPECT_EQ(ascii_fold_utf8("caf\xC3\xA9"), "cafe");
  EXPECT_EQ(ascii_fold_utf8("\xC3\x86r\xC3\xB8sk\xC3\xB8"
                            "bing"),
            "AEroskobing");
  EXPECT_EQ(ascii_fold_utf8("\xCE\xAC"), "\xCE\xB1");  // Greek alpha loses its tonos
}

TEST(Utf8NormalizationTest, StripPossessive) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"John's", "John"},
      {"JOHN'S", "JOHN"},
      {"John\xE2\x80\x99s", "John"},
      {"'s", ""},
      {"s", "s"},
      {"dogs'", "dogs'"},
      {"John's's", "John's"},
      {"caf\xC3\xA9's", "caf\xC3\xA9"},
      {"Jo\xEF\xBC\x87s", "Jo"},  // fullwidth apostrophe
      {"\xFF", "\xFF"},           // under two bytes: copied as is
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_english_possessive_suffix(c.input), c.expected) << c.input;
}

TEST(Utf8NormalizationTest, EnglishTokenStepsRunInOrder) {
  EXPECT_EQ(normalize_english_token_utf8("John's", false, true, true), "john");
  EXPECT_EQ(normalize_english_token_utf8("John's", false, false, true), "john's");
  EXPECT_EQ(normalize_english_token_utf8("John's", false, false, false), "John's");
  // Fullwidth apostrophe + fullwidth S: NFKC first maps both to ASCII.
  const std::string fullwidth = "Jo\xEF\xBC\x87\xEF\xBC\xB3";
  EXPECT_EQ(normalize_english_token_utf8(fullwidth, true, true, true), "jo");
  EXPECT_EQ(normalize_english_token_utf8(fullwidth, false, true, false), fullwidth);
  // Without NFKC a fullwidth apostrophe followed by an ASCII s still counts.
  EXPECT_EQ(normalize_english_token_utf8("Jo\xEF\xBC\x87s", false, true, false), "Jo");
  EXPECT_EQ(normalize_english_token_utf8("\xEF\xAC\x81X", true, false, true), "fix");
}

TEST(Utf8NormalizationTest, IllFormedInputIsRepaired) {
  const std::string input = "a\xFF";
  const std::string repaired = "a\xEF\xBF\xBD";
  EXPECT_EQ(normalize_nfkc_utf8(input), repaired);
  EXPECT_EQ(lowercase_utf8(input), repaired);
  EXPECT_EQ(ascii_fold_utf8(input), repaired);
  EXPECT_EQ(strip_english_possessive_suffix(input), repaired);
  for (int flags = 1; flags < 8; ++flags) {
    EXPECT_EQ(normalize_english_token_utf8(input, flags & 1, flags & 2, flags & 4), repaired);
  }
  EXPECT_EQ(normalize_english_token_utf8(input, false, false, false), input);
}

TEST(Utf8NormalizationTest, AsciiPathMatchesIcuPath) {
  // A trailing non-ASCII character forces the ICU path; stripping it again
  // must give what the ASCII path gives.
  const std::string suffix = " \xC3\xA9";
  for (const std::string text :
       {"Hello World", "JOHN'S", "it's", "x's", "A'S", "'s", "Q", "MiXeD 123"}) {
    SCOPED_TRACE(text);
    auto icu = [&](const std::string& out) { return out.substr(0, out.size() - suffix.size()); };
    EXPECT_EQ(lowercase_utf8(text), icu(lowercase_utf8(text + suffix)));
    EXPECT_EQ(normalize_nfkc_utf8(text), icu(normalize_nfkc_utf8(text + suffix)));
    EXPECT_EQ(ascii_fold_utf8(text), ascii_fold_utf8(text + suffix).substr(0, text.size()));
    // Possessive removal looks at the end, so put the non-ASCII byte first.
    EXPECT_EQ(strip_english_possessive_suffix(text),
              strip_english_possessive_suffix("\xC3\xA9" + text).substr(2));
    // U+00E9 is unchanged by NFKC and lower-casing.
    for (int flags = 1; flags < 8; ++flags) {
      EXPECT_EQ(normalize_english_token_utf8(text, flags & 1, flags & 2, flags & 4),
                normalize_english_token_utf8("\xC3\xA9" + text, flags & 1, flags & 2, flags & 4)
                    .substr(2));
    }
  }
}

// Every flag combination of normalize_english_token_utf8 on `text`, against
// its ICU branch run on the same text.
void expect_branches_agree(const std::string& text) {
  for (int flags = 1; flags < 8; ++flags) {
    const bool nfkc = flags & 1, possessive = flags & 2, lowercase = flags & 4;
    EXPECT_EQ(normalize_english_token_utf8(text, nfkc, possessive, lowercase),
              normalize_english_token_icu(text, nfkc, possessive, lowercase))
        << "text \"" << text << "\" flags " << flags;
  }
}

TEST(Utf8NormalizationTest, EnglishTokenAsciiBranchMatchesIcuBranch) {
  // Every ASCII byte alone and in the places the possessive and case rules
  // look at.
  for (int c = 0; c < 128; ++c) {
    const std::string x(1, static_cast<char>(c));
    for (const std::string& text : {x, x + "'s", "ab'" + x, x + "s", "A" + x + "S", x + x + x}) {
      expect_branches_agree(text);
    }
  }
  // Generated words around the rules' edges, long enough for the
  // eight-byte steps of the lower-casing.
  static const char kAlphabet[] = "aAzZ@[`{sS'1_ .";
  std::mt19937 random(16);
  for (int round = 0; round < 20000; ++round) {
    std::string word;
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) word += kAlphabet[random() % (sizeof kAlphabet - 1)];
    if (random() % 3 == 0) word += random() % 2 ? "'s" : "'S";
    expect_branches_agree(word);
  }
}

TEST(Utf8NormalizationTest, EnglishTokenNonAsciiMatchesStepByStep) {
  // Non-ASCII tokens: the one-decode normaliser against the single-step
  // functions run one after the other.
  const std::string cases[] = {"CAF\xC3\x89's",   "JOHN\xE2\x80\x99S", "Jo\xEF\xBC\x87\xEF\xBC\xB3",
                               "\xEF\xAC\x81X's", "\xC4\xB0stanbul's", "\xD0\x9C\xD0\x9E\xD0\xA1'S",
                               "a\xFF's",         "\xC3\xA9"};
  for (const std::string& text : cases) {
    EXPECT_EQ(normalize_english_token_utf8(text, true, true, true),
              lowercase_utf8(strip_english_possessive_suffix(normalize_nfkc_utf8(text))))
        << text;
    EXPECT_EQ(normalize_english_token_utf8(text, false, true, false),
              strip_english_possessive_suffix(text))
        << text;
    expect_branches_agree(text);
  }
}

TEST(Utf8NormalizationTest, EnglishTokenUtf8EntryPointsMatchIcuBranch) {
  // Well-formed non-ASCII tokens are normalised on their UTF-8 bytes (NFKC
  // with a quick check, root lower-casing, the possessive rule on bytes);
  // the ICU branch goes through UTF-16. Generated words from characters that
  // NFKC changes or composes (ligatures, fullwidth and mathematical letters,
  // combining marks, Hangul jamo), that lower-casing treats specially
  // (final sigma, dotted I, sharp s, title-case digraphs), the three
  // apostrophes and both cases of s.
  static const char* const kPieces[] = {"a",
                                        "S",
                                        "s",
                                        "'",
                                        "\xE2\x80\x99",
                                        "\xEF\xBC\x87",
                                        "\xEF\xBC\xB3",
                                        "\xEF\xBD\x93",
                                        "\xEF\xAC\x81",
                                        "\xCE\xA3",
                                        "\xCE\x91",
                                        "\xCF\x82",
                                        "\xC4\xB0",
                                        "\xC3\x9F",
                                        "\xC7\x85",
                                        "e",
                                        "\xCC\x81",
                                        "\xCC\xA7",
                                        "\xE1\x84\x80",
                                        "\xE1\x85\xA1",
                                        "\xF0\x9D\x90\x80",
                                        "\xE2\x85\xA0",
                                        "\xC3\x89",
                                        "\xD0\x9C",
                                        "\xE4\xB8\xAD",
                                        "\xE2\x80\x8D",
                                        "1",
                                        "\xC2\xAD",
                                        "\xE1\xBE\x88",
                                        "\xC2\xB2"};
  std::mt19937 random(2019);
  int checked = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string word;
    const std::size_t length = 1 + random() % 8;
    for (std::size_t i = 0; i < length; ++i) word += kPieces[random() % std::size(kPieces)];
    if (is_ascii(word)) continue;
    ++checked;
    expect_branches_agree(word);
    if (HasFailure()) return;
  }
  EXPECT_GT(checked, 10000);
}

TEST(Utf8NormalizationTest, EveryCharacterOfTheTableNormalisesLikeIcuBranch) {
  // Each code point below kCharTableEnd alone, in a word, before a
  // possessive, after a capital and before a final sigma context; the table
  // path (normalize_english_token_simple) takes most of them.
  int simple = 0;
  std::string out;
  for (UChar32 c = 0x80; c < static_cast<UChar32>(detail::kCharTableEnd); ++c) {
    if (U_IS_SURROGATE(c)) continue;
    std::string x;
    icu::UnicodeString(c).toUTF8String(x);
    for (const std::string& text :
         {x, "A" + x + "b", x + "'S", x + "\xE2\x80\x99s", "\xCE\xA3" + x, x + "\xCE\xA3", x + x}) {
      expect_branches_agree(text);
      simple += normalize_english_token_simple(text, true, true, true, out);
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(simple, 40000);
  // The rest of the BMP, where the table path asks ICU's properties.
  for (UChar32 c = static_cast<UChar32>(detail::kCharTableEnd); c < 0x10000; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    std::string x;
    icu::UnicodeString(c).toUTF8String(x);
    const std::string text = "A" + x + x + "'s";
    for (int flags : {1, 4, 7}) {
      EXPECT_EQ(normalize_english_token_utf8(text, flags & 1, flags & 2, flags & 4),
                normalize_english_token_icu(text, flags & 1, flags & 2, flags & 4))
          << "text \"" << text << "\" flags " << flags;
    }
    if (HasFailure()) return;
  }
  // Words of the alphabets the table path is for.
  for (const std::string word : {"\xD0\x9C\xD0\x98\xD0\xA0'S", "M\xC3\xBCLLER\xE2\x80\x99s",
                                 "\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91"}) {
    EXPECT_TRUE(normalize_english_token_simple(word, true, true, true, out)) << word;
    EXPECT_EQ(out, normalize_english_token_icu(word, true, true, true)) << word;
  }
}

TEST(Utf8NormalizationTest, AsciiTokenNormaliserWritesOnlyWithinRoom) {
  // In place and into a separate buffer, with the room exactly the token and
  // with spare bytes after it: the result never depends on the room, and
  // nothing at or past the room is written.
  const std::string token = "ABCDEFGHIJKLMNOPQRS'S";
  for (std::size_t spare : {0u, 3u, 16u}) {
    std::string buffer = token + std::string(spare, 'Q') + "#";
    const std::size_t room = token.size() + spare;
    const std::size_t length =
        normalize_english_ascii_token(buffer.data(), token.size(), room, buffer.data(), true, true);
    EXPECT_EQ(buffer.substr(0, length), "abcdefghijklmnopqrs") << spare;
    EXPECT_EQ(buffer.back(), '#') << spare;
    std::string out(room, '-');
    out += '#';
    const std::size_t copied =
        normalize_english_ascii_token(token.data(), token.size(), room, out.data(), true, false);
    EXPECT_EQ(out.substr(0, copied), "ABCDEFGHIJKLMNOPQRS") << spare;
    EXPECT_EQ(out.back(), '#') << spare;
  }
}

}  // namespace
}  // namespace lorvane::detail
