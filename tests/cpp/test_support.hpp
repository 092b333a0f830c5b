/*
 * Builds tokens by hand and compares token lists for the analysis tests. Tokenizer output goes to
 * expect_tokens when every field matters or through texts when only the wording does, while
 * make_token produces input for filters. The functions are inline because several test files
 * include this header.
 */
#pragma once

// Helpers that make an analysis test one line.

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/analyzer.hpp"
#include "lorvane/token.hpp"

namespace lorvane::testing {

struct ExpectedToken {
  std::string text;
  std::size_t start_offset;
  std::size_t end_offset;
  std::size_t position;
  // The default lets a row leave the increment out, as in {"fox", 17, 20, 3}.
  std::size_t position_increment = 1;
};

// Checks every field of every token, names the failing index, and checks that
// start offsets never go backwards.
inline void expect_tokens(const std::vector<Token>& actual,
                          const std::vector<ExpectedToken>& expected) {
  // Stops here on a mismatch, because the loop indexes both lists.
  ASSERT_EQ(actual.size(), expected.size()) << "token count";
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("token " + std::to_string(i));
    EXPECT_EQ(actual[i].text, expected[i].text);
    EXPECT_EQ(actual[i].start_offset, expected[i].start_offset);
    EXPECT_EQ(actual[i].end_offset, expected[i].end_offset);
    EXPECT_EQ(actual[i].position, expected[i].position);
    EXPECT_EQ(actual[i].position_increment, expected[i].position_increment);
    // The comparison is strict, so two tokens that start at the same offset fail as well.
    if (i > 0) EXPECT_LT(actual[i - 1].start_offset, actual[i].start_offset);
  }
}

inline std::vector<std::string> texts(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& token : tokens) out.push_back(token.text);
  return out;
}

inline void expect_terms(const Analyzer& analyzer, std::string_view text,
                         const std::vector<std::string>& expected) {
  EXPECT_EQ(analyzer.analyze_terms(text), expected) << "input: " << text;
}

// Leaves offsets and position at the defaults of Token.
inline Token make_token(std::string text, std::size_t increment = 1, bool keyword = false) {
  Token token;
  token.text = std::move(text);
  token.position_increment = increment;
  token.keyword = keyword;
  return token;
}

// True when `text` is well-formed UTF-8, as ICU's decoder reads it.
inline bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c = 0;
    // Moves i past the sequence it read, which is why the loop has no step of its own, and makes c
    // negative for an ill-formed one. Empty text never gets here and counts as valid.
    U8_NEXT(bytes, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace lorvane::testing
