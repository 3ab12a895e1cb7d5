// Absorption of the prediction rows: predicted values, their variances
// within each statement and their estimability, against dense algebra
// written here from the equations' own C and right-hand side.
#include "engine/prediction_rows/prediction_rows_absorption.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../absorption/absorbed_equations.hpp"
#include "core/base/alloc_point.hpp"
#include "core/base/processor_load.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"

namespace miv {
namespace {

using testfix::Absorbed;
using testfix::Equations;
using testref::Dense;

// Predicted values over the equations in the design's numbering: K(k, e),
// the first value of each value's statement and the estimability codes.
struct Design {
  i8 neq = 0;
  std::vector<std::vector<wp>> K;  // one row per value, index e - 1
  std::vector<i8> first;           // IPV(2, k)
  std::vector<i8> eqcode;
  i8 mark = 7;
  i8 npv() const { return static_cast<i8>(K.size()); }
  void add(i8 statement_first, std::vector<wp> row) {
    row.resize(static_cast<std::size_t>(neq), 0.0);
    K.push_back(std::move(row));
    first.push_back(statement_first);
  }
  wp k(i8 v, i8 e) const { return K[static_cast<std::size_t>(v - 1)][static_cast<std::size_t>(e - 1)]; }
};

// The list as the design leaves it: heads 1 ... NEQ, further cells above
// them, columns ascending, `spare` unused nodes of capacity.
PRED_LINKLIST design_list(const Design& d, i8 spare, i8& used) {
  std::vector<LINKLIST_NODE> nodes(static_cast<std::size_t>(d.neq));
  for (i8 e = 1; e <= d.neq; ++e) {
    i8 previous = 0;
    for (i8 v = 1; v <= d.npv(); ++v) {
      const wp x = d.k(v, e);
      if (x == 0.0) continue;
      if (previous == 0) {
        nodes[static_cast<std::size_t>(e - 1)] = {v, 0, x};
        previous = e;
      } else {
        nodes.push_back({v, 0, x});
        nodes[static_cast<std::size_t>(previous - 1)].NEXT = static_cast<i8>(nodes.size());
        previous = static_cast<i8>(nodes.size());
      }
    }
  }
  used = static_cast<i8>(nodes.size());
  nodes.resize(nodes.size() + static_cast<std::size_t>(spare));
  return PRED_LINKLIST(std::move(nodes));
}

i8 vpv_size(const Design& d) {
  i8 T = 0;
  for (i8 k = 1; k <= d.npv(); ++k) {
    const i8 f = d.first[static_cast<std::size_t>(k - 1)];
    T += f > 0 && f < k ? k - f + 1 : 1;
  }
  return T;
}

// The equations of a run: the engine's layout, or one written by hand.
struct Layout {
  std::vector<wp> cdense{0.0};
  SPARSE_MTX_LLIST sparse;
  i8 ndense = 1, neq = 1;
  fmatrix<i8> eqorder;
  fvector<i8> colend;
  fvector<wp> dinv;
  fmatrix<i8> struc{std::vector<i8>(6, 0), 6, 1};
  std::vector<i8> term_equations, term_codes;
  std::vector<wp> gammas;
};

Layout engine_layout(const Absorbed& ab) {
  Layout l;
  l.cdense = ab.xsmd.vec();
  l.sparse = ab.factor;
  l.ndense = ab.q.d;
  l.neq = ab.q.n;
  l.eqorder = ab.order;
  l.colend = ab.fstart;
  l.dinv = ab.piv;
  return l;
}

// A sparse part written by hand: columns[j] for j = ndense+1 ... neq, each
// a list of (row, value) cells: diagonal first, then off-diagonals, the
// right-hand-side cell last.
void set_sparse(Layout& l, const std::vector<std::vector<std::pair<i8, wp>>>& columns) {
  ERROR_HANDLER eh;
  i8 cells = 0;
  for (const auto& c : columns) cells += static_cast<i8>(c.size());
  l.sparse.SPMT_RESIZE_TO(eh, std::max<i8>(cells, 1), {.kind = sm_compressed});
  std::vector<i8> ends(static_cast<std::size_t>(l.neq - l.ndense + 1), 0);
  i8 p = 0;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    for (const auto& [row, value] : columns[j]) {
      ++p;
      l.sparse.IX(1, p) = row;
      l.sparse.X(p) = value;
    }
    ends[j + 1] = p;
  }
  l.sparse.LX = p;
  l.colend = fvector<i8>(ends, l.ndense);
}

struct Result {
  ERROR_HANDLER eh;
  fmatrix<i8> IPV;
  fvector<wp> PV, VPV;
  PRED_LINKLIST list;
  i8 used = 0;
  wp vpv(i8 k, i8 kk) const { return VPV(IPV(1, k) + kk); }
  bool estimable(i8 k) const { return IPV(2, k) >= 0; }
};

void run(Result& r, const Layout& l, const Design& d, i4 threads = 1, i8 spare = 4, i8 panel_values = 32) {
  r.list = design_list(d, spare, r.used);
  std::vector<i8> ipv(static_cast<std::size_t>(2 * d.npv()), 0);
  for (i8 k = 1; k <= d.npv(); ++k) ipv[static_cast<std::size_t>(2 * k - 1)] = d.first[static_cast<std::size_t>(k - 1)];
  r.IPV = fmatrix<i8>(ipv, 2, d.npv());
  r.PV = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(d.npv()), 7.0));
  r.VPV = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(vpv_size(d)), 7.0));
  W7KPRA(r.eh, {.CDENSE = l.cdense,
                .sparse = l.sparse,
                .list = r.list,
                .LINKLIST_USED = r.used,
                .NPVALS = d.npv(),
                .IPV = r.IPV,
                .PV = r.PV,
                .VPV = r.VPV,
                .VPV_LENGTH = r.VPV.size(),
                .NDENSE = l.ndense,
                .NEQ = l.neq,
                .EQORDER = l.eqorder,
                .COLEND = l.colend,
                .DINV = l.dinv,
                .NFACTP = static_cast<i8>(l.term_codes.size()),
                .term_equations = l.term_equations,
                .STRUC = l.struc,
                .term_codes = l.term_codes,
                .GAMMAS = l.gammas,
                .EQCODE_MARK = d.mark,
                .EQCODE = d.eqcode,
                .threads = threads,
                .panel_values = panel_values});
}

