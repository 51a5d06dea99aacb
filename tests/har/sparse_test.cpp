// har's outputs of a real array stored sparse, which are made from its
// entries: the same text, byte for byte, as of the same array stored full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// A 6 x 5 x 4 array, the first two dimensions labelled, with a few values
// that are not zero (the largest sums and differences away from the first
// position); changed: one value changed, one gone, one new.
std::vector<float> Values(bool changed) {
  std::vector<float> v(6 * 5 * 4, 0.0f);
  v[1] = 0.1f;
  v[8] = -2.5f;
  v[37] = 0.2f;
  v[38] = changed ? 0.0f : 7.0f;
  v[67] = 1e-45f;
  v[100] = 3.4028235e38f;
  v[119] = changed ? -1.0f : 4.0f;
  if (changed) v[50] = 0.3f;
  return v;
}

void Write(const std::string& path, Storage storage, bool changed) {
  WriteOptions o;
  o.durable = false;
  o.storage = storage;
  Writer w(path, o);
  w.add(Header::reals("SPRS", "", {6, 5, 4}, Values(changed),
                      {{"REG", {"r1", "r2", "r3", "r4", "r5", "r6"}}, {"COM", {"c1", "c2", "c3", "c4", "c5"}}, {"", {}}}));
  w.commit();
}

TEST_F(HarCli, SparseArraysGiveTheOutputsOfFullOnes) {
  Write(work.file("full.har"), Storage::full, false);
  Write(work.file("sparse.har"), Storage::sparse, false);
  Write(work.file("full2.har"), Storage::full, true);
  Write(work.file("sparse2.har"), Storage::sparse, true);
  ASSERT_EQ(File::open(work.file("sparse.har"))["SPRS"].storage(), "SPSE");
  const std::vector<std::vector<std::string>> commands = {
      {"export", "A.har", "SPRS", "-o", "-"},
      {"show", "A.har", "SPRS"},
      {"show", "A.har", "SPRS", "--csv"},
      {"show", "A.har", "SPRS", "--rows", "3", "--cols", "REG", "--csv"},
      {"show", "A.har", "SPRS", "--where", "COM=c2"},
      {"show", "A.har", "SPRS", "--where", "3=4", "--sum", "REG"},
      {"diff", "A.har", "B.har"},
      {"diff", "A.har", "B.har", "--json"},
      {"diff", "A.har", "B.har", "--rtol", "0.5"},
      {"diff", "B.har", "A.har", "--atol", "3"},
  };
  for (std::vector<std::string> args : commands) {
    std::vector<std::string> full = args, sparse = args;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "A.har") full[i] = "full.har", sparse[i] = "sparse.har";
      if (args[i] == "B.har") full[i] = "full2.har", sparse[i] = "sparse2.har";
    }
    SCOPED_TRACE(args[0] + " " + args[args.size() - 1]);
    const RunResult f = Run(full), s = Run(sparse);
    EXPECT_EQ(f.status, args[0] == "diff" ? 1 : 0) << f.err;
    EXPECT_EQ(s.status, f.status) << s.err;
    EXPECT_EQ(s.out, f.out);
    EXPECT_FALSE(f.out.empty());
  }
  // JSON goes to a file, and names the storage.
  ASSERT_EQ(Run({"export", "full.har", "-o", "full.json"}).status, 0);
  ASSERT_EQ(Run({"export", "sparse.har", "-o", "sparse.json"}).status, 0);
  std::string json = ReadText(work.file("sparse.json"));
  const std::size_t storage = json.find("\"storage\": \"SPSE\"");
  ASSERT_NE(storage, std::string::npos);
  json.replace(storage + 12, 4, "FULL");
  EXPECT_EQ(json, ReadText(work.file("full.json")));
  // A sparse array against a full one, value by value; the storage is named.
  const RunResult mixed = Run({"diff", "sparse.har", "full2.har"}), dense = Run({"diff", "full.har", "full2.har"});
  EXPECT_EQ(mixed.out, "SPRS: storage SPSE and FULL\n" + dense.out);
  EXPECT_NE(dense.out.find("3 of 120 values differ"), std::string::npos) << dense.out;
}

}  // namespace
}  // namespace harcli
