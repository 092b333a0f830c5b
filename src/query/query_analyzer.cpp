#include "lorvane/query/query_analyzer.hpp"

#include <bit>         // std::bit_ceil
#include <functional>  // std::hash
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lorvane/query/detail/prepared_rewrite.hpp"

namespace lorvane::query {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

using Terms = std::vector<std::string>;

std::size_t hash_terms(const Terms& terms) {
  std::size_t hash = terms.size();
  for (const std::string& term : terms) {
    hash ^= std::hash<std::string_view>{}(term) + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
  }
  return hash;
}

struct TermsPtrHash {
  std::size_t operator()(const Terms* terms) const { return hash_terms(*terms); }
};

struct TermsPtrEqual {
  bool operator()(const Terms* a, const Terms* b) const { return *a == *b; }
};

// A set of term lists compared by content; the lists must outlive the set.
using TermsSet = std::unordered_set<const Terms*, TermsPtrHash, TermsPtrEqual>;

// Below this many lists a linear scan beats building a hash set.
constexpr std::size_t kLinearScanLimit = 16;

}  // namespace

QueryAnalyzer::QueryAnalyzer(const Analyzer& analyzer, QueryAnalysisOptions options)
    : analyzer_(analyzer), options_(std::move(options)) {
  compiled_rewrites_.reserve(options_.rewrites.size());
  for (std::size_t i = 0; i < options_.rewrites.size(); ++i) {
    detail::PreparedRewrite prepared = detail::prepare_rewrite(analyzer_, options_.rewrites[i], i);
    if (prepared.analyzed_match_terms.empty() || prepared.analyzed_rewrite_terms.empty()) {
      continue;
    }
    compiled_rewrites_.push_back(CompiledRewrite{std::move(prepared.analyzed_match_terms),
                                                 std::move(prepared.analyzed_rewrite_terms),
                                                 prepared.definition.kind});
  }
  build_index();
}

void QueryAnalyzer::build_index() {
  const std::size_t entries = compiled_rewrites_.size();
  if (entries == 0) {
    return;
  }
  group_slots_.assign(std::bit_ceil(2 * entries), npos);
  const std::size_t mask = group_slots_.size() - 1;

  // Group the entries by match list.
  std::vector<std::size_t> entry_group(entries);
  for (std::size_t i = 0; i < entries; ++i) {
    const CompiledRewrite& entry = compiled_rewrites_[i];
    const std::size_t hash = hash_terms(entry.match_terms);
    std::size_t slot = hash & mask;
    std::size_t group = npos;
    while (group_slots_[slot] != npos) {
      const MatchGroup& candidate = groups_[group_slots_[slot]];
      if (candidate.hash == hash &&
          compiled_rewrites_[candidate.key_entry].match_terms == entry.match_terms) {
        group = group_slots_[slot];
        break;
      }
      slot = (slot + 1) & mask;
    }
    if (group == npos) {
      group = groups_.size();
      group_slots_[slot] = group;
      groups_.push_back(MatchGroup{hash, i, npos, npos, 0, 0});
    }
    entry_group[i] = group;
    MatchGroup& target = groups_[group];
    if (entry.kind == RewriteKind::CANONICAL) {
      if (target.canonical_entry == npos && entry.rewrite_terms != entry.match_terms) {
        target.canonical_entry = i;
      }
    } else {
      ++target.alternatives_end;  // counts for now
    }
  }

  for (MatchGroup& group : groups_) {
    if (group.canonical_entry != npos) {
      group.canonical_target = find_group(compiled_rewrites_[group.canonical_entry].rewrite_terms);
    }
  }

  // Lay out each group's non-canonical entries contiguously, in rule order.
  std::size_t offset = 0;
  for (MatchGroup& group : groups_) {
    group.alternatives_begin = offset;
    offset += group.alternatives_end;
    group.alternatives_end = group.alternatives_begin;
  }
  alternative_entries_.resize(offset);
  for (std::size_t i = 0; i < entries; ++i) {
    if (compiled_rewrites_[i].kind != RewriteKind::CANONICAL) {
      alternative_entries_[groups_[entry_group[i]].alternatives_end++] = i;
    }
  }
  if (!options_.deduplicate_alternatives) {
    return;
  }

  // Keep the first entry of each distinct rewrite list that differs from the
  // match list, compacting the ranges in place.
  std::size_t write = 0;
  for (MatchGroup& group : groups_) {
    const Terms& match = compiled_rewrites_[group.key_entry].match_terms;
    const std::size_t begin = write;
    const std::size_t count = group.alternatives_end - group.alternatives_begin;
    TermsSet seen;
    for (std::size_t k = group.alternatives_begin; k < group.alternatives_end; ++k) {
      const std::size_t index = alternative_entries_[k];
      const Terms& rewrite = compiled_rewrites_[index].rewrite_terms;
      if (rewrite == match) {
        continue;
      }
      bool duplicate = false;
      if (count <= kLinearScanLimit) {
        for (std::size_t j = begin; j < write && !duplicate; ++j) {
          duplicate = compiled_rewrites_[alternative_entries_[j]].rewrite_terms == rewrite;
        }
      } else {
        duplicate = !seen.insert(&rewrite).second;
      }
      if (!duplicate) {
        alternative_entries_[write++] = index;
      }
    }
    group.alternatives_begin = begin;
    group.alternatives_end = write;
  }
  alternative_entries_.resize(write);
  alternative_entries_.shrink_to_fit();
}