// K G r and K G K' with G the inverse of C over equations 2 ... n less the
// singular ones (zero elsewhere).
struct Reference {
  std::vector<wp> pv;
  Dense v;
};

Reference reference(const Dense& C, i8 n, const std::vector<i8>& singular, const std::vector<std::vector<wp>>& K) {
  std::vector<i8> S;
  for (i8 e = 2; e <= n; ++e)
    if (std::find(singular.begin(), singular.end(), e) == singular.end()) S.push_back(e);
  const i8 m = static_cast<i8>(S.size());
  Dense Cs(m);
  for (i8 a = 1; a <= m; ++a)
    for (i8 b = 1; b <= m; ++b) Cs(a, b) = C(S[static_cast<std::size_t>(a - 1)], S[static_cast<std::size_t>(b - 1)]);
  const Dense Ci = testref::inverse(Cs);
  const i8 nv = static_cast<i8>(K.size());
  Reference out{std::vector<wp>(static_cast<std::size_t>(nv), 0.0), Dense(nv)};
  std::vector<wp> KG(static_cast<std::size_t>(m));
  for (i8 k = 1; k <= nv; ++k) {
    const auto& row = K[static_cast<std::size_t>(k - 1)];
    for (i8 b = 1; b <= m; ++b) {
      wp s = 0.0;
      for (i8 a = 1; a <= m; ++a) s += row[static_cast<std::size_t>(S[static_cast<std::size_t>(a - 1)] - 1)] * Ci(a, b);
      KG[static_cast<std::size_t>(b - 1)] = s;
    }
    for (i8 b = 1; b <= m; ++b) out.pv[static_cast<std::size_t>(k - 1)] += KG[static_cast<std::size_t>(b - 1)] * C(S[static_cast<std::size_t>(b - 1)], 1);
    for (i8 kk = 1; kk <= nv; ++kk) {
      const auto& other = K[static_cast<std::size_t>(kk - 1)];
      wp s = 0.0;
      for (i8 b = 1; b <= m; ++b) s += KG[static_cast<std::size_t>(b - 1)] * other[static_cast<std::size_t>(S[static_cast<std::size_t>(b - 1)] - 1)];
      out.v(k, kk) = s;
    }
  }
  return out;
}

void expect_close(wp got, wp want, wp tol, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), tol * std::max<wp>(1.0, std::fabs(want))) << what << ": " << got << " vs " << want;
}

// Every value and every covariance within a statement against the reference.
void expect_matches(const Result& r, const Design& d, const Reference& ref, wp tol = 1e-12) {
  ASSERT_FALSE(r.eh.terminate) << (r.eh.n_messages ? r.eh.message(1).message : "");
  for (i8 k = 1; k <= d.npv(); ++k) {
    expect_close(r.PV(k), ref.pv[static_cast<std::size_t>(k - 1)], tol, "PV(" + std::to_string(k) + ")");
    const i8 f = std::abs(r.IPV(2, k));
    if (f == 0) continue;
    for (i8 kk = f; kk <= k; ++kk)
      expect_close(r.vpv(k, kk), ref.v(k, kk), tol, "VPV(" + std::to_string(k) + "," + std::to_string(kk) + ")");
  }
}

std::vector<i8> singular_equations(const Absorbed& ab) {
  std::vector<i8> out;
  for (i8 j = 2; j <= ab.q.n; ++j)
    if (ab.piv(j) == 0.0) out.push_back(ab.order(2, j));
  return out;
}

// ---------------------------------------------------------------------------

TEST(W7KPRA, OneValueOnOneEquation) {
  // Equation 2 alone: coefficient k, pivot c, right-hand side y.
  const wp k = 3.0, c = 4.0, y = 10.0;
  Layout l;
  l.ndense = l.neq = 2;
  l.cdense = {1.0, y, c};
  l.eqorder = testfix::identity_order(2);
  l.colend = fvector<i8>(std::vector<i8>{0, 0, 0}, 0);
  l.dinv = fvector<wp>(std::vector<wp>{0.0, 1.0 / c});
  Design d{.neq = 2};
  d.add(1, {0.0, k});
  Result r;
  run(r, l, d);
  ASSERT_FALSE(r.eh.terminate);
  EXPECT_DOUBLE_EQ(r.PV(1), k * y / c);
  EXPECT_DOUBLE_EQ(r.VPV(1), k * k / c);
  EXPECT_EQ(r.IPV(1, 1), 0);
}

