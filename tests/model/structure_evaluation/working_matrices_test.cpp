/*
 * Checks how working matrices are laid out as named views into one shared storage entry of the
 * store. A block call adds up the lengths, creates the storage and gives each view its offset
 * there, so writing through a view changes the holder's values. The tests also cover requests that
 * must leave the store unchanged, and the description column that W7KVA0 fills.
 */
#include "model/structure_evaluation/working_matrices.hpp"

#include <gtest/gtest.h>

#include "store/ainv_mtx_type.hpp"

namespace miv {
namespace {

// View ids carry a deferred offset, which has to be taken off before the entry can be looked up.
std::string name_of(const AINV_MTXS& s, i8 id) { return s.entry(AMTXS_BASE_ID(id)).name.value_or("<unset>"); }

TEST(WorkingMatrices, BlockLaysViewsOutInArgumentOrder) {
  ERROR_HANDLER eh;
  AINV_MTXS store;
  WORKING_MATRIX_PLACE a, b, c, d;
  // The lengths 3, 6 and 1 give offsets 0, 3 and 9 and a total of 10. B has no length, so it takes
  // no space and gets id 0. Offsets count from 0, while first counts from 1.
  const WORKING_MATRIX_TUPLE tuples[] = {{3, "A", &a}, {std::nullopt, "B", &b}, {6, "C", &c}, {1, "", &d}};
  EXPECT_EQ(ADD_WORKING_MATRIX_BLOCK(eh, store, tuples, "Heading", 2.5), 10);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(c.offset, 3);
  EXPECT_EQ(d.offset, 9);
  EXPECT_EQ(c.first, 4);
  EXPECT_EQ(b.id, 0);
  EXPECT_EQ(a.holder, c.holder);
  const AINV_MTX& s = store.entry(a.holder);
  EXPECT_EQ(s.storage, storage_vector);
  EXPECT_EQ(s.name, "storage (Heading)");
  ASSERT_GE(s.AINV.size(), 10);
  for (i8 k = 1; k <= 10; ++k) EXPECT_EQ(s.AINV(k), 2.5);
  EXPECT_LT(a.holder, AMTXS_DEFERRED_OFFSET);  // the storage has a plain id
  EXPECT_GT(a.id, AMTXS_DEFERRED_OFFSET);      // the views deferred ones
  EXPECT_EQ(name_of(store, a.id), "A (Heading)");
  EXPECT_EQ(name_of(store, d.id), "unknown (Heading)");
  EXPECT_EQ(store.entry(AMTXS_BASE_ID(c.id)).nrow, 6);
  // Values of a view are the holder's from its offset on.
  WORKING_MATRIX_VALUES(store, c.id, 6)[0] = 7.0;
  EXPECT_EQ(store.entry(a.holder).AINV(4), 7.0);

  // Nothing to lay out: nothing created.
  const i8 used = store.MUSED;
  // One request lacks a length and the other a place to report to; neither may use up an entry of
  // the store.
  WORKING_MATRIX_PLACE e;
  const WORKING_MATRIX_TUPLE none[] = {{std::nullopt, "X", &e}, {4, "Y", nullptr}};
  EXPECT_EQ(ADD_WORKING_MATRIX_BLOCK(eh, store, none, "H"), 0);
  EXPECT_EQ(store.MUSED, used);
}

TEST(WorkingMatrices, ViewNamesAndSingleMatrices) {
  ERROR_HANDLER eh;
  AINV_MTXS store;
  WORKING_MATRIX_PLACE holder;
  ADD_WORKING_MATRIX(eh, store, {.vector_length = 4, .out = &holder, .name = "H"});
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(store.entry(holder.holder).storage, storage_vector);
  EXPECT_EQ(holder.offset, 0);
  EXPECT_EQ(holder.first, 1);
  WORKING_MATRIX_PLACE v1, v2;
  // Offset 1 makes element 2 of the holder the first of the view. The two name parts are joined
  // without a separator.
  ADD_WORKING_MATRIX_VIEW(eh, store, holder.holder, 1, 2, &v1, "R", "Power 2");
  ADD_WORKING_MATRIX_VIEW(eh, store, holder.holder, 0, 1, &v2);
  EXPECT_EQ(name_of(store, v1.id), "RPower 2");
  EXPECT_EQ(name_of(store, v2.id), "unknown");
  EXPECT_EQ(v1.first, 2);

  WORKING_MATRIX_PLACE dg;
  ADD_WORKING_MATRIX(eh, store, {.diagonal_length = 3, .out = &dg, .name = "D"});
  EXPECT_EQ(store.entry(dg.holder).storage, storage_diagonal);
  EXPECT_EQ(store.entry(dg.holder).nrow, 3);
  const i8 used = store.MUSED;
  ADD_WORKING_MATRIX(eh, store, {.vector_length = 2});
  EXPECT_EQ(store.MUSED, used);
}

TEST(WorkingMatrices, W7kva0HoldsTheValueAndItsInverse) {
  ERROR_HANDLER eh;
  AINV_MTXS store;
  // Filled with -1 so that the zeros expected below must have been written by the call.
  i8 col[6] = {-1, -1, -1, -1, -1, -1};
  W7KVA0(eh, DESCRIPTION_COLUMN(col, 6), store, 4.0, 0.25);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(col[0], 0);
  EXPECT_EQ(col[1], 0);
  EXPECT_EQ(col[3], 0);
  EXPECT_EQ(col[4], 0);
  EXPECT_EQ(name_of(store, col[2]), "VAL (LDL on information scale)");
  EXPECT_EQ(name_of(store, col[5]), "VAL2 (LDL on information scale)");
  EXPECT_EQ(WORKING_MATRIX_VALUES(store, col[2], 1)[0], 4.0);
  EXPECT_EQ(WORKING_MATRIX_VALUES(store, col[5], 1)[0], 0.25);
  // VAL2 comes first in the storage.
  i8 t = 0, off2 = 0, off = 0;
  // Both calls write the holder to t, so the name check at the end sees the one found for col[2].
  // The offsets 0 and 1 give the order within the storage.
  AMTXS_RESOLVE_ID(store, col[5], t, &off2);
  AMTXS_RESOLVE_ID(store, col[2], t, &off);
  EXPECT_EQ(off2, 0);
  EXPECT_EQ(off, 1);
  EXPECT_EQ(store.entry(t).name, "storage (LDL on information scale)");
}

}  // namespace
}  // namespace miv
