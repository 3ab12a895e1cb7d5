// The data-record file of a fit, read back byte for byte, and the residual
// diagnostics with recording doubles of the report routines.
#include "engine/data_record_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../drivers/aiwork_support.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using namespace aiwork_test;

// The payloads of a file of framed records, each checked for its framing.
template <class T>
std::vector<std::vector<T>> read_records(const fs::path& p) {
  // Each record is a 4-byte length, the payload and the same length again, so the file can be
  // walked from marker to marker without knowing how many records or fields it holds. An empty
  // file gives an empty result.
  std::ifstream in(p, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<T>> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::uint32_t head = 0, tail = 0;
    std::memcpy(&head, bytes.data() + at, 4);
    EXPECT_EQ(head % sizeof(T), 0U);
    std::vector<T> values(head / sizeof(T));
    std::memcpy(values.data(), bytes.data() + at + 4, head);
    std::memcpy(&tail, bytes.data() + at + 4 + head, 4);
    EXPECT_EQ(head, tail);
    // The two markers take 8 bytes beside the payload: six floats have a length of 24, so the next
    // record starts 32 bytes on.
    at += 8 + head;
    out.push_back(values);
  }
  return out;
}

// Gives each test three stored records, a listing that is open and a directory of its own. Tests
// change only the arguments they are about. SetUp may be called again inside a test to return to
// these defaults, and a_.root is assigned again whenever root_ changes.
class DataRecordWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    eh_ = ERROR_HANDLER{};
    a_ = DATA_RECORD_ARGS{};
    CT_INITIALISE(ct_, false);
    ct_.OUTPUT_TO_FILE = true;
    // The process id and the test name keep the files of concurrent runs and of other tests apart.
    dir_ = fs::path(::testing::TempDir()) /
           ("records_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A second SetUp in one test finds the directory of the first part, whose output must not pass
    // for new output.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    UNIT_CLOSE(UNIT_LISTING);
    ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = (dir_ / "run.miv").string(), .status = "replace"}), IOSTAT_OK);
    // Three records of five fields, the response in field 2.
    DST_INITIALISE(store_, eh_, 3, 5);
    const std::vector<std::vector<wp>> rows = {{1, 10.5, 3, 4, 5}, {2, 20.25, 3, 4, 5}, {3, 30.0, 3, 4, 5}};
    // Records are numbered from 1 in the store, while the rows here are indexed from 0.
    for (std::size_t i = 0; i < rows.size(); ++i) DST_WRITE_ROW(store_, eh_, rows[i], static_cast<i8>(i + 1), 5);
    ASSERT_FALSE(eh_.terminate);
    // With one residual and the weight switch left at its default, an output record has 5 + 1 = 6
    // fields.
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
  // The unit is closed before the file is read, so that all its lines are on disk. Nothing more
  // can be listed in the test until SetUp opens the unit again.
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
  // Every value differs, so a residual taken from the wrong record shows. All are exact binary
  // fractions and survive the conversion to float, which lets the tests compare with equality.
  std::vector<wp> residuals_{0.5, -1.25, 2.0};
  std::vector<wp> weights_{0.75, 0.5, 0.25};
  std::string root_;
  fs::path dir_;
};

TEST_F(DataRecordWriter, NormalFitInSinglePrecision) {
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  ASSERT_FALSE(eh_.terminate);
  // Without a precision setting the values are floats and the suffix is .srs.
  const auto r = read_records<float>(dir_ / "run.srs");
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ(r[0], (std::vector<float>{1, 10.5F, 3, 4, 5, 0.5F}));
  EXPECT_EQ(r[2], (std::vector<float>{3, 30.0F, 3, 4, 5, 2.0F}));
  EXPECT_EQ(listing(), std::vector<std::string>{"     5 data, 1 residual and 0 weight field(s) written to " + root_ +
                                                ".srs in single precision binary"});
}

