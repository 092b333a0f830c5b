// Porter stemming of single words: the library's stemmer against
// libstemmer's "porter" (and, for scale, its "english", Porter2) when the
// benchmarks were built with it. Input: the lower-cased ASCII words of the
// English corpus, in corpus order with repeats. One iteration stems every
// word once; every stemmer returns a std::string per word.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "lorvane/detail/porter_stemmer.hpp"

#ifdef LORVANE_BENCH_HAVE_LIBSTEMMER
#include <libstemmer.h>
#endif

namespace {

bool skip_without_words(benchmark::State& state, const std::vector<std::string>& words) {
  if (!words.empty()) return false;
  return lorvane_bench::skip_if_empty(state, lorvane_bench::english_corpus());
}

void set_rates(benchmark::State& state, const std::vector<std::string>& words) {
  std::size_t bytes = 0;
  for (const auto& word : words) bytes += word.size();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PorterStem(benchmark::State& state) {
  const auto& words = lorvane_bench::english_words();
  if (skip_without_words(state, words)) return;
  for (auto _ : state) {
    for (const auto& word : words) {
      std::string stem = lorvane::detail::porter_stem(word);
      benchmark::DoNotOptimize(stem.data());
    }
  }
  set_rates(state, words);
}
BENCHMARK(BM_PorterStem)->Unit(benchmark::kMillisecond);

#ifdef LORVANE_BENCH_HAVE_LIBSTEMMER
void BM_Libstemmer(benchmark::State& state, const char* algorithm) {
  const auto& words = lorvane_bench::english_words();
  if (skip_without_words(state, words)) return;
  sb_stemmer* stemmer = sb_stemmer_new(algorithm, "UTF_8");
  if (stemmer == nullptr) {
    state.SkipWithError("libstemmer lacks this algorithm");
    return;
  }
  for (auto _ : state) {
    for (const auto& word : words) {
      const sb_symbol* out = sb_stemmer_stem(
          stemmer, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
      std::string stem(reinterpret_cast<const char*>(out),
                       static_cast<std::size_t>(sb_stemmer_length(stemmer)));
      benchmark::DoNotOptimize(stem.data());
    }
  }
  sb_stemmer_delete(stemmer);
  set_rates(state, words);
}
BENCHMARK_CAPTURE(BM_Libstemmer, porter, "porter")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libstemmer, english, "english")->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
