// listheaders FILE: the headers of a header array file, one line each: name,
// type and dimensions. A small user of the installed library (see
// CMakeLists.txt beside this file, or build it with pkg-config:
//   c++ -std=c++20 listheaders.cpp $(pkg-config --cflags --libs korvast-har)).
#include <korvast/har.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// "CSTL  RE  4*3  COM*REG": the sizes, then the set names where the
// dimensions have them.
void PrintHeader(const korvast::har::THeadRec* H) {
  if (H == nullptr) return;
  std::string Line = H->HeadName.str() + "  " + H->HeadType.str() + "  " + H->DimTextShort.str();
  if (H->DimText.view() != H->DimTextShort.view()) Line += "  " + H->DimText.str();
  std::printf("%s\n", Line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvast::har;
  if (argc != 2) {
    std::fprintf(stderr, "usage: listheaders FILE\n");
    return 2;
  }
  StartModules();
  THarFile* HF = nullptr;
  bool BadSeen = false;
  std::string ErrMsg;
  if (!ReadHarFile(argv[1], HF, /*DoSort=*/false, /*SkipBad=*/false, BadSeen, ErrMsg)) {
    std::fprintf(stderr, "listheaders: %s: %s\n", argv[1], ErrMsg.c_str());
    StopModules();
    return 1;
  }
  // The history headers are kept apart from the table of the others.
  for (const THeadRec* H : {HF->XXCDHead, HF->XXCRHead, HF->XXHSHead, HF->XXFFHead}) PrintHeader(H);
  for (std::int32_t i = 1; i <= HF->NHeaders; ++i) PrintHeader(HF->Headers[static_cast<std::size_t>(i)]);
  FreeHarData(HF, ErrMsg);
  StopModules();
  return 0;
}
