// Model terms that wrap or restrict a factor, fitted end to end through the
// exported calls: the variance components, log-likelihood and BLUPs against
// a dense REML fit written here from the model's own X, Z and G, the labels
// of the solutions, and the main effects the model set-up may add.  Terms
// whose update step the fit cannot take yet are checked at their first pass:
// its log-likelihood, scores and average-information matrix against the
// dense ones at the start values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../support/dense_reml.hpp"
#include "../support/example_data.hpp"
#include "../support/example_run.hpp"
#include "../support/first_pass.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

// The texts of the messages the fit hands the monitor before it clears them.
std::vector<std::string> monitor_messages;
void monitor(std::int32_t* code, const char* text, std::int32_t) {
  *code = 0;
  const std::string t(text);
  if (t.find("\"einfo\"") == std::string::npos) return;
  const std::string key = "\"message\": \"";
  for (std::size_t p = t.find(key); p != std::string::npos; p = t.find(key, p + 1)) {
    const std::size_t from = p + key.size();
    monitor_messages.push_back(t.substr(from, t.find('"', from) - from));
  }
}

bool announced(const std::string& start) {
  return std::any_of(monitor_messages.begin(), monitor_messages.end(),
                     [&](const std::string& m) { return m.rfind(start, 0) == 0; });
}

// A job given as text, with its files written beside it; optionally with the
// first pass's update recorded.
class TermRun : public ExampleRun {
 public:
  TermRun(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files,
          bool record_first_pass = false)
      : ExampleRun("model_term_fit_") {
    monitor_messages.clear();
    open_job(job, files, monitor);
    if (record_first_pass) watch_ = std::make_unique<FirstPassWatch>(h_, first);
    cmiv_process(&status, &h_, "", 0);
  }
  ~TermRun() override { close(); }

  FirstPass first;

 private:
  std::unique_ptr<FirstPassWatch> watch_;
};

// ---------------------------------------------------------------------------
// An unbalanced split plot: three varieties on the whole plots of eight
// blocks, three nitrogen rates on the subplots, eleven subplots missing.
// The block effects within each variety have their own spread.
struct SplitPlot {
  std::vector<i8> block, variety, nitro;
  std::vector<wp> y;
  std::string text = "Block Variety nitro yield\n";
  static constexpr i8 blocks = 8, varieties = 3, rates = 3;

  SplitPlot() {
    const char* names[] = {"Golden", "Marvel", "Victory"};
    const wp spread[] = {5.0, 9.0, 14.0};
    for (i8 b = 1; b <= blocks; ++b)
      for (i8 v = 1; v <= varieties; ++v) {
        const wp u = spread[v - 1] * (1.1 * std::sin(2.3 * b + 5.1 * v) + 0.7 * std::cos(3.7 * b * v + 0.4));
        for (i8 n = 1; n <= rates; ++n) {
          if ((b * 5 + v * 3 + n * 7) % 7 == 0 && b > 1) continue;
          const wp e = 2.0 * (std::sin(1.3 * b + 2.9 * v + 4.7 * n) + 0.6 * std::cos(7.1 * b * n + v));
          const wp value = std::round((50.0 + 3.0 * v + 2.5 * n + u + e) * 1e4) / 1e4;
          block.push_back(b);
          variety.push_back(v);
          nitro.push_back(n);
          y.push_back(value);
          text += "B" + std::to_string(b) + " " + names[v - 1] + " " + std::to_string(n) + " " +
                  std::to_string(value) + "\n";
        }
      }
  }
  i8 n() const { return static_cast<i8>(y.size()); }

  // The job over this data with the given fixed and random formulae (and
  // the options' members after "extra").
  static std::string job(const std::string& fixed, const std::string& random, const std::string& options = "") {
    return R"({"data_file": {"name": "split.txt", "skip": 1},
  "dataset": {"variables": [
    {"name": "Block", "field_type": "vt_string_factor"},
    {"name": "Variety", "field_type": "vt_string_factor"},
    {"name": "nitro", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 3},
    {"name": "yield"}]},
  "options": {"extra": 2)" +
           options + R"(},
  "model": {"response": "yield", "fixed": ")" +
           fixed + R"(", "random": ")" + random + R"("}})";
  }

  // mu, Variety and nitro in treatment coding.
  Mat X() const {
    return join(join(ones(n()), indicator(variety, varieties, true)), indicator(nitro, rates, true));
  }
  // The incidence of the blocks of variety v (0: of every variety).
  Mat blocks_of(i8 v) const {
    Mat z(n(), blocks);
    for (i8 i = 1; i <= n(); ++i)
      if (v == 0 || variety[static_cast<std::size_t>(i - 1)] == v) z(i, block[static_cast<std::size_t>(i - 1)]) = 1.0;
    return z;
  }
};

