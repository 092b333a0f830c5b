// Library errors whose message is not UTF-8.
//
// pybind11's default translation hands what() to Python as UTF-8; a message
// that is not (it may quote a rule statement or a file name byte for byte)
// would surface as UnicodeDecodeError instead of the error it is. This
// translator takes such messages only: it raises the exception type the
// default would raise, with the message decoded by "backslashreplace", so
// every byte that is not UTF-8 reads as \xNN. Everything else goes on to the
// default translation unchanged.

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "bindings.hpp"

namespace lorvane::python {
namespace {

namespace py = pybind11;

// True when `text` decodes as UTF-8.
bool is_utf8(const char* text, Py_ssize_t size) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text, size, nullptr);
  if (decoded == nullptr) {
    PyErr_Clear();
    return false;
  }
  Py_DECREF(decoded);
  return true;
}

// The Python exception type for a standard exception, as pybind11 chooses it.
PyObject* python_type(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error)) return PyExc_MemoryError;
  if (dynamic_cast<const std::domain_error*>(&error)) return PyExc_ValueError;
  if (dynamic_cast<const std::invalid_argument*>(&error)) return PyExc_ValueError;
  if (dynamic_cast<const std::length_error*>(&error)) return PyExc_ValueError;
  if (dynamic_cast<const std::out_of_range*>(&error)) return PyExc_IndexError;
  if (dynamic_cast<const std::range_error*>(&error)) return PyExc_ValueError;
  if (dynamic_cast<const std::overflow_error*>(&error)) return PyExc_OverflowError;
  return PyExc_RuntimeError;
}

void translate(std::exception_ptr pending) {
  try {
    std::rethrow_exception(pending);
  } catch (const py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::exception& error) {
    const char* message = error.what();
    const auto size = static_cast<Py_ssize_t>(std::strlen(message));
    if (is_utf8(message, size)) throw;
    PyObject* text = PyUnicode_DecodeUTF8(message, size, "backslashreplace");
    if (text == nullptr) return;  // MemoryError is set
    PyErr_SetObject(python_type(error), text);
    Py_DECREF(text);
  }
}

}  // namespace

void register_error_translation() { py::register_local_exception_translator(translate); }

}  // namespace lorvane::python
