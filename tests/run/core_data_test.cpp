/*
 * Checks the state of a CORE_DATA object after a full initialisation, a processing initialisation
 * and a reset, along with its structure names, fit options and random streams. Each test runs in
 * the CoreData fixture, which owns the object and an error handler and holds the clock at 10:00 so
 * that the seeds can be predicted. The fixture only constructs the object; a test that needs the
 * defaults calls CDT_INITIALISE first.
 */
#include "run/core_data_type.hpp"

#include "core/text/numeric_helpers.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace miv {
namespace {

// Pins the clock for one test.
class FixedClock {
 public:
  explicit FixedClock(LOCAL_DATE_TIME t) { set(t); }
  void set(LOCAL_DATE_TIME t) {
    // The date is overwritten whatever the caller gave, so two settings can differ only in the
    // time of day.
    t.year = 2024;
    t.month = 3;
    t.day = 5;
    // The source keeps its own copy of t, because the parameter is gone by the time the clock is
    // read.
    SET_DATE_TIME_SOURCE([t] { return t; });
  }
  // Replaces the source by an empty one, so the fixed time does not carry over into the next test.
  ~FixedClock() { SET_DATE_TIME_SOURCE({}); }
};

class CoreData : public ::testing::Test {
 protected:
  ERROR_HANDLER eh;
  // CORE_DATA is large: keep it off the stack.
  std::unique_ptr<CORE_DATA> cd = std::make_unique<CORE_DATA>();
  // As a member it is set before the test body runs, and so before any seeding; the expected seeds
  // below are worked out for this hour.
  FixedClock clock{{.hour = 10}};

