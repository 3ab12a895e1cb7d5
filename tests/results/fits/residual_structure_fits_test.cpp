// Structured residual and G models fitted end to end through the exported
// calls: the records reach the residual structures in the order of their
// sections, rows and columns whatever the order of the data file; each row
// of the variance-component table shows its own parameter; a VCM link fits
// gamma = X theta, and so does a VCC constraint statement; structure kinds this build does not evaluate say so.
// References are dense REML computations on the model's own matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../support/dense_kenward_roger.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "api/handle_record.hpp"
#include "api/object_type.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

// The last "trace" message of the fit: the log-likelihood of the last pass
// with the parameters it was formed at.
std::string last_trace;
void monitor(std::int32_t* code, const char* text, std::int32_t) {
  *code = 0;
  if (std::string_view(text).find("\"trace\"") != std::string_view::npos) last_trace = text;
}

// A number of the last trace after `key`; with `k`, the k-th (from 0) of
// the array after it.
wp trace_value(const std::string& key, std::size_t k = std::string::npos) {
  std::size_t at = last_trace.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nan("");
  at += key.size() + 3;
  if (k != std::string::npos) {
    at = last_trace.find('[', at);
    for (std::size_t i = 0; i < k && at != std::string::npos; ++i) at = last_trace.find(',', at + 1);
    if (at == std::string::npos) return std::nan("");
    ++at;
  }
  return std::strtod(last_trace.c_str() + at, nullptr);
}

// A job given as text, run after the data files it reads are written beside it.
class TextRun : public ExampleRun {
 public:
  TextRun(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files)
      : ExampleRun("residual_fit_") {
    last_trace.clear();
    open_job(job, files, monitor);
    cmiv_process(&status, &h_, "", 0);
  }
  ~TextRun() override { close(); }

  // The value of a column of TABLE_VARCOMP in the row of `label`.
  wp component(const std::string& label, const std::string& column = "SIGMA") {
    const std::vector<std::string> labels = texts("TABLE_VARCOMP:LABEL");
    const auto at = std::find(labels.begin(), labels.end(), label);
    if (at == labels.end()) {
      ADD_FAILURE() << "no row " << label << " in " << json("TABLE_VARCOMP");
      return std::nan("");
    }
    return reals("TABLE_VARCOMP:" + column)[static_cast<std::size_t>(at - labels.begin())];
  }
  bool said(const std::string& text) { return json("ERROR_INFORMATION").find(text) != std::string::npos; }
};

// ---------------------------------------------------------------------------
// A field trial of 8 rows by 6 columns, 4 varieties, spatially correlated
// plot errors; a weight for each plot.  Values are kept as the data file
// writes them.

wp six_places(wp x) { return std::round(x * 1e6) / 1e6; }

struct Plot {
  i8 row, col, variety;
  wp y, w;
};

std::vector<Plot> field_plots() {
  std::mt19937 gen(20240611);
  std::normal_distribution<wp> z(0.0, 1.0);
  const i8 R = 8, C = 6;
  std::vector<wp> e(static_cast<std::size_t>(R * C), 0.0);
  std::vector<Plot> plots;
  for (i8 i = 1; i <= R; ++i)
    for (i8 j = 1; j <= C; ++j) {
      wp v = z(gen);
      if (i > 1) v += 0.6 * e[static_cast<std::size_t>((i - 2) * C + j - 1)];
      if (j > 1) v += 0.3 * e[static_cast<std::size_t>((i - 1) * C + j - 2)];
      e[static_cast<std::size_t>((i - 1) * C + j - 1)] = v;
      const i8 variety = ((i - 1) * C + j - 1) % 4 + 1;
      plots.push_back({i, j, variety, six_places(10.0 + 0.5 * static_cast<wp>(variety) + 1.5 * v),
                       0.5 + 0.4 * static_cast<wp>(((i - 1) * C + j) % 5)});
    }
  return plots;
}

