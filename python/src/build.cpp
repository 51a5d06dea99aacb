// korvast_har._core: headers built from Python values (numpy arrays, texts,
// sets), checked by the C++ interface's builders with the GIL released.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core.h"

namespace korvast_har_py {

using korvast::har::Dim;

namespace {

// The header pointer refers to the object that built owns, so the Header lives as long as the
// PyHeader; file stays null because no file backs it. The builders call this with the GIL
// released, so it must not touch Python objects.
PyHeaderPtr Built(Header&& h) {
  auto built = std::make_shared<const Header>(std::move(h));
  return std::make_shared<PyHeader>(PyHeader{nullptr, built.get(), built});
}

// sets: None, or one entry per dimension: None, a set name, or (set name,
// elements or None).
std::vector<Dim> DimsOf(py::handle sets) {
  std::vector<Dim> out;
  if (sets.is_none()) return out;
  // A text is itself iterable, so without this check "REG" would turn into three sets named R, E
  // and G.
  if (PyUnicode_Check(sets.ptr()) || PyBytes_Check(sets.ptr()))
    throw py::type_error("sets must be a sequence with one entry per dimension, not a text");
  for (py::handle entry : sets) {
    Dim d;
    if (PyUnicode_Check(entry.ptr()) || PyBytes_Check(entry.ptr())) {
      d.set = Text(entry, "a set name");
    } else if (!entry.is_none()) {
      const py::tuple pair = py::reinterpret_borrow<py::object>(entry).cast<py::tuple>();
      if (pair.size() != 2) throw py::value_error("a set is (set name, elements or None)");
      if (!pair[0].is_none()) d.set = Text(pair[0], "a set name");
      // None and an empty sequence both leave d.elements empty.
      if (!pair[1].is_none()) {
        if (PyUnicode_Check(pair[1].ptr())) throw py::type_error("elements must be a sequence of str, not a str");
        for (py::handle e : pair[1]) d.elements.push_back(Text(e, "an element name"));
      }
    }
    out.push_back(std::move(d));
  }
  return out;  // a count that does not match the dimensions is the library's to report
}

}  // namespace

PyHeaderPtr BuildReals(py::handle name, const Reals& values, py::handle description, py::handle sets,
                       bool allow_nonfinite) {
  const std::string n = Text(name, "name");
  const std::string desc = Text(description, "description");
  const std::size_t ndim = static_cast<std::size_t>(values.ndim());
  std::vector<std::size_t> shape(ndim);
  for (std::size_t k = 0; k < ndim; ++k) shape[k] = static_cast<std::size_t>(values.shape(static_cast<py::ssize_t>(k)));
  const std::vector<Dim> dims = DimsOf(sets);
  // No copy is made: the span reads the array's own buffer, which values keeps alive during the
  // call. Reals asks for Fortran order, so for a 2 x 3 matrix data[1] is element (1, 0) and
  // data[2] is (0, 1).
  const std::span<const float> data(values.data(), static_cast<std::size_t>(values.size()));
  // Texts, shape and sets are C++ copies by now; from here to the return nothing may use the
  // Python API.
  py::gil_scoped_release unlocked;
  korvast::har::BuildOptions options;
  options.allow_nonfinite = allow_nonfinite;
  return Built(Header::reals(n, desc, shape, data, dims, options));
}

PyHeaderPtr BuildIntegers(py::handle name, const Ints& values, py::handle description) {
  const std::string n = Text(name, "name");
  const std::string desc = Text(description, "description");
  // Checked before shape(1) is read, which a one-dimensional array lacks.
  if (values.ndim() != 2)
    throw py::value_error("integers need a matrix (2 dimensions), not " + std::to_string(values.ndim()));
  const auto rows = static_cast<std::size_t>(values.shape(0));
  const auto cols = static_cast<std::size_t>(values.shape(1));
  const std::span<const std::int32_t> data(values.data(), static_cast<std::size_t>(values.size()));
  py::gil_scoped_release unlocked;
  return Built(Header::integers(n, desc, rows, cols, data));
}

PyHeaderPtr BuildStrings(py::handle name, py::handle strings, py::handle description) {
  const std::string n = Text(name, "name");
  const std::string desc = Text(description, "description");
  if (PyUnicode_Check(strings.ptr()) || PyBytes_Check(strings.ptr()))
    throw py::type_error("strings must be a sequence of str, not a single text");
  std::vector<std::string> values;
  // Each text is copied, so the build below needs no Python object; a character beyond Latin-1
  // raises here, before anything is built. An empty sequence passes on an empty vector.
  for (py::handle s : strings) values.push_back(Text(s, "a string"));
  py::gil_scoped_release unlocked;
  return Built(Header::strings(n, desc, values));
}

}  // namespace korvast_har_py
