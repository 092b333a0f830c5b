// Query analysis against rule sets of 10, 10,000 and 100,000 rewrite rules:
// rules are looked up by their analysed match terms, so the cost of one
// query should not grow with the number of rules. Also the construction of
// the QueryAnalyzer (which analyses every rule once) for each size, and
// queries against one long canonical chain, whose cost should not grow with
// the length of the chain either.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "rule_sets.hpp"

namespace {

using lorvane::query::QueryAnalysisOptions;
using lorvane::query::QueryAnalyzer;

const lorvane::EnglishAnalyzer& analyzer() {
  static const lorvane::EnglishAnalyzer instance;
  return instance;
}

const QueryAnalysisOptions& options_for(std::size_t count) {
  static std::map<std::size_t, QueryAnalysisOptions> cache;
  auto it = cache.find(count);
  if (it == cache.end()) {
    it = cache.emplace(count, QueryAnalysisOptions{lorvane_bench::mixed_rules(count), true}).first;
  }
  return it->second;
}

// Typical search box input: one to five clauses, operators, phrases; most
// clauses hit one of the hand-written rules every set starts with, one query
// hits a synthetic rule that only the larger sets hold, the rest miss.
const std::vector<std::string>& queries() {
  static const std::vector<std::string> list = {
      "colour tv",
      "+laptop -refurbished \"big apple\"",
      "cheap flights to nyc",
      "\"usb stick\" 32gb",
      "sneakers for ladies",
      "Which TV has the best colour?",
      "wireless headphones",
      lorvane_bench::synthetic_word(4) + " " + lorvane_bench::synthetic_word(40),
  };
  return list;
}

void BM_QueryAnalyze(benchmark::State& state) {
  const QueryAnalyzer query_analyzer(analyzer(),
                                     options_for(static_cast<std::size_t>(state.range(0))));
  const auto& list = queries();
  std::size_t next = 0;
  std::size_t alternatives = 0;
  for (auto _ : state) {
    lorvane::query::AnalyzedQuery result = query_analyzer.analyze(list[next]);
    for (const auto& clause : result.clauses) alternatives += clause.alternatives.size();
    benchmark::DoNotOptimize(result.clauses.data());
    if (++next == list.size()) next = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["alternatives/query"] =
      static_cast<double>(alternatives) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_QueryAnalyze)->Arg(10)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Each query's clauses through analyze_terms alone, without parsing or
// rewriting: the part of a query's cost that is text analysis.
void BM_QueryClauseAnalyzeTermsOnly(benchmark::State& state) {
  const QueryAnalyzer query_analyzer(analyzer(), options_for(10));
  std::vector<lorvane::query::ParsedQuery> parsed;
  for (const auto& query : queries()) parsed.push_back(query_analyzer.parse(query));
  std::size_t next = 0;
  for (auto _ : state) {
    for (const auto& clause : parsed[next].clauses) {
      std::vector<std::string> terms = analyzer().analyze_terms(clause.text);
      benchmark::DoNotOptimize(terms.data());
    }
    if (++next == parsed.size()) next = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_QueryClauseAnalyzeTermsOnly)->Unit(benchmark::kMicrosecond);

// 200 clauses against the canonical chain a0 -> a1 -> ... -> a1000000: clause
// k is a(5000 k), so together the clauses start from every part of the chain
// and each is rewritten to the chain's end, a1000000.
void BM_QueryAnalyzeCanonicalChain(benchmark::State& state) {
  constexpr std::size_t kChainRules = 1'000'000;
  constexpr std::size_t kClauses = 200;
  // Built on the first run only: the benchmark library calls this function
  // again for every repetition.
  static const QueryAnalyzer query_analyzer(
      analyzer(), QueryAnalysisOptions{lorvane_bench::canonical_chain(kChainRules), true});
  std::string query;
  for (std::size_t k = 0; k < kClauses; ++k) {
    query += "a" + std::to_string(k * (kChainRules / kClauses)) + " ";
  }
  for (auto _ : state) {
    lorvane::query::AnalyzedQuery result = query_analyzer.analyze(query);
    if (result.clauses.size() != kClauses ||
        result.clauses.front().terms !=
            std::vector<std::string>{"a" + std::to_string(kChainRules)}) {
      state.SkipWithError("the chain did not rewrite every clause to its end");
      break;
    }
    benchmark::DoNotOptimize(result.clauses.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kClauses));
  state.counters["clauses/query"] = kClauses;
}
BENCHMARK(BM_QueryAnalyzeCanonicalChain)->Unit(benchmark::kMillisecond);

void BM_QueryAnalyzerConstruction(benchmark::State& state) {
  const QueryAnalysisOptions& options = options_for(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    QueryAnalysisOptions copy = options;
    state.ResumeTiming();
    auto built = std::make_unique<QueryAnalyzer>(analyzer(), std::move(copy));
    benchmark::DoNotOptimize(built.get());
    state.PauseTiming();
    built.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * options.rewrites.size()));
}
BENCHMARK(BM_QueryAnalyzerConstruction)
    ->Arg(10)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
