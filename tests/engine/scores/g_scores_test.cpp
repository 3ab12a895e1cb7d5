/*
 * Checks the variance-parameter scores of W7KSCG against a dense calculation that shares none of
 * its tables. Model draws one data set and builds G, V and the REML likelihood as full matrices;
 * Fixture lays the same model out as structure tables, records and a partly sparse inverse, and
 * its run() hands them to W7KSCG. Small replaces both where a test is about choosing terms or
 * reporting errors and needs no real inverse. The last tests call the single steps behind the
 * scores directly, with inputs small enough to work out by hand.
 */
#include "engine/scores/g_scores.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../../support/working_store.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

using testref::Mat;
using testref::ar1;
using testref::pack;
using testref::trace;
using testref::kron;
const auto eye = testref::identity;
using testref::mul;
using testref::transpose;

// Converts without shifting the base, so a caller that goes from a 1-based gamma number to a
// vector index subtracts 1 itself.
inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// The arguments come in packed lower order, (1,1), (2,1), (2,2), which is also the order of the
// three gammas of a US(2) structure.
Mat us(wp a, wp b, wp c) {
  Mat m(2, 2);
  m(1, 1) = a, m(2, 1) = m(1, 2) = b, m(2, 2) = c;
  return m;
}
Mat diag(const std::vector<wp>& d) {
  Mat m(static_cast<i8>(d.size()), static_cast<i8>(d.size()));
  for (std::size_t i = 0; i < d.size(); ++i) m(static_cast<i8>(i + 1), static_cast<i8>(i + 1)) = d[i];
  return m;
}
// This is the derivative of a symmetric matrix by its element (i, j): off the diagonal both
// mirrored cells are 1, and for i = j the two assignments hit the same cell.
Mat unit(i8 n, i8 i, i8 j) {
  Mat m(n, n);
  m(i, j) = m(j, i) = 1.0;
  return m;
}
Mat operator*(const Mat& a, wp f) {
  Mat m = a;
  for (wp& v : m.v) v *= f;
  return m;
}
// Both operands must have the same shape, because the loop runs over the size of a and indexes b
// without a check.
Mat operator+(const Mat& a, const Mat& b) {
  Mat m = a;
  for (std::size_t k = 0; k < m.v.size(); ++k) m.v[k] += b.v[k];
  return m;
}
Mat operator-(const Mat& a, const Mat& b) { return a + b * -1.0; }

// Block-diagonal placement of b at (o + 1, o + 1).
void place(Mat& G, const Mat& b, i8 o) {
  // Cells are overwritten, not added to, so blocks placed in one G must not overlap. The offsets
  // 0, 4, 10, 13, 19 and 25 used below are the running sums of the term sizes.
  for (i8 i = 1; i <= b.r; ++i)
    for (i8 j = 1; j <= b.c; ++j) G(o + i, o + j) = b(i, j);
}

// A relationship matrix A of order 5 (positive definite) and its inverse.
Mat relationship() {
  Mat A = eye(5);
  A(1, 3) = A(3, 1) = 0.5;
  A(2, 4) = A(4, 2) = 0.5;
  A(3, 5) = A(5, 3) = 0.25;
  A(1, 5) = A(5, 1) = 0.125;
  return A;
}

// The model: fixed intercept and covariate; random terms
//  1 scaled identity (4 levels)          gamma 1
//  2 ID(3) x US(2)                       2-4
//  3 DIAG(3)                             5-7
//  4 AR1(3) x ID(2)                      8
//  5 US(2) x AR1(3), a general product   9-11, 12
//  6 gamma A with A of order 5 (sparse)  13
struct Model {
  static constexpr i8 N = 60, NG = 13, nfix = 2;
  // Gamma g is theta[g - 1]. The order must match the table above, since G(), the STRUC columns
  // and the log-determinant derivatives all pick their parameters by fixed index.
  std::vector<wp> theta = {0.8, 1.2, 0.3, 0.7, 0.5, 1.5, 0.9, 0.4, 0.9, -0.2, 0.6, -0.35, 1.3};
  std::vector<i8> sizes = {4, 6, 3, 6, 6, 5};
  i8 nz = 30;
  // The 30 columns of Z equal nz and the sum of sizes; changing a term means changing all three
  // together with the offsets in G().
  Mat X{N, nfix}, Z{N, 30}, y{N, 1};

