#include "lorvane/english_analyzer.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "analysis/ascii_text.hpp"
#include "analysis/english_term_walk.hpp"
#include "lorvane/detail/utf8_normalization.hpp"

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

// Reserves room in `out` for the number of tokens it is given, all at once:
// growing by reallocation would hold the old and the new list together.
// Pages of the slack that are never written stay unmapped on a large list.
template <typename Out>
auto reserve_in(Out& out) {
  return [&out](std::size_t tokens) { out.reserve(tokens); };
}

}  // namespace

EnglishAnalyzer::EnglishAnalyzer() : EnglishAnalyzer(EnglishAnalyzerOptions{}) {}

EnglishAnalyzer::EnglishAnalyzer(EnglishAnalyzerOptions options)
    : options_(options),
      unicode_normalization_(options.unicode_normalization),
      lowercase_(options.lowercase),
      english_possessive_(options.english_possessive),
      stemming_(options.stemming),
      ascii_folding_(options.ascii_folding),
      tokenizer_(StandardTokenizer::kDefaultMaxTokenLength),
      stop_filter_(configured_stop_words(options)),
      keywords_(normalize_words(std::move(options.stem_exclusion_set), options)),
      keyword_lookup_(keywords_) {}

const std::unordered_set<std::string>& EnglishAnalyzer::default_stop_words() {
  // Built once, thread-safely, on first use; lives until process exit.
  static const std::unordered_set<std::string> words = {
      "a",   "an",    "and",  "are",   "as",    "at",   "be",   "but", "by",  "for",  "if",
      "in",  "into",  "is",   "it",    "no",    "not",  "of",   "on",  "or",  "such", "that",
      "the", "their", "then", "there", "these", "they", "this", "to",  "was", "will", "with"};
  return words;
}

const EnglishAnalyzerOptions& EnglishAnalyzer::options() const noexcept { return options_; }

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
        text.resize(detail::normalize_english_ascii_token(
            text.data(), text.size(), text.size(), text.data(), english_possessive_, lowercase_));
      } else {
        text = detail::normalize_english_token_utf8(text, unicode_normalization_,
                                                    english_possessive_, lowercase_);
      }
    }
  }
  stop_filter_.apply(tokens);                 // exact match against the normalised stop words
  mark_keywords(tokens);                      // before stemming, so exclusions are protected
  if (stemming_) stem_filter_.apply(tokens);  // expects lower-cased text
  if (ascii_folding_) folding_filter_.apply(tokens);  // after stemming
}

std::string EnglishAnalyzer::normalize_text(std::string_view text) const {
  std::string normalized(text);
  if (unicode_normalization_) normalized = detail::normalize_nfkc_utf8(normalized);
  if (lowercase_) normalized = detail::lowercase_utf8(normalized);
  if (ascii_folding_) normalized = detail::ascii_fold_utf8(normalized);
  return normalized;
}

bool EnglishAnalyzer::one_pass_applies() const {
  // Only this exact class is known to run the stages below: a derived class
  // may have replaced one. The words are the tokenizer's whatever path its
  // segmenter takes for the text.
  return typeid(*this) == typeid(EnglishAnalyzer) &&
         tokenizer_.max_token_length() <= detail::kOnePassMaxWord;
}

bool EnglishAnalyzer::analyze_in_one_pass(std::string_view text, std::vector<Token>& out) const {
  if (!one_pass_applies()) return false;
  std::int64_t running = -1;
  for_each_term(text, reserve_in(out),
                [&](std::string_view term, std::size_t start, std::size_t end,
                    std::size_t increment, bool keyword) {
                  Token& token = out.emplace_back();
                  token.text.assign(term.data(), term.size());
                  token.start_offset = start;
                  token.end_offset = end;
                  token.position = advance_position(running, increment);
                  token.position_increment = increment;
                  token.keyword = keyword;
                });
  return true;
}

bool EnglishAnalyzer::analyze_terms_in_one_pass(std::string_view text,
                                                std::vector<std::string>& out) const {
  if (!one_pass_applies()) return false;
  for_each_term(text, reserve_in(out),
                [&](std::string_view term, std::size_t, std::size_t, std::size_t, bool) {
                  out.emplace_back(term);
                });
  return true;
}

void EnglishAnalyzer::analyze_each(std::string_view text,
                                   const std::function<void(Token&&)>& visit) const {
  if (!one_pass_applies()) {
    for (Token& token : analyze(text)) visit(std::move(token));
    return;
  }
  std::int64_t running = -1;
  for_each_term(
      text, [](std::size_t) {},
      [&](std::string_view term, std::size_t start, std::size_t end, std::size_t increment,
          bool keyword) {
        Token token;
        token.text.assign(term.data(), term.size());
        token.start_offset = start;
        token.end_offset = end;
        token.position = advance_position(running, increment);
        token.position_increment = increment;
        token.keyword = keyword;
        visit(std::move(token));
      });
}

void EnglishAnalyzer::analyze_terms_each(std::string_view text,
                                         const std::function<void(std::string_view)>& visit) const {
  if (!one_pass_applies()) {
    for (const std::string& term : analyze_terms(text)) visit(term);
    return;
  }
  for_each_term(
      text, [](std::size_t) {},
      [&](std::string_view term, std::size_t, std::size_t, std::size_t, bool) { visit(term); });
}

void EnglishAnalyzer::analyze_spans_each(std::string_view text, const SpanVisitor& visit) const {
  // Through the plain-function form: one walk of the chain to compile for
  // both (another copy of it would crowd the inliner out of the others).
  analyze_spans_each(
      text,
      [](void* context, std::string_view term, std::size_t start, std::size_t end) {
        (*static_cast<const SpanVisitor*>(context))(term, start, end);
      },
      const_cast<SpanVisitor*>(&visit));  // read back as const only
}

void EnglishAnalyzer::analyze_spans_each(std::string_view text, SpanCallback visit,
                                         void* context) const {
  if (!one_pass_applies()) {
    for (const Token& token : analyze(text)) {
      visit(context, token.text, token.start_offset, token.end_offset);
    }
    return;
  }
  for_each_term(
      text, [](std::size_t) {},
      [&](std::string_view term, std::size_t start, std::size_t end, std::size_t, bool) {
        visit(context, term, start, end);
      });
}

void EnglishAnalyzer::mark_keywords(std::vector<Token>& tokens) const {
  if (keywords_.empty()) return;
  for (Token& token : tokens) {
    if (keyword_lookup_.contains(token.text)) token.keyword = true;
  }
}

}  // namespace lorvane
