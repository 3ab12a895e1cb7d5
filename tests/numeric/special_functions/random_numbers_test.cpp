#include "numeric/special_functions/random_numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "run/core_data_type.hpp"

namespace miv {
namespace {

TEST(RandomSeeds, DigitsOfTheSeedGiveTheThreeSeedsOfAStream) {
  struct CASE {
    i4 seed;
    i4 s1, s2, s3;
  };
  const CASE cases[] = {
      {24666642, 256, 290, 324},  // d0..d5 = 2 4 6 6 6 6
      {415809108, 469, 874, 313}, // d1 = d4 = 0: the second seed falls back to 874
      {1000000, 219, 874, 536},   // six zero digits
      {7, 119, 874, 536},
      {-123456, 213, 159, 105},   // digits of a negative seed are negative; the sums are made positive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    RANDOM_NUMBER_STATE st;
    i4 used = 99;
    SET_RANDOM_SEEDS(c.seed, 4, used, st);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(st.seed(4, 1), c.s1);
    EXPECT_EQ(st.seed(4, 2), c.s2);
    EXPECT_EQ(st.seed(4, 3), c.s3);
    EXPECT_EQ(st.mark(4), 1);
    // Nothing else moved.
    for (i4 n = 0; n < RANDOM_STATE_WORDS; ++n) {
      if (n >= 13 && n <= 15) continue;
      if (n == 37) continue;
      EXPECT_EQ(st.word(n), 0) << n;
    }
  }
}

TEST(RandomSeeds, ZeroSeedUsesTheMasterSeedOnlyForAnUnseededStream) {
  RANDOM_NUMBER_STATE st;
  st.master_seed() = 24666642;
  i4 used = 0;
  SET_RANDOM_SEEDS(0, 1, used, st);
  EXPECT_EQ(used, 24666642);
  EXPECT_EQ(st.seed(1, 1), 256);
  EXPECT_EQ(st.mark(1), 1);

  st.master_seed() = 7;
  SET_RANDOM_SEEDS(0, 1, used, st);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(st.seed(1, 1), 256);  // already seeded: left alone

  // An explicit seed reseeds a seeded stream.
  SET_RANDOM_SEEDS(7, 1, used, st);
  EXPECT_EQ(st.seed(1, 1), 119);
}

TEST(RandomSeeds, StreamOutsideTheTableChangesNothing) {
  RANDOM_NUMBER_STATE st;
  const RANDOM_NUMBER_STATE before = st;
  i4 used = 5;
  for (const i4 k : {0, -1, 11, 1000}) SET_RANDOM_SEEDS(123456, k, used, st);
  EXPECT_EQ(st.words, before.words);
  EXPECT_EQ(used, 0);
}

TEST(RandomState, NamedFieldsLieOnTheirWords) {
  RANDOM_STATE st;
  CDT_SEED_FROM_TIME(st, 4321.0f);  // clears words 0, 1 and 44 ... 63, sets 64 ... 73 to 2
  EXPECT_EQ(st.current_stream(), 0);
  for (i4 k = 1; k <= RANDOM_STREAMS; ++k) {
    EXPECT_EQ(st.saved_deviate(k), 0.0);
    EXPECT_EQ(st.pair_state(k), 2);
    EXPECT_TRUE(st.seeded(k));
  }
  EXPECT_EQ(st.base_seed(), st.word(3));

  const RANDOM_STATE before = st;
  st.set_current_stream(7);
  st.set_saved_deviate(1, -1.25);
  st.set_saved_deviate(10, 3.5);
  st.pair_state(10) = 0;
  EXPECT_EQ(st.current_stream(), 7);
  EXPECT_EQ(st.saved_deviate(1), -1.25);
  EXPECT_EQ(st.saved_deviate(10), 3.5);
  EXPECT_EQ(st.saved_deviate(2), 0.0);
  // Only words 0, 1, 44, 45, 62, 63 and 73 moved.
  for (i4 n = 0; n < RANDOM_STATE_WORDS; ++n) {
    if (n == 0 || n == 1 || n == 44 || n == 45 || n == 62 || n == 63 || n == 73) continue;
    EXPECT_EQ(st.word(n), before.word(n)) << n;
  }
  EXPECT_NE(st.word(44) | st.word(45), 0);
  EXPECT_NE(st.word(62) | st.word(63), 0);
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST(RandomUniform, WichmannHillDrawsAdvanceTheSeeds) {
  RANDOM_STATE st;
  st.seed(2, 1) = 1;
  st.seed(2, 2) = 1;
  st.seed(2, 3) = 1;
  wp u[3] = {-1, -1, -1};
  RANDOM_UNIFORM(u, 0, 2, st);
  EXPECT_EQ(u[0], -1);
  EXPECT_EQ(st.seed(2, 1), 1);

  RANDOM_UNIFORM(u, 2, 2, st);
  const wp first = std::fmod(170.0 / 30323 + (172.0 / 30307 + 171.0 / 30269), 1.0);
  const wp second = std::fmod(28900.0 / 30323 + (29584.0 / 30307 + 29241.0 / 30269), 1.0);
  EXPECT_EQ(u[0], first);
  EXPECT_EQ(u[1], second);
  EXPECT_EQ(u[2], -1);
  EXPECT_EQ(st.seed(2, 1), 171 * 171 % 30269);
  EXPECT_EQ(st.seed(2, 2), 172 * 172 % 30307);
  EXPECT_EQ(st.seed(2, 3), 170 * 170 % 30323);
  EXPECT_EQ(st.seed(1, 1), 0);  // other streams untouched
}

TEST(RandomNormal, PolarPairsAndTheUniformMode) {
  RANDOM_STATE st;
  CDT_SEED_FROM_TIME(st, 1000.0f);
  st.set_current_stream(3);
  RANDOM_STATE copy = st;
  const wp v = 2.5;
  const wp z1 = RANDOM_NORMAL(v, st);
  EXPECT_EQ(st.pair_state(3), 0);
  // The first deviate comes from the first pair of draws inside the unit disc.
  wp a1 = 0, a2 = 0, w = 0;
  do {
    wp u[2];
    RANDOM_UNIFORM(u, 2, 3, copy);
    a1 = 2 * u[0] - 1;
    a2 = 2 * u[1] - 1;
    w = a1 * a1 + a2 * a2;
  } while (!(w > 0 && w < 1));
  const wp f = std::sqrt(-2 * std::log(w) * v / w);
  EXPECT_DOUBLE_EQ(z1, a1 * f);
  EXPECT_EQ(st.words, [&] {
    RANDOM_STATE c = copy;
    c.set_saved_deviate(3, st.saved_deviate(3));
    c.pair_state(3) = 0;
    c.set_current_stream(3);
    return c.words;
  }());

  // The second takes no draws and returns the kept deviate, whatever the variance.
  const RANDOM_STATE before = st;
  const wp z2 = RANDOM_NORMAL(99.0, st);
  EXPECT_DOUBLE_EQ(z2, a2 * f);
  EXPECT_EQ(st.pair_state(3), 2);
  for (i4 k = 1; k <= RANDOM_STREAMS; ++k)
    for (i4 j = 1; j <= 3; ++j) EXPECT_EQ(st.seed(k, j), before.seed(k, j));

  // Another pair state: a uniform draw from stream 5 times v.
  st.pair_state(3) = 1;
  RANDOM_STATE c5 = st;
  wp u = 0;
  RANDOM_UNIFORM({&u, 1}, 1, 5, c5);
  EXPECT_EQ(RANDOM_NORMAL(4.0, st), 4.0 * u);
  EXPECT_EQ(st.words, c5.words);
}

}  // namespace
}  // namespace miv
