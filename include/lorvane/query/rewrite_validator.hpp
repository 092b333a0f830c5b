#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lorvane/analyzer.hpp"
#include "lorvane/query/rewrite.hpp"

namespace lorvane::query {

enum class RewriteValidationSeverity : std::int32_t {
  WARNING = 0,
  ERROR = 1,
};

// Every code always comes with the same severity, given after it.
enum class RewriteValidationCode : std::int32_t {
  EMPTY_MATCH_TERMS = 0,             // ERROR: the match text analyses to nothing
  EMPTY_REWRITE_TERMS = 1,           // ERROR: the rewrite text analyses to nothing
  NO_OP_CANONICAL_RULE = 2,          // WARNING: canonical rule rewriting to its own terms
  CONFLICTING_CANONICAL_TARGET = 3,  // ERROR: equal match terms, different targets
  CANONICAL_CYCLE = 4,               // ERROR: canonical rules leading back to their start
  SHADOWED_CANONICAL_RULE = 5,       // WARNING: repeats an earlier canonical rule
  DUPLICATE_ALTERNATIVE_RULE = 6,    // WARNING: alternatives equal in kind and terms
  SHADOWED_ALTERNATIVE_RULE = 7,     // WARNING: alternative removed by deduplication
};

// One problem found in a rule set. Rules are named by their zero-based
// position in the validated list, in rule_indices and in the message alike.
struct RewriteValidationIssue {
  RewriteValidationSeverity severity = RewriteValidationSeverity::WARNING;
  RewriteValidationCode code = RewriteValidationCode::DUPLICATE_ALTERNATIVE_RULE;
  std::vector<std::size_t> rule_indices;
  std::string message;
};

// One input rule and its analysed terms, as the query analyzer would see it.
struct ValidatedRewrite {
  std::size_t rule_index = 0;
  RewriteDefinition definition;
  std::vector<std::string> analyzed_match_terms;
  std::vector<std::string> analyzed_rewrite_terms;
};

struct RewriteValidationResult {
  // One entry per input rule, in input order; entry i has rule_index i.
  std::vector<ValidatedRewrite> rewrites;
  // Every issue found; empty for a clean rule set.
  std::vector<RewriteValidationIssue> issues;

  // Whether any issue has severity ERROR.
  bool has_errors() const;
  // Whether any issue has severity WARNING.
  bool has_warnings() const;
};

// Checks rewrite rules against the analyzer they will be used with: rules are
// judged by their analysed terms, exactly as QueryAnalyzer prepares them.
//
// Issues, in the order they are reported:
//  - per rule, in rule order: EMPTY_MATCH_TERMS, EMPTY_REWRITE_TERMS,
//    NO_OP_CANONICAL_RULE. A rule with an empty side takes part in no
//    further check;
//  - canonical rules sharing analysed match terms: CONFLICTING_CANONICAL_TARGET
//    when their targets differ, else SHADOWED_CANONICAL_RULE for each later
//    rule; no-op rules are left out;
//  - CANONICAL_CYCLE for each cycle among the first rules of non-conflicting
//    groups, listing only the rules on the cycle;
//  - EQUIVALENT and EXPANSION rules: SHADOWED_ALTERNATIVE_RULE for a rule
//    rewriting to its own terms (with deduplication), DUPLICATE_ALTERNATIVE_RULE
//    for groups equal in kind and terms, SHADOWED_ALTERNATIVE_RULE for groups
//    equal in terms but of mixed kinds (with deduplication).
// Between groups of one check the order is that of std::unordered_map
// iteration. Bad rules are never exceptions; only the analyzer's exceptions
// and allocation failure leave validate. The run time is linear in the size
// of the rules (apart from sorting the rules of a cycle), whatever the length
// of canonical chains.
//
// Holds a reference to the analyzer, which must outlive the validator.
// Immutable; validate may run concurrently when the analyzer allows it.
class RewriteValidator {
 public:
  explicit RewriteValidator(const Analyzer& analyzer);

  const Analyzer& analyzer() const;

  // Validates options.rewrites; options.deduplicate_alternatives switches the
  // SHADOWED_ALTERNATIVE_RULE checks on or off.
  RewriteValidationResult validate(const QueryAnalysisOptions& options) const;
  // Validates `rewrites` with deduplicate_alternatives true.
  RewriteValidationResult validate(const std::vector<RewriteDefinition>& rewrites) const;

 private:
  const Analyzer& analyzer_;
};

}  // namespace lorvane::query