// A small model absorbed by the engine: a 3-level fixed factor A and a
// covariate in the dense block, a 4-level random factor B and a 2-level
// fixed factor F (aliased with A: both sum to the intercept) in the sparse
// part, the sparse equations in a shuffled order.
struct SmallModel {
  Equations q{11, 5};
  std::vector<i8> order;
  SmallModel(unsigned seed = 5) {
    // Equations: 2-4 A, 5 x, 6-9 B, 10-11 F.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<wp> u(-1.0, 1.0);
    const i8 records = 30;
    std::vector<std::vector<wp>> W;  // design rows over equations 1 ... 11 (1: y)
    for (i8 i = 0; i < records; ++i) {
      std::vector<wp> w(11, 0.0);
      w[0] = 5.0 + 2.0 * u(rng);
      w[static_cast<std::size_t>(1 + i % 3)] = 1.0;
      w[4] = 1.5 + u(rng);
      w[static_cast<std::size_t>(5 + (i * 7) % 4)] = 1.0;
      w[static_cast<std::size_t>(9 + (i / 3) % 2)] = 1.0;
      W.push_back(w);
    }
    for (i8 r = 1; r <= 11; ++r)
      for (i8 c = 1; c <= 11; ++c) {
        wp s = 0.0;
        for (const auto& w : W) s += w[static_cast<std::size_t>(r - 1)] * w[static_cast<std::size_t>(c - 1)];
        q.C(r, c) = s;
      }
    for (i8 e = 6; e <= 9; ++e) q.C(e, e) += 2.5;  // G^-1 of B
    order = {9, 11, 6, 8, 10, 7};
  }
};

TEST(W7KPRA, TwoStatementsMatchTheDenseSolveAndInverse) {
  SmallModel m;
  Absorbed ab(m.q, m.order);
  ASSERT_FALSE(ab.eh.terminate);
  const std::vector<i8> singular = singular_equations(ab);
  ASSERT_EQ(singular.size(), 1u) << "the aliased level is found singular";
  Design d{.neq = 11};
  // Statement 1: A means at x = 1.5, averaged over F.
  for (i8 i = 0; i < 3; ++i) {
    std::vector<wp> k(11, 0.0);
    k[static_cast<std::size_t>(1 + i)] = 1.0;
    k[4] = 1.5;
    k[9] = k[10] = 0.5;
    d.add(1, k);
  }
  // Statement 2: B levels at A2, F1 and x = 2; then an empty value.
  for (i8 j = 0; j < 4; ++j) {
    std::vector<wp> k(11, 0.0);
    k[2] = 1.0;
    k[4] = 2.0;
    k[9] = 1.0;
    k[static_cast<std::size_t>(5 + j)] = 1.0;
    d.add(4, k);
  }
  d.add(0, {});
  // Statement 3: A1 alone and F1 alone, not estimable.
  d.add(9, {0.0, 1.0});
  d.add(9, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0});
  Result r;
  run(r, engine_layout(ab), d);
  expect_matches(r, d, reference(m.q.C, 11, singular, d.K));
  // A value is estimable when its coefficients are orthogonal to the
  // aliasing A1 + A2 + A3 - F1 - F2 = 0.
  for (i8 k = 1; k <= d.npv(); ++k) {
    const wp null = d.k(k, 2) + d.k(k, 3) + d.k(k, 4) - d.k(k, 10) - d.k(k, 11);
    EXPECT_EQ(r.estimable(k), std::fabs(null) < 1e-8) << k;
  }
  EXPECT_FALSE(r.estimable(9));
  EXPECT_FALSE(r.estimable(10));
  // Offsets: statement 1 rows of 1, 2, 3 slots; statement 2 of 1 ... 4; the
  // empty value one slot after them.
  EXPECT_EQ(r.IPV(1, 1), 0);
  EXPECT_EQ(r.IPV(1, 3), 3);
  EXPECT_EQ(r.IPV(1, 4), 3);
  EXPECT_EQ(r.IPV(1, 8), 17);
  EXPECT_EQ(r.PV(8), 0.0);
  EXPECT_EQ(r.VPV(17), 0.0);
}

TEST(W7KPRA, OneValueThroughTheEngineMatchesTheDenseSolve) {
  SmallModel m(11);
  Absorbed ab(m.q, m.order);
  const std::vector<i8> singular = singular_equations(ab);
  Design d{.neq = 11};
  d.add(1, {0.0, 0.2, 0.3, 0.5, 1.7, 0.25, 0.25, 0.25, 0.25, 0.5, 0.5});
  Result r;
  run(r, engine_layout(ab), d, 1, 0);  // no spare node: the list grows
  expect_matches(r, d, reference(m.q.C, 11, singular, d.K));
}

// Three dense equations, the third singular; one or several values.
Layout singular_dense() {
  Layout l;
  l.ndense = l.neq = 3;
  //           (1,1) (2,1) (2,2) (3,1) (3,2) (3,3)
  l.cdense = {1.0, 6.0, 2.0, 5.0, 0.5, 0.0};
  l.eqorder = testfix::identity_order(3);
  l.colend = fvector<i8>(std::vector<i8>{0, 0, 0, 0}, 0);
  l.dinv = fvector<wp>(std::vector<wp>{0.0, 0.5, 0.0});
  return l;
}

TEST(W7KPRA, EstimabilityOnASingularEquation) {
  const Layout l = singular_dense();
  Design d{.neq = 3};
  d.add(1, {0.0, 1.0, 1e-6});
  d.add(1, {0.0, 1.0, 1e-4});
  d.add(1, {0.0, 2.0, -1e-4});
  Result r;
  run(r, l, d);
  ASSERT_FALSE(r.eh.terminate);
  EXPECT_TRUE(r.estimable(1));
  EXPECT_FALSE(r.estimable(2));
  EXPECT_FALSE(r.estimable(3));
  EXPECT_EQ(r.IPV(2, 2), -1);
  // The variances still come from equation 2 (pivot 2): k k' / 2.
  EXPECT_DOUBLE_EQ(r.vpv(2, 2), 0.5);
  EXPECT_DOUBLE_EQ(r.vpv(3, 2), 1.0);
  EXPECT_DOUBLE_EQ(r.vpv(3, 3), 2.0);
  EXPECT_DOUBLE_EQ(r.PV(3), 6.0);
}

