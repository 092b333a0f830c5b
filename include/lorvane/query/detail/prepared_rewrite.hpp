#pragma once

// Internal: the prepared form of a rewrite rule, shared by QueryAnalyzer and
// RewriteValidator so that the validator judges rules exactly as the query
// analyzer applies them. May change between releases.

#include <cstddef>
#include <string>
#include <vector>

#include "lorvane/analyzer.hpp"
#include "lorvane/query/rewrite.hpp"

namespace lorvane::query::detail {

// A rule together with its analysed terms. Same fields, in the same order, as
// ValidatedRewrite.
struct PreparedRewrite {
  std::size_t rule_index = 0;
  RewriteDefinition definition;
  std::vector<std::string> analyzed_match_terms;
  std::vector<std::string> analyzed_rewrite_terms;
};

// Analyses definition.match and definition.rewrite with analyzer.analyze_terms,
// each as one whole text. Either list may be empty.
PreparedRewrite prepare_rewrite(const Analyzer& analyzer, const RewriteDefinition& definition,
                                std::size_t rule_index);

// One string for a term list: each term preceded by the byte 0x1F. The empty
// list gives ""; a list of one empty term gives "\x1F".
std::string terms_key(const std::vector<std::string>& terms);

}  // namespace lorvane::query::detail
