#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/analyzer.hpp"
#include "lorvane/query/query_parser.hpp"
#include "lorvane/query/rewrite.hpp"

namespace lorvane::query {

// One alternative term list of a clause.
struct AnalyzedAlternative {
  // The analysed rewrite terms of the rule that produced it.
  std::vector<std::string> terms;
  // That rule's kind: EQUIVALENT or EXPANSION.
  RewriteKind kind = RewriteKind::EQUIVALENT;

  friend bool operator==(const AnalyzedAlternative&, const AnalyzedAlternative&) = default;
};

struct AnalyzedClause {
  // Copied from the parsed clause.
  ClauseOccur occur = ClauseOccur::SHOULD;
  std::string text;
  bool quoted = false;
  // The analysed terms of `text` after canonical rewriting.
  std::vector<std::string> terms;
  // In the order of the rules that produced them.
  std::vector<AnalyzedAlternative> alternatives;

  friend bool operator==(const AnalyzedClause&, const AnalyzedClause&) = default;
};

struct AnalyzedQuery {
  // A copy of the parsed query's text.
  std::string text;
  // One per parsed clause, in the same order.
  std::vector<AnalyzedClause> clauses;

  friend bool operator==(const AnalyzedQuery&, const AnalyzedQuery&) = default;
};

// Analyses query clauses and applies rewrite rules to them.
//
// Every rule's match and rewrite texts are analysed once, at construction, with
// `analyzer`; a rule whose match or rewrite analyses to no terms is left out
// silently (options() still holds it). Rules match a clause when their
// analysed match terms equal the clause's whole term list, byte for byte and
// in order; earlier rules take precedence over later ones.
//
// `analyzer` is not owned and must outlive this object. Immutable after
// construction; any number of threads may use one instance at once as far as
// the analyzer allows concurrent analyze_terms calls. Exceptions from the
// analyzer propagate unchanged, from the constructor as from every analysis.
class QueryAnalyzer {
 public:
  QueryAnalyzer(const Analyzer& analyzer, QueryAnalysisOptions options);

  // The options given at construction, unusable rules included.
  const QueryAnalysisOptions& options() const;

  // The analyzer given at construction.
  const Analyzer& analyzer() const noexcept;

  // The query parser's result for `query`.
  ParsedQuery parse(std::string_view query) const;

  // analyze(parse(query)).
  AnalyzedQuery analyze(std::string_view query) const;

  // One analysed clause per parsed clause, in order, also for clauses that
  // analyse to no terms. Each clause's terms are analyze_terms(text) after
  // apply_canonical_rewrites; its alternatives come from
  // append_rewrite_alternatives. Operator and phrase flag are copied and
  // change nothing.
  AnalyzedQuery analyze(const ParsedQuery& query) const;

  // The canonical form of `terms`: while some CANONICAL rule matches the
  // current list and rewrites it to a different list, the earliest such rule
  // replaces it, and matching starts again from the first rule. At most as
  // many replacements are made as there are usable rules of all kinds, which
  // ends cyclic rule sets. An empty list is returned unchanged.
  std::vector<std::string> apply_canonical_rewrites(const std::vector<std::string>& terms) const;

  // Appends, in rule order, the rewrite terms of every EQUIVALENT or EXPANSION
  // rule matching clause.terms, with the rule's kind. With
  // deduplicate_alternatives, a rewrite equal to clause.terms or to the terms
  // of an alternative already present (of either kind) is not appended. Does
  // nothing when clause.terms is empty.
  void append_rewrite_alternatives(AnalyzedClause& clause) const;

 private:
  // One usable rule.
  struct CompiledRewrite {
    std::vector<std::string> match_terms;    // never empty
    std::vector<std::string> rewrite_terms;  // never empty
    RewriteKind kind = RewriteKind::EQUIVALENT;
  };

  // The entries of compiled_rewrites_ sharing one match term list, with what
  // the rules decide for a clause whose terms are exactly that list. All
  // indices are positions in compiled_rewrites_ or groups_; npos for none.
  struct MatchGroup {
    std::size_t hash = 0;
    std::size_t key_entry = 0;  // an entry whose match_terms are the group's list
    // The earliest CANONICAL entry whose rewrite differs from the match.
    std::size_t canonical_entry = 0;
    // The group whose match list is that entry's rewrite list.
    std::size_t canonical_target = 0;
    // The group on which the last replacement of a canonical pass starting
    // from this group's list is made (the pass ends with the rewrite list of
    // that group's canonical_entry); resolved once at construction.
    std::size_t canonical_last = 0;
    // The range of alternative_entries_ holding, in rule order, the
    // EQUIVALENT and EXPANSION entries that add an alternative to a clause
    // without alternatives (after deduplication when it is on).
    std::size_t alternatives_begin = 0;
    std::size_t alternatives_end = 0;
  };

  void build_index();
  void resolve_canonical_paths();
  std::size_t find_group(const std::vector<std::string>& terms) const;
  // Canonicalises `working` in place; returns the group of the final list.
  std::size_t canonicalize(std::vector<std::string>& working) const;
  void append_alternatives(AnalyzedClause& clause, std::size_t group) const;
  // One step of analyze for each clause.
  AnalyzedClause analyze_clause(ClauseOccur occur, std::string_view text, bool quoted) const;

  const Analyzer& analyzer_;
  QueryAnalysisOptions options_;
  QueryParser parser_;
  // Usable rules in definition order, all kinds in one sequence.
  std::vector<CompiledRewrite> compiled_rewrites_;
  // Lookup by match term list, built from compiled_rewrites_ at construction.
  std::vector<MatchGroup> groups_;
  std::vector<std::size_t> group_slots_;  // open addressing, power-of-two size
  std::vector<std::size_t> alternative_entries_;
};

}  // namespace lorvane::query
