// One pass of the iteration on an unbalanced one-way random model with the
// library's own structure, equation, ordering, absorption, working-variable
// and AI-step routines (the absorption and the AI step called here on the
// records of the pass): the restricted log-likelihood, sigma^2 and the
// average-information matrix handed to the update, against the same
// quantities formed densely from V = sigma^2 (I + gamma Z Z'), for every
// ordering method and on both paths of the data values' working variables.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "run/communication_type.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/working_variables/working_variable_absorption.hpp"
#include "engine/absorption/numeric_absorption.hpp"
#include "../../support/dense_reference.hpp"
#include "../../support/fvector_of.hpp"

namespace miv {
namespace {

using testref::Dense;
using testref::Mat;

// Twelve batches of two to four records (enough sparse equations for an
// ordering): equation 1 the response, 2 the mean, 3 ... 14 the batches.
constexpr i8 B = 12;
const std::vector<i8> SIZES = {3, 2, 4, 3, 2, 4, 2, 3, 4, 2, 3, 3};

struct Data {
  std::vector<wp> y;
  std::vector<i8> batch;
  Data() {
    for (i8 b = 1; b <= B; ++b)
      for (i8 k = 1; k <= SIZES[static_cast<std::size_t>(b - 1)]; ++k) {
        batch.push_back(b);
        // A batch effect and a spread within batches, free of any pattern.
        y.push_back(50.0 + 3.0 * std::sin(1.7 * static_cast<wp>(b)) + 1.3 * std::cos(2.9 * static_cast<wp>(b * 7 + k)));
      }
  }
  i8 n() const { return static_cast<i8>(y.size()); }
};

// The REML quantities of the model formed densely: P* = V*^-1 - V*^-1 X
// (X'V*^-1 X)^-1 X'V*^-1 with V* = I + gamma Z Z', sigma^2 = y'P*y / (N - 1),
// L = ln|V*| + ln|X'V*^-1 X|, and the average information of (gamma,
// sigma^2), AI_ij = 0.5 y'P V_i P V_j P y with P = P* / sigma^2, V_gamma =
// sigma^2 Z Z' and V_sigma2 = V*.
struct Reference {
  wp sigma2 = 0, logl = 0, ai_gg = 0, ai_gs = 0, ai_ss = 0;
  Reference(const Data& d, wp gamma) {
    const i8 N = d.n();
    Mat Z(N, B), y(N, 1);
    for (i8 i = 1; i <= N; ++i) {
      Z(i, d.batch[static_cast<std::size_t>(i - 1)]) = 1.0;
      y(i, 1) = d.y[static_cast<std::size_t>(i - 1)];
    }
    Mat V = testref::identity(N);
    const Mat ZZ = testref::mul(Z, testref::transpose(Z));
    for (std::size_t k = 0; k < V.v.size(); ++k) V.v[k] += gamma * ZZ.v[k];
    const Mat Vi = testref::inverse(V);
    Mat vx(N, 1);  // V*^-1 X, X the column of ones
    wp xvx = 0.0;
    for (i8 i = 1; i <= N; ++i) {
      for (i8 j = 1; j <= N; ++j) vx(i, 1) += Vi(i, j);
      xvx += vx(i, 1);
    }
    Mat P = Vi;
    for (i8 i = 1; i <= N; ++i)
      for (i8 j = 1; j <= N; ++j) P(i, j) -= vx(i, 1) * vx(j, 1) / xvx;
    const Mat Py = testref::mul(P, y);
    const Mat q = testref::mul(ZZ, Py);  // Z Z' P* y
    const Mat Pq = testref::mul(P, q);
    wp ypy = 0, yq = 0, qq = 0;
    for (i8 i = 1; i <= N; ++i) {
      ypy += y(i, 1) * Py(i, 1);
      yq += Py(i, 1) * q(i, 1);
      qq += q(i, 1) * Pq(i, 1);
    }
    const wp dfree = static_cast<wp>(N - 1);
    sigma2 = ypy / dfree;
    Dense Vd(N);
    Vd.v = V.v;
    const wp L = testref::log_abs_det(Vd) + std::log(xvx);
    logl = -0.5 * (dfree * std::log(sigma2) + L + dfree);
    ai_gg = 0.5 * qq / sigma2;
    ai_gs = 0.5 * yq / (sigma2 * sigma2);
    ai_ss = 0.5 * ypy / (sigma2 * sigma2 * sigma2);
  }
};

// What the absorption and the AI step keep between passes, and the two
// steps: W7KXXAIL and W7KWVA on the state of the pass.
struct Absorption {
  SPARSE_MTX_LLIST factor, inverse;
  fvector<i8> saved, row_start, factor_start;
  fvector<wp> pivots, reduction, combined;
  fmatrix<i8> ranks{std::vector<i8>{0}, 1, 1}, ordered;
  i8 singular = 0;
  std::array<i8, 2> tolerance{0, 0}, perturbed{0, 0}, reserve{0, 0};
  std::array<i8, 3> exports{0, 0, 0};
  RANDOM_NUMBER_STATE random;