  Model() {
    // The fixed seed repeats the data from run to run. The standard leaves the algorithms of the
    // distributions to the library, so the draws may differ between platforms; no expected value
    // may be written down as a number.
    std::mt19937_64 gen(99);
    std::normal_distribution<wp> n01;
    std::uniform_int_distribution<int> pick(0, 1000);
    for (i8 i = 1; i <= N; ++i) {
      X(i, 1) = 1.0;
      X(i, 2) = n01(gen);
      y(i, 1) = n01(gen);
      i8 o = 0;
      for (i8 s : sizes) {  // one level of every term per record, and a second of term 5
        Z(i, o + 1 + pick(gen) % s) += 1.0;
        o += s;
      }
      // Columns 20 to 25 are the six levels of term 5, whose offset is 19. If the same level is
      // drawn twice the cell becomes 1.5.
      Z(i, 20 + 1 + pick(gen) % 6) += 0.5;
    }
  }
  // G at the parameters t; with d >= 1 its derivative for parameter d.
  Mat G(const std::vector<wp>& t, i8 d = 0) const {
    // Returns the block itself for d = 0, its derivative when d is its own parameter g, and a zero
    // block of the same shape otherwise. The terms with several parameters write out the same
    // three-way choice by hand.
    const auto sel = [&](i8 g, const Mat& m, const Mat& dm) { return d == 0 ? m : (d == g ? dm : Mat(m.r, m.c)); };
    Mat G(nz, nz);
    place(G, d == 0 ? eye(4) * t[0] : (d == 1 ? eye(4) : Mat(4, 4)), 0);
    const Mat U1 = us(t[1], t[2], t[3]);
    Mat b2 = kron(eye(3), U1);
    // Parameters 2, 3 and 4 map to the elements (1,1), (2,1) and (2,2) of the US matrix. For d =
    // 3, for example, unit(2, 2, 1) puts a 1 in both off-diagonal cells of each of the three
    // blocks.
    if (d >= 2 && d <= 4) b2 = kron(eye(3), unit(2, d == 2 ? 1 : 2, d == 4 ? 2 : 1));
    place(G, d == 0 || (d >= 2 && d <= 4) ? b2 : Mat(6, 6), 4);
    Mat D = diag({t[4], t[5], t[6]});
    if (d >= 5 && d <= 7) D = diag({d == 5 ? 1.0 : 0.0, d == 6 ? 1.0 : 0.0, d == 7 ? 1.0 : 0.0});
    place(G, d == 0 || (d >= 5 && d <= 7) ? D : Mat(3, 3), 10);
    place(G, sel(8, kron(ar1(3, t[7]), eye(2)), kron(ar1(3, t[7], true), eye(2))), 13);
    const Mat U2 = us(t[8], t[9], t[10]);
    Mat b5 = kron(U2, ar1(3, t[11]));
    if (d >= 9 && d <= 11) b5 = kron(unit(2, d == 9 ? 1 : 2, d == 11 ? 2 : 1), ar1(3, t[11]));
    if (d == 12) b5 = kron(U2, ar1(3, t[11], true));
    place(G, d == 0 || (d >= 9 && d <= 12) ? b5 : Mat(6, 6), 19);
    place(G, sel(13, relationship() * t[12], relationship()), 25);
    return G;
  }
  // The added identity is the residual variance, fixed at 1, so the gammas are variances on that
  // same scale.
  Mat V(const std::vector<wp>& t) const { return mul(mul(Z, G(t)), transpose(Z)) + eye(N); }
  // -2 x the REML log-likelihood less constants.
  wp minus2logl(const std::vector<wp>& t) const {
    const Mat Vi = testref::inverse(V(t));
    const Mat XVX = mul(mul(transpose(X), Vi), X);
    // P is V^-1 with the fixed effects projected out, so P X = 0 and y'P y is the residual
    // quadratic form.
    const Mat P = Vi - mul(mul(mul(Vi, X), testref::inverse(XVX)), mul(transpose(X), Vi));
    return log_det(V(t)) + log_det(XVX) + mul(mul(transpose(y), P), y)(1, 1);
  }
  static wp log_det(const Mat& a) {
    // The values are copied because the determinant is taken from a Dense rather than a Mat. It
    // gives the log of the absolute value, which is the plain log-determinant here as V and X'V^-1
    // X are positive definite.
    testref::Dense d(a.r);
    d.v = a.v;
    return testref::log_abs_det(d);
  }
};

// The structure tables, records, stores and the inverse coefficient matrix
// C^-1 + b b' of the model laid out as W7KSCG reads them.
struct Fixture {
  // NEQ is 1 + 2 fixed + 30 random equations, with equation 1 holding only zeros. The first NDENSE
  // = 3 equations, that one and the fixed effects, go to the dense store and the rest to sparse
  // rows.
  static constexpr i8 NS = 8, NFACT = 7, NDENSE = 3, NEQ = 33;
  // Only a reference is kept, so the Model has to outlive the Fixture.
  const Model& m;
  ERROR_HANDLER eh;
  fmatrix<i8> STRUC{std::vector<i8>(z(15 * NS), 0), 15, NS};
  fmatrix<i8> srec{std::vector<i8>(z(6 * NS), 0), 6, NS};
  fmatrix<i8> prec{std::vector<i8>(z(6 * Model::NG), 0), 6, Model::NG};
  fmatrix<i8> PMAP{std::vector<i8>(z(2 * Model::NG), 0), 2, Model::NG};
  AINV_MTXS structures, known;
  fvector<wp> gammas, logdet, eqn_terms, dense;
  fvector<i8> rlevel{std::vector<i8>{2, 4, 6, 3, 6, 6, 5}};
  // A value of 10000 or more is 10000 times the number of structures plus the first STRUC column:
  // 20004 means columns 4 and 5, the AR1(3) x ID(2) term. Values below that name a gamma directly,
  // and 0 marks the fixed term.
  fvector<i8> tyfact{std::vector<i8>{0, 1, 20001, 10003, 20004, 20006, 10008}};
  fvector<i8> groups{std::vector<i8>(7, 0)};
  fvector<i8> pointers;
  SPARSE_MTX_LLIST sparse;
  Mat Cplus{NEQ, NEQ};

