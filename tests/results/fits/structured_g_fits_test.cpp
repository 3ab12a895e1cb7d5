// Random terms with structured G matrices, fitted end to end through the
// exported calls: direct products of an identity, diagonal or AR1 factor
// (with no variance, one variance or a variance per level) with identities,
// first or last, a product of three, a random regression through str() and
// idv() alone.  For each model the first pass's scores and average-
// information matrix (watched through the fit's seam) are compared with a
// dense computation at the same start values, and the fitted components and
// log-likelihood with a dense REML optimum of the model written out from its
// own X, Z and G; a model with a plain form reaches its log-likelihood.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "../../support/dense_reml.hpp"
#include "../../support/dense_g_terms.hpp"
#include "../../support/dense_processes.hpp"
#include "../../support/dense_structured.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "../../support/normals.hpp"
#include "../../support/first_pass.hpp"
#include "../../support/tabular_pedigree.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

// A job given as text, with its data file written beside it.
class StructuredRun : public ExampleRun {
 public:
  StructuredRun(const std::string& job, const std::string& data_name, const std::string& data,
                FirstPass* first = nullptr, std::vector<FirstPass>* every = nullptr)
      : ExampleRun("structured_g_") {
    open_job(job, {{data_name, data}}, quiet);
    if (first != nullptr) watch_ = std::make_unique<FirstPassWatch>(h_, *first, every);
    cmiv_process(&status, &h_, "", 0);
  }
  ~StructuredRun() override { close(); }

  // The estimate of the parameter labelled `label` (or label + "!...").
  wp gamma(const std::string& label) {
    const std::vector<std::string> labels = texts("TABLE_VARCOMP:LABEL");
    return reals("TABLE_VARCOMP:GAMMA")[row_of(labels, label)];
  }
  // The number of the parameter labelled `label` (or label + "!..."), from
  // the table of initial values.
  i8 parameter(const std::string& label) {
    const std::vector<std::string> labels = texts("TABLE_INITVALS:LABELS");
    const std::vector<std::int32_t> ids = integers("TABLE_INITVALS:IDS");
    return ids[row_of(labels, label)];
  }

 private:
  std::unique_ptr<FirstPassWatch> watch_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The records of a data text (a header line of names first).
ExampleData parse(const std::string& text) {
  // One file per test: the tests of this suite run side by side as
  // separate processes, and a shared name would be removed under another.
  const std::string path = ::testing::TempDir() + "structured_g_data_" + std::to_string(::getpid()) + ".txt";
  std::ofstream(path) << text;
  ExampleData d = read_example_data(path);
  std::filesystem::remove(path);
  return d;
}

std::string messages_of(StructuredRun& run) { return run.json("ERROR_INFORMATION"); }

// The engine's scores and AI matrix of the first pass against the dense ones
// at the engine's start values: `labels` name the model's parameters in the
// dense order, `residual` the scale, last in the dense AI matrix.
void expect_first_pass(StructuredRun& run, const FirstPass& first, const GModel& m,
                       const std::vector<std::string>& labels, const std::string& residual) {
  ASSERT_TRUE(first.seen);
  ASSERT_EQ(labels.size(), m.parameters);
  std::vector<i8> number, pos;
  std::vector<wp> gamma;
  for (const std::string& l : labels) {
    number.push_back(run.parameter(l));
    ASSERT_GT(number.back(), 0) << l;
    gamma.push_back(first.gammas[static_cast<std::size_t>(number.back() - 1)]);
    pos.push_back(first.position(number.back()));
    ASSERT_GT(pos.back(), 0) << l;
  }
  const i8 scale = run.parameter(residual);
  ASSERT_GT(scale, 0);
  pos.push_back(first.position(scale));
  ASSERT_GT(pos.back(), 0) << residual;
  const GAt at = g_model_at(m, gamma);
  ASSERT_TRUE(at.ok);
  expect_rel(first.sigma2, at.sigma2, 1e-10, "sigma2 at the start values");
  EXPECT_NEAR(first.logl, at.loglik, 1e-10 * std::abs(at.loglik)) << "LogL at the start values";
  // Within 1e-8 of the natural size of the quantity: a score's own size
  // plus its standard deviation sqrt(AI_kk), sqrt(AI_kk AI_ll) for AI_kl.
  const auto close = [](wp got, wp want, wp size) { return std::abs(got - want) <= 1e-8 * std::max(size, 1e-300); };
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const wp got = first.scores[static_cast<std::size_t>(pos[k] - 1)];
    const i8 a = static_cast<i8>(k) + 1;
    EXPECT_TRUE(close(got, at.score[k], std::abs(at.score[k]) + std::sqrt(at.ai(a, a))))
        << "score of " << labels[k] << ": " << got << " where the dense score is " << at.score[k];
  }
  EXPECT_EQ(first.scores[static_cast<std::size_t>(pos.back() - 1)], 0.0) << "score of the scale";
  for (std::size_t k = 0; k < pos.size(); ++k)
    for (std::size_t l = 0; l <= k; ++l) {
      const i8 a = static_cast<i8>(k) + 1, b = static_cast<i8>(l) + 1;
      const wp want = at.ai(a, b), got = first.AI(pos[k], pos[l]);
      EXPECT_TRUE(close(got, want, std::sqrt(at.ai(a, a) * at.ai(b, b))))
          << "AI(" << (k < labels.size() ? labels[k] : residual) << ", " << (l < labels.size() ? labels[l] : residual)
          << ") is " << got << " where the dense value is " << want;
    }
}

// The fitted components against the dense optimum.
void expect_fit(StructuredRun& run, const GFit& ref, const std::vector<std::string>& labels, wp tol = 1e-6) {
  ASSERT_TRUE(ref.converged);
  for (std::size_t k = 0; k < labels.size(); ++k) expect_rel(run.gamma(labels[k]), ref.gamma[k], tol, labels[k]);
  expect_rel(run.real_scalar("SCALAR_SIGMA2"), ref.sigma2, tol, "SIGMA2");
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-8 * std::abs(ref.loglik)) << "LogL";
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
}

// ---------------------------------------------------------------------------
// Split plots: varieties on the whole plots of the blocks, nitrogen rates on
// the subplots, the treatments fixed (variety*nitrogen).

struct SplitPlot {
  std::string file, data;
  i8 blocks = 0;
  std::vector<wp> y;
  std::vector<i8> block, variety, nitrogen;

  // The split-plot example (four blocks) with five records left out.
  static SplitPlot unbalanced_example() {
    SplitPlot sp;
    sp.file = "split_plot_unbalanced.txt";
    sp.blocks = 4;
    std::istringstream in(read_file(std::string(MIVERN_SOURCE_DIR) + "/examples/split_plot/split_plot.txt"));
    std::string line;
    for (int k = 0; std::getline(in, line); ++k)
      if (k != 3 && k != 9 && k != 22 && k != 36 && k != 44) sp.data += line + "\n";
    sp.read();
    return sp;
  }

  // Six blocks whose whole-plot effects spread differently for each variety
  // (standard deviations 3, 6 and 10; subplot error 2), a few subplots
  // missing.
  static SplitPlot heterogeneous() {
    SplitPlot sp;
    sp.file = "heterogeneous.txt";
    sp.blocks = 6;
    sp.data = "block plot variety nitrogen yield\n";
    Normals normal(7101);
    const char* names[] = {"Vale", "Mars", "Gold"};
    const wp spread[] = {3.0, 6.0, 10.0};
    for (i8 b = 1; b <= 6; ++b) {
      const wp block_effect = 4.0 * normal();
      for (i8 v = 1; v <= 3; ++v) {
        const wp plot = spread[v - 1] * normal();
        for (i8 n = 1; n <= 4; ++n) {
          const wp e = 2.0 * normal();
          if ((b * 5 + v * 3 + n * 7) % 9 == 0) continue;
          std::ostringstream record;
          record.precision(10);
          record << b << ' ' << (b - 1) * 3 + v << ' ' << names[v - 1] << ' ' << 40 * (n - 1) << ' '
                 << 60.0 + 2.0 * static_cast<wp>(v) + 3.0 * static_cast<wp>(n) + block_effect + plot + e << '\n';
          sp.data += record.str();
        }
      }
    }
    sp.read();
    return sp;
  }

  void read() {
    const ExampleData d = parse(data);
    y = d.reals("yield");
    block = d.codes("block");
    variety = d.codes("variety");
    nitrogen = d.codes("nitrogen");
  }
  // Treatments as cell means.
  Mat X() const {
    std::vector<i8> cell;
    for (std::size_t i = 0; i < y.size(); ++i) cell.push_back((variety[i] - 1) * 4 + nitrogen[i]);
    return indicator(cell, 12);
  }
  // The incidence of the cells of two factors, the first slowest.
  Mat cells(const std::vector<i8>& a, i8 na, const std::vector<i8>& b, i8 nb) const {
    std::vector<i8> c;
    for (std::size_t i = 0; i < y.size(); ++i) c.push_back((a[i] - 1) * nb + b[i]);
    return indicator(c, na * nb);
  }
  std::string job(const std::string& random) const {
    return R"({"data_file": {"name": ")" + file + R"(", "skip": 1},
      "dataset": {"variables": [
        {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": )" +
           std::to_string(blocks) + R"(},
        {"name": "plot", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": )" +
           std::to_string(3 * blocks) + R"(},
        {"name": "variety", "field_type": "vt_string_factor"},
        {"name": "nitrogen", "field_type": "vt_integer_factor"},
        {"name": "yield"}]},
      "options": {"extra": 8},
      "model": {"response": "yield", "fixed": "variety*nitrogen", "random": ")" +
           random + R"("}})";
  }
};

// ---------------------------------------------------------------------------
// Repeated measures: twelve subjects measured on days 0 ... 9, a few
// measurements missing; each subject has its own level and slope and an
// AR1 deviation in time.  The noise comes from a fixed formula.

struct Repeated {
  std::string file = "repeated.txt", data = "subject days t reaction\n";
  std::vector<wp> y, days;
  std::vector<i8> subject, t;
  // The spread of the subjects' levels and slopes and of the AR1 deviations.
  explicit Repeated(wp level_sd = 25.0, wp slope_sd = 6.0, wp ar_sd = 20.0) {
    Normals normal(20251217);
    for (i8 s = 1; s <= 12; ++s) {
      const wp level = level_sd * normal(), slope = slope_sd * normal();
      wp ar = ar_sd * normal();
      for (i8 d = 0; d <= 9; ++d) {
        if (d > 0) ar = 0.6 * ar + 0.8 * ar_sd * normal();
        const wp e = 25.0 * normal();
        if ((s * 7 + d * 3) % 11 == 0) continue;
        std::ostringstream line;
        line.precision(10);
        line << s << ' ' << d << ' ' << d + 1 << ' ' << 250.0 + level + (10.0 + slope) * static_cast<wp>(d) + ar + e;
        data += line.str() + "\n";
        y.push_back(std::stod(line.str().substr(line.str().rfind(' ') + 1)));
        days.push_back(static_cast<wp>(d));
        subject.push_back(s);
        t.push_back(d + 1);
      }
    }
  }
  i8 n() const { return static_cast<i8>(y.size()); }
  // mu and days.
  Mat X() const {
    Mat x = ones(n());
    Mat d(n(), 1);
    d.v = days;
    return join(x, d);
  }
  // The columns of each subject's days.
  Mat slopes() const {
    Mat z = indicator(subject, 12);
    for (std::size_t i = 0; i < y.size(); ++i) z(static_cast<i8>(i) + 1, subject[i]) = days[i];
    return z;
  }
  std::string job(const std::string& random) const {
    return R"({"data_file": {"name": ")" + file + R"(", "skip": 1},
      "dataset": {"variables": [
        {"name": "subject", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 12},
        {"name": "days"},
        {"name": "t", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 10},
        {"name": "reaction"}]},
      "options": {"extra": 8},
      "model": {"response": "reaction", "fixed": "mu + days", "random": ")" +
           random + R"("}})";
  }
};

