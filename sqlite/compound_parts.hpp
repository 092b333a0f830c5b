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

// The parts of compound terms, analysed as words of their own. A term that
// is_compound_candidate() comes from a token whose text as written (its span
// in the analysed text, before the analyzer normalises it) splits at
// characters other than letters, digits and apostrophes (`.`, `_`, `:`,
// `/`, ...; a combining mark stays in the word it follows) into words;
// the term is compound when there are two words or more, at least one of
// them longer than one character and not all digits (`os.path.join`,
// `dep_util`; not `3.14` nor `u.s.a`). Its parts are what the analyzer
// makes of those words written apart (stemmed, stop words removed, a final
// 's dropped, apostrophes unified): the parts of
// `email.parser` are `email parser`, as the words alone give, not those of
// the term `email.pars` that the analyzer stems as one word. These are the
// parts the Python search indexes add to their documents.
//
// Results are cached per written text (up to `cache_size` of them, then the
// cache starts again); safe to share between threads.
class CompoundParts {
 public:
  explicit CompoundParts(const EnglishAnalyzer& analyzer, std::size_t cache_size = 100'000)
      : analyzer_(analyzer), cache_size_(cache_size) {}

  // The analysed parts of `term`, the analyzer's term of a token written
  // `written`; empty for a term that is not compound. Analyses text: never
  // call it while the analyzer walks a text on this thread. Throws what the
  // analyzer throws.
  std::vector<std::string> parts(std::string_view term, std::string_view written) const;
  // The parts of a term known without its written text (the rewrite of a
  // rule), taken as written so.
  std::vector<std::string> parts(std::string_view term) const { return parts(term, term); }

  // parts(term, written) when it is known without analysing (a term that is
  // not a candidate, or a written text in the cache), else nullopt. Safe to
  // call while the analyzer walks a text.
  std::optional<std::vector<std::string>> cached(std::string_view term,
                                                 std::string_view written) const;

 private:
  std::vector<std::string> compute(std::string_view term, std::string_view written) const;

  const EnglishAnalyzer& analyzer_;
  std::size_t cache_size_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, std::vector<std::string>> cache_;
  mutable std::string lookup_;  // the key looked up, without a new string each time
};

}  // namespace lorvane::sqlite