TEST_F(DataRecordWriter, BinomialFitWithItsWeightsInDoublePrecision) {
  // Both settings are needed for a weight field: the weight switch and these glm codes. The
  // precision of -1 selects doubles and the suffix .drs.
  a_.glm = {2, 1, 1, 1};
  a_.weight_switch = 1;
  a_.precision = -1;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  const auto r = read_records<double>(dir_ / "run.drs");
  ASSERT_EQ(r.size(), 3U);
  // The order within a record is data, residual, weight: record 2 ends with the second residual,
  // -1.25, and the second weight, 0.5.
  EXPECT_EQ(r[1], (std::vector<double>{2, 20.25, 3, 4, 5, -1.25, 0.5}));
  EXPECT_EQ(listing(), std::vector<std::string>{"     5 data, 1 residual and 1 weight field(s) written to " + root_ +
                                                ".drs in double precision binary"});

  // The switch alone gives no weight fields to a normal fit.
  SetUp();
  // SetUp has put the glm codes back to their defaults, so the record stays at six fields instead
  // of seven.
  a_.weight_switch = 1;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  EXPECT_EQ(read_records<float>(dir_ / "run.srs")[0].size(), 6U);
}

TEST_F(DataRecordWriter, MissingResponses) {
  // Overwrites record 2 with a missing value in field 2, the response field named in the
  // arguments.
  const std::vector<wp> missing = {2, MISSING_VALUE, 3, 4, 5};
  DST_WRITE_ROW(store_, eh_, missing, 2, 5);
  // Left out: record 3 takes the second residual.
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  const auto s = read_records<float>(dir_ / "run.srs");
  ASSERT_EQ(s.size(), 2U);
  // Index 5 is the residual behind the five data fields. Skipped records use up no residual, so
  // the second record written gets the second value.
  EXPECT_EQ(s[1][5], -1.25F);
  // Kept: written with the missing code; record 3 takes the third residual.
  a_.keep_missing = true;
  // Double precision sends this run to another file and lets the missing code be compared exactly:
  // -1e-37 rounded to float would not equal the double literal.
  a_.precision = -1;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  const auto r = read_records<double>(dir_ / "run.drs");
  ASSERT_EQ(r.size(), 3U);
  EXPECT_EQ(r[1][5], -1e-37);
  // When missing records are kept they count as well, so the residual index equals the record
  // number.
  EXPECT_EQ(r[2][5], 2.0);
}

TEST_F(DataRecordWriter, NoRecordsGivesAnEmptyFileAndTheLine) {
  // The old content makes the size check meaningful: a size of 0 shows that the file was replaced
  // even though no record was written.
  std::ofstream(dir_ / "run.srs") << "an earlier file";
  a_.records = 0;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  EXPECT_TRUE(fs::exists(dir_ / "run.srs"));
  EXPECT_EQ(fs::file_size(dir_ / "run.srs"), 0U);
  EXPECT_EQ(listing().size(), 1U);
}

TEST_F(DataRecordWriter, UnopenableFileAndLongRoots) {
  // The directory "missing" is never created, so opening the output file fails.
  root_ = (dir_ / "missing" / "run").string();
  a_.root = root_;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  EXPECT_TRUE(eh_.terminate);
  ASSERT_EQ(eh_.n_messages, 1);
  EXPECT_EQ(eh_.message(1).message, "unable to open file " + root_ + ".srs");
  // The summary line is left out when the file could not be opened; only the error message reports
  // the run.
  EXPECT_TRUE(listing().empty());

  SetUp();
  // Pads the name so that directory, separator and name make exactly 100 characters: a directory
  // of 60 takes 39 letters. The directory itself must be shorter than that for the count to stay
  // positive.
  root_ = (dir_ / std::string(100 - dir_.string().size() - 1, 'r')).string();
  ASSERT_EQ(root_.size(), 100U);
  a_.root = root_;
  DATA_RECORD_WRITER(eh_, ct_, store_, a_);
  EXPECT_FALSE(eh_.terminate);
  EXPECT_TRUE(fs::exists(root_ + ".srs"));
}

// ---------------------------------------------------------------------------