std::string field_csv(const std::vector<Plot>& plots) {
  std::string s = "Row,Col,Variety,yield,w\n";
  char line[128];
  for (const Plot& p : plots) {
    std::snprintf(line, sizeof line, "%lld,%lld,%lld,%.6f,%.2f\n", static_cast<long long>(p.row),
                  static_cast<long long>(p.col), static_cast<long long>(p.variety), p.y, p.w);
    s += line;
  }
  return s;
}

std::string field_job(bool weighted, const std::string& more = "") {
  return std::string(R"({"data_file": {"name": "field.csv", "skip": 1},
    "dataset": {"variables": [
      {"name": "Row", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8},
      {"name": "Col", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
      {"name": "Variety", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "yield"}, {"name": "w"}]},)") +
         more + R"J("model": {"response": "yield", "fixed": "Variety", "residual": "ar1(Row):ar1(Col)")J" +
         (weighted ? R"(, "weights": "w"})" : "}") + "}";
}

// The orders of the records: as the residual needs them (row by row), column
// by column, and shuffled.
std::vector<std::vector<Plot>> field_orders() {
  const std::vector<Plot> rows = field_plots();
  std::vector<Plot> cols = rows, shuffled = rows;
  std::stable_sort(cols.begin(), cols.end(),
                   [](const Plot& a, const Plot& b) { return a.col != b.col ? a.col < b.col : a.row < b.row; });
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  return {rows, cols, shuffled};
}

const char* const FIELD_LABELS[] = {"ar1(Row):ar1(Col)!Residual!SCA_V", "ar1(Row):ar1(Col)!Row!AR_R",
                                    "ar1(Row):ar1(Col)!Col!AR_R"};

TEST(ResidualStructureFits, FieldTrialInAnyRecordOrder) {
  {
    std::vector<wp> first;  // LogL and the components of the row-by-row file
    std::vector<wp> first_yhat;
    for (const std::vector<Plot>& plots : field_orders()) {
      TextRun run(field_job(false), {{"field.csv", field_csv(plots)}});
      ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
      std::vector<wp> got{run.real_scalar("SCALAR_LOGLIK")};
      for (const char* label : FIELD_LABELS) got.push_back(run.component(label));
      // TABLE_YHT keeps the records of the file: the fitted value of each
      // plot, in the plot order of the first file.
      const std::vector<wp> yhat = run.reals("TABLE_YHT:YHAT"), resid = run.reals("TABLE_YHT:RESID");
      ASSERT_EQ(yhat.size(), plots.size());
      std::vector<wp> by_plot(plots.size());
      for (std::size_t k = 0; k < plots.size(); ++k) {
        EXPECT_NEAR(yhat[k] + resid[k], plots[k].y, 1e-5);
        by_plot[static_cast<std::size_t>((plots[k].row - 1) * 6 + plots[k].col - 1)] = yhat[k];
      }
      if (first.empty()) {
        first = got;
        first_yhat = by_plot;
        EXPECT_GT(std::abs(got[2]), 0.05);  // the rows are correlated: an order that mixes them tells
        continue;
      }
      for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], first[k], 1e-7 * std::abs(first[k])) << k;
      for (std::size_t k = 0; k < by_plot.size(); ++k) EXPECT_NEAR(by_plot[k], first_yhat[k], 1e-6) << k;
    }
  }
}

