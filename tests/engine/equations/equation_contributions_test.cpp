/*
 * Checks how the coefficient matrix of the equations is formed: W7KXXS adds the data rows weighted
 * by the residual inverse, W7KXXG adds the inverse structures of the random terms. A Pass owns the
 * matrix and the structure tables; its helpers fill the tables first, then run_section and
 * run_terms hand them to the routines, which add into the same matrix. Equations up to NEQD sit in
 * the packed triangle XSMD, later ones in linked sparse rows. Results are compared with
 * hand-worked numbers or with the same matrix built densely.
 */
#include "engine/equations/equation_contributions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../../support/dense_reference.hpp"
#include "model/structure_evaluation/working_matrices.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

using testref::Dense;
using testref::kron;

// Only the diagonal is written, so the zeros elsewhere come from the constructor of Dense.
Dense identity(i8 n, wp d = 1.0) {
  Dense m(n);
  for (i8 i = 1; i <= n; ++i) m(i, i) = d;
  return m;
}

Dense random_spd(std::mt19937_64& rng, i8 n) {
  std::uniform_real_distribution<wp> u(-1.0, 1.0);
  Dense b(n), a(n);
  for (wp& x : b.v) x = u(rng);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      wp s = 0.0;
      for (i8 k = 1; k <= n; ++k) s += b(i, k) * b(j, k);
      a(i, j) = s + (i == j ? 0.5 : 0.0);
    }
  return a;
}

// The equations, the structures and the stores of one pass.
struct Pass {
  // Column count of STRUC, sdesc and ld. A test that needs a higher structure number must put
  // wider tables in their place, as Messages does.
  static constexpr i8 kStructures = 8;
  ERROR_HANDLER eh;
  AINV_MTXS links;  // the structures' inverses
  AINV_MTXS known;  // known matrices, ids 1, 2, ...
  std::vector<i8> work;
  // Column c describes structure c. The tests set row 1 to its order, row 3 to its kind (0
  // identity, -k known matrix k, positive a parametric code) and row 4 to the number of its own
  // scale parameter in gammas.
  fmatrix<i8> STRUC{std::vector<i8>(15 * kStructures, 0), 15, kStructures};
  fmatrix<i8> sdesc{std::vector<i8>(6 * kStructures, 0), 6, kStructures};
  fmatrix<i8> pdesc{std::vector<i8>(6 * 2, 0), 6, 2};
  fmatrix<i8> patterns{std::vector<i8>(5 * 4, 0), 5, 4};
  fvector<wp> ld{std::vector<wp>(kStructures, 0.0)};
  fvector<wp> gammas{std::vector<wp>(6, 1.0)};
  i8 NEQ = 0, NEQD = 0;
  fvector<wp> XSMD;
  // Cell p holds its column in IX(1, p), the next cell in IX(2, p) and its value in X(p). The row
  // of equation e starts at cell e - NEQD; a link of 0 ends a row, and a negative link on a head
  // marks a row without contents.
  SPARSE_MTX_LLIST rows;
  wp logdet = 0.0;
  // Starts at a value no count can have, so a test that expects 0 also shows that the routine has
  // set it.
  i8 empty = -5;
  i4 xfa_flag = 0;

  Pass(i8 neq, i8 neqd) : NEQ(neq), NEQD(neqd), XSMD(std::vector<wp>(static_cast<std::size_t>(neqd * (neqd + 1) / 2))) {
    known.M.resize(4);
    known.AINV_IDS.assign(4, AMTXS_NO_ENTRY);
    known.allocated = true;
    const i8 n = neq - neqd;
    // With NEQD equal to NEQ there are no sparse rows, yet one cell is still requested.
    rows.SPMT_RESIZE_TO(eh, std::max<i8>(n, 1));
    // LX counts the cells in use. Starting it at the number of heads keeps cells 1 to n reserved
    // for them, so that e - NEQD stays valid as a head number when rows grow.
    rows.LX = n;
    for (i8 r = 1; r <= n; ++r) {
      rows.IX(1, r) = 1;
      rows.IX(2, r) = -1;
      rows.X(r) = 0.0;
    }
  }

  // The returned id is what sdesc row 6 or patterns row 5 must hold to refer to these values. It
  // is known only after ADD_WORKING_MATRIX_BLOCK has filled p, so the values are copied after that
  // call.
  i8 block(const std::vector<wp>& values) {
    WORKING_MATRIX_PLACE p;
    const WORKING_MATRIX_TUPLE t[] = {{static_cast<i8>(values.size()), "B", &p}};
    ADD_WORKING_MATRIX_BLOCK(eh, links, t);
    const auto v = WORKING_MATRIX_VALUES(links, p.id, static_cast<i8>(values.size()));
    std::copy(values.begin(), values.end(), v.begin());
    return p.id;
  }
  // Structure c whose inverse is the symmetric m (rows through the packed form).
  void packed(i8 c, const Dense& m, i8 code = 9) {
    STRUC(1, c) = m.n;
    STRUC(3, c) = code;
    STRUC(15, c) = 1;
    const i8 id = block(testref::pack(m));
    sdesc(4, c) = 9;
    sdesc(5, c) = 0;
    sdesc(6, c) = id;
  }
  // Identity (known = 0) or known matrix `known_id` of order n scaled by s2.
  void scaled(i8 c, i8 n, wp s2, i8 known_id = 0) {
    // s2 is a variance and must not be zero: the inverse is multiplied by 1 / s2, so s2 = 0.5
    // doubles the identity or the known matrix.
    STRUC(1, c) = n;
    STRUC(3, c) = -known_id;
    W7KVA0(eh, std::span<i8, 6>(sdesc.column(c), 6), links, s2, 1.0 / s2);
  }
  i8 add_known(i8 id, i8 storage, i8 n, std::vector<wp> values, std::vector<i8> index = {}) {
    AINV_MTX& e = known.entry(id);
    e.storage = storage;
    e.nrow = n;
    e.AINV = fvector<wp>(std::move(values));
    if (!index.empty()) {
      // In sparse storage the index holds n row offsets followed by one column per value, so 8
      // entries with n = 3 leave 5 values. The count must be taken before index is moved from.
      e.nnz = static_cast<i8>(index.size()) - n;
      e.LAINV = fvector<i8>(std::move(index));
    }
    // Taking the maximum lets ids be added in any order and with gaps, such as id 2 alone.
    known.MUSED = std::max(known.MUSED, id);
    return id;
  }

