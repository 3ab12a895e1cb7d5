#include "engine/pass/check_for_user_abort.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace miv {
namespace {

namespace fs = std::filesystem;

// Each test runs in a working directory of its own.
class UserAbort : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::current_path();
    dir_ = fs::path(::testing::TempDir()) /
           ("user_abort_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }
  static void touch(const char* name, const std::string& content = "") { std::ofstream(name) << content; }

  fs::path home_;
  fs::path dir_;
};

TEST_F(UserAbort, NothingAskedGivesTheUndefinedCode) {
  ERROR_HANDLER eh;
  i8 code = 0;
  CHECK_FOR_USER_ABORT(eh, code);
  EXPECT_EQ(code, -987654);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST_F(UserAbort, AbortFileWinsAndOnlyItGoes) {
  touch(ABORT_SIGNAL_FILE, "stop");
  touch(FINISH_SIGNAL_FILE);
  ERROR_HANDLER eh;
  i8 code = 0;
  CHECK_FOR_USER_ABORT(eh, code);
  EXPECT_EQ(code, 8);
  EXPECT_FALSE(fs::exists(ABORT_SIGNAL_FILE));
  EXPECT_TRUE(fs::exists(FINISH_SIGNAL_FILE));
  EXPECT_TRUE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).etype, 5);
  EXPECT_EQ(eh.message(1).message, "User sent an abort code, code = 99");
  // The request now held answers the next call; the other file stays.
  CHECK_FOR_USER_ABORT(eh, code);
  EXPECT_EQ(code, 8);
  EXPECT_TRUE(fs::exists(FINISH_SIGNAL_FILE));
  EXPECT_EQ(eh.n_messages, 1);
}

TEST_F(UserAbort, EmptyFinishFileFinishesWithoutTerminating) {
  touch(FINISH_SIGNAL_FILE);
  ERROR_HANDLER eh;
  i8 code = 0;
  CHECK_FOR_USER_ABORT(eh, code);
  EXPECT_EQ(code, 9);
  EXPECT_FALSE(fs::exists(FINISH_SIGNAL_FILE));
  EXPECT_FALSE(eh.terminate);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "User sent a finish code, code = -99");
}

// A request the host sent back is answered first; the files are not looked at.
TEST_F(UserAbort, HeldUserRequestWinsAndTheFilesStay) {
  touch(ABORT_SIGNAL_FILE);
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "a note", .etype = 1});
  EHT_ADD_MESSAGE(eh, {.ecode = 9, .iv = -1});
  i8 code = 0;
  CHECK_FOR_USER_ABORT(eh, code);
  EXPECT_EQ(code, 9);
  EXPECT_TRUE(fs::exists(ABORT_SIGNAL_FILE));
  EXPECT_EQ(eh.n_messages, 2);
}

// A pipe of the signal name is no signal file: it is neither opened (which
// would wait for a writer) nor removed.
TEST_F(UserAbort, PipeOfTheNameDoesNotBlock) {
  ASSERT_EQ(::mkfifo(ABORT_SIGNAL_FILE, 0600), 0);
  ERROR_HANDLER eh;
  i8 code = 0;
  CHECK_FOR_USER_ABORT(eh, code);
  EXPECT_EQ(code, -987654);
  EXPECT_TRUE(fs::exists(ABORT_SIGNAL_FILE));
}

// A signal name that is a link counts as the file it leads to, as opening
// it would: the link goes, the file it names stays.  A link that leads
// nowhere, or to a pipe, is no signal.
TEST_F(UserAbort, LinkToAFileSignalsAndOnlyTheLinkGoes) {
  touch("target", "stop");
  fs::create_symlink("target", ABORT_SIGNAL_FILE);
  ERROR_HANDLER eh;
  i8 code = 0;
  CHECK_FOR_USER_ABORT(eh, code);
  EXPECT_EQ(code, 8);
  EXPECT_TRUE(eh.terminate);
  EXPECT_FALSE(fs::is_symlink(ABORT_SIGNAL_FILE));
  EXPECT_TRUE(fs::exists("target"));

  fs::create_symlink("nowhere", FINISH_SIGNAL_FILE);
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  fs::create_symlink("pipe", ABORT_SIGNAL_FILE);
  ERROR_HANDLER none;
  CHECK_FOR_USER_ABORT(none, code);
  EXPECT_EQ(code, -987654);
  EXPECT_EQ(none.n_messages, 0);
  EXPECT_TRUE(fs::is_symlink(ABORT_SIGNAL_FILE));
  EXPECT_TRUE(fs::is_symlink(FINISH_SIGNAL_FILE));
}

}  // namespace
}  // namespace miv
