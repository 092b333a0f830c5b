/*
 * Checks EnglishAnalyzer first against fixed expected tokens and then against itself, by sending
 * the same text through different entry points and requiring equal results. Each analyzer is built
 * from an EnglishAnalyzerOptions value, and the fixed cases switch single options to show which
 * stage changes a term and in what order the stages act. For the visitor and memo forms, small
 * helpers collect the reported spans into tuples, which are compared with the tuples taken from
 * the token list of analyze. A TermMemo carries state from one call to the next, so its tests
 * reuse one memo over many texts and pair it with the analyzer it was built from.
 */
#include "lorvane/english_analyzer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "test_support.hpp"

namespace lorvane {
namespace {

using testing::expect_terms;
using testing::expect_tokens;

// Takes a plain function pointer, so the lambdas passed in must capture nothing. Returning the
// edited options by value lets a test build an analyzer in a single expression.
EnglishAnalyzerOptions options_with(void (*edit)(EnglishAnalyzerOptions&)) {
  EnglishAnalyzerOptions options;
  edit(options);
  return options;
}

// Expected tokens read as text, start, end, position and, where given, increment. Offsets count
// characters, not bytes: the accented word in the last case takes five bytes in UTF-8 but ends at
// offset 3, so "Running" starts at 4.
TEST(EnglishAnalyzerTest, DefaultChain) {
  const EnglishAnalyzer analyzer;
  // "The" is removed but its position is not: "cat" stands at position 1 with increment 2. Its
  // offsets 4 to 9 still cover the whole of "cat's", although the possessive is gone from the
  // term.
  expect_tokens(analyzer.analyze("The cat's toys"), {{"cat", 4, 9, 1, 2}, {"toi", 10, 14, 2, 1}});
  expect_tokens(analyzer.analyze("The cat"), {{"cat", 4, 7, 1, 2}});
  expect_terms(analyzer, "John's", {"john"});
  expect_terms(analyzer, "Running dogs", {"run", "dog"});
  expect_terms(analyzer, "", {});
  expect_terms(analyzer, " ... !!", {});
  // Stemmed and folded tokens keep the offsets of the word they came from.
  expect_tokens(analyzer.analyze("\xC3\xA9t\xC3\xA9 Running"),
                {{"\xC3\xA9t\xC3\xA9", 0, 3, 0}, {"run", 4, 11, 1}});
}

TEST(EnglishAnalyzerTest, DerivedViews) {
  const EnglishAnalyzer analyzer;
  // analyze_term gives the first surviving term, so a text made up of stop words has none and
  // yields nullopt, not an empty string.
  EXPECT_EQ(analyzer.analyze_term("the"), std::nullopt);
  EXPECT_EQ(analyzer.analyze_term("Running dogs"), "run");
  EXPECT_EQ(analyzer.analyze_to_string("Running dogs", " "), "run dog");
  EXPECT_EQ(analyzer.analyze_to_string("Running dogs", ""), "rundog");
  EXPECT_EQ(analyzer.analyze_to_string("Running dogs", " | "), "run | dog");
  // The separator goes between terms, so a single term carries none, and a text without terms
  // gives an empty string.
  EXPECT_EQ(analyzer.analyze_to_string("dogs", ", "), "dog");
  EXPECT_EQ(analyzer.analyze_to_string("the", ","), "");
}

TEST(EnglishAnalyzerTest, OptionCombinations) {
  // With both stages off, "John's" is still lowercased, which shows that neither the possessive
  // nor the stemming option governs case.
  expect_terms(EnglishAnalyzer(options_with([](auto& o) {
                 o.english_possessive = false;
                 o.stemming = false;
               })),
               "John's", {"john's"});

  const EnglishAnalyzer case_kept(options_with([](auto& o) {
    o.lowercase = false;
    o.stemming = false;
  }));
  // The stop filter compares exact case. Without lowercasing, "The" does not match the listed
  // "the" and stays at position 0, while "the" in the next check is still dropped.
  expect_tokens(case_kept.analyze("The cat"), {{"The", 0, 3, 0}, {"cat", 4, 7, 1}});
  expect_terms(case_kept, "the cat", {"cat"});

  expect_terms(EnglishAnalyzer(options_with([](auto& o) { o.stop_filter = false; })), "The cat",
               {"the", "cat"});

  EnglishAnalyzerOptions custom;
  custom.use_default_stop_words = false;
  custom.stop_words = {"cat"};
  // A custom list replaces the default one instead of adding to it, so "the" survives here and
  // "cat" is removed.
  expect_terms(EnglishAnalyzer(custom), "the cat", {"the"});

  custom.stop_words = {"The"};  // normalised at construction
  // The listed "The" and the input "THE" both become "the" before they are compared. The removed
  // word leaves its increment to "end", hence position 1 and increment 2.
  expect_tokens(EnglishAnalyzer(custom).analyze("THE end"), {{"end", 4, 7, 1, 2}});

  custom.stop_words = {};
  // The stop filter is still on, but with an empty list and the defaults off it has nothing to
  // remove.
  expect_terms(EnglishAnalyzer(custom), "the cat", {"the", "cat"});

  EnglishAnalyzerOptions default_list;
  default_list.stop_words = {"cat"};  // ignored while the default list is on
  expect_terms(EnglishAnalyzer(default_list), "the cat", {"cat"});
}

TEST(EnglishAnalyzerTest, StemExclusionsAreKeywords) {
  EnglishAnalyzerOptions options;
  // The exclusion is written with a capital and still matches "running", so this list is
  // normalised in the same way as the stop words. The match sets the keyword flag, and the stemmer
  // leaves flagged tokens alone, while "runs" becomes "run".
  options.stem_exclusion_set = {"Running"};
  const auto tokens = EnglishAnalyzer(options).analyze("running runs");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].text, "running");
  EXPECT_TRUE(tokens[0].keyword);
  EXPECT_EQ(tokens[1].text, "run");
  EXPECT_FALSE(tokens[1].keyword);

