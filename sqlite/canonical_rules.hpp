#pragma once

#include <cstddef>
#include <lorvane/english_analyzer.hpp>
#include <lorvane/query/rewrite.hpp>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lorvane::sqlite {

// The analysed terms of `text` with apostrophes unified: the form in which
// terms are indexed and searched. Throws what the analyzer throws.
std::vector<std::string> search_terms(const EnglishAnalyzer& analyzer, std::string_view text);

// The canonical rules of a rule set applied to runs of terms anywhere in a
// term list, as lorvane's search indexes apply them to documents and query
// phrases (where the query analyzer applies them to whole clauses).
//
// A rule's match and rewrite are analysed with the analyzer, so `t-shirt ->
// tee` rewrites the terms `t shirt` into `tee`. At each place the longest
// match wins (the first rule for a match); what a rule gives is not matched
// again in the same round, and rounds repeat (up to eight) while something
// changes, so chains of rules end. Equivalent and expansion rules are left
// out.
class CanonicalRules {
 public:
  CanonicalRules(const EnglishAnalyzer& analyzer,
                 const std::vector<query::RewriteDefinition>& rules);

  bool empty() const noexcept { return rewrites_.empty(); }

  // The rewritten terms, or `terms` when no rule applies.
  std::vector<std::string> rewrite(const std::vector<std::string>& terms) const;

  // The first and last index of the terms of the input that a term of the
  // output stands for.
  using Source = std::pair<std::size_t, std::size_t>;

  // The rewritten terms with their sources; false (and `out` untouched)
  // when no rule applies.
  bool apply(const std::vector<std::string>& terms, std::vector<std::string>& out,
             std::vector<Source>& sources) const;

 private:
  bool round(const std::vector<std::string>& terms, const std::vector<Source>& sources,
             std::vector<std::string>& out, std::vector<Source>& out_sources) const;

  std::map<std::vector<std::string>, std::vector<std::string>> rewrites_;
  std::set<std::string> firsts_;
  std::size_t longest_ = 0;
};

}  // namespace lorvane::sqlite