// With the correlations fixed at the values the table names, the shuffled
// file gives the dense REML fit of var(e_ij) = s2 / w_i, corr = rho_r^|r_i -
// r_j| rho_c^|c_i - c_j|, in the file's own order.
TEST(ResidualStructureFits, FieldTrialAgainstTheDenseLikelihood) {
  const wp rho_r = 0.5, rho_c = 0.3;
  const std::string fixed = R"("initial_values": [
      {"term": "ar1(Row):ar1(Col)!Row!AR_R", "value": 0.5, "constraint": "F"},
      {"term": "ar1(Row):ar1(Col)!Col!AR_R", "value": 0.3, "constraint": "F"}],)";
  const std::vector<Plot> plots = field_orders()[2];
  const i8 n = static_cast<i8>(plots.size());
  for (const bool weighted : {false, true}) {
    SCOPED_TRACE(weighted ? "weighted" : "unweighted");
    RemlModel m;
    std::vector<i8> variety;
    for (const Plot& p : plots) {
      m.y.push_back(p.y);
      variety.push_back(p.variety);
    }
    m.X = join(ones(n), indicator(variety, 4, true));
    Dense H(n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) {
        const Plot &a = plots[static_cast<std::size_t>(i - 1)], &b = plots[static_cast<std::size_t>(j - 1)];
        const wp scale = weighted ? 1.0 / std::sqrt(a.w * b.w) : 1.0;
        H(i, j) = scale * std::pow(rho_r, static_cast<wp>(std::abs(a.row - b.row))) *
                  std::pow(rho_c, static_cast<wp>(std::abs(a.col - b.col)));
      }
    // The REML estimate of the scale is y'P y / (n - p) at s2 = 1.
    const dense_reml_detail::AtTheta unit = dense_reml_detail::evaluate(m, {H}, {1.0});
    ASSERT_TRUE(unit.ok);
    const wp s2 = dense_reml_detail::dot(m.y, unit.py) / static_cast<wp>(n - m.X.c);
    const wp loglik = dense_reml_detail::evaluate(m, {H}, {s2}).loglik;

    TextRun run(field_job(weighted, fixed), {{"field.csv", field_csv(plots)}});
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    expect_rel(run.component(weighted ? "ar1(Row):ar1(Col)!Residual!Weight_V" : FIELD_LABELS[0]), s2, 1e-8,
               "residual variance");
    EXPECT_EQ(run.component(FIELD_LABELS[1], "GAMMA"), rho_r);
    EXPECT_EQ(run.component(FIELD_LABELS[2], "GAMMA"), rho_c);
    expect_rel(run.real_scalar("SCALAR_LOGLIK"), loglik, 1e-9, "LogL");
  }
}

// Three sites as residual sections with their own variances and plot
// weights, records shuffled across the sites: with the variances fixed, the
// dense REML likelihood of var(e_i) = s2(site_i) / w_i in the file's order.
TEST(ResidualStructureFits, WeightedSectionsTakeTheirOwnRecordsWeights) {
  std::mt19937 gen(2);
  std::normal_distribution<wp> z(0.0, 1.0);
  struct REC {
    i8 site, trt;
    wp y, w;
  };
  std::vector<REC> recs;
  for (i8 s = 1; s <= 3; ++s)
    for (i8 k = 0; k < 10; ++k)
      recs.push_back({s, k % 5 + 1, six_places(10.0 + static_cast<wp>(s) + static_cast<wp>(s) * z(gen)),
                      0.5 + 0.3 * static_cast<wp>((k * 7 + s) % 5)});
  std::shuffle(recs.begin(), recs.end(), std::mt19937(5));
  std::string csv = "site,trt,y,w\n";
  char line[96];
  for (const REC& r : recs) {
    std::snprintf(line, sizeof line, "%lld,%lld,%.6f,%.2f\n", static_cast<long long>(r.site),
                  static_cast<long long>(r.trt), r.y, r.w);
    csv += line;
  }
  const wp s2[] = {1.5, 8.0, 6.0};
  const std::string job = R"J({"data_file": {"name": "sites.csv", "skip": 1},
    "dataset": {"variables": [{"name": "site", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
      {"name": "trt", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5}, {"name": "y"}, {"name": "w"}]},
    "initial_values": [
      {"term": "at(site,1):units!site_1:units!Weight_V", "value": 1.5, "constraint": "F"},
      {"term": "at(site,2):units!site_2:units!Weight_V", "value": 8, "constraint": "F"},
      {"term": "at(site,3):units!site_3:units!Weight_V", "value": 6, "constraint": "F"}],
    "model": {"response": "y", "fixed": "site + trt", "residual": "at(site):units", "weights": "w"}})J";
  TextRun run(job, {{"sites.csv", csv}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");

  RemlModel m;
  std::vector<i8> site, trt;
  const i8 n = static_cast<i8>(recs.size());
  Dense V(n);
  for (i8 i = 1; i <= n; ++i) {
    const REC& r = recs[static_cast<std::size_t>(i - 1)];
    m.y.push_back(r.y);
    site.push_back(r.site);
    trt.push_back(r.trt);
    V(i, i) = s2[r.site - 1] / r.w;
  }
  m.X = join(join(ones(n), indicator(site, 3, true)), indicator(trt, 5, true));
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), dense_reml_detail::evaluate(m, {V}, {1.0}).loglik, 1e-9, "LogL");
}

