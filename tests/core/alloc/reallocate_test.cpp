/*
 * Checks the rule that chooses a new array size, then the routines that apply it to vectors,
 * matrices and text vectors. The size tests fix the numbers that the array tests rely on, such as
 * doubling on growth and the slack within which a shrink is skipped. Array tests then look at
 * bounds, kept elements, fill and shift. Errors arrive as messages in the ERROR_HANDLER passed in,
 * so tests of successful calls end by expecting none. The failure tests use allocation settings
 * that outlive the call that sets them, which AllocGuard resets.
 */
#include "core/alloc/reallocate.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

// Switches any injected failure off when a test ends, whatever its outcome.
// The handler sets up its message list and routine stack on first use; that
// is done before a failure is injected so that the injected failure hits the
// array.
struct AllocGuard {
  // A failing ASSERT returns from the test body at once and would skip a reset written at its end.
  // The destructor still runs then, so later tests do not inherit a refused allocation or a size
  // limit.
  ~AllocGuard() {
    inject_allocation_failure(0);
    limit_allocation_size(0);
  }
};

// Element values count from 1 whatever the lower bound is. With the default bound each value
// equals its index, so a moved element shows up as a mismatch between the two.
fvector<wp> iota_vector(i8 n, i8 lower = 1) {
  std::vector<wp> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 1.0);
  return fvector<wp>(std::move(v), lower);
}

// ---------------------------------------------------------------------------
// Size rule

