#include "engine/absorption/numeric_absorption.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "absorbed_equations.hpp"
#include "absorption_fixture.hpp"
#include "engine/absorption/absorption_setup.hpp"
#include "engine/absorption/parallel_work.hpp"
#include "core/fileio/units.hpp"
#include "engine/working_variables/working_variable_absorption.hpp"

namespace miv {
namespace {

using testfix::Equations;

// One call of W7KXXAIL on the equations q, dense equations in term 1 and
// sparse ones in term 2, sparse positions in the given order.
struct Absorb : testfix::AbsorptionArrays {
  i8 iteration = 2, threads = 1, infill = 1;
  bool pattern_in_pool = false;  // the fit's way: no SAVED copy, a checksum instead
  i8 stamp = 0;

  explicit Absorb(const Equations& eq, const std::vector<i8>& sparse_order = {})
      : AbsorptionArrays(eq, sparse_order, -1, -1.0) {
    zeroed = 5;
  }
  // Fresh equations for every call, as every pass forms them anew.
  void absorb() {
    form();
    W7KXXAIL_ARGS a = args(iteration, infill, threads, 2.0);
    a.PATTERN_STAMP = pattern_in_pool ? &stamp : nullptr;
    W7KXXAIL(eh, a);
  }
};

wp rel(wp a, wp b) { return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-300}); }

// Checks a finished run against a dense elimination of the equations it
// absorbed (those with a non-zero reciprocal pivot), in its order.
void expect_dense_agreement(const Absorb& r, i8 expected_singular, wp tol = 1e-10) {
  ASSERT_FALSE(r.eh.terminate) << r.eh.message(r.eh.n_messages).message << " / " << r.eh.message(1).message;
  const Equations& q = r.q;
  std::vector<i8> eqs;  // in elimination order: positions n ... 2
  i8 singular = 0;
  for (i8 i = q.n; i >= 2; --i) {
    const i8 e = r.order(2, i);
    if (r.piv(i) != 0.0) {
      eqs.push_back(e);
    } else if (!q.dropped.count(e)) {
      ++singular;
      EXPECT_EQ(r.sol(e), 0.0) << e;
    }
  }
  EXPECT_EQ(r.nsing, expected_singular);
  EXPECT_EQ(singular, expected_singular);
  const i8 m = static_cast<i8>(eqs.size());
  testref::Dense M(m);
  for (i8 a = 1; a <= m; ++a)
    for (i8 b = 1; b <= m; ++b) M(a, b) = q.C(eqs[static_cast<std::size_t>(a - 1)], eqs[static_cast<std::size_t>(b - 1)]);
  std::vector<wp> s;
  for (const i8 e : eqs) s.push_back(q.C(e, 1));
  const std::vector<wp> c = s;
  const std::vector<wp> pivots = testref::cholesky_pivots(M, &s);
  ASSERT_EQ(static_cast<i8>(pivots.size()), m);
  wp logdet = 0.0, ypy = q.C(1, 1);
  for (i8 k = 0; k < m; ++k) {
    logdet += std::log(pivots[static_cast<std::size_t>(k)]);
    ypy -= c[static_cast<std::size_t>(k)] * s[static_cast<std::size_t>(k)];
  }
  EXPECT_LT(rel(r.logdet, logdet), tol) << r.logdet << " " << logdet;
  i8 k = 0;
  for (i8 i = q.n; i >= 2; --i) {
    if (r.piv(i) == 0.0) continue;
    const std::size_t kk = static_cast<std::size_t>(k++);
    EXPECT_LT(rel(r.piv(i), 1.0 / pivots[kk]), tol) << "position " << i;
    const i8 e = r.order(2, i);
    EXPECT_LT(std::abs(r.sol(e) - s[kk]), tol * (std::abs(s[kk]) + 1e-3)) << "equation " << e;
  }
  EXPECT_LT(rel(r.xsmd(1), ypy), tol) << r.xsmd(1) << " " << ypy;
  // Each term's share adds up to the whole reduction.
  EXPECT_LT(rel(r.reduction(1) + r.reduction(2), q.C(1, 1) - ypy), tol);
  i8 dense = 0;
  for (const i8 e : eqs) dense += e <= q.d;
  EXPECT_EQ(r.absorbed(1), dense);
  EXPECT_EQ(r.absorbed(2), m - dense);
}

// Equation k a copy of equation j: one of the two is singular.
void duplicate(Equations& q, i8 j, i8 k) {
  for (i8 c = 1; c <= q.n; ++c)
    if (c != j && c != k) q.set(k, c, q.C(j, c));
  q.C(k, k) = q.C(j, j);
  q.set(k, j, q.C(j, j));
}

// Clears every coupling of equation e.
void isolate(Equations& q, i8 e) {
  for (i8 c = 1; c <= q.n; ++c) q.set(e, c, 0.0);
}

// Sparse equations in a band of two (chains for the fill-in steps) plus
// random couplings, with a dense and a sparse singular copy, an empty and a
// dropped row.
Equations model(i8 n, i8 d, unsigned seed) {
  Equations q = testfix::random_equations(n, d, 2, seed);
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<wp> u(0.2, 0.6);
  for (i8 e = d + 3; e <= n; ++e) {
    q.set(e, e - 1, u(rng));
    q.set(e, e - 2, -u(rng));
  }
  for (i8 e = 2; e <= n; ++e) {  // dominant again
    wp s = 0.0;
    for (i8 c = 2; c <= n; ++c)
      if (c != e) s += std::abs(q.C(e, c));
    q.C(e, e) = 2.0 * s + 1.0;
  }
  duplicate(q, 2, 3);
  duplicate(q, d + 4, n - 3);
  isolate(q, n - 5);
  q.empty.insert(n - 5);
  q.dropped.insert(n - 8);
  return q;
}

using testfix::shuffled;

TEST(W7KXXAIL, AgreesWithADenseEliminationForOrdersAndInfillModes) {
  for (const unsigned seed : {1u, 2u}) {
    const Equations q = model(110, 4, seed);
    const bool natural = seed == 1;
    {
      std::vector<wp> shares;
      for (const i8 infill : {1, 0}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (natural ? " natural" : " shuffled") + " infill " +
                     std::to_string(infill));
        Absorb r(q, natural ? std::vector<i8>{} : shuffled(4, 110, seed));
        r.infill = infill;
        r.absorb();
        // The dense copy, the sparse copy and the empty row; not the dropped one.
        expect_dense_agreement(r, 3);
        EXPECT_LT(r.order(1, q.n - 8), 1);
        EXPECT_EQ(r.order(1, q.n - 5), 2);  // empty: counted, not marked
        EXPECT_EQ(r.zeroed, 0);
        // The terms' shares do not depend on the infill mode.
        if (shares.empty()) {
          shares = {r.reduction(1), r.reduction(2)};
        } else {
          EXPECT_LT(rel(r.reduction(1), shares[0]), 1e-10);
          EXPECT_LT(rel(r.reduction(2), shares[1]), 1e-10);
        }
      }
    }
  }
}

