/*
 * Checks constants, the decoding of link values, the names of structure kinds and the growth of
 * the parameter arrays. The growth test is a sequence: each call works on the arrays the one
 * before it left, so its steps cannot be reordered.
 */
#include "model/parameters/variance_structures.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "run/core_data_type.hpp"
#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// The first seven values are single-precision numbers widened to double: 0.1f gives
// 0.10000000149011612, and a double 0.1 would fail. The square is taken after widening.
TEST(VarianceStructures, WidenedConstantsAreBitExact) {
  struct Case {
    wp constant, value;
  };
  const Case cases[] = {
      {SP_0_1, 0.10000000149011612},  {SP_0_3, 0.30000001192092896},  {SP_0_9, 0.8999999761581421},
      {SP_0_05, 0.05000000074505806}, {SP_0_2, 0.20000000298023224},  {SP_0_04, 0.03999999910593033},
      {SP_0_033, 0.032999999821186066}, {SP_0_1_SQUARED, 0.010000000298023226}, {GAMMA_UNSET, -1e-37},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c.constant), std::bit_cast<std::uint64_t>(c.value)) << c.value;
}

// Above 10000 a link value is count x 10000 + first structure, so 20003 names structures 3 and 4.
TEST(VarianceStructures, LinkVectorNamesStructuresAbove10000) {
  EXPECT_EQ(LINK_STRUCTURE_COUNT(20003), 2);
  EXPECT_EQ(LINK_FIRST_STRUCTURE(20003), 3);
  EXPECT_EQ(LINK_STRUCTURE_COUNT(10001), 1);
  EXPECT_EQ(LINK_FIRST_STRUCTURE(10001), 1);
  for (i8 v : {10000, 5, 0, -3}) {
    EXPECT_FALSE(LINK_NAMES_STRUCTURES(v)) << v;
    EXPECT_EQ(LINK_STRUCTURE_COUNT(v), 0) << v;
  }
}

TEST(VarianceStructures, KindsAreNamedByTheVarianceCodeTable) {
  STRUCTURE_NAME_TABLE t;
  CDT_SET_STRUCTURE_NAMES(t);
  EXPECT_EQ(STRUCTURE_KIND_NAME(t, KIND_NRM), "NRM");
  EXPECT_EQ(STRUCTURE_KIND_NAME(t, KIND_WEIGHTS), "Weights");
  EXPECT_EQ(STRUCTURE_KIND_NAME(t, KIND_AR), "AR");
  EXPECT_EQ(STRUCTURE_KIND_NAME(t, KIND_US), "US");
  EXPECT_EQ(STRUCTURE_KIND_NAME(t, KIND_XFA), "XFA");
}

TEST(GrowGammaArrays, KeepsContentsAndZeroFills) {
  ERROR_HANDLER eh;
  fvector<wp> g;
  fvector<i8> codes, types;
  GROW_GAMMA_ARRAYS(eh, 3, 0, g, codes, &types);
  ASSERT_FALSE(eh.terminate);
  ASSERT_GE(g.size(), 3);
  ASSERT_GE(codes.size(), 3);
  ASSERT_GE(types.size(), 4);
  for (i8 k = 1; k <= 3; ++k) {
    g(k) = 10.0 * static_cast<wp>(k);
    codes(k) = k;
    types(k) = k + 1;
  }
  const i8 old = g.size();
  // The third argument is the number of entries in use, the second how many more are wanted. The
  // types vector keeps one entry beyond the others.
  GROW_GAMMA_ARRAYS(eh, old + 2, 3, g, codes, &types);  // needs 3 + old + 2
  ASSERT_FALSE(eh.terminate);
  EXPECT_GE(g.size(), std::max<i8>(old + 5, 2 * old));  // grows by doubling
  EXPECT_GE(types.size(), old + 6);
  for (i8 k = 1; k <= 3; ++k) {
    EXPECT_EQ(g(k), 10.0 * static_cast<wp>(k));
    EXPECT_EQ(codes(k), k);
    EXPECT_EQ(types(k), k + 1);
  }
  // Starting at 4 also covers the spare room left by the first call.
  for (i8 k = 4; k <= old + 5; ++k) {
    EXPECT_EQ(g(k), 0.0);
    EXPECT_EQ(codes(k), 0);
    EXPECT_EQ(types(k), 0);
  }

  // A failure keeps the contents.
  const i8 before = g.size();
  inject_allocation_failure(1);
  // The request exceeds the present size, so an allocation has to be tried.
  GROW_GAMMA_ARRAYS(eh, before + 1, before, g, codes);
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(g.size(), before);
  EXPECT_EQ(g(1), 10.0);
}

}  // namespace
}  // namespace miv
