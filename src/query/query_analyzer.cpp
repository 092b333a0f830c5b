#include "lorvane/query/query_analyzer.hpp"

#include <bit>         // std::bit_ceil
#include <functional>  // std::hash
#include <unordered_set>
#include <utility>

#include "lorvane/query/detail/prepared_rewrite.hpp"
#include "query/clause_scanner.hpp"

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
      groups_.push_back(MatchGroup{hash, i, npos, npos, npos, 0, 0});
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
  resolve_canonical_paths();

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

const Analyzer& QueryAnalyzer::analyzer() const noexcept { return analyzer_; }

ParsedQuery QueryAnalyzer::parse(std::string_view query) const { return parser_.parse(query); }

// The same result as analyze(parse(query)), without the ParsedQuery in
// between: on a long query string the clause copies it would hold cost more
// memory than the string itself.
AnalyzedQuery QueryAnalyzer::analyze(std::string_view query) const {
  std::size_t clauses = 0;
  detail::scan_clauses(query, [&clauses](ClauseOccur, std::string_view, bool) { ++clauses; });
  AnalyzedQuery result;
  result.text.assign(query.data(), query.size());
  result.clauses.reserve(clauses);
  detail::scan_clauses(query,
                       [this, &result](ClauseOccur occur, std::string_view text, bool quoted) {
                         result.clauses.push_back(analyze_clause(occur, text, quoted));
                       });
  return result;
}

AnalyzedQuery QueryAnalyzer::analyze(const ParsedQuery& query) const {
  AnalyzedQuery result;
  result.text = query.text;
  result.clauses.reserve(query.clauses.size());
  for (const ParsedClause& parsed : query.clauses) {
    result.clauses.push_back(analyze_clause(parsed.occur, parsed.text, parsed.quoted));
  }
  return result;
}

AnalyzedClause QueryAnalyzer::analyze_clause(ClauseOccur occur, std::string_view text,
                                             bool quoted) const {
  AnalyzedClause clause;
  clause.occur = occur;
  clause.text.assign(text.data(), text.size());
  clause.quoted = quoted;
  clause.terms = analyzer_.analyze_terms(text);
  // An analyzer may reserve room for words that its filters then drop; on a
  // query of many clauses that slack would add up.
  if (clause.terms.capacity() != clause.terms.size()) clause.terms.shrink_to_fit();
  const std::size_t group = canonicalize(clause.terms);
  append_alternatives(clause, group);
  return clause;
}

Terms QueryAnalyzer::apply_canonical_rewrites(const Terms& terms) const {
  Terms working = terms;
  canonicalize(working);
  return working;
}

// Each group has at most one canonical entry that can fire on it (the earliest
// whose rewrite differs from the group's list), so the lists a canonical pass
// goes through follow canonical_target links from group to group: path[0] is
// the starting group, replacement k + 1 is made on path[k], and the pass ends
// on a group whose successor has no canonical entry, or after `limit`
// replacements (limit = the number of table entries), whichever comes first.
// The links form a functional graph, so every path either ends or runs into
// a cycle; this resolves, for every group, the group path[limit - 1] or the
// end of its path, in time linear in the number of groups.
//
// A path that ends has at most as many replacements as there are canonical
// entries, so the limit never cuts it. A path that enters a cycle of period p
// after t groups (t + p <= the number of groups with a canonical entry, so
// t < limit) makes its last replacement on cycle member
// (entry + limit - 1 - t) mod p. A group that leads into another resolved one
// is one step further from the cycle, so its last group is the cycle
// predecessor of that one's; on a path that ends, both share the end.
void QueryAnalyzer::resolve_canonical_paths() {
  const std::size_t count = groups_.size();
  const std::size_t limit = compiled_rewrites_.size();
  // The group on which the replacement after this group's is made.
  auto successor = [this](std::size_t group) {
    const std::size_t next = groups_[group].canonical_target;
    return next != npos && groups_[next].canonical_entry != npos ? next : npos;
  };
  // For members of a cycle, the member that leads to them; npos elsewhere.
  std::vector<std::size_t> cycle_predecessor(count, npos);
  enum : unsigned char { kUnvisited, kOnStack, kResolved };
  std::vector<unsigned char> state(count, kUnvisited);
  std::vector<std::size_t> stack;
  std::vector<std::size_t> cycle;

  for (std::size_t root = 0; root < count; ++root) {
    if (state[root] != kUnvisited || groups_[root].canonical_entry == npos) continue;
    std::size_t group = root;
    while (group != npos && state[group] == kUnvisited) {
      state[group] = kOnStack;
      stack.push_back(group);
      group = successor(group);
    }
    if (group != npos && state[group] == kOnStack) {
      // The path closed on itself: the stack from `group` on is a cycle.
      std::size_t first = stack.size();
      while (stack[first - 1] != group) --first;
      --first;
      cycle.assign(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
      stack.resize(first);
      const std::size_t period = cycle.size();
      const std::size_t shift = (limit - 1) % period;
      for (std::size_t i = 0; i < period; ++i) {
        groups_[cycle[i]].canonical_last = cycle[(i + shift) % period];
        cycle_predecessor[cycle[i]] = cycle[(i + period - 1) % period];
        state[cycle[i]] = kResolved;
      }
    }
    while (!stack.empty()) {
      const std::size_t current = stack.back();
      stack.pop_back();
      const std::size_t next = successor(current);
      std::size_t last = current;
      if (next != npos) {
        last = groups_[next].canonical_last;
        if (cycle_predecessor[last] != npos) last = cycle_predecessor[last];
      }
      groups_[current].canonical_last = last;
      state[current] = kResolved;
    }
  }
}

std::size_t QueryAnalyzer::canonicalize(Terms& working) const {
  const std::size_t start = find_group(working);
  if (start == npos || groups_[start].canonical_entry == npos) {
    return start;
  }
  const MatchGroup& last = groups_[groups_[start].canonical_last];
  working = compiled_rewrites_[last.canonical_entry].rewrite_terms;
  return last.canonical_target;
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
