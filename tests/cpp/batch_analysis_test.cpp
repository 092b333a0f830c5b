// Batch calls against the single-document calls they stand for, on every
// thread count, and their failure reporting.

#include "lorvane/batch_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "lorvane/detail/document_batch.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/batch_query_analysis.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/query/rewrite_loader.hpp"
#include "lorvane/term_extractor.hpp"

namespace lorvane {
namespace {

// Short and long documents, empty ones, ill-formed UTF-8 and non-ASCII
// text, enough of them (about 150 KiB) for several threads to be used.
std::vector<std::string> corpus() {
  // The seeds repeat every 7 documents and the suffix pattern every 3. As 7 and 3 share no factor,
  // each seed turns up both bare and with a number. The empty seed, for instance, stays empty at i
  // = 1 and becomes " doc 8" at i = 8.
  const std::vector<std::string> seeds = {
      "The cat's toys are running around the garden.",
      "",
      "Caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 \xE2\x80\x94 John\xE2\x80\x99s ideas",
      "bad \xFF\xFE bytes \xC3",
      "\xE4\xB8\xAD\xE6\x96\x87 and \xD1\x80\xD1\x83\xD1\x81",
      "+nyc -\"tv shows\" laptop 2024 3d",
      std::string(3000, 'x') + " tail",
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    texts.push_back(seeds[i % seeds.size()] + (i % 3 == 1 ? "" : " doc " + std::to_string(i)));
  }
  // An empty document at the very end, so that the last index of a batch, and the last part of a
  // split, has to cope with no text.
  texts.push_back("");
  return texts;
}

// The views point into the strings of `texts`, so that vector must outlive the result and stay
// unchanged while it is in use. Passing a temporary would leave every view dangling.
std::vector<std::string_view> views(const std::vector<std::string>& texts) {
  return {texts.begin(), texts.end()};
}

// 0 asks for the default number of threads and 1 for none beyond a single one. Counts above the
// cores are lowered by the library, so 3 and 8 may run as fewer.
const std::vector<std::size_t> kThreadCounts = {0, 1, 2, 3, 8};

TEST(BatchAnalysisTest, EqualsTheSingleCallsInInputOrder) {
  const std::vector<std::string> texts = corpus();
  const std::vector<std::string_view> input = views(texts);
  // Large enough that the cores, not its size, bound the threads.
  ASSERT_EQ(detail::batch_thread_count(input, 8), std::min<std::size_t>(8, default_batch_threads()))
      << "corpus too small to use threads";
  const EnglishAnalyzer analyzer;
  const TermExtractor extractor(analyzer,
                                TermExtractionOptions{2, false, TermCharacterPolicy::ANY});
  // Both left sides, "nyc" and "tv", occur in the query-like seed, so the query comparison below
  // includes documents that the rules apply to.
  const query::QueryAnalyzer query_analyzer(
      analyzer, query::QueryAnalysisOptions{query::RewriteLoader().parse("nyc -> new york; "
                                                                         "tv => television"),
                                            true});
  for (std::size_t threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const BatchOptions options{threads};
    const auto tokens = analyze_batch(analyzer, input, options);
    const auto terms = analyze_terms_batch(analyzer, input, options);
    const auto strings = analyze_to_string_batch(analyzer, input, "|", options);
    const auto normalized = normalize_batch(analyzer, input, options);
    const auto extracted = extract_batch(extractor, input, options);
    const auto firsts = extract_one_batch(extractor, input, options);
    const auto joined = extract_joined_batch(extractor, input, ", ", options);
    const auto queries = query::analyze_queries_batch(query_analyzer, input, options);
    // Result i must belong to document i whichever thread produced it, so each batch result is
    // compared by index with a fresh single call on the same text.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE("document " + std::to_string(i));
      const std::vector<Token> expected = analyzer.analyze(texts[i]);
      // ASSERT rather than EXPECT: the loop below indexes both vectors with the same k, and a
      // shorter batch result would be read past its end.
      ASSERT_EQ(tokens[i].size(), expected.size());
      for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(tokens[i][k].text, expected[k].text);
        EXPECT_EQ(tokens[i][k].start_offset, expected[k].start_offset);
        EXPECT_EQ(tokens[i][k].position, expected[k].position);
        EXPECT_EQ(tokens[i][k].keyword, expected[k].keyword);
      }
      EXPECT_EQ(terms[i], analyzer.analyze_terms(texts[i]));
      EXPECT_EQ(strings[i], analyzer.analyze_to_string(texts[i], "|"));
      EXPECT_EQ(normalized[i], analyzer.normalize(texts[i]));
      EXPECT_EQ(extracted[i], extractor.extract(texts[i]));
      EXPECT_EQ(firsts[i], extractor.extract_one(texts[i]));
      EXPECT_EQ(joined[i], extractor.extract_joined(texts[i], ", "));
      EXPECT_EQ(queries[i], query_analyzer.analyze(texts[i]));
    }
  }
}

