// Input a caller should not send but will: ill-formed UTF-8 of every kind,
// NUL bytes, huge tokens and texts, pathological queries and rule files. The
// library must neither crash nor lose track of offsets, positions or bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/query/query_parser.hpp"
#include "lorvane/query/rewrite_loader.hpp"
#include "lorvane/query/rewrite_validator.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "test_support.hpp"

namespace lorvane {
namespace {

using namespace std::string_literals;  // "..."s keeps embedded NUL bytes
using lorvane::testing::expect_tokens;
using lorvane::testing::is_valid_utf8;

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Checks what every analysed token stream keeps, whatever the input: offsets
// inside the decoded text and strictly increasing, positions following the
// increments, terms well-formed.
void expect_sane_tokens(const std::vector<Token>& tokens, std::size_t utf16_length) {
  std::size_t increments = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    SCOPED_TRACE("token " + std::to_string(i));
    EXPECT_LT(tokens[i].start_offset, tokens[i].end_offset);
    EXPECT_LE(tokens[i].end_offset, utf16_length);
    if (i > 0) EXPECT_LE(tokens[i - 1].end_offset, tokens[i].start_offset);
    increments += tokens[i].position_increment;
    EXPECT_EQ(tokens[i].position, increments - 1);
    EXPECT_TRUE(is_valid_utf8(tokens[i].text));
  }
}

// Each ill-formed sequence sits between two words. Every maximal subpart of it
// (the longest start of a well-formed sequence, else one byte) decodes to one
// U+FFFD, one UTF-16 unit, so the second word starts that many units later.
TEST(HostileInputTest, IllFormedUtf8KeepsOffsetsAndTermsSane) {
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t replacements;
  };
  const Case cases[] = {
      {"lone continuation byte", "\x80", 1},
      {"run of continuation bytes", "\x80\xBF\x9A", 3},
      {"truncated two-byte sequence", "\xC3", 1},
      {"truncated three-byte sequence", "\xE2\x82", 1},
      {"truncated four-byte sequence", "\xF0\x9F\x98", 1},
      {"two-byte lead never valid", "\xC0\xAF", 2},
      {"overlong three-byte slash", "\xE0\x80\xAF", 3},
      {"overlong four-byte slash", "\xF0\x80\x80\xAF", 4},
      {"high surrogate", "\xED\xA0\x80", 3},
      {"low surrogate", "\xED\xBF\xBF", 3},
      {"surrogate pair encoded separately", "\xED\xA0\xBD\xED\xB8\x80", 6},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"F5 lead", "\xF5\x80\x80\x80", 4},
      {"five-byte form", "\xF8\x88\x80\x80\x80", 5},
      {"bytes FE and FF", "\xFE\xFF", 2},
      {"every byte F5 to FF", "\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF", 11},
      {"lead cut short by another lead", "\xC3\xE2\x82", 2},
  };
  const StandardTokenizer tokenizer;
  EnglishAnalyzerOptions everything;
  everything.ascii_folding = true;
  const EnglishAnalyzer analyzers[] = {EnglishAnalyzer(), EnglishAnalyzer(everything)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = "ab " + c.bytes + " cd";
    const std::size_t after = 3 + c.replacements;  // where the space before "cd" is
    expect_tokens(tokenizer.tokenize(text), {{"ab", 0, 2, 0}, {"cd", after + 1, after + 3, 1}});
    for (const EnglishAnalyzer& analyzer : analyzers) {
      expect_sane_tokens(analyzer.analyze(text), after + 3);
      // Normalisation repairs the text: one U+FFFD per maximal subpart.
      std::string repaired = "ab ";
      for (std::size_t i = 0; i < c.replacements; ++i) repaired += kReplacement;
      repaired += " cd";
      EXPECT_EQ(analyzer.normalize(text), repaired);
    }
    // Directly adjacent to letters the bytes still split the word.
    const auto glued = tokenizer.tokenize("ab" + c.bytes + "cd");
    ASSERT_GE(glued.size(), 2u);
    EXPECT_EQ(glued.front().text, "ab");
    EXPECT_EQ(glued.back().text, "cd");
    expect_sane_tokens(glued, after + 1);
  }
}

