/*
 * Runs the mixed-model solver W7KSLV on small systems and compares its solutions, term sums,
 * ranks, residual variance and messages with independent results. A `System` is a dense symmetric
 * matrix that a test fills first. `Call` then derives the solver's packed block, linked rows and
 * term tables from it, and `run()` makes the call and leaves the outputs in the same object for
 * the checks. Expected values come from a LAPACK solve, from Gauss-Seidel sweeps written out on
 * the dense matrix, or from systems small enough to solve by hand.
 */
#include "engine/absorption/iterative_solver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" {
// Fortran LAPACK routine: all arguments go by pointer and matrices are column-major. It overwrites
// `a` with its LU factors and `b` with the solution; `info` is 0 on success.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
}

namespace miv {
namespace {

namespace fs = std::filesystem;

// A system of equations given as a dense symmetric matrix C of order neq
// (equation 1 the data equation: C(1,1) = y'R^-1y, C(i,1) the right-hand
// sides), stored as the solver reads it: equations 1 ... nd in the packed
// dense block, the others as linked rows holding their non-zero lower
// entries (the diagonal always).
struct System {
  // Equation numbers start at 1 and `nd` counts the data equation, so System(47, 7) has 6 dense
  // model equations and 40 sparse ones.
  i8 neq, nd;
  std::vector<wp> C;  // column-major neq x neq
  std::vector<i8> term;  // term of each equation (index e - 1); 0 for equation 1
  i8 nterms = 2;
  // One code per term. The tests see df reduced by the rank of term 1 (code 0) but not by that of
  // term 2 (code 1).
  std::vector<i8> codes{0, 1};

  // Equations 2 ... d go to term 1 and the rest to term 2, so with d = 1 term 1 has no equations
  // at all.
  System(i8 n, i8 d) : neq(n), nd(d), C(static_cast<std::size_t>(n * n), 0.0), term(static_cast<std::size_t>(n), 0) {
    for (i8 e = 2; e <= n; ++e) term[static_cast<std::size_t>(e - 1)] = e <= d ? 1 : 2;
  }
  wp& c(i8 r, i8 s) { return C[static_cast<std::size_t>((s - 1) * neq + r - 1)]; }
  wp c(i8 r, i8 s) const { return C[static_cast<std::size_t>((s - 1) * neq + r - 1)]; }
  // Keeps both halves equal. packed() and rows() read the lower half while the references read
  // whole rows, so an off-diagonal value written through c() alone would give the two sides
  // different systems.
  void set(i8 r, i8 s, wp v) { c(r, s) = v, c(s, r) = v; }

  // Lower triangle row by row, data equation included: nd = 3 gives (1,1), (2,1), (2,2), (3,1),
  // (3,2), (3,3).
  std::vector<wp> packed() const {
    std::vector<wp> p;
    for (i8 r = 1; r <= nd; ++r)
      for (i8 s = 1; s <= r; ++s) p.push_back(c(r, s));
    return p;
  }
  SPARSE_MTX_LLIST rows() const {
    const i8 ns = neq - nd;
    std::vector<i8> ix;
    std::vector<wp> x;
    // The head cells come first, so that cell e - nd is the head of row e. A head holds column 1,
    // the right-hand side, and is present even when that value is 0. The second index is the next
    // cell of the row, 0 at its end.
    for (i8 e = nd + 1; e <= neq; ++e) ix.insert(ix.end(), {1, 0}), x.push_back(c(e, 1));
    for (i8 e = nd + 1; e <= neq; ++e) {
      // Starts at the row's head cell; each new cell is then linked behind the one before it.
      i8 last = e - nd;
      for (i8 s = 2; s <= e; ++s) {
        if (c(e, s) == 0.0 && s != e) continue;
        ix.insert(ix.end(), {s, 0});
        x.push_back(c(e, s));
        const i8 cell = static_cast<i8>(x.size());
        // Sets the link of cell `last`, the second entry of its index pair. For System(4, 1) with
        // no couplings, cells 1 to 3 are the heads of equations 2 to 4 and cells 4 to 6 their
        // diagonals, so ix[1] = 4, ix[3] = 5 and ix[5] = 6.
        ix[static_cast<std::size_t>(2 * (last - 1) + 1)] = cell;
        last = cell;
      }
    }
    SPARSE_MTX_LLIST m;
    m.STORAGE_KIND = sm_linked_list;
    m.LX = m.SIZE = static_cast<i8>(x.size());
    m.IX = fmatrix<i8>(ix, 2, m.SIZE);
    m.X = fvector<wp>(x);
    (void)ns;
    return m;
  }
};

// One call of the solver with its arguments kept.
struct Call {
  // A copy, so the checks can still read the system's coefficients after the run.
  const System s;
  std::vector<wp> P;
  SPARSE_MTX_LLIST rows;
  fvector<i8> term_equations, ranks, codes, status;
  fmatrix<i8> table;
  fvector<wp> sums;
  std::vector<wp> x, work;
  // Starting values that no test expects as a result (-1 here, -7 and 9 in the constructor) make
  // an output that the solver leaves unwritten show up.
  wp variance = -1.0;
  i8 mode = 0, df = 100, iterations = -1;
  ERROR_HANDLER eh;

