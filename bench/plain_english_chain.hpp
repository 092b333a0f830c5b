#pragma once

// The default English chain run stage by stage from the library's public
// pieces, every text through ICU's word segmenter: no ASCII segmenter, no
// in-place ASCII normalisation, no one-pass chain. The benchmarks use it as
// the plain path the fast paths are measured against, and to prepare the
// input of each stage for the per-stage benchmarks.
//
//   detail::segment_icu_words (max 255)
//   -> detail::normalize_english_token_utf8 on every token (NFKC, possessive
//      removal, lower-casing)
//   -> StopFilter (the default stop words, normalised the same way)
//   -> PorterStemFilter (needs the lower-cased text of the step before)
//
// Gives what a default-constructed EnglishAnalyzer gives; analysis_bench
// checks that on every document of its corpora before timing anything.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lorvane/analyzer.hpp"
#include "lorvane/detail/icu_word_segmenter.hpp"
#include "lorvane/detail/utf8_normalization.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/porter_stem_filter.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "lorvane/stop_filter.hpp"
#include "lorvane/token.hpp"

namespace lorvane_bench {

class PlainEnglishAnalyzer : public lorvane::Analyzer {
 public:
  PlainEnglishAnalyzer() : stop_filter_(normalized_stop_words()) {}

  std::vector<lorvane::Token> create_tokens(std::string_view text) const override {
    return lorvane::detail::segment_icu_words(text,
                                              lorvane::StandardTokenizer::kDefaultMaxTokenLength);
  }

  void apply_token_filters(std::vector<lorvane::Token>& tokens) const override {
    normalize_tokens(tokens);
    stop_filter_.apply(tokens);
    stem_filter_.apply(tokens);
  }

  std::string normalize_text(std::string_view text) const override {
    return lorvane::detail::lowercase_utf8(lorvane::detail::normalize_nfkc_utf8(text));
  }

  // The chain's per-token normalisation: NFKC, possessive removal and
  // lower-casing of every token's text, one library call per token.
  static void normalize_tokens(std::vector<lorvane::Token>& tokens) {
    for (lorvane::Token& token : tokens) {
      token.text = lorvane::detail::normalize_english_token_utf8(token.text, true, true, true);
    }
  }

  const lorvane::StopFilter& stop_filter() const noexcept { return stop_filter_; }
  const lorvane::PorterStemFilter& stem_filter() const noexcept { return stem_filter_; }

 private:
  static std::unordered_set<std::string> normalized_stop_words() {
    std::unordered_set<std::string> words;
    for (const std::string& word : lorvane::EnglishAnalyzer::default_stop_words()) {
      words.insert(lorvane::detail::normalize_english_token_utf8(word, true, true, true));
    }
    return words;
  }

  lorvane::StopFilter stop_filter_;
  lorvane::PorterStemFilter stem_filter_;
};

}  // namespace lorvane_bench
