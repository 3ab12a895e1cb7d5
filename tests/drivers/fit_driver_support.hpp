// A model and the stores of a fit for the tests of the fit driver.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "drivers/fit_driver.hpp"
#include "engine/fit/parameter_history.hpp"
#include "../support/fvector_of.hpp"

namespace miv::aiwork_test {

namespace fs = std::filesystem;

template <class T>
fvector<T> vec(std::vector<T> v) {
  return fvector_of(std::move(v));
}

inline std::vector<std::string> texts(const ERROR_HANDLER& eh) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= eh.n_messages; ++i) out.push_back(eh.message(i).message);
  return out;
}

inline bool holds(const ERROR_HANDLER& eh, const std::string& text) {
  for (i8 i = 1; i <= eh.n_messages; ++i)
    if (eh.message(i).message == text) return true;
  return false;
}

// Three terms (mu, Variety fixed, Block random) and six parameters, of which
// the trace shows 3 ... 6; two leading terms lie in the fixed model.  Each
// test has a folder of its own for the run's files.
class AiworkFixture : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // Tables of cases call reset() again for each case.
  virtual void reset() {
    eh_ = ERROR_HANDLER{};
    f_ = AIWORK_FIT{};
    store_ = OUTPUT_TABLE_STORE{};
    known_ = AINV_MTXS{};
    seam_ = AIWORK_SEAM{};
    progress_ = PROGRESS_TIMER{};
    CT_INITIALISE(ct_, false);
    TST_INITIALISE(timers_, 30);
    dir_ = fs::path(::testing::TempDir()) /
           ("aiwork_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    f_.MAXIT = 20;
    f_.NGAMMA = 6;
    f_.GAMMAS = vec<wp>({1.0, 1.0, 0.5, 0.5, 0.5, 0.5});
    f_.TYPE_CODES = vec<i8>({1, 1, 2, 2, 2, 2});
    f_.CONSTRAINT_CODES = vec<i8>({1, 1, 1, 1, 1, 1});
    f_.NFACT = 3;
    f_.TYFACT = vec<i8>({0, 0, 1});
    f_.RLEVEL = vec<i8>({1, 1, 5});
    f_.FACTOR_CODES = vec<i8>({1, 2, 3});
    f_.FACTOR_NAMES = {"mu", "Variety", "Block"};
    f_.TERM_SUBMODELS = vec<i8>({1, 1, 1});
    f_.NEQR = 7;
    f_.NEQD = 3;
    f_.NEQF = 3;
    f_.NSECT = 1;
    f_.NRSECT.adopt({0, 1, 0}, 3, 1, 1, 1);
    f_.NSPAT = 1;
    f_.FIRST_TRACE = 3;
    f_.NVPARAM = 6;
    f_.AIOPT(AIOPT_NTHREADS) = 0;
    f_.AIOPT(51) = 2;
    f_.FILE_ROOT = (dir_ / "run1").string();
  }
  void TearDown() override {
    UNIT_CLOSE(RES_UNIT);
    UNIT_CLOSE(UNIT_LISTING);
    omp_set_num_threads(static_cast<int>(AIWORK_MACHINE_THREADS()));
    fs::remove_all(dir_);
  }
  void run() { AIWORK(eh_, {ct_, fo_, store_, known_, timers_, progress_}, f_, &seam_); }

  ERROR_HANDLER eh_;
  COMMUNICATION ct_;
  FIT_OPTIONS fo_;
  OUTPUT_TABLE_STORE store_;
  AINV_MTXS known_;
  TIMING_STORE timers_;
  PROGRESS_TIMER progress_;
  AIWORK_FIT f_;
  AIWORK_SEAM seam_;
  fs::path dir_;
};

}  // namespace miv::aiwork_test