// NUL is an ordinary control character: it separates words but never ends
// the text, in the ASCII and in the ICU path alike.
TEST(HostileInputTest, NulBytesAreCharactersNotTerminators) {
  const StandardTokenizer tokenizer;
  expect_tokens(tokenizer.tokenize("foo\0bar\0\0baz"s),
                {{"foo", 0, 3, 0}, {"bar", 4, 7, 1}, {"baz", 9, 12, 2}});
  expect_tokens(tokenizer.tokenize("caf\xC3\xA9\0na\xC3\xAFve"s),
                {{"caf\xC3\xA9", 0, 4, 0}, {"na\xC3\xAFve", 5, 10, 1}});

  const EnglishAnalyzer analyzer;
  EXPECT_EQ(analyzer.normalize("A\0B"s), "a\0b"s);
  EXPECT_EQ(analyzer.normalize("\xC3\x89\0B"s), "\xC3\xA9\0b"s);  // E-acute, NUL, B
  EXPECT_EQ(analyzer.analyze_terms("\0\0\0"s), std::vector<std::string>{});

  // Queries and rules keep the NUL byte inside clause and rule texts, and the
  // rule still matches the clause once both are analysed.
  const query::ParsedQuery parsed = query::QueryParser().parse("x\0y \"p\0q\""s);
  ASSERT_EQ(parsed.clauses.size(), 2u);
  EXPECT_EQ(parsed.clauses[0].text, "x\0y"s);
  EXPECT_EQ(parsed.clauses[1].text, "p\0q"s);
  const auto rules = query::RewriteLoader().parse("x\0y -> zed\0;"s);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].match, "x\0y"s);
  EXPECT_EQ(rules[0].rewrite, "zed\0"s);
  const query::QueryAnalyzer query_analyzer(analyzer, {rules, true});
  const query::AnalyzedQuery analyzed = query_analyzer.analyze("x\0y"s);
  ASSERT_EQ(analyzed.clauses.size(), 1u);
  EXPECT_EQ(analyzed.clauses[0].terms, std::vector<std::string>{"zed"});
}

// Text without a single break is cut into chunks of at most 255 UTF-16 units
// that cover it exactly; a chunk never ends inside a surrogate pair.
TEST(HostileInputTest, MegabyteWithoutSpacesIsCutIntoCoveringChunks) {
  struct Case {
    const char* what;
    std::string unit;         // one character, repeated to fill a megabyte
    std::size_t units_each;   // its UTF-16 length
    std::size_t chunk_units;  // the length of every chunk but the last
  };
  const Case cases[] = {
      {"ASCII letters", "a", 1, 255},
      {"two-byte letters", "\xC3\xA9", 1, 255},
      {"three-byte ideographs", "\xE4\xB8\xAD", 1, 1},        // each ideograph is a word
      {"supplementary letters", "\xF0\x90\x90\xA8", 2, 254},  // U+10428 DESERET SMALL LONG I
  };
  const StandardTokenizer tokenizer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    const std::size_t count = (std::size_t{1} << 20) / c.unit.size();
    text.reserve(count * c.unit.size());
    for (std::size_t i = 0; i < count; ++i) text += c.unit;
    const std::size_t total_units = count * c.units_each;

    const auto tokens = tokenizer.tokenize(text);
    ASSERT_EQ(tokens.size(), (total_units + c.chunk_units - 1) / c.chunk_units);
    std::string joined;
    std::size_t next_start = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const Token& token = tokens[i];
      if (token.start_offset != next_start || token.position != i ||
          (i + 1 < tokens.size() && token.end_offset - token.start_offset != c.chunk_units)) {
        FAIL() << "chunk " << i << " spans [" << token.start_offset << ", " << token.end_offset
               << ") at position " << token.position;
      }
      next_start = token.end_offset;
      joined += token.text;
    }
    EXPECT_EQ(next_start, total_units);
    EXPECT_TRUE(joined == text) << "chunks do not cover the text byte for byte";

    // The whole chain on the same text: same number of terms, all well-formed.
    const auto analyzed = EnglishAnalyzer().analyze(text);
    EXPECT_EQ(analyzed.size(), tokens.size());
    expect_sane_tokens(analyzed, total_units);
  }
}

// Many short words: positions and increments stay exact over hundreds of
// thousands of tokens, with every other one a stop word.
TEST(HostileInputTest, HundredsOfThousandsOfTokensKeepExactPositions) {
  constexpr std::size_t kPairs = std::size_t{1} << 17;
  std::string text;
  text.reserve(kPairs * 4);
  for (std::size_t i = 0; i < kPairs; ++i) text += "a b ";
  const auto tokens = EnglishAnalyzer().analyze(text);
  ASSERT_EQ(tokens.size(), kPairs);  // every "a" is a stop word
  for (std::size_t i = 0; i < kPairs; ++i) {
    if (tokens[i].text != "b" || tokens[i].position != 2 * i + 1 ||
        tokens[i].position_increment != 2 || tokens[i].start_offset != 4 * i + 2) {
      FAIL() << "token " << i << ": " << tokens[i].text << " at " << tokens[i].position;
    }
  }
}

