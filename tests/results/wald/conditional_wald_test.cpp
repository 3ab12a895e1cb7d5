/*
 * Checks the conditional Wald F values of W7KFCON against F values from direct least squares fits.
 * Fixture generates the data, fits the full model and lays out scale, estimates and inverse as one
 * packed matrix in term order; FconRun makes the call in its constructor and keeps the outputs.
 * The reference fits pick columns of the same data but share the residual variance of the full
 * model. run_with makes the call with a NUMdf table and FOWN lists owned by the test, since the
 * call changes both.
 */
#include "results/wald/conditional_wald.hpp"

#include <gtest/gtest.h>
#include <lapack.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../../core/fileio/test_files.hpp"
#include "../../support/packed_dense.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

using namespace testing_packed;

// y = mu + A + B + A:B on 30 unbalanced records.  Columns: mu, A2, A3, B2,
// A2B2, A3B2.  Terms by position (last fitted first): A:B, B, A, mu.
struct Fixture {
  static constexpr int R = 30;
  std::vector<std::vector<wp>> col;
  std::vector<wp> y;
  wp sigma2 = 0.0;
  std::vector<wp> A;  // augmented matrix of order 7
  // Term identifiers 1 mu, 2 A, 3 B, 4 A:B.
  std::vector<TERM_STRUCTURE_RECORD> structure{{-1, 0, 0}, {0, 0, 101}, {0, 0, 102}, {2, 3, 0}, {0, 0, 0},
                                               {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 109}};
  // The structure, names, comp and id_size go by term identifier. Identifier 9 has a name but no
  // position in the model, so a list can name an absent term.
  std::vector<std::string> names{"mu", "A", "B", "A:B", "", "", "", "", "Z   "};
  std::vector<i8> comp{0, 1, 1, 0, 0, 0, 0, 0, 1};
  std::vector<i8> id_size{1, 2, 1, 2, 0, 0, 0, 0, 1};
  // These three go by position: position 1 is identifier 4, with 2 degrees of freedom and 2
  // equations.
  std::vector<i8> df{2, 1, 2, 1}, size{2, 1, 2, 1}, ids{4, 3, 2, 1};

  Fixture() {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<wp> u(-1.0, 1.0);
    col.assign(6, std::vector<wp>(R, 0.0));
    for (int i = 0; i < R; ++i) {
      // b is 1 where i % 4 is below 2, flipped in records 7, 13 and 26. It is then 1 in 5 of 10
      // records at the first level of A and in 6 of 10 at the others, so A and B are not
      // orthogonal and the F of one depends on whether the other is in the model.
      const int a = i % 3, b = ((i % 4 < 2) != (i == 7 || i == 13 || i == 26)) ? 1 : 0;
      const wp v[6] = {1.0, wp(a == 1), wp(a == 2), wp(b), wp(a == 1 && b), wp(a == 2 && b)};
      for (int c = 0; c < 6; ++c) col[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = v[c];
      y.push_back(0.5 + 0.6 * v[1] - 0.4 * v[3] + 0.3 * v[5] + u(rng));
    }
    std::vector<wp> beta;
    std::vector<wp> inv;
    fit({0, 1, 2, 3, 4, 5}, inv, beta);
    wp rss = 0.0;
    for (int i = 0; i < R; ++i) {
      wp f = 0.0;
      for (int c = 0; c < 6; ++c) f += col[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] * beta[static_cast<std::size_t>(c)];
      rss += (y[static_cast<std::size_t>(i)] - f) * (y[static_cast<std::size_t>(i)] - f);
    }
    // The six fitted columns leave 24 residual degrees of freedom.
    sigma2 = rss / (R - 6);
    // Maps rows of A to columns of col: A:B in rows 2 and 3, B in row 4, A in rows 5 and 6, mu in
    // row 7. This order must agree with size and ids.
    const int layout[6] = {4, 5, 3, 1, 2, 0};  // rows 2 ... 7
    A.assign(static_cast<std::size_t>(npacked(7)), 0.0);
    A[0] = sigma2;
    for (i8 i = 2; i <= 7; ++i) {
      const int ci = layout[i - 2];
      A[static_cast<std::size_t>(at(i, 1))] = beta[static_cast<std::size_t>(ci)];
      // The inverse goes in without the factor sigma2; the scale stands alone in A[0].
      for (i8 j = 2; j <= i; ++j) A[static_cast<std::size_t>(at(i, j))] = inv[static_cast<std::size_t>(layout[j - 2] * 6 + ci)];
    }
  }

  // Least squares through the normal equations: X'X is built in inv, inverted in place by its
  // Cholesky factor and multiplied by X'y. Both results follow the order of cols. Linearly
  // dependent columns would make the factorisation fail, which the check on info reports.
  void fit(const std::vector<int>& cols, std::vector<wp>& inv, std::vector<wp>& beta) const {
    const int p = static_cast<int>(cols.size());
    inv.assign(static_cast<std::size_t>(p * p), 0.0);
    std::vector<wp> xty(static_cast<std::size_t>(p), 0.0);
    for (int i = 0; i < p; ++i)
      for (int r = 0; r < R; ++r) {
        const wp xi = col[static_cast<std::size_t>(cols[static_cast<std::size_t>(i)])][static_cast<std::size_t>(r)];
        xty[static_cast<std::size_t>(i)] += xi * y[static_cast<std::size_t>(r)];
        for (int j = 0; j < p; ++j)
          inv[static_cast<std::size_t>(j * p + i)] += xi * col[static_cast<std::size_t>(cols[static_cast<std::size_t>(j)])][static_cast<std::size_t>(r)];
      }
    lapack_int pp = p, info = 0;
    char lo = 'L';
    LAPACK_dpotrf(&lo, &pp, inv.data(), &pp, &info);
    EXPECT_EQ(info, 0);
    LAPACK_dpotri(&lo, &pp, inv.data(), &pp, &info);
    // dpotri fills the lower triangle alone. The upper one is copied from it because the product
    // below and the callers read the full square.
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < j; ++i) inv[static_cast<std::size_t>(j * p + i)] = inv[static_cast<std::size_t>(i * p + j)];
    beta.assign(static_cast<std::size_t>(p), 0.0);
    for (int i = 0; i < p; ++i)
      for (int j = 0; j < p; ++j) beta[static_cast<std::size_t>(i)] += inv[static_cast<std::size_t>(j * p + i)] * xty[static_cast<std::size_t>(j)];
  }

