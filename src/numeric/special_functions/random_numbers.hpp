// State of the ten uniform random-number streams of a job and their seeding.
//
// Each stream has three seeds (the generator combines three congruential
// sequences) and a mark that tells whether it has been seeded.  The state is
// a row of signed 4-byte words numbered from 0:
//   0, 1          the current stream of the normal generator, an 8-byte
//                 integer (0 after seeding, 1 ... 10 before a normal draw)
//   2             not used
//   3             the master (base) seed from which unseeded streams are seeded
//   3k+1 .. 3k+3  the three seeds of stream k (k = 1 ... 10); the first goes
//                 with multiplier 171 and modulus 30269, the second with 172
//                 and 30307, the third with 170 and 30323
//   33+k          the mark of stream k: 1 once seeded, 0 before
//   42+2k, 43+2k  the saved second normal deviate of stream k, an 8-byte real
//   63+k          the pair state of stream k: 0 while a saved deviate waits,
//                 2 when none does
// The 8-byte fields are held in native byte order across their two words.
// Holds SET_RANDOM_SEEDS, RANDOM_UNIFORM, RANDOM_NORMAL.
#pragma once

#include <array>
#include <cstring>
#include <span>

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
  i4& seed(i4 k, i4 j) { return words[static_cast<std::size_t>(3 * k + j)]; }
  i4 mark(i4 k) const { return words[static_cast<std::size_t>(33 + k)]; }
  i4& mark(i4 k) { return words[static_cast<std::size_t>(33 + k)]; }
  i4 base_seed() const { return master_seed(); }
  i4& base_seed() { return master_seed(); }
  bool seeded(i4 k) const { return mark(k) != 0; }
  i4 pair_state(i4 k) const { return words[static_cast<std::size_t>(63 + k)]; }
  i4& pair_state(i4 k) { return words[static_cast<std::size_t>(63 + k)]; }

  i8 current_stream() const { return get8<i8>(0); }
  void set_current_stream(i8 k) { put8(0, k); }
  wp saved_deviate(i4 k) const { return get8<wp>(42 + 2 * k); }
  void set_saved_deviate(i4 k, wp v) { put8(42 + 2 * k, v); }

 private:
  template <class T>
  T get8(i4 n) const {
    T v;
    std::memcpy(&v, &words[static_cast<std::size_t>(n)], sizeof v);
    return v;
  }
  template <class T>
  void put8(i4 n, T v) {
    std::memcpy(&words[static_cast<std::size_t>(n)], &v, sizeof v);
  }
};

// The random-number state of a model object under its other name.
using RANDOM_STATE = RANDOM_NUMBER_STATE;

// Seeds stream k from the decimal digits d0 (units) ... d5 of seed:
// |17 d0 + 37 d3|, |17 d1 + 37 d4| and |17 d2 + 37 d5| become its three seeds
// (219, 874 and 536 instead of 0) and the stream is marked seeded.  A seed of
// 0 leaves a stream that is already seeded alone and seeds any other from the
// master seed, which then goes out through used_seed; otherwise used_seed is
// set to 0.  A stream number outside 1 ... 10 changes nothing.  No failure.
void SET_RANDOM_SEEDS(i4 seed, i4 k, i4& used_seed, RANDOM_NUMBER_STATE& state) noexcept;

// Fills draws[0 .. n-1] with the next n uniform numbers in [0, 1) of the
// stream (1 ... 10) by the Wichmann-Hill generator and stores the advanced
// seeds: x = 171 x mod 30269, y = 172 y mod 30307, z = 170 z mod 30323 and the
// draw is the fractional part of z/30323 + (y/30307 + x/30269).  n <= 0, or a
// stream outside 1 ... 10, draws nothing.  n is held to the size of draws.
void RANDOM_UNIFORM(std::span<wp> draws, i8 n, i8 stream, RANDOM_NUMBER_STATE& state) noexcept;

// A normal deviate with mean 0 and variance v from the current stream, by the
// polar method: a pair is drawn when the stream's pair state is 2 (the second
// deviate is kept and the state becomes 0), the kept deviate is returned when
// it is 0 (the state goes back to 2).  Pairs with w = a1^2 + a2^2 outside
// (0, 1) are drawn again.  Any other pair state gives a uniform draw from
// stream 5 times v.  A current stream outside 1 ... 10 gives 0.
wp RANDOM_NORMAL(wp v, RANDOM_NUMBER_STATE& state) noexcept;

}  // namespace miv
