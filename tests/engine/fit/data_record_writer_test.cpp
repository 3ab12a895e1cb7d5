// The data-record file of a fit, read back byte for byte.
#include "engine/fit/data_record_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "run/communication_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {
namespace {

namespace fs = std::filesystem;

// The payloads of a file of framed records, each checked for its framing.
template <class T>
std::vector<std::vector<T>> read_records(const fs::path& p) {
  // Each record is a 4-byte length, the payload and the same length again. Six floats make 24
  // bytes of payload and 32 on disk. An empty file gives no records.
  std::ifstream in(p, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<T>> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::uint32_t head = 0, tail = 0;
    std::memcpy(&head, bytes.data() + at, 4);
    // The element type has to match the precision of the file read. The checks are EXPECT because
    // ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(head % sizeof(T), 0U);
    std::vector<T> values(head / sizeof(T));
    std::memcpy(values.data(), bytes.data() + at + 4, head);
    std::memcpy(&tail, bytes.data() + at + 4 + head, 4);
    EXPECT_EQ(head, tail);
    at += 8 + head;
    out.push_back(values);
  }
  return out;
}

class DataRecordWriter : public ::testing::Test {
 protected:
  // Also called in the middle of a test to start afresh: errors, arguments, directory, listing and
  // store are set up again, while residuals_ and weights_ keep their values.
  void SetUp() override {
    eh_ = ERROR_HANDLER{};
    a_ = DATA_RECORD_ARGS{};
    CT_INITIALISE(ct_, false);
    ct_.OUTPUT_TO_FILE = true;
    // The process number and the test name keep tests that run at the same time out of each
    // other's directories.
    dir_ = fs::path(::testing::TempDir()) /
           ("records_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    UNIT_CLOSE(UNIT_LISTING);
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = (dir_ / "run.miv").string(), .status = "replace"}), IOSTAT_OK);
    // Three records of five fields, the response in field 2.
    DST_INITIALISE(store_, eh_, 3, 5);
    // Every value is exact in single precision, so the float records can be compared for equality.
    const std::vector<std::vector<wp>> rows = {{1, 10.5, 3, 4, 5}, {2, 20.25, 3, 4, 5}, {3, 30.0, 3, 4, 5}};
    for (std::size_t i = 0; i < rows.size(); ++i) DST_WRITE_ROW(store_, eh_, rows[i], static_cast<i8>(i + 1), 5);
    ASSERT_FALSE(eh_.terminate);
    a_.records = 3;
    a_.residuals = 1;
    a_.residual_values = residuals_;
    a_.weights = weights_;
    a_.width = 5;
    a_.response_field = 2;
    root_ = (dir_ / "run").string();
    a_.root = root_;
  }
  void TearDown() override {
    UNIT_CLOSE(UNIT_LISTING);
    fs::remove_all(dir_);
  }
  // Closes the listing first so that all its text is on disk. The unit stays closed, and a test
  // that needs it again has to call SetUp.
  std::vector<std::string> listing() {
    UNIT_CLOSE(UNIT_LISTING);
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "run.miv");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  ERROR_HANDLER eh_;
  COMMUNICATION ct_;
  DATA_STORE store_;
  DATA_RECORD_ARGS a_;
  std::vector<wp> residuals_{0.5, -1.25, 2.0};
  std::vector<wp> weights_{0.75, 0.5, 0.25};
  std::string root_;
  fs::path dir_;
};

TEST_F(DataRecordWriter, NormalFitInSinglePrecision) {
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  ASSERT_FALSE(eh_.terminate);
  const auto r = read_records<float>(dir_ / "run.srs");
  ASSERT_EQ(r.size(), 3U);
  // The residual follows the five data fields, making six values in a record.
  EXPECT_EQ(r[0], (std::vector<float>{1, 10.5F, 3, 4, 5, 0.5F}));
  EXPECT_EQ(r[2], (std::vector<float>{3, 30.0F, 3, 4, 5, 2.0F}));
  EXPECT_EQ(listing(), std::vector<std::string>{"     5 data, 1 residual and 0 weight field(s) written to " + root_ +
                                                ".srs in single precision binary"});
}

