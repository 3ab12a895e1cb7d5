// Holds SET_RANDOM_SEEDS, RANDOM_UNIFORM, RANDOM_NORMAL.

#include "numeric/special_functions/random_numbers.hpp"

#include <cmath>
#include <cstdlib>

namespace miv {

void SET_RANDOM_SEEDS(i4 seed, i4 k, i4& used_seed, RANDOM_NUMBER_STATE& state) noexcept {
  used_seed = 0;
  if (k < 1 || k > RANDOM_STREAMS) return;
  if (seed == 0) {
    // Leaves used_seed at 0, which tells the caller that the master seed was not taken.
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
    // Seed 123456 has d = 6, 5, 4, 3, 2, 1 and gives 213, 159 and 105; -123456 gives the same
    // through the absolute value. The largest result is 17 * 9 + 37 * 9 = 486, below all three
    // moduli.
    const i4 v = std::abs(17 * d[j] + 37 * d[j + 3]);
    // A seed of 0 would keep its congruential sequence at 0 for good.
    state.word(3 * k + 1 + j) = v == 0 ? fallback[j] : v;
  }
  state.word(33 + k) = 1;
}

void RANDOM_UNIFORM(std::span<wp> draws, i8 n, i8 stream, RANDOM_NUMBER_STATE& state) noexcept {
  if (stream < 1 || stream > RANDOM_STREAMS) return;
  const i4 k = static_cast<i4>(stream);
  if (n > static_cast<i8>(draws.size())) n = static_cast<i8>(draws.size());
  i4 x = state.seed(k, 1), y = state.seed(k, 2), z = state.seed(k, 3);
  for (i8 i = 0; i < n; ++i) {
    // Reduced seeds keep the products within 4 bytes: 171 * 30268 is about 5.2 million.
    x = 171 * x % 30269;
    y = 172 * y % 30307;
    z = 170 * z % 30323;
    const wp s = static_cast<wp>(z) / 30323.0 + (static_cast<wp>(y) / 30307.0 + static_cast<wp>(x) / 30269.0);
    draws[static_cast<std::size_t>(i)] = std::fmod(s, 1.0);
  }
  state.seed(k, 1) = x;
  state.seed(k, 2) = y;
  state.seed(k, 3) = z;
}

wp RANDOM_NORMAL(wp v, RANDOM_NUMBER_STATE& state) noexcept {
  const i8 stream = state.current_stream();
  if (stream < 1 || stream > RANDOM_STREAMS) return 0.0;
  const i4 k = static_cast<i4>(stream);
  wp u[2] = {0.0, 0.0};
  switch (state.pair_state(k)) {
    case 0:
      state.pair_state(k) = 2;
      return state.saved_deviate(k);
    case 2: {
      wp a1 = 0.0, a2 = 0.0, w = 0.0;
      do {
        RANDOM_UNIFORM(u, 2, stream, state);
        a1 = 2.0 * u[0] - 1.0;
        a2 = 2.0 * u[1] - 1.0;
        w = a1 * a1 + a2 * a2;
      } while (!(w > 0.0 && w < 1.0));  // w = 0 would give deviates that are not finite
      // The factor includes v, so the kept deviate already has the variance of this call and is
      // returned later without regard to the v passed then.
      const wp f = std::sqrt(-2.0 * std::log(w) * v / w);
      state.set_saved_deviate(k, a2 * f);
      state.pair_state(k) = 0;
      return a1 * f;
    }
    default:
      RANDOM_UNIFORM(u, 1, 5, state);
      return u[0] * v;
  }
}

}  // namespace miv