  options.stemming = false;  // marking still happens
  EXPECT_TRUE(EnglishAnalyzer(options).analyze("running")[0].keyword);

  options.stemming = true;
  options.stem_exclusion_set = {"the"};  // stop words win
  // Being on the exclusion list does not protect a word from the stop filter: "the" is dropped
  // although it is excluded from stemming.
  expect_terms(EnglishAnalyzer(options), "the cat", {"cat"});
}

TEST(EnglishAnalyzerTest, AsciiFoldingRunsAfterStemming) {
  EnglishAnalyzerOptions options;
  options.stemming = false;
  options.ascii_folding = true;
  expect_terms(EnglishAnalyzer(options), "Caf\xC3\xA9", {"cafe"});
  options.ascii_folding = false;
  expect_terms(EnglishAnalyzer(options), "Caf\xC3\xA9", {"caf\xC3\xA9"});

  // The stemmer sees "cafés" and drops the s; folding then removes the accent.
  EnglishAnalyzerOptions stem_and_fold;
  stem_and_fold.ascii_folding = true;
  expect_terms(EnglishAnalyzer(stem_and_fold), "caf\xC3\xA9s", {"cafe"});
  // Exclusions match unfolded text.
  stem_and_fold.stem_exclusion_set = {"na\xC3\xAFves"};
  // The accented word matches the exclusion, escapes the stemmer and is then folded to "naives".
  // The plain "naives" does not match, because matching happens before folding, so it is stemmed
  // to "naiv".
  expect_terms(EnglishAnalyzer(stem_and_fold), "na\xC3\xAFves naives", {"naives", "naiv"});
}

TEST(EnglishAnalyzerTest, FullwidthPossessiveNeedsNfkc) {
  const std::string text = "Jo\xEF\xBC\x87\xEF\xBC\xB3";  // Jo + fullwidth apostrophe + fullwidth S
  EnglishAnalyzerOptions options;
  // Stemming is off so that the loss of the fullwidth 's can be credited to the possessive stage.
  // Normalisation, on by default, first turns both characters into their ASCII forms, which is
  // what lets that stage recognise them.
  options.stemming = false;
  expect_terms(EnglishAnalyzer(options), text, {"jo"});
}

TEST(EnglishAnalyzerTest, NormalizeTreatsTheWholeText) {
  // normalize works on characters and does not split the text into words, so the stop word, the
  // possessive and the punctuation all remain.
  EXPECT_EQ(EnglishAnalyzer().normalize("The CAF\xC3\x89, it's!"), "the caf\xC3\xA9, it's!");
  EnglishAnalyzerOptions options;
  options.ascii_folding = true;
  EXPECT_EQ(EnglishAnalyzer(options).normalize("The CAF\xC3\x89"), "the cafe");
  options.lowercase = false;
  options.unicode_normalization = false;
  options.ascii_folding = false;
  // With normalisation, lowercasing and folding off, the text comes back byte for byte, including
  // the fi ligature that normalisation would have split into two letters.
  EXPECT_EQ(EnglishAnalyzer(options).normalize("\xEF\xAC\x81 A"), "\xEF\xAC\x81 A");
}