// ---------------------------------------------------------------------------
// The models, each a case of a table: its random formula, its G terms
// written out from the data, the labels of its parameters in the dense
// order, the dense fit's start, and a plain form of the same model whose
// log-likelihood the fit must reach (when given).

template <class Data>
struct Case {
  std::string random;
  std::function<std::vector<GTerm>(const Data&)> terms;
  std::vector<std::string> labels;
  std::vector<bool> correlation;
  std::vector<wp> start;  // empty: the first pass alone is checked
  std::string plain;
  std::vector<bool> unbounded = {};  // parameters that may take any value
  wp tolerance = 1e-6;               // of the fitted parameters
};

template <class Data>
void check(const Data& d, const Case<Data>& c) {
  SCOPED_TRACE(c.random);
  const GModel m{d.y, d.X(), c.terms(d), c.labels.size(), c.correlation, c.unbounded};
  FirstPass first;
  StructuredRun run(d.job(c.random), d.file, d.data, &first);
  ASSERT_LE(run.status, 0) << messages_of(run);
  expect_first_pass(run, first, m, c.labels, "Residual");
  if (c.start.empty()) return;
  expect_fit(run, g_model_reml(m, c.start), c.labels, c.tolerance);
  if (c.plain.empty()) return;
  StructuredRun plain(d.job(c.plain), d.file, d.data);
  ASSERT_LE(plain.status, 0) << messages_of(plain);
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), plain.real_scalar("SCALAR_LOGLIK"), 1e-8) << c.plain;
}

// Block:idv(Variety) and idv(Variety):Block are the model Block:Variety: a
// product whose identity factor carries the variance, last or first.
TEST(StructuredG, SplitPlotProducts) {
  const SplitPlot sp = SplitPlot::unbalanced_example();
  using C = Case<SplitPlot>;
  const std::vector<C> cases = {
      {"block + block:idv(variety)",
       [](const SplitPlot& d) {
         return std::vector<GTerm>{{indicator(d.block, 4), {variance_factor(4, 0)}},
                                   {d.cells(d.block, 4, d.variety, 3), {identity_factor(4), variance_factor(3, 1)}}};
       },
       {"block", "block:idv(variety)"}, {false, false}, {0.1, 0.1}, "block + block:variety"},
      {"block + idv(variety):block",
       [](const SplitPlot& d) {
         return std::vector<GTerm>{{indicator(d.block, 4), {variance_factor(4, 0)}},
                                   {d.cells(d.variety, 3, d.block, 4), {variance_factor(3, 1), identity_factor(4)}}};
       },
       {"block", "idv(variety):block"}, {false, false}, {0.1, 0.1}, "block + block:variety"},
  };
  for (const C& c : cases) check(sp, c);
}

// A variance for the whole plots of each variety.
TEST(StructuredG, DiagonalFactors) {
  const SplitPlot sp = SplitPlot::heterogeneous();
  using C = Case<SplitPlot>;
  const std::vector<C> cases = {
      {"block + block:diag(variety)",
       [](const SplitPlot& d) {
         return std::vector<GTerm>{{indicator(d.block, 6), {variance_factor(6, 0)}},
                                   {d.cells(d.block, 6, d.variety, 3), {identity_factor(6), diagonal_factor(3, 1)}}};
       },
       {"block", "block:diag(variety)!variety_1", "block:diag(variety)!variety_2", "block:diag(variety)!variety_3"},
       {false, false, false, false}, {0.1, 0.1, 0.1, 0.1}, "block + block:idh(variety)"},
      {"block + diag(variety):block",
       [](const SplitPlot& d) {
         return std::vector<GTerm>{{indicator(d.block, 6), {variance_factor(6, 0)}},
                                   {d.cells(d.variety, 3, d.block, 6), {diagonal_factor(3, 1), identity_factor(6)}}};
       },
       {"block", "diag(variety):block!variety_1", "diag(variety):block!variety_2", "diag(variety):block!variety_3"},
       {false, false, false, false}, {0.1, 0.1, 0.1, 0.1}, "block + block:diag(variety)"},
      {"block + block:diag(variety):ar1(nitrogen)",
       [](const SplitPlot& d) {
         std::vector<i8> plot;  // the subplots, block slowest, then variety, then nitrogen
         for (std::size_t i = 0; i < d.y.size(); ++i)
           plot.push_back(((d.block[i] - 1) * 3 + d.variety[i] - 1) * 4 + d.nitrogen[i]);
         return std::vector<GTerm>{
             {indicator(d.block, 6), {variance_factor(6, 0)}},
             {indicator(plot, 72), {identity_factor(6), diagonal_factor(3, 1), ar1_factor(4, 4)}}};
       },
       {"block", "block:diag(variety):ar1(nitrogen)!variety_1", "block:diag(variety):ar1(nitrogen)!variety_2",
        "block:diag(variety):ar1(nitrogen)!variety_3", "block:diag(variety):ar1(nitrogen)!nitrogen"},
       {false, false, false, false, true}, {}, ""},
  };
  for (const C& c : cases) check(sp, c);
}

// Repeated measures: a random regression through str() (the intercepts and
// slopes of the subjects with a diagonal variance matrix are the two
// independent terms Subject + Subject:days), AR1 over time within subjects
// as a correlation with the subjects' variance, with its own variance and
// with a variance per time (the scale of the structure, one common
// variance or the standard deviations on both sides of the correlation
// matrix, enters every parameter's working variables and scores), and idv()
// alone.
TEST(StructuredG, RepeatedMeasures) {
  const Repeated r;
  using C = Case<Repeated>;
  const auto subject_time = [](const Repeated& d) {
    std::vector<i8> cell;
    for (std::size_t i = 0; i < d.y.size(); ++i) cell.push_back((d.subject[i] - 1) * 10 + d.t[i]);
    return indicator(cell, 120);
  };
  std::vector<std::string> heterogeneous{"subject:ar1h(t)!t_1!AR_R"};
  std::vector<bool> rho_first(11, false);
  rho_first[0] = true;
  for (int t = 1; t <= 10; ++t) heterogeneous.push_back("subject:ar1h(t)!t_" + std::to_string(t) + "!AR_V");
  const std::vector<C> cases = {
      {"str(subject + subject:days, diag(2):id(subject))",
       [](const Repeated& d) {
         return std::vector<GTerm>{
             {join(indicator(d.subject, 12), d.slopes()), {diagonal_factor(2, 0), identity_factor(12)}}};
       },
       {"diag(2):id(subject)!2_1", "diag(2):id(subject)!2_2"}, {false, false}, {0.1, 0.1}, "subject + subject:days"},
      {"subject:ar1(t)",
       [&](const Repeated& d) {
         return std::vector<GTerm>{{subject_time(d), {variance_factor(12, 1), ar1_factor(10, 0)}}};
       },
       {"subject:ar1(t)!t!AR_R", "subject:ar1(t)!subject"}, {true, false}, {0.5, 2.0}, ""},
      {"subject:ar1v(t)",
       [&](const Repeated& d) {
         return std::vector<GTerm>{{subject_time(d), {identity_factor(12), ar1v_factor(10, 0, 1)}}};
       },
       {"subject:ar1v(t)!t!AR_R", "subject:ar1v(t)!t!AR_V"}, {true, false}, {0.5, 2.0}, ""},
      {"subject:ar1h(t)",
       [&](const Repeated& d) {
         return std::vector<GTerm>{{subject_time(d), {identity_factor(12), ar1h_factor(10, 0, 1)}}};
       },
       heterogeneous, rho_first, {}, ""},
      {"idv(subject)",
       [](const Repeated& d) { return std::vector<GTerm>{{indicator(d.subject, 12), {variance_factor(12, 0)}}}; },
       {"idv(subject)"}, {false}, {0.1}, "subject"},
      {"ar1(t):id(subject)",
       [](const Repeated& d) {
         std::vector<i8> cell;
         for (std::size_t i = 0; i < d.y.size(); ++i) cell.push_back((d.t[i] - 1) * 12 + d.subject[i]);
         return std::vector<GTerm>{{indicator(cell, 120), {ar1_factor(10, 0), variance_factor(12, 1)}}};
       },
       {"ar1(t):id(subject)!t!AR_R", "ar1(t):id(subject)!subject"}, {true, false}, {0.5, 2.0}, "subject:ar1(t)"},
  };
  for (const C& c : cases) check(r, c);
}

// ---------------------------------------------------------------------------
// Forty subjects measured twice at each of four times, a few records
// missing: each subject's deviations over time have their own variance at
// each time and correlations that fall with the lag.

struct Trials {
  std::string file = "trials.txt", data = "subject time y\n";
  std::vector<wp> y;
  std::vector<i8> subject, time;
  i8 times = 4;
  // With loadings, the deviations follow one common factor per subject
  // (correlations of the loadings) instead of the lag-one recursion; the
  // times are as many as the loadings (four without).
  explicit Trials(const std::vector<wp>& loadings = {}, std::uint64_t seed = 152) {
    Normals normal(seed);
    const wp sd[] = {3.0, 4.0, 5.0, 6.0};
    if (!loadings.empty()) times = static_cast<i8>(loadings.size());
    for (i8 s = 1; s <= 40; ++s) {
      wp u = 0.0;
      const wp common = loadings.empty() ? 0.0 : normal();
      for (i8 t = 1; t <= times; ++t) {
        const wp z = normal();
        if (!loadings.empty()) {
          const wp l = loadings[static_cast<std::size_t>(t - 1)];
          u = sd[t - 1] * (l * common + std::sqrt(1.0 - l * l) * z);
        } else {
          u = t == 1 ? sd[0] * z : 0.7 * u * sd[t - 1] / sd[t - 2] + sd[t - 1] * std::sqrt(0.51) * z;
        }
        for (i8 r = 1; r <= 2; ++r) {
          const wp e = 2.0 * normal();
          if ((s * 5 + t * 3 + r) % 13 == 0) continue;
          std::ostringstream line;
          line.precision(10);
          line << s << ' ' << t << ' ' << 10.0 + 2.0 * static_cast<wp>(t) + u + e;
          data += line.str() + "\n";
          y.push_back(std::stod(line.str().substr(line.str().rfind(' ') + 1)));
          subject.push_back(s);
          time.push_back(t);
        }
      }
    }
  }
  // The times as cell means.
  Mat X() const { return indicator(time, times); }
  // The cells of subject and time, the subject slowest.
  Mat cells() const {
    std::vector<i8> c;
    for (std::size_t i = 0; i < y.size(); ++i) c.push_back((subject[i] - 1) * times + time[i]);
    return indicator(c, 40 * times);
  }
  std::string job(const std::string& random) const {
    return R"({"data_file": {"name": ")" + file + R"(", "skip": 1},
      "dataset": {"variables": [
        {"name": "subject", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 40},
        {"name": "time", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": )" +
           std::to_string(times) + R"(},
        {"name": "y"}]},
      "options": {"extra": 8, "ddf": -1},
      "model": {"response": "y", "fixed": "mu + time", "random": ")" +
           random + R"("}})";
  }
};

