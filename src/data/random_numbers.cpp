#include "data/random_numbers.hpp"

#include <cstdlib>

namespace miv {

void SET_RANDOM_SEEDS(i4 seed, i4 k, i4& used_seed, RANDOM_NUMBER_STATE& state) noexcept {
  used_seed = 0;
  if (k < 1 || k > RANDOM_STREAMS) return;
  if (seed == 0) {
    if (state.mark(k) != 0) return;
    seed = state.master_seed();
    used_seed = seed;
  }
  // Digits with the sign of the seed, as integer division and remainder give them.
  i4 d[6];
  i4 s = seed;
  for (i4& digit : d) {
    digit = s % 10;
    s /= 10;
  }
  const i4 fallback[3] = {219, 874, 536};
  for (i4 j = 0; j < 3; ++j) {
    const i4 v = std::abs(17 * d[j] + 37 * d[j + 3]);
    state.word(3 * k + 1 + j) = v == 0 ? fallback[j] : v;
  }
  state.word(33 + k) = 1;
}

}  // namespace miv