// The dense counterpart of the first pass: V* = I + sum_k gamma_k D_k and
// V = sigma^2 V*, with sigma^2 = y'P*y / df (P* the REML projection of V*);
// the log-likelihood at (gamma, sigma^2), the scores of the gammas and the
// average information of (gamma, sigma^2), the scale parameter's row last
// in D order.
struct DensePass {
  wp sigma2 = 0.0, logl = 0.0;
  std::vector<wp> scores;
  Dense ai;

  DensePass(const RemlModel& m, const std::vector<Dense>& D, const std::vector<wp>& gamma) {
    using namespace dense_reml_detail;
    const i8 n = static_cast<i8>(m.y.size());
    std::vector<Dense> vk = D;
    vk.push_back(Dense(n));
    for (i8 i = 1; i <= n; ++i) vk.back()(i, i) = 1.0;
    std::vector<wp> theta = gamma;
    theta.push_back(1.0);
    const AtTheta at = evaluate(m, vk, theta);
    EXPECT_TRUE(at.ok);
    const wp df = static_cast<wp>(n - m.X.c);
    const wp ypy = dot(m.y, at.py);
    sigma2 = ypy / df;
    // at.loglik = -0.5 (ln|V*| + ln|X'V*^-1 X| + y'P*y).
    logl = -0.5 * (df * std::log(sigma2) + (-2.0 * at.loglik - ypy) + df);
    const std::size_t q = D.size();
    ai = Dense(static_cast<i8>(q + 1));
    std::vector<std::vector<wp>> dpy(q);
    for (std::size_t k = 0; k < q; ++k) dpy[k] = times(D[k], at.py);
    for (std::size_t k = 0; k < q; ++k) {
      scores.push_back(-0.5 * trace_product(at.p, D[k]) + 0.5 * dot(at.py, dpy[k]) / sigma2);
      const std::vector<wp> pdk = times(at.p, dpy[k]);
      for (std::size_t l = 0; l < q; ++l)
        ai(static_cast<i8>(k) + 1, static_cast<i8>(l) + 1) = 0.5 * dot(dpy[l], pdk) / sigma2;
      const wp ks = 0.5 * dot(at.py, dpy[k]) / (sigma2 * sigma2);
      ai(static_cast<i8>(k) + 1, static_cast<i8>(q) + 1) = ks;
      ai(static_cast<i8>(q) + 1, static_cast<i8>(k) + 1) = ks;
    }
    ai(static_cast<i8>(q) + 1, static_cast<i8>(q) + 1) = 0.5 * ypy / (sigma2 * sigma2 * sigma2);
    scores.push_back(0.0);
  }
};

// Z A Z' for the columns of z.
Dense sandwich(const Mat& z, const Dense& a) {
  Dense o(z.r);
  for (i8 p = 1; p <= z.c; ++p)
    for (i8 q = 1; q <= z.c; ++q) {
      if (a(p, q) == 0.0) continue;
      for (i8 j = 1; j <= z.r; ++j) {
        if (z(j, q) == 0.0) continue;
        for (i8 i = 1; i <= z.r; ++i) o(i, j) += z(i, p) * a(p, q) * z(j, q);
      }
    }
  return o;
}

