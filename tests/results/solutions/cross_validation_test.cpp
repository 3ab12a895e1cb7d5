// k-fold cross-validation: the levels of the k-fold factor mapped to the
// folds of the filter field over record stores built here, the effects the
// solutions report records, TABLE_KCV with its correlation notice against a
// Pearson correlation computed here, and the .kcv file of the final cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../model/term_fixture.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "results/solutions/cross_validation.hpp"

#ifndef MIVERN_SOURCE_DIR
#define MIVERN_SOURCE_DIR "."
#endif

namespace miv {
namespace {

constexpr wp M = -1e-37;  // the missing code of the effects

// Records of three fields (fold, geno, y) and the factor table over them:
// fold (3 levels, field 1), geno (L levels, field 2), y (field 3).
struct Mapping {
  testterm::Factors fx;
  DATA_STORE store;
  ERROR_HANDLER eh;
  fvector<i8> KCVMAP;
  fmatrix<wp> KCVR;
  i8 KCV = 2;

  explicit Mapping(i8 levels) {
    fx.add("fold", 3, 0, 0, 0);
    fx.add("geno", levels, 0, 0, 1);
    fx.add("y", 1, 0, 0, 2);
  }
  // Records as (fold, geno) pairs.
  void run(const std::vector<std::pair<i8, i8>>& records, i8 cycle = 1, i8 filter = 1, i8 exclude = 1) {
    const i8 n = static_cast<i8>(records.size());
    DST_INITIALISE(store, eh, n, 3);
    for (i8 i = 1; i <= n; ++i) {
      const auto& [fold, geno] = records[static_cast<std::size_t>(i - 1)];
      const std::vector<wp> record = {static_cast<wp>(fold), static_cast<wp>(geno), 0.1 * static_cast<wp>(i)};
      DST_WRITE_ROW(store, eh, record, i, 3);
    }
    CROSSVALA(eh, cycle,
              {.store = store, .record_length = 3, .INTER = fx.INTER, .NLEV = fx.FLEVEL, .FACTOR = fx.FACTOR,
               .filter = filter, .exclude = exclude, .records = n},
              KCVMAP, KCVR, KCV);
  }
  std::vector<std::pair<i8, std::string>> messages() const {
    std::vector<std::pair<i8, std::string>> out;
    for (i8 k = 1; k <= eh.n_messages; ++k) out.emplace_back(eh.message(k).etype, eh.message(k).message);
    return out;
  }
};

std::pair<i8, std::string> error_at(i8 record) {
  return {ETYPE_ERROR, "invalid KCV mapping of geno to fold at data record " + std::to_string(record)};
}
std::pair<i8, std::string> continuation(i8 level, i8 before, i8 now) {
  return {ETYPE_CONTINUATION, "level " + std::to_string(level) + " was previously associated with fold " +
                                  std::to_string(before) + " and now fold " + std::to_string(now)};
}

TEST(Crossvala, LevelsMappedToTheirFolds) {
  using MESSAGES = std::vector<std::pair<i8, std::string>>;
  struct CASE {
    std::string what;
    std::vector<std::pair<i8, i8>> records;  // (fold, geno)
    std::vector<i8> folds;                   // KCVMAP of the 4 levels
    MESSAGES messages;
  } cases[] = {
      {"one fold per level", {{2, 1}, {3, 2}, {2, 1}, {1, 3}, {3, 2}, {3, 4}}, {2, 3, 1, 3}, {}},
      {"a level never met keeps fold 1", {{2, 1}, {3, 2}, {2, 4}}, {2, 3, 1, 2}, {}},
      {"fold 2 then 3", {{2, 1}, {2, 2}, {3, 2}, {2, 2}}, {2, 2, 1, 1}, {error_at(3), continuation(2, 2, 3)}},
      // A level first met in fold 1 is seen as well: the later fold is a
      // contradiction like any other and the level stays in fold 1.
      {"fold 1 then 3", {{1, 3}, {3, 3}, {3, 1}}, {3, 1, 1, 1}, {error_at(2), continuation(3, 1, 3)}},
      // Levels outside 1 .. 4 and missing levels are passed over.
      {"levels outside the factor", {{2, 0}, {3, 5}, {2, 1}, {3, -1}}, {2, 1, 1, 1}, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    Mapping m(4);
    m.run(c.records);
    EXPECT_FALSE(m.eh.terminate);
    EXPECT_EQ(m.KCV, 2);
    EXPECT_EQ(m.KCVMAP.vec(), c.folds);
    EXPECT_EQ(m.KCVR.rows(), 2);
    EXPECT_EQ(m.KCVR.vec(), std::vector<wp>(8, M));
    EXPECT_EQ(m.messages(), c.messages);
  }
}

TEST(Crossvala, TenContradictionsEndTheFeature) {
  // Level 1 in fold 2, then twelve records of it in fold 3, and a record
  // after them that would map level 2.
  std::vector<std::pair<i8, i8>> records = {{2, 1}};
  for (int k = 0; k < 12; ++k) records.emplace_back(3, 1);
  records.emplace_back(3, 2);
  Mapping m(4);
  m.run(records);
  EXPECT_FALSE(m.eh.terminate);
  EXPECT_EQ(m.KCV, 0);
  std::vector<std::pair<i8, std::string>> want;
  for (i8 i = 2; i <= 11; ++i) {
    want.push_back(error_at(i));
    want.push_back(continuation(1, 2, 3));
  }
  EXPECT_EQ(m.messages(), want);
  EXPECT_EQ(m.KCVMAP(2), 1);  // the last record was not read
}

TEST(Crossvala, SetUpWithoutMapping) {
  const std::string ignored = "kcv directive ignored because filter, exclude and cycle are not set";
  struct CASE {
    std::string what;
    i8 kcv, cycle, filter, exclude;
    i8 kcv_after;
    std::vector<std::pair<i8, std::string>> messages;
  } cases[] = {
      {"cycle 0 without a filter", 2, 0, 0, 1, 0, {{ETYPE_WARNING, ignored}}},
      {"cycle 0 without an exclude setting", 2, 0, 1, 0, 0, {{ETYPE_WARNING, ignored}}},
      {"cycle 0 with both", 2, 0, 1, 1, 2, {}},
      {"cycle 1 without a filter", 2, 1, 0, 1, 0, {{ETYPE_WARNING, ignored}}},
      {"no k-fold factor", 0, 1, 1, 1, 0, {}},
      {"cycle 2", 2, 2, 1, 1, 2, {{ETYPE_INTERNAL, "unexpected value for ICYCLE"}}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    Mapping m(4);
    m.KCV = c.kcv;
    // Lists of an earlier job are released.
    m.KCVMAP = fvector<i8>(std::vector<i8>{3, 3});
    m.run({{2, 1}, {3, 1}}, c.cycle, c.filter, c.exclude);
    EXPECT_EQ(m.KCV, c.kcv_after);
    EXPECT_EQ(m.messages(), c.messages);
    if (c.cycle == 2) {
      EXPECT_TRUE(m.eh.terminate);
      EXPECT_EQ(m.eh.message(1).iv, 2);
      continue;
    }
    EXPECT_FALSE(m.eh.terminate);
    EXPECT_TRUE(m.KCVMAP.allocated());
    EXPECT_EQ(m.KCVMAP.size(), 0);
    EXPECT_TRUE(m.KCVR.allocated());
    EXPECT_EQ(m.KCVR.columns(), 0);
  }
}

TEST(RecordKcvEffects, CrossValidatedOrStandardEffectsByCycle) {
  // Three folds (NLEV of the filter), four levels of the k-fold factor.
  const fvector<i8> NLEV(std::vector<i8>{3, 4});
  const std::vector<i8> folds = {2, 1, 2, 3};
  const std::vector<wp> solutions = {0.5, -1.5, 2.5, 4.0};
  fmatrix<wp> KCVR(std::vector<wp>(8, M), 2, 4);
  RECORD_KCV_EFFECTS(KCVR, folds, solutions, NLEV, 1, 2, 2);
  EXPECT_EQ(KCVR.vec(), (std::vector<wp>{0.5, M, M, M, 2.5, M, M, M}));
  RECORD_KCV_EFFECTS(KCVR, folds, std::vector<wp>{9.0, 1.0, 9.0, 9.0}, NLEV, 1, 2, 1);
  RECORD_KCV_EFFECTS(KCVR, folds, std::vector<wp>{0.25, 0.75, 1.25, 1.75}, NLEV, 1, 2, 4);
  EXPECT_EQ(KCVR.vec(), (std::vector<wp>{0.5, 0.25, 1.0, 0.75, 2.5, 1.25, M, 1.75}));
}

// TABLE_KCV over levels whose effects are given by column (row 1, row 2).
struct Table {
  testterm::Factors fx;
  OUTPUT_TABLE_STORE store;
  ERROR_HANDLER eh;
  fmatrix<wp> KCVR;
  fvector<i8> KCVMAP;
  i8 KCV = 2;

  Table(const std::vector<wp>& cv, const std::vector<wp>& standard, const std::vector<i8>& folds) {
    fx.add("fold", 3, 0, 0, 0);
    fx.add("geno", static_cast<i8>(cv.size()), 0, 0, 1);
    std::vector<wp> cells;
    for (std::size_t l = 0; l < cv.size(); ++l) {
      cells.push_back(cv[l]);
      cells.push_back(standard[l]);
    }
    KCVR = fmatrix<wp>(cells, 2, static_cast<i8>(cv.size()));
    KCVMAP = fvector<i8>(folds);
  }
  const OUTPUT_TABLE& form() {
    OUTPUT_TABLE& t = *store.table(OTST_REGISTER_TABLE(store, eh));
    CROSSVALC(eh, t, KCVR, KCVMAP, fx.FLEVEL, fx.FACTOR, 1, KCV);
    return t;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (i8 k = 1; k <= eh.n_messages; ++k)
      if (eh.message(k).etype == ETYPE_NOTICE) out.push_back(eh.message(k).message);
    return out;
  }
};

// Pearson's correlation of the pairs, in two passes.
wp pearson(const std::vector<wp>& x, const std::vector<wp>& y) {
  const wp n = static_cast<wp>(x.size());
  wp mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    mx += x[i] / n;
    my += y[i] / n;
  }
  wp sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// The correlation and count a notice gives; false when it has another form.
bool read_notice(const std::string& text, wp& rho, i8& n) {
  const std::string head = "k-fold Cross Validation for geno, correlation: ";
  if (text.rfind(head, 0) != 0) return false;
  std::istringstream in(text.substr(head.size()));
  std::string based, on, predicted, values;
  in >> rho >> based >> on >> n >> predicted >> values;
  return !in.fail() && based == "based" && on == "on" && predicted == "predicted" && values == "values";
}

TEST(Crossvalc, TableAndCorrelationOfTwentyLevels) {
  std::vector<wp> x, y;
  std::vector<i8> folds;
  for (int l = 1; l <= 20; ++l) {
    x.push_back(std::sin(1.3 * l) + 0.1 * l);
    y.push_back(0.8 * std::sin(1.3 * l) + 0.3 * std::cos(2.1 * l));
    folds.push_back((l - 1) % 4 + 1);
  }
  Table t(x, y, folds);
  const OUTPUT_TABLE& table = t.form();
  ASSERT_FALSE(t.eh.terminate);
  EXPECT_EQ(t.KCV, 0);
  EXPECT_EQ(table.name, "TABLE_KCV");
  ASSERT_EQ(table.nrows, 20);
  for (i8 r = 1; r <= 20; ++r) {
    const auto k = static_cast<std::size_t>(r - 1);
    EXPECT_EQ(table.integer_col(1, r), r);
    EXPECT_EQ(table.integer_col(2, r), folds[k]);
    EXPECT_EQ(table.real_col(1, r), x[k]);
    EXPECT_EQ(table.real_col(2, r), y[k]);
  }
  const std::vector<std::string> notices = t.notices();
  ASSERT_EQ(notices.size(), 1u);
  wp rho = 0.0;
  i8 n = 0;
  ASSERT_TRUE(read_notice(notices[0], rho, n)) << notices[0];
  EXPECT_EQ(n, 20);
  EXPECT_NEAR(rho, pearson(x, y), 0.5e-4 + 1e-12);
}

TEST(Crossvalc, NoticeOnlyOverTenCompletePairsWithSpread) {
  struct CASE {
    std::string what;
    int levels;
    std::vector<int> no_cv, no_standard;  // levels (1-based) missing an effect
    bool equal = false;
    i8 rows;
    i8 n;  // of the notice; 0: no notice
  } cases[] = {
      {"10 complete pairs", 10, {}, {}, false, 10, 0},
      {"11 complete pairs", 11, {}, {}, false, 11, 11},
      {"a missing standard effect keeps its row", 12, {}, {5}, false, 12, 11},
      {"a missing cross-validated effect has no row", 12, {3}, {}, false, 11, 11},
      {"11 pairs and one without its standard effect", 12, {}, {12}, false, 12, 11},
      {"10 pairs and one without its standard effect", 11, {}, {4}, false, 11, 0},
      {"equal effects", 14, {}, {}, true, 14, 0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<wp> x, y, px, py;
    for (int l = 1; l <= c.levels; ++l) {
      const bool cv = std::find(c.no_cv.begin(), c.no_cv.end(), l) == c.no_cv.end();
      const bool standard = std::find(c.no_standard.begin(), c.no_standard.end(), l) == c.no_standard.end();
      const wp a = c.equal ? 1.5 : std::cos(0.7 * l), b = c.equal ? 1.5 : a + 0.2 * std::sin(3.1 * l);
      x.push_back(cv ? a : M);
      y.push_back(standard ? b : M);
      if (cv && standard) {
        px.push_back(a);
        py.push_back(b);
      }
    }
    Table t(x, y, std::vector<i8>(static_cast<std::size_t>(c.levels), 1));
    const OUTPUT_TABLE& table = t.form();
    ASSERT_FALSE(t.eh.terminate);
    EXPECT_EQ(table.nrows, c.rows);
    for (i8 r = 1; r <= table.nrows; ++r) {
      const auto l = static_cast<std::size_t>(table.integer_col(1, r) - 1);
      EXPECT_EQ(table.real_col(2, r), y[l]);
    }
    const std::vector<std::string> notices = t.notices();
    if (c.n == 0) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    wp rho = 0.0;
    i8 n = 0;
    ASSERT_TRUE(read_notice(notices[0], rho, n)) << notices[0];
    EXPECT_EQ(n, c.n);
    EXPECT_NEAR(rho, pearson(px, py), 0.5e-4 + 1e-12);
  }
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The .kcv file of the final cycle, against a golden text composed from the
// table's columns: headings centred over integer columns as wide as their
// headings and f12.4 values, neighbouring fields two blanks apart, the
// missing standard effect of level 4 shown as a number; level 3 has no
// cross-validated effect and no row.
TEST(ReportKcvTable, FinalCycleWritesTheKcvFile) {
  const std::string folder = ::testing::TempDir() + "kcv_report/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string root = folder + "run1";
  struct CASE {
    i8 cycle, final_cycle, slnform;
    bool files;
    std::string file;  // empty: none written
  } cases[] = {
      {3, 3, 0, true, "run1.kcv"},
      {3, 3, -1, true, "run1.kcv"},
      {3, 3, 2, true, "run1_kcv.csv"},
      {1, 0, 0, true, ""},
      {3, 3, 0, false, ""},
  };
  const std::string golden = file_text(std::string(MIVERN_SOURCE_DIR) + "/tests/results/golden/kcv_table.kcv");
  ASSERT_FALSE(golden.empty());
  for (const CASE& c : cases) {
    SCOPED_TRACE("cycle " + std::to_string(c.cycle) + " form " + std::to_string(c.slnform));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Table t({0.5, -1.25, M, 2.125, 0.0625}, {0.75, -1.0, 0.3, M, 0.1}, {2, 1, 2, 1, 1});
    COMMUNICATION ct;
    ct.OUTPUT_TO_FILE = c.files;
    REPORT_KCV_TABLE(t.eh,
                     {.ct = ct, .store = t.store, .KCVR = t.KCVR, .KCVMAP = t.KCVMAP, .NLEV = t.fx.FLEVEL,
                      .FACTOR = t.fx.FACTOR, .filter = 1, .cycle = c.cycle, .final_cycle = c.final_cycle,
                      .file_root = root, .slnform = c.slnform},
                     t.KCV);
    ASSERT_FALSE(t.eh.terminate);
    const bool formed = c.cycle == c.final_cycle;
    EXPECT_EQ(OTST_FIND_TABLE(t.store, "TABLE_KCV") > 0, formed);
    EXPECT_EQ(t.KCV, formed ? 0 : 2);
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(folder)) written.push_back(e.path().filename().string());
    if (c.file.empty()) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    ASSERT_EQ(written, std::vector<std::string>{c.file});
    if (c.slnform <= 0) {
      EXPECT_EQ(file_text(folder + c.file), golden);
    }
  }
}

}  // namespace
}  // namespace miv
