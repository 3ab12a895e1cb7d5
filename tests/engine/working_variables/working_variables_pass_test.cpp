// The working-variable steps of a pass on the library's own routines: the G
// rows of a random term, the data values' working variables on the direct
// and on the linked-list path, their cross products and right-hand sides,
// and the G rows of product-structure terms, each checked against the same
// quantities formed densely from the model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "engine/equations/linked_row_lists.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "store/ainv_mtx_type.hpp"
#include "../../support/fvector_of.hpp"

namespace miv {
namespace {

// An r x c integer table of zeros.
fmatrix<i8> zeros(i8 r, i8 c) { return fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(r * c), 0), r, c); }

// y = mu + u(group) + e over seven records in two residual sections (four
// and three records).  Equations: 1 the response, 2 mu, 3 ... 5 the groups.
// Parameters: 1 mu's place (0), 2 gamma_u, 3 the first section's residual
// (the scale), 4 the second section's residual.  Positions: gamma_u 1, the
// scale 2, the second residual 3.
const std::vector<wp> Y = {4.2, 3.1, 5.6, 2.2, 6.3, 1.7, 4.4};
const std::vector<i8> GROUP = {1, 1, 2, 3, 2, 3, 3};
const std::vector<wp> B = {0.0, 3.9, 0.45, -0.3, 0.2};  // the solutions the absorption leaves
constexpr wp GAMMA_U = 0.7, R1 = 1.0, R2 = 2.5;
constexpr i8 NEQ = 5, NV = 3;

// The model formed densely: working variables q (7 x 3), weights, the
// design W (7 x 5, column 1 the response) and the expected products.
struct Dense {
  std::vector<std::vector<wp>> q, W;
  std::vector<wp> w;
  // extra_g: G rows of the groups' equations given in place of u / gamma_u.
  explicit Dense(const std::vector<std::vector<wp>>& extra_g = {}) {
    for (std::size_t i = 0; i < 7; ++i) {
      const i8 g = GROUP[i];
      const bool second = i >= 4;
      std::vector<wp> row(NEQ, 0.0);
      row[0] = Y[i];
      row[1] = 1.0;
      row[static_cast<std::size_t>(1 + g)] = 1.0;
      W.push_back(row);
      const wp e = Y[i] - B[1] - B[static_cast<std::size_t>(1 + g)];
      std::vector<wp> v(NV, 0.0);
      if (extra_g.empty()) {
        v[0] = B[static_cast<std::size_t>(1 + g)] / GAMMA_U;  // Z u / gamma_u
      } else {
        for (std::size_t c = 0; c < NV; ++c) v[c] = extra_g[static_cast<std::size_t>(g - 1)][c];
      }
      v[1] += Y[i];              // the scale's: y
      if (second) v[2] += e / R2;  // e / gamma_r
      q.push_back(v);
      w.push_back(second ? 1.0 / R2 : 1.0 / R1);
    }
  }
  wp cross(i8 j, i8 k) const {
    wp s = 0.0;
    for (std::size_t i = 0; i < 7; ++i) s += w[i] * q[i][static_cast<std::size_t>(j - 1)] * q[i][static_cast<std::size_t>(k - 1)];
    return s;
  }
  wp rhs(i8 e, i8 j) const {
    wp s = 0.0;
    for (std::size_t i = 0; i < 7; ++i)
      s += W[i][static_cast<std::size_t>(e - 1)] * w[i] * q[i][static_cast<std::size_t>(j - 1)];
    return s;
  }
};

// Row e of a list as a dense vector over the working variables.
std::vector<wp> row_of(const fvector<LINKED_ROW_NODE>& nodes, i8 e) {
  std::vector<wp> v(NV, 0.0);
  if (nodes(e).column == 0) return v;
  for (i8 k = e; k != 0; k = nodes(k).link) {
    const i8 c = nodes(k).column;
    EXPECT_TRUE(c >= 1 && c <= NV) << "row " << e << " column " << c;
    if (c >= 1 && c <= NV) v[static_cast<std::size_t>(c - 1)] += nodes(k).value;
  }
  return v;
}