  // Builds the term tables from the system. Equation 1 has term 0 and is counted in no term, but
  // it still takes column 1 of the table, so that column e belongs to equation e.
  Call(const System& sys, i8 m, i8 d = 100) : s(sys), P(sys.packed()), rows(sys.rows()), mode(m), df(d) {
    std::vector<i8> counts(static_cast<std::size_t>(sys.nterms), 0), tab;
    for (i8 e = 1; e <= sys.neq; ++e) {
      const i8 t = sys.term[static_cast<std::size_t>(e - 1)];
      if (t > 0) counts[static_cast<std::size_t>(t - 1)] += 1;
      tab.insert(tab.end(), {t, e});
    }
    term_equations = fvector<i8>(counts);
    ranks = fvector<i8>(std::vector<i8>(counts.size(), -7));
    codes = fvector<i8>(sys.codes);
    status = fvector<i8>(std::vector<i8>(counts.size(), 0));
    table = fmatrix<i8>(tab, 2, sys.neq);
    sums = fvector<wp>(std::vector<wp>(counts.size(), -7.0));
    x.assign(static_cast<std::size_t>(sys.neq), 9.0);
    work.assign(static_cast<std::size_t>(sys.neq), 9.0);
  }
  // The solver changes `mode` and `df` as well as the results: mode 15 comes back as 5, and df 100
  // as 96 when the fixed term has rank 4. A second run on the same object would therefore start
  // from other settings.
  void run() {
    W7KSLV(eh, {.P = P, .rows = rows, .ndense = s.nd, .neq = s.neq, .nterms = s.nterms,
                .term_equations = term_equations, .equation_table = table, .term_sums = sums, .ranks = ranks,
                .x = x, .work = work, .residual_variance = variance, .mode = mode, .df = df, .codes = codes,
                .status = status, .status_value = 0, .iterations = &iterations});
  }
  std::vector<std::string> texts(i8 etype) const {
    std::vector<std::string> out;
    for (i8 i = 1; i <= eh.n_messages; ++i)
      if (eh.message(i).etype == etype) out.push_back(eh.message(i).message);
    return out;
  }
  // The round numbers of the reported progress lines.
  std::vector<i8> rounds() const {
    // "Round " takes 6 characters and the number the next 6, right-aligned; stoll skips the
    // leading blanks, so "Round     10" gives 10.
    std::vector<i8> out;
    for (const std::string& t : texts(ETYPE_CONTINUATION)) out.push_back(std::stoll(t.substr(6, 6)));
    return out;
  }
};

// The dense reference: the equations 2 ... neq less the `removed` ones
// solved by LAPACK, y'Py = C(1,1) - x'b and the per-term sums.
struct Reference {
  std::vector<wp> x;
  wp ypy = 0.0;
  std::vector<wp> sums;
  // Dropped equations keep the solution 0, as the solver reports for singular ones. The caller
  // must name enough of them to leave a non-singular matrix, or the check on `info` fails.
  Reference(const System& s, const std::vector<i8>& removed) : x(static_cast<std::size_t>(s.neq), 0.0), sums(2, 0.0) {
    std::vector<i8> keep;
    for (i8 e = 2; e <= s.neq; ++e)
      if (std::find(removed.begin(), removed.end(), e) == removed.end()) keep.push_back(e);
    const int m = static_cast<int>(keep.size());
    std::vector<wp> A(static_cast<std::size_t>(m * m)), b(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
      b[static_cast<std::size_t>(i)] = s.c(keep[static_cast<std::size_t>(i)], 1);
      for (int j = 0; j < m; ++j)
        A[static_cast<std::size_t>(j * m + i)] = s.c(keep[static_cast<std::size_t>(i)], keep[static_cast<std::size_t>(j)]);
    }
    std::vector<int> piv(static_cast<std::size_t>(m));
    int info = -1, one = 1;
    // From here on `b` holds the solutions in the order of `keep`, no longer the right-hand sides;
    // those are read again from the system below.
    dgesv_(&m, &one, A.data(), &m, piv.data(), b.data(), &m, &info);
    EXPECT_EQ(info, 0);
    ypy = s.c(1, 1);
    for (int i = 0; i < m; ++i) {
      const i8 e = keep[static_cast<std::size_t>(i)];
      x[static_cast<std::size_t>(e - 1)] = b[static_cast<std::size_t>(i)];
      // The same product is taken from y'Py and added to its term's sum, so y'Py and the two sums
      // together give C(1,1).
      const wp c = b[static_cast<std::size_t>(i)] * s.c(e, 1);
      ypy -= c;
      sums[static_cast<std::size_t>(s.term[static_cast<std::size_t>(e - 1)] - 1)] += c;
    }
  }
};

// A generated system: 6 dense model equations (2 ... 7) and 40 sparse ones,
// strongly diagonally dominant, with dense equation 4 a copy of 6 and 2 a
// copy of 3 within the dense block, so that elimination from the last
// equation finds 4 and then 2 singular.
System generated(std::uint64_t seed, wp dominance) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  System s(47, 7);
  // The dense block is filled completely, the sparse rows at about one place in five. The draw is
  // made for sparse rows only, because the test on `nd` comes first.
  for (i8 r = 2; r <= s.neq; ++r)
    for (i8 c = 2; c < r; ++c)
      if (r <= s.nd || rng() % 5 == 0) s.set(r, c, u(rng));
  // Must follow the off-diagonal values, whose absolute sum sets the diagonal. The data column is
  // left out of that sum as it is not part of the coefficient matrix.
  for (i8 r = 2; r <= s.neq; ++r) {
    wp off = 0.0;
    for (i8 c = 2; c <= s.neq; ++c)
      if (c != r) off += std::abs(s.c(r, c));
    s.c(r, r) = dominance * (off + 1.0);
    s.set(r, 1, 10.0 * u(rng));
  }
  // With dominance 1e4 the diagonals are at least 1e4 and the right-hand sides within 10, so each
  // solution times its right-hand side is about 0.01 at most and y'Py stays positive, close to
  // 1e6.
  s.c(1, 1) = 1e6;
  // Copies the right-hand side and the dense couplings, then puts the source's diagonal in the
  // coupling and in the copy's own diagonal, so the two rows agree across the dense block.
  // Couplings in the sparse rows are not copied. The diagonals must be in place before this runs.
  const auto copy_dense = [&s](i8 to, i8 from) {
    for (i8 c = 1; c <= s.nd; ++c)
      if (c != to && c != from) s.set(to, c, s.c(from, c));
    s.set(to, from, s.c(from, from));
    s.c(to, to) = s.c(from, from);
  };
  copy_dense(4, 6);
  // Equation 2 takes its couplings to 4 and 6 from equation 3, where the first copy already made
  // them equal, so 4 remains a copy of 6.
  copy_dense(2, 3);
  return s;
}

TEST(W7kslv, GeneratedModelsAgreeWithADenseSolve) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    const System s = generated(seed, 1e4);
    const Reference ref(s, {2, 4});
    // The last digit of the mode picks the method: 0 is plain Gauss-Seidel, 5 Gauss-Seidel with
    // relaxation factor 1.5, and 4 conjugate gradients.
    for (const i8 mode : {0, 5, 4}) {
      Call call(s, mode, 100);
      call.run();
      const std::string where = "seed " + std::to_string(seed) + " mode " + std::to_string(mode);
      ASSERT_FALSE(call.eh.terminate) << where;
      EXPECT_EQ(call.mode, mode) << where;
      // The tolerance is relative to the largest solution, since with such strong diagonals all
      // solutions are far below 1.
      wp biggest = 0.0;
      for (const wp v : ref.x) biggest = std::max(biggest, std::abs(v));
      for (i8 e = 2; e <= s.neq; ++e)
        EXPECT_NEAR(call.x[static_cast<std::size_t>(e - 1)], ref.x[static_cast<std::size_t>(e - 1)], 1e-8 * biggest)
            << where << " equation " << e;
      // Equations 2 and 4, found singular: exactly 0, although the vector was filled with 9 before
      // the call.
      EXPECT_EQ(call.x[1], 0.0);
      EXPECT_EQ(call.x[3], 0.0);
      EXPECT_EQ(call.table(1, 2), 0) << where;
      EXPECT_EQ(call.table(1, 4), 0) << where;
      EXPECT_EQ(call.table(1, 3), 1) << where;
      // Six equations in the dense term less the two singular ones; the 40 sparse equations all
      // count.
      EXPECT_EQ(call.ranks(1), 4) << where;
      EXPECT_EQ(call.ranks(2), 40) << where;
      EXPECT_EQ(call.df, 96) << where;  // less the rank of the fixed term
      EXPECT_NEAR(call.sums(1), ref.sums[0], 1e-8 * std::abs(ref.ypy)) << where;
      EXPECT_NEAR(call.sums(2), ref.sums[1], 1e-8 * std::abs(ref.ypy)) << where;
      EXPECT_NEAR(call.variance, ref.ypy / 96.0, 1e-8 * std::abs(ref.ypy / 96.0)) << where;
      ASSERT_GE(call.eh.n_messages, 1);
      EXPECT_EQ(call.eh.message(1).etype, ETYPE_NOTICE);
    }
  }
}

