// The viewer's server, run as the real `har view --no-browser` on a file
// built here and asked over the loopback address: its one line of output,
// the token, the security headers, the header list, slices with their sums
// and totals, the CSV of a view, the refusals, and stopping on signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "support/testutil.h"
#include "tools/har/headercsv.h"

using namespace korvast::har;
using Json = nlohmann::json;

namespace {

// The 3*2*4 array REG*COM*SRC of the fixture: (i, j, k) holds
// 100i + 10j + k + 0.1, in file order.
float CubeAt(std::size_t i, std::size_t j, std::size_t k) {
  return static_cast<float>(100 * i + 10 * j + k) + 0.1f;
}

void BuildFixture(const std::string& path) {
  WriteOptions o;
  o.durable = false;
  Writer w(path, o);
  std::vector<float> cube;
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t j = 0; j < 2; ++j)
      for (std::size_t i = 0; i < 3; ++i) cube.push_back(CubeAt(i, j, k));
  w.add(Header::reals("CUBE", "Flows by region, commodity and source", {3, 2, 4}, cube,
                      {{"REG", {"north", "south", "east"}}, {"COM", {"food", "mnfcs"}}, {"SRC", {}}}));
  const std::vector<std::int32_t> counts{1, 2, 3, 40, 50, 60};  // 3 rows x 2 columns, rows fastest
  w.add(Header::integers("CNTS", "Counts", 3, 2, counts));
  const std::vector<std::string> names{"alpha", "beta", "gamma \"g\""};
  w.add(Header::strings("NAMS", "Names", names));
  w.commit();
}

// A running `har view`: started on a file, stopped by a signal.
class Server {
 public:
  // browser_path: run without --no-browser, with this PATH.
  explicit Server(const std::string& file, const std::string& browser_path = "") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      if (browser_path.empty())
        execl(HAR_BINARY_DIR "/har", "har", "view", file.c_str(), "--no-browser", static_cast<char*>(nullptr));
      setenv("PATH", browser_path.c_str(), 1);
      execl(HAR_BINARY_DIR "/har", "har", "view", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    line_ = ReadLine();
  }
  ~Server() {
    if (pid_ > 0 && status_ < 0) Stop(SIGKILL);
    if (out_ >= 0) close(out_);
  }
  const std::string& line() const { return line_; }