// ---------------------------------------------------------------------------
// Repeated measures: 6 mares seen at 8 times, a seasonal mean and errors
// correlated in time within a mare.

struct Visit {
  i8 mare, time;
  wp s, c, y;
};

std::vector<Visit> mare_visits() {
  std::mt19937 gen(4711);
  std::normal_distribution<wp> z(0.0, 1.0);
  std::vector<Visit> v;
  for (i8 m = 1; m <= 6; ++m) {
    const wp u = 1.5 * z(gen);
    wp e = 0.0;
    for (i8 t = 1; t <= 8; ++t) {
      e = 0.6 * e + z(gen);
      const wp s = std::sin(2.0 * M_PI * static_cast<wp>(t) / 8.0), c = std::cos(2.0 * M_PI * static_cast<wp>(t) / 8.0);
      v.push_back({m, t, six_places(s), six_places(c), six_places(12.0 + 3.0 * s + c + u + e)});
    }
  }
  return v;
}

std::string mare_csv(const std::vector<Visit>& visits) {
  std::string s = "Mare,Time,sinT,cosT,follicles\n";
  char line[160];
  for (const Visit& v : visits) {
    std::snprintf(line, sizeof line, "%lld,%lld,%.6f,%.6f,%.6f\n", static_cast<long long>(v.mare),
                  static_cast<long long>(v.time), v.s, v.c, v.y);
    s += line;
  }
  return s;
}

// The response and the fixed part (mean, sine and cosine of the season).
RemlModel mare_model(const std::vector<Visit>& visits) {
  RemlModel m;
  const i8 n = static_cast<i8>(visits.size());
  Mat x(n, 3);
  for (i8 i = 1; i <= n; ++i) {
    const Visit& v = visits[static_cast<std::size_t>(i - 1)];
    m.y.push_back(v.y);
    x(i, 1) = 1.0;
    x(i, 2) = v.s;
    x(i, 3) = v.c;
  }
  m.X = x;
  return m;
}

std::string mare_job(const std::string& part, const std::string& more = "") {
  return std::string(R"({"data_file": {"name": "mare.csv", "skip": 1},
    "dataset": {"variables": [
      {"name": "Mare", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6},
      {"name": "Time", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8},
      {"name": "sinT"}, {"name": "cosT"}, {"name": "follicles"}]},)") +
         more + R"("model": {"response": "follicles", "fixed": "sinT + cosT", )" + part + "}}";
}

