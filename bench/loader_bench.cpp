// RewriteLoader::load_file against load_file_with_origins on the same rule
// files: the cost of recording where every statement stands. The files are
// written once into a temporary directory: a main file that includes four
// part files, together holding the mixed rules of rule_sets.hpp (10,000,
// 100,000 and 1,000,000 rules), one statement per line with a comment every
// tenth line, as hand-written rule files look.

#include <benchmark/benchmark.h>
#include <unistd.h>  // getpid

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "lorvane/query/rewrite_loader.hpp"
#include "rule_sets.hpp"

namespace {

namespace fs = std::filesystem;
using lorvane::query::RewriteDefinition;
using lorvane::query::RewriteKind;

constexpr std::size_t kParts = 4;

const char* operator_text(RewriteKind kind) {
  switch (kind) {
    case RewriteKind::CANONICAL:
      return "->";
    case RewriteKind::EQUIVALENT:
      return "=>";
    case RewriteKind::EXPANSION:
      return "~>";
  }
  return "->";
}

// Removes the benchmark's files at exit.
class RuleFiles {
 public:
  RuleFiles()
      : root_(fs::temp_directory_path() / ("lorvane_loader_bench_" + std::to_string(::getpid()))) {}
  ~RuleFiles() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  RuleFiles(const RuleFiles&) = delete;
  RuleFiles& operator=(const RuleFiles&) = delete;

  // The main file of a rule set of `count` rules, written on first use.
  const fs::path& main_file(std::size_t count) {
    auto found = mains_.find(count);
    if (found != mains_.end()) return found->second;
    const fs::path dir = root_ / std::to_string(count);
    fs::create_directories(dir);
    const std::vector<RewriteDefinition> rules = lorvane_bench::mixed_rules(count);
    std::ofstream main(dir / "main.rules", std::ios::binary);
    main << "# synthetic rules in " << kParts << " parts\n";
    const std::size_t per_part = (rules.size() + kParts - 1) / kParts;
    for (std::size_t part = 0; part < kParts; ++part) {
      const std::string name = "part" + std::to_string(part) + ".rules";
      main << "include \"" << name << "\";\n";
      std::ofstream out(dir / name, std::ios::binary);
      for (std::size_t i = part * per_part; i < rules.size() && i < (part + 1) * per_part; ++i) {
        if (i % 10 == 0) out << "# rules from " << i << "\n";
        out << rules[i].match << ' ' << operator_text(rules[i].kind) << ' ' << rules[i].rewrite
            << ";\n";
      }
    }
    return mains_.emplace(count, dir / "main.rules").first->second;
  }

 private:
  fs::path root_;
  std::map<std::size_t, fs::path> mains_;
};

RuleFiles& files() {
  static RuleFiles instance;
  return instance;
}

void BM_LoadFile(benchmark::State& state) {
  const fs::path& path = files().main_file(static_cast<std::size_t>(state.range(0)));
  const lorvane::query::RewriteLoader loader;
  std::size_t rules = 0;
  for (auto _ : state) {
    auto loaded = loader.load_file(path);
    rules = loaded.size();
    benchmark::DoNotOptimize(loaded.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rules));
}

void BM_LoadFileWithOrigins(benchmark::State& state) {
  const fs::path& path = files().main_file(static_cast<std::size_t>(state.range(0)));
  const lorvane::query::RewriteLoader loader;
  std::size_t rules = 0;
  for (auto _ : state) {
    auto loaded = loader.load_file_with_origins(path);
    rules = loaded.rewrites.size();
    benchmark::DoNotOptimize(loaded.origins.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rules));
}

BENCHMARK(BM_LoadFile)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFileWithOrigins)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
