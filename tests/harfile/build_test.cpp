// Building headers in memory: unlabelled real arrays, coefficient and set
// names, copies of headers, adding headers, ordering the header table.
#include "harfile/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "harfile/history.h"
#include "harfile/strings.h"
#include "harfile/matrices.h"
#include "support/fixtures.h"

using namespace korvast::har;

namespace {

using testutil::HeaderDims;
using testutil::MakePStrVec;

const TInt7 Ones{0, 1, 1, 1, 1, 1, 1, 1};

class BuildTest : public testutil::LibraryTest<testutil::Modules::All> {
 protected:
  void TearDown() override {
    for (THeadRec*& h : heads) FreeHead(h, ScratchErrMsg);
    FreeHarData(HF, ScratchErrMsg);
    LibraryTest::TearDown();
  }
  // A header the test owns until the end (released in TearDown).
  THeadRec*& Own() {
    heads.push_back(nullptr);
    return heads.back();
  }
  THeadRec* MakeRE(std::string_view name, const TInt7& dims, std::int32_t ndim) {
    THeadRec*& h = Own();
    EXPECT_TRUE(CreateUnLabelledRE(h, name, "desc", ndim, dims, true, err)) << err;
    return h;
  }
  std::deque<THeadRec*> heads;  // references to its entries stay valid as it grows
  THarFile* HF = nullptr;
  std::string err;
};

// ---- CreateUnLabelledRE --------------------------------------------------------

TEST_F(BuildTest, CreateUnLabelledREChecksItsArguments) {
  struct Case {
    std::int32_t ndim;
    TInt7 dims;
    std::string msg;  // "" = success
  } cases[] = {
      {0, Ones, ""},
      {2, HeaderDims({3, 4}), ""},
      {2, HeaderDims({4, 0}), ""},  // an empty array is accepted
      {7, {0, 2, 1, 1, 1, 1, 1, 1}, ""},
      {2, {0, 1, 1, 1, 1, 2, 4, 3}, "unused dims should=1 [CreateUnLabelledRE]"},
      {8, Ones, "NDim>7 [CreateUnLabelledRE]"},
      {-1, Ones, "NDim<0 [CreateUnLabelledRE]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ndim);
    THeadRec*& h = Own();
    err.clear();
    const bool ok = CreateUnLabelledRE(h, "rn20", "matrix of random numbers", c.ndim, c.dims, true, err);
    EXPECT_EQ(ok, c.msg.empty());
    EXPECT_EQ(err, c.msg);
    if (!ok) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    EXPECT_EQ(h->HeadName, "rn20");  // not normalised until completed
    EXPECT_EQ(h->HeadType, "RE");
    EXPECT_EQ(h->Storage, "FULL");
    EXPECT_EQ(h->OrigNDim, c.ndim);
    for (std::size_t s = 1; s <= 7; ++s) EXPECT_EQ(h->OrigDims[s], c.dims[s]);
    EXPECT_EQ(h->OrgRE.acdim, c.ndim);
    EXPECT_TRUE(h->OrgRE.acdmkn);
    EXPECT_FALSE(h->OrgRE.stknow);
    EXPECT_EQ(h->OrgRE.RDelst[1], 'u');
    const std::int64_t n = Mat7ElmCount(h->OrigDims);
    const float* v = Mat7Data(h->HeadMat);
    if (n > 0) {
      ASSERT_NE(v, nullptr);
      EXPECT_TRUE(std::all_of(v, v + n, [](float x) { return x == 0.0f; }));
    }
  }
}

TEST_F(BuildTest, CreateUnLabelledREEdges) {
  // A header already in the target is refused and left alone.
  THeadRec* h = MakeRE("A", Ones, 0);
  THeadRec* before = h;
  EXPECT_FALSE(CreateUnLabelledRE(heads.back(), "B", "d", 0, Ones, true, err));
  EXPECT_EQ(err, "Expected Nil Pointer [CreateUnLabelledRE]");
  EXPECT_EQ(heads.back(), before);

  // Texts are cut to their capacities; without the array nothing is allocated.
  THeadRec*& g = Own();
  ASSERT_TRUE(CreateUnLabelledRE(g, "LONGNAME", std::string(80, 'd'), 1, HeaderDims({5}), false, err));
  EXPECT_EQ(g->HeadName, "LONG");
  EXPECT_EQ(g->HeadDesc.size(), 70u);
  EXPECT_EQ(g->HeadMat.Root, nullptr);

  // An array over the limit fails in the allocation; the record stays with the caller.
  THeadRec*& big = Own();
  EXPECT_FALSE(CreateUnLabelledRE(big, "BIG", "d", 2, HeaderDims({16384, 16384}), true, err));
  EXPECT_EQ(err,
            "Array size (16384*16384*1*1*1*1*1) too large: max is 268435455 elements [AllocMat7] [CreateUnLabelledRE]");
  EXPECT_NE(big, nullptr);
}

// ---- coefficient and set names ---------------------------------------------------

TEST_F(BuildTest, SetCoeffNameAndSetDimSet) {
  THeadRec* h = MakeRE("IM4D", HeaderDims({3, 4, 5, 100}), 4);
  SetCoeffName(h, "NewCoeffNameTooLong");
  EXPECT_EQ(h->OrgRE.CoeffName, "NewCoeffName");
  SetDimSet(h, 1, "SET3", MakePStrVec({"Wendlebar", "Kortes", "Ashmarken"}));
  SetDimSet(h, 2, "SET4", MakePStrVec({"Tolm", "Vesk", "Harnet", "Dusko"}));
  SetDimSet(h, 3, "SET5", MakePStrVec({"Pim", "Lurca", "Tansy", "Corbel", "Wexle"}));
  SetDimSet(h, 4, "TheFanClub", nullptr);
  EXPECT_EQ(h->OrgRE.RDelst[1], 'k');
  EXPECT_EQ(h->OrgRE.RDelst[4], 'u');
  EXPECT_EQ(h->OrgRE.StName[4], "TheFanClub");
  EXPECT_EQ(h->SetNames[7], "SET3");
  EXPECT_EQ(h->SetNames[4], "TheFanClub");
  EXPECT_EQ(PStrVecAt(h->SetElements[6], 4), "Dusko");
  EXPECT_FALSE(h->OrgRE.stknow);

  // Adding completes the header from the sets given.
  ASSERT_TRUE(NewHarFile(HF, "p", "d", false, false, err));
  ASSERT_TRUE(AddHeaderNil(HF, heads.back(), err)) << err;
  EXPECT_EQ(h->DimText, "SET3*SET4*SET5*TheFanClub");
  EXPECT_EQ(h->DimTextShort, "3*4*5*100");
  EXPECT_EQ(h->NElements, 6000);
}

TEST_F(BuildTest, SetDimSetKeepsAnElementKindAndOwnsWhatItIsGiven) {
  THeadRec* h = MakeRE("A", HeaderDims({3, 3}), 2);
  h->OrgRE.RDelst[2] = 'e';
  SetDimSet(h, 2, "ONE", MakePStrVec({"x"}));
  EXPECT_EQ(h->OrgRE.RDelst[2], 'e');
  EXPECT_EQ(h->SetNames[6], "ONE");
  // Giving a dimension a new vector releases the one it held (the leak check
  // of TearDown fails otherwise); one still used by another dimension stays.
  TPStrVec shared = MakePStrVec({"a", "b", "c"});
  SetDimSet(h, 1, "S", shared);
  SetDimSet(h, 2, "S", shared);  // releases "x"; both dimensions share one vector now
  SetDimSet(h, 1, "T", MakePStrVec({"d", "e", "f"}));
  EXPECT_EQ(PStrVecAt(h->SetElements[6], 2), "b");
  // A vector for a dimension outside 1..7 or for no header is released, not lost.
  SetDimSet(h, 0, "X", MakePStrVec({"z"}));
  SetDimSet(h, 8, "X", MakePStrVec({"z"}));
  SetDimSet(nullptr, 1, "X", MakePStrVec({"z"}));
  EXPECT_EQ(h->SetNames[7], "T");
}

// ---- CloneHeader ---------------------------------------------------------------

TEST_F(BuildTest, CloneOfALabelledArrayIsIndependent) {
  THeadRec*& src = Own();
  ASSERT_TRUE(CreateUnLabelledRE(src, "LABL", "labelled", 2, HeaderDims({3, 3}), true, err));
  TPStrVec v = MakePStrVec({"a", "b", "c"});
  SetDimSet(src, 1, "COM", v);
  src->SetElements[6] = v;  // one set labelling two dimensions
  src->SetNames[6] = "COM";
  float* data = Mat7Data(src->HeadMat);
  for (int i = 0; i < 9; ++i) data[i] = static_cast<float>(i + 1);
  src->HeadMat.NBadReals = 2;

  THeadRec*& dst = Own();
  ASSERT_TRUE(CloneHeader(src, dst, err)) << err;
  EXPECT_NE(dst->SetElements[7], dst->SetElements[6]);
  EXPECT_NE(dst->SetElements[7], src->SetElements[7]);
  EXPECT_NE(dst->HeadMat.Root, src->HeadMat.Root);
  EXPECT_EQ(dst->HeadMat.NBadReals, 2);
  EXPECT_EQ(dst->OrgRE.StName[1], "COM");
  FreeHead(src, err);
  for (std::size_t s : {6u, 7u}) EXPECT_EQ(PStrVecAt(dst->SetElements[s], 3), "c");
  EXPECT_EQ(Mat7Data(dst->HeadMat)[8], 9.0f);
}

TEST_F(BuildTest, CloneOfStringsAndIntegers) {
  THeadRec*& s = Own();
  TPStrVec v = MakePStrVec({"one", "two"});
  ASSERT_TRUE(Create1C(s, "STR", "strings", v, 2, 12, err));
  THeadRec*& sc = Own();
  ASSERT_TRUE(CloneHeader(s, sc, err)) << err;
  SetPStr(sc->HeadStrings[1], "changed", err);
  EXPECT_EQ(PStrVecAt(s->HeadStrings, 1), "one");
  EXPECT_EQ(PStrVecAt(sc->HeadStrings, 2), "two");
  EXPECT_EQ(sc->LenString, 12);

  THeadRec*& m = Own();
  ASSERT_TRUE(Create2I(m, "M6", "ints", 5, 2, err));
  m->HeadIntArr[5][2] = 52;
  THeadRec*& mc = Own();
  ASSERT_TRUE(CloneHeader(m, mc, err)) << err;
  mc->HeadIntArr[5][2] = 0;
  EXPECT_EQ(m->HeadIntArr[5][2], 52);
  EXPECT_EQ(mc->NRows, 5);
}

TEST_F(BuildTest, CloneOfEmptyArrays) {
  // File dimension 7 of size 0: the tree has no root. File dimension 1 of
  // size 0: the tree has no leaves. No array allocated at all.
  struct Case {
    TInt7 dims;
    std::int32_t ndim;
    bool alloc;
  } cases[] = {{{0, 0, 1, 1, 1, 1, 2, 2}, 7, true}, {HeaderDims({0, 4}), 2, true}, {HeaderDims({3, 4}), 2, false}};
  for (const auto& c : cases) {
    THeadRec*& src = Own();
    ASSERT_TRUE(CreateUnLabelledRE(src, "ODD1", "empty", c.ndim, c.dims, c.alloc, err)) << err;
    THeadRec*& dst = Own();
    ASSERT_TRUE(CloneHeader(src, dst, err)) << err;
    EXPECT_EQ(dst->HeadMat.Dims, src->HeadMat.Dims);
    EXPECT_EQ(dst->HeadMat.Root == nullptr, src->HeadMat.Root == nullptr);
  }
}

TEST_F(BuildTest, CloneFailuresLeaveTheSourceAndReleaseThePartialCopy) {
  // Refused destination: untouched.
  THeadRec* src = MakeRE("SRC", HeaderDims({2}), 1);
  THeadRec* taken = MakeRE("TKN", Ones, 0);
  THeadRec* before = taken;
  EXPECT_FALSE(CloneHeader(src, taken, err));
  EXPECT_EQ(err, "Expected Nil Pointer [CloneHeader]");
  EXPECT_EQ(taken, before);

  // A type that a completed header never has.
  src->HeadType = "RL";
  THeadRec* dst = nullptr;
  EXPECT_FALSE(CloneHeader(src, dst, err));
  EXPECT_EQ(err, "Unrecognized Header Type \"RL\" [CloneHeader]");
  EXPECT_EQ(dst, nullptr);
  src->HeadType = "RE";

  // The array copy fails after the element names were copied: only the
  // clone's copies are released and the source keeps everything it owns.
  SetDimSet(src, 1, "S", MakePStrVec({"p", "q"}));
  const TInt7 saved = src->HeadMat.Dims;
  src->HeadMat.Dims[1] = MaxPtr + 1;
  EXPECT_FALSE(CloneHeader(src, dst, err));
  EXPECT_EQ(err, "Dimension too large(67108863), max is 67108862 [AllocMat7] [copymat7] [CloneHeader]");
  EXPECT_EQ(dst, nullptr);
  src->HeadMat.Dims = saved;
  EXPECT_EQ(PStrVecAt(src->SetElements[7], 2), "q");

  // A vector with fewer slots than its dimension is copied as it is.
  SetDimSet(src, 1, "S", MakePStrVec({"only"}));
  ASSERT_TRUE(CloneHeader(src, dst, err)) << err;
  EXPECT_EQ(PStrVecHigh(dst->SetElements[7]), 1);
  FreeHead(dst, err);

  EXPECT_FALSE(CloneHeader(nullptr, dst, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [CloneHeader]");
}

// ---- AddHeaderNil ----------------------------------------------------------------

TEST_F(BuildTest, AddHeaderNilCompletesAndHandsOver) {
  ASSERT_TRUE(NewHarFile(HF, "p", "d", false, false, err));
  THeadRec*& h = Own();
  ASSERT_TRUE(CreateUnLabelledRE(h, "ab", "", 2, HeaderDims({3, 4}), true, err));
  h->HeadType = "RL";
  THeadRec* rec = h;
  ASSERT_TRUE(AddHeaderNil(HF, h, err)) << err;
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(HF->NHeaders, 1);
  EXPECT_EQ(HF->Headers[1], rec);
  EXPECT_EQ(rec->HeadName, "AB  ");
  EXPECT_EQ(rec->HeadType, "RE");
  EXPECT_EQ(rec->DimText, "3*4");

  THeadRec* none = nullptr;
  EXPECT_FALSE(AddHeaderNil(HF, none, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [AddHeaderNil]");
  THeadRec* g = MakeRE("G", Ones, 0);
  EXPECT_FALSE(AddHeaderNil(nullptr, g, err));
  EXPECT_EQ(err, "Unexpected Nil Pointer [AddHeaderNil]");
  EXPECT_NE(g, nullptr);
}

TEST_F(BuildTest, AddHeaderNilRefusesThe8001stHeader) {
  ASSERT_TRUE(NewHarFile(HF, "p", "d", false, false, err));
  for (std::int32_t i = 0; i < MaxHeaders; ++i) {
    THeadRec* h = nullptr;
    ASSERT_TRUE(CreateUnLabelledRE(h, "H", "d", 0, Ones, false, err));
    ASSERT_TRUE(AddHeaderNil(HF, h, err)) << i << err;
  }
  THeadRec*& last = Own();
  ASSERT_TRUE(CreateUnLabelledRE(last, "LAST", "d", 0, Ones, false, err));
  EXPECT_FALSE(AddHeaderNil(HF, last, err));
  EXPECT_EQ(err, "Too many headers: max is 8000 [AddHeaderNil]");
  EXPECT_NE(last, nullptr);  // still the caller's
  EXPECT_EQ(HF->NHeaders, MaxHeaders);
}

// ---- ordering ----------------------------------------------------------------------

class OrderTest : public BuildTest {
 protected:
  void Table(const std::vector<std::string>& names) {
    FreeHarData(HF, err);
    ASSERT_TRUE(NewHarFile(HF, "p", "d", false, false, err));
    for (const auto& n : names) {
      THeadRec* h = nullptr;
      ASSERT_TRUE(NewHeadRec(h, err));
      h->HeadName = n;
      HF->Headers[static_cast<std::size_t>(++HF->NHeaders)] = h;
    }
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> v;
    for (std::int32_t i = 1; i <= HF->NHeaders; ++i) v.push_back(HF->Headers[static_cast<std::size_t>(i)]->HeadName.str());
    return v;
  }
};

TEST_F(OrderTest, MoveXXToFront) {
  using V = std::vector<std::string>;
  const std::pair<V, V> cases[] = {
      {{"A", "XXB", "C", "XXD"}, {"XXD", "XXB", "A", "C"}},
      {{"A", "XXB", "XXC"}, {"XXC", "XXB", "A"}},
      {{"XXA", "B", "XXC", "D", "XXE"}, {"XXA", "XXE", "XXC", "B", "D"}},
      {{"XXA", "XXB"}, {"XXA", "XXB"}},
      {{"B", "A"}, {"B", "A"}},
      {{"xxa", "Xb", "XX"}, {"XX", "xxa", "Xb"}},  // stored names, compared as stored
      {{}, {}},
  };
  for (const auto& [in, out] : cases) {
    Table(in);
    MoveXXToFront(HF);
    EXPECT_EQ(Order(), out);
  }
  MoveXXToFront(nullptr);
}

TEST_F(OrderTest, SortHeaders) {
  using V = std::vector<std::string>;
  const std::pair<V, V> cases[] = {
      {{"B", "XXA", "A"}, {"XXA", "A", "B"}},
      {{"XXB", "XXA"}, {"XXA", "XXB"}},  // all "XX": the whole table is sorted
      {{"AB", "A", "B", "\xC1", "Z"}, {"A", "AB", "B", "Z", "\xC1"}},  // bytes, a prefix first
      {{}, {}},
  };
  for (const auto& [in, out] : cases) {
    Table(in);
    ASSERT_TRUE(sortheaders(HF, err));
    EXPECT_EQ(Order(), out);
  }
  // A larger table against the standard sort, with repeated names.
  std::mt19937 rng(7);
  V names;
  for (int i = 0; i < 500; ++i) names.push_back(std::string(1, static_cast<char>('A' + rng() % 23)) +
                                                std::string(1, static_cast<char>('A' + rng() % 26)));
  for (int i = 0; i < 20; ++i) names.push_back("XX" + std::to_string(i));
  Table(names);
  ASSERT_TRUE(sortheaders(HF, err));
  V got = Order();
  V ordinary(got.begin() + 20, got.end());
  EXPECT_TRUE(std::is_sorted(ordinary.begin(), ordinary.end()));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)].substr(0, 2), "XX");
  std::sort(got.begin(), got.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(got, names);

  err = "old";
  EXPECT_FALSE(sortheaders(nullptr, err));
  EXPECT_EQ(err, "Error in [sortheaders]");
}

}  // namespace
