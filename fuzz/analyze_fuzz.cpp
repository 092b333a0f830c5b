// Arbitrary bytes through the English analyzer: the default chain, the chain
// with every stage on (ASCII folding, stem exclusions and a custom stop list
// included), and a chain whose options come from the first input byte. Checks
// the token stream's invariants, not only the absence of crashes, and holds
// the tokenizer's pure-ASCII path against its ICU path, and the analyzer's
// fast paths (the one-pass chain on ASCII text, the mixed-text walk on other
// text, and both through a term memo kept from input to input) against the
// plain path: the reference chain of the tests, every text through ICU and
// every stage in turn.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "analysis/segmentation/mixed_word_segmenter.hpp"
#include "fuzz_support.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "reference_english_chain.hpp"

namespace {

using lorvane::EnglishAnalyzer;
using lorvane::EnglishAnalyzerOptions;
using lorvane::Token;
namespace fz = lorvane::fuzz;

// Bits of the first input byte, one per option.
constexpr unsigned kNfkc = 1, kLowercase = 2, kPossessive = 4, kStop = 8, kStem = 16, kFolding = 32,
                   kDefaultStopWords = 64, kExclusions = 128;

EnglishAnalyzerOptions options_from_bits(unsigned bits) {
  EnglishAnalyzerOptions options;
  options.unicode_normalization = bits & kNfkc;
  options.lowercase = bits & kLowercase;
  options.english_possessive = bits & kPossessive;
  options.stop_filter = bits & kStop;
  options.stemming = bits & kStem;
  options.ascii_folding = bits & kFolding;
  options.use_default_stop_words = bits & kDefaultStopWords;
  // Words that need every normalisation step to match a token.
  options.stop_words = {"The", "caf\xC3\xA9", "\xEF\xBC\xA1", "x's", ""};
  if (bits & kExclusions)
    options.stem_exclusion_set = {"running", "Cats", "na\xC3\xAFve", "\xEF\xAC\x81le"};
  return options;
}

const EnglishAnalyzer& analyzer_for(unsigned bits) {
  static std::array<std::unique_ptr<EnglishAnalyzer>, 256> analyzers;
  if (!analyzers[bits])
    analyzers[bits] = std::make_unique<EnglishAnalyzer>(options_from_bits(bits));
  return *analyzers[bits];
}

// One memo per analyzer, kept across inputs, so that words are found in it
// as well as added (and its share of ICU runs out).
EnglishAnalyzer::TermMemo& memo_for(unsigned bits) {
  static std::array<std::unique_ptr<EnglishAnalyzer::TermMemo>, 256> memos;
  if (!memos[bits]) memos[bits] = std::make_unique<EnglishAnalyzer::TermMemo>(analyzer_for(bits));
  return *memos[bits];
}

struct Span {
  std::string text;
  std::size_t start_offset;
  std::size_t end_offset;
  bool operator==(const Span&) const = default;
};

// The terms and offsets of analyze_spans_each through the memo of `bits`.
std::vector<Span> spans_by_memo(unsigned bits, std::string_view text) {
  std::vector<Span> spans;
  analyzer_for(bits).analyze_spans_each(
      text,
      [](void* context, std::string_view term, std::size_t start, std::size_t end) {
        static_cast<std::vector<Span>*>(context)->push_back({std::string(term), start, end});
      },
      &spans, memo_for(bits));
  return spans;
}

const lorvane::testing::ReferenceEnglishAnalyzer& reference_for(unsigned bits) {
  static std::array<std::unique_ptr<lorvane::testing::ReferenceEnglishAnalyzer>, 256> references;
  if (!references[bits]) {
    references[bits] =
        std::make_unique<lorvane::testing::ReferenceEnglishAnalyzer>(options_from_bits(bits));
  }
  return *references[bits];
}

void check_analysis(const EnglishAnalyzer& analyzer, unsigned bits, std::string_view text) {
  const std::vector<Token> tokens = analyzer.analyze(text);
  // Field by field what the plain path gives.
  FUZZ_CHECK(tokens == reference_for(bits).analyze(text));
  const std::size_t units = fz::utf16_length(text);
  const bool ascii = fz::is_ascii(text);
  // With no stage that rewrites text, each term is its slice of the input.
  const bool terms_are_slices = !(bits & (kNfkc | kLowercase | kPossessive | kStem | kFolding));

  std::size_t increment_sum = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    FUZZ_CHECK(token.start_offset < token.end_offset);
    FUZZ_CHECK(token.end_offset <= units);
    if (i > 0) {
      FUZZ_CHECK(tokens[i - 1].start_offset < token.start_offset);
      FUZZ_CHECK(tokens[i - 1].end_offset <= token.start_offset);
    }
    FUZZ_CHECK(token.position_increment >= 1);
    increment_sum += token.position_increment;
    FUZZ_CHECK(token.position == increment_sum - 1);
    if (i > 0) FUZZ_CHECK(token.position == tokens[i - 1].position + token.position_increment);
    // Tokens are cut from decoded text and re-encoded, so terms are
    // well-formed even for ill-formed input.
    FUZZ_CHECK(fz::is_valid_utf8(token.text));
    if (ascii) {
      if (terms_are_slices) {
        FUZZ_CHECK(token.text ==
                   text.substr(token.start_offset, token.end_offset - token.start_offset));
      }
    }
    if (!(bits & kExclusions)) FUZZ_CHECK(!token.keyword);
  }

