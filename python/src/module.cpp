// korvast_har._core: files and headers of the C++ interface as Python
// objects. Values of real arrays and integer matrices are numpy arrays over
// the library's own memory (read-only, in file order), each holding the
// Python header it came from, which holds its file. Texts cross as Latin-1,
// one character per byte, so that any byte a file holds comes back as it was
// written. The GIL is released while the library reads, builds or writes.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <korvast/har/api/har_api.h>
#include <korvast/har/version.h>

#include "core.h"

namespace korvast_har_py {

using korvast::har::Dim;
using korvast::har::Error;
using korvast::har::Framing;
using korvast::har::Kind;
using korvast::har::message_to_utf8;
using korvast::har::Storage;
using korvast::har::WriteOptions;

namespace {

// ---- texts and errors ------------------------------------------------------------

PyObject* HarErrorType = nullptr;        // korvast_har.HarError
// Both pointers stay null until the module's init fills them, which happens before Python can call
// anything here. This one holds the reference PyErr_NewException returned and never gives it up,
// so the type outlives even a deletion of the module's attribute.
PyObject* HeaderNotFoundType = nullptr;  // also a KeyError, for f[name]

}  // namespace

// Every byte value has a Latin-1 character, so no content is refused: byte 0xE9 becomes U+00E9.
// The decoder returns a new reference, which the str takes over without counting it again. Needs
// the GIL.
py::str Str(std::string_view s) {
  PyObject* o = PyUnicode_DecodeLatin1(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// Bytes pass through unchanged. A str with a character above U+00FF leaves as Python's
// UnicodeEncodeError, and any other type as a TypeError, the one message in which what appears.
std::string Text(py::handle o, const char* what) {
  if (PyBytes_Check(o.ptr())) return std::string(py::reinterpret_borrow<py::bytes>(o));
  if (!PyUnicode_Check(o.ptr())) throw py::type_error(std::string(what) + " must be str, not " + std::string(py::str(o.get_type().attr("__name__"))));
  PyObject* b = PyUnicode_AsLatin1String(o.ptr());
  if (b == nullptr) throw py::error_already_set();
  return std::string(py::reinterpret_steal<py::bytes>(b));
}

namespace {

// The library's texts quote a file's Latin-1 texts and name files by their
// paths, which are UTF-8 here (the file system encoding): both come out as
// their characters.
PyObject* Utf8(const std::string& text) {
  // Bytes that are still not UTF-8 after the conversion come out as escapes such as \xff, so an
  // odd byte in a message cannot replace the library's error with a decoding error. The result is
  // a new reference, or null with a Python error set.
  const std::string s = message_to_utf8(text);
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "backslashreplace");
}

// Raises type with what (plain words) as its text and classic, the
// library's text with its routine tags, as its attribute `classic`.
void SetError(PyObject* type, const std::string& what, const std::string& classic) {
  // Returns normally with a Python error set on every path, be it the one asked for or one met
  // while making it. A caller inside a bound function must then throw py::error_already_set, while
  // the translator just returns.
  PyObject* msg = Utf8(what);
  if (msg == nullptr) return;  // the decoding's own error stays set
  // The instance is made here rather than by PyErr_SetObject, because `classic` has to be on the
  // object before it is raised.
  PyObject* exc = PyObject_CallOneArg(type, msg);
  Py_DECREF(msg);
  if (exc == nullptr) return;
  PyObject* text = Utf8(classic);
  // Setting an attribute takes a reference of its own, so text is released on both paths.
  // PyErr_SetObject below likewise counts exc itself.
  if (text == nullptr || PyObject_SetAttrString(exc, "classic", text) != 0) {
    Py_XDECREF(text);
    Py_DECREF(exc);
    return;
  }
  Py_DECREF(text);
  PyErr_SetObject(type, exc);
  Py_DECREF(exc);
}

// An exception that matches neither catch clause escapes from the rethrow, which is how pybind11
// knows to try its next translator. It runs with the GIL held: the scoped releases in the
// functions below have ended by then, during unwinding.
void TranslateErrors(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const Error& e) {
    SetError(HarErrorType, e.what(), e.classic());
  } catch (const std::system_error& e) {
    // An operating-system failure of a read (the record layer's RecFileIOError).
    SetError(HarErrorType, e.what(), e.what());
  }
}

// ---- objects ---------------------------------------------------------------------

PyHeaderPtr Of(const FilePtr& file, const Header& h) { return std::make_shared<PyHeader>(PyHeader{file, &h, nullptr}); }

Framing FramingOf(const std::string& s) {
  if (s == "old") return Framing::old_lahey;
  if (s == "new") return Framing::new_fujitsu;
  throw py::value_error("framing must be \"old\" or \"new\", not \"" + s + "\"");
}

Storage StorageOf(const std::string& s) {
  if (s == "auto") return Storage::automatic;
  if (s == "full") return Storage::full;
  if (s == "sparse") return Storage::sparse;
  throw py::value_error("storage must be \"auto\", \"full\" or \"sparse\", not \"" + s + "\"");
}

// Without a framing (None in Python) the default of WriteOptions stands. Both writers call this
// before they touch the path, so a misspelt word is a ValueError with nothing written.
WriteOptions Options(const std::optional<std::string>& framing, const std::string& storage) {
  WriteOptions o;
  if (framing) o.framing = FramingOf(*framing);
  o.storage = StorageOf(storage);
  o.program = "korvast_har";
  return o;
}

// A header whose values do not fill its shape is refused rather than shown
// over memory it does not have.
void CheckCount(const Header& h, const std::vector<std::size_t>& shape, std::size_t values) {
  // The product starts at 1, so an empty shape asks for exactly one value; {2, 3, 4} asks for 24,
  // and a size of 0 asks for none.
  std::size_t count = 1;
  bool overflow = false;
  for (const std::size_t s : shape) {
    // Tested before the multiplication, since a wrapped product could match by chance: with a
    // 64-bit size_t, 2^32 times 2^32 wraps to 0 and would pass for an empty array. The test for 0
    // also guards the division.
    overflow = overflow || (s != 0 && count > SIZE_MAX / s);
    count *= s;
  }
  if (overflow || count != values)
    throw Error("Header \"" + h.name() + "\" holds " + std::to_string(values) +
                " values, not one for each element of its shape [korvast_har]");
}

// A read-only numpy array over values the owner keeps alive, in file order
// (the first dimension fastest).
template <typename T>
py::array View(const Header& h, std::span<const T> values, py::handle owner) {
  const std::vector<std::size_t> shape = h.shape();
  // Must come before the array is made: numpy takes the pointer, sizes and strides on trust, and a
  // shape larger than the span would let Python read past its end.
  CheckCount(h, shape, values.size());
  std::vector<py::ssize_t> sizes(shape.begin(), shape.end());
  std::vector<py::ssize_t> strides(shape.size());
  // Strides count bytes and grow from the first dimension on. Floats of shape {2, 3} get strides 4
  // and 8, so element (1, 2) lies 1*4 + 2*8 = 20 bytes in, the sixth value in file order.
  py::ssize_t step = sizeof(T);
  for (std::size_t k = 0; k < shape.size(); ++k) {
    strides[k] = step;
    step *= static_cast<py::ssize_t>(shape[k]);
  }
  py::array a;
  if (values.empty())
    a = py::array(py::dtype::of<T>(), sizes, strides);  // nothing to share
  else
    a = py::array(py::dtype::of<T>(), sizes, strides, values.data(), owner);
  // pybind11 marks an array over foreign memory writable when its owner is not itself an array.
  // The flag is cleared because the memory belongs to the header and is shared by every array made
  // from it, so a write through one would show in all.
  py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return a;
}

py::list StringList(const Header& h) {
  std::span<const std::string> strings;
  {
    // Fetching the strings may read the file, so other Python threads run meanwhile. No Python
    // object may be touched in this block; the list is built after it, with the GIL back.
    py::gil_scoped_release unlocked;
    strings = h.strings();
  }
  CheckCount(h, h.shape(), strings.size());
  py::list out;
  for (const std::string& s : strings) out.append(Str(s));
  return out;
}

// Takes the Python object rather than a PyHeader, since the numpy array needs it as its owner:
// array, Python header, PyHeader and file then keep each other alive in that order. A list of
// strings is a copy and needs no owner.
py::object Values(py::object self) {
  const PyHeader& ph = self.cast<const PyHeader&>();
  const Header& h = ph.get();
  switch (h.kind()) {
    case Kind::Strings:
      return StringList(h);
    case Kind::Integers: {
      std::span<const std::int32_t> ints;
      {
        py::gil_scoped_release unlocked;
        ints = h.integers();
      }
      return View(h, ints, self);
    }
    // Reals are handled after the switch, so that every path through the function ends in a
    // return.
    case Kind::Reals:
      break;
  }
  std::span<const float> reals;
  {
    py::gil_scoped_release unlocked;  // a lazily opened file reads the values now
    reals = h.reals();
  }
  return View(h, reals, self);
}

// A real array's values other than zero as two numpy arrays: their flat
// positions (file order, from 0) and the values.
py::tuple Entries(const PyHeader& ph) {
  // Unlike View, this copies: both arrays own their memory, are writable and do not depend on the
  // file. In an array of shape {2, 3}, element (1, 2) counted from 0 has position 1 + 2*2 = 5.
  std::vector<Header::Entry> entries;
  {
    py::gil_scoped_release unlocked;  // a sparse array of a lazily opened file reads its entries now
    entries = ph.get().entries();
  }
  py::array_t<std::int64_t> at(static_cast<py::ssize_t>(entries.size()));
  py::array_t<float> values(static_cast<py::ssize_t>(entries.size()));
  // These accessors skip the bounds check on each element, which holds because both arrays were
  // made with entries.size() elements.
  auto a = at.mutable_unchecked<1>();
  auto v = values.mutable_unchecked<1>();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    a(static_cast<py::ssize_t>(i)) = entries[i].index;
    v(static_cast<py::ssize_t>(i)) = entries[i].value;
  }
  return py::make_tuple(at, values);
}

py::list Sets(const Header& h) {
  py::list out;
  for (const Dim& d : h.dims()) {
    // A dimension without element names gives None rather than an empty list, so Python code can
    // tell it by `is None`.
    py::object elements = py::none();
    if (!d.elements.empty()) {
      py::list e;
      for (const std::string& s : d.elements) e.append(Str(s));
      elements = std::move(e);
    }
    out.append(py::make_tuple(Str(d.set), elements));
  }
  return out;
}

py::list Names(const File& f) {
  py::list out;
  for (const Header& h : f) out.append(Str(h.name()));
  return out;
}

PyHeaderPtr Lookup(const FilePtr& f, py::handle name) {
  if (PyUnicode_Check(name.ptr())) {
    // A name with a character beyond Latin-1 is in no file: missing, as any
    // other name the file lacks.
    PyObject* b = PyUnicode_AsLatin1String(name.ptr());
    // The encoding is only a probe. Its UnicodeEncodeError must be cleared before other Python
    // calls are made and before the lookup error is set in its place.
    if (b == nullptr) {
      PyErr_Clear();
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
      // A lone surrogate has no UTF-8 form either, so such a name raises Python's own encoding
      // error instead of the missing-header one.
      if (utf8 == nullptr) throw py::error_already_set();
      // Never thrown: the Error is built for its two texts, so that this case reads like a failed
      // lookup in the library.
      const Error e("Header \"" + std::string(utf8, static_cast<std::size_t>(size)) + "\" not found [File]");
      SetError(HeaderNotFoundType, e.what(), e.classic());
      throw py::error_already_set();
    }
    // The probe's bytes are dropped and Text encodes the name again, which also serves names given
    // as bytes and refuses other types with a TypeError.
    Py_DECREF(b);
  }
  const std::string n = Text(name, "a header name");
  try {
    return Of(f, (*f)[n]);
  } catch (const Error& e) {
    // The error has to be set before the throw, because py::error_already_set picks up the pending
    // Python error when it is constructed. Throwing it also bypasses TranslateErrors, which would
    // raise a plain HarError that `except KeyError` misses.
    SetError(HeaderNotFoundType, e.what(), e.classic());
    throw py::error_already_set();
  }
}

// ---- reading and writing --------------------------------------------------------

FilePtr ReadPath(const std::string& path) {
  // The arguments are C++ values by now, so the GIL can go for the whole read. If the read throws,
  // this object's destructor takes the GIL back before the error is translated.
  py::gil_scoped_release unlocked;
  return std::make_shared<File>(File::read(path));
}

FilePtr OpenPath(const std::string& path) {
  py::gil_scoped_release unlocked;
  return std::make_shared<File>(File::open(path));
}

// Any object with a buffer of contiguous bytes (bytes, bytearray, memoryview,
// mmap, numpy arrays), held while the library reads it.
FilePtr ReadImage(py::handle image) {
  Py_buffer view;
  // PyBUF_SIMPLE asks for one contiguous run of bytes and does not ask for write access, so
  // read-only objects are accepted. An object that cannot give that leaves with Python's own
  // error.
  if (PyObject_GetBuffer(image.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  struct Release {
    Py_buffer* v;
    ~Release() { PyBuffer_Release(v); }
  } release{&view};
  const std::span<const std::byte> bytes(static_cast<const std::byte*>(view.buf), static_cast<std::size_t>(view.len));
  // Must be declared after release. Destructors run in reverse, so the GIL is back before
  // PyBuffer_Release touches the Python object, also when the read throws.
  py::gil_scoped_release unlocked;
  return std::make_shared<File>(File::read(bytes));
}

void WriteFile(const std::string& path, const FilePtr& f, const std::optional<std::string>& framing,
               const std::string& storage) {
  const WriteOptions o = Options(framing, storage);
  py::gil_scoped_release unlocked;
  f->write(path, o);
}

void WriteHeaders(const std::string& path, const std::vector<PyHeaderPtr>& headers,
                  const std::optional<std::string>& framing, const std::string& storage) {
  const WriteOptions o = Options(framing, storage);
  py::gil_scoped_release unlocked;  // headers holds every header (and file) meanwhile
  // Headers are added in the order of the list, and commit is reached only when every add has
  // succeeded.
  korvast::har::Writer w(path, o);
  for (const PyHeaderPtr& h : headers) w.add(h->get());
  w.commit();
}

// Gives, for example, <korvast_har.Header ABCD RE 2*3 "text">, with 1 for an empty shape. The name
// and description are raw Latin-1 bytes, so the caller must pass the result through Str.
std::string Repr(const Header& h) {
  std::string shape;
  for (std::size_t s : h.shape()) shape += (shape.empty() ? "" : "*") + std::to_string(s);
  return "<korvast_har.Header " + h.name() + " " + std::string(h.type()) + " " + (shape.empty() ? "1" : shape) +
         " \"" + std::string(h.description()) + "\">";
}

}  // namespace
}  // namespace korvast_har_py

using namespace korvast_har_py;

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled part of korvast_har (use the package korvast_har).";

