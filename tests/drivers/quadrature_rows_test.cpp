// The pseudo-rows that the set-up appends for the quadrature of a GLMM, as
// the fit receives them: after the data rows, quadrature points + 1 rows per
// level of the grouping factor, each dense over every column of a design
// row (the response's and each equation's), which the quadrature step
// writes as whole rows of NEQ values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/fileio/test_files.hpp"
#include "../job/job_test_support.hpp"
#include "data_driver_call.hpp"
#include "drivers/fit_driver.hpp"
#include "engine/fit/fit_state.hpp"
#include "engine/pass/reml_iteration.hpp"

namespace miv {
namespace {

using testing_files::write_file;

TEST(QuadratureRows, PseudoRowsSpanEveryColumnOfADesignRow) {
  std::string csv = "g,one,x,y\n";
  for (int g = 1; g <= 4; ++g)
    for (int j = 1; j <= 3; ++j)
      csv += std::to_string(g) + ",1," + std::to_string(0.25 * j - 0.1 * g) + "," + std::to_string((g + j) % 2) + "\n";
  testdriver::CALL c;
  struct SEEN {
    bool called = false;
    i8 neq = 0, rows = 0;
    std::vector<std::vector<i8>> keys;  // the columns of each row after the data rows
  } seen;
  AIWORK_SEAM seam;
  seam.quadrature = [&seen](ERROR_HANDLER& eh, AIWORK_STATE& st) {
    const W7KITR_ARGS& q = *st.fit.EQUATIONS;
    seen.called = true;
    seen.neq = st.fit.NEQR;
    seen.rows = q.N;
    for (i8 j = 13; j <= q.N; ++j) {
      std::vector<i8> k;
      for (i8 e = q.row_first(j); e <= q.design_eqns.size() && q.design_eqns(e) >= 1; ++e) {
        if (e > q.row_first(j) && q.design_eqns(e) == 1) break;  // the next row
        k.push_back(q.design_eqns(e));
      }
      seen.keys.push_back(k);
    }
    EHT_ADD_MESSAGE(eh, {.message = "seen", .terminate = true});
  };
  c.cd.fit_seam = &seam;
  write_file("b.csv", csv);
  c.run(R"({"data_file": {"name": "b.csv", "skip": 1},
    "dataset": {"variables": [{"name": "g", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "one"}, {"name": "x"}, {"name": "y"}]},
    "options": {"design": true},
    "model": {"response": "y", "fixed": "one + mu + x", "options": {"quadgf": "g", "nqp": 10}}})");
  ASSERT_TRUE(seen.called) << job_test::messages(c.eh).back();
  // Equation 1 the response, then one, mu and x.
  EXPECT_EQ(seen.neq, 4);
  // 12 data rows, then 11 rows for each of the 4 levels.
  EXPECT_EQ(seen.rows, 12 + 11 * 4);
  ASSERT_EQ(seen.keys.size(), 44u);
  for (const std::vector<i8>& k : seen.keys) EXPECT_EQ(k, (std::vector<i8>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace miv
