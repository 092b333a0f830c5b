/*
 * Tests how QueryAnalyzer turns query clauses into term lists and applies rewrite rules to them.
 * Each clause is analyzed, its whole term list is replaced through canonical rules until none
 * fires or a limit is reached, and the rules matching the final list then add alternatives. A tiny
 * analyzer keeps expected values readable, and results are mostly compared as short text dumps.
 * Hand-written cases fix the rules one at a time; after them a reference that scans the rule list
 * in order is compared with the real analyzer on random input and on cycles. Two closing tests use
 * the English analyzer.
 */
#include "lorvane/query/query_analyzer.hpp"

#include <gtest/gtest.h>

#include <algorithm>  // std::min
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/detail/prepared_rewrite.hpp"

namespace lorvane::query {
namespace {

using Terms = std::vector<std::string>;
constexpr RewriteKind CANON = RewriteKind::CANONICAL;
constexpr RewriteKind EQ = RewriteKind::EQUIVALENT;
constexpr RewriteKind EX = RewriteKind::EXPANSION;

// Splits on spaces, lower-cases ASCII letters and drops "the".
class TestAnalyzer : public Analyzer {
 public:
  // Offsets are byte positions in the input, and case is kept here because lower-casing belongs to
  // the filter stage. Runs of spaces produce no empty tokens.
  std::vector<Token> create_tokens(std::string_view text) const override {
    std::vector<Token> tokens;
    std::size_t p = 0;
    while (p < text.size()) {
      if (text[p] == ' ') {
        ++p;
        continue;
      }
      // find returns npos when no space follows the last word; min turns that into the end of the
      // text.
      const std::size_t end = std::min(text.find(' ', p), text.size());
      Token token;
      token.text = std::string(text.substr(p, end - p));
      token.start_offset = p;
      token.end_offset = end;
      tokens.push_back(token);
      p = end;
    }
    return tokens;
  }
  void apply_token_filters(std::vector<Token>& tokens) const override {
    std::vector<Token> kept;
    for (Token& token : tokens) {
      // Lower-casing has to come before the comparison, or "The" would get past the stop word
      // check.
      token.text = lower(token.text);
      if (token.text != "the") kept.push_back(token);
    }
    tokens = kept;
  }
  // Changes case alone: "the" stays in the text, unlike in the token filter above.
  std::string normalize_text(std::string_view text) const override { return lower(text); }

