#include "engine/scores/r_scores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../../support/working_store.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

using testref::kron;
using testref::Mat;
using testref::ar1;
using testref::pack;
using testref::trace;
using testref::mul;
using testref::transpose;
const auto eye = testref::identity;

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

Mat scaled(Mat a, wp f) {
  for (wp& v : a.v) v *= f;
  return a;
}
Mat plus(Mat a, const Mat& b) {
  for (std::size_t k = 0; k < a.v.size(); ++k) a.v[k] += b.v[k];
  return a;
}

// 24 records: intercept and covariate (equations 2, 3), one random factor of
// 5 levels (equations 4 ... 8, G = 0.6 I); R is set by each case.
struct Model {
  static constexpr i8 Nr = 24, NEQ = 8, NDENSE = 3;
  Mat W{Nr, NEQ - 1};
  std::vector<wp> response;
  Model() {
    std::mt19937_64 gen(5);
    std::normal_distribution<wp> n01;
    for (i8 i = 1; i <= Nr; ++i) {
      W(i, 1) = 1.0;
      W(i, 2) = n01(gen);
      W(i, 2 + 1 + (i * 7 % 5)) = 1.0;
      response.push_back(n01(gen));
    }
  }
};

// The tables of W7KSCR for one residual model.
struct Case {
  ERROR_HANDLER eh;
  const Model& m;
  Mat R;                 // the residual matrix
  std::vector<Mat> dR;   // its derivative for each parameter (index g - 1)
  fmatrix<i8> STRUC{std::vector<i8>(z(15 * 4), 0), 15, 4};
  fmatrix<i8> srec{std::vector<i8>(z(6 * 4), 0), 6, 4};
  fmatrix<i8> prec{std::vector<i8>(z(6 * 6), 0), 6, 6};
  fmatrix<i8> PMAP{std::vector<i8>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}, 2, 6};
  fmatrix<i8> NRSECT{std::vector<i8>(6, 0), 3, 2};
  i8 neq = Model::NEQ;  // equations beyond the model's (never in a design row) pad the system
  fmatrix<i8> status{std::vector<i8>(z(2 * Model::NEQ), 0), 2, Model::NEQ};
  AINV_MTXS structures, known;
  fvector<wp> gammas{std::vector<wp>(6, 1.0)}, logdet{std::vector<wp>(6, 0.0)}, scores, dense, coef;
  fvector<i8> codes{std::vector<i8>(6, 1)}, eqn, rows, pointers, patterns;
  SPARSE_MTX_LLIST sparse;
  i8 NSECT = 1, NSPAT = 1, weights = 0, adjustment = 0, ntrt = 1, necode = 0;
  wp df_offset = 0.0;
  fmatrix<i8>* pattern_table = nullptr;
  std::vector<i8> observed;  // the records that enter R (all when empty)
  // Sparse cells (e, q) of C laid out as 0, or left out when `omit`.
  std::vector<std::pair<i8, i8>> zero_cells;
  bool omit = false;

  explicit Case(const Model& model) : m(model) {
    std::vector<wp> c;
    std::vector<i8> e, r;
    for (i8 i = 1; i <= Model::Nr; ++i) {
      r.push_back(static_cast<i8>(c.size()));
      c.push_back(m.response[z(i - 1)]);
      e.push_back(1);
      for (i8 q = 1; q <= Model::NEQ - 1; ++q)
        if (m.W(i, q) != 0.0) {
          c.push_back(m.W(i, q));
          e.push_back(q + 1);
        }
    }
    coef = fvector<wp>(c);
    eqn = fvector<i8>(e);
    rows = fvector<i8>(r);
  }
  i8 block(const std::vector<wp>& v) { return testref::store_block(eh, structures, v); }

  // C = (W'R^-1 W + G^-1)^-1 laid out in the two stores (row 1 zero).
  void lay_out() {
    const Mat Wo = rows_of(m.W);
    const Mat Ri = testref::inverse(R);
    Mat C = mul(mul(transpose(Wo), Ri), Wo);
    for (i8 i = 3; i <= Model::NEQ - 1; ++i) C(i, i) += 1 / 0.6;
    const Mat Ci = testref::inverse(C);
    const auto c = [&](i8 a, i8 b) { return a == 1 || b == 1 ? 0.0 : Ci(a - 1, b - 1); };
    std::vector<wp> d;
    for (i8 i = 1; i <= Model::NDENSE; ++i)
      for (i8 j = 1; j <= i; ++j) d.push_back(c(i, j));
    dense = fvector<wp>(d);
    std::vector<i8> ptr = {0}, ix;
    std::vector<wp> x;
    for (i8 e = Model::NDENSE + 1; e <= neq; ++e) {
      for (i8 q = e; q >= 1; --q) {
        if (e > Model::NEQ && q != e) continue;  // a padding equation stores its diagonal alone
        const bool zero = std::find(zero_cells.begin(), zero_cells.end(), std::make_pair(e, q)) != zero_cells.end();
        if (zero && omit) continue;
        ix.push_back(q);
        ix.push_back(0);
        x.push_back(e > Model::NEQ ? 0.6 : (zero ? 0.0 : c(e, q)));
      }
      ptr.push_back(static_cast<i8>(x.size()));
    }
    status = fmatrix<i8>(std::vector<i8>(z(2 * neq), 0), 2, neq);
    pointers = fvector<i8>(ptr, Model::NDENSE);
    sparse.IX = fmatrix<i8>(ix, 2, static_cast<i8>(x.size()));
    sparse.X = fvector<wp>(x);
    sparse.LX = sparse.SIZE = static_cast<i8>(x.size());
  }

  void run(ERROR_HANDLER& h) {
    lay_out();
    scores = fvector<wp>(std::vector<wp>(6, 0.0));
    const DESIGN_ROWS d{coef, eqn, rows};
    const INVERSE_BLOCKS inv{dense, Model::NDENSE, sparse, pointers};
    const SCORE_STRUCTURES st{STRUC, srec, prec, structures, known};
    W7KSCR(h, {.design = d, .inverse = inv, .NSECT = NSECT, .NRSECT = NRSECT, .PARAMETER_MAP = PMAP,
               .structures = st, .equation_status = status, .NEQ = neq, .NSPAT = NSPAT,
               .LOGDET_DERIVATIVES = logdet, .SCORES = scores, .GAMMAS = gammas, .CONSTRAINT_CODES = codes,
               .NTRT = ntrt, .NECODE = necode, .UNIT_PATTERN = patterns, .WEIGHTS_ID = weights,
               .DF_OFFSET = df_offset, .RECORD_ADJUSTMENT = adjustment, .NGAMMA = 6, .NPAR = 6,
               .PATTERN_TABLE = pattern_table});
  }

  // A run that records no message and whose scores are the trace part.
  void run_and_expect_trace_part() {
    ERROR_HANDLER h;
    run(h);
    ASSERT_EQ(h.n_messages, 0) << h.message(1).message;
    expect_trace_part();
  }

  // The trace part of the REML score, -1/2 tr(P dR), for each parameter with
  // a derivative.
  void expect_trace_part() {
    const Mat Wo = rows_of(m.W);
    const Mat V = plus(mul(mul(sub(Wo, 3), scaled(eye(5), 0.6)), transpose(sub(Wo, 3))), R);
    const Mat Vi = testref::inverse(V);
    const Mat X = sub(Wo, 0);
    const Mat XVX = mul(mul(transpose(X), Vi), X);
    const Mat P = plus(Vi, scaled(mul(mul(mul(Vi, X), testref::inverse(XVX)), mul(transpose(X), Vi)), -1.0));
    for (std::size_t g = 0; g < dR.size(); ++g) {
      if (dR[g].r == 0) continue;
      const wp want = -0.5 * trace(mul(P, dR[g]));
      EXPECT_NEAR(scores(static_cast<i8>(g + 1)), want, 1e-8 * std::max(1.0, std::abs(want))) << "parameter " << g + 1;
    }
  }
  // The observed rows of W.
  Mat rows_of(const Mat& W) const {
    if (observed.empty()) return W;
    Mat o(static_cast<i8>(observed.size()), W.c);
    for (std::size_t k = 0; k < observed.size(); ++k)
      for (i8 j = 1; j <= W.c; ++j) o(static_cast<i8>(k + 1), j) = W(observed[k], j);
    return o;
  }
  // Columns of W: the fixed part (from = 0) or the random part (from = 3).
  static Mat sub(const Mat& W, i8 from) {
    const i8 n = from == 0 ? 2 : 5;
    Mat s(W.r, n);
    for (i8 i = 1; i <= W.r; ++i)
      for (i8 j = 1; j <= n; ++j) s(i, j) = W(i, from == 0 ? j : 2 + j);
    return s;
  }
};

