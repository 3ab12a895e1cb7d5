#include "relmat/dense/dense_generalised_inverse.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/processor_load.hpp"
#include "core/text/value_to_text.hpp"
#include "../random_symmetric.hpp"

namespace miv {
namespace {

struct Outcome {
  ERROR_HANDLER eh;
  std::vector<wp> a;
  wp log_det = -1.0;
  fvector<wp> c;
  fvector<i8> s;
  i8 zero = -1, singular = -1, negative = -1;
};

void run(Outcome& o, std::vector<wp> packed, i8 n, i8 factor_only = 0, i8 precision = 0) {
  o.a = std::move(packed);
  // The caller's own message, which the continuation line joins.
  EHT_ADD_MESSAGE(o.eh, {.message = "G inverted", .etype = ETYPE_NOTICE});
  SMIDENSE(o.eh, o.a, n, o.log_det, o.c, o.s, o.zero, o.singular, o.negative, factor_only, precision);
}

void expect_near(const std::vector<wp>& got, const std::vector<wp>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-14) << "position " << k + 1;
}

TEST(Smidense, SmallCases) {
  {
    Outcome o;
    run(o, {4}, 1);
    expect_near(o.a, {0.25});
    EXPECT_NEAR(o.log_det, std::log(4.0), 1e-15);
    EXPECT_EQ(o.eh.n_messages, 1);
    EXPECT_EQ(o.singular + o.negative + o.zero, 0);
  }
  {
    Outcome o;
    run(o, {0}, 1);
    expect_near(o.a, {0});
    EXPECT_EQ(o.zero, 1);
    EXPECT_EQ(o.singular, 1);
    ASSERT_EQ(o.eh.n_messages, 2);
    EXPECT_EQ(o.eh.message(2).message,
              "with singularity criterion " + REAL_WP_TO_STRING(1e-10) + ", 1 Singular and 0 negative");
    EXPECT_EQ(o.eh.message(2).etype, ETYPE_CONTINUATION);
    EXPECT_FALSE(o.eh.terminate);
    EXPECT_EQ(o.s(1), 1);
  }
  {  // indefinite: pivots 1 and -3
    Outcome o;
    run(o, {1, 2, 1}, 2);
    expect_near(o.a, {-1.0 / 3, 2.0 / 3, -1.0 / 3});
    EXPECT_NEAR(o.log_det, std::log(3.0), 1e-15);
    EXPECT_EQ(o.negative, 1);
    EXPECT_EQ(o.singular, 0);
    EXPECT_EQ(o.s.vec(), (std::vector<i8>{-1, 0}));
    EXPECT_FALSE(o.eh.terminate);
  }
  {  // a zero row in the middle
    Outcome o;
    run(o, {1, 0, 0, 0, 0, 2}, 3);
    expect_near(o.a, {1, 0, 0, 0, 0, 0.5});
    EXPECT_EQ(o.zero, 1);
    EXPECT_EQ(o.singular, 1);
    EXPECT_EQ(o.s(1), 2);
    EXPECT_NEAR(o.log_det, std::log(2.0), 1e-15);
  }
  {  // factor only: reciprocal pivots, the factor, no line, no compaction
    Outcome o;
    run(o, {1, 2, 1}, 2, 1);
    EXPECT_EQ(o.eh.n_messages, 1);
    EXPECT_NEAR(o.c(1), -1.0 / 3, 1e-15);
    EXPECT_NEAR(o.c(2), 1.0, 1e-15);
    EXPECT_EQ(o.s.vec(), (std::vector<i8>{-1, 0}));
    expect_near(o.a, {-3, 2, 1});
    EXPECT_NEAR(o.log_det, std::log(3.0), 1e-15);
  }
  {  // precision 6: the criterion multiplier 1e-6 decides the last pivot
    Outcome o;
    run(o, {1, 1, 1 + 5e-7}, 2, 0, 6);
    EXPECT_EQ(o.singular, 1);
    ASSERT_EQ(o.eh.n_messages, 2);
    EXPECT_EQ(o.eh.message(2).message,
              "with singularity criterion " + REAL_WP_TO_STRING(1e-6) + ", 1 Singular and 0 negative");
    Outcome fine;
    run(fine, {1, 1, 1 + 5e-7}, 2);
    EXPECT_EQ(fine.singular, 0);
  }
}

// X X' with X (n x columns) of integers; each listed row of X is replaced by
// the sum of two rows above it, so that the elimination from the last row
// finds exactly those rows singular.
testref::Dense with_dependent_rows(i8 n, i8 columns, const std::vector<std::array<i8, 3>>& sums, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> u(-2, 2);
  testref::Mat x(n, columns);
  for (auto& v : x.v) v = u(gen);
  for (const auto& [row, a, b] : sums)
    for (i8 k = 1; k <= columns; ++k) x(row, k) = x(a, k) + x(b, k);
  testref::Dense g(n);
  for (i8 j = 1; j <= n; ++j)
    for (i8 i = j; i <= n; ++i) {
      wp v = 0.0;
      for (i8 k = 1; k <= columns; ++k) v += x(i, k) * x(j, k);
      g(i, j) = g(j, i) = v;
    }
  return g;
}

TEST(Smidense, LargeMatricesAtSeveralThreadCounts) {
  const GRANT_REQUESTED_THREADS grant;  // every count even on a busy machine
  struct Case {
    i8 n, singular;
    bool positive_definite;
    testref::Dense a;
  };
  // Densities of the last row: 148 (rows in parallel), 698 (blocks), and
  // singular matrices whose failing pivots interrupt the blocks: 60 and 90
  // rows of a low rank, and two single rows, one inside the first group of
  // rows absorbed together and one the first row of the second group (the
  // groups of 256 rows from row 700 down).
  std::vector<Case> cases;
  cases.push_back({150, 0, true, testref::random_symmetric(150, 150, 0, 5.0, 2, 150)});
  cases.push_back({700, 0, true, testref::random_symmetric(700, 700, 0, 20.0, 2, 700)});
  cases.push_back({300, 60, false, testref::random_symmetric(300, 240, 0, 0.0, 2, 300)});
  cases.push_back({650, 90, false, testref::random_symmetric(650, 560, 0, 0.0, 2, 650)});
  cases.push_back({700, 2, false, with_dependent_rows(700, 720, {{600, 650, 680}, {444, 500, 600}}, 9)});
  const int saved = omp_get_max_threads();
  for (const Case& cs : cases) {
    const testref::Dense& a = cs.a;
    wp ref_ld = 0.0;
    const testref::Dense ref = cs.positive_definite ? testref::spd_inverse(a, &ref_ld) : testref::Dense();
    std::vector<wp> first;
    for (const int threads : {1, 2, 4}) {
      omp_set_num_threads(threads);
      Outcome o;
      run(o, testref::pack(a), cs.n);
      ASSERT_FALSE(o.eh.terminate);
      const testref::Dense g = testref::unpack(o.a, cs.n);
      EXPECT_EQ(o.singular, cs.singular) << cs.n << " " << threads;
      if (cs.positive_definite) {
        EXPECT_NEAR(o.log_det, ref_ld, 1e-10 * std::abs(ref_ld));
        EXPECT_LT(testref::max_abs_diff(g, ref), 1e-10 * testref::max_abs(ref)) << cs.n << " " << threads;
      } else {
        const testref::Dense aga = testref::multiply(testref::multiply(a, g), a);
        EXPECT_LT(testref::max_abs_diff(aga, a), 1e-8 * testref::max_abs(a)) << cs.n << " " << threads;
      }
      EXPECT_EQ(o.negative, 0);
      if (first.empty()) {
        first = o.a;
      } else {
        for (std::size_t k = 0; k < first.size(); ++k)
          ASSERT_NEAR(o.a[k], first[k], 1e-11 * (1.0 + std::abs(first[k]))) << cs.n << " " << threads;
      }
      // The factorisation alone: the same pivots, counts and log-determinant,
      // the zeroed rows, no line.
      Outcome f;
      run(f, testref::pack(a), cs.n, 1);
      ASSERT_FALSE(f.eh.terminate);
      EXPECT_EQ(f.eh.n_messages, 1);
      EXPECT_EQ(f.singular, o.singular);
      EXPECT_NEAR(f.log_det, o.log_det, 1e-12 * std::abs(o.log_det));
      for (i8 k = 1; k <= cs.n; ++k) {
        const wp* row = f.a.data() + k * (k - 1) / 2;
        if (f.c(k) == 0.0) {
          EXPECT_TRUE(std::all_of(row, row + k, [](wp v) { return v == 0.0; })) << cs.n << " row " << k;
        } else {
          EXPECT_NEAR(f.c(k) * row[k - 1], 1.0, 1e-14) << cs.n << " row " << k;
        }
      }
    }
  }
  omp_set_num_threads(saved);
}

// Large indefinite and singular matrices, each on the square work copy and,
// with that copy's memory refused (requests above 1 MB fail, its n x n reals
// need more), on the packed triangle itself:
//   - diagonally dominant with every seventh diagonal negative: the Schur
//     complements keep the signs of the diagonal, so exactly those pivots are
//     negative, and the result is the inverse;
//   - X X' of rank 560 and order 650 (X integer): 90 singular rows and a
//     generalised inverse;
//   - a rank-81 X X' whose singular rows leave a node to start at row 80.
TEST(Smidense, IndefiniteAndSingularOnBothStorages) {
  struct Case {
    i8 n, singular, negatives;
    testref::Dense a;
  };
  std::vector<Case> cases;
  {
    const i8 n = 600;
    testref::Dense a(n);
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> u(-2, 2);
    for (i8 j = 1; j <= n; ++j)
      for (i8 i = j + 1; i <= n; ++i) a(i, j) = a(j, i) = u(gen);
    for (i8 i = 1; i <= n; ++i) a(i, i) = (i % 7 == 0 ? -1.0 : 1.0) * static_cast<wp>(2 * n + 1);
    cases.push_back({n, 0, n / 7, a});
  }
  cases.push_back({650, 90, 0, testref::random_symmetric(650, 560, 0, 0.0, 2, 650)});
  {
    // X X', X = [Y v] with Y nonzero in its first 80 rows only and v nonzero
    // throughout: after row 500 every row from 499 down to 81 is singular, and
    // the density left by the first step asks for a node at row 80, which
    // reaches row 1.
    const i8 n = 500, r = 80;
    std::mt19937 gen(5);
    std::uniform_int_distribution<int> u(-3, 3);
    testref::Mat x(n, r + 1);
    for (i8 i = 1; i <= n; ++i) {
      for (i8 k = 1; k <= r && i <= r; ++k) x(i, k) = u(gen);
      x(i, r + 1) = 1 + i % 3;
    }
    for (i8 i = 1; i <= r; ++i) x(i, i) += 20;  // Y well conditioned
    testref::Dense a(n);
    for (i8 j = 1; j <= n; ++j)
      for (i8 i = j; i <= n; ++i) {
        wp v = 0.0;
        for (i8 k = 1; k <= r + 1; ++k) v += x(i, k) * x(j, k);
        a(i, j) = a(j, i) = v;
      }
    cases.push_back({n, n - r - 1, 0, a});
  }
  for (const Case& cs : cases) {
    std::vector<i8> square_status;
    for (const bool packed : {false, true}) {
      if (packed) limit_allocation_size(std::size_t{1} << 20);
      Outcome o;
      run(o, testref::pack(cs.a), cs.n);
      limit_allocation_size(0);
      ASSERT_FALSE(o.eh.terminate) << cs.n << " " << packed;
      EXPECT_EQ(o.singular, cs.singular) << cs.n << " " << packed;
      EXPECT_EQ(o.negative, cs.negatives) << cs.n << " " << packed;
      const testref::Dense g = testref::unpack(o.a, cs.n);
      const testref::Dense aga = testref::multiply(testref::multiply(cs.a, g), cs.a);
      EXPECT_LT(testref::max_abs_diff(aga, cs.a), 1e-8 * testref::max_abs(cs.a)) << cs.n << " " << packed;
      // Both storages take the same rows in nodes, whose rows after the first
      // are not marked.
      if (packed)
        EXPECT_EQ(o.s.vec(), square_status) << cs.n;
      else
        square_status = o.s.vec();
    }
  }
}

// Each request for storage refused in turn: the routine either does without
// it (the square copy: the packed triangle instead) and gives the inverse,
// or records the refusal and ends; the requests of the groups of rows and of
// the back blocks are among the ones it cannot do without.
TEST(Smidense, EveryRefusedRequestIsRecordedOrDoneWithout) {
  const i8 n = 600;
  const testref::Dense a = testref::random_symmetric(n, n, 0, 20.0, 2, 31);
  const testref::Dense ref = testref::spd_inverse(a);
  i8 recorded = 0;
  for (i8 nth = 1; nth <= 40; ++nth) {
    Outcome o;
    inject_allocation_failure(nth);
    run(o, testref::pack(a), n);
    const bool reached = allocation_failure_countdown() == 0;
    inject_allocation_failure(0);
    if (!reached) break;  // every request of the routine has been refused once
    if (o.eh.terminate) {
      ++recorded;
      EXPECT_EQ(o.eh.message(o.eh.n_messages).ecode, ehc_alloc_fail) << nth;
    } else {
      EXPECT_LT(testref::max_abs_diff(testref::unpack(o.a, n), ref), 1e-10 * testref::max_abs(ref)) << nth;
    }
  }
  EXPECT_GE(recorded, 3);
}

}  // namespace
}  // namespace miv