TEST(W7kslv, SettingsScheduleAndProgressLine) {
  struct Setting {
    i8 mode, limit, digit;
  };
  // A mode above 100 is itself the round limit, otherwise the limit is 12000: 101 gives 101, but
  // 100 gives 12000.
  for (const Setting c : {Setting{4, 12000, 4}, Setting{20004, 20004, 4}, Setting{15, 12000, 5},
                          Setting{100, 12000, 0}, Setting{101, 101, 1}, Setting{0, 12000, 0}}) {
    const W7KSLV_SETTINGS s = W7KSLV_SETTINGS_OF(c.mode);
    EXPECT_EQ(s.limit, c.limit) << c.mode;
    EXPECT_EQ(s.digit, c.digit) << c.mode;
  }
  struct Report {
    bool pcg;
    i8 t;
    bool reported;
  };
  // Every tenth round is reported up to 100 and every hundredth after that, so 95 and 150 are
  // silent. Conjugate gradients also report the single rounds from 2 to 9.
  for (const Report c : {Report{false, 5, false}, Report{false, 10, true}, Report{false, 90, true},
                         Report{false, 95, false}, Report{false, 100, true}, Report{false, 150, false},
                         Report{false, 200, true}, Report{true, 2, true}, Report{true, 9, true},
                         Report{true, 10, true}, Report{true, 15, false}, Report{true, 20, true}}) {
    EXPECT_EQ(W7KSLV_REPORTED(c.pcg, c.t), c.reported) << c.pcg << " " << c.t;
  }
  struct Line {
    i8 t;
    wp v;
  };
  // -0.0625 is exact in binary and lies half-way between two values of three decimals, so a tie in
  // rounding is covered too.
  for (const Line c : {Line{10, -3.14159}, Line{1, 0.0}, Line{12000, -10.0004}, Line{7, 1.23456}, Line{999999, -0.0625}}) {
    char want[80];
    std::snprintf(want, sizeof want, "Round %6lld%10.3f", static_cast<long long>(c.t), c.v);
    std::string expected(want);
    // The formatted part takes 22 characters (6 + 6 + 10); blanks fill the line to 72.
    expected.resize(72, ' ');
    EXPECT_EQ(W7KSLV_PROGRESS_LINE(c.t, c.v), expected);
  }
}

