// Several threads share one analyzer, extractor, query analyzer and rule
// validator and must get exactly the single-threaded results. Also built as its own binary for
// ThreadSanitizer.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "analysis/segmentation/ascii_fast_path.hpp"
#include "analysis/segmentation/ascii_word_segmenter.hpp"
#include "analysis/segmentation/icu_word_segmenter.hpp"
#include "analysis/segmentation/mixed_word_segmenter.hpp"
#include "lorvane/batch_analysis.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/batch_query_analysis.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/query/rewrite_loader.hpp"
#include "lorvane/query/rewrite_validator.hpp"
#include "lorvane/standard_tokenizer.hpp"
#include "lorvane/term_extractor.hpp"
#include "reference_english_chain.hpp"

namespace lorvane {
namespace {

// Runs shared const objects on several threads at once and compares what each thread gets with
// results computed on a single thread. The first two tests start the threads before anything else
// is analysed, because they are about one-time checks that a prior call would already have
// settled, and compute the expected tokens after the join. The later tests compute most expected
// values first and then only read them. Threads write to their own slot of a presized vector and
// make no test assertions themselves; the main thread joins them all before it looks at the slots.
std::vector<std::string> sample_texts() {
  std::vector<std::string> texts = {
      "The cat's toys are running around the garden.",
      "Caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 John\xE2\x80\x99s ideas",
      "\xE4\xB8\xAD\xE6\x96\x87\xE5\x88\x86\xE8\xAF\x8D and "
      "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",
      "foo:bar 12:30 under_score 3.14 1,000 \xEF\xAC\x81nal",
      std::string(600, 'x') + " tail",
      "bad \xFF\xFE bytes \xC3",
  };
  for (int i = 0; i < 20; ++i)
    texts.push_back("document " + std::to_string(i) + " holds running words");
  return texts;
}

TEST(ConcurrencyTest, ManyThreadsMakeTheFirstUseOfTheAsciiFastPath) {
  // First in this file, so that (in its own binary, and under ctest, which
  // runs each test in its own process) the one-time check behind the ASCII
  // fast path is started by several threads at once. Each must wait for the
  // one decision and get ICU's tokens.
  const std::string text = "foo:bar can't 3.14 1,000 user@host __ x86_64 e.g. end.";
  const StandardTokenizer tokenizer;
  constexpr int kThreads = 8;
  // Sized before the threads start, so that no element moves while they run. Each thread assigns
  // only its own element, which needs no lock.
  std::vector<std::vector<Token>> results(kThreads);
  // char and not bool: std::vector<bool> packs its elements into shared bytes, so threads writing
  // neighbouring entries would race with each other.
  std::vector<char> enabled(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined in this scope.
    threads.emplace_back([&, t] {
      // Tokenizing comes before the query of the flag, so that the race for the first use goes
      // through the public call.
      results[t] = tokenizer.tokenize(text);
      enabled[t] = detail::ascii_fast_path_enabled() ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<Token> icu =
      detail::segment_icu_words(text, StandardTokenizer::kDefaultMaxTokenLength);
  for (int t = 0; t < kThreads; ++t) {
    // Equal tokens alone would not show which path produced them, so the flag is checked as well.
    EXPECT_EQ(enabled[t], 1) << "thread " << t;
    ASSERT_EQ(results[t].size(), icu.size()) << "thread " << t;
    for (std::size_t k = 0; k < icu.size(); ++k) {
      EXPECT_EQ(results[t][k].text, icu[k].text) << "thread " << t;
      EXPECT_EQ(results[t][k].start_offset, icu[k].start_offset) << "thread " << t;
      EXPECT_EQ(results[t][k].end_offset, icu[k].end_offset) << "thread " << t;
      EXPECT_EQ(results[t][k].position, icu[k].position) << "thread " << t;
    }
  }
}

TEST(ConcurrencyTest, ManyThreadsMakeTheFirstUseOfTheMixedTextFastPath) {
  // The same for the one-time check behind the mixed-text path: threads that
  // analyse non-ASCII text first, at once, all get the staged chain's tokens.
  const std::string text =
      "The caf\xC3\xA9\xE2\x80\x99s \xE2\x80\x9Cmenu\xE2\x80\x9D \xE2\x80\x94 "
      "\xD0\xBC\xD0\xB8\xD1\x80 foo:bar \xE4\xB8\xAD\xE6\x96\x87";
  const EnglishAnalyzer analyzer;
  constexpr int kThreads = 8;
  std::vector<std::vector<Token>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { results[t] = analyzer.analyze(text); });
  }
  for (std::thread& thread : threads) thread.join();
  const testing::ReferenceEnglishAnalyzer reference;
  // Computed after the join, so that the main thread's work cannot run the one-time check ahead of
  // the threads.
  const std::vector<Token> expected = reference.analyze(text);
  EXPECT_TRUE(detail::mixed_fast_path_enabled());
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], expected) << "thread " << t;
}

TEST(ConcurrencyTest, SharedAnalyzerAndExtractorMatchSingleThreadedResults) {
  EnglishAnalyzerOptions options;
  options.ascii_folding = true;
  // "running" occurs in the sample texts, so the second analyzer has to treat it differently from
  // the first, and the accented words exercise its folding.
  options.stem_exclusion_set = {"running"};
  const EnglishAnalyzer analyzers[] = {EnglishAnalyzer(), EnglishAnalyzer(options)};
  const auto texts = sample_texts();

  for (const EnglishAnalyzer& analyzer : analyzers) {
    const TermExtractor extractor(analyzer, {2, false, TermCharacterPolicy::ALPHABETIC});
    std::vector<std::vector<std::string>> expected_terms, expected_extracted;
    std::vector<std::string> expected_normalized;
    // The expected values are complete before a thread starts and are only read from then on, so
    // the threads can share them without a lock.
    for (const auto& text : texts) {
      expected_terms.push_back(analyzer.analyze_terms(text));
      expected_extracted.push_back(extractor.extract(text));
      expected_normalized.push_back(analyzer.normalize(text));
    }

    constexpr int kThreads = 4;
    // One counter per thread, so the increments need no atomics. They are summed up in assertions
    // only after the join.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 30; ++round) {
          for (std::size_t i = 0; i < texts.size(); ++i) {
            // Shifts each thread's starting point so that the threads tend to work on different
            // texts at the same moment. With 26 texts they start at 0, 7, 14 and 21, and each
            // still visits every text once per round.
            const std::size_t k = (i + static_cast<std::size_t>(t) * 7) % texts.size();
            if (analyzer.analyze_terms(texts[k]) != expected_terms[k]) ++mismatches[t];
            if (extractor.extract(texts[k]) != expected_extracted[k]) ++mismatches[t];
            if (analyzer.normalize(texts[k]) != expected_normalized[k]) ++mismatches[t];
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  }
}

// Every field of every token, so that offsets and positions are compared too.
std::string dump(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) {
    // A token "run" from bytes 4 to 11 at position 1 with increment 1 becomes "run@4-11/1+1 ",
    // with a "k" before the space if it is a keyword.
    out += token.text + "@" + std::to_string(token.start_offset) + "-" +
           std::to_string(token.end_offset) + "/" + std::to_string(token.position) + "+" +
           std::to_string(token.position_increment) + (token.keyword ? "k" : "") + " ";
  }
  return out;
}

// Rewrites are written as rule index and term counts, so rule 0 with one match term and two
// rewrite terms gives "0:1/2 ". Issues follow with code and message, in the order reported, so a
// change of order counts as a mismatch.
std::string dump(const query::RewriteValidationResult& result) {
  std::string out;
  for (const auto& rewrite : result.rewrites) {
    out += std::to_string(rewrite.rule_index) + ":" +
           std::to_string(rewrite.analyzed_match_terms.size()) + "/" +
           std::to_string(rewrite.analyzed_rewrite_terms.size()) + " ";
  }
  for (const auto& issue : result.issues) {
    out += std::to_string(static_cast<int>(issue.code)) + " " + issue.message + "\n";
  }
  return out;
}

TEST(ConcurrencyTest, SharedQueryAnalyzerAndValidatorMatchSingleThreadedResults) {
  const EnglishAnalyzer analyzer;
  // The rules include conflicts on purpose: "colour" and "color" rewrite to each other, and "x" is
  // the left side of two rules. This gives the validator more to work through than a clean set
  // would.
  const auto rules = query::RewriteLoader().parse(
      "nyc -> new york; new york ~> big apple; tv => television; colour -> color;"
      "color -> colour; caf\xC3\xA9 => coffee shop; running shoes ~> trainers;"
      "the -> a; x => y; x ~> y; laptop => notebook; laptops => notebooks");
  const query::QueryAnalyzer query_analyzer(analyzer, {rules, true});
  const query::RewriteValidator validator(analyzer);
  const std::vector<std::string> queries = {
      "+NYC -\"TV shows\"", "colour caf\xC3\xA9", "running shoes x", "\"unterminated phrase",
      "laptops -the",       "\xFF\xFE +",         "new york"};
  const auto texts = sample_texts();

  std::vector<query::AnalyzedQuery> expected_queries;
  for (const auto& text : queries) expected_queries.push_back(query_analyzer.analyze(text));
  std::vector<std::string> expected_tokens;
  for (const auto& text : texts) expected_tokens.push_back(dump(analyzer.analyze(text)));
  const std::string expected_report = dump(validator.validate(rules));
  // Makes sure the report holds the cycle between "colour" and "color". If it were empty, the
  // comparisons in the threads would pass without proving much.
  ASSERT_NE(expected_report.find("form a cycle"), std::string::npos);

  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
          // With 7 queries and a step of 3, the four threads start at queries 0, 3, 6 and 2.
          const std::size_t k = (i + static_cast<std::size_t>(t) * 3) % queries.size();
          if (query_analyzer.analyze(queries[k]) != expected_queries[k]) ++mismatches[t];
        }
        for (std::size_t i = 0; i < texts.size(); ++i) {
          // No shift here: the threads take the texts in the same order, so they are likely to
          // analyse the same one at the same time.
          if (dump(analyzer.analyze(texts[i])) != expected_tokens[i]) ++mismatches[t];
        }
        if (dump(validator.validate(rules)) != expected_report) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(ConcurrencyTest, ConcurrentBatchesOnSharedObjectsMatchSingleCalls) {
  // Batches run their own threads; several callers run batches on the same
  // analyzer, extractor and query analyzer at once.
  std::vector<std::string> texts;
  // 40 copies of the 26 sample texts make 1040 documents, to give the batches enough work for
  // threads of their own.
  for (int round = 0; round < 40; ++round) {
    for (const std::string& text : sample_texts()) texts.push_back(text);
  }
  // Built only after the last push_back, since growing `texts` may move its strings and leave
  // earlier views pointing at freed memory.
  const std::vector<std::string_view> input(texts.begin(), texts.end());
  const EnglishAnalyzer analyzer;
  const TermExtractor extractor(analyzer, TermExtractionOptions{});
  const query::QueryAnalyzer query_analyzer(
      analyzer,
      query::QueryAnalysisOptions{query::RewriteLoader().parse("running -> run fast"), true});
  constexpr int kCallers = 4;
  std::vector<int> mismatches(kCallers, 0);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      // The callers ask for 2, 3, 4 and 5 threads, so the same input is split differently in
      // batches that overlap in time.
      const BatchOptions options{static_cast<std::size_t>(2 + c)};
      const auto terms = analyze_terms_batch(analyzer, input, options);
      const auto joined = extract_joined_batch(extractor, input, " ", options);
      const auto queries = query::analyze_queries_batch(query_analyzer, input, options);
      // The single calls run on the caller's own thread, possibly while other callers' batches are
      // still busy, so the shared objects see both kinds of use at once.
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (terms[i] != analyzer.analyze_terms(texts[i])) ++mismatches[c];
        if (joined[i] != extractor.extract_joined(texts[i], " ")) ++mismatches[c];
        if (queries[i] != query_analyzer.analyze(texts[i])) ++mismatches[c];
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int c = 0; c < kCallers; ++c) EXPECT_EQ(mismatches[c], 0) << "caller " << c;
}

}  // namespace
}  // namespace lorvane