 private:
  static std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
};

// The analyzer is static because QueryAnalyzer refers to the object it is given, so that object
// has to outlive every query analyzer made from it.
const TestAnalyzer& test_analyzer() {
  static const TestAnalyzer analyzer;
  return analyzer;
}

// An analyzer passed as the third argument must outlive the returned object. The default for dedup
// matches the default in QueryAnalysisOptions.
QueryAnalyzer make_query_analyzer(std::vector<RewriteDefinition> rules, bool dedup = true,
                                  const Analyzer& analyzer = test_analyzer()) {
  QueryAnalysisOptions options;
  options.rewrites = std::move(rules);
  options.deduplicate_alternatives = dedup;
  return QueryAnalyzer(analyzer, std::move(options));
}

// An empty list gives an empty string, which is how a clause of stop words appears in the dumps:
// "x The y" becomes "x; ; y".
std::string join(const Terms& terms) {
  std::string out;
  for (const std::string& term : terms) out += (out.empty() ? "" : " ") + term;
  return out;
}

// "terms | EQ(a b) EX(c)": the clause's terms, then its alternatives.
std::string dump(const AnalyzedClause& clause) {
  std::string out = join(clause.terms);
  if (!clause.alternatives.empty()) out += " |";
  for (const AnalyzedAlternative& alternative : clause.alternatives) {
    out += alternative.kind == EQ ? " EQ(" : alternative.kind == EX ? " EX(" : " CANONICAL(";
    out += join(alternative.terms) + ")";
  }
  return out;
}

// Dumps of all clauses of analyze(query), separated by "; ".
std::string analyze_dump(const QueryAnalyzer& analyzer, std::string_view query) {
  std::string out;
  for (const AnalyzedClause& clause : analyzer.analyze(query).clauses) {
    // The separator depends on out having text already, so an empty first clause leaves no trace
    // in the dump, while a later one shows as "; " with nothing after it.
    out += (out.empty() ? "" : "; ") + dump(clause);
  }
  return out;
}

// One rule set and query with two expected dumps, since removing duplicate alternatives may change
// the outcome.
struct RewriteCase {
  std::string name;
  std::vector<RewriteDefinition> rules;
  std::string query;
  std::string with_dedup;
  std::string without_dedup;
};

TEST(QueryAnalyzerTest, AppliesRulesToClauses) {
  // Each canonical replacement counts towards a limit equal to the number of usable rules, which
  // is what ends a cycle. With x -> y and y -> x the limit is 2, so x goes y, x and stops at x. An
  // unrelated usable rule raises it to 3 and x ends at y. A rule whose match or rewrite analyzes
  // to no terms, such as "the", does not raise it.
  const std::vector<RewriteCase> cases = {
      {"no rules", {}, "x The y", "x; ; y", "x; ; y"},
      {"canonical", {{"x", "y", CANON}}, "x z", "y; z", "y; z"},
      {"matching ignores case and stop words", {{"The X", "Y", CANON}}, "X", "y", "y"},
      {"whole list only",
       {{"x", "y", CANON}, {"x", "q", EQ}},
       "\"x z\" \"z x\"",
       "x z; z x",
       "x z; z x"},
      {"multi-term match fires on a phrase",
       {{"a b", "c", CANON}, {"c", "d e", EX}},
       "\"a the b\" a b",
       "c | EX(d e); a; b",
       "c | EX(d e); a; b"},
      {"earliest canonical wins", {{"x", "y", CANON}, {"x", "z", CANON}}, "x", "y", "y"},
      {"canonical to itself is passed over", {{"x", "x", CANON}, {"x", "z", CANON}}, "x", "z", "z"},
      {"canonical to itself never fires", {{"x", "the x", CANON}}, "x", "x", "x"},
      {"chains whatever the order", {{"y", "z", CANON}, {"x", "y", CANON}}, "x y", "z; z", "z; z"},
      {"alternatives use rewritten terms",
       {{"x", "y", CANON}, {"y", "z", EQ}, {"x", "w", EQ}},
       "x",
       "y | EQ(z)",
       "y | EQ(z)"},
      {"alternatives are not rewritten",
       {{"x", "y", EX}, {"y", "z", CANON}},
       "x",
       "x | EX(y)",
       "x | EX(y)"},
      {"rules are directional", {{"x", "y", EQ}}, "y", "y", "y"},
      {"alternatives in rule order",
       {{"x", "b", EX}, {"x", "a", EQ}, {"x", "c d", EX}},
       "x",
       "x | EX(b) EQ(a) EX(c d)",
       "x | EX(b) EQ(a) EX(c d)"},
      {"equal rewrites of both kinds",
       {{"x", "y", EQ}, {"x", "Y", EX}},
       "x",
       "x | EQ(y)",
       "x | EQ(y) EX(y)"},
      {"repeated rule", {{"x", "y", EX}, {"x", "y", EX}}, "x", "x | EX(y)", "x | EX(y) EX(y)"},
      {"alternative equal to the clause", {{"x", "x", EQ}}, "x", "x", "x | EQ(x)"},
      {"alternative equal to the rewritten clause",
       {{"x", "y", CANON}, {"y", "y", EX}, {"y", "z", EX}},
       "x",
       "y | EX(z)",
       "y | EX(y) EX(z)"},
      {"operators and phrases change nothing",
       {{"x", "y", CANON}, {"y", "z", EQ}},
       "-x +\"x\" \"the x\"",
       "y | EQ(z); y | EQ(z); y | EQ(z)",
       "y | EQ(z); y | EQ(z); y | EQ(z)"},
      {"unusable rules are skipped",
       {{"the", "y", CANON}, {"x", "the", CANON}, {"", "y", EQ}, {"x", "", EQ}, {"x", "z", EQ}},
       "x the",
       "x | EQ(z); ",
       "x | EQ(z); "},
      // Replacement limit: the number of usable rules of every kind.
      {"two-rule cycle", {{"x", "y", CANON}, {"y", "x", CANON}}, "x y", "x; y", "x; y"},
      {"two-rule cycle and an unrelated rule",
       {{"x", "y", CANON}, {"y", "x", CANON}, {"q", "r", EQ}},
       "x y",
       "y; x",
       "y; x"},
      {"unusable rules do not count",
       {{"x", "y", CANON}, {"y", "x", CANON}, {"the", "r", EQ}},
       "x",
       "x",
       "x"},
      {"self rewrite counts",
       {{"x", "x", CANON}, {"x", "y", CANON}, {"y", "x", CANON}},
       "x y",
       "y; x",
       "y; x"},
      {"three-rule cycle",
       {{"x", "y", CANON}, {"y", "z", CANON}, {"z", "x", CANON}},
       "x y z",
       "x; y; z",
       "x; y; z"},
      {"three-rule cycle and one more rule",
       {{"x", "y", CANON}, {"y", "z", CANON}, {"z", "x", CANON}, {"z", "w", EX}},
       "x y z",
       "y; z | EX(w); x",
       "y; z | EX(w); x"},
      {"tail into a cycle",
       {{"a", "x", CANON}, {"x", "y", CANON}, {"y", "x", CANON}, {"q", "r", EQ}},
       "a",
       "y",
       "y"},
      {"limit of one", {{"x", "y", CANON}}, "x", "y", "y"},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings run on the same rules, so a case also shows that deduplication leaves the
    // clause terms alone.
    EXPECT_EQ(analyze_dump(make_query_analyzer(c.rules, true), c.query), c.with_dedup);
    EXPECT_EQ(analyze_dump(make_query_analyzer(c.rules, false), c.query), c.without_dedup);
  }
}

TEST(QueryAnalyzerTest, CopiesClauseFieldsAndText) {
  const QueryAnalyzer analyzer = make_query_analyzer({{"x", "y", CANON}});
  const AnalyzedQuery result = analyzer.analyze("  -x +\"The  \" z ");
  EXPECT_EQ(result.text, "  -x +\"The  \" z ");
  ASSERT_EQ(result.clauses.size(), 3u);
  // The clause text stays as written while the terms show the rewrite: "x" is kept next to the
  // term "y". In the next clause "The  " keeps its two spaces although it analyzes to no terms.
  EXPECT_EQ(result.clauses[0], (AnalyzedClause{ClauseOccur::MUST_NOT, "x", false, {"y"}, {}}));
  EXPECT_EQ(result.clauses[1], (AnalyzedClause{ClauseOccur::MUST, "The  ", true, {}, {}}));
  EXPECT_EQ(result.clauses[2], (AnalyzedClause{ClauseOccur::SHOULD, "z", false, {"z"}, {}}));

  EXPECT_EQ(analyzer.analyze(""), AnalyzedQuery{});
}

TEST(QueryAnalyzerTest, AnalyzesParsedQueriesFromAnywhere) {
  const QueryAnalyzer analyzer = make_query_analyzer({{"x", "y", EQ}, {"a b", "c", CANON}});
  // The inputs include a stray closing quote and a quote that is never closed, so both overloads
  // must also agree on malformed queries.
  for (const char* query : {"x -\"A the B\" +x\"", "", "\"x"}) {
    EXPECT_EQ(analyzer.analyze(query), analyzer.analyze(analyzer.parse(query))) << query;
    EXPECT_EQ(analyzer.parse(query), QueryParser().parse(query)) << query;
  }
  // Built by hand: text that the parser would have split, empty texts.
  ParsedQuery query;
  // The text has nothing to do with the clauses, which shows that analyze works from the clauses
  // and does not parse the text again.
  query.text = "anything";
  // A parser would split the unquoted "A b" in two. Taken as one clause it yields the list a, b
  // and so matches the rule for "a b".
  query.clauses = {{ClauseOccur::MUST, "A b", false}, {ClauseOccur::SHOULD, "", true}};
  const AnalyzedQuery result = analyzer.analyze(query);
  EXPECT_EQ(result.text, "anything");
  ASSERT_EQ(result.clauses.size(), 2u);
  EXPECT_EQ(result.clauses[0], (AnalyzedClause{ClauseOccur::MUST, "A b", false, {"c"}, {}}));
  EXPECT_EQ(result.clauses[1], (AnalyzedClause{ClauseOccur::SHOULD, "", true, {}, {}}));
}

TEST(QueryAnalyzerTest, OptionsKeepEveryRule) {
  const std::vector<RewriteDefinition> rules = {
      {"the", "x", CANON}, {"x", "y", EX}, {"x", "The", EQ}};
  const QueryAnalyzer analyzer = make_query_analyzer(rules, false);
  // Two of these rules contain "the" and can never fire, but options() still returns all three as
  // they were given.
  ASSERT_EQ(analyzer.options().rewrites.size(), 3u);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(analyzer.options().rewrites[i].match, rules[i].match);
    EXPECT_EQ(analyzer.options().rewrites[i].rewrite, rules[i].rewrite);
    EXPECT_EQ(analyzer.options().rewrites[i].kind, rules[i].kind);
  }
  EXPECT_FALSE(analyzer.options().deduplicate_alternatives);

