// A factor list and the model around it as the readers of the statement
// syntax see them.
#pragma once

#include <vector>

#include "factor_tables_fixture.hpp"
#include "job/statements/statement_model.hpp"
#include "job_test_support.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv::job_test {

struct STATEMENT_FIXTURE {
  COMMUNICATION ct = model_settings();
  FACTOR_FIXTURE fx;
  AINV_MTXS known;
  wp real_value = 0.0;
  i8 NTRAIT = 0;
  STATEMENT_MODEL m{ct, fx.f, known, real_value, NTRAIT};
  ERROR_HANDLER eh;

  explicit STATEMENT_FIXTURE(const std::vector<VARIABLE>& vars) : fx(vars) {}
  STATEMENT_FIXTURE(const STATEMENT_FIXTURE&) = delete;
  STATEMENT_FIXTURE& operator=(const STATEMENT_FIXTURE&) = delete;
};

// A statement as the handlers hand it to the readers: 20 blanks after it.
inline std::string padded(const std::string& text) { return text + std::string(20, ' '); }

}  // namespace miv::job_test
