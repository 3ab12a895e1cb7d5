/*
 * Checks how VCM constraint entries become a constraint vector, first through whole JSON jobs and
 * then through bare row matrices. State passes a job to HANDLE_VCM and keeps the vectors, messages
 * and termination flag, while build() goes straight to BUILD_VCM_VECTOR with rows for parameters 5
 * onwards. In both, GVCM starts with one scale factor per parameter, followed by a header and the
 * values of X' row by row, and GSAME tells which parameters are tied. The last tests compare the
 * projection with a LAPACK solve and look at the lines written to the residual listing.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/parameters/variance_structures.hpp"
#include "model/parameters/vcm_vcc_constraints.hpp"
#include "../term_fixture.hpp"

extern "C" {
// Fortran interface, so every argument goes by address and matrices are column-major. The solve
// overwrites a with its LU factors and b with the solution.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
}

namespace miv {
namespace {

using testterm::Msg;

// Fixes the layout used below: factors in GVCM(1) to GVCM(8), the header in GVCM(9), block values
// from GVCM(10).
constexpr i8 NG = 8;

// Eight parameters p1 ... p8, the random ones from 3, initial values 1 ... 8
// (p4 linked to p3 by the structure set-up).
struct State {
  fvector<wp> GVCM, GAMMAS;
  // 0 leaves a parameter free, a positive value is the parameter it is tied to, and -5 marks a
  // member of the block that starts at parameter 5.
  fvector<i8> GSAME;
  STRING_ARRAY labels;
  std::vector<Msg> msgs;
  bool terminated = false;

  State() {
    ERROR_HANDLER eh;
    REALLOCATE_REAL_WP_1D(eh, GAMMAS, {.new_size = NG, .fill = 0.0});
    REALLOCATE_INTEGER_I8B_1D(eh, GSAME, {.new_size = NG + 1, .fill = 0});
    for (i8 j = 1; j <= NG; ++j) {
      GAMMAS(j) = static_cast<wp>(j);
      labels.SAT_ADD_STRING(eh, "p" + std::to_string(j));
    }
    // This link is why the checks below expect a scale factor of 1 for parameter 4 and 0 for the
    // others when no constraint is stored.
    GSAME(4) = 3;
  }

  // Runs one job on the current vectors. GVCM and GSAME keep what the job did to them, so a second
  // job on the same State would start from the changed links.
  void handle(const std::string& job) {
    JSON_CORE json;
    auto root = json.parse(job);
    ERROR_HANDLER eh;
    // The literal 3 is the first random parameter; together with NG it gives the range [3, 8]
    // quoted in the message for an invalid ID.
    HANDLE_VCM(eh, testterm::settings(), json, root.get(), GVCM, GSAME, NG, GAMMAS, 3, labels);
    // The handler is local, so its messages and flag are copied out before it goes out of scope.
    msgs = testterm::messages(eh);
    terminated = eh.terminate;
  }
};

// The key arrives as finished JSON text with its own quotes, so id(5, "1,0") yields {"term_id": 5,
// "vcm": [1,0]}.
std::string entry(const std::string& key, const std::string& vcm) { return "{" + key + ", \"vcm\": [" + vcm + "]}"; }
std::string id(i8 n, const std::string& vcm) { return entry("\"term_id\": " + std::to_string(n), vcm); }
std::string named(const std::string& t, const std::string& vcm) { return entry("\"term\": \"" + t + "\"", vcm); }
// Yields a key and its array without outer braces, so that callers can join several lists with
// commas inside one object.
std::string list(const std::string& key, const std::vector<std::string>& es) {
  std::string s = "\"" + key + "\": [";
  for (std::size_t k = 0; k < es.size(); ++k) s += (k ? ", " : "") + es[k];
  return s + "]";
}

TEST(HandleVcm, EntriesAndTheirChecks) {
  struct Case {
    std::string name, job;
    std::vector<Msg> msgs;
    bool terminated;
    // Otherwise the expected GVCM(NG + 1): 2003 for three rows of two values, 1 for a single
    // one-value entry.
    i8 header;  // 0: GVCM holds the scale factors alone
  };
  const std::string same = "the same number of values should be supplied for each of the VCM entries";
  const std::string twice = "at least two sets of VCM information has been supplied for ";
  // Errors go with terminated = true, whereas the information messages let the run go on without
  // the constraint. In the duplicate cases the message names the parameter the way the second
  // entry did, 5 or p5.
  const std::vector<Case> cases = {
      {"no entries", "{" + list("initial_values", {"{\"term\": \"p5\", \"value\": 2}"}) + "}", {}, false, 0},
      {"vcm_values hides initial_values",
       "{" + list("vcm_values", {"{\"term\": \"p5\"}"}) + ", " +
           list("initial_values", {id(5, "1,0"), id(6, "1,1"), id(7, "0,1")}) + "}",
       {}, false, 0},
      {"out of order", "{" + list("initial_values", {id(7, "0,1"), id(5, "1,0"), id(6, "1,1")}) + "}", {}, false, 2003},
      {"not contiguous", "{" + list("vcm_values", {id(5, "1,0"), id(7, "0,1")}) + "}",
       {{ETYPE_ERROR, "the variance parameters entered into the VCM matrix must form a contiguous block"}}, true, 0},
      {"named then numbered", "{" + list("vcm_values", {named("p5", "1"), id(5, "2")}) + "}",
       {{ETYPE_ERROR, twice + "5"}}, true, 0},
      {"numbered then named", "{" + list("vcm_values", {id(5, "1"), named("p5", "2")}) + "}",
       {{ETYPE_ERROR, twice + "p5"}}, true, 0},
      {"lengths 3 3 2 with a term",
       "{" + list("vcm_values", {id(5, "1,0,0"), id(6, "0,1,0"), named("p7", "1,1")}) + "}",
       {{ETYPE_INFO, same}, {ETYPE_CONTINUATION, "2 values supplied for p7, expected 3 values"}}, false, 0},
      {"lengths 3 3 2 by number", "{" + list("vcm_values", {id(5, "1,0,0"), id(6, "0,1,0"), id(7, "1,1")}) + "}",
       {{ETYPE_INFO, same}}, false, 0},
      {"first random term", "{" + list("vcm_values", {id(3, "2")}) + "}", {}, false, 1},
      {"last parameter", "{" + list("vcm_values", {id(8, "2")}) + "}", {}, false, 1},
      {"below the random terms", "{" + list("vcm_values", {id(2, "2")}) + "}",
       {{ETYPE_INFO, "invalid ID supplied for a VCM entry, value = 2, supplied values must be in the range [3, 8]"}},
       false, 0},
      {"neither", "{" + list("vcm_values", {"{\"vcm\": [1]}"}) + "}",
       {{ETYPE_INFO, "was expecting either a name or ID number in each of the VCM entries"}}, false, 0},
      {"unknown term", "{" + list("vcm_values", {named("zz", "1")}) + "}",
       {{ETYPE_ERROR, "VCM constraint was supplied for the term zz, but it is not in the model"}}, true, 0},
      {"fixed term", "{" + list("vcm_values", {named("p2", "1")}) + "}",
       {{ETYPE_ERROR, "VCM constraint not permitted on variance parameter p2"}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new State for each case, because a job may change GSAME and GAMMAS.
    State s;
    s.handle(c.job);
    EXPECT_EQ(s.msgs, c.msgs);
    EXPECT_EQ(s.terminated, c.terminated);
    // Holds for refused jobs too: the scale factors exist even when no block was stored. The
    // element reads below depend on it.
    ASSERT_TRUE(s.GVCM.allocated());
    if (c.header == 0) {
      // The scale factors alone, and the links as they were.
      ASSERT_EQ(s.GVCM.size(), NG);
      for (i8 j = 1; j <= NG; ++j) EXPECT_EQ(s.GVCM(j), j == 4 ? 1.0 : 0.0);
      // A job that stores no constraint must not leave block marks such as -5 behind on the
      // parameters it named.
      for (i8 j = 5; j <= 7; ++j) EXPECT_EQ(s.GSAME(j), 0);
    } else {
      EXPECT_EQ(s.GVCM(NG + 1), static_cast<wp>(c.header));
    }
  }
}

TEST(HandleVcm, SortedRowsAndAnIdBeforeATerm) {
  State s;
  // The entries come as 7, 5, 6, so the expected rows show that they are sorted by parameter
  // before being stored.
  s.handle("{" + list("vcm_values", {id(7, "0,1"), id(5, "1,0"), id(6, "1,1")}) + "}");
  ASSERT_FALSE(s.terminated);
  // X' row by row in parameter order 5, 6, 7.
  const std::vector<wp> x(s.GVCM.data() + NG + 1, s.GVCM.data() + NG + 7);
  // data() counts from 0 while GVCM(j) counts from 1, so the copy begins at GVCM(NG + 2), just
  // behind the header, and takes 3 rows of 2 values.
  EXPECT_EQ(x, (std::vector<wp>{1, 0, 1, 1, 0, 1}));
  EXPECT_EQ((std::vector<i8>{s.GSAME(5), s.GSAME(6), s.GSAME(7)}), (std::vector<i8>{-5, -5, -5}));

  State t;
  // With both keys in one entry the number decides: parameter 6 becomes a one-row block tied to
  // itself and p8 stays free.
  t.handle("{" + list("vcm_values", {"{\"term_id\": 6, \"term\": \"p8\", \"vcm\": [3]}"}) + "}");
  EXPECT_EQ(t.GSAME(6), 6);
  EXPECT_EQ(t.GSAME(8), 0);

  State u;
  // An unset and a zero initial value both bar a parameter from a constraint. Parameter 5 keeps
  // its value 5 and draws no message.
  u.GAMMAS(6) = GAMMA_UNSET;
  u.GAMMAS(7) = 0.0;
  u.handle("{" + list("vcm_values", {named("p5", "1,0"), id(6, "1,1"), named("p7", "0,1")}) + "}");
  // Both errors are reported, so checking goes on after the first one, and each message uses the
  // number or the name its entry gave.
  EXPECT_EQ(u.msgs, (std::vector<Msg>{{ETYPE_ERROR, "VCM constraint not permitted on variance parameter 6"},
                                      {ETYPE_ERROR, "VCM constraint not permitted on variance parameter p7"}}));
}

// BUILD_VCM_VECTOR on rows for parameters 5, 6, ...
struct Built {
  fvector<wp> GVCM, GAMMAS;
  fvector<i8> GSAME;
  std::vector<Msg> msgs;
  i8 count = 0, m = 0;
  // The header sits directly behind the scale factors, in the first element of the span that
  // BUILD_VCM_VECTOR receives last.
  wp header() const { return GVCM(NG + 1); }
};

// Row r belongs to parameter 4 + r. There must be at least one row, since rows[0] sets the number
// of columns, and at most four, since NG is 8. Parameters without a given initial value start at
// their own number, so parameter 6 starts at 6.
Built build(const std::vector<std::vector<wp>>& rows, const std::vector<wp>& gammas = {}) {
  Built b;
  ERROR_HANDLER eh;
  b.count = static_cast<i8>(rows.size());
  b.m = static_cast<i8>(rows[0].size());
  REALLOCATE_REAL_WP_1D(eh, b.GAMMAS, {.new_size = NG, .fill = 0.0});
  REALLOCATE_INTEGER_I8B_1D(eh, b.GSAME, {.new_size = NG + 1, .fill = 0});
  fmatrix<wp> X;
  // X is stored transposed, one column per parameter, so X(j, r) is value j of row r.
  REALLOCATE_REAL_WP_2D(eh, X, {.new_rows = b.m, .new_columns = b.count, .fill = 0.0});
  std::vector<i8> params;
  for (i8 r = 1; r <= b.count; ++r) {
    params.push_back(4 + r);
    // The marks have to be in place before DEFAULT_VCM_VECTOR and BUILD_VCM_VECTOR are given
    // GSAME.
    b.GSAME(4 + r) = -5;
    for (i8 j = 1; j <= b.m; ++j) X(j, r) = rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(j - 1)];
  }
  for (i8 j = 1; j <= NG; ++j)
    b.GAMMAS(j) = j <= static_cast<i8>(gammas.size()) ? gammas[static_cast<std::size_t>(j - 1)] : static_cast<wp>(j);
  // Room for the factors, the header and two blocks of count * m values; three rows of two values
  // ask for 8 + 12 + 2 = 22 elements.
  DEFAULT_VCM_VECTOR(eh, NG, b.GSAME, b.GVCM, NG + 2 * b.count * b.m + 2);
  i8 second = 0;
  // Both spans look into the same GVCM: the first NG elements are the factors, the rest starts at
  // the header.
  BUILD_VCM_VECTOR(eh, testterm::settings(), b.count, X, params, b.GVCM.span().subspan(0, NG), b.GSAME, b.GAMMAS,
                   second, b.m, b.GVCM.span().subspan(NG));
  b.msgs = testterm::messages(eh);
  return b;
}

// Both ends are 1-based and included, so slice(v, 5, 7) has three values.
std::vector<wp> slice(const fvector<wp>& v, i8 from, i8 to) {
  std::vector<wp> r;
  for (i8 j = from; j <= to; ++j) r.push_back(v(j));
  return r;
}
std::vector<i8> links(const Built& b, i8 from, i8 to) {
  std::vector<i8> r;
  for (i8 j = from; j <= to; ++j) r.push_back(b.GSAME(j));
  return r;
}

TEST(BuildVcmVector, Simplification) {
  {  // One column: scaled links to parameter 5, gamma = X theta: 6 is twice
     // and 7 minus half of 5 (the base's factor is 1, as the fit reads links).
    const Built b = build({{2}, {4}, {-1}});
    EXPECT_TRUE(b.msgs.empty());
    // Factors are the rows divided by the first one: 2/2, 4/2 and -1/2.
    EXPECT_EQ(slice(b.GVCM, 5, 7), (std::vector<wp>{1.0, 2.0, -0.5}));
    EXPECT_EQ(links(b, 5, 7), (std::vector<i8>{5, 5, 5}));
    // The initial values 6 and 7 are replaced by parameter 5's value times the factor: 5 * 2 = 10
    // and 5 * -0.5 = -2.5.
    EXPECT_EQ(slice(b.GAMMAS, 5, 7), (std::vector<wp>{5.0, 10.0, -2.5}));
    EXPECT_EQ(b.header(), 3.0);
  }
  {  // Two groups.
    // Each row has one nonzero value, so column 1 ties 5 and 6 while column 2 ties 7 and 8, and no
    // block is left.
    const Built b = build({{1, 0}, {2, 0}, {0, 1}, {0, 1}});
    EXPECT_EQ(slice(b.GVCM, 5, 8), (std::vector<wp>{1.0, 2.0, 1.0, 1.0}));
    EXPECT_EQ(links(b, 5, 8), (std::vector<i8>{5, 5, 7, 7}));
    EXPECT_EQ(slice(b.GAMMAS, 5, 8), (std::vector<wp>{5.0, 10.0, 7.0, 7.0}));  // the base's value times the factor
    EXPECT_EQ(b.header(), 4.0);
  }
  {  // A group whose base is not its largest value, with a negative base.
    // Column 2 ties parameters 5 and 7 with factor 6 / -2 = -3. Column 1 belongs to parameter 6
    // alone, which is therefore freed and keeps its initial value.
    const Built b = build({{0, -2}, {1, 0}, {0, 6}});
    EXPECT_EQ(links(b, 5, 7), (std::vector<i8>{5, 0, 5}));
    EXPECT_EQ(slice(b.GVCM, 5, 7), (std::vector<wp>{1.0, 0.0, -3.0}));
    EXPECT_EQ(slice(b.GAMMAS, 5, 7), (std::vector<wp>{5.0, 6.0, -15.0}));
  }
  {  // Nothing to remove.
    const Built b = build({{1, 0}, {1, 1}, {0, 1}});
    // The row 1,1 uses both columns, so neither can be split off, and three rows of two values
    // remain.
    EXPECT_EQ(b.header(), 2003.0);
    EXPECT_EQ(slice(b.GVCM, NG + 2, NG + 7), (std::vector<wp>{1, 0, 1, 1, 0, 1}));
    EXPECT_EQ(links(b, 5, 7), (std::vector<i8>{-5, -5, -5}));
  }
  {  // Parameter 5 freed; the block keeps 6 and 7 on columns 2 and 3.
    const Built b = build({{1, 0, 0}, {0, 1, 1}, {0, 1, 2}});
    // Column 1 is used by parameter 5 alone. Once it has left, the block starts at 6, so the
    // remaining marks change from -5 to -6.
    EXPECT_EQ(links(b, 5, 7), (std::vector<i8>{0, -6, -6}));
    EXPECT_EQ(b.header(), 2002.0);
    // The kept rows are 1,1 and 1,2: column 1 has gone along with parameter 5.
    EXPECT_EQ(slice(b.GVCM, NG + 2, NG + 5), (std::vector<wp>{1, 1, 1, 2}));
  }
  {  // A row of zeros leaves the block instead of staying tied to it.
    const Built b = build({{1, 0, 0}, {0, 0, 0}, {0, 1, 1}, {0, 1, 2}});
    EXPECT_EQ(links(b, 5, 8), (std::vector<i8>{0, 0, -7, -7}));
    EXPECT_EQ(b.header(), 2002.0);
    // The projection is the block's own: X' is square and invertible.
    EXPECT_NEAR(b.GAMMAS(7), 7.0, 1e-12);
    // With as many columns as rows, projecting returns the initial values up to rounding.
    EXPECT_NEAR(b.GAMMAS(8), 8.0, 1e-12);
    // Left in the block, a zero row would have been projected to 0; outside it the parameter keeps
    // its 6.
    EXPECT_EQ(b.GAMMAS(6), 6.0);
  }
}

TEST(BuildVcmVector, DependentColumnsAreRefused) {
  const std::string error =
      "VCM Gamma Model not positive definite, the columns of the VCM matrix must be linearly independent";
  // In turn: two equal columns, a zero column between two independent ones, and a single zero
  // column.
  const std::vector<std::vector<std::vector<wp>>> blocks = {
      {{1, 1}, {2, 2}, {3, 3}},
      {{1, 0, 1}, {1, 0, 2}, {2, 0, 1}},
      {{0}, {0}, {0}},
  };
  for (const auto& rows : blocks) {
    SCOPED_TRACE(rows.size() * 10 + rows[0].size());
    const Built b = build(rows);
    EXPECT_EQ(b.msgs, (std::vector<Msg>{{ETYPE_ERROR, error}}));
  }
  // The zero column leaves the initial values and the factors as they were.
  const Built z = build({{0}, {0}, {0}});
  // The values must stay those from before the call, as no projection can be formed.
  EXPECT_EQ(slice(z.GAMMAS, 5, 7), (std::vector<wp>{5, 6, 7}));
  EXPECT_EQ(slice(z.GVCM, 5, 7), (std::vector<wp>{0, 0, 0}));
  // A base held at 0 cannot carry the others: refused, nothing changed.
  const Built f = build({{0}, {1}, {2}});
  // Factors are ratios to the first row, here 1/0 and 2/0, so this block gets a message of its
  // own.
  EXPECT_EQ(f.msgs, (std::vector<Msg>{
                        {ETYPE_ERROR, "the VCM value of the first parameter of a one-column block must not be 0"}}));
  EXPECT_EQ(slice(f.GAMMAS, 5, 7), (std::vector<wp>{5, 6, 7}));
}

// Random full-rank blocks against X solve(X'X, X'g) and X (X'X)^-1 by LU.
TEST(BuildVcmVector, ProjectionAgainstLapack) {
  // The fixed seed makes a failing block repeatable with the same standard library.
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<wp> value(-2.0, 2.0);
  // Pairs of rows and columns. The square ones are the limiting case in which the projection
  // returns the initial values.
  for (const auto& [n, m] : std::vector<std::pair<int, int>>{{2, 2}, {5, 3}, {4, 4}, {12, 5}, {20, 6}}) {
    SCOPED_TRACE(n * 100 + m);
    std::vector<std::vector<wp>> rows(static_cast<std::size_t>(n), std::vector<wp>(static_cast<std::size_t>(m)));
    for (auto& r : rows)
      for (auto& v : r) v = value(rng);  // every value nonzero: nothing is simplified
    std::vector<wp> g(NG);
    for (auto& v : g) v = value(rng);
    // Enough parameters for the block: positions 5 ... 4 + n.
    Built b;
    {
      ERROR_HANDLER eh;
      // Up to 20 rows need 24 parameters, more than NG, which is why build() is not used here.
      const i8 ng = 4 + n;
      b.count = n;
      b.m = m;
      REALLOCATE_REAL_WP_1D(eh, b.GAMMAS, {.new_size = ng, .fill = 0.0});
      REALLOCATE_INTEGER_I8B_1D(eh, b.GSAME, {.new_size = ng + 1, .fill = 0});
      fmatrix<wp> X;
      REALLOCATE_REAL_WP_2D(eh, X, {.new_rows = m, .new_columns = n, .fill = 0.0});
      std::vector<i8> params;
      for (i8 r = 1; r <= n; ++r) {
        params.push_back(4 + r);
        b.GSAME(4 + r) = -5;
        // The eight random values are reused in turn, so row 9 takes the first one again.
        b.GAMMAS(4 + r) = g[static_cast<std::size_t>((r - 1) % NG)];
        for (i8 j = 1; j <= m; ++j) X(j, r) = rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(j - 1)];
      }
      DEFAULT_VCM_VECTOR(eh, ng, b.GSAME, b.GVCM, ng + 2 * n * m + 2);
      i8 second = 0;
      // BUILD_VCM_VECTOR overwrites GAMMAS with the projected values, and the reference solution
      // needs the ones from before.
      const fvector<wp> before = b.GAMMAS;
      BUILD_VCM_VECTOR(eh, testterm::settings(), b.count, X, params, b.GVCM.span().subspan(0, static_cast<std::size_t>(ng)),
                       b.GSAME, b.GAMMAS, second, b.m, b.GVCM.span().subspan(static_cast<std::size_t>(ng)));
      ASSERT_EQ(eh.n_messages, 0);
      // The second block follows the factors, the header and the n * m values of X'. For 5 rows
      // and 3 columns that is 9 + 1 + 15 + 1 = 26.
      ASSERT_EQ(second, ng + 1 + n * m + 1);
      // LAPACK: solve (X'X) [Z | t] = [I | X'g].
      std::vector<double> A(static_cast<std::size_t>(m * m)), B(static_cast<std::size_t>(m * (m + 1)), 0.0);
      // Fills X'X and the right-hand sides column by column: the identity in the first m columns,
      // X'g in the last.
      for (int j = 0; j < m; ++j) {
        for (int k = 0; k < m; ++k) {
          double s = 0.0;
          for (int r = 0; r < n; ++r) s += rows[r][j] * rows[r][k];
          A[static_cast<std::size_t>(j + k * m)] = s;
        }
        B[static_cast<std::size_t>(j + j * m)] = 1.0;
        double s = 0.0;
        for (int r = 0; r < n; ++r) s += rows[r][j] * before(5 + r);
        B[static_cast<std::size_t>(j + m * m)] = s;
      }
      std::vector<int> ipiv(static_cast<std::size_t>(m));
      int info = 0, nrhs = m + 1;
      dgesv_(&m, &nrhs, A.data(), &m, ipiv.data(), B.data(), &m, &info);
      ASSERT_EQ(info, 0);
      for (int r = 0; r < n; ++r) {
        double fit = 0.0;
        for (int k = 0; k < m; ++k) {
          double v = 0.0;
          for (int j = 0; j < m; ++j) v += rows[r][j] * B[static_cast<std::size_t>(j + k * m)];
          // v is element (r, k) of X (X'X)^-1, and the second block holds that matrix row by row.
          EXPECT_NEAR(b.GVCM(second + r * m + k), v, 1e-12 * std::max(1.0, std::abs(v)));
          fit += rows[r][k] * B[static_cast<std::size_t>(k + m * m)];
        }
        // The fitted value is row r of X times the solution t. The tolerance is relative above 1
        // and absolute below.
        EXPECT_NEAR(b.GAMMAS(5 + r), fit, 1e-12 * std::max(1.0, std::abs(fit)));
      }
    }
  }
}

TEST(BuildVcmVector, ResidualListing) {
  COMMUNICATION files = testterm::settings();
  files.OUTPUT_TO_FILE = true;
  // Builds a block of m + 1 rows and returns the lines written to the residual listing during the
  // call.
  auto run = [&](const COMMUNICATION& comm, i8 m) {
    return testterm::capture(UNIT_RESIDUAL_LISTING, [&] {
      ERROR_HANDLER eh;
      const i8 n = m + 1, ng = 4 + n;
      fvector<wp> gvcm, gammas;
      fvector<i8> gsame;
      REALLOCATE_REAL_WP_1D(eh, gammas, {.new_size = ng, .fill = 1.0});
      REALLOCATE_INTEGER_I8B_1D(eh, gsame, {.new_size = ng + 1, .fill = 0});
      fmatrix<wp> X;
      REALLOCATE_REAL_WP_2D(eh, X, {.new_rows = m, .new_columns = n, .fill = 0.0});
      std::vector<i8> params;
      for (i8 r = 1; r <= n; ++r) {
        params.push_back(4 + r);
        gsame(4 + r) = -5;
        // Unit rows followed by a row of ones: the last row uses every column, so no parameter can
        // be split off and the whole block is listed.
        for (i8 j = 1; j <= m; ++j) X(j, r) = (j == r || r == n) ? 1.0 : 0.0;
      }
      DEFAULT_VCM_VECTOR(eh, ng, gsame, gvcm, ng + 2 * n * m + 2);
      i8 count = n, mm = m, second = 0;
      BUILD_VCM_VECTOR(eh, comm, count, X, params, gvcm.span().subspan(0, static_cast<std::size_t>(ng)), gsame, gammas,
                       second, mm, gvcm.span().subspan(static_cast<std::size_t>(ng)));
    });
  };
  // Without OUTPUT_TO_FILE nothing may be written.
  EXPECT_TRUE(run(testterm::settings(), 2).empty());
  const auto two = run(files, 2);
  ASSERT_EQ(two.size(), 1U + 3U + 1U);  // title, 3 rows, the second block (6 values)
  // List-directed 8-byte integers take 20 characters after the separating blank.
  EXPECT_EQ(two[0], " Gamma Constraint model matrix" + std::string(20, ' ') + "3  x" + std::string(20, ' ') + "2");
  EXPECT_EQ(two[1].substr(0, 4), "   5");
  // The parameter number takes four characters, followed by three fields of twelve.
  EXPECT_EQ(two[1].size(), 4U + 3 * 12U);
  const auto ten = run(files, 10);
  // The title and one line for each of the 11 rows.
  EXPECT_EQ(ten.size(), 1U + 11U);  // no second block with 10 columns
}

}  // namespace
}  // namespace miv
