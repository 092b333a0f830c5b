// Entry point of the _lorvane extension module.
//
// PYBIND11_MODULE refuses to load into an interpreter other than the one the
// module was compiled for (ImportError "Python version mismatch: ..."), creates
// the module through multi-phase initialisation and turns a failure during
// registration into ImportError. Library errors whose message is not UTF-8
// keep their exception type (error_translation.cpp).

#include <pybind11/pybind11.h>

#include "bindings.hpp"

PYBIND11_MODULE(_lorvane, m) {
  m.doc() = "Python bindings for the lorvane English analysis library";
  lorvane::python::register_error_translation();
  lorvane::python::register_analysis(m);
  // def_submodule enters "_lorvane.query" in sys.modules, copies __file__ and
  // sets the attribute `query`.
  pybind11::module_ query = m.def_submodule("query", "Query parsing and analysis helpers");
  lorvane::python::register_query(query);
}