TEST(BatchAnalysisTest, EmptyBatchGivesNoResults) {
  const EnglishAnalyzer analyzer;
  EXPECT_TRUE(analyze_terms_batch(analyzer, {}).empty());
  // Three null entries are put in beforehand. The call must cut the vector down to the batch's
  // size, here zero, and not leave stale entries for the caller to misread.
  std::vector<std::exception_ptr> errors(3);
  EXPECT_TRUE(analyze_terms_batch(analyzer, {}, BatchOptions{2, 0, &errors}).empty());
  EXPECT_TRUE(errors.empty());
}

TEST(BatchAnalysisTest, SplitsIntoContiguousPartsOfSimilarWeight) {
  const std::vector<std::string> texts = corpus();
  const std::vector<std::string_view> input = views(texts);
  for (std::size_t parts : {1u, 2u, 3u, 7u}) {
    const std::vector<std::size_t> bounds = detail::split_batch(input, parts);
    // Part p covers the documents from bounds[p] up to, but not including, bounds[p + 1], hence
    // one more bound than parts. Starting at 0, ending at the input size and never decreasing, the
    // bounds put each document in exactly one part.
    ASSERT_EQ(bounds.size(), parts + 1);
    EXPECT_EQ(bounds.front(), 0u);
    EXPECT_EQ(bounds.back(), input.size());
    // Weight as the splitter counts it: bytes plus 64 per document.
    std::size_t total = 0;
    for (std::string_view text : input) total += text.size() + 64;
    for (std::size_t p = 0; p < parts; ++p) {
      ASSERT_LE(bounds[p], bounds[p + 1]);
      std::size_t weight = 0;
      // The heaviest corpus document is the long seed with a three-digit number: 3000 + 5 + 8 =
      // 3013 bytes, plus 64 makes 3077. The tolerance of 3100 lies just above that, so lengthening
      // a seed means raising it too.
      for (std::size_t i = bounds[p]; i < bounds[p + 1]; ++i) weight += input[i].size() + 64;
      // Off the fair share by at most the heaviest document.
      EXPECT_NEAR(static_cast<double>(weight), static_cast<double>(total) / parts, 3100.0)
          << "part " << p << " of " << parts;
    }
  }
}

TEST(BatchAnalysisTest, SmallBatchesStayOnOneThread) {
  const std::vector<std::string_view> one = {"a"};
  const std::vector<std::string_view> few = {"a", "b", "c"};
  EXPECT_EQ(detail::batch_thread_count(one, 8), 1u);
  EXPECT_EQ(detail::batch_thread_count(few, 8), 1u);
  // An empty batch still gives one thread, not zero, so callers can divide work by the count.
  EXPECT_EQ(detail::batch_thread_count({}, 8), 1u);
  const std::string big(100 * 1024, 'a');
  // Both views share one 100 KiB string, which is enough text for threads. The number of documents
  // is now the limit: two of them use at most two threads though 8 are asked for, and one on a
  // single-core machine.
  const std::vector<std::string_view> two_big = {big, big};
  EXPECT_EQ(detail::batch_thread_count(two_big, 8),
            std::min<std::size_t>(2, default_batch_threads()));
  EXPECT_EQ(detail::batch_thread_count(two_big, 1), 1u);
}

