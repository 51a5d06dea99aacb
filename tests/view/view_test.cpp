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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <cstdint>
#include <cstdlib>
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
#include "tools/har/formats/headercsv.h"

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
  // browser_path: run without --no-browser, with this PATH; extra: more
  // arguments.
  explicit Server(const std::string& file, const std::string& browser_path = "",
                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"har", "view", file};
    if (browser_path.empty()) args.push_back("--no-browser");
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      if (!browser_path.empty()) setenv("PATH", browser_path.c_str(), 1);
      // HAR_VIEW_COMMAND (say "/usr/bin/wine .../har.exe"): that program
      // serves, in this process (the Windows stage runs these tests so).
      if (const char* other = std::getenv("HAR_VIEW_COMMAND")) {
        std::vector<char*> shell{const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                                 const_cast<char*>("exec $HAR_VIEW_COMMAND \"$@\"")};
        shell.insert(shell.end(), argv.begin(), argv.end());
        if (*other != '\0') execv("/bin/sh", shell.data());
      }
      execv(HAR_BINARY_DIR "/har", argv.data());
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
  pid_t pid() const { return pid_; }
  // The port of the address printed, 0 when none.
  int port() const {
    static const std::regex re(R"(.* at http://127\.0\.0\.1:(\d+)/\?token=.*)");
    std::smatch m;
    return std::regex_match(line_, m, re) ? std::stoi(m[1]) : 0;
  }
  std::string token() const { return line_.size() >= 32 ? line_.substr(line_.size() - 32) : ""; }

  // Sends sig and gives the exit status (-1 when killed by a signal).
  int Stop(int sig) {
    // Windows has no SIGTERM: Wine passes SIGINT on as Ctrl+C.
    if (sig == SIGTERM && std::getenv("HAR_VIEW_COMMAND") != nullptr) sig = SIGINT;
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
      // The token goes in the request line: the server refuses a request
      // without it there before reading any header line.
      {"/api/headers", {{"X-Har-Token", token_}}, 403},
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
  // The script is a module importing the others, each by an address with
  // the token; every one is served as JavaScript.
  const auto script = Get("/view.js");
  ASSERT_TRUE(script);
  EXPECT_NE(script->body.find("from './table.js?token=" + token_ + "'"), std::string::npos);
  EXPECT_EQ(script->body.find("{{TOKEN}}"), std::string::npos);
  for (const std::string js : {"/view.js", "/table.js", "/client.js", "/numbers.js"}) {
    const auto r = Get(js);
    ASSERT_TRUE(r) << js;
    EXPECT_EQ(r->status, 200) << js;
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("text/javascript", 0), 0u) << js;
  }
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
  // Each is found by the name the list gives, as the page asks for it.
  for (const Json& h : list["history"]) {
    const std::string name = h["name"];
    EXPECT_EQ(name.substr(0, 2), "XX");
    EXPECT_EQ(GetJson("/api/header?name=" + name)["name"], name);
    EXPECT_EQ(GetJson("/api/slice?name=" + name)["kind"], "strings");
  }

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

namespace {

// A connection to 127.0.0.1:port sending bytes by hand; -1 when none.
int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the server sends within ms milliseconds (up to its closing).
std::string Receive(int fd, int ms) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, ms) == 1) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace

