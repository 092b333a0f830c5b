#pragma once

// The engine behind lorvane.batch: documents pulled from a Python iterable
// in parts, each part run through the library on a native thread without the
// interpreter lock, results turned into Python objects on the calling thread
// in input order while the threads go on with the next parts.

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lorvane/batch_analysis.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/token.hpp"

namespace lorvane::python {

namespace py = pybind11;

// A new TypeError instance (not raised) with `message`.
py::object type_error_instance(const std::string& message);

// The Python exception the translation of _lorvane makes of `error`.
py::object python_exception(const std::exception_ptr& error);

// `text` decoded as strict UTF-8; raises UnicodeDecodeError otherwise.
py::str decode_result(std::string_view text);

// Puts "document N: " before the message of `error`: before the only
// argument of an exception whose only argument is a str, or before the
// reason of a UnicodeDecodeError ("'utf-8' codec can't decode byte 0xff in
// position 3: document 7: invalid start byte").
void name_document(const py::object& error, std::size_t index);

// About the bytes a result of the library holds, for the bound on the work
// a batch run keeps in flight.
std::size_t result_bytes(const std::string& text) noexcept;
std::size_t result_bytes(const std::optional<std::string>& text) noexcept;
std::size_t result_bytes(const Token& token) noexcept;
std::size_t result_bytes(const query::AnalyzedAlternative& alternative) noexcept;
std::size_t result_bytes(const query::AnalyzedClause& clause) noexcept;
std::size_t result_bytes(const query::AnalyzedQuery& query) noexcept;
template <typename Item>
std::size_t result_bytes(const std::vector<Item>& items) noexcept {
  std::size_t bytes = sizeof(items);
  for (const Item& item : items) bytes += result_bytes(item);
  return bytes;
}

// Holds the cyclic garbage collector off for its lifetime, if it was on.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

// Documents as views into the Python objects that hold them: str (its cached
// UTF-8 form), bytes, and copies of bytearray contents (which could change
// while the lock is released). Owns what the views point into.
class DocumentRun {
 public:
  // Appends `document`, the document at `index` of the input. For anything
  // but a document, returns a TypeError naming it (and appends nothing);
  // otherwise None.
  py::object append(py::object document, std::size_t index);
  // Appends a view into memory that outlives this run.
  void append_view(std::string_view view);

  std::span<const std::string_view> views() const { return views_; }
  std::size_t size() const { return views_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::vector<std::string_view> views_;
  std::vector<py::object> owners_;
  std::deque<std::string> copies_;  // stable addresses
  std::size_t bytes_ = 0;
};

// Results of one part as the library returned them, ready to become Python
// objects: prepared without the lock on the thread that computed them (the
// constructor, with that thread's ThreadState), converted with it, in part
// order (with the converting thread's CallerState for that thread).
template <typename Result>
class PreparedResults {
 public:
  struct ThreadState {};
  struct CallerState {};

  PreparedResults() = default;
  PreparedResults(std::vector<Result>&& results, ThreadState& /*thread*/)
      : results_(std::move(results)), bytes_(result_bytes(results_)) {}

  std::size_t size() const { return results_.size(); }
  // About the bytes the results hold.
  std::size_t bytes() const { return bytes_; }

  // Called once before the part's results are converted.
  void start_conversion(CallerState& /*caller*/) {}

  // The Python object of result `i`, or the exception converting it raised
  // (not raised), for example a UnicodeDecodeError.
  py::object convert(std::size_t i, CallerState& /*caller*/) {
    try {
      return convert_one(results_[i]);
    } catch (py::error_already_set& error) {
      return error.value();
    }
  }

 private:
  static py::object convert_one(std::string& text) { return decode_result(text); }
  static py::object convert_one(std::optional<std::string>& text) {
    if (!text) return py::none();
    return decode_result(*text);
  }
  template <typename Record>
  static py::object convert_one(Record& record) {
    return py::cast(std::move(record));
  }
  template <typename Record>
  static py::object convert_one(std::vector<Record>& records) {
    py::list list(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i),
                      py::cast(std::move(records[i])).release().ptr());
    }
    return list;
  }