// Correlation matrices over time within subjects (general with a variance
// per time, uniform with one variance, banded with a variance per time and
// with the subjects' variance alone) and
// the factor forms: Cholesky factors of G and antedependence factors of
// G^-1, each of order one (L and M bidiagonal) and of order two, given as
// the call's second argument (two bands below the diagonal).
TEST(StructuredG, CorrelationAndFactorForms) {
  const Trials d;
  using C = Case<Trials>;
  const auto labels = [](const std::string& term, const std::vector<std::string>& names) {
    std::vector<std::string> l;
    for (const std::string& n : names) l.push_back(term + "!" + n);
    return l;
  };
  const std::vector<std::pair<i8, i8>> band1 = {{1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}, {4, 3}, {4, 4}};
  std::vector<std::string> factor_names;
  for (const auto& [r, c] : band1) factor_names.push_back("time_" + std::to_string(r) + "_" + std::to_string(c));
  const auto suffixed = [](std::vector<std::string> v, const std::string& s) {
    for (std::string& x : v) x += s;
    return v;
  };
  const std::vector<bool> off_diagonal_free = {false, true, false, true, false, true, false};
  // Order two: one more band, its name carrying the order argument.
  const std::vector<std::pair<i8, i8>> band2 = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2},
                                                {3, 3}, {4, 2}, {4, 3}, {4, 4}};
  std::vector<std::string> band2_names;
  std::vector<bool> band2_free;
  for (const auto& [r, c] : band2) {
    band2_names.push_back("time,2_" + std::to_string(r) + "_" + std::to_string(c));
    band2_free.push_back(r != c);
  }
  const std::vector<C> cases = {
      {"subject:corgh(time)",
       [](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), correlation_factor(4, general_patterns(4), 0, 6, true)}}};
       },
       labels("subject:corgh(time)", {"time_1!COR_R", "time_2!COR_R", "time_3!COR_R", "time_4!COR_R", "time_5!COR_R",
                                      "time_6!COR_R", "time_1!COR_V", "time_2!COR_V", "time_3!COR_V", "time_4!COR_V"}),
       {true, true, true, true, true, true, false, false, false, false},
       {0.6, 0.4, 0.6, 0.3, 0.5, 0.7, 2.0, 4.0, 6.0, 9.0}, ""},
      {"subject:corv(time)",
       [](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), correlation_factor(4, uniform_patterns(4), 0, 1, false)}}};
       },
       labels("subject:corv(time)", {"time!COR_R", "time!COR_V"}), {true, false}, {0.5, 5.0}, ""},
      {"subject:corbh(time)",
       [](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), correlation_factor(4, banded_patterns(4, 3), 0, 3, true)}}};
       },
       labels("subject:corbh(time)", {"time_1!COR_R", "time_2!COR_R", "time_3!COR_R", "time_1!COR_V", "time_2!COR_V",
                                      "time_3!COR_V", "time_4!COR_V"}),
       {true, true, true, false, false, false, false}, {0.6, 0.4, 0.3, 2.0, 4.0, 6.0, 9.0}, ""},
      // Banded correlations alone, the subjects' variance added to the term.
      {"subject:corb(time)",
       [](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), correlation_factor(4, banded_patterns(4, 3), 1, 0, false)}}};
       },
       labels("subject:corb(time)", {"subject!ID_V", "time_1!COR_R", "time_2!COR_R", "time_3!COR_R"}),
       {false, true, true, true}, {6.0, 0.6, 0.4, 0.3}, ""},
      {"subject:chol(time)",
       [&](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), ldl_factor(4, band1, 0, false)}}};
       },
       labels("subject:chol(time)", suffixed(factor_names, "!CHOL_V")), std::vector<bool>(7, false),
       // The likelihood is flat along the factors: the fit stops on its
       // log-likelihood with the factors within 1e-4.
       {2.0, 0.8, 2.5, 0.6, 5.0, 1.0, 5.0}, "", off_diagonal_free, 3e-4},
      {"subject:ante(time)",
       [&](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), ldl_factor(4, band1, 0, true)}}};
       },
       labels("subject:ante(time)", suffixed(factor_names, "!ANTE_V")), std::vector<bool>(7, false),
       {0.5, -1.0, 0.4, -0.8, 0.2, -1.0, 0.2}, "", off_diagonal_free},
      {"subject:chol(time,2)",
       [&](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), ldl_factor(4, band2, 0, false)}}};
       },
       labels("subject:chol(time,2)", suffixed(band2_names, "!CHOL_V")), std::vector<bool>(9, false),
       {2.0, 0.8, 2.5, 0.1, 0.6, 5.0, 0.1, 1.0, 5.0}, "", band2_free, 3e-4},
      {"subject:ante(time,2)",
       [&](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), ldl_factor(4, band2, 0, true)}}};
       },
       labels("subject:ante(time,2)", suffixed(band2_names, "!ANTE_V")), std::vector<bool>(9, false),
       // The second band's elements are small (about -0.16 and -0.03): the
       // fit stops on its log-likelihood with them within about 3e-7.
       {0.5, -1.0, 0.4, 0.1, -0.8, 0.2, 0.1, -1.0, 0.2}, "", band2_free, 2e-5},
  };
  for (const C& c : cases) check(d, c);
}

// A factor-analytic G over the times of a subject: k loadings per time
// (factor slowest) then a value per time, gamma[first ...].  FA: the
// correlations of the loadings scaled by the variances, G(i, m) =
// sqrt(w_i w_m) sum_j l_ij l_mj off the diagonal and w_i on it; FACV: G =
// L L' + diag(psi).
GFactor factor_analytic(i8 n, i8 k, std::size_t first, bool covariance) {
  const auto lam = [=](const std::vector<wp>& g, i8 i, i8 j) { return g[first + static_cast<std::size_t>((j - 1) * n + i - 1)]; };
  const auto w = [=](const std::vector<wp>& g, i8 i) { return g[first + static_cast<std::size_t>(k * n + i - 1)]; };
  const auto c = [=](const std::vector<wp>& g, i8 i, i8 m) {
    wp s = 0.0;
    for (i8 j = 1; j <= k; ++j) s += lam(g, i, j) * lam(g, m, j);
    return s;
  };
  GFactor f;
  f.order = n;
  f.G = [=](const std::vector<wp>& g) {
    Mat r(n, n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 m = 1; m <= n; ++m)
        r(i, m) = covariance ? c(g, i, m) + (i == m ? w(g, i) : 0.0)
                             : (i == m ? w(g, i) : std::sqrt(w(g, i) * w(g, m)) * c(g, i, m));
    return r;
  };
  f.dG = [=](const std::vector<wp>& g, std::size_t q) {
    Mat r(n, n);
    if (q < first || q >= first + static_cast<std::size_t>((k + 1) * n)) return r;
    const i8 p = static_cast<i8>(q - first), j = p / n + 1, a = p % n + 1;
    for (i8 i = 1; i <= n; ++i)
      for (i8 m = 1; m <= n; ++m) {
        if (j <= k) {  // loading (a, j)
          const wp d = (i == a ? lam(g, m, j) : 0.0) + (m == a ? lam(g, i, j) : 0.0);
          r(i, m) = covariance ? d : (i == m ? 0.0 : std::sqrt(w(g, i) * w(g, m)) * d);
        } else if (covariance || i == m) {
          r(i, m) = i == a && m == a ? 1.0 : 0.0;
        } else if (i == a || m == a) {  // a variance scales its row and column
          r(i, m) = 0.5 / w(g, a) * std::sqrt(w(g, i) * w(g, m)) * c(g, i, m);
        }
      }
    return r;
  };
  return f;
}

// XFA: the same G = L L' + Psi with the specific variances first, the
// loadings after them (gamma[first ...]); the factor levels of the term add
// nothing to the records' variance.
GFactor xfa_factor(i8 n, i8 k, std::size_t first) {
  const GFactor f = factor_analytic(n, k, first, true);
  const std::size_t nn = static_cast<std::size_t>(n), kn = static_cast<std::size_t>(k * n);
  const auto reorder = [=](const std::vector<wp>& g) {
    std::vector<wp> h = g;
    for (std::size_t a = 0; a < nn; ++a) h[first + kn + a] = g[first + a];
    for (std::size_t t = 0; t < kn; ++t) h[first + t] = g[first + nn + t];
    return h;
  };
  GFactor x;
  x.order = n;
  x.G = [=](const std::vector<wp>& g) { return f.G(reorder(g)); };
  x.dG = [=](const std::vector<wp>& g, std::size_t q) {
    if (q < first || q >= first + nn + kn) return f.dG(reorder(g), q);
    const std::size_t p = q - first;
    return f.dG(reorder(g), p < nn ? first + kn + p : first + p - nn);
  };
  return x;
}

// Factor-analytic G over time within subjects, one factor: correlations
// from the loadings with a variance per time (FA), loadings on the
// covariance scale with specific variances (FACV), and the same model in
// its extended form (XFA, written fa() in a job, first in its product),
// where each subject has a factor score of its own.
TEST(StructuredG, FactorAnalyticForms) {
  const Trials d({0.8, 0.7, 0.6, 0.75}, 157);
  std::vector<std::string> xfa_labels;
  for (int t = 1; t <= 4; ++t) xfa_labels.push_back("fa(time,1):subject!fa(time,1)_0_" + std::to_string(t) + "!XFA_V");
  for (int t = 1; t <= 4; ++t) xfa_labels.push_back("fa(time,1):subject!fa(time,1)_1_" + std::to_string(t) + "!XFA_L");
  using C = Case<Trials>;
  // Labels: "time,1_<factor>_<time>", factor 0 for the variances.
  const auto labels = [](const std::string& term, const std::string& loading, const std::string& value) {
    std::vector<std::string> l;
    for (int t = 1; t <= 4; ++t) l.push_back(term + "!time,1_1_" + std::to_string(t) + "!" + loading);
    for (int t = 1; t <= 4; ++t) l.push_back(term + "!time,1_0_" + std::to_string(t) + "!" + value);
    return l;
  };
  const std::vector<C> cases = {
      {"subject:sfa(time,1)",
       [](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), factor_analytic(4, 1, 0, false)}}};
       },
       labels("subject:sfa(time,1)", "FA_R", "FA_V"), {true, true, true, true, false, false, false, false},
       {0.8, 0.8, 0.8, 0.8, 2.0, 4.0, 6.0, 9.0}, ""},
      {"subject:facv(time,1)",
       [](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), factor_analytic(4, 1, 0, true)}}};
       },
       labels("subject:facv(time,1)", "FACV_V", "FACV_V"), std::vector<bool>(8, false),
       {1.0, 1.5, 2.0, 2.5, 1.0, 1.0, 1.0, 1.0}, "", {true, true, true, true, false, false, false, false}},
      {"fa(time,1):subject",
       [](const Trials& t) {
         std::vector<i8> c;
         for (std::size_t i = 0; i < t.y.size(); ++i) c.push_back((t.time[i] - 1) * 40 + t.subject[i]);
         return std::vector<GTerm>{{indicator(c, 160), {xfa_factor(4, 1, 0), identity_factor(40)}}};
       },
       xfa_labels, std::vector<bool>(8, false),
       {1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.5}, "", {false, false, false, false, true, true, true, true}},
  };
  for (const C& c : cases) check(d, c);
}

