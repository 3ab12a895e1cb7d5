/*
 * Checks the variance-structure evaluation for scaled identities, weights, known inverse matrices
 * and autoregressive scales, comparing results with closed forms or with dense reference algebra
 * and central differences. A case builds a fresh fixture, registers its known matrices, adds a
 * structure, sets the parameters and then evaluates, either through the fixture or by calling
 * W7KVSF with arguments for a chosen iteration. Log-determinants and their derivatives are read
 * directly, while stored values are reached through the positions held in the md and dd tables.
 * The iteration number matters: iteration 1 restarts the vector of known log-determinants, and
 * later iterations reuse what it holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "model/structure_evaluation/known_matrix_logdets.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "../structure_fixture.hpp"

namespace miv {
namespace {

using testfit::Fit;
using testref::Dense;

// Adds a known matrix as the next component of the registry.
i8 add_known(Fit& f, i8 storage, i8 nrow, std::vector<wp> values, std::vector<i8> index = {}, wp logdet = MISSING_VALUE,
             i8 allowed = 0) {
  // The new entry is filled in place after registration. The returned count then serves callers as
  // the 1-based index of that entry, and its negative as the kind of a structure that uses the
  // matrix.
  const i8 pos = AMTXS_REGISTER_TO_AINV(f.known, f.eh);
  AINV_MTX& e = f.known.entry(pos);
  e.storage = storage;
  e.nrow = nrow;
  e.AINV = fvector<wp>(std::move(values));
  e.LAINV = fvector<i8>(std::move(index));
  e.logdet = logdet;
  e.aux_int = allowed;
  return f.known.NAINV;
}

// Reads the single number stored at a position. Structures here that are one matrix times a scalar
// need only this one value.
wp val(Fit& f, i8 id) { return f.values(id, 1)[0]; }

TEST(IdentityStructure, ScaledIdentityAndKnownMatrices) {
  {
    Fit f;
    f.add(100, 1, KIND_ID);
    f.gammas(1) = 4.0;
    f.evaluate();
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    // With order 100 and variance 4, the log-determinant is 100 ln 4 and its derivative 100 / 4 =
    // 25. The stored scalars are the variance 4, its inverse 0.25, the derivative 1 and 1/4^2 =
    // 1/16, the factor in V^-1 G V^-1.
    EXPECT_NEAR(f.logdet(1), 100 * std::log(4.0), 1e-12);
    EXPECT_EQ(f.dlogdet(1), 25.0);
    EXPECT_EQ(val(f, f.md(9, 1)), 4.0);
    EXPECT_EQ(val(f, f.md(12, 1)), 0.25);
    EXPECT_EQ(val(f, f.dd(3, 1)), 1.0);
    EXPECT_EQ(val(f, f.dd(6, 1)), 1.0 / 16);
    EXPECT_EQ(f.types(1), PTYPE_VARIANCE);
    // A position of 0 means that nothing is stored. A scaled identity has no scale vectors, which
    // rows 8 and 11 would locate.
    for (i8 r : {7, 8, 10, 11}) EXPECT_EQ(f.md(r, 1), 0);
  }
  {
    Fit f;  // no parameter: the identity at 1
    f.add(5, 0, KIND_ID);
    f.param(9.0);
    f.evaluate();
    ASSERT_FALSE(f.eh.terminate);
    // The structure was added with zero parameters, so the 9.0 must not reach it: the
    // log-determinant stays at ln 1 = 0 and no derivative positions are set.
    EXPECT_EQ(f.logdet(1), 0.0);
    for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(f.dd(r, 1), 0);
  }
  {
    Fit f;  // known matrix with 2 allowed singular pivots and ln|G| = -12
    add_known(f, 10, 1, {});  // component 1 holds the weights
    const i8 m = add_known(f, 10, 50, {}, {}, 0.0, 2);
    f.known_logdets = fvector<wp>(std::vector<wp>{0.0, -12.0});
    f.add(50, 1, -m);
    f.gammas(1) = std::exp(1.0);
    // Iteration 2 keeps the -12 placed in the vector, which iteration 1 would reset. The two
    // singular pivots reduce the order from 50 to 48, so with variance e the result is 48 * 1 - 12
    // = 36.
    W7KVSF_ARGS a = f.args(2);
    W7KVSF(f.eh, a);
    ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    EXPECT_NEAR(f.logdet(1), 36.0, 1e-12);
    EXPECT_NEAR(f.dlogdet(1), 1.0 / std::exp(1.0), 1e-15);
  }
  {
    Fit f;  // weights: the numerator from argument 37, a negative variance by magnitude
    add_known(f, 8, 3, {1, 1, 1}, {}, 0.0);
    f.add(3, 1, KIND_WEIGHTS);
    f.gammas(1) = -2.0;
    W7KVSF_ARGS a = f.args(2);
    a.weights_total = 997.5;
    W7KVSF(f.eh, a);
    ASSERT_FALSE(f.eh.terminate);
    EXPECT_EQ(f.dlogdet(1), 997.5 / -2.0);
    EXPECT_NEAR(f.logdet(1), 3 * std::log(2.0), 1e-14);
    // Once weights_numerator is 4, the expected numerator is 7, which equals 4 plus the three
    // rows, and the total of 997.5 no longer counts.
    a.weights_numerator = 4;
    W7KVSF(f.eh, a);
    EXPECT_EQ(f.dlogdet(1), 7.0 / -2.0);
  }
  for (wp s2 : {0.0, 1.0}) {  // sigma^2 = 0, or two parameters: the failure error
    Fit f;
    // For s2 = 1 the variance itself is acceptable, so that failure comes from the second
    // parameter alone.
    f.add(3, s2 == 0.0 ? 1 : 2, KIND_ID);
    f.gammas(1) = s2;
    f.evaluate();
    ASSERT_TRUE(f.eh.terminate);
    EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "Correlation structure is not positive definite");
    EXPECT_EQ(f.eh.message(f.eh.n_messages).iv, 1000);
  }
}

TEST(KnownMatrixLogdets, CachedAndComputedByStorage) {
  Fit f;
  const i8 none = add_known(f, 9, 0, {}, {}, 0.0);                       // no rows
  const i8 skip = add_known(f, 20, 3, {1, 1, 1}, {}, 0.0);              // skipped kind
  const i8 diag = add_known(f, 8, 3, {2, 0, 4}, {}, 0.0);               // zeros left out
  // The values at places 1, 3 and 5 count, giving -ln(2 * 0.5 * 4) = -ln 4; the nines must have no
  // effect.
  const i8 tri = add_known(f, 3, 3, {2, 9, 0.5, 9, 4}, {}, 0.0);        // every second value
  // Here v is the stored log-determinant and r the number of rows: |12.5| is below 5 * 10 = 50, so
  // it is accepted. In the next entry 5 * 2 = 10 does not exceed 12.5, so the value is computed
  // from the matrix.
  const i8 sp_stored = add_known(f, 7, 10, {1}, {0}, 12.5);             // |v| < 5r: used as is
  const i8 sp_small = add_known(f, 7, 2, {4, 1, 3}, {0, 1, 1, 1, 2}, 12.5);  // 5r <= |v|: factorised
  // The inverse is {4, 1; 1, 3} with determinant 11, so ln|G| = -ln 11. The index lists one offset
  // per row, 0 and 1, followed by the column numbers 1, 1, 2 of the lower triangle.
  const i8 sp_unset = add_known(f, 7, 2, {4, 1, 3}, {0, 1, 1, 1, 2});   // unset: factorised
  const i8 sp_zero = add_known(f, 7, 2, {4, 1, 3}, {0, 1, 1, 1, 2}, 0.0);  // known as 0
  const i8 dense = add_known(f, 9, 2, {4, 1, 3});                       // packed inverse
  const i8 lead = add_known(f, 18, 2, {0, 0, 2, 5}, {}, 0.0);           // leading block of 2
  // Sized only after all matrices are registered, so that every entry has a slot. The nonzero
  // seeds below show whether the entries without rows or of the skipped kind are left alone.
  f.known_logdets = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(f.known.NAINV), 0.0));
  f.known_logdets(none) = 3.0;
  f.known_logdets(skip) = 4.0;
  W7KVSF_ARGS a = f.args(2);
  W7KVSF(f.eh, a);
  ASSERT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
  EXPECT_EQ(f.known_logdets(none), 3.0);
  EXPECT_EQ(f.known_logdets(skip), 4.0);
  EXPECT_NEAR(f.known_logdets(diag), -std::log(2.0) - std::log(4.0), 1e-14);
  EXPECT_NEAR(f.known.entry(diag).logdet, f.known_logdets(diag), 0.0);  // stored: not the first, one section
  EXPECT_NEAR(f.known_logdets(tri), -std::log(2.0) - std::log(0.5) - std::log(4.0), 1e-14);
  EXPECT_EQ(f.known_logdets(sp_stored), 12.5);
  EXPECT_NEAR(f.known_logdets(sp_small), -std::log(11.0), 1e-12);
  EXPECT_NEAR(f.known.entry(sp_small).logdet, -std::log(11.0), 1e-12);
  EXPECT_NEAR(f.known_logdets(sp_unset), -std::log(11.0), 1e-12);
  EXPECT_EQ(f.known_logdets(sp_zero), 0.0);
  EXPECT_EQ(f.known_logdets(dense), MISSING_VALUE);  // dense values are computed on iteration 1 only
  EXPECT_NEAR(f.known_logdets(lead), -std::log(10.0), 1e-14);
  // The result is also written into the matrix's own values, in the second of the two leading
  // places; the diagonal 2, 5 follows them.
  EXPECT_NEAR(f.known.entry(lead).AINV(2), -std::log(10.0), 1e-14);
  EXPECT_EQ(f.eh.n_messages, 0);

  // Iteration 1: the vector starts at 0 and the dense matrix is factorised;
  // a second call factorises nothing again.
  W7KVSF_ARGS a1 = f.args(1);
  W7KVSF(f.eh, a1);
  ASSERT_FALSE(f.eh.terminate);
  EXPECT_NEAR(f.known_logdets(dense), -std::log(11.0), 1e-12);
  // The seed 3.0 is gone because iteration 1 clears the vector, and an entry without rows adds
  // nothing.
  EXPECT_EQ(f.known_logdets(none), 0.0);
  // A copy is taken before the matrices are altered, since the next call works on the same vector.
  const std::vector<wp> first(f.known_logdets.data(), f.known_logdets.data() + f.known_logdets.size());
  f.known.entry(sp_small).AINV(1) = 100.0;  // would change the value if factorised again
  f.known.entry(dense).AINV(1) = 100.0;
  W7KVSF_ARGS a2 = f.args(2);
  W7KVSF(f.eh, a2);
  EXPECT_EQ(std::vector<wp>(f.known_logdets.data(), f.known_logdets.data() + f.known_logdets.size()), first);
}

TEST(KnownMatrixLogdets, LargeDenseNegativePivotsAndKindSix) {
  {
    Fit f;
    // Packed storage of a triangle of order n takes n(n + 1)/2 values. At this order the
    // log-determinant is not computed: a warning is given, the entry is 0 on iteration 1 and
    // missing on iteration 2.
    const i8 big = add_known(f, 9, 1001, std::vector<wp>(1001 * 1002 / 2, 0.0));
    f.evaluate();
    ASSERT_FALSE(f.eh.terminate);
    EXPECT_EQ(f.known_logdets(big), 0.0);
    ASSERT_EQ(f.eh.n_messages, 1);
    EXPECT_EQ(f.eh.message(1).message,
              "Log|G| of GRM is unknown and omitted from the LogL, use the ldet option to specify its value of force "
              "its calculation");
    EXPECT_EQ(f.eh.message(1).etype, ETYPE_WARNING);
    W7KVSF_ARGS a = f.args(2);
    W7KVSF(f.eh, a);
    EXPECT_EQ(f.known_logdets(big), MISSING_VALUE);
  }
  {
    Fit f;  // an indefinite sparse inverse and a singular dense one
    // {1, 2; 2, 1} has pivots 1 and 1 - 4 = -3, hence one negative pivot and ln 3 = 1.098612 in
    // the message. The dense matrix of ones has a second pivot of 0. Both give messages without
    // ending the fit.
    add_known(f, 7, 2, {1, 2, 1}, {0, 1, 1, 1, 2});
    add_known(f, 9, 2, {1, 1, 1});
    f.evaluate();
    ASSERT_FALSE(f.eh.terminate);
    std::vector<std::string> texts;
    for (i8 m = 1; m <= f.eh.n_messages; ++m) texts.push_back(f.eh.message(m).message);
    // The log-determinant's own note on the indefinite inverse comes first.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "GIV matrix of order 2 has LogDet 1.098612, 1 negative pivots and 0 singularities",
                         "negative pivots may result in a non-positive definite AI matrix and poor convergence",
                         "GIV matrix not positive definite: Negative pivots ",
                         "GIV matrix not positive definite: Singular pivots "}));
  }
  {
    Fit f;
    // Storage 16 is reported as type 6, and this error does end the fit.
    add_known(f, 16, 2, {0, 0, 1, 1, 1});
    f.evaluate();
    ASSERT_TRUE(f.eh.terminate);
    EXPECT_EQ(f.eh.message(f.eh.n_messages).message, "unhandled type with value 6");
    EXPECT_EQ(f.eh.message(f.eh.n_messages).etype, ETYPE_INTERNAL);
  }
}

// V = sigma^2 G for the identity, diagonal weights, a sparse and a dense
// known inverse: the stored values against LAPACK and central differences.
TEST(IdentityStructure, NumericCheck) {
  const Dense g_inv = [] {
    Dense d(3);
    const wp v[3][3] = {{4, 1, 0.5}, {1, 3, 0.2}, {0.5, 0.2, 2}};
    for (i8 i = 1; i <= 3; ++i)
      for (i8 j = 1; j <= 3; ++j) d(i, j) = v[i - 1][j - 1];
    return d;
  }();
  struct Case {
    std::string name;
    i8 storage;  // 0: identity
    Dense ginv;
  };
  Dense weights(3);
  weights(1, 1) = 2, weights(2, 2) = 0.5, weights(3, 3) = 4;
  Dense eye(3);
  for (i8 k = 1; k <= 3; ++k) eye(k, k) = 1;
  const std::vector<Case> cases{{"identity", 0, eye}, {"weights", 8, weights}, {"sparse", 7, g_inv}, {"dense", 9, g_inv}};
  for (const auto& c : cases)
    for (bool with_parameter : {true, false}) {
      SCOPED_TRACE(c.name + (with_parameter ? "" : " without parameter"));
      // Each call builds its own fixture, so log-determinants cached for one variance cannot
      // affect the perturbed runs.
      auto run = [&](wp s2, wp& logdet, wp& dlogdet, wp& v, wp& v2, wp& dv, wp& dv2) {
        Fit f;
        i8 kind = KIND_ID;
        if (c.storage == 8) {
          add_known(f, 8, 3, {c.ginv(1, 1), c.ginv(2, 2), c.ginv(3, 3)});
          kind = KIND_WEIGHTS;
        } else if (c.storage == 7) {
          add_known(f, 9, 1, {1});  // component 1 is not a GIV
          // Offsets 0, 1, 3 mark where the rows begin, and the columns 1; 1, 2; 1, 2, 3 follow.
          // The values are the lower triangle of g_inv row by row.
          add_known(f, 7, 3, {4, 1, 3, 0.5, 0.2, 2}, {0, 1, 3, 1, 1, 2, 1, 2, 3});
          kind = -2;
        } else if (c.storage == 9) {
          // Two fillers put the dense inverse at index 3, matching the kind -3 below.
          add_known(f, 9, 1, {1});
          add_known(f, 9, 1, {1});
          add_known(f, 9, 3, testref::pack(c.ginv));
          kind = -3;
        }
        f.add(3, with_parameter ? 1 : 0, kind);
        if (with_parameter) f.gammas(1) = s2;
        // Iteration 1 is required because dense inverses are factorised only then.
        W7KVSF_ARGS a = f.args(1);
        a.weights_numerator = 0;
        a.weights_total = 3;
        W7KVSF(f.eh, a);
        EXPECT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
        logdet = f.logdet(1);
        dlogdet = with_parameter ? f.dlogdet(1) : 0.0;
        v = val(f, f.md(9, 1));
        v2 = val(f, f.md(12, 1));
        dv = with_parameter ? val(f, f.dd(3, 1)) : 0.0;
        dv2 = with_parameter ? val(f, f.dd(6, 1)) : 0.0;
      };
      const wp s2 = with_parameter ? 1.7 : 1.0, h = 1e-6 * s2;
      wp ld, dld, v, v2, dv, dv2, ldu, ldd, x;
      run(s2, ld, dld, v, v2, dv, dv2);
      const Dense g = testref::inverse(c.ginv);
      Dense vm = g, vinv = c.ginv;
      // The routine stores just the scalars, so the full V and its inverse are rebuilt here by
      // scaling G and G^-1.
      for (auto& e : vm.v) e *= v;
      for (auto& e : vinv.v) e *= v2;
      EXPECT_LT(testref::max_abs_diff(vinv, testref::inverse(vm)), 1e-12);
      EXPECT_NEAR(ld, testref::log_abs_det(vm), 1e-10);
      if (!with_parameter) continue;
      run(s2 + h, ldu, x, x, x, x, x);
      run(s2 - h, ldd, x, x, x, x, x);
      // dV/ds2 = G: the derivative value times G; V^-1 G V^-1 = G^-1 / s2^2.
      Dense up = g, down = g;
      for (auto& e : up.v) e *= s2 + h;
      for (auto& e : down.v) e *= s2 - h;
      // The derivative of V^-1 is -V^-1 G V^-1, which is why the difference of the inverses is
      // negated below.
      const Dense iu = testref::inverse(up), id = testref::inverse(down);
      for (i8 i = 1; i <= 3; ++i)
        for (i8 j = 1; j <= 3; ++j) {
          EXPECT_NEAR(dv * g(i, j), (up(i, j) - down(i, j)) / (2 * h), 1e-6 * std::max(1.0, std::abs(g(i, j))));
          EXPECT_NEAR(dv2 * c.ginv(i, j), -(iu(i, j) - id(i, j)) / (2 * h), 1e-6 * std::max(1.0, std::abs(c.ginv(i, j))));
        }
      if (c.storage == 0) {
        EXPECT_NEAR(dld, (ldu - ldd) / (2 * h), 1e-6);
      }
    }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// The driver's scale vectors and scale terms around an AR1 correlation.
TEST(StructureScales, InverseScalesAndScaleTermsAgainstDifferences) {
  struct Case {
    std::string name;
    i8 n, p;
    bool common;
  };
  for (const Case& c : {Case{"common", 4, 2, true}, Case{"heterogeneous", 3, 4, false}}) {
    SCOPED_TRACE(c.name);
    auto run = [&](const std::vector<wp>& g, Fit& f) {
      f.add(c.n, c.p, KIND_AR);
      for (i8 k = 1; k <= c.p; ++k) f.gammas(k) = g[static_cast<std::size_t>(k - 1)];
      // The entry holds the index of the common variance, here parameter 2, the last one.
      if (c.common) f.struc(STRUC_COMMON_SCALE, 1) = c.p;
      f.evaluate();
      EXPECT_FALSE(f.eh.terminate) << EHT_LAST_MESSAGE_TEXT(f.eh);
    };
    // The first value is the correlation; the rest are variances, one shared or one for each of
    // the three rows.
    const std::vector<wp> g = c.common ? std::vector<wp>{0.3, 2.5} : std::vector<wp>{0.3, 2.5, 0.7, 1.9};
    Fit f;
    run(g, f);
    // These positions can carry a sign, so the magnitude is used to locate the values.
    const i8 s = std::abs(f.md(8, 1)), si = std::abs(f.md(11, 1));
    const i8 len = c.common ? 1 : c.n;
    const std::vector<wp> scale = f.values(s, len), inv = f.values(si, len);
    for (i8 k = 0; k < len; ++k) {
      EXPECT_NEAR(scale[static_cast<std::size_t>(k)] * inv[static_cast<std::size_t>(k)], 1.0, 1e-15);
      // Skips the correlation: for the common case 2 - 1 + 0 = 1 picks 2.5, and for the other 4 -
      // 3 + k runs over 1 to 3. A common scale is stored as the variance itself, whereas separate
      // scales are standard deviations and must be squared.
      const wp var = g[static_cast<std::size_t>(c.p - len + k)];
      EXPECT_NEAR(c.common ? scale[static_cast<std::size_t>(k)] : scale[static_cast<std::size_t>(k)] * scale[static_cast<std::size_t>(k)], var, 1e-14);
    }
    // Starts at 2 because only the scale parameters are tested. For 2.5 the slope is 4 / 2.5 = 1.6
    // in the common case and 1 / 2.5 = 0.4 in the other.
    for (i8 k = 2; k <= c.p; ++k) {
      const wp h = 1e-6 * g[static_cast<std::size_t>(k - 1)];
      std::vector<wp> up = g, down = g;
      up[static_cast<std::size_t>(k - 1)] += h;
      down[static_cast<std::size_t>(k - 1)] -= h;
      // Separate fixtures are needed because run adds a structure on every call.
      Fit fu, fd;
      run(up, fu);
      run(down, fd);
      EXPECT_NEAR(f.dlogdet(k), (fu.logdet(1) - fd.logdet(1)) / (2 * h), 1e-6) << k;
      // A scale parameter gets no stored values of its own: its derivative positions must equal
      // the structure's positions in rows 7 to 12.
      for (i8 r = 1; r <= 6; ++r) EXPECT_EQ(f.dd(r, k), f.md(r + 6, 1)) << k;
    }
  }
}

}  // namespace
}  // namespace miv
