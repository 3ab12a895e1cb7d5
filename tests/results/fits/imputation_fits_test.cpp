// Imputation fits end to end through the exported calls: a job whose terms
// carry sub-model codes and whose options ask for `impute` runs its passes
// sub-model by sub-model.  Every pass is watched through the fit's seam and
// replayed with dense algebra written here from the model's own X, Z and the
// parameters of the pass: the response each sub-model is fitted to is the
// data less the other sub-model's fit of the pass before, so the pass's
// log-likelihood and sigma^2 follow from the dense REML of that working
// response, and its solutions feed the next pass.  The summary over the
// rounds (TABLE_VPARSUM) is checked against the same replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/dense_reml.hpp"
#include "../../support/example_run.hpp"
#include "api/handle_record.hpp"
#include "api/object_type.hpp"
#include "drivers/fit_driver.hpp"
#include "engine/imputation/imputation_sums.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "numeric/special_functions/random_numbers.hpp"
#include "mivern_api.h"

namespace miv::testref {
namespace {

void quiet(std::int32_t* code, const char*, std::int32_t) { *code = 0; }

// The randomised complete blocks of the examples, one response missing.
constexpr const char* RCB_DATA =
    "block variety yield\n"
    "1 Apex 5.37\n1 Brio 6.25\n1 Cara 4.99\n1 Dune 6.38\n"
    "2 Apex 5.77\n2 Brio NA\n2 Cara 5.46\n2 Dune 6.60\n"
    "3 Apex 5.03\n3 Brio 5.62\n3 Cara 4.26\n3 Dune 6.27\n"
    "4 Apex 4.70\n4 Brio 5.82\n4 Cara 4.27\n4 Dune 5.68\n";

// The job with a sub-model code (a JSON fragment such as `, "submodel": 1`,
// or nothing) for each of the three terms.
std::string rcb_job(const std::string& options, const std::string& mu_code, const std::string& block_code,
                    const std::string& variety_code) {
  return R"({"data_file": {"name": "rcb.txt", "skip": 1},
    "dataset": {"variables": [
      {"name": "block", "field_type": "vt_integer_factor_1_to_n", "number_of_levels": 4},
      {"name": "variety", "field_type": "vt_string_factor"},
      {"name": "yield"}]},
    "options": {)" + options + R"(},
    "model": {"response": "yield",
      "fixed": {"terms": [{"term_name": "mu")" + mu_code + R"(}]},
      "random": {"terms": [{"term_name": "block")" + block_code + R"(},
                           {"term_name": "variety")" + variety_code + R"(}]}}})";
}

// What each pass of a fit hands its parameter update, and the parameters
// the update leaves.
struct Pass {
  i8 iteration = 0;
  std::vector<wp> gammas, updated;  // by parameter number
  wp sigma2 = 0.0, logl = 0.0;
  // Every absorption of the pass (a pass that pulls its parameters back
  // starts again and absorbs again): the ratios of block and variety and
  // the variance of the draws it was given and, after it, the equation at
  // each position (from position 1).
  struct Absorption {
    wp gb = 0.0, gv = 0.0, variance = 0.0;
    std::vector<i8> order;
  };
  std::vector<Absorption> absorptions;
};

