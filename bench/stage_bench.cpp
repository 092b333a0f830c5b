// The cost of each stage of the English chain alone, on one thread, on the
// English and on the mixed-script corpus:
//
//   tokenizer       StandardTokenizer::tokenize on every document (ASCII
//                   documents take the ASCII segmenter, the rest ICU), and
//                   detail::segment_icu_words (every document through ICU)
//   normalisation   detail::normalize_english_token_utf8 (NFKC, possessive,
//                   lower-casing) on every token text the tokenizer gave
//   StopFilter      on the normalised token lists
//   PorterStemFilter on the lists the stop filter left
//   AsciiFoldingFilter on the stemmed lists (what the chain feeds it when
//                   folding is on); on the mixed corpus it has work to do
//
// Each stage's input is prepared once, untimed, by running the stages before
// it (the steps of the reference chain, tests/cpp/reference_english_chain.hpp), one token list per
// document. The filters edit their list in place, so every timed pass copies each document's list
// and filters the copy (`<filter>_on_copy`); `copy_for_<filter>` times the
// copy alone, and the filter's own cost is the difference of the two.
//
// One iteration is one pass over the corpus. bytes/s counts the corpus bytes
// the tokens came from, so that the stages' rates compare with each other and
// with analysis_bench's; items/s counts the tokens the stage receives.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "corpus.hpp"
#include "lorvane/ascii_folding_filter.hpp"
#include "lorvane/detail/utf8_normalization.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "lorvane/token.hpp"
#include "reference_english_chain.hpp"

namespace {

using lorvane::Token;
using lorvane_bench::Corpus;

constexpr int kEnglish = 0;
constexpr int kMixed = 1;

const Corpus& corpus_for(int which) {
  return which == kEnglish ? lorvane_bench::english_corpus() : lorvane_bench::mixed_corpus();
}

// How far down the chain a prepared input has gone.
enum class Input { kTokenized, kNormalized, kStopFiltered, kStemmed };

struct Prepared {
  std::vector<std::vector<Token>> documents;  // one token list per corpus document
  std::size_t tokens = 0;
};

// The token lists of `corpus` after the stages up to `input`. One input is
// kept at a time (a list per document of a 16 MiB corpus takes a few hundred
// MB); benchmarks are registered so that each is built once.
const Prepared& prepared(int which, Input input) {
  static int cached_which = -1;
  static Input cached_input = Input::kTokenized;
  static Prepared cache;
  if (cached_which == which && cached_input == input) return cache;
  cache = Prepared{};
  cached_which = which;
  cached_input = input;

  const lorvane::StandardTokenizer tokenizer;
  const lorvane::testing::ReferenceEnglishAnalyzer chain;
  const Corpus& corpus = corpus_for(which);
  cache.documents.reserve(corpus.documents.size());
  for (const std::string& document : corpus.documents) {
    std::vector<Token> tokens = tokenizer.tokenize(document);
    if (input >= Input::kNormalized) chain.normalize_tokens(tokens);
    if (input >= Input::kStopFiltered) chain.stop_filter().apply(tokens);
    if (input >= Input::kStemmed) chain.stem_filter().apply(tokens);
    cache.tokens += tokens.size();
    cache.documents.push_back(std::move(tokens));
  }
  return cache;
}

void set_rates(benchmark::State& state, const Corpus& corpus, std::size_t tokens_per_pass) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * tokens_per_pass));
  state.counters["tokens/pass"] = static_cast<double>(tokens_per_pass);
}

void BM_StandardTokenizer(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  const lorvane::StandardTokenizer tokenizer;
  std::size_t tokens = 0;
  for (auto _ : state) {
    tokens = 0;
    for (const std::string& document : corpus.documents) {
      std::vector<Token> result = tokenizer.tokenize(document);
      tokens += result.size();
      benchmark::DoNotOptimize(result.data());
    }
  }
  set_rates(state, corpus, tokens);
}