  // The coefficient matrix as dense (lower triangle mirrored).
  Dense dense() const {
    Dense c(NEQ);
    for (i8 r = 1; r <= NEQD; ++r)
      for (i8 k = 1; k <= r; ++k) c(r, k) = c(k, r) = XSMD(r * (r - 1) / 2 + k);
    for (i8 e = NEQD + 1; e <= NEQ; ++e) {
      const i8 h = e - NEQD;
      // A row never started (-1) or marked empty (-2) stays zero in the dense copy.
      if (rows.IX(2, h) < 0) continue;
      // Values are assigned, not added, so a column held twice would show one cell only.
      // expect_rows_ordered catches such a row, because it wants strictly increasing columns.
      for (i8 p = h; p >= 1; p = rows.IX(2, p)) c(e, rows.IX(1, p)) = c(rows.IX(1, p), e) = rows.X(p);
    }
    return c;
  }
  // Every started sparse row is in increasing columns ending at its diagonal.
  void expect_rows_ordered() const {
    for (i8 e = NEQD + 1; e <= NEQ; ++e) {
      const i8 h = e - NEQD;
      if (rows.IX(2, h) < 0) continue;
      i8 last = 0, p = h, steps = 0;
      // The step count ends a chain that loops back on itself, which would otherwise hang the
      // test. The loop stops at the last cell without checking it, so the two checks that follow
      // compare that cell with its predecessor and with the diagonal.
      for (; rows.IX(2, p) >= 1 && steps <= rows.LX; p = rows.IX(2, p), ++steps) {
        EXPECT_LT(last, rows.IX(1, p)) << "row " << e;
        last = rows.IX(1, p);
      }
      EXPECT_LT(last, rows.IX(1, p)) << "row " << e;
      EXPECT_EQ(rows.IX(1, p), e) << "row " << e;
    }
  }
  // The cells of row e as (column, value), head first.
  std::vector<std::pair<i8, wp>> row(i8 e) const {
    // Does not look at the mark on the head: a row never started comes out as the single cell (1,
    // 0.0). Unlike expect_rows_ordered, it has no limit on the number of steps.
    std::vector<std::pair<i8, wp>> out;
    for (i8 p = e - NEQD; p >= 1; p = rows.IX(2, p)) out.emplace_back(rows.IX(1, p), rows.X(p));
    return out;
  }
};

// Design rows: entry lists of (equation, value) per data row.
struct Design {
  // Entries of the data rows lie end to end, with values and eqns in step. first gives the start
  // of each row counted from 1, so two rows of two entries give {1, 3}; its length is the number
  // of data rows.
  fvector<wp> values;
  fvector<i8> eqns;
  std::vector<i8> first;
  explicit Design(const std::vector<std::vector<std::pair<i8, wp>>>& data) {
    std::vector<wp> v;
    std::vector<i8> e;
    for (const auto& r : data) {
      first.push_back(static_cast<i8>(e.size()) + 1);
      for (const auto& [eq, x] : r) {
        e.push_back(eq);
        v.push_back(x);
      }
    }
    values = fvector<wp>(v);
    eqns = fvector<i8>(e);
  }
  // W: data rows by equations, the response in column 1.
  std::vector<std::vector<wp>> dense(const std::vector<std::vector<std::pair<i8, wp>>>& data, i8 neq) const {
    // Index 0 of each row is unused, so that an equation number is its own index. An equation
    // named twice in one data row would keep only its last value.
    std::vector<std::vector<wp>> w(data.size(), std::vector<wp>(static_cast<std::size_t>(neq + 1), 0.0));
    for (std::size_t i = 0; i < data.size(); ++i)
      for (const auto& [eq, x] : data[i]) w[i][static_cast<std::size_t>(eq)] = x;
    return w;
  }
};

// The defaults describe one trait with one structure, unit variance and no weights. The structures
// are the m columns of STRUC from s on, P counts the missing-value patterns, and q counts the data
// rows of earlier sections. ddf_work is not owned and must outlive the run.
struct SectionSpec {
  i8 s = 1, m = 1, P = 0, traits = 1, weights = 0, q = 0;
  wp sigma2 = 1.0;
  std::vector<i8> exclusion;
  std::vector<i8> unit_patterns;
  bool ddf = false;
  fvector<wp>* ddf_work = nullptr;
};

void run_section(Pass& t, const Design& d, const SectionSpec& sp) {
  std::vector<i8> excl = sp.exclusion;
  // Tests give only the leading flags they need, such as {0, 1} to exclude equation 2; the others
  // become 0.
  excl.resize(static_cast<std::size_t>(t.NEQ), 0);
  const W7KXXS_ARGS a{.design_values = d.values,
                      .design_eqns = d.eqns,
                      .structure_store = t.links,
                      .XSMD = t.XSMD,
                      .rows = t.rows,
                      .NEQD = t.NEQD,
                      .row_first = d.first,
                      .exclusion = excl,
                      .N = static_cast<i8>(d.first.size()),
                      .s = sp.s,
                      .NEQ = t.NEQ,
                      .m = sp.m,
                      .STRUC = t.STRUC,
                      .parameter_descriptors = t.pdesc,
                      .structure_table = t.sdesc,
                      .GAMMAS = t.gammas,
                      .logdet = t.logdet,
                      .structure_logdets = t.ld,
                      .sigma2 = sp.sigma2,
                      .traits = sp.traits,
                      .P = sp.P,
                      .unit_patterns = sp.unit_patterns,
                      .weights_id = sp.weights,
                      .empty_rows = t.empty,
                      .known = t.known,
                      .fill_ddf = sp.ddf,
                      .ddf = sp.ddf_work,
                      .q = sp.q,
                      .pattern_table = t.patterns,
                      .work_record = t.work};
  W7KXXS(t.eh, a);
}

