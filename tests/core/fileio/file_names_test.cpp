/*
 * Checks how paths are taken apart and put together, then how files are opened from such parts.
 * The splitting and joining tests run tables of cases on plain strings and touch no file. The
 * opening tests work in a temporary directory, write through the unit that was opened and read the
 * bytes back, or look at the messages left in the error handler when an open fails.
 */
#include "core/fileio/file_names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/fileio/units.hpp"
#include "test_files.hpp"

namespace miv {
namespace {

using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

// The folder ends at the last forward slash and the extension starts after the last dot of the
// whole path, so a.b/c has folder a.b and extension b/c. A backslash does not end a folder here.
// Trailing blanks are dropped from the stem but kept in the extension.
TEST(FileNames, SplitFileName) {
  struct Case {
    const char* path;
    const char* folder;
    const char* stem;
    const char* extension;
  } cases[] = {
      {"data/run1.csv", "data", "run1", "csv"},
      {"run1", "", "run1", ""},
      {"run1   ", "", "run1", ""},
      {"run1.", "", "run1", ""},
      {".profile", "", "", "profile"},
      {"file.tar.gz", "", "file.tar", "gz"},
      {"run.data.csv", "", "run.data", "csv"},
      {"a.b/c", "a.b", "", "b/c"},
      {"dir\\file.txt", "", "dir\\file", "txt"},
      {"out/sub/x.txt  ", "out/sub", "x", "txt  "},
      {"/abs", "", "abs", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The outputs start as "old" so that a part left unassigned shows up as a mismatch.
    std::string folder = "old", stem = "old", extension = "old";
    SPLIT_FILE_NAME(c.path, &folder, &stem, &extension);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(stem, c.stem);
    EXPECT_EQ(extension, c.extension);
  }
  std::string ext, stem_of_path, folder_of_path;
  SPLIT_FILE_NAME("data/run1.csv", nullptr, nullptr, &ext);
  EXPECT_EQ(ext, "csv");
  // The path may be one of the results: each part comes from the path given.
  std::string path = "results/run1.csv";
  // The calls below let path double as folder, extension and stem in turn. Were a result stored
  // before the other parts were cut out, those would be taken from the overwritten text.
  SPLIT_FILE_NAME(path, &path, &stem_of_path, nullptr);
  EXPECT_EQ(path, "results");
  EXPECT_EQ(stem_of_path, "run1");
  path = "results/run1.csv";
  SPLIT_FILE_NAME(path, &folder_of_path, nullptr, &path);
  EXPECT_EQ(folder_of_path, "results");
  EXPECT_EQ(path, "csv");
  path = "results/run1.csv";
  SPLIT_FILE_NAME(path, &folder_of_path, &path, &ext);
  EXPECT_EQ(folder_of_path, "results");
  EXPECT_EQ(path, "run1");
  EXPECT_EQ(ext, "csv");
}

TEST(FileNames, JoinAndStrip) {
  // A slash or dot is added only where the part does not bring its own. Trailing blanks of the
  // folder are dropped, a blank folder or extension counts as absent, but the blank after the stem
  // "a " is kept.
  struct Join {
    std::optional<std::string_view> folder, stem, extension;
    const char* expect;
  } joins[] = {
      {"out", "run1", "csv", "out/run1.csv"},
      {"out/", "run1", ".csv", "out/run1.csv"},
      {std::nullopt, "run1", "  ", "run1"},
      {"out   ", "run1", std::nullopt, "out/run1"},
      {"   ", "run1", std::nullopt, "run1"},
      {"out", std::nullopt, "txt", "out/.txt"},
      {std::nullopt, "a ", "b", "a .b"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& j : joins) {
    SCOPED_TRACE(j.expect);
    EXPECT_EQ(JOIN_FILE_NAME(j.folder, j.stem, j.extension), j.expect);
  }
  EXPECT_EQ(STRIP_FILE_EXTENSION("run1.csv"), "run1");
  EXPECT_EQ(STRIP_FILE_EXTENSION("run1"), "run1");
  // A dot in a folder name is not an extension.
  EXPECT_EQ(STRIP_FILE_EXTENSION("dir.old/run1"), "dir.old/run1");
  EXPECT_EQ(STRIP_FILE_EXTENSION("../../target/run1"), "../../target/run1");
  EXPECT_EQ(STRIP_FILE_EXTENSION("out.d/run1.csv"), "out.d/run1");
  // Unlike in SPLIT_FILE_NAME, a backslash ends a folder name here, so the dot in out.d starts no
  // extension.
  EXPECT_EQ(STRIP_FILE_EXTENSION("out.d\\run1"), "out.d\\run1");
  EXPECT_EQ(STRIP_FILE_EXTENSION(".profile"), "");
  EXPECT_EQ(STRIP_LAST_PATH_PART("a/b/c.txt"), "a/b");
  // Without a slash there is nothing to strip, and even the trailing blank is kept.
  EXPECT_EQ(STRIP_LAST_PATH_PART("c.txt "), "c.txt ");
}

TEST(FileNames, OpenAndCheckFileOpensWithTheDefaults) {
  TempDir dir;
  const std::string folder = dir.path().string();
  ERROR_HANDLER eh;
  // Sequential in any case opens formatted; the default status creates the file.
  OPEN_AND_CHECK_FILE(eh, {.unitno = 41, .folder = folder, .stem = "run1", .extension = "txt", .access = "Sequential"});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(UNIT_FILE_NAME(41), folder + "/run1.txt");
  EXPECT_EQ(UNIT_WRITE(41, "line"), IOSTAT_OK);
  UNIT_CLOSE(41);
  EXPECT_EQ(read_file(folder + "/run1.txt"), "line\n");

  // Direct access without a form opens unformatted.
  OPEN_AND_CHECK_FILE(eh, {.unitno = 42, .folder = folder, .stem = "slots", .status = "replace", .recl = 4,
                           .access = "direct"});
  ASSERT_FALSE(eh.terminate);
  // Records are numbered from 1 and are 4 bytes long, so record 2 starts at byte (2 - 1) * 4 = 4.
  // Record 1 was not written and reads back as four zero bytes.
  EXPECT_EQ(UNIT_WRITE_DIRECT(42, 2, "abcd", 4), IOSTAT_OK);
  UNIT_CLOSE(42);
  EXPECT_EQ(read_file(folder + "/slots"), std::string("\0\0\0\0abcd", 8));

  i4 unit = -1;
  // The stem may carry the whole path, folder and extension included; the unit number chosen is
  // stored through newunit.
  OPEN_AND_CHECK_FILE(eh, {.newunit = &unit, .stem = folder + "/new.bin", .form = "unformatted"});
  ASSERT_FALSE(eh.terminate);
  EXPECT_GE(unit, UNIT_FIRST_FREE);
  EXPECT_EQ(UNIT_WRITE_RECORD(unit, "z", 1), IOSTAT_OK);
  UNIT_CLOSE(unit);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(FileNames, OpenAndCheckFileReportsFailures) {
  TempDir dir;
  const std::string missing = dir.file("missing.dat");
  {
    ERROR_HANDLER eh;
    OPEN_AND_CHECK_FILE(eh, {.unitno = 43, .stem = missing, .status = "old"});
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "unable to open file " + missing);
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    EXPECT_TRUE(eh.terminate);
    EXPECT_FALSE(UNIT_IS_OPEN(43));
  }
  {
    ERROR_HANDLER eh;
    OPEN_AND_CHECK_FILE(eh, {.unitno = 43, .stem = missing, .status = "old", .etype = ETYPE_WARNING,
                             .terminate = false});
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
    EXPECT_FALSE(eh.terminate);
  }
  {
    // Neither unit argument: only a failing look-up counts, not a missing file.
    ERROR_HANDLER eh;
    OPEN_AND_CHECK_FILE(eh, {.stem = missing});
    EXPECT_EQ(eh.n_messages, 0);
    // 5000 characters exceed the length that file systems accept for one name, so the look-up
    // itself fails.
    OPEN_AND_CHECK_FILE(eh, {.stem = std::string(5000, 'n')});
    EXPECT_EQ(eh.n_messages, 1);
  }
  {
    // A unit already in use.
    ERROR_HANDLER eh;
    write_file(dir.file("a"), "");
    OPEN_AND_CHECK_FILE(eh, {.unitno = 44, .stem = dir.file("a")});
    // Unit 44 is still connected to file a, so this open fails and the message names b, the file
    // asked for.
    OPEN_AND_CHECK_FILE(eh, {.unitno = 44, .stem = dir.file("b")});
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "unable to open file " + dir.file("b"));
    UNIT_CLOSE(44);
  }
}

}  // namespace
}  // namespace miv
