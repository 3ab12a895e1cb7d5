/*
 * Builds a small mixed model with known covariance matrices, passes it to W7KKAD and compares the
 * result with the same quantities computed from dense matrices. The constructor of `Model`
 * prepares the inputs, `run` makes the call and keeps its outputs, and `check` forms V, its
 * inverse and V^-1 X to verify the absorbed block and the DOTD columns. `check` needs a finished
 * `run`, since it reads `packed` and `DOTD` from the model. Model parameters are numbered 1 to 11
 * while DOTD columns follow positions in the parameter list, so `check` is given the map between
 * the two.
 */
#include "engine/structure_derivatives/ddf_derivative_matrices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../../support/working_store.hpp"
#include "../../support/dense_reference.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

using testref::Mat;
using testref::kron;
const auto eye = testref::identity;
using testref::mul;
const auto tr = testref::transpose;

// Returns a + f b; `a` is taken by value, so the caller's matrix stays as it was. Both need the
// same shape, because the loop runs over the elements of `a` and reads `b` at the same index.
Mat add(Mat a, const Mat& b, wp f = 1.0) {
  for (std::size_t k = 0; k < a.v.size(); ++k) a.v[k] += f * b.v[k];
  return a;
}
Mat inv(const Mat& a) { return testref::inverse(a); }
// Symmetric 2 x 2 with a 1 at (i, j) and (j, i).
Mat unit2(i8 i, i8 j) {
  // For i = j both assignments hit one cell, so a diagonal parameter gets a single 1 and not 2, as
  // its derivative requires.
  Mat m(2, 2);
  m(i, j) = m(j, i) = 1.0;
  return m;
}
Mat sym2(wp a, wp b, wp c) {
  Mat m(2, 2);
  m(1, 1) = a;
  m(2, 1) = m(1, 2) = b;
  m(2, 2) = c;
  return m;
}

// Variants of the generated model.
struct Options {
  i8 nfixed = 3;
  bool terms = true;
  wp gA = 0.7;          // scaled identity of term A (value used for the equations)
  wp gA_passed = 0.7;   // its value as W7KKAD sees it
  wp ga = 1.6;          // scale of section a (identity)
  wp gb = 0.8;          // scale of section b (US(2) x I(3))
  // Every parameter starts with code 1; a pair such as (2, 4) then gives parameter 2 the code 4.
  std::vector<std::pair<i8, i8>> codes;  // constraint-code overrides (parameter, code)
  // At 1 or more `check` expects the weighted pair sums in column 0 of DOTD; at 0 it expects that
  // column to be all zero.
  i8 aiopt44 = 1;
  // A position in the parameter list, not a parameter number: the default 10 is where parameter 11
  // sits.
  i8 scale_position = 10;
};

// Equations: 1 response, fixed effects, term A (scaled identity, nA levels),
// term B (US(2) x I(3)); sections a (6 values, identity) and b (6 values,
// US(2) x I(3)).  Parameters: 1 gA, 2-4 term B's US, 5 ga, 6 gb, 7-9
// section b's US, 10 unused, 11 the scale parameter.
struct Model {
  static constexpr i8 Nd = 12, nA = 4, NG = 11;
  Options o;
  // With the default options NEQD = 4, NEQ = 14 and r = 26; n counts the list positions, and so
  // the columns of DOTD after column 0.
  i8 NEQD, NEQ, r, n = 10;
  Mat W, y, R, G, Z;
  std::vector<wp> a;
  fmatrix<i8> equations;
  SPARSE_MTX_LLIST factor;
  fvector<i8> pointers;
  fmatrix<wp> DOTD;
  fvector<i8> sizes, status, vcodes, ccodes;
  fvector<wp> gammas, weights;
  fmatrix<i8> precords{std::vector<i8>(z(6 * NG), 0), 6, NG};
  fmatrix<i8> srecords{std::vector<i8>(z(6 * 6), 0), 6, 6};
  fmatrix<i8> STRUC{std::vector<i8>(z(15 * 6), 0), 15, 6};
  // One column per section: its number of values, the parameter that scales it and its first
  // column in STRUC. Section b is therefore 6 values, parameter 6, structures from column 5 on.
  fmatrix<i8> NRSECT{std::vector<i8>{6, 5, 3, 6, 6, 5}, 3, 2};
  fmatrix<i8> plist{std::vector<i8>(z(2 * NG), 0), 2, NG};
  AINV_MTXS structures, known;
  fvector<LINKED_ROW_NODE> nodes;
  // aiopt43 starts at a value that the first test would reject (it expects 1), so a call that
  // leaves it alone is noticed.
  i8 capacity = 0, aiopt43 = -5;
  Mat UG = sym2(1.3, 0.4, 0.9), UR = sym2(1.1, -0.3, 0.6);

