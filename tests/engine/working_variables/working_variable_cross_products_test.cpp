#include "engine/working_variables/working_variable_cross_products.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "engine/equations/equation_contributions.hpp"
#include "core/base/alloc_point.hpp"
#include "../../support/working_store.hpp"
#include "store/ainv_mtx_type.hpp"
#include "wv_store_support.hpp"

namespace miv {
namespace {

using testref::Mat;
using testref::mul;
using testref::transpose;

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// Six records: the response (equation 1), an intercept (2) and a factor of
// three levels (3 ... 5); three working variables with some zeros.
struct Fixture {
  static constexpr i8 N = 6, NEQ = 5, NWV = 3;
  Mat X{N, NEQ}, Q{N, NWV};
  fvector<wp> coef, gammas{std::vector<wp>{1.0, 0.4}};
  fvector<i8> eqn;
  std::vector<i8> rows;
  wvtest::Store records, rhs;
  fvector<wp> cross{std::vector<wp>(z(NWV * (NWV + 1) / 2), 0.0)};
  fmatrix<i8> status{std::vector<i8>(z(2 * NEQ), 0), 2, NEQ};
  fmatrix<i8> STRUC{std::vector<i8>(30, 0), 15, 2};
  fmatrix<i8> srec{std::vector<i8>(12, 0), 6, 2}, prec{std::vector<i8>(18, 0), 6, 3};
  fmatrix<wp> residuals{std::vector<wp>(z(N * 4), 0.0), N, 4};
  fmatrix<i8> traits{std::vector<i8>(15, 0), 5, 3};
  i8 G = 1, m = 0, NTRT = 1, NECODE = 0, first = 1;
  std::vector<i8> patterns;
  AINV_MTXS links, known;
  std::vector<i8> work;
  ERROR_HANDLER eh;

  Fixture() {
    std::mt19937_64 gen(11);
    std::normal_distribution<wp> n01;
    std::vector<wvtest::Row> q;
    std::vector<wp> c;
    std::vector<i8> e;
    for (i8 r = 1; r <= N; ++r) {
      X(r, 1) = n01(gen);
      X(r, 2) = 1.0;
      X(r, 3 + r % 3) = 1.0;
      wvtest::Row row;
      for (i8 k = 1; k <= NWV; ++k) {
        Q(r, k) = (r + k) % 4 == 0 ? 0.0 : n01(gen);
        if (Q(r, k) != 0.0) row.emplace_back(k, Q(r, k));
      }
      q.push_back(row);
      rows.push_back(static_cast<i8>(c.size()));
      for (i8 k = 1; k <= NEQ; ++k)
        if (X(r, k) != 0.0) c.push_back(X(r, k)), e.push_back(k);
    }
    coef = fvector<wp>(c);
    eqn = fvector<i8>(e);
    records = wvtest::make_store(q, 100);
    rhs = wvtest::make_store(std::vector<wvtest::Row>(z(NEQ)), 200);
    for (i8 k = 1; k <= N; ++k) residuals(k, 1) = 0.1 * static_cast<wp>(k) - 0.3;
  }

  // A known diagonal matrix of the given values as entry 1.
  void diagonal(const std::vector<wp>& w) {
    known.M.resize(1);
    known.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
    known.allocated = true;
    known.MUSED = 1;
    known.M[0].storage = storage_diagonal;
    known.M[0].nrow = static_cast<i8>(w.size());
    known.M[0].AINV = fvector<wp>(w);
  }
  // Structure s an AR1 of order n with parameter g.
  void ar1(i8 s, i8 n, i8 g, const Mat& Ai) {
    STRUC(1, s) = n, STRUC(2, s) = 1, STRUC(3, s) = 3, STRUC(4, s) = g;
    srec(4, s) = 9, srec(6, s) = testref::store_block(eh, links, testref::pack(Ai));
  }

