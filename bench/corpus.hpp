#pragma once

// Benchmark corpus: fortune files (Debian's fortunes, fortunes-de,
// fortunes-ru and fortunes-zh packages) split into one document per fortune
// at the lines holding a single '%', then repeated (cycling through the
// documents) until the corpus reaches its target size.
//
// Environment:
//   LORVANE_BENCH_CORPUS     directory of the fortune files
//                            (default /usr/share/games/fortunes)
//   LORVANE_BENCH_CORPUS_MB  target size in MiB of a repeated corpus (default 16)
//   LORVANE_BENCH_TYPOGRAPHIC_CORPUS
//                            the typographic corpus file written by
//                            bench/make_typographic_corpus.py (default
//                            build/bench/typographic_corpus.txt, relative to
//                            the working directory), in the same layout

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace benchmark {
class State;
}

namespace lorvane_bench {

struct Corpus {
  std::string name;
  std::vector<std::string> documents;
  std::size_t bytes = 0;  // sum of the document sizes
};

// The directory the corpus is read from.
std::filesystem::path corpus_directory();

// English prose: the top-level fortune files, without the Chinese ones and
// the ASCII-art file, repeated to the target size. Loaded once; empty (no
// documents) when the directory holds none of them.
const Corpus& english_corpus();

// English, German (de/), Russian (ru/) and Chinese fortunes shuffled
// together with a fixed seed, repeated to the target size. Empty unless at
// least one non-English file was found.
const Corpus& mixed_corpus();

// English documentation paragraphs of which a quarter to a third carry
// non-ASCII characters (curly quotes, dashes, accented names), read from the
// typographic corpus file and repeated to the target size. Empty when the
// file is missing.
const Corpus& typographic_corpus();

// The pure-ASCII paragraphs of that file alone, repeated to the target size:
// the same kind of text without its typography.
const Corpus& typographic_ascii_corpus();

// Every maximal run of ASCII letters of the English documents, once through
// (not repeated), lower-cased, in corpus order with repeats kept.
const std::vector<std::string>& english_words();

// Marks the benchmark skipped with a message naming the directory and the
// packages to install, and returns true, when `corpus` is empty.
bool skip_if_empty(benchmark::State& state, const Corpus& corpus);

}  // namespace lorvane_bench