  explicit Model(Options opt) : o(std::move(opt)) {
    NEQD = 1 + o.nfixed;
    const i8 nz = o.terms ? nA + 6 : 0;
    NEQ = NEQD + nz;
    r = NEQ + Nd;
    std::mt19937_64 gen(20240);
    std::normal_distribution<wp> N01;
    std::uniform_real_distribution<wp> U01;
    W = Mat(Nd, o.nfixed + nz);
    y = Mat(Nd, 1);
    for (i8 i = 1; i <= Nd; ++i) {
      y(i, 1) = N01(gen);
      // The fixed-effect columns are filled throughout. In the columns of the terms roughly 45
      // percent of the cells are zero, which gives the sparse equations a pattern.
      for (i8 j = 1; j <= W.c; ++j) W(i, j) = j <= o.nfixed || U01(gen) < 0.55 ? N01(gen) : 0.0;
    }
    R = Mat(Nd, Nd);
    for (i8 i = 1; i <= 6; ++i) R(i, i) = o.ga;
    const Mat Rb = kron(UR, eye(3));
    for (i8 i = 1; i <= 6; ++i)
      for (i8 j = 1; j <= 6; ++j) R(6 + i, 6 + j) = o.gb * Rb(i, j);
    G = Mat(nz, nz);
    Z = Mat(Nd, nz);
    if (o.terms) {
      // G uses gA even where gA_passed is 0, so the equations stay invertible while W7KKAD is told
      // that the term has no variance.
      for (i8 i = 1; i <= nA; ++i) G(i, i) = o.gA;
      const Mat Gb = kron(UG, eye(3));
      for (i8 i = 1; i <= 6; ++i)
        for (i8 j = 1; j <= 6; ++j) G(nA + i, nA + j) = Gb(i, j);
      for (i8 i = 1; i <= Nd; ++i)
        for (i8 j = 1; j <= nz; ++j) Z(i, j) = W(i, o.nfixed + j);
    }
    // [y W]' R^-1 [y W] with the data-value rows below.
    Mat yW(Nd, 1 + W.c);
    for (i8 i = 1; i <= Nd; ++i) {
      yW(i, 1) = y(i, 1);
      for (i8 j = 1; j <= W.c; ++j) yW(i, j + 1) = W(i, j);
    }
    const Mat Ri = inv(R);
    const Mat RyW = mul(Ri, yW);
    const Mat M0 = mul(tr(yW), RyW);
    Mat full(r, r);
    for (i8 i = 1; i <= NEQ; ++i)
      for (i8 j = 1; j <= NEQ; ++j) full(i, j) = M0(i, j);
    for (i8 p = 1; p <= Nd; ++p) {
      // The last Nd rows border the equations with R^-1 [y W] and R^-1, so that absorbing the
      // sparse equations changes the data-value rows along with the dense block.
      for (i8 j = 1; j <= NEQ; ++j) full(NEQ + p, j) = full(j, NEQ + p) = RyW(p, j);
      for (i8 q = 1; q <= Nd; ++q) full(NEQ + p, NEQ + q) = Ri(p, q);
    }
    // Lower triangle, row by row: with r = 26 this is 26 * 27 / 2 = 351 numbers.
    for (i8 i = 1; i <= r; ++i)
      for (i8 j = 1; j <= i; ++j) a.push_back(full(i, j));

    // Elimination order: the sparse equations shuffled.
    std::vector<i8> order(z(NEQ));
    for (i8 k = 1; k <= NEQ; ++k) order[z(k - 1)] = k;
    // Only positions after NEQD are shuffled. The response and the fixed effects must keep the
    // leading positions, because the elimination below stops there.
    std::shuffle(order.begin() + NEQD, order.end(), gen);
    std::vector<i8> eq(z(2 * NEQ), 0);
    // The two rows of this table have different indexes: row 1 gives the term of equation e, while
    // row 2, filled next, gives the equation at elimination position k.
    for (i8 e = 1; e <= NEQ; ++e) eq[z(2 * (e - 1))] = e <= NEQD ? (e == 1 ? 0 : 1) : (e <= NEQD + nA ? 2 : 3);
    for (i8 k = 1; k <= NEQ; ++k) eq[z(2 * (k - 1) + 1)] = order[z(k - 1)];
    equations = fmatrix<i8>(eq, 2, NEQ);

    // The factor of M = M0 + G^-1, eliminated from the last position.
    Mat M(NEQ, NEQ);
    // Without terms Gi stays empty; it is then never indexed, since NEQ = NEQD leaves no i above
    // NEQD.
    const Mat Gi = o.terms ? inv(G) : Mat();
    for (i8 i = 1; i <= NEQ; ++i)
      for (i8 j = 1; j <= NEQ; ++j)
        M(i, j) = M0(i, j) + (i > NEQD && j > NEQD ? Gi(i - NEQD, j - NEQD) : 0.0);
    Mat Mp(NEQ, NEQ);
    for (i8 k = 1; k <= NEQ; ++k)
      for (i8 l = 1; l <= NEQ; ++l) Mp(k, l) = M(order[z(k - 1)], order[z(l - 1)]);
    std::vector<i8> cols, ptr(z(NEQ - NEQD + 1), 0);
    std::vector<wp> vals;
    for (i8 q = NEQD + 1; q <= NEQ; ++q) {  // cells of lower positions first
      (void)q;
    }
    std::vector<std::vector<std::pair<i8, wp>>> rows(z(NEQ + 1));
    // Each row is saved when its turn comes, after the updates from higher positions and before
    // its own pivot is used. The row holds the pivot first, then the nonzero cells in falling
    // column order, not divided by the pivot.
    for (i8 q = NEQ; q > NEQD; --q) {
      const wp d = Mp(q, q);
      rows[z(q)].emplace_back(q, d);
      for (i8 t = q - 1; t >= 1; --t)
        if (Mp(q, t) != 0.0) rows[z(q)].emplace_back(t, Mp(q, t));
      for (i8 t = 1; t < q; ++t)
        for (i8 l = 1; l < q; ++l) Mp(t, l) -= Mp(t, q) * Mp(q, l) / d;
    }
    // Rows are eliminated from the last position but stored from the first. ptr[0] stays 0 and
    // ptr[q - NEQD] is the end of row q, so row q occupies the cells after the end of row q - 1.
    for (i8 q = NEQD + 1; q <= NEQ; ++q) {
      for (const auto& [c, x] : rows[z(q)]) {
        cols.push_back(c);
        vals.push_back(x);
      }
      ptr[z(q - NEQD)] = static_cast<i8>(vals.size());
    }
    std::vector<i8> ix;
    for (i8 c : cols) {
      ix.push_back(c);
      ix.push_back(0);
    }
    factor.STORAGE_KIND = sm_compressed_reverse;
    factor.IX = fmatrix<i8>(ix, 2, static_cast<i8>(cols.size()));
    factor.X = fvector<wp>(vals);
    factor.LX = factor.SIZE = static_cast<i8>(vals.size());
    pointers = fvector<i8>(ptr, NEQD);

    // Terms, parameters and structures.
    if (o.terms) {
      sizes = fvector<i8>({o.nfixed, nA, 6});
      status = fvector<i8>({0, 0, 0});
      vcodes = fvector<i8>({0, 1, 20001});
    } else {
      sizes = fvector<i8>({o.nfixed});
      status = fvector<i8>({0});
      vcodes = fvector<i8>({0});
    }
    // The order must match the parameter numbers used by `dV`, NRSECT and STRUC: 1 for term A, 2-4
    // for UG, 5 and 6 for the section scales, 7-9 for UR.
    gammas = fvector<wp>({o.gA_passed, UG(1, 1), UG(2, 1), UG(2, 2), o.ga, o.gb, UR(1, 1), UR(2, 1), UR(2, 2),
                          0.0, 1.0});
    ccodes = fvector<i8>(std::vector<i8>(z(NG), 1));
    for (const auto& [g, c] : o.codes) ccodes(g) = c;
    // Row 1 leads from parameter to position and row 2 back again. Parameter 10 has no position,
    // so parameter 11 moves up to position 10 and the two rows differ from there on.
    for (i8 g = 1; g <= 9; ++g) plist(1, g) = plist(2, g) = g;
    plist(1, 11) = 10;
    plist(2, 10) = 11;
    const i8 orders[6] = {2, 3, 2, 3, 2, 3};
    for (i8 s = 1; s <= 6; ++s) {
      STRUC(1, s) = orders[s - 1];
      STRUC(15, s) = 1;
    }
    // Words 2, 3 and 4 are the number of parameters, the structure code and the first parameter:
    // term B owns parameters 2-4, section b owns 7-9.
    STRUC(2, 1) = 3, STRUC(3, 1) = 9, STRUC(4, 1) = 2;
    STRUC(2, 5) = 3, STRUC(3, 5) = 9, STRUC(4, 5) = 7;
    // As the structures describe themselves: words 1-3 the matrix (of a
    // parameter: the matrix's derivative), words 4-6 its inverse form, which
    // the derivative matrices must not read.
    const Mat UGi = inv(UG), URi = inv(UR);
    srecords(1, 1) = 9, srecords(3, 1) = block({UG(1, 1), UG(2, 1), UG(2, 2)});
    srecords(1, 5) = 9, srecords(3, 5) = block({UR(1, 1), UR(2, 1), UR(2, 2)});
    srecords(4, 1) = 9, srecords(6, 1) = block({UGi(1, 1), UGi(2, 1), UGi(2, 2)});
    srecords(4, 5) = 9, srecords(6, 5) = block({URi(1, 1), URi(2, 1), URi(2, 2)});
    for (i8 p = 1; p <= 3; ++p) {
      // Word 3 stays 0, so these derivatives come without stored values; p counts the elements
      // (1,1), (2,1), (2,2) of the 2 x 2 matrix.
      precords(1, 1 + p) = precords(1, 6 + p) = 1000 + p;
      precords(4, 1 + p) = 9, precords(6, 1 + p) = srecords(6, 1);
      precords(4, 6 + p) = 9, precords(6, 6 + p) = srecords(6, 5);
    }
    std::vector<wp> w;
    // The weights differ for all 55 pairs, for example 0.33 for (1,1), 0.43 for (2,1) and 0.36 for
    // (2,2), so a pair looked up at the wrong place changes column 0.
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= i; ++j) w.push_back(0.3 + 0.1 * static_cast<wp>(i) - 0.07 * static_cast<wp>(j));
    weights = fvector<wp>(w);
  }

  i8 block(const std::vector<wp>& values) {
    ERROR_HANDLER eh;
    return testref::store_block(eh, structures, values);
  }

  fvector<wp> packed;
  void run(ERROR_HANDLER& eh, wp sigma2) {
    // W7KKAD absorbs in place, so it works on a copy and `a` keeps the matrix as built.
    packed = fvector<wp>(a);
    W7KKAD(eh, {.a = packed, .factor = factor, .pointers = pointers, .DOTD = DOTD, .r = r, .NEQ = NEQ,
                .NEQD = NEQD, .NDOTD = NEQD * (NEQD + 1) / 2, .NFACT = sizes.size(), .term_sizes = sizes,
                .equations = equations, .status = status, .active_status = 0, .variance_codes = vcodes,
                .GAMMAS = gammas, .constraint_codes = ccodes, .parameter_records = precords, .NSPAT = 2,
                .NRSECT = NRSECT, .NSECT = 2, .STRUC = STRUC, .structure_records = srecords,
                .pair_weights = weights, .n = n, .AIOPT43 = aiopt43, .AIOPT44 = o.aiopt44,
                .parameter_list = plist, .scale_position = o.scale_position, .sigma2 = sigma2,
                .structures = structures, .known = known, .nodes = nodes, .capacity = capacity});
  }

  // dV/dtheta of parameter g (1 ... 9), and V / sigma2 for the scale.
  Mat dV(i8 g, const Mat& V, wp sigma2) const {
    // D starts at zero and no branch matches g = 0, so a position without a parameter contributes
    // nothing to any sum in `check`.
    Mat D(Nd, Nd);
    if (g == 10) return add(D, V, 1.0 / sigma2);
    if (g == 1 || (g >= 2 && g <= 4)) {
      if (!o.terms) return D;
      Mat dG(G.r, G.c);
      if (g == 1) {
        for (i8 i = 1; i <= nA; ++i) dG(i, i) = 1.0;
      } else {
        // Maps g = 2, 3, 4 to the elements (1,1), (2,1), (2,2) of UG; the same scheme serves g =
        // 7, 8, 9 below.
        const i8 i = g == 2 ? 1 : 2, j = g == 3 ? 1 : (g == 2 ? 1 : 2);
        const Mat E = kron(unit2(i, j), eye(3));
        for (i8 p = 1; p <= 6; ++p)
          for (i8 q = 1; q <= 6; ++q) dG(nA + p, nA + q) = E(p, q);
      }
      return mul(mul(Z, dG), tr(Z));
    }
    if (g == 5)
      for (i8 i = 1; i <= 6; ++i) D(i, i) = 1.0;
    if (g == 6) {
      const Mat E = kron(UR, eye(3));
      for (i8 p = 1; p <= 6; ++p)
        for (i8 q = 1; q <= 6; ++q) D(6 + p, 6 + q) = E(p, q);
    }
    if (g >= 7) {
      const i8 i = g == 7 ? 1 : 2, j = g == 8 ? 1 : (g == 7 ? 1 : 2);
      const Mat E = kron(unit2(i, j), eye(3));
      // Section b is gb (UR x I), so a derivative by an element of UR keeps the factor gb, while
      // the derivative by gb above leaves it out.
      for (i8 p = 1; p <= 6; ++p)
        for (i8 q = 1; q <= 6; ++q) D(6 + p, 6 + q) = o.gb * E(p, q);
    }
    return D;
  }
};

