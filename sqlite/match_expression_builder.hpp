#pragma once

#include <lorvane/english_analyzer.hpp>
#include <lorvane/query/query_analyzer.hpp>
#include <lorvane/query/rewrite.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorvane::sqlite {

// Turns user queries into FTS5 MATCH expressions over a column tokenized by
// the `lorvane` tokenizer, with the meaning lorvane gives queries in every
// search engine: a clause matches when its own terms or any alternative of
// the rules do; a sequence of several terms is a phrase; `+` clauses must all
// match, plain clauses beside them do not select, without them one plain
// clause must match; `-` clauses exclude through their alternatives too;
// clauses that analyse to nothing are dropped.
//
// Every phrase is written as a double-quoted FTS5 string (quotes doubled), so
// no user text is read as FTS5 syntax. The string holds a text whose analysis
// gives the phrase's terms (the clause as written, or the rewrite text of the
// rule that produced them), never the terms themselves: the tokenizer analyses
// the strings of a MATCH expression again, and stemming is not idempotent.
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
  // for "every row but"). Throws std::runtime_error
  //   "cannot write the terms <terms> as an FTS5 phrase"
  // in the one case no text is known to analyse to a phrase's terms (never
  // for the analyzer's own rules).
  std::optional<std::string> build(std::string_view query) const;

 private:
  std::string phrase(const std::string& clause_text, const std::vector<std::string>& terms) const;

  EnglishAnalyzer analyzer_;
  query::QueryAnalyzer query_analyzer_;
  // Analysed rewrite terms (joined by NUL bytes) -> the rewrite text giving them.
  std::unordered_map<std::string, std::string> rewrite_texts_;
};

}  // namespace lorvane::sqlite
