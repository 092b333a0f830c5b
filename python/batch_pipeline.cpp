/*
 * Implements the untemplated parts of the batch engine: the list of live runs, size estimates,
 * error conversion, document intake and the numbering of terms. DocumentRun::append turns Python
 * objects into views while the interpreter lock is held. A computing thread then replaces the
 * terms of its results by numbers from its own ThreadState, without touching Python. Back under
 * the lock, start_conversion must run once per part, in the order that thread computed them,
 * before convert builds the lists; the generation and the numbers are what tie the two sides
 * together.
 */
#include "batch_pipeline.hpp"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace lorvane::python {
namespace {

// The first eight bytes of `text`, zero-padded, as one number.
inline std::uint64_t prefix_of(std::string_view text) noexcept {
  // Zero padding makes "a" and "a" followed by a zero byte give the same number, so callers
  // compare sizes as well. For example, "ab" gives 0x6261.
  std::uint64_t prefix = 0;
  if (text.size() >= 8) {
    std::memcpy(&prefix, text.data(), 8);
    return prefix;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Through unsigned char, because a plain char of 0x80 or more can be negative, and widening it
    // would set the higher bytes too.
    prefix |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  }
  return prefix;
}

// A quick hash for the short strings terms are, from their prefix and then
// eight bytes at a time.
inline std::size_t term_hash(std::string_view text, std::uint64_t prefix) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  // The size goes in so that texts differing only in trailing zero bytes start from different
  // values.
  std::uint64_t hash = (prefix ^ (text.size() * kMultiplier)) * kMultiplier;
  // Multiplication carries only towards higher bits while the table index uses the low ones, so
  // the high bits are folded down.
  hash ^= hash >> 29;
  // A 20-byte term adds bytes 8 to 15, then bytes 16 to 19 zero-padded.
  for (std::size_t at = 8; at < text.size(); at += 8) {
    hash = (hash ^ prefix_of(text.substr(at))) * kMultiplier;
    hash ^= hash >> 29;
  }
  return static_cast<std::size_t>(hash);
}

// Every run that exists. Guarded by runs_mutex().
std::unordered_set<Pipeline*>& runs() {
  // Left on the heap so that a run destroyed late in process exit still finds the set; the same
  // holds for the mutex.
  static auto* runs = new std::unordered_set<Pipeline*>();  // never destroyed
  return *runs;
}

std::mutex& runs_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

}  // namespace

Pipeline::Pipeline() {
  const std::lock_guard lock(runs_mutex());
  runs().insert(this);
}

Pipeline::~Pipeline() {
  const std::lock_guard lock(runs_mutex());
  runs().erase(this);
}

void close_all_pipelines() {
  // One at a time, looked up afresh each time: closing a run lets go of
  // Python objects, which can end other runs.
  while (true) {
    // Each close() makes closed() true for that run, so the search moves on and the loop ends. The
    // mutex is released before close(), because a run destroyed during it locks the same mutex in
    // ~Pipeline.
    Pipeline* open = nullptr;
    {
      const std::lock_guard lock(runs_mutex());
      for (Pipeline* run : runs()) {
        if (!run->closed()) {
          open = run;
          break;
        }
      }
    }
    if (open == nullptr) return;
    open->close();
  }
}

std::size_t result_bytes(const std::string& text) noexcept { return sizeof(text) + text.size(); }

std::size_t result_bytes(const std::optional<std::string>& text) noexcept {
  return sizeof(text) + (text ? text->size() : 0);
}

std::size_t result_bytes(const Token& token) noexcept { return sizeof(token) + token.text.size(); }

std::size_t result_bytes(const query::AnalyzedAlternative& alternative) noexcept {
  return sizeof(alternative) + result_bytes(alternative.terms);
}

std::size_t result_bytes(const query::AnalyzedClause& clause) noexcept {
  return sizeof(clause) + clause.text.size() + result_bytes(clause.terms) +
         result_bytes(clause.alternatives);
}

