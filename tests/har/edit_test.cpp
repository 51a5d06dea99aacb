// har edit: keeping, dropping, renaming and merging headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

TEST_F(HarCli, EditKeepsDropsRenamesAndMerges) {
  const auto names = [&](const std::string& file) {
    std::vector<std::string> out;
    for (const Header& h : File::read(work.file(file))) out.push_back(h.name());
    return out;
  };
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
  r = Run({"edit", "small.har", "merged.har", "--merge", "kept.har", "--rename", "PRIC=PRC2", "--rename",
           "NAMS=NAM2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names("merged.har"), (std::vector<std::string>{"PRIC", "CNTS", "NAMS", "SCAL", "PRC2", "NAM2"}));
  const File merged = File::read(work.file("merged.har"));
  EXPECT_EQ(merged["PRC2"].dims(), merged["PRIC"].dims());
  EXPECT_EQ(merged["PRC2"].at({std::size_t{1}, std::size_t{1}}), 3.4028235e38f);
  EXPECT_EQ(Run({"edit", "small.har", "x.har", "--drop", "NONE"}).status, 2);
  EXPECT_EQ(Run({"edit", "small.har", "x.har", "--rename", "PRIC"}).status, 2);
  EXPECT_FALSE(std::filesystem::exists(work.file("x.har")));
}

}  // namespace
}  // namespace harcli