class W7kitrWv : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = W7KITR_ARGS{};
    lists_ = W7KITR_LISTS{};
    structures_ = W7KITR_STRUCTURES{};
    eh_ = ERROR_HANDLER{};
    cross_.clear();
    rhs_.clear();
    g_rows_.clear();
    W7KITR_AIOPT().fill(0);
    aiopt_.assign(80, 0);
    itstat_.assign(20, 0.0);
    structures_.comm = &comm_;
    a_.fo = &fo_;
    a_.NEQ = NEQ;
    a_.NEQD = NEQ;
    a_.N = 7;
    a_.data = fvector_of<wp>(Y);
    a_.position = fvector_of<i8>({1, 2, 3, 4, 5, 6, 7});
    std::vector<wp> dv;
    std::vector<i8> de, first;
    for (std::size_t i = 0; i < 7; ++i) {
      first.push_back(static_cast<i8>(dv.size()) + 1);
      dv.insert(dv.end(), {Y[i], 1.0, 1.0});
      de.insert(de.end(), {1, 2, 2 + GROUP[i]});
    }
    a_.design_values = fvector_of<wp>(dv);
    a_.design_eqns = fvector_of<i8>(de);
    a_.row_first = fvector_of<i8>(first);
    a_.term_status = fvector_of<i8>({0, 0});
    a_.NSECT = 2;
    a_.NRSECT = zeros(3, 2);
    a_.NRSECT(1, 1) = 4;
    a_.NRSECT(2, 1) = 3;
    a_.NRSECT(3, 1) = 1;
    a_.NRSECT(1, 2) = 3;
    a_.NRSECT(2, 2) = 4;
    a_.NRSECT(3, 2) = 2;
    a_.known = &known_;
    a_.equation_list = zeros(2, NEQ);
    a_.NFACT = 2;
    a_.RLEVEL = fvector_of<i8>({1, 3});
    a_.VCODE = fvector_of<i8>({0, 2});
    a_.NSTRUC = 2;
    a_.STRUC = zeros(16, 2);
    a_.STRUC(1, 1) = 4;
    a_.STRUC(1, 2) = 3;
    a_.NGAMMA = 4;
    a_.GAMMAS = fvector_of<wp>({0.0, GAMMA_U, R1, R2});
    a_.PREVIOUS = a_.GAMMAS;
    a_.SCODE = fvector_of<i8>({1, 0, 0, 0});  // mu's place is not the scale of the two sections
    a_.CONSTRAINT = fvector_of<i8>({1, 1, 1, 1});
    a_.term_names = {"mu", "group"};
    a_.name_index = fvector_of<i8>({1, 2});
    a_.SOLUTIONS = fvector_of<wp>(std::vector<wp>(NEQ, 0.0));
    a_.RESIDUALS = fvector_of<wp>(std::vector<wp>(7, 0.0));
    a_.df_counts = fvector_of<i8>({1, 0});
    a_.AIOPT = std::span<i8>(aiopt_);
    a_.ITSTAT = std::span<wp>(itstat_);
    a_.lists = &lists_;
    a_.sizes = &sizes_;
    a_.structures = &structures_;

    // Everything but the working-variable steps is scripted: the absorption
    // leaves the solutions and marks equation 5 singular.
    auto none = [](ERROR_HANDLER&, W7KITR_PASS&) {};
    for (auto m : {&W7KITR_STEPS::structures, &W7KITR_STEPS::random_terms, &W7KITR_STEPS::reorder,
                   &W7KITR_STEPS::ddf, &W7KITR_STEPS::g_extra, &W7KITR_STEPS::prediction, &W7KITR_STEPS::dump,
                   &W7KITR_STEPS::rie, &W7KITR_STEPS::giua, &W7KITR_STEPS::g_scores, &W7KITR_STEPS::r_scores,
                   &W7KITR_STEPS::update, &W7KITR_STEPS::rotate}) {
      steps_.*m = none;
    }
    steps_.section = [](ERROR_HANDLER&, W7KITR_PASS& p) { p.a.XSMD(1) = 100.0; };
    steps_.absorb = [](ERROR_HANDLER&, W7KITR_PASS& p) {
      p.a.XSMD(1) = 10.0;
      for (i8 e = 1; e <= NEQ; ++e) p.a.SOLUTIONS(e) = B[static_cast<std::size_t>(e - 1)];
      p.a.equation_list(1, 5) = -2;
    };
    steps_.wva = [this](ERROR_HANDLER&, W7KITR_PASS& p) {
      cross_.assign(p.a.AI.data(), p.a.AI.data() + p.a.n * (p.a.n + 1) / 2);
      for (i8 e = 1; e <= NEQ; ++e) rhs_.push_back(row_of(p.a.lists->ai, e));
      for (i8 e = 1; e <= NEQ; ++e) g_rows_.push_back(row_of(p.a.lists->g, e));
    };
  }

  void run() {
    W7KITR(eh_, a_, &steps_);
    ASSERT_FALSE(eh_.terminate) << eh_.message(eh_.n_messages).message;
    ASSERT_EQ(a_.IFAIL, 0);
    ASSERT_EQ(a_.n, NV);
  }

  void expect_products(const Dense& d) {
    ASSERT_EQ(cross_.size(), static_cast<std::size_t>(NV * (NV + 1) / 2));
    for (i8 j = 1; j <= NV; ++j)
      for (i8 k = 1; k <= j; ++k)
        EXPECT_NEAR(cross_[static_cast<std::size_t>(j * (j - 1) / 2 + k - 1)], d.cross(j, k), 1e-10) << j << "," << k;
    ASSERT_EQ(rhs_.size(), static_cast<std::size_t>(NEQ));
    for (i8 e = 1; e <= NEQ; ++e)
      for (i8 j = 1; j <= NV; ++j) {
        const wp want = e == 5 ? 0.0 : d.rhs(e, j);  // the singular equation receives nothing
        EXPECT_NEAR(rhs_[static_cast<std::size_t>(e - 1)][static_cast<std::size_t>(j - 1)], want, 1e-10)
            << "equation " << e << " column " << j;
      }
  }

  COMMUNICATION comm_;
  FIT_OPTIONS fo_;
  AINV_MTXS known_;
  W7KITR_LISTS lists_;
  SAVED_SIZES sizes_;
  W7KITR_STRUCTURES structures_;
  std::vector<i8> aiopt_;
  std::vector<wp> itstat_;
  W7KITR_ARGS a_;
  W7KITR_STEPS steps_;
  ERROR_HANDLER eh_;
  std::vector<wp> cross_;
  std::vector<std::vector<wp>> rhs_, g_rows_;
};