  // Wald F of the columns `term` (positions within `cols`) in the model of `cols`, scale sigma2.
  wp wald(const std::vector<int>& cols, const std::vector<int>& term) const {
    // Computes b' B^-1 b / (sigma2 k), where B is the term's block of the inverse from a fit of
    // `cols` alone. Positions count within `cols`: in {1, 2, 3} position 2 is column 3, which is
    // B2.
    std::vector<wp> inv, beta;
    fit(cols, inv, beta);
    const int p = static_cast<int>(cols.size()), k = static_cast<int>(term.size());
    std::vector<wp> B, b;
    for (int j : term)
      for (int i : term) B.push_back(inv[static_cast<std::size_t>(j * p + i)]);
    for (int i : term) b.push_back(beta[static_cast<std::size_t>(i)]);
    // dgesv overwrites its right-hand side with the solution, so b itself is kept for the product.
    auto rhs = b;
    lapack_int kk = k, one = 1, info = 0;
    std::vector<lapack_int> piv(static_cast<std::size_t>(k));
    LAPACK_dgesv(&kk, &one, B.data(), &kk, piv.data(), rhs.data(), &kk, &info);
    wp q = 0.0;
    for (int i = 0; i < k; ++i) q += b[static_cast<std::size_t>(i)] * rhs[static_cast<std::size_t>(i)];
    return q / sigma2 / k;
  }
};

// Holds the outputs of one call. N goes in as the table of numerator degrees of freedom and comes
// out as the pattern of the tests.
struct FconRun {
  fvector<i8> codes;
  fmatrix<i8> N;
  fvector<i8> lists;
  std::vector<wp> F;
  ERROR_HANDLER eh;