  i8 block(const Mat& mtx) { return testref::store_block(eh, structures, pack(mtx)); }
  i8 values(const std::vector<wp>& v) { return testref::store_block(eh, structures, v); }
  void set(i8 s, i8 n, i8 code, i8 np, i8 g) {
    STRUC(1, s) = n, STRUC(2, s) = np, STRUC(3, s) = code, STRUC(4, s) = g, STRUC(15, s) = 1;
  }
  // The offset is counted from 0, so at = 0 fills rows 1 to 3 and at = 3 fills rows 4 to 6 of the
  // column.
  static void triple(fmatrix<i8>& r, i8 col, i8 at, std::array<i8, 3> t) {
    std::copy(t.begin(), t.end(), r.column(col) + at);
  }

  explicit Fixture(const Model& model, bool direct_ar1 = false) : m(model) {
    const std::vector<wp>& t = m.theta;
    gammas = fvector<wp>(t);
    // Each gamma maps to its own score position. The eight columns set next follow the order of
    // the terms, because TYFACT addresses the structures of a product as consecutive columns.
    for (i8 g = 1; g <= Model::NG; ++g) PMAP(1, g) = PMAP(2, g) = g;
    set(1, 3, 0, 0, 0);
    set(2, 2, 9, 3, 2);
    set(3, 3, 8, 3, 5);
    set(4, 3, 3, 1, 8);
    set(5, 2, 0, 0, 0);
    set(6, 2, 9, 3, 9);
    set(7, 3, 3, 1, 12);
    set(8, 5, -1, 1, 13);
    const Mat U1 = us(t[1], t[2], t[3]), U2 = us(t[8], t[9], t[10]);
    const Mat A1 = ar1(3, t[7]), A2 = ar1(3, t[11]);
    const Mat U1i = testref::inverse(U1), U2i = testref::inverse(U2), A1i = testref::inverse(A1),
              A2i = testref::inverse(A2);
    // Rows 4 to 6 of a structure record describe the inverse of the structure, not the structure
    // itself. The identity columns 1 and 5 keep zero records.
    triple(srec, 2, 3, {9, 0, block(U1i)});
    triple(srec, 3, 3, {8, 0, values({1 / t[4], 1 / t[5], 1 / t[6]})});
    triple(srec, 4, 3, {9, 0, block(A1i)});
    triple(srec, 6, 3, {9, 0, block(U2i)});
    triple(srec, 7, 3, {9, 0, block(A2i)});
    triple(srec, 8, 3, {0, 0, values({1 / t[12]})});
    // The elements of the US and DIAG matrices need no stored derivative: the record only carries
    // p, the element's place in the packed triangle or on the diagonal.
    for (i8 p = 1; p <= 3; ++p) {
      triple(prec, 1 + p, 0, {1000 + p, 0, 0});
      triple(prec, 4 + p, 0, {100 + p, 0, 0});
      triple(prec, 8 + p, 0, {1000 + p, 0, 0});
    }
    const Mat dA1 = ar1(3, t[7], true), dA2 = ar1(3, t[11], true);
    triple(prec, 8, 0, {9, 0, block(dA1)});
    // Rows 4 to 6 take the derivative already multiplied by the inverse on both sides, while rows
    // 1 to 3 take the plain one. The AR1 of term 4 gets the first form only on request, so that
    // both routes can be compared; gamma 12 always has it.
    if (direct_ar1) triple(prec, 8, 3, {9, 0, block(mul(mul(A1i, dA1), A1i))});
    triple(prec, 12, 3, {9, 0, block(mul(mul(A2i, dA2), A2i))});
    // Log-determinant derivatives of one block.
    std::vector<wp> L(z(Model::NG), 0.0);
    for (i8 p = 1; p <= 3; ++p) {
      const i8 i = p == 1 ? 1 : 2, j = p == 3 ? 2 : 1;
      // The derivative of log|U| by an element is tr(U^-1 dU). L[z(p)] belongs to gamma p + 1, so
      // p = 1 to 3 fills gammas 2 to 4, and the next line fills 9 to 11.
      L[z(p)] = trace(mul(U1i, unit(2, i, j)));
      L[z(7 + p)] = trace(mul(U2i, unit(2, i, j)));
      L[z(3 + p)] = 1 / t[z(3 + p)];
    }
    L[7] = trace(mul(A1i, dA1));
    L[11] = trace(mul(A2i, dA2));
    L[12] = 1 / t[12];
    // These are values for one block or one level, so the scoring must multiply by the replicates:
    // gamma 13 holds 1 / 1.3, not 5 / 1.3. Gamma 1 stays 0, as a scaled identity is scored from
    // its level count and gamma.
    logdet = fvector<wp>(L);
    // The known matrix: A^-1 as sparse rows (lower triangle, diagonal last).
    const Mat Ai = testref::inverse(relationship());
    known.M.resize(1);
    known.AINV_IDS.assign(1, AMTXS_NO_ENTRY);
    known.allocated = true;
    known.MUSED = 1;
    AINV_MTX& k = known.M[0];
    k.storage = storage_sparse;
    k.nrow = 5;
    std::vector<i8> starts, cols;
    std::vector<wp> vals;
    for (i8 i = 1; i <= 5; ++i) {
      // Each start is the number of cells before the row, counted from 0. Element (5,1) of the
      // inverse vanishes because 0.5 x 0.25 = 0.125, so the starts are 0, 1, 2, 4, 6 and the
      // columns 1, 2, 1, 3, 2, 4, 3, 5. The 1e-14 limit keeps round-off from being stored as a
      // cell there.
      starts.push_back(static_cast<i8>(cols.size()));
      for (i8 j = 1; j <= i; ++j)
        if (std::abs(Ai(i, j)) > 1e-14) {
          cols.push_back(j);
          vals.push_back(Ai(i, j));
        }
    }
    // One integer vector carries both parts: the five row starts first, then the column numbers.
    starts.insert(starts.end(), cols.begin(), cols.end());
    k.LAINV = fvector<i8>(starts);
    k.AINV = fvector<wp>(vals);

    // C^-1 + b b' over equations 2 ... NEQ (equation 1 left 0).
    Mat W(Model::N, NEQ - 1);
    for (i8 i = 1; i <= Model::N; ++i) {
      for (i8 j = 1; j <= Model::nfix; ++j) W(i, j) = m.X(i, j);
      for (i8 j = 1; j <= m.nz; ++j) W(i, Model::nfix + j) = m.Z(i, j);
    }
    // These are the mixed model equations with unit residual variance: W'W plus G^-1 on the random
    // part only.
    Mat C = mul(transpose(W), W);
    const Mat Gi = testref::inverse(m.G(t));
    for (i8 i = 1; i <= m.nz; ++i)
      for (i8 j = 1; j <= m.nz; ++j) C(Model::nfix + i, Model::nfix + j) += Gi(i, j);
    const Mat Ci = testref::inverse(C);
    const Mat b = mul(Ci, mul(transpose(W), m.y));
    // Everything moves by one place, since equation e is column e - 1 of W. Adding b b' lets one
    // matrix supply both the trace part and the quadratic part of a score.
    for (i8 i = 2; i <= NEQ; ++i)
      for (i8 j = 2; j <= NEQ; ++j) Cplus(i, j) = Ci(i - 1, j - 1) + b(i - 1, 1) * b(j - 1, 1);
    std::vector<wp> d;
    for (i8 i = 1; i <= NDENSE; ++i)
      for (i8 j = 1; j <= i; ++j) d.push_back(Cplus(i, j));
    dense = fvector<wp>(d);
    std::vector<i8> ptr = {0}, ix;
    std::vector<wp> x;
    for (i8 e = NDENSE + 1; e <= NEQ; ++e) {
      // Cells run from the diagonal down to column 1, so the columns of a row descend. Zeros are
      // skipped, which leaves out all of column 1.
      for (i8 c = e; c >= 1; --c) {
        if (Cplus(e, c) == 0.0) continue;
        ix.push_back(c);
        ix.push_back(0);
        x.push_back(Cplus(e, c));
      }
      // Each pointer is the position of the row's last cell. The leading 0 belongs to equation
      // NDENSE, so row e occupies the positions pointers(e - 1) + 1 to pointers(e).
      ptr.push_back(static_cast<i8>(x.size()));
    }
    pointers = fvector<i8>(ptr, NDENSE);
    sparse.STORAGE_KIND = sm_compressed;
    sparse.IX = fmatrix<i8>(ix, 2, static_cast<i8>(x.size()));
    sparse.X = fvector<wp>(x);
    sparse.LX = sparse.SIZE = static_cast<i8>(x.size());
    std::vector<wp> terms;
    // The diagonal holds C^-1(e,e) + b(e)^2, which is all a scaled identity needs: summed over its
    // equations it is the T of its score.
    for (i8 e = 1; e <= NEQ; ++e) terms.push_back(Cplus(e, e));
    eqn_terms = fvector<wp>(terms);
  }

