#include <gtest/gtest.h>

#include <cmath>
#include <lapack.h>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/structures/us_structure.hpp"
#include "model/parameter_files/us_to_xfa.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;

Fit& us(Fit& f, i8 n, std::vector<wp> g, std::vector<i8> codes, bool doubled = false) {
  f.add(doubled ? 2 * n : n, static_cast<i8>(g.size()), KIND_US, {{STRUC_FORM, doubled ? 2 : 1}});
  for (std::size_t k = 0; k < g.size(); ++k) {
    f.gammas(static_cast<i8>(k + 1)) = g[k];
    f.codes(static_cast<i8>(k + 1)) = codes[k];
  }
  return f;
}

TEST(UsStructure, FirstIterationStartValues) {
  struct Case {
    i8 code;
    wp value;
    i8 code_after;
  };
  // A zero covariance becomes 0.00001 (single precision) times its row's
  // diagonal unless it is Z (then fixed at 0) or F.
  for (const Case& c : {Case{CONSTRAINT_P, 9.99999974737875e-06 * 3.0, CONSTRAINT_P}, Case{CONSTRAINT_U, 9.99999974737875e-06 * 3.0, CONSTRAINT_U},
                        Case{CONSTRAINT_Z, 0.0, CONSTRAINT_F}, Case{CONSTRAINT_F, 0.0, CONSTRAINT_F}}) {
    Fit f;
    us(f, 2, {1.0, 0.0, 3.0}, {CONSTRAINT_P, c.code, CONSTRAINT_P});
    f.evaluate();
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    EXPECT_NEAR(f.gammas(2), c.value, 1e-19) << c.code;
    if (c.value != 0.0) {
      EXPECT_NE(f.gammas(2), 1e-5 * 3.0);  // the single-precision factor
    }
    EXPECT_EQ(f.codes(2), c.code_after) << c.code;
    EXPECT_EQ(f.types(2), PTYPE_COVARIANCE);
    EXPECT_EQ(f.types(1), PTYPE_VARIANCE);
    EXPECT_EQ(f.types(3), PTYPE_VARIANCE);
  }
  Fit f;
  us(f, 2, {1, 0, 1, 0}, {1, 1, 1, 1});
  f.evaluate();
  ASSERT_TRUE(f.eh.terminate);
  EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "Variance structure is not positive definite");
  EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, 1009);
}

TEST(UsStructure, DoubledFormStoresTheParameters) {
  Fit f;
  us(f, 2, {1.0, 0.5, 2.0}, {CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_B}, true);
  W7KVSF_ARGS a = f.args(4);
  W7KVSF(f.eh, a);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  EXPECT_EQ(f.values(f.md(12, 1), 3), (std::vector<wp>{1.0, 0.0, 0.0}));
  EXPECT_EQ(f.codes(2), CONSTRAINT_F);
  EXPECT_EQ(f.codes(3), CONSTRAINT_F);
  EXPECT_EQ(f.md(7, 1), FORM_SCALED_KNOWN);
  EXPECT_EQ(f.md(10, 1), FORM_PACKED);
  EXPECT_EQ(f.logdet(1), 0.0);
}

TEST(UsStructure, HalvingMovesBackToThePreviousValues) {
  for (bool sa : {false, true}) {
    Fit f;
    us(f, 2, {2.0, 1.0, 4.0}, {1, 1, 1});
    f.previous = fvector<wp>(std::vector<wp>{1.0, 0.0, 1.0});
    f.comm.SA_LIKE = sa;
    W7KVSF_ARGS a = f.args(5);
    W7KVSF(f.eh, a);  // allocates the context's tables
    f.eh = ERROR_HANDLER{};
    STRUCTURE_CONTEXT ctx{.eh = f.eh, .a = a};
    ctx.i = 1;
    W7KVNP(ctx, f.eh, 1, 3);
    EXPECT_EQ(f.gammas(1), 1.5);
    EXPECT_EQ(f.gammas(2), 0.5);
    EXPECT_EQ(f.gammas(3), 2.5);
    ASSERT_EQ(f.eh.n_messages, 1);
    EXPECT_EQ(f.eh.message(1).message, sa ? "NonPosDef US matrix modified" : "NonPosDef US matrix modified at iteration 5");
    EXPECT_EQ(f.eh.message(1).etype, ETYPE_NOTICE);
  }
}

