#include "lorvane_tokenizer.hpp"

#include <sqlite3.h>

#include <lorvane/query/rewrite_loader.hpp>
#include <string>
#include <utility>
#include <vector>

#include "utf8_offset_map.hpp"

namespace lorvane::sqlite {

namespace {

// Carries a result code out of the analyzer's walk.
struct WalkStopped {
  int code;
};

}  // namespace

LorvaneTokenizer::LorvaneTokenizer(const AnalyzerArguments& arguments)
    : analyzer_(arguments.options) {
  if (!arguments.rules_path.empty()) {
    query::QueryAnalysisOptions options;
    options.rewrites = query::RewriteLoader().load_file(arguments.rules_path);
    query_analyzer_ = std::make_unique<query::QueryAnalyzer>(analyzer_, std::move(options));
  }
}

int LorvaneTokenizer::tokenize(std::string_view text, bool query, Emit emit, void* context) const {
  Utf8OffsetMap offsets(text);
  if (query && query_analyzer_ != nullptr) {
    std::vector<Token> tokens = analyzer_.analyze(text);
    std::vector<std::string> terms;
    terms.reserve(tokens.size());
    for (const Token& token : tokens) terms.push_back(token.text);
    std::vector<std::string> rewritten = query_analyzer_->apply_canonical_rewrites(terms);
    if (rewritten != terms) {
      for (const std::string& term : rewritten) {
        if (const int code = emit(context, term, 0, text.size()); code != SQLITE_OK) return code;
      }
      return SQLITE_OK;
    }
    for (const Token& token : tokens) {
      const std::size_t start = offsets.byte_offset(token.start_offset);
      const std::size_t end = offsets.byte_offset(token.end_offset);
      if (const int code = emit(context, token.text, start, end); code != SQLITE_OK) return code;
    }
    return SQLITE_OK;
  }
  try {
    analyzer_.analyze_each(text, [&](Token&& token) {
      const std::size_t start = offsets.byte_offset(token.start_offset);
      const std::size_t end = offsets.byte_offset(token.end_offset);
      if (const int code = emit(context, token.text, start, end); code != SQLITE_OK) {
        throw WalkStopped{code};
      }
    });
  } catch (const WalkStopped& stopped) {
    return stopped.code;
  }
  return SQLITE_OK;
}

}  // namespace lorvane::sqlite
