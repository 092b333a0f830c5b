#pragma once

#include <lorvane/english_analyzer.hpp>
#include <lorvane/query/query_analyzer.hpp>
#include <lorvane/query/rewrite.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "canonical_rules.hpp"
#include "compound_parts.hpp"

namespace lorvane::sqlite {

// Turns user queries into FTS5 MATCH expressions over a column tokenized by
// the `lorvane` tokenizer, with the meaning lorvane's search indexes give
// queries:
//   - dashes that cannot be meant as exclusions are read as punctuation
//     (prepare_query_text);
//   - a clause matches when its own terms or any alternative of the rules
//     do; a sequence of several terms is a phrase; terms are compared with
//     apostrophes unified;
//   - a plain clause that is a word the analyzer split (`wi-fi`) is read as
//     its words apart, each a plain clause, unless rules rewrote it or gave it
//     alternatives (then it stays, and its words are added); quoted and `-`
//     clauses stay phrases;
//   - with rules: a run of adjacent unquoted clauses with the same operator
//     whose terms are a multi-word rule's match fires the rule as if the run
//     had been quoted (one more plain clause, or `-` clause in a run of `-`
//     clauses); each clause also matches its own words as analysed without
//     rules, and every sequence also matches its rewrite by the canonical
//     rules anywhere in it (CanonicalRules);
//   - a compound term (`os.path`, `dep_util`, also one a rule gave) of an
//     unquoted `+` or plain clause is searched as its parts (CompoundParts),
//     where the search indexes search the phrase of its parts, so that it is
//     found inside longer compounds (`os.path.join`). The tokenizer indexes
//     parts at the place of their compound, so no phrase can find them; the
//     parts are a NEAR group of distance 0 instead, which FTS5 finds where
//     they all stand at one place or two adjacent ones, in any order: every
//     document the phrase finds, except where it runs from the last part of
//     one compound into the first of another that does not follow right
//     after it, and a few more (`path os`, `path.os.join`, `os.x.path`). Quoted
//     and `-` clauses keep the whole term;
//   - `+` clauses must all match, plain clauses beside them do not select
//     (and FTS5's bm25 leaves them out of the rank), without them one plain
//     clause must match; `-` clauses exclude through their alternatives too;
//     clauses that analyse to nothing are dropped.
//
// Every phrase is written as a double-quoted FTS5 string (quotes doubled), so
// no user text is read as FTS5 syntax. The string holds a text whose analysis
// gives the phrase's terms (the clause or word as written, the rewrite text
// of the rule that produced them, or the terms themselves when they analyse
// to themselves), never terms that do not: the tokenizer analyses the
// strings of a MATCH expression again, and stemming is not idempotent.
//
// Immutable after construction; safe to share between threads.
class MatchExpressionBuilder {
 public:
  // Throws what EnglishAnalyzer and QueryAnalyzer throw for bad options.
  MatchExpressionBuilder(const EnglishAnalyzerOptions& options,
                         std::vector<query::RewriteDefinition> rules);

  MatchExpressionBuilder(const MatchExpressionBuilder&) = delete;
  MatchExpressionBuilder& operator=(const MatchExpressionBuilder&) = delete;

  // The MATCH expression of `query`; nullopt when no positive clause is left
  // (an empty query, stop words only, or `-` clauses only: FTS5 has no form
  // for "every row but"). Sequences that no text is known to analyse to are
  // left out; throws std::runtime_error
  //   "cannot write the terms <terms> as an FTS5 phrase"
  // when that leaves a clause with none (never for the analyzer's own
  // rules).
  std::optional<std::string> build(std::string_view query) const;

 private:
  using Terms = std::vector<std::string>;
  struct Clause {
    std::string text;
    bool quoted = false;
    std::vector<Terms> sequences;
    // The parts of compound terms and the NEAR group written of them.
    std::vector<std::pair<Terms, std::string>> part_groups;
  };
  struct Tree {
    std::vector<Clause> must;
    std::vector<Clause> should;
    std::vector<Clause> must_not;
  };

  std::vector<Clause>& group(Tree& tree, query::ClauseOccur occur) const;
  static void add_sequence(Clause& clause, Terms terms, std::set<Terms>& seen);
  static std::optional<Clause> make_clause(const query::AnalyzedClause& analyzed);
  void add_words(Tree& tree) const;
  void fire_multiword_rules(const query::AnalyzedQuery& query, Tree& tree) const;
  void add_index_rules(std::vector<Clause>& clauses) const;
  void search_parts(std::vector<Clause>& clauses) const;
  std::optional<std::string> phrase(const Clause& clause, const Terms& terms) const;
  std::optional<std::string> near_group(const Terms& parts) const;
  std::string any_of(const Clause& clause) const;

  EnglishAnalyzer analyzer_;
  bool has_rules_;
  query::QueryAnalyzer query_analyzer_;
  CanonicalRules canonical_;
  CompoundParts compounds_;
  // Analysed rewrite terms (joined by NUL bytes) -> the rewrite text giving them.
  std::unordered_map<std::string, std::string> rewrite_texts_;
  // The analysed matches of the rules of two terms or more.
  std::set<Terms> multiword_;
  std::size_t longest_ = 0;
};

}  // namespace lorvane::sqlite
