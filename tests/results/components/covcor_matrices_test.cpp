#include "results/components/covcor_matrices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run/core_data_type.hpp"
#include "core/base/alloc_point.hpp"
#include "output/tables/output_table_type.hpp"
#include "store/ainv_mtx_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {
namespace {

struct Report {
  ERROR_HANDLER eh;
  OUTPUT_TABLE_STORE store;
  i8 counter = 0;
  AINV_MTXS registry;
  STRUCTURE_NAME_TABLE labels;
  Report() { CDT_SET_STRUCTURE_NAMES(labels); }

  // A dense (or vector) registry entry holding the values; its id.
  i8 add(std::vector<wp> values, i8 storage = storage_dense, i8 nrow = 0) {
    const i8 id = AMTXS_NEW_ID(registry, eh);
    fvector<wp> v(std::move(values));
    AINV_MTX_TYPE_CREATE(registry.entry(id), eh, storage, {.nrow = nrow, .values = &v});
    return id;
  }
  void run(std::vector<wp> gammas, std::vector<i8> struc, std::vector<i8> record = {0, 0, 0, 0, 0, 0},
           wp sigma2 = 2.0) {
    gammas_ = std::move(gammas);
    struc_ = std::move(struc);
    record_ = std::move(record);
    MATPRT(eh, store, counter,
           {.registry = &registry, .gammas = gammas_, .struc = struc_, .record = record_, .labels = &labels,
            .name = "Site.Variety", .sigma2 = sigma2});
  }
  const OUTPUT_TABLE* table(const std::string& name) const {
    const i8 p = OTST_FIND_TABLE(store, name);
    return p == 0 ? nullptr : store.table(p);
  }
  std::vector<wp> gammas_;
  std::vector<i8> struc_, record_;
};

// STRUC column: order, parameter count, model code, first parameter, then 15 the divisor.
std::vector<i8> struc(i8 n, i8 count, i8 code, i8 first, i8 divisor = 1) {
  std::vector<i8> s(16, 0);
  s[0] = n;
  s[1] = count;
  s[2] = code;
  s[3] = first;
  s[14] = divisor;
  return s;
}

// Element (i, j) of a full symmetric 3 x 3 matrix given row by row.
using M3 = std::vector<std::vector<wp>>;
std::vector<wp> packed(const M3& m) {
  std::vector<wp> p;
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j <= i; ++j) p.push_back(m[i][j]);
  return p;
}