// The G rows are u/gamma_u at gamma_u's position, the log-determinant sum
// gains q ln gamma_u, and both paths give Q'R^-1Q and W'R^-1Q.
TEST_F(W7kitrWv, BothPathsGiveTheDenseCrossProducts) {
  for (const i8 path : {0, 1}) {
    SetUp();
    aiopt_[63 - 1] = path;  // 0 the direct path, 1 the linked-list path
    run();
    SCOPED_TRACE(path == 0 ? "direct" : "linked list");
    ASSERT_EQ(g_rows_.size(), static_cast<std::size_t>(NEQ));
    for (i8 e = 1; e <= NEQ; ++e) {
      const wp want = e >= 3 ? B[static_cast<std::size_t>(e - 1)] / GAMMA_U : 0.0;
      EXPECT_NEAR(g_rows_[static_cast<std::size_t>(e - 1)][0], want, 1e-14) << e;
      EXPECT_EQ(g_rows_[static_cast<std::size_t>(e - 1)][1], 0.0);
    }
    EXPECT_NEAR(itstat_[15 - 1], 3.0 * std::log(GAMMA_U), 1e-12);
    expect_products(Dense{});
    for (std::size_t i = 0; i < 7; ++i) {
      const wp e = Y[i] - B[1] - B[static_cast<std::size_t>(1 + GROUP[i])];
      EXPECT_NEAR(a_.RESIDUALS(static_cast<i8>(i) + 1), e, 1e-14) << i;
    }
    EXPECT_EQ(lists_.ai_required, lists_.ai_used);
  }
}

// The fit's own multipliers of ln gamma replace the equation counts.
TEST_F(W7kitrWv, GivenLogDeterminantCounts) {
  a_.logdet_counts = fvector_of<wp>({0.0, 2.0});
  run();
  EXPECT_NEAR(itstat_[15 - 1], 2.0 * std::log(GAMMA_U), 1e-12);
}

