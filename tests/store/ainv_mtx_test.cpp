/*
 * Exercises a single AINV_MTX entry: sizing its arrays, allocating and growing them, taking over a
 * caller's arrays, and creating, copying, matching, merging, clearing and dumping entries. The
 * small builders at the top pass entries by value, so a table row can state a whole entry in one
 * expression. The lower bound and the data address of an array recur as evidence, since together
 * they show whether it was moved or copied. Failures come back through an ERROR_HANDLER, whose
 * terminate flag and first message are checked. Where an allocation failure is injected, the
 * handler is initialised first and the injection is switched off right after the call.
 */
#include "store/ainv_mtx_type.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// The lower bound can be chosen because several operations differ just there: an array taken over
// keeps its own bound, while a trimmed copy is renumbered from 1. Starting a source at 0 makes the
// two outcomes distinguishable.
fvector<wp> rvec(std::vector<wp> v, i8 lb = 1) { return fvector<wp>(std::move(v), lb); }
fvector<i8> ivec(std::vector<i8> v, i8 lb = 1) { return fvector<i8>(std::move(v), lb); }

// Drops the bounds, so a comparison covers length and contents only. Tests that care about the
// numbering check lbound() separately.
std::vector<wp> values_of(const fvector<wp>& v) { return v.vec(); }
std::vector<i8> values_of(const fvector<i8>& v) { return v.vec(); }

// Sets just the kind and the dimensions. The arrays stay unset, which the sizing code treats
// differently from arrays that are allocated.
AINV_MTX entry(i8 storage, i8 nrow, i8 nnz = 0) {
  AINV_MTX a;
  a.storage = storage;
  a.nrow = nrow;
  a.nnz = nnz;
  return a;
}

// One row of the sizing table: S is the expected length of AINV and T the expected length of
// LAINV. The text in what is printed on failure, since the loop gives no other hint of the row.
struct SizeCase {
  const char* what;
  AINV_MTX a;
  AMTX_SIZE_ARGS args;
  i8 S, T;
};

AINV_MTX with_lainv(AINV_MTX a, std::vector<i8> l) {
  a.LAINV = ivec(std::move(l));
  return a;
}
// The n values are all 1.0 because the tests using this look only at how many there are, or at
// whether the array is set.
AINV_MTX with_ainv(AINV_MTX a, i8 n) {
  a.AINV = rvec(std::vector<wp>(static_cast<std::size_t>(n), 1.0));
  return a;
}
// Gives lower limits for the two array lengths. The table passes -1 for the limit it does not want
// to take part, and the computed length then stands.
AINV_MTX with_min(AINV_MTX a, i8 mv, i8 mi) {
  a.min_values = mv;
  a.min_index = mi;
  return a;
}

