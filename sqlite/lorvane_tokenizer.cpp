#include "lorvane_tokenizer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <lorvane/query/rewrite_loader.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utf8_offset_map.hpp"

namespace lorvane::sqlite {

namespace {

// Carries a result code out of the analyzer's walk.
struct WalkStopped {
  // The walk's callback returns nothing, so throwing this is how it stops early. tokenize_document
  // catches it around the same walk and turns it back into a result code.
  int code;
};

// A term of a document held back until the walk is over, because its parts
// must be analysed: its bytes in DocumentScratch::terms and its byte span.
struct HeldTerm {
  // An offset rather than a view, because the string it indexes may move its storage while terms
  // are still being appended.
  std::size_t begin;
  std::size_t size;
  std::size_t start;
  std::size_t end;
};

struct DocumentScratch {
  std::string terms;
  std::vector<HeldTerm> held;
};

// One per thread: a tokenizer call never runs inside another on the same
// thread (the analyzer's walk forbids that already).
DocumentScratch& document_scratch() {
  thread_local DocumentScratch scratch;
  // Clearing ends the life of whatever the last call held, so one document must not call this
  // twice; tokenize_document calls it only while its own pointer is null.
  scratch.terms.clear();
  scratch.held.clear();
  return scratch;
}

bool has_typographic_apostrophe(std::string_view term) noexcept {
  return term.find("\xE2\x80\x99") != std::string_view::npos;
}

constexpr std::array<bool, 256> kAsciiAlphanumeric = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  return table;
}();

// False for the usual term, of ASCII letters and digits only: it has no
// parts and no apostrophe to unify.
bool needs_a_closer_look(std::string_view term) noexcept {
  for (const char c : term) {
    // Without the cast, bytes from 0x80 up would be negative indexes where char is signed. Their
    // entries are false, so a term with a non-ASCII letter gets the closer look.
    if (!kAsciiAlphanumeric[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

}  // namespace

LorvaneTokenizer::LorvaneTokenizer(const AnalyzerArguments& arguments)
    : analyzer_(arguments.options) {
  if (!arguments.rules_path.empty()) {
    query::QueryAnalysisOptions options;
    options.rewrites = query::RewriteLoader().load_file(arguments.rules_path);
    // Must come before the options are moved into the query analyzer below, as it still reads
    // their rewrites.
    canonical_ = std::make_unique<CanonicalRules>(analyzer_, options.rewrites);
    // Null, not an empty rule set, is what lets tokenize_document emit during the walk instead of
    // holding every term.
    if (canonical_->empty()) canonical_.reset();
    query_analyzer_ = std::make_unique<query::QueryAnalyzer>(analyzer_, std::move(options));
  }
}

int LorvaneTokenizer::emit_with_parts(std::string_view term, std::string_view text,
                                      std::size_t start, std::size_t end, bool colocated, Emit emit,
                                      void* context) const {
  if (const int code = emit(context, term, start, end, colocated); code != SQLITE_OK) return code;
  // A term of ASCII letters and digits only has no parts.
  if (!needs_a_closer_look(term)) return SQLITE_OK;
  for (const std::string& part : compounds_.parts(term, text.substr(start, end - start))) {
    if (const int code = emit(context, part, start, end, true); code != SQLITE_OK) return code;
  }
  return SQLITE_OK;
}

int LorvaneTokenizer::tokenize(std::string_view text, bool query, Emit emit, void* context) const {
  return query ? tokenize_query(text, emit, context) : tokenize_document(text, emit, context);
}

int LorvaneTokenizer::tokenize_document(std::string_view text, Emit emit, void* context) const {
  Utf8OffsetMap offsets(text);
  // A compound term whose parts are not cached needs the analyzer, which is
  // busy walking: from the first such term on, terms are held and given
  // once the walk is over.
  // Canonical rules see the whole document: every term is held.
  DocumentScratch* held = canonical_ != nullptr ? &document_scratch() : nullptr;
  std::string unified;  // a term with a typographic apostrophe, written with the ASCII one
  // The walk's state, handed to the analyzer's plain-function callback (one
  // indirect call per term, no std::function in between).
  struct Walk {
    std::string_view text;
    Utf8OffsetMap& offsets;
    DocumentScratch*& held;
    std::string& unified;
    const CompoundParts& compounds;
    Emit emit;
    void* context;

    static void visit(void* walk, std::string_view term, std::size_t start_offset,
                      std::size_t end_offset) {
      static_cast<Walk*>(walk)->term(term, start_offset, end_offset);
    }

    void term(std::string_view term, std::size_t start_offset, std::size_t end_offset) {
      const std::size_t start = offsets.byte_offset(start_offset);
      const std::size_t end = offsets.byte_offset(end_offset);
      if (held == nullptr && !needs_a_closer_look(term)) {
        if (const int code = emit(context, term, start, end, false); code != SQLITE_OK) {
          throw WalkStopped{code};
        }
        return;
      }
      closer_look(term, start, end);
    }

    // The rest of term(), out of line: the usual term needs none of it.
    [[gnu::noinline]] void closer_look(std::string_view term, std::size_t start, std::size_t end) {
      if (has_typographic_apostrophe(term)) {
        unified.assign(term);
        unify_apostrophes(unified);
        term = unified;
      }
      std::optional<std::vector<std::string>> parts;
      if (held == nullptr) {
        parts = compounds.cached(term, text.substr(start, end - start));
        if (!parts) held = &document_scratch();
      }
      if (held != nullptr) {
        held->held.push_back({held->terms.size(), term.size(), start, end});
        held->terms += term;
        return;
      }
      if (const int code = emit(context, term, start, end, false); code != SQLITE_OK) {
        throw WalkStopped{code};
      }
      for (const std::string& part : *parts) {
        if (const int code = emit(context, part, start, end, true); code != SQLITE_OK) {
          throw WalkStopped{code};
        }
      }
    }
  };
  Walk walk{text, offsets, held, unified, compounds_, emit, context};
  try {
    const std::unique_lock memo_lock(memo_mutex_, std::try_to_lock);
    if (memo_lock.owns_lock()) {
      analyzer_.analyze_spans_each(text, &Walk::visit, &walk, memo_);
    } else {
      analyzer_.analyze_spans_each(text, &Walk::visit, &walk);
    }
  } catch (const WalkStopped& stopped) {
    return stopped.code;
  }
  if (held == nullptr) return SQLITE_OK;
  const std::string_view terms_text = held->terms;
  const auto term_of = [&](const HeldTerm& item) {
    return terms_text.substr(item.begin, item.size);
  };
  std::vector<std::string> rewritten;
  std::vector<CanonicalRules::Source> sources;
  if (canonical_ != nullptr) {
    std::vector<std::string> terms;
    terms.reserve(held->held.size());
    for (const HeldTerm& item : held->held) terms.emplace_back(term_of(item));
    canonical_->apply(terms, rewritten, sources);
  }
  if (rewritten.empty()) {
    for (const HeldTerm& item : held->held) {
      const int code =
          emit_with_parts(term_of(item), text, item.start, item.end, false, emit, context);
      if (code != SQLITE_OK) return code;
    }
    return SQLITE_OK;
  }
  std::size_t index = 0;
  while (index < rewritten.size()) {
    const auto [first, last] = sources[index];
    std::size_t group = index + 1;
    while (group < rewritten.size() && sources[group] == sources[index]) ++group;
    const HeldTerm& own = held->held[first];
    if (first == last && group == index + 1 && rewritten[index] == term_of(own)) {
      const int code =
          emit_with_parts(term_of(own), text, own.start, own.end, false, emit, context);
      if (code != SQLITE_OK) return code;
      ++index;
      continue;
    }
    const std::size_t start = own.start;
    const std::size_t end = held->held[last].end;
    const std::size_t count = group - index;
    for (std::size_t j = 0; j < count; ++j) {
      const int code = emit(context, rewritten[index + j], j == 0 ? start : end, end, false);
      if (code != SQLITE_OK) return code;
      for (std::size_t i = first; i <= last; ++i) {
        if (std::min(i - first, count - 1) != j) continue;
        const HeldTerm& item = held->held[i];
        const int code2 =
            emit_with_parts(term_of(item), text, item.start, item.end, true, emit, context);
        if (code2 != SQLITE_OK) return code2;
      }
    }
    index = group;
  }
  return SQLITE_OK;
}

int LorvaneTokenizer::tokenize_query(std::string_view text, Emit emit, void* context) const {
  Utf8OffsetMap offsets(text);
  std::vector<Token> tokens = analyzer_.analyze(text);
  for (Token& token : tokens) {
    if (has_typographic_apostrophe(token.text)) unify_apostrophes(token.text);
  }
  if (query_analyzer_ != nullptr) {
    std::vector<std::string> terms;
    terms.reserve(tokens.size());
    for (const Token& token : tokens) terms.push_back(token.text);
    std::vector<std::string> rewritten = query_analyzer_->apply_canonical_rewrites(terms);
    // Equal lists mean no rule fired, and the loop below can then give each term its exact bytes.
    // Rewritten terms have no token of their own to take a span from.
    if (rewritten != terms) {
      for (std::string& term : rewritten) {
        // The text of a rule may bring in typographic apostrophes that the pass over the tokens
        // could not see.
        if (has_typographic_apostrophe(term)) unify_apostrophes(term);
        if (const int code = emit(context, term, 0, text.size(), false); code != SQLITE_OK) {
          return code;
        }
      }
      return SQLITE_OK;
    }
  }
  for (const Token& token : tokens) {
    const std::size_t start = offsets.byte_offset(token.start_offset);
    const std::size_t end = offsets.byte_offset(token.end_offset);
    if (const int code = emit(context, token.text, start, end, false); code != SQLITE_OK) {
      return code;
    }
  }
  return SQLITE_OK;
}

}  // namespace lorvane::sqlite