TEST(ReallocateNewSize, OneDimensionTable) {
  // In growth mode (exact false) a larger request gives the larger of the request and twice the
  // current size; a cap lowers that, but not below the request: 100 asked for 101 gives 200, with
  // cap 150 it gives 150 and with cap 50 it gives 101. A smaller request keeps the storage while
  // the surplus is at most 16384: 20000 - 3616 is exactly that and stays, 20000 - 3615 is one more
  // and shrinks.
  struct Case {
    const char* what;
    // -1 stands for an unallocated dimension, 0 for an allocated empty one. Without a request the
    // first gets 128 elements, while the second is doubled and so stays at 0.
    i8 current;
    // In a matrix the slack and the initial size are divided by the other dimension when that one
    // keeps its size: at 3 they are 16384 / 3 = 5461 and 128 / 3 = 42. They do not go below 128
    // and 8, which is what 16384 / 200 = 81 and 128 / 20 = 6 end up as, and the same two values
    // hold when the other dimension changes.
    REALLOCATE_NEW_SIZE_ARGS args;
    i8 size;
    // Kept apart from the size because an unchanged size does not mean that nothing is due: an
    // exact request for 10 elements on a vector of 10 still expects true.
    bool reallocate;
  } cases[] = {
      {"unallocated without size gets the initial size", -1, {}, 128, true},
      {"unallocated takes the request", -1, {.requested = 7}, 7, true},
      {"unallocated with front index -4", -1, {.front_index = -4}, 5, true},
      {"unallocated with front index 3", -1, {.front_index = 3}, 4, true},
      {"growth to the larger of request and twice", 100, {.requested = 101, .exact = false}, 200, true},
      {"growth by factor 3", 100, {.requested = 101, .exact = false, .growth_factor = 3}, 300, true},
      {"request above the doubled size", 100, {.requested = 250, .exact = false}, 250, true},
      {"cap lowers the grown size", 100, {.requested = 101, .exact = false, .cap = 150}, 150, true},
      {"cap never goes below the request", 100, {.requested = 101, .exact = false, .cap = 50}, 101, true},
      {"growth within the slack keeps the size", 20000, {.requested = 3616, .exact = false}, 20000, false},
      {"growth beyond the slack shrinks", 20000, {.requested = 3615, .exact = false}, 3615, true},
      {"no-shrink keeps the size", 20000, {.no_shrink = true, .requested = 3615, .exact = false}, 20000, false},
      {"growth at the same size", 50, {.requested = 50, .exact = false}, 50, false},
      {"exact at an unchanged size reallocates", 10, {.requested = 10}, 10, true},
      {"exact shrinks even with no-shrink", 10, {.no_shrink = true, .requested = 4}, 4, true},
      {"no size doubles an allocated dimension", 10, {}, 20, true},
      {"no size keeps an empty dimension empty", 0, {}, 0, true},
      {"no size with a cap above the size", 10, {.cap = 15}, 15, true},
      {"no size with a cap below the size never shrinks", 100, {.cap = 50}, 100, true},
      {"front index 0 adds one element", 10, {.front_index = 0}, 11, true},
      {"front index -2 adds three elements", 10, {.front_index = -2}, 13, true},
      {"positive front index keeps the size", 10, {.front_index = 3}, 10, true},
      {"front index in growth mode", 10, {.exact = false, .front_index = 0}, 20, true},
      {"matrix dimension, other changing: slack 128", 200,
       {.requested = 50, .exact = false, .matrix = true, .other_current = 8, .other_requested = 9}, 50, true},
      {"matrix dimension, other fixed at 3: slack 5461", 10,
       {.requested = 4, .exact = false, .matrix = true, .other_current = 3, .other_requested = 3}, 10, false},
      {"matrix dimension, other fixed at 3: initial 42", -1,
       {.matrix = true, .other_current = 3, .other_requested = 3}, 42, true},
      {"matrix dimension, other fixed at 20: initial 8", -1,
       {.matrix = true, .other_current = 20, .other_requested = 20}, 8, true},
      {"matrix dimension, other changing: initial 8", -1, {.matrix = true, .other_current = 3}, 8, true},
      {"matrix dimension, other at 200: slack 128", 1000,
       {.requested = 871, .exact = false, .matrix = true, .other_current = 200, .other_requested = 200}, 871, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at false for each case: the function sets the flag but does not clear it, so a true
    // left over from one row would hide a wrong result in the next.
    bool reallocate = false;
    EXPECT_EQ(REALLOCATE_NEW_SIZE(reallocate, c.current, c.args), c.size);
    EXPECT_EQ(reallocate, c.reallocate);
  }
}

TEST(ReallocateNewSize, FlagIsNeverClearedAndGrowthSaturates) {
  bool reallocate = true;
  // Going from 50 to 40 is within the slack, so this call has no reason to set the flag, yet the
  // earlier true must survive. That lets one flag collect the needs of several dimensions.
  EXPECT_EQ(REALLOCATE_NEW_SIZE(reallocate, 50, {.requested = 40, .exact = false}), 50);
  EXPECT_TRUE(reallocate);
  reallocate = false;
  // Twice this value is the i8 maximum plus 19, so plain doubling would overflow. The rule has to
  // stop at the maximum, which still covers the request of huge + 1.
  const i8 huge = std::numeric_limits<i8>::max() / 2 + 10;
  EXPECT_EQ(REALLOCATE_NEW_SIZE(reallocate, huge, {.requested = huge + 1, .exact = false}),
            std::numeric_limits<i8>::max());
}

TEST(ReallocateNewSize, TwoDimensions) {
  // Each dimension follows the size rule with the other one as its neighbour. From 3 x 10, a
  // request for 3 x 11 in growth mode leaves the rows alone and doubles the columns to 20. Leaving
  // the rows out is not the same as asking for 3: it doubles them as well, which gives 6 x 20.
  struct Case {
    const char* what;
    bool allocated;
    i8 cur_rows, cur_cols;
    std::optional<i8> req_rows, req_cols;
    REALLOCATE_NEW_SIZE_2D_ARGS args;
    i8 rows, cols;
    // no_shrink is a result here: keep turns it on for an allocated matrix and leaves it false for
    // an unallocated one, which has no elements to lose.
    bool reallocate, no_shrink;
  } cases[] = {
      {"3 x 10 to 3 x 11 in growth", true, 3, 10, 3, 11, {.exact = false}, 3, 20, true, false},
      {"3 x 10 to 3 x 4 without keep", true, 3, 10, 3, 4, {.exact = false}, 3, 10, false, false},
      {"only columns given doubles the rows", true, 3, 10, {}, 11, {.exact = false}, 6, 20, true, false},
      {"keep sets no-shrink", true, 300, 10, 3, 10, {.keep = true, .exact = false}, 300, 10, false, true},
      {"unallocated gets 8 x 8", false, -1, -1, {}, {}, {}, 8, 8, true, false},
      {"keep on unallocated is no no-shrink", false, -1, -1, 2, 5, {.keep = true}, 2, 5, true, false},
      {"row cap", true, 10, 10, 11, 10, {.exact = false, .max_rows = 12}, 12, 10, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool reallocate = false;
    bool no_shrink = false;
    i8 rows = 0;
    i8 cols = 0;
    REALLOCATE_NEW_SIZE_2D(c.allocated, reallocate, no_shrink, rows, c.cur_rows, c.req_rows, &cols, c.cur_cols,
                           c.req_cols, c.args);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(cols, c.cols);
    EXPECT_EQ(reallocate, c.reallocate);
    EXPECT_EQ(no_shrink, c.no_shrink);
  }
  // Without the column result the rows use the vector constants.
  bool reallocate = false;
  bool no_shrink = false;
  i8 rows = 0;
  REALLOCATE_NEW_SIZE_2D(false, reallocate, no_shrink, rows, -1, {}, nullptr, -1, {});
  EXPECT_EQ(rows, 128);
}

// ---------------------------------------------------------------------------
// Vectors

TEST(ReallocateVector, ShapesAndBounds) {
  ERROR_HANDLER eh;
  fvector<wp> a;
  REALLOCATE_REAL_WP_1D(eh, a);
  EXPECT_TRUE(a.allocated());
  EXPECT_EQ(a.lbound(), 1);
  EXPECT_EQ(a.ubound(), 128);

  fvector<i8> b;
  // new_size is the last index, not a count: with lower bound -1 the indices run from -1 to 20,
  // which makes 22 elements.
  REALLOCATE_INTEGER_I8B_1D(eh, b, {.new_size = 20, .lower_bound = -1});
  EXPECT_EQ(b.size(), 22);
  EXPECT_EQ(b.lbound(), -1);
  EXPECT_EQ(b.ubound(), 20);

  fvector<i4> c;
  REALLOCATE_INTEGER_I4B_1D(eh, c, {.new_size = 2, .lower_bound = 5});
  EXPECT_TRUE(c.allocated());
  EXPECT_EQ(c.size(), 0) << "an upper bound below the lower bound gives no elements";
  REALLOCATE_INTEGER_I4B_1D(eh, c, {.new_size = 0});
  EXPECT_TRUE(c.allocated());
  EXPECT_EQ(c.size(), 0);
  REALLOCATE_INTEGER_I4B_1D(eh, c);
  EXPECT_TRUE(c.allocated());
  EXPECT_EQ(c.size(), 0) << "an allocated empty vector stays empty";
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(ReallocateVector, KeepFillShiftAndLowerBound) {
  ERROR_HANDLER eh;
  {
    SCOPED_TRACE("front index 0 with keep and fill");
    auto a = iota_vector(10);
    i8 shift = -7;
    // Asking for index 0 at the front adds one element, but the lower bound stays 1, so the old
    // elements move up instead. shift is what a caller adds to an old index: the element from
    // index 1 is now at 1 + 1 = 2, and index 1 takes the fill.
    REALLOCATE_REAL_WP_1D(eh, a, {.keep = true, .fill = 0.0, .front_index = 0, .shift = &shift});
    ASSERT_EQ(a.size(), 11);
    EXPECT_EQ(shift, 1);
    EXPECT_EQ(a(1), 0.0);
    for (i8 i = 2; i <= 11; ++i) EXPECT_EQ(a(i), static_cast<wp>(i - 1));
  }
  {
    SCOPED_TRACE("keep up to 5 grown to 20");
    auto a = iota_vector(10);
    // Elements past keep_up_to are treated like new ones: the old vector held 6 at index 6, and
    // the new one holds the fill there.
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 20, .keep = true, .keep_up_to = 5, .fill = -1.0});
    ASSERT_EQ(a.size(), 20);
    for (i8 i = 1; i <= 5; ++i) EXPECT_EQ(a(i), static_cast<wp>(i));
    for (i8 i = 6; i <= 20; ++i) EXPECT_EQ(a(i), -1.0);
  }
  {
    SCOPED_TRACE("exact at the same size: kept only with keep");
    auto a = iota_vector(4);
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 4, .keep = true});
    EXPECT_EQ(a.vec(), (std::vector<wp>{1, 2, 3, 4}));
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 4, .fill = 9.0});
    EXPECT_EQ(a.vec(), (std::vector<wp>{9, 9, 9, 9}));
  }
  {
    SCOPED_TRACE("same size, other lower bound: indices present in both are kept");
    auto a = iota_vector(5);  // 1..5 hold 1..5
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 5, .keep = true, .exact = false, .fill = 0.0, .lower_bound = 3});
    ASSERT_EQ(a.lbound(), 3);
    ASSERT_EQ(a.ubound(), 5);
    EXPECT_EQ(a.vec(), (std::vector<wp>{3, 4, 5}));
    // new_size is 5 in both calls and exact is false, yet the changed lower bound is enough to
    // force a reallocation. Widening back to 1..5 does not restore 1 and 2, which the previous
    // call dropped, so they take the fill.
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 5, .keep = true, .exact = false, .fill = 0.0, .lower_bound = 1});
    EXPECT_EQ(a.vec(), (std::vector<wp>{0, 0, 3, 4, 5}));
  }
  {
    SCOPED_TRACE("end alignment on a shrink keeps the last elements");
    auto a = iota_vector(6);
    i8 shift = 0;
    // With align_end the last old element lands on the last new index: 6 moves to 4, so the shift
    // is 4 - 6 = -2 and the elements at 1 and 2 fall off the front.
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 4, .keep = true, .shift = &shift, .align_end = true});
    EXPECT_EQ(shift, -2);
    EXPECT_EQ(a.vec(), (std::vector<wp>{3, 4, 5, 6}));
  }
  {
    SCOPED_TRACE("keep on an unallocated vector is ignored, fill goes everywhere");
    fvector<i2> a;
    REALLOCATE_INTEGER_I2B_1D(eh, a, {.new_size = 3, .keep = true, .fill = i2{7}});
    EXPECT_EQ(a.vec(), (std::vector<i2>{7, 7, 7}));
  }
  {
    SCOPED_TRACE("32-bit reals");
    fvector<sp> a(std::vector<sp>{1.5f, 2.5f});
    // Growth from 2 doubles to 4 although 3 were asked for, and the fill covers the extra element
    // too.
    REALLOCATE_REAL_RP_1D(eh, a, {.new_size = 3, .keep = true, .exact = false, .fill = 0.f});
    EXPECT_EQ(a.vec(), (std::vector<sp>{1.5f, 2.5f, 0.f, 0.f}));
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(ReallocateVector, GrowthWithoutReallocationLeavesStorageAlone) {
  ERROR_HANDLER eh;
  auto a = iota_vector(100);
  const wp* before = a.data();
  i8 shift = 5;
  // No keep is passed, yet the contents stay, because a surplus of 100 - 60 = 40 is within the
  // slack. shift is written all the same, so a caller can add it to an index without asking
  // whether anything moved.
  REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 60, .exact = false, .shift = &shift});
  EXPECT_EQ(a.data(), before);
  EXPECT_EQ(a.size(), 100);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(a(100), 100.0);
}

