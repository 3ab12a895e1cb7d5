// Files written through units: no symbolic link is followed into another file,
// and a file that could not be written whole is removed and reported.
#include "core/fileio/unwritten_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

// Every way of opening a file for writing refuses a link planted under its
// name and leaves the file the link points at as it was; reading through a
// link stays allowed (input files may well be links), and so does writing
// through a link to a device.
TEST(UnwrittenFiles, OutputNamesAreNotFollowedThroughLinks) {
  TempDir dir;
  const std::string victim = dir.file("victim.txt");
  const std::string link = dir.file("job.tab");
  write_file(victim, "keep me\n");
  std::filesystem::create_symlink(victim, link);
  struct Case {
    const char* form;
    const char* status;
    const char* action;
    const char* position;
  };
  for (const Case c : {Case{"formatted", "replace", "write", "asis"}, Case{"formatted", "unknown", "readwrite", "asis"},
                       Case{"formatted", "old", "write", "append"}, Case{"unformatted", "unknown", "write", "asis"}}) {
    SCOPED_TRACE(std::string(c.form) + " " + c.status + " " + c.action + " " + c.position);
    i4 unit = -1;
    EXPECT_NE(UNIT_OPEN_NEW(unit, {.file = link, .form = c.form, .action = c.action, .status = c.status,
                                   .position = c.position}),
              IOSTAT_OK);
    EXPECT_FALSE(UNIT_IS_OPEN(unit));
  }
  EXPECT_EQ(read_file(victim), "keep me\n");
  // A link to a device overwrites no file: an output sent to /dev/null on
  // purpose is written there.
  const std::string discard = dir.file("job.res");
  std::filesystem::create_symlink("/dev/null", discard);
  i4 out = -1;
  ASSERT_EQ(UNIT_OPEN_NEW(out, {.file = discard, .status = "replace"}), IOSTAT_OK);
  EXPECT_EQ(UNIT_WRITE(out, "gone"), IOSTAT_OK);
  EXPECT_EQ(UNIT_CLOSE(out), IOSTAT_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(discard));
  i4 in = -1;
  ASSERT_EQ(UNIT_OPEN_NEW(in, {.file = link, .action = "read", .status = "old"}), IOSTAT_OK);
  std::string line;
  EXPECT_EQ(UNIT_READ_LINE(in, line), IOSTAT_OK);
  EXPECT_EQ(line, "keep me");
  UNIT_CLOSE(in);
}

// In a child process held to a file-size limit of 4000 bytes (a full disk in
// small), each kind of file is written past the limit.  The child reports by
// its exit code: 0 when the close failed, the file is gone and one error names
// it; a file written within the limit stays and is not reported.
int write_past_limit(const std::string& file, const std::string& kind) {
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
  const rlimit limit{4000, 4000};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
  UNIT_TAKE_UNWRITTEN_FILES();
  i4 unit = -1;
  const std::string line(70, 'x');
  const std::vector<char> payload(100, 'y');
  if (kind == "formatted") {
    if (UNIT_OPEN_NEW(unit, {.file = file, .status = "replace"}) != IOSTAT_OK) return 11;
    // The failing writes may all sit in the buffer: nothing is checked here,
    // the close must find out.
    for (int i = 0; i < 200; ++i) UNIT_WRITE(unit, line);
  } else if (kind == "record") {
    if (UNIT_OPEN_NEW(unit, {.file = file, .form = "unformatted", .status = "replace"}) != IOSTAT_OK) return 11;
    for (int i = 0; i < 100; ++i) UNIT_WRITE_RECORD(unit, payload.data(), payload.size());
  } else {
    if (UNIT_OPEN_NEW(unit, {.file = file, .form = "unformatted", .access = "direct", .status = "replace",
                             .recl = 100}) != IOSTAT_OK)
      return 11;
    for (int i = 1; i <= 100; ++i) UNIT_WRITE_DIRECT(unit, i, payload.data(), payload.size());
  }
  if (UNIT_CLOSE(unit) == IOSTAT_OK) return 12;
  if (std::filesystem::exists(file)) return 13;
  ERROR_HANDLER eh;
  REPORT_UNWRITTEN_FILES(eh);
  if (!eh.terminate || eh.n_messages != 1 || eh.messages[0].etype != ETYPE_ERROR ||
      eh.messages[0].message.find("unable to write file " + file) == std::string::npos)
    return 14;
  // A small file under the same limit is whole and stays.
  const std::string small = file + ".small";
  if (UNIT_OPEN_NEW(unit, {.file = small, .status = "replace"}) != IOSTAT_OK) return 15;
  UNIT_WRITE(unit, line);
  if (UNIT_CLOSE(unit) != IOSTAT_OK || !std::filesystem::exists(small)) return 16;
  if (!UNIT_TAKE_UNWRITTEN_FILES().empty()) return 17;
  return 0;
}

TEST(UnwrittenFiles, FileCutByASizeLimitIsRemovedAndReported) {
  TempDir dir;
  for (const std::string kind : {"formatted", "record", "direct"}) {
    SCOPED_TRACE(kind);
    const std::string file = dir.file("out_" + kind);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(write_past_limit(file, kind));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace miv
