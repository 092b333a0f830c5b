// lorvane._native: the private extension module of the lorvane package.
//
// Gives the package what the _lorvane module deliberately leaves out:
// the options an analyzer or extractor was built from (for pickling), Token
// construction (for unpickling), rule loading with the places of the rules
// (origin_bindings.cpp), the version of the ICU it runs on, and batch calls that run the library on
// native threads with the interpreter lock released (batch_pipeline.hpp).
// Its only class is the handle of a batch run; otherwise it takes and
// returns the classes registered by _lorvane, which it imports first,
// through pybind11's shared type registry.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unicode/uversion.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_pipeline.hpp"
#include "lorvane/batch_analysis.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/query/batch_query_analysis.hpp"
#include "lorvane/query/query_analyzer.hpp"
#include "lorvane/term_extractor.hpp"
#include "lorvane/token.hpp"
#include "native_bindings.hpp"
#include "record_state.hpp"
#include "search_terms.hpp"

namespace py = pybind11;

namespace lorvane::python {
namespace {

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

// The threads a batch call given `threads` (a Python object) runs on: the
// default for None, at most default_batch_threads(). Raises TypeError for
// anything but None or an int (bool included), ValueError for an int below 1.
std::size_t thread_count(const py::handle& threads) {
  if (threads.is_none()) return default_batch_threads();
  if (!PyLong_Check(threads.ptr()) || PyBool_Check(threads.ptr())) {
    throw py::type_error(std::string("threads must be an int or None, not ") +
                         Py_TYPE(threads.ptr())->tp_name);
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow < 0 || (overflow == 0 && value < 1)) {
    throw py::value_error("threads must be at least 1, not " +
                          py::str(threads).cast<std::string>());
  }
  // Any count above the cores (overflow > 0 included) is lowered to them.
  return overflow > 0 ? default_batch_threads()
                      : batch_thread_limit(static_cast<std::size_t>(value));
}

// Lines of input to lines of output, for the lorvane command: runs
// `batch` on `documents` and returns the output as one bytes object, each
// result followed by "\n", and the failures as (index, message) pairs in
// index order; message None means the result is not valid UTF-8. A failed
// document adds no output line. `documents` is either a list of bytes, each
// a document, or one bytes object holding lines separated by "\n" (no final
// one), each a document without the "\r" of a "\r\n" line break.
template <typename Batch>
py::tuple render_lines(const py::object& documents, const py::handle& thread_argument,
                       const Batch& batch) {
  const std::size_t threads = thread_count(thread_argument);
  DocumentRun run;
  if (PyBytes_Check(documents.ptr())) {
    std::string_view rest(PyBytes_AS_STRING(documents.ptr()),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(documents.ptr())));
    while (true) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      run.append_view(line);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  } else {
    std::size_t index = 0;
    for (py::handle item : py::cast<py::list>(documents)) {
      py::object error = run.append(py::reinterpret_borrow<py::object>(item), index++);
      if (!error.is_none()) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
        throw py::error_already_set();
      }
    }
  }
  std::vector<std::exception_ptr> errors;
  BatchOptions options{threads, 0, &errors};
  std::string output;
  std::vector<std::pair<std::size_t, std::optional<std::string>>> failures;
  {
    py::gil_scoped_release release;
    auto results = batch(run.views(), options);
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

std::vector<std::optional<std::string>> as_optional(
    std::vector<std::optional<std::string>>&& strings) {
  return std::move(strings);
}

template <typename Strings>
std::vector<std::optional<std::string>> as_optional(Strings&& strings) {
  std::vector<std::optional<std::string>> result;
  result.reserve(strings.size());
  for (auto& text : strings) result.emplace_back(std::move(text));
  return result;
}

// The version of the ICU library loaded at run time ("72.1"), which may
// differ from the headers' U_ICU_VERSION when the library is shared.
std::string icu_version() {
  UVersionInfo version;
  u_getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  return text;
}

// The run a BatchRun object holds, or null before it holds one.
Pipeline* pipeline_of(PyObject* self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self);
  const py::detail::value_and_holder holder = instance->get_value_and_holder();
  return holder.holder_constructed() ? holder.value_ptr<Pipeline>() : nullptr;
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
  m.def("thread_count", &thread_count);
  m.def("icu_version", &icu_version);

  // Batch runs: (target, iterator, threads, keep_going[, separator]) ->
  // BatchRun, whose next(max_results) gives (results, exception or None)
  // and close() ends it. The collector sees what a run holds (a run can sit
  // in a cycle with its iterator or with an exception whose traceback holds
  // it), and clearing a run closes it. Runs still open when the interpreter
  // exits are closed by an atexit function, before the modules their
  // threads use go.
  py::class_<Pipeline>(m, "BatchRun", py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                         PyTypeObject* type = &heap_type->ht_type;
                         type->tp_flags |= Py_TPFLAGS_HAVE_GC;
                         type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
                           Py_VISIT(Py_TYPE(self));
                           Pipeline* run = pipeline_of(self);
                           return run == nullptr ? 0 : run->traverse(visit, arg);
                         };
                         type->tp_clear = [](PyObject* self) {
                           if (Pipeline* run = pipeline_of(self)) run->close();
                           return 0;
                         };
                       }))
      .def("next", &Pipeline::next)
      .def("close", &Pipeline::close);
  py::module_::import("atexit").attr("register")(py::cpp_function([] { close_all_pipelines(); }));