TEST(ReallocateVector, AppendingGrowsLogarithmically) {
  ERROR_HANDLER eh;
  fvector<i8> v;
  int reallocations = 0;
  i8 used = 0;
  for (i8 k = 1; k <= 100000; ++k) {
    if (k > (v.allocated() ? v.ubound() : 0)) {
      // Without keep each growth would lose the earlier elements, and with exact left on each new
      // k would reallocate. The sizes double from 1 to 2^17 = 131072, the first power of two not
      // below 100000, which makes 18 steps.
      REALLOCATE_INTEGER_I8B_1D(eh, v, {.new_size = k, .keep = true, .exact = false});
      ++reallocations;
    }
    v(k) = k;
    used = k;
  }
  EXPECT_EQ(used, 100000);
  EXPECT_EQ(reallocations, 18);  // 1, 2, 4, ... 131072 cells
  for (i8 k = 1; k <= used; k += 997) ASSERT_EQ(v(k), k);
}

TEST(ReallocateVector, AllocationFailure) {
  AllocGuard guard;
  {
    SCOPED_TRACE("with keep the old array survives intact");
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    auto a = iota_vector(10);
    i8 shift = 42;
    inject_allocation_failure(1);
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 11, .keep = true, .exact = false, .shift = &shift});
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    // The message carries the size that the growth rule chose, 2 * 10 = 20, not the 11 that was
    // asked for.
    EXPECT_EQ(eh.message(1).iv, 20);
    EXPECT_EQ(eh.message(1).routine, "REALLOCATE_REAL_WP_1D_OUT");
    EXPECT_EQ(eh.message(1).message, "Memory allocation failure, failed to allocate memory of size 20");
    EXPECT_EQ(shift, 42) << "shift is not set on failure";
    ASSERT_TRUE(a.allocated());
    EXPECT_EQ(a.size(), 10);
    EXPECT_EQ(a(10), 10.0);
    EXPECT_EQ(eh.stack.size, 0) << "the routine name is popped again";
  }
  {
    SCOPED_TRACE("without keep the array is left unallocated");
    ERROR_HANDLER eh;
    EHT_INITIALISE(eh);
    fvector<i4> a(std::vector<i4>{1, 2, 3});
    // The limit counts bytes, and 1000 four-byte integers need 4000. As the call does not ask for
    // keep, the old three elements are gone once it fails; a caller that still needs them must
    // pass keep.
    limit_allocation_size(1000);
    REALLOCATE_INTEGER_I4B_1D(eh, a, {.new_size = 1000});
    limit_allocation_size(0);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).routine, "REALLOCATE_INTEGER_I4B_1D_OUT");
    EXPECT_EQ(eh.message(1).iv, 1000);
    EXPECT_FALSE(a.allocated());
  }
  {
    SCOPED_TRACE("a handler terminated on entry: keep leaves the array, plain calls release it");
    ERROR_HANDLER eh;
    EHT_ADD_MESSAGE(eh, {.message = "earlier", .ecode = ehc_invalid_input});
    ASSERT_TRUE(eh.terminate);
    auto a = iota_vector(3);
    // The array keeps 3 elements although 5 were asked for, and no new message says so. A caller
    // therefore has to look at terminate before it uses the indices it requested.
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 5, .keep = true});
    EXPECT_EQ(a.size(), 3);
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 3, .keep = true, .exact = false});
    EXPECT_EQ(a.size(), 3) << "no reallocation due";
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = 5});
    EXPECT_FALSE(a.allocated());
    EXPECT_EQ(eh.n_messages, 1) << "nothing further is recorded";
  }
  {
    SCOPED_TRACE("sizes that cannot be represented fail cleanly");
    ERROR_HANDLER eh;
    fvector<wp> a;
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = std::numeric_limits<i8>::max() / 4});
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_FALSE(a.allocated());
  }
}