// The extended form after another factor of its term: the records of a
// subject step over the subject's time levels and its factor level, and G =
// G_1 x G_xfa with G_1 an identity or an AR1 correlation over the subjects.
TEST(StructuredG, ExtendedFactorAnalyticAfterAnotherFactor) {
  const Trials d({0.8, 0.7, 0.6, 0.75}, 157);
  const auto xfa_labels = [](const std::string& term) {
    std::vector<std::string> l;
    for (int t = 1; t <= 4; ++t) l.push_back(term + "!fa(time,1)_0_" + std::to_string(t) + "!XFA_V");
    for (int t = 1; t <= 4; ++t) l.push_back(term + "!fa(time,1)_1_" + std::to_string(t) + "!XFA_L");
    return l;
  };
  std::vector<std::string> ar1_labels = {"ar1(subject):fa(time,1)!subject!AR_R"};
  for (const std::string& l : xfa_labels("ar1(subject):fa(time,1)")) ar1_labels.push_back(l);
  using C = Case<Trials>;
  const std::vector<C> cases = {
      {"subject:fa(time,1)",
       [](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {identity_factor(40), xfa_factor(4, 1, 0)}}};
       },
       xfa_labels("subject:fa(time,1)"), std::vector<bool>(8, false),
       {1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.5}, "fa(time,1):subject",
       {false, false, false, false, true, true, true, true}},
      {"ar1(subject):fa(time,1)",
       [](const Trials& t) {
         return std::vector<GTerm>{{t.cells(), {ar1_factor(40, 0), xfa_factor(4, 1, 1)}}};
       },
       ar1_labels, {true, false, false, false, false, false, false, false, false},
       {0.1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.5, 2.0, 2.5}, "",
       {false, false, false, false, false, true, true, true, true}},
  };
  for (const C& c : cases) check(d, c);
}

// The subjects' predictions averaged over time with the extended form after
// the subject factor: each subject's equations step over its time levels and
// its factor level in the prediction design as in the records' design rows.
// Values and standard errors against P C^-1 P' of the dense mixed-model
// equations over the records' cells (G = I x (L L' + Psi)) at the parameters
// of the last pass, which forms the predictions.
TEST(StructuredG, ExtendedFactorAnalyticAfterAnotherFactorPredicted) {
  const Trials d({0.8, 0.7, 0.6, 0.75}, 157);
  std::string job = d.job("subject:fa(time,1)");
  job.insert(job.rfind("\"model\""), R"("predict": [{"classify": ["subject"]}],
      )");
  FirstPass first;
  std::vector<FirstPass> every;
  StructuredRun run(job, d.file, d.data, &first, &every);
  ASSERT_LE(run.status, 0) << messages_of(run);
  ASSERT_FALSE(every.empty());
  const FirstPass& last = every.back();
  std::vector<wp> gamma;  // psi_1 ... psi_4, l_1 ... l_4
  for (const int f : {0, 1})
    for (int t = 1; t <= 4; ++t)
      gamma.push_back(last.gammas[static_cast<std::size_t>(
          run.parameter("subject:fa(time,1)!fa(time,1)_" + std::to_string(f) + "_" + std::to_string(t) +
                        (f == 0 ? "!XFA_V" : "!XFA_L")) -
          1)]);
  const Mat X = d.X(), Z = d.cells();
  const Mat G = kron(identity(40), xfa_factor(4, 1, 0).G(gamma));
  const Mat W = join(X, Z);
  Mat C = mul(transpose(W), W);
  const Mat Gi = inverse(G);
  for (i8 i = 1; i <= 160; ++i)
    for (i8 j = 1; j <= 160; ++j) C(4 + i, 4 + j) += Gi(i, j);
  const Mat Ci = inverse(C);
  Mat y(X.r, 1);
  y.v = d.y;
  const Mat b = mul(Ci, mul(transpose(W), y));
  // Subject s: the mean of the time cell means plus the mean of its four
  // time effects.
  Mat P(40, 164);
  for (i8 s = 1; s <= 40; ++s) {
    for (i8 t = 1; t <= 4; ++t) {
      P(s, t) = 0.25;
      P(s, 4 + (s - 1) * 4 + t) = 0.25;
    }
  }
  const Mat pv = mul(P, b), var = mul(mul(P, Ci), transpose(P));
  const std::vector<wp> value = run.reals("TABLE_PREDICT_1:VALUE"), se = run.reals("TABLE_PREDICT_1:SE");
  ASSERT_EQ(value.size(), 40u);
  ASSERT_EQ(se.size(), 40u);
  for (i8 s = 1; s <= 40; ++s) {
    const std::size_t k = static_cast<std::size_t>(s - 1);
    EXPECT_NEAR(value[k], pv(s, 1), 1e-9 * std::abs(pv(s, 1))) << "subject " << s;
    expect_rel(se[k], std::sqrt(last.sigma2 * var(s, s)), 1e-8, "SE of subject " + std::to_string(s));
  }
}

// ---------------------------------------------------------------------------
// Series: fifteen subjects measured twice at each of eight times, the
// deviations of each subject in time following a stationary process (its
// own recursion from a burn-in of fifty steps), plus independent noise on
// each measurement (the replicates keep the process apart from the noise).

struct Series {
  std::string file = "series.txt", data = "subject t y\n";
  std::vector<wp> y;
  std::vector<i8> subject, t;
  static constexpr i8 kSubjects = 15, kTimes = 8;

  Series(const std::vector<wp>& phi, const std::vector<wp>& theta, std::uint64_t seed) {
    Normals normal(seed);
    for (i8 s = 1; s <= kSubjects; ++s) {
      std::vector<wp> x(58, 0.0), e(58, 0.0);
      for (std::size_t k = 0; k < x.size(); ++k) {
        e[k] = normal();
        x[k] = e[k];
        for (std::size_t i = 1; i <= phi.size() && i <= k; ++i) x[k] += phi[i - 1] * x[k - i];
        for (std::size_t j = 1; j <= theta.size() && j <= k; ++j) x[k] -= theta[j - 1] * e[k - j];
      }
      for (i8 d = 1; d <= kTimes; ++d)
        for (int replicate = 0; replicate < 2; ++replicate) {
          std::ostringstream line;
          line.precision(10);
          line << 10.0 + 2.0 * x[static_cast<std::size_t>(49 + d)] + normal();
          data += std::to_string(s) + ' ' + std::to_string(d) + ' ' + line.str() + "\n";
          y.push_back(std::stod(line.str()));
          subject.push_back(s);
          t.push_back(d);
        }
    }
  }
  Mat X() const { return ones(static_cast<i8>(y.size())); }
  Mat Z() const {
    std::vector<i8> cell;
    for (std::size_t i = 0; i < y.size(); ++i) cell.push_back((subject[i] - 1) * kTimes + t[i]);
    return indicator(cell, kSubjects * kTimes);
  }
  std::string job(const std::string& random) const {
    return R"({"data_file": {"name": ")" + file + R"(", "skip": 1},
      "dataset": {"variables": [
        {"name": "subject", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 15},
        {"name": "t", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8},
        {"name": "y"}]},
      "options": {"extra": 8, "ddf": -1},
      "model": {"response": "y", "fixed": "mu", "random": ")" +
           random + R"("}})";
  }
};

// The second- and third-order autoregressive, SAR, moving-average and ARMA
// processes as correlations over time within subjects: each fitted to data
// of its own process, the first pass against the dense scores and AI matrix
// and the fit against the dense REML optimum.  A term of one of the
// autoregressive or moving-average kinds gets the subjects' variance added;
// a SAR term has none (its matrix is a correlation on the residual scale).
// The SAR fits are checked at the first pass only: on these data the dense
// scoring of the SAR likelihood does not settle (SAR2 runs into equal roots,
// where the engine separates them).
TEST(StructuredG, TimeSeriesCorrelations) {
  using Cx = std::complex<wp>;
  const ProcessCoefficients ar = [](const std::vector<Cx>& t) { return std::pair{t, std::vector<Cx>{}}; };
  const ProcessCoefficients ma = [](const std::vector<Cx>& t) { return std::pair{std::vector<Cx>{}, t}; };
  const ProcessCoefficients arma = [](const std::vector<Cx>& t) {
    return std::pair{std::vector<Cx>{t[0]}, std::vector<Cx>{t[1]}};
  };
  const ProcessCoefficients sar = [](const std::vector<Cx>& t) {
    return std::pair{std::vector<Cx>{t[0], -0.25 * t[0] * t[0]}, std::vector<Cx>{}};
  };
  const ProcessCoefficients sar2 = [](const std::vector<Cx>& t) {
    return std::pair{std::vector<Cx>{t[0] + 2.0 * t[1], -(2.0 * t[0] + t[1]) * t[1], t[0] * t[1] * t[1]},
                     std::vector<Cx>{}};
  };
  struct Structure {
    std::string function;
    ProcessCoefficients process;
    std::vector<wp> truth;  // the process's parameters
    bool variance;          // the subjects' variance added
    bool fit;               // the fitted components are compared too
  };
  const std::vector<Structure> structures{
      {"ar2", ar, {0.5, 0.2}, true, true},   {"ar3", ar, {0.4, 0.2, 0.1}, true, true},
      {"sar", sar, {0.6}, false, false},     {"sar2", sar2, {0.5, 0.2}, false, false},
      {"ma1", ma, {-0.5}, true, true},       {"ma2", ma, {-0.5, -0.3}, true, true},
      {"arma", arma, {0.6, -0.3}, true, true},
  };
  for (const Structure& s : structures) {
    const std::string term = "subject:" + s.function + "(t)";
    SCOPED_TRACE(term);
    const std::size_t q = s.truth.size();
    std::vector<wp> phi, theta;
    {
      std::vector<Cx> at(s.truth.begin(), s.truth.end());
      const auto [p, m] = s.process(at);
      for (const Cx& c : p) phi.push_back(c.real());
      for (const Cx& c : m) theta.push_back(c.real());
    }
    const Series d(phi, theta, 4400 + q);
    std::vector<std::string> labels;
    // A SAR term has no variance of its own: its correlations take the index 0
    // of a term whose parameters do not outnumber its levels.
    for (std::size_t k = 1; k <= q; ++k)
      labels.push_back(term + "!t" + (!s.variance ? "_0_" + std::to_string(k) : q == 1 ? "" : "_" + std::to_string(k)));
    std::vector<bool> correlation(q, true);
    std::vector<GFactor> factors{identity_factor(Series::kSubjects),
                                 process_factor(Series::kTimes, s.process, 0, q)};
    std::vector<wp> start = s.truth;
    if (s.variance) {
      labels.push_back(term + "!subject");
      correlation.push_back(false);
      factors[0] = variance_factor(Series::kSubjects, q);
      start.push_back(4.0);
    }
    const GModel m{d.y, d.X(), {{d.Z(), factors}}, labels.size(), correlation};
    FirstPass first;
    StructuredRun run(d.job(term), d.file, d.data, &first);
    ASSERT_LE(run.status, 0) << messages_of(run);
    expect_first_pass(run, first, m, labels, "Residual");
    if (s.fit) expect_fit(run, g_model_reml(m, start), labels);
  }
}


