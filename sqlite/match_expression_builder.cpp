#include "match_expression_builder.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "compound_parts.hpp"
#include "query_dashes.hpp"
#include "utf8_offset_map.hpp"

namespace lorvane::sqlite {

namespace {

// Ending each term with a NUL keeps different splits apart: {ab, c} and {a, bc} would otherwise
// share the key abc.
std::string key_of(const std::vector<std::string>& terms) {
  std::string key;
  for (const std::string& term : terms) {
    key += term;
    key += '\0';
  }
  return key;
}

// FTS5 reads a MATCH expression as a C string, which a NUL byte would end
// inside a phrase; it is written as U+0001, a control character as well,
// which the analyzer reads as it reads NUL.
std::string without_nul(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '\0', '\x01');
  return spaced;
}

// Doubling is how FTS5 escapes a quote inside a string: say "hi" becomes "say ""hi""".
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

MatchExpressionBuilder::MatchExpressionBuilder(const EnglishAnalyzerOptions& options,
                                               std::vector<query::RewriteDefinition> rules)
    : analyzer_(options),
      has_rules_(!rules.empty()),
      query_analyzer_(analyzer_, query::QueryAnalysisOptions{rules, true}),
      canonical_(analyzer_, rules),
      compounds_(analyzer_) {
  for (const query::RewriteDefinition& rule : rules) {
    Terms terms = search_terms(analyzer_, rule.rewrite);
    if (!terms.empty()) rewrite_texts_.try_emplace(key_of(terms), rule.rewrite);
    Terms match = search_terms(analyzer_, rule.match);
    if (match.size() > 1) {
      longest_ = std::max(longest_, match.size());
      multiword_.insert(std::move(match));
    }
  }
}

std::vector<MatchExpressionBuilder::Clause>& MatchExpressionBuilder::group(
    Tree& tree, query::ClauseOccur occur) const {
  if (occur == query::ClauseOccur::MUST) return tree.must;
  if (occur == query::ClauseOccur::MUST_NOT) return tree.must_not;
  return tree.should;
}

void MatchExpressionBuilder::add_sequence(Clause& clause, Terms terms, std::set<Terms>& seen) {
  // Cleaning comes before the check against `seen`, so sequences that differ only in empty terms
  // or apostrophe style count as one. `seen` must already hold the clause's present sequences.
  std::erase_if(terms, [](const std::string& term) { return term.empty(); });
  for (std::string& term : terms) unify_apostrophes(term);
  if (!terms.empty() && seen.insert(terms).second) clause.sequences.push_back(std::move(terms));
}

// The clause's own terms, then its alternatives, once each; nullopt when
// none is left.
std::optional<MatchExpressionBuilder::Clause> MatchExpressionBuilder::make_clause(
    const query::AnalyzedClause& analyzed) {
  Clause clause{analyzed.text, analyzed.quoted, {}, {}};
  std::set<Terms> seen;
  add_sequence(clause, analyzed.terms, seen);
  for (const query::AnalyzedAlternative& alternative : analyzed.alternatives) {
    add_sequence(clause, alternative.terms, seen);
  }
  if (clause.sequences.empty()) return std::nullopt;
  return clause;
}

// Each unquoted `+` or plain clause that is a word the analyzer split gets
// its words as plain clauses (texts: the words as written); a plain clause
// that is only that word is replaced by them.
void MatchExpressionBuilder::add_words(Tree& tree) const {
  std::set<Terms> have;
  for (const Clause& clause : tree.should) {
    if (clause.sequences.size() == 1) have.insert(clause.sequences.front());
  }
  std::vector<Clause> added;
  std::vector<bool> drop(tree.should.size(), false);
  const auto visit = [&](const Clause& clause, bool plain, std::size_t index) {
    if (clause.quoted) return;
    Utf8OffsetMap offsets(clause.text);
    std::vector<Token> tokens = analyzer_.analyze(clause.text);
    if (tokens.size() < 2) return;
    Terms own;
    for (Token& token : tokens) {
      unify_apostrophes(token.text);
      own.push_back(token.text);
    }
    // A word that no text gives alone (the rest of a word cut at the longest
    // token, `:ni`) cannot be written as an FTS5 string: the clause then
    // stays, as the phrase of its words.
    bool every_word = true;
    std::vector<Clause> words;
    for (const Token& token : tokens) {
      const std::size_t start = offsets.byte_offset(token.start_offset);
      const std::size_t end = offsets.byte_offset(token.end_offset);
      Clause word{clause.text.substr(start, end - start), false, {Terms{token.text}}, {}};
      if (phrase(word, word.sequences.front())) {
        words.push_back(std::move(word));
      } else {
        every_word = false;
      }
    }
    if (every_word && plain && clause.sequences.size() == 1 && clause.sequences.front() == own) {
      drop[index] = true;
    }
    for (Clause& word : words) {
      if (have.insert(word.sequences.front()).second) added.push_back(std::move(word));
    }
  };
  for (const Clause& clause : tree.must) visit(clause, false, 0);
  for (std::size_t i = 0; i < tree.should.size(); ++i) visit(tree.should[i], true, i);
  std::vector<Clause> should;
  for (std::size_t i = 0; i < tree.should.size(); ++i) {
    if (!drop[i]) should.push_back(std::move(tree.should[i]));
  }
  for (Clause& clause : added) should.push_back(std::move(clause));
  tree.should = std::move(should);
}

// Runs of unquoted clauses with one operator whose terms are a multi-word
// rule's match, read again as one quoted clause (the longest at each clause).
void MatchExpressionBuilder::fire_multiword_rules(const query::AnalyzedQuery& query,
                                                  Tree& tree) const {
  if (multiword_.empty()) return;
  // Runs are read from the analysed query, not the tree, so the clauses that add_words dropped or
  // added make no difference.
  const std::vector<query::AnalyzedClause>& clauses = query.clauses;
  std::size_t start = 0;
  while (start < clauses.size()) {
    const query::AnalyzedClause& first = clauses[start];
    if (first.quoted || first.terms.empty()) {
      ++start;
      continue;
    }
    Terms terms;
    // The clause count stands for no match yet, as no valid index can equal it.
    std::size_t best = clauses.size();
    for (std::size_t end = start;
         end < clauses.size() && !clauses[end].quoted && clauses[end].occur == first.occur; ++end) {
      for (std::string term : clauses[end].terms) {
        unify_apostrophes(term);
        terms.push_back(std::move(term));
      }
      // Terms only grow, so past the longest match nothing further can fit. With the match {new,
      // york} and the clauses new, york and city, best becomes 1, the third term breaks the loop,
      // and the search resumes at clause 2.
      if (terms.size() > longest_) break;
      if (terms.size() > 1 && multiword_.contains(terms)) best = end;
    }
    if (best == clauses.size()) {
      ++start;
      continue;
    }
    std::string words = "\"";
    for (std::size_t i = start; i <= best; ++i) {
      if (i > start) words += ' ';
      words += clauses[i].text;
    }
    words += '"';
    // A run of `+` clauses yields a plain clause, so a fired rule never adds a requirement. The
    // run's own clauses stay in the tree.
    const query::ClauseOccur occur = first.occur == query::ClauseOccur::MUST_NOT
                                         ? query::ClauseOccur::MUST_NOT
                                         : query::ClauseOccur::SHOULD;
    for (const query::AnalyzedClause& fired : query_analyzer_.analyze(words).clauses) {
      if (std::optional<Clause> clause = make_clause(fired)) {
        group(tree, occur).push_back(std::move(*clause));
      }
    }
    start = best + 1;
  }
}

// Each clause also matches its own words as analysed without rules, and each
// sequence its rewrite by the canonical rules anywhere in it.
void MatchExpressionBuilder::add_index_rules(std::vector<Clause>& clauses) const {
  for (Clause& clause : clauses) {
    std::set<Terms> seen(clause.sequences.begin(), clause.sequences.end());
    add_sequence(clause, search_terms(analyzer_, clause.text), seen);
    if (canonical_.empty()) continue;
    // Fixed before the loop because add_sequence appends to the same vector; rewrites are thus not
    // rewritten again.
    const std::size_t count = clause.sequences.size();
    for (std::size_t i = 0; i < count; ++i) {
      add_sequence(clause, canonical_.rewrite(clause.sequences[i]), seen);
    }
  }
}

// Each sequence of an unquoted clause that is one compound term becomes the
// group of its parts (sequences equal to a group are dropped: the group finds
// what they find); a compound whose parts cannot all be written stays whole.
void MatchExpressionBuilder::search_parts(std::vector<Clause>& clauses) const {
  for (Clause& clause : clauses) {
    if (clause.quoted) continue;
    const auto grouped = [&](const Terms& terms) {
      return std::any_of(clause.part_groups.begin(), clause.part_groups.end(),
                         [&](const auto& group) { return group.first == terms; });
    };
    // The parts of each compound as the clause wrote it, as documents are
    // indexed; a rule's rewrite, which the clause does not write, has the
    // parts of its term.
    std::map<std::string, Terms, std::less<>> written;
    const bool has_compound =
        std::any_of(clause.sequences.begin(), clause.sequences.end(), [](const Terms& terms) {
          return terms.size() == 1 && is_compound_candidate(terms.front());
        });
    if (has_compound) {
      Utf8OffsetMap offsets(clause.text);
      for (Token& token : analyzer_.analyze(clause.text)) {
        unify_apostrophes(token.text);
        if (!is_compound_candidate(token.text) || written.contains(token.text)) continue;
        const std::size_t start = offsets.byte_offset(token.start_offset);
        const std::size_t end = offsets.byte_offset(token.end_offset);
        // Empty when the written word is not compound (`ﬃ.q` is one
        // letter and `q`), though its term (`ffi.q`) would have parts.
        Terms parts = compounds_.parts(token.text, clause.text.substr(start, end - start));
        written.emplace(std::move(token.text), std::move(parts));
      }
    }
    std::vector<Terms> kept;
    for (Terms& terms : clause.sequences) {
      if (terms.size() == 1 && is_compound_candidate(terms.front())) {
        const auto found = written.find(terms.front());
        Terms parts = found != written.end() ? found->second : compounds_.parts(terms.front());
        if (parts.size() > 1) {
          if (grouped(parts)) continue;
          if (std::optional<std::string> written = near_group(parts)) {
            clause.part_groups.emplace_back(std::move(parts), std::move(*written));
            continue;
          }
        }
      }
      kept.push_back(std::move(terms));
    }
    std::erase_if(kept, grouped);
    clause.sequences = std::move(kept);
  }
}

// NEAR("p1" "p2" ..., 0), each part a string that analyses to it alone;
// nullopt when one has none.
std::optional<std::string> MatchExpressionBuilder::near_group(const Terms& parts) const {
  std::string out = "NEAR(";
  for (const std::string& part : parts) {
    const Clause alone{part, false, {}, {}};
    const std::optional<std::string> written = phrase(alone, Terms{part});
    if (!written) return std::nullopt;
    if (out.size() > 5) out += ' ';
    out += *written;
  }
  out += ", 0)";
  return out;
}

std::optional<std::string> MatchExpressionBuilder::phrase(const Clause& clause,
                                                          const Terms& terms) const {
  std::string out;
  // `text` analyses to `terms`; false when, written without NUL bytes, it
  // no longer does.
  const auto write = [&](std::string_view text) {
    if (text.find('\0') == std::string_view::npos) {
      append_quoted(out, text);
      return true;
    }
    const std::string spaced = without_nul(text);
    if (search_terms(analyzer_, spaced) != terms) return false;
    append_quoted(out, spaced);
    return true;
  };
  if (search_terms(analyzer_, clause.text) == terms && write(clause.text)) return out;
  if (const auto found = rewrite_texts_.find(key_of(terms));
      found != rewrite_texts_.end() && write(found->second)) {
    return out;
  }
  std::string joined;
  for (const std::string& term : terms) {
    if (!joined.empty()) joined += ' ';
    joined += term;
  }
  if (search_terms(analyzer_, joined) != terms || !write(joined)) return std::nullopt;
  return out;
}

// "(p1 OR p2 ...)" over the sequences of the clause that can be written,
// then its groups of parts.
std::string MatchExpressionBuilder::any_of(const Clause& clause) const {
  std::string group = "(";
  for (const Terms& terms : clause.sequences) {
    const std::optional<std::string> written = phrase(clause, terms);
    if (!written) continue;
    if (group.size() > 1) group += " OR ";
    group += *written;
  }
  for (const auto& [parts, written] : clause.part_groups) {
    if (group.size() > 1) group += " OR ";
    group += written;
  }
  if (group.size() == 1) {
    std::string joined;
    for (const std::string& term : clause.sequences.front()) {
      if (!joined.empty()) joined += ' ';
      joined += term;
    }
    throw std::runtime_error("cannot write the terms " + joined + " as an FTS5 phrase");
  }
  group += ')';
  return group;
}

std::optional<std::string> MatchExpressionBuilder::build(std::string_view query) const {
  const auto stop_word = [this](std::string_view word) {
    return analyzer_.analyze_terms(word).empty();
  };
  const query::AnalyzedQuery analyzed =
      query_analyzer_.analyze(prepare_query_text(query, stop_word));
  Tree tree;
  for (const query::AnalyzedClause& clause : analyzed.clauses) {
    if (std::optional<Clause> built = make_clause(clause)) {
      group(tree, clause.occur).push_back(std::move(*built));
    }
  }
  add_words(tree);
  if (has_rules_) {
    fire_multiword_rules(analyzed, tree);
    add_index_rules(tree.must);
    add_index_rules(tree.should);
    add_index_rules(tree.must_not);
  }
  search_parts(tree.must);
  search_parts(tree.should);
  const std::vector<Clause>& required = tree.must.empty() ? tree.should : tree.must;
  if (required.empty()) return std::nullopt;
  const char* joiner = tree.must.empty() ? " OR " : " AND ";
  std::string expression = "(";
  for (std::size_t i = 0; i < required.size(); ++i) {
    if (i > 0) expression += joiner;
    expression += any_of(required[i]);
  }
  expression += ')';
  if (!tree.must_not.empty()) {
    expression += " NOT (";
    for (std::size_t i = 0; i < tree.must_not.size(); ++i) {
      if (i > 0) expression += " OR ";
      // Each clause's group without its parentheses.
      const std::string excluded = any_of(tree.must_not[i]);
      expression.append(excluded, 1, excluded.size() - 2);
    }
    expression += ')';
  }
  return expression;
}

}  // namespace lorvane::sqlite
