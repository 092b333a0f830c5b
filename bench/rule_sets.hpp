#pragma once

// Synthetic rewrite rule sets for the query and validation benchmarks.

#include <cstddef>
#include <string>
#include <vector>

#include "lorvane/query/rewrite.hpp"

namespace lorvane_bench {

// A made-up word for index `i`: 'x', then `i` in base 26 written with the
// letters a..z, then 'q'. Distinct indices give distinct words, none is a
// stop word, and no suffix rule of the Porter stemmer ends in 'q', so every
// word analyses to itself and no two rules collide after stemming.
std::string synthetic_word(std::size_t i);

// Ten hand-written rules of the three kinds (colour -> color, tv => television,
// laptop ~> notebook computer, ...) followed by synthetic rules up to `count`:
// rule i is CANONICAL, EQUIVALENT or EXPANSION by i % 3, with one- and
// two-word match and rewrite texts made of synthetic words no other rule uses.
std::vector<lorvane::query::RewriteDefinition> mixed_rules(std::size_t count);

// The canonical chain a0 -> a1, a1 -> a2, ..., of `count` rules.
std::vector<lorvane::query::RewriteDefinition> canonical_chain(std::size_t count);

}  // namespace lorvane_bench