class ResidualDiagnostics : public AiworkFixture {
 protected:
  // The recording doubles go in after the base class has reset its state. Tests also call this in
  // mid-test to start a further case with zero counts.
  void reset() override {
    AiworkFixture::reset();
    sections_.clear();
    plots_ = directional_ = samples_ = 0;
    // The section is copied at the call because the state lives only as long as one diagnose().
    // The criterion is noted too, since the diagnostics may change it from section to section.
    seam_.residual_check = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      sections_.push_back(st.section);
      criteria_.push_back(st.fit.CRITERION);
    };
    seam_.residual_plot = [this](ERROR_HANDLER&, AIWORK_STATE&) { ++plots_; };
    seam_.directional_variogram = [this](ERROR_HANDLER&, AIWORK_STATE&) { ++directional_; };
    seam_.sample_variogram = [this](ERROR_HANDLER&, AIWORK_STATE& st) {
      ++samples_;
      EXPECT_EQ(st.section.label, "Residuals   ");
    };
    // A value other than 1 shows whether a variance parameter has been multiplied by it.
    f_.SIGMA2 = 2.0;
  }
  // Builds a new state around the fixture's members for each call, so changes made to f_, such as
  // adjusted residuals, remain visible afterwards and carry over to the next call.
  bool diagnose(i8 units_order = 0) {
    bool ok = true;
    i8 site = 0;
    AIWORK_STATE st{.cx = {ct_, fo_, store_, known_, timers_, progress_}, .fit = f_, .seam = &seam_, .ok = ok,
                    .failure_site = site};
    st.units_order = units_order;
    return AIWORK_RESIDUAL_DIAGNOSTICS(eh_, st);
  }
  // A residual matrix of m rows and c columns, column 1 holding 1, 2, ...
  void residuals(i8 m, i8 c = 1) {
    std::vector<wp> v(static_cast<std::size_t>(m * c), 0.0);
    for (i8 i = 0; i < m; ++i) v[static_cast<std::size_t>(i)] = static_cast<wp>(i + 1);
    f_.RESIDUALS.adopt(std::move(v), m, c, 1, 1);
  }

  std::vector<AIWORK_STATE::SECTION> sections_;
  std::vector<wp> criteria_;
  int plots_ = 0, directional_ = 0, samples_ = 0;
};

TEST_F(ResidualDiagnostics, UnitsEffectsAddedBack) {
  // mu (1 level), Variety (1), units (4 levels, kind -9): units from equation 3.
  ct_.OUTPUT_TO_FILE = true;
  ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = (dir_ / "run1.miv").string(), .status = "replace"}), IOSTAT_OK);
  f_.FACTOR_KINDS = vec<i8>({0, 0, -9});
  f_.FACTOR_LEVELS = vec<i8>({1, 1, 4});
  f_.RESIDUAL_COLUMNS = 1;
  residuals(4);
  f_.RESIDUALS(3, 1) = MISSING_VALUE;
  // The units solutions start at equation 3, after the 1 + 1 levels of the first two factors. Thus
  // 1 + 0.5, 2 + 0.25 and 4 + 0.0625 are expected; the missing third residual stays missing and
  // 0.125 is not used.
  f_.WORKING_SOLUTIONS.adopt({9, 9, 0.5, 0.25, 0.125, 0.0625}, 6, 1, 1, 1);
  f_.NRSECT(1, 1) = 4;
  ASSERT_TRUE(diagnose(4));
  EXPECT_EQ(f_.RESIDUALS.vec(), (std::vector<wp>{1.5, 2.25, MISSING_VALUE, 4.0625}));
  UNIT_CLOSE(UNIT_LISTING);
  std::ifstream in(dir_ / "run1.miv");
  std::string line;
  ASSERT_TRUE(static_cast<bool>(std::getline(in, line)));
  EXPECT_EQ(line, " Notice:  \"units\" added to \"Residuals\" for plotting");
  EXPECT_FALSE(static_cast<bool>(std::getline(in, line)));

  // Another size, no known matrix 1, or NSPAT 5: nothing changes.
  for (int c = 0; c < 3; ++c) {
    // Each pass starts afresh and spoils one condition: c = 0 has 5 levels against 4 residuals, c
    // = 1 passes order 0, c = 2 sets NSPAT.
    reset();
    f_.FACTOR_KINDS = vec<i8>({0, 0, -9});
    f_.FACTOR_LEVELS = vec<i8>({1, 1, c == 0 ? 5 : 4});
    f_.NSPAT = c == 2 ? 5 : 1;
    residuals(4);
    f_.WORKING_SOLUTIONS.adopt({9, 9, 0.5, 0.25, 0.125, 0.0625}, 6, 1, 1, 1);
    ASSERT_TRUE(diagnose(c == 1 ? 0 : 4));
    EXPECT_EQ(f_.RESIDUALS.vec(), (std::vector<wp>{1, 2, 3, 4})) << c;
  }
}

