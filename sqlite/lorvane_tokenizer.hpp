#pragma once

#include <cstddef>
#include <lorvane/english_analyzer.hpp>
#include <lorvane/query/query_analyzer.hpp>
#include <memory>
#include <mutex>
#include <string_view>

#include "analyzer_arguments.hpp"
#include "canonical_rules.hpp"
#include "compound_parts.hpp"

namespace lorvane::sqlite {

// The state of one `lorvane` FTS5 tokenizer: its analyzer, the parts of
// compound terms and, when a rule file was given, the canonical rules applied
// to documents and MATCH strings.
class LorvaneTokenizer {
 public:
  // Loads the rule file when the arguments name one. Throws
  // std::invalid_argument for a bad argument and the rule loader's errors for
  // a rule file that cannot be read or parsed.
  explicit LorvaneTokenizer(const AnalyzerArguments& arguments);

  // Called with (term, byte start, byte end, colocated) for every term of
  // `text`, in order; byte offsets index `text`. Terms are the analyzer's
  // with the typographic apostrophe written as the ASCII one. In a document
  // (`query` false), each compound term (CompoundParts, of the term's text as written) is
  // followed by its parts, colocated with it (`colocated` true) and spanning its bytes. With
  // canonical rules, a run of terms that a rule rewrites (CanonicalRules, as
  // the search indexes apply them) is given as the rewrite, each rewritten
  // term at a place of its own, the first spanning the run's bytes and the
  // others empty at its end; the run's own terms (with their parts) are
  // colocated with them, the i-th with the i-th rewritten term (the last
  // one for those beyond), so phrases of the rewrite and single words of
  // either are found. For a MATCH string (`query` true), no parts are added, and the terms are
  // rewritten by the canonical rules; rewritten terms span the whole string.
  // `emit` returns an SQLite result code: anything but SQLITE_OK ends the
  // walk and is returned; otherwise SQLITE_OK. Exceptions of the analyzer
  // propagate.
  using Emit = int (*)(void* context, std::string_view term, std::size_t start, std::size_t end,
                       bool colocated);
  int tokenize(std::string_view text, bool query, Emit emit, void* context) const;

  const EnglishAnalyzer& analyzer() const noexcept { return analyzer_; }

 private:
  int tokenize_document(std::string_view text, Emit emit, void* context) const;
  int tokenize_query(std::string_view text, Emit emit, void* context) const;
  // Emits `term` and its parts, all colocated when `colocated`; the term's
  // token is written text[start, end).
  int emit_with_parts(std::string_view term, std::string_view text, std::size_t start,
                      std::size_t end, bool colocated, Emit emit, void* context) const;

  EnglishAnalyzer analyzer_;
  CompoundParts compounds_{analyzer_};
  // The terms of recent words, for documents: FTS5 calls a tokenizer from
  // one connection at a time, and a call that finds the memo busy analyses
  // without it.
  mutable std::mutex memo_mutex_;
  mutable EnglishAnalyzer::TermMemo memo_{analyzer_};
  std::unique_ptr<query::QueryAnalyzer> query_analyzer_;
  std::unique_ptr<CanonicalRules> canonical_;  // null without canonical rules
};

}  // namespace lorvane::sqlite