  explicit Absorption(i8 neq, i8 nfact)
      : row_start(std::vector<i8>(static_cast<std::size_t>(neq + 1), 0)),
        factor_start(std::vector<i8>(static_cast<std::size_t>(neq), 0)),
        pivots(std::vector<wp>(static_cast<std::size_t>(neq), 0.0)),
        reduction(std::vector<wp>(static_cast<std::size_t>(nfact), 0.0)) {}

  void absorb(ERROR_HANDLER& eh, W7KITR_PASS& p) {
    W7KITR_ARGS& a = p.a;
    // The saved pattern serves only the order it was made for.
    bool same = ordered.allocated();
    for (i8 i = 1; same && i <= a.NEQ; ++i) same = ordered(2, i) == a.equation_list(2, i);
    if (!same) row_start(1) = -1;
    W7KXXAIL(eh, {.options = *a.fo, .XSMD = a.XSMD, .NXSMD = a.NEQD * (a.NEQD + 1) / 2, .MME_ROWS = p.rows,
                  .FACTOR_ROWS = factor, .SAVED = saved, .NEQD = a.NEQD, .NEQ = a.NEQ, .NFACT = a.NFACT,
                  .RLEVEL = a.RLEVEL, .MME_ORDER = a.equation_list, .ROW_START = row_start,
                  .FACTOR_START = factor_start, .LOGDET = a.LOGDET_PART, .REDUCTION = reduction,
                  .ABSORBED = a.df_counts, .NSING = singular, .SOLUTIONS = a.SOLUTIONS, .PIVOTS = pivots,
                  .SIGMA2 = a.SIGMA2, .PERTURBED = perturbed, .TERM_RANKS = ranks, .iteration = a.ITER,
                  .TOL_OPTION = tolerance, .negative_pivots = 0, .threads = 1, .EXPORT = exports,
                  .ZEROED = a.ARG45, .REORDER_COUNT = p.lagrangian, .INFILL = p.opt[61 - 1], .random = random,
                  .name = "", .RESERVE = reserve});
    ordered = a.equation_list;
  }

  void wva(ERROR_HANDLER& eh, W7KITR_PASS& p) {
    W7KITR_ARGS& a = p.a;
    W7KITR_LISTS& L = *a.lists;
    W7KWVA(eh, {.COMBINED = combined, .K_SWITCH = 0, .P = a.XSMD, .NP = a.NEQD * (a.NEQD + 1) / 2,
                .INVERSE = inverse, .L = factor, .nodes = L.ai, .lx = L.ai_used, .free_head = L.ai_free_head,
                .nwvfr = L.ai_free_count, .mx = L.ai_capacity, .nwv = a.n, .A = a.AI, .ndense = a.NEQD,
                .neq = a.NEQ, .ORDER = a.equation_list, .C = factor_start, .D = pivots, .unit = 0, .threads = 1,
                .solution_mode = p.wv_negative_32, .no_supernodes = 0});
  }
};

// The pass as the preprocessing describes the model: parameter 1 the mean's
// place, 2 the batch ratio gamma (position 1), 3 the residual, the scale
// (position 2).
struct Pass {
  COMMUNICATION comm;
  FIT_OPTIONS fo;
  AINV_MTXS known;
  SAVED_SIZES sizes;
  W7KITR_STRUCTURES structures;
  W7KITR_LISTS lists;
  Absorption absorption{2 + B, 2};
  W7KITR_ARGS args;
  std::vector<i8> aiopt = std::vector<i8>(80, 0);
  std::vector<wp> itstat = std::vector<wp>(20, 0.0);
  W7KITR_STEPS steps;
  ERROR_HANDLER eh;
  std::vector<wp> ai;  // the packed AI matrix handed to the update
  i8 scale_pos = 0;

