/*
 * Applies a per-text call of an analyzer or term extractor to a span of texts, leaving the batch
 * work to run_document_batch. Each lambda holds the analyzer or extractor by reference, so one
 * object serves the whole batch and must outlive the call. The explicit template argument is the
 * result for one text.
 */
#include "lorvane/batch_analysis.hpp"

#include "lorvane/detail/document_batch.hpp"

namespace lorvane {

using detail::run_document_batch;

// Each text gets its own analyze call, so offsets and positions start over with each document.
std::vector<std::vector<Token>> analyze_batch(const Analyzer& analyzer,
                                              std::span<const std::string_view> texts,
                                              const BatchOptions& options) {
  return run_document_batch<std::vector<Token>>(
      texts, options, [&](std::string_view text) { return analyzer.analyze(text); });
}

// Calls analyze_terms rather than analyze, so an analyzer with a term-only pass need not build
// tokens.
std::vector<std::vector<std::string>> analyze_terms_batch(const Analyzer& analyzer,
                                                          std::span<const std::string_view> texts,
                                                          const BatchOptions& options) {
  return run_document_batch<std::vector<std::string>>(
      texts, options, [&](std::string_view text) { return analyzer.analyze_terms(text); });
}

std::vector<std::string> analyze_to_string_batch(const Analyzer& analyzer,
                                                 std::span<const std::string_view> texts,
                                                 std::string_view separator,
                                                 const BatchOptions& options) {
  // The separator's characters are read for each text and must stay valid until the batch returns.
  // It goes between the terms of one text, not between texts: terms a and b with "-" give "a-b".
  return run_document_batch<std::string>(texts, options, [&](std::string_view text) {
    return analyzer.analyze_to_string(text, separator);
  });
}

// No tokenizing takes place, so with EnglishAnalyzer the stop words stay in the text and nothing
// is stemmed.
std::vector<std::string> normalize_batch(const Analyzer& analyzer,
                                         std::span<const std::string_view> texts,
                                         const BatchOptions& options) {
  return run_document_batch<std::string>(
      texts, options, [&](std::string_view text) { return analyzer.normalize(text); });
}

std::vector<std::vector<std::string>> extract_batch(const TermExtractor& extractor,
                                                    std::span<const std::string_view> texts,
                                                    const BatchOptions& options) {
  return run_document_batch<std::vector<std::string>>(
      texts, options, [&](std::string_view text) { return extractor.extract(text); });
}

// The optional can tell a text without a term from one whose term is an empty string.
std::vector<std::optional<std::string>> extract_one_batch(const TermExtractor& extractor,
                                                          std::span<const std::string_view> texts,
                                                          const BatchOptions& options) {
  return run_document_batch<std::optional<std::string>>(
      texts, options, [&](std::string_view text) { return extractor.extract_one(text); });
}

std::vector<std::string> extract_joined_batch(const TermExtractor& extractor,
                                              std::span<const std::string_view> texts,
                                              std::string_view separator,
                                              const BatchOptions& options) {
  // Joining is left to the extractor, with the one separator view shared by the calls.
  return run_document_batch<std::string>(texts, options, [&](std::string_view text) {
    return extractor.extract_joined(text, separator);
  });
}

}  // namespace lorvane
