/*
 * Feeds closing stage texts to PROCESS_ERRTXT and checks where the outcome lands: two scalars in
 * the output store, a message in the error handler and, for listing runs, a line in the listing
 * unit. Tests build their own handler and store, make the call and read the scalars back through
 * scalars_of. The listing unit is shared by the whole process, so the test that uses it closes it
 * before and after.
 */
#include "output/registry/final_run_status.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/fileio/units.hpp"

namespace miv {
namespace {

// The flag starts at -1, which no case expects, so a scalar that was not found can not pass for
// the unconverged value 0.
struct Closing {
  i8 flag = -1;
  std::string message;
  bool has_values = false;
};

// A lookup result of 0 means not found, as entries count from 1; the defaults then come back.
// Otherwise has_values is judged by the stored types, not by the values.
Closing scalars_of(const OUTPUT_TABLE_STORE& store) {
  Closing c;
  const i8 f = OTST_FIND_SCALAR(store, "SCALAR_CONVERGENCE_FLG");
  const i8 m = OTST_FIND_SCALAR(store, "SCALAR_FINAL_MESSAGE");
  if (f == 0 || m == 0) return c;
  c.has_values = store.scalar(f)->type == ot_col_type_integer && store.scalar(m)->type == ot_col_type_string;
  c.flag = store.scalar(f)->ival;
  c.message = store.scalar(m)->sval.value_or("");
  return c;
}

// The flag follows the text left after the prefix: "warning:LogL Converged" gives 1 and records
// nothing, while "logl converged" gives 0 because case matters.
TEST(FinalRunStatus, StageToScalarsAndMessage) {
  struct {
    const char* stage;
    i8 flag;
    const char* final_message;
    i8 recorded_etype;  // 0: nothing recorded
  } cases[] = {
      {"LogL Converged", 1, "LogL Converged", 0},
      {"LogL Converged   ", 1, "LogL Converged", 0},
      {"LogL Converged; Parameters Not Converged", 2, "LogL Converged; Parameters Not Converged", ETYPE_NOTE},
      {" Warning: LogL not converged", 0, "LogL not converged", ETYPE_WARNING},
      {"Finished Preprocessing", 1, "Finished Preprocessing", 0},
      {"Forming Design Matrices", 1, "Forming Design Matrices", 0},
      {"logl converged", 0, "logl converged", ETYPE_NOTE},
      {"Note: something happened", 0, "something happened", ETYPE_NOTE},
      {"NOTICE all done", 0, "all done", ETYPE_NOTICE},
      {"Error : fit failed", 0, "fit failed", ETYPE_ERROR},
      {"warning:LogL Converged", 1, "LogL Converged", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    ERROR_HANDLER eh;
    OUTPUT_TABLE_STORE store;
    PROCESS_ERRTXT(eh, false, store, c.stage);
    const Closing got = scalars_of(store);
    EXPECT_TRUE(got.has_values);
    EXPECT_EQ(got.flag, c.flag);
    EXPECT_EQ(got.message, c.final_message);
    if (c.recorded_etype == 0) {
      EXPECT_EQ(eh.n_messages, 0);
    } else {
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).etype, c.recorded_etype);
      EXPECT_EQ(eh.message(1).message, c.final_message);
      EXPECT_EQ(eh.message(1).routine, "PROCESS_ERRTXT");
      EXPECT_FALSE(eh.terminate);
    }
  }
}

TEST(FinalRunStatus, TerminatedRunRegistersNamesWithoutValues) {
  ERROR_HANDLER eh;
  EHT_ADD_MESSAGE(eh, {.message = "stop", .ecode = ehc_invalid_input});
  OUTPUT_TABLE_STORE store;
  PROCESS_ERRTXT(eh, false, store, "Finished Preprocessing");
  // Both entries are registered; a terminated handler leaves them without
  // name, type or value.
  ASSERT_EQ(store.nscalars, 2);
  EXPECT_EQ(store.scalar(1)->type, ot_col_type_unknown);
  EXPECT_EQ(store.scalar(2)->type, ot_col_type_unknown);
  EXPECT_FALSE(scalars_of(store).has_values);
  EXPECT_EQ(eh.n_messages, 1);
}

// A blank stage must not even register the two names.
TEST(FinalRunStatus, BlankStageSavesNothing) {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  PROCESS_ERRTXT(eh, false, store, "   ");
  EXPECT_EQ(store.nscalars, 0);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(FinalRunStatus, ListingRunsGetTheLineAndStillReportToTheHost) {
  const std::string path = testing::TempDir() + "/final_run_status.miv";
  // Frees the unit in case something earlier left it connected, so that the open below starts a
  // new file.
  UNIT_CLOSE(UNIT_LISTING);
  ASSERT_EQ(UNIT_OPEN(UNIT_LISTING, {.file = path, .status = "replace"}), 0);
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  PROCESS_ERRTXT(eh, true, store, " Warning: LogL not converged");
  PROCESS_ERRTXT(eh, true, store, "");
  // Closing comes before reading, so that both lines have reached the file.
  UNIT_CLOSE(UNIT_LISTING);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  // The listing keeps the stage text as passed, prefix and leading blank included. The empty
  // second stage adds a line but leaves the scalars and the message of the first call alone.
  EXPECT_EQ(ss.str(), " Finished:     Warning: LogL not converged\n Finished:    \n");
  // An unconverged run must not look like a success to the host.
  EXPECT_EQ(scalars_of(store).flag, 0);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
}

}  // namespace
}  // namespace miv