TEST(W7KXXAIL, SecondCallRefillsTheSavedPattern) {
  const Equations q = model(60, 4, 5);
  Absorb r(q, shuffled(4, 60, 9));
  r.absorb();
  expect_dense_agreement(r, 3);
  EXPECT_EQ(r.starts(1), 0);
  const std::vector<i8> saved(r.saved.begin(), r.saved.end());
  // New values on the same pattern: the singular marks stay and are counted.
  for (i8 e = 2; e <= q.n; ++e) r.q.C(e, e) *= 1.25;
  r.absorb();
  expect_dense_agreement(r, 3);
  EXPECT_EQ(std::vector<i8>(r.saved.begin(), r.saved.end()), saved);
}

TEST(W7KXXAIL, PatternKeptInThePoolIsRefilledOrBuiltAnew) {
  const Equations q = model(60, 4, 5);
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "pattern damaged between the calls" : "pattern intact");
    Absorb r(q, shuffled(4, 60, 9));
    r.pattern_in_pool = true;
    r.absorb();
    expect_dense_agreement(r, 3);
    const i8 messages = r.eh.n_messages;
    EXPECT_EQ(r.saved.size(), 0);
    EXPECT_EQ(r.starts(1), 0);
    const i8 cells = r.starts(q.n + 1);
    ASSERT_EQ(r.factor.SIZE, cells);
    std::vector<i8> pattern;
    for (i8 c = 1; c < cells; ++c) pattern.push_back(r.factor.IX(2, c));
    if (damaged) {
      // A fill cell (no coefficient of its own) takes a column its row lacks
      // but that keeps the row in order: the refill alone would not notice.
      bool done = false;
      for (i8 K = q.d + 1; K <= q.n && !done; ++K) {
        for (i8 c = r.starts(K) + 1; c + 1 < r.starts(K + 1) - 1 && !done; ++c) {
          const i8 col = r.factor.IX(2, c);
          const i8 e = r.order(2, K), f = col <= q.d ? col : r.order(2, col);
          if (col <= q.d || q.C(e, f) != 0.0 || r.factor.IX(2, c + 1) <= col + 1) continue;
          r.factor.IX(2, c) = col + 1;
          done = true;
        }
      }
      ASSERT_TRUE(done) << "the model has no such fill cell";
    }
    for (i8 e = 2; e <= q.n; ++e) r.q.C(e, e) *= 1.25;
    r.absorb();
    expect_dense_agreement(r, 3);
    EXPECT_EQ(r.eh.n_messages, 2 * messages);  // the first call's notes again, nothing more
    EXPECT_EQ(r.saved.size(), 0);
    // Intact, the pool was refilled where it stood; damaged, the pattern was
    // built again, the same as the first time.
    std::vector<i8> now;
    for (i8 c = 1; c < cells; ++c) now.push_back(r.factor.IX(2, c));
    EXPECT_EQ(now, pattern);
  }
}

TEST(W7KXXAIL, ParallelLoopsGiveTheSameResults) {
  // 120 dense equations (rows above 100 are dealt to strands) and sparse
  // pivot rows of more than 50 cells.
  Equations q = testfix::random_equations(180, 120, 2, 17);
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<i8> dense(2, 120);
  for (i8 e = 121; e <= 180; ++e)
    for (int k = 0; k < 60; ++k) q.set(e, dense(rng), 0.01);
  for (i8 e = 2; e <= q.n; ++e) {
    wp s = 0.0;
    for (i8 c = 2; c <= q.n; ++c)
      if (c != e) s += std::abs(q.C(e, c));
    q.C(e, e) = 2.0 * s + 1.0;
  }
  std::vector<wp> first;
  for (const i8 threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    Absorb r(q, shuffled(120, 180, 4));
    r.threads = threads;
    r.absorb();
    if (threads == 1) expect_dense_agreement(r, 0);
    std::vector<wp> all = {r.logdet, r.xsmd(1), r.reduction(1), r.reduction(2)};
    all.insert(all.end(), r.sol.begin(), r.sol.end());
    all.insert(all.end(), r.piv.begin(), r.piv.end());
    if (first.empty()) first = all;
    else EXPECT_EQ(all, first);
  }
}

TEST(W7KXXAIL, SupernodalDenseBlock) {
  Equations q = testfix::random_equations(525, 510, 2, 23);
  duplicate(q, 506, 505);  // ends the node that starts at 510
  Absorb r(q);
  r.absorb();
  expect_dense_agreement(r, 1, 1e-9);
}

// A dense part of 1,200 equations goes through nodes of 80 from equation 500
// on; the log-determinant, y'Py and the solutions are LAPACK's.
TEST(W7KXXAIL, DensePartThroughNodes) {
  Absorb r(testfix::random_equations(1230, 1200, 2, 1200));
  r.absorb();
  expect_dense_agreement(r, 0, 1e-10);
}

TEST(W7KXXAIL, Tolerances) {
  const wp tenth = static_cast<wp>(0.1F);
  EXPECT_EQ(ABSORPTION_TOLERANCE(false, 0, 0, 100, 1), 1e-8);
  EXPECT_EQ(ABSORPTION_TOLERANCE(false, 0, 0, 100, 2), 1e-8 * tenth);
  EXPECT_EQ(ABSORPTION_TOLERANCE(true, 0, 0, 100, 1), 1e-9);
  EXPECT_EQ(ABSORPTION_TOLERANCE(true, 0, 0, 100, 2), 1e-9 * tenth);
  EXPECT_EQ(ABSORPTION_TOLERANCE(false, 0, 0, 1000001, 1), 5e-8);
  EXPECT_EQ(ABSORPTION_TOLERANCE(false, -1, 0, 100, 1), 1e-8 * tenth);
  EXPECT_EQ(ABSORPTION_TOLERANCE(false, 0, 2, 100, 3), 1e-8 * 10.0);
}

// Six dense equations, the last with a pivot of the given size and a
// coupling of 0.01 with equation 5.
Equations borderline(wp pivot) {
  Equations q(6, 6);
  q.C(1, 1) = 3.0;
  for (i8 e = 2; e <= 5; ++e) q.C(e, e) = 2.0, q.set(e, 1, 0.5);
  q.C(6, 6) = pivot;
  q.set(6, 5, 0.01);
  return q;
}

