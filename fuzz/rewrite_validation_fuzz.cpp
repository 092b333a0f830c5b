// Rules parsed from the fuzz input (inputs the rule language refuses are
// skipped), then validated with and without deduplication and applied by a
// query analyzer to queries cut from the input. Checks the validator's
// result against the rules and the analyzer it was given, and the query
// analyzer's clauses against the parser.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/query/rewrite_loader.hpp"
#include "lorvane/query/rewrite_validator.hpp"

namespace {

namespace fz = lorvane::fuzz;
using namespace lorvane::query;
using Terms = std::vector<std::string>;

// The expected severity of a code, kept apart from the validator so that check_validation can
// compare the two. The switch has no default: a code outside the listed ones falls through to the
// abort below.
RewriteValidationSeverity severity_of(RewriteValidationCode code) {
  switch (code) {
    case RewriteValidationCode::EMPTY_MATCH_TERMS:
    case RewriteValidationCode::EMPTY_REWRITE_TERMS:
    case RewriteValidationCode::CONFLICTING_CANONICAL_TARGET:
    case RewriteValidationCode::CANONICAL_CYCLE:
      return RewriteValidationSeverity::ERROR;
    case RewriteValidationCode::NO_OP_CANONICAL_RULE:
    case RewriteValidationCode::SHADOWED_CANONICAL_RULE:
    case RewriteValidationCode::DUPLICATE_ALTERNATIVE_RULE:
    case RewriteValidationCode::SHADOWED_ALTERNATIVE_RULE:
      return RewriteValidationSeverity::WARNING;
  }
  // A string literal is never null, so its negation is false and this check fails whenever it is
  // reached, printing the text as the failed condition.
  FUZZ_CHECK(!"unknown validation code");
  return RewriteValidationSeverity::ERROR;
}

// Counts only issues that list this one rule and no other: an issue listing rules 2 and 5 names
// neither here.
bool names_rule(const RewriteValidationResult& result, RewriteValidationCode code,
                std::size_t rule) {
  for (const RewriteValidationIssue& issue : result.issues) {
    if (issue.code == code && issue.rule_indices.size() == 1 && issue.rule_indices[0] == rule) {
      return true;
    }
  }
  return false;
}

// Looks at the code alone, whatever rules the issue lists, so one conflict or cycle anywhere makes
// run skip its last check.
bool has_code(const RewriteValidationResult& result, RewriteValidationCode code) {
  for (const RewriteValidationIssue& issue : result.issues) {
    if (issue.code == code) return true;
  }
  return false;
}

void check_validation(const lorvane::Analyzer& analyzer,
                      const std::vector<RewriteDefinition>& rules, bool deduplicate,
                      const RewriteValidationResult& result) {
  // Has to hold before the loop, which uses the indices of rules on result.rewrites.
  FUZZ_CHECK(result.rewrites.size() == rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const ValidatedRewrite& rewrite = result.rewrites[i];
    FUZZ_CHECK(rewrite.rule_index == i);
    FUZZ_CHECK(rewrite.definition.match == rules[i].match);
    FUZZ_CHECK(rewrite.definition.rewrite == rules[i].rewrite);
    FUZZ_CHECK(rewrite.definition.kind == rules[i].kind);
    FUZZ_CHECK(rewrite.analyzed_match_terms == analyzer.analyze_terms(rules[i].match));
    FUZZ_CHECK(rewrite.analyzed_rewrite_terms == analyzer.analyze_terms(rules[i].rewrite));
    // The per-rule checks name exactly the rules they are about.
    const bool empty_match = rewrite.analyzed_match_terms.empty();
    const bool empty_rewrite = rewrite.analyzed_rewrite_terms.empty();
    // Equality tests both directions: a missing issue fails, and so does one reported for a rule
    // that has match terms.
    FUZZ_CHECK(names_rule(result, RewriteValidationCode::EMPTY_MATCH_TERMS, i) == empty_match);
    FUZZ_CHECK(names_rule(result, RewriteValidationCode::EMPTY_REWRITE_TERMS, i) == empty_rewrite);
    // Two texts that both analyze to nothing have equal term lists, but they count as empty and
    // not as a no-op.
    const bool no_op = !empty_match && !empty_rewrite && rules[i].kind == RewriteKind::CANONICAL &&
                       rewrite.analyzed_match_terms == rewrite.analyzed_rewrite_terms;
    FUZZ_CHECK(names_rule(result, RewriteValidationCode::NO_OP_CANONICAL_RULE, i) == no_op);
  }

  bool errors = false;
  bool warnings = false;
  for (const RewriteValidationIssue& issue : result.issues) {
    FUZZ_CHECK(issue.severity == severity_of(issue.code));
    FUZZ_CHECK(!issue.rule_indices.empty());
    FUZZ_CHECK(!issue.message.empty());
    // With no rules no index can pass, and an empty index list has failed above, so a result for
    // zero rules must hold no issues.
    for (std::size_t index : issue.rule_indices) FUZZ_CHECK(index < rules.size());
    errors = errors || issue.severity == RewriteValidationSeverity::ERROR;
    warnings = warnings || issue.severity == RewriteValidationSeverity::WARNING;
    if (!deduplicate) FUZZ_CHECK(issue.code != RewriteValidationCode::SHADOWED_ALTERNATIVE_RULE);
  }
  FUZZ_CHECK(result.has_errors() == errors);
  FUZZ_CHECK(result.has_warnings() == warnings);
}

// Expects analysis to keep the parser's clauses one for one and in order, adding only terms and
// alternatives. A clause whose text yields no terms therefore stays in the result.
void check_query(const QueryAnalyzer& query_analyzer, const lorvane::Analyzer& analyzer,
                 bool deduplicate, std::string_view query) {
  const ParsedQuery parsed = query_analyzer.parse(query);
  const AnalyzedQuery analyzed = query_analyzer.analyze(query);
  FUZZ_CHECK(analyzed.text == query);
  FUZZ_CHECK(analyzed.clauses.size() == parsed.clauses.size());
  for (std::size_t i = 0; i < parsed.clauses.size(); ++i) {
    const AnalyzedClause& clause = analyzed.clauses[i];
    FUZZ_CHECK(clause.text == parsed.clauses[i].text);
    FUZZ_CHECK(clause.occur == parsed.clauses[i].occur);
    FUZZ_CHECK(clause.quoted == parsed.clauses[i].quoted);
    // The order matters: the clause text is analyzed first, and the canonical rewrites then work
    // on the resulting terms.
    FUZZ_CHECK(clause.terms ==
               query_analyzer.apply_canonical_rewrites(analyzer.analyze_terms(clause.text)));
    if (clause.terms.empty()) FUZZ_CHECK(clause.alternatives.empty());
    for (std::size_t a = 0; a < clause.alternatives.size(); ++a) {
      const AnalyzedAlternative& alternative = clause.alternatives[a];
      FUZZ_CHECK(!alternative.terms.empty());
      FUZZ_CHECK(alternative.kind == RewriteKind::EQUIVALENT ||
                 alternative.kind == RewriteKind::EXPANSION);
      if (deduplicate) {
        FUZZ_CHECK(alternative.terms != clause.terms);
        // Compares each pair once: for three alternatives (0,1), (0,2) and (1,2). The kind is left
        // out, so equal terms fail even when one is EQUIVALENT and the other EXPANSION.
        for (std::size_t b = 0; b < a; ++b) {
          FUZZ_CHECK(clause.alternatives[b].terms != alternative.terms);
        }
      }
    }
  }
  FUZZ_CHECK(query_analyzer.analyze(parsed) == analyzed);
}

// The validator and the query analyzer get the same options. Validation errors do not stop the
// run, so rules with conflicts or cycles are applied to queries too, and analysis has to return
// for them as well.
void run(const lorvane::Analyzer& analyzer, std::string_view input,
         const std::vector<RewriteDefinition>& rules, bool deduplicate) {
  const RewriteValidator validator(analyzer);
  QueryAnalysisOptions options;
  options.rewrites = rules;
  options.deduplicate_alternatives = deduplicate;
  const RewriteValidationResult result = validator.validate(options);
  check_validation(analyzer, rules, deduplicate, result);

  const QueryAnalyzer query_analyzer(analyzer, options);
  FUZZ_CHECK(query_analyzer.options().rewrites.size() == rules.size());
  // Queries: the input's lines, and every rule's texts on their own.
  std::vector<std::string> queries = fz::split_input(input, '\n', 8);
  // A line such as "a -> b" is a query that includes the arrow, so the texts are also queried
  // alone. The caps keep a run to at most 8 + 2 * 16 = 40 queries.
  for (std::size_t i = 0; i < rules.size() && i < 16; ++i) {
    queries.push_back(rules[i].match);
    queries.push_back(rules[i].rewrite);
  }
  for (const std::string& query : queries)
    check_query(query_analyzer, analyzer, deduplicate, query);

  // Without conflicts and cycles every canonical chain ends, so rewriting a
  // canonical form again changes nothing.
  if (!has_code(result, RewriteValidationCode::CONFLICTING_CANONICAL_TARGET) &&
      !has_code(result, RewriteValidationCode::CANONICAL_CYCLE)) {
    for (const ValidatedRewrite& rewrite : result.rewrites) {
      for (const Terms* terms : {&rewrite.analyzed_match_terms, &rewrite.analyzed_rewrite_terms}) {
        const Terms canonical = query_analyzer.apply_canonical_rewrites(*terms);
        // With terms x -> y and y -> z, stopping at y for x would fail here, because the second
        // call would give z.
        FUZZ_CHECK(query_analyzer.apply_canonical_rewrites(canonical) == canonical);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first call and reused for every later input.
  static const lorvane::EnglishAnalyzer analyzer;
  const std::string_view input = fz::as_text(data, size);
  std::vector<RewriteDefinition> rules;
  try {
    // Only std::invalid_argument means a refused input; any other exception leaves the target and
    // ends the process.
    rules = RewriteLoader().parse(input);
  } catch (const std::invalid_argument&) {
    return 0;  // the loader's own fuzz target checks its errors
  }
  // Both modes see the same rules, and each run builds its own validator and query analyzer.
  run(analyzer, input, rules, true);
  run(analyzer, input, rules, false);
  return 0;
}