  const QueryAnalysisOptions defaults;
  EXPECT_TRUE(defaults.rewrites.empty());
  EXPECT_TRUE(defaults.deduplicate_alternatives);
  EXPECT_EQ(RewriteDefinition{}.kind, EQ);
}

TEST(QueryAnalyzerTest, ApplyCanonicalRewritesOnTermLists) {
  const QueryAnalyzer analyzer =
      make_query_analyzer({{"a b", "c", CANON}, {"c", "d e", CANON}, {"d e", "c", EQ}});
  // Two replacements chain here: a b becomes c, and c becomes d e. The rule from "d e" back to "c"
  // is EQUIVALENT, so it takes no part and the path ends.
  EXPECT_EQ(analyzer.apply_canonical_rewrites({"a", "b"}), (Terms{"d", "e"}));
  EXPECT_EQ(analyzer.apply_canonical_rewrites({"a"}), (Terms{"a"}));
  // A rule has to match the whole list; a leading "a", "b" inside a longer list does not count.
  EXPECT_EQ(analyzer.apply_canonical_rewrites({"a", "b", "c"}), (Terms{"a", "b", "c"}));
  EXPECT_EQ(analyzer.apply_canonical_rewrites({}), Terms{});
  // Terms are compared byte for byte: no analysis happens here.
  EXPECT_EQ(analyzer.apply_canonical_rewrites({"C"}), (Terms{"C"}));
}

TEST(QueryAnalyzerTest, AppendRewriteAlternativesKeepsExistingOnes) {
  const std::vector<RewriteDefinition> rules = {{"x", "y", EQ}, {"x", "z", EX}, {"x", "w", CANON}};
  AnalyzedClause clause;
  clause.terms = {"x"};
  // "z" is already present as EQUIVALENT while the rule offers it as EXPANSION. Deduplication
  // compares terms and ignores the kind, so the existing entry stays and the rule adds nothing.
  clause.alternatives = {{{"z"}, EQ}};

  AnalyzedClause deduplicated = clause;
  make_query_analyzer(rules, true).append_rewrite_alternatives(deduplicated);
  EXPECT_EQ(dump(deduplicated), "x | EQ(z) EQ(y)");

  AnalyzedClause all = clause;
  make_query_analyzer(rules, false).append_rewrite_alternatives(all);
  EXPECT_EQ(dump(all), "x | EQ(z) EQ(y) EX(z)");

  AnalyzedClause empty;
  // A clause without terms matches no rule, and its existing alternatives are left as they are.
  empty.alternatives = {{{"q"}, EX}};
  make_query_analyzer(rules, false).append_rewrite_alternatives(empty);
  EXPECT_EQ(dump(empty), " | EX(q)");
}

TEST(QueryAnalyzerTest, TermsKey) {
  using detail::terms_key;
  EXPECT_EQ(terms_key({}), "");
  // The separator stands before each term rather than between terms, so a list holding one empty
  // term differs from an empty list.
  EXPECT_EQ(terms_key({""}), "\x1F");
  // The literal is split because a and b are hex digits and would otherwise be read as part of the
  // \x escape.
  EXPECT_EQ(terms_key({"ab"}),
            "\x1F"
            "ab");
  EXPECT_EQ(terms_key({"a", "b"}),
            "\x1F"
            "a\x1F"
            "b");
  EXPECT_NE(terms_key({"a", "b"}), terms_key({"ab"}));
}

TEST(QueryAnalyzerTest, PrepareRewriteAnalysesWholeTexts) {
  // Rule texts go to the analyzer whole and not through the query parser, so + and the quote are
  // ordinary characters and stay in the terms. The rewrite "the" gives an empty list, which is
  // still returned here.
  const RewriteDefinition definition{"The +A  \"b", "the", CANON};
  const detail::PreparedRewrite prepared = detail::prepare_rewrite(test_analyzer(), definition, 7);
  EXPECT_EQ(prepared.rule_index, 7u);
  EXPECT_EQ(prepared.definition.match, definition.match);
  EXPECT_EQ(prepared.definition.rewrite, definition.rewrite);
  EXPECT_EQ(prepared.definition.kind, CANON);
  EXPECT_EQ(prepared.analyzed_match_terms, (Terms{"+a", "\"b"}));
  EXPECT_EQ(prepared.analyzed_rewrite_terms, Terms{});
}

// ---------------------------------------------------------------------------
// The rules applied by a plain scan of the rule list, as a reference for the
// indexed lookup.

struct ReferenceRule {
  Terms match;
  Terms rewrite;
  RewriteKind kind;
};

// Restates the rewrite rules as simply as possible, with no index, so that it can be checked by
// reading. It keeps a reference to the analyzer, which must outlive it, but holds its own analyzed
// copy of the rules.
class ReferenceQueryAnalyzer {
 public:
  ReferenceQueryAnalyzer(const Analyzer& analyzer, const std::vector<RewriteDefinition>& rules,
                         bool dedup)
      : analyzer_(analyzer), dedup_(dedup) {
    for (const RewriteDefinition& rule : rules) {
      Terms match = analyzer.analyze_terms(rule.match);
      Terms rewrite = analyzer.analyze_terms(rule.rewrite);
      // Dropping unusable rules at this point matters for more than matching: the size of table_
      // is also the replacement limit in canonical().
      if (!match.empty() && !rewrite.empty()) table_.push_back({match, rewrite, rule.kind});
    }
  }

