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
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "lorvane/batch_analysis.hpp"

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
// objects: computed without the lock (the constructor), converted with it.
template <typename Result>
class PreparedResults {
 public:
  PreparedResults() = default;
  explicit PreparedResults(std::vector<Result>&& results) : results_(std::move(results)) {}

  // The Python object of result `i`, or the exception converting it raised
  // (not raised), for example a UnicodeDecodeError.
  py::object convert(std::size_t i) {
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
};

// Lists of terms. Terms repeat a lot, so the part's terms are numbered
// without the lock, each distinct term once, and with the lock every
// distinct term becomes one str object shared by all the lists that hold it
// (str objects are immutable): the lock is then held for little more than
// filling the lists.
template <>
class PreparedResults<std::vector<std::string>> {
 public:
  PreparedResults() = default;
  explicit PreparedResults(std::vector<std::vector<std::string>>&& results);

  py::object convert(std::size_t i);

 private:
  std::uint32_t intern(std::string_view term);
  // The str of distinct term `id`, made on first use; nullptr (with the
  // Python error set) when the term is not valid UTF-8.
  PyObject* term_object(std::uint32_t id);

  std::string pool_;                       // the distinct terms, one after another
  std::vector<std::size_t> term_begin_;    // term d is pool_[term_begin_[d], term_begin_[d + 1])
  std::vector<std::uint32_t> slots_;       // hash table of distinct terms: id + 1, or 0
  std::vector<std::uint32_t> ids_;         // every term of every document
  std::vector<std::size_t> document_end_;  // document i's terms end at ids_[document_end_[i]]
  std::vector<py::object> objects_;        // str of each distinct term, once made
};

// How a part is computed: the library's batch function for a span of
// documents (run on one thread), collecting failures in options.errors.
template <typename Result>
using PartWork =
    std::function<std::vector<Result>(std::span<const std::string_view>, const BatchOptions&)>;

// Untyped face of BatchPipeline, for the Python class that holds one.
class Pipeline {
 public:
  virtual ~Pipeline() = default;
  // Up to about `max_results` results as a list, and the exception that
  // ends the run or None; an empty list and None when the input is done.
  virtual py::tuple next(std::size_t max_results) = 0;
};

// A run of one batch call over a Python iterator.
//
// The calling thread (holding the lock) pulls documents into parts of a few
// hundred documents and converts the results of finished parts in order;
// `threads` native threads compute the parts, part k on thread k % threads,
// so that while the caller converts the results of one part, the next ones
// are being computed. At most a few parts per thread are in flight, so
// memory stays bounded on endless input. With one thread, the calling thread
// computes each part itself, with the lock released.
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
        thread_count_(threads == 0 ? 1 : threads),
        keep_going_(keep_going),
        work_(std::move(work)) {
    if (thread_count_ > 1) {
      workers_.reserve(thread_count_);
      try {
        for (std::size_t w = 0; w < thread_count_; ++w) {
          workers_.emplace_back([this, w] { run_worker(w); });
        }
      } catch (...) {
        stop_workers();
        throw;
      }
    }
  }

  // The parts (and the Python objects they hold) go after the threads, with
  // the interpreter lock held.
  ~BatchPipeline() override { stop_workers(); }

  BatchPipeline(const BatchPipeline&) = delete;
  BatchPipeline& operator=(const BatchPipeline&) = delete;

  py::tuple next(std::size_t max_results) override {
    py::list list;
    py::object failure = py::none();
    // The lists and records made here cannot form cycles; without
    // collections in between (each of which would walk every object made so
    // far), one collection at most follows the whole call.
    const GcPause gc_pause;
    std::size_t converted = 0;
    while (!finished_ && converted < max_results) {
      fill();
      if (parts_.empty()) {
        // Every document pulled has been answered.
        finished_ = true;
        failure = input_error_;
        break;
      }
      Part& part = parts_.front();
      await(part);
      for (std::size_t i = 0; i < part.prepared.size(); ++i) {
        py::object item =
            part.errors[i] ? python_exception(part.errors[i]) : part.prepared.convert(i);
        if (!keep_going_ && PyExceptionInstance_Check(item.ptr())) {
          name_document(item, part.first_index + i);
          failure = std::move(item);
          finished_ = true;
          break;
        }
        list.append(std::move(item));
      }
      converted += part.prepared.size();
      pop_front();
    }
    return py::make_tuple(std::move(list), std::move(failure));
  }

