/*
 * Checks VCFUNC_KSK, which forms quadratic products of coefficient vectors with a covariance block
 * stored inside a longer list of entries. The coefficients and their labels are packed by small
 * helpers, and the expected values come from a plain double sum over the full symmetric block,
 * computed apart from the tested routine. The first test runs a table of cases, comparing the
 * description lines, the appended entries, their variances and the output rows. The other tests
 * cover sizes that do not fit, which must leave the state as it was, a negative variance, and
 * vectors of unequal length.
 */
#include "results/vpredict/vpredict_quadratic_forms.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vpredict_fixture.hpp"

namespace miv {
namespace {

using vptest::VpState;

// Coefficient vectors in the layout of the K statement: row 1 the length,
// rows 2.. the coefficients, then 0.
fmatrix<wp> kvectors(const std::vector<std::vector<wp>>& ks) {
  // Row 1 holds the length, so a column of 49 rows has room for 48 coefficients. The matrix starts
  // at zero, which leaves zeros after the last coefficient.
  fmatrix<wp> k(std::vector<wp>(49 * 20, 0.0), 49, 20);
  for (std::size_t c = 0; c < ks.size(); ++c) {
    const i8 col = static_cast<i8>(c) + 1;
    k(1, col) = static_cast<wp>(ks[c].size());
    for (std::size_t r = 0; r < ks[c].size(); ++r) k(static_cast<i8>(r) + 2, col) = ks[c][r];
  }
  return k;
}

fixed_text_vector klabels(std::size_t n) {
  fixed_text_vector l(VPREDICT_LABEL_LENGTH);
  ERROR_HANDLER eh;
  REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, l, static_cast<i8>(n));
  // Three names are available, so n must not exceed 3.
  const char* names[] = {"kA", "kB", "kC"};
  for (std::size_t i = 0; i < n; ++i) l(static_cast<i8>(i) + 1) = fixed_length(names[i], VPREDICT_LABEL_LENGTH);
  return l;
}

// One result M(i,m; j,n) = k_m S_ij k_n' over the full block, S symmetric
// from its packed run in entries J.. of x.
struct Result {
  i8 i, m, j, n;
  const char* label;
};

wp dense_form(const std::vector<wp>& x, i8 J, const std::vector<std::vector<wp>>& ks, i8 nK, const Result& r) {
  // Positions R and C are 1-based, and swapping them to a >= b lets one stored triangle serve both
  // halves. With J = 2, S(1,2) becomes a = 2, b = 1 and reads x[1 + 1 + 0] = x[2], the third
  // entry.
  auto S = [&](i8 R, i8 C) {
    const i8 a = std::max(R, C), b = std::min(R, C);
    return x[static_cast<std::size_t>(J - 1 + a * (a - 1) / 2 + b - 1)];
  };
  wp v = 0.0;
  // For a single block and k = (1, -2) the sum is S(1,1) - 4 S(2,1) + 4 S(2,2): the off-diagonal
  // element is met twice, once from each side. Blocks i and j shift the row and column by nK each,
  // so with nK = 2 block 2 starts at position 3.
  for (i8 a = 1; a <= nK; ++a)
    for (i8 b = 1; b <= nK; ++b)
      v += ks[static_cast<std::size_t>(r.m - 1)][static_cast<std::size_t>(a - 1)] *
           S(nK * (r.i - 1) + a, nK * (r.j - 1) + b) * ks[static_cast<std::size_t>(r.n - 1)][static_cast<std::size_t>(b - 1)];
  return v;
}

struct Case {
  const char* what;
  std::vector<std::vector<wp>> ks;
  // J and JJ are the first and last entries of the packed run, both included: 2 to 4 is three
  // elements, a 2 x 2 matrix, and 1 to 10 is a 4 x 4 one. A nonzero di asks for the diagonal
  // results alone.
  i8 J, JJ, di;
  std::vector<std::string> inserts;
  std::vector<Result> results;
};

TEST(VcfuncKsk, FormsOrderLabelsAndVariances) {
  const std::vector<wp> k2 = {1.0, -2.0}, k2b = {0.5, 1.5};
  // The results are listed in the order their rows must appear. Within a diagonal block m = 1, n =
  // 2 is left out because it equals m = 2, n = 1, but in block i = 2, j = 1 both are expected,
  // since that block need not be symmetric.
  const std::vector<Case> cases = {
      {"k S k'", {k2}, 2, 4, 0, {"Calculating k S k'  where k is kA and S is c2"}, {{1, 1, 1, 1, "lab"}}},
      {"1 x 1", {{2.5}}, 3, 3, 0, {"Calculating k S k'  where k is kA and S is c3"}, {{1, 1, 1, 1, "lab"}}},
      {"k_m S k_n'",
       {k2, k2b},
       2,
       4,
       0,
       {"Calculating k_m S k_n'  for 2 row vectors (k, kA...) and matrix S (c2)"},
       {{1, 1, 1, 1, "lab m = 1 n = 1"}, {1, 2, 1, 1, "lab m = 2 n = 1"}, {1, 2, 1, 2, "lab m = 2 n = 2"}}},
      {"k_m S k_m'",
       {k2, k2b},
       2,
       4,
       1,
       {"Calculating k_m S k_m'  for 2 row vectors (k, kA...) and matrix S (c2)"},
       {{1, 1, 1, 1, "lab m = 1"}, {1, 2, 1, 2, "lab m = 2"}}},
      {"k S_ij k'",
       {k2},
       1,
       10,
       0,
       {"Calculating k S_ij k'  where k (kA) is applied to each (2x2) block (ij) of S (c1)"},
       {{1, 1, 1, 1, "lab i = 1 j = 1"}, {2, 1, 1, 1, "lab i = 2 j = 1"}, {2, 1, 2, 1, "lab i = 2 j = 2"}}},
      {"k S_ii k'",
       {k2},
       1,
       10,
       2,
       {"Calculating k S_ii k'  where k (kA) is applied to each diagonal block (ii) of S (c1)"},
       {{1, 1, 1, 1, "lab i = 1"}, {2, 1, 2, 1, "lab i = 2"}}},
      {"k_m S_ij k_n'",
       {k2, k2b},
       1,
       10,
       0,
       {"Calculating k_m S_ij k_n'  where 2 row vectors (k, kA...) are applied to each (2x2) block (ij) of S (c1...)",
        "giving lower triangle of (4x4) result"},
       {{1, 1, 1, 1, "lab i = 1 m = 1 j = 1 n = 1"},
        {1, 2, 1, 1, "lab i = 1 m = 2 j = 1 n = 1"},
        {1, 2, 1, 2, "lab i = 1 m = 2 j = 1 n = 2"},
        {2, 1, 1, 1, "lab i = 2 m = 1 j = 1 n = 1"},
        {2, 1, 1, 2, "lab i = 2 m = 1 j = 1 n = 2"},
        {2, 1, 2, 1, "lab i = 2 m = 1 j = 2 n = 1"},
        {2, 2, 1, 1, "lab i = 2 m = 2 j = 1 n = 1"},
        {2, 2, 1, 2, "lab i = 2 m = 2 j = 1 n = 2"},
        {2, 2, 2, 1, "lab i = 2 m = 2 j = 2 n = 1"},
        {2, 2, 2, 2, "lab i = 2 m = 2 j = 2 n = 2"}}},
      {"k_m S_ii k_m'",
       {k2, k2b},
       1,
       10,
       1,
       {"Calculating k_m S_ii k_m'  where 2 row vectors (k, kA) are applied to each diagonal block (ii) of S (c1...)",
        "giving the diagonal of the (4x4) result"},
       {{1, 1, 1, 1, "lab i = 1 m = 1"},
        {1, 2, 1, 2, "lab i = 1 m = 2"},
        {2, 1, 2, 1, "lab i = 2 m = 1"},
        {2, 2, 2, 2, "lab i = 2 m = 2"}}},
  };
  // One generator feeds the whole table, so adding or moving a case changes the numbers drawn for
  // the cases after it.
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<wp> uni(0.5, 2.0);
  for (const Case& c : cases) {
    std::vector<wp> x(11);
    for (wp& v : x) v = uni(gen);
    VpState s(x, vptest::random_spd(gen, 11, 0.2));
    const fmatrix<wp> k = kvectors(c.ks);
    const fixed_text_vector kl = klabels(c.ks.size());
    fvector<wp> d;
    VCFUNC_KSK(s.ctx, k, 1, static_cast<i8>(c.ks.size()), c.J, c.JJ, kl, c.di, d);
    EXPECT_EQ(s.eh.n_messages, 0) << c.what;
    EXPECT_EQ(s.inserts(), c.inserts) << c.what;
    const i8 nres = static_cast<i8>(c.results.size());
    ASSERT_EQ(s.ncomp, 11 + nres) << c.what;
    ASSERT_EQ(s.rows(), nres) << c.what;
    const i8 nK = static_cast<i8>(c.ks[0].size());
    // The function recomputes the results from whatever entries y it is given, not from the stored
    // x, so that it can be evaluated at other points. Position 12 is the first one after the 11
    // starting entries.
    s.expect_delta(
        [&](const std::vector<wp>& y) {
          std::vector<wp> out;
          for (const Result& r : c.results) out.push_back(dense_form(y, c.J, c.ks, nK, r));
          return out;
        },
        12, c.what);
    for (i8 r = 1; r <= nres; ++r) {
      EXPECT_EQ(s.id(r), std::to_string(11 + r)) << c.what;
      EXPECT_EQ(s.row_label(r), c.results[static_cast<std::size_t>(r - 1)].label) << c.what;
      EXPECT_EQ(s.flag(r), "") << c.what;
      EXPECT_EQ(s.value(r), s.values(11 + r));
      EXPECT_DOUBLE_EQ(s.se(r), std::sqrt(s.cov(11 + r, 11 + r)));
      // The label kept with the entry is the bare "lab"; the indices such as "m = 1" belong to the
      // row label alone.
      EXPECT_EQ(trim(s.labels(11 + r)), "lab");
    }
    // All inserts precede the first row.
    for (i8 l = 1; l <= s.pvc.line_inserts.n_inserts; ++l)
      EXPECT_EQ((*s.pvc.line_inserts.inserts)[static_cast<std::size_t>(l - 1)].p->lineno, 0);
  }
}

TEST(VcfuncKsk, SizeErrorsAppendNothing) {
  struct Err {
    std::vector<std::vector<wp>> ks;
    i8 J, JJ;
    const char* message;
  };
  // A run must hold r(r + 1)/2 elements, and r must be a multiple of the vector length. Four
  // elements lie between 3 and 6, so they fit no triangle; six give 3 rows, which 2 does not
  // divide; J = 5 with JJ = 4 is an empty run; and a vector of length 0 has to be refused as a
  // divisor.
  const std::vector<Err> cases = {
      {{{1.0, 1.0}}, 1, 4, "VPREDICT M = k S k' error: matrix not of valid size/shape: US with 2 rows"},
      {{{1.0, 1.0}}, 1, 6, "VPREDICT M = k S k' error: 3 rows in Sigma not a multple of 2 elements in K"},
      {{{1.0, 1.0}}, 5, 4, "VPREDICT M = k S k' error: matrix not of valid size/shape: US with 0 rows"},
      {{{}}, 1, 3, "VPREDICT M = k S k' error: 2 rows in Sigma not a multple of 0 elements in K"},
  };
  for (const Err& c : cases) {
    std::mt19937_64 gen(1);
    VpState s(std::vector<wp>(6, 1.0), vptest::random_spd(gen, 6));
    fvector<wp> d;
    VCFUNC_KSK(s.ctx, kvectors(c.ks), 1, 1, c.J, c.JJ, klabels(1), 0, d);
    ASSERT_EQ(s.eh.n_messages, 1) << c.message;
    EXPECT_EQ(s.eh.message(1).message, c.message);
    EXPECT_EQ(s.eh.message(1).etype, ETYPE_ERROR);
    // A size error is reported without ending the run, and it comes before any description line,
    // row or entry is added.
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.ncomp, 6);
    EXPECT_EQ(s.rows(), 0);
    EXPECT_EQ(s.pvc.line_inserts.n_inserts, 0);
  }
}