// The dense model at the fitted gamma, after checking that the Newton step
// from there to the dense optimum, over the parameters `free` (every one when
// empty) and sigma^2, is within a thousandth of a standard error for each.
GAt expect_at_dense_optimum(const GModel& m, const std::vector<wp>& fitted, const std::vector<std::string>& labels,
                            std::vector<std::size_t> free = {}) {
  const GAt at = g_model_at(m, fitted);
  EXPECT_TRUE(at.ok);
  if (!at.ok) return at;
  if (free.empty())
    for (std::size_t k = 0; k < fitted.size(); ++k) free.push_back(k);
  free.push_back(fitted.size());  // sigma^2, whose score is 0 there
  std::vector<wp> score(at.score.begin(), at.score.end());
  score.push_back(0.0);
  Dense ai(static_cast<i8>(free.size()));
  std::vector<wp> g;
  for (std::size_t a = 0; a < free.size(); ++a) {
    g.push_back(score[free[a]]);
    for (std::size_t b = 0; b < free.size(); ++b)
      ai(static_cast<i8>(a) + 1, static_cast<i8>(b) + 1) = at.ai(static_cast<i8>(free[a]) + 1, static_cast<i8>(free[b]) + 1);
  }
  const Dense cov = inverse(ai);
  const std::vector<wp> step = dense_reml_detail::times(cov, g);
  for (std::size_t a = 0; a + 1 < free.size(); ++a) {
    const wp se = std::sqrt(cov(static_cast<i8>(a) + 1, static_cast<i8>(a) + 1));
    EXPECT_LE(std::abs(step[a]), 1e-3 * se)
        << labels[free[a]] << " is " << step[a] << " from the dense optimum, SE " << se;
  }
  return at;
}

// G = l l' + diag(psi) over n traits with psi_2 = 0; l_2 held at `l2`, or a
// parameter when `l2` is empty: gamma[first ...] = (psi_1, psi_3 ... psi_n,
// l_1, l_3 ... l_n), or (psi_1, psi_3 ... psi_n, l_1, l_2 ... l_n).
GFactor xfa_zero_second(i8 n, std::optional<wp> l2, std::size_t first) {
  const std::size_t psis = static_cast<std::size_t>(n - 1), loadings = l2 ? psis : psis + 1;
  // The trait of the i-th (0-based) variance and of the i-th loading.
  const auto psi_trait = [](std::size_t i) { return static_cast<i8>(i == 0 ? 1 : i + 2); };
  const auto loading_trait = [=](std::size_t i) { return l2 ? psi_trait(i) : static_cast<i8>(i + 1); };
  const auto at = [=](i8 t) { return first + static_cast<std::size_t>(t == 1 ? 0 : t - 2); };
  const auto lam = [=](const std::vector<wp>& g, i8 t) {
    if (l2 && t == 2) return *l2;
    return g[first + psis + (l2 ? at(t) - first : static_cast<std::size_t>(t - 1))];
  };
  GFactor f;
  f.order = n;
  f.G = [=](const std::vector<wp>& g) {
    Mat r(n, n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) r(i, j) = lam(g, i) * lam(g, j) + (i == j && i != 2 ? g[at(i)] : 0.0);
    return r;
  };
  f.dG = [=](const std::vector<wp>& g, std::size_t q) {
    Mat r(n, n);
    if (q < first || q >= first + psis + loadings) return r;
    const std::size_t p = q - first;
    if (p < psis) {
      const i8 a = psi_trait(p);
      r(a, a) = 1.0;
      return r;
    }
    const i8 a = loading_trait(p - psis);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) r(i, j) = (i == a ? lam(g, j) : 0.0) + (j == a ? lam(g, i) : 0.0);
    return r;
  };
  return f;
}

// The extended factor-analytic form with the second trait's specific
// variance fixed at 0, so that its effects are its loading times the factor
// scores; that loading held fixed too, and free, with four traits and with
// three.  The first pass's scores and AI matrix agree with the dense model
// (the loadings' scores also with central differences of the dense
// log-likelihood), and the fit ends at the dense optimum.
TEST(StructuredG, ExtendedFactorAnalyticWithAZeroSpecificVariance) {
  for (const bool xfa_first : {true, false})
  for (const std::vector<wp>& truth : {std::vector<wp>{0.8, 0.7, 0.6, 0.75}, std::vector<wp>{0.8, 0.7, 0.6}})
    for (const bool free : {false, true}) {
      const Trials d(truth, 157);
      const i8 n = d.times;
      const std::string formula = xfa_first ? "fa(time,1):subject" : "subject:fa(time,1)";
      SCOPED_TRACE(formula + ", " + std::to_string(n) + " traits, the loading of the second " + (free ? "free" : "fixed"));
      const std::string term = formula + "!fa(time,1)_";
      const wp l2 = 0.6;
      const std::string job = d.job(formula);
      const auto with = [&](const std::string& values) {
        std::string j = job;
        j.insert(j.rfind("\"model\""), "\"initial_values\": [" + values + "],\n      ");
        return j;
      };
      const std::string zero_psi = R"({"term": ")" + term + R"(0_2!XFA_V", "value": 0.0, "constraint": "F"})";
      std::vector<i8> c;
      for (std::size_t i = 0; i < d.y.size(); ++i)
        c.push_back(xfa_first ? (d.time[i] - 1) * 40 + d.subject[i] : (d.subject[i] - 1) * n + d.time[i]);
      std::vector<std::string> labels;
      for (i8 t = 1; t <= n; ++t)
        if (t != 2) labels.push_back(term + "0_" + std::to_string(t) + "!XFA_V");
      const std::size_t psis = labels.size();
      for (i8 t = 1; t <= n; ++t)
        if (t != 2 || free) labels.push_back(term + "1_" + std::to_string(t) + "!XFA_L");
      const std::size_t q = labels.size();
      std::vector<bool> unbounded(q, true);
      for (std::size_t k = 0; k < psis; ++k) unbounded[k] = false;
      const GFactor xfa = xfa_zero_second(n, free ? std::nullopt : std::optional(l2), 0);
      const GModel m{d.y, d.X(),
                     {{indicator(c, 40 * n),
                       xfa_first ? std::vector<GFactor>{xfa, identity_factor(40)}
                                 : std::vector<GFactor>{identity_factor(40), xfa}}},
                     q, std::vector<bool>(q, false), unbounded};
      const std::string fixed_l2 = R"(, {"term": ")" + term + R"(1_2!XFA_L", "value": 0.6, "constraint": "F"})";
      FirstPass first;
      StructuredRun run(with(zero_psi + (free ? R"(, {"term": ")" + term + R"(1_2!XFA_L", "value": 0.6})" : fixed_l2)),
                        d.file, d.data, &first);
      ASSERT_LE(run.status, 0) << messages_of(run);
      expect_first_pass(run, first, m, labels, "Residual");
      // The loadings' scores against central differences of the dense REML
      // log-likelihood (sigma^2 profiled, psi_2 held at 0).
      std::vector<wp> start;
      for (const auto& l : labels) start.push_back(first.gammas[static_cast<std::size_t>(run.parameter(l) - 1)]);
      for (std::size_t k = psis; k < q; ++k) {
        const wp h = 1e-4;
        std::vector<wp> up = start, down = start;
        up[k] += h;
        down[k] -= h;
        const GAt a = g_model_at(m, up), b = g_model_at(m, down);
        ASSERT_TRUE(a.ok && b.ok);
        const wp difference = (a.loglik - b.loglik) / (2.0 * h);
        expect_rel(first.scores[static_cast<std::size_t>(first.position(run.parameter(labels[k])) - 1)], difference,
                   1e-5, labels[k] + " score against central differences");
      }
      // The fitted point against the dense model there: the Newton step to the
      // dense optimum is within a thousandth of a standard error (AI
      // converges linearly along this flat ridge), and the log-likelihood and
      // sigma^2 are the dense ones at that point.
      std::vector<wp> fitted;
      for (const auto& l : labels) fitted.push_back(run.gamma(l));
      const GAt at = expect_at_dense_optimum(m, fitted, labels);
      ASSERT_TRUE(at.ok);
      EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), at.loglik, 1e-8 * std::abs(at.loglik)) << "LogL";
      expect_rel(run.real_scalar("SCALAR_SIGMA2"), at.sigma2, 1e-4, "SIGMA2");
      EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
          << run.json("SCALAR_FINAL_MESSAGE");
      EXPECT_EQ(run.gamma(term + "0_2!XFA_V"), 0.0);
      if (!free) {
        EXPECT_EQ(run.gamma(term + "1_2!XFA_L"), l2);
      }
    }
}

// G = l l' + diag(psi) over n traits: gamma = (psi_1 ... psi_n, l_1 ... l_n).
GFactor xfa_one_factor(i8 n) {
  const auto at = [](i8 t) { return static_cast<std::size_t>(t - 1); };
  GFactor f;
  f.order = n;
  f.G = [=](const std::vector<wp>& g) {
    Mat r(n, n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) r(i, j) = g[at(n + i)] * g[at(n + j)] + (i == j ? g[at(i)] : 0.0);
    return r;
  };
  f.dG = [=](const std::vector<wp>& g, std::size_t q) {
    Mat r(n, n);
    const i8 a = static_cast<i8>(q) % n + 1;
    if (q < static_cast<std::size_t>(n)) {
      r(a, a) = 1.0;
    } else if (q < static_cast<std::size_t>(2 * n)) {
      for (i8 i = 1; i <= n; ++i)
        for (i8 j = 1; j <= n; ++j) r(i, j) = (i == a ? g[at(n + j)] : 0.0) + (j == a ? g[at(n + i)] : 0.0);
    }
    return r;
  };
  return f;
}

// A specific variance that reaches 0 during the fit (the fourth trait's
// effects are simulated as its loading times the factor; the first's
// variance is fixed at 0): its equations are eliminated from then on and
// must be ordered after all others.  The fit converges with that variance at 0, its log-likelihood is
// the dense one there and the free parameters are at the dense optimum.
TEST(StructuredG, ExtendedFactorAnalyticVarianceReachingZero) {
  const Trials d({0.8, 0.7, 0.6, 1.0}, 160);
  const std::string term = "fa(time,1):subject!fa(time,1)_";
  std::string job = d.job("fa(time,1):subject");
  job.insert(job.rfind("\"model\""), R"("initial_values": [{"term": ")" + term +
                                           R"(0_1!XFA_V", "value": 0.0, "constraint": "F"}],
      )");
  std::vector<std::string> labels;
  for (const char* kind : {"0_", "1_"})
    for (i8 t = 1; t <= 4; ++t) labels.push_back(term + kind + std::to_string(t) + (kind[0] == '0' ? "!XFA_V" : "!XFA_L"));
  std::vector<i8> c;
  for (std::size_t i = 0; i < d.y.size(); ++i) c.push_back((d.time[i] - 1) * 40 + d.subject[i]);
  const GModel m{d.y, d.X(), {{indicator(c, 160), {xfa_one_factor(4), identity_factor(40)}}}, 8,
                 std::vector<bool>(8, false), {false, false, false, false, true, true, true, true}};
  StructuredRun run(job, d.file, d.data);
  ASSERT_LE(run.status, 0) << messages_of(run);
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
  std::vector<wp> fitted;
  for (const auto& l : labels) fitted.push_back(run.gamma(l));
  EXPECT_EQ(fitted[0], 0.0);
  EXPECT_EQ(fitted[3], 0.0) << "the fourth specific variance does not reach 0 on these data";
  // The free parameters at the dense optimum (psi_1 and psi_4 held at 0).
  const GAt at = expect_at_dense_optimum(m, fitted, labels, {1, 2, 4, 5, 6, 7});
  ASSERT_TRUE(at.ok);
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), at.loglik, 1e-8 * std::abs(at.loglik)) << "LogL";
  expect_rel(run.real_scalar("SCALAR_SIGMA2"), at.sigma2, 1e-4, "SIGMA2");
}

