/*
 * Checks how an unstructured variance matrix gets its first values, how its doubled form is
 * stored, and how it is pulled back when it is not positive definite. Parameters are the lower
 * triangle by rows, so {1, 0, 3} has variances 1 and 3 and covariance 0. The fixture holds
 * parameters, codes and tables, which the routines change in place. US2XFA is checked for leaving
 * its output alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/structure_routines.hpp"
#include "model/time_series_structures.hpp"
#include "model/us_structure.hpp"
#include "model/us_to_xfa.hpp"
#include "structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;

// Values go to parameters 1 onwards, so this must be the first structure added to f. The doubled
// form covers 2n rows but takes no more parameters than the single matrix.
Fit& us(Fit& f, i8 n, std::vector<wp> g, std::vector<i8> codes, bool doubled = false) {
  f.add(doubled ? 2 * n : n, static_cast<i8>(g.size()), KIND_US, {{STRUC_FORM, doubled ? 2 : 1}});
  for (std::size_t k = 0; k < g.size(); ++k) {
    f.gammas(static_cast<i8>(k + 1)) = g[k];
    f.codes(static_cast<i8>(k + 1)) = codes[k];
  }
  return f;
}

TEST(UsStructure, FirstIterationStartValues) {
  struct Case {
    i8 code;
    wp value;
    i8 code_after;
  };
  // A zero covariance becomes 0.00001 (single precision) times its row's
  // diagonal unless it is Z (then fixed at 0) or F.
  for (const Case& c : {Case{CONSTRAINT_P, 9.99999974737875e-06 * 3.0, CONSTRAINT_P}, Case{CONSTRAINT_U, 9.99999974737875e-06 * 3.0, CONSTRAINT_U},
                        Case{CONSTRAINT_Z, 0.0, CONSTRAINT_F}, Case{CONSTRAINT_F, 0.0, CONSTRAINT_F}}) {
    Fit f;
    us(f, 2, {1.0, 0.0, 3.0}, {CONSTRAINT_P, c.code, CONSTRAINT_P});
    f.evaluate();  // the inversion is not in this build: it ends there
    EXPECT_NEAR(f.gammas(2), c.value, 1e-19) << c.code;
    // The two products differ by about 8e-13, far more than the tolerance of 1e-19, so the check
    // above can tell them apart.
    if (c.value != 0.0) {
      EXPECT_NE(f.gammas(2), 1e-5 * 3.0);  // the single-precision factor
    }
    EXPECT_EQ(f.codes(2), c.code_after) << c.code;
    EXPECT_EQ(f.types(2), PTYPE_COVARIANCE);
    EXPECT_EQ(f.types(1), PTYPE_VARIANCE);
    EXPECT_EQ(f.types(3), PTYPE_VARIANCE);
  }
  Fit f;
  us(f, 2, {1, 0, 1, 0}, {1, 1, 1, 1});
  f.evaluate();
  ASSERT_TRUE(f.eh.terminate);
  EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "Variance structure is not positive definite");
  EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, 1009);
}

TEST(UsStructure, DoubledFormStoresTheParameters) {
  Fit f;
  us(f, 2, {1.0, 0.5, 2.0}, {CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_B}, true);
  W7KVSF_ARGS a = f.args(4);
  W7KVSF(f.eh, a);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  // The first parameter is stored as 1.0, while 0.5 and 2.0 are stored as 0 and their codes become
  // F.
  EXPECT_EQ(f.values(f.md(12, 1), 3), (std::vector<wp>{1.0, 0.0, 0.0}));
  EXPECT_EQ(f.codes(2), CONSTRAINT_F);
  EXPECT_EQ(f.codes(3), CONSTRAINT_F);
  EXPECT_EQ(f.md(7, 1), FORM_SCALED_KNOWN);
  EXPECT_EQ(f.md(10, 1), FORM_PACKED);
  EXPECT_EQ(f.logdet(1), 0.0);
}

TEST(UsStructure, HalvingMovesBackToThePreviousValues) {
  for (bool sa : {false, true}) {
    Fit f;
    us(f, 2, {2.0, 1.0, 4.0}, {1, 1, 1});
    f.previous = fvector<wp>(std::vector<wp>{1.0, 0.0, 1.0});
    f.comm.SA_LIKE = sa;
    W7KVSF_ARGS a = f.args(5);
    W7KVSF(f.eh, a);  // allocates the context's tables
    // Drops messages of the set-up call, so that the count below covers W7KVNP alone.
    f.eh = ERROR_HANDLER{};
    STRUCTURE_CONTEXT ctx{.eh = f.eh, .a = a};
    ctx.i = 1;
    W7KVNP(ctx, f.eh, 1, 3);
    // The result is the mean of current and previous values: (2 + 1) / 2 = 1.5, (1 + 0) / 2 = 0.5
    // and (4 + 1) / 2 = 2.5.
    EXPECT_EQ(f.gammas(1), 1.5);
    EXPECT_EQ(f.gammas(2), 0.5);
    EXPECT_EQ(f.gammas(3), 2.5);
    ASSERT_EQ(f.eh.n_messages, 1);
    EXPECT_EQ(f.eh.message(1).message, sa ? "NonPosDef US matrix modified" : "NonPosDef US matrix modified at iteration 5");
    EXPECT_EQ(f.eh.message(1).etype, ETYPE_NOTICE);
  }
}

TEST(UsToXfa, LeavesTheOutputAloneWhenItCannotConvert) {
  // Order 21 packs into 231 values. The 7.0 is a marker, so a write to the output would show.
  std::vector<wp> u(21 * 22 / 2, 1.0), x(42, 7.0);
  ERROR_HANDLER eh;
  US2XFA(eh, u, 21, x, 1);
  EXPECT_EQ(x, std::vector<wp>(42, 7.0));
  EXPECT_EQ(eh.n_messages, 0);
  // Without the eigen decomposition of this build nothing is written.
  const std::vector<wp> u2{4, 2, 3};
  std::vector<wp> x2(4, 7.0);
  US2XFA(eh, u2, 2, x2, 1);
  EXPECT_EQ(x2, std::vector<wp>(4, 7.0));
}

}  // namespace
}  // namespace miv
