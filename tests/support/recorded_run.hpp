// A job given as text, run through the exported calls with every pass of
// its fit recorded (the last one last); the parameters a pass was formed at
// in the order of a dense reference of a residual model (sigma2, then the
// other parameters by their number), and the check of a pass against it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dense_reml.hpp"
#include "example_run.hpp"
#include "first_pass.hpp"

namespace miv::testref {

class RecordedRun : public ExampleRun {
 public:
  RecordedRun(const std::string& job, const std::vector<std::pair<std::string, std::string>>& files)
      : ExampleRun("recorded_run_") {
    open_job(job, files, [](std::int32_t* code, const char*, std::int32_t) { *code = 0; });
    watch_ = std::make_unique<FirstPassWatch>(h_, first, &all);
    cmiv_process(&status, &h_, "", 0);
  }
  ~RecordedRun() override { close(); }

  FirstPass first;
  std::vector<FirstPass> all;

 private:
  std::unique_ptr<FirstPassWatch> watch_;
};

inline std::vector<wp> theta_at(const FirstPass& p) {
  std::vector<i8> g;
  for (const i8 k : p.params)
    if (k != p.scale) g.push_back(k);
  std::sort(g.begin(), g.end());
  std::vector<wp> t{p.sigma2};
  for (const i8 k : g) t.push_back(p.gammas[static_cast<std::size_t>(k - 1)]);
  return t;
}

// The pass handed its update the dense log-likelihood, scores and AI
// matrix of model m at the parameters it was formed at (in the update's
// order: the scale, whose score the pass folds into the others, first).
// The scores and AI rows of the parameters from position `loose_from` on
// (counting from 0) are held to the relative tolerance `loose`, for
// derivatives that the structure forms approximately.
inline void expect_pass_of(const StructuredModel& m, const FirstPass& p, std::size_t loose_from = SIZE_MAX,
                           wp loose = 1e-8) {
  const std::vector<wp> t = theta_at(p);
  ASSERT_EQ(p.params.size(), t.size());
  ASSERT_EQ(p.params[0], p.scale);
  const dense_reml_detail::AtTheta at = dense_reml_detail::evaluate_v(m.y, m.X, m.v(t));
  ASSERT_TRUE(at.ok);
  std::vector<wp> score;
  Dense ai;
  structured_scores(m, t, at, score, ai);
  EXPECT_NEAR(p.logl, at.loglik, 1e-9 * std::abs(at.loglik));
  const auto tolerance = [&](std::size_t k) { return k >= loose_from ? loose : 1e-8; };
  for (std::size_t k = 1; k < t.size(); ++k)
    EXPECT_NEAR(p.scores[k], score[k], tolerance(k) * (1.0 + std::abs(score[k]))) << "score " << k;
  for (i8 i = 1; i <= ai.n; ++i)
    for (i8 j = 1; j <= i; ++j)
      EXPECT_NEAR(p.AI(i, j), ai(i, j), tolerance(static_cast<std::size_t>(i - 1)) * std::abs(ai(i, i)))
          << "AI " << i << ", " << j;
}

}  // namespace miv::testref
