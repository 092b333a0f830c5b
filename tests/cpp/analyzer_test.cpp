/*
 * Drives the Analyzer base class through a small subclass whose stages each log a letter, so that
 * a test can read back which stages ran and in what order. Text passes through the character
 * filter, the tokenizer and the token filter, after which the base class derives positions from
 * the increments. The remaining tests check that derivation on bare tokens, Token equality, and
 * the helpers that reduce an analysis to terms or a string.
 */
#include "lorvane/analyzer.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "test_support.hpp"

namespace lorvane {
namespace {

// Splits on spaces and drops the word "x" while handing its increment on, so
// the base class's stage order and position bookkeeping show.
class RecordingAnalyzer : public Analyzer {
 public:
  // Mutable because the stages are const; it also lets a test clear the log of a const analyzer.
  mutable std::string calls;

  std::string apply_char_filters(std::string_view text) const override {
    calls += "c";
    std::string out(text);
    for (char& ch : out)
      if (ch == '_') ch = ' ';
    return out;
  }
  std::vector<Token> create_tokens(std::string_view text) const override {
    calls += "t";
    std::vector<Token> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      // Leading or adjacent spaces give an empty run, which makes no token.
      if (end > start) {
        Token token;
        token.text = std::string(text.substr(start, end - start));
        token.start_offset = start;
        token.end_offset = end;
        token.position = 99;  // stale on purpose
        tokens.push_back(token);
      }
      start = end + 1;
    }
    return tokens;
  }
  void apply_token_filters(std::vector<Token>& tokens) const override {
    calls += "f";
    std::vector<Token> kept;
    std::size_t pending = 0;
    for (Token& token : tokens) {
      if (token.text == "x") {
        pending += token.position_increment;
        continue;
      }
      // The increment of dropped tokens moves to the next kept one: for "x a", a gets 1 + 1 = 2.
      // What is still pending after the last token is lost.
      token.position_increment += pending;
      pending = 0;
      kept.push_back(token);
    }
    tokens = kept;
  }
  std::string normalize_text(std::string_view text) const override {
    calls += "n";
    return "<" + std::string(text) + ">";
  }
};

TEST(AnalyzerTest, StagesRunOnceInOrderAndPositionsAreRecomputed) {
  const RecordingAnalyzer analyzer;
  testing::expect_tokens(analyzer.analyze("x_a b"), {{"a", 2, 3, 1, 2}, {"b", 4, 5, 2, 1}});
  EXPECT_EQ(analyzer.calls, "ctf");
  analyzer.calls.clear();
  EXPECT_EQ(analyzer.normalize("a_b"), "<a b>");
  EXPECT_EQ(analyzer.calls, "cn");
}

TEST(AnalyzerTest, RecomputePositions) {
  struct Case {
    std::vector<std::size_t> increments, positions;
  };
  // Counting starts at -1, so increments {2, 1} give 1 and 2. In {0, 1} the first token is
  // reported at 0 while the count stays at -1, so the second lands on 0 too.
  const Case cases[] = {{{1, 1, 1}, {0, 1, 2}}, {{2, 1}, {1, 2}},       {{0, 1}, {0, 0}},
                        {{1, 0, 1}, {0, 0, 1}}, {{0, 0, 0}, {0, 0, 0}}, {{}, {}}};
  for (const Case& c : cases) {
    std::vector<Token> tokens;
    for (std::size_t inc : c.increments) tokens.push_back(testing::make_token("t", inc));
    Analyzer::recompute_positions(tokens);
    std::vector<std::size_t> positions;
    for (const Token& t : tokens) positions.push_back(t.position);
    EXPECT_EQ(positions, c.positions);
    // The free function and the step rule give the same positions.
    assign_positions(tokens);
    // Carried from call to call: advance_position updates it and returns the position to report.
    std::int64_t running = -1;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(tokens[i].position, c.positions[i]);
      EXPECT_EQ(advance_position(running, c.increments[i]), c.positions[i]);
    }
  }
}

TEST(TokenTest, EqualityComparesEveryField) {
  Token base = testing::make_token("cat");
  base.start_offset = 4;
  base.end_offset = 7;
  base.position = 1;
  EXPECT_EQ(base, Token(base));
  // Each entry alters one field of a fresh copy, so a comparison that skips that field fails under
  // its index.
  const std::vector<void (*)(Token&)> changes = {
      [](Token& t) { t.text = "cats"; },          [](Token& t) { t.start_offset = 3; },
      [](Token& t) { t.end_offset = 8; },         [](Token& t) { t.position = 2; },
      [](Token& t) { t.position_increment = 2; }, [](Token& t) { t.keyword = true; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Token changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base) << "field " << i;
  }
}

TEST(AnalyzerTest, EmptyResults) {
  const RecordingAnalyzer analyzer;
  EXPECT_TRUE(analyzer.analyze("x").empty());
  EXPECT_TRUE(analyzer.analyze_terms("").empty());
  // Both words are dropped, so there is no first term to return.
  EXPECT_EQ(analyzer.analyze_term("x x"), std::nullopt);
  EXPECT_EQ(analyzer.analyze_to_string("", "-"), "");
  EXPECT_EQ(analyzer.analyze_term("p q"), "p");
  EXPECT_EQ(analyzer.analyze_to_string("p x q", "--"), "p--q");
}

}  // namespace
}  // namespace lorvane