// Equations 2 and 3, both dense; the pivot of equation 3 is its diagonal.
TEST(W7kslv, SingularDensePivotAndTheDirectSolution) {
  // The bound is inclusive and applies to the absolute value: 1e-9 and -1e-9 are singular, 1.1e-9
  // is not. Equations 2 and 3 are uncoupled, so eliminating one leaves the other's pivot as it was
  // set.
  for (const wp pivot : {1e-9, -1e-9, 1.1e-9}) {
    System s(3, 3);
    s.c(1, 1) = 10.0;
    s.set(2, 1, 4.0);
    s.set(3, 1, 1e-9);
    s.c(2, 2) = 2.0;
    s.c(3, 3) = pivot;
    Call call(s, 0, 10);
    call.run();
    const bool singular = std::abs(pivot) <= 1e-9;
    EXPECT_EQ(call.table(1, 3), singular ? 0 : 1) << pivot;
    EXPECT_EQ(call.ranks(1), singular ? 1 : 2) << pivot;
    EXPECT_EQ(call.x[2], singular ? 0.0 : 1e-9 / pivot) << pivot;
    EXPECT_EQ(call.x[1], 2.0);
    EXPECT_EQ(call.iterations, 0);          // all dense: the direct solution only
    EXPECT_EQ(call.df, singular ? 9 : 8);   // less the rank of the fixed term
    EXPECT_EQ(call.eh.n_messages, 0);       // no notice either
  }
}

