// har edit: keeping, dropping, renaming and merging headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// Runs har edit on small files and reads the results back with File::read, so the checks see what
// reached the disk. The runs build on one another: kept.har, written by the first edit here, is
// the file merged later, so their order matters. The later tests look at what an edit carries over
// besides the values, namely each header's storage and the file's history. A refused run gives
// status 2.
TEST_F(HarCli, EditKeepsDropsRenamesAndMerges) {
  const auto names = [&](const std::string& file) {
    std::vector<std::string> out;
    for (const Header& h : File::read(work.file(file))) out.push_back(h.name());
    return out;
  };
  // The lower-case nams picks out NAMS, so --keep matches names whatever their case.
  RunResult r = Run({"edit", "small.har", "kept.har", "--keep", "PRIC,nams"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names("kept.har"), (std::vector<std::string>{"PRIC", "NAMS"}));
  r = Run({"edit", "small.har", "dropped.har", "--drop", "CNTS", "--rename", "SCAL=ONE"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names("dropped.har"), (std::vector<std::string>{"PRIC", "NAMS", "ONE"}));
  EXPECT_EQ(File::read(work.file("dropped.har"))["ONE"].reals()[0], 7.5f);
  // Merging a file with the same names: refused, then settled by renames.
  r = Run({"edit", "small.har", "merged.har", "--merge", "kept.har"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("\"PRIC\" would appear twice"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work.file("merged.har")));
  // The renames fall on the headers coming from kept.har, not on those of small.har: the list
  // below has the four original names first, then PRC2 and NAM2.
  r = Run({"edit", "small.har", "merged.har", "--merge", "kept.har", "--rename", "PRIC=PRC2", "--rename",
           "NAMS=NAM2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names("merged.har"), (std::vector<std::string>{"PRIC", "CNTS", "NAMS", "SCAL", "PRC2", "NAM2"}));
  const File merged = File::read(work.file("merged.har"));
  EXPECT_EQ(merged["PRC2"].dims(), merged["PRIC"].dims());
  // Indices count from 0 and the first dimension runs fastest, so in a 2 by 3 array (1, 1) is
  // value 1 + 1*2 = 3 of the list.
  EXPECT_EQ(merged["PRC2"].at({std::size_t{1}, std::size_t{1}}), 3.4028235e38f);
  // Two requests that cannot be met: a header the file does not hold, and a rename without its new
  // name.
  EXPECT_EQ(Run({"edit", "small.har", "x.har", "--drop", "NONE"}).status, 2);
  EXPECT_EQ(Run({"edit", "small.har", "x.har", "--rename", "PRIC"}).status, 2);
  EXPECT_FALSE(std::filesystem::exists(work.file("x.har")));
}

// Each header keeps its storage through edit unless --storage says
// otherwise: a sparse header stays sparse (also renamed), a full one full
// however many zeros it holds.
TEST_F(HarCli, EditKeepsEachHeadersStorage) {
  std::vector<float> zeros(400, 0.0f);
  zeros[7] = 1.5f;
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("mixed.har"), o);
    // Both headers get the same values, so a difference in storage after the edit can come only
    // from the storage each had before, not from its contents.
    w.add(Header::reals("SPRS", "", {20, 20}, zeros), Storage::sparse);
    w.add(Header::reals("FULL", "", {20, 20}, zeros), Storage::full);
    w.add(Header::reals("DROP", "", {1}, std::vector<float>{1}));
    w.commit();
  }
  const auto storages = [&](const std::string& file) {
    std::vector<std::string> out;
    for (const Header& h : File::read(work.file(file))) out.push_back(h.name() + " " + std::string(h.storage()));
    return out;
  };
  // The starting point is asserted first: if the two storages had not been written as asked, the
  // cases below would show nothing.
  ASSERT_EQ(storages("mixed.har"), (std::vector<std::string>{"SPRS SPSE", "FULL FULL", "DROP FULL"}));
  const struct {
    std::vector<std::string> extra;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, {"SPRS SPSE", "FULL FULL"}},
      {{"--storage", "keep", "--rename", "SPRS=SPR2", "--rename", "FULL=FUL2"}, {"SPR2 SPSE", "FUL2 FULL"}},
      {{"--storage", "full"}, {"SPRS FULL", "FULL FULL"}},
      {{"--storage", "sparse"}, {"SPRS SPSE", "FULL SPSE"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"edit", "mixed.har", "out.har", "--drop", "DROP"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(storages("out.har"), c.expected);
    const File out = File::read(work.file("out.har"));
    // The header is taken by position because one case renames it; value 7 is the only nonzero one
    // and must survive each change of storage.
    EXPECT_EQ(out.headers()[0].reals()[7], 1.5f);
  }
  EXPECT_EQ(Run({"edit", "mixed.har", "out.har", "--storage", "dense"}).status, 2);
}

// The edited file carries the history of the file it was made from; its
// creation time and program are its own.
TEST_F(HarCli, EditKeepsTheFilesHistory) {
  const std::string run = std::string(HAR_TEST_DATA_DIR) + "/example-fujitsu.har";
  const File in = File::read(run);
  ASSERT_EQ(in.history().size(), 3u);
  ASSERT_NE(in.history()[2].strings()[0].find("fixture"), std::string::npos);
  const RunResult r = Run({"edit", run, "out.har", "--drop", "P018"});
  ASSERT_EQ(r.status, 0) << r.err;
  const File out = File::read(work.file("out.har"));
  ASSERT_EQ(out.history().size(), 3u);
  // Entry 1 now names har edit as the program, while entry 2 is carried over string for string.
  EXPECT_EQ(out.history()[1].strings()[0].substr(0, 8), "har edit");
  EXPECT_TRUE(std::ranges::equal(out.history()[2].strings(), in.history()[2].strings()));

  // The writer refuses a history it could not write as it is.
  WriteOptions o;
  o.durable = false;
  // The constructor itself throws, before a header is added or commit is called, and no bad.har is
  // left behind.
  EXPECT_THROW(Writer(work.file("bad.har"), o, in.history()[1]), Error);  // "XXCR"
  EXPECT_THROW(Writer(work.file("bad.har"), o, in.history()[0]), Error);
  EXPECT_FALSE(std::filesystem::exists(work.file("bad.har")));
}

}  // namespace
}  // namespace harcli
