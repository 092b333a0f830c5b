/*
 * Analyses many queries through the shared batch runner, whose callback uses the caller's analyzer
 * by reference, so each result is what a single analyze call gives.
 */
#include "lorvane/query/batch_query_analysis.hpp"

#include "lorvane/detail/document_batch.hpp"

namespace lorvane::query {

std::vector<AnalyzedQuery> analyze_queries_batch(const QueryAnalyzer& query_analyzer,
                                                 std::span<const std::string_view> queries,
                                                 const BatchOptions& options) {
  return lorvane::detail::run_document_batch<AnalyzedQuery>(
      queries, options, [&](std::string_view query) { return query_analyzer.analyze(query); });
}

}  // namespace lorvane::query
