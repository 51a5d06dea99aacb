#include "tools/lib/driver.h"

#include <cstdlib>
#include <ctime>
#include <ostream>

#include "harfile/build.h"
#include "harfile/history.h"
#include "harfile/writefile.h"
#include "tools/lib/driver_detail.h"
#include "tools/lib/openhar.h"

namespace korvast::har {

using namespace driver_detail;

std::string DriverDateText() {
  if (const char* Hook = std::getenv(DateHookVar)) return Hook;
  std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  char Buf[64];
  std::size_t N = std::strftime(Buf, sizeof Buf, "%d/%m/%Y %H:%M:%S", &Local);
  return std::string(Buf, N);
}

float NextRandom(std::uint32_t& Seed) {
  Seed = Seed * 134775813u + 1u;  // unsigned arithmetic wraps modulo 2^32
  return static_cast<float>(static_cast<double>(Seed) / 4294967296.0);
}

bool LocateHeader(THarTest& T, THarFile* HF, std::string_view Name) {
  T.Wanted = Name;
  const std::int32_t Slot = FindHeader(HF, T.Wanted.view());
  if (Slot == 0) return FailText(T.ErrMsg, "Cannot locate header: " + Quoted(T.Wanted.view()));
  WriteConsoleLine(T.Out, "Located header: " + Quoted(T.Wanted.view()));
  T.Current = HF->Headers[Slot];
  T.CurrentSlot = Slot;
  return true;
}

bool InspectPhase(THarTest& T) {
  return OpenHarFile(T.InFile, T.InputName, T.Out, T.ErrMsg) && InspectHeaders(T);
}

bool InspectHeaders(THarTest& T) {
  if (!LocateHeader(T, T.InFile, "CSTL") || !ReportMatrix(T)) return false;
  if (!LocateHeader(T, T.InFile, "ASEC")) return false;
  ReportStrings(T);
  return LocateHeader(T, T.InFile, "1MAR") && ReportTotal(T);
}

bool BuildPhase(THarTest& T) {
  if (!NewHarFile(T.OutFile, DriverProgName, DriverDateText(), false, false, T.ErrMsg)) return false;
  if (!BuildStrings(T)) return false;
  if (!LocateHeader(T, T.InFile, "ASEC") || !CloneHeader(T.Current, T.Building, T.ErrMsg) ||
      !AddHeaderNil(T.OutFile, T.Building, T.ErrMsg))
    return false;
  if (!LocateHeader(T, T.InFile, "P018") || !MoveHeader(T)) return false;
  T.Current = nullptr;  // the record now belongs to the output file object
  if (!BuildIntegers(T) || !BuildRandom(T) || !BuildLabelled(T) || !BuildEmpty(T)) return false;
  if (!CompleteHarFile(T.OutFile, false, T.ErrMsg)) return false;
  if (!WriteHarFile("Output.har", DriverProgName, DriverDateText(), T.OutFile, T.ErrMsg)) return false;
  WriteConsoleLine(T.Out, "Created file: Output.har");
  if (!WriteHarFile("copy.har", DriverProgName, DriverDateText(), T.InFile, T.ErrMsg)) return false;
  WriteConsoleLine(T.Out, "Created file: Copy.har");
  return FreeHarData(T.InFile, T.ErrMsg) && FreeHarData(T.OutFile, T.ErrMsg);
}

void ReleaseHarTest(THarTest& T) {
  T.Current = nullptr;
  FreeHead(T.Building, ScratchErrMsg);
  FreeHarData(T.InFile, ScratchErrMsg);
  FreeHarData(T.OutFile, ScratchErrMsg);
}

THarTest::~THarTest() { ReleaseHarTest(*this); }

namespace {
// Stops the library modules however the run ends, an exception included.
struct TModuleScope {
  TModuleScope() { StartModules(); }
  ~TModuleScope() { StopModules(); }
  TModuleScope(const TModuleScope&) = delete;
  TModuleScope& operator=(const TModuleScope&) = delete;
};
}  // namespace

int RunHarTest(std::ostream& Out) {
  TModuleScope Modules;
  THarTest T(Out);
  if (InspectPhase(T) && BuildPhase(T)) {
    WriteConsoleLine(Out, "Finished OK");
  } else {
    WriteConsoleLine(Out, "Error: " + T.ErrMsg);
    // The file objects still held are released here, so that a failed run
    // leaves nothing behind (T's destructor would do it as well).
    ReleaseHarTest(T);
  }
  // Everything written so far reaches the console before the pause or the
  // end of the run.
  FlushConsole(Out);
  WaitForReturn();
  return 0;
}

}  // namespace korvast::har
