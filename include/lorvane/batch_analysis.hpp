#pragma once

// Batch versions of the analyzer and term extractor operations: one call
// analyses many documents on several native threads and returns the results
// in input order, equal to what the single-document calls return one by one.

#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/analyzer.hpp"
#include "lorvane/term_extractor.hpp"
#include "lorvane/token.hpp"

namespace lorvane {

// How a batch call runs.
struct BatchOptions {
  // Threads to use, the calling thread included; 0 means
  // default_batch_threads(), and a larger count is lowered to it (threads
  // beyond the cores only compete for them). A batch never uses more threads
  // than it has documents, nor more than its size makes worth starting
  // (about 16 KiB of text per thread), so small batches run on the calling
  // thread alone.
  std::size_t threads = 0;
  // The index of the batch's first document in the caller's whole input,
  // for error messages: a caller that feeds a long stream in chunks passes
  // the number of documents before the chunk.
  std::size_t first_document_index = 0;
  // Without a vector here (the default), the first failing document ends the
  // batch: its exception is rethrown, of the same standard type with the
  // message prefixed by "document N: " (N = first_document_index + its
  // position in the batch); std::bad_alloc and exceptions not derived from
  // std::exception are rethrown unchanged. When several documents fail, the
  // one with the lowest index is reported, as a loop would.
  // With a vector, the batch goes on past failures: the vector is resized to
  // the number of documents and holds, at each failed document's position,
  // the exception its call threw (unchanged), and a null pointer elsewhere;
  // a failed document's result is left empty.
  std::vector<std::exception_ptr>* errors = nullptr;
};

// The number of cores this process may run on: its CPU affinity on Linux,
// std::thread::hardware_concurrency() elsewhere, 1 when that is unknown.
// The default thread count of every batch call, and the most any uses.
std::size_t default_batch_threads() noexcept;

// The threads a batch call asked for `requested` threads may start at most:
// default_batch_threads() for 0 or for anything above it, else `requested`.
std::size_t batch_thread_limit(std::size_t requested) noexcept;

// For each text, in order: Analyzer::analyze, analyze_terms,
// analyze_to_string and normalize. `analyzer` is used from several threads
// at once, as every analyzer of this library allows; it must not change
// during the call.
std::vector<std::vector<Token>> analyze_batch(const Analyzer& analyzer,
                                              std::span<const std::string_view> texts,
                                              const BatchOptions& options = {});
std::vector<std::vector<std::string>> analyze_terms_batch(const Analyzer& analyzer,
                                                          std::span<const std::string_view> texts,
                                                          const BatchOptions& options = {});
std::vector<std::string> analyze_to_string_batch(const Analyzer& analyzer,
                                                 std::span<const std::string_view> texts,
                                                 std::string_view separator,
                                                 const BatchOptions& options = {});
std::vector<std::string> normalize_batch(const Analyzer& analyzer,
                                         std::span<const std::string_view> texts,
                                         const BatchOptions& options = {});

// For each text, in order: TermExtractor::extract, extract_one and
// extract_joined.
std::vector<std::vector<std::string>> extract_batch(const TermExtractor& extractor,
                                                    std::span<const std::string_view> texts,
                                                    const BatchOptions& options = {});
std::vector<std::optional<std::string>> extract_one_batch(const TermExtractor& extractor,
                                                          std::span<const std::string_view> texts,
                                                          const BatchOptions& options = {});
std::vector<std::string> extract_joined_batch(const TermExtractor& extractor,
                                              std::span<const std::string_view> texts,
                                              std::string_view separator,
                                              const BatchOptions& options = {});

}  // namespace lorvane