// Refusals that come before a request is read whole, the Host header, and
// slow clients.
TEST_F(View, TheServerGuardsItsDoor) {
  // A request line without the token is answered at once, though the head
  // of the request has not ended.
  for (const std::string& line :
       {std::string("GET /api/headers HTTP/1.1\r\n"), "GET /api/headers?token=" + std::string(32, 'a') + " HTTP/1.1\r\n"}) {
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    // Within the deadline of a head (5 s), at whose end a head not refused
    // at once would be closed without an answer.
    const std::string got = Receive(fd, 4500);
    close(fd);
    EXPECT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << line << got;
    EXPECT_NE(got.find("Content-Security-Policy"), std::string::npos);
  }
  // Only the server's own names: another name leading here (DNS rebinding)
  // is refused.
  const std::string port = std::to_string(port_);
  const struct {
    std::string host;
    int status;
  } hosts[] = {{"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"evil.example:" + port, 403},
               {"127.0.0.1", 403},        {"127.0.0.1:1", 403},       {"localhost:" + port + ".evil.example", 403}};
  for (const auto& k : hosts) {
    httplib::Client c("127.0.0.1", port_);
    const auto r = c.Get(("/api/headers?token=" + token_).c_str(), {{"Host", k.host}});
    ASSERT_TRUE(r) << k.host;
    EXPECT_EQ(r->status, k.status) << k.host << ": " << r->body;
    if (k.status == 403) {
      EXPECT_NE(r->body.find("Host"), std::string::npos) << r->body;
    }
  }
  // Clients sending their heads a line at a time neither starve a good
  // request nor hold the server past the deadline of a head.
  const std::string start = "GET /api/headers?token=" + token_ + " HTTP/1.1\r\n";
  const auto opened = std::chrono::steady_clock::now();
  std::vector<int> slow;
  for (int i = 0; i < 12; ++i) {
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_GT(send(fd, start.data(), start.size(), MSG_NOSIGNAL), 0);
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    for (int t = 0; t < 40 && !done; ++t) {
      for (const int fd : slow) send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  {
    // Answered while every slow connection is still held (they are closed
    // at the deadline of their heads, 5 s): it did not wait behind them. The
    // timeouts leave room for a loaded machine.
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(10);
    c.set_read_timeout(10);
    const auto r = c.Get(("/api/headers?token=" + token_).c_str());
    EXPECT_TRUE(r && r->status == 200) << "no answer to a good request beside slow ones";
    for (const int fd : slow) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 0), 0) << "a good request waited behind slow ones";
    }
  }
  // Each slow connection is closed unanswered by the deadline (5 s from
  // when it opened), with room to spare but before the dribble ends (10 s),
  // after which only an idle timeout would close them.
  for (const int fd : slow) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        opened + std::chrono::milliseconds(9500) - std::chrono::steady_clock::now());
    const std::string got = Receive(fd, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    EXPECT_EQ(got, "");
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1) << "still open";
  }
  done = true;
  dribble.join();
  for (const int fd : slow) close(fd);
}

TEST_F(View, APortInUseIsRefused) {
  // The timeout is room for a loaded machine: the refusal comes at once.
  const std::string cmd = "timeout 60 " HAR_BINARY_DIR "/har view " + path_ + " --no-browser --port " +
                          std::to_string(port_) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int ws = pclose(p);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 2) << out;
  EXPECT_NE(out.find("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": the port is in use"),
            std::string::npos)
      << out;
  // The first server still answers.
  EXPECT_EQ(GetJson("/api/headers")["headers"].size(), 3u);
}

// Run last of the View tests (gtest keeps the order of a file): stops the shared server.
TEST_F(View, ZStopsCleanlyOnSigterm) {
  EXPECT_EQ(server_->Stop(SIGTERM), 0);
  EXPECT_EQ(server_->Rest(), "");  // nothing after the one line
  EXPECT_FALSE(Get("/api/headers"));
}

namespace {

// The server's resident memory in MB, from /proc.
long ResidentMb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

}  // namespace