TEST(Matprt, UnstructuredMatrixStandardFill) {
  // Row 2 has a zero variance, row 3 a negative one.
  const M3 v = {{4.0, 1.0, -2.0}, {1.0, 0.0, 0.5}, {-2.0, 0.5, -9.0}};
  Report r;
  std::vector<wp> g = {7.0};
  for (wp x : packed(v)) g.push_back(x);
  r.run(g, struc(3, 6, 9, 2));
  ASSERT_EQ(r.eh.n_messages, 0);
  EXPECT_EQ(r.counter, 1);
  const OUTPUT_TABLE* t = r.table("TABLE_FACTOR_COVCOR_1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type, ott_type_full_mtx);
  EXPECT_EQ(t->nrows, 3);
  EXPECT_EQ(*(*t->titles)[0].txt, "Covariance/Variance/Correlation Matrix US           Site.Variety");
  ASSERT_EQ(t->cinfo.ncol, 3);
  EXPECT_EQ(*t->cinfo.column(3).tag, "COLUMN_3");
  EXPECT_EQ(*t->cinfo.column(3).fmt, "G12.4");
  const wp expected[3][3] = {{8.0, 0.0, -2.0 / (2.0 * 3.0)}, {0.0, 0.0, 0.0}, {-4.0, 1.0, -18.0}};
  for (i8 i = 1; i <= 3; ++i)
    for (i8 j = 1; j <= 3; ++j) EXPECT_DOUBLE_EQ(t->real_col(j, i), expected[i - 1][j - 1]) << i << "," << j;
  // The eigen table of the same number.
  EXPECT_NE(r.table("TABLE_FACTOR_EIGEN_1"), nullptr);
}

TEST(Matprt, IdentityIsSkippedOtherMatricesReported) {
  struct Case {
    std::vector<wp> gammas;
    i8 n;
    bool reported;
  };
  const Case cases[] = {
      {{1.0, 0.0, 1.0}, 2, false},                  // the 2 x 2 identity
      {{1.0, 0.0, 1.0, 0.0, 0.0, 1.0}, 3, false},   // the 3 x 3 identity
      {{1.0, 0.0, 1.0, 0.5, -0.5, 1.0}, 3, true},   // unit diagonal, sum 3, not an identity
      {{1.0, 0.0, 1.0, 0.5, 0.0, 1.0}, 3, true},
      {{1.0}, 1, true},                             // order 1 always
  };
  for (const Case& c : cases) {
    Report r;
    r.run(c.gammas, struc(c.n, 0, 9, 1), {0, 0, 0, 0, 0, 0}, 3.0);
    EXPECT_EQ(r.counter, c.reported ? 1 : 0) << c.gammas.size();
    EXPECT_EQ(r.store.ntables, c.reported ? (c.n > 1 ? 2 : 1) : 0);
  }
  // Order 1: sigma^2 v and no eigen table.
  Report one;
  one.run({2.5}, struc(1, 1, 9, 1), {0, 0, 0, 0, 0, 0}, 3.0);
  ASSERT_NE(one.table("TABLE_FACTOR_COVCOR_1"), nullptr);
  EXPECT_EQ(one.table("TABLE_FACTOR_COVCOR_1")->real_col(1, 1), 7.5);
  EXPECT_EQ(one.table("TABLE_FACTOR_EIGEN_1"), nullptr);
  // Not a US code, or a divisor of 2, gives nothing.
  Report other;
  other.run({4.0, 1.0, 2.0}, struc(2, 3, 8, 1));
  other.run({4.0, 1.0, 2.0}, struc(2, 3, 9, 1, 2));
  EXPECT_EQ(other.store.ntables, 0);
}

TEST(Matprt, TablesAreNumberedInOrderWithTheirEigenTables) {
  Report r;
  r.run({4.0, 1.0, 2.0}, struc(2, 3, 9, 1));
  r.run({1.0, 0.0, 1.0}, struc(2, 3, 9, 1));  // skipped: no gap
  r.run({4.0, 1.0, 3.0}, struc(2, 3, 9, 1));
  r.run({5.0, 1.0, 2.0}, struc(2, 3, 9, 1));
  EXPECT_EQ(r.counter, 3);
  for (i8 k = 1; k <= 3; ++k) {
    const std::string n = std::to_string(k);
    EXPECT_EQ(OTST_FIND_TABLE(r.store, "TABLE_FACTOR_EIGEN_" + n), OTST_FIND_TABLE(r.store, "TABLE_FACTOR_COVCOR_" + n) + 1);
  }
}

TEST(Matprt, RegistryMatricesWithAndWithoutScales) {
  const M3 b = {{1.0, 0.5, 0.2}, {0.5, 1.0, -0.4}, {0.2, -0.4, 1.0}};
  // An AR record without a scale id: nothing.
  Report none;
  const i8 id = none.add(packed(b), storage_dense, 3);
  none.run({}, struc(3, 1, 1, 1), {9, 0, id, 0, 0, 0});
  EXPECT_EQ(none.store.ntables, 0);

  // With one: lower B(i,j) A(i) A(j) sigma^2, upper B as stored.
  Report scaled;
  const i8 bid = scaled.add(packed(b), storage_dense, 3);
  const i8 aid = scaled.add({2.0, 3.0, 0.5}, -5, 3);
  scaled.run({}, struc(3, 1, 1, 1), {9, aid, bid, 0, 0, 0}, 2.0);
  ASSERT_EQ(scaled.eh.n_messages, 0);
  const OUTPUT_TABLE* t = scaled.table("TABLE_FACTOR_COVCOR_1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(*(*t->titles)[0].txt, "Covariance/Variance/Correlation Matrix AR           Site.Variety");
  const wp a[3] = {2.0, 3.0, 0.5};
  for (i8 i = 1; i <= 3; ++i)
    for (i8 j = 1; j <= 3; ++j)
      EXPECT_DOUBLE_EQ(t->real_col(j, i), j <= i ? b[i - 1][j - 1] * a[i - 1] * a[j - 1] * 2.0 : b[j - 1][i - 1]);
  EXPECT_NE(scaled.table("TABLE_FACTOR_EIGEN_1"), nullptr);

  // The second triple with a divisor of 2 and no scale: the standard fill.
  Report second;
  const i8 sid = second.add(packed(b), storage_dense, 3);
  second.run({}, struc(6, 1, 5, 1, 2), {0, 0, 0, 9, 0, sid}, 2.0);
  t = second.table("TABLE_FACTOR_COVCOR_1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->nrows, 3);
  EXPECT_DOUBLE_EQ(t->real_col(1, 2), 1.0);
  EXPECT_DOUBLE_EQ(t->real_col(3, 2), -0.4);
}

TEST(Matprt, ExtendedFactorAnalyticRows) {
  struct Case {
    i8 n, count, p;
  };
  for (const Case& c : {Case{4, 6, 3}, Case{12, 30, 10}}) {
    std::vector<wp> values;
    for (i8 i = 1; i <= c.n; ++i)
      for (i8 j = 1; j <= i; ++j) values.push_back(i == j ? 1.0 + static_cast<wp>(i) : 0.1 * static_cast<wp>(i + j));
    auto B = [&](i8 i, i8 j) { return values[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)]; };
    Report r;
    const i8 id = r.add(values, storage_dense, c.n);
    const wp s2 = 4.0;
    r.run({}, struc(c.n, c.count, 15, 1), {9, 0, id, 0, 0, 0}, s2);
    const OUTPUT_TABLE* t = r.table("TABLE_FACTOR_COVCOR_1");
    ASSERT_NE(t, nullptr);
    for (i8 i = 1; i <= c.n; ++i)
      for (i8 j = 1; j <= i; ++j) {
        const wp want = i <= c.p ? s2 * B(i, j) : (j <= c.p ? B(i, j) * 2.0 : B(i, j));
        EXPECT_DOUBLE_EQ(t->real_col(j, i), want) << c.n << ": " << i << "," << j;
      }
    // Correlations above the diagonal in every row.
    EXPECT_DOUBLE_EQ(t->real_col(c.n, c.n - 1), B(c.n, c.n - 1) / std::sqrt(B(c.n, c.n) * B(c.n - 1, c.n - 1)));
  }
}

TEST(Matprt, RowScalesThatCannotBeAllocated) {
  // The table's own storage comes first: fail each request in turn until
  // the row scales are the one refused.
  i8 nth = 1;
  for (; nth < 20; ++nth) {
    Report probe;
    { MIV_ROUTINE(probe.eh, "TEST"); }
    inject_allocation_failure(nth);
    probe.run({4.0, 1.0, 2.0}, struc(2, 3, 9, 1));
    inject_allocation_failure(0);
    if (probe.store.ntables == 1 && probe.eh.n_messages == 1 && probe.eh.message(1).routine == "MATPRT_SINGULAR") {
      EXPECT_EQ(probe.eh.message(1).ecode, ehc_alloc_fail);
      EXPECT_EQ(probe.eh.message(1).iv, 2);
      EXPECT_EQ(probe.counter, 1);  // the table stays registered
      break;
    }
  }
  EXPECT_LT(nth, 20);
}

}  // namespace
}  // namespace miv