  // Left empty on purpose of the tests that check its size after the call: W7KSCG allocates it
  // with NPAR elements.
  fvector<wp> scores;
  void run(ERROR_HANDLER& h, i8 npar = Model::NG, i8 current_group = 0) {
    const SCORE_STRUCTURES st{STRUC, srec, prec, structures, known};
    const INVERSE_BLOCKS inv{dense, NDENSE, sparse, pointers};
    W7KSCG(h, {.PARAMETER_MAP = PMAP, .SCORES = scores, .NFACT = rlevel.size(), .RLEVEL = rlevel,
               .TERM_GROUP = groups, .CURRENT_GROUP = current_group, .GAMMAS = gammas, .TYFACT = tyfact,
               .EQN_SCORE_TERMS = eqn_terms, .NEQ = NEQ, .structures = st, .inverse = inv,
               .LOGDET_DERIVATIVES = logdet, .NGAMMA = Model::NG, .NPAR = npar});
  }
};

TEST(W7KSCG, ScoresEqualTheDenseRemlGradient) {
  const Model m;
  // -1/2 [tr(P dV) - y'P dV P y] from the dense P.
  const Mat Vi = testref::inverse(m.V(m.theta));
  const Mat XVX = mul(mul(transpose(m.X), Vi), m.X);
  const Mat P = Vi - mul(mul(mul(Vi, m.X), testref::inverse(XVX)), mul(transpose(m.X), Vi));
  const Mat Py = mul(P, m.y);
  // Both layouts describe the same model, so the two routes have to reach the same scores.
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "AR1 x ID on the direct route" : "AR1 x ID transformed");
    Fixture f(m, direct);
    ERROR_HANDLER eh;
    f.run(eh);
    ASSERT_EQ(eh.n_messages, 0);
    ASSERT_EQ(f.scores.size(), Model::NG);
    for (i8 g = 1; g <= Model::NG; ++g) {
      SCOPED_TRACE(g);
      const Mat dV = mul(mul(m.Z, m.G(m.theta, g)), transpose(m.Z));
      // The dense P is the reference for the tight limit; the difference quotient below has
      // truncation and cancellation error and gets 1e-5 instead of 1e-8.
      const wp want = -0.5 * (trace(mul(P, dV)) - mul(mul(transpose(Py), dV), Py)(1, 1));
      EXPECT_NEAR(f.scores(g), want, 1e-8 * std::max(1.0, std::abs(want)));
      // Central differences of the REML log-likelihood.
      const wp h = 1e-5 * std::max(1.0, std::abs(m.theta[z(g - 1)]));
      std::vector<wp> up = m.theta, down = m.theta;
      up[z(g - 1)] += h;
      down[z(g - 1)] -= h;
      // The factor -0.5 turns -2 log L back into log L before the central difference over 2h is
      // taken.
      const wp fd = -0.5 * (m.minus2logl(up) - m.minus2logl(down)) / (2 * h);
      EXPECT_NEAR(f.scores(g), fd, 1e-5 * std::max(1.0, std::abs(fd)));
    }
  }
}

