/*
 * Parses short rule texts, validates them and compares the reported issues with exact expected
 * lines. The path is rules() to the loader, then the shared validator, then dump(), which flattens
 * each issue into one string so that a comparison covers severity, code, rule indices and message
 * at once. Most tests use a tiny word-splitting analyzer that makes the analyzed terms easy to
 * work out by hand; one uses the English analyzer instead. The order of issues counts, except
 * where groups of one check come from a hash map and are sorted first.
 */
#include "lorvane/query/rewrite_validator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/rewrite_loader.hpp"

namespace lorvane::query {
namespace {

// Splits at spaces, lower-cases ASCII and drops "the"; "boom" makes it throw.
class SimpleAnalyzer : public Analyzer {
 public:
  std::vector<Token> create_tokens(std::string_view text) const override {
    std::vector<Token> tokens;
    std::size_t begin = 0;
    while (begin < text.size()) {
      // find returns npos when no space is left, and the clamp turns that into the text size, so
      // the last word needs no trailing space. "a b" gives the ends 1 and 3.
      const std::size_t end = std::min(text.find(' ', begin), text.size());
      // Leading or repeated spaces make end equal to begin and must not give an empty token.
      if (end > begin) {
        Token token;
        token.text = std::string(text.substr(begin, end - begin));
        token.start_offset = begin;
        token.end_offset = end;
        tokens.push_back(std::move(token));
      }
      // Steps over the space; after the last word this is size + 1, which also ends the loop.
      begin = end + 1;
    }
    return tokens;
  }
  void apply_token_filters(std::vector<Token>& tokens) const override {
    for (Token& token : tokens) {
      // Tested before this token is lower-cased, so only the exact spelling "boom" throws and
      // "Boom" does not.
      if (token.text == "boom") throw std::runtime_error("analysis failed");
      // std::tolower is undefined for negative values, which a plain char can hold for bytes above
      // 0x7F, hence the cast to unsigned char.
      for (char& c : token.text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Must come after the lower-casing so that "The" goes too. A rule side that holds nothing but
    // this word ends up with no terms, which is how the tests provoke the empty-terms errors.
    std::erase_if(tokens, [](const Token& token) { return token.text == "the"; });
  }
  // Case is folded token by token in apply_token_filters, so the text passes through unchanged.
  std::string normalize_text(std::string_view text) const override { return std::string(text); }
};

// Must stay above the validator: objects at namespace scope in one source file are initialized in
// the order of their definitions, and the validator keeps referring to this object.
const SimpleAnalyzer analyzer;
const RewriteValidator validator(analyzer);

// A rule's place in the text, counted from 0, is the index that the expected issues name. "->"
// gives a canonical rule, "=>" and "~>" give two kinds of alternative rule that are not exact
// duplicates of each other.
std::vector<RewriteDefinition> rules(std::string_view text) { return RewriteLoader().parse(text); }

// The comma is added only when out already holds text, so {0, 2} becomes "0,2" and an empty list
// becomes an empty string.
std::string join(const std::vector<std::size_t>& indices) {
  std::string out;
  for (std::size_t index : indices) out += (out.empty() ? "" : ",") + std::to_string(index);
  return out;
}

// There is no default label, so a compiler with switch warnings on can point at a new code that
// has no name here. A value outside the list ends at "?", which matches no expected line.
const char* code_name(RewriteValidationCode code) {
  switch (code) {
    case RewriteValidationCode::EMPTY_MATCH_TERMS:
      return "EMPTY_MATCH_TERMS";
    case RewriteValidationCode::EMPTY_REWRITE_TERMS:
      return "EMPTY_REWRITE_TERMS";
    case RewriteValidationCode::NO_OP_CANONICAL_RULE:
      return "NO_OP_CANONICAL_RULE";
    case RewriteValidationCode::CONFLICTING_CANONICAL_TARGET:
      return "CONFLICTING_CANONICAL_TARGET";
    case RewriteValidationCode::CANONICAL_CYCLE:
      return "CANONICAL_CYCLE";
    case RewriteValidationCode::SHADOWED_CANONICAL_RULE:
      return "SHADOWED_CANONICAL_RULE";
    case RewriteValidationCode::DUPLICATE_ALTERNATIVE_RULE:
      return "DUPLICATE_ALTERNATIVE_RULE";
    case RewriteValidationCode::SHADOWED_ALTERNATIVE_RULE:
      return "SHADOWED_ALTERNATIVE_RULE";
  }
  return "?";
}

// One line per issue: "E CODE [indices] message" (W for warnings).
std::vector<std::string> dump(const RewriteValidationResult& result) {
  std::vector<std::string> lines;
  for (const RewriteValidationIssue& issue : result.issues) {
    // An unknown severity becomes "?" rather than passing for an error or a warning.
    const char* severity = issue.severity == RewriteValidationSeverity::ERROR     ? "E"
                           : issue.severity == RewriteValidationSeverity::WARNING ? "W"
                                                                                  : "?";
    lines.push_back(std::string(severity) + " " + code_name(issue.code) + " [" +
                    join(issue.rule_indices) + "] " + issue.message);
  }
  return lines;
}

// The flag travels inside the options because it decides whether the SHADOWED_ALTERNATIVE_RULE
// warnings are reported at all.
std::vector<std::string> validate(std::string_view text, bool deduplicate = true) {
  return dump(validator.validate(QueryAnalysisOptions{rules(text), deduplicate}));
}

// Each row lists all issues of its rule text in the order they are reported. No row expects two
// groups from the same check, because their order would depend on the hash map; such inputs belong
// in ReportsEveryGroupAndCycle.
TEST(RewriteValidatorTest, ReportsIssues) {
  struct Case {
    std::string_view rules;
    // Matters for alternative rules only: "x ~> x; x => x" gives three warnings with true and none
    // with false.
    bool deduplicate;
    // An empty list is a check as well: the validator must stay silent on that text.
    std::vector<std::string> expected;
  };
  // Two rows worth tracing. The three "new york" rules share one key after lower-casing but have
  // the targets nyc and big apple, so a single conflict covers 0, 1 and 2, and rule 2 is not also
  // reported as shadowed by rule 0. In "c -> a; b -> c; a -> b" the chain visits rules 0, 2, 1 and
  // returns to 0, yet the indices are expected in ascending order.
  const Case cases[] = {
      {"", true, {}},
      {"a -> b; c => d; e ~> f; b -> c", true, {}},
      // Per-rule checks.
      {"the -> a",
       true,
       {"E EMPTY_MATCH_TERMS [0] rule 0 analyzes to no match terms and can never trigger"}},
      {"a ~> the",
       true,
       {"E EMPTY_REWRITE_TERMS [0] rule 0 analyzes to no rewrite terms and would produce no "
        "output"}},
      {"x => y; the => The",
       true,
       {"E EMPTY_MATCH_TERMS [1] rule 1 analyzes to no match terms and can never trigger",
        "E EMPTY_REWRITE_TERMS [1] rule 1 analyzes to no rewrite terms and would produce no "
        "output"}},
      {"The A -> a",
       true,
       {"W NO_OP_CANONICAL_RULE [0] rule 0 is a no-op after analysis and has no effect"}},
      {"The A => a", false, {}},
      {"The A ~> a",
       true,
       {"W SHADOWED_ALTERNATIVE_RULE [0] rule 0 rewrites to the same analyzed terms and is "
        "suppressed by deduplication"}},
      // Canonical groups; rule numbers count the rules with errors too.
      {"the -> x; a -> b; A -> B",
       true,
       {"E EMPTY_MATCH_TERMS [0] rule 0 analyzes to no match terms and can never trigger",
        "W SHADOWED_CANONICAL_RULE [1,2] rule 2 is shadowed by earlier canonical rule 1"}},
      {"a -> b; a -> b; the a -> b",
       true,
       {"W SHADOWED_CANONICAL_RULE [0,1] rule 1 is shadowed by earlier canonical rule 0",
        "W SHADOWED_CANONICAL_RULE [0,2] rule 2 is shadowed by earlier canonical rule 0"}},
      {"New York -> nyc; new york -> big apple; NEW YORK -> nyc",
       true,
       {"E CONFLICTING_CANONICAL_TARGET [0,1,2] canonical rewrites 0, 1, 2 share analyzed match "
        "terms 'new york' but rewrite to different analyzed targets"}},
      // Cycles.
      {"a -> b; b -> a", true, {"E CANONICAL_CYCLE [0,1] canonical rewrites 0, 1 form a cycle"}},
      {"c -> a; b -> c; a -> b",
       true,
       {"E CANONICAL_CYCLE [0,1,2] canonical rewrites 0, 1, 2 form a cycle"}},
      {"a -> b; b -> c", true, {}},
      {"d -> a; a -> b; b -> a",
       true,
       {"E CANONICAL_CYCLE [1,2] canonical rewrites 1, 2 form a cycle"}},
      {"a b -> c; c -> a b; a -> c",
       true,
       {"E CANONICAL_CYCLE [0,1] canonical rewrites 0, 1 form a cycle"}},
      // A conflicting key ends a chain; a no-op rule is no link.
      {"a -> b; a -> c; b -> a",
       true,
       {"E CONFLICTING_CANONICAL_TARGET [0,1] canonical rewrites 0, 1 share analyzed match terms "
        "'a' but rewrite to different analyzed targets"}},
      {"b -> b; a -> b",
       true,
       {"W NO_OP_CANONICAL_RULE [0] rule 0 is a no-op after analysis and has no effect"}},
      {"a -> a; a -> b; b -> a",
       true,
       {"W NO_OP_CANONICAL_RULE [0] rule 0 is a no-op after analysis and has no effect",
        "E CANONICAL_CYCLE [1,2] canonical rewrites 1, 2 form a cycle"}},
      // Canonical and alternative rules do not interact.
      {"x -> y; x => y; y => x", true, {}},
      // Alternatives.
      {"x => y; X => the Y",
       false,
       {"W DUPLICATE_ALTERNATIVE_RULE [0,1] alternative rewrites 0, 1 are exact analyzed "
        "duplicates"}},
      {"x ~> y; X ~> the Y",
       true,
       {"W DUPLICATE_ALTERNATIVE_RULE [0,1] alternative rewrites 0, 1 are exact analyzed "
        "duplicates"}},
      {"x => y; x ~> y", false, {}},
      {"x => y; x ~> y",
       true,
       {"W SHADOWED_ALTERNATIVE_RULE [0,1] alternative rewrites 0, 1 collapse to one analyzed "
        "alternative when deduplication is enabled"}},
      {"x => y; x ~> y; x => y",
       true,
       {"W DUPLICATE_ALTERNATIVE_RULE [0,2] alternative rewrites 0, 2 are exact analyzed "
        "duplicates",
        "W SHADOWED_ALTERNATIVE_RULE [0,1,2] alternative rewrites 0, 1, 2 collapse to one "
        "analyzed alternative when deduplication is enabled"}},
      {"x ~> x; x => x",
       true,
       {"W SHADOWED_ALTERNATIVE_RULE [0] rule 0 rewrites to the same analyzed terms and is "
        "suppressed by deduplication",
        "W SHADOWED_ALTERNATIVE_RULE [1] rule 1 rewrites to the same analyzed terms and is "
        "suppressed by deduplication",
        "W SHADOWED_ALTERNATIVE_RULE [0,1] alternative rewrites 0, 1 collapse to one analyzed "
        "alternative when deduplication is enabled"}},
      {"x ~> x; x => x", false, {}},
      // Term lists compare as lists, not as joined text.
      {"a b => c; a => b c; ab => c", true, {}},
  };
  for (const Case& c : cases) {
    // The flag is part of the trace because the same rule text can occur with both settings, as "x
    // => y; x ~> y" does.
    SCOPED_TRACE(std::string(c.rules) + (c.deduplicate ? " (deduplicate)" : ""));
    EXPECT_EQ(validate(c.rules, c.deduplicate), c.expected);
  }
}

// Issues come out check by check, not by rule number. Rule 0 rewrites to itself, yet its warning
// is fifth, after the lines for rule 1, rule 9, rules 7 and 8 and the cycle of 2 and 3.
TEST(RewriteValidatorTest, OrdersIssuesByCheck) {
  const std::string text =
      "q => Q; the -> x; a -> b; b -> a; m => n; m => n; m ~> n; c -> d; C -> D; x -> x";
  EXPECT_EQ(validate(text),
            (std::vector<std::string>{
                "E EMPTY_MATCH_TERMS [1] rule 1 analyzes to no match terms and can never trigger",
                "W NO_OP_CANONICAL_RULE [9] rule 9 is a no-op after analysis and has no effect",
                "W SHADOWED_CANONICAL_RULE [7,8] rule 8 is shadowed by earlier canonical rule 7",
                "E CANONICAL_CYCLE [2,3] canonical rewrites 2, 3 form a cycle",
                "W SHADOWED_ALTERNATIVE_RULE [0] rule 0 rewrites to the same analyzed terms and "
                "is suppressed by deduplication",
                "W DUPLICATE_ALTERNATIVE_RULE [4,5] alternative rewrites 4, 5 are exact analyzed "
                "duplicates",
                "W SHADOWED_ALTERNATIVE_RULE [4,5,6] alternative rewrites 4, 5, 6 collapse to one "
                "analyzed alternative when deduplication is enabled",
            }));
  // Without deduplication exactly the deduplication warnings disappear.
  std::vector<std::string> expected = validate(text);
  // The higher index goes first, since erasing 4 first would move this entry to 5. Entries 6 and 4
  // are the two SHADOWED_ALTERNATIVE_RULE lines; the exact duplicate at 5 does not depend on the
  // flag and stays.
  expected.erase(expected.begin() + 6);
  expected.erase(expected.begin() + 4);
  EXPECT_EQ(validate(text, false), expected);
}

TEST(RewriteValidatorTest, ReportsEveryGroupAndCycle) {
  // Groups of one check come in hash-map order, so compare them unordered.
  std::vector<std::string> issues = validate(
      "a -> b; b -> a; c -> d; d -> e; e -> c; p -> q; p -> r; p -> q; s -> t; s -> t; "
      "u => v; u => v; w ~> z; w ~> z; w => z");
  // The expected list must be in the same text order: E lines before W lines, then by code name,
  // then by the characters of the indices.
  std::sort(issues.begin(), issues.end());
  EXPECT_EQ(issues,
            (std::vector<std::string>{
                "E CANONICAL_CYCLE [0,1] canonical rewrites 0, 1 form a cycle",
                "E CANONICAL_CYCLE [2,3,4] canonical rewrites 2, 3, 4 form a cycle",
                "E CONFLICTING_CANONICAL_TARGET [5,6,7] canonical rewrites 5, 6, 7 share "
                "analyzed match terms 'p' but rewrite to different analyzed targets",
                "W DUPLICATE_ALTERNATIVE_RULE [10,11] alternative rewrites 10, 11 are exact "
                "analyzed duplicates",
                "W DUPLICATE_ALTERNATIVE_RULE [12,13] alternative rewrites 12, 13 are exact "
                "analyzed duplicates",
                "W SHADOWED_ALTERNATIVE_RULE [12,13,14] alternative rewrites 12, 13, 14 collapse "
                "to one analyzed alternative when deduplication is enabled",
                "W SHADOWED_CANONICAL_RULE [8,9] rule 9 is shadowed by earlier canonical rule 8",
            }));
}

// Rules with errors are kept too, so rewrites[i] always belongs to input rule i. Here "the => x"
// can never trigger but still holds slot 1.
TEST(RewriteValidatorTest, KeepsEveryRuleWithItsTerms) {
  const std::vector<RewriteDefinition> input = rules("The Cat -> feline; the => x; a ~> B C");
  const RewriteValidationResult result = validator.validate(input);
  // ASSERT rather than EXPECT, because the code below indexes the rewrites and must not run on a
  // shorter list.
  ASSERT_EQ(result.rewrites.size(), 3u);
  for (std::size_t i = 0; i < input.size(); ++i) {
    EXPECT_EQ(result.rewrites[i].rule_index, i);
    // The stored definition has to equal the parsed rule, untouched by analysis; the analyzed
    // terms are held beside it.
    EXPECT_EQ(result.rewrites[i].definition.match, input[i].match);
    EXPECT_EQ(result.rewrites[i].definition.rewrite, input[i].rewrite);
    EXPECT_EQ(result.rewrites[i].definition.kind, input[i].kind);
  }
  EXPECT_EQ(result.rewrites[0].analyzed_match_terms, (std::vector<std::string>{"cat"}));
  EXPECT_EQ(result.rewrites[0].analyzed_rewrite_terms, (std::vector<std::string>{"feline"}));
  // The empty match side does not stop the analysis of the other side, which still yields "x".
  EXPECT_TRUE(result.rewrites[1].analyzed_match_terms.empty());
  EXPECT_EQ(result.rewrites[1].analyzed_rewrite_terms, (std::vector<std::string>{"x"}));
  // One entry for each term, not the joined text "b c". Term lists are compared as lists, which
  // keeps "a b" and "ab" apart.
  EXPECT_EQ(result.rewrites[2].analyzed_rewrite_terms, (std::vector<std::string>{"b", "c"}));
}

// The overload that takes a bare rule list must behave like options with deduplication on.
TEST(RewriteValidatorTest, ValidatesListsWithDeduplication) {
  const std::vector<RewriteDefinition> input = rules("x => x; x ~> x; a -> b; b -> a; the -> c");
  EXPECT_EQ(dump(validator.validate(input)),
            dump(validator.validate(QueryAnalysisOptions{input, true})));
  // Shows that the comparison above can fail at all: "x => x" and "x ~> x" are reported only with
  // deduplication, so the two settings differ on this input.
  EXPECT_NE(dump(validator.validate(input)),
            dump(validator.validate(QueryAnalysisOptions{input, false})));
}

// The two flags are independent. "a -> A" is a no-op once lower-cased and sets only the warning
// flag, "the -> a" has no match terms and sets only the error flag, and both rules together set
// both.
TEST(RewriteValidatorTest, SummarisesSeverities) {
  struct Case {
    std::string_view rules;
    bool has_errors;
    bool has_warnings;
  };
  const Case cases[] = {
      {"", false, false},        {"a -> b", false, false},         {"a -> A", false, true},
      {"the -> a", true, false}, {"a -> A; the -> a", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    const RewriteValidationResult result = validator.validate(rules(c.rules));
    EXPECT_EQ(result.has_errors(), c.has_errors);
    EXPECT_EQ(result.has_warnings(), c.has_warnings);
  }
}

TEST(RewriteValidatorTest, PropagatesAnalyzerErrors) {
  // Compares addresses, so a validator that kept a copy of the analyzer would fail.
  EXPECT_EQ(&validator.analyzer(), &analyzer);
  // The first rule is valid and the second fails in analysis. The exception has to leave
  // validate() instead of being turned into an issue or a partial result.
  EXPECT_THROW(validator.validate(rules("a -> b; x => boom")), std::runtime_error);
}

// Pins the defaults of a fresh issue and the numbers behind the enums, so that changing a default
// or renumbering one of these enumerators shows up here.
TEST(RewriteValidatorTest, IssueDefaultsAndCodeValues) {
  const RewriteValidationIssue issue;
  EXPECT_EQ(issue.severity, RewriteValidationSeverity::WARNING);
  EXPECT_EQ(issue.code, RewriteValidationCode::DUPLICATE_ALTERNATIVE_RULE);
  EXPECT_TRUE(issue.rule_indices.empty());
  EXPECT_TRUE(issue.message.empty());
  EXPECT_EQ(static_cast<int>(RewriteValidationSeverity::ERROR), 1);
  EXPECT_EQ(static_cast<int>(RewriteValidationCode::EMPTY_MATCH_TERMS), 0);
  EXPECT_EQ(static_cast<int>(RewriteValidationCode::SHADOWED_ALTERNATIVE_RULE), 7);
}

// Both sides of rule 0 reduce to the same terms, since stemming joins "Running dogs" with "run
// dog" and the stop word "the" drops out. Rule 1 consists of stop words only: its sides are equal
// too, but it must give the two empty-terms errors and no no-op warning.
TEST(RewriteValidatorTest, JudgesRulesByEnglishAnalysis) {
  const EnglishAnalyzer english;
  const RewriteValidator english_validator(english);
  EXPECT_EQ(dump(english_validator.validate(rules("Running dogs -> the run dog; and => of"))),
            (std::vector<std::string>{
                "W NO_OP_CANONICAL_RULE [0] rule 0 is a no-op after analysis and has no effect",
                "E EMPTY_MATCH_TERMS [1] rule 1 analyzes to no match terms and can never trigger",
                "E EMPTY_REWRITE_TERMS [1] rule 1 analyzes to no rewrite terms and would produce "
                "no output",
            }));
}

// a0 -> a1 -> ... -> a(n-1) -> last, with n rules.
std::vector<RewriteDefinition> canonical_chain(std::size_t n, const std::string& last) {
  std::vector<RewriteDefinition> chain;
  chain.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The last rule has no successor and takes `last` instead. With n = 1 the only rule is a0 ->
    // last; with n = 0 the list is empty and `last` goes unused.
    chain.push_back({"a" + std::to_string(i), i + 1 < n ? "a" + std::to_string(i + 1) : last,
                     RewriteKind::CANONICAL});
  }
  return chain;
}

// The length is the point: a cycle search that recursed once per rule would be likely to exhaust
// the stack, and one that walked the rest of the chain again from every rule would need quadratic
// time.
TEST(RewriteValidatorTest, FollowsLongCanonicalChains) {
  constexpr std::size_t kRules = 1'000'000;
  std::vector<RewriteDefinition> chain = canonical_chain(kRules, "end");
  // No rule matches "end", so the chain simply stops there and nothing is reported.
  EXPECT_TRUE(validator.validate(chain).issues.empty());

  // Pointing the last rule back at the first key closes the whole chain into one cycle.
  chain.back().rewrite = "a0";
  const RewriteValidationResult result = validator.validate(chain);
  // Has to be an ASSERT, because front() on an empty list is undefined.
  ASSERT_EQ(result.issues.size(), 1u);
  const RewriteValidationIssue& cycle = result.issues.front();
  EXPECT_EQ(cycle.code, RewriteValidationCode::CANONICAL_CYCLE);
  EXPECT_EQ(cycle.severity, RewriteValidationSeverity::ERROR);
  std::vector<std::size_t> all(kRules);
  std::iota(all.begin(), all.end(), std::size_t{0});
  EXPECT_EQ(cycle.rule_indices, all);
  // Only the two ends are compared, since the full message lists a million numbers. They also show
  // that the list is not shortened.
  EXPECT_TRUE(cycle.message.starts_with("canonical rewrites 0, 1, 2, "));
  EXPECT_TRUE(cycle.message.ends_with(", 999998, 999999 form a cycle"));
}

}  // namespace
}  // namespace lorvane::query