TEST(HostileInputTest, PathologicalQueries) {
  struct Case {
    const char* what;
    std::string query;
    std::size_t clauses;
    std::string first_text;  // of the first clause, if any
    bool first_quoted;
  };
  const std::string many_quotes(100000, '"');
  std::string adjacent_phrases;
  for (int i = 0; i < 50000; ++i) adjacent_phrases += "\"a\"";
  std::string operators;
  for (int i = 0; i < 50000; ++i) operators += "+-";
  std::string spaced_operators;
  for (int i = 0; i < 25000; ++i) spaced_operators += "+ - ";
  const Case cases[] = {
      {"even run of quotes: empty phrases only", many_quotes, 0, "", false},
      {"odd run of quotes: an empty open phrase", many_quotes + '"', 0, "", false},
      {"even run of quotes then a word", many_quotes + "x", 1, "x", false},
      {"odd run of quotes then a word", many_quotes + "\"x y", 1, "x y", true},
      {"adjacent phrases", adjacent_phrases, 50000, "a", true},
      {"operator run", operators + "x", 1, operators.substr(1) + "x", false},
      // "+ -" is a MUST clause "-": a second operator byte is text.
      {"operators and white space only", spaced_operators + "\t+", 25000, "-", false},
      {"megabyte word", std::string(1 << 20, 'w'), 1, std::string(1 << 20, 'w'), false},
  };
  const query::QueryParser parser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const query::ParsedQuery parsed = parser.parse(c.query);
    EXPECT_EQ(parsed.text, c.query);
    ASSERT_EQ(parsed.clauses.size(), c.clauses);
    for (const auto& clause : parsed.clauses) ASSERT_FALSE(clause.text.empty());
    if (c.clauses > 0) {
      EXPECT_EQ(parsed.clauses[0].text, c.first_text);
      EXPECT_EQ(parsed.clauses[0].quoted, c.first_quoted);
    }
  }

  // The query analyzer keeps one clause per parsed clause, also for clauses
  // that analyse to nothing.
  const EnglishAnalyzer analyzer;
  const query::QueryAnalyzer query_analyzer(analyzer,
                                            {{{"a", "b", query::RewriteKind::EQUIVALENT}}, true});
  const query::AnalyzedQuery analyzed =
      query_analyzer.analyze(adjacent_phrases + " " + many_quotes);
  ASSERT_EQ(analyzed.clauses.size(), 50000u);
  for (const auto& clause : analyzed.clauses) {
    ASSERT_TRUE(clause.terms.empty());  // "a" is a stop word
    ASSERT_TRUE(clause.alternatives.empty());
  }
  const query::AnalyzedQuery long_word = query_analyzer.analyze(std::string(1 << 20, 'w'));
  ASSERT_EQ(long_word.clauses.size(), 1u);
  EXPECT_EQ(long_word.clauses[0].terms.size(), ((1u << 20) + 254) / 255);
}

TEST(HostileInputTest, PathologicalRuleTexts) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t rules;
  };
  std::string many_rules;
  for (int i = 0; i < 5000; ++i) many_rules += "w" + std::to_string(i) + " => x;;";
  std::string many_comments;
  for (int i = 0; i < 5000; ++i) many_comments += "# ; -> ;\n";
  const Case cases[] = {
      {"only separators", std::string(100000, ';'), 0},
      {"separators and white space", std::string(50000, ';') + "\r\n\t" + std::string(50000, ';'),
       0},
      {"two rules far apart", "a -> b" + std::string(100000, ';') + "c => d", 2},
      {"thousands of rules", many_rules, 5000},
      {"thousands of comment lines", many_comments + "a ~> b", 1},
      {"a megabyte comment", "# " + std::string(1 << 20, 'x') + "\na -> b", 1},
      {"operator runs", "a " + std::string(10000, '-') + "> b", 1},
  };
  const query::RewriteLoader loader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loader.parse(c.text).size(), c.rules);
  }
  EXPECT_EQ(loader.parse("a " + std::string(10000, '-') + "> b")[0].match,
            "a " + std::string(9999, '-'));

  // One bad statement among thousands fails the whole text.
  try {
    loader.parse(many_rules + "no operator;" + many_rules);
    FAIL() << "accepted a statement without an operator";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "invalid rewrite statement: no operator");
  }
}

