/*
 * Tests the routines that put the working variables of residual structures into a row-linked
 * sparse list, and the one that writes such a list to a file. For W7KWVU and W7KWVR a test starts
 * from empty rows, makes the call, expands the list with `dense_rows` and compares it with
 * Kronecker products formed by `apply`. `Sections` supplies the descriptors and matrix stores for
 * W7KWVR and keeps a dense copy of each matrix and derivative, so expected values come from the
 * same numbers as the input. The AIDWVR test compares the written listing with a stored file.
 */
#include "engine/structure_derivatives/r_working_variables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/working_store.hpp"
#include "core/fileio/units.hpp"
#include "engine/structure_derivatives/r_working_variable_rows.hpp"
#include "../working_variables/wv_store_support.hpp"

#ifndef MIVERN_TEST_DATA_DIR
// The fallback is a relative path, so without the definition from the build the listing test
// depends on the working directory.
#define MIVERN_TEST_DATA_DIR "tests/data"
#endif

namespace miv {
namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// A row-linked list of `heads` empty rows and no spare node, so that every
// addition needs room secured first.
wvtest::Store empty_rows(i8 heads) { return wvtest::make_store(std::vector<wvtest::Row>(z(heads)), heads); }

// Row r of the list as a dense vector over columns 1 ... ncols.
using Dense2 = std::vector<std::vector<wp>>;  // [row - 1][column - 1]
Dense2 dense_rows(const wvtest::Store& s, i8 rows, i8 ncols) {
  Dense2 d;
  for (i8 r = 1; r <= rows; ++r) d.push_back(wvtest::dense_row(s.cells, r, ncols));
  return d;
}

void expect_rows(const Dense2& got, const Dense2& want, wp tol = 1e-13) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t r = 0; r < got.size(); ++r)
    for (std::size_t c = 0; c < got[r].size(); ++c)
      EXPECT_NEAR(got[r][c], want[r][c], tol * (1.0 + std::abs(want[r][c]))) << "row " << r + 1 << " column " << c + 1;
}

// y = (I_before (x) M (x) I_after) x for a symmetric dim x dim M (row-major
// vector of vectors).
std::vector<wp> apply(const Dense2& M, const std::vector<wp>& x, i8 before, i8 after) {
  // The index over `after` runs fastest, then the one over M, then `before`, so x must have before
  // * dim * after elements.
  const i8 dim = static_cast<i8>(M.size());
  std::vector<wp> y(x.size(), 0.0);
  for (i8 b = 0; b < before; ++b)
    for (i8 m = 0; m < dim; ++m)
      for (i8 k = 0; k < dim; ++k)
        for (i8 a = 0; a < after; ++a) y[z(a + after * m + after * dim * b)] += M[z(m)][z(k)] * x[z(a + after * k + after * dim * b)];
  return y;
}

Dense2 zeros(i8 n) { return Dense2(z(n), std::vector<wp>(z(n), 0.0)); }
// E_ij + E_ji (E_ii for i = j).
Dense2 unit(i8 n, i8 i, i8 j) {
  Dense2 e = zeros(n);
  // For i = j both assignments hit the same cell, which leaves a single 1.
  e[z(i - 1)][z(j - 1)] = e[z(j - 1)][z(i - 1)] = 1.0;
  return e;
}

