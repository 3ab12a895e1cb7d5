// Predict statements end to end through the exported calls on the split-plot
// example of examples/split_plot (3 varieties on the whole plots of 4
// blocks, 4 nitrogen levels on the sub-plots) and the animal model of
// examples/animal_model.  The references are computed here from the data:
// closed forms of the balanced design (BLUEs are the data means), and the
// dense mixed-model equations at the fitted components
//   C = W'W / s2 + blockdiag(0 for the fixed effects, G_k^-1),
//   W = [X Z_1 ...],  b = C^-1 W'y / s2,
// with each prediction a row p over the equations: value p b, variance
// p C^-1 p'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_mme.hpp"
#include "../../support/dense_reference.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "../../support/tabular_pedigree.hpp"

namespace miv::testref {
namespace {

// One record of the split-plot example.
struct PLOT {
  i8 block = 0, plot = 0;
  std::string variety;
  std::string nitrogen;
  wp y = 0.0;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<PLOT> split_plot_records() {
  std::vector<PLOT> out;
  for (const auto& w : rows_of(read_text(std::string(MIVERN_SOURCE_DIR) + "/examples/split_plot/split_plot.txt"), 1))
    out.push_back({std::stoll(w[0]), std::stoll(w[1]), w[2], w[3], std::stod(w[4])});
  return out;
}

std::string data_text(const std::vector<PLOT>& records) {
  std::ostringstream t;
  t << "block plot variety nitrogen yield\n";
  for (const PLOT& r : records) t << r.block << ' ' << r.plot << ' ' << r.variety << ' ' << r.nitrogen << ' ' << r.y << '\n';
  return t.str();
}

// The split-plot job with the model parts and predict statements given.
std::string split_plot_job(const std::string& response, const std::string& fixed, const std::string& predict) {
  return R"({
    "data_file": {"name": "plots.txt", "skip": 1}, )" + split_plot_dataset() + R"(,
    "options": {"extra": 2},
    "model": {"response": ")" + response + R"(", "fixed": ")" + fixed + R"(", "random": "block + plot"},
    "predict": )" + predict + "}";
}

// The mean of f(y) over the records that `keep` selects.
template <class KEEP, class F>
wp mean_of(const std::vector<PLOT>& records, KEEP keep, F f) {
  wp s = 0.0, n = 0.0;
  for (const PLOT& r : records)
    if (keep(r)) s += f(r.y), n += 1.0;
  return s / n;
}

const std::vector<std::string> varieties = {"Vale", "Mars", "Gold"};
const std::vector<std::string> nitrogens = {"0", "40", "80", "120"};

// The value and SE of each row of a prediction table keyed by its labels
// joined with "|", a variety's first (a present table may put the nitrogen
// column first, with a note).
std::map<std::string, std::pair<wp, wp>> rows_by_label(ExampleRun& run, const std::string& table, int labels) {
  std::vector<std::vector<std::string>> l;
  for (int k = 1; k <= labels; ++k) l.push_back(run.texts(table + ":LABEL_" + std::to_string(k)));
  const std::vector<wp> v = run.reals(table + ":VALUE"), se = run.reals(table + ":SE");
  std::map<std::string, std::pair<wp, wp>> out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::vector<std::string> row;
    for (const auto& col : l) {
      std::string x = i < col.size() ? col[i] : std::string("?");
      x.erase(0, x.find_first_not_of(' '));  // a numeric identifier stands right-justified
      row.push_back(x);
    }
    if (row.size() == 2 && std::find(varieties.begin(), varieties.end(), row[1]) != varieties.end())
      std::swap(row[0], row[1]);
    std::string key;
    for (const std::string& x : row) key += (key.empty() ? "" : "|") + x;
    out[key] = {v[i], i < se.size() ? se[i] : std::nan("")};
  }
  return out;
}

Dense scaled_identity(i8 n, wp theta) {
  Dense d(n);
  for (i8 i = 1; i <= n; ++i) d(i, i) = 1.0 / theta;
  return d;
}

i8 position(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) - v.begin() + 1;
}