  m.attr("__version__") = KORVAST_HAR_VERSION;
  m.def("plain_words", [](const std::string& classic) { return korvast::har::plain_words(classic); }, py::arg("classic"),
        "The library's text classic in plain words, as str(HarError) gives it.");
  // Static, so that the type's reference is never dropped while HarErrorType, which only borrows
  // it, is in use.
  static py::exception<Error> har_error(m, "HarError");
  HarErrorType = har_error.ptr();
  {
    // f[name] for a name the file lacks: a HarError with the library's text
    // that mapping code can catch as KeyError, shown without KeyError's quotes.
    py::dict ns;
    // Putting HarError first among the bases is not enough: it defines no __str__ of its own, so
    // the lookup would go on to KeyError's, which shows the repr of the message.
    ns["__str__"] = py::module_::import("builtins").attr("Exception").attr("__str__");
    ns["__module__"] = m.attr("__name__");
    PyObject* bases = PyTuple_Pack(2, HarErrorType, PyExc_KeyError);
    HeaderNotFoundType = PyErr_NewException("korvast_har._core.HeaderNotFoundError", bases, ns.ptr());
    Py_XDECREF(bases);
    if (HeaderNotFoundType == nullptr) throw py::error_already_set();
    m.attr("HeaderNotFoundError") = py::handle(HeaderNotFoundType);
  }
  // Translators registered later are tried first, so this one sees a std::system_error before
  // pybind11's own, which would make it a RuntimeError.
  py::register_exception_translator(&TranslateErrors);

