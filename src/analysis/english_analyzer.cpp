#include "lorvane/english_analyzer.hpp"

#include <utility>

#include "lorvane/detail/utf8_normalization.hpp"
#include "unicode_text.hpp"

namespace lorvane {
namespace {

std::unordered_set<std::string> normalize_words(const std::unordered_set<std::string>& words,
                                                const EnglishAnalyzerOptions& options) {
  std::unordered_set<std::string> normalized;
  normalized.reserve(words.size());
  for (const std::string& word : words) {
    normalized.insert(detail::normalize_english_token_utf8(
        word, options.unicode_normalization, options.english_possessive, options.lowercase));
  }
  return normalized;
}

std::unordered_set<std::string> configured_stop_words(const EnglishAnalyzerOptions& options) {
  if (!options.stop_filter) return {};
  return normalize_words(
      options.use_default_stop_words ? EnglishAnalyzer::default_stop_words() : options.stop_words,
      options);
}

}  // namespace

EnglishAnalyzer::EnglishAnalyzer() : EnglishAnalyzer(EnglishAnalyzerOptions{}) {}

EnglishAnalyzer::EnglishAnalyzer(EnglishAnalyzerOptions options)
    : unicode_normalization_(options.unicode_normalization),
      lowercase_(options.lowercase),
      english_possessive_(options.english_possessive),
      stemming_(options.stemming),
      ascii_folding_(options.ascii_folding),
      tokenizer_(StandardTokenizer::kDefaultMaxTokenLength),
      stop_filter_(configured_stop_words(options)),
      keywords_(normalize_words(std::move(options.stem_exclusion_set), options)) {}

const std::unordered_set<std::string>& EnglishAnalyzer::default_stop_words() {
  // Built once, thread-safely, on first use; lives until process exit.
  static const std::unordered_set<std::string> words = {
      "a",    "an",   "and",  "are",  "as",    "at",    "be",    "but",   "by",
      "for",  "if",   "in",   "into", "is",    "it",    "no",    "not",   "of",
      "on",   "or",   "such", "that", "the",   "their", "then",  "there", "these",
      "they", "this", "to",   "was",  "will",  "with"};
  return words;
}

std::vector<Token> EnglishAnalyzer::create_tokens(std::string_view text) const {
  return tokenizer_.tokenize(text);
}

void EnglishAnalyzer::apply_token_filters(std::vector<Token>& tokens) const {
  // NFKC, possessive removal and lower-casing in one pass per token. ASCII
  // tokens are edited in place; NFKC leaves ASCII unchanged.
  const bool any_normalization = unicode_normalization_ || english_possessive_ || lowercase_;
  if (any_normalization) {
    for (Token& token : tokens) {
      std::string& text = token.text;
      if (detail::is_ascii(text)) {
        const std::size_t n = text.size();
        if (english_possessive_ && n >= 2 && (text[n - 1] == 's' || text[n - 1] == 'S') &&
            text[n - 2] == '\'') {
          text.resize(n - 2);
        }
        if (lowercase_) detail::ascii_lowercase_in_place(text);
      } else {
        text = detail::normalize_english_token_utf8(text, unicode_normalization_,
                                                    english_possessive_, lowercase_);
      }
    }
  }
  stop_filter_.apply(tokens);        // exact match against the normalised stop words
  mark_keywords(tokens);             // before stemming, so exclusions are protected
  if (stemming_) stem_filter_.apply(tokens);        // expects lower-cased text
  if (ascii_folding_) folding_filter_.apply(tokens);  // after stemming
}

std::string EnglishAnalyzer::normalize_text(std::string_view text) const {
  std::string normalized(text);
  if (unicode_normalization_) normalized = detail::normalize_nfkc_utf8(normalized);
  if (lowercase_) normalized = detail::lowercase_utf8(normalized);
  if (ascii_folding_) normalized = detail::ascii_fold_utf8(normalized);
  return normalized;
}

void EnglishAnalyzer::mark_keywords(std::vector<Token>& tokens) const {
  if (keywords_.empty()) return;
  for (Token& token : tokens) {
    if (keywords_.find(token.text) != keywords_.end()) token.keyword = true;
  }
}

}  // namespace lorvane