// Statements that classify cells with present tables beside one that does
// not: each statement's table is formed, whatever statement 1 classifies,
// and the fit keeps its tables.  Balanced data: the variety, nitrogen and
// cell predictions are the data means.
TEST(PredictionStatementFits, PresentTablesBesideOtherStatementsGiveEveryTable) {
  const std::vector<PLOT> records = split_plot_records();
  ASSERT_EQ(records.size(), 48u);
  struct CASE {
    const char* name;
    const char* predict;
    std::vector<std::string> classify;  // per statement: "v", "n" or "vn"
  };
  const std::vector<CASE> cases = {
      {"variety first", R"([{"classify": "variety"},
          {"classify": "variety:nitrogen", "present": ["variety", "nitrogen"]},
          {"classify": "variety:nitrogen", "present": ["variety", "nitrogen"]}])",
       {"v", "vn", "vn"}},
      {"nitrogen present in the reverse order", R"([{"classify": "variety"},
          {"classify": "nitrogen", "present": ["nitrogen", "variety"]},
          {"classify": "variety:nitrogen", "present": ["variety", "nitrogen"]}])",
       {"v", "n", "vn"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    TextJobRun run(split_plot_job("yield", "variety*nitrogen", c.predict), {{"plots.txt", data_text(records)}});
    ASSERT_LE(run.status, 0) << run.run_messages();
    EXPECT_TRUE(run.has("TABLE_VARCOMP"));
    for (std::size_t s = 1; s <= c.classify.size(); ++s) {
      SCOPED_TRACE("statement " + std::to_string(s));
      const std::string T = "TABLE_PREDICT_" + std::to_string(s);
      ASSERT_TRUE(run.has(T)) << run.run_messages();
      const std::string& k = c.classify[s - 1];
      const auto rows = rows_by_label(run, T, k == "vn" ? 2 : 1);
      std::map<std::string, wp> want;
      for (const std::string& v : varieties)
        for (const std::string& n : nitrogens) {
          const std::string key = k == "v" ? v : k == "n" ? n : v + "|" + n;
          want[key] = mean_of(
              records,
              [&](const PLOT& r) { return (k == "n" || r.variety == v) && (k == "v" || r.nitrogen == n); },
              [](wp y) { return y; });
        }
      ASSERT_EQ(rows.size(), want.size());
      for (const auto& [key, value] : want) {
        ASSERT_TRUE(rows.count(key)) << key;
        EXPECT_NEAR(rows.at(key).first, value, 1e-8 * std::abs(value)) << key;
      }
    }
  }
}