// Equation 3 sparse with a column of one position (its diagonal only),
// singular; equation 2 dense.
Layout one_position_singular() {
  Layout l;
  l.ndense = 2;
  l.neq = 3;
  l.cdense = {1.0, 6.0, 2.0};
  l.eqorder = testfix::identity_order(3);
  set_sparse(l, {{{3, 0.0}}});
  l.dinv = fvector<wp>(std::vector<wp>{0.0, 0.5, 0.0});
  return l;
}

TEST(W7KPRA, SingularColumnOfOnePosition) {
  struct Case {
    const char* name;
    i8 values;
    i8 code;
    bool marked;
  };
  for (const Case c : {Case{"several values, other code", 2, 1, false}, Case{"several values, the mark", 2, 7, true},
                       Case{"one value", 1, 1, true}}) {
    const Layout l = one_position_singular();
    Design d{.neq = 3};
    d.eqcode = {0, 0, c.code};
    for (i8 k = 1; k <= c.values; ++k) d.add(1, {0.0, 1.0, 1.0});
    Result r;
    run(r, l, d);
    ASSERT_FALSE(r.eh.terminate) << c.name;
    EXPECT_EQ(!r.estimable(1), c.marked) << c.name;
    EXPECT_DOUBLE_EQ(r.PV(1), 3.0) << c.name;
  }
}

TEST(W7KPRA, TinyWorkEntries) {
  // Equation 3 sparse: pivot 1, coupling 4 with equation 2, right-hand side
  // 1e6; equation 2 dense: pivot 2, right-hand side 6.  A coefficient of
  // 1e-12 on equation 3 gives t = 1e-12.
  Layout l;
  l.ndense = 2;
  l.neq = 3;
  l.cdense = {1.0, 6.0, 2.0};
  l.eqorder = testfix::identity_order(3);
  set_sparse(l, {{{3, 1.0}, {2, 4.0}, {1, 1e6}}});
  l.dinv = fvector<wp>(std::vector<wp>{0.0, 0.5, 1.0});
  // One value: t moves PV (1e-12 * 1e6) and row 2 (-4e-12, then * 0.5 * 6).
  {
    Design d{.neq = 3};
    d.add(1, {0.0, 0.0, 1e-12});
    Result r;
    run(r, l, d);
    ASSERT_FALSE(r.eh.terminate);
    EXPECT_NEAR(r.PV(1), 1e-6 - 4e-12 * 0.5 * 6.0, 1e-20);
  }
  // Several values: the entry is ignored entirely.
  {
    Design d{.neq = 3};
    d.add(1, {0.0, 0.0, 1e-12});
    d.add(1, {0.0, 1.0, 0.0});
    Result r;
    run(r, l, d);
    ASSERT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.PV(1), 0.0);
    EXPECT_EQ(r.vpv(2, 1), 0.0);
    EXPECT_DOUBLE_EQ(r.PV(2), 3.0);
    EXPECT_DOUBLE_EQ(r.vpv(2, 2), 0.5);
  }
}

TEST(W7KPRA, InconsistentLayoutsGiveInternalMessages) {
  // Sparse positions 2, 3, 4 (dense block: equation 1).  Column 4 reaches
  // rows 3 and 2; column 3 lacks the fill with row 2, so row 2 never gets
  // row 4's pattern.
  auto layout = [] {
    Layout l;
    l.ndense = 1;
    l.neq = 4;
    l.eqorder = testfix::identity_order(4);
    set_sparse(l, {{{2, 1.0}, {1, 1.0}}, {{3, 1.0}, {1, 1.0}}, {{4, 1.0}, {3, 0.5}, {2, 0.5}, {1, 1.0}}});
    l.dinv = fvector<wp>(std::vector<wp>{0.0, 1.0, 1.0, 1.0});
    return l;
  };
  struct Case {
    const char* text;
    std::vector<wp> second_value;  // the second value's row, equations 1 ... 4
  };
  for (const Case& c : {Case{"predict absorb error - row is empty", {0.0, 0.0, 0.0, 0.0}},
                        Case{"predict absorb error - insert before", {0.0, 1.0, 0.0, 0.0}}}) {
    Design d{.neq = 4};
    d.add(1, {0.0, 0.0, 0.0, 1.0});
    d.add(1, c.second_value);
    Result r;
    run(r, layout(), d);
    ASSERT_TRUE(r.eh.terminate) << c.text;
    EXPECT_EQ(r.eh.message(1).message, c.text);
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_INTERNAL);
  }
}