// A job run with every pass of its fit recorded through the fit's seam.
class ImputationRun : public ExampleRun {
 public:
  explicit ImputationRun(const std::string& job) : ExampleRun("imputation_fit_") {
    open_job(job, {{"rcb.txt", RCB_DATA}}, quiet);
    steps_.absorb = [this](ERROR_HANDLER& eh, W7KITR_PASS& p) {
      Pass::Absorption x{.gb = p.a.GAMMAS(2), .gv = p.a.GAMMAS(3), .variance = p.a.SIGMA2, .order = {}};
      W7KXXAIL(eh, p);
      for (i8 i = 1; i <= p.a.NEQ; ++i) x.order.push_back(p.a.equation_list(2, i));
      absorptions_.push_back(std::move(x));
    };
    steps_.update = [this](ERROR_HANDLER& eh, W7KITR_PASS& p) {
      Pass r;
      r.absorptions = std::move(absorptions_);
      absorptions_.clear();
      r.iteration = p.a.ITER;
      r.gammas.assign(p.a.GAMMAS.data(), p.a.GAMMAS.data() + p.a.NGAMMA);
      r.sigma2 = p.a.SIGMA2;
      r.logl = p.a.LOGL;
      W7KUPD(eh, p);
      r.updated.assign(p.a.GAMMAS.data(), p.a.GAMMAS.data() + p.a.NGAMMA);
      passes.push_back(std::move(r));
    };
    seam_.iteration_steps = &steps_;
    // The parameters each pass is given, and those before and after the
    // sums of each iteration.
    seam_.submodel_residuals = [this](ERROR_HANDLER& eh, AIWORK_STATE& st) {
      starts.emplace_back(st.fit.GAMMAS.data(), st.fit.GAMMAS.data() + st.fit.NGAMMA);
      SUBMODEL_RESIDUAL_STEP(eh, st);
    };
    seam_.accumulate = [this](ERROR_HANDLER& eh, AIWORK_STATE& st) {
      const AIWORK_FIT& f = st.fit;
      moves.push_back({.iteration = f.ITER, .gammas = {f.GAMMAS.data(), f.GAMMAS.data() + f.NGAMMA}});
      RECORD_IMPUTATION_PASS(eh, st);
      moves.back().updated.assign(f.GAMMAS.data(), f.GAMMAS.data() + f.NGAMMA);
    };
    const VALIDATED_HANDLE v = VALIDATE_HANDLE(h_);
    EXPECT_EQ(v.code, handle_for_miv_object);
    if (v.code == handle_for_miv_object) v.record->miv->core_data.fit_seam = &seam_;
    cmiv_process(&status, &h_, "", 0);
  }
  ~ImputationRun() override { close(); }
  static std::string file(const std::string& path) { return read(path); }

  std::vector<Pass> passes;
  std::vector<Pass> moves;  // per iteration: the parameters before and after its sums
  std::vector<std::vector<wp>> starts;  // per pass: the parameters it is given

 private:
  AIWORK_SEAM seam_;
  W7KITR_STEPS steps_;
  std::vector<Pass::Absorption> absorptions_;
};

// The model of the data written out: the 15 records with a response, the
// intercept, and the incidences of block and variety (levels in the order of
// the data, which is the order the engine numbers them).
struct RcbModel {
  std::vector<wp> y;
  Mat X, Zb, Zv;
  RcbModel() {
    const std::vector<wp> yield = {5.37, 6.25, 4.99, 6.38, 5.77, -1.0, 5.46, 6.60,
                                   5.03, 5.62, 4.26, 6.27, 4.70, 5.82, 4.27, 5.68};
    std::vector<i8> block, variety;
    for (i8 r = 0; r < 16; ++r) {
      if (yield[static_cast<std::size_t>(r)] < 0.0) continue;
      y.push_back(yield[static_cast<std::size_t>(r)]);
      block.push_back(r / 4 + 1);
      variety.push_back(r % 4 + 1);
    }
    X = ones(static_cast<i8>(y.size()));
    Zb = indicator(block, 4);
    Zv = indicator(variety, 4);
  }
  i8 n() const { return static_cast<i8>(y.size()); }
};

// The dense fit of a response at the variance ratios of block and variety
// (H = gb Zb Zb' + gv Zv Zv' + I, V = sigma2 H with sigma2 profiled): the
// REML log-likelihood, sigma2 and the solutions (GLS intercept, BLUPs).
struct DenseAt {
  bool ok = false;
  wp loglik = 0.0, sigma2 = 0.0, mu = 0.0;
  std::vector<wp> ub, uv;
};

