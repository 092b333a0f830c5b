// Throughput of the English analysis chain on one thread, against ICU word
// segmentation alone (the tokenizer's floor) and against the plain path (the
// same chain run stage by stage with every text through ICU's segmenter), on
// English and on mixed-script text. One iteration is one pass over the whole
// corpus; bytes/s counts corpus bytes, items/s the terms (or, for the
// segmentation alone, the word segments) produced.

#include <benchmark/benchmark.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "reference_english_chain.hpp"

namespace {

using lorvane_bench::Corpus;

const Corpus& corpus_for(int which) {
  switch (which) {
    case 0:
      return lorvane_bench::english_corpus();
    case 1:
      return lorvane_bench::mixed_corpus();
    case 2:
      return lorvane_bench::typographic_corpus();
    default:
      return lorvane_bench::typographic_ascii_corpus();
  }
}

// `terms` is the number of terms produced over all iterations.
void set_rates(benchmark::State& state, const Corpus& corpus, std::size_t terms) {
  const auto documents = static_cast<double>(state.iterations() * corpus.documents.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
  state.SetItemsProcessed(static_cast<int64_t>(terms));
  state.counters["docs/s"] = benchmark::Counter(documents, benchmark::Counter::kIsRate);
  state.counters["terms/doc"] = benchmark::Counter(static_cast<double>(terms) / documents);
}

// Times `analyze` over every document of the corpus, one pass per iteration,
// counting the items of each result as terms.
template <typename Analyze>
void time_documents(benchmark::State& state, const Corpus& corpus, Analyze analyze) {
  std::size_t terms = 0;
  for (auto _ : state) {
    for (const auto& document : corpus.documents) {
      auto result = analyze(document);
      terms += result.size();
      benchmark::DoNotOptimize(result.data());
    }
  }
  set_rates(state, corpus, terms);
}

void BM_AnalyzeTerms(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  const lorvane::EnglishAnalyzer analyzer;
  time_documents(state, corpus,
                 [&](const std::string& document) { return analyzer.analyze_terms(document); });
}

void BM_Analyze(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  const lorvane::EnglishAnalyzer analyzer;
  time_documents(state, corpus,
                 [&](const std::string& document) { return analyzer.analyze(document); });
}

// The tokenizer alone: StandardTokenizer::tokenize, the first stage of the
// chain, whose tokens analyze_terms goes on to normalise, filter and stem.
// Being one stage of it, it should never take longer than BM_AnalyzeTerms on
// the same corpus.
void BM_Tokenize(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  const lorvane::StandardTokenizer tokenizer;
  time_documents(state, corpus,
                 [&](const std::string& document) { return tokenizer.tokenize(document); });
}

// The plain path: the reference chain's analyze_terms, the chain stage by
// stage with ICU segmentation on every document; the corpus test
// (tests/cpp/corpus_differential_test.cpp) checks that it gives the same
// results as EnglishAnalyzer on this corpus.
void BM_PlainPathAnalyzeTerms(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  const lorvane::testing::ReferenceEnglishAnalyzer analyzer;
  time_documents(state, corpus,
                 [&](const std::string& document) { return analyzer.analyze_terms(document); });
}

struct BreakIteratorCloser {
  void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// ICU word segmentation alone: each document converted to UTF-16, walked
// with a root-locale word break iterator, and every segment that is a word
// (rule status other than UBRK_WORD_NONE: letters, numbers, ideographs, kana)
// converted back to a UTF-8 string. No normalisation, case mapping,
// filtering or stemming: the least an ICU-based tokenizer has to do.
void BM_IcuWordSegmentation(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> breaker(
      ubrk_open(UBRK_WORD, "", nullptr, 0, &status));
  if (U_FAILURE(status)) {
    state.SkipWithError(u_errorName(status));
    return;
  }
  std::vector<UChar> utf16;
  std::size_t terms = 0;
  for (auto _ : state) {
    for (const auto& document : corpus.documents) {
      status = U_ZERO_ERROR;
      utf16.resize(document.size() + 1);
      int32_t length = 0;
      u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length,
                           document.data(), static_cast<int32_t>(document.size()), 0xFFFD, nullptr,
                           &status);
      ubrk_setText(breaker.get(), utf16.data(), length, &status);
      std::vector<std::string> result;
      int32_t start = ubrk_first(breaker.get());
      for (int32_t end = ubrk_next(breaker.get()); end != UBRK_DONE;
           start = end, end = ubrk_next(breaker.get())) {
        if (ubrk_getRuleStatus(breaker.get()) == UBRK_WORD_NONE) continue;
        std::string& segment = result.emplace_back();
        int32_t needed = 0;
        UErrorCode convert = U_ZERO_ERROR;
        segment.resize(static_cast<std::size_t>(end - start) * 3);
        u_strToUTF8WithSub(segment.data(), static_cast<int32_t>(segment.size()), &needed,
                           utf16.data() + start, end - start, 0xFFFD, nullptr, &convert);
        segment.resize(static_cast<std::size_t>(needed));
      }
      if (U_FAILURE(status)) {
        state.SkipWithError(u_errorName(status));
        return;
      }
      terms += result.size();
      benchmark::DoNotOptimize(result.data());
    }
  }
  set_rates(state, corpus, terms);
}

constexpr int kEnglish = 0;
constexpr int kMixed = 1;
constexpr int kTypographic = 2;
constexpr int kTypographicAscii = 3;

BENCHMARK_CAPTURE(BM_Tokenize, english, kEnglish)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_AnalyzeTerms, english, kEnglish)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Analyze, english, kEnglish)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_PlainPathAnalyzeTerms, english, kEnglish)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_IcuWordSegmentation, english, kEnglish)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Tokenize, mixed, kMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_AnalyzeTerms, mixed, kMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Analyze, mixed, kMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_PlainPathAnalyzeTerms, mixed, kMixed)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_IcuWordSegmentation, mixed, kMixed)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
// Documentation prose with typographic punctuation, and its pure-ASCII
// paragraphs alone.
BENCHMARK_CAPTURE(BM_Tokenize, typographic, kTypographic)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_AnalyzeTerms, typographic, kTypographic)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Analyze, typographic, kTypographic)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_PlainPathAnalyzeTerms, typographic, kTypographic)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_IcuWordSegmentation, typographic, kTypographic)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Tokenize, typographic_ascii, kTypographicAscii)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_AnalyzeTerms, typographic_ascii, kTypographicAscii)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
