// lorvane._native: the private extension module of the lorvane package.
//
// Gives the package what the _lorvane module deliberately leaves out:
// the options an analyzer or extractor was built from (for pickling), Token
// construction (for unpickling), rule loading with the places of the rules
// (origin_bindings.cpp), and batch calls that run the library on
// native threads with the interpreter lock released. It adds no classes: it
// takes and returns the classes registered by _lorvane, which it imports
// first, through pybind11's shared type registry.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lorvane/batch_analysis.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/batch_query_analysis.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/term_extractor.hpp"
#include "lorvane/token.hpp"
#include "native_bindings.hpp"
#include "record_state.hpp"

namespace py = pybind11;

namespace lorvane::python {
namespace {

py::object type_error_instance(const std::string& message) {
  return py::reinterpret_borrow<py::object>(PyExc_TypeError)(message);
}

// Documents pulled from a Python iterable, as views into objects that this
// chunk keeps alive: str (its cached UTF-8 form), bytes, and copies of
// bytearray contents, which could change while the lock is released.
class DocumentChunk {
 public:
  // Pulls documents from `iterator` until it ends or `max_documents`
  // documents or `max_bytes` bytes are held. `first_index` is the index of
  // the first one, for error messages. With `strip_cr`, a final "\r" is
  // dropped from each document (lines read from a file). An exception from
  // the iterator, or an item that is not a document, ends the chunk before
  // that item and is kept as error().
  DocumentChunk(const py::handle& iterator, std::size_t first_index, std::size_t max_documents,
                std::size_t max_bytes, bool strip_cr = false) {
    std::size_t bytes = 0;
    while (views_.size() < max_documents && bytes < max_bytes) {
      PyObject* item = PyIter_Next(iterator.ptr());
      if (item == nullptr) {
        if (PyErr_Occurred()) error_ = py::error_already_set().value();
        break;
      }
      py::object document = py::reinterpret_steal<py::object>(item);
      std::optional<std::string_view> text = text_of(document, first_index + views_.size());
      if (!text) break;
      std::string_view view = *text;
      if (strip_cr && !view.empty() && view.back() == '\r') view.remove_suffix(1);
      bytes += view.size();
      views_.push_back(view);
      owners_.push_back(std::move(document));
    }
  }

  std::span<const std::string_view> views() const { return views_; }
  std::size_t size() const { return views_.size(); }
  // The exception that ended the chunk early, or None.
  const py::object& error() const { return error_; }