// Rules copied byte for byte are analysed like any text: ill-formed bytes in
// a match become U+FFFD and separate words, they do not hide the rule.
TEST(HostileInputTest, IllFormedRulesAreAnalysedLikeText) {
  const auto rules = query::RewriteLoader().parse(
      "caf\xFF -> coffee; \xC0\xAF => slash; tea\xED\xA0\x80 ~> tisane");
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].match, "caf\xFF");
  const EnglishAnalyzer analyzer;
  const query::RewriteValidator validator(analyzer);
  const query::RewriteValidationResult result = validator.validate(rules);
  ASSERT_EQ(result.rewrites.size(), 3u);
  EXPECT_EQ(result.rewrites[0].analyzed_match_terms, std::vector<std::string>{"caf"});
  EXPECT_TRUE(result.rewrites[1].analyzed_match_terms.empty());
  EXPECT_EQ(result.rewrites[2].analyzed_match_terms, std::vector<std::string>{"tea"});
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0].code, query::RewriteValidationCode::EMPTY_MATCH_TERMS);
  EXPECT_EQ(result.issues[0].rule_indices, std::vector<std::size_t>{1});

  const query::QueryAnalyzer query_analyzer(analyzer, {rules, true});
  const query::AnalyzedQuery analyzed = query_analyzer.analyze("caf tea\xF5");
  ASSERT_EQ(analyzed.clauses.size(), 2u);
  EXPECT_EQ(analyzed.clauses[0].terms, std::vector<std::string>{"coffe"});
  EXPECT_EQ(analyzed.clauses[1].terms, std::vector<std::string>{"tea"});
  ASSERT_EQ(analyzed.clauses[1].alternatives.size(), 1u);
  EXPECT_EQ(analyzed.clauses[1].alternatives[0].terms, std::vector<std::string>{"tisan"});
}

// Thousands of rules sharing one match: every one of them is named in a
// single issue, and the query analyzer picks the first.
TEST(HostileInputTest, ThousandsOfRulesOnOneMatch) {
  std::vector<query::RewriteDefinition> canonical, duplicates;
  for (int i = 0; i < 3000; ++i) {
    canonical.push_back({"start", "target" + std::to_string(i), query::RewriteKind::CANONICAL});
    duplicates.push_back({"start", "same", query::RewriteKind::EXPANSION});
  }
  const EnglishAnalyzer analyzer;
  const query::RewriteValidator validator(analyzer);
  for (const auto* rules : {&canonical, &duplicates}) {
    const auto result = validator.validate(*rules);
    ASSERT_EQ(result.issues.size(), 1u);
    EXPECT_EQ(result.issues[0].code,
              rules == &canonical ? query::RewriteValidationCode::CONFLICTING_CANONICAL_TARGET
                                  : query::RewriteValidationCode::DUPLICATE_ALTERNATIVE_RULE);
    EXPECT_EQ(result.issues[0].rule_indices.size(), rules->size());
    EXPECT_EQ(result.issues[0].rule_indices.back(), rules->size() - 1);
  }
  const query::QueryAnalyzer canonical_analyzer(analyzer, {canonical, true});
  EXPECT_EQ(canonical_analyzer.analyze("start").clauses[0].terms,
            std::vector<std::string>{"target0"});
  const query::QueryAnalyzer duplicate_analyzer(analyzer, {duplicates, true});
  EXPECT_EQ(duplicate_analyzer.analyze("start").clauses[0].alternatives.size(), 1u);
  const query::QueryAnalyzer keep_all(analyzer, {duplicates, false});
  EXPECT_EQ(keep_all.analyze("start").clauses[0].alternatives.size(), 3000u);
}

}  // namespace
}  // namespace lorvane

