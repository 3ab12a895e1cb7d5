// What each pass of a fit hands its parameter update, recorded through the
// fit's seam: the parameters of the AI matrix, the AI matrix and scores as
// the update receives them, and the parameters, scale and log-likelihood the
// pass was formed at.  The post-fit Wald tests read the last pass's inverse,
// AI matrix and derivative matrices, so dense references of them are formed
// at `last`.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "api/handle_record.hpp"
#include "api/miv_object_type.hpp"
#include "core/base/kinds.hpp"
#include "engine/aiwork.hpp"
#include "engine/w7kitr.hpp"
#include "engine/w7kitr_steps.hpp"

namespace miv::testref {

struct PassRecord {
  bool seen = false;
  i8 iteration = 0;
  std::vector<i8> params;  // the parameter (GAMMAS position) at each AI position
  std::vector<wp> ai, scores, gammas;
  i8 scale = 0;            // the scale parameter's GAMMAS position
  wp sigma2 = 0.0, logl = 0.0;
};

class PassRecorder {
 public:
  PassRecorder() = default;
  PassRecorder(const PassRecorder&) = delete;
  PassRecorder& operator=(const PassRecorder&) = delete;

  // Installs the recording update on the object behind `handle` (before its
  // job is processed); the library's own update then runs unchanged.
  void record_passes(void* handle) {
    steps_.update = [this](ERROR_HANDLER& eh, W7KITR_PASS& p) {
      PassRecord r;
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
      if (!first.seen && r.iteration == 1) first = r;
      last = r;
      all.push_back(std::move(r));
      W7KUPD(eh, p);
    };
    seam_.iteration_steps = &steps_;
    const VALIDATED_HANDLE v = VALIDATE_HANDLE(handle);
    EXPECT_EQ(v.code, handle_for_miv_object);
    if (v.code == handle_for_miv_object) v.record->miv->core_data.fit_seam = &seam_;
  }

  PassRecord first, last;
  std::vector<PassRecord> all;

 private:
  AIWORK_SEAM seam_;
  W7KITR_STEPS steps_;
};

}  // namespace miv::testref
