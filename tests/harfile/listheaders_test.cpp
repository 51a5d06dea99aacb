// Lists every header of the interoperability files in tests/data with
// GetHeaderRecord and compares what was read with the summaries beside them.
//
// A summary shows each header as stored in the file. Where the reading rules
// change what a file holds, the expectation is its summary with each change
// spelled out below (Changes); "RL" reads as "RE" with the labels of an
// unlabelled array.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harfile/headerrec.h"
#include "harfile/setlabels.h"
#include "harfile/strings.h"
#include "recfile/recbuf.h"
#include "support/fixtures.h"
#include "support/testutil.h"

using namespace korvast::har;

namespace {

// Built during static initialization, so the environment is registered before RUN_ALL_TESTS
// starts. GoogleTest owns the object and deletes it; the variable serves just to make the call
// happen.
const auto* const kModules =
    ::testing::AddGlobalTestEnvironment(new testutil::ModulesEnvironment(testutil::Modules::Records));

// One dimension of an L line, written set:kind:elno. "REG:e:2" gives Set "REG", Kind 'e' and Elno
// 2.
struct DimLabel {
  std::string Set;
  char Kind;
  std::int32_t Elno;
};

// D depends on the type: string count and length for "1C", rows and columns for "2I" and "2R", and
// the seven sizes in file order for real arrays. The label fields count only when HasL is set.
struct SummaryHeader {
  std::string Name, Type, Storage, Desc;
  std::vector<std::int32_t> D;
  std::vector<std::string> Strings;  // S lines
  bool HasL = false;
  std::string Coeff;
  bool stknow = false;
  std::int32_t acdim = 0;
  std::vector<DimLabel> Dims;
  // From the E lines: a dimension number, counted from 1, and the element names of that dimension.
  std::vector<std::pair<int, std::vector<std::string>>> E;
};

struct Summary {
  int Flavour = -1;
  std::vector<SummaryHeader> Headers;
};

// Keeps empty fields, which unnamed dimensions need: ":u:0" splits at ':' into "", "u" and "0". An
// empty string gives one empty field, so at(0) works on any result.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

// What reading a fixture changes against its summary: each pair is a text of
// the summary and what a header reads as in its place.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>> Changes = {
    {"layouts-lahey.har",
     {
         {"L costs 1 2 COM:k:0 REG:n:0", "L costs 1 2 COM:k:0 REG:u:0"},  // kind 'n' reads as 'u'
         // a name of "Unk" and the size of a 'u' dimension reads as no name
         {"COM:k:0 Unk2:u:0", "COM:k:0 :u:0"},
         // characters outside the name set go; "Unk4" of a size-4 'n' dimension
         {"L P18 1 3 com-5:k:0 REG:e:2 Unk4:n:0", "L P18 1 3 com5:k:0 REG:e:2 :u:0"},
         {"T Param\t18 (a tab", "T Param 18 (a tab"},  // a tab in a description becomes a blank
         {"H xxab 1C FULL", "H XXAB 1C FULL"},           // names are upper-cased
     }},
    {"fortran-written.har", {{"L COEFA 1 3 COM:k:0 REG:k:0 Unk2:u:0", "L COEFA 1 3 COM:k:0 REG:k:0 :u:0"}}},
};

