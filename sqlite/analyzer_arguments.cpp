#include "analyzer_arguments.hpp"

#include <stdexcept>

namespace lorvane::sqlite {

namespace {

constexpr std::string_view kKnown =
    "no-normalization, keep-case, keep-possessives, keep-stop-words, no-stemming, "
    "ascii-folding, rules FILE";

}  // namespace

AnalyzerArguments parse_analyzer_arguments(const std::vector<std::string_view>& arguments) {
  AnalyzerArguments result;
  EnglishAnalyzerOptions& options = result.options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view name = arguments[i];
    if (name == "no-normalization") {
      options.unicode_normalization = false;
    } else if (name == "keep-case") {
      options.lowercase = false;
    } else if (name == "keep-possessives") {
      options.english_possessive = false;
    } else if (name == "keep-stop-words") {
      options.stop_filter = false;
    } else if (name == "no-stemming") {
      options.stemming = false;
    } else if (name == "ascii-folding") {
      options.ascii_folding = true;
    } else if (name == "rules" || name.starts_with("rules=")) {
      std::string_view path;
      if (name == "rules") {
        if (i + 1 < arguments.size()) path = arguments[++i];
      } else {
        path = name.substr(6);
      }
      if (path.empty()) throw std::invalid_argument("lorvane option rules needs a file name");
      result.rules_path = std::string(path);
    } else {
      throw std::invalid_argument("unknown lorvane option: " + std::string(name) +
                                  " (known: " + std::string(kKnown) + ")");
    }
  }
  return result;
}

}  // namespace lorvane::sqlite