// The index starts at 0, unlike f.gammas: m_theta(f, 12) is gamma 13.
wp m_theta(const Fixture& f, i8 i) { return f.m.theta[z(i)]; }

// Tables for terms that never reach the inverse coefficient matrix.
struct Small {
  ERROR_HANDLER eh;
  fmatrix<i8> STRUC{std::vector<i8>(z(15 * 4), 0), 15, 4};
  fmatrix<i8> srec{std::vector<i8>(z(6 * 4), 0), 6, 4};
  fmatrix<i8> prec{std::vector<i8>(z(6 * 4), 0), 6, 4};
  fmatrix<i8> PMAP{std::vector<i8>{1, 1, 2, 2, 3, 3, 4, 4}, 2, 4};
  AINV_MTXS structures, known;
  // Gamma 3 is 0 to exercise the case where dividing by the gamma is impossible; the others are 2,
  // so every ordinary term of 10 levels scores alike.
  fvector<wp> gammas{std::vector<wp>{2.0, 2.0, 0.0, 2.0}};
  fvector<wp> logdet{std::vector<wp>(4, 0.0)};
  // Each of the 40 equations contributes 3, so T is three times the number of levels whichever
  // equations a term covers.
  fvector<wp> terms{std::vector<wp>(40, 3.0)};
  fvector<wp> dense{std::vector<wp>(1, 0.0)};
  fvector<i8> pointers{std::vector<i8>(40, 0), 1};
  SPARSE_MTX_LLIST sparse;
  fvector<wp> scores;
  void run(ERROR_HANDLER& h, const std::vector<i8>& rlevel, const std::vector<i8>& tyfact,
           const std::vector<i8>& groups, i8 npar = 4, i8 current = 1) {
    const fvector<i8> r(rlevel), t(tyfact), g(groups);
    const SCORE_STRUCTURES st{STRUC, srec, prec, structures, known};
    const INVERSE_BLOCKS inv{dense, 1, sparse, pointers};
    W7KSCG(h, {.PARAMETER_MAP = PMAP, .SCORES = scores, .NFACT = r.size(), .RLEVEL = r, .TERM_GROUP = g,
               .CURRENT_GROUP = current, .GAMMAS = gammas, .TYFACT = t, .EQN_SCORE_TERMS = terms, .NEQ = 40,
               .structures = st, .inverse = inv, .LOGDET_DERIVATIVES = logdet, .NGAMMA = 4, .NPAR = npar});
  }
};