TEST(ResidualStructureFits, RepeatedMeasuresInAnyRecordOrder) {
  const std::vector<Visit> by_mare = mare_visits();
  std::vector<Visit> by_time = by_mare, shuffled = by_mare;
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const Visit& a, const Visit& b) { return a.time != b.time ? a.time < b.time : a.mare < b.mare; });
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  // The residual with time outermost needs the records by time, the one
  // with the mares outermost by mare; both are the same model.
  const std::pair<const char*, const char*> residuals[] = {
      {"ar1(Time):id(Mare)", "ar1(Time):id(Mare)!Time!AR_R"},
      {"id(Mare):ar1(Time)", "id(Mare):ar1(Time)!Time!AR_R"},
  };
  std::vector<wp> first;
  for (const auto& [residual, ar] : residuals) {
    for (const std::vector<Visit>* visits : {&by_mare, &std::as_const(by_time), &std::as_const(shuffled)}) {
      SCOPED_TRACE(std::string(residual) +
                   (visits == &by_mare ? " by mare" : visits == &by_time ? " by time" : " shuffled"));
      TextRun run(mare_job(R"("residual": ")" + std::string(residual) + "\""), {{"mare.csv", mare_csv(*visits)}});
      ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
      const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
      ASSERT_EQ(labels.size(), 2u) << run.json("TABLE_VARCOMP");
      const std::vector<wp> got{run.real_scalar("SCALAR_LOGLIK"), run.reals("TABLE_VARCOMP:SIGMA")[0],
                                run.component(ar)};
      if (first.empty()) {
        first = got;
        EXPECT_GT(got[2], 0.1);
        continue;
      }
      for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], first[k], 1e-7 * std::abs(first[k])) << k;
    }
  }
  // With the correlation fixed, the shuffled file gives the dense REML fit of
  // V = s2 (I (x) AR1), records in the file's order.
  const wp rho = 0.35;
  const RemlModel m = mare_model(shuffled);
  const i8 n = static_cast<i8>(m.y.size());
  Dense H(n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) {
      const Visit &a = shuffled[static_cast<std::size_t>(i - 1)], &b = shuffled[static_cast<std::size_t>(j - 1)];
      if (a.mare == b.mare) H(i, j) = std::pow(rho, static_cast<wp>(std::abs(a.time - b.time)));
    }
  const dense_reml_detail::AtTheta unit = dense_reml_detail::evaluate(m, {H}, {1.0});
  ASSERT_TRUE(unit.ok);
  const wp s2 = dense_reml_detail::dot(m.y, unit.py) / static_cast<wp>(n - m.X.c);
  TextRun run(mare_job(R"J("residual": "ar1(Time):id(Mare)")J",
                       R"J("initial_values": [
                         {"term": "ar1(Time):id(Mare)!Time!AR_R", "value": 0.35, "constraint": "F"}],)J"),
              {{"mare.csv", mare_csv(shuffled)}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  expect_rel(run.component("ar1(Time):id(Mare)!Residual!SCA_V"), s2, 1e-8, "residual variance");
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), dense_reml_detail::evaluate(m, {H}, {s2}).loglik, 1e-9, "LogL");
}

// ---------------------------------------------------------------------------
// G structures of product terms: with the G parameters fixed at given values
// each row of TABLE_VARCOMP shows its own parameter, and the fit is the dense
// REML fit of V = s2 (Z G Z' + I) with the residual variance s2 estimated.
// The option design keeps the model as written (no terms are appended).
// The held G parameters take no part in the denominator df of the Wald
// tests: those are the dense Kenward-Roger ones with the uncertainty of s2
// alone (the parameters out of the derivative stack sit before those in it).