 private:
  // The document's text; for anything but a document, sets error_ to a
  // TypeError naming the document and returns nothing.
  std::optional<std::string_view> text_of(const py::object& document, std::size_t index) {
    PyObject* object = document.ptr();
    if (PyUnicode_Check(object)) {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(object, &size);
      if (data == nullptr) {
        PyErr_Clear();
        error_ = type_error_instance("document " + std::to_string(index) +
                                     ": str cannot be encoded as UTF-8 (it holds a lone "
                                     "surrogate)");
        return std::nullopt;
      }
      return std::string_view(data, static_cast<std::size_t>(size));
    }
    if (PyBytes_Check(object)) {
      return std::string_view(PyBytes_AS_STRING(object),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    }
    if (PyByteArray_Check(object)) {
      copies_.emplace_back(PyByteArray_AS_STRING(object),
                           static_cast<std::size_t>(PyByteArray_GET_SIZE(object)));
      return copies_.back();
    }
    error_ =
        type_error_instance("document " + std::to_string(index) + ": expected str or bytes, not " +
                            std::string(Py_TYPE(object)->tp_name));
    return std::nullopt;
  }

  std::vector<std::string_view> views_;
  std::vector<py::object> owners_;
  std::deque<std::string> copies_;  // stable addresses
  py::object error_ = py::none();
};

// The Python exception the module's translation makes of `error`.
py::object python_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    py::detail::try_translate_exceptions();
  }
  py::error_already_set raised;
  return raised.value();
}

py::str decode_result(const std::string& text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

// Names the document in the message of `error`: "document 7: " before the
// message of an exception whose only argument is a str, or before the reason
// of a UnicodeDecodeError ("'utf-8' codec can't decode byte 0xff in position
// 3: document 7: invalid start byte").
void name_document(const py::object& error, std::size_t index) {
  const std::string prefix = "document " + std::to_string(index) + ": ";
  if (PyObject_IsInstance(error.ptr(), PyExc_UnicodeDecodeError) == 1) {
    error.attr("reason") = prefix + py::str(error.attr("reason")).cast<std::string>();
    return;
  }
  py::tuple args = error.attr("args");
  if (args.size() == 1 && py::isinstance<py::str>(args[0])) {
    error.attr("args") = py::make_tuple(prefix + args[0].cast<std::string>());
  }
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

// Turns results into Python objects. Terms repeat a lot across the
// documents of a chunk, so every distinct term becomes one str object, shared
// by all the lists that hold it (str objects are immutable); this saves most
// of the allocation a single call spends on its result. The cache holds
// views into the results, which must outlive the converter.
class ResultConverter {
 public:
  py::object convert(std::vector<std::string>& terms) {
    py::list list(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) {
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), term(terms[i]).release().ptr());
    }
    return list;
  }
  py::object convert(std::string& text) { return decode_result(text); }
  py::object convert(std::optional<std::string>& text) {
    if (!text) return py::none();
    return decode_result(*text);
  }
  py::object convert(std::vector<Token>& tokens) {
    py::list list(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      list[i] = py::cast(std::move(tokens[i]));
    }
    return list;
  }
  py::object convert(query::AnalyzedQuery& query) { return py::cast(std::move(query)); }

 private:
  py::object term(const std::string& text) {
    auto [entry, inserted] = terms_.try_emplace(text);
    if (inserted) {
      try {
        entry->second = decode_result(text);
      } catch (...) {
        terms_.erase(entry);
        throw;
      }
    }
    return entry->second;
  }

  std::unordered_map<std::string_view, py::object> terms_;
};

// One chunk of a batch call: pulls documents from `iterator`, runs
// `batch(views, options)` without the interpreter lock, and returns
// (results, error). The chunk is empty when the iterator is exhausted.
// With `keep_going`, a failed document's entry in results is the exception
// it raised, unchanged, and error is None. Otherwise results end before the
// first failed document and error is its exception, its message naming the
// document's index (None when nothing failed).
template <typename Batch>
py::tuple run_chunk(const py::handle& iterator, std::size_t threads, std::size_t first_index,
                    std::size_t max_documents, std::size_t max_bytes, bool keep_going,
                    const Batch& batch) {
  DocumentChunk chunk(iterator, first_index, max_documents, max_bytes);
  const std::span<const std::string_view> views = chunk.views();
  using Results = decltype(batch(views, std::declval<const BatchOptions&>()));
  // One part of the chunk as the library returned it. Failures are
  // collected rather than ending the batch, so that the results before the
  // first one still reach the caller.
  struct Part {
    Results results;
    std::vector<std::exception_ptr> errors;
  };
  // With several threads the chunk goes to the library in parts: while it
  // works on one part (without the lock), the results of the part before are
  // turned into Python objects here (with the lock), work that would
  // otherwise leave the threads idle. One thread takes the chunk at once.
  const std::size_t part_count = threads > 1 && views.size() >= 4096 ? 8 : 1;
  auto part_begin = [&](std::size_t part) { return views.size() * part / part_count; };
  auto compute = [&](std::size_t part, Part& out) {
    const std::size_t begin = part_begin(part);
    const BatchOptions options{threads, first_index + begin, &out.errors};
    out.results = batch(views.subspan(begin, part_begin(part + 1) - begin), options);
  };
  // Parts stay where they are until the end: the converter refers to them.
  std::deque<Part> parts(part_count);
  {
    py::gil_scoped_release release;
    compute(0, parts[0]);
  }

  py::list list;
  py::object failure = py::none();
  ResultConverter converter;
  // The lists and records made here cannot form cycles; without collections
  // in between (each of which would walk every object made so far), one
  // collection at most follows the whole chunk.
  const GcPause gc_pause;
  for (std::size_t part = 0; part < part_count && failure.is_none(); ++part) {
    std::exception_ptr worker_error;
    std::jthread worker;
    if (part + 1 < part_count) {
      worker = std::jthread([&, part] {
        try {
          compute(part + 1, parts[part + 1]);
        } catch (...) {
          worker_error = std::current_exception();
        }
      });
    }
    Part& current = parts[part];
    const std::size_t begin = part_begin(part);
    for (std::size_t i = 0; i < current.results.size(); ++i) {
      py::object item;
      if (current.errors[i]) {
        item = python_exception(current.errors[i]);
      } else {
        try {
          item = converter.convert(current.results[i]);
        } catch (py::error_already_set& error) {
          item = error.value();
        }
      }
      if (!keep_going && PyExceptionInstance_Check(item.ptr())) {
        name_document(item, first_index + begin + i);
        failure = std::move(item);
        break;
      }
      list.append(std::move(item));
    }
    if (worker.joinable()) {
      py::gil_scoped_release release;
      worker.join();
    }
    if (worker_error) std::rethrow_exception(worker_error);
  }
  if (failure.is_none()) failure = chunk.error();
  return py::make_tuple(std::move(list), std::move(failure));
}

// Whether `text` is well-formed UTF-8, as Python's strict decoder judges it
// (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// Lines of input to lines of output, for the lorvane command: runs
// `batch` on `lines` (bytes objects; with `strip_cr`, a final "\r" dropped
// from each) and
// returns the output as one bytes object, each result followed by "\n", and
// the failures as (index, message) pairs in index order; message None means
// the result is not valid UTF-8. A failed document adds no output line.
template <typename Batch>
py::tuple render_lines(const py::list& lines, bool strip_cr, std::size_t threads,
                       const Batch& batch) {
  py::iterator iterator = py::iter(lines);
  DocumentChunk chunk(iterator, 0, lines.size(), static_cast<std::size_t>(-1), strip_cr);
  if (!chunk.error().is_none()) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(chunk.error().ptr())), chunk.error().ptr());
    throw py::error_already_set();
  }
  std::vector<std::exception_ptr> errors;
  BatchOptions options{threads, 0, &errors};
  std::string output;
  std::vector<std::pair<std::size_t, std::optional<std::string>>> failures;
  {
    py::gil_scoped_release release;
    auto results = batch(chunk.views(), options);
    std::size_t size = 0;
    for (const auto& result : results) size += (result ? result->size() : 0) + 1;
    output.reserve(size);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (errors[i]) {
        try {
          std::rethrow_exception(errors[i]);
        } catch (const std::exception& error) {
          failures.emplace_back(i, std::string(error.what()));
        } catch (...) {
          failures.emplace_back(i, std::string("Caught an unknown exception!"));
        }
        continue;
      }
      const std::string_view text = results[i] ? std::string_view(*results[i]) : "";
      if (!is_valid_utf8(text)) {
        failures.emplace_back(i, std::nullopt);
        continue;
      }
      output.append(text);
      output.push_back('\n');
    }
  }
  py::list failure_list;
  for (auto& [index, message] : failures) {
    failure_list.append(
        py::make_tuple(index, message ? py::object(py::str(*message)) : py::none()));
  }
  return py::make_tuple(py::bytes(output), failure_list);
}

