#include "search_terms.hpp"

#include <pybind11/stl.h>  // vector

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../sqlite/utf8_offset_map.hpp"
#include "lorvane/batch_analysis.hpp"

namespace py = pybind11;

namespace lorvane::python {

namespace {

// The text worth one more thread (as the library's batch calls count), and
// the most documents a thread takes at a time (fewer when they are long, so
// that long documents spread over the threads).
constexpr std::size_t kBytesPerThread = 16 * 1024;
constexpr std::size_t kMostPerTake = 16;

// `term` as lorvane.sqlite.encode_terms writes it, appended to `out`: each
// ASCII capital as "^" and its small letter, "^" doubled.
void append_encoded(std::string_view term, std::string& out) {
  for (const char c : term) {
    if (c >= 'A' && c <= 'Z') {
      out += '^';
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == '^') {
      out += "^^";
    } else {
      out += c;
    }
  }
}

// The UTF-8 form of a str, which the str keeps (no copy).
std::string_view utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) throw py::error_already_set();
  return {data, static_cast<std::size_t>(size)};
}

py::str str_of(std::string_view text) {
  PyObject* made = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(made);
}

// Runs work(i, state) for i in [0, count) on up to `threads` threads, the
// calling one included (fewer when the system refuses more), in chunks of
// `chunk` taken in increasing order; `state` is a State of the thread's own. When calls throw, the
// exception of the lowest i is rethrown after every thread has stopped.
template <typename State, typename Work>
void run_parallel(std::size_t count, std::size_t threads, std::size_t chunk, const Work& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::size_t failed_index = count;
  std::exception_ptr error;
  const auto loop = [&] {
    State state;
    while (!failed.load(std::memory_order_relaxed)) {
      const std::size_t begin = next.fetch_add(chunk);
      if (begin >= count) return;
      const std::size_t end = std::min(count, begin + chunk);
      for (std::size_t i = begin; i < end; ++i) {
        try {
          work(i, state);
        } catch (...) {
          const std::lock_guard lock(mutex);
          if (i < failed_index) {
            failed_index = i;
            error = std::current_exception();
          }
          failed.store(true, std::memory_order_relaxed);
          break;
        }
      }
    }
  };
  std::vector<std::thread> started;
  started.reserve(threads > 0 ? threads - 1 : 0);
  for (std::size_t t = 1; t < threads; ++t) {
    // A thread the system refuses (too many of them) is one fewer: the
    // ones started and this one do the work.
    try {
      started.emplace_back(loop);
    } catch (const std::system_error&) {
      break;
    }
  }
  loop();
  for (std::thread& thread : started) thread.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace

IndexTerms::IndexTerms(py::object analyzer, const std::vector<query::RewriteDefinition>& rules)
    : owner_(std::move(analyzer)),
      analyzer_(owner_.cast<const EnglishAnalyzer&>()),
      compounds_(analyzer_),
      canonical_(analyzer_, rules) {}

const std::vector<std::string>& IndexTerms::parts_of(std::string_view term,
                                                     std::string_view written,
                                                     PartsCache& cache) const {
  const auto found = cache.find(written);
  if (found != cache.end()) return found->second;
  return cache.try_emplace(std::string(written), compounds_.parts(term, written)).first->second;
}

void IndexTerms::row(std::string_view text, std::string& terms, std::string& parts,
                     PartsCache& cache) const {
  parts.clear();
  // The terms joined by spaces; the compound candidates among them as their
  // spans in `joined` and in `text`, for their parts once the walk is over
  // (it cannot analyse them).
  struct Candidate {
    std::size_t begin;
    std::size_t size;
    std::size_t start;
    std::size_t end;
  };
  std::vector<Candidate> candidates;
  std::string joined;
  joined.reserve(text.size());
  sqlite::Utf8OffsetMap offsets(text);
  std::size_t count = 0;
  analyzer_.analyze_spans_each(text, [&](std::string_view term, std::size_t start_offset,
                                         std::size_t end_offset) {
    if (count++ > 0) joined += ' ';
    if (sqlite::is_compound_candidate(term)) {
      const std::size_t start = offsets.byte_offset(start_offset);
      candidates.push_back({joined.size(), term.size(), start, offsets.byte_offset(end_offset)});
    }
    joined += term;
  });
  // A typographic apostrophe becomes one byte: the candidates (which hold
  // none) after it move two bytes back.
  constexpr std::string_view kTypographicApostrophe = "\xE2\x80\x99";
  if (std::size_t found = joined.find(kTypographicApostrophe); found != std::string::npos) {
    std::size_t shift = 0;
    for (Candidate& candidate : candidates) {
      while (found < candidate.begin) {
        shift += kTypographicApostrophe.size() - 1;
        found = joined.find(kTypographicApostrophe, found + kTypographicApostrophe.size());
      }
      candidate.begin -= shift;
    }
    sqlite::unify_apostrophes(joined);
  }
  // The parts of the compound terms, in order.
  const std::string_view all = joined;
  bool first_part = true;
  for (const Candidate& candidate : candidates) {
    const std::string_view term = all.substr(candidate.begin, candidate.size);
    const std::string_view written = text.substr(candidate.start, candidate.end - candidate.start);
    for (const std::string& part : parts_of(term, written, cache)) {
      if (!first_part) parts += ' ';
      append_encoded(part, parts);
      first_part = false;
    }
  }
  terms.clear();
  if (!canonical_.empty()) {
    std::vector<std::string> split;
    for (std::size_t begin = 0; begin <= all.size();) {
      const std::size_t space = std::min(all.find(' ', begin), all.size());
      split.emplace_back(all.substr(begin, space - begin));
      begin = space + 1;
    }
    std::vector<std::string> rewritten;
    std::vector<sqlite::CanonicalRules::Source> sources;
    if (canonical_.apply(split, rewritten, sources)) {
      for (std::size_t i = 0; i < rewritten.size(); ++i) {
        if (i > 0) terms += ' ';
        append_encoded(rewritten[i], terms);
      }
      terms += " ^ ";
    }
  }
  terms.reserve(terms.size() + joined.size());
  append_encoded(joined, terms);
}

py::list IndexTerms::rows(const py::list& texts, std::size_t threads) const {
  const std::size_t count = texts.size();
  // The texts are held here too: the list could change while the lock is
  // released.
  std::vector<py::object> owners;
  owners.reserve(count);
  std::vector<std::string_view> views;
  views.reserve(count);
  std::size_t bytes = 0;
  for (const py::handle text : texts) {
    if (!PyUnicode_Check(text.ptr())) {
      throw py::type_error(std::string("a document text must be a str, not ") +
                           Py_TYPE(text.ptr())->tp_name);
    }
    views.push_back(utf8_of(text.ptr()));
    owners.push_back(py::reinterpret_borrow<py::object>(text));
    bytes += views.back().size();
  }
  std::vector<std::pair<std::string, std::string>> results(count);
  {
    py::gil_scoped_release release;
    const std::size_t used = std::max<std::size_t>(
        1, std::min({batch_thread_limit(threads), count, bytes / kBytesPerThread}));
    const std::size_t chunk = std::clamp<std::size_t>(
        kBytesPerThread * count / std::max<std::size_t>(bytes, 1), 1, kMostPerTake);
    run_parallel<PartsCache>(count, used, chunk, [&](std::size_t i, PartsCache& cache) {
      row(views[i], results[i].first, results[i].second, cache);
    });
  }
  py::list out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = py::make_tuple(str_of(results[i].first), str_of(results[i].second));
    std::string().swap(results[i].first);
    std::string().swap(results[i].second);
  }
  return out;
}

