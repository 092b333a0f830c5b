// Peak memory of one call on a large input: QueryAnalyzer::analyze of a
// 20 MiB query string, and EnglishAnalyzer::analyze and analyze_terms of a
// 20 MiB document, English and mixed-script. The text is the benchmark
// corpus's documents, one after another, separated by newlines.
//
// Each measurement runs the call once in a child process forked for it, so
// that no heap left over from an earlier call hides or inflates its peak.
// The child's peak resident set (VmHWM) less its resident set before the
// call (VmRSS) is the memory the call needed: its working memory and its
// result. Counters:
//   input_MiB    size of the input
//   call_MiB     peak during the call less the resident set before it
//   call/input   the ratio of the two
//   peak_MiB     the child's whole peak resident set (program, ICU data,
//                corpus and input included)
// Times are the child's wall time and mean little; the counters are the
// figures.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/query_analyzer.hpp"

namespace {

constexpr std::size_t kInputBytes = std::size_t{20} << 20;
constexpr double kMiB = 1 << 20;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
      return std::stol(line.substr(length + 1));
    }
  }
  return -1;
}

// The corpus's documents joined with '\n', cycling through them, up to
// kInputBytes (cut at a document boundary, so never more).
const std::string& input_text(const lorvane_bench::Corpus& corpus) {
  static std::string english;
  static std::string mixed;
  std::string& text = &corpus == &lorvane_bench::english_corpus() ? english : mixed;
  if (text.empty() && !corpus.documents.empty()) {
    text.reserve(kInputBytes);
    for (std::size_t k = 0;; k = (k + 1) % corpus.documents.size()) {
      const std::string& document = corpus.documents[k];
      if (text.size() + document.size() + 1 > kInputBytes) break;
      text += document;
      text += '\n';
    }
  }
  return text;
}

struct Peak {
  long before_kib = -1;
  long peak_kib = -1;
};

// Runs `call` in a child process and returns its resident set before the
// call and its peak after it.
Peak measure_in_child(const std::function<void()>& call) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    close(pipe_ends[0]);
    Peak peak;
    peak.before_kib = status_kib("VmRSS");
    call();
    peak.peak_kib = status_kib("VmHWM");
    const ssize_t written = write(pipe_ends[1], &peak, sizeof peak);
    _exit(written == static_cast<ssize_t>(sizeof peak) ? 0 : 1);
  }
  close(pipe_ends[1]);
  Peak peak;
  const ssize_t got = read(pipe_ends[0], &peak, sizeof peak);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof peak) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {};
  }
  return peak;
}

void run(benchmark::State& state, const lorvane_bench::Corpus& corpus,
         const std::function<void(const std::string&)>& call) {
  if (lorvane_bench::skip_if_empty(state, corpus)) return;
  const std::string& text = input_text(corpus);
  Peak peak;
  for (auto _ : state) {
    peak = measure_in_child([&] { call(text); });
  }
  if (peak.peak_kib < 0 || peak.before_kib < 0) {
    state.SkipWithError("could not measure the child's resident set (needs /proc)");
    return;
  }
  const double call_mib = static_cast<double>(peak.peak_kib - peak.before_kib) / 1024.0;
  state.counters["input_MiB"] = static_cast<double>(text.size()) / kMiB;
  state.counters["call_MiB"] = call_mib;
  state.counters["call/input"] = call_mib * kMiB / static_cast<double>(text.size());
  state.counters["peak_MiB"] = static_cast<double>(peak.peak_kib) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const lorvane::EnglishAnalyzer& analyzer() {
  static const lorvane::EnglishAnalyzer instance;
  return instance;
}

void BM_QueryAnalyzeMemory(benchmark::State& state) {
  const lorvane::query::QueryAnalyzer query_analyzer(analyzer(), {});
  run(state, lorvane_bench::english_corpus(), [&](const std::string& text) {
    const lorvane::query::AnalyzedQuery result = query_analyzer.analyze(text);
    benchmark::DoNotOptimize(result.clauses.data());
  });
}
BENCHMARK(BM_QueryAnalyzeMemory)->Name("query_analyze/english")->Iterations(1);

void BM_AnalyzeMemory(benchmark::State& state, const lorvane_bench::Corpus& (*corpus)()) {
  run(state, corpus(), [](const std::string& text) {
    const std::vector<lorvane::Token> tokens = analyzer().analyze(text);
    benchmark::DoNotOptimize(tokens.data());
  });
}
BENCHMARK_CAPTURE(BM_AnalyzeMemory, english, &lorvane_bench::english_corpus)
    ->Name("analyze/english")
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_AnalyzeMemory, mixed, &lorvane_bench::mixed_corpus)
    ->Name("analyze/mixed")
    ->Iterations(1);

void BM_AnalyzeTermsMemory(benchmark::State& state, const lorvane_bench::Corpus& (*corpus)()) {
  run(state, corpus(), [](const std::string& text) {
    const std::vector<std::string> terms = analyzer().analyze_terms(text);
    benchmark::DoNotOptimize(terms.data());
  });
}
BENCHMARK_CAPTURE(BM_AnalyzeTermsMemory, english, &lorvane_bench::english_corpus)
    ->Name("analyze_terms/english")
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_AnalyzeTermsMemory, mixed, &lorvane_bench::mixed_corpus)
    ->Name("analyze_terms/mixed")
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