// Lengths follow from the kind. Dense holds a triangle, n(n+1)/2, so order 10 gives 55;
// extra_order 2 on order 3 makes 5 and 15 values, or with relative off order 2 and 3 values.
// Tridiagonal order 3 needs 3 + 2 = 5. Sparse needs nnz values and nrow + nnz index places, so 3 x
// 5 gives 5 and 8. Growing adds to the allocated length, not to the one the dimensions imply:
// sparse with no arrays grown by 4 gives 4 and 3 + 4 = 7.
TEST(AinvMtxSizes, SizesOfEveryKind) {
  const SizeCase cases[] = {
      {"unused slot", entry(storage_unused, 7), {}, 0, 0},
      {"unused slot with grow", entry(storage_unused, 7), {.grow = 5}, 0, 0},
      {"dense order 0", entry(storage_dense, 0), {}, 0, 0},
      {"dense order 1", entry(storage_dense, 1), {}, 1, 0},
      {"dense order 10", entry(storage_dense, 10), {}, 55, 0},
      {"dense order 10 with min_values 100", with_min(entry(storage_dense, 10), 100, -1), {}, 100, 0},
      {"dense with extra order 2 (relative)", entry(storage_dense, 3), {.extra_order = 2}, 15, 0},
      {"dense with extra order 2 (absolute)", entry(storage_dense, 3), {.extra_order = 2, .relative = false}, 3, 0},
      {"diagonal", entry(storage_diagonal, 4), {}, 4, 0},
      {"vector", entry(storage_vector, 6), {}, 6, 0},
      {"tridiagonal order 0", entry(storage_tridiagonal, 0), {}, 0, 0},
      {"tridiagonal order 3", entry(storage_tridiagonal, 3), {}, 5, 0},
      {"sparse 3 x 5", entry(storage_sparse, 3, 5), {}, 5, 8},
      {"sparse with 2 extra non-zeros", entry(storage_sparse, 3, 5), {.extra_nnz = 2}, 7, 10},
      {"sparse with 2 non-zeros absolute", entry(storage_sparse, 3, 5), {.extra_nnz = 2, .relative = false}, 2, 5},
      {"sparse grown by 4, no index yet", entry(storage_sparse, 3, 5), {.grow = 4}, 4, 7},
      {"sparse grown by 4 from 5 and 8", with_lainv(with_ainv(entry(storage_sparse, 3, 5), 5), std::vector<i8>(8)),
       {.grow = 4}, 9, 12},
      {"basis functions 4 x (2 + 1)", with_lainv(entry(storage_mbf, 4, 2), {1, 2, 3}), {}, 12, 3},
      {"family values", entry(storage_fam, 5), {.extra_order = 9}, 5, 0},
      {"spline with an index", with_lainv(entry(storage_spline, 5), {0, 0, 1, 2}), {}, 5, 4},
      {"value list of 5 grown by 10", with_ainv(entry(storage_pval, 5), 5), {.grow = 10}, 15, 0},
      {"value list grown by 10 absolute", with_ainv(entry(storage_pval, 5), 5), {.grow = 10, .relative = false}, 10,
       0},
      {"dense grown by 3", with_ainv(entry(storage_dense, 2), 3), {.grow = 3}, 6, 0},
      {"spatial order 10, LAINV(2) = 3", with_lainv(entry(6001, 10), {0, 3, 0, 0}), {}, 30, 4},
      {"spatial order 10, no LAINV, nnz 0", entry(6001, 10), {}, 20, 4},
      {"spatial order 10, LAINV(2) = 0, nnz 4", with_lainv(entry(7000, 10, 4), {9, 0, 0, 0}), {}, 40, 4},
      {"spatial grown", with_ainv(entry(6005, 2), 4), {.grow = 2}, 6, 4},
      {"user-defined section", entry(7001, 8), {}, 8, 2},
      {"user-defined section grown", entry(7100, 8), {.grow = 3}, 3, 2},
      {"min_index raises the index size", with_min(entry(storage_sparse, 3, 5), -1, 20), {}, 5, 20},
      {"negative order gives no values", entry(storage_dense, -4), {}, 0, 0},
  };
  // In the spatial rows the order is multiplied by LAINV(2) when that is set and positive: 10 x 3
  // = 30. With LAINV(2) zero, nnz 4 steps in and gives 40, and with neither the factor is 2,
  // giving 20. The index length is 4 in each of these rows.
  for (const SizeCase& c : cases) {
    ERROR_HANDLER eh;
    // Starting from -1 proves that an expected 0 was written by the call and not left over.
    i8 S = -1, T = -1;
    AINV_MTX_GET_ARRAY_SIZES(c.a, eh, S, T, c.args);
    EXPECT_EQ(S, c.S) << c.what;
    EXPECT_EQ(T, c.T) << c.what;
    EXPECT_EQ(eh.n_messages, 0) << c.what;
  }
}

// A code outside the known kinds must give zero lengths and one internal error carrying the code
// itself in iv. The value 6000 probes the edge of the spatial range, as 6001 is accepted in the
// sizing table. A deferred entry is refused too, although it is a valid kind elsewhere, because
// its data sits in another entry.
TEST(AinvMtxSizes, UnknownCodesAreInternalErrors) {
  for (i8 code : {storage_unknown, storage_deferred, i8{5}, i8{6000}, i8{-7}}) {
    ERROR_HANDLER eh;
    AINV_MTX a = entry(code, 3);
    i8 S = -1, T = -1;
    AINV_MTX_GET_ARRAY_SIZES(a, eh, S, T);
    EXPECT_EQ(S, 0);
    EXPECT_EQ(T, 0);
    ASSERT_EQ(eh.n_messages, 1) << code;
    EXPECT_EQ(eh.message(1).message, "Unknown TYPE");
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(1).iv, code);
    EXPECT_EQ(eh.message(1).routine, "AINV_MTX::GET_ARRAY_SIZES");
    EXPECT_TRUE(eh.terminate);
  }
}

// Order 2^40 would need about 2^79 values, far past what an i8 can hold, so the product must be
// caught before it wraps round to a plausible length. AMTX_TRY_ARRAY_SIZES reports the same
// refusal by returning false, without needing a handler.
TEST(AinvMtxSizes, SizesBeyondEightBytesAreRefused) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_dense, i8{1} << 40);
  i8 S = -1, T = -1;
  AINV_MTX_GET_ARRAY_SIZES(a, eh, S, T);
  EXPECT_EQ(S, 0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_FALSE(AMTX_TRY_ARRAY_SIZES(a, S, T));
}