  std::vector<Result> results_;
  std::size_t bytes_ = 0;
};

// Lists of terms. Terms repeat a lot, so each computing thread numbers the
// terms it meets (ThreadState), without the lock, and hands on with each
// part only the terms new in it; the converting thread makes one str object
// per number (CallerState), shared by every list that holds that term (str
// objects are immutable). With the lock, a list then costs little more than
// filling it. A numbering that reaches kMaxTerms starts again from nothing,
// so memory stays bounded on endless input.
template <>
class PreparedResults<std::vector<std::string>> {
 public:
  static constexpr std::size_t kMaxTerms = std::size_t{1} << 15;

  class ThreadState {
   public:
    // The number of `term`; a term not seen before is appended to `fresh`
    // (its end to `fresh_end`) and gets the next number.
    std::uint32_t number(std::string_view term, std::string& fresh,
                         std::vector<std::size_t>& fresh_end);
    // Called before each part: starts a new numbering when this one is full.
    void start_part();
    std::uint64_t generation() const { return generation_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(term_begin_.size() - 1); }

   private:
    // A hash table entry: a term's size, number + 1 (0: empty) and first
    // eight bytes (zero-padded), so that most lookups touch nothing else.
    struct Slot {
      std::uint64_t prefix = 0;
      std::uint32_t number = 0;
      std::uint32_t size = 0;
    };
    static constexpr std::size_t kFirstSlots = 1024;

    void grow();

    std::string pool_;                        // the terms, one after another
    std::vector<std::size_t> term_begin_{0};  // term d is pool_[begin[d], begin[d + 1])
    std::vector<Slot> slots_ = std::vector<Slot>(kFirstSlots);
    std::uint64_t generation_ = 0;
  };

  struct CallerState {
    std::uint64_t generation = 0;
    std::vector<py::object> objects;  // by number; null for a term that is not UTF-8
    std::vector<std::pair<std::uint32_t, std::string>> undecodable;  // for their errors
  };

  PreparedResults() = default;
  PreparedResults(std::vector<std::vector<std::string>>&& results, ThreadState& thread);

  std::size_t size() const { return document_end_.size(); }
  std::size_t bytes() const {
    return fresh_.size() + (fresh_end_.size() + document_end_.size()) * sizeof(std::size_t) +
           ids_.size() * sizeof(std::uint32_t);
  }
  // Makes the str objects of the part's new terms.
  void start_conversion(CallerState& caller);
  py::object convert(std::size_t i, CallerState& caller);

 private:
  std::uint64_t generation_ = 0;
  std::uint32_t first_fresh_ = 0;          // the number of the first new term
  std::string fresh_;                      // the new terms, one after another
  std::vector<std::size_t> fresh_end_;     // where each ends in fresh_
  std::vector<std::uint32_t> ids_;         // every term of every document, by number
  std::vector<std::size_t> document_end_;  // document i's terms end at ids_[document_end_[i]]
};

// How a part is computed: the library's batch function for a span of
// documents (run on one thread), collecting failures in options.errors.
template <typename Result>
using PartWork =
    std::function<std::vector<Result>(std::span<const std::string_view>, const BatchOptions&)>;

// Untyped face of BatchPipeline, for the Python class that holds one.
//
// Every run is listed while it exists, so that close_all_pipelines() can end
// the runs still open when the interpreter exits.
class Pipeline {
 public:
  Pipeline();
  virtual ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Up to about `max_results` results as a list, and the exception that
  // ends the run or None; an empty list and None when the input is done.
  // When the run ends (input done, a failure, or an exception raised from
  // here), it is closed before this returns.
  virtual py::tuple next(std::size_t max_results) = 0;
  // Ends the threads (after the part each is computing) and lets go of
  // every part and Python object the run holds; the run then gives no more
  // results. Needs the interpreter lock. Called from another thread while
  // next() runs, it only asks the threads to stop, and that next() call
  // then raises and closes the run itself. Closing a closed run does
  // nothing.
  virtual void close() = 0;
  // Whether the run is closed or asked to close.
  virtual bool closed() const = 0;
  // Visits the Python objects the run holds, for the garbage collector.
  virtual int traverse(visitproc visit, void* arg) = 0;
};