TokenFilter::TokenFilter(const std::vector<std::string>& wanted, std::vector<std::string> prefixes)
    : wanted_(wanted.begin(), wanted.end()), prefixes_(std::move(prefixes)) {}

bool TokenFilter::wants(const std::string& term) const {
  if (wanted_.contains(term)) return true;
  for (const std::string& prefix : prefixes_) {
    if (term.starts_with(prefix)) return true;
  }
  return false;
}

py::tuple TokenFilter::tokens(const EnglishAnalyzer& analyzer, const py::str& text,
                              const NativeCompoundParts* compounds) const {
  const std::string_view utf8 = utf8_of(text.ptr());
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
  // Token offsets count UTF-16 code units. Only a character outside the
  // Basic Multilingual Plane (a str of the 4-byte kind may hold one) takes
  // two; the offsets after each such character are one more than its str
  // index.
  const bool astral = PyUnicode_KIND(text.ptr()) == PyUnicode_4BYTE_KIND;
  struct Kept {
    std::size_t index;
    std::string term;
    std::size_t start;
    std::size_t end;
    bool wanted;
    std::vector<std::string> parts;
    std::string_view written;  // of a compound candidate: its text in `utf8`
  };
  std::vector<Kept> kept;
  std::size_t count = 0;
  {
    py::gil_scoped_release release;
    // The offset of each such character's second unit, in order.
    std::vector<std::size_t> seconds;
    if (astral) {
      std::size_t unit = 0;
      for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        if (byte >= 0xF0) seconds.push_back(unit + 1);
        unit += byte >= 0xF0 ? 2 : 1;
      }
    }
    // An offset inside a surrogate pair is the index of the character the
    // pair encodes; one past the text is its length.
    const auto index_of = [&](std::size_t offset) {
      const auto before = static_cast<std::size_t>(
          std::upper_bound(seconds.begin(), seconds.end(), offset) - seconds.begin());
      return std::min(offset - before, length);
    };
    // Compounds are kept for their parts, found once the walk is over (it
    // cannot analyse their parts).
    sqlite::Utf8OffsetMap bytes(utf8);
    analyzer.analyze_each(utf8, [&](Token&& token) {
      sqlite::unify_apostrophes(token.text);
      const bool wanted = wants(token.text);
      const bool candidate = compounds != nullptr && sqlite::is_compound_candidate(token.text);
      if (wanted || candidate) {
        std::string_view written;
        if (candidate) {
          const std::size_t begin = bytes.byte_offset(token.start_offset);
          written = utf8.substr(begin, bytes.byte_offset(token.end_offset) - begin);
        }
        kept.push_back({count,
                        std::move(token.text),
                        index_of(token.start_offset),
                        index_of(token.end_offset),
                        wanted,
                        {},
                        written});
      }
      ++count;
    });
    if (compounds != nullptr) {
      std::size_t out = 0;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        Kept& token = kept[i];
        if (sqlite::is_compound_candidate(token.term)) {
          token.parts = compounds->parts().parts(token.term, token.written);
          if (!token.wanted) {
            token.wanted = std::any_of(token.parts.begin(), token.parts.end(),
                                       [&](const std::string& part) { return wants(part); });
          }
        }
        if (!token.wanted) continue;
        if (out != i) kept[out] = std::move(token);
        ++out;
      }
      kept.resize(out);
    }
  }
  py::list terms;
  py::list parts;
  py::list starts;
  py::list ends;
  const py::tuple none;
  const py::str gap(" ");
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Kept& token = kept[i];
    if (i > 0 && kept[i - 1].index + 1 != token.index) {
      terms.append(gap);
      parts.append(none);
      starts.append(token.start);
      ends.append(token.start);
    }
    terms.append(str_of(token.term));
    if (token.parts.empty()) {
      parts.append(none);
    } else {
      py::tuple held(token.parts.size());
      for (std::size_t k = 0; k < token.parts.size(); ++k) held[k] = str_of(token.parts[k]);
      parts.append(std::move(held));
    }
    starts.append(token.start);
    ends.append(token.end);
  }
  const py::int_ first = kept.empty() ? py::int_(-1) : py::int_(kept.front().index);
  const py::int_ last = kept.empty() ? py::int_(-1) : py::int_(kept.back().index);
  return py::make_tuple(count, first, last, terms, parts, starts, ends);
}

void register_search_terms(py::module_& m) {
  py::class_<IndexTerms>(m, "IndexTerms")
      .def(py::init<py::object, const std::vector<query::RewriteDefinition>&>())
      .def("rows", &IndexTerms::rows);
  py::class_<NativeCompoundParts>(m, "CompoundParts").def(py::init<py::object>());
  py::class_<TokenFilter>(m, "TokenFilter")
      .def(py::init<const std::vector<std::string>&, std::vector<std::string>>())
      .def("tokens", &TokenFilter::tokens, py::arg("analyzer"), py::arg("text"),
           py::arg("compounds").none(true));
}

}  // namespace lorvane::python