// Being a matrix kind and having a printable name are separate questions. Codes -6 and 6001 are
// matrix kinds yet come back as "NO IDEA", so the name must not be used to decide whether a code
// is valid.
TEST(AinvMtxKinds, MatrixKindsAndNames) {
  for (i8 code : {i8{-5}, i8{-6}, i8{3}, i8{7}, i8{8}, i8{9}, i8{6001}, i8{7001}})
    EXPECT_TRUE(AMTX_IS_MATRIX_KIND(code)) << code;
  for (i8 code : {i8{-4}, i8{-3}, i8{-2}, i8{-1}, i8{0}, i8{-999}}) EXPECT_FALSE(AMTX_IS_MATRIX_KIND(code)) << code;
  EXPECT_EQ(AMTX_STORAGE_NAME(9), "storage_dense");
  EXPECT_EQ(AMTX_STORAGE_NAME(3), "storage_tridiagonal");
  EXPECT_EQ(AMTX_STORAGE_NAME(-4), "storage_mbf");
  EXPECT_EQ(AMTX_STORAGE_NAME(-999), "storage_unknown");
  EXPECT_EQ(AMTX_STORAGE_NAME(-6), "NO IDEA");
  EXPECT_EQ(AMTX_STORAGE_NAME(6001), "NO IDEA");
}

// Finishing turns unset arrays into allocated ones of length zero, so that code testing
// allocated() sees the entry as complete. The tables get 2 rows and 0 columns, and nesta_cols
// falls from 4 to 0 because a count without a table behind it would point past the end.
TEST(AinvMtxFinish, UnusedSlotBecomesEmptyArrays) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_unused, 0);
  a.nesta_cols = 4;  // no table behind it
  AMTX_FINISH_OFF(a, eh);
  EXPECT_FALSE(eh.terminate);
  ASSERT_TRUE(a.AINV.allocated());
  ASSERT_TRUE(a.LAINV.allocated());
  EXPECT_EQ(a.AINV.size(), 0);
  EXPECT_EQ(a.AINV.lbound(), 1);
  EXPECT_EQ(a.LAINV.size(), 0);
  ASSERT_TRUE(a.NESTA.allocated());
  ASSERT_TRUE(a.NESTR.allocated());
  EXPECT_EQ(a.NESTA.rows(), 2);
  EXPECT_EQ(a.NESTA.columns(), 0);
  EXPECT_EQ(a.NESTR.rows(), 2);
  EXPECT_EQ(a.nesta_cols, 0);

  // Set arrays are left alone.
  a.AINV = rvec({1, 2}, 0);
  // A second pass over a finished entry must not touch what is set: the lower bound of 0 would
  // turn into 1 if the array were made anew.
  AMTX_FINISH_OFF(a, eh);
  EXPECT_EQ(a.AINV.lbound(), 0);
  EXPECT_EQ(a.AINV.size(), 2);
}

// Follows a value list through its life: first allocation, a producer filling it, growth, a
// request already met, and an exact shrink. The steps build on each other, as each call starts
// from the length and nrow the last one left.
TEST(AinvMtxDefine, ValueListGrowsAndKeepsItsValues) {
  ERROR_HANDLER eh;
  AINV_MTX a;
  a.storage = storage_pval;
  AMTX_DEFINE(a, eh, {.grow = 3, .value_fill = 0.0});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(a.name, "<UNKNOWN>");
  EXPECT_EQ(values_of(a.AINV), (std::vector<wp>{0, 0, 0}));  // an unset array is made exactly
  EXPECT_TRUE(a.LAINV.allocated());
  EXPECT_TRUE(a.NESTA.allocated());

  // The producer stores three values and records them in nrow.
  a.AINV(1) = 1.5;
  a.AINV(2) = 2.5;
  a.AINV(3) = 3.5;
  a.nrow = 3;
  a.logdet = 4.0;
  // The need is 3 + 1 = 4, but doubling the 3 gives 6. Positions 1 to 3 are carried over because
  // nrow says so, and 4 to 6 take the fill of -1.
  AMTX_DEFINE(a, eh, {.grow = 1, .value_fill = -1.0});
  ASSERT_FALSE(eh.terminate);
  // Growth without exact at least doubles; the stored values survive.
  EXPECT_EQ(a.AINV.size(), 6);
  EXPECT_EQ(a.AINV(1), 1.5);
  EXPECT_EQ(a.AINV(3), 3.5);
  EXPECT_EQ(a.AINV(4), -1.0);
  // The log determinant belongs to the stored values, so it lives on when those are carried over.
  // An entry whose values are made from nothing loses it instead.
  EXPECT_EQ(a.logdet, 4.0);

  // Room already there: nothing is reallocated.
  const wp* before = a.AINV.data();
  AMTX_DEFINE(a, eh, {.grow = 0});
  EXPECT_EQ(a.AINV.data(), before);

  // Exact shrinks to the size asked for.
  AMTX_DEFINE(a, eh, {.grow = 3, .relative = false, .exact = true});
  // With relative off, 3 is the whole length and is not added to the present 6. Without exact, the
  // longer array would simply have been kept.
  EXPECT_EQ(a.AINV.size(), 3);
  EXPECT_EQ(a.AINV(2), 2.5);
}