  // No constructor is bound, so Python gets headers only from a File or from the three static
  // builders, and header is never null in them through a bare Header() call.
  py::class_<PyHeader, PyHeaderPtr>(m, "Header", "One header of a file, or one built in memory.")
      .def_property_readonly("name", [](const PyHeader& h) { return Str(h.get().name()); },
                             "The name as stored: upper case, trailing blanks removed.")
      .def_property_readonly("description", [](const PyHeader& h) { return Str(h.get().description()); },
                             "The description, at most 70 characters.")
      .def_property_readonly("type", [](const PyHeader& h) { return Str(h.get().type()); },
                             "\"1C\", \"2I\", \"RE\" or \"RL\"")
      .def_property_readonly("kind", [](const PyHeader& h) { return Str(korvast::har::to_string(h.get().kind())); },
                             "What the header holds: \"strings\", \"integers\" or \"reals\".")
      .def_property_readonly("storage", [](const PyHeader& h) { return Str(h.get().storage()); },
                             "\"FULL\" or \"SPSE\"")
      .def_property_readonly("shape", [](const PyHeader& h) { return py::tuple(py::cast(h.get().shape())); },
                             "Sizes in file order.")
      .def_property_readonly("sets", [](const PyHeader& h) { return Sets(h.get()); },
                             "One (set name, elements or None) per dimension.")
      .def_property_readonly("values", &Values,
                             "Real arrays and integer matrices: a read-only numpy array over the file's memory, "
                             "in file (Fortran) order. Strings: a list of str.")
      .def("entries", &Entries,
           "A real array's values other than zero, as (positions, values): numpy arrays of their flat "
           "positions in file (Fortran) order, from 0, and of the values. A sparse array (storage \"SPSE\") of a "
           "file opened with open() gives them from the entries the file stores, without making the whole "
           "array, whatever size it declares.")
      .def("__repr__", [](const PyHeader& h) { return Str(Repr(h.get())); })
      .def_static("_reals", &BuildReals)
      .def_static("_integers", &BuildIntegers)
      .def_static("_strings", &BuildStrings);