  FconRun(const Fixture& f, std::vector<i8> list_vector = {}, i8 rowlimit = 100, i8 kenwrd = 0, bool detail = false,
      i4 unit = 6, std::vector<i8> df = {}) {
    if (df.empty()) df = f.df;
    N = fmatrix<i8>(std::vector<i8>(16), 4, 4);
    // A term has the same df at every stage here; a test that needs a change sets the cell itself
    // and uses run_with.
    for (i8 p = 1; p <= 4; ++p)
      for (i8 q = 1; q <= 4; ++q) N(p, q) = df[static_cast<std::size_t>(p - 1)];
    // The first entry of a list vector is one more than the number of entries: 5 for {5, 2, 3,
    // -2}. Each list follows as a count and that many term identifiers, a negative one marking
    // background. Here 2 is the count, 3 the tested B and -2 the background A.
    lists = fvector<i8>(list_vector.empty() ? std::vector<i8>{1} : list_vector);
    // 42 marks the entries that the call does not write.
    F.assign(4, 42.0);
    N_in = N;
    W7KFCON(eh, {.detail = detail, .df = df.data(), .rowlimit = rowlimit, .n = 7, .nterms = 4, .term_id = f.ids.data(),
                 .size = f.size.data(), .work_count = 4, .structure = f.structure.data(), .id_size = f.id_size.data(),
                 .names = f.names.data(), .component_code = f.comp.data(), .model_code = codes, .N = N,
                 .L = npacked(7), .Fcon = F.data(), .fown_present = !list_vector.empty(), .lists = lists,
                 .A = f.A.data(), .unit = unit, .kenwrd = kenwrd});
  }
  fmatrix<i8> N_in;
  std::string letters() const {
    std::string s;
    // Code 1 becomes A and 2 becomes B; the FOWN tests show up as O and P, codes 15 and 16.
    for (i8 p = 1; p <= codes.size(); ++p) s += static_cast<char>(64 + codes(p));
    return s;
  }
  // Reads the pattern of the test at position t down the terms, one digit each, so the values must
  // lie in 0 to 9.
  std::string column(i8 t) const {
    std::string s;
    for (i8 r = 1; r <= 4; ++r) s += static_cast<char>('0' + N(r, t));
    return s;
  }
};

TEST(W7KFCON, UsualTestsFollowMarginality) {
  const Fixture f;
  FconRun run(f);
  ASSERT_EQ(run.eh.n_messages, 0);
  // A:B in the full model; A and B in mu + A + B; mu alone.
  EXPECT_NEAR(run.F[0], f.wald({0, 1, 2, 3, 4, 5}, {4, 5}), 1e-10);
  EXPECT_NEAR(run.F[1], f.wald({0, 1, 2, 3}, {3}), 1e-10);
  EXPECT_NEAR(run.F[2], f.wald({0, 1, 2, 3}, {1, 2}), 1e-10);
  EXPECT_NEAR(run.F[3], f.wald({0}, {0}), 1e-9);
  // B and A are both tested in mu + A + B, so positions 2 and 3 share a letter.
  EXPECT_EQ(run.letters(), "CBBA");
  // Patterns by position (rows A:B, B, A, mu): 3 tested, 1 fitted before,
  // 4 kept after, 0 swept.
  EXPECT_EQ(run.column(1), "3111");
  EXPECT_EQ(run.column(2), "0311");
  // In the test of A the interaction is swept out, while B stays in the model although it is
  // fitted after A.
  EXPECT_EQ(run.column(3), "0431");
  EXPECT_EQ(run.column(4), "0003");
}

TEST(W7KFCON, FownListsDefineTheirTestModels) {
  const Fixture f;
  {
    // Test B with A as background: the model of A and B alone.
    FconRun run(f, {5, 2, 3, -2});
    ASSERT_EQ(run.eh.n_messages, 0);
    // mu is not in the list and so drops out of the model: column 0 is missing from the reference
    // fit. Terms without a list keep their usual tests.
    EXPECT_NEAR(run.F[1], f.wald({1, 2, 3}, {2}), 1e-10);
    EXPECT_NEAR(run.F[2], f.wald({0, 1, 2, 3}, {1, 2}), 1e-10);
    EXPECT_NEAR(run.F[0], f.wald({0, 1, 2, 3, 4, 5}, {4, 5}), 1e-10);
    EXPECT_EQ(run.letters(), "COBA");
  }
  {
    // B named as tested in two lists: tested by the first, background in the second.
    FconRun run(f, {8, 2, 3, -2, 2, 3, 2});
    ASSERT_EQ(run.eh.n_messages, 0);
    // The lists take codes 15 and 16 in turn, for B at position 2 and A at position 3.
    EXPECT_EQ(run.letters(), "COPA");
    EXPECT_NEAR(run.F[1], f.wald({1, 2, 3}, {2}), 1e-10);
    EXPECT_NEAR(run.F[2], f.wald({1, 2, 3}, {0, 1}), 1e-10);
  }
}

// W7KFCON on the fixture with the caller's NUMdf table and lists.
void run_with(const Fixture& f, fmatrix<i8>& N, fvector<i8>& lists, std::vector<wp>& F, fvector<i8>& codes,
              ERROR_HANDLER& eh) {
  W7KFCON(eh, {.detail = false, .df = f.df.data(), .rowlimit = 100, .n = 7, .nterms = 4, .term_id = f.ids.data(),
               .size = f.size.data(), .work_count = 4, .structure = f.structure.data(), .id_size = f.id_size.data(),
               .names = f.names.data(), .component_code = f.comp.data(), .model_code = codes, .N = N,
               .L = npacked(7), .Fcon = F.data(), .fown_present = true, .lists = lists, .A = f.A.data(), .unit = 6,
               .kenwrd = 0});
}