TEST(EnglishAnalyzerTest, DefaultStopWords) {
  const auto& words = EnglishAnalyzer::default_stop_words();
  EXPECT_EQ(words.size(), 33u);
  // Compares addresses, not contents: repeated calls must return the same set object, not a
  // rebuilt copy.
  EXPECT_EQ(&words, &EnglishAnalyzer::default_stop_words());
  for (const char* word : {"a", "such", "with", "will", "into", "their"})
    EXPECT_TRUE(words.count(word)) << word;
}

TEST(EnglishAnalyzerTest, EmptyInputUnderEveryOptionCombination) {
  // One bit for each of the seven switches gives 128 combinations. A failure prints the number,
  // which can be read back: 74 is 64 + 8 + 2, so default stop words, stop filter and lowercasing
  // are on and the rest are off.
  for (int bits = 0; bits < 128; ++bits) {
    EnglishAnalyzerOptions options;
    options.unicode_normalization = bits & 1;
    options.lowercase = bits & 2;
    options.english_possessive = bits & 4;
    options.stop_filter = bits & 8;
    options.stemming = bits & 16;
    options.ascii_folding = bits & 32;
    options.use_default_stop_words = bits & 64;
    EXPECT_TRUE(EnglishAnalyzer(options).analyze("").empty()) << bits;
  }
}

// Random text through every stage: the pipeline's invariants hold and well
// formed input gives well formed terms.
TEST(EnglishAnalyzerTest, RandomTextKeepsInvariants) {
  EnglishAnalyzerOptions everything;
  everything.ascii_folding = true;
  everything.stem_exclusion_set = {"running", "caf\xC3\xA9"};
  // The second analyzer adds folding and keyword marking, so the invariants are checked on tokens
  // that pass through those stages too.
  const EnglishAnalyzer analyzers[] = {EnglishAnalyzer(), EnglishAnalyzer(everything)};
  const char* pieces[] = {"the",
                          "The",
                          "Running",
                          "cat's",
                          " ",
                          "  ",
                          ".",
                          ",",
                          ":",
                          "'",
                          "_",
                          "3",
                          "42",
                          "\xC3\xA9",
                          "\xE2\x80\x99s",
                          "\xF0\x9F\x98\x80",
                          "\xE4\xB8\xAD\xE6\x96\x87",
                          "\xD0\xBF\xD1\x80\xD0\xB8",
                          "-",
                          "x",
                          "\n"};
  // The seed is fixed, so a failing text turns up again on the next run.
  std::mt19937 random(1234);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 12);
    // Pieces are joined without separators, so words, joiners and multi-byte characters meet in
    // unplanned ways. A count of zero gives the empty text.
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    for (const EnglishAnalyzer& analyzer : analyzers) {
      const auto tokens = analyzer.analyze(text);
      std::size_t sum = 0;
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        sum += tokens[i].position_increment;
        // A position is the running sum of increments less one: a first token with increment 1 is
        // at 0, and one that follows a removed stop word has increment 2 and is at 1. The test for
        // zero keeps the unsigned subtraction from wrapping around.
        EXPECT_EQ(tokens[i].position, sum == 0 ? 0 : sum - 1) << text;
        EXPECT_LT(tokens[i].start_offset, tokens[i].end_offset) << text;
        // Neighbouring tokens may touch but must not overlap, so an end equal to the next start is
        // accepted.
        if (i > 0) EXPECT_LE(tokens[i - 1].end_offset, tokens[i].start_offset) << text;
        EXPECT_TRUE(testing::is_valid_utf8(tokens[i].text)) << text;
      }
      EXPECT_EQ(analyzer.analyze_terms(text), testing::texts(tokens));
    }
  }
}

using Span = std::tuple<std::string, std::size_t, std::size_t>;