// K(i, j) = 0.5^|i-j| plus 0.3 on the diagonal over the 40 subjects.
wp known_value(i8 i, i8 j) { return std::pow(0.5, static_cast<wp>(std::abs(i - j))) + (i == j ? 0.3 : 0.0); }

// A run of the zero-specific-variance fits: the first pass watched when
// asked for, and the fitted values read by their labels.
class ZeroPsiRun : public ExampleRun {
 public:
  using ExampleRun::ExampleRun;
  ~ZeroPsiRun() override { close(); }
  wp gamma(const std::string& label) {
    return reals("TABLE_VARCOMP:GAMMA")[row_of(texts("TABLE_VARCOMP:LABEL"), label)];
  }
  i8 parameter(const std::string& label) {
    return integers("TABLE_INITVALS:IDS")[row_of(texts("TABLE_INITVALS:LABELS"), label)];
  }

 protected:
  void watch(FirstPass* first) {
    if (first != nullptr) watch_ = std::make_unique<FirstPassWatch>(h_, *first);
  }
  // Hands in the records (`factors` by name and level count, then y, column
  // by column) and the known matrix of the first `subjects` subjects (its
  // packed lower triangle by rows, inverted by the engine) as datasets, the
  // records first, then the job.
  void input_datasets(const std::vector<std::pair<std::string, const std::vector<i8>*>>& factors,
                      const std::vector<i8>& counts, const std::vector<wp>& y, i8 subjects, const std::string& job,
                      FirstPass* first) {
    std::int32_t st = -77;
    cmiv_initialise(&st, &h_, "MIV", 3);
    cmiv_register_function(&st, &h_, quiet, "MONITOR_FUNCTION", 16);
    watch(first);
    std::string t = R"({"name": "trial", "number_of_observations": )" + std::to_string(y.size()) + R"(, "variables": [)";
    for (std::size_t f = 0; f < factors.size(); ++f) {
      t += R"({"name": ")" + factors[f].first + R"(", "factor_labels": [)";
      for (i8 k = 1; k <= counts[f]; ++k) t += (k > 1 ? ", \"" : "\"") + std::to_string(k) + "\"";
      t += "]}, ";
      for (const i8 s : *factors[f].second) records_.push_back(static_cast<wp>(s));
    }
    t += R"({"name": "y"}]})";
    records_.insert(records_.end(), y.begin(), y.end());
    cmiv_input_real_2d(&st, &h_, t.c_str(), static_cast<std::int32_t>(t.size()), records_.data(),
                       static_cast<std::int32_t>(y.size()), static_cast<std::int32_t>(factors.size() + 1));
    EXPECT_EQ(st, 0);
    for (i8 i = 1; i <= subjects; ++i)
      for (i8 j = 1; j <= i; ++j) packed_.push_back(known_value(i, j));
    const std::string k = R"({"name": "K", "number_of_observations": )" + std::to_string(packed_.size()) +
                          R"(, "variables": [{"name": "K"}]})";
    cmiv_input_real_2d(&st, &h_, k.c_str(), static_cast<std::int32_t>(k.size()), packed_.data(),
                       static_cast<std::int32_t>(packed_.size()), 1);
    EXPECT_EQ(st, 0);
    cmiv_input_info(&st, &h_, job.c_str(), static_cast<std::int32_t>(job.size()));
  }

 private:
  std::unique_ptr<FirstPassWatch> watch_;
  std::vector<wp> records_, packed_;
};

class KnownPartnerRun : public ZeroPsiRun {
 public:
  KnownPartnerRun(const Trials& d, const std::string& job, FirstPass* first) : ZeroPsiRun("structured_g_known_") {
    input_datasets({{"subject", &d.subject}, {"time", &d.time}}, {40, d.times}, d.y, 40, job, first);
    cmiv_process(&status, &h_, "", 0);
  }
};

// The extended factor-analytic form crossed with a known relationship matrix
// given by its inverse, the second trait's specific variance fixed at 0 and
// its loading free: the first pass's scores against the dense model and the
// fit at the dense optimum.
TEST(StructuredG, ExtendedFactorAnalyticWithAZeroSpecificVarianceAndAKnownMatrix) {
  const Trials d({0.8, 0.7, 0.6, 0.75}, 157);
  for (const bool xfa_first : {true, false}) {
  const std::string formula = xfa_first ? "fa(time,1):vm(subject,K)" : "vm(subject,K):fa(time,1)";
  SCOPED_TRACE(formula);
  const std::string term = formula + "!fa(time,1)_";
  const std::string job = R"({"grm_file": {"name": "K", "type": "ft_data", "invert": true, "dense": 1},
      "options": {"extra": 8, "ddf": -1},
      "initial_values": [{"term": ")" + term + R"(0_2!XFA_V", "value": 0.0, "constraint": "F"},
                         {"term": ")" + term + R"J(1_2!XFA_L", "value": 0.6}],
      "model": {"response": "y", "fixed": "mu + time", "random": ")J" + formula + R"("}})";
  std::vector<std::string> labels = {term + "0_1!XFA_V", term + "0_3!XFA_V", term + "0_4!XFA_V"};
  for (i8 t = 1; t <= 4; ++t) labels.push_back(term + "1_" + std::to_string(t) + "!XFA_L");
  std::vector<i8> c;
  for (std::size_t i = 0; i < d.y.size(); ++i)
    c.push_back(xfa_first ? (d.time[i] - 1) * 40 + d.subject[i] : (d.subject[i] - 1) * 4 + d.time[i]);
  Mat K(40, 40);
  for (i8 i = 1; i <= 40; ++i)
    for (i8 j = 1; j <= 40; ++j) K(i, j) = known_value(i, j);
  const GFactor known{40, [K](const std::vector<wp>&) { return K; },
                      [](const std::vector<wp>&, std::size_t) { return Mat(40, 40); }};
  const GFactor xfa = xfa_zero_second(4, std::nullopt, 0);
  const GModel m{d.y, d.X(),
                 {{indicator(c, 160), xfa_first ? std::vector<GFactor>{xfa, known} : std::vector<GFactor>{known, xfa}}},
                 7, std::vector<bool>(7, false), {false, false, false, true, true, true, true}};
  FirstPass first;
  KnownPartnerRun run(d, job, &first);
  ASSERT_LE(run.status, 0) << run.run_messages();
  {
    std::vector<wp> start;
    for (const auto& l : labels) start.push_back(first.gammas[static_cast<std::size_t>(run.parameter(l) - 1)]);
    const GAt at = g_model_at(m, start);
    ASSERT_TRUE(at.ok);
    EXPECT_NEAR(first.logl, at.loglik, 1e-10 * std::abs(at.loglik)) << "LogL at the start values";
    for (std::size_t k = 0; k < labels.size(); ++k) {
      const wp got = first.scores[static_cast<std::size_t>(first.position(run.parameter(labels[k])) - 1)];
      EXPECT_NEAR(got, at.score[k], 1e-8 * (std::abs(at.score[k]) + std::sqrt(at.ai(static_cast<i8>(k) + 1,
                                                                                    static_cast<i8>(k) + 1))))
          << labels[k];
    }
  }
  std::vector<wp> fitted;
  for (const auto& l : labels) fitted.push_back(run.gamma(l));
  const GAt at = expect_at_dense_optimum(m, fitted, labels);
  ASSERT_TRUE(at.ok);
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), at.loglik, 1e-8 * std::abs(at.loglik)) << "LogL";
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
  }
}

// ---------------------------------------------------------------------------
// Three structures: the extended form with the second trait's specific
// variance fixed at 0, crossed with the sites and with the subjects (an
// identity or the known matrix K over the subjects), the form first or last.
// Each subject is measured at two sites at four times, a few records missing;
// the effects of a subject at a site follow one common factor.

struct SiteTrials {
  static constexpr i8 kSubjects = 24, kSites = 2, kTimes = 4;
  std::vector<wp> y;
  std::vector<i8> subject, site, time;
  SiteTrials() {
    Normals normal(173);
    const wp loading[] = {0.8, 0.7, 0.6, 0.75}, sd[] = {3.0, 4.0, 5.0, 6.0};
    for (i8 s = 1; s <= kSubjects; ++s)
      for (i8 l = 1; l <= kSites; ++l) {
        const wp common = normal();
        for (i8 t = 1; t <= kTimes; ++t) {
          const wp u = sd[t - 1] * (loading[t - 1] * common + std::sqrt(1.0 - loading[t - 1] * loading[t - 1]) * normal());
          const wp e = 2.0 * normal();
          if ((s * 7 + l * 5 + t * 3) % 11 == 0) continue;
          y.push_back(10.0 + 2.0 * static_cast<wp>(t) + 1.5 * static_cast<wp>(l) + u + e);
          subject.push_back(s);
          site.push_back(l);
          time.push_back(t);
        }
      }
  }
  // Times and sites as main effects.
  Mat X() const {
    Mat x = indicator(time, kTimes);
    Mat s(static_cast<i8>(y.size()), 1);
    for (std::size_t i = 0; i < y.size(); ++i) s(static_cast<i8>(i) + 1, 1) = site[i] == 2 ? 1.0 : 0.0;
    return join(x, s);
  }
  // The incidence of the term with the form first (time slowest, then site,
  // subject fastest) or last (subject slowest, then site, time fastest).
  Mat Z(bool xfa_first) const {
    std::vector<i8> c;
    for (std::size_t i = 0; i < y.size(); ++i)
      c.push_back(xfa_first ? ((time[i] - 1) * kSites + site[i] - 1) * kSubjects + subject[i]
                            : ((subject[i] - 1) * kSites + site[i] - 1) * kTimes + time[i]);
    return indicator(c, kSubjects * kSites * kTimes);
  }
};

class SiteRun : public ZeroPsiRun {
 public:
  SiteRun(const SiteTrials& d, const std::string& job, FirstPass* first) : ZeroPsiRun("structured_g_site_") {
    input_datasets({{"subject", &d.subject}, {"site", &d.site}, {"time", &d.time}},
                   {SiteTrials::kSubjects, SiteTrials::kSites, SiteTrials::kTimes}, d.y, SiteTrials::kSubjects, job,
                   first);
    cmiv_process(&status, &h_, "", 0);
  }
};