// Values are held within the budget (--memory), the least recently used
// dropped; a header larger than the budget is refused with its reason.
// Texts of the file (elements, strings; the reader keeps names and set names
// to printable ASCII) are Latin-1 and travel as UTF-8 both ways.
TEST(ViewLimits, MemoryBudgetAndLatin1Texts) {
  testutil::TempDir dir;
  const std::string path = dir.file("big.har");
  {
    WriteOptions o;
    o.durable = false;
    Writer w(path, o);
    // Eight 2000 x 2000 arrays, 16 MB each once read, mostly zeros (stored
    // sparse, a small file); header i holds i + 0.1 at (i, i).
    for (std::size_t i = 0; i < 8; ++i) {
      std::vector<float> v(std::size_t{2000} * 2000, 0.0f);
      v[i + 2000 * i] = static_cast<float>(i) + 0.1f;
      w.add(Header::reals("BG" + std::to_string(i), "big", {2000, 2000}, v));
    }
    std::vector<float> huge(std::size_t{4000} * 3000, 0.0f);
    w.add(Header::reals("HUGE", "48 MB", {4000, 3000}, huge));
    const std::vector<float> small{1.5f, 2.5f};
    w.add(Header::reals("LAT1", "plain", {2}, small, {{"REG", {"caf\xE9", "\xFF" "end"}}}));
    const std::vector<std::string> strings{"na\xEFve", "\xFF"};
    w.add(Header::strings("LATS", "strings", strings));
    w.commit();
  }
  Server server(path, "", {"--memory", "40"});
  const int port = server.port();
  ASSERT_GT(port, 0) << server.line();
  const std::string token = server.token();
  auto get = [&](const std::string& target) {
    httplib::Client c("127.0.0.1", port);
    return c.Get((target + "&token=" + token).c_str());
  };
  const long before = ResidentMb(server.pid());
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < 8; ++i) {
      const auto r = get("/api/slice?name=BG" + std::to_string(i) + "&r0=" + std::to_string(i) + "&nr=1&c0=" +
                         std::to_string(i) + "&nc=1");
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      const Json j = Json::parse(r->body);
      EXPECT_EQ(static_cast<float>(j["cells"][0].get<double>()), static_cast<float>(i) + 0.1f);
    }
  const long after = ResidentMb(server.pid());
  // 16 MB x 8 would be held without a budget; within it, two at most. Under
  // AddressSanitizer freed blocks stay in its quarantine (256 MB), so the
  // server's size says nothing there: the budget's own checks below still run.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(after - before, 60) << before << " MB before, " << after << " MB after";
#else
  (void)before;
  (void)after;
#endif
  const auto huge = get("/api/slice?name=HUGE");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 507);
  EXPECT_NE(huge->body.find("HUGE needs 46 MB of memory, more than the viewer's budget of 40 MB"), std::string::npos)
      << huge->body;
  EXPECT_NE(huge->body.find("--memory"), std::string::npos);

  // Latin-1 out as UTF-8, and the page's UTF-8 back to the file's bytes.
  const Json list = Json::parse(get("/api/headers?x=1")->body);
  const Json& h = list["headers"][9];
  EXPECT_EQ(h["name"], "LAT1");
  const Json strings = Json::parse(get("/api/slice?name=LATS")->body);
  EXPECT_EQ(strings["cells"], Json::array({"na\xC3\xAFve", "\xC3\xBF"}));
  const Json info = Json::parse(get("/api/header?name=LAT1")->body);
  EXPECT_EQ(info["dims"][0]["elements"], Json::array({"caf\xC3\xA9", "\xC3\xBF" "end"}));
  const auto one = get("/api/slice?name=LAT1&rows=REG");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->status, 200) << one->body;
  EXPECT_EQ(Json::parse(one->body)["row_labels"], info["dims"][0]["elements"]);
  const auto csv = get("/api/csv?name=LAT1");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->body, "REG,value\r\ncaf\xC3\xA9,1.5\r\n\xC3\xBF" "end,2.5\r\n");
  // An element named by the page (UTF-8) is found; a character beyond
  // Latin-1 names nothing.
  const auto fixedEl = get("/api/slice?name=LAT1&rows=-&cols=-&where=1%3D%C3%BF" "end");
  ASSERT_TRUE(fixedEl);
  EXPECT_EQ(fixedEl->status, 200) << fixedEl->body;
  EXPECT_EQ(Json::parse(fixedEl->body)["cells"], Json::array({2.5}));
  const auto beyond = get("/api/header?name=%E2%82%AC");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 404);
  const auto missing = get("/api/slice?name=LAT1&rows=-&cols=-&where=1%3Dcaf%C3%A8");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_NE(missing->body.find("no element \\\"caf\xC3\xA8\\\" in REG"), std::string::npos) << missing->body;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Two files compared (har view BASE OTHER, har diff --view): the marks of the