  std::vector<Span> expected_spans;
  for (const Token& token : tokens)
    expected_spans.push_back({token.text, token.start_offset, token.end_offset});
  FUZZ_CHECK(spans_by_memo(bits, text) == expected_spans);

  std::vector<std::string> expected_terms;
  for (const Token& token : tokens) expected_terms.push_back(token.text);
  FUZZ_CHECK(analyzer.analyze_terms(text) == expected_terms);
  const auto first = analyzer.analyze_term(text);
  FUZZ_CHECK(first.has_value() == !tokens.empty());
  if (first) FUZZ_CHECK(*first == tokens.front().text);
  std::string joined;
  for (std::size_t i = 0; i < expected_terms.size(); ++i) {
    if (i > 0) joined += '|';
    joined += expected_terms[i];
  }
  FUZZ_CHECK(analyzer.analyze_to_string(text, "|") == joined);

  const std::string normalized = analyzer.normalize(text);
  if (bits & (kNfkc | kLowercase | kFolding)) {
    if (!ascii) FUZZ_CHECK(fz::is_valid_utf8(normalized));
  } else {
    FUZZ_CHECK(normalized == text);
  }
  if (ascii) {
    // Every stage keeps ASCII text as it is, apart from lower-casing.
    std::string expected(text);
    if (bits & kLowercase) {
      for (char& c : expected) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    FUZZ_CHECK(normalized == expected);
  }
}

// Pure-ASCII text takes a path of its own through the tokenizer. A non-ASCII
// word appended after a space sends the same text through ICU; the tokens
// before it must not change.
void check_ascii_path(std::string_view input, std::size_t max_token_length) {
  std::string ascii(input);
  for (char& c : ascii) c = static_cast<char>(c & 0x7F);
  const lorvane::StandardTokenizer tokenizer(max_token_length);
  const std::vector<Token> direct = tokenizer.tokenize(ascii);
  std::vector<Token> via_icu = tokenizer.tokenize(ascii + " \xC3\xA9");
  FUZZ_CHECK(!via_icu.empty());
  FUZZ_CHECK(via_icu.back().text == "\xC3\xA9" && via_icu.back().start_offset == ascii.size() + 1);
  via_icu.pop_back();
  FUZZ_CHECK(via_icu.size() == direct.size());
  for (std::size_t i = 0; i < direct.size(); ++i) {
    FUZZ_CHECK(direct[i].text == via_icu[i].text);
    FUZZ_CHECK(direct[i].start_offset == via_icu[i].start_offset);
    FUZZ_CHECK(direct[i].end_offset == via_icu[i].end_offset);
    FUZZ_CHECK(direct[i].position == via_icu[i].position);
    FUZZ_CHECK(direct[i].position_increment == via_icu[i].position_increment);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fz::as_text(data, size);
  // The whole input through the default chain and through every stage.
  constexpr unsigned kDefaultBits =
      kNfkc | kLowercase | kPossessive | kStop | kStem | kDefaultStopWords;
  check_analysis(analyzer_for(kDefaultBits), kDefaultBits, input);
  check_analysis(analyzer_for(0xFF), 0xFF, input);
  // The rest through the chain chosen by the first byte.
  if (size > 0) check_analysis(analyzer_for(data[0]), data[0], input.substr(1));
  check_ascii_path(input, lorvane::StandardTokenizer::kDefaultMaxTokenLength);
  // The mixed-text segmenter against ICU, also with a small maximum.
  for (std::size_t max : {std::size_t{255}, std::size_t{1} + (size > 0 ? data[0] & 7 : 0)}) {
    FUZZ_CHECK(lorvane::detail::segment_mixed_words(input, max) ==
               lorvane::detail::segment_icu_words(input, max));
  }
  // A small maximum (1 to 8 from the first byte) exercises the chunking.
  if (size > 0) check_ascii_path(input.substr(1), 1 + (data[0] & 7));
  return 0;
}