// Edits the whole text by Changes first and parses it line by line afterwards, so the parser sees
// only the expected reading. D, T, S, L and E lines belong to the latest H line and must follow
// one, since back() needs a header in the list.
Summary ReadSummary(const std::string& Path, const std::string& Name) {
  Summary S;
  std::ifstream in(Path);
  EXPECT_TRUE(in) << Path;
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  if (const auto c = Changes.find(Name); c != Changes.end())
    for (const auto& [from, to] : c->second) {
      // Only the first match is replaced, and each change works on the result of those before it.
      // A text that is not found fails the test, so an entry that no longer fits its summary is
      // noticed.
      const std::size_t at = all.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) all.replace(at, from.size(), to);
    }
  std::istringstream lines(all);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const std::string rest = line.size() > 2 ? line.substr(2) : "";
    const auto f = Split(rest, ' ');
    switch (line[0]) {
      case 'f':
        S.Flavour = std::stoi(line.substr(8));
        break;
      case 'H': {
        SummaryHeader h;
        h.Name = f.at(0);
        // The summary writes a blank in a name as '_', as the line is split at blanks.
        std::replace(h.Name.begin(), h.Name.end(), '_', ' ');
        h.Type = f.at(1);
        h.Storage = f.at(2);
        S.Headers.push_back(h);
        break;
      }
      case 'D':
        for (const auto& v : f) S.Headers.back().D.push_back(std::stoi(v));
        break;
      case 'T':
        S.Headers.back().Desc = rest;
        break;
      case 'S': {
        // The string runs from the first bar to the last, so it may hold bars and outer blanks
        // itself: "1 |a|b|" has them at 2 and 6 and yields the three characters "a|b".
        const auto a = rest.find('|'), b = rest.rfind('|');
        S.Headers.back().Strings.push_back(rest.substr(a + 1, b - a - 1));
        break;
      }
      case 'L': {
        auto& h = S.Headers.back();
        h.HasL = true;
        h.Coeff = f.at(0);
        h.stknow = f.at(1) == "1";
        h.acdim = std::stoi(f.at(2));
        // Fields 0 to 2 are the coefficient name, stknow and acdim; the dimensions start at field
        // 3.
        for (std::size_t i = 3; i < f.size(); ++i) {
          const auto p = Split(f[i], ':');
          EXPECT_EQ(p.size(), 3u) << line;
          h.Dims.push_back({p.at(0), p.at(1).at(0), std::stoi(p.at(2))});
        }
        break;
      }
      case 'E':
        S.Headers.back().E.push_back({std::stoi(f.at(0)), Split(f.at(1), ',')});
        break;
      default:  // I, R, B: the data, not read here
        break;
    }
  }
  return S;
}

// F must still stand just behind the record of H, because the strings of a "1C" header are read
// from there. H stays with the caller, who frees it even when an ASSERT here returns early.
void CheckHeader(const SummaryHeader& W, THeadRec& H, TLaheyFile& F, TFileFlavour Flavour) {
  const bool Real = W.Type == "RL" || W.Type == "RE";
  EXPECT_EQ(H.HeadName.str(), W.Name);
  EXPECT_EQ(H.HeadType.str(), W.Type == "RL" ? "RE" : W.Type);
  EXPECT_EQ(H.Storage.str(), W.Storage);

  std::vector<std::int32_t> d;
  if (W.Type == "1C") d = {H.NStrings, H.LenString};
  if (W.Type == "2I" || W.Type == "2R") d = {H.NRows, H.NCols};
  // OrigDims runs backwards: file dimension k is in slot 8 - k, so dimension 1 is in slot 7 and
  // dimension 7 in slot 1.
  if (Real)
    for (int k = 1; k <= 7; ++k) d.push_back(H.OrigDims[8 - k]);
  EXPECT_EQ(d, W.D);

  EXPECT_EQ(H.HeadDesc.str(), W.Desc);

  if (W.Type == "1C") {
    std::string err;
    ASSERT_TRUE(Get1CData(F, &H, Flavour, err)) << err;
    EXPECT_EQ(testutil::PStrVecStrings(H.HeadStrings, H.NStrings), W.Strings);
  }

  const TOrgREData& R = H.OrgRE;
  // An array stored without labels has all seven kinds 'u', whatever its number of dimensions.
  if (W.Type == "RL") {
    EXPECT_EQ(R.acdim, H.OrigNDim);
    EXPECT_FALSE(R.stknow);
    for (int i = 1; i <= 7; ++i) EXPECT_EQ(R.RDelst[i], 'u');
  }
  if (W.HasL) {
    EXPECT_EQ(R.CoeffName.str(), W.Coeff);
    EXPECT_EQ(R.stknow, W.stknow);
    EXPECT_EQ(R.acdim, W.acdim);
    EXPECT_EQ(H.OrigNDim, W.acdim);
    // Has to stop the check on a mismatch, as the loop indexes W.Dims up to acdim.
    ASSERT_EQ(static_cast<std::int32_t>(W.Dims.size()), W.acdim);
    std::int32_t NE = 0;
    for (std::int32_t i = 1; i <= W.acdim; ++i) {
      SCOPED_TRACE("dimension " + std::to_string(i));
      const DimLabel& L = W.Dims[static_cast<std::size_t>(i - 1)];
      const char kind = L.Kind;
      const std::string& set = L.Set;
      EXPECT_EQ(R.StName[i].str(), set);
      EXPECT_EQ(R.RDelst[i], kind);
      EXPECT_EQ(R.elno[i], L.Elno);
      // eltnam is packed by the count of 'e' dimensions, not by dimension number. With kinds k, e,
      // u, dimension 2 is the first 'e': its name is eltnam[1], and slot 6 of SetNames holds that
      // element name instead of the set name.
      if (kind == 'e') {
        ++NE;
        EXPECT_EQ(H.SetNames[8 - i].str(), R.eltnam[NE].str());
        EXPECT_EQ(PStrVecHigh(H.SetElements[8 - i]), 1);
        EXPECT_EQ(PStrVecAt(H.SetElements[8 - i], 1), R.eltnam[NE].str());
      } else {
        EXPECT_EQ(H.SetNames[8 - i].str(), set);
      }
      // Element names: exactly the dimensions that have an E line.
      const auto e = std::find_if(W.E.begin(), W.E.end(), [&](const auto& x) { return x.first == i; });
      // An 'e' dimension has a one-name list, as checked above, so its summary needs an E line
      // too.
      if (e == W.E.end()) {
        EXPECT_EQ(H.SetElements[8 - i], nullptr);
      } else {
        EXPECT_EQ(testutil::PStrVecStrings(H.SetElements[8 - i]), e->second);
      }
    }
    EXPECT_EQ(R.NEltrd, NE);
  }
}

