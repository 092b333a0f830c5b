// Top-level classes of _lorvane: tokens, analyzers and term extraction.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // optional, vector, unordered_set
#include <pybind11/typing.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "bindings.hpp"
#include "lorvane/analyzer.hpp"
#include "lorvane/english_analyzer.hpp"
#include "lorvane/term_extractor.hpp"
#include "lorvane/token.hpp"
#include "record_properties.hpp"

namespace py = pybind11;

namespace lorvane::python {

// Registers the types in the order pybind11 needs: a base class before the class derived from it,
// and a type before a default argument of that type, since def converts the default to a Python
// object on the spot. With TermExtractionOptions registered after TermExtractor, importing the
// module would fail.
void register_analysis(py::module_& m) {
  // Instances come only from EnglishAnalyzer.analyze.
  py::class_<Token>(m, "Token")
      .def_readonly("text", &Token::text)
      .def_readonly("start_offset", &Token::start_offset)
      .def_readonly("end_offset", &Token::end_offset)
      .def_readonly("position", &Token::position)
      .def_readonly("position_increment", &Token::position_increment)
      .def_readonly("keyword", &Token::keyword);

  // export_values also puts the three names on the module itself, so ANY and
  // TermCharacterPolicy.ANY are the same value there.
  py::enum_<TermCharacterPolicy>(m, "TermCharacterPolicy")
      .value("ANY", TermCharacterPolicy::ANY)
      .value("ALPHABETIC", TermCharacterPolicy::ALPHABETIC)
      .value("ASCII_ALPHABETIC", TermCharacterPolicy::ASCII_ALPHABETIC)
      .export_values();

  // Parameter type only: no constructor, no members.
  py::class_<Analyzer>(m, "Analyzer");

  py::class_<EnglishAnalyzerOptions> options(m, "EnglishAnalyzerOptions");
  options.def(py::init<>());
  def_value(options, "unicode_normalization", &EnglishAnalyzerOptions::unicode_normalization);
  def_value(options, "lowercase", &EnglishAnalyzerOptions::lowercase);
  def_value(options, "english_possessive", &EnglishAnalyzerOptions::english_possessive);
  def_value(options, "stop_filter", &EnglishAnalyzerOptions::stop_filter);
  def_value(options, "stemming", &EnglishAnalyzerOptions::stemming);
  def_value(options, "ascii_folding", &EnglishAnalyzerOptions::ascii_folding);
  def_value(options, "use_default_stop_words", &EnglishAnalyzerOptions::use_default_stop_words);
  def_value(options, "stop_words", &EnglishAnalyzerOptions::stop_words);
  def_value(options, "stem_exclusion_set", &EnglishAnalyzerOptions::stem_exclusion_set);

  // Naming Analyzer as the base lets an EnglishAnalyzer be passed where const Analyzer& is
  // expected, as in the TermExtractor constructor. The options are taken by value, so changing the
  // Python options object later does not alter an analyzer already made from it.
  py::class_<EnglishAnalyzer, Analyzer>(m, "EnglishAnalyzer")
      .def(py::init<>())
      .def(py::init<EnglishAnalyzerOptions>())
      // The lists are filled token by token, so that the library's own list
      // never sits beside the Python one.
      .def("analyze",
           [](const EnglishAnalyzer& analyzer, std::string_view text) {
             // An ordinary Python list at run time; the element type only shows in the generated
             // signature.
             py::typing::List<Token> tokens;
             // Each token is moved into its Python object, which then owns the text.
             analyzer.analyze_each(
                 text, [&tokens](Token&& token) { tokens.append(py::cast(std::move(token))); });
             return tokens;
           })
      .def("analyze_terms",
           [](const EnglishAnalyzer& analyzer, std::string_view text) {
             py::typing::List<py::str> terms;
             // The view is decoded, and so copied, before the callback returns; nothing refers to
             // it afterwards.
             analyzer.analyze_terms_each(text, [&terms](std::string_view term) {
               // Strict, as the conversion of a returned std::string.
               PyObject* decoded =
                   PyUnicode_DecodeUTF8(term.data(), static_cast<Py_ssize_t>(term.size()), nullptr);
               // The decoder has already set the Python error, and error_already_set takes it
               // over. On success the new reference is stolen below; borrowing it would leak one
               // str per term.
               if (decoded == nullptr) throw py::error_already_set();
               terms.append(py::reinterpret_steal<py::str>(decoded));
             });
             return terms;
           })
      .def("analyze_term", &EnglishAnalyzer::analyze_term)
      .def("analyze_to_string", &EnglishAnalyzer::analyze_to_string, py::arg("text"),
           py::arg("separator") = " ")
      .def("normalize", &EnglishAnalyzer::normalize)
      .def_static("default_stop_words", []() -> std::unordered_set<std::string> {
        // Returned by value, so each call builds a new Python set, and editing that set leaves the
        // library's words alone.
        return EnglishAnalyzer::default_stop_words();
      });

  py::class_<TermExtractionOptions> extraction(m, "TermExtractionOptions");
  extraction.def(py::init<>());
  // A value of 0 is refused when a TermExtractor is constructed with it: std::invalid_argument,
  // which pybind11 raises as ValueError.
  def_value(extraction, "min_term_length", &TermExtractionOptions::min_term_length);
  def_value(extraction, "keep_numeric_terms", &TermExtractionOptions::keep_numeric_terms);
  def_value(extraction, "character_policy", &TermExtractionOptions::character_policy);

  // The extractor refers to the analyzer, so it keeps the Python analyzer
  // alive. The default options object is made once, here; the constructor
  // copies whatever it is given.
  py::class_<TermExtractor>(m, "TermExtractor")
      .def(py::init<const Analyzer&, TermExtractionOptions>(), py::arg("analyzer"),
           py::arg("options") = TermExtractionOptions(), py::keep_alive<1, 2>())
      .def("extract", py::overload_cast<std::string_view>(&TermExtractor::extract, py::const_))
      .def("extract_one",
           py::overload_cast<std::string_view>(&TermExtractor::extract_one, py::const_))
      .def("extract_joined", &TermExtractor::extract_joined, py::arg("text"),
           py::arg("separator") = " ");
}

}  // namespace lorvane::python
