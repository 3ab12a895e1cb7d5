/*
 * Runs diagonal variance structures through the W7KVSF driver and checks what it leaves behind. A
 * helper builds a one-structure fit, evaluates it once and copies the results into a plain record,
 * checking the layout of the matrix and derivative records on the way. The tests then compare that
 * record with hand-worked values. Each call builds its own fit, so no state passes between cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;

// When terminated is true, only it and messages are filled; the numeric fields must not be read.
struct Diag {
  std::vector<wp> r, ri, gammas;
  std::vector<i8> codes;
  wp logdet;
  std::vector<wp> dlogdet;
  std::vector<std::string> messages;
  i4 flag;
  bool terminated;
};

// Empty codes or previous leave the fixture's own settings in place.
Diag diag(std::vector<wp> g, std::vector<i8> codes, std::vector<wp> previous, i8 iteration, bool sa = false,
          bool doubled = false, bool keep = false) {
  Fit f;
  const i8 n = static_cast<i8>(g.size());
  // The doubled form has order 2n but still n parameters, so the loops below run to n in both
  // forms.
  f.add(doubled ? 2 * n : n, n, KIND_DIAG, {{STRUC_FORM, doubled ? 2 : 1}});
  for (i8 k = 1; k <= n; ++k) {
    f.gammas(k) = g[static_cast<std::size_t>(k - 1)];
    if (!codes.empty()) f.codes(k) = codes[static_cast<std::size_t>(k - 1)];
  }
  if (!previous.empty()) f.previous = fvector<wp>(previous);
  f.comm.SA_LIKE = sa;
  W7KVSF_ARGS a = f.args(iteration);
  a.keep_boundary = keep;
  W7KVSF(f.eh, a);
  Diag d;
  d.terminated = f.eh.terminate;
  for (i8 m = 1; m <= f.eh.n_messages; ++m) d.messages.push_back(f.eh.message(m).message);
  if (d.terminated) return d;
  EXPECT_EQ(f.md(7, 1), FORM_DIAGONAL);
  EXPECT_EQ(f.md(10, 1), FORM_DIAGONAL);
  for (i8 k = 1; k <= n; ++k) {
    EXPECT_EQ(f.dd(1, k), 100 + k);
    EXPECT_EQ(f.dd(3, k), 0);
    EXPECT_EQ(f.dd(4, k), 100 + k);
    // Every parameter's inverse derivative shares the structure's single Ri record.
    EXPECT_EQ(f.dd(6, k), f.md(12, 1));
  }
  d.r = f.values(f.md(9, 1), n);
  d.ri = f.values(f.md(12, 1), n);
  d.logdet = f.logdet(1);
  for (i8 k = 1; k <= n; ++k) {
    d.dlogdet.push_back(f.dlogdet(k));
    d.gammas.push_back(f.gammas(k));
    d.codes.push_back(f.codes(k));
  }
  d.flag = f.flag;
  return d;
}

TEST(DiagStructure, ValuesZerosAndBoundaries) {
  Diag d = diag({2.0, 0.0, -4.0}, {}, {}, 1);
  EXPECT_EQ(d.r, (std::vector<wp>{2.0, 0.0, -4.0}));
  // A zero variance gets the marker -1e-37 as its reciprocal and adds nothing to the
  // log-determinant, while -4 enters by absolute value: ln 2 + ln 4.
  EXPECT_EQ(d.ri, (std::vector<wp>{0.5, -1e-37, -0.25}));
  EXPECT_EQ(d.codes, (std::vector<i8>{CONSTRAINT_P, CONSTRAINT_F, CONSTRAINT_P}));
  EXPECT_NEAR(d.logdet, std::log(2.0) + std::log(4.0), 1e-15);
  EXPECT_EQ(d.dlogdet, (std::vector<wp>{0.5, 0.0, -0.25}));

  // A B-coded variance that fell below a tenth of its previous value.
  d = diag({0.4, 0.6}, {CONSTRAINT_B, CONSTRAINT_B}, {5.0, 5.0}, 7);
  // The limit is 5.0 / 10 = 0.5, so 0.4 is zeroed and 0.6 stays.
  EXPECT_EQ(d.gammas, (std::vector<wp>{0.0, 0.6}));
  EXPECT_EQ(d.ri[0], -1e-37);
  EXPECT_EQ(d.flag, -1);
  EXPECT_EQ(d.messages, (std::vector<std::string>{"Element of DIAG structure set to 0.0 at iteration 7"}));
  d = diag({0.4}, {CONSTRAINT_B}, {5.0}, 7, true);
  EXPECT_EQ(d.messages, (std::vector<std::string>{"Element of DIAG structure set to 0.0"}));
  // Each case lifts one condition of the zeroing: the B code, keep_boundary off, or an iteration
  // past the first.
  for (const Diag& kept : {diag({0.4}, {CONSTRAINT_P}, {5.0}, 7), diag({0.4}, {CONSTRAINT_B}, {5.0}, 7, false, false, true),
                           diag({0.4}, {CONSTRAINT_B}, {5.0}, 1)}) {
    EXPECT_EQ(kept.gammas[0], 0.4);
    EXPECT_EQ(kept.flag, 0);
    EXPECT_TRUE(kept.messages.empty());
  }
}

TEST(DiagStructure, DoubledFormAndWrongCount) {
  const Diag d = diag({1.5, 2.5}, {CONSTRAINT_Z, CONSTRAINT_P}, {}, 1, false, true);
  // In the doubled form the parameters land in Ri uninverted, and R and the log-determinant stay
  // zero. Code Z turns 1.5 into 0 and becomes F.
  EXPECT_EQ(d.ri, (std::vector<wp>{0.0, 2.5}));
  EXPECT_EQ(d.gammas, (std::vector<wp>{0.0, 2.5}));
  EXPECT_EQ(d.codes, (std::vector<i8>{CONSTRAINT_F, CONSTRAINT_P}));
  EXPECT_EQ(d.r, (std::vector<wp>{0.0, 0.0}));
  EXPECT_EQ(d.logdet, 0.0);
  EXPECT_EQ(d.dlogdet, (std::vector<wp>{0.0, 0.0}));

  // Four parameters for order 3 must end in termination.
  Fit f;
  f.add(3, 4, KIND_DIAG);
  f.evaluate();
  ASSERT_TRUE(f.eh.terminate);
  EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "Variance structure is not positive definite");
  EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, 1008);
}

}  // namespace
}  // namespace miv
