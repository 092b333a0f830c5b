#pragma once

// Property helpers shared by the bound record classes.
//
//   def_value        fields read as new Python values (str, int, bool,
//                    enumeration members, lists of str or int, sets of str):
//                    mutating what a read returned never reaches the record.
//   def_record       a field holding a bound record: the read returns an
//                    object referring to the stored record, which keeps the
//                    owner alive.
//   def_record_list  a list of bound records: every read returns a new list
//                    whose elements refer to the stored records and keep the
//                    owner alive, so list operations change nothing while
//                    writes through an element reach the owner.
//
// Every setter stores a copy of the converted value.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

namespace lorvane::python {

namespace detail {

// Called before a record list is replaced. Element objects handed out by
// def_record_list point into the list's storage; if any of them is still
// alive, the storage is moved (element addresses unchanged) into a capsule
// that those objects keep alive, so they go on referring to the old elements
// instead of to freed memory. Leaves `items` empty.
template <typename Element>
void retire_record_list(std::vector<Element>& items) {
  namespace py = pybind11;
  const py::detail::type_info* type = py::detail::get_type_info(typeid(Element));
  std::vector<py::object> referrers;
  if (type != nullptr) {
    for (Element& item : items) {
      // Returns a new reference, or a null handle when no object refers to
      // `item`.
      py::handle found = py::detail::find_registered_python_instance(&item, type);
      if (found) {
        referrers.push_back(py::reinterpret_steal<py::object>(found));
      }
    }
  }
  if (referrers.empty()) {
    items.clear();
    return;
  }
  auto retired = std::make_unique<std::vector<Element>>(std::move(items));
  items.clear();
  py::capsule keeper(retired.get(),
                     [](void* storage) { delete static_cast<std::vector<Element>*>(storage); });
  retired.release();
  for (const py::object& referrer : referrers) {
    py::detail::keep_alive_impl(referrer, keeper);
  }
}

}  // namespace detail

template <typename Owner, typename Field>
void def_value(pybind11::class_<Owner>& cls, const char* name, Field Owner::*field) {
  cls.def_property(
      name, [field](const Owner& owner) { return Field(owner.*field); },
      [field](Owner& owner, const Field& value) { owner.*field = value; });
}

template <typename Owner, typename Field>
void def_record(pybind11::class_<Owner>& cls, const char* name, Field Owner::*field) {
  cls.def_readwrite(name, field);
}

template <typename Owner, typename Element>
void def_record_list(pybind11::class_<Owner>& cls, const char* name,
                     std::vector<Element> Owner::*field) {
  namespace py = pybind11;
  cls.def_property(
      name,
      [field](const py::object& self) {
        std::vector<Element>& items = self.cast<Owner&>().*field;
        py::list result(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
          result[i] = py::cast(&items[i], py::return_value_policy::reference_internal, self);
        }
        return result;
      },
      [field](Owner& owner, std::vector<Element> value) {
        detail::retire_record_list(owner.*field);
        owner.*field = std::move(value);
      });
}

}  // namespace lorvane::python