TEST(W7KXXAIL, BorderlineDensePivots) {
  struct Case {
    const char* name;
    wp pivot;
    i8 iteration;
    std::vector<std::string> messages;
    bool absorbed;
  };
  const std::string notice = "equation 6 appears singular";
  const Case cases[] = {
      {"half the tolerance: relaxed", 0.5e-8, 1, {notice, "assuming it is not singular, so setting the tolerance option to -1"}, true},
      {"a twentieth: singular", 0.05e-8, 1, {notice, "set the tolerance option to -2 if it should not be singular"}, false},
      {"a two-hundredth: silent", 0.005e-8, 1, {}, false},
      {"iteration 2 never relaxes", 0.5e-8 * static_cast<wp>(0.1F), 2, {notice, "set the tolerance option to -2 if it should not be singular"}, false},
      {"exactly the tolerance", 1e-8, 1, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Absorb r(borderline(c.pivot));
    r.iteration = c.iteration;
    r.absorb();
    ASSERT_FALSE(r.eh.terminate);
    std::vector<std::string> texts;
    for (i8 m = 1; m <= r.eh.n_messages; ++m) texts.push_back(r.eh.message(m).message);
    EXPECT_EQ(texts, c.messages);
    if (!texts.empty()) {
      EXPECT_EQ(r.eh.message(1).etype, ETYPE_NOTICE);
      EXPECT_EQ(r.eh.message(2).etype, ETYPE_CONTINUATION);
    }
    EXPECT_EQ(r.piv(6) != 0.0, c.absorbed);
    EXPECT_EQ(r.nsing, c.absorbed ? 0 : 1);
    EXPECT_EQ(r.tol[0], c.messages.size() == 2 && c.absorbed ? -1 : 0);
    EXPECT_EQ(r.order(1, 6) < 0, !c.absorbed);
  }
}

TEST(W7KXXAIL, SparsePivots) {
  {
    SCOPED_TRACE("a sparse pivot of exactly its tolerance is singular");
    Equations q(4, 2);
    q.C(1, 1) = 1.0, q.C(2, 2) = 1.0, q.C(3, 3) = 1.0, q.C(4, 4) = 1e-8;
    Absorb r(q);
    r.iteration = 1;
    r.absorb();
    EXPECT_EQ(r.nsing, 1);
    EXPECT_EQ(r.piv(4), 0.0);
    EXPECT_LT(r.order(1, 4), 0);
  }
  {
    SCOPED_TRACE("an empty source row is counted, not marked");
    Equations q(4, 2);
    q.C(1, 1) = 1.0, q.C(2, 2) = 1.0, q.C(3, 3) = 1.0;
    q.empty.insert(4);
    Absorb r(q);
    r.absorb();
    EXPECT_EQ(r.nsing, 1);
    EXPECT_EQ(r.order(1, 4), 2);
  }
  // Equations 4 and 5 are copies coupled with 3: eliminating 5 first leaves
  // 4 a vanishing pivot, which 3 can give it.
  Equations q(6, 2);
  q.C(1, 1) = 4.0;
  for (i8 e = 2; e <= 6; ++e) q.C(e, e) = 3.0, q.set(e, 1, 0.25 * static_cast<wp>(e));
  q.set(6, 5, 0.5);
  duplicate(q, 5, 4);
  q.set(4, 3, 1.0);
  {
    SCOPED_TRACE("iteration 1: a reorder pair, the order changed, no solutions");
    Absorb r(q);
    r.iteration = 1;
    r.sol(2) = 7.0;
    r.absorb();
    ASSERT_FALSE(r.eh.terminate);
    EXPECT_EQ(r.reorder, 1);
    EXPECT_EQ(r.order(2, 4), 3);
    EXPECT_EQ(r.order(2, 3), 4);
    EXPECT_EQ(r.sol(2), 7.0);
    EXPECT_NE(r.starts(1), 0);  // the next call builds its pattern anew
  }
  {
    SCOPED_TRACE("iteration 2: singular");
    Absorb r(q);
    r.absorb();
    EXPECT_EQ(r.reorder, 0);
    expect_dense_agreement(r, 1);
  }
}

TEST(W7KXXAIL, NoSparseEquations) {
  Equations q = borderline(1.0);
  Absorb r(q);
  r.absorb();
  expect_dense_agreement(r, 0);
  EXPECT_EQ(r.factor.IX(1, 1), 1);
  EXPECT_EQ(r.fstart(6), 1);
}

TEST(W7KXXAIL, PerturbedSolutionsOnlyInTheirRange) {
  const Equations q = model(40, 4, 8);
  Absorb r(q, shuffled(4, 40, 2));
  i4 used = 0;
  SET_RANDOM_SEEDS(12345, 3, used, r.random);
  r.random.set_current_stream(3);
  r.random.pair_state(3) = 2;
  r.perturbed = {10, 30};
  r.absorb();
  expect_dense_agreement(r, 3);
  for (i8 e = 2; e <= q.n; ++e) {
    const bool in_range = e > 10 && e <= 30 && r.sol(e) != 0.0;
    EXPECT_EQ(r.sol(q.n + e) != 0.0, in_range) << e;
  }
}

// The perturbed solutions replayed: the equations eliminated densely in the
// run's order (position n first) give each position i its pivot d_i and its
// row a_ij (j < i); the equations of the range, in increasing position,
// take x_i = z / sqrt(d_i) - sum_j a_ij x_j / d_i with z the next deviate of
// variance SIGMA2 from an identically seeded stream, every other x being 0.
// Two calls in a row, each with its own range (the passes of two
// submodels), draw on from the same stream; the second must not see the
// first call's values.
std::vector<wp> replayed_perturbations(const Absorb& r, i8 lo, i8 hi, RANDOM_NUMBER_STATE& stream) {
  const testfix::Equations& q = r.q;
  const i8 n = q.n;
  testref::Dense P(n);
  for (i8 i = 2; i <= n; ++i)
    for (i8 j = 2; j <= n; ++j) P(i, j) = q.C(r.order(2, i), r.order(2, j));
  for (i8 k = n; k >= 2; --k)
    for (i8 j = 2; j < k; ++j) {
      const wp f = P(k, j) / P(k, k);
      for (i8 c = 2; c <= j; ++c) P(j, c) -= f * P(k, c);
    }
  std::vector<wp> x(static_cast<std::size_t>(n + 1), 0.0), by_equation(static_cast<std::size_t>(n + 1), 0.0);
  for (i8 i = 2; i <= n; ++i) {
    const i8 e = r.order(2, i);
    if (e <= lo || e > hi) continue;
    wp s = 0.0;
    for (i8 j = 2; j < i; ++j) s -= P(i, j) * x[static_cast<std::size_t>(j)];
    const wp z = RANDOM_NORMAL(2.0, stream);  // the fixture's SIGMA2
    x[static_cast<std::size_t>(i)] = z / std::sqrt(P(i, i)) + s / P(i, i);
    by_equation[static_cast<std::size_t>(e)] = x[static_cast<std::size_t>(i)];
  }
  return by_equation;
}

TEST(W7KXXAIL, PerturbedSolutionsReplayTheDraws) {
  struct CASE {
    const char* name;
    i8 d;
    i8 infill;
    std::vector<std::array<i8, 2>> ranges;  // one call each
  } cases[] = {
      {"two submodels, sparse order shuffled", 4, 1, {{{10, 30}}, {{3, 12}}}},
      {"dense equations in the range, chains allowed", 6, 0, {{{1, 9}}, {{9, 40}}}},
      {"every equation", 4, 1, {{{1, 40}}, {{1, 40}}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const testfix::Equations q = testfix::random_equations(40, c.d, 3, 77);
    Absorb r(q, shuffled(c.d, 40, 5));
    r.infill = c.infill;
    i4 used = 0;
    SET_RANDOM_SEEDS(24680, 1, used, r.random);
    r.random.set_current_stream(1);
    r.random.pair_state(1) = 2;
    RANDOM_NUMBER_STATE replay = r.random;
    i8 call = 0;
    for (const auto& [lo, hi] : c.ranges) {
      SCOPED_TRACE(++call);
      r.perturbed = {lo, hi};
      r.iteration = call;
      r.absorb();
      expect_dense_agreement(r, 0);
      const std::vector<wp> x = replayed_perturbations(r, lo, hi, replay);
      for (i8 e = 2; e <= q.n; ++e) {
        const wp got = r.sol(q.n + e), want = x[static_cast<std::size_t>(e)];
        if (e <= lo || e > hi) {
          EXPECT_EQ(got, 0.0) << "equation " << e << " outside the range";
        } else {
          EXPECT_NE(want, 0.0) << e;
          EXPECT_NEAR(got, want, 1e-11 * std::max(1.0, std::abs(want))) << "equation " << e;
        }
      }
    }
    // The stream has advanced exactly as far as the replay's.
    EXPECT_EQ(r.random.words, replay.words);
  }
}

// A current stream that was never seeded is seeded (from the master seed)
// before the draws: its zero seeds would give the same rejected pair for
// ever.
TEST(W7KXXAIL, UnseededStreamIsSeededBeforeTheDraws) {
  const testfix::Equations q = testfix::random_equations(20, 3, 2, 9);
  Absorb r(q), seeded(q);
  for (Absorb* a : {&r, &seeded}) {
    a->random.set_current_stream(2);
    a->perturbed = {5, 15};
  }
  i4 used = 0;
  SET_RANDOM_SEEDS(0, 2, used, seeded.random);
  r.absorb();
  seeded.absorb();
  ASSERT_FALSE(r.eh.terminate);
  EXPECT_TRUE(r.random.seeded(2));
  i8 drawn = 0;
  for (i8 e = 2; e <= q.n; ++e) {
    EXPECT_EQ(r.sol(q.n + e), seeded.sol(q.n + e)) << e;
    drawn += r.sol(q.n + e) != 0.0;
  }
  EXPECT_GE(drawn, 9);
}

TEST(W7KXXAIL, TermRanks) {
  const Equations q = model(30, 6, 4);  // dense equations 2 and 3 are copies
  Absorb r(q);
  r.ranks = fmatrix<i8>(std::vector<i8>{-113}, 1, 1);
  r.absorb();
  expect_dense_agreement(r, 3);
  ASSERT_EQ(r.ranks(2, 1), 1);
  EXPECT_EQ(r.ranks(1, 1), 4);
}

// A pivot row of N cells (columns 1 ... N - 1 and its diagonal N + 8), long
// enough for its updates to be shared among threads, over work rows 2 ...
// N - 1 that hold every column up to their own, but row 30 lacks column 5.
TEST(AbsorbPivotRow, MissingCellsStopTheAbsorptionOnEveryThreadCount) {
  i8 N = 2;
  while (N * N / 2 < PARALLEL_MIN_WORK) ++N;
  ASSERT_GT(PARALLEL_STRANDS(N * N / 2, 4), 1);
  for (const i8 threads : {1, 4}) {
    SCOPED_TRACE(threads);
    ERROR_HANDLER eh;
    SPARSE_MTX_LLIST work, pivot;
    std::vector<i8> starts = {0, 1};
    std::vector<std::pair<i8, wp>> cells;
    for (i8 r = 2; r <= N - 1; ++r) {
      for (i8 c = 1; c <= r; ++c)
        if (!(r == 30 && c == 5)) cells.emplace_back(c, 1.0);
      starts.push_back(static_cast<i8>(cells.size()) + 1);
    }
    for (i8 r = N; r <= N + 9; ++r) starts.push_back(static_cast<i8>(cells.size()) + 1);
    work.SPMT_RESIZE_TO(eh, static_cast<i8>(cells.size()) + 1, {.exact = true, .kind = sm_compressed});
    for (std::size_t k = 0; k < cells.size(); ++k) {
      work.IX(1, static_cast<i8>(k + 1)) = cells[k].first;
      work.X(static_cast<i8>(k + 1)) = cells[k].second;
    }
    pivot.SPMT_RESIZE_TO(eh, N, {.exact = true, .kind = sm_compressed});
    for (i8 c = N; c >= 1; --c) {
      pivot.IX(1, c) = c == 1 ? N + 8 : N + 1 - c;
      pivot.X(c) = 0.5;
    }
    fvector<wp> xsmd(std::vector<wp>{10.0});
    const fvector<i8> row_start(starts);
    ABSORB_PIVOT_ROW(eh, work, pivot, N, 1, 2.0, 1e-17, xsmd, row_start, 1, N + 8, threads);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "IL insertion error XXAO 683 (" + std::to_string(N + 8) + ")");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    if (threads > 1) {
      EXPECT_EQ(xsmd(1), 10.0 - 0.5);  // reported after the loop
    }
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// Terms with extended factor-analytic structures for W7KWVA, and the rows
// their zero specific variances move: the row of variable j at level h is
// added, times loading(j, i), into the row of factor i at the same level.
struct XfaTerms {
  i8 nfact = 0;
  std::vector<i8> rlevel, codes;
  fmatrix<i8> struc;
  std::vector<wp> gammas;

  // Calls visit(equation) for every equation of a trait whose specific
  // variance is zero, and adds, with `W`, each such row weighted by the
  // loadings into the rows of its level's factors.
  template <class F>
  void each_zero(F&& visit, std::vector<std::vector<wp>>* W = nullptr) const {
    i8 o = 1;
    for (std::size_t t = 0; t < rlevel.size(); ++t) {
      const i8 code = codes[t], offset = o;
      o += rlevel[t];
      if (code < 10000) continue;
      const i8 s = code / 10000, f = code % 10000;
      i8 g = 1;
      for (i8 q = f; q < f + s; ++q) g *= struc(1, q);
      const bool first = s >= 2 && struc(3, f) == 15;
      const i8 x = first ? f : f + s - 1;
      const i8 order = struc(1, x), k = struc(6, x), p = order - k, c = g / order;
      const auto par = [&](i8 i) { return gammas[static_cast<std::size_t>(struc(4, x) - 2 + i)]; };
      const auto eq = [&](i8 var, i8 h) { return first ? offset + (var - 1) * c + h : offset + (h - 1) * order + var; };
      for (i8 j = 1; j <= p; ++j) {
        if (par(j) != 0.0) continue;
        for (i8 h = 1; h <= c; ++h) {
          visit(eq(j, h));
          for (i8 i = 1; i <= k && W != nullptr; ++i) {
            const wp w = par(p + (i - 1) * p + j);
            auto& target = (*W)[static_cast<std::size_t>(eq(p + i, h))];
            const auto& source = (*W)[static_cast<std::size_t>(eq(j, h))];
            for (std::size_t v = 0; v < target.size(); ++v) target[v] += w * source[v];
          }
        }
      }
    }
  }
  void apply(std::vector<std::vector<wp>>& W) const {
    each_zero([](i8) {}, &W);
  }
};

// Working-variable rows of every equation (model order) for W7KWVA, and the
// reference: A - W_S' C_SS^-1 W_S and C_SS^-1 over the absorbed equations S.
struct WorkingVariableCase {
  i8 nwv;
  std::vector<std::vector<wp>> W;  // W[e][j - 1]
  fvector<LINKED_ROW_NODE> nodes;
  i8 lx = 0, free_head = 0, nwvfr = 0, mx = 0;
  fvector<wp> A, combined;
  SPARSE_MTX_LLIST inverse;
  i8 no_supernodes = 1, unit = 0;
  const XfaTerms* xfa = nullptr;
  i8* shared_supernodes = nullptr;

  WorkingVariableCase(i8 neq, i8 v, unsigned seed) : nwv(v), W(static_cast<std::size_t>(neq + 1)) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<wp> u(-1.0, 1.0);
    std::uniform_int_distribution<int> keep(0, 2);
    std::vector<LINKED_ROW_NODE> cells(static_cast<std::size_t>(neq));
    for (i8 e = 1; e <= neq; ++e) {
      auto& row = W[static_cast<std::size_t>(e)];
      row.assign(static_cast<std::size_t>(v), 0.0);
      i8 prev = 0;
      for (i8 j = 1; j <= v; ++j) {
        if (keep(rng) == 0) continue;
        row[static_cast<std::size_t>(j - 1)] = u(rng);
        const LINKED_ROW_NODE node{j, 0, row[static_cast<std::size_t>(j - 1)]};
        if (prev == 0) {
          cells[static_cast<std::size_t>(e - 1)] = node;
          prev = e;
        } else {
          cells.push_back(node);
          const i8 fresh = static_cast<i8>(cells.size());
          cells[static_cast<std::size_t>(prev - 1)].link = fresh;
          prev = fresh;
        }
      }
    }
    lx = static_cast<i8>(cells.size());
    cells.resize(cells.size() + 5);
    mx = static_cast<i8>(cells.size());
    nodes = fvector<LINKED_ROW_NODE>(cells);
    std::vector<wp> a;
    for (i8 j = 1; j <= v; ++j)
      for (i8 i = 1; i <= j; ++i) a.push_back(i == j ? 10.0 : 0.1 * static_cast<wp>(i + j));
    A = fvector<wp>(a);
  }

  void run(ERROR_HANDLER& eh, Absorb& r, i8 threads, i8 mode = 0) {
    W7KWVA(eh, {.COMBINED = combined, .K_SWITCH = 0, .P = r.xsmd, .NP = r.xsmd.size(), .INVERSE = inverse,
                .L = r.factor, .nodes = nodes, .lx = lx, .free_head = free_head, .nwvfr = nwvfr, .mx = mx,
                .nwv = nwv, .A = A, .ndense = r.q.d, .neq = r.q.n, .ORDER = r.order, .C = r.fstart, .D = r.piv,
                .unit = unit, .threads = threads, .solution_mode = mode, .no_supernodes = no_supernodes,
                .NFACT = xfa ? xfa->nfact : 0,
                .RLEVEL = xfa ? std::span<const i8>(xfa->rlevel) : std::span<const i8>(),
                .TERM_CODES = xfa ? std::span<const i8>(xfa->codes) : std::span<const i8>(),
                .STRUC = xfa ? &xfa->struc : nullptr,
                .GAMMAS = xfa ? std::span<const wp>(xfa->gammas) : std::span<const wp>(),
                .shared_supernodes = shared_supernodes});
  }
};

struct WvOptions {
  bool natural = false;           // sparse equations in model order
  bool supernodes = false;        // the supernode path allowed
  const XfaTerms* xfa = nullptr;  // factor-analytic terms
};

// Runs W7KWVA after the absorption and checks it against dense algebra.
void expect_working_variables(const Equations& q, i8 nwv, i8 threads, unsigned seed, const WvOptions& o = {}) {
  SCOPED_TRACE("nwv " + std::to_string(nwv) + " threads " + std::to_string(threads) +
               (o.supernodes ? " supernodes" : ""));
  Absorb r(q, o.natural ? std::vector<i8>{} : shuffled(q.d, q.n, seed));
  r.threads = threads;
  r.absorb();
  ASSERT_FALSE(r.eh.terminate);
  std::vector<i8> S;  // absorbed equations, model numbers
  for (i8 i = 2; i <= q.n; ++i)
    if (r.piv(i) != 0.0) S.push_back(r.order(2, i));
  std::sort(S.begin(), S.end());
  const i8 m = static_cast<i8>(S.size());
  testref::Dense M(m);
  for (i8 a = 1; a <= m; ++a)
    for (i8 b = 1; b <= m; ++b) M(a, b) = q.C(S[static_cast<std::size_t>(a - 1)], S[static_cast<std::size_t>(b - 1)]);
  const testref::Dense Minv = testref::inverse(M);
  std::vector<i8> at(static_cast<std::size_t>(q.n + 1), 0);  // index in S
  for (i8 a = 1; a <= m; ++a) at[static_cast<std::size_t>(S[static_cast<std::size_t>(a - 1)])] = a;
  const auto inv = [&](i8 e, i8 f) {
    const i8 a = at[static_cast<std::size_t>(e)], b = at[static_cast<std::size_t>(f)];
    return a == 0 || b == 0 ? 0.0 : Minv(a, b);
  };
  wp scale = 0.0;
  for (const wp x : Minv.v) scale = std::max(scale, std::abs(x));

  WorkingVariableCase wv(q.n, nwv, seed + 7);
  wv.no_supernodes = o.supernodes ? 0 : 1;
  wv.xfa = o.xfa;
  if (o.xfa) o.xfa->apply(wv.W);
  const fvector<wp> A0 = wv.A;
  // The pattern in model numbers: each column's rows (the data row and a
  // missing row as row 1) and its own diagonal.
  i8 entries = 0;
  for (i8 Y = q.d + 1; Y <= q.n; ++Y) {
    std::set<i8> rows{r.order(2, Y)};
    for (i8 p = r.fstart(Y - 1) + 1; p <= r.fstart(Y); ++p) rows.insert(r.order(2, std::max<i8>(1, r.factor.IX(1, p))));
    entries += static_cast<i8>(rows.size());
  }
  // A dropped row of a trait with zero specific variance keeps its
  // couplings, as the factor holds them, in place of the inverse (0).
  std::map<std::pair<i8, i8>, wp> kept;
  if (o.xfa) {
    std::set<i8> zero;
    o.xfa->each_zero([&](i8 e) { zero.insert(e); });
    for (i8 Y = q.d + 1; Y <= q.n; ++Y) {
      const i8 X = r.fstart(Y - 1), Z = r.fstart(Y), e = r.order(2, Y);
      if (Z - X < 3 || r.factor.IX(1, Z) != 0 || !zero.count(e)) continue;
      for (i8 p = X + 2; p < Z; ++p) {
        const i8 c = r.order(2, r.factor.IX(1, p));
        kept[{std::max(e, c), std::min(e, c)}] = r.factor.X(p);
      }
    }
    EXPECT_FALSE(kept.empty()) << "the case has no such row";
  }
  const auto want = [&](i8 k, i8 j) {
    const auto at = kept.find({std::max(k, j), std::min(k, j)});
    return at != kept.end() ? at->second : inv(k, j);
  };
  ERROR_HANDLER eh;
  wv.run(eh, r, threads);
  ASSERT_FALSE(eh.terminate) << eh.message(1).message;

  // A - W_S' C_SS^-1 W_S.
  wp ascale = 0.0;
  for (const wp x : A0) ascale = std::max(ascale, std::abs(x));
  for (i8 j = 1; j <= nwv; ++j)
    for (i8 i = 1; i <= j; ++i) {
      wp ref = A0(j * (j - 1) / 2 + i);
      for (const i8 e : S)
        for (const i8 f : S)
          ref -= wv.W[static_cast<std::size_t>(e)][static_cast<std::size_t>(i - 1)] * inv(e, f) *
                 wv.W[static_cast<std::size_t>(f)][static_cast<std::size_t>(j - 1)];
      EXPECT_NEAR(wv.A(j * (j - 1) / 2 + i), ref, 1e-10 * ascale) << i << "," << j;
    }
  // d: the inverse diagonal in model order, 0 off S.
  for (i8 e = 2; e <= q.n; ++e) EXPECT_NEAR(r.piv(e), inv(e, e), 1e-10 * scale) << "equation " << e;
  // P at rows and columns 2 ... ndense.
  for (i8 j = 2; j <= q.d; ++j)
    for (i8 i = 2; i <= j; ++i) EXPECT_NEAR(r.xsmd(j * (j - 1) / 2 + i), inv(i, j), 1e-10 * scale) << i << "," << j;
  // The inverse at the factor's pattern, in model order: the output row by
  // row (columns ascending, the diagonal last) and L column by column (the
  // diagonal first, then descending rows) hold the same entries.
  i8 found = 0;
  for (i8 k = q.d + 1; k <= q.n; ++k) {
    std::vector<std::pair<i8, wp>> row;
    for (i8 c = k - q.d; c >= 1; c = wv.inverse.IX(2, c)) row.emplace_back(wv.inverse.IX(1, c), wv.inverse.X(c));
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.back().first, k);
    for (const auto& [j, v] : row) EXPECT_NEAR(v, want(k, j), 1e-10 * scale) << k << " column " << j;
    found += static_cast<i8>(row.size());
    std::vector<std::pair<i8, wp>> col;
    for (i8 p = r.fstart(k - 1) + 1; p <= r.fstart(k); ++p) col.emplace_back(r.factor.IX(1, p), r.factor.X(p));
    ASSERT_FALSE(col.empty());
    std::rotate(col.begin(), col.begin() + 1, col.end());
    std::reverse(col.begin(), col.end() - 1);
    EXPECT_EQ(col, row) << "column " << k;
  }
  EXPECT_EQ(found, entries);
}

TEST(W7KWVA, AgreesWithDenseAlgebra) {
  const Equations q = model(60, 5, 31);
  for (const i8 nwv : {3, 12})
    for (const i8 threads : {1, 2}) expect_working_variables(q, nwv, threads, 5);
}

TEST(W7KWVA, BandOfChainedEquationsTakesTheBlockPath) {
  // Columns of ten or more positions whose second row is the next equation.
  Equations q = testfix::random_equations(130, 4, 0, 12);
  for (i8 e = 6; e <= q.n; ++e)
    for (i8 c = std::max<i8>(5, e - 10); c < e; ++c) q.set(e, c, 0.05 * static_cast<wp>(c % 7 + 1));
  for (i8 e = 2; e <= q.n; ++e) {
    wp s = 0.0;
    for (i8 c = 2; c <= q.n; ++c)
      if (c != e) s += std::abs(q.C(e, c));
    q.C(e, e) = 2.0 * s + 1.0;
  }
  expect_working_variables(q, 3, 1, 1, {.natural = true});
}

TEST(W7KWVA, ParallelInversionAndBlocks) {
  // 120 dense equations, sparse columns of more than 100 positions.
  Equations q = testfix::random_equations(240, 120, 2, 41);
  for (i8 e = 121; e <= 240; ++e)
    for (i8 c = 2; c <= 120; c += 2) q.set(e, c, 0.01);
  for (i8 e = 2; e <= q.n; ++e) {
    wp s = 0.0;
    for (i8 c = 2; c <= q.n; ++c)
      if (c != e) s += std::abs(q.C(e, c));
    q.C(e, e) = 2.0 * s + 1.0;
  }
  for (const i8 threads : {1, 4}) expect_working_variables(q, 4, threads, 3);
}

TEST(W7KWVA, DenseNodesFromColumn500) {
  Equations q = testfix::random_equations(530, 520, 2, 23);
  duplicate(q, 506, 505);  // a singular equation inside the first node
  expect_working_variables(q, 2, 1, 4, {.natural = true});
}

// Each equation's diagonal twice the sum of its row's other values, plus 1:
// the equations positive definite whatever their couplings.
Equations dominant_diagonal(Equations q) {
  for (i8 e = 2; e <= q.n; ++e) {
    wp s = 0.0;
    for (i8 c = 2; c <= q.n; ++c)
      if (c != e) s += std::abs(q.C(e, c));
    q.C(e, e) = 2.0 * s + 1.0;
  }
  return q;
}

// Groups of `size` consecutive sparse equations, each group coupled within
// itself and every member with the `outer` equations before the group and
// with the dense ones: the factor's columns form supernodes.
Equations grouped(i8 d, i8 groups, i8 size, i8 outer, unsigned seed) {
  Equations q = testfix::random_equations(d + groups * size, d, 0, seed);
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<wp> u(0.1, 0.5);
  for (i8 s = d + 1; s <= q.n; s += size)
    for (i8 e = s; e < s + size; ++e)
      for (i8 c = 2; c < e; ++c)
        if (c <= d || c >= s - outer) q.set(e, c, (c % 3 == 0 ? -1.0 : 1.0) * u(rng));
  return dominant_diagonal(std::move(q));
}

TEST(W7KWVA, SupernodesGiveTheColumnInverse) {
  // Outer rows under 100 (row by row); a singular equation inside a group
  // ends one supernode and is an outer row of the next.
  Equations small = grouped(4, 10, 30, 40, 51);
  duplicate(small, 40, 41);
  for (const i8 threads : {1, 2, 4}) {
    expect_working_variables(small, 3, threads, 6, {.natural = true, .supernodes = true});
    expect_working_variables(small, 3, threads, 6, {.natural = true, .supernodes = false});
  }
  // More than 200 outer rows: a first chunk, then chunks of 200.
  const Equations large = grouped(4, 17, 30, 260, 52);
  for (const i8 threads : {1, 4}) expect_working_variables(large, 2, threads, 8, {.natural = true, .supernodes = true});
  // Supernodes of 150 columns: their columns finished by panels, each panel
  // carried into the later columns by matrix products.
  const Equations wide = grouped(4, 4, 150, 300, 53);
  for (const i8 threads : {1, 4}) expect_working_variables(wide, 2, threads, 10, {.natural = true, .supernodes = true});
}

TEST(W7KWVA, SupernodesSharedByATeamOfThreads) {
  // Supernodes of 150 and of 120 columns whose outer rows span several
  // chunks and row tiles: on three or four threads a team shares each one's
  // products, gathering and panels by tiles; the inverse agrees with the
  // dense inverse and is the same bits as on one thread.
  struct Case {
    i8 groups, size, outer;
    unsigned seed;
  };
  for (const Case c : {Case{4, 150, 300, 53}, Case{5, 120, 700, 57}}) {
    SCOPED_TRACE("groups of " + std::to_string(c.size));
    const Equations q = grouped(4, c.groups, c.size, c.outer, c.seed);
    for (const i8 threads : {1, 4}) expect_working_variables(q, 2, threads, 10, {.natural = true, .supernodes = true});
    std::vector<std::vector<wp>> values;
    for (const i8 threads : {1, 3, 4}) {
      Absorb r(q);
      r.absorb();
      ASSERT_FALSE(r.eh.terminate);
      WorkingVariableCase wv(q.n, 2, 10);
      wv.no_supernodes = 0;
      i8 shared = 0;
      wv.shared_supernodes = &shared;
      ERROR_HANDLER eh;
      wv.run(eh, r, threads);
      ASSERT_FALSE(eh.terminate) << eh.message(1).message;
      if (threads == 1) {
        EXPECT_EQ(shared, 0);
      } else {
        EXPECT_GT(shared, 0) << "no supernode shared on " << threads << " threads";
      }
      std::vector<wp> v(r.factor.X.span().begin(), r.factor.X.span().begin() + r.factor.LX);
      v.insert(v.end(), r.piv.span().begin(), r.piv.span().end());
      v.insert(v.end(), wv.A.span().begin(), wv.A.span().end());
      values.push_back(std::move(v));
    }
    for (std::size_t t = 1; t < values.size(); ++t) {
      ASSERT_EQ(values[0].size(), values[t].size());
      for (std::size_t k = 0; k < values[0].size(); ++k) ASSERT_EQ(values[0][k], values[t][k]) << "value " << k;
    }
  }
}

TEST(W7KWVA, FactorAnalyticRowsWithZeroSpecificVariances) {
  // Term 2: an order-4 structure with one factor first in a product with an
  // order-3 identity (variable 2 has a zero specific variance); term 3: the
  // order-3 identity then an order-3 structure with one factor (variable 1).
  XfaTerms x;
  x.nfact = 3;
  x.rlevel = {5, 12, 9};
  x.codes = {0, 20001, 20002};
  x.struc = fmatrix<i8>(std::vector<i8>{4, 0, 15, 1, 0, 1,  //
                                        3, 0, 0, 0, 0, 0,   //
                                        3, 0, 15, 7, 0, 1},
                        6, 3);
  x.gammas = {0.5, 0.0, 0.3, 0.9, -0.7, 1.1, 0.0, 0.4, 0.8, -1.3};
  const Equations q = model(27, 4, 17);
  for (const i8 nwv : {3, 12}) expect_working_variables(q, nwv, 1, 9, {.xfa = &x});
}

TEST(W7KWVA, InternalMessages) {
  const Equations q = model(30, 4, 2);
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "w7kwva_rows.bin";
  i4 unit = 0;
  ASSERT_EQ(UNIT_OPEN_NEW(unit, {.file = file.string(), .form = "unformatted", .status = "replace"}), 0);
  struct Case {
    i8 unit;
    std::string text;
  };
  for (const Case& c : {Case{0, "trying to read from a file when we were not expecting it"},
                        Case{unit, "trying to read from file " + file.string() + " when we were not expecting it"}}) {
    Absorb r(q);
    r.absorb();
    WorkingVariableCase wv(q.n, 3, 1);
    wv.nodes(q.n).column = -1;  // a row written to a file
    wv.nodes(q.n).link = 0;
    wv.unit = c.unit;
    ERROR_HANDLER eh;
    wv.run(eh, r, 1);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, c.text);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  }
  UNIT_CLOSE(unit, "delete");
  {
    Absorb r(q);
    r.absorb();
    WorkingVariableCase wv(q.n, 3, 1);
    wv.nwvfr = -2;
    ERROR_HANDLER eh;
    wv.run(eh, r, 1);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(eh.n_messages).message, "unexpected value for nwvfr = -2");
    EXPECT_EQ(eh.message(eh.n_messages).etype, ETYPE_INTERNAL);
  }
  {
    // A column of an outer row that lacks one of the supernode's rows (the
    // first supernode starts at column 21, its outer rows 2 ... 20).
    Absorb r(grouped(4, 10, 30, 40, 51), {});
    r.absorb();
    ASSERT_FALSE(r.eh.terminate);
    const i8 w = 20, lost = 10;
    i8 hit = 0;
    for (i8 p = r.fstart(w - 1) + 2; p <= r.fstart(w); ++p)
      if (r.factor.IX(1, p) == lost) hit = p;
    ASSERT_NE(hit, 0);
    r.factor.IX(1, hit) = lost - 1;  // row 9 is in column 20 too: the walk no longer meets row 10
    WorkingVariableCase wv(r.q.n, 2, 1);
    wv.no_supernodes = 0;
    ERROR_HANDLER eh;
    wv.run(eh, r, 1);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "unexpected issue with sparse matrix storage, not ordered as expected");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(1).routine, "W7KWVA_GATHER_ZBLOCK");
  }
}

