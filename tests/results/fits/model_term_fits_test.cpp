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
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../support/dense_kenward_roger.hpp"
#include "../../support/dense_em.hpp"
#include "../../support/dense_reml.hpp"
#include "../../support/example_data.hpp"
#include "../../support/example_run.hpp"
#include "../../support/first_pass.hpp"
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

// A job given as text, with its files written beside it; optionally with
// what every pass hands its update recorded (`first`, and each pass in
// `all`, the last one last).
class TermRun : public ExampleRun {
 public:
  TermRun(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files,
          bool record_passes = false)
      : ExampleRun("model_term_fit_") {
    monitor_messages.clear();
    open_job(job, files, monitor);
    if (record_passes) watch_ = std::make_unique<FirstPassWatch>(h_, first, &all);
    cmiv_process(&status, &h_, "", 0);
  }
  ~TermRun() override { close(); }

  FirstPass first;
  std::vector<FirstPass> all;
  const FirstPass& last() const { return all.back(); }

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

// The dense Wald tests at the last pass of a fit whose V is s2 H,
// H = I + the shares of the structure parameters: each part names a
// parameter g (its position in the parameter vector) with its share of H and
// dH/dgamma_g at the pass's parameters.  The uncertainty of the scale and of
// the counted parameters of the pass's AI matrix enters W; a parameter held
// at its bound has no derivative matrix in the fit and takes no part.
struct VariancePart {
  i8 g;
  Mat share, derivative;
  bool counted = true;
};
DenseKenwardRoger dense_wald(const FirstPass& pass, const std::vector<wp>& y, const Mat& X,
                             const std::vector<VariancePart>& parts) {
  const wp s2 = pass.sigma2;
  Mat H = identity(static_cast<i8>(y.size()));
  for (const VariancePart& p : parts)
    for (std::size_t e = 0; e < H.v.size(); ++e) H.v[e] += p.share.v[e];
  std::vector<Mat> dV;
  for (const i8 g : pass.params) {
    const auto part = std::find_if(parts.begin(), parts.end(), [g](const VariancePart& p) { return p.g == g; });
    if (g == pass.scale)
      dV.push_back(H);
    else if (part == parts.end())
      ADD_FAILURE() << "parameter " << g << " of the AI matrix has no part";
    else if (part->counted)
      dV.push_back(DenseKenwardRoger::scaled(part->derivative, s2));
  }
  return DenseKenwardRoger(y, X, DenseKenwardRoger::scaled(H, s2), dV);
}

// The denominator df of TABLE_WALD: the row of each term named is the
// Kenward-Roger test of the last l columns of x, in the model of x.
struct TestedTerm {
  std::string label;
  Mat x;
  i8 l;
};
void expect_dendf(TermRun& run, const std::vector<TestedTerm>& terms, const DenseKenwardRoger& at) {
  const std::vector<std::string> labels = run.texts("TABLE_WALD:LABEL");
  const std::vector<wp> got = run.reals("TABLE_WALD:DENDF");
  ASSERT_EQ(got.size(), labels.size()) << run.json("TABLE_WALD");
  for (const TestedTerm& t : terms)
    expect_rel(got[row_of(labels, t.label)], at.kenward_roger(t.x, t.l).second, 1e-8, "DenDF of " + t.label);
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
// does not span Variety, which comes in as a fixed term (absorbed with the
// sparse equations, as when the job names it under "sparse" after the random
// term).  The Wald test of the slopes is that of the full model, its
// denominator df the dense Kenward-Roger one at the last pass's components.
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
  std::string sparse = SplitPlot::job("mu + lin(nitro):Variety", "Block");
  sparse.insert(sparse.rfind("}}"), R"(, "sparse": "Variety")");
  for (const std::string& job : {SplitPlot::job("mu + lin(nitro):Variety", "Block"), sparse}) {
    SCOPED_TRACE(job.substr(job.find("\"model\"")));
    TermRun run(job, {{"split.txt", s.text}}, true);
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    if (job != sparse) {
      EXPECT_TRUE(announced("main effect Variety added to the model as a fixed term (lin(nitro):Variety uses it)"));
    }
    const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
    ASSERT_EQ(labels.size(), 2u) << run.json("TABLE_VARCOMP");
    expect_components(run, {"Block", labels[1 - row_of(labels, "Block")]}, ref, 1e-6);

    // V = s2 (I + gamma Z Z') at the last pass, gamma and s2 both estimated.
    ASSERT_FALSE(run.all.empty());
    ASSERT_EQ(run.last().params.size(), 2u);
    const i8 g = run.last().params[0] == run.last().scale ? run.last().params[1] : run.last().params[0];
    const Mat ZZ = mul(s.blocks_of(0), transpose(s.blocks_of(0)));
    const Mat full = join(join(ones(s.n()), indicator(s.variety, 3, true)), slopes);
    const wp gamma = run.last().gammas[static_cast<std::size_t>(g - 1)];
    const DenseKenwardRoger at = dense_wald(run.last(), s.y, full, {{g, DenseKenwardRoger::scaled(ZZ, gamma), ZZ}});
    expect_dendf(run, {{"lin(nitro):Variety", full, 3}}, at);
  }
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
  // Block:diag(Variety) takes the block levels slowest.
  for (const std::string term : {"diag(Variety):Block", "diag(Variety):id(Block)", "Block:diag(Variety)"}) {
    SCOPED_TRACE(term);
    TermRun run(SplitPlot::job("mu + Variety + nitro", term), {{"split.txt", s.text}}, true);
    EXPECT_FALSE(announced("main effect"));
    expect_first_pass(run.first, m, D, true);
  }
  TermRun run(SplitPlot::job("mu + Variety + nitro", "diag(Variety):Block"), {{"split.txt", s.text}}, true);
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  for (const std::string& v : VARIETIES)
    for (const std::string& l : block_labels("diag(Variety):Block", v + "."))
      EXPECT_NE(std::find(labels.begin(), labels.end(), l), labels.end()) << l;

  // The Wald tests of the fixed terms, each after the terms fitted before
  // it, on the dense Kenward-Roger denominator df at the last pass: the
  // block variance of variety v has the share gamma_v Z_v Z_v', and one held
  // at its bound takes no part.
  ASSERT_FALSE(run.all.empty());
  std::vector<i8> g;
  for (const i8 k : run.last().params)
    if (k != run.last().scale) g.push_back(k);
  std::sort(g.begin(), g.end());
  ASSERT_EQ(g.size(), 3u);
  const std::vector<std::string> bounds = run.texts("TABLE_VARCOMP:BOUND"), rows = run.texts("TABLE_VARCOMP:LABEL");
  std::vector<VariancePart> parts;
  for (i8 v = 1; v <= 3; ++v) {
    const Mat zz = mul(s.blocks_of(v), transpose(s.blocks_of(v)));
    const wp gamma = run.last().gammas[static_cast<std::size_t>(g[v - 1] - 1)];
    const std::string bound = bounds[row_of(rows, "diag(Variety):Block!Variety_" + std::to_string(v))];
    parts.push_back({g[v - 1], DenseKenwardRoger::scaled(zz, gamma), zz, bound.rfind('B', 0) != 0});
  }
  const Mat mu = ones(s.n()), mv = join(mu, indicator(s.variety, 3, true));
  const DenseKenwardRoger at = dense_wald(run.last(), s.y, s.X(), parts);
  expect_dendf(run, {{"mu", mu, 1}, {"Variety", mv, 2}, {"nitro", s.X(), 2}}, at);
}

// Repeated measures: 5 animals seen at 12 times, a seasonal mean (sine and
// cosine of the time) and a random effect of the time, correlated from one
// time to the next, shared by the animals.
struct Seasons {
  static constexpr i8 animals = 5, times = 12;
  std::vector<i8> time;
  std::vector<wp> y, sine, cosine;
  std::string text = "Animal Time sinT cosT y\n";

