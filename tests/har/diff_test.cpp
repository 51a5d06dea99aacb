// har diff: what differs between two files, with its elements.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

TEST_F(HarCli, DiffFindsAChangedValueWithItsElements) {
  {
    WriteOptions o;
    o.durable = false;
    Writer w(work.file("changed.har"), o);
    const File small = File::read(work.file("small.har"));
    const std::vector<float> prices{0.1f, -2.5f, 1e-45f, 3.4028235e38f, 0.5f, 100.0f};
    w.add(Header::reals("PRIC", "Prices", {2, 3}, prices, {{"GOODS", {"food", "a,\"b"}}, {"", {}}}));
    w.add(small["CNTS"]);
    w.add(small["NAMS"]);
    w.add(Header::reals("EXTR", "Only here", {}, std::vector<float>{1.0f}));
    w.commit();
  }
  RunResult r = Run({"diff", "small.har", "changed.har"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "only in small.har: SCAL\nonly in changed.har: EXTR\n"
            "PRIC: 1 of 6 values differ; largest absolute difference 0.5 at (food,3); largest relative difference "
            "1 at (food,3)\n");
  r = Run({"diff", "small.har", "changed.har", "--json"});
  EXPECT_EQ(r.status, 1);
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["headers"][0]["largest_absolute"]["at"], nlohmann::json({"food", "3"}));
  EXPECT_EQ(j["only_in_b"], nlohmann::json({"EXTR"}));
  // Within the tolerance only the missing headers remain.
  r = Run({"diff", "small.har", "changed.har", "--atol", "0.5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("PRIC"), std::string::npos) << r.out;
  r = Run({"diff", "small.har", "small.har"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = Run({"diff", "small.har", "missing.har"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("missing.har"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace harcli
