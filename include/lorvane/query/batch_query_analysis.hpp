#pragma once

// Batch query analysis: many query strings analysed on several native
// threads, results in input order.

#include <span>
#include <string_view>
#include <vector>

#include "lorvane/batch_analysis.hpp"
#include "lorvane/query/query_analyzer.hpp"

namespace lorvane::query {

// QueryAnalyzer::analyze of each query string, in order; threads and
// failures as lorvane::BatchOptions describes.
std::vector<AnalyzedQuery> analyze_queries_batch(const QueryAnalyzer& query_analyzer,
                                                 std::span<const std::string_view> queries,
                                                 const BatchOptions& options = {});

}  // namespace lorvane::query