// Members are counted once in sizeof(query) and their headers again by their own overload, so this
// is an estimate.
std::size_t result_bytes(const query::AnalyzedQuery& query) noexcept {
  return sizeof(query) + query.text.size() + result_bytes(query.clauses);
}

py::object type_error_instance(const std::string& message) {
  return py::reinterpret_borrow<py::object>(PyExc_TypeError)(message);
}

py::object python_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    // Has to be called inside the handler: it translates the exception currently being handled and
    // leaves it as the pending Python error, which error_already_set then fetches and clears.
    py::detail::try_translate_exceptions();
  }
  py::error_already_set raised;
  return raised.value();
}

py::str decode_result(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

void name_document(const py::object& error, std::size_t index) {
  const std::string prefix = "document " + std::to_string(index) + ": ";
  // The message of a UnicodeDecodeError is built from its fields rather than args, so the reason
  // is changed instead.
  if (PyObject_IsInstance(error.ptr(), PyExc_UnicodeDecodeError) == 1) {
    error.attr("reason") = prefix + py::str(error.attr("reason")).cast<std::string>();
    return;
  }
  py::tuple args = error.attr("args");
  if (args.size() == 1 && py::isinstance<py::str>(args[0])) {
    error.attr("args") = py::make_tuple(prefix + args[0].cast<std::string>());
  }
}

py::object DocumentRun::append(py::object document, std::size_t index) {
  PyObject* object = document.ptr();
  std::string_view view;
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) {
      // The error is handed back as a value, so none may stay pending for the next Python call.
      PyErr_Clear();
      return type_error_instance("document " + std::to_string(index) +
                                 ": str cannot be encoded as UTF-8 (it holds a lone surrogate)");
    }
    view = std::string_view(data, static_cast<std::size_t>(size));
  } else if (PyBytes_Check(object)) {
    view = std::string_view(PyBytes_AS_STRING(object),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  } else if (PyByteArray_Check(object)) {
    // A deque does not move its elements when it grows; in a vector, a short string stored inside
    // its own object would move and leave the view dangling.
    view = copies_.emplace_back(PyByteArray_AS_STRING(object),
                                static_cast<std::size_t>(PyByteArray_GET_SIZE(object)));
  } else {
    return type_error_instance("document " + std::to_string(index) +
                               ": expected str or bytes, not " +
                               std::string(Py_TYPE(object)->tp_name));
  }
  views_.push_back(view);
  bytes_ += view.size();
  owners_.push_back(std::move(document));
  return py::none();
}

void DocumentRun::append_view(std::string_view view) {
  views_.push_back(view);
  bytes_ += view.size();
}

using Terms = PreparedResults<std::vector<std::string>>;

// Looks the term up by linear probing. The slot count is a power of two, so the mask replaces a
// modulo, and the table is kept at most half full, so a probe always reaches an empty slot.
std::uint32_t Terms::ThreadState::number(std::string_view term, std::string& fresh,
                                         std::vector<std::size_t>& fresh_end) {
  const std::uint64_t prefix = prefix_of(term);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = term_hash(term, prefix) & mask;
  for (; slots_[at].number != 0; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.prefix != prefix || slot.size != term.size()) continue;
    const std::uint32_t known = slot.number - 1;
    // Up to eight bytes, equal prefix and size already prove equality; longer terms compare the
    // rest in the pool.
    if (term.size() <= 8 ||
        std::memcmp(pool_.data() + term_begin_[known] + 8, term.data() + 8, term.size() - 8) == 0) {
      return known;
    }
  }
  const std::uint32_t id = size();
  pool_.append(term);
  term_begin_.push_back(pool_.size());
  slots_[at] = Slot{prefix, id + 1, static_cast<std::uint32_t>(term.size())};
  fresh.append(term);
  fresh_end.push_back(fresh.size());
  // At most half full.
  if (2 * (std::size_t{id} + 1) > slots_.size()) grow();
  return id;
}