  WV_ROW_STORE store() { return {rhs.cells, rhs.lx, rhs.free_head, rhs.nwvfr, rhs.mx}; }

  void block(i8 b, i8 n, wp sigma2, i8 columns = 4) {
    const WV_ROW_STORE s = store();
    W7KWVX(eh, {.coef = coef, .eqn = eqn, .RECORD_WV_ROWS = records.cells, .b = b, .NWV = NWV, .WV_CROSS = cross,
                .rhs = s, .record_row = std::span<const i8>(rows).subspan(z(b), z(n)), .n = n, .first = first, .G = G,
                .STRUC = STRUC, .structure_descriptors = srec, .parameter_descriptors = prec, .GAMMAS = gammas,
                .links = links, .sigma2 = sigma2, .NTRT = NTRT, .NECODE = NECODE, .trait_structures = patterns,
                .m = m, .known = known, .equation_status = status, .residuals = residuals,
                .columns = columns, .trait_table = traits, .work = work});
  }

  // WV_CROSS = Q' Ri Q and the right-hand-side rows [y W]' Ri Q.
  void expect(const Mat& Ri) {
    const Mat RQ = mul(Ri, Q);
    const Mat cross_want = mul(transpose(Q), RQ), rhs_want = mul(transpose(X), RQ);
    for (i8 i = 1, p = 1; i <= NWV; ++i)
      for (i8 j = 1; j <= i; ++j, ++p)
        EXPECT_NEAR(cross(p), cross_want(i, j), 1e-12 * (1 + std::abs(cross_want(i, j)))) << i << " " << j;
    for (i8 e = 1; e <= NEQ; ++e) {
      const std::vector<wp> got = wvtest::dense_row(rhs.cells, e, NWV);
      for (i8 k = 1; k <= NWV; ++k)
        EXPECT_NEAR(got[z(k - 1)], status(1, e) < 0 ? 0.0 : rhs_want(e, k), 1e-12 * (1 + std::abs(rhs_want(e, k))))
            << "equation " << e << " column " << k;
    }
  }
};

Mat scaled_identity(i8 n, wp f) {
  Mat m(n, n);
  for (i8 i = 1; i <= n; ++i) m(i, i) = f;
  return m;
}

TEST(WvCrossProducts, IdentityDirectPathAndBlockAgree) {
  const wp s2 = 1.7;
  Fixture blockwise;
  blockwise.STRUC(1, 1) = Fixture::N;
  blockwise.status(1, 4) = -1;  // an equation that receives nothing
  blockwise.block(0, Fixture::N, s2);
  ASSERT_EQ(blockwise.eh.n_messages, 0);
  blockwise.expect(scaled_identity(Fixture::N, 1 / s2));

  Fixture direct;
  direct.status(1, 4) = -1;
  const fvector<LINKED_ROW_NODE> no_g(std::vector<LINKED_ROW_NODE>(z(Fixture::NEQ)));
  for (i8 r = 1; r <= Fixture::N; ++r) {
    fvector<wp> wv(std::vector<wp>{direct.Q(r, 1), direct.Q(r, 2), direct.Q(r, 3)});
    const WV_ROW_STORE s = direct.store();
    W7KWV1(direct.eh, wv, direct.coef, direct.eqn, no_g, direct.rows[z(r - 1)] + 1, Fixture::NWV, direct.cross, s,
           1 / s2, direct.status);
  }
  ASSERT_EQ(direct.eh.n_messages, 0);
  direct.expect(scaled_identity(Fixture::N, 1 / s2));
}

// The G part of the design row joins the working variables of the direct path.
TEST(WvCrossProducts, DirectPathAddsTheGRows) {
  Fixture f;
  // G rows of equations 3 and 5.
  const wvtest::Store g = wvtest::make_store({{}, {}, {{2, 0.5}}, {}, {{1, -0.25}, {3, 2.0}}}, 20);
  Mat Qg = f.Q;
  for (i8 r = 1; r <= Fixture::N; ++r) {
    Qg(r, 2) += f.X(r, 3) * 0.5;
    Qg(r, 1) += f.X(r, 5) * -0.25;
    Qg(r, 3) += f.X(r, 5) * 2.0;
    fvector<wp> wv(std::vector<wp>{f.Q(r, 1), f.Q(r, 2), f.Q(r, 3)});
    const WV_ROW_STORE s = f.store();
    W7KWV1(f.eh, wv, f.coef, f.eqn, g.cells, f.rows[z(r - 1)] + 1, Fixture::NWV, f.cross, s, 1.0, f.status);
  }
  f.Q = Qg;
  f.expect(scaled_identity(Fixture::N, 1.0));
}

// The direct path with its right-hand sides summed by equation and written
// into the empty rows afterwards gives the rows that merging record by record
// gives, cell for cell and bit for bit: the same columns (a cell whose
// values cancel to 0 kept, no cell for a product of at most 1e-15, nothing
// from a design entry below 1e-15 or for an equation of negative status) and
// the same sums; both agree with X'R^-1 Q computed densely.
TEST(WvCrossProducts, SummedRightHandSidesGiveTheMergedRowsCellForCell) {
  const auto prepare = [](Fixture& f) {
    f.status(1, 5) = -1;
    // Records 1 and 4 share level equation 4: their second working variables
    // cancel there exactly (x = 1), not on the response's row.
    f.Q(1, 2) = 0.75;
    f.Q(4, 2) = -0.75;
    f.Q(3, 3) = 1e-17;  // every product of it at most 1e-15
    // A design entry below 1e-15: record 6's level (equation 3, as record
    // 3's), whose products with the record's large first working variable
    // would be kept.
    f.Q(6, 1) = 1e3;
    const i8 level = f.rows[5] + 3;
    f.coef(level) = 1e-16;
    f.X(6, f.eqn(level)) = 1e-16;
  };
  const wvtest::Store g = wvtest::make_store({{}, {}, {{2, 0.5}}, {}, {{1, -0.25}, {3, 2.0}}}, 20);
  Fixture merged, summed;
  prepare(merged);
  prepare(summed);
  WV_RHS_SUMS sums;
  ASSERT_TRUE(WV_RHS_SUMS_START(summed.eh, sums, Fixture::NEQ, Fixture::NWV));
  Mat Qg = merged.Q;
  for (i8 r = 1; r <= Fixture::N; ++r) {
    Qg(r, 2) += merged.X(r, 3) * 0.5;
    Qg(r, 1) += merged.X(r, 5) * -0.25;
    Qg(r, 3) += merged.X(r, 5) * 2.0;
    const std::vector<wp> q{merged.Q(r, 1), merged.Q(r, 2), merged.Q(r, 3)};
    fvector<wp> wv1(q), wv2(q);
    const WV_ROW_STORE s = merged.store();
    W7KWV1(merged.eh, wv1, merged.coef, merged.eqn, g.cells, merged.rows[z(r - 1)] + 1, Fixture::NWV, merged.cross,
           s, 0.8, merged.status);
    W7KWV1(summed.eh, wv2, summed.coef, summed.eqn, g.cells, summed.rows[z(r - 1)] + 1, Fixture::NWV, summed.cross,
           sums, 0.8, summed.status, nullptr);
  }
  WV_RHS_SUMS_TO_ROWS(summed.eh, sums, summed.store(), Fixture::NEQ);
  ASSERT_EQ(merged.eh.n_messages, 0);
  ASSERT_EQ(summed.eh.n_messages, 0);
  EXPECT_EQ(summed.cross.vec(), merged.cross.vec());
  for (i8 e = 1; e <= Fixture::NEQ; ++e) {
    const wvtest::Row want = wvtest::row_of(merged.rhs.cells, e), got = wvtest::row_of(summed.rhs.cells, e);
    EXPECT_EQ(got, want) << "equation " << e;
    EXPECT_TRUE(wvtest::increasing(got));
  }
  // The cancelled cell is there with 0; equation 3 (records 3 and 6) has no
  // cell in column 3, where record 3's products are tiny and record 6's
  // design entry is; equation 5 has no cells.
  const wvtest::Row level4 = wvtest::row_of(summed.rhs.cells, 4);
  ASSERT_GE(level4.size(), 2u);
  EXPECT_EQ(level4[1], (std::pair<i8, wp>{2, 0.0}));
  for (const auto& [c, v] : wvtest::row_of(summed.rhs.cells, 3)) EXPECT_NE(c, 3) << v;
  EXPECT_EQ(wvtest::row_of(summed.rhs.cells, 5), wvtest::Row{});
  summed.Q = Qg;
  summed.expect(scaled_identity(Fixture::N, 0.8));
}

// Writing the sums wants empty rows: a row already holding a cell is named.
TEST(WvCrossProducts, SummedRightHandSidesIntoARowNotEmpty) {
  Fixture f;
  f.rhs = wvtest::make_store({{}, {{1, 2.0}}, {}, {}, {}}, 40);
  WV_RHS_SUMS sums;
  ASSERT_TRUE(WV_RHS_SUMS_START(f.eh, sums, Fixture::NEQ, Fixture::NWV));
  const std::vector<wp> q{1.0, 2.0, 3.0};
  fvector<wp> wv(q);
  const fvector<LINKED_ROW_NODE> no_g(std::vector<LINKED_ROW_NODE>(z(Fixture::NEQ)));
  W7KWV1(f.eh, wv, f.coef, f.eqn, no_g, f.rows[0] + 1, Fixture::NWV, f.cross, sums, 1.0, f.status, nullptr);
  WV_RHS_SUMS_TO_ROWS(f.eh, sums, f.store(), Fixture::NEQ);
  ASSERT_TRUE(f.eh.n_messages >= 1);
  EXPECT_EQ(f.eh.message(1).message, "right-hand-side row 2 not empty");
  EXPECT_EQ(f.eh.message(1).etype, ETYPE_INTERNAL);
}

// Two residual sections, each with its own known diagonal matrix of its own
// order: both the equations (X'R^-1X with y'R^-1y and X'R^-1y) and the
// working-variable cross products read a record's weight counted from its
// section's first record.  R^-1 is block diagonal, D_s / sigma2_s.
TEST(KnownDiagonalSections, EquationsAndWorkingVariablesReadTheSectionsOwnValues) {
  for (const i8 traits : {1, 2}) {
    SCOPED_TRACE(traits == 1 ? "univariate" : "two traits");
    Fixture f;
    // Section 1: values 1 ... 2 (structure 1, matrix 1); section 2: values
    // 3 ... 6 (structure 2, matrix 2); one weight per record of the section.
    const std::vector<wp> s2 = {2.0, 0.5};
    const std::vector<std::vector<wp>> w =
        traits == 1 ? std::vector<std::vector<wp>>{{0.5, 1.5}, {3.0, 0.8, 1.2, 2.5}}
                    : std::vector<std::vector<wp>>{{0.5}, {3.0, 0.8}};
    const i8 first_value[] = {0, 2}, values[] = {2, 4};
    f.known.M.resize(2);
    f.known.AINV_IDS.assign(2, AMTXS_NO_ENTRY);
    f.known.allocated = true;
    f.known.MUSED = 2;
    for (i8 s = 1; s <= 2; ++s) {
      AINV_MTX& e = f.known.M[z(s - 1)];
      e.storage = storage_diagonal;
      e.nrow = static_cast<i8>(w[z(s - 1)].size());
      e.AINV = fvector<wp>(w[z(s - 1)]);
      f.STRUC(1, s) = traits == 1 ? values[s - 1] : traits;
      f.STRUC(3, s) = -s;
    }
    Mat U(2, 2), Ui(2, 2);
    if (traits == 1) {
      Ui(1, 1) = 1.0;
    } else {
      U(1, 1) = 2.0, U(2, 2) = 1.5, U(1, 2) = U(2, 1) = 0.6;
      Ui = testref::inverse(U);
      f.traits(3, 1) = 9, f.traits(5, 1) = testref::store_block(f.eh, f.links, testref::pack(Ui));
      f.NTRT = 2, f.NECODE = 1;
      f.patterns = {1, 1, 1};
    }
    Mat Ri(Fixture::N, Fixture::N);
    for (i8 s = 1; s <= 2; ++s)
      for (i8 k = 1; k <= values[s - 1]; ++k)
        for (i8 l = 1; l <= values[s - 1]; ++l) {
          const i8 uk = (k - 1) / traits, ul = (l - 1) / traits;
          if (uk != ul) continue;
          Ri(first_value[s - 1] + k, first_value[s - 1] + l) =
              Ui((k - 1) % traits + 1, (l - 1) % traits + 1) * w[z(s - 1)][z(uk)] / s2[z(s - 1)];
        }

    // The equations, all in the dense block.
    constexpr i8 NEQ = Fixture::NEQ;
    fvector<wp> XSMD(std::vector<wp>(z(NEQ * (NEQ + 1) / 2), 0.0));
    SPARSE_MTX_LLIST sparse;
    const std::vector<i8> exclusion(z(NEQ), 0);
    std::vector<i8> row_first;
    for (const i8 r : f.rows) row_first.push_back(r + 1);
    const fvector<wp> ld(std::vector<wp>{0.0, 0.0});
    wp logdet = 0.0;
    i8 empty = -1;
    for (i8 s = 1; s <= 2; ++s) {
      const i8 q = first_value[s - 1], n = values[s - 1];
      W7KXXS(f.eh, {.design_values = f.coef, .design_eqns = f.eqn, .structure_store = f.links, .XSMD = XSMD,
                    .rows = sparse, .NEQD = NEQ, .row_first = std::span<const i8>(row_first).subspan(z(q), z(n)),
                    .exclusion = exclusion, .N = n, .s = s, .NEQ = NEQ, .m = 1, .STRUC = f.STRUC,
                    .parameter_descriptors = f.prec, .structure_table = f.srec, .GAMMAS = f.gammas,
                    .logdet = logdet, .structure_logdets = ld, .sigma2 = s2[z(s - 1)], .traits = traits,
                    .P = traits == 1 ? 0 : 1,
                    .unit_patterns = traits == 1 ? std::span<const i8>()
                                                 : std::span<const i8>(f.patterns).subspan(z(q / traits), z(n / traits)),
                    .empty_rows = empty, .known = f.known, .q = q, .pattern_table = f.traits,
                    .work_record = f.work});
      ASSERT_EQ(f.eh.n_messages, 0) << f.eh.message(1).message;
      EXPECT_EQ(empty, 0);
    }
    const Mat C = mul(transpose(f.X), mul(Ri, f.X));
    for (i8 i = 1, p = 1; i <= NEQ; ++i)
      for (i8 j = 1; j <= i; ++j, ++p) EXPECT_NEAR(XSMD(p), C(i, j), 1e-12 * (1 + std::abs(C(i, j)))) << i << " " << j;
    if (traits == 1) {
      EXPECT_NEAR(logdet, 2 * std::log(2.0) + 4 * std::log(0.5), 1e-12);
    }

    // The working variables, one block per section.
    for (i8 s = 1; s <= 2; ++s) {
      f.first = s;
      f.block(first_value[s - 1], values[s - 1], s2[z(s - 1)]);
    }
    ASSERT_EQ(f.eh.n_messages, 0) << f.eh.message(1).message;
    f.expect(Ri);
  }
}

// AR1(2) x AR1(3) with two-sided scaling by the square roots of weights.
TEST(WvCrossProducts, ProductOfCorrelationsWithTwoSidedScaling) {
  Fixture f;
  const wp s2 = 0.9;
  const std::vector<wp> d = {1.1, 0.7, 1.3, 0.9, 1.0, 1.2};
  f.diagonal(d);
  const Mat A1i = testref::inverse(testref::ar1(2, 0.5)), A2i = testref::inverse(testref::ar1(3, -0.3));
  f.ar1(1, 2, 2, A1i);
  f.ar1(2, 3, 2, A2i);
  f.G = 2, f.m = 1;
  f.block(0, 6, s2);
  ASSERT_EQ(f.eh.n_messages, 0);
  Mat Ri = testref::kron(A1i, A2i);
  for (i8 i = 1; i <= 6; ++i)
    for (i8 j = 1; j <= 6; ++j) Ri(i, j) *= d[z(i - 1)] * d[z(j - 1)] / s2;
  f.expect(Ri);
}

// An identity first structure takes its order from the block and gets its
// own back, also when the block stops early.
TEST(WvCrossProducts, IdentityFirstStructureOrderIsRestored) {
  for (const bool fail : {false, true}) {
    Fixture f;
    const wp s2 = 1.1;
    const Mat A2i = testref::inverse(testref::ar1(3, 0.6));
    f.STRUC(1, 1) = 99;  // the identity's own order
    f.ar1(2, 3, 2, A2i);
    if (fail) f.srec(4, 2) = 1;  // a structure its rows cannot come from
    f.G = 2;
    f.block(0, 6, s2);
    EXPECT_EQ(f.STRUC(1, 1), 99);
    EXPECT_EQ(f.eh.terminate, fail);
    if (fail) continue;
    Mat Ri = testref::kron(testref::identity(2), A2i);
    for (wp& v : Ri.v) v /= s2;
    f.expect(Ri);
  }
}

// Two traits in three records with the patterns both present, trait 2
// missing, both present: rows of the inverse trait structure of each record.
TEST(WvCrossProducts, MultivariateRecordsWithAMissingTrait) {
  Fixture f;
  const wp s2 = 1.6;
  Mat U(2, 2);
  U(1, 1) = 2.0, U(2, 2) = 1.5, U(1, 2) = U(2, 1) = 0.6;
  Mat only1(2, 2);
  only1(1, 1) = 1.0 / U(1, 1);
  const Mat inv[2] = {testref::inverse(U), only1};
  for (i8 v = 1; v <= 2; ++v) f.traits(3, v) = 9, f.traits(5, v) = testref::store_block(f.eh, f.links, testref::pack(inv[v - 1]));
  f.STRUC(1, 1) = 3;
  f.NTRT = 2, f.NECODE = 2;
  f.patterns = {1, 2, 1};
  f.coef(f.rows[3] + 1) = MISSING_VALUE;  // record 2, trait 2
  f.X(4, 1) = 0.0;
  f.block(0, 6, s2);
  ASSERT_EQ(f.eh.n_messages, 0);
  Mat Ri(6, 6);
  for (i8 j = 0; j < 3; ++j)
    for (i8 a = 1; a <= 2; ++a)
      for (i8 b = 1; b <= 2; ++b) Ri(2 * j + a, 2 * j + b) = inv[f.patterns[z(j)] - 1](a, b) / s2;
  f.expect(Ri);
  // The residual table: rows of the trait inverse times the residuals, the
  // diagonal over sigma2 and sigma2; the missing value's row is not written.
  for (i8 p = 1; p <= 6; ++p) {
    if (p == 4) {
      EXPECT_EQ(f.residuals(p, 4), 0.0);
      continue;
    }
    const i8 j = (p - 1) / 2, t = (p - 1) % 2 + 1;
    wp re = 0.0;
    for (i8 s = 1; s <= 2; ++s) re += Ri(p, 2 * j + s) * s2 * f.residuals(2 * j + s, 1);
    EXPECT_NEAR(f.residuals(p, 2), re, 1e-12);
    EXPECT_NEAR(f.residuals(p, 3), Ri(p, p), 1e-12);
    EXPECT_EQ(f.residuals(p, 4), s2);
    (void)t;
  }
}

// Correlated residuals: AR1 over the six records, and the residual table.
TEST(WvCrossProducts, CorrelatedResidualsAndTheResidualTable) {
  for (const i8 columns : {4, 3}) {
    Fixture f;
    const wp s2 = 1.3, rho = 0.4;
    const Mat A = testref::ar1(6, rho), Ai = testref::inverse(A);
    f.STRUC(1, 1) = 6, f.STRUC(2, 1) = 1, f.STRUC(3, 1) = 3, f.STRUC(4, 1) = 2;
    f.srec(4, 1) = 9, f.srec(6, 1) = testref::store_block(f.eh, f.links, testref::pack(Ai));
    f.block(0, 6, s2, columns);
    ASSERT_EQ(f.eh.n_messages, 0);
    Mat Ri = Ai;
    for (wp& v : Ri.v) v /= s2;
    f.expect(Ri);
    for (i8 i = 1; i <= 6; ++i) {
      wp re = 0.0;
      for (i8 k = 1; k <= 6; ++k) re += Ri(i, k) * f.residuals(k, 1);
      EXPECT_NEAR(f.residuals(i, 2), columns > 3 ? re : 0.0, 1e-12);
      EXPECT_NEAR(f.residuals(i, 3), columns > 3 ? Ri(i, i) / s2 : 0.0, 1e-12);
      EXPECT_EQ(f.residuals(i, 4), columns > 3 ? s2 : 0.0);
    }
  }
}

TEST(WvCrossProducts, GRowsOfProductStructuresInTheRightHandSides) {
  // Terms of 2 equations each: 1 code 3 (not a product); 2 the product of
  // structures 1 and 2 (form flags 1 and 2), group 0; 3 the product of 3 and
  // 4 (flags 1 and 1), the current group; 4 as 2 but of group 2.
  fmatrix<i8> STRUC(std::vector<i8>(15 * 4, 0), 15, 4);
  STRUC(1, 1) = 1, STRUC(15, 1) = 1;
  STRUC(1, 2) = 2, STRUC(15, 2) = 2;
  STRUC(1, 3) = 1, STRUC(15, 3) = 1;
  STRUC(1, 4) = 2, STRUC(15, 4) = 1;
  const fvector<i8> sizes(std::vector<i8>{2, 2, 2, 2}), groups(std::vector<i8>{0, 0, 1, 2});
  const fvector<i8> codes(std::vector<i8>{3, 20001, 20003, 20001});
  // G rows of equations 2 ... 9 (equation e = offset + k, offset starting at 1).
  std::vector<wvtest::Row> g(9);
  for (i8 e = 2; e <= 9; ++e) g[z(e - 1)] = {{1, 0.1 * static_cast<wp>(e)}, {2, 1e-16}};
  g[4] = {};  // equation 5 (term 2's second) has an empty row
  const wvtest::Store gs = wvtest::make_store(g, 50);
  wvtest::Store rhs = wvtest::make_store(std::vector<wvtest::Row>(9), 100);
  ERROR_HANDLER eh;
  const WV_ROW_STORE s{rhs.cells, rhs.lx, rhs.free_head, rhs.nwvfr, rhs.mx};
  W7KWVC(eh, gs.cells, s, 2, 4, sizes, groups, 1, codes, STRUC);
  ASSERT_EQ(eh.n_messages, 0);
  for (i8 e = 1; e <= 9; ++e) {
    const wvtest::Row want = e == 4 ? wvtest::Row{{1, 0.4}} : wvtest::Row{};
    EXPECT_EQ(wvtest::row_of(rhs.cells, e), want) << "equation " << e;
  }
}

TEST(WvCrossProducts, TwoSectionsWithTheirOwnVariances) {
  Fixture f;
  f.STRUC(1, 1) = 6;
  f.block(0, 2, 0.5);
  f.block(2, 4, 2.5);
  ASSERT_EQ(f.eh.n_messages, 0);
  Mat Ri(6, 6);
  for (i8 i = 1; i <= 6; ++i) Ri(i, i) = i <= 2 ? 2.0 : 0.4;
  f.expect(Ri);
}

// A record whose design row holds only the response adds y u to the
// response row alone.
TEST(WvCrossProducts, RecordWithOnlyTheResponse) {
  const fvector<wp> coef(std::vector<wp>{2.0});
  const fvector<i8> eqn(std::vector<i8>{1});
  const fvector<LINKED_ROW_NODE> no_g(std::vector<LINKED_ROW_NODE>(3));
  wvtest::Store rhs = wvtest::make_store(std::vector<wvtest::Row>(3), 50);
  fvector<wp> cross(std::vector<wp>(3, 0.0)), wv(std::vector<wp>{2.0, 0.5});
  const fmatrix<i8> status(std::vector<i8>(6, 0), 2, 3);
  ERROR_HANDLER eh;
  const WV_ROW_STORE s{rhs.cells, rhs.lx, rhs.free_head, rhs.nwvfr, rhs.mx};
  W7KWV1(eh, wv, coef, eqn, no_g, 1, 2, cross, s, 0.5, status);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(wvtest::row_of(rhs.cells, 1), (wvtest::Row{{1, 2.0 * 0.5 * 2.0}, {2, 2.0 * 0.5 * 0.5}}));
  EXPECT_TRUE(wvtest::row_of(rhs.cells, 2).empty());
  EXPECT_EQ(cross.vec(), (std::vector<wp>{2.0, 0.5, 0.125}));
}

// Internal messages with their values and identifiers.
TEST(WvCrossProducts, InternalMessages) {
  {
    Fixture f;
    f.STRUC(1, 1) = 6;
    f.STRUC(3, 1) = 2;
    f.NTRT = 2, f.NECODE = 1;
    f.block(0, 6, 1.0);
    ASSERT_EQ(f.eh.n_messages, 1);
    EXPECT_EQ(f.eh.message(1).message, "something wrong with struc setup");
    EXPECT_EQ(f.eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(f.eh.message(1).iv, 2001);
  }
  {
    Fixture f;
    f.diagonal({1, 1, 1});
    f.known.M[0].storage = 6;
    f.STRUC(3, 1) = -1;
    f.NTRT = 2, f.NECODE = 1;
    f.block(0, 6, 1.0);
    ASSERT_EQ(f.eh.n_messages, 1);
    EXPECT_EQ(f.eh.message(1).message, "unknown value of 6 for sparse matrix type");
  }
  // A free count gone negative: "workspace issues", value 6, id 1.
  Fixture f;
  f.STRUC(1, 1) = 6;
  f.rhs.nwvfr = -1;
  f.block(0, 6, 1.0);
  ASSERT_GE(f.eh.n_messages, 1);
  EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "workspace issues");
  EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, 6);
  EXPECT_EQ(f.eh.message(f.eh.n_messages).id, 1);
  EXPECT_TRUE(f.eh.terminate);
}

TEST(WvCrossProducts, AllocationFailureLeavesTheCrossProductsUnchanged) {
  Fixture f;
  f.STRUC(1, 1) = Fixture::N;
  EHT_PUSH_ROUTINE(f.eh, "TEST");  // the handler's own storage first
  EHT_POP_ROUTINE(f.eh, "TEST");
  inject_allocation_failure(2);  // the second vector of the block
  f.block(0, Fixture::N, 1.0);
  inject_allocation_failure(0);
  ASSERT_EQ(f.eh.n_messages, 1);
  EXPECT_EQ(f.eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(f.eh.message(1).iv, Fixture::N);
  for (const wp v : f.cross) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace miv