TEST(ResidualStructureFits, RowsOfProductTermsShowTheirOwnParameters) {
  const wp g = 0.6, rho = 0.45;
  struct ROW {
    std::string label;
    bool variance;  // its SIGMA is gamma times s2; a correlation shows gamma
    wp gamma;
  };
  struct CASE {
    std::string term;
    std::vector<ROW> rows;  // after the residual's row, in the table's order
  };
  const std::vector<CASE> cases = {
      {"id(Mare):ar1(Time)",
       {{"id(Mare):ar1(Time)!Mare!ID_V", true, g}, {"id(Mare):ar1(Time)!Time!AR_R", false, rho}}},
      {"ar1(Time):id(Mare)",
       {{"ar1(Time):id(Mare)!Time!AR_R", false, rho}, {"ar1(Time):id(Mare)!Mare!ID_V", true, g}}},
      {"idv(Mare):ar1(Time)",
       {{"idv(Mare):ar1(Time)!Mare!ID_V", true, g}, {"idv(Mare):ar1(Time)!Time!AR_R", false, rho}}},
      {"ar1v(Time):id(Mare)",
       {{"ar1v(Time):id(Mare)!Time!AR_R", false, rho}, {"ar1v(Time):id(Mare)!Time!AR_V", true, g}}},
      // a call that opens an interaction with a plain factor
      {"ar1(Time):Mare", {{"ar1(Time):Mare!Time!AR_R", false, rho}, {"ar1(Time):Mare!Mare!ID_V", true, g}}},
  };
  const std::vector<Visit> visits = mare_visits();
  const RemlModel m = mare_model(visits);
  const i8 n = static_cast<i8>(m.y.size());
  // Z G Z' of every case: g rho^|t_i - t_j| within a mare.
  Dense H(n);
  for (i8 i = 1; i <= n; ++i) {
    H(i, i) = 1.0;
    for (i8 j = 1; j <= n; ++j) {
      const Visit &a = visits[static_cast<std::size_t>(i - 1)], &b = visits[static_cast<std::size_t>(j - 1)];
      if (a.mare == b.mare) H(i, j) += g * std::pow(rho, static_cast<wp>(std::abs(a.time - b.time)));
    }
  }
  const dense_reml_detail::AtTheta unit = dense_reml_detail::evaluate(m, {H}, {1.0});
  ASSERT_TRUE(unit.ok);
  const wp s2 = dense_reml_detail::dot(m.y, unit.py) / static_cast<wp>(n - m.X.c);
  const wp loglik = dense_reml_detail::evaluate(m, {H}, {s2}).loglik;

  for (const CASE& k : cases) {
    SCOPED_TRACE(k.term);
    std::string fixed = R"("options": {"design": true}, "initial_values": [)";
    for (const ROW& r : k.rows)
      fixed += R"({"term": ")" + r.label + R"(", "value": )" + std::to_string(r.gamma) + R"(, "constraint": "F"},)";
    fixed.back() = ']';
    TextRun run(mare_job(R"("random": ")" + k.term + "\"", fixed + ","), {{"mare.csv", mare_csv(visits)}});
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    std::vector<std::string> labels{"Residual!SCA_V"};
    for (const ROW& r : k.rows) labels.push_back(r.label);
    EXPECT_EQ(run.texts("TABLE_VARCOMP:LABEL"), labels);
    EXPECT_FALSE(run.said("probable confusion reporting variance components"));
    expect_rel(run.component("Residual!SCA_V"), s2, 1e-8, "residual variance");
    for (const ROW& r : k.rows) {
      EXPECT_NEAR(run.component(r.label, "GAMMA"), r.gamma, 1e-15) << r.label;
      expect_rel(run.component(r.label), r.variance ? r.gamma * s2 : r.gamma, 1e-8, r.label);
    }
    expect_rel(run.real_scalar("SCALAR_LOGLIK"), loglik, 1e-9, "LogL");
    const std::vector<std::string> tested = run.texts("TABLE_WALD:LABEL");
    const std::vector<wp> dendf = run.reals("TABLE_WALD:DENDF");
    ASSERT_EQ(dendf.size(), 3u) << run.json("TABLE_WALD");
    Mat ms(n, 2);  // mu and sinT
    std::copy(m.X.v.begin(), m.X.v.begin() + 2 * n, ms.v.begin());
    const Mat mu = ones(n), Hm = mat_of(H);
    const DenseKenwardRoger kr(m.y, m.X, DenseKenwardRoger::scaled(Hm, s2), {Hm});
    expect_rel(dendf[row_of(tested, "mu")], kr.kenward_roger(mu, 1).second, 1e-8, "DenDF of mu");
    expect_rel(dendf[row_of(tested, "sinT")], kr.kenward_roger(ms, 1).second, 1e-8, "DenDF of sinT");
    expect_rel(dendf[row_of(tested, "cosT")], kr.kenward_roger(m.X, 1).second, 1e-8, "DenDF of cosT");
  }
}

// ---------------------------------------------------------------------------
// Plates crossed with samples: the data file and the dense model of
// sigma2(plate) = 2 sigma2(sample), Z Z' = 2 Zp Zp' + Zs Zs'.
struct LinkedPen {
  std::string csv = "plate,sample,diameter\n";
  RemlModel m;
};
struct PEN_SETTINGS {
  unsigned seed;
  i8 P, S;
  wp plate_sd, sample_sd, mean, error_sd;
};
LinkedPen linked_pen(const PEN_SETTINGS& k) {
  std::mt19937 gen(k.seed);
  std::normal_distribution<wp> z(0.0, 1.0);
  std::vector<wp> pe, se;
  for (i8 p = 0; p < k.P; ++p) pe.push_back(k.plate_sd * z(gen));
  for (i8 q = 0; q < k.S; ++q) se.push_back(k.sample_sd * z(gen));
  LinkedPen pen;
  std::vector<i8> plate, sample;
  char line[96];
  for (i8 p = 1; p <= k.P; ++p)
    for (i8 q = 1; q <= k.S; ++q) {
      const wp y = six_places(k.mean + pe[static_cast<std::size_t>(p - 1)] + se[static_cast<std::size_t>(q - 1)] +
                              k.error_sd * z(gen));
      std::snprintf(line, sizeof line, "%lld,%lld,%.6f\n", static_cast<long long>(p), static_cast<long long>(q), y);
      pen.csv += line;
      pen.m.y.push_back(y);
      plate.push_back(p);
      sample.push_back(q);
    }
  pen.m.X = ones(k.P * k.S);
  Mat zp = indicator(plate, k.P);
  for (wp& v : zp.v) v *= std::sqrt(2.0);
  pen.m.Z = {join(zp, indicator(sample, k.S))};
  return pen;
}