#define LORVANE_BATCH(name, Target, Result, call)                                              \
  m.def(name,                                                                                  \
        [](const py::object& target, const py::object& iterator, const py::handle& threads,    \
           bool keep_going) -> std::unique_ptr<Pipeline> {                                     \
          const Target* native = &py::cast<const Target&>(target);                             \
          return std::make_unique<BatchPipeline<Result>>(                                      \
              target, iterator, thread_count(threads), keep_going,                             \
              [native](std::span<const std::string_view> texts, const BatchOptions& options) { \
                return call(*native, texts, options);                                          \
              });                                                                              \
        })
#define LORVANE_BATCH_SEPARATED(name, Target, Result, call)                                       \
  m.def(name,                                                                                     \
        [](const py::object& target, const py::object& iterator, const py::handle& threads,       \
           bool keep_going, std::string separator) -> std::unique_ptr<Pipeline> {                 \
          const Target* native = &py::cast<const Target&>(target);                                \
          return std::make_unique<BatchPipeline<Result>>(                                         \
              target, iterator, thread_count(threads), keep_going,                                \
              [native, separator = std::move(separator)](std::span<const std::string_view> texts, \
                                                         const BatchOptions& options) {           \
                return call(*native, texts, separator, options);                                  \
              });                                                                                 \
        })
  using Terms = std::vector<std::string>;
  LORVANE_BATCH("analyze", Analyzer, std::vector<Token>, analyze_batch);
  LORVANE_BATCH("analyze_terms", Analyzer, Terms, analyze_terms_batch);
  LORVANE_BATCH_SEPARATED("analyze_to_string", Analyzer, std::string, analyze_to_string_batch);
  LORVANE_BATCH("normalize", Analyzer, std::string, normalize_batch);
  LORVANE_BATCH("extract", TermExtractor, Terms, extract_batch);
  LORVANE_BATCH("extract_one", TermExtractor, std::optional<std::string>, extract_one_batch);
  LORVANE_BATCH_SEPARATED("extract_joined", TermExtractor, std::string, extract_joined_batch);
  LORVANE_BATCH("analyze_queries", query::QueryAnalyzer, query::AnalyzedQuery,
                query::analyze_queries_batch);
#undef LORVANE_BATCH
#undef LORVANE_BATCH_SEPARATED

  // Line rendering for the command: (target, documents, threads[,
  // separator]) -> (output bytes, [(index, message or None)]); documents
  // as render_lines takes them.
#define LORVANE_RENDER(name, Target, call)                                                       \
  m.def(name, [](const Target& target, const py::object& documents, const py::handle& threads) { \
    return render_lines(documents, threads, [&](auto texts, const BatchOptions& options) {       \
      return as_optional(call(target, texts, options));                                          \
    });                                                                                          \
  })
#define LORVANE_RENDER_SEPARATED(name, Target, call)                                           \
  m.def(name, [](const Target& target, const py::object& documents, const py::handle& threads, \
                 std::string separator) {                                                      \
    return render_lines(documents, threads, [&](auto texts, const BatchOptions& options) {     \
      return as_optional(call(target, texts, separator, options));                             \
    });                                                                                        \
  })
  LORVANE_RENDER_SEPARATED("render_analyze_to_string", Analyzer, analyze_to_string_batch);
  LORVANE_RENDER("render_normalize", Analyzer, normalize_batch);
  LORVANE_RENDER_SEPARATED("render_extract_joined", TermExtractor, extract_joined_batch);
  LORVANE_RENDER("render_extract_one", TermExtractor, extract_one_batch);
#undef LORVANE_RENDER
#undef LORVANE_RENDER_SEPARATED

  // lorvane.origins: rules with the places of their statements.
  register_rule_origins(m);

  // lorvane.sqlite and lorvane.search: the term columns of documents and the
  // tokens that highlighting looks at.
  register_search_terms(m);
}