DenseAt dense_at(const RcbModel& m, const std::vector<wp>& y, wp gb, wp gv) {
  using namespace dense_reml_detail;
  DenseAt d;
  const i8 n = m.n();
  Dense H(n);
  const Dense bb = outer(m.Zb), vv = outer(m.Zv);
  for (std::size_t e = 0; e < H.v.size(); ++e) H.v[e] = gb * bb.v[e] + gv * vv.v[e];
  for (i8 i = 1; i <= n; ++i) H(i, i) += 1.0;
  const AtTheta unit = evaluate_v(y, m.X, H);
  if (!unit.ok) return d;
  d.sigma2 = dot(y, unit.py) / static_cast<wp>(n - m.X.c);
  Dense V = H;
  for (wp& x : V.v) x *= d.sigma2;
  const AtTheta at = evaluate_v(y, m.X, V);
  if (!at.ok) return d;
  d.loglik = at.loglik;
  // GLS intercept, then u = g Z' H^-1 (y - X mu); H^-1 r = P_H y.
  const std::vector<wp> hy = times(unit.vinv, y), hx = times(unit.vinv, column(m.X, 1));
  d.mu = dot(column(m.X, 1), hy) / dot(column(m.X, 1), hx);
  const std::vector<wp>& py = unit.py;
  for (i8 k = 1; k <= 4; ++k) {
    d.ub.push_back(gb * dot(column(m.Zb, k), py));
    d.uv.push_back(gv * dot(column(m.Zv, k), py));
  }
  d.ok = true;
  return d;
}

// The diagonal of the inverse of the mixed-model equations at the ratios
// (on the scale of H, sigma2 = 1): intercept, block 1-4, variety 1-4.
std::vector<wp> inverse_diagonal(const RcbModel& m, wp gb, wp gv) {
  Mat W = join(join(m.X, m.Zb), m.Zv);
  Dense C(W.c);
  for (i8 j = 1; j <= W.c; ++j)
    for (i8 k = 1; k <= W.c; ++k)
      for (i8 i = 1; i <= W.r; ++i) C(j, k) += W(i, j) * W(i, k);
  for (i8 l = 0; l < 4; ++l) {
    C(2 + l, 2 + l) += 1.0 / gb;
    C(6 + l, 6 + l) += 1.0 / gv;
  }
  const Dense Ci = spd_inverse(C);
  std::vector<wp> d;
  for (i8 j = 1; j <= Ci.n; ++j) d.push_back(Ci(j, j));
  return d;
}

// The perturbations of a sub-model's equations, replayed: the coefficient
// matrix at the ratios (the scale of H: W'W plus 1/gamma on the random
// terms' diagonals; equation e of the model, 2 the intercept, 3-6 block,
// 7-10 variety, at index e - 2) eliminated in the pass's order from the last
// position, each position i keeping its pivot d_i and its row a_ij, j < i;
// then, in increasing position, the equations of the range take
// x_i = z / sqrt(d_i) - sum_j a_ij x_j / d_i, z the next deviate of the
// given variance from the stream, the other equations 0.  By equation.
std::vector<wp> perturbations(const RcbModel& m, wp gb, wp gv, const std::vector<i8>& order, i8 lo, i8 hi,
                              wp variance, RANDOM_NUMBER_STATE& stream) {
  const Mat W = join(join(m.X, m.Zb), m.Zv);
  const i8 n = W.c + 1;  // with the response
  const auto coefficient = [&](i8 e, i8 f) {
    wp c = 0.0;
    for (i8 i = 1; i <= W.r; ++i) c += W(i, e - 1) * W(i, f - 1);
    if (e == f && e >= 3) c += 1.0 / (e <= 6 ? gb : gv);
    return c;
  };
  Dense P(n);
  for (i8 i = 2; i <= n; ++i)
    for (i8 j = 2; j <= n; ++j) P(i, j) = coefficient(order[static_cast<std::size_t>(i - 1)], order[static_cast<std::size_t>(j - 1)]);
  for (i8 k = n; k >= 2; --k)
    for (i8 j = 2; j < k; ++j) {
      const wp f = P(k, j) / P(k, k);
      for (i8 c = 2; c <= j; ++c) P(j, c) -= f * P(k, c);
    }
  std::vector<wp> x(static_cast<std::size_t>(n + 1), 0.0), by_equation(static_cast<std::size_t>(n + 1), 0.0);
  for (i8 i = 2; i <= n; ++i) {
    const i8 e = order[static_cast<std::size_t>(i - 1)];
    if (e <= lo || e > hi) continue;
    wp s = 0.0;
    for (i8 j = 2; j < i; ++j) s -= P(i, j) * x[static_cast<std::size_t>(j)];
    x[static_cast<std::size_t>(i)] = RANDOM_NORMAL(variance, stream) / std::sqrt(P(i, i)) + s / P(i, i);
    by_equation[static_cast<std::size_t>(e)] = x[static_cast<std::size_t>(i)];
  }
  return by_equation;
}