// Identity over 6 blocks of records times AR1(4): the two-dimensional route.
void two_dimensional(Case& c) {
  const wp s2 = 0.9, rho = 0.4;
  c.gammas(1) = s2, c.gammas(2) = rho;
  c.NSPAT = 2;
  c.NRSECT(1, 1) = 24, c.NRSECT(2, 1) = 1, c.NRSECT(3, 1) = 1;
  c.STRUC(1, 1) = 6, c.STRUC(15, 1) = 1;
  c.STRUC(1, 2) = 4, c.STRUC(2, 2) = 1, c.STRUC(3, 2) = 3, c.STRUC(4, 2) = 2, c.STRUC(15, 2) = 1;
  const Mat A = ar1(4, rho), Ai = testref::inverse(A), dA = ar1(4, rho, true);
  c.srec(4, 2) = 9, c.srec(6, 2) = c.block(pack(Ai));
  c.prec(1, 2) = 9, c.prec(3, 2) = c.block(pack(dA));
  c.logdet(2) = trace(mul(Ai, dA));
  c.R = scaled(kron(eye(6), A), s2);
  c.dR = {kron(eye(6), A), scaled(kron(eye(6), dA), s2)};
}

// One identity section of variance 1.4.
void identity_section(Case& c) {
  c.gammas(1) = 1.4;
  c.NRSECT(1, 1) = 24, c.NRSECT(2, 1) = 1, c.NRSECT(3, 1) = 1;
  c.STRUC(1, 1) = 24, c.STRUC(15, 1) = 1;
  c.R = scaled(eye(24), 1.4);
  c.dR = {eye(24)};
}

