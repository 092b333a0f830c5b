/*
 * Prints one analysed sentence, then each clause of a query rewritten by two parsed rules.
 */
#include <iostream>
#include <lorvane/lorvane.hpp>

int main() {
  const lorvane::EnglishAnalyzer analyzer;
  std::cout << analyzer.analyze_to_string("The cat's toys", " ") << '\n';  // cat toi

  const auto rules = lorvane::query::RewriteLoader().parse("nyc -> new york; tv => television;");
  const lorvane::query::QueryAnalyzer queries(analyzer, {rules});
  // front() needs a non-empty term list, which both clauses here have.
  for (const auto& clause : queries.analyze("NYC -tv").clauses)
    std::cout << clause.text << " -> " << clause.terms.front() << ' ' << clause.alternatives.size()
              << '\n';
  // NYC -> new 0
  // tv -> tv 1
}
