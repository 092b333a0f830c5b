#include "lorvane/detail/utf8_normalization.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace lorvane::detail
