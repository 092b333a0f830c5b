/*
 * Builds the benchmark corpora in memory from text files. Each file is split into documents at its
 * '%' lines, and a base list of documents is then cycled until it reaches the target size. The
 * four corpus accessors and the word list do this work on their first call and keep the result in
 * function-local statics, so environment variables that shape a corpus must be set before that
 * call. Unreadable input yields an empty corpus rather than an exception in most paths, and
 * skip_if_empty turns that into a skipped benchmark.
 */
#include "corpus.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

namespace lorvane_bench {
namespace {

namespace fs = std::filesystem;

// Top-level files that are not English prose.
const std::set<std::string>& non_english_files() {
  static const std::set<std::string> names = {"chinese", "song100", "tang300", "ascii-art"};
  return names;
}

// The excluded names that load_mixed adds back; "ascii-art" is missing here, so it enters no
// corpus.
const std::vector<std::string>& chinese_files() {
  static const std::vector<std::string> names = {"chinese", "song100", "tang300"};
  return names;
}

// Falls back to 16 MiB when the variable is unset, empty, zero or not wholly a number: "64" gives
// 64 << 20 = 67108864 bytes, while "64MB" leaves the default because parsing stops at the 'M'.
std::size_t target_bytes() {
  std::size_t mib = 16;
  if (const char* value = std::getenv("LORVANE_BENCH_CORPUS_MB"); value != nullptr && *value) {
    char* end = nullptr;
    unsigned long parsed = std::strtoul(value, &end, 10);
    if (end != value && *end == '\0' && parsed > 0) mib = parsed;
  }
  return mib << 20;
}

// A fortune file is plain text: the data files (.dat) and the .u8 links
// beside it are skipped.
bool is_fortune_file(const fs::directory_entry& entry) {
  // The error_code overload makes a failed status query return false here instead of throwing.
  std::error_code error;
  if (!entry.is_regular_file(error)) return false;
  const std::string name = entry.path().filename().string();
  if (name.empty() || name.front() == '.') return false;
  const std::string extension = entry.path().extension().string();
  return extension != ".dat" && extension != ".u8";
}

// Looks at one directory level only, so language subdirectories have to be listed separately. The
// sort matters because directory iteration order is unspecified, and document order must not vary
// between runs.
std::vector<fs::path> sorted_files(const fs::path& directory) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return files;
  for (const auto& entry : it) {
    if (is_fortune_file(entry)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Appends the fortunes of one file: the text between lines that hold a
// single '%' (a trailing CR tolerated), documents of white space only
// dropped.
void append_documents(const fs::path& file, std::vector<std::string>& documents) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string current;
  // The clear is needed on both paths: it discards white-space-only text, and it puts the string
  // back in a known state after the move.
  auto flush = [&] {
    if (current.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
      documents.push_back(std::move(current));
    }
    current.clear();
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start,
                          (end == std::string::npos ? text.size() : end) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "%") {
      flush();
    } else {
      // Appends the raw line with its line ending, so "a\n%\nb" yields the documents "a\n" and
      // "b", the second pushed by the final flush.
      current.append(text, start, next - start);
    }
    start = next;
  }
  flush();
}

// Adds whole documents, so the result can pass the target by less than one document: sizes 6 and 5
// with a target of 16 give 6, 11, then 17 bytes. The name is set before the early return because
// skip_if_empty chooses its message by it.
Corpus repeated(std::string name, const std::vector<std::string>& base) {
  Corpus corpus;
  corpus.name = std::move(name);
  std::size_t base_bytes = 0;
  for (const auto& document : base) base_bytes += document.size();
  // Also covers an empty base, where the loop below would index nothing and take a remainder by
  // zero.
  if (base_bytes == 0) return corpus;
  const std::size_t target = target_bytes();
  for (std::size_t i = 0; corpus.bytes < target; i = (i + 1) % base.size()) {
    corpus.documents.push_back(base[i]);
    corpus.bytes += base[i].size();
  }
  return corpus;
}

std::vector<std::string> english_base() {
  std::vector<std::string> documents;
  for (const auto& file : sorted_files(corpus_directory())) {
    if (non_english_files().count(file.filename().string()) == 0) append_documents(file, documents);
  }
  return documents;
}

// The unrepeated documents, shared by the English corpus, the mixed corpus and the word list, so
// the files are read once.
const std::vector<std::string>& english_base_cached() {
  static const std::vector<std::string> documents = english_base();
  return documents;
}

Corpus load_mixed() {
  const fs::path directory = corpus_directory();
  std::vector<std::string> foreign;
  for (const char* language : {"de", "ru"}) {
    for (const auto& file : sorted_files(directory / language)) append_documents(file, foreign);
  }
  for (const auto& name : chinese_files()) {
    if (fs::exists(directory / name)) append_documents(directory / name, foreign);
  }
  if (foreign.empty()) return Corpus{"mixed", {}, 0};

  // A copy, since the shuffle must not disturb the cached English order.
  std::vector<std::string> all = english_base_cached();
  all.insert(all.end(), std::make_move_iterator(foreign.begin()),
             std::make_move_iterator(foreign.end()));
  // Fisher-Yates with a fixed generator, so every run sees the same order.
  std::mt19937_64 generator(20240601);
  // Written out because std::shuffle may differ between standard libraries, whereas this
  // generator's output is fixed by the standard. Shuffling precedes repetition, so a base larger
  // than the target is still cut to a mixture of languages.
  for (std::size_t i = all.size(); i > 1; --i) {
    std::swap(all[i - 1], all[generator() % i]);
  }
  return repeated("mixed", all);
}

// Goes to stderr, apart from benchmark results on stdout.
void print_summary(const Corpus& corpus, const fs::path& source = corpus_directory()) {
  if (corpus.documents.empty()) return;
  std::fprintf(stderr, "corpus %s: %zu documents, %.1f MiB, from %s\n", corpus.name.c_str(),
               corpus.documents.size(), static_cast<double>(corpus.bytes) / (1 << 20),
               source.string().c_str());
}

fs::path typographic_file() {
  if (const char* value = std::getenv("LORVANE_BENCH_TYPOGRAPHIC_CORPUS");
      value != nullptr && *value) {
    return value;
  }
  return "build/bench/typographic_corpus.txt";
}

// Unfiltered paragraphs behind both typographic corpora.
const std::vector<std::string>& typographic_base() {
  static const std::vector<std::string> documents = [] {
    std::vector<std::string> result;
    append_documents(typographic_file(), result);
    return result;
  }();
  return documents;
}

// The cast matters where char is signed: byte 0xE2 would be -30 and pass as below 0x80.
bool is_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::filesystem::path corpus_directory() {
  if (const char* value = std::getenv("LORVANE_BENCH_CORPUS"); value != nullptr && *value) {
    return value;
  }
  return "/usr/share/games/fortunes";
}

const Corpus& english_corpus() {
  static const Corpus corpus = [] {
    Corpus loaded = repeated("english", english_base_cached());
    print_summary(loaded);
    return loaded;
  }();
  return corpus;
}

const Corpus& mixed_corpus() {
  static const Corpus corpus = [] {
    Corpus loaded = load_mixed();
    print_summary(loaded);
    return loaded;
  }();
  return corpus;
}

const Corpus& typographic_corpus() {
  static const Corpus corpus = [] {
    Corpus loaded = repeated("typographic", typographic_base());
    print_summary(loaded, typographic_file());
    return loaded;
  }();
  return corpus;
}

// Filters before repeating, so this corpus grows to the same target size as the unfiltered one.
const Corpus& typographic_ascii_corpus() {
  static const Corpus corpus = [] {
    std::vector<std::string> ascii;
    for (const auto& document : typographic_base()) {
      if (is_ascii(document)) ascii.push_back(document);
    }
    Corpus loaded = repeated("typographic_ascii", ascii);
    print_summary(loaded, typographic_file());
    return loaded;
  }();
  return corpus;
}

// Any other byte ends a word, so "Don't" gives "don" and "t".
const std::vector<std::string>& english_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> result;
    for (const auto& document : english_base_cached()) {
      std::string word;
      for (char c : document) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
          // Setting bit 0x20 lower-cases an ASCII letter: 'A' (0x41) becomes 'a' (0x61).
          word.push_back(static_cast<char>(c | 0x20));
        } else if (!word.empty()) {
          result.push_back(std::move(word));
          word.clear();
        }
      }
      // Keeps a word that runs to the end of its document; words never join across documents.
      if (!word.empty()) result.push_back(std::move(word));
    }
    return result;
  }();
  return words;
}

bool skip_if_empty(benchmark::State& state, const Corpus& corpus) {
  if (!corpus.documents.empty()) return false;
  std::ostringstream message;
  // A prefix test, so it matches both typographic corpora.
  if (corpus.name.rfind("typographic", 0) == 0) {
    message << "no typographic corpus at " << typographic_file().string()
            << " (install Debian's python3.11-doc package and run "
               "bench/make_typographic_corpus.py, or set LORVANE_BENCH_TYPOGRAPHIC_CORPUS)";
    state.SkipWithError(message.str().c_str());
    return true;
  }
  message << "no " << corpus.name << " fortune files under " << corpus_directory().string()
          << " (install Debian's "
          << (corpus.name == "mixed" ? "fortunes, fortunes-de, fortunes-ru and fortunes-zh packages"
                                     : "fortunes package")
          << ", or set LORVANE_BENCH_CORPUS to their directory)";
  state.SkipWithError(message.str().c_str());
  return true;
}

}  // namespace lorvane_bench
