// What the first pass of a fit (or every pass) hands its parameter update,
// recorded through the fit's seam on a model object: the parameters in the
// pass, their scores and the packed average-information matrix (by position
// in the pass), the parameter values, sigma^2 and the log-likelihood at which
// they were formed.  The post-fit Wald tests read the last pass's inverse, AI
// matrix and derivative matrices, so dense references of them are formed at
// the last pass recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "api/handle_record.hpp"
#include "api/object_type.hpp"
#include "core/base/kinds.hpp"
#include "drivers/fit_driver.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"

namespace miv::testref {

struct FirstPass {
  bool seen = false;
  i8 iteration = 0;
  std::vector<i8> params;    // the parameter at each position of the pass
  std::vector<wp> ai;        // packed by rows, by position
  std::vector<wp> scores;    // by position
  std::vector<wp> gammas;    // by parameter number
  i8 scale = 0;              // the scale parameter
  wp sigma2 = 0.0, logl = 0.0;
  wp step = 1.0;             // the step factor handed to the update

  // The position of parameter g in the pass (0: not in it).
  i8 position(i8 g) const {
    const auto at = std::find(params.begin(), params.end(), g);
    return at == params.end() ? 0 : static_cast<i8>(at - params.begin()) + 1;
  }
  wp AI(i8 i, i8 j) const {
    if (j > i) std::swap(i, j);
    return ai[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];
  }
};

// Records the first pass of the fits of the model object behind `handle`
// into `first`, and with `every` each pass in order; the update itself runs
// as usual.  Lives as long as the object is processed.
class FirstPassWatch {
 public:
  FirstPassWatch(void* handle, FirstPass& first, std::vector<FirstPass>* every = nullptr) {
    steps_.update = [&first, every](ERROR_HANDLER& eh, W7KITR_PASS& p) {
      if (every != nullptr || (!first.seen && p.a.ITER == 1)) {
        FirstPass r;
        r.seen = true;
        r.iteration = p.a.ITER;
        const i8 n = p.a.n;
        for (i8 j = 1; j <= n; ++j) {
          r.params.push_back(p.plist(2, j));
          r.scores.push_back(p.scores(j));
        }
        r.ai.assign(p.a.AI.data(), p.a.AI.data() + n * (n + 1) / 2);
        r.gammas.assign(p.a.GAMMAS.data(), p.a.GAMMAS.data() + p.a.NGAMMA);
        r.scale = p.scale;
        r.sigma2 = p.a.SIGMA2;
        r.logl = p.a.LOGL;
        r.step = p.update_step;
        if (!first.seen && p.a.ITER == 1) first = r;
        if (every != nullptr) every->push_back(std::move(r));
      }
      W7KUPD(eh, p);
    };
    seam_.iteration_steps = &steps_;
    const VALIDATED_HANDLE v = VALIDATE_HANDLE(handle);
    EXPECT_EQ(v.code, handle_for_miv_object);
    if (v.code == handle_for_miv_object) v.record->miv->core_data.fit_seam = &seam_;
  }
  FirstPassWatch(const FirstPassWatch&) = delete;
  FirstPassWatch& operator=(const FirstPassWatch&) = delete;

 private:
  AIWORK_SEAM seam_;
  W7KITR_STEPS steps_;
};

}  // namespace miv::testref
