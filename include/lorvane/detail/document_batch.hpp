#pragma once

// Internal: the runner behind the batch functions of batch_analysis.hpp and
// query/batch_query_analysis.hpp, shared by their two source files. Public
// like every detail header, but not meant for direct use; it may change
// without notice.

#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "lorvane/batch_analysis.hpp"

namespace lorvane::detail {

// The number of threads a batch of `texts` runs on when `requested` are
// asked for: at most batch_thread_limit(requested), one per document and one
// per 16 KiB of text, at least 1.
std::size_t batch_thread_count(std::span<const std::string_view> texts,
                               std::size_t requested) noexcept;

// Boundaries of `parts` contiguous parts of `texts` of about equal weight
// (bytes plus a fixed cost per document): parts + 1 indices, the first 0 and
// the last texts.size(), never decreasing.
std::vector<std::size_t> split_batch(std::span<const std::string_view> texts, std::size_t parts);

// Rethrows `error` as BatchOptions describes for the document at `index`.
[[noreturn]] void rethrow_for_document(std::exception_ptr error, std::size_t index);

// Returns work(texts[i]) for every i, in order, computed on
// batch_thread_count threads: contiguous parts, the first on the calling
// thread, one std::jthread for each other. Failures as BatchOptions says.
template <typename Result, typename Work>
std::vector<Result> run_document_batch(std::span<const std::string_view> texts,
                                       const BatchOptions& options, const Work& work) {
  constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  std::vector<Result> results(texts.size());
  if (options.errors != nullptr) {
    options.errors->assign(texts.size(), nullptr);
  }
  const std::size_t parts = batch_thread_count(texts, options.threads);
  const std::vector<std::size_t> bounds = split_batch(texts, parts);
  // Without an errors vector each part stops at its first failure, and every
  // part stops once it has passed the lowest failed index known so far, so
  // that the failure reported is the one a loop would meet first.
  std::atomic<std::size_t> first_failure{none};
  std::vector<std::exception_ptr> part_failures(parts);
  auto run_part = [&](std::size_t part) {
    for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) {
      if (options.errors == nullptr && i > first_failure.load(std::memory_order_relaxed)) {
        return;
      }
      try {
        results[i] = work(texts[i]);
      } catch (...) {
        if (options.errors != nullptr) {
          (*options.errors)[i] = std::current_exception();
          continue;
        }
        part_failures[part] = std::current_exception();
        std::size_t known = first_failure.load(std::memory_order_relaxed);
        while (i < known && !first_failure.compare_exchange_weak(known, i)) {
        }
        return;
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
      workers.emplace_back(run_part, part);
    }
    run_part(0);
  }  // joins the workers
  const std::size_t failed = first_failure.load();
  if (failed != none) {
    for (std::size_t part = 0; part < parts; ++part) {
      if (bounds[part] <= failed && failed < bounds[part + 1]) {
        rethrow_for_document(part_failures[part], options.first_document_index + failed);
      }
    }
  }
  return results;
}

}  // namespace lorvane::detail