// AR1 x AR1 over a 4 x 6 grid: rows of R^-1 with 12 to 24 entries in the kernel.
void ar1_grid(Case& c) {
  const wp s2 = 1.3, r1 = 0.5, r2 = -0.3;
  c.gammas(1) = s2, c.gammas(2) = r1, c.gammas(3) = r2;
  c.NSPAT = 2;
  c.NRSECT(1, 1) = 24, c.NRSECT(2, 1) = 1, c.NRSECT(3, 1) = 1;
  const Mat A1 = ar1(4, r1), A2 = ar1(6, r2), A1i = testref::inverse(A1), A2i = testref::inverse(A2);
  const Mat dA1 = ar1(4, r1, true), dA2 = ar1(6, r2, true);
  for (i8 s = 1; s <= 2; ++s) {
    c.STRUC(1, s) = s == 1 ? 4 : 6, c.STRUC(2, s) = 1, c.STRUC(3, s) = 3, c.STRUC(4, s) = s + 1;
    c.STRUC(15, s) = 1;
    const Mat& Ai = s == 1 ? A1i : A2i;
    const Mat& dA = s == 1 ? dA1 : dA2;
    c.srec(4, s) = 9, c.srec(6, s) = c.block(pack(Ai));
    c.prec(4, s + 1) = 9, c.prec(6, s + 1) = c.block(pack(mul(mul(Ai, dA), Ai)));
    c.logdet(s + 1) = trace(mul(Ai, dA));
  }
  c.R = scaled(kron(A1, A2), s2);
  c.dR = {kron(A1, A2), scaled(kron(dA1, A2), s2), scaled(kron(A1, dA2), s2)};
}

// The trait covariance U of the multivariate cases.
Mat trait_covariance() {
  Mat u(2, 2);
  u(1, 1) = 1.5, u(2, 1) = u(1, 2) = 0.4, u(2, 2) = 0.8;
  return u;
}

