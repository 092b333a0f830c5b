#pragma once

#include <pybind11/pybind11.h>

namespace lorvane::python {

// Makes library errors whose message is not UTF-8 raise the Python exception
// they would raise with a UTF-8 message, the message decoded with
// "backslashreplace". Applies to the functions of this module only.
void register_error_translation();

// Registers, in this order, Token, TermCharacterPolicy (members exported into
// `m`), Analyzer, EnglishAnalyzerOptions, EnglishAnalyzer,
// TermExtractionOptions and TermExtractor in the top-level module.
void register_analysis(pybind11::module_& m);

// Registers the query enumerations (members exported into `m`), the query
// records and the query service classes in the submodule `m`. Needs the
// classes of register_analysis.
void register_query(pybind11::module_& m);

}  // namespace lorvane::python