TEST(W7KSCG, TermSelectionAndScaledIdentities) {
  // 10 equations with gamma 2 and T = 10 x 3 = 30 add -0.5 (10/2 - 30/4) = 1.25.
  struct Case {
    const char* what;
    std::vector<i8> rlevel, tyfact, groups;
    std::vector<wp> scores;
  };
  const std::vector<Case> cases = {
      {"gamma 2, T = 30", {10}, {1}, {0}, {1.25, 0, 0, 0}},
      {"gamma 0 adds nothing", {10}, {3}, {0}, {0, 0, 0, 0}},
      {"two continuation terms", {4, 3, 3}, {1, -1, -1}, {0, 0, 0}, {1.25, 0, 0, 0}},
      {"a term of another group adds nothing", {10, 10}, {1, 2}, {2, 1}, {0, 1.25, 0, 0}},
      {"group 0 belongs to every pass", {10}, {1}, {0}, {1.25, 0, 0, 0}},
      {"a fixed term adds nothing", {10, 10}, {0, 2}, {0, 0}, {0, 1.25, 0, 0}},
      // A single identity structure (STRUC column 1) whose scale parameter is 0.
      {"a single identity with a zero scale", {10, 10}, {10001, 2}, {0, 0}, {0, 1.25, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Small s;
    // Only the last case reads this column. It points the identity at gamma 3, which is 0, and the
    // term after it must still score 1.25.
    s.STRUC(1, 1) = 10, s.STRUC(4, 1) = 3;
    ERROR_HANDLER eh;
    s.run(eh, c.rlevel, c.tyfact, c.groups);
    ASSERT_EQ(eh.n_messages, 0);
    ASSERT_EQ(s.scores.size(), 4);
    for (i8 k = 1; k <= 4; ++k) {
      EXPECT_TRUE(std::isfinite(s.scores(k)));
      EXPECT_DOUBLE_EQ(s.scores(k), c.scores[z(k - 1)]) << k;
    }
  }
  {
    SCOPED_TRACE("two parameters at one position accumulate");
    Small s;
    // Row 1 of column 2 sends gamma 2 to position 1, where gamma 1 already writes: 1.25 + 1.25 =
    // 2.5.
    s.PMAP(1, 2) = 1;
    ERROR_HANDLER eh;
    s.run(eh, {10, 10}, {1, 2}, {0, 0});
    EXPECT_DOUBLE_EQ(s.scores(1), 2.5);
  }
  {
    SCOPED_TRACE("no parameters, no terms");
    Small s;
    ERROR_HANDLER eh;
    s.run(eh, {10}, {1}, {0}, 0);
    EXPECT_TRUE(s.scores.allocated());
    EXPECT_EQ(s.scores.size(), 0);
    // The same object is used again, so this also shows that an earlier empty result is replaced
    // by four zeros.
    s.run(eh, {}, {}, {}, 4);
    EXPECT_EQ(s.scores.vec(), std::vector<wp>(4, 0.0));
  }
  {
    SCOPED_TRACE("an identity without a scale parameter");
    Small s;
    s.STRUC(1, 1) = 10;  // STRUC(4, 1) = 0
    ERROR_HANDLER eh;
    // A missing scale is only a notice: the term is passed over and the loop goes on, in contrast
    // to the errors in the next test, which end it.
    s.run(eh, {10, 10}, {10001, 2}, {0, 0});
    EXPECT_FALSE(eh.terminate);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "Scaling parameter is expected for Identity matrix");
    EXPECT_EQ(eh.message(1).etype, ETYPE_NOTICE);
    EXPECT_DOUBLE_EQ(s.scores(2), 1.25) << "the later term is scored";
  }
}

TEST(W7KSCG, FailedTerms) {
  {
    SCOPED_TRACE("a zero-variance XFA structure in the middle of three");
    Small s;
    // Three structures of order 2 make 2 x 2 x 2 = 8 levels, the count passed for the term. Only
    // the middle one is then turned into the XFA type.
    for (i8 k = 1; k <= 3; ++k) s.STRUC(1, k) = 2, s.STRUC(2, k) = 1, s.STRUC(4, k) = k;
    s.STRUC(3, 2) = 15, s.STRUC(7, 2) = 1;
    ERROR_HANDLER eh;
    s.run(eh, {8, 10}, {30001, 2}, {0, 0});
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "XFA term with Zero PSIs must be first or last in direct product");
    EXPECT_EQ(eh.message(1).etype, ETYPE_ERROR);
    // The second term would have scored 1.25 had the loop continued.
    EXPECT_EQ(s.scores(2), 0.0) << "the loop stops";
  }
  {
    SCOPED_TRACE("two zero-variance XFA structures");
    Small s;
    for (i8 k = 1; k <= 2; ++k) s.STRUC(1, k) = 2, s.STRUC(2, k) = 1, s.STRUC(3, k) = 15, s.STRUC(4, k) = k,
                                s.STRUC(7, k) = 1;
    ERROR_HANDLER eh;
    s.run(eh, {4}, {20001}, {0});
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "Only one XFA term with zero PSIs is permitted");
  }
  {
    SCOPED_TRACE("the scored structure has no parameter");
    Small s;
    // The parameter count in row 2 and the first gamma in row 4 stay 0, so there is nothing to
    // attach a score to.
    s.STRUC(1, 1) = 4, s.STRUC(3, 1) = 9;  // a parametric structure without parameters
    ERROR_HANDLER eh;
    s.run(eh, {3, 4}, {0, 10001}, {0, 0});
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "failed forming G scores");
    EXPECT_EQ(eh.message(1).iv, 3002);
  }
}

