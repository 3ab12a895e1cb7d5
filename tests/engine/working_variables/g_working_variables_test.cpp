/*
 * Checks W7KWVG, which forms working variables and log determinants for the variance structures of
 * terms, and W7KWVE, which fills in the solutions of XFA equations, against values worked by hand
 * or with dense matrices. The W7KWVG cases describe their terms and structures in a GTerms, put in
 * by hand what other steps would supply (gammas, inverses, component log determinants), call run()
 * and read the rows, the sum and the messages back from the same object. terms() sizes and clears
 * the solutions, counts and rows, so a case sets its own values for these after it and before
 * run(). The W7KWVE case builds its small sparse factor directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "../../support/working_store.hpp"
#include "core/base/ftext.hpp"
#include "engine/working_variables/g_working_variables.hpp"
#include "model/parameters/variance_structures.hpp"
#include "wv_store_support.hpp"

namespace miv {
namespace {

using testref::Dense;
inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

// Terms, structures and stores of one W7KWVG call.
struct GTerms {
  // These fix the widths of the tables below, so a case must keep its structure columns within 8
  // and its parameter numbers within 12.
  static constexpr i8 kStructures = 8, kParameters = 12;
  ERROR_HANDLER eh;
  AINV_MTXS structures, known;
  fmatrix<i8> STRUC{std::vector<i8>(z(16 * kStructures), 0), 16, kStructures};
  fmatrix<i8> sdesc{std::vector<i8>(z(6 * kStructures), 0), 6, kStructures};
  fmatrix<i8> pdesc{std::vector<i8>(z(6 * kParameters), 0), 6, kParameters};
  fmatrix<i8> PMAP{std::vector<i8>(z(2 * kParameters), 0), 2, kParameters};
  fvector<wp> gammas{std::vector<wp>(z(kParameters), 0.0)};
  fvector<wp> logdets{std::vector<wp>(z(kStructures), 0.0)};
  fvector<i8> equations, status, codes;
  fvector<wp> counts;
  std::vector<wp> solutions;
  wvtest::Store rows;
  wp sum = 0.0;
  bool xfa = false;

  GTerms() {
    // Row 1 gives the column under which a parameter's working variable is stored; it starts as
    // the parameter's own number, and cases change it to tell the two apart.
    for (i8 g = 1; g <= kParameters; ++g) PMAP(1, g) = PMAP(2, g) = g;
  }
  void terms(const std::vector<i8>& n, const std::vector<i8>& c, std::vector<i8> st = {}) {
    equations = fvector<i8>(n);
    codes = fvector<i8>(c);
    if (st.empty()) st.assign(n.size(), 0);
    status = fvector<i8>(st);
    counts = fvector<wp>(std::vector<wp>(n.size(), 0.0));
    // Counting starts at 1 because one equation precedes the first term: sizes {2, 4, 2, 1} give
    // 10 equations, with the second term on equations 4 to 7.
    i8 neq = 1;
    for (i8 k : n) neq += k;
    solutions.assign(z(neq), 0.0);
    rows = wvtest::make_store(std::vector<wvtest::Row>(z(neq)), neq);
  }
  i8 neq() const { return static_cast<i8>(solutions.size()); }
  // The argument order differs from the row order: the code goes to row 3 and the parameter count
  // to row 2. Rows not set here stay 0.
  void structure(i8 s, i8 n, i8 code, i8 np = 0, i8 first = 0) {
    STRUC(1, s) = n, STRUC(2, s) = np, STRUC(3, s) = code, STRUC(4, s) = first, STRUC(15, s) = 1;
  }
  // A known matrix of the fit with the given rank-deficiency count.
  i8 known_matrix(i8 deficiency) {
    // The caller stores the returned position negated as the structure code, which is how a
    // structure names its known matrix. No matrix values are filled in here, only the rank
    // deficiency.
    const i8 pos = AMTXS_REGISTER_TO_AINV(known, eh);
    known.entry(pos).storage = storage_diagonal;
    known.entry(pos).aux_int = deficiency;
    return pos;
  }
  void run() {
    W7KWVG_ARGS a{.rows = rows.cells, .lx = rows.lx, .mx = rows.mx, .PARAMETER_MAP = PMAP,
                  .NFACT = equations.size(), .equations = equations, .status = status, .active_status = 5,
                  .GAMMAS = gammas, .variance_code = codes, .solutions = solutions, .NEQ = neq(), .STRUC = STRUC,
                  .parameter_descriptors = pdesc, .structures = structures, .logdet_sum = sum,
                  .logdet_count = counts, .logdets = logdets, .structure_descriptors = sdesc, .wvu_values = {},
                  .known = known, .xfa = xfa};
    W7KWVG(eh, a);
  }
};

TEST(W7KWVG, ScaledIdentityTerms) {
  GTerms t;
  // Term 1 (2 equations) not taking part, term 2 (4) with gamma 2.5 at
  // column 3, term 3 (2) with gamma 0, term 4 (1) with the active status.
  t.terms({2, 4, 2, 1}, {1, 2, 3, 4}, {1, 0, -1, 5});
  // Term 1 gets a non-zero gamma and non-zero solutions, so its rows would show up if its status
  // did not keep it out.
  t.gammas(1) = 7.0, t.gammas(2) = 2.5, t.gammas(3) = 0.0, t.gammas(4) = 0.5;
  t.PMAP(1, 2) = 3, t.PMAP(1, 4) = 6;
  t.counts(2) = 4.0, t.counts(3) = 2.0, t.counts(4) = 1.0;
  t.solutions = {9, 1, 1, 0.5, 0.0, -1.0, 2.0, 3, 3, 0.25};
  t.run();
  ASSERT_FALSE(t.eh.terminate) << EHT_LAST_MESSAGE_TEXT(t.eh);
  using Row = wvtest::Row;
  // Each entry is the solution over the term's gamma, under the mapped column: equation 10 gives
  // 0.25 / 0.5 = 0.5 in column 6. Equation 5 has solution 0 and gets no entry. The comparison is
  // exact, so the expected values are written as the same divisions.
  const std::vector<Row> want{{}, {}, {}, {{3, 0.5 / 2.5}}, {}, {{3, -1.0 / 2.5}}, {{3, 2.0 / 2.5}}, {}, {}, {{6, 0.5}}};
  for (i8 e = 1; e <= t.neq(); ++e) EXPECT_EQ(wvtest::row_of(t.rows.cells, e), want[z(e - 1)]) << e;
  EXPECT_NEAR(t.sum, 4.0 * std::log(2.5) + std::log(0.5), 1e-15);
  // A second call on cleared heads gives the same rows.
  const auto first = t.rows;
  t.rows = wvtest::make_store(std::vector<wvtest::Row>(z(t.neq())), t.neq());
  t.sum = 0.0;
  t.run();
  for (i8 e = 1; e <= t.neq(); ++e)
    EXPECT_EQ(wvtest::row_of(t.rows.cells, e), wvtest::row_of(first.cells, e)) << e;
}

// The log pseudo-determinant (non-zero eigenvalues) of a dense matrix.
wp log_pdet(const Dense& a) {
  wp s = 0.0;
  // The cut-off is absolute, so test matrices need non-zero eigenvalues well above 1e-10. The
  // matrix k4 below has 0, 2, 2, 4 and gives log 16.
  for (const wp l : testref::eigenvalues(a))
    if (std::abs(l) > 1e-10) s += std::log(std::abs(l));
  return s;
}

Dense from_rows(const std::vector<std::vector<wp>>& r) {
  Dense d(static_cast<i8>(r.size()));
  for (i8 i = 1; i <= d.n; ++i)
    for (i8 j = 1; j <= d.n; ++j) d(i, j) = r[z(i - 1)][z(j - 1)];
  return d;
}

// For a direct product, the log pseudo-determinant is the sum of each component's own, times the
// product of the other components' ranks. US(2) with determinant 1.75 and K(4) of rank 3 give 3
// log 1.75 + 2 log 16, about 7.224, so a wrong rank shows in the sum.
TEST(W7KWVG, LogDeterminantsOfDirectProducts) {
  const Dense us = from_rows({{2, 0.5}, {0.5, 1}});
  const Dense us2 = from_rows({{1.5, -0.3}, {-0.3, 0.8}});
  const Dense id3 = from_rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  const Dense k4 = from_rows({{2, -1, 0, -1}, {-1, 2, -1, 0}, {0, -1, 2, -1}, {-1, 0, -1, 2}});  // rank 3
  const Dense t3 = from_rows({{3, 1, 0.5}, {1, 2, 0.2}, {0.5, 0.2, 1}});
  const Dense k5 = from_rows({{3, 1, 0, 0, 0}, {1, 3, 1, 0, 0}, {0, 1, 3, 1, 0}, {0, 0, 1, 3, 1}, {0, 0, 0, 1, 3}});
  const Dense diag3 = from_rows({{1.5, 0, 0}, {0, 0, 0}, {0, 0, 2}});
  struct Component {
    Dense m;
    i8 code;       // 0 identity, 9 US, 3 other, 8 DIAG, -1 known matrix
    i8 deficiency;
  };
  struct Case {
    const char* what;
    std::vector<Component> parts;
  };
  const std::vector<Case> cases = {
      {"US(2) x I(3)", {{us, 9, 0}, {id3, 0, 0}}},
      {"US(2) x K(4) of rank 3", {{us, 9, 0}, {k4, -1, 1}}},
      {"three-way", {{us, 9, 0}, {t3, 3, 0}, {us2, 9, 0}}},
      {"one known matrix", {{k4, -1, 1}}},
      {"DIAG(3) with a zero x K(5)", {{diag3, 8, 0}, {k5, -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GTerms t;
    const i8 m = static_cast<i8>(c.parts.size());
    i8 N = 1;
    Dense full(1);
    full(1, 1) = 1.0;
    for (i8 j = 1; j <= m; ++j) {
      const Component& p = c.parts[z(j - 1)];
      i8 code = p.code;
      // The -1 in the case table is only a marker; the real code is the negated position just
      // registered.
      if (code < 0) code = -t.known_matrix(p.deficiency);
      const i8 s = j + 1;  // STRUC columns 2 ...
      if (p.code == 8) {
        // The zero variance reaches the call through the gammas, as the deficiency field is used
        // for known matrices alone. It leaves rank 2, so K(5) counts twice: 5 log 3 + 2 log 144.
        t.structure(s, p.m.n, code, 3, 1);
        t.gammas(1) = 1.5, t.gammas(2) = 0.0, t.gammas(3) = 2.0;
      } else {
        t.structure(s, p.m.n, code);
      }
      t.logdets(s) = log_pdet(p.m);
      N *= p.m.n;
      full = testref::kron(full, p.m);
    }
    // The code is the number of structures times 10000 plus the first STRUC column, here 2: a
    // three-way term has 30002. The solutions stay 0, as only the sum is tested.
    t.terms({N}, {m * 10000 + 2});
    t.run();
    ASSERT_FALSE(t.eh.terminate) << EHT_LAST_MESSAGE_TEXT(t.eh);
    const wp want = log_pdet(full);
    EXPECT_NEAR(t.sum, want, 1e-12 * std::max(1.0, std::abs(want)));
  }
}

// G = G1 (x) G2 with G1 of order 3 (one parameter, derivative forms) and G2 a
// US(2): every working variable equals (dG/dtheta) G^-1 u.
TEST(W7KWVG, WorkingVariablesOfATwoStructureProduct) {
  GTerms t;
  const Dense g1 = from_rows({{1.0, 0.6, 0.36}, {0.6, 1.0, 0.6}, {0.36, 0.6, 1.0}});
  // The derivative of g1 by its parameter r at 0.6, where g1 has r next to the diagonal and r
  // squared in the corners: 1 and 2 x 0.6 = 1.2.
  const Dense d1 = from_rows({{0.0, 1.0, 1.2}, {1.0, 0.0, 1.0}, {1.2, 1.0, 0.0}});
  const Dense g2 = from_rows({{1.3, 0.4}, {0.4, 0.9}});
  const auto block = [&](const Dense& d) { return testref::store_block(t.eh, t.structures, testref::pack(d)); };
  t.structure(2, 3, 3, 1, 1);
  t.structure(3, 2, 9, 3, 2);
  for (i8 s : {2, 3}) {
    const Dense inv = testref::inverse(s == 2 ? g1 : g2);
    const i8 id = block(inv);
    t.sdesc(3, s) = id;
    t.sdesc(4, s) = 9, t.sdesc(6, s) = id;
  }
  // The parameter's records as the structure step leaves them: dG1, then
  // G1^-1 dG1 G1^-1.
  const Dense g1inv = testref::inverse(g1);
  t.pdesc(1, 1) = 9, t.pdesc(3, 1) = block(d1);
  t.pdesc(4, 1) = 9, t.pdesc(6, 1) = block(testref::multiply(testref::multiply(g1inv, d1), g1inv));
  t.gammas(1) = 0.6, t.gammas(2) = 1.3, t.gammas(3) = 0.4, t.gammas(4) = 0.9;
  // Columns are one above the parameter numbers, so mixing up the two would fail the test.
  t.PMAP(1, 1) = 2, t.PMAP(1, 2) = 3, t.PMAP(1, 3) = 4, t.PMAP(1, 4) = 5;
  // The leading equation and the one-equation first term put the product on equations 3 to 8,
  // hence the offset 2 below.
  t.terms({1, 6}, {0, 20002});
  t.solutions = {0, 0, 0.7, -1.1, 0.4, 2.0, -0.3, 0.9};
  t.run();
  ASSERT_FALSE(t.eh.terminate) << EHT_LAST_MESSAGE_TEXT(t.eh);
  const Dense ginv = testref::inverse(testref::kron(g1, g2));
  std::vector<wp> u(t.solutions.begin() + 2, t.solutions.end());
  const auto apply = [&](const Dense& dg) {
    const Dense p = testref::multiply(dg, ginv);
    std::vector<wp> y(6, 0.0);
    for (i8 i = 1; i <= 6; ++i)
      for (i8 j = 1; j <= 6; ++j) y[z(i - 1)] += p(i, j) * u[z(j - 1)];
    return y;
  };
  // The order must follow the parameters: first that of G1, then the US elements (1,1), (2,1),
  // (2,2), so that entry k belongs to column k + 2.
  std::vector<Dense> dg{testref::kron(d1, g2)};
  for (const auto& [a, b] : std::vector<std::pair<i8, i8>>{{1, 1}, {2, 1}, {2, 2}}) {
    Dense e(2);
    // An off-diagonal parameter sits in two cells of the symmetric matrix; for a diagonal one both
    // assignments hit the same cell, which stays 1.
    e(a, b) = e(b, a) = 1.0;
    dg.push_back(testref::kron(g1, e));
  }
  for (std::size_t k = 0; k < dg.size(); ++k) {
    const std::vector<wp> want = apply(dg[k]);
    const i8 column = static_cast<i8>(k) + 2;
    for (i8 i = 1; i <= 6; ++i) {
      const std::vector<wp> row = wvtest::dense_row(t.rows.cells, 2 + i, 6);
      EXPECT_NEAR(row[z(column - 1)], want[z(i - 1)], 1e-12 * std::max(1.0, std::abs(want[z(i - 1)])))
          << "parameter " << k + 1 << " equation " << 2 + i;
    }
  }
}

TEST(W7KWVG, PlacementOfXfaComponents) {
  struct Case {
    const char* what;
    std::vector<i8> codes;  // 15: XFA with zero specific variances, -1: a relationship matrix
    const char* text;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"XFA in the middle", {0, 15, 3}, "XFA component MUST be first or last in a 3 way structure"},
      {"XFA x GRM x site", {15, -1, 3}, "NRM/GRM term must be last in XFA.S.GRM structure"},
      {"XFA x site x GRM", {15, 3, -1}, nullptr},
  };
  // With xfa off the same placements must all be accepted, which shows that the flag controls the
  // check.
  for (const bool on : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (on ? "" : " (handling off)"));
      GTerms t;
      t.xfa = on;
      for (i8 j = 1; j <= 3; ++j) {
        i8 code = c.codes[z(j - 1)];
        if (code < 0) code = -t.known_matrix(0);
        t.structure(j + 1, 2, code);
        if (code == KIND_XFA) t.STRUC(6, j + 1) = 1, t.STRUC(7, j + 1) = 1;
      }
      t.terms({8}, {30002});
      t.run();
      if (!on || c.text == nullptr) {
        EXPECT_FALSE(t.eh.terminate) << EHT_LAST_MESSAGE_TEXT(t.eh);
        continue;
      }
      ASSERT_TRUE(t.eh.terminate);
      EXPECT_EQ(t.eh.message(t.eh.n_messages).message, c.text);
    }
  }
}

TEST(W7KWVE, SolutionsOfXfaEquationsAndTheOrderError) {
  // Positions 1 ... 4 hold equations 4, 3, 2, 1; columns 3 and 4 are XFA
  // equations (last entry with row position 0).
  SPARSE_MTX_LLIST f;
  ERROR_HANDLER eh;
  const std::vector<std::pair<i8, wp>> cells{
      {1, 2.0},                                         // column 1: pivot
      {2, 3.0},                                         // column 2: pivot
      {3, 1.0}, {1, 0.5}, {2, -0.25}, {0, 4.0},         // column 3
      {4, 1.0}, {3, 9.0}, {1, 2.0}, {0, -1.5},          // column 4: the coupling to 3 is not used
      {5, 1.0}, {1, 1.0}};                              // column 5: ordinary, coupled
  for (const auto& [row, value] : cells) f.SPMT_ADD(eh, row, value);
  // Entry j is the last cell of column j, so column 3 owns cells 3 to 6 and column 4 cells 7 to
  // 10.
  const std::vector<i8> pointers{0, 1, 2, 6, 10, 12};
  // Row 2 holds the equation at each position, in reverse for the first four, so taking a position
  // for an equation number gives wrong results.
  const fmatrix<i8> list(std::vector<i8>{0, 4, 0, 3, 0, 2, 0, 1, 0, 5}, 2, 5);
  std::vector<wp> u{0.0, 7.0, 11.0, 13.0, 0.0};  // equations 1 ... 5
  W7KWVE(eh, u, f, 0, 4, pointers, list);
  ASSERT_FALSE(eh.terminate);
  // Position 3 (equation 2): 4 - 0.5 u(eq at 1) + 0.25 u(eq at 2).
  const wp s3 = 4.0 - 0.5 * 13.0 + 0.25 * 11.0;
  // This is 4 - 6.5 + 2.75 = 0.25, replacing the starting 7. All the numbers are exact in binary,
  // so exact comparison is sound.
  EXPECT_EQ(u[1], s3);
  // The result is -27.5; using the coupling 9 to position 3 would take off another 9 x 0.25 and
  // give -29.75.
  EXPECT_EQ(u[0], -1.5 - 2.0 * 13.0);  // position 4 (equation 1)
  // Taking in column 5, whose last entry has row position 1 and not 0, must end in the order
  // error.
  W7KWVE(eh, u, f, 0, 5, pointers, list);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(eh.n_messages).message, "W7KWVE XFA Equation order error.");
  EXPECT_EQ(eh.message(eh.n_messages).iv, 3015);
  EXPECT_EQ(eh.message(eh.n_messages).etype, ETYPE_ERROR);
}

}  // namespace
}  // namespace miv
