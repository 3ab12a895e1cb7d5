// Opening the run's restart file over a temporary folder.
#include "model/parameter_files/restart_file_open.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../core/fileio/test_files.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

class Aiopenrsv : public ::testing::Test {
 protected:
  void TearDown() override { UNIT_CLOSE(RSV_UNIT); }

  // Opens for root `root` with the given and remembered names.
  void open(const std::string& root) {
    eh_ = ERROR_HANDLER{};
    AIOPENRSV(eh_, root, remembered_, given_);
  }
  // The first line the open unit reads (it is left at its start).
  std::string first_line() {
    std::string line;
    UNIT_READ_LINE(RSV_UNIT, line);
    return line;
  }

  TempDir dir_;
  ERROR_HANDLER eh_;
  std::optional<std::string> remembered_;
  std::string given_;
};

TEST_F(Aiopenrsv, FirstRunCreatesAnEmptyFileAndRemembersIt) {
  const std::string root = dir_.file("a");
  given_ = root + ".rsv";
  open(root);
  ASSERT_FALSE(eh_.terminate);
  EXPECT_TRUE(std::filesystem::exists(root + ".rsv"));
  EXPECT_EQ(read_file(root + ".rsv"), "");
  EXPECT_EQ(remembered_.value_or(""), root + ".rsv");
  EXPECT_EQ(given_, root + ".rsv");
  EXPECT_TRUE(UNIT_IS_OPEN(RSV_UNIT));
}

TEST_F(Aiopenrsv, NamedEarlierFileIsCopiedCutAndTrimmed) {
  const std::string a = dir_.file("a.rsv");
  const std::string long_line = std::string(118, 'x') + "yz" + std::string(10, 'w');  // 130 characters
  write_file(a, "Response yield   \n" + long_line + "\n 1 2 3\n");
  // The run's file holds more lines from before: none of them may stay.
  write_file(dir_.file("b.rsv"), "old 1\nold 2\nold 3\nold 4\nold 5\n");
  given_ = a;
  open(dir_.file("b"));
  ASSERT_FALSE(eh_.terminate);
  EXPECT_EQ(read_file(dir_.file("b.rsv")), "Response yield\n" + std::string(118, 'x') + "yz\n 1 2 3\n");
  EXPECT_EQ(first_line(), "Response yield");  // left at its start
  EXPECT_EQ(given_, a);
  EXPECT_EQ(remembered_.value_or(""), dir_.file("b.rsv"));
  EXPECT_EQ(read_file(a), "Response yield   \n" + long_line + "\n 1 2 3\n");
}

TEST_F(Aiopenrsv, RememberedFileFillsAnEmptyRunFile) {
  const std::string a = dir_.file("a.rsv");
  write_file(a, "Response y\n 5 1 0\n");
  remembered_ = a;
  given_ = dir_.file("b.rsv");
  open(dir_.file("b"));
  ASSERT_FALSE(eh_.terminate);
  EXPECT_EQ(read_file(dir_.file("b.rsv")), "Response y\n 5 1 0\n");
  EXPECT_EQ(given_, a);
  EXPECT_EQ(remembered_.value_or(""), dir_.file("b.rsv"));
}

TEST_F(Aiopenrsv, WhatIsNotCopied) {
  // A template file named by the job.
  write_file(dir_.file("a.msv"), "template\n");
  given_ = dir_.file("a.msv");
  open(dir_.file("b"));
  EXPECT_EQ(read_file(dir_.file("b.rsv")), "");
  UNIT_CLOSE(RSV_UNIT);

  // A run's file with content keeps it; the remembered file is not copied.
  write_file(dir_.file("c.rsv"), "Response kept\n");
  write_file(dir_.file("a.rsv"), "Response other\n");
  remembered_ = dir_.file("a.rsv");
  given_ = dir_.file("c.rsv");
  open(dir_.file("c"));
  EXPECT_EQ(read_file(dir_.file("c.rsv")), "Response kept\n");
  EXPECT_EQ(given_, dir_.file("c.rsv"));
  UNIT_CLOSE(RSV_UNIT);

  // Blank lines are no content: the remembered file fills the run's file.
  write_file(dir_.file("d.rsv"), "\n   \n");
  remembered_ = dir_.file("a.rsv");
  given_ = dir_.file("d.rsv");
  open(dir_.file("d"));
  EXPECT_EQ(read_file(dir_.file("d.rsv")), "Response other\n");
}

TEST_F(Aiopenrsv, TheRunsOwnFileUnderAnotherNameIsLeftAlone) {
  const std::string b = dir_.file("b.rsv");
  write_file(b, "Response y\n 5 1 0\n");
  std::filesystem::create_symlink(b, dir_.file("link.rsv"));
  for (const std::string& other : {(dir_.path() / "." / "b.rsv").string(), dir_.file("link.rsv")}) {
    given_ = other;
    remembered_.reset();
    open(dir_.file("b"));
    ASSERT_FALSE(eh_.terminate);
    EXPECT_EQ(read_file(b), "Response y\n 5 1 0\n") << other;
    UNIT_CLOSE(RSV_UNIT);
    // The same through the remembered name, with an empty run's file.
    write_file(dir_.file("e.rsv"), "");
    std::filesystem::remove(dir_.file("elink.rsv"));
    std::filesystem::create_symlink(dir_.file("e.rsv"), dir_.file("elink.rsv"));
    remembered_ = dir_.file("elink.rsv");
    given_ = dir_.file("e.rsv");
    open(dir_.file("e"));
    EXPECT_EQ(given_, dir_.file("e.rsv"));
    UNIT_CLOSE(RSV_UNIT);
  }
}

TEST_F(Aiopenrsv, UnopenableFileAndUnitLeftByAnEarlierJob) {
  remembered_ = "earlier.rsv";
  const std::string root = dir_.file("missing/x");
  open(root);
  EXPECT_TRUE(eh_.terminate);
  ASSERT_EQ(eh_.n_messages, 1);
  EXPECT_EQ(eh_.message(1).message, "failed to open .rsv file: " + root + ".rsv");
  EXPECT_EQ(eh_.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(remembered_.value_or(""), "earlier.rsv");

  // The unit still connected to an earlier job's file is closed first.
  ASSERT_EQ(UNIT_OPEN(RSV_UNIT, {.file = dir_.file("earlier.rsv")}), IOSTAT_OK);
  open(dir_.file("f"));
  ASSERT_FALSE(eh_.terminate);
  EXPECT_EQ(UNIT_FILE_NAME(RSV_UNIT).value_or(""), dir_.file("f.rsv"));
}

}  // namespace
}  // namespace miv