// The amount carried over comes from the dimensions, not from the array length. With nrow = 2 the
// values 3 and 4 count as spare room, so after the resize to 8 they are replaced by the fill. A
// producer that forgets to update nrow therefore loses its data on the next growth.
TEST(AinvMtxDefine, OnlyWhatTheKindHeldIsCarriedOver) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_pval, 2);
  a.AINV = rvec({1, 2, 3, 4});  // only the first nrow values are stored data
  AMTX_RESIZE(a, eh, 8, 0, {.value_fill = 0.0});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(values_of(a.AINV), (std::vector<wp>{1, 2, 0, 0, 0, 0, 0, 0}));
}

// A default entry has no known kind, so no length can be worked out. The two values must survive
// the refusal, while the placeholder name is still filled in, which means a failed call does not
// leave the entry wholly unchanged.
TEST(AinvMtxDefine, UnknownKindLeavesTheArraysButNamesTheEntry) {
  ERROR_HANDLER eh;
  AINV_MTX a;
  a.AINV = rvec({1, 2});
  AMTX_DEFINE(a, eh, {.grow = 10});
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message, "Unknown TYPE");
  EXPECT_EQ(a.AINV.size(), 2);
  EXPECT_EQ(a.name, "<UNKNOWN>");
}

// Order 2 needs 3 new values, and a log determinant of 7.0 cannot describe values that have only
// just been allocated. It has to go back to zero.
TEST(AinvMtxDefine, FreshValuesDropTheLogDeterminant) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_dense, 2);
  a.logdet = 7.0;
  AMTX_DEFINE(a, eh);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(a.AINV.size(), 3);
  EXPECT_EQ(a.logdet, 0.0);
}

TEST(AinvMtxDefine, AllocationFailureTerminates) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_dense, 100);
  EHT_INITIALISE(eh);  // the handler's own lists first, so the injected failure hits the entry
  inject_allocation_failure(1);
  AMTX_DEFINE(a, eh);
  // Setting the count back to 0 before the checks keeps the injection from outlasting the call
  // under test.
  inject_allocation_failure(0);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
}

// Order 3 needs exactly 6 values and gets 6, so the array changes hands without copying. The
// address is noted beforehand because v is unset after the move. min_values rises to 6, which
// keeps later sizing from asking for less than was handed in.
TEST(AinvMtxSetArrays, MoveOfTheNeededLengthKeepsTheBounds) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_dense, 3);
  fvector<wp> v = rvec({1, 2, 3, 4, 5, 6}, 0);
  const wp* storage = v.data();
  AMTX_SET_ARRAYS(a, eh, {.logdet = -2.5, .values = &v});
  ASSERT_FALSE(eh.terminate);
  EXPECT_FALSE(v.allocated());
  EXPECT_EQ(a.AINV.lbound(), 0);
  EXPECT_EQ(a.AINV.ubound(), 5);
  EXPECT_EQ(a.AINV.data(), storage);  // taken over, not copied
  EXPECT_EQ(a.min_values, 6);
  EXPECT_EQ(a.logdet, -2.5);
}

// A source that is too long cannot simply be taken over, so its leading part is copied and
// renumbered from 1, whatever bound it had. Here 3 of 5 values and 2 + 3 = 5 of 7 index places are
// kept, and the trailing 9s vanish. As move is on by default, both sources are released even
// though they were copied.
TEST(AinvMtxSetArrays, LongerArraysGiveTheirFirstValuesFromOne) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_sparse, 2, 3);  // 3 values, 5 index places
  fvector<wp> v = rvec({1, 2, 3, 4, 5}, 0);
  fvector<i8> l = ivec({1, 3, 1, 2, 2, 9, 9}, 4);
  AMTX_SET_ARRAYS(a, eh, {.values = &v, .index = &l});
  ASSERT_FALSE(eh.terminate);
  EXPECT_FALSE(v.allocated());
  EXPECT_FALSE(l.allocated());
  EXPECT_EQ(a.AINV.lbound(), 1);
  EXPECT_EQ(values_of(a.AINV), (std::vector<wp>{1, 2, 3}));
  EXPECT_EQ(values_of(a.LAINV), (std::vector<i8>{1, 3, 1, 2, 2}));
  EXPECT_EQ(a.min_values, 3);
  EXPECT_EQ(a.min_index, 5);
}

// Order 2 needs 3 values, so the fourth of the source is left out. "Shorter" refers to the copy,
// not to the source.
TEST(AinvMtxSetArrays, ShorterCopyReplacesAnArrayAlreadySet) {
  // An entry whose arrays were sized before the producer hands its own in.
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_dense, 2);
  AMTX_DEFINE(a, eh);
  ASSERT_TRUE(a.AINV.allocated());
  fvector<wp> v = rvec({7, 8, 9, 10});
  AMTX_SET_ARRAYS(a, eh, {.values = &v, .move = false});
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(values_of(a.AINV), (std::vector<wp>{7, 8, 9}));
  EXPECT_TRUE(v.allocated());  // not moved: the caller keeps its array
  EXPECT_EQ(v.size(), 4);
}

