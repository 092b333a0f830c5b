#include "lorvane/detail/document_batch.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#endif

namespace lorvane {

std::size_t default_batch_threads() noexcept {
#if defined(__linux__)
  // The cores this process may run on, which a container or `taskset` can
  // make fewer than the machine has.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

std::size_t batch_thread_limit(std::size_t requested) noexcept {
  const std::size_t cores = default_batch_threads();
  return requested == 0 ? cores : std::min(requested, cores);
}

namespace detail {
namespace {

// A document costs about as much as this many bytes of text besides its
// bytes (call overhead, result allocation).
constexpr std::size_t kDocumentWeight = 64;
// Starting a thread (and its ICU break iterator) costs about as much as
// analysing this much text, so smaller shares are not worth a thread.
constexpr std::size_t kMinWeightPerThread = 16 * 1024;

std::size_t total_weight(std::span<const std::string_view> texts) noexcept {
  std::size_t total = 0;
  for (std::string_view text : texts) total += text.size() + kDocumentWeight;
  return total;
}

template <typename Error>
[[noreturn]] void throw_prefixed(const Error& error, std::size_t index) {
  throw Error("document " + std::to_string(index) + ": " + error.what());
}

}  // namespace

std::size_t batch_thread_count(std::span<const std::string_view> texts,
                               std::size_t requested) noexcept {
  std::size_t threads = std::min(batch_thread_limit(requested), texts.size());
  if (threads > 1) {
    threads = std::min(threads, total_weight(texts) / kMinWeightPerThread);
  }
  return std::max<std::size_t>(threads, 1);
}

std::vector<std::size_t> split_batch(std::span<const std::string_view> texts, std::size_t parts) {
  parts = std::max<std::size_t>(parts, 1);
  std::vector<std::size_t> bounds;
  bounds.reserve(parts + 1);
  bounds.push_back(0);
  const std::size_t total = total_weight(texts);
  std::size_t done = 0;
  std::size_t i = 0;
  for (std::size_t part = 1; part < parts; ++part) {
    // Part `part` starts at the first document that begins at or after
    // part/parts of the total weight.
    const std::size_t target = total / parts * part + total % parts * part / parts;
    while (i < texts.size() && done < target) {
      done += texts[i].size() + kDocumentWeight;
      ++i;
    }
    bounds.push_back(i);
  }
  bounds.push_back(texts.size());
  return bounds;
}

void rethrow_for_document(std::exception_ptr error, std::size_t index) {
  // Most derived standard types first; anything else keeps its type.
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::invalid_argument& e) {
    throw_prefixed(e, index);
  } catch (const std::domain_error& e) {
    throw_prefixed(e, index);
  } catch (const std::length_error& e) {
    throw_prefixed(e, index);
  } catch (const std::out_of_range& e) {
    throw_prefixed(e, index);
  } catch (const std::logic_error& e) {
    throw_prefixed(e, index);
  } catch (const std::range_error& e) {
    throw_prefixed(e, index);
  } catch (const std::overflow_error& e) {
    throw_prefixed(e, index);
  } catch (const std::underflow_error& e) {
    throw_prefixed(e, index);
  } catch (const std::runtime_error& e) {
    throw_prefixed(std::runtime_error(e.what()), index);
  } catch (const std::exception& e) {
    throw_prefixed(std::runtime_error(e.what()), index);
  }
}

}  // namespace detail
}  // namespace lorvane