// The tokenizer's ICU path on every document, ASCII ones included: what the
// tokenizer would cost without its ASCII segmenter.
void BM_IcuWordSegmenter(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  std::size_t tokens = 0;
  for (auto _ : state) {
    tokens = 0;
    for (const std::string& document : corpus.documents) {
      std::vector<Token> result = lorvane::detail::segment_icu_words(
          document, lorvane::StandardTokenizer::kDefaultMaxTokenLength);
      tokens += result.size();
      benchmark::DoNotOptimize(result.data());
    }
  }
  set_rates(state, corpus, tokens);
}

// One normalize_english_token_utf8 call per token text, each returning a new
// string (pure-ASCII texts never reach ICU).
void BM_NormalizeTokens(benchmark::State& state, int which) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  const Prepared& input = prepared(which, Input::kTokenized);
  for (auto _ : state) {
    for (const std::vector<Token>& document : input.documents) {
      for (const Token& token : document) {
        std::string normalized =
            lorvane::detail::normalize_english_token_utf8(token.text, true, true, true);
        benchmark::DoNotOptimize(normalized.data());
      }
    }
  }
  set_rates(state, corpus, input.tokens);
}

// Copies every document's list of `input` and, when `filter` is set, runs
// the filter on the copy.
void run_filter(benchmark::State& state, int which, Input input_stage,
                const lorvane::TokenFilter* filter) {
  const Corpus& corpus = corpus_for(which);
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  const Prepared& input = prepared(which, input_stage);
  for (auto _ : state) {
    for (const std::vector<Token>& document : input.documents) {
      std::vector<Token> tokens(document);
      if (filter != nullptr) filter->apply(tokens);
      benchmark::DoNotOptimize(tokens.data());
      benchmark::ClobberMemory();
    }
  }
  set_rates(state, corpus, input.tokens);
}

const lorvane::testing::ReferenceEnglishAnalyzer& chain() {
  static const lorvane::testing::ReferenceEnglishAnalyzer analyzer;
  return analyzer;
}

void BM_CopyNormalized(benchmark::State& state, int which) {
  run_filter(state, which, Input::kNormalized, nullptr);
}
void BM_StopFilter(benchmark::State& state, int which) {
  run_filter(state, which, Input::kNormalized, &chain().stop_filter());
}
void BM_CopyStopFiltered(benchmark::State& state, int which) {
  run_filter(state, which, Input::kStopFiltered, nullptr);
}
void BM_PorterStemFilter(benchmark::State& state, int which) {
  run_filter(state, which, Input::kStopFiltered, &chain().stem_filter());
}
void BM_CopyStemmed(benchmark::State& state, int which) {
  run_filter(state, which, Input::kStemmed, nullptr);
}
void BM_AsciiFoldingFilter(benchmark::State& state, int which) {
  static const lorvane::AsciiFoldingFilter folding;
  run_filter(state, which, Input::kStemmed, &folding);
}

// Registered corpus by corpus and in chain order, so that each prepared
// input is built once.
void register_stages(const char* corpus_name, int which) {
  struct Stage {
    const char* name;
    void (*run)(benchmark::State&, int);
  };
  constexpr Stage kStages[] = {
      {"standard_tokenizer", BM_StandardTokenizer},
      {"icu_word_segmenter", BM_IcuWordSegmenter},
      {"normalize_tokens", BM_NormalizeTokens},
      {"copy_for_stop_filter", BM_CopyNormalized},
      {"stop_filter_on_copy", BM_StopFilter},
      {"copy_for_porter_stem_filter", BM_CopyStopFiltered},
      {"porter_stem_filter_on_copy", BM_PorterStemFilter},
      {"copy_for_ascii_folding_filter", BM_CopyStemmed},
      {"ascii_folding_filter_on_copy", BM_AsciiFoldingFilter},
  };
  for (const Stage& stage : kStages) {
    benchmark::RegisterBenchmark(
        (std::string(stage.name) + "/" + corpus_name).c_str(),
        [run = stage.run, which](benchmark::State& state) { run(state, which); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_stages("english", kEnglish);
  register_stages("mixed", kMixed);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
