#include "match_expression_builder.hpp"

#include <set>
#include <stdexcept>
#include <utility>

namespace lorvane::sqlite {

namespace {

std::string key_of(const std::vector<std::string>& terms) {
  std::string key;
  for (const std::string& term : terms) {
    key += term;
    key += '\0';
  }
  return key;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

MatchExpressionBuilder::MatchExpressionBuilder(const EnglishAnalyzerOptions& options,
                                               std::vector<query::RewriteDefinition> rules)
    : analyzer_(options), query_analyzer_(analyzer_, query::QueryAnalysisOptions{rules, true}) {
  for (const query::RewriteDefinition& rule : rules) {
    std::vector<std::string> terms = analyzer_.analyze_terms(rule.rewrite);
    if (!terms.empty()) rewrite_texts_.try_emplace(key_of(terms), rule.rewrite);
  }
}

std::string MatchExpressionBuilder::phrase(const std::string& clause_text,
                                           const std::vector<std::string>& terms) const {
  std::string out;
  if (analyzer_.analyze_terms(clause_text) == terms) {
    append_quoted(out, clause_text);
    return out;
  }
  if (const auto found = rewrite_texts_.find(key_of(terms)); found != rewrite_texts_.end()) {
    append_quoted(out, found->second);
    return out;
  }
  std::string joined;
  for (const std::string& term : terms) {
    if (!joined.empty()) joined += ' ';
    joined += term;
  }
  if (analyzer_.analyze_terms(joined) != terms) {
    throw std::runtime_error("cannot write the terms " + joined + " as an FTS5 phrase");
  }
  append_quoted(out, joined);
  return out;
}

std::optional<std::string> MatchExpressionBuilder::build(std::string_view query) const {
  const query::AnalyzedQuery analyzed = query_analyzer_.analyze(query);
  std::vector<std::string> must, should;
  std::vector<std::string> excluded;  // every sequence of every `-` clause
  for (const query::AnalyzedClause& clause : analyzed.clauses) {
    std::vector<const std::vector<std::string>*> candidates{&clause.terms};
    for (const query::AnalyzedAlternative& alternative : clause.alternatives) {
      candidates.push_back(&alternative.terms);
    }
    std::set<std::vector<std::string>> seen;
    std::vector<std::string> phrases;
    for (const std::vector<std::string>* candidate : candidates) {
      std::vector<std::string> terms;
      for (const std::string& term : *candidate) {
        if (!term.empty()) terms.push_back(term);
      }
      if (terms.empty() || !seen.insert(terms).second) continue;
      phrases.push_back(phrase(clause.text, terms));
    }
    if (phrases.empty()) continue;
    if (clause.occur == query::ClauseOccur::MUST_NOT) {
      excluded.insert(excluded.end(), phrases.begin(), phrases.end());
      continue;
    }
    std::string group = "(";
    for (std::size_t i = 0; i < phrases.size(); ++i) {
      if (i > 0) group += " OR ";
      group += phrases[i];
    }
    group += ')';
    (clause.occur == query::ClauseOccur::MUST ? must : should).push_back(std::move(group));
  }
  const std::vector<std::string>& required = must.empty() ? should : must;
  if (required.empty()) return std::nullopt;
  const char* joiner = must.empty() ? " OR " : " AND ";
  std::string expression = "(";
  for (std::size_t i = 0; i < required.size(); ++i) {
    if (i > 0) expression += joiner;
    expression += required[i];
  }
  expression += ')';
  if (!excluded.empty()) {
    expression += " NOT (";
    for (std::size_t i = 0; i < excluded.size(); ++i) {
      if (i > 0) expression += " OR ";
      expression += excluded[i];
    }
    expression += ')';
  }
  return expression;
}

}  // namespace lorvane::sqlite
