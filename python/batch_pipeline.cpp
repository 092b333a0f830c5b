#include "batch_pipeline.hpp"

#include <cstring>

namespace lorvane::python {
namespace {

// A quick hash for the short strings terms are: eight bytes at a time,
// multiplied and folded.
std::size_t term_hash(std::string_view text) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = text.size() * kMultiplier;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    std::uint64_t word = 0;
    const std::size_t take = left < 8 ? left : 8;
    std::memcpy(&word, data, take);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
    data += take;
    left -= take;
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace

py::object type_error_instance(const std::string& message) {
  return py::reinterpret_borrow<py::object>(PyExc_TypeError)(message);
}

py::object python_exception(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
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
      PyErr_Clear();
      return type_error_instance("document " + std::to_string(index) +
                                 ": str cannot be encoded as UTF-8 (it holds a lone surrogate)");
    }
    view = std::string_view(data, static_cast<std::size_t>(size));
  } else if (PyBytes_Check(object)) {
    view = std::string_view(PyBytes_AS_STRING(object),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  } else if (PyByteArray_Check(object)) {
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

PreparedResults<std::vector<std::string>>::PreparedResults(
    std::vector<std::vector<std::string>>&& results) {
  std::size_t terms = 0;
  for (const auto& list : results) terms += list.size();
  ids_.reserve(terms);
  document_end_.reserve(results.size());
  term_begin_.push_back(0);
  slots_.assign(64, 0);
  for (auto& list : results) {
    for (const std::string& term : list) ids_.push_back(intern(term));
    document_end_.push_back(ids_.size());
    // Freed here, on the thread that made them, rather than with the lock.
    std::vector<std::string>().swap(list);
  }
  objects_.resize(term_begin_.size() - 1);
}

std::uint32_t PreparedResults<std::vector<std::string>>::intern(std::string_view term) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = term_hash(term) & mask;
  while (slots_[slot] != 0) {
    const std::uint32_t id = slots_[slot] - 1;
    const std::size_t begin = term_begin_[id];
    const std::size_t size = term_begin_[id + 1] - begin;
    if (size == term.size() && std::memcmp(pool_.data() + begin, term.data(), size) == 0) {
      return id;
    }
    slot = (slot + 1) & mask;
  }
  const auto id = static_cast<std::uint32_t>(term_begin_.size() - 1);
  pool_.append(term);
  term_begin_.push_back(pool_.size());
  slots_[slot] = id + 1;
  // At most half full: rebuild twice as large.
  if (2 * (static_cast<std::size_t>(id) + 1) > slots_.size()) {
    std::vector<std::uint32_t> larger(slots_.size() * 2, 0);
    const std::size_t larger_mask = larger.size() - 1;
    for (std::uint32_t known = 0; known <= id; ++known) {
      const std::string_view text(pool_.data() + term_begin_[known],
                                  term_begin_[known + 1] - term_begin_[known]);
      std::size_t at = term_hash(text) & larger_mask;
      while (larger[at] != 0) at = (at + 1) & larger_mask;
      larger[at] = known + 1;
    }
    slots_.swap(larger);
  }
  return id;
}

PyObject* PreparedResults<std::vector<std::string>>::term_object(std::uint32_t id) {
  py::object& object = objects_[id];
  if (!object) {
    const char* data = pool_.data() + term_begin_[id];
    const auto size = static_cast<Py_ssize_t>(term_begin_[id + 1] - term_begin_[id]);
    PyObject* made = PyUnicode_DecodeUTF8(data, size, nullptr);
    if (made == nullptr) return nullptr;
    object = py::reinterpret_steal<py::object>(made);
  }
  return object.ptr();
}

py::object PreparedResults<std::vector<std::string>>::convert(std::size_t i) {
  const std::size_t begin = i == 0 ? 0 : document_end_[i - 1];
  const std::size_t end = document_end_[i];
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(end - begin));
  if (list == nullptr) throw py::error_already_set();
  py::object owned = py::reinterpret_steal<py::object>(list);
  for (std::size_t k = begin; k < end; ++k) {
    PyObject* term = term_object(ids_[k]);
    if (term == nullptr) return py::error_already_set().value();
    Py_INCREF(term);
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k - begin), term);
  }
  return owned;
}

}  // namespace lorvane::python