 private:
  // Parts end at whichever comes first.
  static constexpr std::size_t kPartDocuments = 512;
  static constexpr std::size_t kPartBytes = 256 * 1024;
  static constexpr std::size_t kPartsPerThread = 4;

  // Part::prepared with a size.
  class Prepared : public PreparedResults<Result> {
   public:
    Prepared() = default;
    Prepared(std::vector<Result>&& results, std::size_t size)
        : PreparedResults<Result>(std::move(results)), size_(size) {}
    std::size_t size() const { return size_; }

   private:
    std::size_t size_ = 0;
  };

  struct Part {
    std::size_t first_index = 0;
    DocumentRun documents;
    // Written by the thread that computes the part, read once done.
    Prepared prepared;
    std::vector<std::exception_ptr> errors;
    std::exception_ptr fatal;  // a failure of the part as a whole
    bool done = false;         // guarded by mutex_
  };

  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    py::gil_scoped_release release;
    workers_.clear();  // joins
  }

  // Pulls documents into new parts until enough parts are in flight or the
  // input ends. Needs the lock.
  void fill() {
    while (!input_done_ && in_flight() < kPartsPerThread * thread_count_) {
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
        parts_.push_back(std::move(part));
      }
      changed_.notify_all();
    }
  }

  std::size_t in_flight() const { return parts_.size(); }

  // Waits (with the lock released) until `part` is computed, computing it
  // here when there are no threads; rethrows a failure of the part as a
  // whole.
  void await(Part& part) {
    if (workers_.empty()) {
      py::gil_scoped_release release;
      compute(part);
    } else {
      std::unique_lock lock(mutex_);
      if (!part.done) {
        lock.unlock();
        py::gil_scoped_release release;
        lock.lock();
        changed_.wait(lock, [&] { return part.done; });
      }
    }
    if (part.fatal) std::rethrow_exception(part.fatal);
  }

  void pop_front() {
    Part part;
    {
      std::lock_guard lock(mutex_);
      part = std::move(parts_.front());
      parts_.pop_front();
      ++popped_;
    }
    // `part` goes here, with the interpreter lock held.
  }

  void compute(Part& part) noexcept {
    try {
      const BatchOptions options{1, part.first_index, &part.errors};
      const std::span<const std::string_view> views = part.documents.views();
      part.prepared = Prepared(work_(views, options), views.size());
    } catch (...) {
      part.fatal = std::current_exception();
    }
  }

  // Thread `w`: parts w, w + threads, w + 2 * threads, ...
  void run_worker(std::size_t w) {
    for (std::size_t k = w;; k += thread_count_) {
      Part* part = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || k < popped_ + parts_.size(); });
        if (stopping_) return;
        part = &parts_[k - popped_];
      }
      compute(*part);
      {
        std::lock_guard lock(mutex_);
        part->done = true;
      }
      changed_.notify_all();
    }
  }

  const py::object target_;  // kept alive while the threads use it
  const py::object iterator_;
  const std::size_t thread_count_;
  const bool keep_going_;
  const PartWork<Result> work_;

  // Guarded by mutex_: the deque itself (not the parts' contents), done
  // flags, popped_ and stopping_. Only the calling thread adds and removes
  // parts; a part being computed is never removed.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Part> parts_;
  std::size_t popped_ = 0;  // parts removed so far: parts_[0] is part popped_
  bool stopping_ = false;

  // The calling thread's own state.
  std::size_t next_index_ = 0;
  bool input_done_ = false;
  bool finished_ = false;
  py::object input_error_ = py::none();

  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

}  // namespace lorvane::python
