#pragma once

// Internal: the clause syntax of QueryParser as a scan that hands each clause
// to a callback instead of collecting them, so that the query analyzer can
// analyse a query string clause by clause without first copying every clause
// into a ParsedQuery. May change between releases.

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "lorvane/query/query_parser.hpp"
#include "query/whitespace.hpp"

namespace lorvane::query::detail {

// Calls visit(ClauseOccur occur, std::string_view text, bool quoted) for every
// clause of `query`, in order, with the clauses QueryParser::parse gives (the
// views point into `query`). Throws std::logic_error, before any call, when
// `query` has a null data pointer and a non-zero length.
template <typename Visit>
void scan_clauses(std::string_view query, Visit&& visit) {
  if (query.data() == nullptr && !query.empty()) {
    throw std::logic_error("query string view has a null data pointer and a non-zero length");
  }
  auto is_space_at = [query](std::size_t p) {
    return is_space_byte(static_cast<unsigned char>(query[p]));
  };
  const std::size_t n = query.size();
  std::size_t p = 0;
  while (p < n) {
    if (is_space_at(p)) {
      ++p;
      continue;
    }

    ClauseOccur occur = ClauseOccur::SHOULD;
    if (query[p] == '+' || query[p] == '-') {
      occur = query[p] == '+' ? ClauseOccur::MUST : ClauseOccur::MUST_NOT;
      ++p;
      while (p < n && is_space_at(p)) ++p;
      if (p == n) break;
    }

    std::size_t begin;
    std::size_t end;
    bool quoted;
    if (query[p] == '"') {
      begin = p + 1;
      const std::size_t close = query.find('"', begin);
      end = close == std::string_view::npos ? n : close;
      p = close == std::string_view::npos ? n : close + 1;
      quoted = true;
    } else {
      begin = p;
      while (p < n && !is_space_at(p)) ++p;
      end = p;
      quoted = false;
    }

    if (end > begin) visit(occur, query.substr(begin, end - begin), quoted);
  }
}

}  // namespace lorvane::query::detail