std::size_t count_texts(const ERROR_HANDLER& eh, const std::string& text) {
  std::size_t k = 0;
  for (i8 m = 1; m <= eh.n_messages; ++m) k += text_eq(eh.message(m).message, text) ? 1 : 0;
  return k;
}

TEST(UsStructure, FirstIterationInflatesTheDiagonal) {
  Fit f;
  us(f, 2, {1.0, 2.0, 1.0}, {CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_P});
  f.evaluate();
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  // 1.1 in single precision, applied in double until d^2 > 4: eight failed
  // attempts, each with its warning and continuation.
  wp d = 1.0;
  for (int k = 0; k < 8; ++k) d *= 1.100000023841858;
  EXPECT_EQ(f.gammas(1), d);
  EXPECT_EQ(f.gammas(2), 2.0);
  EXPECT_EQ(f.gammas(3), d);
  EXPECT_EQ(count_texts(f.eh, "US matrix is not positive definite!"), 8u);
  ASSERT_GE(f.eh.n_messages, 2);
  EXPECT_EQ(f.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(f.eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_TRUE(text_eq(f.eh.message(2).message,
                      "Modified NPD matrix in structure 1 begins: 1.00 2.00 1.00"))
      << f.eh.message(2).message;
  EXPECT_TRUE(text_eq(f.eh.message(4).message,
                      "Modified NPD matrix in structure 1 begins: 1.10 2.00 1.10"));
  // Accepted: the inverse, log-determinant and its derivatives of the final matrix.
  const wp det = d * d - 4.0;
  EXPECT_NEAR(f.logdet(1), std::log(det), 1e-13);
  EXPECT_NEAR(f.dlogdet(1), d / det, 1e-13);
  EXPECT_NEAR(f.dlogdet(2), 2.0 * -2.0 / det, 1e-13);
  EXPECT_EQ(f.values(f.md(12, 1), 3).size(), 3u);
  EXPECT_NEAR(f.values(f.md(12, 1), 3)[1], -2.0 / det, 1e-13);
  EXPECT_EQ(f.struc(STRUC_COORDINATES, 1), 0);
  // Small diagonals go to 0.55 (single precision); a negative pivot alone
  // with a first code other than P is accepted at once.
  Fit g;
  us(g, 2, {0.0005, 0.1, 1.0}, {CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_P});
  g.evaluate();
  EXPECT_EQ(g.gammas(1), 0.550000011920929);
  Fit h;
  us(h, 2, {1.0, 2.0, 1.0}, {CONSTRAINT_U, CONSTRAINT_P, CONSTRAINT_P});
  h.evaluate();
  EXPECT_EQ(h.gammas(1), 1.0);
  EXPECT_EQ(count_texts(h.eh, "US matrix is not positive definite!"), 1u);
  EXPECT_NEAR(h.logdet(1), std::log(3.0), 1e-14);
}

TEST(UsStructure, HalvingInLaterIterations) {
  struct Case {
    const char* what;
    i8 iteration, code, row12;
    std::vector<wp> current, previous;
    bool fails;
    std::size_t notices;
    std::vector<wp> after;
    i8 row12_after, code_after;
  };
  const Case cases[] = {
      // P-coded, the previous values no better: ten halvings, then failure.
      {"P tenth halving", 5, CONSTRAINT_P, 0, {1, 2, 1}, {1, 2, 1}, true, 10, {1, 2, 1}, 0, CONSTRAINT_P},
      // U-coded in iteration 2: one halving, then accepted as it is.
      {"U iteration 2", 2, CONSTRAINT_U, 0, {1, 2, 1}, {1, 3, 1}, false, 1, {1, 2.5, 1}, 1, CONSTRAINT_U},
      // U-coded in iteration 6 with a negative pivot only: accepted unchanged.
      {"U iteration 6", 6, CONSTRAINT_U, 0, {1, 2, 1}, {1, 0, 1}, false, 0, {1, 2, 1}, 0, CONSTRAINT_U},
      // Three earlier repairs: the halving switches every code to B, and a
      // B-coded matrix after one halving is accepted as it is when it has no
      // singular pivot (a negative one here) ...
      {"row 12 = 3", 5, CONSTRAINT_P, 3, {1, 2, 1}, {1, 0.5, 1}, false, 1, {1, 1.25, 1}, 4, CONSTRAINT_B},
      // ... but not when it is singular.
      {"row 12 = 3, singular", 5, CONSTRAINT_P, 3, {1, 2, 1}, {1, 0, 1}, true, 1, {1, 1, 1}, 4, CONSTRAINT_B},
      // U-coded with a singular pivot outside iterations 2 and 3: failure.
      {"U singular", 6, CONSTRAINT_U, 0, {1, 1, 1}, {1, 0, 1}, true, 0, {1, 1, 1}, 0, CONSTRAINT_U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fit f;
    us(f, 2, c.current, {c.code, c.code, c.code});
    f.struc(STRUC_COORDINATES, 1) = c.row12;
    f.previous = fvector<wp>(c.previous);
    f.evaluate(nullptr, c.iteration);
    EXPECT_EQ(f.eh.terminate, c.fails) << EHT_LAST_MESSAGE_TEXT(f.eh);
    if (c.fails) {
      EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "Variance structure is not positive definite");
    }
    EXPECT_EQ(count_texts(f.eh, "NonPosDef US matrix modified at iteration " + std::to_string(c.iteration)), c.notices);
    for (i8 t = 1; t <= 3; ++t) EXPECT_EQ(f.gammas(t), c.after[static_cast<std::size_t>(t - 1)]) << t;
    if (!c.fails) {
      EXPECT_EQ(f.struc(STRUC_COORDINATES, 1), c.row12_after);
      EXPECT_EQ(f.codes(2), c.code_after);
    }
  }
}

// G = [[4, 1], [1, 2]] with the patterns (both traits, 40 units) and
// (trait 1 only, 10 units).
struct PatternFit {
  Fit f;
  fmatrix<i8> table;
  fvector<wp> weights;
  W7KVSF_ARGS a;
  PatternFit(i8 weights_numerator, i8 variance_scale, wp adjust)
      : table(std::vector<i8>(10, 0), 5, 2), weights(std::vector<wp>{0.5, 0.25}), a(build(f)) {
    table(1, 1) = 3, table(2, 1) = 100000000 + 40;
    table(1, 2) = 2, table(2, 2) = 100000000 + 10;
    a.ntrait = 2;
    a.necode = 2;
    a.patterns = &table;
    a.adjust_weights = &weights;
    a.weights_numerator = weights_numerator;
    a.variance_scale = variance_scale;
    a.adjust = adjust;
    W7KVSF(f.eh, a);
  }
  static W7KVSF_ARGS build(Fit& f) {
    us(f, 2, {4.0, 1.0, 2.0}, {CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_P});
    return f.args(3);
  }
};

TEST(UsStructure, MissingValuePatterns) {
  const wp det = 7.0;  // of G
  const std::vector<wp> ginv{2.0 / det, -1.0 / det, 4.0 / det};
  const std::vector<wp> g2inv{0.25, 0.0, 0.0};  // trait 1 alone, generalised
  struct Case {
    i8 numerator, scale;
    wp adjust;
    wp w1, w2;  // weights of the two pattern inverses
    std::size_t asuv_errors;
  };
  for (const Case& c : {Case{0, 0, 0.0, 40.0, 10.0, 0}, Case{1, 0, 2.0, 40.0, 10.0, 0},
                        Case{1, 1, 2.0, 0.5 + 2.0, 0.25, 1}}) {
    PatternFit p(c.numerator, c.scale, c.adjust);
    Fit& f = p.f;
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    EXPECT_NEAR(f.logdet(1), c.w1 * std::log(det) + c.w2 * std::log(4.0), 1e-12);
    // d/dG of sum w ln|G_r|: the inverse element, twice for the covariance.
    EXPECT_NEAR(f.dlogdet(1), c.w1 * ginv[0] + c.w2 * g2inv[0], 1e-13);
    EXPECT_NEAR(f.dlogdet(2), 2 * (c.w1 * ginv[1] + c.w2 * g2inv[1]), 1e-13);
    EXPECT_NEAR(f.dlogdet(3), c.w1 * ginv[2] + c.w2 * g2inv[2], 1e-13);
    for (i8 r = 1; r <= 2; ++r) {
      EXPECT_EQ(p.table(3, r), FORM_PACKED);
      EXPECT_EQ(p.table(4, r), 0);
      const std::vector<wp> m = f.values(p.table(5, r), 3), want = r == 1 ? ginv : g2inv;
      for (std::size_t t = 0; t < 3; ++t) EXPECT_NEAR(m[t], want[t], 1e-14) << r;
    }
    EXPECT_EQ(f.md(7, 1), FORM_SCALED_KNOWN);
    EXPECT_EQ(f.md(9, 1), 3);  // NECODE + 1
    EXPECT_EQ(f.md(10, 1), FORM_PACKED);
    EXPECT_EQ(f.md(12, 1), p.table(5, 2));
    EXPECT_EQ(count_texts(f.eh, " You must use the asuv option with the adjwts option"), c.asuv_errors);
    EXPECT_EQ(f.bending, 0);
  }
}

TEST(UsStructure, AdjustConstant) {
  // Not in pattern mode: the log-determinant and its derivatives scaled by
  // (a + w1/n)/N1 with one section; an error with two.
  for (i8 nsect : {1, 2}) {
    for (bool sa : {false, true}) {
      Fit f;
      us(f, 2, {4.0, 1.0, 2.0}, {CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_P});
      f.comm.SA_LIKE = sa;
      fvector<wp> w(std::vector<wp>{3.0});
      W7KVSF_ARGS a = f.args(3);
      a.adjust = 0.5, a.adjust_weights = &w, a.adjusted_count = 1, a.nsect = nsect;
      W7KVSF(f.eh, a);
      ASSERT_FALSE(f.eh.terminate);
      const wp phi = nsect == 1 ? (0.5 + 3.0 / 2.0) / 2.0 : 1.0;
      EXPECT_NEAR(f.logdet(1), phi * std::log(7.0), 1e-14);
      EXPECT_NEAR(f.dlogdet(1), phi * 2.0 / 7.0, 1e-14);
      const std::string text = sa ? " You may not use !ADJUST with !ASUV"
                                  : " You may not use the adjust option with the asuv option";
      EXPECT_EQ(count_texts(f.eh, text), nsect == 1 ? 0u : 1u);
    }
  }
}

// U = [[4, 2], [2, 3]]: the leading eigenpair by hand.
TEST(UsToXfa, LoadingsFromTheLeadingEigenvectors) {
  {
    const wp lambda = (7 + std::sqrt(17.0)) / 2;
    const wp e1 = 2.0, e2 = lambda - 4.0, len = std::sqrt(e1 * e1 + e2 * e2);
    const std::vector<wp> u{4, 2, 3};
    std::vector<wp> x(4, 7.0);
    ERROR_HANDLER eh;
    US2XFA(eh, u, 2, x, 1);
    const wp s = x[2] > 0 ? 1.0 : -1.0;
    EXPECT_NEAR(x[2], s * e1 / len * std::sqrt(lambda), 1e-12);
    EXPECT_NEAR(x[3], s * e2 / len * std::sqrt(lambda), 1e-12);
    EXPECT_NEAR(std::abs(x[2]), 1.85882, 5e-6);
    EXPECT_NEAR(std::abs(x[3]), 1.45132, 5e-6);
    EXPECT_NEAR(x[0], 0.54479, 5e-6);
    EXPECT_NEAR(x[1], 0.89366, 5e-6);
    EXPECT_NEAR(x[0], 4.0 - x[2] * x[2], 1e-14);
  }
  {
    // Diagonal U of order 4 (its eigen decomposition meets a zero column):
    // single-element loading columns, the matching psi 0.
    const std::vector<wp> u{1, 0, 5, 0, 0, 3, 0, 0, 0, 2};
    std::vector<wp> x(12, 7.0);
    ERROR_HANDLER eh;
    US2XFA(eh, u, 4, x, 2);
    const std::vector<wp> want{1, 0, 0, 2, 0, std::sqrt(5.0), 0, 0, 0, 0, std::sqrt(3.0), 0};
    for (std::size_t t = 0; t < 12; ++t) EXPECT_NEAR(std::abs(x[t]), want[t], 1e-14) << t;
  }
  {
    // A negative leading eigenvalue gives that factor zero loadings.
    const std::vector<wp> u{-0.5, 0, -2};
    std::vector<wp> x(4, 7.0);
    ERROR_HANDLER eh;
    US2XFA(eh, u, 2, x, 1);
    EXPECT_EQ(std::abs(x[2]) + std::abs(x[3]), 0.0);
    EXPECT_EQ(x[0], -0.5);
    EXPECT_EQ(x[1], -2.0);
  }
  {
    // A leading eigenvalue -1 of U makes the scaled eigenvector of U + I
    // vanish: the loading column is kept and psi uses it.
    const std::vector<wp> u{-1, 0, -2};
    std::vector<wp> x(4, 7.0);
    ERROR_HANDLER eh;
    US2XFA(eh, u, 2, x, 1);
    EXPECT_EQ(x, (std::vector<wp>{-50, -51, 7, 7}));
  }
  {
    // Order 3, two factors: L L' is the rank-2 part of U from LAPACK.
    const std::vector<wp> u{4, 1, 3, 0.5, -0.7, 2};
    std::vector<wp> x(9, 0.0);
    ERROR_HANDLER eh;
    US2XFA(eh, u, 3, x, 2);
    std::vector<wp> a{4, 1, 0.5, 1, 3, -0.7, 0.5, -0.7, 2}, w(3), work(30);
    lapack_int n3 = 3, lw = 30, info = 0;
    LAPACK_dsyev("V", "L", &n3, a.data(), &n3, w.data(), work.data(), &lw, &info);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        wp want = 0.0, got = 0.0;
        for (int j = 1; j <= 2; ++j) want += w[static_cast<std::size_t>(j)] * a[static_cast<std::size_t>(j * 3 + r)] * a[static_cast<std::size_t>(j * 3 + c)];
        for (int j = 0; j < 2; ++j) got += x[static_cast<std::size_t>(3 + j * 3 + r)] * x[static_cast<std::size_t>(3 + j * 3 + c)];
        EXPECT_NEAR(got, want, 1e-12);
      }
    const std::vector<wp> diag{4, 3, 2};
    for (std::size_t r = 0; r < 3; ++r) EXPECT_NEAR(x[r] + x[3 + r] * x[3 + r] + x[6 + r] * x[6 + r], diag[r], 1e-13);
  }
  // n > 20: untouched.
  std::vector<wp> u(21 * 22 / 2, 1.0), x(42, 7.0);
  ERROR_HANDLER eh;
  US2XFA(eh, u, 21, x, 1);
  EXPECT_EQ(x, std::vector<wp>(42, 7.0));
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// Pattern mode: a pattern whose observed block is singular has more singular
// pivots than missing traits (status 160); a P-coded matrix is bent first.
TEST(UsStructure, PatternFailuresAndBending) {
  for (const i8 mask : {7, 6}) {  // all traits (accepted, indefinite), or trait 3 missing
    Fit f;
    us(f, 3, {1, 1, 1, 1, 0, -1}, {CONSTRAINT_U, CONSTRAINT_U, CONSTRAINT_U, CONSTRAINT_U, CONSTRAINT_U, CONSTRAINT_U});
    fmatrix<i8> table(std::vector<i8>{mask, 100000000 + 5, 0, 0, 0}, 5, 1);
    W7KVSF_ARGS a = f.args(6);
    a.ntrait = 3, a.necode = 1, a.patterns = &table;
    W7KVSF(f.eh, a);
    ASSERT_EQ(f.eh.terminate, mask == 6) << mask;
    if (mask == 6) {
      EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "Variance structure is not positive definite");
    }
  }
  {
    Fit f;
    us(f, 2, {1.0, 1 - 1e-7, 1.0}, {CONSTRAINT_P, CONSTRAINT_P, CONSTRAINT_P});
    fmatrix<i8> table(std::vector<i8>{3, 100000000 + 5, 0, 0, 0}, 5, 1);
    W7KVSF_ARGS a = f.args(6);
    a.ntrait = 2, a.necode = 1, a.patterns = &table;
    W7KVSF(f.eh, a);
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    EXPECT_EQ(f.bending, 1);
    EXPECT_NEAR(f.gammas(2), 0.9900000095367432, 1e-12);  // c r = f when m - l_min = r
  }
}

}  // namespace
}  // namespace miv