TEST(W7KPRA, AMissingColumnNeverReachesTheNextRow) {
  // Sparse positions 2 ... 5.  Column 5 reaches rows 4 and 3, column 4 lacks
  // the fill with row 3; row 3 holds value 1 only and row 2, laid out right
  // after it, holds value 2.  Value 2 propagated into row 3 must not land
  // in row 2's cell.
  Layout l;
  l.ndense = 1;
  l.neq = 5;
  l.eqorder = testfix::identity_order(5);
  set_sparse(l, {{{2, 1.0}, {1, 1.0}},
                 {{3, 1.0}, {1, 1.0}},
                 {{4, 1.0}, {1, 1.0}},
                 {{5, 1.0}, {4, 0.5}, {3, 0.5}, {1, 1.0}}});
  l.dinv = fvector<wp>(std::vector<wp>(5, 1.0));
  Design d{.neq = 5};
  d.add(1, {0.0, 0.0, 1.0, 0.0, 0.0});
  d.add(1, {0.0, 1.0, 0.0, 0.0, 1.0});
  Result r;
  run(r, l, d);
  ASSERT_TRUE(r.eh.terminate);
  EXPECT_EQ(r.eh.message(1).message, "predict absorb error - row is empty");
}

// A value marked empty (first value 0) that still has coefficients keeps to
// its one slot: nothing lands in the slots of the values after it.
TEST(W7KPRA, AnEmptyValueWritesOnlyItsSlot) {
  const Layout l = singular_dense();
  Design d{.neq = 3};
  d.add(1, {0.0, 1.0, 0.0});
  d.add(0, {0.0, 2.0, 0.0});
  d.add(3, {0.0, 1.0, 0.0});
  Result r;
  run(r, l, d);
  ASSERT_FALSE(r.eh.terminate);
  ASSERT_EQ(r.VPV.size(), 3);
  EXPECT_EQ(r.IPV(1, 2), 2);
  EXPECT_DOUBLE_EQ(r.VPV(1), 0.5);
  EXPECT_EQ(r.VPV(2), 0.0);
  EXPECT_DOUBLE_EQ(r.VPV(3), 0.5);
  EXPECT_DOUBLE_EQ(r.PV(2), 6.0);
}

TEST(W7KPRA, OneValueWithAColumnAboveItStops) {
  const Layout l = singular_dense();
  Design d{.neq = 3};
  d.add(1, {0.0, 1.0, 0.0});
  Result r;
  r.list = design_list(d, 4, r.used);
  // Row 2 of a one-value list begins with column 2 (a node of column 1
  // after it is never reached).
  r.list(2) = {2, r.used + 1, 1.0};
  r.list(r.used + 1) = {1, 0, 1.0};
  ++r.used;
  r.IPV = fmatrix<i8>(std::vector<i8>{0, 1}, 2, 1);
  r.PV = fvector<wp>(std::vector<wp>{0.0});
  r.VPV = fvector<wp>(std::vector<wp>{0.0});
  W7KPRA(r.eh, {.CDENSE = l.cdense, .sparse = l.sparse, .list = r.list, .LINKLIST_USED = r.used, .NPVALS = 1,
                .IPV = r.IPV, .PV = r.PV, .VPV = r.VPV, .VPV_LENGTH = 1, .NDENSE = 3, .NEQ = 3,
                .EQORDER = l.eqorder, .COLEND = l.colend, .DINV = l.dinv, .STRUC = l.struc});
  EXPECT_FALSE(r.eh.terminate);
  EXPECT_EQ(r.eh.n_messages, 0);
  EXPECT_EQ(r.IPV(1, 1), W7KPRA_STOPPED);
}

TEST(W7KPRA, ShortVarianceStoreAndRefusedWorkStorage) {
  const Layout l = singular_dense();
  Design d{.neq = 3};
  d.add(1, {0.0, 1.0, 0.0});
  d.add(1, {0.0, 2.0, 0.0});
  {
    Result r;
    r.list = design_list(d, 4, r.used);
    r.IPV = fmatrix<i8>(std::vector<i8>{0, 1, 0, 1}, 2, 2);
    r.PV = fvector<wp>(std::vector<wp>{0.0, 0.0});
    r.VPV = fvector<wp>(std::vector<wp>{0.0, 0.0, 5.0});
    W7KPRA(r.eh, {.CDENSE = l.cdense, .sparse = l.sparse, .list = r.list, .LINKLIST_USED = r.used, .NPVALS = 2,
                  .IPV = r.IPV, .PV = r.PV, .VPV = r.VPV, .VPV_LENGTH = 2, .NDENSE = 3, .NEQ = 3,
                  .EQORDER = l.eqorder, .COLEND = l.colend, .DINV = l.dinv, .STRUC = l.struc});
    ASSERT_TRUE(r.eh.terminate);
    EXPECT_EQ(r.eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(r.VPV(3), 5.0) << "nothing past the given length";
  }
  {
    // Each request refused in turn is recorded as an allocation failure
    // that ends the call (ROWSTART's carries its size NEQ + 1), except the
    // panel form's work matrices, whose refusal leaves the row form.
    Result plain;
    run(plain, l, d);
    bool rowstart = false;
    for (std::int64_t nth = 1; nth <= 10; ++nth) {
      Result r;
      { MIV_ROUTINE(r.eh, "TEST"); }  // the handler's own stack, allocated first
      inject_allocation_failure(nth);
      run(r, l, d);
      const bool refused = allocation_failure_countdown() == 0;
      inject_allocation_failure(0);
      if (!refused) break;
      if (!r.eh.terminate) {
        EXPECT_EQ(r.PV(2), plain.PV(2)) << nth;
        continue;
      }
      ASSERT_GE(r.eh.n_messages, 1) << nth;
      EXPECT_EQ(r.eh.message(1).ecode, ehc_alloc_fail) << nth;
      rowstart = rowstart || r.eh.message(1).iv == 4;
    }
    EXPECT_TRUE(rowstart);
  }
}

// A star: the last sparse equation couples with `arms` earlier ones, so its
// column spans arms + 2 positions.
Equations star(i8 arms, unsigned seed) {
  const i8 n = arms + 3;
  Equations q(n, 2);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 e = 2; e <= n; ++e) q.set(e, 1, u(rng));
  for (i8 e = 3; e < n; ++e) q.set(n, e, 0.2 * u(rng));
  for (i8 e = 3; e < n; e += 7) q.set(e, 2, 0.3 * u(rng));
  q.C(1, 1) = 50.0;
  for (i8 e = 2; e <= n; ++e) {
    wp s = 0.0;
    for (i8 c = 2; c <= n; ++c)
      if (c != e) s += std::abs(q.C(e, c));
    q.C(e, e) = 2.0 * s + 1.0;
  }
  return q;
}