  Seasons() {
    std::mt19937 gen(1234);
    std::normal_distribution<wp> z(0.0, 1.0);
    std::vector<wp> tau(static_cast<std::size_t>(times));
    wp t0 = 0.0;
    for (wp& t : tau) t = t0 = 0.6 * t0 + 1.2 * z(gen);
    char line[128];
    for (i8 a = 1; a <= animals; ++a)
      for (i8 t = 1; t <= times; ++t) {
        const wp angle = 2.0 * M_PI * static_cast<wp>(t) / static_cast<wp>(times);
        const wp si = std::round(std::sin(angle) * 1e6) / 1e6, co = std::round(std::cos(angle) * 1e6) / 1e6;
        const wp v = std::round((10.0 + 2.0 * si + co + tau[static_cast<std::size_t>(t - 1)] + z(gen)) * 1e6) / 1e6;
        std::snprintf(line, sizeof line, "%lld %lld %.6f %.6f %.6f\n", static_cast<long long>(a),
                      static_cast<long long>(t), si, co, v);
        text += line;
        time.push_back(t);
        sine.push_back(si);
        cosine.push_back(co);
        y.push_back(v);
      }
  }
  i8 n() const { return static_cast<i8>(y.size()); }
  Mat column_of(const std::vector<wp>& v) const {
    Mat m(n(), 1);
    m.v = v;
    return m;
  }
};

// Autoregressive random terms of the times: ar1v(Time), V = s2 (I + gamma
// Z A(rho) Z') with Z the times' incidence, and ar1v(Time):ar1(Animal) with
// the animals' correlation held at 0.4, V = s2 (I + gamma A(rho) (x)
// A(0.4)) over the cells (time slowest), one record each.  The Wald tests of
// the seasonal terms, each after those fitted before it, have the dense
// Kenward-Roger denominator df at the last pass, with the uncertainty of
// rho, gamma and s2; the derivative matrices of a parameter of a structure
// hold the derivative of the structure itself.
TEST(ModelTermFits, AutoregressiveTermsOfTheTimes) {
  const Seasons s;
  const Mat mu = ones(s.n()), ms = join(mu, s.column_of(s.sine)), X = join(ms, s.column_of(s.cosine));
  // The records run animal by animal; the cells of the product term time by time.
  std::vector<i8> cell;
  for (i8 i = 1; i <= s.n(); ++i) cell.push_back((s.time[static_cast<std::size_t>(i - 1)] - 1) * Seasons::animals + (i - 1) / Seasons::times + 1);
  const Mat by_time = indicator(s.time, Seasons::times), by_cell = indicator(cell, s.n());
  struct Case {
    std::string term, options;
    const Mat& Z;
    Mat other;  // the animals' correlation (order 1: none)
  };
  const wp animals_rho = 0.4;
  const Case cases[] = {
      {"ar1v(Time)", "", by_time, identity(1)},
      {"ar1v(Time):ar1(Animal)",
       R"(, "initial_values": [{"term": "ar1v(Time):ar1(Animal)!Animal!AR_R", "value": 0.4, "constraint": "F"}])",
       by_cell, ar1(Seasons::animals, animals_rho)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const std::string job = R"J({"data_file": {"name": "seasons.txt", "skip": 1},
  "dataset": {"variables": [
    {"name": "Animal", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 5},
    {"name": "Time", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 12},
    {"name": "sinT"}, {"name": "cosT"}, {"name": "y"}]},
  "options": {"extra": 2},
  "model": {"response": "y", "fixed": "sinT + cosT", "random": ")J" + c.term + "\"}" + c.options + "}";
    TermRun run(job, {{"seasons.txt", s.text}}, true);
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    const std::vector<std::string> rows = run.texts("TABLE_VARCOMP:LABEL");
    ASSERT_GE(rows.size(), 3u) << run.json("TABLE_VARCOMP");
    EXPECT_EQ(rows[1], c.term + "!Time!AR_R");
    EXPECT_EQ(rows[2], c.term + "!Time!AR_V");
    // The last pass's parameters of the AI matrix: rho, the ratio, and the
    // animals' correlation, which is held and takes no part.
    ASSERT_FALSE(run.all.empty());
    std::vector<i8> g;
    for (const i8 k : run.last().params)
      if (k != run.last().scale) g.push_back(k);
    std::sort(g.begin(), g.end());
    ASSERT_EQ(g.size(), c.other.r > 1 ? 3u : 2u);
    if (c.other.r > 1) {
      EXPECT_EQ(run.last().gammas[static_cast<std::size_t>(g[2] - 1)], animals_rho);
    }
    const wp rho = run.last().gammas[static_cast<std::size_t>(g[0] - 1)],
             gamma = run.last().gammas[static_cast<std::size_t>(g[1] - 1)];
    ASSERT_GT(rho, 0.1);
    ASSERT_GT(gamma, 0.1);
    const auto share = [&](wp f, bool derivative) {
      const Mat G = kron(ar1(Seasons::times, rho, derivative), c.other);
      return DenseKenwardRoger::scaled(mul(mul(c.Z, G), transpose(c.Z)), f);
    };
    const DenseKenwardRoger at = dense_wald(
        run.last(), s.y, X,
        {{g[0], share(gamma, false), share(gamma, true)},
         {g[1], Mat(s.n(), s.n()), share(1.0, false)},
         {c.other.r > 1 ? g[2] : 0, Mat(s.n(), s.n()), Mat(s.n(), s.n()), false}});
    expect_dendf(run, {{"mu", mu, 1}, {"sinT", ms, 1}, {"cosT", X, 1}}, at);
  }
}

// us(Variety):Block fills its design columns as diag() does: its first pass
// (log-likelihood, sigma^2, the scores and the AI matrix of the six
// parameters of G and the scale) is that of the dense model.  Its first AI
// steps would leave the positive definite cone, so the EM safeguards act
// (and say so); the fit still reaches the dense REML optimum of
// V = sum_k G_k D_k + sigma^2 I.
// The design of us(Variety):Block, variety v's block b in column
// (v - 1) 8 + b.
Mat variety_blocks(const SplitPlot& s) {
  Mat Z(s.n(), 24);
  for (i8 v = 1; v <= 3; ++v) {
    const Mat z = s.blocks_of(v);
    for (i8 i = 1; i <= s.n(); ++i)
      for (i8 b = 1; b <= 8; ++b) Z(i, (v - 1) * 8 + b) = z(i, b);
  }
  return Z;
}

// Element (r, c) of G, r >= c, packed by rows: Z (E_rc + E_cr) Z'.
std::vector<Dense> variety_block_patterns(const Mat& Z) {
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
  return D;
}

// The dense REML optimum of the split plot with us(Variety):Block.
StructuredFit variety_block_optimum(const SplitPlot& s, const std::vector<Dense>& D) {
  return dense_reml_structured(us3_model(s.y, s.X(), D), {20.0, 5.0, 40.0, 5.0, 5.0, 80.0, 5.0});
}

// The fitted components of us(Variety):Block and the residual within
// max(1e-5 relative, 5e-4 SE) of the dense REML optimum, LogL to 1e-7.
void expect_variety_block_optimum(TermRun& run, const StructuredFit& want) {
  ASSERT_TRUE(want.converged);
  const std::vector<std::string> labels = run.texts("TABLE_VARCOMP:LABEL");
  const std::vector<wp> sigma = run.reals("TABLE_VARCOMP:SIGMA");
  const char* names[] = {"us(Variety):Block!Variety_1_1", "us(Variety):Block!Variety_2_1",
                         "us(Variety):Block!Variety_2_2", "us(Variety):Block!Variety_3_1",
                         "us(Variety):Block!Variety_3_2", "us(Variety):Block!Variety_3_3", "Residual"};
  // The average-information steps close in linearly on this flat ridge
  // (about a third of the distance left per iteration; the (3, 1) element
  // lies within half a standard error of 0): the fit stops within a few
  // 1e-4 standard errors of the optimum (the dense ones).
  const Dense inverse_ai = inverse(want.ai);
  for (std::size_t k = 0; k < 7; ++k) {
    const i8 kk = static_cast<i8>(k) + 1;
    const wp se = std::sqrt(inverse_ai(kk, kk));
    EXPECT_NEAR(sigma[row_of(labels, names[k])], want.theta[k], std::max(1e-5 * std::abs(want.theta[k]), 5e-4 * se))
        << names[k];
  }
  const std::vector<wp> logl = run.reals("TABLE_TRACE:LOGL");
  ASSERT_FALSE(logl.empty());
  EXPECT_NEAR(logl.back(), want.loglik, 1e-7 * std::abs(want.loglik));
}

TEST(ModelTermFits, UnstructuredStructureOfAFactorAtItsFirstPass) {
  const SplitPlot s;
  const RemlModel m{s.y, s.X(), {1, 2, 2}, {}};
  const std::vector<Dense> D = variety_block_patterns(variety_blocks(s));
  // Eight more iterations after the fit's own convergence test, so that it
  // comes as close to the optimum as the dense fit.
  std::string text = SplitPlot::job("mu + Variety + nitro", "us(Variety):Block");
  text.replace(text.find("\"extra\": 2"), 10, "\"extra\": 8");
  TermRun run(text, {{"split.txt", s.text}}, true);
  EXPECT_FALSE(announced("main effect"));
  expect_first_pass(run.first, m, D, true);
  ASSERT_LE(run.status, 0);
  EXPECT_NE(run.json("ERROR_INFORMATION").find("US structures were modified"), std::string::npos);
  expect_variety_block_optimum(run, variety_block_optimum(s, D));
}

// The same fit with the iterated EM (emflag 1) and parameter-expanded EM
// (pxem 2) modes: the first AI step leaves the positive definite cone, so
// the matrix of the second pass is the refined EM iterate from the basic EM
// estimate, formed here densely from the first pass's mixed-model equations
// in gamma form (C_j the level's block of their inverse, u_j its solutions
// over sigma); the fit then reaches the dense REML optimum.
TEST(ModelTermFits, UnstructuredStructureByRefinedEm) {
  const SplitPlot s;
  const Mat X = s.X(), Z = variety_blocks(s);
  const std::vector<Dense> D = variety_block_patterns(Z);
  const Mat W = join(X, Z);
  const i8 nx = X.c, q = 8;
  const StructuredFit optimum = variety_block_optimum(s, D);
  struct Case {
    const char* option;
    const char* note;
    i8 mode;
    bool expanded;
  };
  for (const Case& c : {Case{", \"emflag\": 1", "used Iterated EM update", 1, false},
                        Case{", \"pxem\": 2", "used Iterated PXEM update", 2, true}}) {
    std::string text = SplitPlot::job("mu + Variety + nitro", "us(Variety):Block", c.option);
    text.replace(text.find("\"extra\": 2"), 10, "\"extra\": 8");
    TermRun run(text, {{"split.txt", s.text}}, true);
    ASSERT_LE(run.status, 0) << run.json("ERROR_INFORMATION");
    const std::string info = run.json("ERROR_INFORMATION");
    EXPECT_NE(info.find("US structures were modified"), std::string::npos) << c.option;
    EXPECT_NE(info.find(c.note), std::string::npos) << c.option;
    ASSERT_GE(run.all.size(), 2u);

    // Parameters 6 ... 11 hold the US matrix (packed by rows).
    const FirstPass& p1 = run.all[0];
    Dense V(3);
    for (i8 r = 1; r <= 3; ++r)
      for (i8 k = 1; k <= r; ++k) V(r, k) = V(k, r) = p1.gammas[static_cast<std::size_t>(4 + r * (r - 1) / 2 + k)];
    const Dense Vi = inverse(V);
    Mat M = mul(transpose(W), W);
    for (i8 j = 1; j <= q; ++j)
      for (i8 a = 1; a <= 3; ++a)
        for (i8 b = 1; b <= 3; ++b) M(nx + (a - 1) * q + j, nx + (b - 1) * q + j) += Vi(a, b);
    const Mat Mi = inverse(M);
    Mat y(s.n(), 1);
    for (i8 i = 1; i <= s.n(); ++i) y(i, 1) = s.y[static_cast<std::size_t>(i - 1)];
    const Mat sol = mul(Mi, mul(transpose(W), y));
    std::vector<Dense> C;
    std::vector<std::vector<wp>> u;
    Dense basic(3);
    for (i8 j = 1; j <= q; ++j) {
      Dense cj(3);
      std::vector<wp> uj;
      for (i8 a = 1; a <= 3; ++a) {
        uj.push_back(sol(nx + (a - 1) * q + j, 1) / std::sqrt(p1.sigma2));
        for (i8 b = 1; b <= 3; ++b) cj(a, b) = Mi(nx + (a - 1) * q + j, nx + (b - 1) * q + j);
      }
      for (i8 a = 1; a <= 3; ++a)
        for (i8 b = 1; b <= 3; ++b) basic(a, b) += (cj(a, b) + uj[a - 1] * uj[b - 1]) / static_cast<wp>(q);
      C.push_back(cj);
      u.push_back(uj);
    }
    const DenseRefinement want = dense_refinement(V, C, u, basic, c.mode, c.expanded, false);
    ASSERT_EQ(want.code, 61);
    const FirstPass& p2 = run.all[1];
    for (i8 r = 1; r <= 3; ++r)
      for (i8 k = 1; k <= r; ++k)
        EXPECT_NEAR(p2.gammas[static_cast<std::size_t>(4 + r * (r - 1) / 2 + k)], want.sigma(r, k),
                    1e-8 * max_abs(want.sigma))
            << c.option << " (" << r << ", " << k << ")";
    // The refinement moved the matrix away from the basic estimate.
    EXPECT_GT(max_abs_diff(want.sigma, basic), 1e-3 * max_abs(basic)) << c.option;
    expect_variety_block_optimum(run, optimum);
  }
}

}  // namespace
}  // namespace miv::testref