// Keeps just the fields that the span visitors report. Positions, increments and keyword flags are
// dropped, so tests that need those compare the token lists directly.
std::vector<Span> spans_of(const std::vector<Token>& tokens) {
  std::vector<Span> spans;
  for (const Token& token : tokens)
    spans.emplace_back(token.text, token.start_offset, token.end_offset);
  return spans;
}

std::vector<Span> spans_of(const EnglishAnalyzer& analyzer, std::string_view text) {
  std::vector<Span> spans;
  // The term arrives as a view and is copied into a string here, so the list does not depend on
  // how long the visitor's argument stays valid.
  analyzer.analyze_spans_each(text, [&](std::string_view term, std::size_t start, std::size_t end) {
    spans.emplace_back(term, start, end);
  });
  return spans;
}

// The same through the plain-function form, whose context is the list.
std::vector<Span> spans_by_callback(const EnglishAnalyzer& analyzer, std::string_view text) {
  std::vector<Span> spans;
  analyzer.analyze_spans_each(
      text,
      [](void* context, std::string_view term, std::size_t start, std::size_t end) {
        // The cast must name exactly the type whose address is passed as the context below; the
        // compiler cannot check this through a void pointer.
        static_cast<std::vector<Span>*>(context)->emplace_back(term, start, end);
      },
      &spans);
  return spans;
}

// Texts long enough for the word walk to cut them into blocks, pure ASCII
// and with rare non-ASCII words (long ASCII stretches between them): the
// one-pass chain, its visitor forms and the staged chain (which a derived
// class takes, through ICU) agree on every token.
TEST(EnglishAnalyzerTest, LongTextsAgreeWithTheStagedChainAndTheVisitors) {
  // Overrides nothing, so any difference in the output comes from the path taken and not from a
  // changed stage.
  class Staged : public EnglishAnalyzer {};
  const EnglishAnalyzer analyzer;
  const Staged staged;
  const char* pieces[] = {"The ",  "cat's ", "toys",   "  ", "\n",  "\r\n", "a:b:c ",    "x::y ",
                          "3.14 ", "1,000 ", "don't ", "_",  "__ ", "@me ", "Running. ", "--"};
  std::mt19937 random(99);
  for (const bool with_non_ascii : {false, true}) {
    std::string text;
    while (text.size() < 300000) {
      text += pieces[random() % std::size(pieces)];
      // Pieces average about four bytes, so 300000 bytes need some 73000 of them and about 15
      // accented words are mixed in. That leaves ASCII stretches of many thousand bytes between
      // them.
      if (with_non_ascii && random() % 5000 == 0) text += "caf\xC3\xA9 ";
    }
    // Placed at the very end, the long word has no separator after it, so both the length cut and
    // the final flush of the walk are exercised.
    text += std::string(300, 'w');  // a word cut at the maximum length, last
    const std::vector<Token> tokens = analyzer.analyze(text);
    // Compares whole tokens, including positions and increments; the span comparisons further down
    // see just text and offsets.
    EXPECT_EQ(tokens, staged.analyze(text)) << with_non_ascii;
    std::vector<Token> visited;
    analyzer.analyze_each(text, [&](Token&& token) { visited.push_back(std::move(token)); });
    EXPECT_EQ(visited, tokens) << with_non_ascii;
    std::vector<std::string> terms;
    analyzer.analyze_terms_each(text, [&](std::string_view term) { terms.emplace_back(term); });
    EXPECT_EQ(terms, testing::texts(tokens)) << with_non_ascii;
    EXPECT_EQ(spans_of(analyzer, text), spans_of(tokens)) << with_non_ascii;
    EXPECT_EQ(spans_by_callback(analyzer, text), spans_of(tokens)) << with_non_ascii;
  }
  // The visitors of a derived class give its staged lists.
  std::vector<Token> visited;
  staged.analyze_each("The cat's toys", [&](Token&& token) { visited.push_back(token); });
  EXPECT_EQ(visited, staged.analyze("The cat's toys"));
  EXPECT_EQ(spans_of(staged, "The cat\xE2\x80\x99s toys"),
            spans_of(staged.analyze("The cat\xE2\x80\x99s toys")));
  EXPECT_EQ(spans_by_callback(staged, "The cat\xE2\x80\x99s toys"),
            spans_of(staged.analyze("The cat\xE2\x80\x99s toys")));
  std::vector<std::string> terms;
  staged.analyze_terms_each("Running dogs",
                            [&](std::string_view term) { terms.emplace_back(term); });
  EXPECT_EQ(terms, (std::vector<std::string>{"run", "dog"}));
}

