/*
 * Turns a list of option words into analyzer options and a rule file path, in one left-to-right
 * pass that starts from the defaults and sets one field per option. Repeating a flag changes
 * nothing, while a later rule path replaces an earlier one. The first bad word ends the pass with
 * an exception, so no partial result is returned.
 */
#include "analyzer_arguments.hpp"

#include <algorithm>
#include <stdexcept>

namespace lorvane::sqlite {

namespace {

constexpr std::string_view kKnown =
    "no-normalization, keep-case, keep-possessives, keep-stop-words, no-stemming, "
    "ascii-folding, rules FILE";

void set_rules(AnalyzerArguments& result, std::string_view path) {
  if (path.empty()) throw std::invalid_argument("lorvane option rules needs a file name");
  result.rules_path = std::string(path);
}

}  // namespace

AnalyzerArguments parse_analyzer_arguments(const std::vector<std::string_view>& arguments) {
  AnalyzerArguments result;
  EnglishAnalyzerOptions& options = result.options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Tested before underscores become dashes, so a path such as `my_rules.txt` keeps its own.
    if (argument.starts_with("rules=")) {
      set_rules(result, argument.substr(6));
      continue;
    }
    // FTS5 reads a bare word of letters, digits and '_' only, so each '-'
    // of a name may be written '_'.
    std::string name(argument);
    std::replace(name.begin(), name.end(), '_', '-');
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
    } else if (name == "rules") {
      // The increment consumes the path, so the loop does not read it as an option.
      set_rules(result, i + 1 < arguments.size() ? arguments[++i] : std::string_view());
    } else {
      throw std::invalid_argument("unknown lorvane option: " + std::string(argument) +
                                  " (known: " + std::string(kKnown) + ")");
    }
  }
  return result;
}

}  // namespace lorvane::sqlite
