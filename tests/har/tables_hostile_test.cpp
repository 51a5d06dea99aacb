// har convert from .nc and .sqlite files that declare what they do not hold
// or hold what a header array file cannot: each a clear error, and nothing
// written (an existing OUT stays as it was). The files are made by the
// formats' own tools, ncgen from CDL text and sqlite3 from SQL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "har/harcli.h"

namespace harcli {
namespace {

// Feeds har convert inputs that it must refuse, then one foreign file that it must accept. Each
// table row pairs a source text with a piece of the error it has to cause. The tests turn the text
// into a file with ncgen or sqlite3, which must be on the path, and pass it to ExpectRefused,
// which checks the status, the message and the untouched target. The last test converts a netCDF
// file that fits and reads the result back through the library.
struct Hostile {
  const char* what;
  const char* text;      // CDL, or SQL run on the export of small.har
  const char* expected;  // in the error
};

// The variables of a netCDF file, in CDL.
std::string Cdl(const std::string& body) { return "netcdf x {\n" + body + "\n}\n"; }

// Each text is the body that Cdl wraps in braces. The rows on huge dimensions and on too many
// strings have no data section, so the refusal has to come from the declared sizes: 100000*100000
// is 10^10 values against a limit of 2^28 - 1. In the NaN row the fill value is set to -1, so that
// neither value is taken for a missing one.
const Hostile kNetcdf[] = {
    {"huge dimensions", "dimensions: a = 100000 ; b = 100000 ; variables: float HUGE(a, b) ;",
     "x.nc: variable \"HUGE\": its shape 100000*100000 is over the 268435455 values a header holds"},
    {"long element name",
     "dimensions: REG = 1 ; variables: string REG(REG) ; float V(REG) ; data: REG = \"a_region_name_too_long\" ; V = 1 "
     ";",
     "coordinate variable \"REG\": element 1 is longer than 12 characters"},
    {"long description",
     "dimensions: n = 1 ; variables: float V(n) ; V:long_name = "
     "\"a description that goes on and on for much longer than the seventy characters allowed\" ; data: V = 1 ;",
     "variable \"V\": attribute long_name is longer than 70 characters"},
    {"double values", "dimensions: n = 1 ; variables: double V(n) ; data: V = 1 ;",
     "variable \"V\": its values are not 32-bit floats"},
    {"numeric coordinate", "dimensions: REG = 1 ; variables: float REG(REG) ; float V(REG) ; data: REG = 1 ; V = 1 ;",
     "coordinate variable \"REG\": its values are not strings"},
    {"missing coordinate",
     "dimensions: REG = 2 ; variables: float V(REG) ; V:har_type = \"RE\" ; string V:har_sets = \"REG\" ; "
     "data: V = 1, 2 ;",
     "variable \"V\": dimension \"REG\" of set \"REG\" has no coordinate variable of its element names"},
    {"duplicate elements",
     "dimensions: REG = 2 ; variables: string REG(REG) ; float V(REG) ; data: REG = \"a\", \"a\" ; V = 1, 2 ;",
     "coordinate variable \"REG\": element \"a\" is given twice"},
    {"long name", "dimensions: n = 1 ; variables: float temperature(n) ; data: temperature = 1 ;",
     "variable \"temperature\": its name, as a header's, is longer than 4 characters"},
    {"more strings declared than held", "dimensions: n = 100000000 ; variables: string NOTE(n) ;",
     "variable \"NOTE\": 100000000 strings declared, more than the"},
    {"eight dimensions", "dimensions: n = 1 ; variables: float V(n, n, n, n, n, n, n, n) ; data: V = 1 ;",
     "variable \"V\": 8 dimensions: a header has at most 7"},
    {"missing values", "dimensions: n = 2 ; variables: float V(n) ; data: V = 1, _ ;",
     "variable \"V\": value 2 is the fill value, which marks a missing value"},
    {"not a number", "dimensions: n = 2 ; variables: float V(n) ; V:_FillValue = -1.f ; data: V = 1, NaN ;", "is NaN"},
    {"attribute of another type", "dimensions: n = 1 ; variables: float V(n) ; V:long_name = 5 ; data: V = 1 ;",
     "variable \"V\": attribute long_name is not a text"},
};

// Each statement spoils one thing in a copy of a good export. PRIC is 2*3, so it has 6 rows, and
// deleting one leaves the 5 of the missing row case. A size of 200000000 is within the range for
// one dimension, but 2*200000000 is 400000000 values and over the limit, while 99999999999 fails
// on its own. Rows run with the first dimension fastest, so giving row 1 a dim2 of 2 makes it the
// same as row 3, where the error is reported. The value 0.1 is refused because no 32-bit float
// equals it exactly.
const Hostile kSqlite[] = {
    {"huge dimensions", "UPDATE header_dims SET size = 200000000 WHERE header = 'PRIC' AND dim = 2;",
     "x.sqlite: header \"PRIC\": its shape 2*200000000 is over the 268435455 values a header holds"},
    {"size out of range", "UPDATE header_dims SET size = 99999999999 WHERE header = 'PRIC' AND dim = 2;",
     "header \"PRIC\": size 99999999999 is not from 0 to 268435455"},
    {"long element name", "UPDATE elements SET element = 'a_very_long_food' WHERE position = 1;",
     "header \"PRIC\", set \"GOODS\": element name is longer than 12 characters"},
    {"long string", "UPDATE NAMS SET string = printf('%.300c', 'x') WHERE \"index\" = 1;",
     "header \"NAMS\": string is longer than 255 characters"},
    {"text value", "UPDATE PRIC SET value = 'abc' WHERE rowid = 1;",
     "header \"PRIC\", row 1: the value is not a 32-bit float"},
    {"double value", "UPDATE PRIC SET value = 0.1 WHERE rowid = 1;",
     "header \"PRIC\", row 1: the value is not a 32-bit float"},
    {"wrong type of text", "UPDATE headers SET description = X'41' WHERE name = 'PRIC';",
     "header \"PRIC\": description is not a text"},
    {"unknown element", "UPDATE PRIC SET GOODS = 'nothing' WHERE rowid = 1;",
     "header \"PRIC\", row 1: \"nothing\" is not an element of GOODS"},
    {"duplicate elements", "UPDATE elements SET element = 'food' WHERE position = 2;",
     "header \"PRIC\", set \"GOODS\": element \"food\" is given twice"},
    {"missing element", "DELETE FROM elements WHERE position = 2;",
     "header \"PRIC\", set \"GOODS\": 1 element names for a size of 2"},
    {"duplicate row", "UPDATE PRIC SET dim2 = '2' WHERE rowid = 1;",
     "header \"PRIC\", row 3: the same elements as an earlier row"},
    {"more strings declared than held", "UPDATE headers SET shape = '100000000' WHERE name = 'NAMS';",
     "header \"NAMS\": 2 rows for the 100000000 strings"},
    {"missing row", "DELETE FROM PRIC WHERE rowid = 1;", "header \"PRIC\": 5 rows for the 6 values of a full header"},
    {"integer out of range", "UPDATE CNTS SET value = 3000000000 WHERE rowid = 1;",
     "header \"CNTS\": value 3000000000 is not from -2147483648 to 2147483647"},
    {"missing table", "DROP VIEW PRIC_view; DROP TABLE PRIC;", "no such table: PRIC"},
    {"unknown type", "UPDATE headers SET type = 'ZZ' WHERE name = 'PRIC';", "type \"ZZ\" is not 1C, 2I, RE, RL or 2R"},
    {"header name", "UPDATE headers SET name = 'TOOLONG' WHERE name = 'CNTS';",
     "headers: name is longer than 4 characters"},
};

class TablesImport : public HarCli {
 protected:
  // Converts in to out.har, which holds a file before: the error must
  // contain expected and out.har stay as it was.
  void ExpectRefused(const std::string& in, const std::string& expected) {
    // These bytes are what out.har must still hold after the run. The copy below renews out.har
    // for each case, so one case cannot affect the next.
    const std::string before = ReadText(work.file("small.har"));
    std::filesystem::copy_file(work.file("small.har"), work.file("out.har"),
                               std::filesystem::copy_options::overwrite_existing);
    const RunResult r = Run({"convert", in, "out.har"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    // Comparing inside EXPECT_TRUE keeps the binary contents of both files out of a failure's
    // text.
    EXPECT_TRUE(ReadText(work.file("out.har")) == before) << "out.har changed";
    // The dot at the end matters: out.har itself does not match, but a temporary file named after
    // it, with something appended, does.
    for (const auto& e : std::filesystem::directory_iterator(work.path()))
      EXPECT_EQ(e.path().filename().string().find("out.har."), std::string::npos) << "left behind: " << e.path();
  }
  // Zero means that the command ran and succeeded. The text goes through the shell, which the
  // quoting and the input redirection in the callers rely on.
  static int Shell(const std::string& command) { return std::system(command.c_str()); }
};

TEST_F(TablesImport, NetcdfFilesRefused) {
  for (const Hostile& h : kNetcdf) {
    SCOPED_TRACE(h.what);
    WriteText(work.file("x.cdl"), Cdl(h.text));
    // With the previous case's file gone, the x.nc converted below can only come from this case's
    // CDL.
    std::filesystem::remove(work.file("x.nc"));
    // The option -4 asks for the netCDF-4 format, which string variables need. A failure here ends
    // the test, since a missing x.nc would be refused for the wrong reason.
    ASSERT_EQ(Shell("ncgen -4 -o '" + work.file("x.nc") + "' '" + work.file("x.cdl") + "'"), 0);
    ExpectRefused("x.nc", h.expected);
  }
  // The words after the file name are the netCDF library's own text for the error.
  WriteText(work.file("junk.nc"), "not a netCDF file");
  ExpectRefused("junk.nc", "junk.nc: NetCDF: Unknown file format");
}

TEST_F(TablesImport, SqliteFilesRefused) {
  // The export is made once, and every case starts from a fresh copy of it, so the edits do not
  // add up.
  ASSERT_EQ(Run({"export", "small.har", "-o", "good.sqlite"}).status, 0);
  for (const Hostile& h : kSqlite) {
    SCOPED_TRACE(h.what);
    std::filesystem::copy_file(work.file("good.sqlite"), work.file("x.sqlite"),
                               std::filesystem::copy_options::overwrite_existing);
    WriteText(work.file("x.sql"), h.text);
    ASSERT_EQ(Shell("sqlite3 '" + work.file("x.sqlite") + "' < '" + work.file("x.sql") + "'"), 0);
    ExpectRefused("x.sqlite", h.expected);
  }
  // SQLite reads a file only when it is first queried, not when it is opened, so the error names
  // the history, the first thing asked for.
  WriteText(work.file("junk.sqlite"), "not a database, but long enough to be read as one's first page");
  ExpectRefused("junk.sqlite", "junk.sqlite: history: file is not a database");
}

// A netCDF file written by another program: its float variables become real
// arrays, its string coordinates element names of the set named after the
// dimension, its string variable a "1C" header; no history of ours.
TEST_F(TablesImport, ForeignNetcdfReadWhereItFits) {
  // In CDL the last dimension varies fastest, so TEMP holds the two REG values of the first t,
  // then those of the second. The dimension t has no coordinate variable, ONE has no dimensions,
  // and the name of the first region is UTF-8.
  WriteText(work.file("x.cdl"),
            Cdl("dimensions: REG = 2 ; t = 3 ; n = 2 ;"
                "variables: string REG(REG) ; float TEMP(t, REG) ; TEMP:long_name = \"Temperature\" ;"
                " float ONE ; string NOTE(n) ; :history = \"made by hand\" ;"
                "data: REG = \"n\xc3\xb6rd\", \"south\" ; TEMP = 1, 2, 3, 4, 5, -0.5 ; ONE = 7 ;"
                " NOTE = \"a\", \"b\" ;"));
  ASSERT_EQ(Shell("ncgen -4 -o '" + work.file("x.nc") + "' '" + work.file("x.cdl") + "'"), 0);
  const RunResult r = Run({"convert", "x.nc", "out.har"});
  ASSERT_EQ(r.status, 0) << r.err;
  const File f = File::read(work.file("out.har"));
  // The three are TEMP, ONE and NOTE: the coordinate variable REG turns into element names and
  // makes no header of its own.
  ASSERT_EQ(f.size(), 3u);
  const Header& temp = f["TEMP"];
  EXPECT_EQ(temp.description(), "Temperature");
  // The dimensions come out reversed, as a header's first dimension varies fastest. The values
  // therefore keep their stored order: south at the third t is index 1 + 2*2 = 5, which is -0.5.
  EXPECT_EQ(temp.shape(), (std::vector<std::size_t>{2, 3}));
  // The two UTF-8 bytes C3 B6 become the single Latin-1 byte F6. Having no coordinate, t becomes a
  // dimension with neither set name nor elements, and is not refused.
  EXPECT_EQ(temp.dims(), (std::vector<Dim>{{"REG", {"n\xf6rd", "south"}}, {"", {}}}));
  EXPECT_EQ(std::vector<float>(temp.reals().begin(), temp.reals().end()), (std::vector<float>{1, 2, 3, 4, 5, -0.5f}));
  EXPECT_EQ(f["ONE"].reals()[0], 7.0f);
  EXPECT_EQ(f["NOTE"].strings()[1], "b");
  // The history of another program is not one of ours: the file has none.
  EXPECT_EQ(f.history()[2].strings()[0].substr(0, 19), "no previous history");
}

}  // namespace
}  // namespace harcli
