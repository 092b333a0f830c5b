// Rule loading with origins for lorvane.origins. The functions return plain
// tuples; lorvane.origins turns them into its records. File keys are returned
// as bytes, since a key holds whatever bytes the file system gave.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // vector

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lorvane/query/rewrite_load_error.hpp"
#include "lorvane/query/rewrite_loader.hpp"
#include "lorvane/query/rewrite_origin.hpp"
#include "native_bindings.hpp"

namespace py = pybind11;

namespace lorvane::python {

using namespace lorvane::query;

namespace {

py::tuple origin_tuple(const RewriteOrigin& origin) {
  return py::make_tuple(origin.file, origin.line, origin.column, origin.end_line,
                        origin.end_column);
}

py::tuple location_tuple(const RewriteLocation& location) {
  return py::make_tuple(py::bytes(location.file), location.line, location.column);
}

// (rules, origins, includes, files): rules as RewriteDefinition objects,
// origins as (file index, line, column, end line, end column), includes as
// (origin, target file index), files as bytes.
py::tuple located_tuple(LocatedRewrites&& located) {
  py::list origins(located.origins.size());
  for (std::size_t i = 0; i < located.origins.size(); ++i) {
    origins[i] = origin_tuple(located.origins[i]);
  }
  py::list includes(located.includes.size());
  for (std::size_t i = 0; i < located.includes.size(); ++i) {
    includes[i] =
        py::make_tuple(origin_tuple(located.includes[i].origin), located.includes[i].target);
  }
  py::list files(located.files.size());
  for (std::size_t i = 0; i < located.files.size(); ++i) files[i] = py::bytes(located.files[i]);
  return py::make_tuple(py::cast(std::move(located.rewrites)), std::move(origins),
                        std::move(includes), std::move(files));
}

// Raises the lorvane.origins exception class `name` for a located error.
void raise_located(const char* name, const std::exception& error,
                   const RewriteErrorLocation& where) {
  py::list chain;
  for (const RewriteLocation& location : where.include_chain()) {
    chain.append(location_tuple(location));
  }
  const py::object type = py::module_::import("lorvane.origins").attr(name);
  const py::object instance = type(error.what(), location_tuple(where.location()), chain);
  PyErr_SetObject(type.ptr(), instance.ptr());
}

}  // namespace

void register_rule_origins(py::module_& m) {
  m.def(
      "load_file_with_origins",
      [](const std::string& path) {
        return located_tuple(RewriteLoader().load_file_with_origins(std::filesystem::path(path)));
      },
      py::arg("path"));
  m.def(
      "parse_with_origins",
      [](std::string_view text) { return located_tuple(RewriteLoader().parse_with_origins(text)); },
      py::arg("text"));

  // Local to this module, so that errors of _lorvane's own functions are
  // translated as before.
  py::register_local_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const RewriteSyntaxError& error) {
      raise_located("RewriteSyntaxError", error, error);
    } catch (const RewriteFileError& error) {
      raise_located("RewriteFileError", error, error);
    }
  });
}

}  // namespace lorvane::python