// The first pass of the fit against its dense counterpart: `D` holds the
// derivative of V* for each structure parameter in the order of the
// parameter vector.  The log-likelihood, sigma^2 and the AI matrix follow
// from the design and the structure's matrices alone; the scores are
// compared when `scores` is set.
void expect_first_pass(const FirstPass& f, const RemlModel& m, const std::vector<Dense>& D, bool scores) {
  ASSERT_TRUE(f.seen);
  ASSERT_EQ(f.params.size(), D.size() + 1);
  // The structure parameters in the order of the parameter vector, and the
  // dense position of each parameter of the pass (the scale last).
  std::vector<i8> structure;
  for (const i8 g : f.params)
    if (g != f.scale) structure.push_back(g);
  std::sort(structure.begin(), structure.end());
  std::vector<wp> gamma;
  for (const i8 g : structure) gamma.push_back(f.gammas[static_cast<std::size_t>(g - 1)]);
  const DensePass ref(m, D, gamma);
  const auto dense_index = [&](i8 g) {
    return g == f.scale ? static_cast<i8>(D.size()) + 1
                        : static_cast<i8>(std::find(structure.begin(), structure.end(), g) - structure.begin()) + 1;
  };
  EXPECT_NEAR(f.sigma2, ref.sigma2, 1e-9 * ref.sigma2);
  EXPECT_NEAR(f.logl, ref.logl, 1e-9 * std::abs(ref.logl));
  const i8 n = static_cast<i8>(f.params.size());
  wp scale = 0.0;
  for (const wp s : ref.scores) scale = std::max(scale, std::abs(s));
  for (i8 i = 1; i <= n; ++i) {
    const i8 di = dense_index(f.params[static_cast<std::size_t>(i - 1)]);
    if (scores) {
      EXPECT_NEAR(f.scores[static_cast<std::size_t>(i - 1)], ref.scores[static_cast<std::size_t>(di - 1)],
                  1e-8 * scale)
          << "score of parameter " << f.params[static_cast<std::size_t>(i - 1)];
    }
    for (i8 j = 1; j <= i; ++j) {
      const i8 dj = dense_index(f.params[static_cast<std::size_t>(j - 1)]);
      const wp want = ref.ai(di, dj);
      EXPECT_NEAR(f.ai[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)], want, 1e-8 * std::abs(ref.ai(di, di)))
          << "AI " << i << ", " << j;
    }
  }
}

// The variance components of the fit against the reference, row by label
// (the residual last, under its own label).
void expect_components(TermRun& run, const std::vector<std::string>& rows, const RemlFit& ref, wp tol) {
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(labels.size(), rows.size()) << run.json("TABLE_VARCOMP");
  for (std::size_t k = 0; k < rows.size(); ++k)
    expect_rel(sigma[row_of(labels, rows[k])], ref.theta[k], tol, rows[k]);
  EXPECT_NEAR(run.real_scalar("SCALAR_LOGLIK"), ref.loglik, 1e-8 * std::abs(ref.loglik));
}

// The row labels of TABLE_VARCOMP of a fit that ran to its end without an
// added main effect; empty, with the failure recorded, when the table does
// not have `rows` rows.
std::vector<std::string> fitted_labels(TermRun& run, std::size_t rows) {
  EXPECT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_FALSE(announced("main effect"));
  std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  EXPECT_EQ(labels.size(), rows) << run.json("TABLE_VARCOMP");
  if (labels.size() != rows) labels.clear();
  return labels;
}

// The solution of each level of a term, in TABLE_SLN order under the given
// labels.
std::vector<wp> solutions(TermRun& run, const std::vector<std::string>& names) {
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> v = run.reals("TABLE_SLN:EFFECT");
  std::vector<wp> out;
  for (const std::string& l : names) out.push_back(v[row_of(labels, l)]);
  return out;
}

const std::vector<std::string> VARIETIES = {"Golden", "Marvel", "Victory"};

std::vector<std::string> block_labels(const std::string& term, const std::string& prefix) {
  std::vector<std::string> out;
  for (i8 b = 1; b <= SplitPlot::blocks; ++b) out.push_back(term + "_" + prefix + "B" + std::to_string(b));
  return out;
}

// ---------------------------------------------------------------------------