TEST(W7KPRA, LongColumnsSerialAndParallel) {
  const GRANT_REQUESTED_THREADS grant;  // the parallel paths even on a busy machine
  for (const i8 arms : {198, 199}) {  // spans 200 (serial) and 201 (parallel)
    const Equations q = star(arms, static_cast<unsigned>(arms));
    std::vector<i8> order;  // the star's centre absorbed first (last position)
    for (i8 e = 3; e <= q.n; ++e) order.push_back(e);
    Absorbed ab(q, order);
    ASSERT_FALSE(ab.eh.terminate);
    EXPECT_EQ(ab.fstart(q.n) - ab.fstart(q.n - 1), arms + 2) << "the star's column spans arms + 2 positions";
    Design d{.neq = q.n};
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<wp> u(-1.0, 1.0);
    for (i8 k = 1; k <= 6; ++k) {
      std::vector<wp> row(static_cast<std::size_t>(q.n), 0.0);
      for (i8 e = 2; e <= q.n; ++e)
        if ((e + k) % 5 == 0 || e == q.n) row[static_cast<std::size_t>(e - 1)] = u(rng);
      d.add(k <= 3 ? 1 : 4, row);
    }
    Result one, four;
    run(one, engine_layout(ab), d, 1);
    run(four, engine_layout(ab), d, 4);
    expect_matches(one, d, reference(q.C, q.n, {}, d.K), 1e-11);
    ASSERT_FALSE(four.eh.terminate);
    EXPECT_EQ(std::memcmp(one.PV.data(), four.PV.data(), sizeof(wp) * static_cast<std::size_t>(one.PV.size())), 0);
    EXPECT_EQ(std::memcmp(one.VPV.data(), four.VPV.data(), sizeof(wp) * static_cast<std::size_t>(one.VPV.size())), 0);
  }
}

TEST(W7KPRA, XfaTermWithAZeroSpecificVariance) {
  // Equations: 1 the response, 2 an intercept (dense), 3-8 an XFA term over
  // 2 groups x (2 traits + 1 factor) (the traits and the factor fastest), 9 a
  // closing equation without a right-hand side.  Trait 1 has psi = 0: its
  // coefficients move onto the factor level through its loading 0.8.
  Equations q(9, 2);
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 e = 2; e <= 8; ++e) {
    q.set(e, 1, u(rng));
    for (i8 c = 2; c < e; ++c)
      if ((e + c) % 3 != 0) q.set(e, c, 0.3 * u(rng));
  }
  q.C(1, 1) = 50.0;
  for (i8 e = 2; e <= 8; ++e) {
    wp s = 0.0;
    for (i8 c = 2; c <= 8; ++c)
      if (c != e) s += std::abs(q.C(e, c));
    q.C(e, e) = 2.0 * s + 1.0;
  }
  q.C(9, 9) = 1.0;
  q.dropped.insert(9);
  Absorbed ab(q, {5, 3, 8, 4, 7, 6, 9});
  ASSERT_FALSE(ab.eh.terminate);
  Layout l = engine_layout(ab);
  ASSERT_EQ(l.sparse.IX(1, l.colend(9)), 0) << "the last column carries no right-hand side";
  l.term_equations = {1, 6, 1};
  l.term_codes = {0, 20001, 0};
  l.struc = fmatrix<i8>(std::vector<i8>(12, 0), 6, 2);
  l.struc(1, 1) = 2;
  l.struc(3, 1) = 1;
  l.struc(1, 2) = 3;
  l.struc(3, 2) = W7KPRA_XFA_CODE;
  l.struc(4, 2) = 3;
  l.struc(6, 2) = 1;
  l.gammas = {9.0, 9.0, 0.0, 0.5, 0.8, 0.6};  // psi 0, 0.5; loadings 0.8, 0.6
  Design d{.neq = 9};
  d.add(1, {0.0, 1.0, 1.0, 0.0, 0.0, 0.5, 0.0, 0.0});
  d.add(1, {0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.3, 0.0});
  d.add(1, {0.0, 1.0, 0.4, 1.0, 0.0, 0.0, 0.0, 2.0});
  Result r;
  run(r, l, d);
  // The reference moves each trait-1 coefficient (equations 3, 6) onto the
  // factor level of its group (5, 8).
  std::vector<std::vector<wp>> K = d.K;
  for (auto& row : K)
    for (const auto& [from, to] : {std::pair<i8, i8>{3, 5}, {6, 8}}) {
      row[static_cast<std::size_t>(to - 1)] += 0.8 * row[static_cast<std::size_t>(from - 1)];
      row[static_cast<std::size_t>(from - 1)] = 0.0;
    }
  expect_matches(r, d, reference(q.C, 9, {}, K), 1e-11);
}