// Two multivariate sections of 12 units of two traits: units 1 ... n1 in
// section 1 (variance gamma 1, structures 1 and 2), the others in section 2
// (variance gamma 5, structures 3 and 4), each with its own missing-value
// pattern and the US(2) trait structure of parameters 2 ... 4 (shared), whose
// inverse is U^-1.  `table` receives the pattern table.
void two_trait_sections(Case& c, i8 n1, const Mat& U, fmatrix<i8>& table) {
  c.ntrt = 2, c.necode = 2, c.NSECT = 2;
  c.NRSECT(1, 1) = 2 * n1, c.NRSECT(2, 1) = 1, c.NRSECT(3, 1) = 1;
  c.NRSECT(1, 2) = 24 - 2 * n1, c.NRSECT(2, 2) = 5, c.NRSECT(3, 2) = 3;
  c.STRUC(1, 1) = n1, c.STRUC(1, 3) = 12 - n1;
  for (const i8 s : {1, 3}) {
    c.STRUC(15, s) = 1;
    c.STRUC(1, s + 1) = 2, c.STRUC(2, s + 1) = 3, c.STRUC(3, s + 1) = 9, c.STRUC(4, s + 1) = 2;
    c.STRUC(15, s + 1) = 1;
  }
  std::vector<i8> pat;
  for (i8 unit = 1; unit <= 12; ++unit) pat.push_back(unit <= n1 ? 1 : 2);
  c.patterns = fvector<i8>(pat);
  table = fmatrix<i8>{std::vector<i8>(10, 0), 5, 2};
  const i8 id = c.block(pack(testref::inverse(U)));
  for (i8 q = 1; q <= 2; ++q) table(2, q) = (q == 1 ? 2 : 4) * 100000000, table(3, q) = 9, table(5, q) = id;
  c.pattern_table = &table;
}

TEST(W7KSCR, UnivariateSectionsEqualTheTracePartOfTheGradient) {
  const Model m;
  {
    SCOPED_TRACE("identity");
    Case c(m);
    identity_section(c);
    c.run_and_expect_trace_part();
  }
  {
    SCOPED_TRACE("two identity sections with their own variances");
    Case c(m);
    c.NSECT = 2;
    c.gammas(1) = 1.4, c.gammas(2) = 0.7;
    c.NRSECT(1, 1) = 12, c.NRSECT(2, 1) = 1, c.NRSECT(3, 1) = 1;
    c.NRSECT(1, 2) = 12, c.NRSECT(2, 2) = 2, c.NRSECT(3, 2) = 2;
    for (i8 s = 1; s <= 2; ++s) c.STRUC(1, s) = 12, c.STRUC(15, s) = 1;
    c.R = Mat(24, 24);
    Mat d1(24, 24), d2(24, 24);
    for (i8 i = 1; i <= 24; ++i) {
      c.R(i, i) = i <= 12 ? 1.4 : 0.7;
      (i <= 12 ? d1 : d2)(i, i) = 1.0;
    }
    c.dR = {d1, d2};
    c.run_and_expect_trace_part();
  }
  {
    SCOPED_TRACE("a weighted identity");
    Case c(m);
    std::vector<wp> w;
    for (i8 i = 1; i <= 24; ++i) w.push_back(0.5 + 0.1 * static_cast<wp>(i % 7));
    c.known.M.resize(1);
    c.known.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
    c.known.allocated = true;
    c.known.MUSED = 1;
    c.known.M[0].storage = storage_diagonal;
    c.known.M[0].nrow = 24;
    c.known.M[0].AINV = fvector<wp>(w);
    c.gammas(1) = 1.4;
    c.NRSECT(1, 1) = 24, c.NRSECT(2, 1) = 1, c.NRSECT(3, 1) = 1;
    c.STRUC(1, 1) = 24, c.STRUC(3, 1) = -1, c.STRUC(15, 1) = 1;
    c.R = Mat(24, 24);
    Mat d(24, 24);
    for (i8 i = 1; i <= 24; ++i) c.R(i, i) = 1.4 / w[z(i - 1)], d(i, i) = 1 / w[z(i - 1)];
    c.dR = {d};
    c.run_and_expect_trace_part();
  }
  {
    SCOPED_TRACE("AR1 x AR1 over a 4 x 6 grid");
    Case c(m);
    ar1_grid(c);
    c.run_and_expect_trace_part();
  }
  {
    SCOPED_TRACE("an identity over blocks of records times AR1 (two-dimensional route)");
    Case c(m);
    two_dimensional(c);
    c.run_and_expect_trace_part();
  }
}

