/*
 * Runs GET_WT_INFO_UNI over a table of one- and two-structure sections and compares the returned
 * code, the two factors and the error message. The cases share one store of three known matrices,
 * while each builds its own structure column and error handler.
 */
#include "engine/r_structure_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

TEST(GET_WT_INFO_UNI, ClassifiesOneStructureSections) {
  // Known matrices: 1 diagonal, 2 tridiagonal, 3 of kind 6.
  AINV_MTXS store;
  store.M.resize(3);
  store.AINV_IDS.assign(3, AMTXS_NO_ENTRY);
  store.allocated = true;
  store.MUSED = 3;
  store.entry(1).storage = storage_diagonal;
  store.entry(2).storage = storage_tridiagonal;
  store.entry(3).storage = 6;
  // The call passes 2.0 as a scale, which multiplies the gamma before inversion: parameter 1 gives
  // 1 / (2 x 4) = 0.125, or 1 / (2 x 16) = 0.03125 squared, and parameter 0 gives 1 / 2.
  const fvector<wp> gammas({4.0, 0.5});
  struct Case {
    const char* what;
    i8 G, code3, param;  // STRUC rows 3 and 4 of the structure
    bool squared;
    i8 code;
    wp f1, f2;
    const char* message;
  };
  constexpr wp U = -7.0;  // untouched
  const std::vector<Case> cases = {
      {"two structures", 2, 0, 1, false, -3, U, U, ""},
      {"identity without a parameter", 1, 0, 0, false, -1, 0.5, U, ""},
      {"identity with a parameter", 1, 0, 1, false, -1, 0.125, U, ""},
      {"identity, squared", 1, 0, 1, true, -1, 0.03125, U, ""},
      {"a structure type", 1, 9, 1, false, -3, U, U, ""},
      {"a diagonal known matrix", 1, -1, 0, false, 1, U, 0.5, ""},
      {"a diagonal known matrix with a parameter, never squared", 1, -1, 1, true, 1, U, 0.125, ""},
      {"a tridiagonal known matrix", 1, -2, 2, false, -3, U, 1.0, ""},
      {"kind 6", 1, -3, 0, false, -3, U, U, "unknown value of 6 for sparse matrix type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fmatrix<i8> struc(std::vector<i8>{2, 1, c.code3, c.param, 0}, 5, 1);
    ERROR_HANDLER eh;
    // No case expects 99 or, as a written factor, U, so an output the call leaves alone is
    // visible.
    i8 code = 99;
    wp f1 = U, f2 = U;
    GET_WT_INFO_UNI(eh, c.G, struc, store, 1, 2.0, gammas, code, f1, f2, c.squared);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(f1, c.f1);
    EXPECT_EQ(f2, c.f2);
    if (*c.message) {
      ASSERT_TRUE(eh.terminate);
      EXPECT_EQ(eh.message(1).message, c.message);
      EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
      EXPECT_EQ(eh.message(1).routine, "GET_WT_INFO_UNI");
    } else {
      EXPECT_EQ(eh.n_messages, 0);
    }
  }
}

}  // namespace
}  // namespace miv
