#pragma once

#include <pybind11/pybind11.h>

namespace lorvane::python {

// Registers load_file_with_origins and parse_with_origins in `m` (the
// lorvane._native module) and the translation of located load errors into
// the exception classes of lorvane.origins.
void register_rule_origins(pybind11::module_& m);

}  // namespace lorvane::python
