#include "lorvane/query/rewrite_validator.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lorvane/query/detail/prepared_rewrite.hpp"

namespace lorvane::query {
namespace {

using Severity = RewriteValidationSeverity;
using Code = RewriteValidationCode;

// Rules of one group, in rule order. The pointers refer into the result's
// `rewrites`, which is reserved before the first one is taken.
using RuleList = std::vector<const ValidatedRewrite*>;

void add_issue(RewriteValidationResult& result, Severity severity, Code code,
               std::vector<std::size_t> rule_indices, std::string message) {
  result.issues.push_back(
      RewriteValidationIssue{severity, code, std::move(rule_indices), std::move(message)});
}

std::string rule_label(std::size_t index) { return "rule " + std::to_string(index); }

// "3, 5, 8"; "" for no indices.
std::string join_rule_indices(const std::vector<std::size_t>& indices) {
  std::string joined;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += std::to_string(indices[i]);
  }
  return joined;
}

std::string join_terms(const std::vector<std::string>& terms) {
  std::string joined;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += terms[i];
  }
  return joined;
}

std::vector<std::size_t> rule_indices_of(const RuleList& rules) {
  std::vector<std::size_t> indices;
  indices.reserve(rules.size());
  for (const ValidatedRewrite* rule : rules) indices.push_back(rule->rule_index);
  return indices;
}

bool is_self_rewrite(const ValidatedRewrite& rule) {
  return rule.analyzed_match_terms == rule.analyzed_rewrite_terms;
}

// Equal for two rules with the same analysed match and rewrite terms.
std::string alternative_key(const ValidatedRewrite& rule) {
  std::string key = detail::terms_key(rule.analyzed_match_terms);
  key += '\x1E';
  key += detail::terms_key(rule.analyzed_rewrite_terms);
  return key;
}

// Analyses every rule into result.rewrites, reports the per-rule issues and
// returns the rules whose match and rewrite terms are both non-empty.
RuleList check_each_rule(const Analyzer& analyzer, const std::vector<RewriteDefinition>& rules,
                         RewriteValidationResult& result) {
  result.rewrites.reserve(rules.size());
  RuleList usable_rules;
  usable_rules.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    detail::PreparedRewrite prepared = detail::prepare_rewrite(analyzer, rules[i], i);
    const ValidatedRewrite& rule = result.rewrites.emplace_back(ValidatedRewrite{
        prepared.rule_index, std::move(prepared.definition),
        std::move(prepared.analyzed_match_terms), std::move(prepared.analyzed_rewrite_terms)});
    const bool empty_match = rule.analyzed_match_terms.empty();
    const bool empty_rewrite = rule.analyzed_rewrite_terms.empty();
    if (empty_match) {
      add_issue(result, Severity::ERROR, Code::EMPTY_MATCH_TERMS, {i},
                rule_label(i) + " analyzes to no match terms and can never trigger");
    }
    if (empty_rewrite) {
      add_issue(result, Severity::ERROR, Code::EMPTY_REWRITE_TERMS, {i},
                rule_label(i) + " analyzes to no rewrite terms and would produce no output");
    }
    if (empty_match || empty_rewrite) continue;
    if (rule.definition.kind == RewriteKind::CANONICAL && is_self_rewrite(rule)) {
      add_issue(result, Severity::WARNING, Code::NO_OP_CANONICAL_RULE, {i},
                rule_label(i) + " is a no-op after analysis and has no effect");
    }
    usable_rules.push_back(&rule);
  }
  return usable_rules;
}

enum class VisitState { NOT_VISITED, ON_PATH, FINISHED };

// The representative rule of a canonical match key, with the state of the
// cycle search and, while the key is on the current path, its position there.
struct CanonicalTarget {
  const ValidatedRewrite* rule = nullptr;
  VisitState state = VisitState::NOT_VISITED;
  std::size_t path_position = 0;
};

using CanonicalTargets = std::unordered_map<std::string, CanonicalTarget>;

// Groups the canonical rules that are not no-ops by analysed match terms.
// Reports a conflict for a group whose rewrite terms differ, else each later
// rule of the group as shadowed by the first, and returns the first rule of
// every group without conflict, keyed by its match terms.
CanonicalTargets check_canonical_groups(const RuleList& usable_rules,
                                        RewriteValidationResult& result) {
  std::unordered_map<std::string, RuleList> canonical_groups;
  for (const ValidatedRewrite* rule : usable_rules) {
    if (rule->definition.kind != RewriteKind::CANONICAL || is_self_rewrite(*rule)) continue;
    canonical_groups[detail::terms_key(rule->analyzed_match_terms)].push_back(rule);
  }

  CanonicalTargets canonical_targets;
  for (const auto& [key, group] : canonical_groups) {
    const ValidatedRewrite& first = *group.front();
    const bool conflicts = std::any_of(group.begin(), group.end(), [&](const auto* rule) {
      return rule->analyzed_rewrite_terms != first.analyzed_rewrite_terms;
    });
    if (conflicts) {
      std::vector<std::size_t> indices = rule_indices_of(group);
      std::string message =
          "canonical rewrites " + join_rule_indices(indices) + " share analyzed match terms '" +
          join_terms(first.analyzed_match_terms) + "' but rewrite to different analyzed targets";
      add_issue(result, Severity::ERROR, Code::CONFLICTING_CANONICAL_TARGET, std::move(indices),
                std::move(message));
      continue;
    }
    for (std::size_t k = 1; k < group.size(); ++k) {
      const ValidatedRewrite& shadowed = *group[k];
      add_issue(result, Severity::WARNING, Code::SHADOWED_CANONICAL_RULE,
                {first.rule_index, shadowed.rule_index},
                rule_label(shadowed.rule_index) + " is shadowed by earlier canonical " +
                    rule_label(first.rule_index));
    }
    canonical_targets.emplace(key, CanonicalTarget{&first});
  }
  return canonical_targets;
}