// Closes every run not yet closed (for the interpreter's exit).
void close_all_pipelines();

// A run of one batch call over a Python iterator.
//
// The calling thread (holding the lock) pulls documents into parts of a few
// hundred documents and converts the results of finished parts in order;
// native threads compute the parts, each thread taking the first part
// nobody has taken yet (so a thread that shares its core with the caller
// does less), and while the caller converts the results of one part, the
// next ones are being computed. A thread is started when a part is waiting
// for one, up to batch_thread_limit(threads): never more threads than parts
// or cores. With one thread, the calling thread computes each part itself,
// with the lock released.
//
// Work in flight is bounded by count and by bytes: at most kPartsPerThread
// parts per thread, and new parts are taken from the input only while the
// parts not yet converted hold less than kBytesPerThread per thread of
// documents and results (a part's results count once it is computed); a
// thread takes no new part while the computed parts waiting for the caller
// hold that much. One call of next() converts results up to its count or
// until the parts converted held kBytesPerCall (at least one part), so the
// Python objects made at once stay bounded too. A single document larger
// than those bounds is still taken, alone in its part.
//
// Without `keep_going`, the first failed document (its exception, its
// message naming its index) ends the run after the results before it; with
// it, a failed document's result is its exception, unchanged. An exception
// from the iterator, or an item that is not a document, ends the run after
// the documents before it.
template <typename Result>
class BatchPipeline final : public Pipeline {
 public:
  BatchPipeline(py::object target, py::object iterator, std::size_t threads, bool keep_going,
                PartWork<Result> work)
      : target_(std::move(target)),
        iterator_(std::move(iterator)),
        thread_count_(batch_thread_limit(threads == 0 ? 1 : threads)),
        keep_going_(keep_going),
        work_(std::move(work)),
        thread_states_(thread_count_),
        caller_states_(thread_count_) {}

  // Closes the run, with the interpreter lock held.
  ~BatchPipeline() override { close(); }

  py::tuple next(std::size_t max_results) override {
    if (in_next_) throw std::runtime_error("the batch run is already running");
    if (closed_) return py::make_tuple(py::list(), py::none());
    in_next_ = true;
    try {
      py::tuple step_result = step(max_results);
      in_next_ = false;
      if (finished_) close();
      return step_result;
    } catch (...) {
      in_next_ = false;
      close();
      throw;
    }
  }

  void close() override {
    if (closed_) return;
    if (in_next_) {
      // Another thread is inside next(): wake it; it closes the run.
      stop_workers(false);
      return;
    }
    closed_ = true;
    finished_ = true;
    stop_workers(true);
    // Everything the run holds moves out of it first and goes last: letting
    // go of a Python object can run code that ends this run's own owner.
    std::deque<Part> parts = std::move(parts_);
    parts_.clear();
    std::vector<CallerState> caller_states = std::move(caller_states_);
    caller_states_.clear();
    std::vector<ThreadState>().swap(thread_states_);
    py::object held[] = {std::exchange(input_error_, py::none()),
                         std::exchange(iterator_, py::none()), std::exchange(target_, py::none())};
    in_flight_bytes_ = 0;
  }