// Sorted because directory_iterator gives no fixed order.
std::vector<std::string> FixtureFiles() {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(HAR_TEST_DATA_DIR))
    if (e.path().extension() == ".har") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ListHeaders, EveryFixtureMatchesItsSummary) {
  const auto files = FixtureFiles();
  // Keeps the test from passing on an empty or incomplete data directory.
  ASSERT_GE(files.size(), 4u);
  int compared = 0;
  for (const auto& name : files) {
    SCOPED_TRACE(name);
    const std::string path = testutil::DataFile(name);
    const std::string summaryPath = path.substr(0, path.size() - 4) + ".summary";
    // A fixture without a summary is still read to its end and must give no error and no bad data.
    const bool HasSummary = std::filesystem::exists(summaryPath);
    Summary S;
    if (HasSummary) S = ReadSummary(summaryPath, name);

    TLaheyFile F;
    TFileFlavour Flavour = 9;
    std::string err;
    ASSERT_TRUE(OpenLaheyFile(F, path, Flavour, err)) << err;
    if (HasSummary) {
      EXPECT_EQ(Flavour, S.Flavour);
    }

    std::size_t n = 0;
    for (;;) {
      THeadRec* H = nullptr;
      ASSERT_TRUE(NewHeadRec(H, err));
      // BadSeen starts true, so the check below passes only if GetHeaderRecord clears it.
      bool Found = false, BadSeen = true;
      const bool ok = GetHeaderRecord(F, Found, BadSeen, Flavour, false, err, H);
      EXPECT_TRUE(ok) << err;
      EXPECT_FALSE(BadSeen);
      if (ok && Found && HasSummary) {
        SCOPED_TRACE(H->HeadName.str());
        if (n < S.Headers.size())
          CheckHeader(S.Headers[n], *H, F, Flavour);
        else
          ADD_FAILURE() << "header beyond the summary";
      }
      std::string e2;
      FreeHead(H, e2);
      // The end of the file is ok without Found. The record made for that last round is already
      // freed, and n counts only headers that were found.
      if (!ok || !Found) break;
      ++n;
    }
    EXPECT_GT(n, 0u);
    if (HasSummary) {
      // Catches a file with fewer headers than its summary; surplus ones failed in the loop.
      EXPECT_EQ(n, S.Headers.size());
      ++compared;
    }
  }
  EXPECT_GE(compared, 4);
}

}  // namespace