namespace lorvane {
namespace {

// Inputs at the sizes real deployments reach; each must finish in time
// linear in its size (a quadratic step would stall these for hours).
TEST(HostileInputScaleTest, HundredMegabyteDocument) {
  const std::string paragraph =
      "The old lighthouse stood at the edge of the harbour; its white paint peeled "
      "after decades of salt storms, and fishermen's boats crowded the quay.\n";
  std::string text;
  text.reserve(100u << 20);
  while (text.size() + paragraph.size() <= (100u << 20)) text += paragraph;
  const std::size_t copies = text.size() / paragraph.size();

  const EnglishAnalyzer analyzer;
  const std::vector<std::string> one = analyzer.analyze_terms(paragraph);
  const std::vector<std::string> all = analyzer.analyze_terms(text);
  ASSERT_EQ(all.size(), one.size() * copies);
  for (std::size_t i = 0; i < all.size(); i += one.size() * 997) {
    ASSERT_EQ(all[i], one[0]) << "term " << i;
  }
  EXPECT_EQ(all.back(), one.back());
}

TEST(HostileInputScaleTest, MillionLetterWordIsCutIntoMaximumLengthTokens) {
  const std::string word(1000000, 'q');
  const auto tokens = EnglishAnalyzer().analyze(word);
  ASSERT_EQ(tokens.size(), (1000000 + 254) / 255);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::size_t start = i * 255;
    const std::size_t end = std::min<std::size_t>(start + 255, 1000000);
    if (tokens[i].start_offset != start || tokens[i].end_offset != end || tokens[i].position != i ||
        tokens[i].text.size() != end - start) {
      FAIL() << "token " << i << " spans [" << tokens[i].start_offset << ", "
             << tokens[i].end_offset << ")";
    }
  }
}

TEST(HostileInputScaleTest, QueryOfHundredThousandClauses) {
  std::string text;
  for (int i = 0; i < 100000; ++i) {
    const std::string word = "w" + std::to_string(i);
    text += i % 3 == 0 ? "+" + word : i % 3 == 1 ? "-\"" + word + " x\"" : word;
    text += ' ';
  }
  const EnglishAnalyzer english;
  const query::QueryAnalyzer analyzer(
      english, {query::RewriteLoader().parse("w9 -> nine; w8 => eight"), true});
  const query::AnalyzedQuery result = analyzer.analyze(text);
  ASSERT_EQ(result.clauses.size(), 100000u);
  EXPECT_EQ(result.clauses[9].terms, std::vector<std::string>{"nine"});
  EXPECT_EQ(result.clauses[9].occur, query::ClauseOccur::MUST);
  ASSERT_EQ(result.clauses[8].alternatives.size(), 1u);
  EXPECT_EQ(result.clauses[7].terms, (std::vector<std::string>{"w7", "x"}));
  EXPECT_EQ(result.clauses[99997].occur, query::ClauseOccur::MUST_NOT);
}

TEST(HostileInputScaleTest, RuleTextOfMillionRules) {
  std::string text;
  text.reserve(24u << 20);
  for (int i = 0; i < 1000000; ++i) {
    text += 'm' + std::to_string(i) +
            (i % 3 == 0   ? " -> "
             : i % 3 == 1 ? " => "
                          : " ~> ") +
            'r' + std::to_string(i) + ";\n";
  }
  const auto rules = query::RewriteLoader().parse(text);
  ASSERT_EQ(rules.size(), 1000000u);
  EXPECT_EQ(rules[999999].match, "m999999");
  EXPECT_EQ(rules[999999].rewrite, "r999999");
  // Rule 999999 is canonical (999999 % 3 == 0), rule 999998 an expansion.
  const EnglishAnalyzer english;
  const query::QueryAnalyzer analyzer(english, {rules, true});
  EXPECT_EQ(analyzer.analyze("m999999").clauses[0].terms, std::vector<std::string>{"r999999"});
  const query::AnalyzedClause expanded = analyzer.analyze("m999998").clauses[0];
  ASSERT_EQ(expanded.alternatives.size(), 1u);
  EXPECT_EQ(expanded.alternatives[0].terms, std::vector<std::string>{"r999998"});
}

// Bytes that are not text at all: every outcome is a rule list or one of the
// rule language's own errors, never a crash or another exception.
TEST(HostileInputScaleTest, BinaryRuleText) {
  std::string bytes;
  std::uint32_t state = 12345;
  for (int i = 0; i < (1 << 20); ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 24));
  }
  const query::RewriteLoader loader;
  std::size_t lists = 0, errors = 0;
  for (std::size_t start = 0; start < bytes.size(); start += 4096) {
    const std::string_view piece = std::string_view(bytes).substr(start, 4096);
    try {
      const auto rules = loader.parse(piece);
      for (const auto& rule : rules) ASSERT_FALSE(rule.match.empty() || rule.rewrite.empty());
      ++lists;
    } catch (const std::invalid_argument& error) {
      const std::string what = error.what();
      ASSERT_TRUE(what.starts_with("invalid rewrite statement: ") ||
                  what == "rewrite statements require non-empty match and rewrite text" ||
                  what == "rewrite include statements are only supported when loading from a file")
          << what;
      ++errors;
    }
  }
  EXPECT_EQ(lists + errors, 256u);
}

}  // namespace
}  // namespace lorvane
