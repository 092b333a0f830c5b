// Peer: Lucene++'s classic English chain, StandardTokenizer -> StandardFilter
// -> LowerCaseFilter -> StopFilter (its 33 English stop words, position
// increments on) -> PorterStemFilter, over the same documents as
// analysis_bench. The chain is built once and reset onto each document, as
// Lucene's reusable token streams are meant to be used.
//
// Two variants:
//   utf8  - the same contract as analyze_terms: UTF-8 in, one UTF-8
//           std::string per term out (conversions timed);
//   wide  - Lucene++'s native form: documents converted to wide strings
//           before timing, terms collected as wide strings.
// Throughput is counted in UTF-8 bytes of the documents for both, so the
// figures compare directly with analysis_bench.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

// LuceneHeaders.h must come first: the other headers rely on its declarations.
// clang-format off
#include <lucene++/LuceneHeaders.h>
#include <lucene++/LowerCaseFilter.h>
#include <lucene++/PorterStemFilter.h>
#include <lucene++/StandardFilter.h>
#include <lucene++/StandardTokenizer.h>
#include <lucene++/StopAnalyzer.h>
#include <lucene++/StopFilter.h>
#include <lucene++/StringReader.h>
#include <lucene++/StringUtils.h>
#include <lucene++/TermAttribute.h>
// clang-format on

#include "corpus.hpp"

namespace {

using lorvane_bench::Corpus;

struct Chain {
  Lucene::StandardTokenizerPtr tokenizer;
  Lucene::TokenStreamPtr stream;
  Lucene::TermAttributePtr term;

  Chain() {
    using namespace Lucene;
    tokenizer =
        newLucene<StandardTokenizer>(LuceneVersion::LUCENE_30, newLucene<StringReader>(L""));
    stream = newLucene<StandardFilter>(tokenizer);
    stream = newLucene<LowerCaseFilter>(stream);
    stream = newLucene<StopFilter>(true, stream, StopAnalyzer::ENGLISH_STOP_WORDS_SET());
    stream = newLucene<PorterStemFilter>(stream);
    term = stream->addAttribute<TermAttribute>();
  }

  template <typename Sink>
  void run(const Lucene::String& text, Sink&& sink) {
    tokenizer->reset(Lucene::newLucene<Lucene::StringReader>(text));
    stream->reset();
    while (stream->incrementToken()) sink(term->term());
    stream->end();
  }
};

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

void set_rates(benchmark::State& state, const Corpus& corpus, std::size_t terms) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.documents.size()));
  state.counters["terms/s"] =
      benchmark::Counter(static_cast<double>(terms), benchmark::Counter::kIsRate);
  state.counters["terms/doc"] =
      benchmark::Counter(static_cast<double>(terms) /
                         static_cast<double>(state.iterations() * corpus.documents.size()));
}

void BM_LuceneUtf8(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  Chain chain;
  std::size_t terms = 0;
  for (auto _ : state) {
    for (const auto& document : corpus.documents) {
      std::vector<std::string> result;
      chain.run(Lucene::StringUtils::toUnicode(document), [&](const Lucene::String& term) {
        result.push_back(Lucene::StringUtils::toUTF8(term));
      });
      terms += result.size();
      benchmark::DoNotOptimize(result.data());
    }
  }
  set_rates(state, corpus, terms);
}

void BM_LuceneWide(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  std::vector<Lucene::String> documents;
  documents.reserve(corpus.documents.size());
  for (const auto& document : corpus.documents) {
    documents.push_back(Lucene::StringUtils::toUnicode(document));
  }
  Chain chain;
  std::size_t terms = 0;
  for (auto _ : state) {
    for (const auto& document : documents) {
      std::vector<Lucene::String> result;
      chain.run(document, [&](const Lucene::String& term) { result.push_back(term); });
      terms += result.size();
      benchmark::DoNotOptimize(result.data());
    }
  }
  set_rates(state, corpus, terms);
}

constexpr int kEnglish = 0;
constexpr int kMixed = 1;
constexpr int kTypographic = 2;

BENCHMARK_CAPTURE(BM_LuceneUtf8, english, kEnglish)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LuceneWide, english, kEnglish)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LuceneUtf8, mixed, kMixed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LuceneUtf8, typographic, kTypographic)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
