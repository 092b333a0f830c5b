/*
 * Builds rule lists by arithmetic on an index, with no randomness, so a given count yields the
 * same rules on each run. mixed_rules draws its filler from synthetic_word, while canonical_chain
 * numbers its own words. Both return exactly count rules.
 */
#include "rule_sets.hpp"

#include <algorithm>

namespace lorvane_bench {

using lorvane::query::RewriteDefinition;
using lorvane::query::RewriteKind;

std::string synthetic_word(std::size_t i) {
  std::string digits;
  // Runs at least once, so 0 still gets a letter (xaq). Digits come out lowest first: 40 gives o,
  // then b, reversed below to xboq.
  do {
    digits.push_back(static_cast<char>('a' + i % 26));
    i /= 26;
  } while (i != 0);
  std::reverse(digits.begin(), digits.end());
  return "x" + digits + "q";
}

std::vector<RewriteDefinition> mixed_rules(std::size_t count) {
  std::vector<RewriteDefinition> rules = {
      {"colour", "color", RewriteKind::CANONICAL},
      {"tv", "television", RewriteKind::EQUIVALENT},
      {"laptop", "notebook computer", RewriteKind::EXPANSION},
      {"usb stick", "flash drive", RewriteKind::EQUIVALENT},
      {"sneakers", "running shoes", RewriteKind::CANONICAL},
      {"nyc", "new york", RewriteKind::CANONICAL},
      {"big apple", "new york", RewriteKind::EQUIVALENT},
      {"cheap", "budget", RewriteKind::EXPANSION},
      {"flights", "airfare", RewriteKind::EQUIVALENT},
      {"ladies", "women", RewriteKind::CANONICAL},
  };
  // A count below ten keeps only the first rules, and the loop adds none.
  if (rules.size() > count) rules.resize(count);
  for (std::size_t i = 0; rules.size() < count; ++i) {
    // Reserves four indices per rule, of which at most three are used: i = 1 takes 4 to 6, i = 2
    // starts at 8.
    const std::size_t base = 4 * i;
    switch (i % 3) {
      case 0:
        rules.push_back({synthetic_word(base), synthetic_word(base + 1), RewriteKind::CANONICAL});
        break;
      case 1:
        rules.push_back({synthetic_word(base),
                         synthetic_word(base + 1) + " " + synthetic_word(base + 2),
                         RewriteKind::EQUIVALENT});
        break;
      default:
        rules.push_back({synthetic_word(base) + " " + synthetic_word(base + 1),
                         synthetic_word(base + 2), RewriteKind::EXPANSION});
        break;
    }
  }
  return rules;
}

std::vector<RewriteDefinition> canonical_chain(std::size_t count) {
  std::vector<RewriteDefinition> rules;
  rules.reserve(count);
  // Each rewrite is the next rule's match; a count of 2 ends at a2.
  for (std::size_t i = 0; i < count; ++i) {
    rules.push_back({"a" + std::to_string(i), "a" + std::to_string(i + 1), RewriteKind::CANONICAL});
  }
  return rules;
}

}  // namespace lorvane_bench