  py::class_<File, FilePtr>(m, "File", "A header array file: a mapping of header names to headers.")
      .def_property_readonly("names", [](const File& f) { return Names(f); }, "Header names in file order.")
      .def_property_readonly("framing", [](const File& f) { return Str(korvast::har::to_string(f.framing())); },
                             "The record framing the file was read in: \"old\" or \"new\".")
      .def_property_readonly("history",
                             [](const FilePtr& f) {
                               // Each header shares ownership of the file, so it stays usable
                               // after Python drops the File. A new object is made on every call:
                               // compare headers by name or values, not with `is`.
                               py::list out;
                               for (const Header& h : f->history()) out.append(Of(f, h));
                               return out;
                             },
                             "The history headers (XXCD, XXCR, XXHS, XXFF) the file has.")
      .def("__len__", &File::size)
      .def("__getitem__", &Lookup)
      .def("__contains__",
           [](const File& f, py::handle name) {
             // A key of another type is simply not in the file, as with a dict, whereas f[name]
             // raises a TypeError for it.
             if (!PyUnicode_Check(name.ptr()) && !PyBytes_Check(name.ptr())) return false;
             try {
               return f.find(Text(name, "a header name")) != nullptr;
             } catch (const py::error_already_set&) {
               return false;  // a name of characters beyond Latin-1, which no file holds
             }
           })
      .def("__iter__", [](const File& f) { return py::iter(Names(f)); })
      .def("keys", [](const File& f) { return Names(f); }, "The header names in file order (as names).")
      .def("values",
           [](const FilePtr& f) {
             py::list out;
             for (const Header& h : *f) out.append(Of(f, h));
             return out;
           },
           "The headers in file order (history headers apart).")
      .def("items",
           [](const FilePtr& f) {
             py::list out;
             for (const Header& h : *f) out.append(py::make_tuple(Str(h.name()), Of(f, h)));
             return out;
           },
           "(name, header) pairs in file order.")
      .def("close", &File::close,
           "Closes a file opened with open(): values read already stay valid, values not read yet can no "
           "longer be read (HarError). Does nothing to a file read whole.")
      .def_property_readonly("closed", &File::closed, "True once close() was called on a file opened with open().")
      .def("__enter__", [](const FilePtr& f) { return f; })
      .def("__exit__", [](File& f, py::args) { f.close(); return false; })
      .def("__repr__", [](const File& f) {
        return "<korvast_har.File " + std::to_string(f.size()) + " headers, " +
               std::string(korvast::har::to_string(f.framing())) + " framing>";
      });

