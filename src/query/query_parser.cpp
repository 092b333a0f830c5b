#include "lorvane/query/query_parser.hpp"

#include <cstddef>
#include <stdexcept>

#include "lorvane/query/detail/whitespace.hpp"

namespace lorvane::query {

namespace {

bool is_space_at(std::string_view text, std::size_t p) {
  return detail::is_space_byte(static_cast<unsigned char>(text[p]));
}

}  // namespace

ParsedQuery QueryParser::parse(std::string_view query) const {
  if (query.data() == nullptr && !query.empty()) {
    throw std::logic_error("query string view has a null data pointer and a non-zero length");
  }

  ParsedQuery result;
  result.text.assign(query.data(), query.size());

  const std::size_t n = query.size();
  std::size_t p = 0;
  while (p < n) {
    if (is_space_at(query, p)) {
      ++p;
      continue;
    }

    ClauseOccur occur = ClauseOccur::SHOULD;
    if (query[p] == '+' || query[p] == '-') {
      occur = query[p] == '+' ? ClauseOccur::MUST : ClauseOccur::MUST_NOT;
      ++p;
      while (p < n && is_space_at(query, p)) {
        ++p;
      }
      if (p == n) {
        break;
      }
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
      while (p < n && !is_space_at(query, p)) {
        ++p;
      }
      end = p;
      quoted = false;
    }

    if (end > begin) {
      result.clauses.push_back(
          ParsedClause{occur, std::string(query.substr(begin, end - begin)), quoted});
    }
  }
  return result;
}

}  // namespace lorvane::query