TEST(W7KSCR, MergedAndDenseBuildingOfKAgree) {
  // With 8 equations every row of R^-1 with two or more entries builds K
  // densely; with 3000 (equation count div 100 = 30, above the 24 entries of
  // the longest row) every row is merged into the sorted list.  The padding
  // equations lie in no design row and leave the scores unchanged.
  const Model m;
  Case dense(m);
  ar1_grid(dense);
  dense.run_and_expect_trace_part();
  Case merged(m);
  ar1_grid(merged);
  merged.neq = 3000;
  ERROR_HANDLER eh;
  merged.run(eh);
  ASSERT_EQ(eh.n_messages, 0);
  for (i8 g = 1; g <= 3; ++g) EXPECT_NEAR(merged.scores(g), dense.scores(g), 1e-12 * std::abs(dense.scores(g))) << g;
}

TEST(W7KSCR, RecordWithTheResponseAlone) {
  // Record 5 carries nothing beyond its response: it adds nothing to the
  // trace of C M, only its share of the record count, so the scores still
  // equal the trace part of the gradient with its row of W zero.
  Model m;
  for (i8 q = 1; q <= Model::NEQ - 1; ++q) m.W(5, q) = 0.0;
  Case c(m);
  identity_section(c);
  c.run_and_expect_trace_part();
}

TEST(W7KSCR, TwoDimensionalRouteCounts) {
  const Model m;
  const auto scores = [&](i8 adjustment, bool parametrised) {
    Case c(m);
    two_dimensional(c);
    c.adjustment = adjustment;
    if (!parametrised) c.STRUC(4, 2) = 0;
    ERROR_HANDLER eh;
    c.run(eh);
    EXPECT_EQ(eh.n_messages, 0);
    return c.scores.vec();
  };
  const std::vector<wp> base = scores(0, true);
  EXPECT_EQ(scores(-3, true), base) << "a negative adjustment keeps m = nrec";
  // +6 records: the variance score loses 0.5 x 6 / sigma2; the AR1 score
  // 0.5 x (6 div 4 = 1 more block) x its log-determinant derivative.
  const std::vector<wp> more = scores(6, true);
  EXPECT_NEAR(more[0] - base[0], -0.5 * 6 / 0.9, 1e-12);
  const Mat Ai = testref::inverse(ar1(4, 0.4));
  EXPECT_NEAR(more[1] - base[1], -0.5 * 1 * trace(mul(Ai, ar1(4, 0.4, true))), 1e-12);
  const std::vector<wp> variance_only = scores(0, false);
  EXPECT_EQ(variance_only[0], base[0]);
  EXPECT_EQ(variance_only[1], 0.0) << "STRUC(4, P + 1) = 0 scores the variance only";
}

TEST(W7KSCR, FixedVarianceAndNoSections) {
  const Model m;
  Case c(m);
  two_dimensional(c);
  // The kernel route: NSPAT = 2 with the orders made equal is not two-dimensional.
  c.STRUC(1, 1) = 4, c.STRUC(1, 2) = 6;
  const Mat A2 = ar1(6, 0.4), A2i = testref::inverse(A2), dA2 = ar1(6, 0.4, true);
  c.srec(4, 1) = 0, c.srec(6, 1) = c.block({1.0});
  c.srec(4, 2) = 9, c.srec(6, 2) = c.block(pack(A2i));
  c.prec(4, 2) = 9, c.prec(6, 2) = c.block(pack(mul(mul(A2i, dA2), A2i)));
  c.logdet(2) = trace(mul(A2i, dA2));
  c.R = scaled(kron(eye(4), A2), 0.9);
  c.dR = {kron(eye(4), A2), scaled(kron(eye(4), dA2), 0.9)};
  c.run_and_expect_trace_part();
  const wp ar1_score = c.scores(2);
  c.codes(1) = 4;
  ERROR_HANDLER eh;
  c.run(eh);
  EXPECT_EQ(c.scores(1), 0.0) << "a fixed section variance adds no score";
  EXPECT_EQ(c.scores(2), ar1_score) << "its structure parameters are still scored";
  c.NSECT = 0;
  c.run(eh);
  EXPECT_EQ(c.scores.vec(), std::vector<wp>(6, 0.0));
}