// The dense block in panels and row by row: the same marks, and values and
// variances equal to 1e-12 relative.
void run_panels_and_rows(Result& panels, Result& rows, const Layout& l, const Design& d) {
  run(panels, l, d);
  run(rows, l, d, 1, 4, 1000);
  ASSERT_FALSE(panels.eh.terminate);
  ASSERT_FALSE(rows.eh.terminate);
  for (i8 k = 1; k <= d.npv(); ++k) {
    EXPECT_EQ(panels.IPV(2, k), rows.IPV(2, k)) << k;
    expect_close(panels.PV(k), rows.PV(k), 1e-12, "PV(" + std::to_string(k) + ")");
  }
  for (i8 i = 1; i <= panels.VPV.size(); ++i)
    expect_close(panels.VPV(i), rows.VPV(i), 1e-12, "VPV(" + std::to_string(i) + ")");
}

TEST(W7KPRA, DenseBlockInPanelsAgreesWithTheRowForm) {
  // 150 dense equations (several panels) and 10 sparse ones; 300 values in
  // two statements (the first wider than one block of variances).
  const Equations q = testfix::random_equations(160, 150, 3, 17);
  Absorbed ab(q, testfix::shuffled(150, 160, 4));
  ASSERT_FALSE(ab.eh.terminate);
  Design d{.neq = 160};
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 k = 1; k <= 300; ++k) {
    std::vector<wp> row(160, 0.0);
    for (i8 e = 2; e <= 160; ++e)
      if ((e * 7 + k) % 11 == 0) row[static_cast<std::size_t>(e - 1)] = u(rng);
    d.add(k <= 270 ? 1 : 271, row);
  }
  Result panels, rows;
  run(panels, engine_layout(ab), d);
  expect_matches(panels, d, reference(q.C, 160, {}, d.K), 1e-11);
  // A singular dense equation and tiny coefficients: the panels mark and
  // skip as the rows do.
  Layout l = engine_layout(ab);
  l.dinv(40) = 0.0;
  d.K[3][39] = 1e-4;
  d.K[4][39] = 1e-6;
  d.K[5][99] = 1e-13;
  run_panels_and_rows(panels, rows, l, d);
  EXPECT_FALSE(rows.estimable(4));
  // The chunks of the row steps shared among 4 threads change nothing
  // beyond rounding (the BLAS calls of the panels run on as many threads as
  // the load leaves, which may differ between the two runs).
  Result four;
  run(four, l, d, 4);
  ASSERT_FALSE(four.eh.terminate);
  for (i8 k = 1; k <= d.npv(); ++k) {
    EXPECT_EQ(four.IPV(2, k), panels.IPV(2, k)) << k;
    expect_close(four.PV(k), panels.PV(k), 1e-13, "PV");
  }
  for (i8 i = 1; i <= panels.VPV.size(); ++i) expect_close(four.VPV(i), panels.VPV(i), 1e-13, "VPV");
}

// A statement of 600 values on 60 dense equations: a variance store of
// 180,300 values (cleared in slices), several chunks of row steps, and
// blocks of variances large enough to be scattered by several threads.
// Every slot, from a store filled with 7s, matches the dense solve.
TEST(W7KPRA, LargeStatementOnSeveralThreadsMatchesTheDenseSolve) {
  const GRANT_REQUESTED_THREADS grant;  // the parallel paths even on a busy machine
  const Equations q = testfix::random_equations(70, 60, 3, 31);
  Absorbed ab(q, testfix::shuffled(60, 70, 6));
  ASSERT_FALSE(ab.eh.terminate);
  Design d{.neq = 70};
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 k = 1; k <= 600; ++k) {
    std::vector<wp> row(70, 0.0);
    for (i8 e = 2; e <= 70; ++e)
      if ((e + k) % 3 != 0) row[static_cast<std::size_t>(e - 1)] = u(rng);
    d.add(1, row);
  }
  ASSERT_EQ(vpv_size(d), 180300);
  Result r;
  run(r, engine_layout(ab), d, 4);
  expect_matches(r, d, reference(q.C, 70, singular_equations(ab), d.K), 1e-11);
}