// A slowly converging chain of sparse equations (a 1-D Laplacian).
System chain(i8 m, wp diagonal) {
  // Only the data equation is dense, so all m equations are sparse and belong to term 2, and df is
  // not reduced.
  System s(m + 1, 1);
  s.c(1, 1) = 1.0;
  for (i8 e = 2; e <= m + 1; ++e) {
    s.c(e, e) = diagonal;
    // Equation 2 starts the chain; a coupling to equation 1 would overwrite its right-hand side.
    if (e > 2) s.set(e, e - 1, -1.0);
    s.set(e, 1, e % 3 == 0 ? 1.0 : 0.5);
  }
  return s;
}

TEST(W7kslv, NoticesAndReportedRounds) {
  {
    Call call(chain(5, 2.2), 15);
    call.run();
    EXPECT_EQ(call.mode, 5);
    ASSERT_FALSE(call.texts(ETYPE_NOTICE).empty());
    EXPECT_EQ(call.texts(ETYPE_NOTICE)[0],
              "solving mixed model equations by Gauss Seidel iteration, with relaxation factor 1.5");
  }
  {
    // With diagonal 2.0 the sweeps do not converge within the limit, so the run ends at round 210,
    // which is reported although it is off the schedule.
    Call call(chain(60, 2.0), 210);  // Gauss-Seidel, limit 210
    call.run();
    EXPECT_EQ(call.texts(ETYPE_NOTICE), std::vector<std::string>{"solving mixed model equations by Gauss Seidel iteration"});
    EXPECT_EQ(call.iterations, 210);
    EXPECT_EQ(call.rounds(), (std::vector<i8>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 210}));
    EXPECT_FALSE(call.eh.terminate);
  }
  {
    Call call(chain(60, 2.0), 20004);  // conjugate gradients
    call.run();
    EXPECT_EQ(call.mode, 4);
    EXPECT_EQ(call.texts(ETYPE_NOTICE), std::vector<std::string>{"solving mixed model equations by PCG iteration method"});
    const std::vector<i8> r = call.rounds();
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(std::vector<i8>(r.begin(), r.begin() + 10), (std::vector<i8>{2, 3, 4, 5, 6, 7, 8, 9, 10, 20}));
    EXPECT_EQ(r.back(), call.iterations);  // the last line again
    // The line before the last must be either a scheduled multiple of ten or the final round
    // itself: 40 then 47 passes, and so does 47 then 47, but 46 then 47 fails.
    EXPECT_EQ(r[r.size() - 2] % 10 == 0 ? r.back() : r[r.size() - 2], call.iterations);
    EXPECT_GT(call.iterations, 20);
    EXPECT_LT(call.iterations, 200);
  }
}