// A fit of the linked plate and sample variances against the dense REML.
void expect_linked_fit(TextRun& run, const RemlModel& m, const RemlFit& ref) {
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_FALSE(run.said("not converged"));
  // The components at the fit's own convergence (its test on the change of
  // LogL leaves them within 1e-3 of the optimum), in the ratio of the link.
  const wp sample_var = run.component("sample!IDV_V");
  expect_rel(sample_var, ref.theta[0], 1e-3, "sample");
  expect_rel(run.component("plate!IDV_V"), 2.0 * sample_var, 1e-12, "plate");
  expect_rel(run.component("Residual!SCA_V"), ref.theta[1], 1e-3, "residual");
  expect_rel(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-5, "LogL");
  // The last pass's LogL is the dense one at its parameters: the gammas of
  // sample then plate, times sigma2.
  const wp s2 = trace_value("sigma2"), sample_gamma = trace_value("gammas", 0), plate_gamma = trace_value("gammas", 1);
  expect_rel(plate_gamma, 2.0 * sample_gamma, 1e-12, "linked gammas");
  expect_rel(trace_value("logl"), dense_reml_detail::evaluate(m, dense_reml_detail::derivative_matrices(m),
                                                               {sample_gamma * s2, s2}).loglik,
             1e-9, "LogL of the last pass");
}

// Plates and samples crossed, their variances linked by the VCM factors 2
// and 1: sigma2(plate) = 2 sigma2(sample), the dense REML fit with
// Z Z' = 2 Zp Zp' + Zs Zs'.  The base of the link is the first parameter in
// order, sample (the term of fewer levels comes first), whose factor is the
// smaller one.

TEST(ResidualStructureFits, ScaledVcmLinkFitsGammaEqualsXTheta) {
  const LinkedPen pen = linked_pen({.seed = 99, .P = 12, .S = 6, .plate_sd = 1.2, .sample_sd = 0.8, .mean = 23.0,
                                    .error_sd = 0.55});
  const std::string& csv = pen.csv;
  const RemlModel& m = pen.m;
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);

  const std::string job = R"({"data_file": {"name": "pen.csv", "skip": 1},
    "dataset": {"variables": [
      {"name": "plate", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 12},
      {"name": "sample", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 6}, {"name": "diameter"}]},
    "initial_values": [{"term": "plate!IDV_V", "vcm": [2]}, {"term": "sample!IDV_V", "vcm": [1]}],
    "model": {"response": "diameter", "random": "plate + sample"}})";
  TextRun run(job, {{"pen.csv", csv}});
  expect_linked_fit(run, m, ref);
}

// ---------------------------------------------------------------------------
// The same link made by a VCC constraint statement, written by term names or
// by parameter numbers (sample is parameter 2, plate 3) in either order of
// coefficients: sigma2(plate) = 2 sigma2(sample) against the same dense REML.