TEST(W7KSCG, ExcludedRowsOfAKnownMatrix) {
  const Model m;
  Fixture a(m), b(m);
  b.known.M[0].aux_int = 2;  // o = 5, x = 2: (5 - 2) x (5 div 5) = 3 replicates instead of 5
  ERROR_HANDLER e1, e2;
  a.run(e1);
  b.run(e2);
  ASSERT_EQ(e1.n_messages + e2.n_messages, 0);
  // The quadratic and trace parts are equal in both runs and cancel. The log-determinant part
  // enters with -0.5, so two replicates fewer raise the score by 0.5 x 2 / 1.3, about 0.769.
  EXPECT_NEAR(b.scores(13) - a.scores(13), 0.5 * 2 * a.logdet(13), 1e-12);
}

TEST(ScoreSteps, MatricesAndEntries) {
  const Model model;
  Fixture f(model);
  const SCORE_STRUCTURES st{f.STRUC, f.srec, f.prec, f.structures, f.known};
  {
    SCOPED_TRACE("W7KSCM: M S M and tr(M S), with the zero-diagonal fix-up");
    // M = inverse of US(2) (structure 2); S with S(1,1) chosen so that
    // (M S M)(1,1) = 0 is not needed: the fix-up is checked on a diagonal M.
    const Mat M = testref::inverse(us(m_theta(f, 1), m_theta(f, 2), m_theta(f, 3)));
    const Mat S = us(2.0, 0.5, 1.0);
    std::vector<wp> T(3, 0.0);
    wp t = -1.0;
    ERROR_HANDLER eh;
    // The record passed is rows 4 to 6 of column 2, which already hold the inverse, so the
    // expected products use M and not US(2). T receives the packed lower triangle.
    W7KSCM(eh, pack(S), 2, std::span<i8, 3>(f.srec.column(2) + 3, 3), 2, st, t, T);
    ASSERT_EQ(eh.n_messages, 0);
    const Mat MSM = mul(mul(M, S), M);
    EXPECT_NEAR(t, trace(mul(M, S)), 1e-14);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(T[k], pack(MSM)[k], 1e-14);
    // DIAG (structure 3) with S(1,1) = 0: T(1,1) = 0, so T(2,1) and T(3,1) come from S.
    const Mat S3 = [] {
      Mat s(3, 3);
      s(2, 1) = s(1, 2) = 0.7, s(2, 2) = 1.5, s(3, 1) = s(1, 3) = -0.4, s(3, 3) = 2.0;
      return s;
    }();
    std::vector<wp> T3(6, 0.0);
    W7KSCM(eh, pack(S3), 3, std::span<i8, 3>(f.srec.column(3) + 3, 3), 3, st, t, T3);
    EXPECT_EQ(T3[0], 0.0);
    // Exactly the input value, not the product: M S M would give 0.7 / (0.5 x 1.5), about 0.933.
    // In packed order index 1 is (2,1) and index 3 is (3,1).
    EXPECT_EQ(T3[1], 0.7);
    EXPECT_EQ(T3[3], -0.4);
  }
  {
    SCOPED_TRACE("W7KSCE: order divisor 2, running position 0");
    fvector<wp> scores(std::vector<wp>(Model::NG, 0.0));
    std::vector<wp> S = pack(us(1.0, 2.0, 3.0));  // n = 2: the second block is (2, 2)
    // The divisor splits the order 2 into blocks of order 1, so the second block is the single
    // cell with value 3. The change stays in f, so a later step that reads column 3 would see it
    // too.
    f.STRUC(15, 3) = 2;
    i8 pos = 5, par = 5;
    ERROR_HANDLER eh;
    W7KSCE(eh, {.code = 8, .N = 7, .n = 2, .PARAMETER_MAP = f.PMAP, .SCORES = scores, .k = 3, .other = 3,
                .mode = 1, .LOGDET_DERIVATIVES = f.logdet, .position = pos, .parameter = par, .S = S},
           st);
    std::vector<wp> want(Model::NG, 0.0);
    want[4] = 3.0;
    EXPECT_EQ(scores.vec(), want) << "only the diagonal of the second block, no log-determinant";
    pos = 0;
    W7KSCE(eh, {.code = 9, .N = 7, .n = 2, .PARAMETER_MAP = f.PMAP, .SCORES = scores, .k = 2, .other = 2,
                .mode = 1, .LOGDET_DERIVATIVES = f.logdet, .position = pos, .parameter = par, .S = S},
           st);
    EXPECT_EQ(scores.vec(), want) << "position 0 changes nothing";
  }
  {
    SCOPED_TRACE("SCORE_TRACE_TERM with s = 0");
    wp score = 1.0;
    const std::vector<wp> S = pack(us(2.0, 5.0, 4.0));
    SCORE_TRACE_TERM(S, 3, 2, f.structures, std::span<const i8, 3>(f.srec.column(8) + 3, 3), score, 0.0);
    const wp b = 1 / m_theta(f, 12);
    // The record of structure 8 is the single value b = 1 / 1.3, so only the trace 2 + 4 = 6
    // counts and the off-diagonal 5 has no effect. The term is added to the starting score of 1.
    EXPECT_NEAR(score, 1.0 + 0.5 * b * b * 6.0, 1e-14);
  }
  {
    SCOPED_TRACE("W7KSCF on a dense term reads only the packed store");
    // Equations 2 and 3 (the fixed effects) as one term of order 2 with K = I(1).
    const SPARSE_MTX_LLIST none;
    // The sparse store is empty and its pointers are all -1, so a result taken from there could
    // not match. S starts at -1 for the same reason: each cell has to be overwritten.
    const fvector<i8> no_pointers(std::vector<i8>(40, -1), 3);
    const INVERSE_BLOCKS inv{f.dense, 3, none, no_pointers};
    std::vector<wp> S(3, -1.0);
    wp one = 1.0;
    ERROR_HANDLER eh;
    W7KSCF(eh, 0, 1, 1, 2, 0, S, one, 0, 0, st, inv);
    ASSERT_EQ(eh.n_messages, 0);
    EXPECT_EQ(S, (std::vector<wp>{f.Cplus(2, 2), f.Cplus(3, 2), f.Cplus(3, 3)}));
  }
}

