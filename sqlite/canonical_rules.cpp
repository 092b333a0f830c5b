#include "canonical_rules.hpp"

#include <algorithm>

#include "compound_parts.hpp"

namespace lorvane::sqlite {

namespace {

// Rounds of rules applied to what they gave; a cycle (which the rule
// validator reports) would never stop.
constexpr int kMaxRounds = 8;

}  // namespace

std::vector<std::string> search_terms(const EnglishAnalyzer& analyzer, std::string_view text) {
  std::vector<std::string> terms = analyzer.analyze_terms(text);
  for (std::string& term : terms) unify_apostrophes(term);
  return terms;
}

CanonicalRules::CanonicalRules(const EnglishAnalyzer& analyzer,
                               const std::vector<query::RewriteDefinition>& rules) {
  for (const query::RewriteDefinition& rule : rules) {
    if (rule.kind != query::RewriteKind::CANONICAL) continue;
    std::vector<std::string> match = search_terms(analyzer, rule.match);
    std::vector<std::string> rewrite = search_terms(analyzer, rule.rewrite);
    if (match.empty() || rewrite.empty() || match == rewrite) continue;
    longest_ = std::max(longest_, match.size());
    firsts_.insert(match.front());
    rewrites_.try_emplace(std::move(match), std::move(rewrite));
  }
}

bool CanonicalRules::round(const std::vector<std::string>& terms,
                           std::vector<std::string>& out) const {
  out.clear();
  bool changed = false;
  std::size_t index = 0;
  while (index < terms.size()) {
    bool rewritten = false;
    if (firsts_.contains(terms[index])) {
      for (std::size_t size = std::min(longest_, terms.size() - index); size > 0; --size) {
        const std::vector<std::string> key(terms.begin() + static_cast<std::ptrdiff_t>(index),
                                           terms.begin() + static_cast<std::ptrdiff_t>(index + size));
        if (const auto found = rewrites_.find(key); found != rewrites_.end()) {
          out.insert(out.end(), found->second.begin(), found->second.end());
          index += size;
          rewritten = changed = true;
          break;
        }
      }
    }
    if (!rewritten) out.push_back(terms[index++]);
  }
  return changed;
}

std::vector<std::string> CanonicalRules::rewrite(const std::vector<std::string>& terms) const {
  std::vector<std::string> current = terms;
  if (rewrites_.empty()) return current;
  std::vector<std::string> next;
  for (int i = 0; i < kMaxRounds && round(current, next); ++i) current.swap(next);
  return current;
}

}  // namespace lorvane::sqlite