TEST(BatchAnalysisTest, ThreadCountsBeyondTheCoresAreLowered) {
  const std::size_t cores = default_batch_threads();
  ASSERT_GE(cores, 1u);
  // The largest value the type holds, so that arithmetic on the requested count, such as adding
  // one or rounding up, would wrap around and show as a wrong result.
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  for (const auto& [requested, expected] :
       std::vector<std::pair<std::size_t, std::size_t>>{{0, cores},
                                                        {1, 1},
                                                        {cores, cores},
                                                        {cores + 1, cores},
                                                        {1000000, cores},
                                                        {huge, cores}}) {
    EXPECT_EQ(batch_thread_limit(requested), expected) << requested;
  }
  // Many documents of much text: only the cap bounds the threads.
  const std::vector<std::string> texts(4096, std::string(1024, 'a') + " running dogs");
  // 4096 documents of 1037 bytes each, about 4 MiB, so neither the document count nor the text
  // size is meant to hold the thread count below the cores.
  const std::vector<std::string_view> input = views(texts);
  EXPECT_EQ(detail::batch_thread_count(input, huge), cores);
  const EnglishAnalyzer analyzer;
  // Runs a real batch with the huge request: the limit has to apply before threads are started,
  // not just in the helper functions checked above.
  const auto terms = analyze_terms_batch(analyzer, input, BatchOptions{huge});
  ASSERT_EQ(terms.size(), texts.size());
  EXPECT_EQ(terms.back(), analyzer.analyze_terms(texts.back()));
}

#if defined(__linux__)
TEST(BatchAnalysisTest, DefaultThreadsFollowTheCpuAffinity) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  // Asked once with the full mask and again below with a narrowed one, so a count remembered from
  // the first call would fail the second check.
  EXPECT_EQ(default_batch_threads(), static_cast<std::size_t>(CPU_COUNT(&allowed)));
  // The search starts from the mask the process was given, because CPU 0 may not be in it and
  // pinning to a CPU that is not allowed would fail. A running thread has at least one allowed
  // CPU, so the loop ends.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const std::size_t restricted = default_batch_threads();
  // The mask is put back before the result is checked. Otherwise later tests in the same process
  // would see a single core and run their batches on one thread.
  ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);
  EXPECT_EQ(restricted, 1u);
}
#endif

// Analyzer whose tokenizer throws for documents starting with "!", with the
// exception named by the next character.
class FailingAnalyzer : public EnglishAnalyzer {
 public:
  std::vector<Token> create_tokens(std::string_view text) const override {
    if (!text.empty() && text[0] == '!') {
      // The size is checked before the second character is read, so a lone "!" falls to the
      // default case, as "!r" does.
      switch (text.size() > 1 ? text[1] : ' ') {
        case 'i':
          throw std::invalid_argument("bad argument");
        case 'l':
          throw std::length_error("text of 2^31 bytes or more is too long for ICU");
        case 'm':
          throw std::bad_alloc();
        case 'o':
          throw std::overflow_error("too big");
        case 'n':
          // Not derived from std::exception, so it has no message that an index could be added to.
          throw 42;
        default:
          throw std::runtime_error("failed to create ICU word break iterator");
      }
    }
    return EnglishAnalyzer::create_tokens(text);
  }
};

// A long batch whose documents `failing` hold `failure`.
std::vector<std::string> batch_failing_at(const std::vector<std::size_t>& failing,
                                          const std::string& failure) {
  // Each ordinary document is 40 + 8 = 48 bytes, so equal parts hold nearly equal numbers of
  // documents. The indexes in `failing` must be below 2000, since they are used unchecked.
  std::vector<std::string> texts(2000, std::string(40, 'w') + " running");
  for (std::size_t i : failing) texts[i] = failure;
  return texts;
}