// The Gauss-Seidel sweeps (with the acceleration) written out on the dense
// matrix, for k sweeps from the direct start of a single dense equation.
std::vector<wp> reference_sweeps(const System& s, i8 sweeps, wp beta) {
  const auto n = static_cast<std::size_t>(s.neq);
  std::vector<wp> x(n, 0.0), delta(n, 0.0), prev(n, 0.0);
  for (i8 t = 1; t <= sweeps; ++t) {
    // Runs from the last equation up and uses each new solution at once. In chain(40) the first
    // sweep gives equation 41 the value 0.5 / 2 = 0.25, then equation 40 the value (0.5 + 0.25) /
    // 2 = 0.375.
    for (i8 i = s.neq; i >= 2; --i) {
      wp r = s.c(i, 1);
      for (i8 j = 2; j <= s.neq; ++j)
        if (j != i) r -= s.c(i, j) * x[static_cast<std::size_t>(j - 1)];
      const wp a = r / s.c(i, i);
      const auto k = static_cast<std::size_t>(i - 1);
      // The change of the sweep before must be saved before it is overwritten; the acceleration
      // uses that one, not the change just made.
      prev[k] = delta[k];
      delta[k] = a - x[k];
      x[k] = a;
    }
    // Acceleration starts at sweep 4 and is applied after the whole sweep, so the next `delta` is
    // measured from the accelerated values. Solutions that are exactly 0 are left alone.
    if (beta > 0.0 && t >= 4)
      for (std::size_t k = 1; k < n; ++k)
        if (x[k] != 0.0) x[k] += beta * prev[k];
  }
  return x;
}

TEST(W7kslv, SweepsFollowTheWrittenOutIteration) {
  const System s = chain(40, 2.0);
  for (const i8 mode : {105, 103, 110}) {
    Call call(s, mode);
    call.run();
    // Both sides must have done the same number of sweeps; the chain converges too slowly to stop
    // before the limit.
    ASSERT_EQ(call.iterations, mode) << mode;
    // Formed in single precision and then widened, as the comparison needs: for digit 3 this
    // differs from 0.3 by about 1e-8, far more than the tolerance of 1e-12.
    const wp beta = static_cast<wp>(0.1F * static_cast<float>(mode % 10));
    const std::vector<wp> want = reference_sweeps(s, mode, beta);
    for (i8 e = 2; e <= s.neq; ++e)
      EXPECT_NEAR(call.x[static_cast<std::size_t>(e - 1)], want[static_cast<std::size_t>(e - 1)], 1e-12) << mode;
  }
}

// Two systems found to cross log10 ratio 1 first on sweep 5 (then never up
// to the limit) and first on sweep 6: equations 2 and 3 dense, 4 sparse.
System crossing(bool at_five) {
  System s(4, 3);
  const wp a5[3][3] = {{1.75, -1.5, 1.25}, {-1.5, 0.5, -0.75}, {1.25, -0.75, 2.0}};
  const wp b5[3] = {1.75, 2.75, -0.25};
  const wp a6[3][3] = {{1.5, -2.25, -2.5}, {-2.25, 1.5, 1.75}, {-2.5, 1.75, 1.5}};
  const wp b6[3] = {0.0, -1.75, -1.75};
  // Array indices 0 to 2 stand for equations 2 to 4. Neither matrix is diagonally dominant, unlike
  // those of generated().
  for (i8 r = 0; r < 3; ++r) {
    s.set(r + 2, 1, at_five ? b5[r] : b6[r]);
    for (i8 c = 0; c <= r; ++c) s.set(r + 2, c + 2, at_five ? a5[r][c] : a6[r][c]);
  }
  s.c(1, 1) = 50.0;
  return s;
}

TEST(W7kslv, DivergenceFromTheSixthSweep) {
  {
    // Crossing the ratio on sweep 5 raises no error, and the run goes on to its limit of 120.
    Call call(crossing(true), 120);
    call.run();
    EXPECT_FALSE(call.eh.terminate);
    EXPECT_EQ(call.iterations, 120);
    EXPECT_TRUE(call.texts(ETYPE_ERROR).empty());
  }
  struct Case {
    i8 mode;
    std::string text;
  };
  // The advice about the acceleration factor is given only when one is in use, as with mode 5.
  for (const Case& c : {Case{0, "convergence failure"}, Case{5, "convergence failure, try reducing the acceleration factor"}}) {
    Call call(crossing(false), c.mode, 20);
    call.run();
    EXPECT_TRUE(call.eh.terminate);
    EXPECT_EQ(call.iterations, 6);
    EXPECT_EQ(call.texts(ETYPE_ERROR), std::vector<std::string>{c.text});
    // The results are formed from the last sweep.
    wp ypy = 50.0;
    for (i8 e = 2; e <= 4; ++e) ypy -= call.x[static_cast<std::size_t>(e - 1)] * call.s.c(e, 1);
    EXPECT_NEAR(call.variance, ypy / static_cast<wp>(call.df), 1e-12 * std::abs(ypy));
  }
}