  // Whatever was pushed on the handler's stack must be popped again by the end of a test, also on
  // the path that reports an error.
  void TearDown() override { EXPECT_EQ(eh.stack.size, 0); }
};

TEST_F(CoreData, FullInitialisationGivesTheDefaultsOfAFit) {
  // Values are spoilt beforehand, so the checks show that initialising overwrites them and does
  // not merely find a new object.
  cd->long_state(LW_INTERFACE_KIND) = 3;
  cd->AIOPT(5) = 77;
  cd->text(1) = "old";
  CDT_INITIALISE(*cd, eh);
  EXPECT_EQ(eh.n_messages, 0);

  EXPECT_EQ(cd->interface_kind(), INTERFACE_KIND_UNKNOWN);
  EXPECT_EQ(cd->MAXIT(), -999);
  for (i8 n = 1; n <= 80; ++n) {
    const i8 expected = n == 2 ? 3 : n == 57 ? 16 : n == 64 ? 3 : 0;
    EXPECT_EQ(cd->AIOPT(n), expected) << "AIOPT(" << n << ")";
  }
  EXPECT_EQ(cd->NTHREADS(), 16);
  const std::vector<wp> real_settings(cd->real_settings.w.begin(), cd->real_settings.w.end());
  EXPECT_EQ(real_settings, (std::vector<wp>{100.0, 0, 10000.0, 0, 10000.0, 0, 10000.0, 0, 0, 10000.0}));
  for (i8 n = 1; n <= 20; ++n) EXPECT_EQ(cd->int_settings(n), 0);
  EXPECT_EQ(cd->preset_text(), "1.0");
  EXPECT_EQ(cd->text(1), "");
  EXPECT_TRUE(cd->fit_options.drop_small_variance);
  EXPECT_FALSE(cd->fit_options.w7kxxail_tol_42);

  // State words of a new job.
  EXPECT_EQ(cd->short_state(2), -1);
  EXPECT_EQ(cd->long_state(50), 10);
  EXPECT_EQ(cd->long_state(56), 1);
  EXPECT_EQ(cd->long_state(142), 99);
  EXPECT_EQ(cd->long_state(115), -1);
  EXPECT_EQ(cd->long_state(122), 24);

  // Record store in memory and empty; room for 30 timers.
  EXPECT_TRUE(cd->record_store.in_core);
  EXPECT_EQ(cd->record_store.number_of_records, 0);
  EXPECT_TRUE(cd->timers.active);
  EXPECT_EQ(cd->timers.timers.size(), 30u);
  // The 30 slots are only room: no timer counts as used until one is started.
  EXPECT_EQ(TST_TIMERS(cd->timers), 0);
}

TEST_F(CoreData, StructureNamesArePaddedToTwelveCharacters) {
  CDT_INITIALISE(*cd, eh);
  // Valid codes run from -112 to 15, and each holds exactly 12 characters.
  const STRUCTURE_NAME_TABLE& t = cd->structure_names;
  EXPECT_EQ(t.entry(-1), "Weights     ");
  EXPECT_EQ(t.entry(0), "ID          ");
  // A blank name is not the same as no name: this entry holds blanks, while the unnamed codes
  // below hold NULs.
  EXPECT_EQ(t.entry(6), std::string(12, ' '));
  EXPECT_EQ(t.name(-2), "NRM");
  EXPECT_EQ(t.name(15), "XFA");
  EXPECT_EQ(t.name(4), "xxxx");
  // Codes without a name hold NULs.
  EXPECT_EQ(t.entry(-3), std::string(12, '\0'));
  EXPECT_EQ(t.entry(-112), std::string(12, '\0'));
  EXPECT_EQ(t.name(-3), "");
  // Outside the table nothing is read or written.
  EXPECT_EQ(t.name(16), "");
  EXPECT_EQ(t.name(-113), "");
  // The writes go to a copy, so t remains as the reference that shows the two refused codes
  // changed nothing.
  STRUCTURE_NAME_TABLE copy = t;
  EXPECT_FALSE(copy.set(16, "X"));
  EXPECT_FALSE(copy.set(-113, "X"));
  EXPECT_EQ(copy.entries, t.entries);
  EXPECT_TRUE(copy.set(-112, "a name longer than twelve"));
  // A name that is too long is cut to its first 12 characters and still accepted.
  EXPECT_EQ(copy.entry(-112), "a name longe");
}

TEST_F(CoreData, KnownMatrixNamesFillTheNegativeCodesUntilTheTableIsFull) {
  CDT_INITIALISE(*cd, eh);
  // The next name takes the negative of the raised count, so a count of 2 leads to code -3.
  cd->known_matrix_count() = 2;
  i8 code = 0;
  CDT_ADD_KNOWN_MATRIX_NAME(*cd, eh, "ped", &code);
  EXPECT_EQ(code, -3);
  EXPECT_EQ(cd->structure_names.name(-3), "ped");
  EXPECT_EQ(cd->known_matrix_count(), 3);
  // k equals the count after each call, so the last name gets -112, the lowest code. Codes -3 to
  // -112 make up the 110 names mentioned in the message below.
  for (i8 k = 4; k <= 112; ++k) CDT_ADD_KNOWN_MATRIX_NAME(*cd, eh, "m" + std::to_string(k), &code);
  EXPECT_EQ(code, -112);
  EXPECT_EQ(eh.n_messages, 0);

  const STRUCTURE_NAME_TABLE before = cd->structure_names;
  CDT_ADD_KNOWN_MATRIX_NAME(*cd, eh, "one too many", &code);
  // A refused name leaves the caller's code as it was, so the error handler has to be checked to
  // notice the failure.
  EXPECT_EQ(code, -112);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "too many known matrices, at most 110 can be named");
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(cd->known_matrix_count(), 112);
  EXPECT_EQ(cd->structure_names.entries, before.entries);
}

