// The peak of the log-likelihood over the cycles of a cyclic job, kept in the
// core data from one cycle to the next; the fit driver's CYCLE_PEAK_NOTE reads
// and writes it.
#pragma once

#include <string>

#include "core/base/kinds.hpp"

namespace miv {

// The peak and reference log-likelihoods of the cycles of a job so far, the
// peak cycle and its label.
struct CYCLE_PEAK_STATE {
  wp peak = 0.0;
  wp reference = 0.0;
  i8 peak_cycle = 0;
  std::string peak_label;
};

}  // namespace miv