TEST(ResidualStructureFits, VccConstraintFitsTheFixedRatio) {
  const LinkedPen pen = linked_pen({.seed = 7, .P = 10, .S = 5, .plate_sd = 1.1, .sample_sd = 0.9, .mean = 20.0,
                                    .error_sd = 0.6});
  const std::string& csv = pen.csv;
  const RemlModel& m = pen.m;
  const RemlFit ref = dense_reml(m, {1.0, 1.0});
  ASSERT_TRUE(ref.converged);

  for (const char* statement : {"plate*2 sample", "3*2, 2", "2*0.5 + 3"}) {
    SCOPED_TRACE(statement);
    const std::string job = R"({"data_file": {"name": "pen.csv", "skip": 1},
      "dataset": {"variables": [
        {"name": "plate", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 10},
        {"name": "sample", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5}, {"name": "diameter"}]},
      "vcc_constraint": ")" + std::string(statement) + R"(",
      "model": {"response": "diameter", "random": "plate + sample"}})";
    TextRun run(job, {{"pen.csv", csv}});
    expect_linked_fit(run, m, ref);
  }
}

}  // namespace
}  // namespace miv::testref

namespace miv::testref {
namespace {

// A fit in the stand-alone style of the variance-component table (set on the
// model object before its job runs): its labels carry the count of each
// parameter's effects, and its line inserts name the terms whose parameters
// span several structures.
class StandAloneRun : public ExampleRun {
 public:
  StandAloneRun(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files)
      : ExampleRun("stand_alone_") {
    open_job(job, files, [](std::int32_t* code, const char*, std::int32_t) { *code = 0; });
    const VALIDATED_HANDLE v = VALIDATE_HANDLE(h_);
    EXPECT_EQ(v.code, handle_for_miv_object);
    if (v.code != handle_for_miv_object) return;
    v.record->miv->communication.SA_LIKE = true;
    cmiv_process(&status, &h_, "", 0);
    const OUTPUT_TABLE_STORE& store = v.record->miv->output_store;
    const OUTPUT_TABLE* t = store.table(OTST_FIND_TABLE(store, "TABLE_VARCOMP"));
    if (t != nullptr && t->line_inserts.inserts)
      for (const P_LINE_INSERT& line : *t->line_inserts.inserts)
        if (line.p) inserts.push_back(line.p->txt);
  }
  ~StandAloneRun() override { close(); }
  std::vector<std::string> inserts;
};

// The record count of the analysis in the variance-component table: the
// residual variance's label shows the records analysed.  With a plain
// residual a record whose response is missing is dropped (47 of the 48
// plots); with ar1(Row):ar1(Col) it stays in the structure of the 8 x 6
// plots, whose effects line counts 48 too.
TEST(ResidualStructureFits, TheVarianceTableCountsTheAnalysedRecords) {
  std::string csv = field_csv(field_plots());
  {
    // The yield of the plot in row 2, column 1 is missing.
    const std::size_t line = csv.find("\n2,1,");
    const std::size_t at = csv.find(',', csv.find(',', csv.find(',', line + 1) + 1) + 1) + 1;
    csv.replace(at, csv.find(',', at) - at, "NA");
  }
  struct Case {
    const char* name;
    std::string job;
    i8 records;
    std::vector<std::string> inserts;
  };
  std::string plain = field_job(false);
  plain.replace(plain.find(R"J("residual": "ar1(Row):ar1(Col)")J"), 31, R"("random": "Row")");
  const Case cases[] = {
      {"plain residual", plain, 47, {}},
      {"ar1(Row):ar1(Col)", field_job(false), 48, {"ar1(Row):ar1(Col) 48 effects"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandAloneRun run(c.job, {{"field.csv", csv}});
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    // The label: the name, the tag and the count right-aligned in columns 30
    // to 34.
    const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
    const auto residual = std::find_if(labels.begin(), labels.end(), [](const std::string& l) {
      return l.rfind("Residual ", 0) == 0 && l.find("SCA_V") != std::string::npos;
    });
    ASSERT_NE(residual, labels.end()) << run.json("TABLE_VARCOMP");
    ASSERT_EQ(residual->size(), 34u) << *residual;
    const std::string count = std::to_string(c.records);
    EXPECT_EQ(residual->substr(29), std::string(5 - count.size(), ' ') + count) << *residual;
    EXPECT_EQ(run.inserts, c.inserts);
  }
}

}  // namespace
}  // namespace miv::testref