// Stream 1 as the job's note "random number seed a, b, c, d" gives it (its
// three seeds, then the first of stream 2), with no deviate waiting.
bool stream_of_note(const std::string& messages, RANDOM_NUMBER_STATE& stream) {
  const std::string key = "random number seed ";
  const std::size_t at = messages.find(key);
  if (at == std::string::npos) return false;
  std::istringstream in(messages.substr(at + key.size()));
  i4 seeds[3] = {0, 0, 0};
  char comma = 0;
  if (!(in >> seeds[0] >> comma >> seeds[1] >> comma >> seeds[2])) return false;
  stream = RANDOM_NUMBER_STATE{};
  for (i4 j = 1; j <= 3; ++j) stream.seed(1, j) = seeds[j - 1];
  stream.mark(1) = 1;
  stream.pair_state(1) = 2;
  stream.set_current_stream(1);
  return true;
}

// y less the fit of the named terms' solutions.
std::vector<wp> less_fit(const RcbModel& m, const std::vector<wp>& y, wp mu, const std::vector<wp>& ub,
                         const std::vector<wp>& uv) {
  std::vector<wp> w = y;
  for (i8 i = 1; i <= m.n(); ++i) {
    wp f = mu;
    for (i8 k = 1; k <= 4; ++k) f += m.Zb(i, k) * ub[static_cast<std::size_t>(k - 1)] +
                                     m.Zv(i, k) * uv[static_cast<std::size_t>(k - 1)];
    w[static_cast<std::size_t>(i - 1)] -= f;
  }
  return w;
}

// Two sub-models; burn-in 1.  Pass 2k-1 fits sub-model 1 to y less the
// sampled solutions of the terms of sub-model 2 as its pass before left them
// (none at first), pass 2k fits sub-model 2 to y less those of sub-model 1's
// pass; a sampled solution is the pass's solution plus the perturbation it
// drew for its sub-model's equations from stream 1 of the job's seeds.
// Terms without a sub-model are solved afresh in every pass and left out of
// every working response.  Each pass forms every solution at its own
// parameters.  Past the burn-in each sub-model's solutions of its own pass
// are summed, those of terms without a sub-model from the last pass of the
// iteration; the components gamma * sigma2 are summed at the end of each
// iteration, after which the parameters move by the imregress percentage
// towards their starting values.
struct BackfitCase {
  const char* name;
  std::array<int, 3> codes;  // sub-model of the intercept, block and variety
  int imregress;             // 0: not asked for
  bool listings = false;     // with the listing files (root "imp")
};

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The numbers of a text, read as free-form input reads them.
std::vector<wp> numbers_of(const std::string& text) {
  std::vector<wp> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) {
    try {
      out.push_back(std::stod(w));
    } catch (...) {
    }
  }
  return out;
}

// Close in the six significant digits of a G14.6 field.
void expect_g14(wp got, wp want, const std::string& what) {
  EXPECT_NEAR(got, want, 6e-6 * std::abs(want) + 1e-300) << what;
}

