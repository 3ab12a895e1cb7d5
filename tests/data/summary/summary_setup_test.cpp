// The set-up pass of the data summary, with recording stand-ins for the
// routines that form the design points of a term.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../aidsum_fixture.hpp"
#include "core/base/ftext.hpp"
#include "data/summary/data_summary.hpp"
#include "run/job_files_open.hpp"

namespace miv {
namespace {

using testsum::Msg;
using testsum::Summary;

// A real in Fw.d.
std::string fw(wp v, int w, int d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  return buf;
}

// What the spline stand-in was given and what it gives back.
struct SPLINE_DOUBLE {
  struct CALL {
    i8 d, c, n;
    std::array<i8, 4> x_inter, y_inter, inter;
    std::string name;
  };
  std::vector<CALL> calls;
  std::vector<i8> visits;  // the point index of visits 1 ... n
  i8 np = 0, nc = 0;
  // B(r) = r for the points, then B(np + k) = 100 + k.
  AIDSUM_SET_UP_ROUTINES routines() {
    AIDSUM_SET_UP_ROUTINES r;
    r.spline = [this](ERROR_HANDLER&, const SPLINE_ARGS& a, i8 d, std::span<i8> index, fvector<wp>& B, i8& nc_out,
                      i8& np_out, std::span<i8> inter, i8&) {
      calls.push_back(CALL{.d = d, .c = a.c, .n = a.n, .x_inter = a.x_inter, .y_inter = a.y_inter,
                           .inter = {inter[0], inter[1], inter[2], inter[3]}, .name = trim(a.name)});
      for (std::size_t i = 0; i < visits.size() && i < index.size(); ++i) index[i] = visits[i];
      const i8 size = np * (d + nc) + 4;
      B.adopt(std::vector<wp>(static_cast<std::size_t>(size), 0.0), 1);
      for (i8 k = 1; k <= size; ++k) B(k) = k <= np ? static_cast<wp>(k) : 100.0 + static_cast<wp>(k - np);
      nc_out = nc;
      np_out = np;
      inter[3] = np;
    };
    return r;
  }
};

// An MBF definition of three keys 1, 2, 3 with two columns, as its handler
// leaves it: special-term column 1 = (id, 3, 3).
// Other contents of the entry (values, and an index vector when given) may
// be passed.
i8 add_definition(Summary& s, std::vector<wp> values = {1.0, 2.0, 3.0, 11.0, 12.0, 13.0, 21.0, 22.0, 23.0},
                  std::vector<i8> index = {}) {
  const i8 id = AMTXS_NEW_ID(s.known, s.eh);
  AINV_MTX& m = s.known.entry(id);
  m.nrow = 3;
  m.AINV.adopt(std::move(values), 1);
  if (!index.empty()) m.LAINV.adopt(std::move(index), 1);
  REALLOCATE_INTEGER_I8B_2D(s.eh, s.special_terms, {.new_rows = 3, .new_columns = 1, .fill = 0});
  s.special_terms(1, 1) = id;
  s.special_terms(2, 1) = 3;
  s.special_terms(3, 1) = 3;
  s.special_count = 1;
  return id;
}

TEST(AidsumSetUp, PolynomialTermsNoticesRecordsAndPropagation) {
  Summary s;
  s.records = 3;
  s.column(1.0, 2.0, 3.0);  // x
  s.column(1.0, 2.0, 3.0);  // a
  s.add("x", 1, 0, 0, 0);
  s.add("a", 3, 0, 0, 1);
  s.add("pol(x,2)", -7, -7, 0, 0, 2);
  s.add("pol(x,3)", -7, -7, 0, 0, 3);
  // a.pol(x,3) made before the set-up with the kind as second size.
  s.add("a.pol(x,3)", -21, 2, 4, 3, -7, 0);
  SPLINE_DOUBLE dbl;
  dbl.visits = {5, 6, 7};
  dbl.np = 5;
  dbl.nc = 4;
  const AIDSUM_SET_UP_ROUTINES r = dbl.routines();
  s.routines = &r;
  std::vector<std::string> res = testterm::capture(UNIT_RES, [&] { s.run(); });
  ASSERT_FALSE(s.eh.terminate) << s.eh.message(1).message;

  // One notice, for the earlier term first.
  const std::vector<Msg> notices = {
      {ETYPE_NOTICE, "model term pol(x,2) is not the same term as pol(x,3) but appears to be similar, check whether "
                     "they were meant to be the same term"}};
  EXPECT_EQ(s.messages(), notices);

  ASSERT_EQ(dbl.calls.size(), 2u);
  EXPECT_EQ(dbl.calls[0].d, 1);
  EXPECT_EQ(dbl.calls[0].c, 1);
  EXPECT_EQ(dbl.calls[0].n, 3);
  EXPECT_EQ(dbl.calls[0].name, "pol(x,2)");
  EXPECT_EQ(dbl.calls[1].inter, (std::array<i8, 4>{-7, 0, 0, 3}));

  for (i8 t : {3, 4}) {
    EXPECT_EQ(s.f.FLEVEL(t), 4);
    EXPECT_EQ(s.f.INTER(4, t), 5);
    EXPECT_EQ(s.f.NLEV(t), 0);
    EXPECT_EQ(s.f.INTER(2, t), t - 2);
    const i8 id = s.special_terms(1, t - 2);
    EXPECT_EQ(s.special_terms(2, t - 2), 5);
    EXPECT_EQ(s.special_terms(3, t - 2), 5 * 4 + 5);
    const AINV_MTX& m = s.known.entry(id);
    EXPECT_EQ(m.storage, storage_spline);
    EXPECT_EQ(m.nrow, 5);
    ASSERT_EQ(m.LAINV.size(), 3);
    // Work values 5, 6, 7 by visit: records 1, 2, 3 hold 7, 6, 5.
    EXPECT_EQ(m.LAINV(1), 7);
    EXPECT_EQ(m.LAINV(2), 6);
    EXPECT_EQ(m.LAINV(3), 5);
  }
  EXPECT_EQ(s.special_count, 2);
  // The interaction takes the new size of its second part.
  EXPECT_EQ(s.f.INTER(3, 5), 3);
  EXPECT_EQ(s.f.INTER(4, 5), 4);
  EXPECT_EQ(s.f.FLEVEL(5), 12);

  // The .res lines: the level count, then per point its value and its four
  // column values at positions np i + r.
  std::vector<std::string> expected;
  for (const char* name : {"pol(x,2)", "pol(x,3)"}) {
    expected.push_back(std::string(" ") + name + " has 4 levels");
    for (int r = 1; r <= 5; ++r) {
      std::string line = " " + fw(r, 15, 5);
      for (int i = 1; i <= 4; ++i) line += fw(100.0 + 5 * i + r - 5, 10, 5);
      expected.push_back(line);
    }
  }
  EXPECT_EQ(res, expected);
}

TEST(AidsumSetUp, ValueTablesOnlyBelowDesignMode2AndNotWithoutFiles) {
  for (const i8 mode : {1, 2}) {
    for (const bool files : {true, false}) {
      Summary s;
      s.records = 2;
      s.design_mode = mode;
      s.column(1.0, 2.0, 3.0);
      s.add("x", 1, 0, 0, 0);
      s.add("spl(x)", -3, -3, 0, 0, 0);
      SPLINE_DOUBLE dbl;
      dbl.np = 2;
      dbl.nc = 1;
      const AIDSUM_SET_UP_ROUTINES r = dbl.routines();
      s.routines = &r;
      const std::vector<std::string> res = testterm::capture(UNIT_RES, [&] { s.run(files); });
      ASSERT_FALSE(s.eh.terminate);
      std::vector<std::string> expected;
      if (files) {
        expected.push_back("spl(x) has 1 levels.  Z matrix standardized for scale.");
        // Point r: its value, then the value at np + n (r - 1) + 1.
        if (mode < 2)
          for (int r = 1; r <= 2; ++r) expected.push_back(" " + fw(r, 15, 5) + fw(100.0 + r, 10, 5));
      }
      EXPECT_EQ(res, expected) << "mode " << mode << " files " << files;
    }
  }
}

TEST(AidsumSetUp, PointFactors) {
  // Without points: listed as a variate coded as factor, never too few points.
  {
    Summary s;
    s.records = 2;
    s.column(1.0, 2.0, 3.0);
    s.add("x", 1, 0, 0, 0);
    s.add("fac(x)", -5, -5, 0, 0, 0);
    SPLINE_DOUBLE dbl;
    const AIDSUM_SET_UP_ROUTINES r = dbl.routines();
    s.routines = &r;
    const std::vector<std::string> res = testterm::capture(UNIT_RES, [&] { s.run(); });
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.f.FLEVEL(2), 0);
    EXPECT_EQ(res, std::vector<std::string>{" Variate coded as factor fac(x)"});
  }
  // On two variables: two coordinates, the second variable's INTER column,
  // and INTER(3) = x - 1 + 1000 y.
  {
    Summary s;
    s.records = 2;
    s.column(1.0, 2.0, 3.0);
    s.column(1.0, 2.0, 3.0);
    s.add("x", 1, 0, 0, 0);
    s.add("y", 1, 0, 0, 1, 7);
    s.add("fac(x,y)", -5, -5, 0, 0, 2);
    SPLINE_DOUBLE dbl;
    dbl.np = 3;
    const AIDSUM_SET_UP_ROUTINES r = dbl.routines();
    s.routines = &r;
    testterm::capture(UNIT_RES, [&] { s.run(); });
    ASSERT_FALSE(s.eh.terminate);
    ASSERT_EQ(dbl.calls.size(), 1u);
    EXPECT_EQ(dbl.calls[0].d, 2);
    EXPECT_EQ(dbl.calls[0].y_inter, (std::array<i8, 4>{0, 0, 1, 7}));
    EXPECT_EQ(s.f.INTER(3, 3), 2000);
    EXPECT_EQ(s.f.FLEVEL(3), 3);
    EXPECT_EQ(s.special_terms(2, 1), 6);
    EXPECT_EQ(s.special_terms(3, 1), 3 * 3 + 6);
  }
}

TEST(AidsumSetUp, PredictionPointsComeFromAVariableOfTheSameColumn) {
  Summary s;
  s.records = 1;
  s.column(1.0, 2.0, 3.0);
  s.add("x", 1, 1, 9, 0, 4);  // a plain covariate with four prediction points in matrix 9
  s.add("pol(x,1)", -7, -7, 0, 0, 1);
  SPLINE_DOUBLE dbl;
  dbl.np = 2;
  dbl.nc = 2;
  const AIDSUM_SET_UP_ROUTINES r = dbl.routines();
  s.routines = &r;
  testterm::capture(UNIT_RES, [&] { s.run(); });
  ASSERT_EQ(dbl.calls.size(), 1u);
  EXPECT_EQ(dbl.calls[0].x_inter, (std::array<i8, 4>{1, 9, 0, 4}));
}

TEST(AidsumSetUp, EndingErrors) {
  struct CASE {
    const char* what;
    i8 kind, definition, missing, missing_option;
    i8 np, nc;
    std::string message;  // empty: none
    std::vector<std::string> res = {};  // the .res lines of a term set up
  };
  const std::vector<CASE> cases = {
      {"definition 0", -24, 0, 0, 0, 0, 0, "mbf(x) must be predefined with MBF qualifier"},
      {"definition beyond the table", -34, 2, 0, 0, 0, 0, "mbf(x) must be predefined with MBF qualifier"},
      {"missing key", -24, 1, 1, 0, 0, 0, "use mvinclude or mvremove to handle missing KEY in MBF definition mbf(x)"},
      {"missing key allowed", -24, 1, 1, 1, 0, 0, "",
       // Per key r: the key, then the values at positions 3 i + r.
       {" mbf(x) has 2 levels", " " + fw(1, 15, 5) + fw(11, 10, 5) + fw(21, 10, 5),
        " " + fw(2, 15, 5) + fw(12, 10, 5) + fw(22, 10, 5), " " + fw(3, 15, 5) + fw(13, 10, 5) + fw(23, 10, 5)}},
      // Sparsity 100 (1 - ((u/2 - q - 1)/q)/n) with q = 3, u = 11, n = 2.
      {"sparse, no missing key", -34, 1, 0, 0, 0, 0, "", {"mbf(x) has 2 levels. Sparsity% 75.0"}},
      {"no spline columns", -3, 0, 0, 0, 3, 0, "insufficient spline points for mbf(x)" + std::string(42, ' ')},
  };
  for (const CASE& k : cases) {
    Summary s;
    s.records = 2;
    s.missing_option = k.missing_option;
    s.column(1.0, 2.0, 3.0);
    s.add("x", 1, 0, 0, 0);
    s.add("mbf(x)", k.kind, k.kind, k.definition, 0, 2);
    add_definition(s);
    SPLINE_DOUBLE dbl;
    dbl.np = k.np;
    dbl.nc = k.nc;
    AIDSUM_SET_UP_ROUTINES r = dbl.routines();
    i8 mbf_calls = 0;
    r.mbf = [&](ERROR_HANDLER&, const MBF_SBF_ZED_ARGS& a, std::span<i8> index, i8& unmatched, i8& missing) {
      ++mbf_calls;
      EXPECT_EQ(a.keys.size(), 3u);
      EXPECT_EQ(a.c, 1);
      index[0] = 2;
      index[1] = 0;
      unmatched = 0;
      missing = k.missing;
    };
    s.routines = &r;
    const std::vector<std::string> res = testterm::capture(UNIT_RES, [&] { s.run(); });
    if (k.message.empty()) {
      EXPECT_EQ(res, k.res) << k.what;
      EXPECT_FALSE(s.eh.terminate) << k.what;
      // The term keeps its level count and takes the definition's keys.
      EXPECT_EQ(s.f.FLEVEL(2), 2) << k.what;
      EXPECT_EQ(s.f.INTER(4, 2), 3) << k.what;
      EXPECT_EQ(s.special_terms(3, 1), -999) << k.what;
      const AINV_MTX& m = s.known.entry(s.special_terms(1, 1));
      EXPECT_EQ(m.LAINV(1), 0) << k.what;
      EXPECT_EQ(m.LAINV(2), 2) << k.what;
      continue;
    }
    EXPECT_TRUE(s.eh.terminate) << k.what;
    ASSERT_GE(s.eh.n_messages, 1) << k.what;
    EXPECT_EQ(s.eh.message(s.eh.n_messages).message, k.message) << k.what;
    EXPECT_EQ(s.eh.message(s.eh.n_messages).etype, ETYPE_ERROR) << k.what;
    EXPECT_TRUE(s.eh.message(s.eh.n_messages).terminate) << k.what;
    // Nothing of the summary is listed after an ending error.
    EXPECT_TRUE(s.lines().empty()) << k.what;
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

// A sparse covariate file of three keys as its reader lays it out, the
// rows beginning at offset O of LAINV: key 1 (column 1, 0.5), key 2
// (column 2, 1.5; column 3, 2.5), key 3 (column 1, 3.5).  AINV holds the
// keys, O, then the values; LAINV(O + k) the position before row k's first
// value, LAINV(O + 1 + p) the column of the value at position p.
struct SPARSE_FILE {
  static constexpr i8 O = 2;
  static i8 define(Summary& s) {
    return add_definition(s, {1.0, 2.0, 3.0, static_cast<wp>(O), 0.5, 1.5, 2.5, 3.5}, {-7, -7, 4, 5, 7, 8, 1, 2, 3, 1});
  }
  // Row w (key w) read from the entry's layout: (column, value) pairs.
  static std::vector<std::pair<i8, wp>> row(const AINV_MTX& m, i8 w) {
    const i8 o = static_cast<i8>(m.AINV(m.nrow + 1));
    std::vector<std::pair<i8, wp>> r;
    for (i8 k = m.LAINV(o + w); k < m.LAINV(o + w + 1); ++k) r.emplace_back(m.LAINV(o + k + 1), m.AINV(k + 1));
    return r;
  }
};

// More records than the offset of the rows: the vector of the records'
// keys takes LAINV(1 ... N) and the rows move up behind it, still read
// through the offset that AINV keeps.
TEST(AidsumSetUp, SparseCovariateRowsStayWholeBehindTheRecords) {
  for (const i8 records : {2, 6, 40}) {
    SCOPED_TRACE(records);
    Summary s;
    s.records = records;
    s.column(1.0, 2.0, 3.0);
    s.add("site", 1, 0, 0, 0);
    s.add("mbf(site)", -34, -34, 1, 0, 3);
    const i8 id = SPARSE_FILE::define(s);
    AIDSUM_SET_UP_ROUTINES r;
    r.mbf = [&](ERROR_HANDLER&, const MBF_SBF_ZED_ARGS&, std::span<i8> index, i8& unmatched, i8& missing) {
      for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<i8>(i % 3) + 1;
      unmatched = 0;
      missing = 0;
    };
    s.routines = &r;
    s.run();
    ASSERT_FALSE(s.eh.terminate);
    const AINV_MTX& m = s.known.entry(id);
    // Record i (visit N + 1 - i) keeps its key.
    for (i8 i = 1; i <= records; ++i) EXPECT_EQ(m.LAINV(i), (records - i) % 3 + 1) << "record " << i;
    EXPECT_GE(static_cast<i8>(m.AINV(4)), std::max<i8>(records, SPARSE_FILE::O));
    using ROW = std::vector<std::pair<i8, wp>>;
    EXPECT_EQ(SPARSE_FILE::row(m, 1), (ROW{{1, 0.5}}));
    EXPECT_EQ(SPARSE_FILE::row(m, 2), (ROW{{2, 1.5}, {3, 2.5}}));
    EXPECT_EQ(SPARSE_FILE::row(m, 3), (ROW{{1, 3.5}}));
  }
}

// Records whose key the covariate file lacks get no covariates; the count
// is said.
TEST(AidsumSetUp, KeysMissingFromTheCovariateFileAreCounted) {
  for (const i8 unmatched_records : {0, 2}) {
    Summary s;
    s.records = 2;
    s.column(1.0, 2.0, 3.0);
    s.add("x", 1, 0, 0, 0);
    s.add("mbf(x)", -24, -24, 1, 0, 2);
    add_definition(s);
    AIDSUM_SET_UP_ROUTINES r;
    r.mbf = [&](ERROR_HANDLER&, const MBF_SBF_ZED_ARGS&, std::span<i8> index, i8& unmatched, i8& missing) {
      index[0] = 0;
      index[1] = unmatched_records == 0 ? 1 : 0;
      unmatched = unmatched_records;
      missing = 0;
    };
    s.routines = &r;
    s.run();
    EXPECT_FALSE(s.eh.terminate);
    bool said = false;
    for (i8 k = 1; k <= s.eh.n_messages; ++k)
      said = said || (s.eh.message(k).etype == ETYPE_WARNING &&
                      s.eh.message(k).message ==
                          "2 records have a KEY not found in the MBF definition mbf(x), their covariates are taken as 0");
    EXPECT_EQ(said, unmatched_records == 2);
  }
}

}  // namespace
}  // namespace miv