TEST_F(CoreData, ProcessingInitialisationKeepsWhatTheObjectWasMadeWith) {
  CDT_INITIALISE(*cd, eh);
  // The settings from here to long_state(70), the matrix count and the dataset must survive the
  // second call; the other changes must be undone.
  cd->interface_kind() = INTERFACE_KIND_API;
  cd->preset_text() = "2.0";
  cd->structure_names.set(0, "IDENT");
  cd->text(5) = "kept";
  cd->long_state(70) = 4;
  cd->MAXIT() = 30;
  cd->AIOPT(57) = 4;
  cd->AIOPT(10) = 1;
  cd->fit_options = {.drop_small_variance = false, .w7kxxail_tol_42 = true};
  cd->known_matrix_count() = 5;
  cd->model_work = fvector<i8>(std::vector<i8>{1, 2, 3});
  cd->text(1) = "job text";
  std::vector<wp> host = {1, 2};
  cd->user_datasets.UDST_ADD(eh, R"({"number_of_observations":2,"variables":[{"name":"y"}]})", host.data(), 2, 1);
  TST_START(cd->timers, "step");

  // With false the split runs even through one array: text(1) is emptied while text(5) is kept.
  CDT_INITIALISE(*cd, eh, false);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(cd->interface_kind(), INTERFACE_KIND_API);
  EXPECT_EQ(cd->preset_text(), "2.0");
  EXPECT_EQ(cd->structure_names.name(0), "IDENT");
  EXPECT_EQ(cd->text(5), "kept");
  EXPECT_EQ(cd->long_state(70), 4);
  EXPECT_EQ(cd->known_matrix_count(), 5);
  EXPECT_EQ(cd->user_datasets.UDST_NUMBER_OF_DATASETS(), 1);

  EXPECT_EQ(cd->MAXIT(), -999);
  EXPECT_EQ(cd->AIOPT(57), 16);
  EXPECT_EQ(cd->AIOPT(10), 0);
  EXPECT_TRUE(cd->fit_options.drop_small_variance);
  EXPECT_FALSE(cd->fit_options.w7kxxail_tol_42);
  EXPECT_FALSE(cd->model_work.allocated());
  EXPECT_EQ(cd->text(1), "");
  EXPECT_EQ(TST_TIMERS(cd->timers), 0);
}

TEST_F(CoreData, ResetReturnsToTheStateOfANewObject) {
  CDT_INITIALISE(*cd, eh);
  cd->interface_kind() = INTERFACE_KIND_API;
  std::vector<wp> host = {1, 2};
  cd->user_datasets.UDST_ADD(eh, R"({"number_of_observations":2,"variables":[{"name":"y"}]})", host.data(), 2, 1);
  CDT_RESET(*cd);
  EXPECT_EQ(cd->user_datasets.UDST_NUMBER_OF_DATASETS(), 0);
  EXPECT_EQ(cd->interface_kind(), 0);
  // A reset clears without applying the defaults: MAXIT is 0 and not -999, AIOPT(57) is 0 and not
  // 16. CDT_INITIALISE is needed to get them back.
  EXPECT_EQ(cd->MAXIT(), 0);
  EXPECT_EQ(cd->AIOPT(57), 0);
  EXPECT_EQ(cd->preset_text(), "");
  EXPECT_EQ(cd->structure_names.entry(-1), std::string(12, '\0'));
  EXPECT_EQ(cd->random_streams.words, RANDOM_NUMBER_STATE{}.words);
  EXPECT_TRUE(cd->fit_options.drop_small_variance);
  // Dropping the dataset leaves the caller's own array untouched.
  EXPECT_EQ(host[1], 2);
}

TEST_F(CoreData, InterfaceKindNames) {
  EXPECT_EQ(INTERFACE_KIND_NAME(0), "<UNKNOWN>");
  EXPECT_EQ(INTERFACE_KIND_NAME(1), "stand alone");
  EXPECT_EQ(INTERFACE_KIND_NAME(2), "API");
  EXPECT_EQ(INTERFACE_KIND_NAME(3), "python");
  EXPECT_EQ(INTERFACE_KIND_NAME(4), "<INVALID>");
  EXPECT_EQ(INTERFACE_KIND_NAME(-1), "<INVALID>");
}