  Terms canonical(const Terms& terms) const {
    Terms working = terms;
    if (working.empty()) return working;
    std::size_t count = 0;
    for (;;) {
      const ReferenceRule* found = nullptr;
      for (const ReferenceRule& rule : table_) {
        // A rule that would give back the same list is passed over, so a later one can still fire:
        // with x -> x before x -> z, x becomes z.
        if (rule.kind == CANON && rule.match == working && rule.rewrite != working) {
          found = &rule;
          // The first match in table order wins, which makes the order of the rules part of the
          // result.
          break;
        }
      }
      if (found == nullptr) return working;
      working = found->rewrite;
      // This bounds the loop when rules form a cycle. A replacement needs at least one rule, so
      // the count cannot step past the table size without meeting it.
      if (++count == table_.size()) return working;
    }
  }

  void alternatives(AnalyzedClause& clause) const {
    if (clause.terms.empty()) return;
    for (const ReferenceRule& rule : table_) {
      if (rule.kind == CANON || rule.match != clause.terms) continue;
      if (dedup_) {
        if (rule.rewrite == clause.terms) continue;
        bool seen = false;
        // The scan covers alternatives the clause came with as well as those added earlier in this
        // loop, so a repeated rule is caught too.
        for (const AnalyzedAlternative& alternative : clause.alternatives)
          seen |= alternative.terms == rule.rewrite;
        if (seen) continue;
      }
      clause.alternatives.push_back({rule.rewrite, rule.kind});
    }
  }

