#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::query {

// The operator written before a clause.
enum class ClauseOccur : std::int32_t {
  SHOULD = 0,    // no operator
  MUST = 1,      // leading '+'
  MUST_NOT = 2,  // leading '-'
};

struct ParsedClause {
  ClauseOccur occur = ClauseOccur::SHOULD;
  // The clause as written, without its operator and without enclosing quotes.
  std::string text;
  // True for a double-quoted phrase.
  bool quoted = false;

  friend bool operator==(const ParsedClause&, const ParsedClause&) = default;
};

struct ParsedQuery {
  // The whole query, byte for byte.
  std::string text;
  // The clauses in the order in which they begin in `text`.
  std::vector<ParsedClause> clauses;

  friend bool operator==(const ParsedQuery&, const ParsedQuery&) = default;
};

// Splits a query string into clauses. Syntax:
//  - clauses are separated by white space (the six ASCII white-space bytes);
//  - a clause may start with one operator, '+' (MUST) or '-' (MUST_NOT),
//    optionally followed by white space; a second operator byte is text;
//  - a clause starting with '"' is a phrase running to the next '"' or to the
//    end of the input, kept raw (white space and operators included); the
//    closing quote ends the clause even when no white space follows;
//  - any other clause is a word running to the next white-space byte;
//    '+', '-' and '"' inside it are ordinary bytes;
//  - there are no escapes; empty phrases and trailing operators are dropped.
// Every byte string is accepted (UTF-8 is not required) and no clause text is
// empty. Stateless; safe to share between threads.
class QueryParser {
 public:
  QueryParser() = default;

  // Throws std::logic_error when `query` has a null data pointer and a
  // non-zero length; never fails otherwise (except by allocation failure).
  ParsedQuery parse(std::string_view query) const;
};

}  // namespace lorvane::query