// The variances of the dense block come from DSYRK of the rows scaled by
// the square roots of the pivots, less the terms of the entries the row
// steps leave out; a negative pivot or many left-out entries take the
// general product.  Every route agrees with the row form.
TEST(W7KPRA, DenseBlockVariancesAgreeWithTheRowFormOnEveryRoute) {
  const Equations q = testfix::random_equations(160, 150, 3, 23);
  Absorbed ab(q, testfix::shuffled(150, 160, 5));
  ASSERT_FALSE(ab.eh.terminate);
  struct Case {
    const char* name;
    std::vector<i8> tiny;  // dense equations given the pivot 1e-15 and coefficients 1e3 on the third statement
    i8 negative;           // a dense equation given a negative pivot (0: none)
  };
  const Case cases[] = {{"one left-out equation", {60}, 0},
                        {"a negative pivot", {60}, 70},
                        {"many left-out entries", {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l = engine_layout(ab);
    for (const i8 e : c.tiny) l.dinv(e) = 1e-15;
    if (c.negative != 0) l.dinv(c.negative) = -0.5;
    Design d{.neq = 160};
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<wp> u(-1.0, 1.0);
    for (i8 k = 1; k <= 120; ++k) {
      std::vector<wp> row(160, 0.0);
      if (k <= 80) {
        for (i8 e = 2; e <= 160; ++e)
          if ((e * 5 + k) % 7 == 0) row[static_cast<std::size_t>(e - 1)] = u(rng);
      } else {
        // Values on the tiny-pivot equations only: the row form takes
        // nothing from them, so their variances are 0.
        for (const i8 e : c.tiny) row[static_cast<std::size_t>(e - 1)] = 1e3 * (1.0 + 0.01 * static_cast<wp>(k));
      }
      d.add(k <= 40 ? 1 : k <= 80 ? 41 : 81, row);
    }
    Result panels, rows;
    run_panels_and_rows(panels, rows, l, d);
    for (i8 k = 81; k <= 120; ++k) EXPECT_EQ(rows.vpv(k, 81), 0.0) << k;
  }
}

// The general product's work rows are obtained only after the panels have
// eliminated the dense block; a refusal there still leaves the row form to
// go on, with the values of the panels not added twice.  Every refused
// request either ends the call as an allocation failure or gives the row
// form's results.
TEST(W7KPRA, DenseBlockRefusedStorageLeavesTheRowForm) {
  const Equations q = testfix::random_equations(160, 150, 3, 23);
  Absorbed ab(q, testfix::shuffled(150, 160, 5));
  ASSERT_FALSE(ab.eh.terminate);
  Layout l = engine_layout(ab);
  l.dinv(70) = -0.5;  // a negative pivot: the general product
  Design d{.neq = 160};
  std::mt19937_64 rng(10);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  for (i8 k = 1; k <= 60; ++k) {
    std::vector<wp> row(160, 0.0);
    for (i8 e = 2; e <= 160; ++e)
      if ((e * 3 + k) % 5 == 0) row[static_cast<std::size_t>(e - 1)] = u(rng);
    d.add(k <= 30 ? 1 : 31, row);
  }
  Result rows;
  run(rows, l, d, 1, 4, 1000);
  ASSERT_FALSE(rows.eh.terminate);
  i8 row_form = 0;
  for (std::int64_t nth = 1; nth <= 200; ++nth) {
    Result r;
    { MIV_ROUTINE(r.eh, "TEST"); }
    inject_allocation_failure(nth);
    run(r, l, d);
    const bool refused = allocation_failure_countdown() == 0;
    inject_allocation_failure(0);
    if (!refused) break;
    if (r.eh.terminate) {
      EXPECT_EQ(r.eh.message(1).ecode, ehc_alloc_fail) << nth;
      continue;
    }
    ++row_form;
    for (i8 k = 1; k <= d.npv(); ++k) {
      EXPECT_EQ(r.IPV(2, k), rows.IPV(2, k)) << nth << " " << k;
      expect_close(r.PV(k), rows.PV(k), 1e-12, "PV(" + std::to_string(k) + ")");
    }
    for (i8 i = 1; i <= rows.VPV.size(); ++i)
      expect_close(r.VPV(i), rows.VPV(i), 1e-12, "VPV(" + std::to_string(i) + ")");
  }
  EXPECT_GE(row_form, 2) << "refusals inside the panel form";
}

// The step of a pass hands W7KPRA the equations its absorption left, the
// fit's prediction rows, PV (argument 55), VPV (56, AIOPT(24) long) and
// AIOPT(20) values.
TEST(W7KPRA, TheStepOfAPass) {
  SmallModel m;
  Absorbed ab(m.q, m.order);
  Design d{.neq = 11};
  d.add(1, {0.0, 1.0, 0.0, 0.0, 1.5, 0.0, 0.0, 0.0, 0.0, 0.5, 0.5});
  d.add(1, {0.0, 0.0, 1.0, 0.0, 1.5, 0.0, 1.0, 0.0, 0.0, 0.5, 0.5});
  W7KITR_FIT_RECORDS rec;
  rec.link();
  W7KITR_ARGS& a = rec.args;
  a.NEQ = 11;
  a.NEQD = 5;
  a.XSMD = ab.xsmd;
  a.equation_list = ab.order;
  a.STRUC = fmatrix<i8>(std::vector<i8>(6, 0), 6, 1);
  rec.absorption.factor = ab.factor;
  rec.absorption.factor_start = ab.fstart;
  rec.absorption.pivots = ab.piv;
  a.prediction_work = fvector<wp>(std::vector<wp>{-1.23e23, 0.0});
  a.prediction_values = fvector<wp>(std::vector<wp>(3, 0.0));
  W7KITR_PASS p{.a = a, .opt = W7KITR_AIOPT(), .NOPT = 80};
  p.opt.fill(0);
  p.opt[20 - 1] = 2;
  p.opt[24 - 1] = 3;
  p.factor = &rec.absorption.factor;
  {
    ERROR_HANDLER eh;
    W7KPRA(eh, p);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message,
              "the absorption of the prediction rows (W7KPRA) is not connected to the iteration in this build");
  }
  W7KPRA_ROWS rows;
  rows.list = design_list(d, 4, rows.used);
  rows.IPV = fmatrix<i8>(std::vector<i8>{0, 1, 0, 1}, 2, 2);
  a.prediction_rows = &rows;
  ERROR_HANDLER eh;
  W7KPRA(eh, p);
  ASSERT_FALSE(eh.terminate);
  const Reference ref = reference(m.q.C, 11, singular_equations(ab), d.K);
  for (i8 k = 1; k <= 2; ++k) expect_close(a.prediction_work(k), ref.pv[static_cast<std::size_t>(k - 1)], 1e-11, "PV");
  expect_close(a.prediction_values(1), ref.v(1, 1), 1e-11, "VPV(1,1)");
  expect_close(a.prediction_values(2), ref.v(2, 1), 1e-11, "VPV(2,1)");
  expect_close(a.prediction_values(3), ref.v(2, 2), 1e-11, "VPV(2,2)");
}

}  // namespace
}  // namespace miv
