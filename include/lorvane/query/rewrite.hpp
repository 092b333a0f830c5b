#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lorvane::query {

// What a rewrite rule does when a clause's analysed terms equal its analysed
// match terms. Rules are directional.
enum class RewriteKind : std::int32_t {
  CANONICAL = 0,   // replace the clause's terms by the rewrite terms
  EQUIVALENT = 1,  // add the rewrite terms as an EQUIVALENT alternative
  EXPANSION = 2,   // add the rewrite terms as an EXPANSION alternative
};

// One rule as written; both texts are analysed before use.
struct RewriteDefinition {
  std::string match;
  std::string rewrite;
  RewriteKind kind = RewriteKind::EQUIVALENT;
};

struct QueryAnalysisOptions {
  // The rules in precedence order: earlier rules win.
  std::vector<RewriteDefinition> rewrites;
  // Drop alternatives equal to the clause's terms or to an earlier alternative.
  bool deduplicate_alternatives = true;
};

}  // namespace lorvane::query