TEST_F(CoreData, StreamsAreSeededFromTheTimeOfDay) {
  // 10:00:00.000 is 41666666e-8 of a day: master seed 37 * 666666.
  CDT_INITIALISE(*cd, eh);
  const RANDOM_NUMBER_STATE& rs = cd->random_streams;
  // One row for each of the first three streams, one column for each of its three seeds.
  const i4 expected[3][3] = {{256, 290, 324}, {469, 874, 313}, {347, 247, 162}};
  for (i4 k = 1; k <= 3; ++k)
    for (i4 j = 1; j <= 3; ++j) EXPECT_EQ(rs.seed(k, j), expected[k - 1][j - 1]) << k << "," << j;
  for (i4 k = 1; k <= 10; ++k) EXPECT_EQ(rs.mark(k), 1);
  for (i4 n : {0, 1, 2}) EXPECT_EQ(rs.word(n), 0);
  for (i4 n = 44; n <= 63; ++n) EXPECT_EQ(rs.word(n), 0);
  for (i4 n = 64; n <= 73; ++n) EXPECT_EQ(rs.word(n), 2);

  // The master seed left behind follows the same chain: 24666642, 415809108,
  // then 7009353535 halved twice to 1752338383, ...
  RANDOM_NUMBER_STATE chain;
  i8 s = 24666642;
  for (i4 k = 1; k <= 10; ++k) {
    i4 used = 0;
    SET_RANDOM_SEEDS(static_cast<i4>(s), k, used, chain);
    // Needs more than 4 bytes: 17 * 415809108 - 59401301 is 7009353535. Halving until the value is
    // at most 2147483647 keeps the cast to i4 in the next round exact.
    s = 17 * s - s / 7;
    while (s > 2147483647) s /= 2;
  }
  for (i4 k = 1; k <= 10; ++k)
    for (i4 j = 1; j <= 3; ++j) EXPECT_EQ(rs.seed(k, j), chain.seed(k, j));
  // s has moved on once more after the tenth stream, and it is this next value that stays in the
  // state.
  EXPECT_EQ(rs.master_seed(), s);
}

TEST_F(CoreData, SeedsRepeatWithinTheResolutionOfTheClock) {
  // Seeds a bare state without a CORE_DATA and returns all its words, so that two times are
  // compared over the whole state.
  const auto seeds = [&](LOCAL_DATE_TIME t) {
    clock.set(t);
    RANDOM_NUMBER_STATE rs;
    CDT_SEED_FROM_CLOCK(rs);
    return rs.words;
  };
  // Midnight: master seed 0, every stream 219, 874, 536.
  RANDOM_NUMBER_STATE midnight;
  midnight.words = seeds({});
  // Zero maps to itself in the chain, 17 * 0 - 0 / 7 = 0, which is why all ten streams get the
  // same seeds.
  EXPECT_EQ(midnight.master_seed(), 0);
  for (i4 k = 1; k <= 10; ++k) {
    EXPECT_EQ(midnight.seed(k, 1), 219);
    EXPECT_EQ(midnight.seed(k, 2), 874);
    EXPECT_EQ(midnight.seed(k, 3), 536);
  }
  // A millisecond apart early in the day the seeds differ; late in the day
  // the time held in 4 bytes no longer tells them apart.
  EXPECT_NE(seeds({.second = 1}), seeds({.second = 1, .millisecond = 1}));
  // One millisecond is about 1.2e-8 of a day, but 4-byte reals just below 1 lie about 6e-8 apart,
  // so both times round to the same value.
  EXPECT_EQ(seeds({.hour = 23, .minute = 59, .second = 59, .millisecond = 990}),
            seeds({.hour = 23, .minute = 59, .second = 59, .millisecond = 991}));
}

TEST_F(CoreData, FitOptionsPrint) {
  // Starts from the opposite of the default, so that FOT_INITIALISE has something to restore at
  // the end.
  FIT_OPTIONS fo{.drop_small_variance = false};
  testing::internal::CaptureStdout();
  FOT_PRINT(fo, "FIT OPTIONS");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "FIT OPTIONS ...\ndrop_small_variance : F\nw7kxxail_tol_42 : F\n... FIT OPTIONS\n");
  FOT_INITIALISE(fo);
  EXPECT_TRUE(fo.drop_small_variance);
}

}  // namespace
}  // namespace miv