TEST(W7KSCR, MultivariateSectionWithMissingTraits) {
  const Model m;
  // 12 units of two traits.  Three patterns: units 9-10 miss trait 2, units
  // 11-12 trait 1; two patterns: units 9-12 miss trait 2.  The section
  // variance's score sums the scalars of every pattern of the section.
  for (const i8 npat : {3, 2}) {
    SCOPED_TRACE(npat == 3 ? "three patterns" : "two patterns");
    Case c(m);
    const Mat U = trait_covariance();
    c.ntrt = 2, c.necode = npat;
    c.NRSECT(1, 1) = 24, c.NRSECT(2, 1) = 1, c.NRSECT(3, 1) = 1;
    c.STRUC(1, 1) = 12, c.STRUC(15, 1) = 1;
    c.STRUC(1, 2) = 2, c.STRUC(2, 2) = 3, c.STRUC(3, 2) = 9, c.STRUC(4, 2) = 2, c.STRUC(15, 2) = 1;
    const auto misses_trait_1 = [&](i8 unit) { return npat == 3 && unit >= 11; };
    std::vector<i8> pat;
    for (i8 unit = 1; unit <= 12; ++unit) pat.push_back(unit <= 8 ? 1 : (misses_trait_1(unit) ? 3 : 2));
    c.patterns = fvector<i8>(pat);
    for (i8 unit = 9; unit <= 12; ++unit) c.coef(c.rows(2 * unit - (misses_trait_1(unit) ? 1 : 0)) + 1) = -1e-37;
    // Each pattern's R^-1 over the traits it observes, zero elsewhere.
    const Mat Ui = testref::inverse(U);
    const std::vector<Mat> Mq = {Ui, [&] { Mat a(2, 2); a(1, 1) = 1 / U(1, 1); return a; }(),
                                 [&] { Mat a(2, 2); a(2, 2) = 1 / U(2, 2); return a; }()};
    fmatrix<i8> table{std::vector<i8>(z(5 * npat), 0), 5, npat};
    for (i8 q = 1; q <= npat; ++q) {
      table(2, q) = 2 * 100000000;
      table(3, q) = 9, table(5, q) = c.block(pack(Mq[z(q - 1)]));
    }
    c.pattern_table = &table;
    // The observed records and R over them (one block per unit).
    for (i8 r = 1; r <= 24; ++r)
      if (c.coef(c.rows(r) + 1) != -1e-37) c.observed.push_back(r);
    const i8 n = static_cast<i8>(c.observed.size());
    c.df_offset = static_cast<wp>(n);
    const auto over_observed = [&](const Mat& T) {
      Mat full(24, 24), o(n, n);
      for (i8 unit = 1; unit <= 12; ++unit)
        for (i8 a = 1; a <= 2; ++a)
          for (i8 b = 1; b <= 2; ++b) full(2 * unit - 2 + a, 2 * unit - 2 + b) = T(a, b);
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j) o(i, j) = full(c.observed[z(i - 1)], c.observed[z(j - 1)]);
      return o;
    };
    c.R = over_observed(U);
    const Mat Roi = testref::inverse(c.R);
    c.dR = {c.R};
    for (i8 k = 1; k <= 3; ++k) {
      Mat e(2, 2);
      const i8 i = k == 1 ? 1 : 2, j = k == 3 ? 2 : 1;
      e(i, j) = e(j, i) = 1.0;
      c.dR.push_back(over_observed(e));
      c.prec(4, 1 + k) = 1000 + k;
      c.logdet(1 + k) = trace(mul(Roi, c.dR.back()));
    }
    c.run_and_expect_trace_part();
  }
}