  Pass(const Data& d, wp gamma, i8 isort, i8 path) {
    W7KITR_AIOPT().fill(0);
    W7KITR_ARGS& a = args;
    structures.comm = &comm;
    a.structures = &structures;
    a.lists = &lists;
    known.M.resize(2);
    known.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
    known.allocated = true;
    a.fo = &fo;
    a.known = &known;
    a.sizes = &sizes;
    const i8 N = d.n();
    a.NEQ = 2 + B;
    a.NEQD = 1;
    a.N = N;
    std::vector<wp> dv;
    std::vector<i8> position, first, de;
    for (i8 i = 1; i <= N; ++i) {
      position.push_back(i);
      first.push_back(static_cast<i8>(dv.size()) + 1);
      dv.insert(dv.end(), {d.y[static_cast<std::size_t>(i - 1)], 1.0, 1.0});
      de.insert(de.end(), {1, 2, 2 + d.batch[static_cast<std::size_t>(i - 1)]});
    }
    dv.push_back(0.0);
    de.push_back(0);
    a.data = fvector_of<wp>(d.y);
    a.position = fvector_of<i8>(position);
    a.design_values = fvector_of<wp>(dv);
    a.design_eqns = fvector_of<i8>(de);
    a.row_first = fvector_of<i8>(first);
    a.NFACT = 2;
    a.RLEVEL = fvector_of<i8>({1, B});
    a.VCODE = fvector_of<i8>({0, 2});
    a.term_status = fvector_of<i8>({0, 0});
    a.df_counts = fvector_of<i8>({0, 0});
    a.term_names = {"mu", "batch"};
    a.name_index = fvector_of<i8>({1, 2});
    a.NSECT = 1;
    a.NRSECT = fmatrix<i8>(std::vector<i8>{N, 3, 1}, 3, 1);
    a.NSTRUC = 1;
    a.STRUC = fmatrix<i8>(std::vector<i8>(16, 0), 16, 1);
    a.STRUC(1, 1) = N;
    a.NGAMMA = 3;
    a.GAMMAS = fvector_of<wp>({0.0, gamma, 1.0});
    a.PREVIOUS = a.GAMMAS;
    a.SCODE = fvector_of<i8>({0, 0, 0});
    a.CONSTRAINT = fvector_of<i8>({1, 1, 1});
    a.equation_list = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(2 * a.NEQ), 0), 2, a.NEQ);
    a.SOLUTIONS = fvector_of<wp>(std::vector<wp>(static_cast<std::size_t>(2 * a.NEQ), 0.0));
    a.RESIDUALS = fvector_of<wp>(std::vector<wp>(static_cast<std::size_t>(N), 0.0));
    aiopt[2 - 1] = isort;
    aiopt[63 - 1] = path;
    a.AIOPT = std::span<i8>(aiopt);
    a.ITSTAT = std::span<wp>(itstat);
    // The scores are other steps' work; the update only looks.
    steps.absorb = [this](ERROR_HANDLER& e, W7KITR_PASS& p) { absorption.absorb(e, p); };
    steps.wva = [this](ERROR_HANDLER& e, W7KITR_PASS& p) { absorption.wva(e, p); };
    auto none = [](ERROR_HANDLER&, W7KITR_PASS&) {};
    steps.g_scores = none;
    steps.r_scores = none;
    steps.update = [this](ERROR_HANDLER&, W7KITR_PASS& p) {
      ai.assign(p.a.AI.data(), p.a.AI.data() + p.a.n * (p.a.n + 1) / 2);
      scale_pos = p.scale_pos;
    };
  }
};

TEST(W7kitrAi, OneWayAverageInformationForEveryOrderingMethod) {
  const Data d;
  const wp gamma = 0.35;
  const Reference ref(d, gamma);
  for (const i8 path : {0, 1}) {
    for (i8 isort = 0; isort <= 6; ++isort) {
      SCOPED_TRACE("path " + std::to_string(path) + " ordering " + std::to_string(isort));
      Pass f(d, gamma, isort, path);
      W7KITR(f.eh, f.args, &f.steps);
      ASSERT_FALSE(f.eh.terminate) << f.eh.message(f.eh.n_messages).message;
      const W7KITR_ARGS& a = f.args;
      // The first data-value list, too small for the linked-list path,
      // grows within the pass.
      ASSERT_EQ(a.IFAIL, 0);
      EXPECT_EQ(a.DF, d.n() - 1);
      EXPECT_NEAR(a.SIGMA2, ref.sigma2, 1e-9 * ref.sigma2);
      EXPECT_NEAR(a.LOGL, ref.logl, 1e-9 * std::fabs(ref.logl));
      ASSERT_EQ(a.n, 2);
      ASSERT_EQ(f.scale_pos, 2);
      ASSERT_EQ(f.ai.size(), 3u);
      EXPECT_NEAR(f.ai[0], ref.ai_gg, 1e-8 * std::fabs(ref.ai_gg));
      EXPECT_NEAR(f.ai[1], ref.ai_gs, 1e-8 * std::fabs(ref.ai_gs));
      EXPECT_NEAR(f.ai[2], ref.ai_ss, 1e-8 * std::fabs(ref.ai_ss));
    }
  }
}

}  // namespace
}  // namespace miv
