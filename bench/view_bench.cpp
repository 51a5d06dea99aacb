// The viewer (`har view`) on a large file: the time from starting the
// program to the header list answered, and the time of one 1000x1000 window
// of a 5000x5000 array, through the real server on the loopback address.
//
// The file is made here, under a fresh directory in $TMPDIR (or /tmp) that
// is removed at the end: 8000 headers, together about the given size, with
// the 5000x5000 array (100 MB) among them. Figures are the fastest of the
// repeats (and the median for the windows), with the file in the page cache.
//
//   view_bench [megabytes, default 2048] [repeats, default 5]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "api/har_api.h"
#include "bench/benchutil.h"

using namespace korvast::har;

namespace {

constexpr std::size_t kHeaders = 8000;
constexpr std::size_t kSide = 5000;

using benchutil::Now;

[[noreturn]] void Die(const std::string& what) { benchutil::Die("view_bench", what); }

std::string Name(std::size_t i) { return benchutil::HeaderName(i); }

// 8000 labelled arrays of about Megabytes together; header BIGA (in the
// middle of the file) is 5000x5000.
void MakeFile(const std::string& path, std::size_t megabytes) {
  const std::size_t big = kSide * kSide;
  const std::size_t total = megabytes << 18;  // values
  const std::size_t each = total > big ? (total - big) / (kHeaders - 1) : 1;
  const std::size_t cols = 16, rows = std::max<std::size_t>(1, each / cols);
  std::vector<std::string> row_names(rows), col_names(cols);
  for (std::size_t i = 0; i < rows; ++i) row_names[i] = "r" + std::to_string(i);
  for (std::size_t i = 0; i < cols; ++i) col_names[i] = "c" + std::to_string(i);
  std::vector<float> small(rows * cols);
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<float>(i % 977) * 0.5f;
  WriteOptions o;
  o.durable = false;
  Writer w(path, o);
  for (std::size_t h = 0; h < kHeaders - 1; ++h) {
    if (h == kHeaders / 2) {
      std::vector<float> v(big);
      for (std::size_t i = 0; i < big; ++i) v[i] = static_cast<float>(i % 10007) * 0.25f;
      std::vector<std::string> names(kSide);
      for (std::size_t i = 0; i < kSide; ++i) names[i] = "e" + std::to_string(i);
      w.add(Header::reals("BIGA", "A 5000x5000 array", {kSide, kSide}, v, {{"ROW", names}, {"COL", names}}));
    }
    w.add(Header::reals(Name(h), "Header " + std::to_string(h), {rows, cols}, small,
                        {{"ROWS", row_names}, {"COLS", col_names}}));
  }
  w.commit();
}

struct Running {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Starts `har view` and waits for its line.
Running Start(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) Die("pipe");
  Running r;
  r.pid = fork();
  if (r.pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(HAR_BINARY_DIR "/har", "har", "view", path.c_str(), "--no-browser", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&p, 1, 60000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  static const std::regex re(R"(Serving .* at http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))");
  std::smatch m;
  if (!std::regex_match(line, m, re)) Die("unexpected first line: " + line);
  r.port = std::stoi(m[1]);
  r.token = m[2];
  return r;
}

void Stop(const Running& r) {
  kill(r.pid, SIGTERM);
  int ws = 0;
  waitpid(r.pid, &ws, 0);
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) Die("har view did not stop cleanly");
}

std::string Get(const Running& r, const std::string& target) {
  httplib::Client c("127.0.0.1", r.port);
  c.set_read_timeout(60);
  const auto res = c.Get(target.c_str(), {{"X-Har-Token", r.token}});
  if (!res || res->status != 200) Die("GET " + target + " failed");
  return res->body;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/view_bench.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) Die("cannot make a directory");
  const std::string path = dir + "/big.har";
  double t = Now();
  MakeFile(path, megabytes);
  std::printf("file: %.0f MB, %zu headers, made in %.1f s\n",
              static_cast<double>(std::filesystem::file_size(path)) / 1e6, kHeaders, Now() - t);

  double best_start = 1e9;
  std::size_t list_bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    t = Now();
    const Running r = Start(path);
    list_bytes = Get(r, "/api/headers").size();
    best_start = std::min(best_start, Now() - t);
    Stop(r);
  }
  std::printf("start to header list answered (%zu bytes): %.3f s (fastest of %d)\n", list_bytes, best_start,
              repeats);

  const Running r = Start(path);
  const std::string view = "/api/slice?name=BIGA&rows=ROW&cols=COL";
  t = Now();
  Get(r, view + "&r0=0&nr=1000&c0=0&nc=1000");
  std::printf("first 1000x1000 window (reads the 100 MB array, totals of the view): %.3f s\n", Now() - t);
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < std::max(repeats, 5); ++i) {
    const std::size_t r0 = (i * 1237) % 4000, c0 = (i * 2741) % 4000;
    t = Now();
    bytes = Get(r, view + "&r0=" + std::to_string(r0) + "&nr=1000&c0=" + std::to_string(c0) + "&nc=1000").size();
    times.push_back(Now() - t);
  }
  std::sort(times.begin(), times.end());
  std::printf("1000x1000 window (%zu bytes of JSON): fastest %.3f s, median %.3f s\n", bytes, times.front(),
              times[times.size() / 2]);
  Stop(r);
  std::filesystem::remove_all(dir);
  return 0;
}