  AnalyzedQuery analyze(const ParsedQuery& query) const {
    AnalyzedQuery result{query.text, {}};
    for (const ParsedClause& parsed : query.clauses) {
      AnalyzedClause clause{parsed.occur, parsed.text, parsed.quoted, {}, {}};
      // Canonical rewriting has to come first, because alternatives are looked up by the rewritten
      // terms.
      clause.terms = canonical(analyzer_.analyze_terms(parsed.text));
      alternatives(clause);
      result.clauses.push_back(clause);
    }
    return result;
  }

 private:
  const Analyzer& analyzer_;
  bool dedup_;
  // Kept in the order of the given rules; both lookups depend on that order.
  std::vector<ReferenceRule> table_;
};

// Everything is drawn from one generator, so adding, removing or reordering a draw changes all the
// cases that follow it.
class RandomRules {
 public:
  explicit RandomRules(unsigned seed) : random_(seed) {}

  // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap around at zero.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

  // One to three words of the vocabulary, sometimes with "The" mixed in or
  // changed case, so that distinct texts analyse to equal terms.
  std::string text(std::size_t vocabulary) {
    std::string out;
    // Seven texts in ten have a single word, the others two or three, which keeps matches between
    // rules and queries frequent.
    const std::size_t words = chance(0.7) ? 1 : 2 + below(2);
    for (std::size_t i = 0; i < words; ++i) {
      if (chance(0.1)) out += "The ";
      std::string word = "w" + std::to_string(below(vocabulary));
      if (chance(0.1)) word[0] = 'W';
      out += word + " ";
    }
    if (chance(0.03)) out = "the";  // unusable as match or rewrite
    return out;
  }