// The first pass's log-likelihood, scores and AI matrix against the dense
// model at the engine's start values, the loadings' scores also against
// central differences of the dense log-likelihood (psi_2 held at 0), and the
// fit at the dense optimum.  `labels`: psi_1, psi_3, psi_4, then the four
// loadings, in the dense order.
template <class Run>
void expect_zero_second_psi_fit(Run& run, const FirstPass& first, const GModel& m, const std::string& term,
                                const std::vector<std::string>& labels) {
  ASSERT_TRUE(first.seen);
  std::vector<wp> start;
  std::vector<i8> pos;
  for (const auto& l : labels) {
    start.push_back(first.gammas[static_cast<std::size_t>(run.parameter(l) - 1)]);
    pos.push_back(first.position(run.parameter(l)));
    ASSERT_GT(pos.back(), 0) << l;
  }
  const GAt at = g_model_at(m, start);
  ASSERT_TRUE(at.ok);
  EXPECT_NEAR(first.logl, at.loglik, 1e-10 * std::abs(at.loglik)) << "LogL at the start values";
  const auto size = [&](std::size_t k) { return std::sqrt(at.ai(static_cast<i8>(k) + 1, static_cast<i8>(k) + 1)); };
  for (std::size_t k = 0; k < labels.size(); ++k) {
    EXPECT_NEAR(first.scores[static_cast<std::size_t>(pos[k] - 1)], at.score[k],
                1e-8 * (std::abs(at.score[k]) + size(k)))
        << "score of " << labels[k];
    for (std::size_t l = 0; l <= k; ++l)
      EXPECT_NEAR(first.AI(pos[k], pos[l]), at.ai(static_cast<i8>(k) + 1, static_cast<i8>(l) + 1),
                  1e-8 * size(k) * size(l))
          << "AI(" << labels[k] << ", " << labels[l] << ")";
  }
  for (std::size_t k = 3; k < labels.size(); ++k) {
    const wp h = 1e-4;
    std::vector<wp> up = start, down = start;
    up[k] += h;
    down[k] -= h;
    const GAt a = g_model_at(m, up), b = g_model_at(m, down);
    ASSERT_TRUE(a.ok && b.ok);
    expect_rel(first.scores[static_cast<std::size_t>(pos[k] - 1)], (a.loglik - b.loglik) / (2.0 * h), 1e-5,
               labels[k] + " score against central differences");
  }
  std::vector<wp> fitted;
  for (const auto& l : labels) fitted.push_back(run.gamma(l));
  // A specific variance that reached its bound in the fit (0, or the small
  // positive floor of a variance) stays there, with a likelihood that falls
  // towards the admissible side; the others are free.
  std::vector<std::size_t> free;
  for (std::size_t k = 0; k < labels.size(); ++k) {
    if (k < 3 && fitted[k] < 1e-5) {
      EXPECT_LT(g_model_at(m, fitted).score[k], 0.0) << labels[k] << " at 0";
      continue;
    }
    free.push_back(k);
  }
  const GAt opt = expect_at_dense_optimum(m, fitted, labels, free);
  ASSERT_TRUE(opt.ok);
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), opt.loglik, 1e-8 * std::abs(opt.loglik)) << "LogL";
  // The scale is the last pass's, before that pass's step along the flat
  // ridge of the loadings.
  expect_rel(run.real_scalar("SCALAR_SIGMA2"), opt.sigma2, 1e-3, "SIGMA2");
  EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
      << run.json("SCALAR_FINAL_MESSAGE");
  EXPECT_EQ(run.gamma(term + "0_2!XFA_V"), 0.0);
}

// The extended form crossed with the sites and the subjects (an identity or
// the known matrix K over the subjects), first and last.
TEST(StructuredG, ExtendedFactorAnalyticWithAZeroSpecificVarianceInAProductOfThree) {
  const SiteTrials d;
  constexpr i8 n = SiteTrials::kTimes, q = SiteTrials::kSubjects;
  Mat K(q, q);
  for (i8 i = 1; i <= q; ++i)
    for (i8 j = 1; j <= q; ++j) K(i, j) = known_value(i, j);
  const GFactor known{q, [K](const std::vector<wp>&) { return K; },
                      [](const std::vector<wp>&, std::size_t) { return Mat(q, q); }};
  struct Form {
    std::string formula;
    bool xfa_first, known;
  };
  for (const Form& f : {Form{"fa(time,1):site:subject", true, false}, Form{"subject:site:fa(time,1)", false, false},
                        Form{"fa(time,1):site:vm(subject,K)", true, true},
                        Form{"vm(subject,K):site:fa(time,1)", false, true}}) {
    SCOPED_TRACE(f.formula);
    const std::string term = f.formula + "!fa(time,1)_";
    const std::string job = std::string(f.known ? R"({"grm_file": {"name": "K", "type": "ft_data", "invert": true, "dense": 1},)"
                                                : "{") +
                            R"("options": {"extra": 8, "ddf": -1},
      "initial_values": [{"term": ")" + term + R"(0_2!XFA_V", "value": 0.0, "constraint": "F"},
                         {"term": ")" + term + R"J(1_2!XFA_L", "value": 0.6}],
      "model": {"response": "y", "fixed": "mu + time + site", "random": ")J" + f.formula + R"("}})";
    std::vector<std::string> labels = {term + "0_1!XFA_V", term + "0_3!XFA_V", term + "0_4!XFA_V"};
    for (i8 t = 1; t <= n; ++t) labels.push_back(term + "1_" + std::to_string(t) + "!XFA_L");
    const GFactor partner = f.known ? known : identity_factor(q);
    const GFactor xfa = xfa_zero_second(n, std::nullopt, 0);
    const GModel m{d.y, d.X(),
                   {{d.Z(f.xfa_first), f.xfa_first ? std::vector<GFactor>{xfa, identity_factor(2), partner}
                                                   : std::vector<GFactor>{partner, identity_factor(2), xfa}}},
                   7, std::vector<bool>(7, false), {false, false, false, true, true, true, true}};
    FirstPass first;
    SiteRun run(d, job, &first);
    ASSERT_LE(run.status, 0) << run.run_messages();
    expect_zero_second_psi_fit(run, first, m, term, labels);
  }
}

// The animals of the example pedigree at two sites and four times, a third
// of the records missing (fewer records keep the dense reference quick);
// the common factor of an animal at a site is inherited (half from each
// parent plus a Mendelian sampling term).
struct PedigreeTrials {
  std::string pedigree, data = "animal site time y\n";
  PEDIGREE ped;
  std::vector<wp> y;
  std::vector<i8> animal, site, time;  // animal: the pedigree's number
  PedigreeTrials() {
    pedigree = read_file(std::string(MIVERN_SOURCE_DIR) + "/examples/animal_model/pedigree.txt");
    ped = read_pedigree(pedigree);
    const i8 n = static_cast<i8>(ped.parents.size());
    std::vector<std::string> id(static_cast<std::size_t>(n));
    for (const auto& [name, k] : ped.code) id[static_cast<std::size_t>(k - 1)] = name;
    Normals normal(1731);
    const wp loading[] = {0.8, 0.7, 0.6, 0.75}, sd[] = {3.0, 4.0, 5.0, 6.0};
    std::vector<wp> common(static_cast<std::size_t>(2 * n), 0.0);
    for (i8 a = 1; a <= n; ++a)
      for (i8 l = 1; l <= 2; ++l) {
        const auto [s, d] = ped.parents[static_cast<std::size_t>(a - 1)];
        const auto c = [&](i8 p) { return p > 0 ? common[static_cast<std::size_t>(2 * (p - 1) + l - 1)] : 0.0; };
        const wp c_a = 0.5 * (c(s) + c(d)) + std::sqrt(0.5) * normal();
        common[static_cast<std::size_t>(2 * (a - 1) + l - 1)] = c_a;
        for (i8 t = 1; t <= 4; ++t) {
          const wp u = sd[t - 1] * (loading[t - 1] * c_a + std::sqrt(1.0 - loading[t - 1] * loading[t - 1]) * normal());
          const wp e = 2.0 * normal();
          if ((a * 7 + l * 5 + t * 3) % 3 == 0) continue;
          std::ostringstream line;
          line.precision(10);
          line << id[static_cast<std::size_t>(a - 1)] << ' ' << l << ' ' << t << ' '
               << 10.0 + 2.0 * static_cast<wp>(t) + 1.5 * static_cast<wp>(l) + u + e;
          data += line.str() + "\n";
          y.push_back(std::stod(line.str().substr(line.str().rfind(' ') + 1)));
          animal.push_back(a);
          site.push_back(l);
          time.push_back(t);
        }
      }
  }
  i8 animals() const { return static_cast<i8>(ped.parents.size()); }
  Mat X() const {
    Mat s(static_cast<i8>(y.size()), 1);
    for (std::size_t i = 0; i < y.size(); ++i) s(static_cast<i8>(i) + 1, 1) = site[i] == 2 ? 1.0 : 0.0;
    return join(indicator(time, 4), s);
  }
  // The incidence of fa(time,1):animal, fa(time,1):site:animal or
  // animal:site:fa(time,1).
  Mat Z(bool xfa_first, bool with_site) const {
    const i8 q = animals(), sites = with_site ? 2 : 1;
    std::vector<i8> c;
    for (std::size_t i = 0; i < y.size(); ++i) {
      const i8 l = with_site ? site[i] : 1;
      c.push_back(xfa_first ? ((time[i] - 1) * sites + l - 1) * q + animal[i] : ((animal[i] - 1) * sites + l - 1) * 4 + time[i]);
    }
    return indicator(c, q * sites * 4);
  }
  std::string job(const std::string& random, const std::string& initial) const {
    return R"({"data_file": {"name": "records.txt", "skip": 1},
      "dataset": {"variables": [
        {"name": "animal", "field_type": "vt_integer_factor", "is_pedigree_factor": true},
        {"name": "site", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 2},
        {"name": "time", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
        {"name": "y"}]},
      "pedigree_file": {"name": "pedigree.txt", "skip": 1},
      "options": {"extra": 8, "ddf": -1},
      "initial_values": )" + initial + R"(,
      "model": {"response": "y", "fixed": "mu + time + site", "random": ")" + random + R"("}})";
  }
};

class PedigreeRun : public ZeroPsiRun {
 public:
  PedigreeRun(const PedigreeTrials& d, const std::string& job, FirstPass* first) : ZeroPsiRun("structured_g_ped_") {
    open_job(job, {{"pedigree.txt", d.pedigree}, {"records.txt", d.data}}, quiet);
    watch(first);
    cmiv_process(&status, &h_, "", 0);
  }
};

// The eliminated traits' blocks through the inverse relationship matrix of
// a pedigree (held sparse): the extended form crossed with the sites and the
// animals, first and last.
TEST(StructuredG, ExtendedFactorAnalyticWithAZeroSpecificVarianceAndAPedigree) {
  const PedigreeTrials d;
  const i8 q = d.animals();
  const Mat A = tabular(d.ped);
  const GFactor relationship{q, [A](const std::vector<wp>&) { return A; },
                             [q](const std::vector<wp>&, std::size_t) { return Mat(q, q); }};
  struct Form {
    std::string formula;
    bool xfa_first, with_site;
  };
  for (const Form& f : {Form{"fa(time,1):site:animal", true, true}, Form{"animal:site:fa(time,1)", false, true}}) {
    SCOPED_TRACE(f.formula);
    const std::string term = f.formula + "!fa(time,1)_";
    const std::string initial = R"([{"term": ")" + term + R"(0_2!XFA_V", "value": 0.0, "constraint": "F"},
                         {"term": ")" + term + R"(1_2!XFA_L", "value": 0.6}])";
    std::vector<std::string> labels = {term + "0_1!XFA_V", term + "0_3!XFA_V", term + "0_4!XFA_V"};
    for (i8 t = 1; t <= 4; ++t) labels.push_back(term + "1_" + std::to_string(t) + "!XFA_L");
    const GFactor xfa = xfa_zero_second(4, std::nullopt, 0);
    std::vector<GFactor> factors = f.xfa_first ? std::vector<GFactor>{xfa, relationship}
                                               : std::vector<GFactor>{relationship, xfa};
    if (f.with_site) factors.insert(factors.begin() + 1, identity_factor(2));
    const GModel m{d.y, d.X(), {{d.Z(f.xfa_first, f.with_site), factors}}, 7, std::vector<bool>(7, false),
                   {false, false, false, true, true, true, true}};
    FirstPass first;
    PedigreeRun run(d, d.job(f.formula, initial), &first);
    ASSERT_LE(run.status, 0) << run.run_messages();
    expect_zero_second_psi_fit(run, first, m, term, labels);
  }
}

