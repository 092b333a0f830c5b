// The fast paths against the reference chain on real prose: the checked-in
// text of tests/data (always), the fortune collection under
// /usr/share/games/fortunes (English, German, Russian and Chinese) where it is
// installed, and the typographic documentation corpus where it has been
// built: the corpora the benchmarks time.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ascii_text.hpp"
#include "differential_checks.hpp"
#include "lorvane/english_analyzer.hpp"
#include "reference_english_chain.hpp"

namespace lorvane {
namespace {

using testing::expect_mixed_same_as_icu;
using testing::expect_same_analysis;
using testing::expect_same_as_icu;
using testing::ReferenceEnglishAnalyzer;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Splits `text` into the pieces between lines equal to `separator`.
std::vector<std::string> paragraphs(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (line == separator) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += line;
      current += '\n';
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The chain under the default options and under options that switch on
// everything the defaults leave off.
std::vector<EnglishAnalyzerOptions> option_sets() {
  std::vector<EnglishAnalyzerOptions> sets(2);
  sets[1].ascii_folding = true;
  sets[1].use_default_stop_words = false;
  sets[1].stop_words = {"The", "of", "man's"};
  sets[1].stem_exclusion_set = {"Devil", "religion", "women"};
  return sets;
}

// Compares the segmenters (the ASCII one on ASCII paragraphs, the mixed-text
// one on the others) with ICU on every paragraph, and the analyzer with the
// reference chain on every paragraph under every option set; stops after a
// few failures.
void expect_corpus_matches(const std::vector<std::string>& documents) {
  int failures = 0;
  for (const std::string& document : documents) {
    if (failures >= 5) break;
    const bool ascii = detail::is_ascii(document);
    if (!(ascii ? expect_same_as_icu(document) : expect_mixed_same_as_icu(document))) ++failures;
  }
  for (const EnglishAnalyzerOptions& options : option_sets()) {
    const EnglishAnalyzer english(options);
    const ReferenceEnglishAnalyzer reference(options);
    failures = 0;
    for (const std::string& document : documents) {
      if (failures >= 5) break;
      if (!expect_same_analysis(english, reference, document)) ++failures;
    }
  }
}

TEST(CorpusDifferentialTest, CheckedInProseMatchesReferenceChain) {
  const std::string text = read_file(LORVANE_TEST_DATA_DIR "/devils_dictionary.txt");
  std::vector<std::string> documents = paragraphs(text, "");
  ASSERT_GT(documents.size(), 1000u) << "test data missing";
  // The same prose with non-ASCII words among the ASCII ones: the staged
  // chain on mixed text, where ASCII tokens are normalised in place.
  const char* const foreign[] = {"caf\xC3\xA9", "JOHN\xE2\x80\x99S", "\xD0\x9C\xD0\xBE\xD1\x81",
                                 "\xE4\xB8\xAD\xE6\x96\x87", "\xEF\xAC\x81le"};
  const std::size_t ascii_documents = documents.size();
  for (std::size_t i = 0; i < ascii_documents; i += 3) {
    std::string mixed = documents[i];
    const std::size_t cut = mixed.find(' ', mixed.size() / 2);
    mixed.insert(cut == std::string::npos ? 0 : cut, std::string(" ") + foreign[i % 5]);
    documents.push_back(std::move(mixed));
  }
  expect_corpus_matches(documents);
}

TEST(CorpusDifferentialTest, FortuneCorpusMatchesReferenceChain) {
  const std::filesystem::path dir = "/usr/share/games/fortunes";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no fortune corpus installed";
  std::vector<std::string> documents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // The fortune files have no extension; their indexes end in .dat.
    if (!entry.is_regular_file() || entry.path().has_extension()) continue;
    for (std::string& paragraph : paragraphs(read_file(entry.path()), "%")) {
      documents.push_back(std::move(paragraph));
    }
  }
  if (documents.empty()) GTEST_SKIP() << "no fortunes in " << dir;
  expect_corpus_matches(documents);
}

TEST(CorpusDifferentialTest, TypographicCorpusMatchesReferenceChain) {
  // The benchmarks' documentation corpus (bench/make_typographic_corpus.py),
  // when it has been built: LORVANE_BENCH_TYPOGRAPHIC_CORPUS names the file.
  const char* path = std::getenv("LORVANE_BENCH_TYPOGRAPHIC_CORPUS");
  if (path == nullptr || !std::filesystem::is_regular_file(path)) {
    GTEST_SKIP() << "LORVANE_BENCH_TYPOGRAPHIC_CORPUS names no file";
  }
  const std::vector<std::string> documents = paragraphs(read_file(path), "%");
  ASSERT_FALSE(documents.empty());
  expect_corpus_matches(documents);
}

}  // namespace
}  // namespace lorvane