// idv(batch) and id(batch) are the one-way model of the batches, from their
// first pass on, their BLUPs named by the batch labels; no fixed batch term
// is added beside them.
TEST(ModelTermFits, IdentityStructuresOfAFactorAreItsOneWayModel) {
  const ExampleData d = example("dyestuff/dyestuff.txt");
  std::vector<std::string> batches;
  const std::vector<i8> codes = d.codes("batch", &batches);
  const RemlModel m{d.reals("yield"), ones(30), {1}, {indicator(codes, 6)}};
  const RemlFit ref = dense_reml(m, {1000.0, 1000.0});
  ASSERT_TRUE(ref.converged);
  for (const std::string term : {"idv(batch)", "id(batch)"}) {
    SCOPED_TRACE(term);
    const std::string job = R"({"data_file": {"name": "examples/dyestuff/dyestuff.txt", "skip": 1},
      "dataset": {"variables": [{"name": "batch", "field_type": "vt_string_factor"}, {"name": "yield"}]},
      "options": {"extra": 2},
      "model": {"response": "yield", "fixed": "mu", "random": ")" +
                            term + R"("}})";
    TermRun run(job, {}, true);
    expect_first_pass(run.first, {m.y, m.X, m.term_sizes, {}}, {dense_reml_detail::outer(m.Z[0])}, true);
    const std::vector<std::string> labels = fitted_labels(run, 2);
    ASSERT_FALSE(labels.empty());
    expect_components(run, {term, labels[1 - row_of(labels, term)]}, ref, 1e-6);
    std::vector<std::string> names;
    for (const std::string& b : batches) names.push_back(term + "_" + b);
    const std::vector<wp> u = solutions(run, names);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(u[k], ref.blup[0][k], 1e-6 * std::abs(ref.beta[0])) << names[k];
  }
}

// at(Variety):Block is one term per level of Variety (three, which the data
// give: the job declares none), each with its own block variance: the fit
// of the block-diagonal G, with the block levels of each named after its
// variety.  The terms span Block, so no fixed Block term is added.
TEST(ModelTermFits, AtEveryLevelOfAFactorFitsItsOwnBlockVariances) {
  const SplitPlot s;
  const RemlModel m{s.y, s.X(), {1, 2, 2}, {s.blocks_of(1), s.blocks_of(2), s.blocks_of(3)}};
  const RemlFit ref = dense_reml(m, {10.0, 10.0, 10.0, 10.0});
  ASSERT_TRUE(ref.converged);
  TermRun run(SplitPlot::job("mu + Variety + nitro", "at(Variety):Block"), {{"split.txt", s.text}});
  const std::vector<std::string> labels = fitted_labels(run, 4);
  ASSERT_FALSE(labels.empty());
  expect_components(run, {"Variety_1:Block", "Variety_2:Block", "Variety_3:Block", labels[3]}, ref, 1e-6);
  for (i8 v = 1; v <= 3; ++v) {
    const std::string term = "at(Variety," + std::to_string(v) + "):Block";
    const std::vector<wp> u = solutions(run, block_labels(term, VARIETIES[static_cast<std::size_t>(v - 1)] + "."));
    for (std::size_t b = 0; b < u.size(); ++b)
      EXPECT_NEAR(u[b], ref.blup[static_cast<std::size_t>(v - 1)][b], 1e-5) << term << " block " << b + 1;
  }
}

// a + a:b random with b in no term of its own: a:b spans b, so b is not
// added as a fixed term, and the fit is that of the model as written.
TEST(ModelTermFits, ARandomInteractionWithoutItsMainEffectFitsAsWritten) {
  const SplitPlot s;
  std::vector<i8> cell;
  for (i8 i = 0; i < s.n(); ++i)
    cell.push_back((s.block[static_cast<std::size_t>(i)] - 1) * 3 + s.variety[static_cast<std::size_t>(i)]);
  const RemlModel m{s.y, join(ones(s.n()), indicator(s.nitro, 3, true)), {1, 2},
                    {indicator(s.block, 8), indicator(cell, 24)}};
  const RemlFit ref = dense_reml(m, {10.0, 10.0, 10.0});
  ASSERT_TRUE(ref.converged);
  TermRun run(SplitPlot::job("mu + nitro", "Block + Block:Variety"), {{"split.txt", s.text}});
  const std::vector<std::string> labels = fitted_labels(run, 3);
  ASSERT_FALSE(labels.empty());
  expect_components(run, {"Block", "Block:Variety", labels[2]}, ref, 1e-6);
}

