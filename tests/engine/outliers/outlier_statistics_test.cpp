// R-inverse residuals, projection diagonals and outlier statistics of random
// effects, checked against dense computations on the equations that the
// absorption driver leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../../support/working_store.hpp"
#include "../absorption/absorbed_equations.hpp"
#include "../absorption/absorption_fixture.hpp"
#include "engine/outliers/r_inverse_residuals.hpp"
#include "engine/outliers/random_effect_outliers.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

using testref::Dense;
using testfix::Absorbed;

// ---------------------------------------------------------------------------
// A model: records with their design entries (ascending equations), the
// coefficient matrix built from them, and its absorption.

struct Design {
  // Equations and records count from 1, with equation 1 the response; a record's entries therefore
  // name equations from 2 on, and its values sit at index r - 1 of rows and y.
  i8 neq = 0;
  std::vector<std::vector<std::pair<i8, wp>>> rows;  // per record
  std::vector<wp> y;
  i8 records() const { return static_cast<i8>(rows.size()); }
  // Returns the first entry found for equation e and 0 if there is none, so a record must not list
  // an equation twice.
  wp w(i8 r, i8 e) const {
    for (const auto& [q, z] : rows[static_cast<std::size_t>(r - 1)])
      if (q == e) return z;
    return 0.0;
  }
};

// Flattens a Design into the three arrays that W7KRIE reads. Each record contributes its response
// under equation 1 and then its design entries.
struct DesignRows {
  fvector<wp> coef;
  fvector<i8> eqn;
  fvector<i8> record_row;
  explicit DesignRows(const Design& d) {
    std::vector<wp> c;
    std::vector<i8> e, start;
    for (i8 r = 1; r <= d.records(); ++r) {
      // Taken before the record's cells are added, so it is the number of cells that precede the
      // record. The small design has 7 cells per record, which gives 0, 7, 14 and so on; the
      // response of record 2 is then cell 8.
      start.push_back(static_cast<i8>(c.size()));
      c.push_back(d.y[static_cast<std::size_t>(r - 1)]);
      e.push_back(1);
      for (const auto& [q, z] : d.rows[static_cast<std::size_t>(r - 1)]) {
        c.push_back(z);
        e.push_back(q);
      }
    }
    coef = fvector<wp>(c);
    eqn = fvector<i8>(e);
    record_row = fvector<i8>(start);
  }
};

// C = W'W + B (B symmetric on the equations 2 ... neq) with the response
// row W'y, y'y + 1; equations 1 ... d dense.
testfix::Equations equations_of(const Design& d, i8 nd, const Dense& B) {
  testfix::Equations q(d.neq, nd);
  for (i8 r = 1; r <= d.records(); ++r) {
    const auto& row = d.rows[static_cast<std::size_t>(r - 1)];
    const wp yr = d.y[static_cast<std::size_t>(r - 1)];
    q.C(1, 1) += yr * yr;
    for (const auto& [a, za] : row) {
      q.C(a, 1) += za * yr;
      q.C(1, a) += za * yr;
      // Runs over all ordered pairs, so both triangles are filled and each diagonal cell gets its
      // square once.
      for (const auto& [b, zb] : row) q.C(a, b) += za * zb;
    }
  }
  // With a positive semidefinite B, the response pivot left after absorbing the other equations is
  // at least this 1, even where the model fits y exactly.
  q.C(1, 1) += 1.0;
  for (i8 i = 2; i <= d.neq; ++i)
    for (i8 j = 2; j <= d.neq; ++j) q.C(i, j) += B(i, j);
  return q;
}

using testfix::shuffled;

// Terms of the small model: the fixed term (equations 2 ... 4, 4 a copy of
// 2 and so singular), A (8 levels, 5 ... 12), B (6, 13 ... 18), D (4, 19 ...
// 22) continued by E (2, 23 ... 24).  20 records.
constexpr i8 kNeq = 24, kDense = 4, kRecords = 20;

// Builds the same records on every call, since the generator starts from a fixed seed. No test
// holds stored results: the expected values are computed from the same Design, so another sequence
// of draws would only change the example.
Design small_design() {
  Design d;
  d.neq = kNeq;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 r = 1; r <= kRecords; ++r) {
    // Record 4, for instance, falls on equation 9 of A, 13 of B and 23, a level of E. As 3r mod 6
    // is 0 or 3, only levels 13 and 16 of B occur in records; the others enter the equations
    // through the penalty alone. The entries must stay in ascending order of equation.
    std::vector<std::pair<i8, wp>> row = {{2, 1.0}, {3, u(rng)}, {4, 1.0}, {5 + r % 8, 1.0}, {13 + (3 * r) % 6, 0.5 + u(rng) * 0.25}};
    row.push_back({19 + r % 6, 1.0});
    d.rows.push_back(row);
    d.y.push_back(3.0 + u(rng));
  }
  return d;
}

Dense small_penalty() {
  Dense B(kNeq);
  // Starts at 5 so that the fixed equations get no penalty; otherwise equation 4 would no longer
  // be an exact copy of 2, and the singularity the tests count would vanish. The diagonal is at
  // least 0.4 against off-diagonals summing to at most 0.2, so the penalised part is positive
  // definite.
  for (i8 e = 5; e <= kNeq; ++e) B(e, e) = 0.4 + 0.05 * static_cast<wp>(e % 3);
  for (i8 e = 14; e <= 18; ++e) B(e, e - 1) = B(e - 1, e) = -0.1;  // a chain among B's levels
  return B;
}

// ---------------------------------------------------------------------------
// Structures read by W7KXXR: each column holds the packed inverse of its
// matrix under the packed-matrix form.

