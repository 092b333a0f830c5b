#pragma once

#include <cstddef>
#include <lorvane/english_analyzer.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorvane::sqlite {

// The typographic apostrophe (U+2019) of `term` written as the ASCII one, in
// place: the form in which terms are indexed and searched, so that `doesn’t`
// and `doesn't` are one term.
void unify_apostrophes(std::string& term);

// True when `term` may have parts: it holds a character that is neither a
// letter nor a digit, and no apostrophe (ASCII or typographic). A cheap test
// before CompoundParts::parts.
bool is_compound_candidate(std::string_view term) noexcept;

// The parts of compound terms, analysed as words of their own: a term is
// compound when it splits at characters other than letters and digits (`.`,
// `_`, `:`, `/`, ...) into two parts or more, at least one of them longer
// than one character and not all digits (`os.path.join`, `dep_util`; not
// `3.14` nor `u.s.a`). Its parts are what the analyzer makes of them as
// separate words (stemmed, stop words removed, apostrophes unified). These
// are the parts the Python search indexes add to their documents.
//
// Results are cached per term (up to `cache_size` terms, then the cache
// starts again); safe to share between threads.
class CompoundParts {
 public:
  explicit CompoundParts(const EnglishAnalyzer& analyzer, std::size_t cache_size = 100'000)
      : analyzer_(analyzer), cache_size_(cache_size) {}

  // The analysed parts of `term`; empty for a term that is not compound.
  // Analyses text: never call it while the analyzer walks a text on this
  // thread. Throws what the analyzer throws.
  std::vector<std::string> parts(std::string_view term) const;

  // parts(term) when it is known without analysing (a term that is not a
  // candidate, or one in the cache), else nullopt. Safe to call while the
  // analyzer walks a text.
  std::optional<std::vector<std::string>> cached(std::string_view term) const;

 private:
  std::vector<std::string> compute(std::string_view term) const;

  const EnglishAnalyzer& analyzer_;
  std::size_t cache_size_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::vector<std::string>> cache_;
  mutable std::string lookup_;  // the key looked up, without a new string each time
};

}  // namespace lorvane::sqlite
