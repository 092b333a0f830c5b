#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/analyzer.hpp"
#include "lorvane/token.hpp"

namespace lorvane {

// Character test applied to every extracted term.
enum class TermCharacterPolicy : std::int32_t {
  ANY = 0,               // no test
  ALPHABETIC = 1,        // non-empty, every code point a letter (category L)
  ASCII_ALPHABETIC = 2,  // non-empty, every byte in A-Z or a-z
};

struct TermExtractionOptions {
  std::size_t min_term_length = 1;  // in code points; must be at least 1
  bool keep_numeric_terms = true;   // false drops terms made only of digits (Nd)
  TermCharacterPolicy character_policy = TermCharacterPolicy::ANY;
};

// Filters the terms an analyzer produces by length, numeric content and
// character class. Holds a reference to the analyzer, which must outlive the
// extractor. Immutable; safe to share between threads when the analyzer is.
class TermExtractor {
 public:
  // Throws std::invalid_argument "term extractor min_term_length must be
  // greater than zero" when options.min_term_length is 0.
  TermExtractor(const Analyzer& analyzer, TermExtractionOptions options);

  // The analyzer and the options this extractor was constructed with.
  const Analyzer& analyzer() const noexcept;
  const TermExtractionOptions& options() const noexcept;

  bool keep_term(std::string_view term) const;

  std::vector<std::string> extract(const std::vector<Token>& tokens) const;
  std::vector<std::string> extract(std::string_view text) const;
  std::optional<std::string> extract_one(const std::vector<Token>& tokens) const;
  std::optional<std::string> extract_one(std::string_view text) const;
  // extract(text) joined with `separator` between neighbours; "" without terms.
  std::string extract_joined(std::string_view text, std::string_view separator) const;

 private:
  const Analyzer& analyzer_;
  TermExtractionOptions options_;
};

}  // namespace lorvane