// With fit off the whole source is copied, bounds included: 3 values from 0, although order 1
// needs just one. The differing addresses show that caller and entry own separate arrays.
TEST(AinvMtxSetArrays, CopiesWithoutMoveAndWithoutFit) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_dense, 1);
  fvector<wp> v = rvec({1, 2, 3}, 0);
  fvector<wp> unset;
  AMTX_SET_ARRAYS(a, eh, {.values = &v, .move = false, .fit = false});
  EXPECT_EQ(a.AINV.lbound(), 0);
  EXPECT_EQ(a.AINV.size(), 3);
  EXPECT_TRUE(v.allocated());
  EXPECT_NE(a.AINV.data(), v.data());
  // An unset array given leaves the entry's unset.
  AMTX_SET_ARRAYS(a, eh, {.values = &unset, .move = false});
  EXPECT_FALSE(a.AINV.allocated());
  // min_values follows the array given, so an unset one brings it down to 0.
  EXPECT_EQ(a.min_values, 0);
}

// A diagonal of order 2 needs 2 of the 3 values, which forces a copy and so an allocation that can
// fail; a source of exactly 2 would be taken over. iv holds the length that was asked for. The
// source may be released only after the copy has succeeded, otherwise a failure would lose the
// caller's data.
TEST(AinvMtxSetArrays, FailedShorterCopyIsAnAllocationFailure) {
  ERROR_HANDLER eh;
  AINV_MTX a = entry(storage_diagonal, 2);
  fvector<wp> v = rvec({1, 2, 3});
  EHT_INITIALISE(eh);  // the handler's own lists first, so the injected failure hits the entry
  inject_allocation_failure(1);
  AMTX_SET_ARRAYS(a, eh, {.values = &v});
  inject_allocation_failure(0);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 2);
  EXPECT_EQ(eh.message(1).routine, "AMTX_SET_ARRAYS");
  EXPECT_TRUE(v.allocated());  // the caller's array is not lost
}