TEST(W7KFCON, FownChecksAndTheirMessages) {
  const Fixture f;
  // Type and text are joined so that order, type and wording are compared at once. Type 9999 goes
  // with the lines that continue a message.
  auto texts = [](const ERROR_HANDLER& eh) {
    std::vector<std::string> out;
    for (i8 k = 1; k <= eh.n_messages; ++k) out.push_back(std::to_string(eh.message(k).etype) + " " + eh.message(k).message);
    return out;
  };
  // B's df changes at A's stage (N(2, 3) != N(2, 2)): two lists testing A
  // with B, and a list naming an absent term.
  fvector<i8> codes;
  fmatrix<i8> N(std::vector<i8>(16), 4, 4);
  for (i8 p = 1; p <= 4; ++p)
    for (i8 q = 1; q <= 4; ++q) N(p, q) = f.df[static_cast<std::size_t>(p - 1)];
  N(2, 3) = 0;
  fvector<i8> lists(std::vector<i8>{10, 2, 2, -3, 2, 2, -3, 1, 9});
  std::vector<wp> F(4, 42.0);
  ERROR_HANDLER eh;
  run_with(f, N, lists, F, codes, eh);
  // The three opening lines come once although two lists are refused; each refused list then adds
  // two lines of its own.
  const std::vector<std::string> want{
      "2 An FOWN test is not calculated if any term in the test model,",
      "9999 tested or background, would have changed NUMdf.",
      "9999 The usual conditional tests are performed instead.",
      "3 The FOWN test of A is not calculated.  Move B",
      "9999 to before A in the fitted model to obtain it.",
      "3 The FOWN test of A is not calculated.  Move B",
      "9999 to before A in the fitted model to obtain it.",
      "2 Z is in an !FOWN list but does not appear in the FIXED model.",
  };
  EXPECT_EQ(texts(eh), want);
  // A refused list has its count set to 0, here at entries 2 and 5. The list naming Z keeps its
  // count of 1 at entry 8 despite the message.
  EXPECT_EQ(lists(2), 0);
  EXPECT_EQ(lists(5), 0);
  EXPECT_EQ(lists(8), 1);
  // The usual tests ran; A's test swept B out (its NUMdf changes): code 32 + 2.
  EXPECT_EQ(codes(3), 34);
  // With B swept out the model is mu + A, not the mu + A + B of the usual test.
  EXPECT_NEAR(F[2], f.wald({0, 1, 2}, {1, 2}), 1e-10);

  // A term fitted after the tested one, outside the list, changing its df.
  fmatrix<i8> N2(std::vector<i8>(16), 4, 4);
  for (i8 p = 1; p <= 4; ++p)
    for (i8 q = 1; q <= 4; ++q) N2(p, q) = f.df[static_cast<std::size_t>(p - 1)];
  // Now B's df changes at the stage of mu, column 4, and the message names mu as the term to move.
  N2(2, 4) = 0;
  fvector<i8> l2(std::vector<i8>{4, 1, 3});
  ERROR_HANDLER eh2;
  run_with(f, N2, l2, F, codes, eh2);
  const auto got = texts(eh2);
  // Three opening lines and two for the one list; the size must hold before entries 3 and 4 are
  // read.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3], "3 The FOWN test of B is not calculated. Move mu");
  EXPECT_EQ(got[4], "9999 to follow B in the fitted model to obtain it.");
}

TEST(W7KFCON, HandledTermsOnly) {
  const Fixture f;
  // Row limit 6: mu (rows up to 7) is not handled and keeps its value.
  FconRun run(f, {}, 6);
  EXPECT_EQ(run.F[3], 42.0);
  EXPECT_NEAR(run.F[0], f.wald({0, 1, 2, 3, 4, 5}, {4, 5}), 1e-10);
  // A term without df is not tested and keeps -1e-37.
  FconRun zero(f, {}, 100, 0, false, 6, {2, 0, 2, 1});
  EXPECT_EQ(zero.F[1], MISSING_VALUE);
  // In the test of A:B a term without df is marked 2, where B otherwise has a 1.
  EXPECT_EQ(zero.N(2, 1), 2);
}

