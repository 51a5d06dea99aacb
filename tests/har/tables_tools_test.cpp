// What the data tools see of the example's export, through their own
// libraries: ncdump its dimensions and coordinates, xarray its values and
// labels (the same as korvast_har gives), sqlite3 a header's view.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "har/harcli.h"

namespace harcli {
namespace {

const std::string kExample = HAR_TEST_DATA_DIR "/../../examples/example.har";

// The standard output of a shell command, and its exit status.
std::string Shell(const std::string& command, int& status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  status = pclose(p);
  return out;
}

TEST_F(HarCli, NcdumpShowsDimensionsAndCoordinates) {
  ASSERT_EQ(Run({"export", kExample, "-o", "example.nc"}).status, 0);
  int status = -1;
  const std::string dump = Shell("ncdump -h '" + work.file("example.nc") + "'", status);
  ASSERT_EQ(status, 0) << dump;
  // 1MAR's REG has other elements than CSTL's: a dimension of its own. Its
  // YEAR has no element names: no coordinate.
  for (const char* line :
       {"\tCOM = 4 ;", "\tREG = 3 ;", "\tREG__1MAR = 4 ;", "\t\\1MAR_dim4 = 2 ;", "\tstring COM(COM) ;",
        "\tstring REG__1MAR(REG__1MAR) ;", "\t\tREG__1MAR:har_set = \"REG\" ;", "\tfloat CSTL(REG, COM) ;",
        "\t\tCSTL:long_name = \"Cost table\" ;", "\t\tCSTL:har_coefficient = \"COSTS\" ;",
        "\tfloat \\1MAR(\\1MAR_dim4, REG__1MAR, SRC, IND) ;", "\tint INTM(INTM_dim2, INTM_dim1) ;",
        "\tstring ASEC(ASEC_dim1) ;", "\t\tR2MX:har_type = \"2R\" ;", "\t\tSPRL:har_storage = \"SPSE\" ;",
        "\t\tstring :history = \"fixture for the test driver\", \"variant default\" ;"})
    EXPECT_NE(dump.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << dump;
  // Two headers whose sets agree share the dimension.
  WriteOptions o;
  o.durable = false;
  Writer w(work.file("shared.har"), o);
  const Dim com{"COM", {"food", "fuel"}};
  const std::vector<float> v{1, 2, 3, 4};
  w.add(Header::reals("AAAA", "", {2}, std::span(v).first(2), {com}));
  w.add(Header::reals("BBBB", "", {2, 2}, v, {com, com}));
  w.commit();
  ASSERT_EQ(Run({"export", "shared.har", "-o", "shared.nc"}).status, 0);
  const std::string shared = Shell("ncdump -h '" + work.file("shared.nc") + "'", status);
  for (const char* line : {"\tfloat AAAA(COM) ;", "\tfloat BBBB(COM__BBBB, COM) ;", "\tstring COM__BBBB(COM__BBBB) ;"})
    EXPECT_NE(shared.find(std::string(line) + "\n"), std::string::npos) << line << " in\n" << shared;
}

// xarray's dimensions are the header's reversed (netCDF's last varies
// fastest, a header's first): taken in the header's order, the same values
// and element names as korvast_har's to_xarray.
TEST_F(HarCli, XarrayReadsWhatKorvastHarReads) {
  const std::string module = HAR_BINARY_DIR "/python";
  if (!std::filesystem::exists(module + "/korvast_har")) GTEST_SKIP() << "the Python module is not built";
  ASSERT_EQ(Run({"export", kExample, "-o", "example.nc"}).status, 0);
  WriteText(work.file("compare.py"), R"(import sys
import numpy as np
import xarray as xr
import korvast_har
f = korvast_har.read(sys.argv[1])
ds = xr.open_dataset(sys.argv[2], engine="netcdf4")
for name in f.names:
    h = f[name]
    if h.kind == "strings":
        assert list(ds[name].values) == h.values, name
        continue
    if h.kind == "integers":
        assert np.array_equal(ds[name].values.T, h.values), name
        continue
    ours = h.to_xarray()
    theirs = ds[name].transpose(*reversed(ds[name].dims))
    assert theirs.dtype == np.float32, name
    assert np.array_equal(ours.values.view(np.uint32), theirs.values.view(np.uint32)), name
    for (set_name, elements), dim, their_dim in zip(h.sets, ours.dims, theirs.dims):
        if elements is not None:
            assert list(ours[dim].values) == list(theirs[their_dim].values), (name, dim)
        else:  # numbered from 1 by korvast_har; no coordinate in the netCDF file
            assert list(ours[dim].values) == list(range(1, ours.sizes[dim] + 1)), (name, dim)
            assert their_dim not in theirs.coords, (name, dim)
    assert theirs.attrs["long_name"] == h.description, name
    print(name, "same")
)");
  int status = -1;
  const std::string out = Shell("cd '" + work.path() + "' && PYTHONPATH='" + module +
                                    "' /usr/bin/python3 compare.py '" + kExample + "' example.nc 2>&1",
                                status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "CSTL same\n1MAR same\nP018 same\nR2MX same\nSPRL same\n");
}

TEST_F(HarCli, Sqlite3QueriesAHeadersView) {
  ASSERT_EQ(Run({"export", kExample, "-o", "example.sqlite"}).status, 0);
  int status = -1;
  const std::string out = Shell("sqlite3 '" + work.file("example.sqlite") +
                                    "' \"SELECT COM, REG, value FROM CSTL_view WHERE REG = 'south' LIMIT 2;"
                                    " SELECT count(*), sum(value) FROM \\\"1MAR_view\\\";"
                                    " SELECT name, type, storage, shape, sets FROM headers WHERE name = 'CSTL';\"",
                                status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "FOOD|south|50.0\nMANUF|south|-2347.0\n48|78352.0\nCSTL|RE|FULL|4*3|COM*REG\n");
}

}  // namespace
}  // namespace harcli
