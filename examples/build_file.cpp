// Builds a file of three headers from scratch, header by header, then reads
// it back and lists what it holds.
//
//   build_file OUT.har
#include <cstdio>
#include <string>
#include <vector>

#include <korvast/har.h>

using namespace korvast::har;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.har\n", argv[0]);
    return 2;
  }
  try {
    const std::vector<std::string> regions{"north", "south", "east"};
    const std::vector<std::string> goods{"food", "manuf"};
    // Prices by good and region: the first dimension (goods) varies fastest.
    const std::vector<float> prices{1.5f, 2.25f, 1.75f, 2.5f, 1.25f, 3.0f};
    const std::vector<std::int32_t> counts{10, 20, 30, 40};  // 2 x 2, rows vary fastest

    WriteOptions options;
    options.program = "build_file example";
    Writer out(argv[1], options);  // the file appears only at commit()
    out.add(Header::strings("REGS", "Regions", regions));
    out.add(Header::reals("PRIC", "Prices by good and region", {goods.size(), regions.size()}, prices,
                          {{"GOODS", goods}, {"REG", regions}}));
    out.add(Header::integers("CNTS", "Counts", 2, 2, counts));
    out.commit();

    const File back = File::read(argv[1]);
    for (const Header& h : back) {
      std::string shape;
      for (const std::size_t n : h.shape()) {
        if (!shape.empty()) shape += '*';
        shape += std::to_string(n);
      }
      std::printf("%s %.*s %s\n", h.name().c_str(), static_cast<int>(h.type().size()), h.type().data(),
                  shape.c_str());
    }
    std::printf("price of manuf in east: %g\n", back["PRIC"].at({"manuf", "east"}));
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
