// The modeller's operations of the C++ interface for korvast_har's Python
// side (workbench.py): aggregate (with its maps), extract, stack and the
// cell-by-cell comparison. Paths arrive as bytes (the file system's
// encoding), texts as Latin-1; the GIL is released while the library works.
#include <pybind11/stl.h>

#include <string>
#include <tuple>
#include <vector>

#include "core.h"

namespace korvast_har_py {

namespace {

namespace h = korvast::har;

std::vector<std::string> Texts(const py::list& l, const char* what) {
  std::vector<std::string> out;
  for (const py::handle o : l) out.push_back(Text(o, what));
  return out;
}

py::list Strs(const std::vector<std::string>& v) {
  py::list l;
  for (const std::string& s : v) l.append(Str(s));
  return l;
}

// A map from Python: (set, rename, source, elements) with source a path (a
// CSV, or FILE.har:HEAD with elements the header listing the elements, or
// None), or (set, rename, [(element, group), ...], None).
h::Mapping MappingOf(const py::tuple& t) {
  const std::string set = Text(t[0], "set");
  h::Mapping m;
  if (py::isinstance<py::list>(t[2])) {
    for (const py::handle e : py::reinterpret_borrow<py::list>(t[2])) {
      const py::tuple pair = py::reinterpret_borrow<py::tuple>(e);
      m.entries.push_back({Text(pair[0], "element"), Text(pair[1], "group")});
    }
    m.set = set;
    m.source = "the map given";
  } else {
    const std::string elements = t[3].is_none() ? std::string() : Text(t[3], "header");
    m = h::load_mapping(set, t[2].cast<std::string>(), elements);
  }
  m.rename = Text(t[1], "rename");
  return m;
}

void Aggregate(const std::string& in, const std::string& out, const py::list& maps, const py::list& averages) {
  h::AggregateOptions o;
  o.program = "korvast_har";
  for (const py::handle m : maps) o.maps.push_back(MappingOf(py::reinterpret_borrow<py::tuple>(m)));
  for (const py::handle a : averages) {
    const py::tuple t = py::reinterpret_borrow<py::tuple>(a);
    o.averages.push_back({Text(t[0], "header"), Text(t[1], "weight")});
  }
  py::gil_scoped_release unlocked;
  h::aggregate(in, out, o);
}

void Extract(const std::string& in, const std::string& out, const py::list& headers, const py::list& where) {
  h::ExtractOptions o;
  o.program = "korvast_har";
  o.headers = Texts(headers, "header");
  for (const py::handle w : where) {
    const py::tuple t = py::reinterpret_borrow<py::tuple>(w);
    o.where.push_back({Text(t[0], "set"), Texts(py::reinterpret_borrow<py::list>(t[1]), "element")});
  }
  py::gil_scoped_release unlocked;
  h::extract(in, out, o);
}

py::list Stack(const std::string& out, const py::list& runs, py::handle set, bool skip_missing) {
  h::StackOptions o;
  o.program = "korvast_har";
  o.set = Text(set, "set");
  o.skip_missing = skip_missing;
  std::vector<h::Run> list;
  for (const py::handle r : runs) {
    const py::tuple t = py::reinterpret_borrow<py::tuple>(r);
    list.push_back({Text(t[0], "run name"), t[1].cast<std::string>()});
  }
  std::vector<std::string> left;
  {
    py::gil_scoped_release unlocked;
    left = h::stack(out, list, o);
  }
  return Strs(left);
}

h::RtolOf RtolOfText(const std::string& s) {
  if (s == "b") return h::RtolOf::b;
  if (s == "min") return h::RtolOf::min;
  if (s == "max") return h::RtolOf::max;
  throw py::value_error("rtol_of must be \"b\", \"min\" or \"max\", not \"" + s + "\"");
}

// ([(header, (labels...), a, b), ...], [(header, not_compared, cells, differing), ...])
py::tuple DiffCells(const std::string& a, const std::string& b, double rtol, double atol, const std::string& of) {
  const h::Tolerance t{rtol, atol, RtolOfText(of)};
  std::vector<h::CellDifference> cells;
  std::vector<h::HeaderSummary> summary;
  {
    py::gil_scoped_release unlocked;
    const File fa = File::open(a), fb = File::open(b);
    summary = h::diff_cells(fa, fb, t, [&](const h::CellDifference& c) { cells.push_back(c); });
  }
  py::list lc, ls;
  for (const h::CellDifference& c : cells) lc.append(py::make_tuple(Str(c.header), py::tuple(Strs(c.at)), c.a, c.b));
  for (const h::HeaderSummary& s : summary)
    ls.append(py::make_tuple(Str(s.header), Str(s.not_compared), s.cells, s.differing));
  return py::make_tuple(lc, ls);
}

}  // namespace

void AddWorkbench(py::module_& m) {
  m.def("_aggregate", &Aggregate);
  m.def("_extract", &Extract);
  m.def("_stack", &Stack);
  m.def("_diff_cells", &DiffCells);
}

}  // namespace korvast_har_py