// The listing files of the fit: the ".aiv" file holds, after its count of
// components, one record per iteration (its number less the burn-in, then
// the residual variance and gamma * sigma2 of every parameter, as the last
// pass of the iteration left them); the ".res" file gives, for each of them,
// its least, mean and largest value over the rounds and its chart, which is
// drawn here from the file's own records.
void expect_listings(const std::vector<std::vector<wp>>& components, int burnin) {
  const std::vector<wp> aiv = numbers_of(ImputationRun::file("imp.aiv"));
  const std::size_t nv = components.front().size(), m = components.size();
  ASSERT_EQ(aiv.size(), 1 + m * (nv + 1));
  EXPECT_EQ(aiv[0], static_cast<wp>(nv));
  std::vector<std::vector<wp>> records(m);  // as written
  for (std::size_t i = 0; i < m; ++i) {
    const wp* r = &aiv[1 + i * (nv + 1)];
    EXPECT_EQ(r[0], static_cast<wp>(static_cast<int>(i) + 1 - burnin)) << "record " << i + 1;
    for (std::size_t k = 0; k < nv; ++k) {
      expect_g14(r[1 + k], components[i][k], "record " + std::to_string(i + 1) + " value " + std::to_string(k + 1));
      records[i].push_back(r[1 + k]);
    }
  }

  const std::vector<std::string> res = lines_of(ImputationRun::file("imp.res"));
  const auto at = std::find(res.begin(), res.end(), "Monitoring convergence of parameters under RBGIBBS");
  ASSERT_NE(at, res.end()) << ImputationRun::file("imp.res");
  ASSERT_NE(at + 1, res.end());
  // Fewer than 480 records: columns of 5 records.
  const int L = 5;
  EXPECT_EQ(*(at + 1), "with BURNIN of " + std::to_string(burnin) + ". Each column shows Min, Mean, Max of " +
                           std::to_string(L) + " rounds.");
  auto line = at + 2;
  // One chart column (M - 1 < L): records 2 ... M - 1 of the file.
  ASSERT_LT(m - 1, static_cast<std::size_t>(L));
  const auto row = [](wp v, wp lo, wp hi) {
    const wp r = (v - lo) / (hi - lo) * 16.0 + 4.0;
    return r <= 1.0 ? 1 : r >= 24.0 ? 24 : static_cast<int>(r);
  };
  for (std::size_t k = 0; k < nv; ++k) {
    // The figures are those of the records as written (each already within
    // a G14.6 rounding of its component): a mean of the components
    // themselves may differ from theirs by a rounding of each record more.
    wp flo = 1e300, fhi = -1e300, fmean = 0.0, clo = 1e300, chi = -1e300, cmean = 0.0;
    for (std::size_t i = static_cast<std::size_t>(burnin); i < m; ++i) {
      const wp v = records[i][k];
      flo = std::min(flo, v);
      fhi = std::max(fhi, v);
      fmean += v / static_cast<wp>(m - static_cast<std::size_t>(burnin));
    }
    const std::string what = "component " + std::to_string(k + 1);
    ASSERT_NE(line, res.end()) << what;
    ASSERT_EQ(line->rfind("Parameter " + std::to_string(k + 1) + " [", 0), 0u) << *line;
    const std::vector<wp> shown = numbers_of(line->substr(line->find('[') + 1));
    ASSERT_EQ(shown.size(), 3u) << *line;
    expect_g14(shown[0], flo, what + " least");
    expect_g14(shown[1], fmean, what + " mean");
    expect_g14(shown[2], fhi, what + " largest");
    ++line;
    // The chart from the records as written: "|" marks the end of the
    // burn-in in the only column, over which "_", "+" and "^" mark the least,
    // mean and largest value of its records.
    for (std::size_t i = 1; i + 1 < m; ++i) {
      const wp v = records[i][k];
      clo = std::min(clo, v);
      chi = std::max(chi, v);
      cmean += v / static_cast<wp>(m - 2);
    }
    std::string grid(25, '|');
    grid[static_cast<std::size_t>(row(clo, flo, fhi))] = '_';
    grid[static_cast<std::size_t>(row(cmean, flo, fhi))] = '+';
    grid[static_cast<std::size_t>(row(chi, flo, fhi))] = '^';
    for (int r = grid[24] == '|' ? 23 : 24; r >= 1; --r, ++line) {
      ASSERT_NE(line, res.end()) << what;
      EXPECT_EQ(*line, std::string(" ") + grid[static_cast<std::size_t>(r)]) << what << " row " << r;
    }
  }
}