  RewriteKind kind(double canonical) {
    if (chance(canonical)) return CANON;
    return chance(0.5) ? EQ : EX;
  }

  std::vector<RewriteDefinition> rules(std::size_t count, std::size_t vocabulary,
                                       double canonical) {
    std::vector<RewriteDefinition> out;
    for (std::size_t i = 0; i < count; ++i) {
      if (!out.empty() && chance(0.1)) {
        // Copying an element of the vector into itself is allowed for push_back, even when the
        // storage has to grow.
        out.push_back(out[below(out.size())]);  // duplicate
        // Redrawing the kind may give two rules with equal terms but different kinds, a case that
        // deduplication has to handle.
        if (chance(0.5)) out.back().kind = kind(canonical);
        continue;
      }
      out.push_back({text(vocabulary), text(vocabulary), kind(canonical)});
    }
    return out;
  }

  // Mostly single words that chain w_i -> w_(i+1), occasionally jumping, so
  // that rewrite paths are long and end in cycles.
  std::vector<RewriteDefinition> chains(std::size_t vocabulary) {
    std::vector<RewriteDefinition> out;
    for (std::size_t i = 0; i < vocabulary; ++i) {
      // With a vocabulary of 10, w9 leads back to w0, so a path without jumps runs round the whole
      // ring until the limit stops it.
      const std::size_t to = chance(0.9) ? (i + 1) % vocabulary : below(vocabulary);
      out.push_back({"w" + std::to_string(i), "w" + std::to_string(to), CANON});
      if (chance(0.2))
        out.push_back({"w" + std::to_string(below(vocabulary)), text(vocabulary), kind(0.3)});
    }
    return out;
  }

  ParsedQuery query(std::size_t vocabulary) {
    ParsedQuery query;
    query.text = "q";
    const std::size_t clauses = below(4);
    for (std::size_t i = 0; i < clauses; ++i) {
      query.clauses.push_back({static_cast<ClauseOccur>(below(3)), text(vocabulary), chance(0.5)});
    }
    return query;
  }

  std::vector<AnalyzedAlternative> existing_alternatives(std::size_t vocabulary) {
    // Half of the lists are empty, about a third have 0 to 2 entries, and the rest have 17 to 26,
    // so short and long lists are both compared.
    std::vector<AnalyzedAlternative> out(chance(0.5) ? 0 : chance(0.7) ? below(3) : 17 + below(10));
    for (AnalyzedAlternative& alternative : out) {
      alternative.terms = test_analyzer().analyze_terms(text(vocabulary));
      // A probability of zero rules out CANONICAL, leaving the two kinds that rules can add as
      // alternatives.
      alternative.kind = kind(0.0);
    }
    return out;
  }

 private:
  std::mt19937 random_;
};

TEST(QueryAnalyzerTest, MatchesAPlainScanOfTheRules) {
  // The fixed seed makes the sequence repeatable with the same standard library, so the iteration
  // number in the trace is enough to find a failing case again.
  RandomRules random(20240611);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    const bool dedup = random.chance(0.5);
    std::size_t vocabulary;
    std::vector<RewriteDefinition> rules;
    switch (random.below(3)) {
      case 0:  // small rule sets over a few words
        vocabulary = 2 + random.below(4);
        rules = random.rules(random.below(14), vocabulary, 0.4);
        break;
      case 1:  // many rules per match list
        // Just w0 and w1 for 20 to 59 rules, so many rules share one match list and their order
        // and duplicates matter.
        vocabulary = 2;
        rules = random.rules(20 + random.below(40), vocabulary, 0.2);
        break;
      default:  // long canonical paths
        vocabulary = 10 + random.below(40);
        rules = random.chains(vocabulary);
        break;
    }
    const QueryAnalyzer analyzer = make_query_analyzer(rules, dedup);
    const ReferenceQueryAnalyzer reference(test_analyzer(), rules, dedup);

    const ParsedQuery query = random.query(vocabulary);
    ASSERT_EQ(analyzer.analyze(query), reference.analyze(query));

    for (const ParsedClause& parsed : query.clauses) {
      AnalyzedClause clause;
      // These are the terms before any canonical rewrite, so the two steps are checked separately
      // here, also on lists that analyze() would have replaced first.
      clause.terms = test_analyzer().analyze_terms(parsed.text);
      ASSERT_EQ(analyzer.apply_canonical_rewrites(clause.terms), reference.canonical(clause.terms));
      clause.alternatives = random.existing_alternatives(vocabulary);
      // The copy has to be taken before either call, as both change the clause they are given.
      AnalyzedClause expected = clause;
      reference.alternatives(expected);
      analyzer.append_rewrite_alternatives(clause);
      ASSERT_EQ(clause, expected);
    }
  }
}