// Largest |packed(r, c) - E(r - 1, c - 1)| over 2 <= c <= r <= NEQD, relative
// to the largest |E|.
wp relative_error(const wp* packed, const Mat& E, i8 NEQD) {
  wp d = 0.0, m = 0.0;
  for (i8 r = 2; r <= NEQD; ++r)
    for (i8 c = 2; c <= r; ++c) {
      // The packed triangle includes the response as row 1, which E lacks: r = 3, c = 2 reads
      // packed[4] and compares it with E(2, 1).
      d = std::max(d, std::abs(packed[z(r * (r - 1) / 2 + c - 1)] - E(r - 1, c - 1)));
      m = std::max(m, std::abs(E(r - 1, c - 1)));
    }
  // With an expected matrix of zeros the absolute difference is returned, which avoids dividing by
  // zero.
  return m == 0.0 ? d : d / m;
}

bool all_zero(const wp* p, i8 count) {
  return std::all_of(p, p + count, [](wp v) { return v == 0.0; });
}

// Checks DOTD against the dense computation.  Column c belongs to parameter
// param[c - 1] (its dV), 10 standing for the scale (V / sigma2) and 0 for
// none; `entries` are the columns with a table entry, `formed` those whose
// column is set.
void check(Model& m, const std::vector<i8>& param, const std::vector<i8>& entries, const std::vector<i8>& formed,
           wp sigma2) {
  const Mat V = add(mul(mul(m.Z, m.G), tr(m.Z)), m.R);
  const Mat Vi = inv(V);
  Mat X(Model::Nd, m.o.nfixed);
  for (i8 i = 1; i <= Model::Nd; ++i)
    for (i8 j = 1; j <= m.o.nfixed; ++j) X(i, j) = m.W(i, j);
  const Mat P = mul(Vi, X);
  const auto dv = [&](i8 c) { return m.dV(param[z(c - 1)], V, sigma2); };
  EXPECT_LT(relative_error(m.packed.data(), mul(tr(X), P), m.NEQD), 1e-10) << "absorbed dense block";
  for (i8 c = 1; c <= m.n; ++c) {
    SCOPED_TRACE(c);
    const wp* col = m.DOTD.column(c);
    if (std::find(formed.begin(), formed.end(), c) == formed.end()) {
      EXPECT_TRUE(all_zero(col, m.DOTD.rows()));
      continue;
    }
    // The expected column is P' dV P with P = V^-1 X.
    EXPECT_LT(relative_error(col, mul(mul(tr(P), dv(c)), P), m.NEQD), 1e-10);
  }
  Mat D0(m.o.nfixed, m.o.nfixed);
  for (i8 i : entries)
    for (i8 j : entries) {
      // The sum runs over ordered pairs, so an off-diagonal pair enters twice with one weight and
      // D0 is symmetric. The weights exist only for hi >= lo.
      const i8 hi = std::max(i, j), lo = std::min(i, j);
      const wp w = m.weights(hi * (hi - 1) / 2 + lo);
      D0 = add(D0, mul(mul(mul(mul(tr(P), dv(i)), Vi), dv(j)), P), w);
    }
  if (m.o.aiopt44 >= 1) {
    EXPECT_LT(relative_error(m.DOTD.column(0), D0, m.NEQD), 1e-10) << "column 0";
  } else {
    EXPECT_TRUE(all_zero(m.DOTD.column(0), m.DOTD.rows()));
  }
}