// The unbalanced split plot: the 4 records of Mars at 120 and 3 single
// records removed.  A present table averages each variety (nitrogen level)
// over the cells of the table that hold data only, with equal weights, in
// the additive and in the interaction model; the rows come from the dense
// equations with X the model's own (full-rank) fixed columns.
TEST(PredictionStatementFits, PresentTablesAverageOverTheCellsThatHoldData) {
  std::vector<PLOT> records;
  const std::vector<std::pair<i8, std::string>> singles = {{1, "Vale 40"}, {8, "Gold 80"}, {12, "Vale 0"}};
  for (const PLOT& r : split_plot_records()) {
    if (r.variety == "Mars" && r.nitrogen == "120") continue;
    bool single = false;
    for (const auto& [plot, cell] : singles) single = single || (r.plot == plot && r.variety + " " + r.nitrogen == cell);
    if (!single) records.push_back(r);
  }
  ASSERT_EQ(records.size(), 41u);
  const i8 N = static_cast<i8>(records.size());
  std::vector<wp> y;
  std::vector<i8> block, plot, v, n;
  std::map<std::pair<i8, i8>, i8> cells;  // (variety, nitrogen) -> column of the cell-means X
  for (const PLOT& r : records) {
    y.push_back(r.y);
    block.push_back(r.block);
    plot.push_back(r.plot);
    v.push_back(position(varieties, r.variety));
    n.push_back(position(nitrogens, r.nitrogen));
    cells.emplace(std::pair{v.back(), n.back()}, 0);
  }
  ASSERT_EQ(cells.size(), 11u);
  i8 column = 0;
  for (auto& [cell, col] : cells) col = ++column;

  struct CASE {
    const char* fixed;
    bool interaction;
  };
  for (const CASE& c : {CASE{"variety + nitrogen", false}, CASE{"variety*nitrogen", true}}) {
    SCOPED_TRACE(c.fixed);
    TextJobRun run(split_plot_job("yield", c.fixed,
                                  R"([{"classify": "variety", "present": ["variety", "nitrogen"]},
                                      {"classify": "nitrogen", "present": ["variety", "nitrogen"]}])"),
                   {{"plots.txt", data_text(records)}});
    ASSERT_LE(run.status, 0) << run.run_messages();
    const wp s2 = run.real_scalar("SCALAR_SIGMA2");
    const Mat Zb = indicator(block, 4), Zp = indicator(plot, 12);
    // X: 1, varieties 2 and 3, nitrogen 2 to 4; or one column per cell.
    Mat X;
    if (c.interaction) {
      X = Mat(N, static_cast<i8>(cells.size()));
      for (i8 i = 1; i <= N; ++i) X(i, cells.at({v[static_cast<std::size_t>(i - 1)], n[static_cast<std::size_t>(i - 1)]})) = 1.0;
    } else {
      X = join(join(ones(N), indicator(v, 3, true)), indicator(n, 4, true));
    }
    const MmeSystem mme = dense_mme_system(
        y, X, {Zb, Zp}, {scaled_identity(4, run.component("block")), scaled_identity(12, run.component("plot"))}, s2);
    ASSERT_FALSE(mme.solution.empty());
    // The fixed row of cell (a, m).
    auto cell_row = [&](i8 a, i8 m) {
      std::vector<wp> p(static_cast<std::size_t>(X.c), 0.0);
      if (c.interaction) {
        p[static_cast<std::size_t>(cells.at({a, m}) - 1)] = 1.0;
      } else {
        p[0] = 1.0;
        if (a > 1) p[static_cast<std::size_t>(a - 1)] = 1.0;
        if (m > 1) p[static_cast<std::size_t>(2 + m - 1)] = 1.0;
      }
      return p;
    };
    // Statement 1 (varieties) and 2 (nitrogen levels): the mean of the rows
    // of the present cells.
    for (int s = 1; s <= 2; ++s) {
      SCOPED_TRACE("statement " + std::to_string(s));
      const auto rows = rows_by_label(run, "TABLE_PREDICT_" + std::to_string(s), 1);
      const std::vector<std::string>& labels = s == 1 ? varieties : nitrogens;
      ASSERT_EQ(rows.size(), labels.size()) << run.run_messages();
      for (i8 k = 1; k <= static_cast<i8>(labels.size()); ++k) {
        std::vector<wp> p(static_cast<std::size_t>(X.c), 0.0);
        wp present = 0.0;
        for (const auto& [cell, col] : cells) {
          if ((s == 1 ? cell.first : cell.second) != k) continue;
          const std::vector<wp> r = cell_row(cell.first, cell.second);
          for (std::size_t q = 0; q < p.size(); ++q) p[q] += r[q];
          present += 1.0;
        }
        for (wp& x : p) x /= present;
        const auto [value, se] = mme.predict(p);
        const std::string& label = labels[static_cast<std::size_t>(k - 1)];
        ASSERT_TRUE(rows.count(label)) << label;
        EXPECT_NEAR(rows.at(label).first, value, 1e-7 * std::abs(value)) << label;
        EXPECT_NEAR(rows.at(label).second, se, 1e-6 * se) << label;
      }
    }
  }
}


// The job text of examples/<folder>/job.json with predict statements added.
std::string with_predict(const std::string& folder, const std::string& predict) {
  const std::string job = read_text(std::string(MIVERN_SOURCE_DIR) + "/examples/" + folder + "/job.json");
  const std::size_t end = job.rfind('}');
  return job.substr(0, end) + R"(, "predict": )" + predict + "}";
}