// Terms follow one another from equation 2 on, so sizes {3, 4, 6} mean equations 2 to 4, 5 to 8
// and 9 to 14. Code 0 adds nothing, a small code k adds 1 / gammas(k) to the diagonal, and 10000 c
// + s takes c structures from column s on: 20004 is the product of structures 4 and 5. codes must
// be as long as sizes, while missing marks become 0.
void run_terms(Pass& t, const std::vector<i8>& sizes, const std::vector<i8>& codes, i8 check = 0,
               std::vector<i8> marks = {}, i8 group = 0) {
  marks.resize(sizes.size(), 0);
  const fvector<i8> fsizes(sizes), fcodes(codes), fmarks(marks);
  const W7KXXG_ARGS a{.structure_store = t.links,
                      .XSMD = t.XSMD,
                      .rows = t.rows,
                      .NEQD = t.NEQD,
                      .NEQ = t.NEQ,
                      .T = static_cast<i8>(sizes.size()),
                      .term_sizes = fsizes,
                      .group_marks = fmarks,
                      .group = group,
                      .GAMMAS = t.gammas,
                      .codes = fcodes,
                      .STRUC = t.STRUC,
                      .known = t.known,
                      .parameter_descriptors = t.pdesc,
                      .structure_table = t.sdesc,
                      .xfa_flag = t.xfa_flag,
                      .zero_diagonal_check = check,
                      .work_record = t.work};
  W7KXXG(t.eh, a);
}

using Rows = std::vector<std::vector<std::pair<i8, wp>>>;

TEST(W7KXXS, IdentityResidualOfTwoRecords) {
  // sigma^2 = 2, rows (y = 3, e2: 1) and (y = 5, e2: 1): y'R^-1y = 34 / 2,
  // X'R^-1y = 8 / 2, X'R^-1X = 2 / 2; with the identity's own scale
  // parameter at 4 everything is divided by 4 as well.
  const Rows data = {{{1, 3.0}, {2, 1.0}}, {{1, 5.0}, {2, 1.0}}};
  for (const bool own_scale : {false, true}) {
    SCOPED_TRACE(own_scale);
    Pass t(2, 2);
    t.STRUC(1, 1) = 2;
    t.ld(1) = 0.75;
    if (own_scale) {
      // Names gammas(3) as the scale parameter. It divides the matrix cells, but logdet is
      // expected to be the same with and without it.
      t.STRUC(4, 1) = 3;
      t.gammas(3) = 4.0;
    }
    run_section(t, Design(data), {.sigma2 = 2.0});
    ASSERT_FALSE(t.eh.terminate);
    const wp f = own_scale ? 4.0 : 1.0;
    EXPECT_DOUBLE_EQ(t.XSMD(1), 17.0 / f);
    EXPECT_DOUBLE_EQ(t.XSMD(2), 4.0 / f);
    EXPECT_DOUBLE_EQ(t.XSMD(3), 1.0 / f);
    // N ln sigma^2 with N = 2, plus the structure's log-determinant times N over its order, here 2
    // / 2.
    EXPECT_DOUBLE_EQ(t.logdet, 2.0 * std::log(2.0) + 0.75 * 2.0 / 2.0);
    EXPECT_EQ(t.empty, 0);
  }
}

TEST(W7KXXS, UnivariateRowCases) {
  // Equations 1 (y), 2 (dense), 3 ... 5 sparse.
  const Rows data = {{{1, 2.0}, {2, 1.0}, {4, 3.0}}, {{1, 1.0}, {2, 2.0}, {3, 1.0}, {5, 0.5}}};
  {
    SCOPED_TRACE("a zero known-matrix value leaves its row out");
    Pass t(5, 2);
    // The known diagonal divided by sigma^2 weights the rows: 0 / 2 for the first and 4 / 2 for
    // the second.
    t.add_known(1, storage_diagonal, 2, {0.0, 4.0});
    t.STRUC(1, 1) = 2;
    t.STRUC(3, 1) = -1;
    run_section(t, Design(data), {.sigma2 = 2.0});
    ASSERT_FALSE(t.eh.terminate);
    EXPECT_EQ(t.empty, 1);
    EXPECT_DOUBLE_EQ(t.XSMD(1), 2.0 * 1.0);  // 4 / 2 x 1 x 1
    EXPECT_EQ(t.rows.IX(2, 2), -1);          // equation 4 met only in the left-out row
  }
  {
    SCOPED_TRACE("an excluded equation adds nothing; new rows hold their columns in order");
    Pass t(5, 2);
    t.STRUC(1, 1) = 2;
    // Equation 2 is excluded but the response stays, so y'y is still 2 x 2 + 1 x 1 = 5, while both
    // cells of packed row 2 remain zero.
    run_section(t, Design(data), {.exclusion = {0, 1}});
    ASSERT_FALSE(t.eh.terminate);
    EXPECT_DOUBLE_EQ(t.XSMD(1), 5.0);
    EXPECT_DOUBLE_EQ(t.XSMD(2), 0.0);
    EXPECT_DOUBLE_EQ(t.XSMD(3), 0.0);
    const auto r5 = t.row(5);
    // The second record names equation 2 as well, but an excluded equation gets no cell, not even
    // one holding zero. The value 0.5 of equation 5 gives 0.5 x 1, 0.5 x 1 and 0.5 x 0.5.
    ASSERT_EQ(r5.size(), 3u);  // columns 1, 3 and the diagonal 5
    EXPECT_EQ(r5[0], (std::pair<i8, wp>{1, 0.5}));
    EXPECT_EQ(r5[1], (std::pair<i8, wp>{3, 0.5}));
    EXPECT_EQ(r5[2], (std::pair<i8, wp>{5, 0.25}));
  }
  {
    SCOPED_TRACE("sigma^2 <= 1e-9 adds no N ln sigma^2");
    Pass t(5, 2);
    t.STRUC(1, 1) = 2;
    // ld is zero here, so the structure part adds nothing and an exact 0 shows that the logarithm
    // was left out.
    run_section(t, Design(data), {.sigma2 = 1e-10});
    EXPECT_EQ(t.logdet, 0.0);
  }
}