// The caller owns the memo and passes it in again for each text, so words kept from earlier calls
// can be met again. It must have been built from this same analyzer.
std::vector<Span> spans_by_memo(const EnglishAnalyzer& analyzer, std::string_view text,
                                EnglishAnalyzer::TermMemo& memo) {
  std::vector<Span> spans;
  analyzer.analyze_spans_each(
      text,
      [](void* context, std::string_view term, std::size_t start, std::size_t end) {
        static_cast<std::vector<Span>*>(context)->emplace_back(term, start, end);
      },
      &spans, memo);
  return spans;
}

// A memo gives the chain's terms for words met before as for new ones: words
// of every length around the memo's longest, in several cases, with
// possessives, stop words (whose increments go to the next term) and
// keywords, more distinct words than the memo has slots (so that entries are
// replaced), and a visitor that ends the walk.
TEST(EnglishAnalyzerTest, TermMemoGivesTheTermsOfTheChain) {
  EnglishAnalyzerOptions keywords;
  keywords.stem_exclusion_set = {"running"};
  EnglishAnalyzerOptions no_stemming;
  no_stemming.stemming = false;
  // With the default list off, "Dogs" is the single stop word, so this analyzer drops "dogs" and
  // keeps "the", the reverse of the other two.
  no_stemming.use_default_stop_words = false;
  no_stemming.stop_words = {"Dogs"};
  const EnglishAnalyzer analyzers[] = {EnglishAnalyzer(), EnglishAnalyzer(keywords),
                                       EnglishAnalyzer(no_stemming)};
  std::vector<std::string> words = {
      "The", "the", "THE", "a", "Running", "running", "dog's", "DOGS'", "dogs", "x", "ab",
      "caf\xC3\xA9", "3.14", "o'clock's", "in", "Cats", "cats", "__init__",
      // Words that differ in one middle byte.
      "cat", "cot", "bank", "bunk", "strives", "strides", "realizations", "realisations"};
  // Starts at 1, where the first word is just "s", and runs two past the longest word the memo
  // takes, so lengths below, at and above that limit all occur. The second form is upper case, so
  // its term differs from the input bytes.
  for (std::size_t length = 1; length <= EnglishAnalyzer::TermMemo::kLongestWord + 2; ++length) {
    words.push_back(std::string(length - 1, 'g') + "s");
    words.push_back(std::string(length, 'N'));
  }
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
      // About one word in four comes from a pool of 60000 numbered ones, so fresh words keep
      // arriving between the repeated ones from the list.
      text += random() % 4 == 0 ? "w" + std::to_string(random() % 60000) + "ing"
                                : words[random() % words.size()];
      text += random() % 8 == 0 ? ". " : " ";
    }
    texts.push_back(std::move(text));
  }
  // More distinct words than slots.
  std::string many;
  // Twice as many distinct words as slots cannot all be held at once, so some entries must give
  // way whatever slot each word falls into.
  for (std::size_t i = 0; i < 2 * EnglishAnalyzer::TermMemo::kSlots; ++i) {
    many += "Q" + std::to_string(i) + "s ";
  }
  texts.push_back(std::move(many));
  for (const EnglishAnalyzer& analyzer : analyzers) {
    EnglishAnalyzer::TermMemo memo(analyzer);
    // The second pass meets the same texts with a memo already filled by the first, so remembered
    // terms and replaced entries are checked against a new analyze call each time.
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& text : texts) {
        EXPECT_EQ(spans_by_memo(analyzer, text, memo), spans_of(analyzer.analyze(text))) << text;
      }
    }
    // A visitor that throws on its first call: the term it was given is
    // kept whole, the memo gives it again.
    EXPECT_THROW(
        analyzer.analyze_spans_each(
            "Jumping foxes",
            [](void*, std::string_view, std::size_t, std::size_t) { throw std::out_of_range("x"); },
            nullptr, memo),
        std::out_of_range);
    // Neither word occurs in the earlier texts, so "Jumping" was new to the memo when the visitor
    // threw and "foxes" was never reported. Both must now come out right from the same memo.
    EXPECT_EQ(spans_by_memo(analyzer, "Jumping foxes", memo),
              spans_of(analyzer.analyze("Jumping foxes")));
  }
  // The two analyzers disagree on "running", which the second keeps as a keyword and the first
  // stems to "run", so terms remembered for one would be wrong for the other.
  EnglishAnalyzer::TermMemo other(analyzers[1]);
  // Written out as try and catch so that the message can be checked as well as the type. The
  // failure line is reached when nothing is thrown.
  try {
    spans_by_memo(analyzers[0], "text", other);
    ADD_FAILURE() << "a memo of another analyzer was taken";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "the term memo belongs to another analyzer");
  }
}