// Crossed levels: the na equations after the nb of the first factor each
// coupled with `per` of those, eliminated first (the natural order), so that
// their columns read only the first factor's equations, which fill in.
Equations crossed_levels(i8 d, i8 nb, i8 na, i8 per, unsigned seed) {
  Equations q = testfix::random_equations(d + nb + na, d, 0, seed);
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<wp> u(0.1, 0.5);
  std::uniform_int_distribution<i8> pick(d + 1, d + nb);
  for (i8 a = d + nb + 1; a <= q.n; ++a)
    for (i8 k = 0; k < per; ++k) q.set(a, pick(rng), (k % 2 == 0 ? -1.0 : 1.0) * u(rng));
  return dominant_diagonal(std::move(q));
}

TEST(W7KWVA, IndependentColumnsOnThreads) {
  // 400 columns of the second factor, each reading only the first factor's
  // inverse: on four threads they are shared out column by column, each
  // column summed as on one thread.
  const Equations q = crossed_levels(3, 120, 400, 40, 61);
  for (const i8 threads : {1, 4}) expect_working_variables(q, 2, threads, 11, {.natural = true, .supernodes = true});
  std::vector<std::vector<wp>> values;
  for (const i8 threads : {1, 4}) {
    Absorb r(q);
    r.absorb();
    ASSERT_FALSE(r.eh.terminate);
    WorkingVariableCase wv(q.n, 2, 11);
    wv.no_supernodes = 0;
    ERROR_HANDLER eh;
    wv.run(eh, r, threads);
    ASSERT_FALSE(eh.terminate);
    std::vector<wp> v(r.factor.X.span().begin(), r.factor.X.span().begin() + r.factor.LX);
    v.insert(v.end(), r.piv.span().begin(), r.piv.span().end());
    v.insert(v.end(), wv.A.span().begin(), wv.A.span().end());
    values.push_back(std::move(v));
  }
  ASSERT_EQ(values[0].size(), values[1].size());
  for (std::size_t k = 0; k < values[0].size(); ++k) ASSERT_EQ(values[0][k], values[1][k]) << "value " << k;
}