// DIAG(4) x I(6): the derivative of R in d_p has rows only for the six
// records of level p, so every other record gets an empty row from W7KXXR
// and is left out; the scores still equal the trace part of the gradient.
TEST(W7KSCR, RecordsWithAnEmptyDerivativeRowAreLeftOut) {
  const Model m;
  Case c(m);
  const wp s2 = 1.3;
  const std::vector<wp> d = {0.6, 1.1, 0.9, 1.7};
  Mat D(4, 4);
  c.gammas(1) = s2;
  c.NSPAT = 2;
  c.NRSECT(1, 1) = 24, c.NRSECT(2, 1) = 1, c.NRSECT(3, 1) = 1;
  c.STRUC(1, 1) = 4, c.STRUC(2, 1) = 4, c.STRUC(3, 1) = 8, c.STRUC(4, 1) = 2, c.STRUC(15, 1) = 1;
  c.STRUC(1, 2) = 6, c.STRUC(15, 2) = 1;
  std::vector<wp> inverse;
  for (i8 p = 1; p <= 4; ++p) {
    D(p, p) = d[z(p - 1)];
    c.gammas(1 + p) = d[z(p - 1)];
    inverse.push_back(1 / d[z(p - 1)]);
    c.logdet(1 + p) = 1 / d[z(p - 1)];
  }
  // The derivative of D^-1 in d_p, -(1/d_p)^2 at (p, p), read off the inverse.
  c.srec(4, 1) = 8, c.srec(6, 1) = c.block(inverse);
  for (i8 p = 1; p <= 4; ++p) c.prec(4, 1 + p) = 100 + p, c.prec(6, 1 + p) = c.srec(6, 1);
  c.srec(6, 2) = c.block({1.0});
  c.R = scaled(kron(D, eye(6)), s2);
  c.dR = {kron(D, eye(6))};
  for (i8 p = 1; p <= 4; ++p) {
    Mat E(4, 4);
    E(p, p) = 1.0;
    c.dR.push_back(scaled(kron(E, eye(6)), s2));
  }
  c.run_and_expect_trace_part();
}

// Products that fall on a column a sparse row of C does not store are
// dropped: leaving four cells out gives the scores of storing them as 0,
// which differ from the scores of the full C.  Both routes of the kernel: a
// general R structure (its products listed) and a weighted identity (summed
// row by row from the records).
TEST(W7KSCR, ProductsAtUnstoredSparseColumnsAreDropped) {
  const Model m;
  const std::vector<std::pair<i8, i8>> cells = {{5, 4}, {6, 2}, {7, 3}, {8, 5}};
  struct Route {
    const char* name;
    void (*setup)(Case&);
    std::size_t parameters;
  };
  for (const Route& route : {Route{"AR1 x AR1", ar1_grid, 3}, Route{"identity", identity_section, 1}}) {
    const auto [name, setup, parameters] = route;
    SCOPED_TRACE(name);
    const auto scores = [&](bool zero, bool omit) {
      Case c(m);
      setup(c);
      if (zero) c.zero_cells = cells;
      c.omit = omit;
      ERROR_HANDLER eh;
      c.run(eh);
      EXPECT_EQ(eh.n_messages, 0);
      return c.scores.vec();
    };
    const std::vector<wp> full = scores(false, false), zeroed = scores(true, false), omitted = scores(true, true);
    for (std::size_t g = 0; g < parameters; ++g) {
      EXPECT_NEAR(omitted[g], zeroed[g], 1e-12 * std::abs(zeroed[g])) << g;
      EXPECT_GT(std::abs(zeroed[g] - full[g]), 1e-9) << g;
    }
  }
}

TEST(W7KSCR, MultivariateSectionsWeighEachSectionByItsOwnVariance) {
  // Section 1 (units 1-6) with variance 2, section 2 (units 7-12) with
  // variance 1; both with the trait structure US(2).  Each section's weight
  // and record count are its own.
  const Model m;
  Case c(m);
  const Mat U = trait_covariance();
  fmatrix<i8> table;
  two_trait_sections(c, 6, U, table);
  c.gammas(1) = 2.0, c.gammas(5) = 1.0;
  const Mat block = kron(eye(6), U);
  c.R = Mat(24, 24);
  Mat d1(24, 24), d5(24, 24);
  for (i8 i = 1; i <= 12; ++i)
    for (i8 j = 1; j <= 12; ++j) {
      c.R(i, j) = 2.0 * block(i, j), c.R(12 + i, 12 + j) = block(i, j);
      d1(i, j) = block(i, j), d5(12 + i, 12 + j) = block(i, j);
    }
  c.dR = {d1, Mat(), Mat(), Mat(), d5};
  c.run_and_expect_trace_part();
}