// Runs the batch without an errors vector, so a failure has to come out as an exception. One that
// is not an `Error` leaves this function and is reported by the test framework, so the type is
// checked along with the message.
template <typename Error>
void expect_failure(const std::vector<std::string>& texts, std::size_t threads,
                    std::size_t first_index, const std::string& message) {
  const FailingAnalyzer analyzer;
  const std::vector<std::string_view> input = views(texts);
  try {
    analyze_terms_batch(analyzer, input, BatchOptions{threads, first_index});
    ADD_FAILURE() << "no exception";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

TEST(BatchAnalysisTest, FailureNamesTheFirstFailingDocumentWithTheSameType) {
  for (std::size_t threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // The later failure lies in an earlier-finishing part on two threads.
    const auto texts = batch_failing_at({1500, 1700}, "!r");
    expect_failure<std::runtime_error>(texts, threads, 0,
                                       "document 1500: failed to create ICU word break iterator");
    // The reported number is first_index plus the place in the batch, 10000 + 1500 here, so a
    // caller who feeds a long input in slices gets numbers that fit the whole input.
    expect_failure<std::runtime_error>(texts, threads, 10000,
                                       "document 11500: failed to create ICU word break iterator");
    // Documents 3 and 1999 lie at opposite ends, so as soon as there are two parts they fall to
    // different ones. The lower index must be reported even if the other thread fails first.
    expect_failure<std::invalid_argument>(batch_failing_at({3, 1999}, "!i"), threads, 0,
                                          "document 3: bad argument");
    expect_failure<std::length_error>(
        batch_failing_at({1999}, "!l"), threads, 0,
        "document 1999: text of 2^31 bytes or more is too long for ICU");
    expect_failure<std::overflow_error>(batch_failing_at({0}, "!o"), threads, 0,
                                        "document 0: too big");
    // std::bad_alloc takes no message, so it has to arrive as it was thrown, without a document
    // number.
    expect_failure<std::bad_alloc>(batch_failing_at({7}, "!m"), threads, 0, "std::bad_alloc");
    const FailingAnalyzer analyzer;
    const auto texts_int = batch_failing_at({5}, "!n");
    const std::vector<std::string_view> input = views(texts_int);
    // The int must cross the thread boundary with its type intact, which a handler for
    // std::exception alone would not manage.
    EXPECT_THROW(analyze_terms_batch(analyzer, input, BatchOptions{threads}), int);
  }
}

TEST(BatchAnalysisTest, ErrorsVectorCollectsEveryFailureAndGoesOn) {
  const FailingAnalyzer analyzer;
  // Both ends of the batch and the two documents on either side of the middle, where an even split
  // in two would put its boundary.
  const auto texts = batch_failing_at({0, 999, 1000, 1999}, "!i");
  const std::vector<std::string_view> input = views(texts);
  for (std::size_t threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    // Starts empty: the call itself must size it to one entry per document, with null for those
    // that succeeded.
    std::vector<std::exception_ptr> errors;
    const auto terms = analyze_terms_batch(analyzer, input, BatchOptions{threads, 0, &errors});
    ASSERT_EQ(errors.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const bool failed = i == 0 || i == 999 || i == 1000 || i == 1999;
      EXPECT_EQ(errors[i] != nullptr, failed) << i;
      if (failed) {
        EXPECT_TRUE(terms[i].empty()) << i;
        // Unchanged: no index in the message.
        EXPECT_THROW(
            {
              try {
                // An exception_ptr can only be examined by throwing it again. The inner handler
                // checks the message, then passes the exception on so that EXPECT_THROW sees its
                // type.
                std::rethrow_exception(errors[i]);
              } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "bad argument");
                throw;
              }
            },
            std::invalid_argument);
      } else {
        // Documents that come after a failure in the same part must still be analysed: the 40
        // letters stay as they are and "running" is stemmed to "run".
        EXPECT_EQ(terms[i], (std::vector<std::string>{std::string(40, 'w'), "run"})) << i;
      }
    }
  }
}

}  // namespace
}  // namespace lorvane