const std::vector<i8> kParams = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(W7KKAD, DenseCheckOnAGeneratedModel) {
  Model m({});
  ERROR_HANDLER eh;
  m.run(eh, 1.7);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(m.DOTD.rows(), m.NEQD * (m.NEQD + 1) / 2);
  EXPECT_EQ(m.DOTD.clbound(), 0);
  EXPECT_EQ(m.DOTD.cubound(), m.n);
  EXPECT_EQ(m.aiopt43, 1);
  // Position 10, the scale, takes part in column 0 but has no column of its own, hence it is an
  // entry that is not formed.
  check(m, kParams, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1.7);
}

TEST(W7KKAD, EdgeCases) {
  struct Case {
    const char* what;
    Options o;
    std::vector<i8> entries, formed;
    std::vector<i8> param = kParams;
  };
  const std::vector<i8> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Codes 4, 6, 7 and 11 remove a parameter from a structure with several of them, so parameters
  // 2, 4, 8 and 9 vanish in the third case, whereas parameter 1, alone in its term, keeps its
  // column under code 4.
  const std::vector<Case> cases = {
      {"no sparse equations", {.terms = false}, {5, 6, 7, 8, 9, 10}, {5, 6, 7, 8, 9}},
      {"a single-parameter term at 0", {.gA_passed = 0.0}, {2, 3, 4, 5, 6, 7, 8, 9, 10}, {2, 3, 4, 5, 6, 7, 8, 9}},
      {"constraint codes 4 and 6 in a term and a section",
       {.codes = {{2, 4}, {4, 6}, {8, 7}, {9, 11}}},
       {1, 3, 5, 6, 7, 10},
       {1, 3, 5, 6, 7}},
      {"a fixed single-parameter term is still handled", {.codes = {{1, 4}}}, all, nine},
      {"no column 0", {.aiopt44 = 0}, all, nine},
      {"a term starting at equation 3", {.nfixed = 2}, all, nine},
      // The scale parameter is then the section's own: no residual entry.
      {"a section with gamma 1", {.ga = 1.0, .scale_position = 5}, nine, {1, 2, 3, 4, 6, 7, 8, 9}},
      // The residual entry at a position below a term's: both orders of the
      // pair add the term's column over sigma2.
      {"a residual entry before the terms",
       {.codes = {{2, 4}}, .scale_position = 2},
       all,
       {1, 3, 4, 5, 6, 7, 8, 9},
       {1, 10, 3, 4, 5, 6, 7, 8, 9, 0}},
      // Columns one less: parameter 1 has none, the scale parameter (11, at
      // position 10) is the ninth column, no residual entry.
      {"the scale parameter is parameter 1",
       {.scale_position = 1},
       {1, 2, 3, 4, 5, 6, 7, 8},
       {1, 2, 3, 4, 5, 6, 7, 8},
       {2, 3, 4, 5, 6, 7, 8, 9, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m(c.o);
    ERROR_HANDLER eh;
    m.run(eh, 0.9);
    ASSERT_FALSE(eh.terminate);
    check(m, c.param, c.entries, c.formed, 0.9);
  }
}

TEST(W7KKAD, Failures) {
  {
    SCOPED_TRACE("DOTD cannot be allocated");
    Model m({});
    ERROR_HANDLER eh;
    inject_allocation_failure(3);  // the first two grow the routine-name stack
    m.run(eh, 1.0);
    // The injection is cleared before the first assertion, because a failing ASSERT leaves the
    // test at once and would carry the setting into later tests.
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    const i8 ndotd = m.NEQD * (m.NEQD + 1) / 2;
    // The default model has ndotd = 10 and n = 10, so the reported size is max(100, 14) = 100.
    EXPECT_EQ(eh.message(1).iv, std::max(ndotd * m.n, m.NEQ));
    EXPECT_EQ(eh.message(1).routine, "W7KKAD");
  }
  {
    SCOPED_TRACE("a structure row that W7KVRW cannot form");
    Model m({});
    m.precords(1, 3) = 1;  // an undefined form for parameter 3, with values
    m.precords(3, 3) = m.srecords(3, 1);
    ERROR_HANDLER eh;
    m.run(eh, 1.0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "undefined structure");
    EXPECT_TRUE(all_zero(m.DOTD.column(0), m.DOTD.rows())) << "nothing after the failure";
  }
}

}  // namespace
}  // namespace miv