struct Structures {
  // Owns all the storage that a structure needs: the descriptors, the stored inverses in links and
  // the shared work array. A test fills the columns with set() before it runs a routine, and
  // errors of set() collect in eh.
  static constexpr i8 kCount = 6;
  ERROR_HANDLER eh;
  AINV_MTXS links;
  AINV_MTXS known;
  std::vector<i8> work;
  fmatrix<i8> STRUC{std::vector<i8>(15 * kCount, 0), 15, kCount};
  fmatrix<i8> sdesc{std::vector<i8>(6 * kCount, 0), 6, kCount};
  fmatrix<i8> pdesc{std::vector<i8>(6 * 8, 0), 6, 8};

  // Structure c: the matrix m, whose inverse the rows come from.
  void set(i8 c, const Dense& m) {
    // Callers pass the matrix itself, not its inverse. It must be positive definite, and m.n
    // becomes the order of the structure.
    const Dense inv = testref::spd_inverse(m);
    STRUC(1, c) = m.n;
    STRUC(3, c) = 9;
    STRUC(15, c) = 1;
    const i8 id = testref::store_block(eh, links, testref::pack(inv));
    sdesc(4, c) = 9;
    sdesc(5, c) = 0;
    // Ties the column to its block: the id that store_block returned is the only link between
    // structure c and its cells in links.
    sdesc(6, c) = id;
  }
};

Dense dense_of(const testref::Mat& m) {
  // Takes the order from the row count alone and copies the cells as they lie, so m must be
  // square.
  Dense d(m.r);
  d.v = m.v;
  return d;
}

Dense diagonal(const std::vector<wp>& v) {
  Dense d(static_cast<i8>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) d(static_cast<i8>(i + 1), static_cast<i8>(i + 1)) = v[i];
  return d;
}

// ---------------------------------------------------------------------------
// W7KRIE

struct RieRun {
  fmatrix<wp> table;
  ERROR_HANDLER eh;
};

struct Sections {
  std::vector<i8> records;   // L_s
  std::vector<wp> gammas;    // GAMMAS(s) the section variance
  // Section k, counted from 0, uses the G matrices from k * G on, and the product of their orders
  // must equal its record count. With G = 2, sections of 12 and 8 records can be 4 x 3 and 2 x 4.
  std::vector<Dense> mats;   // G structures of each section, section by section
  i8 G = 1;
  wp sigma2 = 1.0;
};

fmatrix<wp> residual_table(i8 n) {
  // Only column 1 is input. The -5 in columns 2 and 3 makes an output that was never written fail
  // the comparison, and lets a test see that the table was left alone.
  fmatrix<wp> t(std::vector<wp>(static_cast<std::size_t>(3 * n), -5.0), n, 3);
  for (i8 i = 1; i <= n; ++i) t(i, 1) = 0.3 * std::sin(static_cast<wp>(i)) + 0.01 * static_cast<wp>(i);
  return t;
}

void run_rie(Structures& st, const Sections& s, const DesignRows& rows, const ABSORBED_EQUATIONS& q,
             fmatrix<wp>& table, ERROR_HANDLER& eh, i8 multivariate = 0, i8 ncell = 0) {
  const i8 NSECT = static_cast<i8>(s.records.size());
  fmatrix<i8> NRSECT(std::vector<i8>(static_cast<std::size_t>(3 * NSECT), 0), 3, NSECT);
  for (i8 k = 1; k <= NSECT; ++k) {
    NRSECT(1, k) = s.records[static_cast<std::size_t>(k - 1)];
    NRSECT(2, k) = k;
    // First structure column of the section, matching the order in which the tests store s.mats:
    // with G = 2, section 1 starts at column 1 and section 2 at column 3.
    NRSECT(3, k) = (k - 1) * s.G + 1;
  }
  const fvector<wp> gammas(s.gammas);
  const DESIGN_ROWS design{rows.coef, rows.eqn, rows.record_row};
  W7KRIE(eh, {.design = design, .equations = q, .NSECT = NSECT, .NRSECT = NRSECT, .G = s.G, .STRUC = st.STRUC,
              .structure_descriptors = st.sdesc, .parameter_descriptors = st.pdesc, .links = st.links,
              .known = st.known, .work = st.work, .table = table, .sigma2 = s.sigma2, .GAMMAS = gammas,
              .NCELL = ncell, .multivariate = multivariate});
}

// The whole R^-1 of the sections (as W7KXXR scales each: v_s R_s) and the
// factor a.
std::pair<Dense, wp> r_inverse(const Sections& s, i8 n) {
  Dense Ri(n);
  const i8 NSECT = static_cast<i8>(s.records.size());
  wp a = 1.0;
  i8 off = 0;
  for (i8 k = 0; k < NSECT; ++k) {
    const wp gamma = s.gammas[static_cast<std::size_t>(k)];
    wp v = gamma;
    // The scaling has three cases. Several sections use gamma times sigma2 with a = sigma2: 1.3
    // and 1.7 give 2.21. A single section of variance exactly 1 uses sigma2 for both. A single
    // section of another variance, such as 0.7, keeps that variance with a = 1, and sigma2 plays
    // no part.
    if (NSECT > 1) {
      v = gamma * s.sigma2;
      a = s.sigma2;
    } else if (gamma == 1.0) {
      v = a = s.sigma2;
    }
    Dense R = s.mats[static_cast<std::size_t>(k * s.G)];
    // The first matrix of a section varies slowest, the last fastest; the records must be sorted
    // the same way, or the product would describe other pairs of records.
    for (i8 g = 1; g < s.G; ++g) R = testref::kron(R, s.mats[static_cast<std::size_t>(k * s.G + g)]);
    for (wp& e : R.v) e *= v;
    const Dense inv = testref::spd_inverse(R);
    // Sections are independent, so each inverse goes in as a diagonal block at the running offset,
    // and the cells between sections stay 0.
    for (i8 i = 1; i <= R.n; ++i)
      for (i8 j = 1; j <= R.n; ++j) Ri(off + i, off + j) = inv(i, j);
    off += R.n;
  }
  return {Ri, a};
}

