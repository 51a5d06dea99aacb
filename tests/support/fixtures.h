// Test frames shared by the unit tests: starting and stopping the library's
// modules, the check that a test leaves no memory held, files of records
// written through the library, and small values of the header model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harfile/harfile.h"
#include "memory/memory.h"
#include "recfile/recfile.h"
#include "support/testutil.h"  // also gives every test program its scratch settings

using namespace korvast::har;

namespace testutil {

// The modules a test needs: none, the memory module alone, memory and
// records (with the RecordBuffer), or all of them through StartModules.
// Each includes the ones before it.
enum class Modules { None, Memory, Records, All };
void StartTestModules(Modules M);
void StopTestModules(Modules M);

// Starts the modules once before the first test of the program and stops
// them after the last. Register it in a test file with
//   const auto* const kModules = ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(M));
class ModulesEnvironment : public ::testing::Environment {
 public:
  explicit ModulesEnvironment(Modules M) : modules_(M) {}
  void SetUp() override { StartTestModules(modules_); }
  void TearDown() override { StopTestModules(modules_); }

 private:
  Modules modules_;
};

// A test that starts the modules M, and must leave the count of allocated
// bytes where it found it once they are started. A derived TearDown releases
// what the test holds, then calls LibraryTest::TearDown().
template <Modules M>
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestModules(M);
    baseline = BytesAllocated;
  }
  void TearDown() override {
    EXPECT_EQ(BytesAllocated, baseline) << "memory still held at the end of the test";
    StopTestModules(M);
  }
  std::int64_t baseline = 0;
};

// Creates the record file Path, lets Body write into it and closes it,
// checking every step.
void MakeFile(const std::string& Path, TFileFlavour Flavour, const std::function<void(TLaheyFile&)>& Body);

// Reads the next header record of F into a new header; nullptr when no
// header is found.
THeadRec* ReadNextHeader(TLaheyFile& F, TFileFlavour Flavour);
// Opens the file Path (its flavour into Flavour) and reads its first header.
THeadRec* OpenAndReadHeader(const std::string& Path, TLaheyFile& F, TFileFlavour& Flavour);

// A string vector holding S, and the strings of a vector: its first N or all
// of its slots.
TPStrVec MakePStrVec(const std::vector<std::string>& S);
std::vector<std::string> PStrVecStrings(TPStrVec V, std::int32_t N);
std::vector<std::string> PStrVecStrings(TPStrVec V);

// Sizes in header order from sizes in file order (dimension 1 first); the
// dimensions not given are 1.
TInt7 HeaderDims(const std::vector<std::int32_t>& FileOrder);

}  // namespace testutil
