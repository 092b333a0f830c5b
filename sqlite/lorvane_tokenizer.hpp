#pragma once

#include <cstddef>
#include <lorvane/english_analyzer.hpp>
#include <lorvane/query/query_analyzer.hpp>
#include <memory>
#include <string_view>

#include "analyzer_arguments.hpp"
#include "compound_parts.hpp"

namespace lorvane::sqlite {

// The state of one `lorvane` FTS5 tokenizer: its analyzer, the parts of
// compound terms and, when a rule file was given, the canonical rules applied
// to MATCH strings.
class LorvaneTokenizer {
 public:
  // Loads the rule file when the arguments name one. Throws
  // std::invalid_argument for a bad argument and the rule loader's errors for
  // a rule file that cannot be read or parsed.
  explicit LorvaneTokenizer(const AnalyzerArguments& arguments);

  // Called with (term, byte start, byte end, colocated) for every term of
  // `text`, in order; byte offsets index `text`. Terms are the analyzer's
  // with the typographic apostrophe written as the ASCII one. In a document
  // (`query` false), each compound term (CompoundParts) is followed by its
  // parts, colocated with it (`colocated` true) and spanning its bytes. For a
  // MATCH string (`query` true), no parts are added, and the terms are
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

  EnglishAnalyzer analyzer_;
  CompoundParts compounds_{analyzer_};
  std::unique_ptr<query::QueryAnalyzer> query_analyzer_;
};

}  // namespace lorvane::sqlite