TEST(W7KXXS, DiagonalSectionsGiveTheRowsOfValueByValueSums) {
  // Records of y, the mean, a covariate (equations 1 ... 3, dense) and two
  // factors (4 ... 8 and 9 ... 12) formed in one section with a known
  // diagonal R, or in two sections (the second meeting rows the first has
  // filled).  Every cell of the sparse rows must hold, bit for bit, the sum
  // of its values in record order, as entering them one by one gives; and
  // the equations must be W'R^-1 W computed densely.
  std::mt19937_64 rng(257);
  std::normal_distribution<wp> n01;
  std::uniform_int_distribution<i8> f1(4, 8), f2(9, 12);
  Rows data;
  std::vector<wp> weight;
  for (int i = 0; i < 60; ++i) {
    // Equation numbers increase within a record. The reference sums below depend on it: entry p
    // paired with an entry q <= p then falls in the lower triangle.
    data.push_back({{1, 10.0 + n01(rng)}, {2, 1.0}, {3, 0.5 + std::abs(n01(rng))}, {f1(rng), 1.0}, {f2(rng), 1.0}});
    if (i % 7 == 3) data.back().pop_back();  // some records without the second factor
    weight.push_back(0.5 + std::abs(n01(rng)));
  }
  const i8 NEQ = 12, NEQD = 3;
  for (const int sections : {1, 2}) {
    SCOPED_TRACE(sections);
    Pass t(NEQ, NEQD);
    t.STRUC(1, 1) = 60;
    // The weights: a known diagonal of one section, or 1 / sigma^2 of two.
    const wp sigma2 = 1.7;
    if (sections == 1) {
      t.add_known(1, storage_diagonal, 60, weight);
      t.STRUC(3, 1) = -1;
      run_section(t, Design(data), {.sigma2 = 1.0});
    } else {
      const Rows first(data.begin(), data.begin() + 25), second(data.begin() + 25, data.end());
      t.STRUC(1, 1) = 25;
      run_section(t, Design(first), {.sigma2 = sigma2});
      t.STRUC(1, 1) = 35;
      // q says that 25 data rows came before. STRUC(1, 1) has to follow the section length, 25 and
      // then 35, while the matrix in t keeps collecting over both runs.
      run_section(t, Design(second), {.q = 25, .sigma2 = sigma2});
    }
    ASSERT_FALSE(t.eh.terminate);
    t.expect_rows_ordered();
    // The value-by-value sums: cell (e, c) from 0 in record order.
    std::vector<std::vector<wp>> want(static_cast<std::size_t>(NEQ + 1), std::vector<wp>(NEQ + 1, 0.0));
    // Tells a cell that received a value from one never touched, which a zero in want cannot do.
    // The sparse row must have no cell for the latter.
    std::vector<std::vector<char>> held(static_cast<std::size_t>(NEQ + 1), std::vector<char>(NEQ + 1, 0));
    Dense C(NEQ);
    for (std::size_t i = 0; i < data.size(); ++i) {
      const wp E = sections == 1 ? weight[i] : 1.0 / sigma2;
      for (std::size_t p = 0; p < data[i].size(); ++p)
        for (std::size_t q = 0; q <= p; ++q) {
          const auto [e, x] = data[i][p];
          const auto [c, y] = data[i][q];
          // The brackets matter: the sparse cells are compared exactly, and (x * y) * E could
          // differ from this in the last bit.
          const wp v = x * (y * E);
          C(e, c) += v;
          if (c != e) C(c, e) += v;
          // Dense equations are checked through C only, within a tolerance; the exact comparison
          // is for the sparse rows.
          if (e <= NEQD) continue;
          want[static_cast<std::size_t>(e)][static_cast<std::size_t>(c)] += v;
          held[static_cast<std::size_t>(e)][static_cast<std::size_t>(c)] = 1;
        }
    }
    for (i8 e = NEQD + 1; e <= NEQ; ++e) {
      std::vector<std::pair<i8, wp>> expected;
      for (i8 c = 1; c <= e; ++c)
        if (held[static_cast<std::size_t>(e)][static_cast<std::size_t>(c)] != 0 || c == 1 || c == e)
          expected.emplace_back(c, want[static_cast<std::size_t>(e)][static_cast<std::size_t>(c)]);
      EXPECT_EQ(t.row(e), expected) << "equation " << e;
    }
    const Dense got = t.dense();
    for (i8 i = 1; i <= NEQ; ++i)
      for (i8 j = 1; j <= NEQ; ++j) EXPECT_NEAR(got(i, j), C(i, j), 1e-10 * (1.0 + std::abs(C(i, j)))) << i << " " << j;
  }
}

