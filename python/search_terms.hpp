#pragma once

// What the lorvane package's search indexes store and highlight, made in
// C++: the term columns of documents (IndexTerms) and the tokens of a text
// that may carry the terms of a query (TokenFilter). Shares the compound
// parts and canonical rules of the SQLite extension (sqlite/), so that the
// two give the same terms.

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../sqlite/canonical_rules.hpp"
#include "../sqlite/compound_parts.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/rewrite.hpp"

namespace lorvane::python {

// The `terms` and `parts` columns of lorvane.sqlite for documents analysed
// by one analyzer with one rule set (see lorvane.sqlite for the layout):
// each document's analysed terms joined by spaces with apostrophes unified,
// preceded by their canonical rewrite and " ^ " where a rule applied; the
// parts of its compound terms (of their text as written), joined by spaces; both written as
// lorvane.sqlite.encode_terms writes them. Keeps the analyzer's Python
// object alive; safe to share between threads.
class IndexTerms {
 public:
  IndexTerms(pybind11::object analyzer, const std::vector<query::RewriteDefinition>& rules);

  // The (terms, parts) pairs of `texts` (a list of str), in order, analysed
  // on up to `threads` threads without the interpreter lock. Raises
  // UnicodeEncodeError for a text holding a lone surrogate, and what the
  // analyzer throws for the first document whose analysis fails.
  pybind11::list rows(const pybind11::list& texts, std::size_t threads) const;

  // The parts of compounds that one thread has looked up in a call, by
  // their text as written, so that the threads do not wait for each other
  // at the shared cache.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>()(text);
    }
  };
  using PartsCache =
      std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>>;

  // The two columns of one analysed document, into `terms` and `parts`.
  void row(std::string_view text, std::string& terms, std::string& parts, PartsCache& cache) const;

 private:
  const std::vector<std::string>& parts_of(std::string_view term, std::string_view written,
                                           PartsCache& cache) const;

  pybind11::object owner_;
  const EnglishAnalyzer& analyzer_;
  sqlite::CompoundParts compounds_;
  sqlite::CanonicalRules canonical_;
};

// sqlite::CompoundParts over an analyzer whose Python object it keeps
// alive (lorvane.search.CompoundParts holds one for highlighting).
class NativeCompoundParts {
 public:
  explicit NativeCompoundParts(pybind11::object analyzer)
      : owner_(std::move(analyzer)), parts_(owner_.cast<const EnglishAnalyzer&>()) {}
  const sqlite::CompoundParts& parts() const { return parts_; }

 private:
  pybind11::object owner_;
  sqlite::CompoundParts parts_;
};

// The tokens of a text whose terms a query may want: terms of a set, terms
// starting with one of some prefixes and, with compound parts, compounds
// one of whose parts is such a term. Terms are compared with apostrophes
// unified.
class TokenFilter {
 public:
  TokenFilter(const std::vector<std::string>& wanted, std::vector<std::string> prefixes);

  // (count, first, last, terms, parts, starts, ends): the number of tokens
  // of `text` (a str) as `analyzer` analyses it, the indices of the first
  // and last kept tokens (-1 when none is kept), and the kept tokens' terms,
  // compound parts (tuples, empty without `compounds`) and str spans in
  // `text`, in order, with a term " " (an empty span, no parts) between two
  // kept tokens that are not next to each other. Analyses without the
  // interpreter lock. Raises UnicodeEncodeError for a text holding a lone
  // surrogate.
  pybind11::tuple tokens(const EnglishAnalyzer& analyzer, const pybind11::str& text,
                         const NativeCompoundParts* compounds) const;

 private:
  bool wants(const std::string& term) const;

  std::unordered_set<std::string> wanted_;
  std::vector<std::string> prefixes_;
};

// Registers IndexTerms, CompoundParts and TokenFilter in `m` (the lorvane._native module).
void register_search_terms(pybind11::module_& m);

}  // namespace lorvane::python