  // Sends sig and gives the exit status (-1 when killed by a signal).
  int Stop(int sig) {
    kill(pid_, sig);
    int ws = 0;
    if (waitpid(pid_, &ws, 0) != pid_) return -1;
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return status_;
  }
  // Whatever the program printed after its first line.
  std::string Rest() {
    std::string s;
    char buf[256];
    for (ssize_t n; (n = read(out_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }

 private:
  std::string ReadLine() {
    std::string s;
    pollfd p{out_, POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 20000) == 1 && read(out_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string line_;
};

class View : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testutil::TempDir();
    path_ = dir_->file("view.har");
    BuildFixture(path_);
    server_ = new Server(path_);
    static const std::regex re(R"(Serving (.*) at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");
    const std::string line = server_->line();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << "first line: " << line;
    EXPECT_EQ(m[1], path_);
    port_ = std::stoi(m[2]);
    token_ = m[3];
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  // GET target with the token in the query (unless told otherwise).
  static httplib::Result Get(const std::string& target, bool with_token = true) {
    httplib::Client c("127.0.0.1", port_);
    std::string t = target;
    if (with_token) {
      t += t.find('?') == std::string::npos ? '?' : '&';
      t += "token=";
      t += token_;
    }
    return c.Get(t.c_str());
  }
  static Json GetJson(const std::string& target, int status = 200) {
    const auto r = Get(target);
    EXPECT_TRUE(r) << target;
    if (!r) return {};
    EXPECT_EQ(r->status, status) << target << ": " << r->body;
    return Json::parse(r->body, nullptr, false);
  }

  static testutil::TempDir* dir_;
  static std::string path_, token_;
  static int port_;
  static Server* server_;
};

testutil::TempDir* View::dir_ = nullptr;
std::string View::path_, View::token_;
int View::port_ = 0;
Server* View::server_ = nullptr;

TEST_F(View, EveryRequestNeedsTheTokenAndCarriesTheSecurityHeaders) {
  httplib::Client c("127.0.0.1", port_);
  const std::string wrong(token_.size(), token_[0] == 'a' ? 'b' : 'a');
  const struct {
    std::string target;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"/", {}, 403},
      {"/view.js", {}, 403},
      {"/api/headers", {}, 403},
      {"/api/slice?name=CUBE", {}, 403},
      {"/api/headers?token=" + wrong, {}, 403},
      {"/api/headers?token=" + token_.substr(1), {}, 403},
      {"/api/headers", {{"X-Har-Token", wrong}}, 403},
      {"/api/headers", {{"X-Har-Token", token_}}, 200},
      {"/?token=" + token_, {}, 200},
      {"/view.js?token=" + token_, {}, 200},
      {"/view.css?token=" + token_, {}, 200},
      {"/nothing.js?token=" + token_, {}, 404},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    const auto r = c.Get(k.target.c_str(), k.headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, k.status) << r->body;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    const std::string csp = r->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("default-src 'none'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    if (k.status == 403) {
      EXPECT_EQ(r->body.find("<html"), std::string::npos);
    }
  }
  // Answers are never compressed, whatever the client offers: compressing
  // on the loopback interface made a large window take seconds.
  for (const std::string target : {"/?", "/view.js?", "/api/headers?", "/api/csv?name=CUBE&"}) {
    httplib::Client raw("127.0.0.1", port_);
    raw.set_decompress(false);
    const auto r = raw.Get((target + "token=" + token_).c_str(), {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_FALSE(r->has_header("Content-Encoding")) << target << ": " << r->get_header_value("Content-Encoding");
  }
  // The page asks for its script and style sheet with the token.
  const auto page = Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("view.js?token=" + token_), std::string::npos);
  EXPECT_NE(page->body.find("view.css?token=" + token_), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  EXPECT_EQ(Get("/view.js")->get_header_value("Content-Type").rfind("text/javascript", 0), 0u);
  // Read-only: nothing answers another method.
  const auto post = c.Post(("/api/headers?token=" + token_).c_str(), "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_GE(post->status, 400);
}

TEST_F(View, HeaderListAndOneHeader) {
  const Json list = GetJson("/api/headers");
  EXPECT_EQ(list["file"], path_);
  ASSERT_EQ(list["headers"].size(), 3u);
  const Json& cube = list["headers"][0];
  EXPECT_EQ(cube["name"], "CUBE");
  EXPECT_EQ(cube["type"], "RE");
  EXPECT_EQ(cube["kind"], "reals");
  EXPECT_EQ(cube["description"], "Flows by region, commodity and source");
  EXPECT_EQ(cube["dims"], Json::parse(R"([{"set":"REG","size":3},{"set":"COM","size":2},{"set":"SRC","size":4}])"));
  EXPECT_EQ(list["headers"][1]["kind"], "integers");
  EXPECT_EQ(list["headers"][2]["kind"], "strings");
  // The history headers the writer adds come apart, never among the others.
  EXPECT_FALSE(list["history"].empty());
  for (const Json& h : list["history"]) EXPECT_EQ(h["name"].get<std::string>().substr(0, 2), "XX");

  const Json one = GetJson("/api/header?name=cube");  // names as the library compares them
  ASSERT_EQ(one["dims"].size(), 3u);
  EXPECT_EQ(one["dims"][0]["elements"], Json::parse(R"(["north","south","east"])"));
  EXPECT_EQ(one["dims"][2]["name"], "SRC");
  EXPECT_TRUE(one["dims"][2]["elements"].empty());
}

// Each slice against the values computed here from the fixture's formula:
// cells, labels, the totals of the window's rows and columns, the total.
TEST_F(View, SlicesSumsAndTotals) {
  struct Case {
    std::string query;
    std::size_t rows, cols;
    std::vector<std::string> row_labels, col_labels;  // of the whole view
    bool stored;  // each cell one stored value, not a sum
    std::function<double(std::size_t, std::size_t)> at;
  };
  auto sum_src = [](std::size_t i, std::size_t j) {
    double s = 0;
    for (std::size_t k = 0; k < 4; ++k) s += CubeAt(i, j, k);
    return s;
  };
  const Case cases[] = {
      // The default view: REG down, COM across, SRC summed.
      {"name=CUBE", 3, 2, {"north", "south", "east"}, {"food", "mnfcs"}, false, sum_src},
      // SRC down, REG across, COM fixed by name.
      {"name=CUBE&rows=3&cols=REG&where=COM%3Dmnfcs", 4, 3, {"1", "2", "3", "4"}, {"north", "south", "east"}, true,
       [](std::size_t r, std::size_t c) { return static_cast<double>(CubeAt(c, 1, r)); }},
      // COM down, no columns; REG fixed by position, SRC by position.
      {"name=CUBE&rows=COM&cols=-&where=REG%3D3&where=SRC%3D2", 2, 1, {"food", "mnfcs"}, {"value"}, true,
       [](std::size_t r, std::size_t) { return static_cast<double>(CubeAt(2, r, 1)); }},
      // REG across the columns, both others summed, one row.
      {"name=CUBE&rows=-&cols=1", 1, 3, {""}, {"north", "south", "east"}, false,
       [](std::size_t, std::size_t c) {
         double s = 0;  // in file order, COM fastest
         for (std::size_t k = 0; k < 4; ++k)
           for (std::size_t j = 0; j < 2; ++j) s += CubeAt(c, j, k);
         return s;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    const Json s = GetJson("/api/slice?" + k.query);
    ASSERT_EQ(s["rows"], k.rows);
    ASSERT_EQ(s["cols"], k.cols);
    EXPECT_EQ(s["row_labels"].get<std::vector<std::string>>(), k.row_labels);
    EXPECT_EQ(s["col_labels"].get<std::vector<std::string>>(), k.col_labels);
    ASSERT_EQ(s["cells"].size(), k.rows * k.cols);
    double total = 0;
    for (std::size_t r = 0; r < k.rows; ++r) {
      double row = 0;
      for (std::size_t c = 0; c < k.cols; ++c) {
        // A stored value travels as its float's shortest text, a sum exactly.
        const double cell = s["cells"][r * k.cols + c].get<double>();
        if (k.stored)
          EXPECT_EQ(static_cast<float>(cell), k.at(r, c)) << r << "," << c;
        else
          EXPECT_EQ(cell, k.at(r, c)) << r << "," << c;
        row += k.at(r, c);
      }
      EXPECT_EQ(s["row_totals"][r].get<double>(), row) << "row " << r;
      total += row;
    }
    for (std::size_t c = 0; c < k.cols; ++c) {
      double col = 0;
      for (std::size_t r = 0; r < k.rows; ++r) col += k.at(r, c);
      EXPECT_EQ(s["col_totals"][c].get<double>(), col) << "col " << c;
    }
    EXPECT_EQ(s["total"].get<double>(), total);
  }
}

TEST_F(View, WindowsCarryTheirOwnLabelsAndTotals) {
  const Json full = GetJson("/api/slice?name=CUBE&rows=SRC&cols=REG&where=COM%3Dfood");
  const Json w = GetJson("/api/slice?name=CUBE&rows=SRC&cols=REG&where=COM%3Dfood&r0=2&nr=5&c0=1&nc=1");
  EXPECT_EQ(w["r0"], 2);
  EXPECT_EQ(w["nr"], 2);  // clipped to the view's 4 rows
  EXPECT_EQ(w["c0"], 1);
  EXPECT_EQ(w["nc"], 1);
  EXPECT_EQ(w["row_labels"], Json::parse(R"(["3","4"])"));
  EXPECT_EQ(w["col_labels"], Json::parse(R"(["south"])"));
  EXPECT_EQ(w["cells"][0], full["cells"][2 * 3 + 1]);
  EXPECT_EQ(w["cells"][1], full["cells"][3 * 3 + 1]);
  EXPECT_EQ(w["row_totals"][1], full["row_totals"][3]);
  EXPECT_EQ(w["col_totals"][0], full["col_totals"][1]);
  EXPECT_EQ(w["total"], full["total"]);
  const Json past = GetJson("/api/slice?name=CUBE&r0=99&c0=99");
  EXPECT_TRUE(past["cells"].empty());
}

// A binary window read apart: the JSON part, and the cells widened to double.
struct BinaryWindow {
  Json head;
  std::vector<double> cells;
};

BinaryWindow ReadBinary(const std::string& body) {
  BinaryWindow w;
  if (body.size() < 4) {
    ADD_FAILURE() << "body of " << body.size() << " bytes";
    return w;
  }
  std::uint32_t n = 0;
  for (int k = 3; k >= 0; --k) n = n << 8 | static_cast<unsigned char>(body[static_cast<std::size_t>(k)]);
  if (4 + std::size_t{n} > body.size()) {
    ADD_FAILURE() << "JSON part of " << n << " bytes in " << body.size();
    return w;
  }
  w.head = Json::parse(body.substr(4, n), nullptr, false);
  const std::size_t at = (4 + std::size_t{n} + 7) / 8 * 8;
  EXPECT_EQ(body.substr(4 + n, at - 4 - n), std::string(at - 4 - n, '\0')) << "padding";
  const bool f32 = w.head["cell_type"] == "f32";
  EXPECT_TRUE(f32 || w.head["cell_type"] == "f64") << w.head["cell_type"];
  const std::size_t size = f32 ? 4 : 8;
  EXPECT_EQ(body.size(), at + w.head["nr"].get<std::size_t>() * w.head["nc"].get<std::size_t>() * size);
  for (std::size_t i = at; i + size <= body.size(); i += size) {
    std::uint64_t bits = 0;  // little-endian, whatever this machine's order
    for (std::size_t k = size; k-- > 0;) bits = bits << 8 | static_cast<unsigned char>(body[i + k]);
    if (f32) {
      const auto b = static_cast<std::uint32_t>(bits);
      float v = 0;
      std::memcpy(&v, &b, 4);
      w.cells.push_back(v);
    } else {
      double v = 0;
      std::memcpy(&v, &bits, 8);
      w.cells.push_back(v);
    }
  }
  return w;
}

// The binary form carries the same labels and totals as the JSON one and the
// cells as the exact stored floats (a view without sums) or the exact sums.
TEST_F(View, BinaryWindowsHoldTheExactValues) {
  const struct {
    std::string query;
    const char* cell_type;
    std::function<double(std::size_t, std::size_t)> at;  // of the window's cells
  } cases[] = {
      // Rows SRC, columns REG, COM fixed: one stored value each.
      {"name=CUBE&rows=SRC&cols=REG&where=COM%3Dmnfcs", "f32",
       [](std::size_t r, std::size_t c) { return static_cast<double>(CubeAt(c, 1, r)); }},
      // A window at the far edge, asked past it: clipped to rows 3..4, column 3.
      {"name=CUBE&rows=SRC&cols=REG&where=COM%3Dfood&r0=2&nr=50&c0=2&nc=50", "f32",
       [](std::size_t r, std::size_t c) { return static_cast<double>(CubeAt(2 + c, 0, 2 + r)); }},
      // REG down, COM across, SRC summed: doubles.
      {"name=CUBE&c0=1", "f64",
       [](std::size_t r, std::size_t c) {
         double s = 0;
         for (std::size_t k = 0; k < 4; ++k) s += CubeAt(r, 1 + c, k);
         return s;
       }},
      {"name=CNTS&rows=2&cols=1", "f64",
       [](std::size_t r, std::size_t c) { return std::vector<double>{1, 2, 3, 40, 50, 60}[r * 3 + c]; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    const auto r = Get("/api/slice?" + k.query + "&format=binary");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    const BinaryWindow w = ReadBinary(r->body);
    EXPECT_EQ(w.head["cell_type"], k.cell_type);
    Json json = GetJson("/api/slice?" + k.query);
    json.erase("cells");
    Json head = w.head;
    head.erase("cell_type");
    EXPECT_EQ(head, json);  // labels, totals, sizes: as in JSON
    const std::size_t nr = w.head["nr"], nc = w.head["nc"];
    ASSERT_EQ(w.cells.size(), nr * nc);
    for (std::size_t i = 0; i < nr; ++i)
      for (std::size_t j = 0; j < nc; ++j) EXPECT_EQ(w.cells[i * nc + j], k.at(i, j)) << i << "," << j;
  }
  const BinaryWindow edge = ReadBinary(Get("/api/slice?name=CUBE&rows=SRC&cols=REG&where=COM%3Dfood&r0=2&nr=50&c0=2&nc=50&format=binary")->body);
  EXPECT_EQ(edge.head["nr"], 2);
  EXPECT_EQ(edge.head["nc"], 1);
  EXPECT_EQ(edge.head["row_labels"], Json::parse(R"(["3","4"])"));

  // Refused binary requests are in the table of UnknownNamesGive404AndMalformedRequests400.
  const auto no_token = Get("/api/slice?name=CUBE&format=binary", false);
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 403);
  EXPECT_EQ(no_token->body.find('\0'), std::string::npos);
}

TEST_F(View, IntegerMatricesAndStrings) {
  const Json m = GetJson("/api/slice?name=CNTS");
  EXPECT_EQ(m["kind"], "integers");
  EXPECT_EQ(m["cells"], Json::parse("[1,40,2,50,3,60]"));  // row by row
  EXPECT_EQ(m["row_totals"], Json::parse("[41,52,63]"));
  EXPECT_EQ(m["col_totals"], Json::parse("[6,150]"));
  EXPECT_EQ(m["total"], 156);
  const Json t = GetJson("/api/slice?name=CNTS&rows=2&cols=1&r0=1");
  EXPECT_EQ(t["cells"], Json::parse("[40,50,60]"));

  const Json s = GetJson("/api/slice?name=NAMS&r0=1&nr=5");
  EXPECT_EQ(s["kind"], "strings");
  EXPECT_EQ(s["rows"], 3);
  EXPECT_EQ(s["row_labels"], Json::parse(R"(["2","3"])"));
  EXPECT_EQ(s["cells"], Json::parse(R"(["beta","gamma \"g\""])"));
}

TEST_F(View, CsvOfTheViewIsTheLongForm) {
  const File file = File::read(path_);
  const struct {
    std::string query, csv;
  } cases[] = {
      // REG, COM shown (file order), SRC fixed: the long form of a 3*2 array.
      {"name=CUBE&where=SRC%3D4",
       "REG,COM,value\r\nnorth,food,3.1\r\nsouth,food,103.1\r\neast,food,203.1\r\n"
       "north,mnfcs,13.1\r\nsouth,mnfcs,113.1\r\neast,mnfcs,213.1\r\n"},
      // Rows SRC and columns REG still go out in file order, REG fastest.
      {"name=CUBE&rows=SRC&cols=REG&where=COM%3Dfood",
       "REG,SRC,value\r\nnorth,1,0.1\r\nsouth,1,100.1\r\neast,1,200.1\r\nnorth,2,1.1\r\nsouth,2,101.1\r\n"
       "east,2,201.1\r\nnorth,3,2.1\r\nsouth,3,102.1\r\neast,3,202.1\r\nnorth,4,3.1\r\nsouth,4,103.1\r\n"
       "east,4,203.1\r\n"},
      {"name=CUBE&rows=-&cols=-&where=REG%3Deast&where=COM%3D1&where=SRC%3D1", "value\r\n200.1\r\n"},
      // Other types: as `har export` writes them.
      {"name=CNTS", korvast::har::tool::HeaderCsv(file["CNTS"])},
      {"name=NAMS", korvast::har::tool::HeaderCsv(file["NAMS"])},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    const auto r = Get("/api/csv?" + k.query);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->body, k.csv);
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/csv", 0), 0u);
  }
  EXPECT_NE(Get("/api/csv?name=CUBE")->get_header_value("Content-Disposition").find("CUBE.csv"), std::string::npos);
}

TEST_F(View, UnknownNamesGive404AndMalformedRequests400) {
  const struct {
    std::string query;
    int status;
    std::string message;  // a part of the error text
  } cases[] = {
      {"slice?name=NOPE", 404, "no header \"NOPE\""},
      {"csv?name=NOPE", 404, "no header"},
      {"header?name=NOPE", 404, "no header"},
      {"slice?name=CUBE&rows=XYZ", 404, "no dimension \"XYZ\""},
      {"slice?name=CUBE&where=SRC%3D9", 404, "no element \"9\""},
      {"slice?name=CUBE&rows=1&cols=3&where=COM%3Dfuel", 404, "no element \"fuel\""},
      {"slice?", 400, "name"},
      {"slice?name=CUBE&rows=7", 400, "out of range"},
      {"slice?name=CUBE&rows=1&cols=REG", 400, "two different dimensions"},
      {"slice?name=CUBE&where=SRC", 400, "DIM=ELEMENT"},
      {"slice?name=CUBE&where=REG%3Dnorth", 400, "is shown"},
      {"slice?name=CUBE&r0=-1", 400, "r0"},
      {"slice?name=CUBE&nr=1e3", 400, "nr"},
      {"slice?name=CNTS&rows=1&cols=1", 400, "both dimensions"},
      {"slice?name=CNTS&where=1%3D1", 400, "no dimension to fix"},
      // The binary form: refused as the JSON form is, answered in JSON.
      {"slice?name=CUBE&format=f16", 400, "format must be json or binary"},
      {"slice?name=CUBE&format=", 400, "format"},
      {"slice?name=NAMS&format=binary", 400, "strings have no binary form"},
      {"slice?name=NOPE&format=binary", 404, "no header"},
      {"slice?name=CUBE&where=SRC%3D9&format=binary", 404, "no element"},
      {"slice?name=CUBE&nr=x&format=binary", 400, "nr"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    const Json j = GetJson("/api/" + k.query, k.status);
    ASSERT_TRUE(j.contains("error"));
    EXPECT_NE(j["error"].get<std::string>().find(k.message), std::string::npos) << j["error"];
  }
}

// Run last (gtest keeps the order of a file): stops the shared server.
TEST_F(View, ZStopsCleanlyOnSigterm) {
  EXPECT_EQ(server_->Stop(SIGTERM), 0);
  EXPECT_EQ(server_->Rest(), "");  // nothing after the one line
  EXPECT_FALSE(Get("/api/headers"));
}

TEST(ViewStart, OneLineStopsOnCtrlCOpensTheBrowserAndRefusesBadFiles) {
  testutil::TempDir dir;
  const std::string path = dir.file("a.har");
  BuildFixture(path);
  Server s(path);
  EXPECT_TRUE(std::regex_match(s.line(), std::regex("Serving " + path +
                                                    R"( at http://127\.0\.0\.1:[1-9]\d*/\?token=[0-9a-f]{32})")))
      << s.line();
  EXPECT_EQ(s.Stop(SIGINT), 0);

  // Without --no-browser, xdg-open (found on the PATH) gets the address;
  // what it prints goes nowhere.
  const std::string bin = dir.file("bin");
  std::filesystem::create_directory(bin);
  {
    std::ofstream script(bin + "/xdg-open");
    script << "#!/bin/sh\necho opened\necho \"$1\" > " << dir.file("opened.tmp") << "\nmv " << dir.file("opened.tmp")
           << " " << dir.file("opened") << "\n";
  }
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  Server opened(path, bin + ":/bin:/usr/bin");
  for (int i = 0; i < 200 && !std::filesystem::exists(dir.file("opened")); ++i) usleep(20000);
  std::ifstream got(dir.file("opened"));
  std::string url;
  std::getline(got, url);
  ASSERT_FALSE(opened.line().empty());
  EXPECT_EQ(opened.line(), "Serving " + path + " at " + url);
  EXPECT_EQ(opened.Stop(SIGTERM), 0);
  EXPECT_EQ(opened.Rest(), "");

  Server missing(dir.file("none.har"));
  EXPECT_EQ(missing.line(), "");
  EXPECT_EQ(missing.Stop(0), 2);
}

}  // namespace
