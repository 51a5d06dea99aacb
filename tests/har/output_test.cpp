// Every output file of har export (CSV, JSON, xlsx) replaces its target as
// the library replaces a file: the replaced file's mode kept, a new file's
// mode from the umask, a symbolic link followed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "har/harcli.h"

namespace harcli {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(HarCli, ExportOutputsKeepModeAndFollowLinks) {
  for (const std::string ext : {".csv", ".json", ".xlsx"}) {
    SCOPED_TRACE(ext);
    const std::string kept = "kept" + ext, real = "real" + ext, link = "link" + ext, made = "made" + ext;
    WriteText(work.file(kept), "old");
    ASSERT_EQ(::chmod(work.file(kept).c_str(), 0604), 0);
    WriteText(work.file(real), "old");
    std::filesystem::create_symlink(real, work.file(link));
    const mode_t before = ::umask(027);  // the child inherits it
    const RunResult a = Run({"export", "small.har", "CNTS", "-o", kept});
    const RunResult b = Run({"export", "small.har", "CNTS", "-o", link});
    const RunResult c = Run({"export", "small.har", "CNTS", "-o", made});
    ::umask(before);
    for (const RunResult* r : {&a, &b, &c}) EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(ModeOf(work.file(kept)), 0604u);
    EXPECT_EQ(ModeOf(work.file(made)), 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(work.file(link)));
    // A workbook holds the time it was made; the texts are the same bytes.
    const std::string written = ReadText(work.file(real));
    if (ext == ".xlsx")
      EXPECT_EQ(written.substr(0, 2), "PK");
    else
      EXPECT_EQ(written, ReadText(work.file(made)));
  }
}

}  // namespace
}  // namespace harcli