std::size_t QueryAnalyzer::find_group(const Terms& terms) const {
  if (group_slots_.empty() || terms.empty()) {
    return npos;
  }
  const std::size_t hash = hash_terms(terms);
  const std::size_t mask = group_slots_.size() - 1;
  for (std::size_t slot = hash & mask; group_slots_[slot] != npos; slot = (slot + 1) & mask) {
    const MatchGroup& group = groups_[group_slots_[slot]];
    if (group.hash == hash && compiled_rewrites_[group.key_entry].match_terms == terms) {
      return group_slots_[slot];
    }
  }
  return npos;
}

const QueryAnalysisOptions& QueryAnalyzer::options() const { return options_; }

ParsedQuery QueryAnalyzer::parse(std::string_view query) const { return parser_.parse(query); }

AnalyzedQuery QueryAnalyzer::analyze(std::string_view query) const {
  return analyze(parser_.parse(query));
}

AnalyzedQuery QueryAnalyzer::analyze(const ParsedQuery& query) const {
  AnalyzedQuery result;
  result.text = query.text;
  result.clauses.reserve(query.clauses.size());
  for (const ParsedClause& parsed : query.clauses) {
    AnalyzedClause clause;
    clause.occur = parsed.occur;
    clause.text = parsed.text;
    clause.quoted = parsed.quoted;
    clause.terms = analyzer_.analyze_terms(parsed.text);
    const std::size_t group = canonicalize(clause.terms);
    append_alternatives(clause, group);
    result.clauses.push_back(std::move(clause));
  }
  return result;
}

Terms QueryAnalyzer::apply_canonical_rewrites(const Terms& terms) const {
  Terms working = terms;
  canonicalize(working);
  return working;
}

// Each group has at most one canonical entry that can fire on it (the earliest
// whose rewrite differs from the group's list), so the sequence of lists is a
// walk along canonical_target links, cut off after compiled_rewrites_.size()
// replacements. Once the walk revisits a group it repeats with a fixed period,
// and the list at the cut-off follows by arithmetic.
std::size_t QueryAnalyzer::canonicalize(Terms& working) const {
  const std::size_t start = find_group(working);
  if (start == npos || groups_[start].canonical_entry == npos) {
    return start;
  }
  const std::size_t limit = compiled_rewrites_.size();

  // path[k] is the group on which replacement k + 1 is made.
  std::vector<std::size_t> path{start};
  std::unordered_map<std::size_t, std::size_t> position;  // filled once path is long
  std::size_t current = start;
  for (;;) {
    const std::size_t count = path.size();  // replacements made after this one
    const MatchGroup& group = groups_[current];
    const std::size_t next = group.canonical_target;
    if (count == limit || next == npos || groups_[next].canonical_entry == npos) {
      working = compiled_rewrites_[group.canonical_entry].rewrite_terms;
      return next;
    }

    std::size_t seen_at = npos;
    if (path.size() <= kLinearScanLimit) {
      for (std::size_t k = 0; k < path.size(); ++k) {
        if (path[k] == next) {
          seen_at = k;
          break;
        }
      }
    } else {
      if (position.empty()) {
        for (std::size_t k = 0; k < path.size(); ++k) {
          position.emplace(path[k], k);
        }
      }
      const auto found = position.find(next);
      if (found != position.end()) {
        seen_at = found->second;
      }
    }
    if (seen_at != npos) {
      const std::size_t period = count - seen_at;
      const std::size_t last = path[seen_at + (limit - 1 - seen_at) % period];
      working = compiled_rewrites_[groups_[last].canonical_entry].rewrite_terms;
      return groups_[last].canonical_target;
    }

    path.push_back(next);
    if (!position.empty()) {
      position.emplace(next, path.size() - 1);
    }
    current = next;
  }
}

void QueryAnalyzer::append_rewrite_alternatives(AnalyzedClause& clause) const {
  append_alternatives(clause, find_group(clause.terms));
}

void QueryAnalyzer::append_alternatives(AnalyzedClause& clause, std::size_t group_index) const {
  if (clause.terms.empty() || group_index == npos) {
    return;
  }
  const MatchGroup& group = groups_[group_index];
  const std::size_t existing = clause.alternatives.size();
  clause.alternatives.reserve(existing + (group.alternatives_end - group.alternatives_begin));

  // The group's range already holds only entries that survive deduplication
  // among themselves; what remains is to skip those repeating an alternative
  // the clause had before this call.
  const bool filter = options_.deduplicate_alternatives && existing > 0;
  TermsSet before;
  if (filter && existing > kLinearScanLimit) {
    for (std::size_t j = 0; j < existing; ++j) {
      before.insert(&clause.alternatives[j].terms);  // stable: capacity reserved above
    }
  }
  for (std::size_t k = group.alternatives_begin; k < group.alternatives_end; ++k) {
    const CompiledRewrite& entry = compiled_rewrites_[alternative_entries_[k]];
    if (filter) {
      bool duplicate = false;
      if (existing > kLinearScanLimit) {
        duplicate = before.count(&entry.rewrite_terms) > 0;
      } else {
        for (std::size_t j = 0; j < existing && !duplicate; ++j) {
          duplicate = clause.alternatives[j].terms == entry.rewrite_terms;
        }
      }
      if (duplicate) {
        continue;
      }
    }
    clause.alternatives.push_back(AnalyzedAlternative{entry.rewrite_terms, entry.kind});
  }
}

}  // namespace lorvane::query
