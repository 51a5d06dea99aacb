/*
 * Runs the har binary as a child process and hands back its exit status and output, and builds the
 * small HAR files that tests read. Run sends both streams to files and reads them once the child
 * has ended, while RunOnTerminal drains a pseudo-terminal before it waits. In both, the child
 * exits with 126 when its set-up fails and 127 when execv fails.
 */
#include "har/harcli.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace harcli {

std::string ReadText(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so a program started next finds the
  // whole text.
  std::ofstream(path, std::ios::binary) << text;
}

RunResult HarCli::Run(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  // The captured streams go to aux, which keeps them out of the work directory that tests list and
  // har writes to.
  const std::string out_path = aux.file("stdout"), err_path = aux.file("stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.path().c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Set before the caller's pairs, so a test can override it through env.
    setenv("KORVAST_HAR_SYNC", "0", 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>("har")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(HAR_BINARY_DIR "/har", argv.data());
    _exit(127);
  }
  RunResult r;
  int ws = 0;
  // A failed fork or wait returns status -1 with empty texts. A child ended by a signal also keeps
  // -1, but its output is still read.
  if (pid < 0 || waitpid(pid, &ws, 0) != pid) return r;
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  r.out = ReadText(out_path);
  r.err = ReadText(err_path);
  return r;
}

void HarCli::BuildSmall(const std::string& path) {
  WriteOptions o;
  o.storage = Storage::full;
  o.durable = false;
  Writer w(path, o);
  // The first dimension varies fastest: 0.1 and -2.5 are the two GOODS elements of column 1.
  // 1e-45f and 3.4028235e38f are the smallest and largest positive finite floats.
  const std::vector<float> prices{0.1f, -2.5f, 1e-45f, 3.4028235e38f, 0.0f, 100.0f};
  w.add(Header::reals("PRIC", "Prices", {2, 3}, prices, {{"GOODS", {"food", "a,\"b"}}, {"", {}}}));
  const std::vector<std::int32_t> counts{10, 20, 30, -40};
  w.add(Header::integers("CNTS", "Counts", 2, 2, counts));
  const std::vector<std::string> names{"north", "say \"hi\""};
  w.add(Header::strings("NAMS", "Names", names));
  const std::vector<float> one{7.5f};
  w.add(Header::reals("SCAL", "One value", {}, one));
  w.commit();
}

void BuildTrade(const std::string& path) {
  WriteOptions o;
  o.durable = false;
  Writer w(path, o);
  // REG varies fastest, then COM, then YEAR, so north/food is 0.1 in y1 and 0.2 in y2.
  const std::vector<float> values{0.1f, 1, 2.5f, -3, 1000000, 0.25f,  // YEAR y1
                                  0.2f, 2, 0.5f, 3,  1,       0.5f};  // YEAR y2
  w.add(Header::reals("TRDE", "Trade", {2, 3, 2}, values,
                      {{"REG", {"north", "south"}}, {"COM", {"food", "fuel", "services"}}, {"YEAR", {"y1", "y2"}}}));
  w.commit();
}

std::string RunOnTerminal(const std::string& dir, const std::vector<std::string>& args, int& status,
                          bool both_outputs, unsigned short width) {
  int master = -1, slave = -1;
  status = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = width;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return "openpty failed";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int out = both_outputs ? slave : open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(126);
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    setenv("KORVAST_HAR_SYNC", "0", 1);
    setenv("COLUMNS", "200", 1);  // the terminal's width comes first
    std::vector<char*> argv{const_cast<char*>("har")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(HAR_BINARY_DIR "/har", argv.data());
    _exit(127);
  }
  // The parent must drop its own slave descriptor, or the terminal would stay open after the child
  // exits and the read loop would never end.
  close(slave);
  // Read while the program runs (the terminal holds little); the read
  // fails once the program has closed its end.
  std::string shown;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) shown.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  close(master);
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) status = WEXITSTATUS(ws);
  // The terminal turns each "\n" into "\r\n"; this removes every carriage return, including one
  // har itself wrote.
  std::erase(shown, '\r');
  return shown;
}

}  // namespace harcli