TEST(W7KWVA, TwoDenseEquations) {
  // Equation 2 is a copy of 3: d(2) = 0 leaves P(2, 2) = 0.
  expect_working_variables(model(40, 2, 8), 3, 1, 2);
  Equations q = model(40, 2, 9);
  isolate(q, 3);
  q.C(3, 3) = 2.0;
  expect_working_variables(q, 3, 1, 2);  // P(2, 2) = d(2)
}

TEST(W7KWVA, SmallSparseInverseDiagonalIsZero) {
  // One dense equation (P untouched); column 2 alone with d(2) = -1, column
  // 3 = (diagonal, row 2 with value v) with d(3) = 1: its inverse diagonal
  // is 1 - v^2.
  struct Case {
    wp v, diagonal;
  };
  for (const Case& c : {Case{std::sqrt(1.0 - 1e-12), 0.0}, Case{std::sqrt(1.0 - 1e-8), 1e-8}}) {
    ERROR_HANDLER eh;
    SPARSE_MTX_LLIST L;
    L.SPMT_RESIZE_TO(eh, 3, {.exact = true, .kind = sm_compressed, .with_values = true});
    L.LX = 3;
    L.IX(1, 1) = 2, L.X(1) = 0.0;
    L.IX(1, 2) = 3, L.X(2) = 0.0;
    L.IX(1, 3) = 2, L.X(3) = c.v;
    fvector<i8> C(std::vector<i8>{0, 1, 3});
    fvector<wp> D(std::vector<wp>{0.0, -1.0, 1.0}), P(std::vector<wp>{7.0}), A(std::vector<wp>{1.0}), combined;
    fvector<LINKED_ROW_NODE> nodes(std::vector<LINKED_ROW_NODE>(4));
    i8 lx = 3, free_head = 0, nwvfr = 0, mx = 4;
    const fmatrix<i8> order = testfix::identity_order(3);
    SPARSE_MTX_LLIST inverse;
    W7KWVA(eh, {.COMBINED = combined, .P = P, .NP = 1, .INVERSE = inverse, .L = L, .nodes = nodes, .lx = lx,
                .free_head = free_head, .nwvfr = nwvfr, .mx = mx, .nwv = 1, .A = A, .ndense = 1, .neq = 3,
                .ORDER = order, .C = C, .D = D, .solution_mode = 1});
    ASSERT_FALSE(eh.terminate);
    EXPECT_EQ(P(1), 7.0);
    EXPECT_EQ(D(2), -1.0);
    if (c.diagonal == 0.0) {
      EXPECT_EQ(D(3), 0.0);
    } else {
      EXPECT_NEAR(D(3), c.diagonal, 1e-14);
    }
  }
}

TEST(W7KWVA, PositiveSolutionModeOnlyInverts) {
  const Equations q = model(30, 4, 2);
  Absorb r(q);
  r.absorb();
  WorkingVariableCase wv(q.n, 3, 1);
  const std::vector<wp> A0(wv.A.begin(), wv.A.end());
  const i8 lx = wv.lx;
  ERROR_HANDLER eh;
  wv.run(eh, r, 1, 1);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(std::vector<wp>(wv.A.begin(), wv.A.end()), A0);
  EXPECT_EQ(wv.lx, lx);
  EXPECT_NE(r.piv(5), 0.0);
}

}  // namespace
}  // namespace miv