// A main effect the model set-up does add is announced: lin(nitro):Variety
// does not span Variety, which comes in as a fixed term.
TEST(ModelTermFits, AnAddedMainEffectIsAnnounced) {
  const SplitPlot s;
  std::vector<wp> x;
  for (const i8 r : s.nitro) x.push_back(static_cast<wp>(r));
  Mat slopes = indicator(s.variety, 3);
  for (i8 i = 1; i <= s.n(); ++i)
    for (i8 v = 1; v <= 3; ++v) slopes(i, v) *= x[static_cast<std::size_t>(i - 1)];
  // mu + lin(nitro):Variety, then Variety added (its first level aliased with mu).
  const RemlModel m{s.y, join(join(ones(s.n()), slopes), indicator(s.variety, 3, true)), {1, 3, 2},
                    {s.blocks_of(0)}};
  const RemlFit ref = dense_reml(m, {10.0, 10.0});
  ASSERT_TRUE(ref.converged);
  // (Without denominator degrees of freedom: their Kenward-Roger step reads
  // past its work arrays when a fixed term follows a random one, as the
  // added term does.)
  TermRun run(SplitPlot::job("mu + lin(nitro):Variety", "Block", R"(, "ddf": -1)"), {{"split.txt", s.text}});
  ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
  EXPECT_TRUE(announced("main effect Variety added to the model as a fixed term (lin(nitro):Variety uses it)"));
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  ASSERT_EQ(labels.size(), 2u) << run.json("TABLE_VARCOMP");
  expect_components(run, {"Block", labels[1 - row_of(labels, "Block")]}, ref, 1e-6);
}

// diag(Variety):Block and its variants code the blocks of each variety
// through the Variety factor that diag() wraps: the first pass of each fit
// (its log-likelihood, sigma^2, scores and AI matrix) is that of the dense model
// with one block variance per variety, and the BLUPs are named after the
// varieties.
TEST(ModelTermFits, DiagonalStructureOfAFactorInAnInteraction) {
  const SplitPlot s;
  const RemlModel m{s.y, s.X(), {1, 2, 2}, {}};
  std::vector<Dense> D;
  for (i8 v = 1; v <= 3; ++v) D.push_back(dense_reml_detail::outer(s.blocks_of(v)));
  // Block:diag(Variety) takes the block levels slowest.  (The fits go on to
  // the end; they ask for no denominator degrees of freedom, whose
  // Kenward-Roger step reads past its work arrays on these fits.)
  const std::string no_ddf = R"(, "ddf": -1)";
  for (const std::string term : {"diag(Variety):Block", "diag(Variety):id(Block)", "Block:diag(Variety)"}) {
    SCOPED_TRACE(term);
    TermRun run(SplitPlot::job("mu + Variety + nitro", term, no_ddf), {{"split.txt", s.text}}, true);
    EXPECT_FALSE(announced("main effect"));
    expect_first_pass(run.first, m, D, true);
  }
  TermRun run(SplitPlot::job("mu + Variety + nitro", "diag(Variety):Block", no_ddf), {{"split.txt", s.text}});
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  for (const std::string& v : VARIETIES)
    for (const std::string& l : block_labels("diag(Variety):Block", v + "."))
      EXPECT_NE(std::find(labels.begin(), labels.end(), l), labels.end()) << l;
}

// us(Variety):Block fills its design columns as diag() does: its first pass
// (log-likelihood, sigma^2, the scores and the AI matrix of the six
// parameters of G and the scale) is that of the dense model.  The fit cannot go on: it stops
// with its message and a failing status.
TEST(ModelTermFits, UnstructuredStructureOfAFactorAtItsFirstPass) {
  const SplitPlot s;
  const RemlModel m{s.y, s.X(), {1, 2, 2}, {}};
  Mat Z(s.n(), 24);
  for (i8 v = 1; v <= 3; ++v) {
    const Mat z = s.blocks_of(v);
    for (i8 i = 1; i <= s.n(); ++i)
      for (i8 b = 1; b <= 8; ++b) Z(i, (v - 1) * 8 + b) = z(i, b);
  }
  // Element (r, c) of G, r >= c, packed by rows: Z (E_rc + E_cr) Z'.
  std::vector<Dense> D;
  for (i8 r = 1; r <= 3; ++r)
    for (i8 c = 1; c <= r; ++c) {
      Dense e(24);
      for (i8 b = 1; b <= 8; ++b) {
        e((r - 1) * 8 + b, (c - 1) * 8 + b) = 1.0;
        e((c - 1) * 8 + b, (r - 1) * 8 + b) = 1.0;
      }
      D.push_back(sandwich(Z, e));
    }
  TermRun run(SplitPlot::job("mu + Variety + nitro", "us(Variety):Block"), {{"split.txt", s.text}}, true);
  EXPECT_FALSE(announced("main effect"));
  expect_first_pass(run.first, m, D, true);
  EXPECT_GT(run.status, 0);
}

}  // namespace
}  // namespace miv::testref