TEST_F(DataRecordWriter, ResidualsInTheOrderOfTheResidualStructures) {
  // Residual i belongs to row value_rows(i): each record gets its own.
  const std::vector<i8> rows{3, 1, 2};
  a_.value_rows = rows;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  ASSERT_FALSE(eh_.terminate);
  const auto r = read_records<float>(dir_ / "run.srs");
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ((std::vector<float>{r[0][5], r[1][5], r[2][5]}), (std::vector<float>{-1.25F, 2.0F, 0.5F}));
}

TEST_F(DataRecordWriter, BinomialFitWithItsWeightsInDoublePrecision) {
  a_.glm = {2, 1, 1, 1};
  a_.weight_switch = 1;
  a_.precision = -1;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  const auto r = read_records<double>(dir_ / "run.drs");
  ASSERT_EQ(r.size(), 3U);
  // The weight comes last, behind the residual. Precision -1 changes both the element type and the
  // file ending.
  EXPECT_EQ(r[1], (std::vector<double>{2, 20.25, 3, 4, 5, -1.25, 0.5}));
  EXPECT_EQ(listing(), std::vector<std::string>{"     5 data, 1 residual and 1 weight field(s) written to " + root_ +
                                                ".drs in double precision binary"});

  // The switch alone gives no weight fields to a normal fit.
  SetUp();
  a_.weight_switch = 1;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  EXPECT_EQ(read_records<float>(dir_ / "run.srs")[0].size(), 6U);
}

TEST_F(DataRecordWriter, MissingResponses) {
  const std::vector<wp> missing = {2, MISSING_VALUE, 3, 4, 5};
  // Overwrites record 2 in the store with a missing response. The residuals stay three, so the
  // test can see which of them each record takes.
  DST_WRITE_ROW(store_, eh_, missing, 2, 5);
  // Left out: record 3 takes the second residual.
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  const auto s = read_records<float>(dir_ / "run.srs");
  ASSERT_EQ(s.size(), 2U);
  // Only written records use up a residual: record 1 takes the first and record 3, now second in
  // the file, takes the next one.
  EXPECT_EQ(s[1][5], -1.25F);
  // Kept: written with the missing code; record 3 takes the third residual.
  a_.keep_missing = true;
  // Double precision keeps the -1e-37 in the residual field comparable for equality, as a float
  // would round it.
  a_.precision = -1;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  const auto r = read_records<double>(dir_ / "run.drs");
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ(r[1][5], -1e-37);
  EXPECT_EQ(r[2][5], 2.0);
}

TEST_F(DataRecordWriter, NoRecordsGivesAnEmptyFileAndTheLine) {
  // The earlier text must be gone afterwards, even though no record is written over it.
  std::ofstream(dir_ / "run.srs") << "an earlier file";
  a_.records = 0;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  EXPECT_TRUE(fs::exists(dir_ / "run.srs"));
  EXPECT_EQ(fs::file_size(dir_ / "run.srs"), 0U);
  EXPECT_EQ(listing().size(), 1U);
}

TEST_F(DataRecordWriter, UnopenableFileAndLongRoots) {
  // The directory in this path is never created, so opening the file must fail with one message
  // and without a line in the listing.
  root_ = (dir_ / "missing" / "run").string();
  a_.root = root_;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  EXPECT_TRUE(eh_.terminate);
  ASSERT_EQ(eh_.n_messages, 1);
  EXPECT_EQ(eh_.message(1).message, "unable to open file " + root_ + ".srs");
  EXPECT_TRUE(listing().empty());

  // Needed before the second half, since the error state is set and listing() has closed the unit.
  SetUp();
  // Pads the name so that directory, separator and name come to exactly 100 characters: a
  // directory of 60 takes 39 letters. The ending then makes the full name 104 long, and it must
  // not be cut. The temporary directory has to be short enough to leave room.
  root_ = (dir_ / std::string(100 - dir_.string().size() - 1, 'r')).string();
  ASSERT_EQ(root_.size(), 100U);
  a_.root = root_;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  EXPECT_FALSE(eh_.terminate);
  EXPECT_TRUE(fs::exists(root_ + ".srs"));
}

}  // namespace
}  // namespace miv
