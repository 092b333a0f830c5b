/*
 * Filters analyzer output down to the terms worth keeping. Text goes through the analyzer to
 * become tokens, and keep_term then decides on each one by length, digits and character policy.
 * Kept terms stay in token order, and repeats are not removed. The overloads that take tokens skip
 * the analysis, and extract_joined builds on the list that extract returns.
 */
#include "lorvane/term_extractor.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <stdexcept>

namespace lorvane {
namespace {

bool is_ascii_letter(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Calls `visit` with each code point of `term`; an ill-formed sequence is one
// U+FFFD. Stops early when `visit` returns false; returns false then.
template <typename Visit>
bool each_code_point(std::string_view term, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(term.data());
  const int64_t length = static_cast<int64_t>(term.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c = bytes[i];
    if (c < 0x80) {
      ++i;
    } else {
      // U8_NEXT_OR_FFFD takes int32 indices; feed it a window small enough
      // for any sequence.
      const int32_t window = static_cast<int32_t>(length - i < 8 ? length - i : 8);
      int32_t k = 0;
      U8_NEXT_OR_FFFD(bytes + i, k, window, c);
      i += k;
    }
    if (!visit(c)) return false;
  }
  return true;
}

bool is_letter(UChar32 c) noexcept { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; }

}  // namespace

TermExtractor::TermExtractor(const Analyzer& analyzer, TermExtractionOptions options)
    : analyzer_(analyzer), options_(options) {
  if (options_.min_term_length == 0) {
    throw std::invalid_argument("term extractor min_term_length must be greater than zero");
  }
}

const Analyzer& TermExtractor::analyzer() const noexcept { return analyzer_; }

const TermExtractionOptions& TermExtractor::options() const noexcept { return options_; }

// Tests run in order and the first failure rejects. An empty term counts zero code points, so it
// fails the length test under every policy, as the constructor refuses a minimum of 0.
bool TermExtractor::keep_term(std::string_view term) const {
  std::size_t code_points = 0;
  const std::size_t minimum = options_.min_term_length;
  // Stops once the minimum is reached, so long terms are not walked in full: with a minimum of 3,
  // "abcde" stops at 3 and passes.
  each_code_point(term, [&](UChar32) { return ++code_points < minimum; });
  if (code_points < minimum) return false;

  // Drops a term only if every code point is a decimal digit: "2024" goes, while "3.14" passes on
  // to the policy.
  if (!options_.keep_numeric_terms && !term.empty() &&
      each_code_point(term, [](UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; })) {
    return false;
  }

  switch (options_.character_policy) {
    // Malformed bytes arrive as U+FFFD, which is not a letter, so they reject the term.
    case TermCharacterPolicy::ALPHABETIC:
      return !term.empty() && each_code_point(term, [](UChar32 c) { return is_letter(c); });
    case TermCharacterPolicy::ASCII_ALPHABETIC:
      if (term.empty()) return false;
      // Bytes are enough here: all bytes of a multi-byte UTF-8 character are 0x80 or more and
      // fail.
      for (char c : term) {
        if (!is_ascii_letter(static_cast<unsigned char>(c))) return false;
      }
      return true;
    case TermCharacterPolicy::ANY:
    default:
      return true;
  }
}

std::vector<std::string> TermExtractor::extract(const std::vector<Token>& tokens) const {
  std::vector<std::string> terms;
  terms.reserve(tokens.size());
  for (const Token& token : tokens) {
    if (keep_term(token.text)) terms.push_back(token.text);
  }
  return terms;
}

std::vector<std::string> TermExtractor::extract(std::string_view text) const {
  std::vector<Token> tokens = analyzer_.analyze(text);
  std::vector<std::string> terms;
  terms.reserve(tokens.size());
  for (Token& token : tokens) {
    // The tokens are local, so their text can be moved; the overload above has to copy.
    if (keep_term(token.text)) terms.push_back(std::move(token.text));
  }
  return terms;
}

std::optional<std::string> TermExtractor::extract_one(const std::vector<Token>& tokens) const {
  for (const Token& token : tokens) {
    if (keep_term(token.text)) return token.text;
  }
  return std::nullopt;
}

std::optional<std::string> TermExtractor::extract_one(std::string_view text) const {
  return extract_one(analyzer_.analyze(text));
}

std::string TermExtractor::extract_joined(std::string_view text, std::string_view separator) const {
  const std::vector<std::string> terms = extract(text);
  std::string joined;
  if (terms.empty()) return joined;
  // Needs the empty check above, or the subtraction would wrap.
  std::size_t length = separator.size() * (terms.size() - 1);
  for (const std::string& term : terms) length += term.size();
  joined.reserve(length);
  joined.append(terms.front());
  for (std::size_t i = 1; i < terms.size(); ++i) {
    joined.append(separator);
    joined.append(terms[i]);
  }
  return joined;
}

}  // namespace lorvane