TEST_F(ResidualDiagnostics, TwoDimensionalSections) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NSPAT = 2;
  f_.NTRT = 1;
  f_.NSECT = 2;
  f_.VARIOGRAM = true;
  // Sections of 20 x 30 and 10 x 12 plots; their residual variances are
  // parameters 5 and 6.
  f_.NRSECT.adopt({600, 5, 0, 120, 6, 0}, 3, 2, 1, 1);
  f_.NSTRUC = 4;
  f_.STRUC.adopt({20, 1, 2, 0, 30, 1, 2, 0, 10, 1, 2, 0, 12, 1, 2, 0}, 4, 4, 1, 1);
  f_.GAMMAS(5) = 1.5;
  f_.GAMMAS(6) = 0.25;
  residuals(720);
  ASSERT_TRUE(diagnose());
  ASSERT_EQ(sections_.size(), 2U);
  EXPECT_EQ(sections_[0].offset, 0);
  EXPECT_EQ(sections_[1].offset, 600);
  EXPECT_EQ(sections_[0].check_rows, 600);
  EXPECT_EQ(sections_[1].check_rows, 120);
  // With one trait the check gets the whole section as a single column, while rows and columns
  // keep the field layout.
  EXPECT_EQ(sections_[1].check_columns, 1);
  EXPECT_EQ(sections_[1].rows, 10);
  EXPECT_EQ(sections_[1].columns, 12);
  EXPECT_FALSE(sections_[0].skip);
  // During each check the criterion holds the section's own variance, SIGMA2 times its parameter:
  // 2 x 1.5 = 3 and 2 x 0.25 = 0.5.
  EXPECT_EQ(criteria_, (std::vector<wp>{3.0, 0.5}));
  EXPECT_EQ(plots_, 2);
  EXPECT_EQ(samples_, 2);
  EXPECT_EQ(sections_[0].plot, 1);
  EXPECT_EQ(sections_[1].plot, 2);
}

TEST_F(ResidualDiagnostics, TwoTraitsAndTheirCheckLayouts) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NSPAT = 2;
  f_.NTRT = 2;
  f_.RESIDUAL_COLUMNS = 2;
  f_.NSECT = 2;
  f_.NRSECT.adopt({24, 5, 0, 26, 6, 0}, 3, 2, 1, 1);
  f_.NSTRUC = 4;
  f_.STRUC.adopt({2, 1, 2, 0, 12, 1, 2, 0, 2, 1, 2, 0, 13, 1, 2, 0}, 4, 4, 1, 1);
  f_.CRITERION = 7.0;
  residuals(50, 3);
  ASSERT_TRUE(diagnose());
  ASSERT_EQ(sections_.size(), 2U);
  // The 2 x 12 section is checked as a grid of 2 by 12, whereas the 2 x 13 section is checked as
  // one column of 26.
  EXPECT_EQ(sections_[0].check_rows, 2);
  EXPECT_EQ(sections_[0].check_columns, 12);
  EXPECT_EQ(sections_[1].check_rows, 26);
  EXPECT_EQ(sections_[1].check_columns, 1);
  EXPECT_TRUE(sections_[0].skip);
  EXPECT_EQ(sections_[0].check_residuals, (std::array<i8, 3>{1, 2, 3}));
  // Here the criterion is passed on unchanged and not replaced by a section variance.
  EXPECT_EQ(criteria_, (std::vector<wp>{7.0, 7.0}));
  EXPECT_EQ(plots_, 0);
  EXPECT_EQ(samples_, 0);  // the variogram switch is off
}

