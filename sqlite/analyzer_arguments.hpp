#pragma once

#include <lorvane/english_analyzer.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::sqlite {

// What the arguments of the `lorvane` tokenizer and of the SQL functions
// select: the analyzer options and an optional rule file.
struct AnalyzerArguments {
  EnglishAnalyzerOptions options;
  std::string rules_path;  // empty for none
};

// Reads arguments named like the flags of the lorvane command, without the
// leading dashes (each - may be written _, as FTS5 bare words need):
// no-normalization, keep-case, keep-possessives,
// keep-stop-words, no-stemming, ascii-folding, and `rules FILE` (the next
// argument is the path; it may also be written `rules=FILE`). Names are
// compared exactly. Throws std::invalid_argument:
//   "unknown lorvane option: <name>" (listing the known ones),
//   "lorvane option rules needs a file name".
AnalyzerArguments parse_analyzer_arguments(const std::vector<std::string_view>& arguments);

}  // namespace lorvane::sqlite