// ---------------------------------------------------------------------------
// Matrices

fmatrix<i8> numbered_matrix(i8 rows, i8 cols) {
  // element (i, j) holds 10 * i + j
  std::vector<i8> v;
  // Rows run fastest because the matrix takes its elements column by column; with the loops
  // swapped, the value meant for (1, 2) would end up at (2, 1) in a square matrix.
  for (i8 j = 1; j <= cols; ++j)
    for (i8 i = 1; i <= rows; ++i) v.push_back(10 * i + j);
  return fmatrix<i8>(std::move(v), rows, cols);
}

TEST(ReallocateMatrix, GrowthKeepAndFill) {
  ERROR_HANDLER eh;
  auto a = numbered_matrix(3, 10);
  REALLOCATE_INTEGER_I8B_2D(eh, a, {.new_rows = 3, .new_columns = 11, .keep = true, .exact = false, .fill = i8{0}});
  ASSERT_EQ(a.rows(), 3);
  ASSERT_EQ(a.columns(), 20);
  for (i8 j = 1; j <= 20; ++j)
    for (i8 i = 1; i <= 3; ++i) ASSERT_EQ(a(i, j), j <= 10 ? 10 * i + j : 0) << i << "," << j;

  const i8* storage = a.data();
  REALLOCATE_INTEGER_I8B_2D(eh, a, {.new_rows = 3, .new_columns = 4, .exact = false});
  EXPECT_EQ(a.columns(), 20) << "a shrink within the slack does not reallocate";
  EXPECT_EQ(a.data(), storage);

  // Element (3, 10) keeps its indices but not its place in storage: with 3 rows it is at offset 9
  // * 3 + 2 = 29, with 6 rows at 9 * 6 + 2 = 56. A flat copy of the old storage would therefore
  // scramble the matrix.
  REALLOCATE_INTEGER_I8B_2D(eh, a, {.new_columns = 21, .keep = true, .exact = false});
  EXPECT_EQ(a.rows(), 6) << "rows not given are doubled";
  EXPECT_EQ(a.columns(), 40);
  EXPECT_EQ(a(3, 10), 40);

  fmatrix<wp> u;
  REALLOCATE_REAL_WP_2D(eh, u);
  EXPECT_EQ(u.rows(), 8);
  EXPECT_EQ(u.columns(), 8);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(ReallocateMatrix, CopyModes) {
  ERROR_HANDLER eh;
  {
    SCOPED_TRACE("lower triangle");
    auto a = numbered_matrix(4, 4);
    // Elements above the diagonal are not carried over even where the old matrix had them: (1, 2)
    // held 12 and now reads the fill.
    REALLOCATE_INTEGER_I8B_2D(eh, a, {.new_rows = 6, .new_columns = 6, .keep = true, .copy_mode = "l", .fill = i8{0}});
    for (i8 j = 1; j <= 6; ++j)
      for (i8 i = 1; i <= 6; ++i) ASSERT_EQ(a(i, j), (j <= 4 && i <= 4 && i >= j) ? 10 * i + j : 0) << i << j;
  }
  {
    SCOPED_TRACE("upper triangle");
    auto a = numbered_matrix(4, 4);
    REALLOCATE_INTEGER_I8B_2D(eh, a, {.new_rows = 5, .new_columns = 5, .keep = true, .copy_mode = "U", .fill = i8{0}});
    for (i8 j = 1; j <= 5; ++j)
      for (i8 i = 1; i <= 5; ++i) ASSERT_EQ(a(i, j), (j <= 4 && i <= j) ? 10 * i + j : 0) << i << j;
  }
  {
    SCOPED_TRACE("a kept block that is not square falls back to the general copy");
    auto a = numbered_matrix(4, 4);
    // Keeping 3 of the 4 columns leaves a 4 x 3 block, so the "L" is not applied: (1, 2) is above
    // the diagonal and still keeps its 12.
    REALLOCATE_INTEGER_I8B_2D(eh, a, {.new_rows = 6, .new_columns = 6, .keep = true, .copy_mode = "L",
                                      .keep_columns_up_to = 3, .fill = i8{0}});
    for (i8 j = 1; j <= 6; ++j)
      for (i8 i = 1; i <= 6; ++i) ASSERT_EQ(a(i, j), (j <= 3 && i <= 4) ? 10 * i + j : 0) << i << j;
  }
  {
    SCOPED_TRACE("front column: new columns at the front");
    auto a = numbered_matrix(2, 3);
    i8 shift = 0;
    // Front column -1 asks for columns -1 and 0 before the first, so 3 columns become 5 and old
    // column 1 lands at 1 + 2 = 3. The fill goes into the two new columns and into the added rows
    // 3 and 4.
    REALLOCATE_INTEGER_I8B_2D(eh, a, {.keep = true, .fill = i8{-1}, .front_column = -1, .column_shift = &shift});
    ASSERT_EQ(a.rows(), 4) << "rows not given are doubled";
    ASSERT_EQ(a.columns(), 5);
    EXPECT_EQ(shift, 2);
    for (i8 i = 1; i <= 4; ++i) {
      EXPECT_EQ(a(i, 1), -1);
      EXPECT_EQ(a(i, 2), -1);
      for (i8 j = 3; j <= 5; ++j) EXPECT_EQ(a(i, j), i <= 2 ? 10 * i + (j - 2) : -1);
    }
  }
  {
    SCOPED_TRACE("lower bounds per dimension");
    auto a = numbered_matrix(3, 3);
    // Elements stay at their indices while the ranges change to rows 0..3 and columns 2..3. Row 0
    // is new and takes the fill, old column 1 is dropped, and (3, 3) still holds 33.
    REALLOCATE_INTEGER_I8B_2D(eh, a, {.new_rows = 3, .new_columns = 3, .keep = true, .fill = i8{0},
                                      .row_lower_bound = 0, .column_lower_bound = 2});
    EXPECT_EQ(a.rlbound(), 0);
    EXPECT_EQ(a.clbound(), 2);
    EXPECT_EQ(a(0, 2), 0);
    EXPECT_EQ(a(3, 3), 33);
    EXPECT_EQ(a(1, 2), 12);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(ReallocateMatrix, AllocationFailureKeepsTheMatrix) {
  AllocGuard guard;
  ERROR_HANDLER eh;
  EHT_INITIALISE(eh);
  auto a = numbered_matrix(2, 4);
  inject_allocation_failure(1);
  REALLOCATE_INTEGER_I8B_2D(eh, a, {.new_rows = 2, .new_columns = 5, .keep = true, .exact = false});
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).routine, "REALLOCATE_INTEGER_I8B_2D_OUT");
  EXPECT_EQ(eh.message(1).iv, 2) << "the row upper bound is reported";
  EXPECT_EQ(a.columns(), 4);
  EXPECT_EQ(a(2, 4), 24);
}

// ---------------------------------------------------------------------------
// Text vectors

TEST(ReallocateCharacter, VariableLength) {
  ERROR_HANDLER eh;
  variable_text_vector t;
  REALLOCATE_CHARACTER_1D(eh, t, {.new_size = 2});
  ASSERT_EQ(t.size(), 2);
  EXPECT_EQ(t.length(), 30);
  EXPECT_EQ(t(1), std::string(30, ' '));
  t(1) = fixed_length("alpha", 30);
  t(2) = fixed_length("be", 30);
  // The count is unchanged and exact is false, so the new length is the sole reason to reallocate.
  // Kept texts are cut or padded with blanks to fit: "alpha" becomes "alp" and "be" becomes "be ".
  REALLOCATE_CHARACTER_1D(eh, t, {.new_size = 2, .keep = true, .exact = false, .element_length = 3});
  EXPECT_EQ(t.length(), 3) << "a new length reallocates at the same count";
  EXPECT_EQ(t(1), "alp");
  EXPECT_EQ(t(2), "be ");
  REALLOCATE_CHARACTER_1D(eh, t, {.new_size = 4, .keep = true, .exact = false, .fill = "zzzz"});
  ASSERT_EQ(t.size(), 4);
  EXPECT_EQ(t(1), "alp");
  EXPECT_EQ(t(3), "zzz");
  EXPECT_EQ(eh.n_messages, 0);
}

// The fill may be an element of the vector being replaced: every element of
// the new vector takes it.
TEST(ReallocateCharacter, FillTakenFromTheVectorItself) {
  ERROR_HANDLER eh;
  fixed_text_vector t(6);
  REALLOCATE_CHARACTER_1D(eh, t, {.new_size = 2});
  t(1) = "north ";
  REALLOCATE_CHARACTER_1D(eh, t, {.new_size = 4, .fill = t(1)});
  ASSERT_EQ(t.size(), 4);
  for (i8 i = 1; i <= 4; ++i) EXPECT_EQ(t(i), "north ");

  variable_text_vector v;
  REALLOCATE_CHARACTER_1D(eh, v, {.new_size = 2, .element_length = 40});
  v(2) = fixed_length("a long text held outside the string itself", 40);
  // A text of 40 characters is too long for the buffer inside common std::string implementations,
  // so its characters sit in separate storage that goes away with the old vector. The fill has to
  // be read before that happens, and is cut to the new length of 5.
  REALLOCATE_CHARACTER_1D(eh, v, {.new_size = 3, .fill = v(2), .element_length = 5});
  ASSERT_EQ(v.size(), 3);
  for (i8 i = 1; i <= 3; ++i) EXPECT_EQ(v(i), "a lon");
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(ReallocateCharacter, FixedLengthAndFailure) {
  AllocGuard guard;
  ERROR_HANDLER eh;
  fixed_text_vector t(4);
  REALLOCATE_CHARACTER_1D(eh, t, {.new_size = 3, .fill = "ab"});
  ASSERT_EQ(t.size(), 3);
  EXPECT_EQ(t(3), "ab  ");
  t(1) = "wxyz";
  // exact is on by default, so the vector shrinks to 1 although a surplus of 2 would be within the
  // slack.
  REALLOCATE_CHARACTER_1D(eh, t, {.new_size = 1, .keep = true});
  ASSERT_EQ(t.size(), 1);
  EXPECT_EQ(t(1), "wxyz");

  EHT_INITIALISE(eh);
  inject_allocation_failure(1);
  REALLOCATE_CHARACTER_1D(eh, t, {.new_size = 9, .keep = true});
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).routine, "REALLOCATE_CHARACTER_FIXED_1D_OUT");
  EXPECT_EQ(eh.message(1).iv, 9);
  EXPECT_EQ(t.size(), 1);
  EXPECT_EQ(t(1), "wxyz");
}

}  // namespace
}  // namespace miv
