/*
 * Rewrites runs of terms through a table keyed on whole term sequences, and records which input
 * terms each output term came from. The constructor fills the table; apply() then runs round()
 * repeatedly, each round reading the output of the one before, and rewrite() does the same without
 * returning the sources. Rules are stored in the form search_terms() gives, so terms passed in
 * must be in that form too or the keys will not match.
 */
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
    // An empty match has no front() to index, an empty rewrite would delete terms, and a rule
    // equal to its own result would count as a change in every round.
    if (match.empty() || rewrite.empty() || match == rewrite) continue;
    longest_ = std::max(longest_, match.size());
    firsts_.insert(match.front());
    // Comes last because it moves from match, which the two lines above still read.
    rewrites_.try_emplace(std::move(match), std::move(rewrite));
  }
}

bool CanonicalRules::round(const std::vector<std::string>& terms,
                           const std::vector<Source>& sources, std::vector<std::string>& out,
                           std::vector<Source>& out_sources) const {
  out.clear();
  out_sources.clear();
  bool changed = false;
  std::size_t index = 0;
  while (index < terms.size()) {
    bool rewritten = false;
    if (firsts_.contains(terms[index])) {
      // With longest_ at 3 and two terms left, sizes 2 and 1 are tried.
      for (std::size_t size = std::min(longest_, terms.size() - index); size > 0; --size) {
        const auto first = terms.begin() + static_cast<std::ptrdiff_t>(index);
        const std::vector<std::string> key(first, first + static_cast<std::ptrdiff_t>(size));
        if (const auto found = rewrites_.find(key); found != rewrites_.end()) {
          // Sources index the original input, not this round's terms: if one round made a term
          // with source {2, 3}, a later one joining it to its neighbour {4, 4} gives {2, 4}.
          const Source span{sources[index].first, sources[index + size - 1].second};
          out.insert(out.end(), found->second.begin(), found->second.end());
          out_sources.insert(out_sources.end(), found->second.size(), span);
          index += size;
          rewritten = changed = true;
          break;
        }
      }
    }
    if (!rewritten) {
      out.push_back(terms[index]);
      out_sources.push_back(sources[index]);
      ++index;
    }
  }
  return changed;
}

bool CanonicalRules::apply(const std::vector<std::string>& terms, std::vector<std::string>& out,
                           std::vector<Source>& sources) const {
  if (rewrites_.empty() || std::none_of(terms.begin(), terms.end(), [&](const std::string& term) {
        return firsts_.contains(term);
      })) {
    return false;
  }
  std::vector<std::string> current = terms;
  std::vector<Source> current_sources(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) current_sources[i] = {i, i};
  std::vector<std::string> next;
  std::vector<Source> next_sources;
  bool changed = false;
  // A round that changes nothing ends the loop before the swap, so current keeps the last changed
  // result.
  for (int i = 0; i < kMaxRounds && round(current, current_sources, next, next_sources); ++i) {
    current.swap(next);
    current_sources.swap(next_sources);
    changed = true;
  }
  if (!changed) return false;
  out = std::move(current);
  sources = std::move(current_sources);
  return true;
}

std::vector<std::string> CanonicalRules::rewrite(const std::vector<std::string>& terms) const {
  std::vector<std::string> out;
  std::vector<Source> sources;
  return apply(terms, out, sources) ? out : terms;
}

}  // namespace lorvane::sqlite
