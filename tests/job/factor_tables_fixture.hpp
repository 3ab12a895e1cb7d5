// A factor list of data variables for the tests of the model readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "run/data_variable_table.hpp"
#include "job/vocabulary/factor_information.hpp"

namespace miv::job_test {

// Turns a list of variables into the factor tables that the model readers work on; tests then look
// at the entries through name and inter, including those that a reader has appended.
struct VARIABLE {
  std::string name;
  i8 levels = 1;  // 1 a variate
  i8 span = 1;    // record fields
};

struct FACTOR_FIXTURE {
  i8 NFACT = 0;
  DATA_VARIABLE_TABLE t;
  // Made before the constructor body fills NFACT and t, yet tests read the filled entries through
  // it, so it refers to them. Both must be declared before it.
  FACTOR_TABLES f{FACTOR_TABLES_OF(NFACT, t)};

  explicit FACTOR_FIXTURE(const std::vector<VARIABLE>& vars) {
    NFACT = static_cast<i8>(vars.size());
    std::vector<std::string> names;
    std::vector<i8> levels, spans;
    for (const auto& v : vars) {
      names.push_back(fixed_length(v.name, 48));
      levels.push_back(v.levels);
      spans.push_back(v.span);
    }
    t.FACTOR.adopt(std::move(names), 48);
    t.FLEVEL = fvector<i8>(levels);
    t.NLEV = fvector<i8>(spans);
    t.GMCSTR = fvector<i8>(std::vector<i8>(vars.size(), 1));
    ERROR_HANDLER eh;
    // Takes the count, levels, spans and names set above to set up INTER and FACONST, so it comes
    // last.
    INITIALISE_INTER_FACONST(eh, NFACT, 0, t.FLEVEL, t.NLEV, t.INTER, t.FACONST, t.FACTOR);
    EXPECT_EQ(eh.n_messages, 0);
  }
  FACTOR_FIXTURE(const FACTOR_FIXTURE&) = delete;
  FACTOR_FIXTURE& operator=(const FACTOR_FIXTURE&) = delete;

  std::string name(i8 i) const { return trim(t.FACTOR(i)); }
  std::vector<i8> inter(i8 j) const { return {t.INTER(1, j), t.INTER(2, j), t.INTER(3, j), t.INTER(4, j)}; }
};

}  // namespace miv::job_test
