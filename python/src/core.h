// The parts of korvast_har._core shared by its files: texts crossing as
// Latin-1, and the header objects Python sees.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

#include <korvast/har/api/har_api.h>

namespace korvast_har_py {

namespace py = pybind11;
using korvast::har::File;
using korvast::har::Header;

// A file's Latin-1 text as str, one character per byte.
py::str Str(std::string_view s);
// A text argument: str (each character at most U+00FF) or bytes.
std::string Text(py::handle o, const char* what);

using FilePtr = std::shared_ptr<File>;  // never changed once read

// A header seen from Python: one of a file's (the file held) or one built.
struct PyHeader {
  FilePtr file;
  const Header* header = nullptr;
  std::shared_ptr<const Header> built;
  const Header& get() const { return *header; }
};
using PyHeaderPtr = std::shared_ptr<PyHeader>;

// Headers built from Python values (build.cpp).
using Reals = py::array_t<float, py::array::f_style | py::array::forcecast>;
using Ints = py::array_t<std::int32_t, py::array::f_style | py::array::forcecast>;
PyHeaderPtr BuildReals(py::handle name, const Reals& values, py::handle description, py::handle sets,
                       bool allow_nonfinite);
PyHeaderPtr BuildIntegers(py::handle name, const Ints& values, py::handle description);
PyHeaderPtr BuildStrings(py::handle name, py::handle strings, py::handle description);

// aggregate, extract, stack, the map reader and diff_cells (workbench.cpp).
void AddWorkbench(py::module_& m);

}  // namespace korvast_har_py