  m.def("kept_memory", [] { return korvast::har::kept_memory(); },
        "Bytes of released arrays the library keeps for reuse now (see set_kept_memory_limit).");
  m.def("kept_memory_limit", [] { return korvast::har::kept_memory_limit(); },
        "The most bytes of released arrays the library keeps for reuse.");
  m.def("set_kept_memory_limit", [](std::size_t bytes) { korvast::har::set_kept_memory_limit(bytes); },
        py::arg("bytes"),
        "Sets the most bytes of released arrays kept for reuse. The values of a File that is gone (no\n"
        "array or header of it left) are kept for a few seconds and go to the next array of about their\n"
        "size, so that reading file after file works in warm memory rather than fresh pages. 0 keeps\n"
        "none; the first limit comes from the environment variable KORVAST_HAR_KEEP_MB (MiB, default\n"
        "512). A lower limit gives back at once what is over it.");
  m.def("release_kept_memory", [] { korvast::har::release_kept_memory(); },
        "Gives every array kept for reuse back to the system now.");
  // These five have no argument names or defaults, so they are called by position with every
  // argument given, None standing for no framing.
  m.def("_read_path", &ReadPath);
  m.def("_read_image", &ReadImage);
  m.def("_open_path", &OpenPath);
  m.def("_write_file", &WriteFile);
  m.def("_write_headers", &WriteHeaders);
  // The functions added here throw the same library errors, and the translator registered above
  // serves them too.
  AddWorkbench(m);
}