TEST(ScoreSteps, ListAndCellWalks) {
  const std::vector<i8> list = {2, 4, 5};
  i8 index = 7;
  struct Step {
    i8 wanted, result, index;
  };
  // 1 resets the index; 2 is listed; 3 is not (4 comes first); 4 and 5 are
  // listed (the index stays at the end); 6 exhausts the list.
  for (const Step& s : std::vector<Step>{{1, 0, 1}, {2, 1, 2}, {3, 0, 2}, {4, 1, 3}, {5, 1, 3}, {6, -1, 4}}) {
    // The index carries over between calls, so the steps depend on their order and the wanted
    // columns must ascend. Its start value of 7 lies outside the list and is harmless only because
    // asking for column 1 resets it.
    EXPECT_EQ(NEXT_STORED_COLUMN(s.wanted, list, 3, index), s.result) << s.wanted;
    EXPECT_EQ(index, s.index) << s.wanted;
  }
  // Row and column may come in either order; the larger is taken as the row, so the position is 3
  // x 2 / 2 + 2 = 5.
  EXPECT_EQ(PACKED_LOWER_POSITION(2, 3), 5);
  EXPECT_EQ(PACKED_LOWER_POSITION(3, 2), 5);

  // One row of cells, columns 7, 5, 2, 1 at positions 1 ... 4.
  SPARSE_MTX_LLIST cells;
  cells.IX = fmatrix<i8>(std::vector<i8>{7, 0, 5, 0, 2, 0, 1, 0}, 2, 4);
  cells.LX = cells.SIZE = 4;
  std::vector<wp> acc(4, 0.0);
  // The columns of the row descend, so a walk for ascending columns starts at the last position
  // and moves towards the front. Column 2 is found at position 3, and column 5 at position 2,
  // where the hint already stands.
  i8 hint = 4;
  ADD_TO_SPARSE_CELL(acc, cells, hint, 2, 1.5);
  ADD_TO_SPARSE_CELL(acc, cells, hint, 4, 9.0);  // not stored: dropped, the hint stops at column 5
  ADD_TO_SPARSE_CELL(acc, cells, hint, 5, 0.25);
  EXPECT_EQ(acc, (std::vector<wp>{0.0, 0.25, 1.5, 0.0}));
  EXPECT_EQ(hint, 2);
}

}  // namespace
}  // namespace miv