// Texts that are not pure ASCII go through ICU while the memo's share lasts
// and through the word segmenter's own choice after it: the same terms
// either way, for texts of every script the faster paths take, before, at
// and after the end of the share, and for a first text longer than it.
TEST(EnglishAnalyzerTest, TermMemoShareOfIcuGivesTheSameTerms) {
  const EnglishAnalyzer analyzer;
  const char* pieces[] = {"The caf\xC3\xA9's ",
                          "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ",
                          "\xE2\x80\x9Cquoted\xE2\x80\x9D ",
                          "don\xE2\x80\x99t ",
                          "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97 ",
                          "Running dogs ",
                          "na\xC3\xAFve r\xC3\xA9sum\xC3\xA9s ",
                          "3.14 a:b "};
  std::mt19937 random(5);
  // Adds whole pieces until the size is reached, so a text may run slightly over but never ends
  // inside a multi-byte character. Each piece ends in a space, which keeps words from joining.
  const auto text_of = [&](std::size_t size) {
    std::string text;
    while (text.size() < size) text += pieces[random() % std::size(pieces)];
    return text;
  };
  EnglishAnalyzer::TermMemo memo(analyzer);
  std::size_t non_ascii = 0;
  EXPECT_EQ(spans_by_memo(analyzer, "Plain ASCII first", memo),
            spans_of(analyzer.analyze("Plain ASCII first")));
  // Going on to twice the share in bytes carries the one memo well past the switch, with text
  // sizes that vary so that the end of the share falls at no fixed place in a text.
  while (non_ascii < 2 * EnglishAnalyzer::TermMemo::kIcuShare) {
    const std::string text = text_of(100 + random() % 2000);
    non_ascii += text.size();
    EXPECT_EQ(spans_by_memo(analyzer, text, memo), spans_of(analyzer.analyze(text))) << text;
  }
  // A new memo is needed because the first has used up its share; here a single text exceeds it on
  // its own.
  EnglishAnalyzer::TermMemo first_too_long(analyzer);
  const std::string long_text = text_of(EnglishAnalyzer::TermMemo::kIcuShare + 1);
  EXPECT_EQ(spans_by_memo(analyzer, long_text, first_too_long),
            spans_of(analyzer.analyze(long_text)));
}

TEST(EnglishAnalyzerTest, OptionsAreThoseGivenAndRebuildTheSameAnalyzer) {
  EnglishAnalyzerOptions options;
  options.stemming = false;
  options.ascii_folding = true;
  options.use_default_stop_words = false;
  options.stop_words = {"The", "CAF\xC3\x89"};
  options.stem_exclusion_set = {"Running"};
  const EnglishAnalyzer analyzer(options);
  // As given: word lists before normalisation, the exclusion set not moved out.
  EXPECT_EQ(analyzer.options().stop_words, options.stop_words);
  EXPECT_EQ(analyzer.options().stem_exclusion_set, options.stem_exclusion_set);
  EXPECT_FALSE(analyzer.options().stemming);
  EXPECT_TRUE(analyzer.options().ascii_folding);
  EXPECT_FALSE(analyzer.options().use_default_stop_words);
  // The reported lists go through normalisation again here. Both analyzers must drop "The" and the
  // accented word and keep "running dogs", which fails if options() loses or alters a setting that
  // matters.
  const EnglishAnalyzer rebuilt(analyzer.options());
  for (const char* text : {"The caf\xC3\xA9 running dogs", "THE end", ""}) {
    EXPECT_EQ(rebuilt.analyze_terms(text), analyzer.analyze_terms(text)) << text;
  }
  // The built-in words are not copied into the reported options: the list stays empty and the
  // switch alone says that the defaults apply.
  EXPECT_TRUE(EnglishAnalyzer().options().stop_words.empty());
  EXPECT_TRUE(EnglishAnalyzer().options().use_default_stop_words);
}

}  // namespace
}  // namespace lorvane