TEST(W7KFCON, ManyComponentsKeepTheirOwnMembers) {
  // 70 covariates and a factor, each its own component: no term contains
  // another, so all share one model code and each is tested after all others.
  const i8 T = 71, n = T + 1;
  std::mt19937_64 rng(4);
  std::vector<wp> A(static_cast<std::size_t>(npacked(n)), 0.0);
  A[0] = 2.0;
  for (i8 i = 2; i <= n; ++i) {
    A[static_cast<std::size_t>(at(i, 1))] = 0.1 * static_cast<wp>(i);
    A[static_cast<std::size_t>(at(i, i))] = 1.0 + 0.01 * static_cast<wp>(i);
    // Links neighbouring equations, so the matrix is not diagonal. Row 2 is left out because its
    // left neighbour is column 1, which holds the estimates.
    if (i > 2) A[static_cast<std::size_t>(at(i, i - 1))] = 0.05;
  }
  std::vector<TERM_STRUCTURE_RECORD> structure;
  std::vector<std::string> names;
  std::vector<i8> comp, id_size, df, size, ids;
  for (i8 t = 1; t <= T; ++t) {
    // The third member differs from term to term, which keeps the components apart.
    structure.push_back({0, 0, 1000 + t});
    names.push_back("x" + std::to_string(t));
    comp.push_back(1);
    id_size.push_back(1);
    df.push_back(1);
    size.push_back(1);
    ids.push_back(t);
  }
  fvector<i8> codes;
  fmatrix<i8> N(std::vector<i8>(static_cast<std::size_t>(T * T), 1), T, T);
  fvector<i8> lists(std::vector<i8>{1});
  std::vector<wp> F(static_cast<std::size_t>(T));
  ERROR_HANDLER eh;
  W7KFCON(eh, {.detail = false, .df = df.data(), .rowlimit = 1000, .n = n, .nterms = T, .term_id = ids.data(),
               .size = size.data(), .work_count = 4, .structure = structure.data(), .id_size = id_size.data(),
               .names = names.data(), .component_code = comp.data(), .model_code = codes, .N = N,
               .L = npacked(n), .Fcon = F.data(), .fown_present = false, .lists = lists, .A = A.data(), .unit = 6,
               .kenwrd = 0});
  ASSERT_EQ(eh.n_messages, 0);
  for (i8 t = 1; t <= T; ++t) {
    EXPECT_EQ(codes(t), 1) << t;
    const wp b = A[static_cast<std::size_t>(at(t + 1, 1))], v = A[static_cast<std::size_t>(at(t + 1, t + 1))];
    // A single equation tested after all others takes its variance straight from the diagonal, so
    // the 0.05 beside it has no effect. The 2.0 is the scale in A[0]. For t = 1 this is 0.2^2 /
    // 1.02 / 2, about 0.0196.
    EXPECT_NEAR(F[static_cast<std::size_t>(t - 1)], b * b / v / 2.0, 1e-12) << t;
  }
}

TEST(W7KFCON, MarginalityListing) {
  const Fixture f;
  const std::string pad(28, ' ');
  const std::vector<std::string> body{
      "",
      "       Marginality pattern for F-con calculation ",
      " Source" + pad + "  DF  -- Sources --",
      "",
      " mu" + std::string(32, ' ') + "   1   * I I I",
      " A" + std::string(33, ' ') + "   2   . * I I",
      " B" + std::string(33, ' ') + "   1   . C * I",
      " A:B" + std::string(31, ' ') + "   2   . . . *",
      "",
      " Model codes:" + std::string(28, ' ') + " A B B C",
      "",
      " F-inc tests the additional variation explained when the term (*)",
      "       is added to a model consisting of the I terms.",
      " F-con tests the additional variation explained when the term (*)",
      "       is added to a model consisting of the I and C/c terms.",
      "       The . terms are ignored for both F-inc and F-con tests.",
  };
  for (i8 kenwrd : {0, 1}) {
    testing_files::TempDir dir;
    const std::string file = dir.file("pattern.txt");
    const i4 unit = 57;
    ASSERT_EQ(UNIT_OPEN(unit, {.file = file, .status = "replace"}), IOSTAT_OK);
    // The constructor makes the call that writes the listing, so the unit must be open before this
    // line and closed before the file is read.
    FconRun run(f, {}, 100, kenwrd, true, unit);
    UNIT_CLOSE(unit);
    std::string want;
    for (const auto& l : body) want += l + "\n";
    // The two closing lines on c terms belong to kenwrd 1 alone; the rest of the listing is the
    // same for both values.
    if (kenwrd == 1)
      want += "       Any c terms are ignored in calculating DenDF for F-con using\n"
              "             numerical derivatives for computational reasons.\n";
    EXPECT_EQ(testing_files::read_file(file), want) << kenwrd;
  }
}

}  // namespace
}  // namespace miv
