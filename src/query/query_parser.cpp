/*
 * Scans the query twice, first to count clauses and reserve room, then to store them in order.
 */
#include "lorvane/query/query_parser.hpp"

#include "query/clause_scanner.hpp"

namespace lorvane::query {

ParsedQuery QueryParser::parse(std::string_view query) const {
  ParsedQuery result;
  std::size_t clauses = 0;
  detail::scan_clauses(query, [&clauses](ClauseOccur, std::string_view, bool) { ++clauses; });
  result.text.assign(query.data(), query.size());
  result.clauses.reserve(clauses);
  detail::scan_clauses(query, [&result](ClauseOccur occur, std::string_view text, bool quoted) {
    // The scanner hands out a view, so the clause takes its own copy.
    result.clauses.push_back(ParsedClause{occur, std::string(text), quoted});
  });
  return result;
}

}  // namespace lorvane::query
