/*
 * Prepares rewrite rules for matching by running both sides through the same analyzer, and
 * flattens term lists into string keys. Either analysed list may come out empty, which callers
 * must handle.
 */
#include "lorvane/query/detail/prepared_rewrite.hpp"

namespace lorvane::query::detail {

PreparedRewrite prepare_rewrite(const Analyzer& analyzer, const RewriteDefinition& definition,
                                std::size_t rule_index) {
  PreparedRewrite prepared;
  prepared.rule_index = rule_index;
  prepared.definition = definition;
  prepared.analyzed_match_terms = analyzer.analyze_terms(prepared.definition.match);
  prepared.analyzed_rewrite_terms = analyzer.analyze_terms(prepared.definition.rewrite);
  return prepared;
}

std::string terms_key(const std::vector<std::string>& terms) {
  std::size_t size = terms.size();
  for (const std::string& term : terms) {
    size += term.size();
  }
  std::string key;
  key.reserve(size);
  for (const std::string& term : terms) {
    // Leading separators keep {"ab", "c"} apart from {"a", "bc"}, and one empty term apart from no
    // terms.
    key.push_back('\x1F');
    key.append(term);
  }
  return key;
}

}  // namespace lorvane::query::detail
