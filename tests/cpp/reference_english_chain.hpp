#pragma once

// The reference the fast paths of the English chain are held against: the
// chain run stage by stage from the library's public pieces, every text
// through ICU's word segmenter. No ASCII segmenter, no in-place normalisation
// in the filter chain, no one-pass chain:
//
//   detail::segment_icu_words (max 255)
//   -> per-token NFKC, possessive removal and lower-casing (per the options):
//      the ASCII branch of detail::normalize_english_token_utf8 for ASCII
//      tokens, detail::normalize_english_token_icu (through UTF-16) for the
//      others
//   -> StopFilter (the configured stop words, normalised the same way)
//   -> keyword marking (the stem exclusions, normalised the same way)
//   -> PorterStemFilter (if stemming)
//   -> AsciiFoldingFilter (if ascii_folding)
//
// It must give what an EnglishAnalyzer built from the same options gives.
// Used by the tests of the segmenters and of the one-pass chain, by the
// corpus test, and by the benchmarks as their plain path.

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/ascii_text.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "lorvane/analyzer.hpp"
#include "lorvane/ascii_folding_filter.hpp"
#include "lorvane/detail/utf8_normalization.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/porter_stem_filter.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "lorvane/stop_filter.hpp"
#include "lorvane/token.hpp"

namespace lorvane::testing {

class ReferenceEnglishAnalyzer : public Analyzer {
 public:
  ReferenceEnglishAnalyzer() : ReferenceEnglishAnalyzer(EnglishAnalyzerOptions{}) {}

  explicit ReferenceEnglishAnalyzer(const EnglishAnalyzerOptions& options)
      : nfkc_(options.unicode_normalization),
        possessive_(options.english_possessive),
        lowercase_(options.lowercase),
        stemming_(options.stemming),
        ascii_folding_(options.ascii_folding),
        stop_filter_(normalized(raw_stop_words(options))),
        keywords_(normalized(options.stem_exclusion_set)) {}

  std::vector<Token> create_tokens(std::string_view text) const override {
    return detail::segment_icu_words(text, StandardTokenizer::kDefaultMaxTokenLength);
  }

  void apply_token_filters(std::vector<Token>& tokens) const override {
    normalize_tokens(tokens);
    stop_filter_.apply(tokens);
    for (Token& token : tokens) {
      if (keywords_.contains(token.text)) token.keyword = true;
    }
    if (stemming_) stem_filter_.apply(tokens);
    if (ascii_folding_) folding_filter_.apply(tokens);
  }

  std::string normalize_text(std::string_view text) const override {
    std::string normalized(text);
    if (nfkc_) normalized = detail::normalize_nfkc_utf8(normalized);
    if (lowercase_) normalized = detail::lowercase_utf8(normalized);
    if (ascii_folding_) normalized = detail::ascii_fold_utf8(normalized);
    return normalized;
  }

  // The chain's per-token normalisation.
  void normalize_tokens(std::vector<Token>& tokens) const {
    for (Token& token : tokens) token.text = normalize(token.text);
  }

  const StopFilter& stop_filter() const noexcept { return stop_filter_; }
  const PorterStemFilter& stem_filter() const noexcept { return stem_filter_; }
  const AsciiFoldingFilter& folding_filter() const noexcept { return folding_filter_; }

 private:
  static const std::unordered_set<std::string>& raw_stop_words(
      const EnglishAnalyzerOptions& options) {
    static const std::unordered_set<std::string> none;
    if (!options.stop_filter) return none;
    return options.use_default_stop_words ? EnglishAnalyzer::default_stop_words()
                                          : options.stop_words;
  }

  // ASCII words by the library's ASCII branch (held against the ICU branch
  // in the normalisation tests); every other word through UTF-16 and ICU,
  // the plain way, not by the UTF-8 entry points the analyzer uses.
  std::string normalize(std::string_view word) const {
    if (!nfkc_ && !possessive_ && !lowercase_) return std::string(word);
    if (detail::is_ascii(word)) {
      return detail::normalize_english_token_utf8(word, nfkc_, possessive_, lowercase_);
    }
    return detail::normalize_english_token_icu(word, nfkc_, possessive_, lowercase_);
  }

  std::unordered_set<std::string> normalized(const std::unordered_set<std::string>& words) const {
    std::unordered_set<std::string> out;
    for (const std::string& word : words) out.insert(normalize(word));
    return out;
  }

  bool nfkc_;
  bool possessive_;
  bool lowercase_;
  bool stemming_;
  bool ascii_folding_;
  StopFilter stop_filter_;
  std::unordered_set<std::string> keywords_;
  PorterStemFilter stem_filter_;
  AsciiFoldingFilter folding_filter_;
};

}  // namespace lorvane::testing