// Two multivariate sections (units 1-5 and 6-12, two traits, variances 1,
// one US(2) trait structure) whose residuals are each a known diagonal matrix
// over the section's units: R of unit u is U / d_u.  Each section reads its
// own matrix from its own first unit on, also when that matrix is a view into
// the values of another entry.
TEST(W7KSCR, MultivariateSectionsReadTheirOwnKnownDiagonalMatrices) {
  const Model m;
  const Mat U = trait_covariance();
  const auto diagonal = [](std::vector<wp> v) {
    AINV_MTX e;
    e.storage = storage_diagonal;
    e.nrow = static_cast<i8>(v.size());
    e.AINV = fvector<wp>(v);
    return e;
  };
  std::vector<wp> d1, d2;  // the values of each section's units
  for (i8 k = 1; k <= 5; ++k) d1.push_back(0.6 + 0.15 * static_cast<wp>(k));
  for (i8 k = 1; k <= 7; ++k) d2.push_back(2.1 - 0.2 * static_cast<wp>(k));
  for (const bool view : {false, true}) {
    SCOPED_TRACE(view ? "section 2's matrix is a view from value 4 of a larger entry" : "two entries");
    Case c(m);
    c.known.M = {diagonal(d1)};
    if (view) {
      // The holder's values 4 ... 10 are section 2's; the others differ.
      std::vector<wp> held = {9.0, 8.0, 7.0};
      held.insert(held.end(), d2.begin(), d2.end());
      held.insert(held.end(), {6.0, 5.0, 4.0, 3.0});
      c.known.M.push_back(diagonal(held));
      AINV_MTX v;
      v.storage = storage_deferred, v.forward_id = 2, v.forward_offset = 3, v.nrow = 7;
      c.known.M.push_back(v);
    } else {
      c.known.M.push_back(diagonal(d2));
    }
    c.known.MUSED = static_cast<i8>(c.known.M.size());
    c.known.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
    c.known.allocated = true;

    fmatrix<i8> table;
    two_trait_sections(c, 5, U, table);
    c.STRUC(3, 1) = -1, c.STRUC(3, 3) = view ? -3 : -2;

    // R and its derivatives: the section variances (1 and 5) and the three
    // trait parameters (2 ... 4), which both sections share.
    c.R = Mat(24, 24);
    Mat dv1(24, 24), dv5(24, 24);
    std::vector<Mat> dt(3, Mat(24, 24));
    for (i8 unit = 1; unit <= 12; ++unit) {
      const wp d = unit <= 5 ? d1[z(unit - 1)] : d2[z(unit - 6)];
      for (i8 a = 1; a <= 2; ++a)
        for (i8 b = 1; b <= 2; ++b) {
          const i8 i = 2 * unit - 2 + a, j = 2 * unit - 2 + b;
          c.R(i, j) = U(a, b) / d;
          (unit <= 5 ? dv1 : dv5)(i, j) = U(a, b) / d;
          for (i8 k = 1; k <= 3; ++k) {
            const i8 p = k == 1 ? 1 : 2, q = k == 3 ? 2 : 1;
            if ((a == p && b == q) || (a == q && b == p)) dt[z(k - 1)](i, j) = 1.0 / d;
          }
        }
    }
    c.dR = {dv1, dt[0], dt[1], dt[2], dv5};
    // Each section takes away half its share of the log-determinant derivative.
    const Mat Ri = testref::inverse(c.R);
    for (i8 k = 1; k <= 3; ++k) {
      c.prec(4, 1 + k) = 1000 + k;
      c.logdet(1 + k) = 0.5 * trace(mul(Ri, dt[z(k - 1)]));
    }
    c.run_and_expect_trace_part();
  }
}

}  // namespace
}  // namespace miv
