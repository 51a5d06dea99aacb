// Prints the values of one header of a file, one line per value, each with
// the element names of its dimensions (or its 1-based position where a
// dimension has no element names).
//
//   labelled_values FILE HEADER
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include <korvast/har.h>

using namespace korvast::har;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE HEADER\n", argv[0]);
    return 2;
  }
  try {
    const File file = File::open(argv[1]);  // reads only the index
    const Header& h = file[argv[2]];        // throws Error when missing
    std::printf("%s \"%.*s\"\n", h.name().c_str(), static_cast<int>(h.description().size()),
                h.description().data());
    if (h.kind() == Kind::Strings) {
      for (const std::string& s : h.strings()) std::printf("%s\n", s.c_str());
      return 0;
    }
    const std::vector<std::size_t> shape = h.shape();
    const std::vector<Dim> dims = h.dims();
    std::string sets;
    for (const Dim& d : dims) sets += (sets.empty() ? "" : ",") + (d.set.empty() ? std::string("-") : d.set);
    std::printf("%s\n", sets.c_str());
    std::vector<double> values;
    if (h.kind() == Kind::Integers) {
      for (const std::int32_t v : h.integers()) values.push_back(v);
    } else {
      for (const float v : h.reals()) values.push_back(v);
    }
    // The first dimension varies fastest.
    std::vector<std::size_t> index(shape.size(), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::string line;
      for (std::size_t k = 0; k < shape.size(); ++k)
        line += (dims[k].elements.empty() ? std::to_string(index[k] + 1) : dims[k].elements[index[k]]) + " ";
      char num[32];
      const auto end = std::to_chars(num, num + sizeof num, h.kind() == Kind::Integers ? values[i] : static_cast<float>(values[i]));
      line.append(num, end.ptr);
      std::printf("%s\n", line.c_str());
      for (std::size_t k = 0; k < shape.size() && ++index[k] == shape[k]; ++k) index[k] = 0;
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
