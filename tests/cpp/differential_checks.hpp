#pragma once

// Differential checks: a fast path run beside the path it stands in for, on
// the same input, every field of every token compared, and a readable report
// of the first difference.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/segmentation/ascii_word_segmenter.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "analysis/segmentation/mixed_word_segmenter.hpp"
#include "lorvane/analyzer.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "lorvane/token.hpp"

namespace lorvane::testing {

// Shows control characters as \xNN so that failures are readable.
inline std::string printable(std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string describe(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    out += "[" + printable(t.text) + " " + std::to_string(t.start_offset) + "-" +
           std::to_string(t.end_offset) + " p" + std::to_string(t.position) + " i" +
           std::to_string(t.position_increment) + (t.keyword ? " kw" : "") + "]";
  }
  return out;
}

// An empty string when the lists are equal field by field, else both lists.
inline std::string difference(const std::vector<Token>& fast, const std::vector<Token>& reference) {
  if (fast == reference) return {};
  return "fast " + describe(fast) + "\n  reference " + describe(reference);
}

// The maxima every segmenter comparison runs with: the analyzer's, and small
// ones that make the length cut fire often.
inline constexpr std::size_t kMaxima[] = {255, 1, 3};

// Compares the ASCII segmenter, and the tokenizer (which picks it for ASCII
// text), with the ICU path. `text` must be ASCII. Returns false after
// reporting a difference.
inline bool expect_same_as_icu(std::string_view text) {
  for (std::size_t max : kMaxima) {
    const std::vector<Token> icu = detail::segment_icu_words(text, max);
    const std::string ascii_diff = difference(detail::segment_ascii_words(text, max), icu);
    const std::string tokenizer_diff = difference(StandardTokenizer(max).tokenize(text), icu);
    if (!ascii_diff.empty() || !tokenizer_diff.empty()) {
      ADD_FAILURE() << "input \"" << printable(text) << "\" max " << max << "\n  "
                    << (ascii_diff.empty() ? tokenizer_diff : ascii_diff);
      return false;
    }
  }
  return true;
}

// Compares the mixed-text segmenter, and the tokenizer (which walks non-ASCII
// text with it), with the ICU path on any text. Returns false after reporting
// a difference.
inline bool expect_mixed_same_as_icu(std::string_view text) {
  for (std::size_t max : kMaxima) {
    const std::vector<Token> icu = detail::segment_icu_words(text, max);
    std::string diff = difference(detail::segment_mixed_words(text, max), icu);
    if (diff.empty()) diff = difference(StandardTokenizer(max).tokenize(text), icu);
    if (!diff.empty()) {
      ADD_FAILURE() << "input \"" << printable(text) << "\" max " << max << "\n  " << diff;
      return false;
    }
  }
  return true;
}

// Compares every analysis entry point of `analyzer` with `reference`.
// Returns false after reporting a difference.
inline bool expect_same_analysis(const Analyzer& analyzer, const Analyzer& reference,
                                 std::string_view text) {
  const std::string diff = difference(analyzer.analyze(text), reference.analyze(text));
  if (!diff.empty()) {
    ADD_FAILURE() << "analyze(\"" << printable(text) << "\")\n  " << diff;
    return false;
  }
  if (analyzer.analyze_terms(text) != reference.analyze_terms(text) ||
      analyzer.analyze_term(text) != reference.analyze_term(text) ||
      analyzer.analyze_to_string(text, " ") != reference.analyze_to_string(text, " ")) {
    ADD_FAILURE() << "terms of \"" << printable(text) << "\" differ";
    return false;
  }
  return true;
}

}  // namespace lorvane::testing