void expect_dense_backfit(const BackfitCase& c) {
  SCOPED_TRACE(c.name);
  constexpr int iterations = 5, burnin = 1;
  std::string options = R"("impute": 1, "maxiterations": 5)";
  if (c.listings) options += R"(, "output_to_file": true, "tmp_file_root": "imp")";
  if (c.imregress > 0) options += R"(, "imregress": )" + std::to_string(c.imregress);
  const auto code = [&](int t) {
    return c.codes[t] == 0 ? std::string() : R"(, "submodel": )" + std::to_string(c.codes[t]);
  };
  ImputationRun run(rcb_job(options, code(0), code(1), code(2)));
  // Status -2: the notice of the record dropped for its missing response.
  ASSERT_EQ(run.status, -2) << run.run_messages();
  const std::string messages = run.run_messages();
  EXPECT_NE(messages.find("random number seed "), std::string::npos);
  EXPECT_NE(messages.find("RBG run finished"), std::string::npos);
  ASSERT_EQ(run.passes.size(), static_cast<std::size_t>(2 * iterations));

  RANDOM_NUMBER_STATE stream;
  ASSERT_TRUE(stream_of_note(messages, stream)) << messages;
  // The equations (lo, hi] of each sub-model: 2 the intercept, 3-6 block,
  // 7-10 variety.
  const std::array<std::array<i8, 2>, 3> term_equations = {{{1, 2}, {2, 6}, {6, 10}}};
  std::array<std::array<i8, 2>, 3> range{};  // by sub-model 1, 2
  for (int s = 1; s <= 2; ++s) {
    i8 lo = 11, hi = 0;
    for (int t = 0; t < 3; ++t)
      if (c.codes[static_cast<std::size_t>(t)] == s) {
        lo = std::min(lo, term_equations[static_cast<std::size_t>(t)][0]);
        hi = std::max(hi, term_equations[static_cast<std::size_t>(t)][1]);
      }
    range[static_cast<std::size_t>(s)] = {lo, hi};
  }

  const RcbModel m;
  // Parameters: 1 the intercept's place, 2 block, 3 variety, 4 the residual.
  // The sampled whole solutions of each term as its sub-model's own pass
  // left them.
  wp mu = 0.0;
  std::vector<wp> ub(4, 0.0), uv(4, 0.0);
  std::vector<wp> sums(9, 0.0), squares(9, 0.0), pevs(9, 0.0);  // mu, block 1-4, variety 1-4
  const std::vector<wp> none(4, 0.0);
  for (std::size_t k = 0; k < run.passes.size(); ++k) {
    const Pass& p = run.passes[k];
    const int s = static_cast<int>(k % 2) + 1;
    const auto other = [&](int t) { return c.codes[t] != 0 && c.codes[t] != s; };
    EXPECT_EQ(p.iteration, static_cast<i8>(k / 2 + 1));
    ASSERT_GE(p.gammas.size(), 4u);
    const std::vector<wp> working = less_fit(m, m.y, other(0) ? mu : 0.0, other(1) ? ub : none, other(2) ? uv : none);
    const DenseAt d = dense_at(m, working, p.gammas[1], p.gammas[2]);
    ASSERT_TRUE(d.ok) << "pass " << k + 1;
    EXPECT_NEAR(p.logl, d.loglik, 1e-9 * std::max(1.0, std::abs(d.loglik))) << "LogL of pass " << k + 1;
    expect_rel(p.sigma2, d.sigma2, 1e-9, "sigma2 of pass " + std::to_string(k + 1));
    // Each absorption draws; the pass keeps the draws of its last, which
    // had the pass's ratios.
    ASSERT_FALSE(p.absorptions.empty()) << "pass " << k + 1;
    EXPECT_EQ(p.absorptions.back().gb, p.gammas[1]);
    EXPECT_EQ(p.absorptions.back().gv, p.gammas[2]);
    const auto [lo, hi] = range[static_cast<std::size_t>(s)];
    std::vector<wp> x;
    for (const Pass::Absorption& a : p.absorptions) {
      ASSERT_EQ(a.order.size(), 10u) << "pass " << k + 1;
      x = perturbations(m, a.gb, a.gv, a.order, lo, hi, a.variance, stream);
    }
    bool drawn = false;
    for (i8 e = lo + 1; e <= hi; ++e) drawn = drawn || x[static_cast<std::size_t>(e)] != 0.0;
    EXPECT_TRUE(drawn) << "pass " << k + 1;
    if (c.codes[0] == s) mu = d.mu + x[2];
    for (std::size_t l = 0; l < 4; ++l) {
      if (c.codes[1] == s) ub[l] = d.ub[l] + x[3 + l];
      if (c.codes[2] == s) uv[l] = d.uv[l] + x[7 + l];
    }
    if (p.iteration <= burnin) continue;
    // Summed from this pass: the terms of its sub-model, and at the end of
    // the iteration those without one.
    const auto summed = [&](int t) { return c.codes[t] == s || (c.codes[t] == 0 && s == 2); };
    const std::vector<wp> pev = inverse_diagonal(m, p.gammas[1], p.gammas[2]);
    const auto add = [&](std::size_t e, wp v) {
      sums[e] += v;
      squares[e] += v * v;
      pevs[e] += pev[e] * d.sigma2;
    };
    if (summed(0)) add(0, d.mu);
    for (std::size_t l = 0; l < 4; ++l) {
      if (summed(1)) add(1 + l, d.ub[l]);
      if (summed(2)) add(5 + l, d.uv[l]);
    }
  }
  // The solutions reported are their averages over the rounds.
  const std::vector<std::string> labels = run.texts("TABLE_SLN:LABEL");
  const std::vector<wp> effects = run.reals("TABLE_SLN:EFFECT");
  const std::vector<std::string> names = {"mu",           "block_1",      "block_2",      "block_3",     "block_4",
                                          "variety_Apex", "variety_Brio", "variety_Cara", "variety_Dune"};
  ASSERT_EQ(labels, names);
  const std::vector<wp> ses = run.reals("TABLE_SLN:SE");
  const wp R = iterations - burnin;
  for (std::size_t e = 0; e < names.size(); ++e) {
    const wp mean = sums[e] / R;
    EXPECT_NEAR(effects[e], mean, 1e-9) << names[e];
    // The standard error from the variance between the rounds and the mean
    // prediction error variance within them.
    EXPECT_NEAR(ses[e], std::sqrt(pevs[e] / R + (squares[e] - mean * sums[e]) / (R - 1.0)), 1e-7) << names[e];
  }

  // The rounds: the components gamma * sigma2 that the last pass of each
  // iteration past the burn-in leaves (the parameters its update gave,
  // sigma2 of the pass).
  std::vector<std::vector<wp>> rounds;  // block, variety, residual
  for (int i = burnin + 1; i <= iterations; ++i) {
    const Pass& p = run.passes[static_cast<std::size_t>(2 * i - 1)];
    rounds.push_back({p.updated[1] * p.sigma2, p.updated[2] * p.sigma2, p.sigma2});
  }
  const std::vector<std::int32_t> ids = run.integers("TABLE_VPARSUM:ID");
  const std::vector<wp> means = run.reals("TABLE_VPARSUM:MEAN"), sds = run.reals("TABLE_VPARSUM:SD");
  ASSERT_EQ(ids, (std::vector<std::int32_t>{2, 3, 4}));
  // Each summary row is named as the variance components name it, and the
  // components reported are the means over the rounds, whatever sub-model
  // their term is solved in.
  const std::vector<std::string> component_labels = {"block!IDV_V", "variety!IDV_V", "Residual!SCA_V"};
  EXPECT_EQ(run.texts("TABLE_VPARSUM:LABEL"), component_labels);
  EXPECT_EQ(run.texts("TABLE_VARCOMP:LABEL"), component_labels);
  const std::vector<wp> reported = run.reals("TABLE_VARCOMP:SIGMA");
  ASSERT_EQ(reported.size(), 3u);
  ASSERT_EQ(rounds.size(), static_cast<std::size_t>(R));
  for (std::size_t k = 0; k < 3; ++k) {
    wp s = 0.0, q = 0.0;
    for (const auto& r : rounds) {
      s += r[k];
      q += r[k] * r[k];
    }
    const wp mean = s / R, sd = std::sqrt((q - R * mean * mean) / (R - 1.0));
    expect_rel(means[k], mean, 1e-9, "mean of component " + std::to_string(ids[k]));
    expect_rel(sds[k], sd, 1e-6, "standard deviation of component " + std::to_string(ids[k]));
    expect_rel(reported[k], mean, 1e-9, "reported component " + component_labels[k]);
  }
  if (c.listings) {
    // Every iteration's record: sigma2 in the place of the intercept's
    // parameter of 0, then block, variety and the residual (ratio 1).
    std::vector<std::vector<wp>> records;
    for (int i = 1; i <= iterations; ++i) {
      const Pass& p = run.passes[static_cast<std::size_t>(2 * i - 1)];
      records.push_back({p.sigma2, p.updated[1] * p.sigma2, p.updated[2] * p.sigma2, p.updated[3] * p.sigma2});
    }
    expect_listings(records, burnin);
  } else {
    EXPECT_FALSE(std::filesystem::exists("imp.aiv"));
  }

  // The move after the sums of each iteration: past the burn-in each
  // parameter of magnitude above 1e-20 goes the percentage of the way to
  // the value the first pass was given; the next iteration's first pass is
  // given what it left.
  ASSERT_EQ(run.moves.size(), static_cast<std::size_t>(iterations));
  ASSERT_EQ(run.starts.size(), run.passes.size());
  const std::vector<wp>& start = run.starts.front();
  for (const Pass& mv : run.moves) {
    const i8 i = mv.iteration;
    EXPECT_EQ(mv.gammas, run.passes[static_cast<std::size_t>(2 * i - 1)].updated) << "iteration " << i;
    ASSERT_EQ(mv.updated.size(), mv.gammas.size());
    for (std::size_t j = 0; j < mv.gammas.size(); ++j) {
      const wp g = mv.gammas[j];
      const bool moves = i > burnin && std::fabs(g) > 1e-20;
      const wp expected = moves ? g + (start[j] - g) * c.imregress / 100.0 : g;
      EXPECT_NEAR(mv.updated[j], expected, 1e-15 * std::max(1.0, std::fabs(g)))
          << "parameter " << j + 1 << " after iteration " << i;
    }
    if (i < iterations) {
      EXPECT_EQ(run.starts[static_cast<std::size_t>(2 * i)], mv.updated) << i;
    }
  }
  if (c.imregress > 0) {
    // The moves are real: block's ratio leaves its pre-move value.
    EXPECT_NE(run.moves.back().updated[1], run.moves.back().gammas[1]);
  }
}

