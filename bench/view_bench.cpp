// The viewer (`har view`) on a large file: the time from starting the
// program to the header list answered, and the time of one 1000x1000 window
// of a 5000x5000 array in JSON and in the binary form the page uses, through
// the real server on the loopback address.
//
// The file is made here, under a fresh directory in $TMPDIR (or /tmp) that
// is removed at the end: 8000 headers, together about the given size, with
// the 5000x5000 array (100 MB) among them; the others are 100*100*n arrays
// with labels, as a model's files hold them. Figures are the fastest of the
// repeats (and the median for the windows), with the file in the page cache.
//
//   view_bench [megabytes, default 2048] [repeats, default 5] [kept file]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::vector<std::string> Elements(const char* prefix, std::size_t n) {
  std::vector<std::string> e(n);
  for (std::size_t i = 0; i < n; ++i) e[i] = prefix + std::to_string(i);
  return e;
}

// 8000 labelled arrays COM*IND*REG (100*100*n) of about Megabytes together;
// header BIGA (in the middle of the file) is 5000x5000.
void MakeFile(const std::string& path, std::size_t megabytes) {
  const std::size_t big = kSide * kSide;
  const std::size_t total = megabytes << 18;  // values
  const std::size_t each = total > big ? (total - big) / (kHeaders - 1) : 1;
  const std::size_t regions = std::max<std::size_t>(1, each / 10000);
  std::vector<float> small(100 * 100 * regions);
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<float>(i % 977) * 0.5f;
  const std::vector<Dim> dims{{"COM", Elements("c", 100)}, {"IND", Elements("i", 100)}, {"REG", Elements("r", regions)}};
  WriteOptions o;
  o.durable = false;
  Writer w(path, o);
  for (std::size_t h = 0; h < kHeaders - 1; ++h) {
    if (h == kHeaders / 2) {
      std::vector<float> v(big);
      for (std::size_t i = 0; i < big; ++i) v[i] = static_cast<float>(i % 10007) * 0.25f;
      const std::vector<std::string> names = Elements("e", kSide);
      w.add(Header::reals("BIGA", "A 5000x5000 array", {kSide, kSide}, v, {{"ROW", names}, {"COL", names}}));
    }
    w.add(Header::reals(Name(h), "Header " + std::to_string(h), {100, 100, regions}, small, dims));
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

// CPU seconds (user and system) a process has used so far.
double CpuSeconds(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');  // fields after the command name
  unsigned long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void Stop(const Running& r) {
  kill(r.pid, SIGTERM);
  int ws = 0;
  waitpid(r.pid, &ws, 0);
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) Die("har view did not stop cleanly");
}

// The server takes its token in the query of every request.
std::string WithToken(const Running& r, const std::string& target) {
  return target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + r.token;
}

std::string Get(const Running& r, const std::string& target) {
  httplib::Client c("127.0.0.1", r.port);
  c.set_read_timeout(60);
  const auto res = c.Get(WithToken(r, target).c_str());
  if (!res || res->status != 200) Die("GET " + target + " failed");
  return res->body;
}

// GET target as a browser reads the answer: one connection, reads of up to
// 1 MB. (The HTTP library's client reads 4 KB at a time, each after a
// select: more CPU time for a window of megabytes than the server spends.)
std::string GetLarge(const Running& r, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(r.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) Die("cannot connect");
  const std::string request =
      "GET " + WithToken(r, target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(r.port) + "\r\nConnection: close\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) Die("cannot send");
  std::string in;
  std::size_t head = std::string::npos, want = 0;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    in.append(buf.data(), static_cast<std::size_t>(n));
    if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
      if (in.compare(0, 12, "HTTP/1.1 200") != 0) Die("GET " + target + ": " + in.substr(0, in.find('\r')));
      const std::size_t at = in.find("Content-Length: ");
      if (at == std::string::npos || at > head) Die("GET " + target + ": no Content-Length");
      want = head + 4 + std::strtoull(in.c_str() + at + 16, nullptr, 10);
      in.reserve(want);
    }
    if (head != std::string::npos && in.size() >= want) break;
  }
  close(fd);
  if (head == std::string::npos || in.size() != want) Die("GET " + target + ": answer cut short");
  in.erase(0, head + 4);
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  // A third argument names a file kept between runs: made when missing.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/view_bench.XXXXXX";
  const bool keep = argc > 3;
  if (!keep && mkdtemp(dir.data()) == nullptr) Die("cannot make a directory");
  const std::string path = keep ? argv[3] : dir + "/big.har";
  double t = Now();
  if (!keep || !std::filesystem::exists(path)) MakeFile(path, megabytes);
  std::printf("file: %.0f MB, %zu headers, made in %.1f s\n",
              static_cast<double>(std::filesystem::file_size(path)) / 1e6, kHeaders, Now() - t);

  // Wall time, and the CPU time of the server (the machine may be shared).
  double best_start = 1e9, best_start_cpu = 1e9;
  std::size_t list_bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    t = Now();
    const Running r = Start(path);
    list_bytes = Get(r, "/api/headers").size();
    best_start = std::min(best_start, Now() - t);
    best_start_cpu = std::min(best_start_cpu, CpuSeconds(r.pid));
    Stop(r);
  }
  std::printf("start to header list answered (%zu bytes): %.3f s, server CPU %.2f s (fastest of %d)\n", list_bytes,
              best_start, best_start_cpu, repeats);

  const Running r = Start(path);
  const std::string view = "/api/slice?name=BIGA&rows=ROW&cols=COL";
  t = Now();
  double cpu = CpuSeconds(r.pid);
  Get(r, view + "&r0=0&nr=1000&c0=0&nc=1000");
  std::printf("first 1000x1000 window (reads the 100 MB array, totals of the view): %.3f s, server CPU %.2f s\n",
              Now() - t, CpuSeconds(r.pid) - cpu);
  // The same windows in both forms, taken in turn: the JSON answer, and the
  // binary one the page asks for (labels and totals in JSON, the cells as
  // raw float32).
  struct Form {
    const char* name;
    const char* query;
    std::vector<double> times, cpus;
    double client_cpu = 0;  // of this program, reading the answers
    std::size_t bytes = 0;
  };
  std::vector<Form> forms{{"JSON", "", {}, {}, 0, 0},
                          {"binary (format=binary, the page's form)", "&format=binary", {}, {}, 0, 0}};
  // A har from before the binary form answers it in JSON: timed without it.
  const std::string probe = GetLarge(r, view + "&nr=1&nc=1&format=binary");
  if (probe.size() < 5 || probe[4] != '{') {
    std::printf("(this har has no binary form)\n");
    forms.pop_back();
  }
  for (int i = 0; i < std::max(repeats, 5); ++i) {
    const std::size_t r0 = (i * 1237) % 4000, c0 = (i * 2741) % 4000;
    for (Form& f : forms) {
      t = Now();
      cpu = CpuSeconds(r.pid);
      const double own = CpuSeconds(getpid());
      const std::string body =
          GetLarge(r, view + "&r0=" + std::to_string(r0) + "&nr=1000&c0=" + std::to_string(c0) + "&nc=1000" + f.query);
      f.times.push_back(Now() - t);
      f.cpus.push_back(CpuSeconds(r.pid) - cpu);
      f.client_cpu += CpuSeconds(getpid()) - own;
      f.bytes = body.size();
      if (f.bytes < 4000000 || body[f.query[0] != 0 ? 4 : 0] != '{')
        Die(std::string(f.name) + " window: not the answer expected");
    }
  }
  for (Form& f : forms) {
    std::sort(f.times.begin(), f.times.end());
    std::sort(f.cpus.begin(), f.cpus.end());
    // CPU time is counted in ticks (10 ms): the mean over the repeats says more.
    double cpu_sum = 0;
    for (const double c : f.cpus) cpu_sum += c;
    const auto n = static_cast<double>(f.cpus.size());
    std::printf(
        "1000x1000 window, %s, %zu bytes: fastest %.3f s, median %.3f s; server CPU median %.3f s, mean %.4f s "
        "(client CPU mean %.4f s)\n",
        f.name, f.bytes, f.times.front(), f.times[f.times.size() / 2], f.cpus[f.cpus.size() / 2], cpu_sum / n,
        f.client_cpu / n);
  }
  Stop(r);
  if (!keep) std::filesystem::remove_all(dir);
  return 0;
}
