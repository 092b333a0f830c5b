// Arbitrary bytes through the SQLite extension's FTS5 tokenizer and its
// MATCH expression builder. The tokenizer must give the analyzer's terms
// (apostrophes unified), in order, each followed by its compound parts
// colocated with it and on its span, with byte offsets that lie in the text
// and correspond exactly to the analyzer's UTF-16 offsets (ill-formed
// sequences counted as one U+FFFD); a walk the callback stops must stop.
// With canonical rules, the places must stay in text order. The builder must
// accept every well-formed query and give an expression whose quotes pair up,
// whose parentheses outside strings (its groups and the NEAR groups of
// compound parts) pair up too, and that holds no NUL byte.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer_arguments.hpp"
#include "compound_parts.hpp"
#include "fuzz_support.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane_tokenizer.hpp"
#include "match_expression_builder.hpp"

namespace {

namespace fz = lorvane::fuzz;
using lorvane::Token;
using lorvane::sqlite::AnalyzerArguments;
using lorvane::sqlite::LorvaneTokenizer;
using lorvane::sqlite::MatchExpressionBuilder;

struct Emitted {
  std::string term;
  std::size_t start;
  std::size_t end;
  bool colocated;
};

struct Sink {
  std::vector<Emitted> tokens;
  std::size_t stop_after = SIZE_MAX;
};

int collect(void* context, std::string_view term, std::size_t start, std::size_t end,
            bool colocated) {
  auto* sink = static_cast<Sink*>(context);
  if (sink->tokens.size() == sink->stop_after) return 1;  // any code but SQLITE_OK
  sink->tokens.push_back({std::string(term), start, end, colocated});
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fz::as_text(data, size);
  static const LorvaneTokenizer tokenizer{AnalyzerArguments{}};
  static const MatchExpressionBuilder builder{lorvane::EnglishAnalyzerOptions{}, {}};

  const std::vector<Token> expected = tokenizer.analyzer().analyze(text);
  static const lorvane::sqlite::CompoundParts compounds{tokenizer.analyzer()};
  Sink sink;
  FUZZ_CHECK(tokenizer.tokenize(text, false, collect, &sink) == 0);
  std::size_t next = 0;
  for (const Token& token : expected) {
    std::string term = token.text;
    lorvane::sqlite::unify_apostrophes(term);
    FUZZ_CHECK(next < sink.tokens.size());
    const Emitted& got = sink.tokens[next++];
    FUZZ_CHECK(got.term == term && !got.colocated);
    FUZZ_CHECK(got.start <= got.end && got.end <= text.size());
    FUZZ_CHECK(fz::utf16_length(text.substr(0, got.start)) == token.start_offset);
    FUZZ_CHECK(fz::utf16_length(text.substr(0, got.end)) == token.end_offset);
    for (const std::string& part :
         compounds.parts(term, text.substr(got.start, got.end - got.start))) {
      FUZZ_CHECK(next < sink.tokens.size());
      const Emitted& colocated = sink.tokens[next++];
      FUZZ_CHECK(colocated.term == part && colocated.colocated);
      FUZZ_CHECK(colocated.start == got.start && colocated.end == got.end);
    }
  }
  FUZZ_CHECK(next == sink.tokens.size());

  if (!sink.tokens.empty()) {
    Sink stopped;
    stopped.stop_after = sink.tokens.size() / 2;
    FUZZ_CHECK(tokenizer.tokenize(text, false, collect, &stopped) == 1);
    FUZZ_CHECK(stopped.tokens.size() == sink.tokens.size() / 2);
  }

  // With canonical rules, documents get their rewrites: FTS5 needs the
  // first token of a place not colocated, spans inside the text and the
  // tokens of successive places in text order.
  static const LorvaneTokenizer* const with_rules = [] {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "lorvane_sqlite_fuzz_rules.txt";
    std::ofstream(path) << "nyc -> new york;\nt-shirt -> tee;\nnew york city -> nyc;\n"
                           "a b c -> d;\nx -> y z w;\n";
    AnalyzerArguments arguments;
    arguments.rules_path = path.string();
    return new LorvaneTokenizer(arguments);  // lives as long as the process
  }();
  Sink rewritten;
  FUZZ_CHECK(with_rules->tokenize(text, false, collect, &rewritten) == 0);
  std::size_t place_start = 0;
  for (std::size_t i = 0; i < rewritten.tokens.size(); ++i) {
    const Emitted& got = rewritten.tokens[i];
    FUZZ_CHECK(got.start <= got.end && got.end <= text.size());
    FUZZ_CHECK(i > 0 || !got.colocated);
    if (!got.colocated) {
      FUZZ_CHECK(got.start >= place_start);
      place_start = got.start;
    }
  }

  if (fz::is_valid_utf8(text)) {
    const auto expression = builder.build(text);
    if (expression) {
      std::size_t quotes = 0;
      std::size_t open = 0;
      for (const char c : *expression) {
        quotes += c == '"';
        if (quotes % 2 == 1) continue;
        if (c == '(') ++open;
        if (c == ')') {
          FUZZ_CHECK(open > 0);
          --open;
        }
      }
      FUZZ_CHECK(quotes % 2 == 0 && open == 0);
      // FTS5 reads the expression up to its first NUL byte.
      FUZZ_CHECK(expression->find('\0') == std::string::npos);
      FUZZ_CHECK(expression->front() == '(');
    }
  }
  return 0;
}