  bool closed() const override {
    if (closed_) return true;
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  int traverse(visitproc visit, void* arg) override {
    Py_VISIT(target_.ptr());
    Py_VISIT(iterator_.ptr());
    Py_VISIT(input_error_.ptr());
    return 0;
  }

 private:
  // Parts end at whichever comes first.
  static constexpr std::size_t kPartDocuments = 512;
  static constexpr std::size_t kPartBytes = 256 * 1024;
  // Parts in flight per thread, and their bytes: enough for the threads to
  // go on through a pause of the calling thread (a full garbage collection
  // over the results kept so far takes tens of milliseconds), few enough
  // that memory stays bounded.
  static constexpr std::size_t kPartsPerThread = 32;
  static constexpr std::size_t kBytesPerThread = 4 * 1024 * 1024;
  // The bytes of documents and results one call of next() converts.
  static constexpr std::size_t kBytesPerCall = 1024 * 1024;

  using Prepared = PreparedResults<Result>;
  using ThreadState = typename Prepared::ThreadState;
  using CallerState = typename Prepared::CallerState;

  struct Part {
    std::size_t thread = 0;  // the thread that computes it, once taken
    std::size_t first_index = 0;
    DocumentRun documents;
    // Written by the thread that computes the part, read once done.
    Prepared prepared;
    std::vector<std::exception_ptr> errors;
    std::exception_ptr fatal;  // a failure of the part as a whole
    bool done = false;         // guarded by mutex_
  };

  py::tuple step(std::size_t max_results) {
    py::list list;
    py::object failure = py::none();
    // The lists and records made here cannot form cycles; without
    // collections in between (each of which would walk every object made so
    // far), one collection at most follows the whole call.
    const GcPause gc_pause;
    std::size_t converted = 0;
    std::size_t converted_bytes = 0;
    while (!finished_ && converted < max_results && converted_bytes < kBytesPerCall) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) throw std::runtime_error("the batch run was closed");
      }
      fill();
      if (parts_.empty()) {
        // Every document pulled has been answered.
        finished_ = true;
        failure = std::exchange(input_error_, py::none());
        break;
      }
      Part& part = parts_.front();
      await(part);
      CallerState& caller = caller_states_[part.thread];
      part.prepared.start_conversion(caller);
      for (std::size_t i = 0; i < part.prepared.size(); ++i) {
        py::object item =
            part.errors[i] ? python_exception(part.errors[i]) : part.prepared.convert(i, caller);
        if (!keep_going_ && PyExceptionInstance_Check(item.ptr())) {
          name_document(item, part.first_index + i);
          failure = std::move(item);
          finished_ = true;
          break;
        }
        list.append(std::move(item));
      }
      converted += part.prepared.size();
      converted_bytes += part.documents.bytes() + part.prepared.bytes();
      pop_front();
    }
    return py::make_tuple(std::move(list), std::move(failure));
  }

  // Asks the threads to stop; with `join`, waits for them (with the
  // interpreter lock released).
  void stop_workers(bool join) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (join && !workers_.empty()) {
      py::gil_scoped_release release;
      workers_.clear();  // joins
    }
  }

  std::size_t budget() const { return kBytesPerThread * thread_count_; }

  // Pulls documents into new parts until enough parts are in flight or the
  // input ends, starting a thread for a part when fewer run than may. Needs
  // the lock.
  void fill() {
    // Without threads a part is computed when it is reached: one at a time.
    const std::size_t max_parts = thread_count_ == 1 ? 1 : kPartsPerThread * thread_count_;
    while (!input_done_ && parts_.size() < max_parts && in_flight_bytes() < budget()) {
      Part part;
      part.first_index = next_index_;
      while (part.documents.size() < kPartDocuments && part.documents.bytes() < kPartBytes) {
        PyObject* item = PyIter_Next(iterator_.ptr());
        if (item == nullptr) {
          if (PyErr_Occurred()) input_error_ = py::error_already_set().value();
          input_done_ = true;
          break;
        }
        py::object error =
            part.documents.append(py::reinterpret_steal<py::object>(item), next_index_);
        if (!error.is_none()) {
          input_error_ = std::move(error);
          input_done_ = true;
          break;
        }
        ++next_index_;
      }
      if (part.documents.size() == 0) break;
      {
        std::lock_guard lock(mutex_);
        in_flight_bytes_ += part.documents.bytes();
        parts_.push_back(std::move(part));
      }
      changed_.notify_all();
      start_worker_if_needed();
    }
  }

  std::size_t in_flight_bytes() {
    std::lock_guard lock(mutex_);
    return in_flight_bytes_;
  }

  // Starts one more thread when a part waits that no running thread is free
  // to take, up to thread_count_ threads.
  void start_worker_if_needed() {
    if (thread_count_ == 1 || workers_.size() >= thread_count_) return;
    {
      std::lock_guard lock(mutex_);
      const std::size_t waiting = popped_ + parts_.size() - taken_;
      if (waiting <= idle_) return;
    }
    const std::size_t w = workers_.size();
    try {
      workers_.emplace_back([this, w] { run_worker(w); });
    } catch (const std::system_error&) {
      // No more threads to be had: the running ones do the work.
      if (workers_.empty()) throw;
    }
  }

  // Waits (with the lock released) until `part` is computed, computing it
  // here when there are no threads; rethrows a failure of the part as a
  // whole.
  void await(Part& part) {
    if (thread_count_ == 1) {
      {
        py::gil_scoped_release release;
        compute(part);
      }
      std::lock_guard lock(mutex_);
      count_results(part);
    } else {
      std::unique_lock lock(mutex_);
      if (!part.done) {
        lock.unlock();
        py::gil_scoped_release release;
        lock.lock();
        changed_.wait(lock, [&] { return part.done || stopping_; });
      }
      if (!part.done) throw std::runtime_error("the batch run was closed");
    }
    if (part.fatal) {
      finished_ = true;
      std::rethrow_exception(part.fatal);
    }
  }

  void pop_front() {
    Part part;
    {
      std::lock_guard lock(mutex_);
      part = std::move(parts_.front());
      parts_.pop_front();
      in_flight_bytes_ -= part.documents.bytes() + part.prepared.bytes();
      computed_bytes_ -= part.prepared.bytes();
      ++popped_;
    }
    changed_.notify_all();
    // `part` goes here, with the interpreter lock held.
  }

  // Adds a computed part's results to the bytes in flight. Needs mutex_.
  void count_results(const Part& part) {
    in_flight_bytes_ += part.prepared.bytes();
    computed_bytes_ += part.prepared.bytes();
  }

  void compute(Part& part) noexcept {
    try {
      const BatchOptions options{1, part.first_index, &part.errors};
      ThreadState& thread = thread_states_[part.thread];
      part.prepared = Prepared(work_(part.documents.views(), options), thread);
    } catch (...) {
      part.fatal = std::current_exception();
    }
  }

  // Thread `w`: takes the first part not yet taken, computes it, and so on;
  // waits while the computed parts not yet converted hold more than the
  // budget. Each thread's parts are thus in run order, the order in which
  // the caller converts them, as the numbering of terms needs.
  void run_worker(std::size_t w) {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      changed_.wait(lock, [&] {
        return stopping_ || (taken_ < popped_ + parts_.size() && computed_bytes_ < budget());
      });
      --idle_;
      if (stopping_) return;
      Part* part = &parts_[taken_ - popped_];
      part->thread = w;
      ++taken_;
      lock.unlock();
      compute(*part);
      lock.lock();
      part->done = true;
      count_results(*part);
      changed_.notify_all();
    }
  }

  py::object target_;  // kept alive while the threads use it
  py::object iterator_;
  const std::size_t thread_count_;
  const bool keep_going_;
  const PartWork<Result> work_;
  // Each computing thread's state (the calling thread's, without threads),
  // and the calling thread's state for converting that thread's parts.
  std::vector<ThreadState> thread_states_;
  std::vector<CallerState> caller_states_;

  // Guarded by mutex_: the deque itself (not the parts' contents), the
  // parts' thread and done fields, popped_, taken_, idle_, in_flight_bytes_
  // and stopping_. Only the calling thread adds and removes parts; a part
  // being computed is never removed.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Part> parts_;
  std::size_t popped_ = 0;  // parts removed so far: parts_[0] is part popped_
  std::size_t taken_ = 0;   // parts taken by a thread so far
  std::size_t idle_ = 0;    // threads waiting for a part
  // The documents' bytes of the parts in parts_, and their results' bytes
  // once computed.
  std::size_t in_flight_bytes_ = 0;
  std::size_t computed_bytes_ = 0;  // the results' bytes alone
  bool stopping_ = false;

  // The calling thread's own state.
  std::size_t next_index_ = 0;
  bool input_done_ = false;
  bool finished_ = false;
  bool closed_ = false;
  bool in_next_ = false;
  py::object input_error_ = py::none();

  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace lorvane::python