// A zero specific variance beside a structure with parameters of its own (a
// diagonal over the sites, an AR1 over the subjects) is refused by name
// rather than fitted with that structure's matrix left out of the
// eliminated traits' working values.
TEST(StructuredG, ExtendedFactorAnalyticWithAZeroSpecificVarianceBesideAParametricStructure) {
  const std::string refusal =
      "XFA structures with zero specific variances can only be used cross I or a known matrix for now";
  const auto zero_second = [](const std::string& formula) {
    return R"("initial_values": [{"term": ")" + formula + R"(!fa(time,1)_0_2!XFA_V", "value": 0.0, "constraint": "F"}],
      )";
  };
  {
    const std::string formula = "fa(time,1):diag(site):subject";
    const std::string job = R"({"options": {"extra": 8, "ddf": -1},
      )" + zero_second(formula) + R"("model": {"response": "y", "fixed": "mu + time + site", "random": ")" +
                            formula + R"("}})";
    SiteRun run(SiteTrials(), job, nullptr);
    EXPECT_GT(run.status, 0) << formula;
    EXPECT_NE(run.run_messages().find(refusal), std::string::npos) << formula << ": " << run.run_messages();
  }
  {
    const Trials d({0.8, 0.7, 0.6, 0.75}, 157);
    const std::string formula = "ar1(subject):fa(time,1)";
    std::string job = d.job(formula);
    job.insert(job.rfind("\"model\""), zero_second(formula));
    StructuredRun run(job, d.file, d.data);
    EXPECT_GT(run.status, 0) << formula;
    EXPECT_NE(messages_of(run).find(refusal), std::string::npos) << formula << ": " << messages_of(run);
  }
}


// ---------------------------------------------------------------------------
// The power forms over the level positions 1 ... n: the exponential
// theta^|i - j| and the gaussian theta^((i - j)^2), as correlations.
// theta^D(i, j) over the points of a distance matrix D, as a correlation.
GFactor distance_power_factor(const Mat& D, std::size_t theta) {
  const i8 n = D.r;
  const auto form = [=](wp t, bool derivative) {
    Mat r(n, n);
    for (i8 i = 1; i <= n; ++i)
      for (i8 j = 1; j <= n; ++j) {
        const wp d = D(i, j);
        r(i, j) = derivative ? (i == j ? 0.0 : d * std::pow(t, d - 1.0)) : std::pow(t, d);
      }
    return r;
  };
  return {n, [=](const std::vector<wp>& g) { return form(g[theta], false); },
          [=](const std::vector<wp>& g, std::size_t k) { return k == theta ? form(g[theta], true) : Mat(n, n); }};
}

GFactor power_factor(i8 n, std::size_t theta, wp exponent) {
  Mat D(n, n);
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= n; ++j) D(i, j) = std::pow(static_cast<wp>(std::abs(i - j)), exponent);
  return distance_power_factor(D, theta);
}

// gamma[var] times a correlation.
GFactor scaled_factor(const GFactor& f, std::size_t theta, std::size_t var) {
  const auto scale = [](Mat m, wp by) {
    for (wp& x : m.v) x *= by;
    return m;
  };
  return {f.order, [=](const std::vector<wp>& g) { return scale(f.G(g), g[var]); },
          [=](const std::vector<wp>& g, std::size_t k) {
            if (k == var) return f.G(g);
            return k == theta ? scale(f.dG(g, k), g[var]) : Mat(f.order, f.order);
          }};
}

// gamma[var] times a power form over the level positions.
GFactor scaled_power_factor(i8 n, std::size_t theta, std::size_t var, wp exponent) {
  return scaled_factor(power_factor(n, theta, exponent), theta, var);
}

// Distance-based (metric) structures of random terms over the levels of a
// factor (positions 1 ... n), on the series of an AR1 process over time
// within subjects (the exponential form over the times): every pass hands
// its update the dense log-likelihood, scores and AI matrix of
// G = gamma R(theta) at its own parameters, and the fit ends at the dense
// REML optimum.  The fit stops once the log-likelihood changes by less than
// 0.002 times the iteration number after a full step, and the AI matrix is
// not the curvature in a correlation, so the fitted values are compared
// within 1e-2 of their standard errors and the log-likelihood within 1e-4
// of the optimum; the log-likelihood reported is the last pass's.
TEST(StructuredG, DistanceBasedForms) {
  const Series d({0.6}, {}, 2281);
  constexpr i8 S = Series::kSubjects, T = Series::kTimes;
  struct MetricCase {
    std::string random;
    std::vector<GFactor> factors;
    std::vector<std::string> labels;
    std::vector<wp> start;
  };
  const std::vector<MetricCase> cases = {
      {"subject:expv(t)", {identity_factor(S), scaled_power_factor(T, 0, 1, 1.0)},
       {"subject:expv(t)!t!EXP_R", "subject:expv(t)!t!EXP_V"}, {0.5, 3.0}},
      {"subject:gauv(t)", {identity_factor(S), scaled_power_factor(T, 0, 1, 2.0)},
       {"subject:gauv(t)!t!GAU_V", "subject:gauv(t)!t!GAU_V@2"}, {0.5, 3.0}},
      // A term of a correlation alone gets the subjects' variance added; with
      // more subjects than times its equations are entered block by block,
      // the inverse scaled by the reciprocal of that variance (the variance
      // itself gave the subjects' effects a near-free G, LogL -9.9 against
      // the dense -329.3 at the start values).
      {"subject:exp(t)", {variance_factor(S, 1), power_factor(T, 0, 1.0)},
       {"subject:exp(t)!t!EXP_R", "subject:exp(t)!subject"}, {0.5, 3.0}},
  };
  for (const MetricCase& c : cases) {
    SCOPED_TRACE(c.random);
    const GModel m{d.y, d.X(), {{d.Z(), c.factors}}, c.labels.size(), {true, false}};
    FirstPass first;
    std::vector<FirstPass> every;
    StructuredRun run(d.job(c.random), d.file, d.data, &first, &every);
    ASSERT_LE(run.status, 0) << messages_of(run);
    ASSERT_GE(every.size(), 2u);
    for (const FirstPass& p : every) {
      SCOPED_TRACE("pass " + std::to_string(p.iteration));
      expect_first_pass(run, p, m, c.labels, "Residual");
    }
    const GFit ref = g_model_reml(m, c.start);
    ASSERT_TRUE(ref.converged);
    std::vector<wp> fitted;
    for (const std::string& l : c.labels) fitted.push_back(run.gamma(l));
    const GAt at = g_model_at(m, fitted);
    ASSERT_TRUE(at.ok);
    EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), every.back().logl, 1e-10 * std::abs(ref.loglik)) << "LogL";
    EXPECT_NEAR(at.loglik, ref.loglik, 1e-4) << "LogL against the dense optimum";
    const Dense cov = inverse(g_model_at(m, ref.gamma).ai);
    for (std::size_t k = 0; k < c.labels.size(); ++k) {
      const wp se = std::sqrt(cov(static_cast<i8>(k) + 1, static_cast<i8>(k) + 1));
      EXPECT_LE(std::abs(fitted[k] - ref.gamma[k]), 1e-2 * se)
          << c.labels[k] << " is " << fitted[k] << " where the dense optimum is " << ref.gamma[k] << ", SE " << se;
    }
    EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
        << run.json("SCALAR_FINAL_MESSAGE");
  }
}

// Distance-based forms over two coordinates of the subjects' times, given as
// the covariates px and py (each time one distinct point): the positions are
// those of the levels of the fac(px, py) factor the term forms.  The
// exponential form takes the city-block distance |dx| + |dy|, the euclidean
// form sqrt(dx^2 + dy^2); the dense G is gamma theta^D over the times with D
// computed here from the coordinates, checked pass by pass and at the fit as
// in DistanceBasedForms.
TEST(StructuredG, DistanceBasedFormsOnFactorCoordinates) {
  const Series d({0.6}, {}, 2281);
  constexpr i8 S = Series::kSubjects, T = Series::kTimes;
  const auto px = [](i8 t) { return 1.5 * static_cast<wp>(t); };
  const auto py = [](i8 t) { return static_cast<wp>(t % 3); };
  std::istringstream in(d.data);
  std::string data, line;
  std::getline(in, line);
  data = line + " px py\n";
  for (std::size_t i = 0; std::getline(in, line); ++i)
    data += line + ' ' + std::to_string(px(d.t[i])) + ' ' + std::to_string(py(d.t[i])) + "\n";
  Mat city(T, T), euclid(T, T);
  for (i8 i = 1; i <= T; ++i)
    for (i8 j = 1; j <= T; ++j) {
      const wp dx = px(i) - px(j), dy = py(i) - py(j);
      city(i, j) = std::abs(dx) + std::abs(dy);
      euclid(i, j) = std::sqrt(dx * dx + dy * dy);
    }
  // The model the job forms holds the subjects as fixed effects beside the
  // random term (the solutions list them), so X is their indicator.
  const Mat X = indicator(d.subject, S);
  struct CoordinateCase {
    std::string function, form;  // the variance function and its form's keyword
    Mat D;
  };
  for (const CoordinateCase& c : {CoordinateCase{"iexpv", "EXP", city}, CoordinateCase{"ieucv", "EUC", euclid}}) {
    SCOPED_TRACE(c.function);
    const std::string job = R"J({"data_file": {"name": "series_xy.txt", "skip": 1},
        "dataset": {"variables": [
          {"name": "subject", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 15},
          {"name": "t", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 8},
          {"name": "y"}, {"name": "px"}, {"name": "py"}]},
        "options": {"extra": 8, "ddf": -1},
        "model": {"response": "y", "fixed": "mu", "random": "subject:)J" +
                            c.function + R"J((px,py)"}})J";
    FirstPass first;
    std::vector<FirstPass> every;
    StructuredRun run(job, "series_xy.txt", data, &first, &every);
    ASSERT_LE(run.status, 0) << messages_of(run);
    const std::string term = "subject:" + c.function + "(fac(px,py))!fac(px,py)!" + c.form;
    const std::vector<std::string> labels{term + "_R", term + "_V"};
    const GModel m{d.y, X, {{d.Z(), {identity_factor(S), scaled_factor(distance_power_factor(c.D, 0), 0, 1)}}}, 2,
                   {true, false}};
    ASSERT_GE(every.size(), 2u);
    for (const FirstPass& p : every) {
      SCOPED_TRACE("pass " + std::to_string(p.iteration));
      expect_first_pass(run, p, m, labels, "Residual");
    }
    const GFit ref = g_model_reml(m, {0.5, 3.0});
    ASSERT_TRUE(ref.converged);
    std::vector<wp> fitted;
    for (const std::string& l : labels) fitted.push_back(run.gamma(l));
    const GAt at = g_model_at(m, fitted);
    ASSERT_TRUE(at.ok);
    EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), every.back().logl, 1e-10 * std::abs(ref.loglik)) << "LogL";
    EXPECT_NEAR(at.loglik, ref.loglik, 1e-4) << "LogL against the dense optimum";
    const Dense cov = inverse(g_model_at(m, ref.gamma).ai);
    for (std::size_t k = 0; k < labels.size(); ++k) {
      const wp se = std::sqrt(cov(static_cast<i8>(k) + 1, static_cast<i8>(k) + 1));
      EXPECT_LE(std::abs(fitted[k] - ref.gamma[k]), 1e-2 * se)
          << labels[k] << " is " << fitted[k] << " where the dense optimum is " << ref.gamma[k] << ", SE " << se;
    }
    EXPECT_NE(run.json("SCALAR_FINAL_MESSAGE").find("LogL Converged"), std::string::npos)
        << run.json("SCALAR_FINAL_MESSAGE");
  }
}

}  // namespace
}  // namespace miv::testref