TEST_F(ResidualDiagnostics, PlotNumbersOfElevenSections) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NSECT = 11;
  std::vector<i8> nrsect;
  for (int s = 0; s < 11; ++s) nrsect.insert(nrsect.end(), {2, 1, 0});
  f_.NRSECT.adopt(std::move(nrsect), 3, 11, 1, 1);
  f_.NSTRUC = 11;
  f_.STRUC.adopt(std::vector<i8>(44, 1), 4, 11, 1, 1);
  residuals(22);
  for (const i8 counts : {0, 1}) {
    sections_.clear();
    f_.PLOT_COUNTS = {0, counts};
    ASSERT_TRUE(diagnose());
    ASSERT_EQ(sections_.size(), 11U);
    // The second plot count moves the numbers by 100: section 3 is plot 3 with a count of 0 and
    // plot 103 with a count of 1.
    for (i8 s = 1; s <= 11; ++s) EXPECT_EQ(sections_[static_cast<std::size_t>(s - 1)].plot, s + 100 * counts);
    EXPECT_EQ(sections_[10].check_residuals, (std::array<i8, 3>{1, 1, 1}));
  }
}

TEST_F(ResidualDiagnostics, WithoutListingOnlyTheUnitsAndTheSampleVariogram) {
  f_.NSPAT = 2;
  f_.NTRT = 1;
  f_.VARIOGRAM = true;
  f_.NRSECT.adopt({4, 1, 0}, 3, 1, 1, 1);
  f_.NSTRUC = 2;
  f_.STRUC.adopt({2, 1, 2, 0, 2, 1, 2, 0}, 4, 2, 1, 1);
  f_.FACTOR_KINDS = vec<i8>({0, 0, -9});
  f_.FACTOR_LEVELS = vec<i8>({1, 1, 4});
  residuals(4);
  f_.WORKING_SOLUTIONS.adopt({0, 0, 1, 1, 1, 1}, 6, 1, 1, 1);
  ASSERT_TRUE(diagnose(4));
  // The units effect is added even without a listing: 1 + 1 = 2.
  EXPECT_EQ(f_.RESIDUALS(1, 1), 2.0);
  EXPECT_EQ(samples_, 1);
  EXPECT_TRUE(sections_.empty());
  EXPECT_EQ(plots_, 0);
  EXPECT_EQ(directional_, 0);
}

TEST_F(ResidualDiagnostics, DirectionalVariogramOfAOneDimensionalSection) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NRSECT.adopt({6, 1, 0}, 3, 1, 1, 1);
  f_.NSTRUC = 1;
  f_.STRUC.adopt({6, 1, 6, 0}, 4, 1, 1, 1);
  residuals(6);
  // Three indexed entries, the third the coordinates of section 1.
  AMTXS_RESERVE_SPACE(known_, eh_, 3);
  for (i8 k = 1; k <= 3; ++k) {
    AMTXS_REGISTER_TO_AINV(known_, eh_);
  }
  ASSERT_FALSE(eh_.terminate);
  i8 target = 0;
  // The id has to be turned into an entry number first, because the fields are set through
  // entry().
  AMTXS_RESOLVE_ID(known_, known_.ainv_id(3), target);
  ASSERT_GT(target, 0);
  known_.entry(target).storage = 6001;
  known_.entry(target).nrow = 6;
  ASSERT_TRUE(diagnose());
  EXPECT_EQ(directional_, 1);
  known_.entry(target).nrow = 5;  // another order: not the section's entry
  ASSERT_TRUE(diagnose());
  // The count runs on over both calls, so 1 means that the second call drew no directional
  // variogram.
  EXPECT_EQ(directional_, 1);
}

TEST_F(ResidualDiagnostics, FailedPlotEndsTheDiagnostics) {
  ct_.OUTPUT_TO_FILE = true;
  f_.NSPAT = 2;
  f_.NTRT = 1;
  f_.NSECT = 2;
  f_.NRSECT.adopt({4, 5, 0, 4, 6, 0}, 3, 2, 1, 1);
  f_.NSTRUC = 4;
  f_.STRUC.adopt({2, 1, 2, 0, 2, 1, 2, 0, 2, 1, 2, 0, 2, 1, 2, 0}, 4, 4, 1, 1);
  residuals(8);
  seam_.residual_plot = nullptr;  // the real plot, not in this build
  EXPECT_FALSE(diagnose());
  EXPECT_TRUE(eh_.terminate);
  // The check of section 1 runs before its plot fails, and section 2 is never reached.
  EXPECT_EQ(sections_.size(), 1U);
}

}  // namespace
}  // namespace miv
