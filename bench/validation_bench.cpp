// RewriteValidator::validate on large rule sets: mixed rules of all kinds
// (10,000, 100,000 and 1,000,000) and the canonical chain a0 -> a1 -> ... of
// 1,000,000 rules, whose checks must stay linear however long the chain.
// BM_AnalyzeRuleTextsOnly measures the text analysis inside validate, so
// that the cost of grouping and checking is the difference.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/rewrite_validator.hpp"
#include "rule_sets.hpp"

namespace {

using lorvane::query::RewriteDefinition;

void run(benchmark::State& state, const std::vector<RewriteDefinition>& rules) {
  const lorvane::EnglishAnalyzer analyzer;
  const lorvane::query::RewriteValidator validator(analyzer);
  std::size_t issues = 0;
  for (auto _ : state) {
    lorvane::query::RewriteValidationResult result = validator.validate(rules);
    issues = result.issues.size();
    benchmark::DoNotOptimize(result.rewrites.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rules.size()));
  state.counters["issues"] = static_cast<double>(issues);
}

void BM_ValidateMixed(benchmark::State& state) {
  const auto rules = lorvane_bench::mixed_rules(static_cast<std::size_t>(state.range(0)));
  run(state, rules);
}
BENCHMARK(BM_ValidateMixed)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

void BM_ValidateCanonicalChain(benchmark::State& state) {
  const auto rules = lorvane_bench::canonical_chain(static_cast<std::size_t>(state.range(0)));
  run(state, rules);
}
BENCHMARK(BM_ValidateCanonicalChain)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// analyze_terms of both texts of every rule and nothing else: the part of
// validate that is text analysis, so that the rest (grouping, the checks)
// can be read off as the difference.
void BM_AnalyzeRuleTextsOnly(benchmark::State& state) {
  const auto rules = lorvane_bench::mixed_rules(static_cast<std::size_t>(state.range(0)));
  const lorvane::EnglishAnalyzer analyzer;
  for (auto _ : state) {
    std::vector<std::vector<std::string>> terms;
    terms.reserve(2 * rules.size());
    for (const auto& rule : rules) {
      terms.push_back(analyzer.analyze_terms(rule.match));
      terms.push_back(analyzer.analyze_terms(rule.rewrite));
    }
    benchmark::DoNotOptimize(terms.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rules.size()));
}
BENCHMARK(BM_AnalyzeRuleTextsOnly)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
