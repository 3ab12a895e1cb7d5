// What the fit keeps of the Wald step for the predictions: on the split-plot
// example with denominator degrees of freedom asked for, the kept table's
// stratum rows are the strata of TABLE_STRATVAR and its term rows the DenDF
// of the incremental Wald table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data_driver_call.hpp"
#include "core/base/ftext.hpp"
#include "engine/fit/fit_state.hpp"
#include "results/wald/wald_tests.hpp"
#include "../support/example_job.hpp"

namespace miv {
namespace {

using testdriver::CALL;

TEST(TermStratumTable, SplitPlotKeepsTheStrataAndTheTermsDenDF) {
  CALL c;
  std::filesystem::create_directory_symlink(std::filesystem::path(MIVERN_SOURCE_DIR) / "examples", "examples");
  std::string job = miv::testref::example_job_from_top("split_plot/job.json");
  const std::size_t at = job.find("\"extra\": 1");
  ASSERT_NE(at, std::string::npos);
  job.insert(at, "\"ddf\": 6, ");

  fmatrix<wp> kept;
  i8 f = -1, e = -1;
  AIWORK_SEAM seam;
  seam.wald = [&](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    W7KAOVCALC(eh, st);
    kept = st.fit.REPORT.TERM_STRATUM_TABLE;
    f = st.fit.REPORT.STRATUM_TERMS;
    e = st.fit.REPORT.STRATUM_LAST;
  };
  c.cd.fit_seam = &seam;
  c.run(job);

  const OUTPUT_TABLE* strata = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_STRATVAR"));
  const OUTPUT_TABLE* wald = c.store.table(OTST_FIND_TABLE(c.store, "TABLE_INCRWALD"));
  ASSERT_NE(strata, nullptr);
  ASSERT_NE(wald, nullptr);
  ASSERT_GE(f, 1);
  ASSERT_EQ(kept.rows(), std::max(f + 1, e));
  ASSERT_EQ(kept.columns(), 4);

  // Each stratum of the table: the residual one in columns 3 and 4 of row
  // f + 1, every other in columns 1 and 2 of one stratum row.
  ASSERT_GE(strata->nrows, 2);
  i8 found = 0;
  for (i8 row = 1; row <= strata->nrows; ++row) {
    const wp df = strata->real_col(1, row), var = strata->real_col(2, row);
    if (trim((*strata->string_col)[0].text(row)) == "Residual Variance") {
      EXPECT_EQ(kept(f + 1, 3), df);
      EXPECT_EQ(kept(f + 1, 4), var);
      ++found;
      continue;
    }
    for (i8 r = f + 1; r <= e; ++r)
      if (kept(r, 1) == df && kept(r, 2) == var) {
        ++found;
        break;
      }
  }
  EXPECT_EQ(found, strata->nrows);
  // No stratum row beyond those of the table.
  i8 rows_used = 0;
  for (i8 r = f + 1; r <= e; ++r) rows_used += kept(r, 1) != 0.0 ? 1 : 0;
  EXPECT_EQ(rows_used, strata->nrows - 1);

  // The term rows hold the DenDF of the incremental tests, one per row of
  // the Wald table (terms without numerator df are not tested).
  std::vector<wp> table_dendf, kept_dendf;
  for (i8 row = 1; row <= wald->nrows; ++row) table_dendf.push_back(wald->real_col(4, row));
  for (i8 j = 1; j <= f; ++j)
    if (kept(j, 4) != 0.0) kept_dendf.push_back(kept(j, 4));
  std::sort(table_dendf.begin(), table_dendf.end());
  std::sort(kept_dendf.begin(), kept_dendf.end());
  EXPECT_EQ(kept_dendf, table_dendf);
}

}  // namespace
}  // namespace miv
