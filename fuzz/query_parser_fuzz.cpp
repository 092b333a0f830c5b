// Arbitrary bytes through the query parser: the documented guarantees (the
// text is kept byte for byte, no clause is empty, words hold no white space
// and do not start with a quote), determinism, and agreement with a plain
// byte-at-a-time reading of the query grammar.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "lorvane/query/query_parser.hpp"

namespace {

namespace fz = lorvane::fuzz;
using lorvane::query::ClauseOccur;
using lorvane::query::ParsedClause;
using lorvane::query::ParsedQuery;
using lorvane::query::QueryParser;

bool is_space_byte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The grammar read one byte at a time: white space between clauses, at most
// one operator byte (with white space after it), then a phrase to the next
// quote or a word to the next white space.
std::vector<ParsedClause> reference_clauses(std::string_view query) {
  std::vector<ParsedClause> clauses;
  std::size_t i = 0;
  const std::size_t n = query.size();
  while (true) {
    while (i < n && is_space_byte(query[i])) ++i;
    if (i == n) break;
    ClauseOccur occur = ClauseOccur::SHOULD;
    if (query[i] == '+' || query[i] == '-') {
      occur = query[i] == '+' ? ClauseOccur::MUST : ClauseOccur::MUST_NOT;
      ++i;
      while (i < n && is_space_byte(query[i])) ++i;
      if (i == n) break;  // a trailing operator is dropped
    }
    ParsedClause clause{occur, "", false};
    if (query[i] == '"') {
      clause.quoted = true;
      for (++i; i < n && query[i] != '"'; ++i) clause.text.push_back(query[i]);
      if (i < n) ++i;  // the closing quote
    } else {
      for (; i < n && !is_space_byte(query[i]); ++i) clause.text.push_back(query[i]);
    }
    if (!clause.text.empty()) clauses.push_back(std::move(clause));
  }
  return clauses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query = fz::as_text(data, size);
  const QueryParser parser;
  const ParsedQuery parsed = parser.parse(query);
  FUZZ_CHECK(parsed.text == query);
  FUZZ_CHECK(parser.parse(query) == parsed);
  FUZZ_CHECK(parsed.clauses == reference_clauses(query));

  std::size_t quotes = 0;
  for (char c : query) quotes += c == '"';
  std::size_t quoted_clauses = 0;
  for (const auto& clause : parsed.clauses) {
    FUZZ_CHECK(!clause.text.empty());
    FUZZ_CHECK(clause.occur == ClauseOccur::SHOULD || clause.occur == ClauseOccur::MUST ||
               clause.occur == ClauseOccur::MUST_NOT);
    if (clause.quoted) {
      ++quoted_clauses;
      FUZZ_CHECK(clause.text.find('"') == std::string::npos);
    } else {
      for (char c : clause.text) FUZZ_CHECK(!is_space_byte(c));
      FUZZ_CHECK(clause.text.front() != '"');
      // A leading '+' or '-' would have been taken as the operator.
      if (clause.occur == ClauseOccur::SHOULD) {
        FUZZ_CHECK(clause.text.front() != '+' && clause.text.front() != '-');
      }
    }
  }
  FUZZ_CHECK(quoted_clauses <= quotes);

  // A query without white space, operators or quotes is one word.
  bool plain = !query.empty();
  for (char c : query) plain = plain && !is_space_byte(c) && c != '"' && c != '+' && c != '-';
  if (plain) {
    FUZZ_CHECK(parsed.clauses.size() == 1);
    FUZZ_CHECK(parsed.clauses[0].text == query && !parsed.clauses[0].quoted);
  }
  return 0;
}