// A path that runs into a cycle stops where the replacement limit falls: the
// limit (the table size) is varied with unrelated entries so that it lands on
// every member of the cycle, from starts on the cycle, on the tail and on a
// branch joining the tail.
TEST(QueryAnalyzerTest, CanonicalPathsIntoCyclesStopAtTheReplacementLimit) {
  // t0 -> t1 -> c0 -> c1 -> c2 -> c0, and b0 -> t1.
  const std::vector<RewriteDefinition> path = {{"t0", "t1", CANON}, {"t1", "c0", CANON},
                                               {"c0", "c1", CANON}, {"c1", "c2", CANON},
                                               {"c2", "c0", CANON}, {"b0", "t1", CANON}};
  // The table grows from 6 to 9 entries while the cycle has 3 members, so the stopping point moves
  // once round it: t0 ends at c1, c2, c0 and c1 again.
  for (std::size_t padding = 0; padding < 4; ++padding) {
    std::vector<RewriteDefinition> rules;
    // These rules are EQUIVALENT and replace nothing on a canonical path, but they are usable and
    // so raise the limit by one each.
    for (std::size_t k = 0; k < padding; ++k) rules.push_back({"p" + std::to_string(k), "q", EQ});
    rules.insert(rules.end(), path.begin(), path.end());
    const QueryAnalyzer analyzer = make_query_analyzer(rules);
    const ReferenceQueryAnalyzer reference(test_analyzer(), rules, true);
    for (const char* start : {"t0", "t1", "c0", "c1", "c2", "b0", "p0", "x"}) {
      SCOPED_TRACE(std::string(start) + " with " + std::to_string(padding) + " more entries");
      const Terms expected = reference.canonical({start});
      EXPECT_EQ(analyzer.apply_canonical_rewrites({start}), expected);
    }
  }
  // Spot checks of the reference itself: six entries, so t0 is replaced six
  // times (t1 c0 c1 c2 c0 c1); with one more entry seven times.
  EXPECT_EQ(ReferenceQueryAnalyzer(test_analyzer(), path, true).canonical({"t0"}), Terms{"c1"});
  std::vector<RewriteDefinition> longer = path;
  longer.push_back({"p", "q", EQ});
  EXPECT_EQ(make_query_analyzer(longer).apply_canonical_rewrites({"t0"}), Terms{"c2"});
}

// ---------------------------------------------------------------------------
// With the English analyzer.

TEST(QueryAnalyzerTest, EnglishAnalyzerEndToEnd) {
  const EnglishAnalyzer english;
  // Rules pass through the same analyzer as queries, so "running shoes" is stored as run, shoe and
  // matches "the Running Shoe". The rule for "The" has no match terms left and cannot fire.
  const QueryAnalyzer analyzer = make_query_analyzer(
      {{"colours", "color", CANON}, {"running shoes", "sneakers", EQ}, {"The", "stop", CANON}},
      true, english);
  EXPECT_EQ(analyze_dump(analyzer, "Running"), "run");
  EXPECT_EQ(analyze_dump(analyzer, "-Colour +\"the Running Shoe\" shoes"),
            "color; run shoe | EQ(sneaker); shoe");
  EXPECT_EQ(analyze_dump(analyzer, "the"), "");
}

TEST(QueryAnalyzerTest, KnowsItsAnalyzer) {
  const EnglishAnalyzer analyzer;
  const QueryAnalyzer query_analyzer(analyzer, QueryAnalysisOptions{});
  // Comparing addresses shows that the analyzer is referred to and not copied.
  EXPECT_EQ(&query_analyzer.analyzer(), &analyzer);
}

}  // namespace
}  // namespace lorvane::query