std::vector<wp> values_of(const fmatrix<wp>& m) {
  std::vector<wp> v;
  for (i8 j = 1; j <= m.columns(); ++j)
    for (i8 i = 1; i <= m.rows(); ++i) v.push_back(m(i, j));
  return v;
}

// Divides by the larger magnitude; the floor of 1e-12 keeps two zeros from giving 0 / 0, which
// would be NaN and fail the check.
wp rel(wp a, wp b) { return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-12}); }

// Recomputes both outputs from full matrices: column 2 as the product of R^-1 with column 1,
// column 3 as the diagonal of R^-1 - a R^-1 W C^-1 W' R^-1. The inverse of C covers the active
// equations only.
void expect_rie_dense(const Design& d, const Absorbed& ab, const Sections& s, const fmatrix<wp>& table,
                      wp tol = 1e-10) {
  const i8 n = d.records();
  const auto [Ri, a] = r_inverse(s, n);
  const Dense Ci = ab.inverse_over_active();
  const i8 neq = d.neq;
  // M = R^-1 W over the active equations.
  testref::Mat M(n, neq);
  for (i8 i = 1; i <= n; ++i)
    for (i8 e = 2; e <= neq; ++e) {
      // A column of M left at 0 removes the equation from the quadratic form, which is how a
      // singular equation is left out.
      if (ab.order(1, e) <= 0) continue;
      wp t = 0.0;
      for (i8 k = 1; k <= n; ++k) t += Ri(i, k) * d.w(k, e);
      M(i, e) = t;
    }
  for (i8 i = 1; i <= n; ++i) {
    wp re = 0.0;
    for (i8 k = 1; k <= n; ++k) re += Ri(i, k) * table(k, 1);
    wp quad = 0.0;
    for (i8 e = 2; e <= neq; ++e)
      for (i8 f = 2; f <= neq; ++f) quad += M(i, e) * Ci(e, f) * M(i, f);
    const wp p = Ri(i, i) - a * quad;
    EXPECT_LT(rel(table(i, 2), re), tol) << "record " << i << ": " << table(i, 2) << " vs " << re;
    EXPECT_LT(rel(table(i, 3), p), tol) << "record " << i << ": " << table(i, 3) << " vs " << p;
  }
}

Dense ar1(i8 n, wp rho) { return dense_of(testref::ar1(n, rho)); }