// list with har diff's tolerances, a difference, and the server's rules for
// requests of the second file.
TEST(ViewCompare, MarksDifferencesAndTheRulesForTheSecondFile) {
  testutil::TempDir dir;
  const std::string base = dir.file("base.har"), other = dir.file("other.har");
  const std::vector<float> a{1.0f, 2.0f, 3.0f}, b{1.0f, 2.001f, 3.5f};
  for (const auto& [path, values] : {std::pair{base, a}, std::pair{other, b}}) {
    WriteOptions o;
    o.durable = false;
    Writer w(path, o);
    w.add(Header::reals("NEAR", "within 0.1%", {2}, std::vector<float>(values.begin(), values.begin() + 2)));
    w.add(Header::reals("FAR", "beyond it", {3}, values, {{"REG", {"n", "s", "e"}}}));
    w.add(Header::reals(path == base ? "BSE" : "OTH", "one file", {1}, std::vector<float>{1.0f}));
    w.commit();
  }
  // NEAR differs by 0.001 in 2: within --rtol 1e-3 (of the second file's value).
  for (const bool via_diff : {false, true}) {
    SCOPED_TRACE(via_diff ? "har diff --view" : "har view A B");
    const std::string cmd = std::string("cd / && exec ") + HAR_BINARY_DIR "/har " + (via_diff ? "diff --view " : "view ") +
                            base + " " + other + " --no-browser --rtol 1e-3";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    for (char c = 0; poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n';) line += c;
    close(fds[0]);
    static const std::regex re(R"(Serving (.*) and (.*) at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    EXPECT_EQ(m[1], base);
    EXPECT_EQ(m[2], other);
    const int port = std::stoi(m[3]);
    const std::string token = m[4];
    httplib::Client c("127.0.0.1", port);
    const auto marks = c.Get(("/api/marks?token=" + token).c_str());
    ASSERT_TRUE(marks);
    const Json answer = Json::parse(marks->body);
    // The history headers the writer adds (their dates differ) are not marked.
    EXPECT_EQ(answer["marks"], Json::parse(R"({"NEAR":"same","FAR":"values","BSE":"only-base","OTH":"only-other"})"));
    // Beside "values differ", the largest change: 3 to 3.5 in FAR.
    ASSERT_EQ(answer["changes"].size(), 1u);
    EXPECT_NEAR(answer["changes"]["FAR"].get<double>(), 100.0 / 6, 1e-4);
    const Json list = Json::parse(c.Get(("/api/headers?token=" + token).c_str())->body);
    ASSERT_FALSE(list["history"].empty());
    for (const Json& h : list["history"]) EXPECT_EQ(h["mark"], "") << h["name"];
    const auto diff = c.Get(("/api/slice?name=FAR&compare=diff&token=" + token).c_str());
    ASSERT_TRUE(diff);
    const Json d = Json::parse(diff->body);
    EXPECT_EQ(d["row_labels"], Json::array({"n", "s", "e"}));
    EXPECT_EQ(d["cells"][0], 0.0);
    EXPECT_NEAR(d["cells"][1].get<double>(), 0.001, 1e-6);
    EXPECT_EQ(d["cells"][2], 0.5);
    // The second file's requests: the token in the request line, the Host
    // header, and nothing of it without both.
    const struct {
      std::string target;
      httplib::Headers headers;
      int status;
    } cases[] = {
        {"/api/slice?name=OTH&file=other&format=json&token=" + token, {}, 200},
        {"/api/slice?name=OTH&file=other&format=json", {}, 403},
        {"/api/slice?name=OTH&file=other&format=json", {{"X-Har-Token", token}}, 403},
        {"/api/slice?name=FAR&compare=other", {}, 403},
        {"/api/slice?name=OTH&file=other&token=" + token, {{"Host", "evil.example:" + m[3].str()}}, 403},
        {"/api/slice?name=OTH&file=third&token=" + token, {}, 400},
    };
    for (const auto& k : cases) {
      const auto r = c.Get(k.target.c_str(), k.headers);
      ASSERT_TRUE(r) << k.target;
      EXPECT_EQ(r->status, k.status) << k.target << ": " << r->body;
    }
    kill(pid, SIGTERM);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  }
}