TEST(W7KXXS, Messages) {
  // I8_NOT_DEFINED in ecode or iv means that this number of the message is not compared.
  struct Case {
    const char* what;
    i8 code3, s, block_order;
    bool multi;
    const char* text;
    i8 etype, ecode, iv;
    const char* routine;
  };
  // The three block order cases share one setup and differ only in s, which selects the text: 5
  // and 6 lie on either side of the first border, 26 just above the second. Their iv is 1000 + s,
  // so s = 26 gives 1026.
  const std::vector<Case> cases = {
      {"equation beyond NEQ", 0, 1, 0, false, "Sparse matrix linked list not set up as expected", ETYPE_INTERNAL,
       136, I8_NOT_DEFINED, "W7KXXS:L_W7KXXS_STORE_SSP"},
      {"parametric multivariate structure", 9, 4, 0, true, "Invalid Multivariate Error Structure", ETYPE_INTERNAL,
       1004, I8_NOT_DEFINED, "W7KXXS_MULT"},
      {"block order 1, s <= 5", -1, 5, 1, true, "Correlation structure is not positive definite", ETYPE_ERROR,
       I8_NOT_DEFINED, 1005, "W7KXXS"},
      {"block order 1, 6 <= s <= 25", -1, 6, 1, true, "Variance structure is not positive definite", ETYPE_ERROR,
       I8_NOT_DEFINED, 1006, "W7KXXS"},
      {"block order 1, s > 25", -1, 26, 1, true, "Failed absorbing C matrix", ETYPE_ERROR, I8_NOT_DEFINED, 1026,
       "W7KXXS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pass t(3, 1);
    // The highest s is 26, beyond the usual 8 columns, so STRUC and ld are replaced before
    // anything is written at column s.
    t.STRUC = fmatrix<i8>(std::vector<i8>(15 * 30, 0), 15, 30);
    t.ld = fvector<wp>(std::vector<wp>(30, 0.0));
    t.STRUC(1, c.s) = 2;
    t.STRUC(3, c.s) = c.code3;
    t.add_known(1, storage_diagonal, 2, {1.0, 1.0});
    t.known.entry(1).nnz = c.block_order;
    // The second data row names equation 4 of three.
    const Rows data = {{{1, 1.0}, {3, 1.0}}, {{1, 1.0}, {2, 1.0}, {4, 1.0}}};
    t.STRUC(3, c.s) = c.code3;
    if (!c.multi) {  // a correlated residual: rows from W7KXXR
      // packed also sets the kind to 9, replacing the code3 of this case. The stored inverse is
      // 0.5 I.
      t.packed(c.s, testref::inverse(Dense(identity(2, 2.0))));
    }
    // With two traits and one unit pattern, the two data rows form a single unit.
    run_section(t, Design(data), {.s = c.s, .P = c.multi ? 1 : 0, .traits = c.multi ? 2 : 1,
                                  .unit_patterns = {1}});
    ASSERT_TRUE(t.eh.terminate);
    ASSERT_GE(t.eh.n_messages, 1);
    const ERROR_MESSAGE& m = t.eh.message(1);
    EXPECT_EQ(m.message, c.text);
    EXPECT_EQ(m.etype, c.etype);
    if (c.ecode != I8_NOT_DEFINED) {
      EXPECT_EQ(m.ecode, c.ecode);
    }
    if (c.iv != I8_NOT_DEFINED) {
      EXPECT_EQ(m.iv, c.iv);
    }
    EXPECT_EQ(m.routine, c.routine);
  }
}

TEST(W7KXXG, TermCases) {
  {
    SCOPED_TRACE("scaled identity: 1 / gamma on the diagonals only, nothing for gamma = 0");
    for (const wp g : {0.5, 0.0}) {
      Pass t(5, 3);  // equation 3 of the term in the dense block, 4 and 5 sparse
      t.gammas(3) = g;
      run_terms(t, {1, 3}, {0, 3});
      ASSERT_FALSE(t.eh.terminate);
      const wp d = g == 0.0 ? 0.0 : 2.0;
      // Packed cell 6 is (3, 3), as 3 x 2 / 2 + 3 = 6; 1 / 0.5 gives 2.
      EXPECT_EQ(t.XSMD(6), d);
      for (const i8 k : {1, 2, 3, 4, 5}) EXPECT_EQ(t.XSMD(k), 0.0);
      for (i8 e = 4; e <= 5; ++e) {
        if (g == 0.0) {
          EXPECT_EQ(t.rows.IX(2, e - 3), -1);
        } else {
          EXPECT_EQ(t.row(e).back(), (std::pair<i8, wp>{e, 2.0}));
          // A started row has its head in column 1 as well as the diagonal, even when the head
          // received no value.
          EXPECT_EQ(t.row(e).size(), 2u);
        }
      }
    }
  }
  // A sparse known matrix of order 3: K = [[2], [-1, 3], [0.5, 0, 4]].
  const std::vector<wp> kvals = {2.0, -1.0, 3.0, 0.5, 4.0};
  // Offsets 0, 1, 3 are the numbers of values before each row; the columns follow: 1 for row 1,
  // then 1, 2, then 1, 3. The zero at (3, 2) is not stored.
  const std::vector<i8> kindex = {0, 1, 3, 1, 1, 2, 1, 3};
  // K is smaller than the structure in the first round and larger in the second. An equation
  // beyond K gets the multiplier alone, without a message; a K that is too large is cut to its
  // leading part with a warning.
  for (const i8 order : {4, 2}) {
    SCOPED_TRACE("a known matrix of order 3 in a structure of order " + std::to_string(order));
    Pass t(1 + order, 1);
    t.add_known(1, storage_sparse, 3, kvals, kindex);
    t.scaled(1, order, 0.5, 1);  // multiplier w = 2
    run_terms(t, {order}, {10001});
    ASSERT_FALSE(t.eh.terminate);
    const Dense c = t.dense();
    if (order == 4) {
      EXPECT_EQ(t.eh.n_messages, 0);
      EXPECT_EQ(c(2, 2), 4.0);
      EXPECT_EQ(c(3, 2), -2.0);
      EXPECT_EQ(c(4, 2), 1.0);
      EXPECT_EQ(c(4, 4), 8.0);
      EXPECT_EQ(c(5, 5), 2.0);  // equation 4 of the term: w alone
      for (i8 k = 2; k <= 4; ++k) EXPECT_EQ(c(5, k), 0.0);
    } else {
      ASSERT_EQ(t.eh.n_messages, 1);
      EXPECT_EQ(t.eh.message(1).message, "nrm/grm matrix is not the expected size");
      EXPECT_EQ(t.eh.message(1).etype, ETYPE_WARNING);
      // K(2, 2) x w = 3 x 2; equation 3 is the second of the term, because equation 1 is the
      // response.
      EXPECT_EQ(c(3, 3), 6.0);
      EXPECT_EQ(c(3, 2), -2.0);
    }
    t.expect_rows_ordered();
  }
  {
    SCOPED_TRACE("US(2) x K(3): g21 K(u, v) at (3 + u, v) and, for v < u, at (3 + v, u)");
    Pass t(7, 1);
    Dense U(2);
    U(1, 1) = 2.0;
    U(2, 2) = 5.0;
    U(1, 2) = U(2, 1) = 0.7;
    t.packed(1, U);
    t.add_known(1, storage_sparse, 3, kvals, kindex);
    t.STRUC(1, 2) = 3;
    t.STRUC(3, 2) = -1;
    run_terms(t, {6}, {20001});
    ASSERT_FALSE(t.eh.terminate);
    const Dense c = t.dense();
    // The same K with its missing cell (3, 2) written out as 0, as the packed form needs.
    const Dense K = testref::unpack(std::vector<wp>{2.0, -1.0, 3.0, 0.5, 0.0, 4.0}, 3);
    for (i8 u = 1; u <= 3; ++u)
      for (i8 v = 1; v <= 3; ++v) {
        // For u = 2, v = 1 this is cell (6, 2) = 0.7 x -1. The block lies wholly below the
        // diagonal, so both K(u, v) and K(v, u) must be entered, though K stores one of them.
        EXPECT_DOUBLE_EQ(c(1 + 3 + u, 1 + v), 0.7 * K(u, v)) << u << " " << v;
        EXPECT_DOUBLE_EQ(c(1 + u, 1 + v), 2.0 * K(u, v));
        EXPECT_DOUBLE_EQ(c(4 + u, 4 + v), 5.0 * K(u, v));
      }
    t.expect_rows_ordered();
  }
  {
    SCOPED_TRACE("an identity of order 3 with its own variance 0.5 before a parametric P of order 2: (1/0.5) I x P");
    Pass t(7, 1);
    t.scaled(1, 3, 0.5);
    t.STRUC(2, 1) = 1;  // the identity carries its own variance
    Dense P(2);
    P(1, 1) = 1.5;
    P(2, 2) = 2.5;
    P(1, 2) = P(2, 1) = -0.4;
    t.packed(2, P, 6);
    run_terms(t, {6}, {20001});
    ASSERT_FALSE(t.eh.terminate);
    const Dense c = t.dense();
    // The second structure runs fastest. With i = k = 2, r = 2 and q = 1 the cell is (5, 4) and
    // holds 2 x -0.4 = -0.8.
    for (i8 i = 1; i <= 3; ++i)
      for (i8 k = 1; k <= 3; ++k)
        for (i8 r = 1; r <= 2; ++r)
          for (i8 q = 1; q <= 2; ++q)
            EXPECT_DOUBLE_EQ(c(1 + (i - 1) * 2 + r, 1 + (k - 1) * 2 + q), i == k ? 2.0 * P(r, q) : 0.0)
                << i << " " << k << " " << r << " " << q;
    t.expect_rows_ordered();
  }
  {
    SCOPED_TRACE("identity last with an empty first-structure row: heads marked -1, -2");
    Pass t(7, 1);
    // A diagonal structure whose second value is missing: its row 2 is empty.
    t.STRUC(1, 1) = 2;
    t.STRUC(3, 1) = 8;
    t.sdesc(4, 1) = 8;
    // Row 1 of the diagonal covers equations 2 to 4 and must give 3.0 there; the missing row 2
    // covers equations 5 to 7.
    t.sdesc(6, 1) = t.block({3.0, MISSING_VALUE});
    t.scaled(2, 3, 1.0);
    run_terms(t, {6}, {20001});
    ASSERT_FALSE(t.eh.terminate);
    for (i8 e = 5; e <= 7; ++e) {
      // Head e - 1 belongs to equation e, since NEQD is 1. The pair -1, -2 differs from the 1, -1
      // of a row no term has reached.
      EXPECT_EQ(t.rows.IX(1, e - 1), -1);
      EXPECT_EQ(t.rows.IX(2, e - 1), -2);
    }
    for (i8 e = 2; e <= 4; ++e) EXPECT_EQ(t.row(e).back(), (std::pair<i8, wp>{e, 3.0}));
  }
  {
    SCOPED_TRACE("a zero diagonal left by a known matrix gives the warning; kind 6 is refused");
    Pass t(3, 1);
    t.add_known(1, storage_diagonal, 2, {0.0, 1.0});
    // Kind 6 does no harm in this first run, because code 10001 reaches structure 1 only; the
    // second Pass shows that using it stops the run.
    t.add_known(2, 6, 2, {1.0, 1.0});
    t.scaled(1, 2, 1.0, 1);
    t.scaled(2, 2, 1.0, 2);
    run_terms(t, {2}, {10001}, 1);
    ASSERT_FALSE(t.eh.terminate);
    ASSERT_EQ(t.eh.n_messages, 1);
    EXPECT_EQ(t.eh.message(1).message, " Unexpected data when GRM diagonal element is ZERO");
    EXPECT_EQ(t.eh.message(1).etype, ETYPE_WARNING);
    Pass t2(3, 1);
    t2.add_known(2, 6, 2, {1.0, 1.0});
    t2.scaled(2, 2, 1.0, 2);
    run_terms(t2, {2}, {10002});
    ASSERT_TRUE(t2.eh.terminate);
    EXPECT_EQ(t2.eh.message(1).message, "unhandled type with value 6");
    EXPECT_EQ(t2.eh.message(1).etype, ETYPE_INTERNAL);
  }
  {
    SCOPED_TRACE("a term of another group takes no part");
    Pass t(3, 1);
    t.gammas(2) = 0.25;
    // Mark 3 does not match group 1, so the row stays unstarted and the same Pass can serve again
    // with group 3, where 1 / 0.25 = 4 appears.
    run_terms(t, {2}, {2}, 0, {3}, 1);
    EXPECT_EQ(t.rows.IX(2, 1), -1);
    run_terms(t, {2}, {2}, 0, {3}, 3);
    EXPECT_EQ(t.row(2).back().second, 4.0);
  }
}

TEST(SPARSE_ROWS_TO_PACKED, CopiesDenseBlockAndSparseRows) {
  Pass t(6, 5);
  std::vector<wp> dense(15);
  for (std::size_t k = 0; k < dense.size(); ++k) dense[k] = static_cast<wp>(k + 1);
  t.XSMD = fvector<wp>(dense);
  // Sparse row 1 (equation 6): head (column 1), columns 4 and 6.
  t.rows.X(1) = 9.0;
  t.rows.IX(2, 1) = 2;
  // The Pass made room for the single head only, so two more cells must be reserved before cells 2
  // and 3 are written.
  t.rows.SPMT_RESERVE(t.eh, 2);
  t.rows.LX = 3;
  t.rows.IX(1, 2) = 4;
  t.rows.IX(2, 2) = 3;
  t.rows.X(2) = -2.5;
  t.rows.IX(1, 3) = 6;
  t.rows.IX(2, 3) = 0;
  t.rows.X(3) = 7.5;
  // Room for order 6, 6 x 7 / 2 = 21 cells. Filling with -1 makes a cell that was skipped differ
  // from one set to zero.
  fvector<wp> out(std::vector<wp>(21, -1.0));
  SPARSE_ROWS_TO_PACKED(t.XSMD, t.rows, out, 5, 5);
  for (i8 k = 1; k <= 15; ++k) EXPECT_EQ(out(k), static_cast<wp>(k));
  EXPECT_EQ(out(16), -1.0);  // m = n copies the source only
  SPARSE_ROWS_TO_PACKED(t.XSMD, t.rows, out, 5, 6);
  // The 9.0 in the head is not carried over: column 1 comes out as 0, like the columns that have
  // no cell.
  const std::vector<wp> row6 = {0.0, 0.0, 0.0, -2.5, 0.0, 7.5};
  for (i8 c = 1; c <= 6; ++c) EXPECT_EQ(out(15 + c), row6[static_cast<std::size_t>(c - 1)]) << c;
}

// Generated models checked against [y X Z]' R^-1 [y X Z] + G^-1 built densely.
// Equations: 1 y; 2 ... 4 a fixed factor (dense); 5 ... 8 random term A;
// 9 ... 14 random term B (size 6).
TEST(W7KXXS_W7KXXG, MatchDenseFormation) {
  constexpr i8 NEQ = 14, NEQD = 4, N = 12;
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<wp> u(0.5, 1.5);
  std::uniform_int_distribution<int> lev3(0, 2), lev4(0, 3), lev6(0, 5);
  // Eight variants meet each of the four residual kinds twice. Term A changes with variant % 2 and
  // term B with variant % 6, so the six forms of B all occur and the first two come again with
  // another residual.
  for (int variant = 0; variant < 8; ++variant) {
    SCOPED_TRACE("variant " + std::to_string(variant));
    const int rkind = variant % 4;  // 0 identity, 1 diagonal known, 2 correlated, 3 multivariate
    Pass t(NEQ, NEQD);
    Rows data(N);
    for (i8 i = 0; i < N; ++i) {
      auto& r = data[static_cast<std::size_t>(i)];
      r = {{1, u(rng) * 3.0}, {2 + lev3(rng), u(rng)}, {5 + lev4(rng), u(rng)}, {9 + lev6(rng), u(rng)}};
      // Entry 2 is the one of term A; records 2 and 7 lose it, and the rest stay in increasing
      // equation order.
      if (i % 5 == 2) r.erase(r.begin() + 2);  // some rows lack term A
    }
    // Residual inverse, dense.
    Dense Rinv(N);
    SectionSpec sp;
    // A packed triangle of order NEQ + N = 26, which takes 351 cells.
    fvector<wp> ddf(std::vector<wp>(static_cast<std::size_t>((NEQ + N) * (NEQ + N + 1) / 2), 0.0));
    std::vector<wp> logs = {0.3, -0.4};
    wp expected_logdet = 0.0;
    i8 expected_empty = 0;
    if (rkind == 0) {
      t.STRUC(1, 1) = N;
      t.ld(1) = logs[0];
      sp.sigma2 = 2.5;
      Rinv = identity(N, 1.0 / 2.5);
      expected_logdet = logs[0] + N * std::log(2.5);
      sp.ddf = true;
      sp.ddf_work = &ddf;
    } else if (rkind == 1) {
      std::vector<wp> w(N);
      for (auto& x : w) x = u(rng);
      // One zero weight must be counted as an empty row. The expected log-determinant still uses
      // all 12 rows.
      w[4] = 0.0;
      expected_empty = 1;
      t.add_known(1, storage_diagonal, N, w);
      t.STRUC(1, 1) = N;
      t.STRUC(3, 1) = -1;
      sp.sigma2 = 1.5;
      for (i8 i = 1; i <= N; ++i) Rinv(i, i) = w[static_cast<std::size_t>(i - 1)] / 1.5;
      expected_logdet = N * std::log(1.5);
    } else if (rkind == 2) {
      const Dense A1 = random_spd(rng, 3), A2 = random_spd(rng, 4);
      t.packed(1, A1);
      t.packed(2, A2);
      t.ld(1) = logs[0];
      t.ld(2) = logs[1];
      std::vector<wp> w(N);
      for (auto& x : w) x = u(rng);
      t.add_known(2, storage_diagonal, N, w);
      sp.m = 2;
      sp.weights = 2;
      sp.sigma2 = 0.8;
      // Orders 3 and 4 multiply to the 12 data rows, with the second structure running fastest:
      // data row 5 is level 2 of A1 with level 1 of A2.
      const Dense K = kron(A1, A2);
      // These weights act from both sides, so a diagonal cell is multiplied by w squared. The
      // known diagonal of kind 1 enters just once.
      for (i8 i = 1; i <= N; ++i)
        for (i8 j = 1; j <= N; ++j)
          Rinv(i, j) = K(i, j) / 0.8 * w[static_cast<std::size_t>(i - 1)] * w[static_cast<std::size_t>(j - 1)];
      // A1 is repeated 12 / 3 = 4 times and A2 12 / 4 = 3 times, which gives 4 x 0.3 and 3 x -0.4.
      // The weights add nothing.
      expected_logdet = logs[0] * N / 3.0 + logs[1] * N / 4.0 + N * std::log(0.8);
      sp.ddf = true;
      sp.ddf_work = &ddf;
    } else {
      // Two traits in 6 units; patterns 1 both present, 2 trait 2 missing,
      // 3 trait 1 missing.
      t.STRUC(1, 1) = 2;
      t.ld(1) = logs[0];
      sp.sigma2 = 1.7;
      sp.P = 3;
      sp.traits = 2;
      sp.unit_patterns = {1, 2, 1, 3, 1, 2};
      const Dense full = random_spd(rng, 2);
      Dense only1(2), only2(2);
      // With one trait missing, the inverse is that of the remaining 1 x 1 variance, not a cell of
      // the inverse of full. The missing trait keeps a zero row and column.
      only1(1, 1) = 1.0 / full(1, 1);
      only2(2, 2) = 1.0 / full(2, 2);
      const Dense inv[3] = {testref::inverse(full), only1, only2};
      for (i8 v = 1; v <= 3; ++v) {
        // Each pattern points to its own packed inverse, still of order 2 when a trait is missing.
        t.patterns(3, v) = 9;
        t.patterns(5, v) = t.block(testref::pack(inv[v - 1]));
      }
      // The second multivariate variant is a later section with weights:
      // its data rows follow q = 5 rows of earlier sections, whose weights
      // come first in the weight vector.
      std::vector<wp> w(static_cast<std::size_t>(N + 5), 1.0);
      if (variant == 7) {
        for (auto& x : w) x = u(rng);
        t.add_known(2, storage_diagonal, N + 5, w);
        sp.m = 2;
        sp.weights = 2;
        sp.q = 5;
        // The trait structure after the units' one: its log-determinant,
        // already summed over the units' patterns, enters once.
        t.ld(2) = logs[1];
        expected_logdet += logs[1];
      }
      // With q = 5 the first data row takes the sixth weight, w[5]; the other variants have no
      // weights.
      const auto weight = [&](i8 row) { return variant == 7 ? w[static_cast<std::size_t>(5 + row - 1)] : 1.0; };
      for (i8 unit = 0; unit < 6; ++unit) {
        const i8 pat = sp.unit_patterns[static_cast<std::size_t>(unit)];
        for (i8 a = 1; a <= 2; ++a)
          for (i8 b = 1; b <= 2; ++b)
            Rinv(unit * 2 + a, unit * 2 + b) =
                inv[pat - 1](a, b) / 1.7 * weight(unit * 2 + a) * weight(unit * 2 + b);
        // Trait 2 is the second data row of its unit, and entry 0 is the response. The marked row
        // meets only zeros of Rinv in the dense reference, so it should add nothing there either.
        if (pat == 2) data[static_cast<std::size_t>(unit * 2 + 1)][0].second = XXS_MISSING_RESPONSE;
        if (pat == 3) data[static_cast<std::size_t>(unit * 2)][0].second = XXS_MISSING_RESPONSE;
        if (pat != 1) ++expected_empty;
      }
      expected_logdet += logs[0] + N * std::log(1.0 / 1.7);
    }
    const Design d(data);
    run_section(t, d, sp);
    ASSERT_FALSE(t.eh.terminate) << t.eh.message(1).message;
    EXPECT_EQ(t.empty, expected_empty);
    EXPECT_NEAR(t.logdet, expected_logdet, 1e-12 * (1.0 + std::abs(expected_logdet)));

    // G: term A (4 equations) and term B (6) by variant.
    Dense Ginv(NEQ);
    // o is the number of equations before the term: 4 puts g on equations 5 to 8, and 8 puts it on
    // 9 to 14.
    const auto place = [&Ginv](i8 o, const Dense& g) {
      for (i8 i = 1; i <= g.n; ++i)
        for (i8 j = 1; j <= g.n; ++j) Ginv(o + i, o + j) += g(i, j);
    };
    // codes[0] stays 0 because the fixed factor has no inverse structure to add.
    std::vector<i8> codes(3, 0);
    if (variant % 2 == 0) {
      t.gammas(2) = 0.8;
      codes[1] = 2;
      place(4, identity(4, 1.0 / 0.8));
    } else {
      t.scaled(3, 4, 0.4);
      codes[1] = 10003;
      place(4, identity(4, 1.0 / 0.4));
    }
    const Dense U2 = random_spd(rng, 2), U3 = random_spd(rng, 3);
    const Dense K3 = random_spd(rng, 3);
    std::vector<wp> k3 = testref::pack(K3);
    switch (variant % 6) {
      case 0: {  // US(2) x K(3), K sparse (the full lower triangle stored)
        // Since the whole triangle is stored, the six packed values serve as sparse values in the
        // same order.
        t.add_known(3, storage_sparse, 3, k3, {0, 1, 3, 1, 1, 2, 1, 2, 3});
        t.packed(4, U2);
        t.STRUC(1, 5) = 3;
        t.STRUC(3, 5) = -3;
        codes[2] = 20004;
        place(8, kron(U2, K3));
        break;
      }
      case 1:  // US(2) x I(3)
        t.packed(4, U2);
        t.scaled(5, 3, 1.0);
        codes[2] = 20004;
        place(8, kron(U2, identity(3)));
        break;
      case 2:  // K(3) x US(2), K packed
        t.add_known(3, storage_dense, 3, k3);
        t.scaled(4, 3, 1.0, 3);
        t.packed(5, U2);
        codes[2] = 20004;
        place(8, kron(K3, U2));
        break;
      case 3:  // I(3) x US(2)
        t.scaled(4, 3, 1.0);
        t.packed(5, U2);
        codes[2] = 20004;
        place(8, kron(identity(3), U2));
        break;
      case 4:  // US(3) x US(2): rows of the whole product
        t.packed(4, U3);
        t.packed(5, U2);
        codes[2] = 20004;
        place(8, kron(U3, U2));
        break;
      default: {  // a diagonal known matrix of order 6 with its multiplier
        std::vector<wp> dg(6);
        for (auto& x : dg) x = u(rng);
        t.add_known(3, storage_diagonal, 6, dg);
        // The variance 0.5 gives the multiplier 2 that the reference D applies to the diagonal.
        t.scaled(4, 6, 0.5, 3);
        codes[2] = 10004;
        Dense D(6);
        for (i8 i = 1; i <= 6; ++i) D(i, i) = 2.0 * dg[static_cast<std::size_t>(i - 1)];
        place(8, D);
      }
    }
    // Runs on the matrix the data rows have already filled, so both parts have to add to existing
    // cells; the sizes sum to 13, the equations after the response.
    run_terms(t, {3, 4, 6}, codes);
    ASSERT_FALSE(t.eh.terminate) << t.eh.message(1).message;

    // Dense reference.
    const auto W = d.dense(data, NEQ);
    Dense C(NEQ);
    for (i8 a = 1; a <= NEQ; ++a)
      for (i8 b = 1; b <= NEQ; ++b) {
        wp s = 0.0;
        for (i8 i = 0; i < N; ++i)
          for (i8 j = 0; j < N; ++j)
            s += W[static_cast<std::size_t>(i)][static_cast<std::size_t>(a)] * Rinv(i + 1, j + 1) *
                 W[static_cast<std::size_t>(j)][static_cast<std::size_t>(b)];
        C(a, b) = s + Ginv(a, b);
      }
    const Dense got = t.dense();
    // Rounding grows with the size of the sums, so the tolerance follows the largest cell of the
    // reference.
    const wp scale = testref::max_abs(C);
    for (i8 a = 1; a <= NEQ; ++a)
      for (i8 b = 1; b <= a; ++b) EXPECT_NEAR(got(a, b), C(a, b), 1e-12 * scale) << a << " " << b;
    t.expect_rows_ordered();

    if (sp.ddf) {
      // Data row i: R^-1 X in columns 1 ... NEQ, R^-1 (i, j <= i) beyond.
      for (i8 i = 1; i <= N; ++i) {
        // Row K of the packed triangle starts after K (K - 1) / 2 cells. Data row 1 has K = 15:
        // cells 106 to 119 hold its row of R^-1 W, the response in column 1 included, and cell 120
        // holds Rinv(1, 1).
        const i8 K = NEQ + i;
        for (i8 j = 1; j <= i; ++j) EXPECT_NEAR(ddf(K * (K - 1) / 2 + NEQ + j), Rinv(i, j), 1e-14);
        for (i8 e = 1; e <= NEQ; ++e) {
          wp s = 0.0;
          for (i8 j = 0; j < N; ++j) s += Rinv(i, j + 1) * W[static_cast<std::size_t>(j)][static_cast<std::size_t>(e)];
          EXPECT_NEAR(ddf(K * (K - 1) / 2 + e), s, 1e-12) << i << " " << e;
        }
      }
    }
  }
}

}  // namespace
}  // namespace miv