TEST(W7kslv, AbortFileEndsTheSolveAfterOneSweep) {
  const fs::path home = fs::current_path();
  // The solver looks for the abort file in the current directory, so the test moves to one of its
  // own; the process id keeps simultaneous runs apart.
  const fs::path dir = fs::path(::testing::TempDir()) / ("w7kslv_abort_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  std::ofstream("ABORTMIV.NOW") << "";
  const System s = chain(30, 2.0);
  Call call(s, 0, 50);
  call.run();
  // Looked up while still in the temporary directory, because the name is relative. The old
  // directory is restored before the temporary one is deleted.
  const bool gone = !fs::exists("ABORTMIV.NOW");
  fs::current_path(home);
  fs::remove_all(dir);
  EXPECT_TRUE(gone);
  EXPECT_EQ(call.iterations, 1);
  EXPECT_FALSE(call.eh.terminate);
  EXPECT_EQ(call.eh.n_messages, 1);  // the notice only
  const std::vector<wp> one = reference_sweeps(s, 1, 0.0);
  wp ypy = 1.0;
  for (i8 e = 2; e <= s.neq; ++e) {
    EXPECT_NEAR(call.x[static_cast<std::size_t>(e - 1)], one[static_cast<std::size_t>(e - 1)], 1e-14);
    ypy -= one[static_cast<std::size_t>(e - 1)] * s.c(e, 1);
  }
  EXPECT_NEAR(call.variance, ypy / 50.0, 1e-14);
}

TEST(W7kslv, NoDegreesOfFreedomLeaveAZeroVarianceAndAWarning) {
  // The fixed term has 6 equations (none singular) and df 6: nothing is left.
  System s = generated(4, 1e4);
  // Equations 2 and 4 lose their couplings within the dense block, so their pivots there are their
  // own large diagonals and all six equations count in the rank.
  s.set(2, 1, 1.0);
  for (i8 c = 3; c <= 7; ++c) s.set(2, c, 0.0);  // equation 2 no longer a copy
  s.set(4, 6, 0.0);
  for (i8 c = 2; c <= 7; ++c)
    if (c != 4) s.set(4, c, 0.0);
  // df 6 leaves 0 and df 5 leaves -1; both give the warning and no iteration, though there are
  // sparse equations to solve.
  for (const i8 df : {6, 5}) {
    Call call(s, 0, df);
    call.run();
    EXPECT_EQ(call.df, df - 6);
    EXPECT_EQ(call.variance, 0.0);
    EXPECT_EQ(call.texts(ETYPE_WARNING),
              std::vector<std::string>{"the residual degrees of freedom are " + std::to_string(df - 6) +
                                       ": the residual variance is set to 0"});
    EXPECT_EQ(call.iterations, 0);
    EXPECT_FALSE(call.eh.terminate);
    EXPECT_TRUE(std::isfinite(call.sums(1)));
  }
}

TEST(W7kslv, ExactConvergenceAndEquationsWithoutDiagonal) {
  // Two uncoupled sparse equations: conjugate gradients solve them in one
  // step and must then stop rather than divide 0 by 0.  A third sparse row
  // has no diagonal value: its solution stays 0 in both methods.
  System s(4, 1);
  s.c(1, 1) = 20.0;
  s.c(2, 2) = 2.0;
  s.set(2, 1, 4.0);
  s.c(3, 3) = 4.0;
  s.set(3, 1, 2.0);
  s.set(4, 2, 0.0);
  for (const i8 mode : {4, 0}) {
    Call call(s, mode, 10);
    // The last cell of the pool is the diagonal of the last equation, since columns are stored in
    // ascending order and a diagonal gets a cell even when it is 0.
    call.rows.X(call.rows.LX) = 0.0;  // equation 4's diagonal
    call.run();
    EXPECT_EQ(call.x[1], 2.0) << mode;
    EXPECT_EQ(call.x[2], 0.5) << mode;
    EXPECT_EQ(call.x[3], 0.0) << mode;
    // y'Py is 20 - 2 x 4 - 0.5 x 2 = 11, divided by the full df of 10 because no equation is in
    // the fixed term.
    EXPECT_NEAR(call.variance, (20.0 - 8.0 - 1.0) / 10.0, 1e-15) << mode;
    EXPECT_FALSE(call.eh.terminate) << mode;
  }
}

}  // namespace
}  // namespace miv