// Doubles the table: with 1024 slots, the 513th term triggers it. Terms are distinct, so
// reinsertion needs only an empty slot, no comparison; numbers and pool stay unchanged.
void Terms::ThreadState::grow() {
  std::vector<Slot> larger(slots_.size() * 2);
  const std::size_t mask = larger.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.number == 0) continue;
    const std::size_t begin = term_begin_[slot.number - 1];
    std::size_t at =
        term_hash(std::string_view(pool_).substr(begin, slot.size), slot.prefix) & mask;
    while (larger[at].number != 0) at = (at + 1) & mask;
    larger[at] = slot;
  }
  slots_.swap(larger);
}

// Resets only between parts, so the numbers within one part share a generation, even if that part
// passes kMaxTerms midway.
void Terms::ThreadState::start_part() {
  if (size() < kMaxTerms) return;
  pool_.clear();
  term_begin_.assign(1, 0);
  slots_.assign(kFirstSlots, Slot{});
  ++generation_;
}

Terms::PreparedResults(std::vector<std::vector<std::string>>&& results, ThreadState& thread) {
  thread.start_part();
  // Read after start_part(), which may have begun a new generation with size 0.
  generation_ = thread.generation();
  first_fresh_ = thread.size();
  std::size_t terms = 0;
  for (const auto& list : results) terms += list.size();
  ids_.reserve(terms);
  document_end_.reserve(results.size());
  for (auto& list : results) {
    for (const std::string& term : list) ids_.push_back(thread.number(term, fresh_, fresh_end_));
    // Running totals: documents with 2, 0 and 3 terms give 2, 2, 5, so an empty document repeats
    // the previous end.
    document_end_.push_back(ids_.size());
    // Freed here, on the thread that made them, rather than with the lock.
    std::vector<std::string>().swap(list);
  }
}

void Terms::start_conversion(CallerState& caller) {
  if (caller.generation != generation_) {
    caller.generation = generation_;
    caller.objects.clear();
    caller.undecodable.clear();
  }
  // Parts of one thread come here in order, so the caller knows every term
  // numbered before this part's first new one.
  caller.objects.resize(first_fresh_);
  std::size_t begin = 0;
  for (std::size_t end : fresh_end_) {
    const auto size = static_cast<Py_ssize_t>(end - begin);
    PyObject* made = PyUnicode_DecodeUTF8(fresh_.data() + begin, size, nullptr);
    if (made == nullptr) {
      PyErr_Clear();
      caller.undecodable.emplace_back(static_cast<std::uint32_t>(caller.objects.size()),
                                      fresh_.substr(begin, end - begin));
    }
    // An undecodable term still takes its place as a null object; skipping it would shift the
    // numbers of all later terms.
    caller.objects.push_back(py::reinterpret_steal<py::object>(made));
    begin = end;
  }
}

py::object Terms::convert(std::size_t i, CallerState& caller) {
  const std::size_t begin = i == 0 ? 0 : document_end_[i - 1];
  const std::size_t end = document_end_[i];
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(end - begin));
  if (list == nullptr) throw py::error_already_set();
  // Owns the list from here on, so the early return and the throw below release it, even partly
  // filled.
  py::object owned = py::reinterpret_steal<py::object>(list);
  for (std::size_t k = begin; k < end; ++k) {
    PyObject* term = caller.objects[ids_[k]].ptr();
    if (term == nullptr) {
      // The error the decoder gives for this term, as the single call's.
      for (const auto& [id, text] : caller.undecodable) {
        if (id == ids_[k]) {
          try {
            decode_result(text);
          } catch (py::error_already_set& error) {
            return error.value();
          }
        }
      }
      throw std::logic_error("undecodable term not recorded");
    }
    // PyList_SET_ITEM steals a reference, and the str stays shared with caller.objects, so each
    // use needs its own.
    Py_INCREF(term);
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k - begin), term);
  }
  return owned;
}

}  // namespace lorvane::python