// A product-structure term with form flag 2: its G rows (scripted here)
// enter the data values' working variables through the design rows and are
// added once more, unweighted, to its equations' right-hand sides.
TEST_F(W7kitrWv, ProductTermGRowsEnterTheRightHandSides) {
  const std::vector<std::vector<wp>> G = {{0.5, 0.0, -1.25}, {0.0, 2.0, 0.0}, {0.75, 0.0, 0.0}};
  a_.VCODE = fvector_of<i8>({0, 10002});  // one structure, column 2 of STRUC
  a_.STRUC(15, 2) = 2;
  steps_.g_wv = [&](ERROR_HANDLER&, W7KITR_PASS& p) {
    W7KITR_LISTS& L = *p.a.lists;
    L.g_used = NEQ;
    for (i8 e = 3; e <= 5; ++e) {
      i8 hint = 0;
      for (i8 c = 1; c <= NV; ++c) {
        const wp v = G[static_cast<std::size_t>(e - 3)][static_cast<std::size_t>(c - 1)];
        if (v != 0.0) LINKED_ROW_ADD(L.g, L.g_used, hint, e, c, v);
      }
    }
  };
  for (const i8 path : {0, 1}) {
    rhs_.clear();
    g_rows_.clear();
    aiopt_[63 - 1] = path;
    eh_ = ERROR_HANDLER{};
    run();
    SCOPED_TRACE(path == 0 ? "direct" : "linked list");
    const Dense plain(G);
    ASSERT_EQ(cross_.size(), 6u);
    for (i8 j = 1; j <= NV; ++j)
      for (i8 k = 1; k <= j; ++k)
        EXPECT_NEAR(cross_[static_cast<std::size_t>(j * (j - 1) / 2 + k - 1)], plain.cross(j, k), 1e-10);
    for (i8 e = 1; e <= 4; ++e)
      for (i8 j = 1; j <= NV; ++j) {
        wp want = plain.rhs(e, j);
        if (e >= 3) want += G[static_cast<std::size_t>(e - 3)][static_cast<std::size_t>(j - 1)];
        EXPECT_NEAR(rhs_[static_cast<std::size_t>(e - 1)][static_cast<std::size_t>(j - 1)], want, 1e-10)
            << "equation " << e << " column " << j;
      }
    // The singular equation 5 receives nothing from the data values, but
    // its G row still enters.
    for (i8 j = 1; j <= NV; ++j)
      EXPECT_NEAR(rhs_[4][static_cast<std::size_t>(j - 1)], G[2][static_cast<std::size_t>(j - 1)], 1e-12);
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// The XFA solutions from the absorbed rows that the absorption left in the
// pass (column pointers from position NEQD on), in a non-natural order.
TEST(W7kitrWve, SolvesTheXfaEquationsFromTheFactorOfThePass) {
  W7KITR_ARGS a;
  a.NEQ = 5;
  a.NEQD = 2;
  a.equation_list = fmatrix<i8>(std::vector<i8>{0, 1, 0, 2, 0, 3, 0, 5, 0, 4}, 2, 5);
  a.SOLUTIONS = fvector<wp>(std::vector<wp>{0.0, 7.0, 11.0, 13.0, 17.0}, 1);
  W7KITR_PASS p{.a = a, .opt = W7KITR_AIOPT()};
  ERROR_HANDLER eh;
  W7KWVE(eh, p);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).message,
            "the solutions of the XFA equations (W7KWVE) is not connected to the iteration in this build");

  SPARSE_MTX_LLIST f;
  eh = ERROR_HANDLER{};
  const std::vector<std::pair<i8, wp>> cells{
      {1, 2.0}, {2, 3.0},                           // the dense positions
      {3, 1.0}, {1, 0.5},                           // position 3: ordinary
      {4, 1.0}, {3, 0.5}, {2, -0.25}, {0, 4.0},     // position 4 (equation 5): XFA
      {5, 1.0}, {4, 9.0}, {2, 2.0}, {0, -1.5}};     // position 5 (equation 4): XFA
  for (const auto& [row, value] : cells) f.SPMT_ADD(eh, row, value);
  const fvector<i8> ends(std::vector<i8>{2, 4, 8, 12}, 2);  // positions NEQD ... NEQ
  p.factor = &f;
  p.factor_pointers = &ends;
  W7KWVE(eh, p);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(a.SOLUTIONS(5), 4.0 - (-0.25 * 7.0) - 0.5 * 11.0);  // positions 2 and 3 hold equations 2 and 3
  EXPECT_EQ(a.SOLUTIONS(4), -1.5 - 2.0 * 7.0);                // the coupling to position 4 is not used
  EXPECT_EQ(a.SOLUTIONS(3), 11.0);
}

}  // namespace
}  // namespace miv