TEST(W7KWVU, RowsOfUnstructuredAndDiagonalForms) {
  // n = 1, k = 2 column sets: element (1, j, c) is observation j + B(c - 1).
  struct Case {
    const char* what;
    i8 B, code;
    bool flag;
    std::vector<std::pair<i8, i8>> params;  // the parameters at r0, r0 + 1, ... (blocks taking part)
  };
  const std::vector<Case> cases = {
      {"code 9, three blocks", 3, 9, false, {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}}},
      {"code 9 with the flag, four blocks", 4, 9, true, {{1, 1}, {2, 1}, {2, 2}}},
      {"another code: one row per block", 3, 8, false, {{1, 1}, {2, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // N counts all values, and the parameters start at column 4 so that writing to a column before
    // r0 would be seen.
    const i8 k = 2, B = c.B, N = B * k, r0 = 4;
    std::vector<wp> V(z(N));
    // Only the second value is zero; whether it gets a node of its own is checked at the end of
    // the loop.
    for (i8 e = 0; e < N; ++e) V[z(e)] = e == 1 ? 0.0 : 0.5 + static_cast<wp>(e);
    const std::vector<wp> V0 = V;
    wvtest::Store s = empty_rows(N);
    ERROR_HANDLER eh;
    std::vector<wp> w(z(B));
    // V is changed by the call, which is why V0 was saved and is used for every expected value.
    W7KWVU(eh, s.cells, 0, s.lx, s.mx, r0, 1, B, k, V, c.code, {}, w, c.flag);
    ASSERT_EQ(eh.n_messages, 0);
    // With the flag only the second half of the blocks takes part: for B = 4 the parameters belong
    // to blocks 3 and 4.
    const i8 j0 = c.flag ? B / 2 : 0;
    Dense2 want(z(N), std::vector<wp>(z(r0 + 6), 0.0));
    for (std::size_t p = 0; p < c.params.size(); ++p) {
      const i8 a = c.params[p].first + j0, b = c.params[p].second + j0;
      // An off-diagonal parameter crosses the blocks over: for (2,1) row 1 receives V(2) and row 2
      // receives V(1). A diagonal one gives row a its own value.
      const Dense2 e = unit(B, a, b);
      for (i8 cs = 0; cs < k; ++cs)
        for (i8 j = 1; j <= B; ++j)
          for (i8 jj = 1; jj <= B; ++jj)
            want[z(j - 1 + B * cs)][z(r0 - 1 + static_cast<i8>(p))] +=
                e[z(j - 1)][z(jj - 1)] * (c.flag ? -1.0 : 1.0) * V0[z(jj - 1 + B * cs)];
    }
    expect_rows(dense_rows(s, N, r0 + 6), want);
    // The sign change under the flag covers the whole of V, including the first half of the
    // blocks, which gets no working variables.
    for (i8 e = 0; e < N; ++e) EXPECT_EQ(V[z(e)], c.flag ? -V0[z(e)] : V0[z(e)]);
    // Zero values: code 9 stores them for off-diagonal parameters only.
    const bool zero_node = [&] {
      for (i8 r = 1; r <= N; ++r)
        for (const auto& [col, v] : wvtest::row_of(s.cells, r))
          if (v == 0.0) return true;
      return false;
    }();
    EXPECT_EQ(zero_node, c.code == 9 && !c.flag) << "V(2) = 0 is a partner of (2,1) only without the flag";
  }
}

// The dense derivative products of R = L D L' over blocks u0 + 1 ... B.
Dense2 chol_derivative(const std::vector<wp>& LD, i8 T, i8 t, i8 tp) {
  // LD is packed row by row with D on the diagonal and the part of L below it. L has a unit
  // diagonal, so L(r, r) must return 1 and not the stored element of D.
  const auto L = [&](i8 r, i8 c) { return r == c ? 1.0 : (r > c ? LD[z(r * (r - 1) / 2 + c - 1)] : 0.0); };
  const wp d = LD[z(t * (t + 1) / 2 - 1)];
  Dense2 D = zeros(T);
  for (i8 i = 1; i <= T; ++i)
    for (i8 j = 1; j <= T; ++j)
      D[z(i - 1)][z(j - 1)] = tp == 0 ? L(i, t) * L(j, t)
                                      : d * ((i == tp ? 1.0 : 0.0) * L(j, t) + L(i, t) * (j == tp ? 1.0 : 0.0));
  return D;
}

TEST(W7KWVU, CholeskyFormEqualsTheDenseDerivatives) {
  struct Case {
    const char* what;
    i8 n, B, k;
    bool flag, identity;
  };
  const std::vector<Case> cases = {
      {"L = I, D = diag(d)", 2, 3, 1, false, true},
      {"six blocks, random factors", 2, 6, 2, false, false},
      {"six blocks with the flag", 1, 6, 2, true, false},
  };
  std::mt19937_64 gen(77);
  std::uniform_real_distribution<wp> U(-1.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With the flag the factor covers the last T = B - B/2 blocks only; 6 blocks give u0 = 3 and T
    // = 3.
    const i8 u0 = c.flag ? c.B / 2 : 0, T = c.B - u0, N = c.n * c.B * c.k, r0 = 2;
    std::vector<wp> LD;
    for (i8 r = 1; r <= T; ++r)
      for (i8 q = 1; q <= r; ++q) LD.push_back(r == q ? 1.0 + static_cast<wp>(r) : (c.identity ? 0.0 : U(gen)));
    std::vector<wp> V(z(N));
    for (wp& v : V) v = U(gen);
    const std::vector<wp> V0 = V;
    wvtest::Store s = empty_rows(N);
    ERROR_HANDLER eh;
    std::vector<wp> w(z(c.B));
    W7KWVU(eh, s.cells, 0, s.lx, s.mx, r0, c.n, c.B, c.k, V, 11, LD, w, c.flag);
    ASSERT_EQ(eh.n_messages, 0);
    const i8 npar = T * (T + 1) / 2;
    Dense2 want(z(N), std::vector<wp>(z(r0 - 1 + npar), 0.0));
    for (i8 t = 1; t <= T; ++t)
      for (i8 tp = 0; tp <= T; ++tp) {
        // L has parameters only below its diagonal, so tp must exceed t.
        if (tp != 0 && tp <= t) continue;
        // The position in the packed triangle: d_2 is at 2 * 3 / 2 = 3, and L(3, 1) at 3 * 2 / 2 +
        // 1 = 4.
        const i8 pos = tp == 0 ? t * (t + 1) / 2 : tp * (tp - 1) / 2 + t;
        const Dense2 D = chol_derivative(LD, T, t, tp);
        Dense2 full = zeros(c.B);
        // Moves the T x T derivative to the blocks after u0; the rows of the earlier blocks stay
        // zero.
        for (i8 i = 1; i <= T; ++i)
          for (i8 j = 1; j <= T; ++j) full[z(u0 + i - 1)][z(u0 + j - 1)] = D[z(i - 1)][z(j - 1)];
        std::vector<wp> x(V0);
        if (c.flag)
          for (wp& v : x) v = -v;
        const std::vector<wp> y = apply(full, x, c.k, c.n);
        for (i8 e = 0; e < N; ++e) want[z(e)][z(r0 - 2 + pos)] = y[z(e)];
      }
    expect_rows(dense_rows(s, N, r0 - 1 + npar), want, 1e-12);
  }
}

// Sections of a residual structure whose matrices W7KVRW reads from a
// structure store: form 9 (packed symmetric), 2 (Toeplitz), 8 (diagonal) or
// 0 (a scale).
struct Sections {
  static constexpr i8 kStructures = 12, kParameters = 20;
  ERROR_HANDLER eh;
  AINV_MTXS structures, known;
  fmatrix<i8> STRUC{std::vector<i8>(z(15 * kStructures), 0), 15, kStructures};
  fmatrix<i8> sdesc{std::vector<i8>(z(6 * kStructures), 0), 6, kStructures};
  fmatrix<i8> pdesc{std::vector<i8>(z(6 * kParameters), 0), 6, kParameters};
  fmatrix<i8> PMAP{std::vector<i8>(z(2 * kParameters), 0), 2, kParameters};
  fvector<wp> gammas{std::vector<wp>(z(kParameters), 0.5)};
  std::map<i8, Dense2> own;                 // the matrix of each structure
  std::map<i8, Dense2> derivative;          // the derivative of each parameter
  // Parameter numbers are handed out in the order of the calls to `structure` and are not reused,
  // so one fixture has room for 20 parameters in all.
  i8 next_parameter = 1;

  Sections() {
    // Parameter g gets column g, so columns in the expected matrices can be read as parameter
    // numbers.
    for (i8 g = 1; g <= kParameters; ++g) PMAP(1, g) = PMAP(2, g) = g;
  }
  i8 block(const std::vector<wp>& v) { return testref::store_block(eh, structures, v); }
  // The record and dense matrix of form `form` with values v of order n.
  std::array<i8, 3> matrix(i8 form, const std::vector<wp>& v, i8 n, Dense2& dense) {
    dense = zeros(n);
    for (i8 r = 1; r <= n; ++r)
      for (i8 c = 1; c <= n; ++c) {
        wp& x = dense[z(r - 1)][z(c - 1)];
        // The packed form stores the lower triangle only, so (r, c) and (c, r) read the same
        // element; (1, 3) uses v[3].
        const i8 hi = std::max(r, c), lo = std::min(r, c);
        if (form == 9) x = v[z(hi * (hi - 1) / 2 + lo - 1)];
        if (form == 2) x = v[z(std::abs(r - c))];
        if (form == 8) x = r == c ? v[z(r - 1)] : 0.0;
        if (form == 0) x = r == c ? v[0] : 0.0;
      }
    return {form, 0, block(v)};
  }
  // Structure column s: order n, code, its matrix, and one derivative per
  // parameter (each a form and values).
  void structure(i8 s, i8 n, i8 code, i8 form, const std::vector<wp>& v,
                 const std::vector<std::pair<i8, std::vector<wp>>>& params = {}) {
    STRUC(1, s) = n;
    STRUC(2, s) = static_cast<i8>(params.size());
    STRUC(3, s) = code;
    // The first parameter is recorded before the loop below advances the counter. A structure
    // without parameters gets 0.
    STRUC(4, s) = params.empty() ? 0 : next_parameter;
    STRUC(15, s) = 1;
    const auto rec = matrix(form, v, n, own[s]);
    sdesc(3, s) = rec[2];
    // Words 4-6 receive the full record of the matrix that the expected values apply to the
    // residuals. Word 3 has only its block reference, and words 1 and 2 stay 0.
    std::copy(rec.begin(), rec.end(), sdesc.column(s) + 3);
    for (const auto& [pf, pv] : params) {
      const i8 g = next_parameter++;
      const auto prec = matrix(pf, pv, n, derivative[g]);
      // A parameter's descriptor names the derivative of the structure
      // matrix in its words 1-3 (words 4-6 name the derivative of the
      // inverse, which the working variables do not use).
      std::copy(prec.begin(), prec.end(), pdesc.column(g));
    }
  }
  W7KWVR_ARGS args(wvtest::Store& s, i8 b, i8 n, i8 first, const std::vector<wp>& res, i8 G, i8 xfa = -1) {
    return {.rows = s.cells, .b = b, .lx = s.lx, .mx = s.mx, .n = n, .first = first, .residuals = res,
            .GAMMAS = gammas, .parameter_descriptors = pdesc, .structure_descriptors = sdesc,
            .PARAMETER_MAP = PMAP, .G = G, .STRUC = STRUC, .structures = structures, .xfa_position = xfa,
            .known = known};
  }
};

std::vector<wp> residuals(i8 n, wp scale = 1.0) {
  std::vector<wp> e;
  for (i8 i = 1; i <= n; ++i) e.push_back(scale * (std::sin(1.7 * static_cast<wp>(i)) + (i == 3 ? 0.0 : 0.2)));
  return e;
}

TEST(W7KWVR, SectionsEqualTheDenseWorkingVariables) {
  Sections t;
  // The calls that follow number the parameters: 1 for the identity, 2 and 3 for the AR1 pair, 4-8
  // for DIAG, 9-11 for US and 12-17 for CHOL.
  const wp rho1 = 0.6, rho2 = -0.3;
  // 1: ID(4) with its scale; 2-3: AR1(3) x AR1(4); 4: DIAG(5); 5-6: US(2) x
  // ID(3); 7: a CHOL(3) through its derivative forms.
  t.structure(1, 4, 0, 0, {1.7}, {{0, {1.0}}});
  t.structure(2, 3, 3, 2, {1.0, rho1, rho1 * rho1}, {{2, {0.0, 1.0, 2 * rho1}}});
  t.structure(3, 4, 3, 2, {1.0, rho2, rho2 * rho2, rho2 * rho2 * rho2}, {{2, {0.0, 1.0, 2 * rho2, 3 * rho2 * rho2}}});
  t.structure(4, 5, 8, 8, {2.0, 0.5, 1.5, 3.0, 0.25}, {{8, {1, 0, 0, 0, 0}}, {8, {0, 1, 0, 0, 0}}, {8, {0, 0, 1, 0, 0}},
                                                       {8, {0, 0, 0, 1, 0}}, {8, {0, 0, 0, 0, 1}}});
  t.structure(5, 2, 9, 9, {1.3, 0.4, 0.9}, {{9, {1, 0, 0}}, {9, {0, 1, 0}}, {9, {0, 0, 1}}});
  t.structure(6, 3, 0, 0, {1.0});
  t.structure(7, 3, 11, 9, {2.0, 0.3, 1.0, -0.2, 0.1, 1.5},
              {{9, {1, 0.5, 0, 0, 0, 0}}, {9, {0, 1, 0.2, 0, 0, 0}}, {9, {0, 0, 1, -1, 0, 0}},
               {9, {0, 0, 0, 1, 0, 0}}, {9, {0.3, 0, 0, 0, 1, 0}}, {9, {0, 0, 0, 0, 0.7, 2}}});
  struct Case {
    const char* what;
    i8 first, G, n;
    bool matrix_based;  // working variables read off J (no derivative forms)
  };
  const std::vector<Case> cases = {
      {"identity", 1, 1, 4, true}, {"AR1 x AR1", 2, 2, 12, false}, {"DIAG", 4, 1, 5, true},
      {"US x ID", 5, 2, 6, true},  {"CHOL", 7, 1, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<wp> e = residuals(c.n);
    // Those two rows must come out empty; `want` has zeros there.
    const i8 b = 2;  // two rows of another block before this one
    wvtest::Store s = empty_rows(b + c.n);
    t.eh = ERROR_HANDLER{};
    W7KWVR(t.eh, t.args(s, b, c.n, c.first, e, c.G));
    ASSERT_EQ(t.eh.n_messages, 0);
    const i8 ncols = Sections::kParameters;
    Dense2 want(z(b + c.n), std::vector<wp>(z(ncols), 0.0));
    // `before` and `after` are the sizes of the components on either side. For AR1(3) x AR1(4)
    // with n = 12 the first component has before = 1 and after = 4, the second before = 3 and
    // after = 1.
    i8 before = 1, after = c.n;
    for (i8 k = 1; k <= c.G; ++k) {
      const i8 col = c.first + k - 1;
      const i8 d = t.STRUC(1, col);
      after /= d;
      const i8 np = t.STRUC(2, col);
      // J has the matrix of this component alone applied to the residuals, not the product over
      // all components.
      std::vector<wp> J = apply(t.own[col], e, before, after);
      for (i8 p = 1; p <= np; ++p) {
        const i8 g = t.STRUC(4, col) + p - 1;
        Dense2 D;
        if (!c.matrix_based) {
          // W7KWVR drops transformed values under 1e-10 before it multiplies by a derivative form,
          // so the expected values do the same.
          for (wp& v : J)
            if (std::abs(v) < 1e-10) v = 0.0;
          D = t.derivative[g];
        } else if (t.STRUC(3, col) == 9) {
          // Parameters 1, 2, 3 of the US(2) are the elements (1,1), (2,1), (2,2).
          const i8 a = p == 1 ? 1 : 2, bb = p == 3 ? 2 : 1;
          D = unit(d, a, bb);
        } else if (t.STRUC(3, col) == 8) {
          D = unit(d, p, p);
        }  // a single identity: J itself
        const std::vector<wp> y = D.empty() ? J : apply(D, J, before, after);
        for (i8 i = 1; i <= c.n; ++i) want[z(b + i - 1)][z(t.PMAP(1, g) - 1)] = y[z(i - 1)];
      }
      before *= d;
    }
    i8 nonzero = 0;
    for (const auto& row : want) nonzero += std::count_if(row.begin(), row.end(), [](wp v) { return v != 0.0; });
    // Makes sure that the expected matrix is not mostly zero, since two empty results would also
    // agree.
    EXPECT_GE(nonzero, c.n - 1);
    expect_rows(dense_rows(s, b + c.n, ncols), want, 1e-12);
  }
}

TEST(W7KWVR, ComponentsLeftOut) {
  Sections t;
  // 1-2: XFA(2) with a zero specific variance x AR1(3); 3: AR1(3) alone.
  t.structure(1, 2, 15, 9, {1.0, 0.2, 1.4}, {{9, {1, 0, 0}}});
  // This word marks the zero specific variance and so decides which of the two components W7KWVR
  // handles.
  t.STRUC(7, 1) = 1;
  t.structure(2, 3, 3, 2, {1.0, 0.5, 0.25}, {{2, {0.0, 1.0, 1.0}}});
  t.structure(3, 3, 3, 2, {1.0, 0.5, 0.25}, {{2, {0.0, 1.0, 1.0}}});
  const std::vector<wp> e = residuals(6);
  // Returns the distinct columns in order of first appearance. With the matching parameter
  // numbers, column 1 is the XFA and column 2 the AR1 next to it.
  const auto columns = [&](i8 xfa) {
    wvtest::Store s = empty_rows(6);
    t.eh = ERROR_HANDLER{};
    W7KWVR(t.eh, t.args(s, 0, 6, 1, e, 2, xfa));
    EXPECT_EQ(t.eh.n_messages, 0);
    std::vector<i8> cols;
    for (i8 r = 1; r <= 6; ++r)
      for (const auto& [c, v] : wvtest::row_of(s.cells, r))
        if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    return cols;
  };
  EXPECT_EQ(columns(-1), std::vector<i8>{2}) << "the zero-variance XFA is skipped";
  EXPECT_EQ(columns(0), std::vector<i8>{1}) << "with a position it is the only one handled";

  // An XFA first component: its factor level (the last) carries nothing.
  t.structure(4, 3, 15, 9, {1.0, 0.1, 1.0, 0.2, 0.3, 1.0}, {{9, {1, 0, 0, 0, 0, 0}}});
  t.STRUC(6, 4) = 1;
  t.structure(5, 2, 3, 2, {1.0, 0.5}, {{2, {0.0, 1.0}}});
  {
    wvtest::Store s = empty_rows(6);
    t.eh = ERROR_HANDLER{};
    W7KWVR(t.eh, t.args(s, 0, 6, 4, e, 2));
    ASSERT_EQ(t.eh.n_messages, 0);
    const i8 g = t.STRUC(4, 5);
    // The section is 3 levels by 2, so the factor level covers rows 5 and 6. Rows 1-4 must have a
    // value in the column of the second component's parameter and those two must not.
    for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(wvtest::dense_row(s.cells, r, 20)[z(g - 1)] != 0.0, r <= 4) << r;
  }

  // The rebuild of zero specific variances needs an XFA partner.
  {
    wvtest::Store s = empty_rows(9);
    t.eh = ERROR_HANDLER{};
    const std::vector<wp> e9 = residuals(9);
    // Structures 2 and 3 are both AR1(3), so the section has no XFA and the rebuild has to stop
    // with an error.
    W7KWVR_ARGS a = t.args(s, 0, 9, 2, e9, 2);
    a.xfa_rebuild = true;
    W7KWVR(t.eh, a);
    ASSERT_TRUE(t.eh.terminate);
    EXPECT_EQ(t.eh.message(1).message, " XFA x G WV error in WVR");
    EXPECT_EQ(t.eh.message(1).etype, ETYPE_ERROR);
    EXPECT_EQ(t.eh.message(1).iv, 2015);
  }

  // Residuals whose transformed values are below 1e-10 add no node.
  wvtest::Store s = empty_rows(3);
  t.eh = ERROR_HANDLER{};
  W7KWVR(t.eh, t.args(s, 0, 3, 3, residuals(3, 1e-12), 1));
  EXPECT_EQ(t.eh.n_messages, 0);
  // lx still equals the number of row heads, which shows that no cell was taken from the store.
  EXPECT_EQ(s.lx, 3);
  for (i8 r = 1; r <= 3; ++r) EXPECT_TRUE(wvtest::row_of(s.cells, r).empty());
}

TEST(W7KWVR, MultivariateSection) {
  Sections t;
  // Structure 1 the record identity, 2 the trait US(2); the trait table
  // holds R^-1 of the two traits (packed 2.0, -0.5, 1.0).
  t.structure(1, 3, 0, 0, {1.0});
  t.structure(2, 2, 9, 9, {1.0, 0.3, 0.8}, {{9, {1, 0, 0}}, {9, {0, 1, 0}}, {9, {0, 0, 1}}});
  fmatrix<i8> table{std::vector<i8>(5, 0), 5, 1};
  Dense2 Ri;
  const auto rec = t.matrix(9, {2.0, -0.5, 1.0}, 2, Ri);
  // The record occupies words 3-5 of the table column. Its values differ from those of the US(2)
  // above, so using the section's own matrix would give other results.
  table(3, 1) = rec[0], table(4, 1) = rec[1], table(5, 1) = rec[2];
  const std::vector<i8> traits = {1, 1, 1};
  const std::vector<wp> e = residuals(6);
  wvtest::Store s = empty_rows(6);
  W7KWVR_ARGS a = t.args(s, 0, 6, 1, e, 2);
  a.NTRT = 2;
  a.NECODE = 1;
  a.trait_structures = traits;
  a.trait_table = &table;
  W7KWVR(t.eh, a);
  ASSERT_EQ(t.eh.n_messages, 0);
  // Q = R^-1 e by record; (1,1), (2,1), (2,2) at the working-variable
  // positions of parameters 1, 2, 3.
  Dense2 want(6, std::vector<wp>(3, 0.0));
  for (i8 j = 0; j < 3; ++j) {
    // Residuals are ordered by trait within record. Here q1 = 2 e1 - 0.5 e2 and q2 = -0.5 e1 + e2.
    const wp q1 = Ri[0][0] * e[z(2 * j)] + Ri[0][1] * e[z(2 * j + 1)];
    const wp q2 = Ri[1][0] * e[z(2 * j)] + Ri[1][1] * e[z(2 * j + 1)];
    want[z(2 * j)][0] = q1;
    // The covariance parameter crosses the traits over: the row of trait 1 receives q2 and the row
    // of trait 2 receives q1.
    want[z(2 * j)][1] = q2;
    want[z(2 * j + 1)][1] = q1;
    want[z(2 * j + 1)][2] = q2;
  }
  expect_rows(dense_rows(s, 6, 3), want);

  // The structure still claims three parameters but no longer says where they start, which W7KWVR
  // reports as an internal error.
  t.STRUC(4, 2) = 0;
  t.eh = ERROR_HANDLER{};
  W7KWVR(t.eh, a);
  ASSERT_TRUE(t.eh.terminate);
  EXPECT_EQ(t.eh.message(1).message, "something wrong with the struc setup");
  EXPECT_EQ(t.eh.message(1).iv, 2111);
  EXPECT_EQ(t.eh.message(1).etype, ETYPE_INTERNAL);
}

std::string file_text(const std::string& path) {
  // Binary mode keeps line ends as they are, so the comparison is byte for byte.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AIDWVR, ListingOfTwoSections) {
  const std::string root = testing::TempDir() + "aidwvr_two_sections";
  // Rows 1-2 of section 1, rows 3-4 of section 2; zero values are not listed.
  wvtest::Store s = wvtest::make_store({{{1, 2.5}, {2, 0.0}, {3, -0.125}}, {{2, 0.0}}, {{2, 1234567.0}}, {{1, -12.0}}},
                                       10);
  ERROR_HANDLER eh;
  // The first call opens the file and sets the unit; the second goes on with the same unit, so
  // both sections land in one listing.
  i4 unit = -1;
  AIDWVR(eh, 1, 1, 2, root, "ASIS", s.cells, unit);
  AIDWVR(eh, 2, 3, 4, root, "ASIS", s.cells, unit);
  ASSERT_EQ(eh.n_messages, 0);
  ASSERT_GE(unit, UNIT_FIRST_FREE);
  // The file has to be closed before it is read back, otherwise the last lines could still be in a
  // buffer.
  UNIT_CLOSE(unit);
  EXPECT_EQ(file_text(root + ".wvr"), file_text(std::string(MIVERN_TEST_DATA_DIR) + "/engine/two_sections.wvr"));
}

}  // namespace
}  // namespace miv
