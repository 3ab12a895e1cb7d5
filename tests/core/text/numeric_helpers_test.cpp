/*
 * Checks the small numeric and date helpers against exact expected values. The date test swaps in
 * its own clock through a process-wide hook and must put the system clock back before it ends. The
 * other tests keep no shared state and mostly walk tables of edge cases, printing the input when a
 * row fails.
 */
#include "core/text/numeric_helpers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace miv {
namespace {

TEST(NumericHelpers, DateTimeTextFromAPinnedClock) {
  SET_DATE_TIME_SOURCE([] { return LOCAL_DATE_TIME{2024, 3, 5, 14, 7, 9, 123}; });
  sp seconds = 0;
  EXPECT_EQ(DATE_TIME_STRING(&seconds), "05 Mar 2024 14:07:09.123");
  // The seconds count from midnight: 14 * 3600 + 7 * 60 + 9 = 50829, plus 123 ms.
  EXPECT_EQ(seconds, 50829.123f);
  EXPECT_EQ(DATE_TIME_STRING(nullptr, 11), "05 Mar 2024");
  EXPECT_EQ(DATE_TIME_STRING(nullptr, 26), "05 Mar 2024 14:07:09.123  ");
  SET_DATE_TIME_SOURCE([] { return LOCAL_DATE_TIME{1999, 12, 31, 0, 0, 0, 7}; });
  EXPECT_EQ(DATE_TIME_STRING(&seconds), "31 Dec 1999 00:00:00.007");
  EXPECT_EQ(seconds, 0.007f);
  SET_DATE_TIME_SOURCE(nullptr);
  // The system clock gives a text of the same shape.
  const std::string now = DATE_TIME_STRING();
  ASSERT_EQ(now.size(), 24u);
  EXPECT_EQ(now[2], ' ');
  EXPECT_EQ(now[14], ':');
  EXPECT_EQ(now[20], '.');
}

TEST(NumericHelpers, VersionAndMissingValue) {
  i8 stamp = 0;
  EXPECT_EQ(GET_VERSION_STAMP(stamp), 420);
  EXPECT_EQ(stamp, 420);
  EXPECT_TRUE(IS_MISSING_VALUE(-1e-37));
  // Pins the bits of the marker; both close neighbours below fail, so the match is exact, with no
  // tolerance.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(-1e-37), 0xB841039D428A8B8Full);
  EXPECT_FALSE(IS_MISSING_VALUE(1e-37));
  EXPECT_FALSE(IS_MISSING_VALUE(-1.0000001e-37));
  EXPECT_FALSE(IS_MISSING_VALUE(std::nextafter(-1e-37, 0.0)));
  EXPECT_FALSE(IS_MISSING_VALUE(0.0));
  EXPECT_FALSE(IS_MISSING_VALUE(std::numeric_limits<wp>::quiet_NaN()));
}

TEST(NumericHelpers, PackedTriangleOrder) {
  struct CASE {
    // n = k(k+1)/2 gives k, so 5050 gives 100. The in-between counts 4, 5 and 7 go to the nearer
    // triangle: 4 to 3 (k = 2), 5 and 7 to 6 (k = 3).
    i8 n, k;
  } cases[] = {{0, 0}, {1, 1}, {3, 2}, {6, 3}, {5050, 100}, {4, 2}, {5, 3}, {7, 3}, {50000005000000, 10000000}};
  for (const CASE& c : cases) EXPECT_EQ(PACKED_TRIANGLE_ORDER(c.n), c.k) << c.n;
}

TEST(NumericHelpers, NearestIntegerAndWholeNumbers) {
  struct CASE {
    wp v;
    i8 n;
  } cases[] = {{0.5, 1},
               {-0.5, -1},
               {0.49, 0},
               {2.5, 3},
               {-2.5, -3},
               {std::numeric_limits<wp>::quiet_NaN(), 0},
               // Mended: values beyond the 4-byte range keep their value, and
               // the 8-byte range saturates instead of wrapping.
               {3e9, 3000000000},
               {-3e9, -3000000000},
               {1e300, std::numeric_limits<i8>::max()},
               {-std::numeric_limits<wp>::infinity(), std::numeric_limits<i8>::min()}};
  for (const CASE& c : cases) EXPECT_EQ(NEAREST_INTEGER_OR_ZERO(c.v), c.n) << c.v;
  EXPECT_TRUE(IS_WHOLE_NUMBER(3.00000000001));
  EXPECT_FALSE(IS_WHOLE_NUMBER(3.000001));
  EXPECT_TRUE(IS_WHOLE_NUMBER(-2.0));
  EXPECT_FALSE(IS_WHOLE_NUMBER(std::numeric_limits<wp>::quiet_NaN()));
  // 3e9 has no fraction but lies outside the 4-byte range, while -2147483648 is its lowest member.
  EXPECT_FALSE(IS_WHOLE_NUMBER(3e9));
  EXPECT_TRUE(IS_WHOLE_NUMBER(-2147483648.0));
}

}  // namespace
}  // namespace miv