TEST(W7KRIE, ResidualsAndProjectionDiagonalsAgreeWithDenseAlgebra) {
  const Design d = small_design();
  const DesignRows rows(d);
  const Absorbed ab(equations_of(d, kDense, small_penalty()), shuffled(kDense, kNeq, 3));
  ASSERT_FALSE(ab.eh.terminate);
  // Makes sure that the example really holds a singular equation. The shuffled order decides which
  // of the copies 2 and 4 is found redundant, so the next check accepts a negative status on
  // either.
  ASSERT_EQ(ab.nsing, 1);
  ASSERT_TRUE(ab.order(1, 4) < 0 || ab.order(1, 2) < 0);
  std::vector<wp> weights;
  for (i8 r = 1; r <= kRecords; ++r) weights.push_back(0.5 + 0.1 * static_cast<wp>(r % 4));
  struct Case {
    const char* what;
    Sections s;
  };
  const std::vector<Case> cases = {
      {"AR1 x AR1, one section, variance exactly 1", {{20}, {1.0}, {ar1(4, 0.6), ar1(5, -0.3)}, 2, 1.7}},
      {"identity, one section, variance 0.7", {{20}, {0.7}, {diagonal(std::vector<wp>(20, 1.0))}, 1, 1.7}},
      {"diagonal weights, one section, variance 1", {{20}, {1.0}, {diagonal(weights)}, 1, 2.3}},
      {"two sections", {{12, 8}, {1.3, 0.6}, {ar1(4, 0.5), ar1(3, 0.2), diagonal({1.0, 1.0}), diagonal({2.0, 0.5, 1.5, 0.8})}, 2, 1.7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Structures st;
    for (std::size_t k = 0; k < c.s.mats.size(); ++k) st.set(static_cast<i8>(k + 1), c.s.mats[k]);
    ASSERT_FALSE(st.eh.terminate);
    fmatrix<wp> table = residual_table(kRecords);
    ERROR_HANDLER eh;
    run_rie(st, c.s, rows, ab.view(), table, eh);
    ASSERT_FALSE(eh.terminate) << EHT_LAST_MESSAGE_TEXT(eh);
    expect_rie_dense(d, ab, c.s, table);
  }
}

// The elimination as a sweep over every position, each record's vector
// gathered whole: the reach-only pass must give the same bits.
TEST(W7KRIE, ReachOnlyEliminationEqualsAFullSweep) {
  const Design d = small_design();
  const DesignRows rows(d);
  const Absorbed ab(equations_of(d, kDense, small_penalty()), shuffled(kDense, kNeq, 11));
  ASSERT_FALSE(ab.eh.terminate);
  const Sections s{{20}, {1.0}, {ar1(4, 0.6), ar1(5, -0.3)}, 2, 1.7};
  Structures st;
  st.set(1, s.mats[0]);
  st.set(2, s.mats[1]);
  fmatrix<wp> table = residual_table(kRecords);
  ERROR_HANDLER eh;
  run_rie(st, s, rows, ab.view(), table, eh);
  ASSERT_FALSE(eh.terminate);

  const ABSORBED_EQUATIONS q = ab.view();
  const STRUCTURE_PRODUCT product{.STRUC = st.STRUC, .r = 1, .G = 2, .structure_descriptors = st.sdesc,
                                  .parameter_descriptors = st.pdesc, .links = st.links, .known = st.known,
                                  .work = st.work};
  // This is the case of a single section with variance exactly 1, so sigma2 is both the scale
  // given to W7KXXR and the factor of the correction.
  const wp a = s.sigma2;
  std::vector<wp> r(kRecords), work(kRecords), b(kNeq + 1), x(kNeq + 1);
  std::vector<i8> cols(kRecords + 1);
  for (i8 N = 1; N <= kRecords; ++N) {
    SPARSE_ROW row{r, cols};
    W7KXXR(eh, N, product, row, s.sigma2, 0, 0, 0, 0, work);
    // The sums below are built with +=, so b has to be cleared for every record. r need not be: it
    // is read only at the positions listed in cols and at the diagonal.
    std::fill(b.begin(), b.end(), 0.0);
    for (i8 k = 0; k < row.count; ++k) {
      const i8 p = cols[static_cast<std::size_t>(k)];
      for (const auto& [e, z] : d.rows[static_cast<std::size_t>(p - 1)])
        if (q.MME_ORDER(1, e) > 0) b[static_cast<std::size_t>(e)] += z * r[static_cast<std::size_t>(p - 1)];
    }
    for (i8 j = 1; j <= kNeq; ++j) x[static_cast<std::size_t>(j)] = b[static_cast<std::size_t>(q.MME_ORDER(2, j))];
    // Starts from the diagonal of R^-1; each position then takes off a * V * V times its pivot
    // entry. PIVOTS holds reciprocals, as the hand-made equations below show.
    wp c3 = r[static_cast<std::size_t>(N - 1)];
    // Goes from the last position down, because eliminating U changes only positions below it. The
    // comparison at the end is exact, so changing the order of these subtractions, or the way W is
    // formed first, could alter the last bits and fail the test.
    for (i8 U = kNeq; U >= 2; --U) {
      const wp V = x[static_cast<std::size_t>(U)];
      // A zero here changes no other position and takes nothing off c3. This is why a pass that
      // visits only the positions reached can agree with the full sweep bit for bit.
      if (V == 0.0) continue;
      const wp W = q.PIVOTS(U) * V;
      c3 -= a * V * W;
      if (U > q.NDENSE) {
        // FACTOR_START(U) is the last cell of the row of U, and a 0 in its index means that the
        // row has only its pivot term and passes nothing on.
        if (q.factor.IX(1, q.FACTOR_START(U)) == 0) continue;
        // Leaves out the last cell and the first, which belongs to U itself. With starts 2 and 5
        // for positions 2 and 3, the row of 3 is cells 3 to 5 and only cell 4 is used.
        for (i8 c = q.FACTOR_START(U) - 1; c >= q.FACTOR_START(U - 1) + 2; --c)
          x[static_cast<std::size_t>(q.factor.IX(1, c))] -= q.factor.X(c) * W;
      } else {
        // The dense part is a lower triangle packed by rows: U = 4 and j = 2 give cell 6 + 2 = 8.
        // Position 1, the response, is left out.
        for (i8 j = 2; j < U; ++j) x[static_cast<std::size_t>(j)] -= q.dense(U * (U - 1) / 2 + j) * W;
      }
    }
    EXPECT_EQ(table(N, 3), c3) << "record " << N;
  }
}

// A dense part above 500 equations (absorbed through nodes) and a sparse
// tail, records reaching a few dense equations each.
struct LargeModel {
  static constexpr i8 neq = 530, nd = 510, nrec = 300;
  Design d;
  LargeModel() {
    d.neq = neq;
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<i8> dense(3, nd), sparse(nd + 1, neq);
    std::uniform_real_distribution<wp> u(-1.0, 1.0);
    for (i8 r = 1; r <= nrec; ++r) {
      std::vector<i8> eqs = {2, dense(rng), dense(rng), sparse(rng), sparse(rng)};
      std::sort(eqs.begin(), eqs.end());
      // Two draws can hit the same equation. Duplicates are dropped after sorting, since the
      // entries must ascend and Design::w would see only the first; a record thus has 3 to 5
      // entries.
      eqs.erase(std::unique(eqs.begin(), eqs.end()), eqs.end());
      std::vector<std::pair<i8, wp>> row;
      for (const i8 e : eqs) row.push_back({e, e == 2 ? 1.0 : u(rng)});
      d.rows.push_back(row);
      d.y.push_back(u(rng));
    }
  }
  Dense penalty() const {
    Dense B(neq);
    // The 300 records draw at most 600 times from 508 dense equations, so some may never occur.
    // The 1 on the diagonal keeps those from being singular; equation 2 occurs in every record and
    // needs none.
    for (i8 e = 3; e <= neq; ++e) B(e, e) = 1.0;
    return B;
  }
};

TEST(W7KRIE, DensePartAboveFiveHundred) {
  const LargeModel m;
  const DesignRows rows(m.d);
  const Absorbed ab(equations_of(m.d, m.nd, m.penalty()), shuffled(m.nd, m.neq, 2));
  ASSERT_FALSE(ab.eh.terminate);
  std::vector<wp> weights;
  for (i8 r = 1; r <= m.nrec; ++r) weights.push_back(0.5 + 0.01 * static_cast<wp>(r % 7));
  const Sections s{{m.nrec}, {0.8}, {diagonal(weights)}, 1, 1.0};
  Structures st;
  st.set(1, s.mats[0]);
  fmatrix<wp> table = residual_table(m.nrec);
  ERROR_HANDLER eh;
  run_rie(st, s, rows, ab.view(), table, eh);
  ASSERT_FALSE(eh.terminate);
  expect_rie_dense(m.d, ab, s, table, 1e-9);
}

// Hand-made absorbed equations: NEQ = 3, the response the only dense
// equation, sparse positions 2 and 3 (equations 2 and 3), position 3
// coupled with position 2 by c.
struct TinyEquations {
  // The layout is that of a real absorption. The row of position 2 is cells 1 and 2, that of
  // position 3 cells 3 to 5, and the last cell of each carries the marker. The pivots 2 and 4
  // appear in piv as reciprocals, with 0 for the response.
  fvector<wp> dense{std::vector<wp>{10.0}};
  SPARSE_MTX_LLIST factor;
  fvector<i8> fstart{std::vector<i8>{0, 2, 5}};
  fvector<wp> piv{std::vector<wp>{0.0, 1.0 / 2.0, 1.0 / 4.0}};
  fmatrix<i8> order = testfix::identity_order(3);
  static constexpr wp c = 0.75;
  explicit TinyEquations(i8 marker3, i8 status2) {
    ERROR_HANDLER eh;
    factor.SPMT_RESIZE_TO(eh, 8, {.kind = sm_linked_list});
    const i8 ix[] = {2, 1, 3, 2, marker3};
    const wp x[] = {2.0, 0.5, 4.0, c, 0.25};
    for (i8 k = 1; k <= 5; ++k) {
      factor.IX(1, k) = ix[k - 1];
      factor.X(k) = x[k - 1];
    }
    factor.LX = 5;
    // Only the status changes; equation 2 keeps its position 2, so it can still receive fill from
    // position 3.
    order(1, 2) = status2;
  }
  // A smaller neq shortens the range to eliminate without touching the arrays; 1 leaves just the
  // response.
  ABSORBED_EQUATIONS view(i8 neq = 3) const {
    return {.dense = dense, .factor = factor, .FACTOR_START = fstart, .NDENSE = 1, .PIVOTS = piv,
            .MME_ORDER = order, .NEQ = neq};
  }
};

TEST(W7KRIE, EdgeCasesOnHandMadeEquations) {
  // Two records under an identity of variance 2 (a = 1): record 1 on
  // equations 2 and 3, record 2 on equation 2 only.
  Design d;
  d.neq = 3;
  d.rows = {{{2, 1.0}, {3, 2.0}}, {{2, 3.0}}};
  d.y = {1.0, 1.0};
  const DesignRows rows(d);
  const Sections s{{2}, {2.0}, {diagonal({1.0, 1.0})}, 1, 1.0};
  const wp r = 0.5;  // R^-1 diagonal
  struct Case {
    const char* what;
    i8 marker3, status2, neq;
    std::array<wp, 2> expected;
  };
  // With r = 0.5, v3 is 1, v2 is 0.5 and the fill is 0.75 * 1 / 4 = 0.1875. Record 1 of the
  // ordinary case is then 0.5 - 0.25 - 0.3125 * 0.3125 / 2 = 0.201171875. Record 2 gives 0.5 -
  // 1.125 = -0.625; it may be negative, as these equations were not built from the design.
  const wp v3 = 2.0 * r, v2 = 1.0 * r;
  const wp fill = TinyEquations::c * v3 / 4.0;  // taken off position 2 by position 3
  const std::vector<Case> cases = {
      {"ordinary rows", 1, 1, 3,
       {r - v3 * v3 / 4.0 - (v2 - fill) * (v2 - fill) / 2.0, r - (3.0 * r) * (3.0 * r) / 2.0}},
      {"head marker 0: the pivot term only", 0, 1, 3, {r - v3 * v3 / 4.0 - v2 * v2 / 2.0, r - (3.0 * r) * (3.0 * r) / 2.0}},
      {"equation 2 of negative status", 1, -1, 3, {r - v3 * v3 / 4.0 - (fill) * (fill) / 2.0, r}},
      {"NEQ = 1", 1, 1, 1, {r, r}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const TinyEquations q(k.marker3, k.status2);
    Structures st;
    st.set(1, s.mats[0]);
    fmatrix<wp> table = residual_table(2);
    ERROR_HANDLER eh;
    run_rie(st, s, rows, q.view(k.neq), table, eh);
    ASSERT_FALSE(eh.terminate);
    EXPECT_DOUBLE_EQ(table(1, 3), k.expected[0]);
    EXPECT_DOUBLE_EQ(table(2, 3), k.expected[1]);
    EXPECT_DOUBLE_EQ(table(1, 2), r * table(1, 1));
  }
}

TEST(W7KRIE, MultivariateAnalysesOnlyCheckTheirSections) {
  const Design d = small_design();
  const DesignRows rows(d);
  const Absorbed ab(equations_of(d, kDense, small_penalty()), {});
  struct Case {
    const char* what;
    i8 k;          // the section's structure
    i8 code;       // its STRUC row 3
    i8 thrlev;     // block order of known matrix 1
    i8 ncell;
    std::string message;
    i8 type, value;
  };
  // For a structured section the expected value is 1000 plus the structure number, and the number
  // also selects the text, as k = 3, 10 and 30 show. I8_NOT_DEFINED in the last column means that
  // the value is not checked.
  const std::vector<Case> cases = {
      {"known matrix of block order 1", 1, -1, 1, 0, "unexpected value for thrlev: 1", ETYPE_INTERNAL, 8001},
      {"structured, k = 3", 3, 9, 2, 0, "Correlation structure is not positive definite", ETYPE_ERROR, 1003},
      {"structured, k = 10", 10, 9, 2, 0, "Variance structure is not positive definite", ETYPE_ERROR, 1010},
      {"structured, k = 30", 30, 9, 2, 0, "Failed absorbing C matrix", ETYPE_ERROR, 1030},
      {"cells", 2, 0, 2, 4, "Code not implemented if NCELL /= 0", ETYPE_INTERNAL, I8_NOT_DEFINED},
      {"known matrix of block order 2, no cells", 1, -1, 2, 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Structures st;
    // Replaces the six-column array, since the cases reach up to structure 30.
    st.STRUC = fmatrix<i8>(std::vector<i8>(15 * 30, 0), 15, 30);
    st.STRUC(1, c.k) = kRecords;
    st.STRUC(3, c.k) = c.code;
    st.known.M.resize(1);
    st.known.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
    st.known.allocated = true;
    st.known.MUSED = 1;
    st.known.M[0].storage = storage_diagonal;
    st.known.M[0].nrow = kRecords;
    // The block order named in the message is read from nnz of the known matrix: 1 is refused,
    // while 2 passes without a message.
    st.known.M[0].nnz = c.thrlev;
    Sections s{{kRecords}, {1.0}, {}, 1, 1.0};
    fmatrix<wp> table = residual_table(kRecords);
    const std::vector<wp> before = values_of(table);
    // Section 1 on structure k.
    fmatrix<i8> NRSECT(std::vector<i8>{kRecords, 1, c.k}, 3, 1);
    const fvector<wp> gammas(std::vector<wp>{1.0});
    const DESIGN_ROWS design{rows.coef, rows.eqn, rows.record_row};
    const ABSORBED_EQUATIONS q = ab.view();
    ERROR_HANDLER eh;
    // Called directly because run_rie always starts the first section at structure 1, whereas here
    // the section must point at structure k.
    W7KRIE(eh, {.design = design, .equations = q, .NSECT = 1, .NRSECT = NRSECT, .G = 1, .STRUC = st.STRUC,
                .structure_descriptors = st.sdesc, .parameter_descriptors = st.pdesc, .links = st.links,
                .known = st.known, .work = st.work, .table = table, .sigma2 = 1.0, .GAMMAS = gammas,
                .NCELL = c.ncell, .multivariate = 1});
    // Holds for every case, with or without an error: a multivariate call must not write residuals
    // or projection diagonals.
    EXPECT_EQ(values_of(table), before);
    if (c.message.empty()) {
      EXPECT_EQ(eh.n_messages, 0);
      EXPECT_FALSE(eh.terminate);
      continue;
    }
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).etype, c.type);
    if (c.value != I8_NOT_DEFINED) {
      EXPECT_EQ(eh.message(1).iv, c.value);
    }
    EXPECT_EQ(eh.message(1).routine, "W7KRIE_MULT");
  }
}

// ---------------------------------------------------------------------------
// W7KGIUA

// Numerator relationship matrix of a pedigree (parents 0 = unknown, listed
// before their offspring).
Dense relationship(const std::vector<std::pair<i8, i8>>& parents) {
  const i8 n = static_cast<i8>(parents.size());
  Dense A(n);
  for (i8 i = 1; i <= n; ++i) {
    const auto [s, d] = parents[static_cast<std::size_t>(i - 1)];
    // Fills the row from relationships already known, which is why parents must precede their
    // offspring: the relationship with j is half the sum of those between j and the two parents.
    for (i8 j = 1; j < i; ++j) {
      wp v = 0.0;
      if (s > 0) v += 0.5 * A(j, s);
      if (d > 0) v += 0.5 * A(j, d);
      A(i, j) = A(j, i) = v;
    }
    // Adds half the relationship between the parents. In the pedigree used below, animals 3 and 4
    // share parent 1 and are related by 0.25, so their offspring 5 gets 1.125.
    A(i, i) = 1.0 + (s > 0 && d > 0 ? 0.5 * A(s, d) : 0.0);
  }
  return A;
}

// One entry per term, in equation order from equation 2 on. A tyfact of 0 is a fixed term, a
// negative one continues the term before it, 1 to 10000 picks a variance ratio in gammas, and
// above 10000 the code is 10000 times the number of structures plus the first of them. A term of
// group 1 or higher counts only when that is the current group.
struct Terms {
  std::vector<i8> rlevel, group, tyfact;
  std::vector<wp> gammas;
  i8 current = 0;
};

// State that W7KGIUA reads and updates in place. level must be 3 for the statistics to be computed
// and drops to 1 when the list is too short; nodes and capacity go together and start empty unless
// a test calls GROWLL.
struct GiuaRun {
  fmatrix<wp> table;
  i8 level = 3;
  fvector<LINKED_ROW_NODE> nodes;
  i8 capacity = 0;
  ERROR_HANDLER eh;
};

fmatrix<wp> solution_table(i8 neq) {
  // The -9 in columns 2 and 3 shows up if an equation is not written; those outside the active
  // terms are expected to become 0.
  fmatrix<wp> t(std::vector<wp>(static_cast<std::size_t>(3 * neq), -9.0), neq, 3);
  for (i8 e = 1; e <= neq; ++e) t(e, 1) = 0.2 * std::cos(static_cast<wp>(e)) + 0.05;
  return t;
}

void run_giua(GiuaRun& g, Structures& st, const Terms& t, const ABSORBED_EQUATIONS& q, wp s) {
  const fvector<i8> rlevel(t.rlevel), group(t.group), tyfact(t.tyfact);
  const fvector<wp> gammas(t.gammas);
  W7KGIUA(g.eh, {.NFACT = static_cast<i8>(t.rlevel.size()), .RLEVEL = rlevel, .TERM_GROUP = group,
                 .CURRENT_GROUP = t.current, .TYFACT = tyfact, .GAMMAS = gammas, .table = g.table,
                 .STRUC = st.STRUC, .structure_descriptors = st.sdesc, .parameter_descriptors = st.pdesc,
                 .equations = q, .level = g.level, .scale = s, .nodes = g.nodes, .capacity = g.capacity,
                 .links = st.links, .known = st.known, .work = st.work});
}

// Ghat^-1 of the active terms (structured terms: the inverse of s times the
// product of their matrices, structure 1 slowest).
Dense g_inverse(const Terms& t, const std::vector<Dense>& mats, i8 neq, wp s) {
  Dense Gi(neq);
  i8 f = 2;
  // The step adds rlevel[k] to f before k moves on, so f stays the first equation of term k even
  // when the body leaves early with continue.
  for (std::size_t k = 0; k < t.rlevel.size(); f += t.rlevel[k], ++k) {
    const i8 code = t.tyfact[k];
    if (code <= 0 || (t.group[k] >= 1 && t.group[k] != t.current)) continue;
    i8 F = t.rlevel[k];
    // Continuation terms lend their levels to the term that carries the code: D and E give 4 + 2 =
    // 6, the order of the 2 x 3 product. Their own negative code makes the outer loop pass over
    // them.
    for (std::size_t u = k + 1; u < t.rlevel.size() && t.tyfact[u] < 0; ++u) F += t.rlevel[u];
    if (code <= 10000) {
      const wp gamma = t.gammas[static_cast<std::size_t>(code - 1)];
      // Leaves the rows at 0, the result expected for a variance ratio of 0, and avoids dividing
      // by it.
      if (gamma == 0.0) continue;
      for (i8 e = f; e < f + F; ++e) Gi(e, e) = 1.0 / (gamma * s);
      continue;
    }
    Dense G = mats[static_cast<std::size_t>(code % 10000 - 1)];
    // The code 20002 starts from structure 2 and multiplies in structure 3.
    for (i8 m = 1; m < code / 10000; ++m) G = testref::kron(G, mats[static_cast<std::size_t>(code % 10000 - 1 + m)]);
    for (wp& v : G.v) v *= s;
    const Dense inv = testref::spd_inverse(G);
    EXPECT_EQ(inv.n, F);
    for (i8 i = 1; i <= F; ++i)
      for (i8 j = 1; j <= F; ++j) Gi(f + i - 1, f + j - 1) = inv(i, j);
  }
  return Gi;
}

void expect_giua_dense(const Absorbed& ab, const Terms& t, const std::vector<Dense>& mats, wp s,
                       const fmatrix<wp>& table, wp tol = 1e-10) {
  const i8 neq = ab.q.n;
  const Dense Gi = g_inverse(t, mats, neq, s);
  const Dense Ci = ab.inverse_over_active();
  // The reference for column 3 is the diagonal of G^-1 - s G^-1 C^-1 G^-1, and for column 2 the
  // product of G^-1 with the solutions. Every equation is compared, so those in no active term
  // must hold 0.
  const Dense GCG = testref::multiply(testref::multiply(Gi, Ci), Gi);
  for (i8 e = 1; e <= neq; ++e) {
    wp gu = 0.0;
    for (i8 f = 1; f <= neq; ++f) gu += Gi(e, f) * table(f, 1);
    const wp d = Gi(e, e) - s * GCG(e, e);
    // The tolerance is absolute for values up to 1 and relative above, so expected zeros can be
    // compared too.
    EXPECT_LT(std::abs(table(e, 2) - gu), tol * std::max(1.0, std::abs(gu))) << "equation " << e;
    EXPECT_LT(std::abs(table(e, 3) - d), tol * std::max(1.0, std::abs(d))) << "equation " << e << ": " << table(e, 3)
                                                                           << " vs " << d;
  }
}

// Structures of the small model: 1 the pedigree of B's six levels, 2 a US
// matrix and 3 an identity of order 3 (D with its continuation E).
std::vector<Dense> small_structures(Structures& st) {
  const Dense A = relationship({{0, 0}, {0, 0}, {1, 2}, {1, 0}, {3, 4}, {3, 2}});
  Dense us(2);
  us(1, 1) = 1.5, us(2, 2) = 0.8, us(1, 2) = us(2, 1) = 0.4;
  const std::vector<Dense> mats = {A, us, diagonal({1.0, 1.0, 1.0})};
  // mats[k] goes to column k + 1, the numbering that the codes in kSmallTerms use; the returned
  // list has to keep this order for g_inverse.
  for (std::size_t k = 0; k < mats.size(); ++k) st.set(static_cast<i8>(k + 1), mats[k]);
  return mats;
}

// The level counts add up to 23, equations 2 to 24. Only A, with code 1, uses the ratio 0.8.
const Terms kSmallTerms{{3, 8, 6, 4, 2}, {0, 0, 0, 0, 0}, {0, 1, 10001, 20002, -1}, {0.8}, 0};

TEST(W7KGIUA, OutlierStatisticsAgreeWithDenseAlgebra) {
  const Design d = small_design();
  // The penalty in C is not the G^-1 of the terms, and need not be: the routine and the dense
  // reference apply the same formula to whatever C is given.
  const Absorbed ab(equations_of(d, kDense, small_penalty()), shuffled(kDense, kNeq, 5));
  ASSERT_FALSE(ab.eh.terminate);
  ASSERT_EQ(ab.nsing, 1);
  struct Case {
    const char* what;
    Terms terms;
    wp s;
  };
  Terms zero = kSmallTerms;
  zero.gammas = {0.0};
  Terms grouped = kSmallTerms;
  grouped.group = {0, 2, 1, 0, 0};  // A belongs to another pass
  grouped.current = 1;
  const std::vector<Case> cases = {
      {"scaled identity, pedigree, US x ID with a continuation term", kSmallTerms, 1.6},
      {"scale 1", kSmallTerms, 1.0},
      {"a variance ratio of 0", zero, 1.6},
      {"a term of another group", grouped, 1.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Structures st;
    const std::vector<Dense> mats = small_structures(st);
    GiuaRun g{solution_table(kNeq)};
    run_giua(g, st, c.terms, ab.view(), c.s);
    ASSERT_FALSE(g.eh.terminate) << EHT_LAST_MESSAGE_TEXT(g.eh);
    EXPECT_EQ(g.level, 3);
    expect_giua_dense(ab, c.terms, mats, c.s, g.table);
    if (c.terms.gammas[0] == 0.0) {
      // An exact check beside the one with a tolerance: equations 5 to 12 are those of A, the only
      // term that uses the ratio.
      for (i8 e = 5; e <= 12; ++e) EXPECT_TRUE(g.table(e, 2) == 0.0 && g.table(e, 3) == 0.0) << e;
    }
  }
}

TEST(W7KGIUA, AListThatStartsSmallEqualsALargeOne) {
  const Design d = small_design();
  const Absorbed ab(equations_of(d, kDense, small_penalty()), shuffled(kDense, kNeq, 8));
  std::vector<std::vector<wp>> tables;
  // The list starts with no room, with 224 nodes or with 5200. The tables must be equal to the
  // last bit, so growing the list may not change any node or the order in which they are used.
  for (const i8 start : {i8{0}, kNeq, i8{5000}}) {
    SCOPED_TRACE(start);
    Structures st;
    small_structures(st);
    GiuaRun g{solution_table(kNeq)};
    // Room for the G^-1 rows of the structured terms, which do not grow the list.
    const i8 capacity = start == 0 ? 0 : start + 200;
    if (capacity > 0) GROWLL(g.eh, g.nodes, 0, g.capacity, capacity);
    run_giua(g, st, kSmallTerms, ab.view(), 1.6);
    ASSERT_FALSE(g.eh.terminate) << EHT_LAST_MESSAGE_TEXT(g.eh);
    tables.push_back(values_of(g.table));
  }
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_EQ(tables[0], tables[2]);
}

TEST(W7KGIUA, LevelBelowThreeLeavesTheTable) {
  const Design d = small_design();
  const Absorbed ab(equations_of(d, kDense, small_penalty()), {});
  Structures st;
  small_structures(st);
  GiuaRun g{solution_table(kNeq)};
  g.level = 2;
  const std::vector<wp> before = values_of(g.table);
  run_giua(g, st, kSmallTerms, ab.view(), 1.6);
  EXPECT_FALSE(g.eh.terminate);
  EXPECT_EQ(g.eh.n_messages, 0);
  EXPECT_EQ(values_of(g.table), before);
  EXPECT_EQ(g.level, 2);
}

// A structured G^-1 row that does not fit the list: the notice and its
// continuation, level 1, and columns 2 and 3 zero for every equation (also
// those of the term filled before the shortage).
TEST(W7KGIUA, ShortListForAStructuredTerm) {
  const Design d = small_design();
  const Absorbed ab(equations_of(d, kDense, small_penalty()), {});
  Structures st;
  small_structures(st);
  GiuaRun g{solution_table(kNeq)};
  GROWLL(g.eh, g.nodes, 0, g.capacity, kNeq + 5);  // room for one G^-1 row of B, not for two
  Terms t = kSmallTerms;
  // Turns A into a fixed term, so that the structured term B is the first active one to need
  // nodes.
  t.tyfact = {0, 0, 10001, 20002, -1};
  run_giua(g, st, t, ab.view(), 1.6);
  EXPECT_FALSE(g.eh.terminate);
  ASSERT_EQ(g.eh.n_messages, 2);
  EXPECT_EQ(g.eh.message(1).message, "Out of memory calculating outlier statistics.");
  EXPECT_EQ(g.eh.message(1).etype, ETYPE_NOTICE);
  EXPECT_EQ(g.eh.message(2).message, "Increase workspace to get outlier statistics.");
  EXPECT_EQ(g.eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_EQ(g.level, 1);
  for (i8 e = 1; e <= kNeq; ++e) EXPECT_TRUE(g.table(e, 2) == 0.0 && g.table(e, 3) == 0.0) << "equation " << e;
}

// A large structured term (a dense G^-1 of 150 columns) before a small last
// term: the rows gathered at its positions are far longer than the growth
// step of the last term group, and land on empty rows of a sparse fixed term.
TEST(W7KGIUA, LongGatheredRowsGrowTheListEnough) {
  constexpr i8 F = 150, neq = 2 + 3 + F + 1;
  Design d;
  d.neq = neq;
  for (i8 r = 1; r <= F; ++r) {
    // Each record has exactly one of equations 3 to 5, so these add up to equation 2 and one of
    // the four is redundant.
    d.rows.push_back({{2, 1.0}, {3 + r % 3, 1.0}, {5 + r, 1.0}, {neq, 0.5}});
    d.y.push_back(0.1 * static_cast<wp>(r % 11));
  }
  Dense cs(F);
  for (i8 i = 1; i <= F; ++i)
    for (i8 j = 1; j <= F; ++j) cs(i, j) = (i == j ? 1.0 : 0.3);
  Dense B(neq);
  const Dense csi = testref::spd_inverse(cs);
  for (i8 i = 1; i <= F; ++i)
    for (i8 j = 1; j <= F; ++j) B(5 + i, 5 + j) = csi(i, j);
  B(neq, neq) = 1.0;
  const Absorbed ab(equations_of(d, 2, B), {});
  ASSERT_FALSE(ab.eh.terminate);
  Structures st;
  st.set(1, cs);
  const Terms t{{3, F, 1}, {0, 0, 0}, {0, 10001, 1}, {0.7}, 0};
  GiuaRun g{solution_table(neq)};
  // Exactly the heads and the G^-1 rows, and a little more.
  GROWLL(g.eh, g.nodes, 0, g.capacity, neq + F * (F - 1) + 5);
  run_giua(g, st, t, ab.view(), 1.3);
  ASSERT_FALSE(g.eh.terminate) << EHT_LAST_MESSAGE_TEXT(g.eh);
  expect_giua_dense(ab, t, {cs}, 1.3, g.table, 1e-9);
}

TEST(W7KGIUA, DensePartAboveFiveHundred) {
  const LargeModel m;
  const Absorbed ab(equations_of(m.d, m.nd, m.penalty()), shuffled(m.nd, m.neq, 4));
  ASSERT_FALSE(ab.eh.terminate);
  // Fixed equations 2 ... 11, a scaled identity over dense equations 12 ...
  // 510 and another over the sparse ones.
  const Terms t{{10, 499, 20}, {0, 0, 0}, {0, 1, 2}, {1.5, 0.9}, 0};
  Structures st;
  GiuaRun g{solution_table(m.neq)};
  run_giua(g, st, t, ab.view(), 1.2);
  ASSERT_FALSE(g.eh.terminate) << EHT_LAST_MESSAGE_TEXT(g.eh);
  expect_giua_dense(ab, t, {}, 1.2, g.table, 1e-9);
}

}  // namespace
}  // namespace miv