TEST(VcfuncKsk, NegativeVarianceAndTheLengthOfTheFirstVector) {
  // S(1,1) with a negative variance: the flag and a negative SE.
  VpState s({2.0}, {{-4.0}});
  fvector<wp> d;
  VCFUNC_KSK(s.ctx, kvectors({{1.0}}), 1, 1, 1, 1, klabels(1), 0, d);
  ASSERT_EQ(s.rows(), 1);
  EXPECT_EQ(s.flag(1), "Negative!");
  EXPECT_DOUBLE_EQ(s.se(1), -2.0);
  EXPECT_DOUBLE_EQ(s.value(1), 2.0);

  // Vector 2 is longer than vector 1: only its first nK = 1 coefficients count.
  VpState t({3.0, 5.0}, {{1.0, 0.0}, {0.0, 1.0}});
  VCFUNC_KSK(t.ctx, kvectors({{2.0}, {3.0, 7.0}}), 1, 2, 1, 1, klabels(2), 1, d);
  ASSERT_EQ(t.ncomp, 4);
  // Entry 1 is 3, so the two forms are 2 * 3 * 2 = 12 and 3 * 3 * 3 = 27. The 7 would need a
  // second row in S, which this 1 x 1 block does not have.
  EXPECT_DOUBLE_EQ(t.values(3), 12.0);
  EXPECT_DOUBLE_EQ(t.values(4), 27.0);
  // The same d was passed for the one-entry state above; here it must reach at least 4 elements,
  // the number of entries after both appends.
  EXPECT_GE(d.size(), 4);
}

}  // namespace
}  // namespace miv