// Reports every cycle among the canonical targets: each key leads to the key
// of its rule's rewrite terms when that is a target too. Keys are walked
// depth first from each unvisited key in map order; since a key has at most
// one successor, the depth-first path is a simple walk, followed here with an
// explicit path instead of recursion. A cycle is reported when the walk
// reaches a key on its own path, with the rules from that key on.
void check_canonical_cycles(CanonicalTargets& canonical_targets, RewriteValidationResult& result) {
  std::vector<CanonicalTarget*> path;
  std::unordered_set<std::string> reported_cycles;
  for (auto& [start_key, start] : canonical_targets) {
    if (start.state != VisitState::NOT_VISITED) continue;
    CanonicalTarget* current = &start;
    while (true) {
      current->state = VisitState::ON_PATH;
      current->path_position = path.size();
      path.push_back(current);
      const auto next =
          canonical_targets.find(detail::terms_key(current->rule->analyzed_rewrite_terms));
      if (next == canonical_targets.end()) break;
      CanonicalTarget& target = next->second;
      if (target.state == VisitState::ON_PATH) {
        std::vector<std::size_t> indices;
        indices.reserve(path.size() - target.path_position);
        for (std::size_t p = target.path_position; p < path.size(); ++p) {
          indices.push_back(path[p]->rule->rule_index);
        }
        std::sort(indices.begin(), indices.end());
        std::string signature = join_rule_indices(indices);
        if (!reported_cycles.contains(signature)) {
          std::string message = "canonical rewrites " + signature + " form a cycle";
          reported_cycles.insert(std::move(signature));
          add_issue(result, Severity::ERROR, Code::CANONICAL_CYCLE, std::move(indices),
                    std::move(message));
        }
        break;
      }
      if (target.state == VisitState::FINISHED) break;
      current = &target;
    }
    for (CanonicalTarget* visited : path) visited->state = VisitState::FINISHED;
    path.clear();
  }
}

// EQUIVALENT and EXPANSION rules: self-rewrites and mixed-kind groups that
// deduplication would suppress (only when it is on), and exact duplicates.
void check_alternatives(const RuleList& usable_rules, bool deduplicate_alternatives,
                        RewriteValidationResult& result) {
  std::unordered_map<std::string, RuleList> exact_alternative_groups;
  std::unordered_map<std::string, RuleList> deduplicated_alternative_groups;
  for (const ValidatedRewrite* rule : usable_rules) {
    if (rule->definition.kind == RewriteKind::CANONICAL) continue;
    std::string key = alternative_key(*rule);
    exact_alternative_groups[std::to_string(static_cast<int>(rule->definition.kind)) + '\x1D' + key]
        .push_back(rule);
    if (!deduplicate_alternatives) continue;
    if (is_self_rewrite(*rule)) {
      add_issue(result, Severity::WARNING, Code::SHADOWED_ALTERNATIVE_RULE, {rule->rule_index},
                rule_label(rule->rule_index) +
                    " rewrites to the same analyzed terms and is suppressed by deduplication");
    }
    deduplicated_alternative_groups[std::move(key)].push_back(rule);
  }

  for (const auto& [key, group] : exact_alternative_groups) {
    if (group.size() < 2) continue;
    std::vector<std::size_t> indices = rule_indices_of(group);
    std::string message =
        "alternative rewrites " + join_rule_indices(indices) + " are exact analyzed duplicates";
    add_issue(result, Severity::WARNING, Code::DUPLICATE_ALTERNATIVE_RULE, std::move(indices),
              std::move(message));
  }

  if (!deduplicate_alternatives) return;
  for (const auto& [key, group] : deduplicated_alternative_groups) {
    const RewriteKind first_kind = group.front()->definition.kind;
    const bool mixed = std::any_of(group.begin(), group.end(), [&](const auto* rule) {
      return rule->definition.kind != first_kind;
    });
    if (!mixed) continue;
    std::vector<std::size_t> indices = rule_indices_of(group);
    std::string message = "alternative rewrites " + join_rule_indices(indices) +
                          " collapse to one analyzed alternative when deduplication is enabled";
    add_issue(result, Severity::WARNING, Code::SHADOWED_ALTERNATIVE_RULE, std::move(indices),
              std::move(message));
  }
}

}  // namespace

bool RewriteValidationResult::has_errors() const {
  return std::any_of(issues.begin(), issues.end(),
                     [](const auto& issue) { return issue.severity == Severity::ERROR; });
}

bool RewriteValidationResult::has_warnings() const {
  return std::any_of(issues.begin(), issues.end(),
                     [](const auto& issue) { return issue.severity == Severity::WARNING; });
}

RewriteValidator::RewriteValidator(const Analyzer& analyzer) : analyzer_(analyzer) {}

const Analyzer& RewriteValidator::analyzer() const { return analyzer_; }

RewriteValidationResult RewriteValidator::validate(const QueryAnalysisOptions& options) const {
  RewriteValidationResult result;
  const RuleList usable_rules = check_each_rule(analyzer_, options.rewrites, result);
  CanonicalTargets canonical_targets = check_canonical_groups(usable_rules, result);
  check_canonical_cycles(canonical_targets, result);
  check_alternatives(usable_rules, options.deduplicate_alternatives, result);
  return result;
}

RewriteValidationResult RewriteValidator::validate(
    const std::vector<RewriteDefinition>& rewrites) const {
  QueryAnalysisOptions options;
  options.rewrites = rewrites;
  options.deduplicate_alternatives = true;
  return validate(options);
}

}  // namespace lorvane::query