// Breeding values: the levels of a random factor whose covariance is a
// relationship matrix K (the pedigree's A, or a user's GRM) classified:
// each animal's value is the fixed part averaged over the other fixed
// factors plus its own effect, with the prediction-error variance of the
// dense equations with G^-1 = K^-1 / s2_a.  Every animal is checked, with
// a record or without.
TEST(PredictionStatementFits, BreedingValuesOfRelationshipFactorsMatchTheDenseEquations) {
  struct CASE {
    const char* folder;
    const char* component;  // the row of TABLE_VARCOMP
  };
  for (const CASE& c : {CASE{"animal_model", "animal"}, CASE{"gmatrix", "giv(animal,1)"}}) {
    SCOPED_TRACE(c.folder);
    const std::string folder = std::string(MIVERN_SOURCE_DIR) + "/examples/" + c.folder + "/";
    const bool pedigree = std::string(c.folder) == "animal_model";
    const std::string records_file = pedigree ? "records.txt" : "animal.txt";
    const std::string data = read_text(folder + records_file);
    std::vector<std::pair<std::string, std::string>> files = {{records_file, data}};
    // K and the identifiers of its rows.
    std::vector<std::string> ids;
    Mat K;
    std::map<std::string, i8> code;
    if (pedigree) {
      const std::string ped_text = read_text(folder + "pedigree.txt");
      files.emplace_back("pedigree.txt", ped_text);
      const PEDIGREE ped = read_pedigree(ped_text);
      code = ped.code;
      K = tabular(ped);
    } else {
      const std::string grm = read_text(folder + "g.grm");
      files.emplace_back("g.grm", grm);
      const auto lines = rows_of(grm, 0);
      i8 n = 0;
      for (const auto& w : lines) n = std::max<i8>(n, std::stoll(w[0]));
      K = Mat(n, n);
      for (const auto& w : lines) K(std::stoll(w[0]), std::stoll(w[1])) = K(std::stoll(w[1]), std::stoll(w[0])) = std::stod(w[2]);
      for (i8 i = 1; i <= n; ++i) code[std::to_string(i)] = i;
    }
    const i8 n = K.r;
    ASSERT_EQ(static_cast<i8>(code.size()), n);

    TextJobRun run(with_predict(c.folder, R"([{"classify": "animal"}])"), files);
    ASSERT_LE(run.status, 0) << run.run_messages();
    ASSERT_TRUE(run.has("TABLE_PREDICT_1")) << run.run_messages();

    // The records: animal, the second herd (pedigree job only), response.
    std::vector<wp> y;
    std::vector<i8> animal, herd;
    for (const auto& w : rows_of(data, 1)) {
      animal.push_back(code.at(w[0]));
      if (pedigree) herd.push_back(std::stoll(w[1]));
      y.push_back(std::stod(w.back()));
    }
    const i8 N = static_cast<i8>(y.size());
    const Mat X = pedigree ? join(ones(N), indicator(herd, 2, true)) : ones(N);
    Dense Kd(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) Kd(i, j) = K(i, j);
    Dense Ginv = spd_inverse(Kd);
    ASSERT_EQ(Ginv.n, n);
    const wp s2a = run.component(c.component);
    for (wp& x : Ginv.v) x /= s2a;
    const MmeSystem mme = dense_mme_system(y, X, {indicator(animal, n)}, {Ginv}, run.real_scalar("SCALAR_SIGMA2"));
    ASSERT_FALSE(mme.solution.empty());

    const auto rows = rows_by_label(run, "TABLE_PREDICT_1", 1);
    ASSERT_EQ(static_cast<i8>(rows.size()), n);
    for (const auto& [id, k] : code) {
      std::vector<wp> p(static_cast<std::size_t>(X.c + n), 0.0);
      p[0] = 1.0;
      if (pedigree) p[1] = 0.5;  // herd 2 of the average over the two herds
      p[static_cast<std::size_t>(X.c + k - 1)] = 1.0;
      const auto [value, se] = mme.predict(p);
      ASSERT_TRUE(rows.count(id)) << id;
      EXPECT_NEAR(rows.at(id).first, value, 1e-8 * std::abs(value)) << id;
      EXPECT_NEAR(rows.at(id).second, se, 1e-6 * se) << id;
    }
  }
}