TEST(ImputationFits, SubmodelPassesFollowTheDenseBackfit) {
  const BackfitCase cases[] = {
      {"intercept and block in sub-model 1, variety in 2", {1, 1, 2}, 0},
      {"intercept without a sub-model", {0, 1, 2}, 0},
      {"variety without a sub-model, the intercept in 2", {2, 1, 0}, 0},
      {"imregress 50", {1, 1, 2}, 50},
      {"imregress 30, intercept without a sub-model", {0, 1, 2}, 30},
      {"with the listing files", {1, 1, 2}, 0, true},
      {"with the listing files, imregress 40", {0, 1, 2}, 40, true},
  };
  for (const BackfitCase& c : cases) expect_dense_backfit(c);
}

// Jobs that cannot run as imputation fits stop with the reason.  Codes
// without the impute option are read and left unused: the fit is the
// ordinary one.
TEST(ImputationFits, JobsThatCannotRunSaySo) {
  struct CASE {
    const char* options;
    const char* codes;  // of every term
    const char* message;  // empty: the fit runs as an ordinary fit
  } cases[] = {
      {R"("impute": 1, "maxiterations": 4)", "", "the model must have at least 2 submodels to use RBGIBBS"},
      {R"("impute": 1, "maxiterations": 4)", R"(, "submodel": 1)",
       "the model must have at least 2 submodels to use RBGIBBS"},
      {R"("impute": 1, "maxiterations": 4)", R"(, "submodel": 11)",
       "11 is not a valid sub-model code, codes run from 0 to 10"},
      {R"("impute": 1, "maxiterations": 4)", R"(, "submodel": -1)",
       "-1 is not a valid sub-model code, codes run from 0 to 10"},
      {R"("extra": 1)", R"(, "submodel": 1)", ""},
  };
  for (const CASE& c : cases) {
    TextJobRun run(rcb_job(c.options, c.codes, c.codes, c.codes), {{"rcb.txt", RCB_DATA}});
    const std::string messages = run.run_messages();
    if (*c.message == '\0') {
      EXPECT_EQ(run.status, -2) << messages;
      EXPECT_FALSE(run.has("TABLE_VPARSUM")) << c.codes;
      EXPECT_EQ(messages.find("RBG"), std::string::npos) << c.codes;
      continue;
    }
    EXPECT_GT(run.status, 0) << c.codes << messages;
    EXPECT_NE(messages.find(c.message), std::string::npos) << c.codes << messages;
    EXPECT_FALSE(run.has("TABLE_VPARSUM")) << c.codes;
  }
}

}  // namespace
}  // namespace miv::testref
