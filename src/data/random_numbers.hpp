// State of the ten uniform random-number streams of a job and their seeding.
//
// Each stream has three seeds (the generator combines three congruential
// sequences) and a mark that tells whether it has been seeded.  The state is
// a row of signed 4-byte words numbered from 0:
//   0, 1          working words of the generator
//   2             working word of the generator
//   3             the master seed from which unseeded streams are seeded
//   3k+1 .. 3k+3  the three seeds of stream k (k = 1 ... 10)
//   33+k          the mark of stream k: 1 once seeded, 0 before
//   44 .. 73      working words of the generator
#pragma once

#include <array>

#include "core/base/kinds.hpp"

namespace miv {

inline constexpr i4 RANDOM_STREAMS = 10;
inline constexpr i4 RANDOM_STATE_WORDS = 74;

struct RANDOM_NUMBER_STATE {
  std::array<i4, RANDOM_STATE_WORDS> words{};  // every word 0 in a new state

  i4& word(i4 n) { return words[static_cast<std::size_t>(n)]; }
  i4 word(i4 n) const { return words[static_cast<std::size_t>(n)]; }
  i4& master_seed() { return words[3]; }
  i4 master_seed() const { return words[3]; }
  // Seed j (1 ... 3) of stream k (1 ... 10).
  i4 seed(i4 k, i4 j) const { return words[static_cast<std::size_t>(3 * k + j)]; }
  i4 mark(i4 k) const { return words[static_cast<std::size_t>(33 + k)]; }
};

// Seeds stream k from the decimal digits d0 (units) ... d5 of seed:
// |17 d0 + 37 d3|, |17 d1 + 37 d4| and |17 d2 + 37 d5| become its three seeds
// (219, 874 and 536 instead of 0) and the stream is marked seeded.  A seed of
// 0 leaves a stream that is already seeded alone and seeds any other from the
// master seed, which then goes out through used_seed; otherwise used_seed is
// set to 0.  A stream number outside 1 ... 10 changes nothing.  No failure.
void SET_RANDOM_SEEDS(i4 seed, i4 k, i4& used_seed, RANDOM_NUMBER_STATE& state) noexcept;

}  // namespace miv