// A response fitted on the scale ln(y + 10): the predicted means are the
// means of ln(y + 10) (balanced data), and their back-transformed values
// e^value - 10, the constant named in the table's footnote.
TEST(PredictionStatementFits, TransformedResponseBacksOutItsConstant) {
  const std::vector<PLOT> records = split_plot_records();
  TextJobRun run(split_plot_job("log(yield, 10)", "variety*nitrogen", R"([{"classify": "variety"}])"),
                 {{"plots.txt", data_text(records)}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  const std::vector<std::string> labels = run.texts("TABLE_PREDICT_1:LABEL_1");
  const std::vector<wp> value = run.reals("TABLE_PREDICT_1:VALUE"), back = run.reals("TABLE_PREDICT_1:RETRANS_VALUE");
  ASSERT_EQ(labels.size(), 3u);
  ASSERT_EQ(back.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const wp eta = mean_of(records, [&](const PLOT& r) { return r.variety == labels[i]; },
                           [](wp x) { return std::log(x + 10.0); });
    EXPECT_NEAR(value[i], eta, 1e-9 * eta) << labels[i];
    EXPECT_NEAR(back[i], std::exp(eta) - 10.0, 1e-7 * std::exp(eta)) << labels[i];
  }
  const std::vector<std::string> f = table_footnotes(run, "TABLE_PREDICT_1");
  EXPECT_NE(std::find(f.begin(), f.end(), "assuming power transformation was (Y+ 10)^0"), f.end());
}

// The split-plot data with a group column (Vale and Mars in G1, Gold in
// G2), and its job.
const std::map<std::string, i8> variety_group = {{"Vale", 1}, {"Mars", 1}, {"Gold", 2}};

std::string grouped_data(const std::vector<PLOT>& records) {
  std::ostringstream data;
  data << "block plot variety nitrogen yield grp\n";
  for (const PLOT& r : records)
    data << r.block << ' ' << r.plot << ' ' << r.variety << ' ' << r.nitrogen << ' ' << r.y << " G"
         << variety_group.at(r.variety) << '\n';
  return data.str();
}

std::string grouped_job(const std::string& fixed, const std::string& random, const std::string& predict) {
  std::string job = split_plot_job("yield", fixed, predict);
  const std::string last = R"({"name": "yield"}]})";
  job.replace(job.find(last), last.size(), R"({"name": "yield"}, {"name": "grp", "field_type": "vt_string_factor"}]})");
  job.replace(job.find("block + plot"), 12, random);
  return job;
}

// Varieties nested in groups (Vale and Mars in G1, Gold in G2), both
// random, with the statement's associate list [grp, variety]: each
// variety's row is labelled with the group it is nested in, and its value
// holds the effect of that group beside its own (the dense equations with
// X = [1, nitrogen 2 ... 4] averaged over nitrogen).
TEST(PredictionStatementFits, AssociatedFactorsAreLabelledByTheGroupTheyAreNestedIn) {
  const std::vector<PLOT> records = split_plot_records();
  const std::map<std::string, i8>& group = variety_group;
  TextJobRun run(grouped_job("nitrogen", "grp + variety + block + plot",
                             R"([{"classify": "variety", "associate": ["grp", "variety"]}])"),
                 {{"plots.txt", grouped_data(records)}});
  ASSERT_LE(run.status, 0) << run.run_messages();

  const std::vector<std::string> variety = run.texts("TABLE_PREDICT_1:LABEL_1"), grp = run.texts("TABLE_PREDICT_1:LABEL_2");
  const std::vector<wp> value = run.reals("TABLE_PREDICT_1:VALUE"), se = run.reals("TABLE_PREDICT_1:SE");
  ASSERT_EQ(variety.size(), 3u);
  ASSERT_EQ(grp.size(), 3u);
  const i8 N = static_cast<i8>(records.size());
  std::vector<wp> y;
  std::vector<i8> g, v, n, block, plot;
  for (const PLOT& r : records) {
    y.push_back(r.y);
    g.push_back(group.at(r.variety));
    v.push_back(position(varieties, r.variety));
    n.push_back(position(nitrogens, r.nitrogen));
    block.push_back(r.block);
    plot.push_back(r.plot);
  }
  const Mat X = join(ones(N), indicator(n, 4, true));
  const MmeSystem mme = dense_mme_system(y, X, {indicator(g, 2), indicator(v, 3), indicator(block, 4), indicator(plot, 12)},
                {scaled_identity(2, run.component("grp")), scaled_identity(3, run.component("variety")),
                 scaled_identity(4, run.component("block")), scaled_identity(12, run.component("plot"))},
                run.real_scalar("SCALAR_SIGMA2"));
  ASSERT_FALSE(mme.solution.empty());
  for (std::size_t i = 0; i < 3; ++i) {
    const i8 k = position(varieties, variety[i]);
    ASSERT_LE(k, 3) << variety[i];
    EXPECT_EQ(grp[i], "G" + std::to_string(group.at(variety[i]))) << variety[i];
    std::vector<wp> p(static_cast<std::size_t>(X.c + 2 + 3), 0.0);
    p[0] = 1.0;
    for (std::size_t q = 1; q <= 3; ++q) p[q] = 0.25;
    p[static_cast<std::size_t>(X.c + group.at(variety[i]) - 1)] = 1.0;
    p[static_cast<std::size_t>(X.c + 2 + k - 1)] = 1.0;
    const auto [want, want_se] = mme.predict(p);
    EXPECT_NEAR(value[i], want, 1e-8 * std::abs(want)) << variety[i];
    EXPECT_NEAR(se[i], want_se, 1e-6 * want_se) << variety[i];
  }
}

// Associate members must be random terms: with the blocks fixed the
// association of the plots with their blocks cannot be set up, and the
// statement that gave it is refused with its warning; the next statement
// is formed (balanced data: the nitrogen means) and the fit keeps its
// tables.
TEST(PredictionStatementFits, AnAssociationThatCannotBeSetUpRefusesItsOwnStatement) {
  const std::vector<PLOT> records = split_plot_records();
  std::string job = split_plot_job("yield", "nitrogen + block",
                                   R"([{"classify": "nitrogen", "associate": ["block", "plot"]}, {"classify": "nitrogen"}])");
  job.replace(job.find("block + plot"), 12, "plot");
  TextJobRun run(job, {{"plots.txt", data_text(records)}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  EXPECT_NE(run.run_messages().find(
                "failed to set up association for predict in relation to block, aborting predict statement 1"),
            std::string::npos)
      << run.run_messages();
  EXPECT_FALSE(run.has("TABLE_PREDICT_1"));
  EXPECT_TRUE(run.has("TABLE_VARCOMP"));
  const auto rows = rows_by_label(run, "TABLE_PREDICT_2", 1);
  ASSERT_EQ(rows.size(), 4u) << run.run_messages();
  for (const std::string& n : nitrogens) {
    const wp want = mean_of(records, [&](const PLOT& r) { return r.nitrogen == n; }, [](wp y) { return y; });
    ASSERT_TRUE(rows.count(n)) << n;
    EXPECT_NEAR(rows.at(n).first, want, 1e-8 * want) << n;
  }
}

// The split-plot data and job with the nitrogen level also as a covariate,
// nval.
std::string nitrogen_covariate_data(const std::vector<PLOT>& records) {
  std::ostringstream data;
  data << "block plot variety nitrogen yield nval\n";
  for (const PLOT& r : records)
    data << r.block << ' ' << r.plot << ' ' << r.variety << ' ' << r.nitrogen << ' ' << r.y << ' ' << r.nitrogen << '\n';
  return data.str();
}

std::string with_nitrogen_covariate(const std::string& fixed, const std::string& predict) {
  std::string job = split_plot_job("yield", fixed, predict);
  const std::string last = R"({"name": "yield"}]})";
  job.replace(job.find(last), last.size(), R"({"name": "yield"}, {"name": "nval"}]})");
  return job;
}

// A quadratic polynomial in nitrogen (pol(nval, 2), with its linear term
// added to the model) predicted at 50, which is no design point: the row of
// the nearest design point, 40, is used, with the warning, for the whole
// point, the linear term included.  Balanced data: the value is the least
// squares quadratic through the four nitrogen means at 40, averaged over
// the varieties; 40 asked for itself gives the same.
TEST(PredictionStatementFits, PolynomialAtAValueOffTheDesignPointsTakesTheNearestPointsRow) {
  const std::vector<PLOT> records = split_plot_records();
  TextJobRun run(with_nitrogen_covariate("variety + pol(nval, 2)",
                                         R"([{"classify": "nval", "levels": {"nval": [50]}},
                                             {"classify": "nval", "levels": {"nval": [40]}}])"),
                 {{"plots.txt", nitrogen_covariate_data(records)}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  EXPECT_NE(run.run_messages().find("predict statement 1: pol(nval,2) has no design point at nval = 50, the row of its "
                                    "nearest design point 40 is used"),
            std::string::npos)
      << run.run_messages();

  // The quadratic a + b x + c x^2 through the nitrogen means, at 40.
  Dense XtX(3);
  std::vector<wp> Xty(3, 0.0);
  for (const std::string& n : nitrogens) {
    const wp x = std::stod(n), m = mean_of(records, [&](const PLOT& r) { return r.nitrogen == n; }, [](wp y) { return y; });
    const wp row[3] = {1.0, x, x * x};
    for (i8 a = 1; a <= 3; ++a) {
      Xty[static_cast<std::size_t>(a - 1)] += row[a - 1] * m;
      for (i8 b = 1; b <= 3; ++b) XtX(a, b) += row[a - 1] * row[b - 1];
    }
  }
  const Dense inv = spd_inverse(XtX);
  ASSERT_EQ(inv.n, 3);
  wp want = 0.0;
  for (i8 a = 1; a <= 3; ++a) {
    wp coef = 0.0;
    for (i8 b = 1; b <= 3; ++b) coef += inv(a, b) * Xty[static_cast<std::size_t>(b - 1)];
    want += coef * std::pow(40.0, static_cast<wp>(a - 1));
  }
  for (const char* T : {"TABLE_PREDICT_1", "TABLE_PREDICT_2"}) {
    SCOPED_TRACE(T);
    ASSERT_TRUE(run.has(T)) << run.run_messages();
    const std::vector<wp> value = run.reals(std::string(T) + ":VALUE");
    ASSERT_EQ(value.size(), 1u);
    EXPECT_NEAR(value[0], want, 1e-8 * want);
    EXPECT_EQ(run.texts(std::string(T) + ":ECODE"), std::vector<std::string>{" E"});
  }
}

// A covariate classified without values is evaluated at its mean (60 for
// nitrogen 0, 40, 80, 120), and the rows say so in a label column of
// their own.  Balanced data, a linear nitrogen trend: the value of each
// variety at the mean nitrogen is its data mean.
TEST(PredictionStatementFits, CovariateAtItsMeanHasALabelColumn) {
  const std::vector<PLOT> records = split_plot_records();
  TextJobRun run(with_nitrogen_covariate("variety + nval", R"([{"classify": "variety:nval"}])"),
                 {{"plots.txt", nitrogen_covariate_data(records)}});
  ASSERT_LE(run.status, 0) << run.run_messages();
  EXPECT_EQ(run.texts("TABLE_PREDICT_1:LABEL_2"), std::vector<std::string>(3, "60"));
  const auto rows = rows_by_label(run, "TABLE_PREDICT_1", 1);
  ASSERT_EQ(rows.size(), 3u);
  for (const std::string& v : varieties) {
    const wp want = mean_of(records, [&](const PLOT& r) { return r.variety == v; }, [](wp y) { return y; });
    ASSERT_TRUE(rows.count(v)) << v;
    EXPECT_NEAR(rows.at(v).first, want, 1e-8 * want) << v;
  }
}

}  // namespace
}  // namespace miv::testref