template <typename Strings>
std::vector<std::optional<std::string>> as_optional(Strings&& strings) {
  std::vector<std::optional<std::string>> result;
  result.reserve(strings.size());
  for (auto& text : strings) result.emplace_back(std::move(text));
  return result;
}

}  // namespace
}  // namespace lorvane::python

PYBIND11_MODULE(_native, m) {
  using namespace lorvane;
  using namespace lorvane::python;
  // The classes taken and returned here are registered by _lorvane.
  py::module_::import("_lorvane");

  // Pickle state: <record>_state(record) -> tuple, <record>_from_state(tuple)
  // -> record. See record_state.hpp.
#define LORVANE_STATE(name, Record)                                                            \
  m.def(name "_state", [](const Record& record) { return StateCodec<Record>::dump(record); }); \
  m.def(name "_from_state", [](const py::handle& state) { return StateCodec<Record>::load(state); })
  LORVANE_STATE("token", Token);
  LORVANE_STATE("english_analyzer_options", EnglishAnalyzerOptions);
  LORVANE_STATE("term_extraction_options", TermExtractionOptions);
  LORVANE_STATE("parsed_clause", query::ParsedClause);
  LORVANE_STATE("parsed_query", query::ParsedQuery);
  LORVANE_STATE("rewrite_definition", query::RewriteDefinition);
  LORVANE_STATE("query_analysis_options", query::QueryAnalysisOptions);
  LORVANE_STATE("analyzed_alternative", query::AnalyzedAlternative);
  LORVANE_STATE("analyzed_clause", query::AnalyzedClause);
  LORVANE_STATE("analyzed_query", query::AnalyzedQuery);
  LORVANE_STATE("validated_rewrite", query::ValidatedRewrite);
  LORVANE_STATE("rewrite_validation_issue", query::RewriteValidationIssue);
  LORVANE_STATE("rewrite_validation_result", query::RewriteValidationResult);
#undef LORVANE_STATE

  // What an analyzer, extractor or query analyzer was built from. The
  // analyzer objects returned are the Python objects the extractor and the
  // query analyzer were built with (which they keep alive).
  m.def("english_analyzer_options",
        [](const EnglishAnalyzer& analyzer) { return EnglishAnalyzerOptions(analyzer.options()); });
  m.def("english_analyzer_state", [](const EnglishAnalyzer& analyzer) {
    return StateCodec<EnglishAnalyzerOptions>::dump(analyzer.options());
  });
  m.def("english_analyzer_from_state", [](const py::handle& state) {
    return std::make_unique<EnglishAnalyzer>(StateCodec<EnglishAnalyzerOptions>::load(state));
  });
  m.def("term_extractor_analyzer", [](const TermExtractor& extractor) {
    return py::cast(&extractor.analyzer(), py::return_value_policy::reference);
  });
  m.def("term_extractor_options",
        [](const TermExtractor& extractor) { return TermExtractionOptions(extractor.options()); });
  m.def("query_analyzer_analyzer", [](const query::QueryAnalyzer& query_analyzer) {
    return py::cast(&query_analyzer.analyzer(), py::return_value_policy::reference);
  });
  m.def("default_threads", &default_batch_threads);

  // Batch chunks: (target, iterator, threads, first_index, max_documents,
  // max_bytes, keep_going[, separator]) -> list.
#define LORVANE_CHUNK(name, Target, call)                                                        \
  m.def(name, [](const Target& target, const py::handle& iterator, std::size_t threads,          \
                 std::size_t first_index, std::size_t max_documents, std::size_t max_bytes,      \
                 bool keep_going) {                                                              \
    return run_chunk(iterator, threads, first_index, max_documents, max_bytes, keep_going,       \
                     [&](std::span<const std::string_view> texts, const BatchOptions& options) { \
                       return call(target, texts, options);                                      \
                     });                                                                         \
  })
#define LORVANE_CHUNK_SEPARATED(name, Target, call)                                              \
  m.def(name, [](const Target& target, const py::handle& iterator, std::size_t threads,          \
                 std::size_t first_index, std::size_t max_documents, std::size_t max_bytes,      \
                 bool keep_going, std::string separator) {                                       \
    return run_chunk(iterator, threads, first_index, max_documents, max_bytes, keep_going,       \
                     [&](std::span<const std::string_view> texts, const BatchOptions& options) { \
                       return call(target, texts, separator, options);                           \
                     });                                                                         \
  })
  LORVANE_CHUNK("analyze", Analyzer, analyze_batch);
  LORVANE_CHUNK("analyze_terms", Analyzer, analyze_terms_batch);
  LORVANE_CHUNK_SEPARATED("analyze_to_string", Analyzer, analyze_to_string_batch);
  LORVANE_CHUNK("normalize", Analyzer, normalize_batch);
  LORVANE_CHUNK("extract", TermExtractor, extract_batch);
  LORVANE_CHUNK("extract_one", TermExtractor, extract_one_batch);
  LORVANE_CHUNK_SEPARATED("extract_joined", TermExtractor, extract_joined_batch);
  LORVANE_CHUNK("analyze_queries", query::QueryAnalyzer, query::analyze_queries_batch);
#undef LORVANE_CHUNK
#undef LORVANE_CHUNK_SEPARATED

  // Line rendering for the command: (target, lines, strip_cr, threads[,
  // separator])
  // -> (output bytes, [(index, message or None)]).
  m.def("render_analyze_to_string", [](const Analyzer& analyzer, const py::list& lines,
                                       bool strip_cr, std::size_t threads, std::string separator) {
    return render_lines(lines, strip_cr, threads, [&](auto texts, const BatchOptions& options) {
      return as_optional(analyze_to_string_batch(analyzer, texts, separator, options));
    });
  });
  m.def("render_normalize", [](const Analyzer& analyzer, const py::list& lines, bool strip_cr,
                               std::size_t threads) {
    return render_lines(lines, strip_cr, threads, [&](auto texts, const BatchOptions& options) {
      return as_optional(normalize_batch(analyzer, texts, options));
    });
  });
  m.def("render_extract_joined", [](const TermExtractor& extractor, const py::list& lines,
                                    bool strip_cr, std::size_t threads, std::string separator) {
    return render_lines(lines, strip_cr, threads, [&](auto texts, const BatchOptions& options) {
      return as_optional(extract_joined_batch(extractor, texts, separator, options));
    });
  });
  m.def("render_extract_one", [](const TermExtractor& extractor, const py::list& lines,
                                 bool strip_cr, std::size_t threads) {
    return render_lines(lines, strip_cr, threads, [&](auto texts, const BatchOptions& options) {
      return extract_one_batch(extractor, texts, options);
    });
  });

  // lorvane.origins: rules with the places of their statements.
  register_rule_origins(m);
}