TEST(AinvMtxCreate, KindsAndArrays) {
  ERROR_HANDLER eh;
  AINV_MTX a;
  // A leftover value from earlier use, to show that creating starts from a clean entry and not on
  // top of the old one.
  a.LC4 = 5;
  AINV_MTX_TYPE_CREATE(a, eh, storage_dense, {.nrow = 10, .aux_int = 4, .allocate = true});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(a.storage, storage_dense);
  EXPECT_EQ(a.nrow, 10);
  EXPECT_EQ(a.aux_int, 4);
  EXPECT_EQ(a.LC4, 0);  // reset to a new entry first
  EXPECT_EQ(a.AINV.size(), 55);
  EXPECT_EQ(a.name, "<UNKNOWN>");

  fvector<wp> v = rvec({1, 2, 3, 4, 5, 6}, 0);
  fvector<i8> l = ivec({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Each array is judged by itself. The 6 values exceed the 5 needed and are copied, while the 9
  // index places match 4 + 5 and are moved. The name keeps its blanks, so nothing is trimmed on
  // the way in.
  AINV_MTX_TYPE_CREATE(a, eh, storage_sparse,
                       {.nrow = 4, .nnz = 5, .logdet = 1.5, .values = &v, .index = &l, .name = "  G "});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(a.nnz, 5);
  EXPECT_EQ(a.logdet, 1.5);
  EXPECT_EQ(a.AINV.lbound(), 1);  // longer than needed: copied from 1
  EXPECT_EQ(a.AINV.size(), 5);
  EXPECT_EQ(a.LAINV.size(), 9);   // exactly the 4 + 5 needed: taken over
  EXPECT_EQ(a.name, "  G ");

  // Nothing handed in and no allocation: arrays stay unset.
  AINV_MTX_TYPE_CREATE(a, eh, storage_vector, {.nrow = 3});
  EXPECT_FALSE(a.AINV.allocated());
  EXPECT_EQ(a.nrow, 3);
}

// Only part of the kinds can be created here. On refusal the entry has already been reset and
// given the code, so nrow is 0, neither the old 9 nor the requested 3, and the name is still
// unset. Callers cannot count on the old contents after this error.
TEST(AinvMtxCreate, OtherKindsAreNotMadeThisWay) {
  for (i8 code : {storage_tridiagonal, storage_pval, storage_unused}) {
    ERROR_HANDLER eh;
    AINV_MTX a;
    a.nrow = 9;
    AINV_MTX_TYPE_CREATE(a, eh, code, {.nrow = 3, .allocate = true});
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, "unknow handled");
    EXPECT_EQ(eh.message(1).iv, code);
    EXPECT_EQ(eh.message(1).routine, "AINV_MTX_TYPE::CREATE");
    EXPECT_EQ(a.storage, code);
    EXPECT_EQ(a.nrow, 0);
    EXPECT_FALSE(a.name.has_value());
  }
}

// An entry with a distinct value in nearly every field, so that one that is forgotten shows up.
// The bound of 0, the fourth value beyond the 3 that order 2 needs, and the spare table column are
// there to tell a copy from a move.
AINV_MTX full_entry() {
  AINV_MTX a = entry(storage_dense, 2);
  a.name = "Ainv ";
  a.aux_int = 3;
  a.LC4 = 1;
  a.logdet = 0.75;
  a.from_weights = true;
  a.wts_offset = 12;
  a.AINV = rvec({1, 2, 3, 4}, 0);
  a.LAINV = ivec({5, 6});
  a.min_values = 4;
  a.nesta_cols = 2;
  // The table is filled column by column, so columns 1 and 2 are (1, 2) and (3, 4), and the 99s
  // form the unused third.
  a.NESTA = fmatrix<i8>({1, 2, 3, 4, 99, 99}, 2, 3);  // one spare column
  a.aux_flag = -1;
  a.aux_switch = 0;
  a.aux_count = 7;
  return a;
}

// Copying renumbers the values from 1 but keeps all 4, including the one beyond the dense need.
// The table is trimmed to the 2 columns in use. NESTR was unset in the source and stays so, unlike
// in finishing, where unset arrays are made empty.
TEST(AinvMtxCopy, CopyWithoutMoveRenumbersFromOne) {
  ERROR_HANDLER eh;
  AINV_MTX src = full_entry();
  AINV_MTX a;
  AMTX_COPY_FROM(a, eh, src);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(a.name, "Ainv ");
  EXPECT_EQ(a.storage, storage_dense);
  EXPECT_EQ(a.LC4, 1);
  EXPECT_EQ(a.logdet, 0.75);
  EXPECT_TRUE(a.from_weights);
  EXPECT_EQ(a.wts_offset, 12);
  EXPECT_EQ(a.AINV.lbound(), 1);
  EXPECT_EQ(values_of(a.AINV), (std::vector<wp>{1, 2, 3, 4}));
  EXPECT_EQ(a.min_values, 4);
  EXPECT_EQ(a.NESTA.columns(), 2);
  EXPECT_EQ(a.NESTA(2, 2), 4);
  EXPECT_FALSE(a.NESTR.allocated());
  EXPECT_EQ(a.aux_flag, -1);
  EXPECT_EQ(a.aux_switch, 0);
  EXPECT_EQ(a.aux_count, 7);
  EXPECT_TRUE(src.AINV.allocated());  // the source is untouched
  EXPECT_EQ(src.name, "Ainv ");

  AINV_MTX unnamed = entry(storage_vector, 2);
  // The target still holds the previous copy here, so this also shows that an unset source array
  // clears the old one.
  AMTX_COPY_FROM(a, eh, unnamed);
  EXPECT_FALSE(a.name.has_value());  // stays unset, not "<UNKNOWN>"
  EXPECT_FALSE(a.AINV.allocated());
}

// A move hands over the arrays as they are, hence the bound of 0 and all 3 table columns, with
// nesta_cols still saying that 2 are in use. The source's count must drop to 0 along with its
// table.
TEST(AinvMtxCopy, CopyWithMoveTakesTheArraysOver) {
  ERROR_HANDLER eh;
  AINV_MTX src = full_entry();
  const wp* values = src.AINV.data();
  AINV_MTX a;
  AMTX_COPY_FROM(a, eh, src, true);
  EXPECT_EQ(a.AINV.data(), values);
  EXPECT_EQ(a.AINV.lbound(), 0);
  EXPECT_EQ(a.NESTA.columns(), 3);
  EXPECT_EQ(a.nesta_cols, 2);
  EXPECT_FALSE(src.AINV.allocated());
  EXPECT_FALSE(src.LAINV.allocated());
  EXPECT_FALSE(src.NESTA.allocated());
  EXPECT_FALSE(src.name.has_value());
  EXPECT_EQ(src.nesta_cols, 0);

  // The forwarding fields go with a deferred entry only.
  AINV_MTX fwd = entry(storage_deferred, 0);
  fwd.forward_id = 4;
  fwd.forward_offset = 10;
  AMTX_COPY_FROM(a, eh, fwd);
  EXPECT_EQ(a.forward_id, 4);
  EXPECT_EQ(a.forward_offset, 10);
}

// The values and index are released first so that the table is the array whose allocation fails.
// iv gives 2, the columns in use that the copy asks for, and not the 3 the source has allocated.
TEST(AinvMtxCopy, FailedTableCopyReportsItsColumns) {
  ERROR_HANDLER eh;
  AINV_MTX src = full_entry();
  src.AINV.release();
  src.LAINV.release();
  AINV_MTX a;
  EHT_INITIALISE(eh);  // the handler's own lists first, so the injected failure hits the entry
  inject_allocation_failure(1);
  AMTX_COPY_FROM(a, eh, src);
  inject_allocation_failure(0);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
  EXPECT_EQ(eh.message(1).iv, 2);
}

// One row of the matching table; matches is the expected answer for whether the two entries may be
// merged.
struct MatchCase {
  const char* what;
  AINV_MTX a, b;
  bool matches;
};

AINV_MTX deferred(i8 id, i8 off) {
  AINV_MTX a = entry(storage_deferred, 0);
  a.forward_id = id;
  a.forward_offset = off;
  return a;
}

// Two entries that both hold values, or both hold an index, never match here even when identical,
// since a merge could keep just one of the arrays. An order of 0 means not yet known and agrees
// with any other. Family entries (-1) give way to a matrix kind, but two different matrix kinds
// such as dense and sparse conflict. Deferred entries have to agree on both target and offset.
TEST(AinvMtxMatch, CompatibilityRules) {
  const MatchCase cases[] = {
      {"two identical dense entries holding values", with_ainv(entry(9, 3), 6), with_ainv(entry(9, 3), 6), false},
      {"two dense entries, one holding values", with_ainv(entry(9, 3), 6), entry(9, 3), true},
      {"order 0 agrees with any order", entry(9, 0), entry(9, 7), true},
      {"different orders", entry(9, 2), entry(9, 3), false},
      {"family and dense", entry(-1, 3), entry(9, 3), true},
      {"dense and sparse", entry(9, 3), entry(7, 3), false},
      {"vector and deferred are matrix kinds", entry(-5, 3), entry(-6, 3), false},
      {"unused slot and sparse", entry(0, 0), with_ainv(entry(7, 3), 2), true},
      {"both with an index", with_lainv(entry(-3, 2), {1}), with_lainv(entry(-3, 2), {1}), false},
      {"deferred entries with the same target", deferred(3, 5), deferred(3, 5), true},
      {"deferred entries with other offsets", deferred(3, 5), deferred(3, 6), false},
      {"deferred against a dense entry", deferred(0, 0), with_ainv(entry(9, 2), 3), true},
  };
  for (const MatchCase& c : cases) EXPECT_EQ(AMTX_MATCHES(c.a, c.b), c.matches) << c.what;
}

// Merging fills the gaps of the first entry from the second. A matrix kind beats family in either
// direction, and a non-zero order beats 0. The array is moved, so its bound of 0 comes along, but
// the 9.0 does not displace the log determinant already in place.
TEST(AinvMtxMerge, NamesKindsAndArrays) {
  AINV_MTX a = entry(storage_dense, 3);
  a.name = "kept";
  a.logdet = 2.0;
  AINV_MTX b = entry(storage_fam, 0);
  b.name = "   ";
  b.aux_int = 6;
  b.AINV = rvec({1, 2, 3}, 0);
  b.logdet = 9.0;
  b.min_values = 3;
  AMTX_MERGE(a, b);
  EXPECT_EQ(a.name, "kept");  // a blank name does not replace it
  EXPECT_EQ(a.storage, storage_dense);
  EXPECT_EQ(a.nrow, 3);
  EXPECT_EQ(a.aux_int, 6);
  EXPECT_EQ(a.AINV.lbound(), 0);
  EXPECT_EQ(a.min_values, 3);
  EXPECT_FALSE(b.AINV.allocated());
  EXPECT_EQ(a.logdet, 2.0);

  AINV_MTX fam = entry(storage_fam, 2);
  AINV_MTX dense = entry(storage_dense, 0);
  dense.name = "D";
  dense.from_weights = true;
  dense.wts_offset = 3;
  // The reverse direction: the family entry takes on the dense kind yet keeps its own order 2. The
  // name is moved and not copied, which leaves dense unnamed.
  AMTX_MERGE(fam, dense);
  EXPECT_EQ(fam.storage, storage_dense);
  EXPECT_EQ(fam.nrow, 2);
  EXPECT_EQ(fam.name, "D");
  EXPECT_FALSE(dense.name.has_value());
  EXPECT_TRUE(fam.from_weights);
  EXPECT_EQ(fam.wts_offset, 3);

  AINV_MTX cleared;
  AINV_MTX pval = entry(storage_pval, 4);
  // An entry of unknown kind takes whatever kind it is merged with, even one that is not a matrix
  // kind.
  AMTX_MERGE(cleared, pval);
  EXPECT_EQ(cleared.storage, storage_pval);
}

// Clearing drops the data and everything that describes it, while the length limits and attribute
// fields stay for the next use of the slot. A caller wanting a truly new entry cannot rely on it
// for that.
TEST(AinvMtxClear, KeepsTheMinimaAndAttributes) {
  AINV_MTX a = full_entry();
  AMTX_CLEAR(a);
  EXPECT_EQ(a.storage, storage_unknown);
  EXPECT_FALSE(a.name.has_value());
  EXPECT_FALSE(a.AINV.allocated());
  EXPECT_FALSE(a.NESTA.allocated());
  EXPECT_EQ(a.nesta_cols, 0);
  EXPECT_EQ(a.logdet, 0.0);
  EXPECT_FALSE(a.from_weights);
  EXPECT_EQ(a.min_values, 4);
  EXPECT_EQ(a.aux_count, 7);

  AINV_MTX b = full_entry();
  // Passing false resets the dimensions but leaves the arrays allocated; the default also releases
  // them.
  AMTX_RESET_STORAGE(b, false);
  EXPECT_EQ(b.nrow, 0);
  EXPECT_TRUE(b.AINV.allocated());
  AMTX_RESET_STORAGE(b);
  EXPECT_FALSE(b.AINV.allocated());
  EXPECT_FALSE(b.LAINV.allocated());
}

// Looks for fragments instead of comparing whole output, so layout between them may change freely.
// The stream is emptied before each dump, as text from an earlier one could otherwise satisfy a
// later search.
TEST(AinvMtxDump, LabelsOfTheKinds) {
  std::ostringstream os;
  AINV_MTX s = entry(storage_sparse, 2, 3);
  s.AINV = rvec({1, 2, 3});
  s.LAINV = ivec({1, 3, 1, 1, 2});
  AMTX_DUMP(s, {.id = 4, .title = "T", .out = &os});
  const std::string sparse = os.str();
  EXPECT_NE(sparse.find("T..."), std::string::npos);
  EXPECT_NE(sparse.find("AINV Matrix 4:"), std::string::npos);
  EXPECT_NE(sparse.find("sparse (7), nrow = 2, number of non-zero values = 3"), std::string::npos);
  EXPECT_NE(sparse.find("Row starts:"), std::string::npos);
  EXPECT_NE(sparse.find("     1.00000     2.00000     3.00000"), std::string::npos);
  EXPECT_NE(sparse.find("Storage is oversized by: 0"), std::string::npos);
  EXPECT_NE(sparse.find("...T"), std::string::npos);

  os.str("");
  AINV_MTX p = entry(storage_pval, 2);
  p.name = "levels";
  p.AINV = rvec({1, 2, 3});
  p.LAINV = ivec({0, 0, 5, 6});
  p.from_weights = true;
  p.wts_offset = 2;
  // F6.1 gives each value six characters and one decimal, so 1.0 is preceded by three blanks. An
  // offset of 2 means the weights start at position 3. Three values for nrow = 2 leave 1 spare,
  // the reported excess.
  AMTX_DUMP(p, {.real_format = "F6.1", .out = &os});
  const std::string pval = os.str();
  EXPECT_NE(pval.find("levels:"), std::string::npos);
  EXPECT_NE(pval.find("PVAL (-2), nrow = 2"), std::string::npos);
  EXPECT_NE(pval.find("AINV (3):"), std::string::npos);
  EXPECT_NE(pval.find("   1.0   2.0   3.0"), std::string::npos);
  EXPECT_NE(pval.find("starting at position 3"), std::string::npos);
  EXPECT_NE(pval.find("(all values prior to this are zero)"), std::string::npos);
  EXPECT_NE(pval.find("is made up of weights : T"), std::string::npos);
  EXPECT_NE(pval.find("    offset into wts : 2"), std::string::npos);
  EXPECT_NE(pval.find("Storage is oversized by: 1"), std::string::npos);

  os.str("");
  AMTX_DUMP(deferred(3, 8), {.out = &os});
  EXPECT_NE(os.str().find("DEFERRED (-6)"), std::string::npos);
  EXPECT_NE(os.str().find("Data in matrix ID =    3"), std::string::npos);
  os.str("");
  AMTX_DUMP(AINV_MTX{}, {.out = &os});
  EXPECT_NE(os.str().find("unknown"), std::string::npos);
  os.str("");
  AINV_MTX odd = entry(42, 1);
  odd.AINV = rvec({1});
  odd.LC4 = 1;
  // Even a code with no known kind must print something useful, because a dump is most needed when
  // an entry is broken.
  AMTX_DUMP(odd, {.out = &os});
  EXPECT_NE(os.str().find("Unknown type: 42"), std::string::npos);
  EXPECT_NE(os.str().find("something went wrong:"), std::string::npos);
  os.str("");
  AINV_MTX d = entry(storage_dense, 1);
  d.LC4 = 1;
  AMTX_DUMP(d, {.out = &os});
  EXPECT_NE(os.str().find("LC4 set to 1"), std::string::npos);
}

}  // namespace
}  // namespace miv
