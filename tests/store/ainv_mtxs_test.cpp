/*
 * Exercises the AINV_MTXS registry, which keeps entries by position together with a list,
 * AINV_IDS, that leads from a component number to its entry. MUSED is the highest position in use,
 * NAINV the highest component slot reached, and size() the allocated length; -999 stands for a
 * slot without an entry or a request that failed. Many tests begin from job_start, then hand out
 * ids, forward, move or free entries and check that components and forwards still lead to the
 * right place. Refused or failed calls are followed by checks that the registry has not changed.
 */
#include "store/ainv_mtxs_type.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// Copies the whole list, including slots beyond NAINV, so tests can see the -999 in those not
// assigned.
std::vector<i8> ids_of(const AINV_MTXS& r) { return r.AINV_IDS; }

// A registry as the driver leaves it at the start of a job: components 1 and 2
// registered.
AINV_MTXS job_start(ERROR_HANDLER& eh) {
  AINV_MTXS r;
  // Releasing a registry that was never allocated has to work, since a job starts this way.
  AMTXS_RELEASE(r);
  EXPECT_EQ(AMTXS_REGISTER_TO_AINV(r, eh, 1), 1);
  EXPECT_EQ(AMTXS_REGISTER_TO_AINV(r, eh, 2), 2);
  return r;
}

// An entry holding values, so that it can be recognised after a move.
void fill(AINV_MTX& a, const char* name, std::vector<wp> v) {
  a.storage = storage_dense;
  a.name = name;
  a.nrow = 1;
  a.AINV = fvector<wp>(std::move(v), 1);
}

// Registering is idempotent for a given component number, so callers may repeat it. Without a
// number, the slot after NAINV and the position after MUSED are taken, both 3 here.
TEST(AinvMtxsRegister, JobStartAndComponents) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  EXPECT_EQ(r.MUSED, 2);
  EXPECT_EQ(r.NAINV, 2);
  EXPECT_EQ(r.size(), 2);
  EXPECT_EQ(ids_of(r), (std::vector<i8>{1, 2}));
  EXPECT_EQ(r.entry(1).storage, storage_unused);

  // The same component again: the same entry, nothing new.
  EXPECT_EQ(AMTXS_REGISTER_TO_AINV(r, eh, 2), 2);
  EXPECT_EQ(r.MUSED, 2);
  EXPECT_EQ(r.size(), 2);

  // A component without an id takes the next slot and the next entry.
  EXPECT_EQ(AMTXS_REGISTER_TO_AINV(r, eh), 3);
  EXPECT_EQ(r.NAINV, 3);
  EXPECT_EQ(ids_of(r), (std::vector<i8>{1, 2, 3}));
  EXPECT_FALSE(eh.terminate);
}

// Component number and entry position are independent. Component 5 lands in slot 5 but uses entry
// 1, as no entry was taken before. The list and the entries share one length, so size() becomes 5
// while MUSED is just 1, and slots 1 to 4 stay at -999.
TEST(AinvMtxsRegister, ComponentFiveIntoAnEmptyRegistry) {
  ERROR_HANDLER eh;
  AINV_MTXS r;
  EXPECT_EQ(AMTXS_REGISTER_TO_AINV(r, eh, 5), 1);
  EXPECT_EQ(r.size(), 5);
  EXPECT_EQ(r.NAINV, 5);
  EXPECT_EQ(r.MUSED, 1);
  EXPECT_EQ(ids_of(r), (std::vector<i8>{-999, -999, -999, -999, 1}));
  // A component without an id after it goes to slot 6.
  EXPECT_EQ(AMTXS_REGISTER_TO_AINV(r, eh), 2);
  EXPECT_EQ(r.NAINV, 6);
  EXPECT_EQ(r.ainv_id(6), 2);
}

// The return value of -999 can be told from a real position, but the handler holds the reason,
// including the refused number in iv.
TEST(AinvMtxsRegister, ComponentBelowOneIsRefused) {
  ERROR_HANDLER eh;
  AINV_MTXS r;
  EXPECT_EQ(AMTXS_REGISTER_TO_AINV(r, eh, 0), -999);
  ASSERT_TRUE(eh.terminate);
  EXPECT_EQ(eh.message(1).message, "expected ID >= 1");
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).iv, 0);
  EXPECT_EQ(eh.message(1).routine, "AMTXS_REGISTER_TO_AINV");
}

// A deferred id is the position plus 10000, so position 4 is handed out as 10004. Resolving
// accepts both forms, follows a forward to its target, and gives 0 for anything that is not in
// use.
TEST(AinvMtxsIds, DeferredIdsAndResolving) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  EXPECT_EQ(AMTXS_NEW_ID(r, eh), 3);
  EXPECT_EQ(AMTXS_NEW_ID(r, eh, true), 10004);
  EXPECT_EQ(r.MUSED, 4);
  EXPECT_EQ(r.size(), 4);  // grown one entry at a time

  struct Case {
    i8 id, target, offset, start;
  };
  // Bound after the last call that can grow the registry, since it refers directly to an entry
  // inside it.
  AINV_MTX& fwd = r.entry(3);
  fwd.storage = storage_deferred;
  fwd.forward_id = 2;
  fwd.forward_offset = 6;
  const Case cases[] = {
      {10004, 4, 0, 1}, {4, 4, 0, 1}, {1, 1, 0, 1}, {3, 2, 6, 7}, {10003, 2, 6, 7},
      {0, 0, 0, 0},     {-1, 0, 0, 0}, {5, 0, 0, 0}, {10005, 0, 0, 0}, {10000, 0, 0, 0},
  };
  // start is the offset plus 1, the first position of the data: entry 3 forwards to 2 with offset
  // 6, so start is 7. When nothing is found all the outputs must be 0, and the seeds of -5 prove
  // they were written. The four-byte variant has to agree in each case.
  for (const Case& c : cases) {
    i8 target = -5, offset = -5, start = -5;
    EXPECT_EQ(AMTXS_RESOLVE_ID(r, c.id, target, &offset, &start), c.target) << c.id;
    EXPECT_EQ(target, c.target) << c.id;
    EXPECT_EQ(offset, c.offset) << c.id;
    EXPECT_EQ(start, c.start) << c.id;
    i4 t4 = -5, o4 = -5, s4 = -5;
    EXPECT_EQ(AMTXS_RESOLVE_ID_I4B(r, static_cast<i4>(c.id), t4, &o4, &s4), c.target);
    EXPECT_EQ(o4, c.offset);
    EXPECT_EQ(s4, c.start);
  }
  // A forward to a position not in use resolves to nothing.
  fwd.forward_id = 9;
  i8 target = -5;
  EXPECT_EQ(AMTXS_RESOLVE_ID(r, 3, target), 0);

  // 10001 is the first deferred id. 10000 is still a plain one and comes back unchanged, as do
  // negative values.
  EXPECT_EQ(AMTXS_BASE_ID(10001), 1);
  EXPECT_EQ(AMTXS_BASE_ID(10000), 10000);
  EXPECT_EQ(AMTXS_BASE_ID_I4B(10004), 4);
  EXPECT_EQ(AMTXS_BASE_ID_I4B(-3), -3);
}

// Position 10001 would look the same as the deferred form of position 1, so plain ids end at
// 10000. Space is reserved up front because NEW_ID otherwise grows by one entry at a time. The
// refused request must leave both MUSED and the size alone.
TEST(AinvMtxsIds, NoPlainIdAboveTenThousand) {
  ERROR_HANDLER eh;
  AINV_MTXS r;
  AMTXS_RESERVE_SPACE(r, eh, 10000);
  for (int i = 0; i < 10000; ++i) AMTXS_NEW_ID(r, eh);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(r.MUSED, 10000);
  EXPECT_EQ(AMTXS_NEW_ID(r, eh), -999);
  EXPECT_TRUE(eh.terminate);
  EXPECT_EQ(r.MUSED, 10000);
  EXPECT_EQ(r.size(), 10000);
}

// Freeing lowers MUSED only when the last position goes, and then by one: after 4 and 5 are
// cleared it is 4, not 3. A cleared middle position is therefore not reused, and the next id is 5.
TEST(AinvMtxsEmpty, FreeingPositions) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  for (int i = 0; i < 3; ++i) AMTXS_NEW_ID(r, eh);  // 3, 4, 5
  fill(r.entry(1), "first", {1});
  fill(r.entry(4), "four", {4});

  AMTXS_EMPTY_POS(r, eh, 1);  // never freed
  EXPECT_EQ(r.entry(1).name, "first");
  AMTXS_EMPTY_POS(r, eh, 4);  // a middle one: MUSED stays
  EXPECT_EQ(r.entry(4).storage, storage_unknown);
  EXPECT_FALSE(r.entry(4).AINV.allocated());
  EXPECT_EQ(r.MUSED, 5);
  AMTXS_RESET(r, eh, 5);  // the last one: MUSED drops by one only
  EXPECT_EQ(r.MUSED, 4);
  AMTXS_EMPTY_POS(r, eh, 7);  // beyond MUSED: nothing
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(AMTXS_NEW_ID(r, eh), 5);
}

// Freeing a position that something still points to would leave a dangling reference. Position 2
// is held by component 2, and position 3 by the forward in entry 4. Both must be refused with the
// contents intact.
TEST(AinvMtxsEmpty, PositionsStillReferredToStay) {
  struct Case {
    const char* what;
    bool forwarded;
    std::string message;
  };
  const Case cases[] = {
      {"named by a component", false, "trying to free up a position in m(..) that relates to ainv"},
      {"forwarded to", true, "trying to free up a position in m(..) that has some deferred data pointing to it"},
  };
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    AINV_MTXS r = job_start(eh);
    AMTXS_NEW_ID(r, eh);
    const i8 p = c.forwarded ? 3 : 2;
    if (c.forwarded) {
      AMTXS_NEW_ID(r, eh);
      r.entry(4).storage = storage_deferred;
      r.entry(4).forward_id = 3;
    }
    fill(r.entry(p), "kept", {1});
    AMTXS_EMPTY_POS(r, eh, p);
    ASSERT_TRUE(eh.terminate) << c.what;
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).iv, p);
    EXPECT_EQ(eh.message(1).routine, "AMTXS_EMPTY_POS");
    EXPECT_EQ(r.entry(p).name, "kept");
  }
}

// Moving 2 to 7 has to grow the registry from 4 to 7 and redirect both kinds of reference, the
// component slot and the forward in entry 4. The forward keeps its offset of 1, since the data
// itself has not shifted. MUSED must rise to 7 as well, or the entry would not resolve and its
// position could be given out twice.
TEST(AinvMtxsMove, BeyondTheSizeRedirectsAndResolves) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  AMTXS_NEW_ID(r, eh);  // 3
  AMTXS_NEW_ID(r, eh);  // 4
  fill(r.entry(2), "moved", {1, 2, 3});
  r.entry(2).logdet = 1.25;
  r.entry(4).storage = storage_deferred;
  r.entry(4).forward_id = 2;
  r.entry(4).forward_offset = 1;

  AMTXS_MOVE_ENTRY(r, eh, 2, 7);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(r.size(), 7);
  EXPECT_EQ(r.ainv_id(2), 7);
  EXPECT_EQ(r.entry(4).forward_id, 7);
  EXPECT_EQ(r.entry(7).name, "moved");
  EXPECT_EQ(r.entry(7).AINV.size(), 3);
  EXPECT_EQ(r.entry(2).storage, storage_unknown);  // freed
  EXPECT_FALSE(r.entry(2).AINV.allocated());

  // The moved entry resolves, directly and through the forward.
  EXPECT_EQ(r.MUSED, 7);
  i8 target = 0, offset = 0;
  EXPECT_EQ(AMTXS_RESOLVE_ID(r, 7, target), 7);
  EXPECT_EQ(AMTXS_RESOLVE_ID(r, 4, target, &offset), 7);
  EXPECT_EQ(offset, 1);
  EXPECT_EQ(AMTXS_RESOLVE_ID(r, r.ainv_id(2), target), 7);

  // Its position is not handed out again, and a later growth keeps it.
  EXPECT_EQ(AMTXS_NEW_ID(r, eh), 8);
  AMTXS_RESERVE_SPACE(r, eh, 5);
  EXPECT_EQ(r.entry(7).name, "moved");
  EXPECT_EQ(r.entry(7).AINV.size(), 3);
}

// Position 1 is never freed, so after the move it keeps its dense kind but no longer owns any
// values. The target was a family entry of the same order, which makes the two compatible and lets
// the dense kind take over.
TEST(AinvMtxsMove, FromOneOnlyItsContentsMove) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  AMTXS_NEW_ID(r, eh);  // 3
  fill(r.entry(1), "one", {5, 6});
  r.entry(3).storage = storage_fam;
  r.entry(3).nrow = 1;
  AMTXS_MOVE_ENTRY(r, eh, 1, 3);
  ASSERT_FALSE(eh.terminate);
  EXPECT_EQ(r.ainv_id(1), 3);
  EXPECT_EQ(r.entry(3).storage, storage_dense);  // a matrix kind wins
  EXPECT_EQ(r.entry(3).name, "one");
  EXPECT_EQ(r.entry(3).AINV.size(), 2);
  EXPECT_EQ(r.entry(1).storage, storage_dense);  // position 1 is not freed
  EXPECT_FALSE(r.entry(1).AINV.allocated());
  EXPECT_EQ(r.MUSED, 3);
}

// Each row trips a different check. In the last one entry 1 is empty, so the contents would fit,
// and the refusal comes purely from both positions belonging to components.
TEST(AinvMtxsMove, RefusedMovesChangeNothing) {
  struct Case {
    const char* what;
    i8 from, into;
    std::string message;
  };
  const Case cases[] = {
      {"INTO below 1", 3, 0, "INTO and / or FROM are not a valid value, FROM = 3, INTO = 0, THIS%MUSED = 4"},
      {"FROM above MUSED", 5, 2, "INTO and / or FROM are not a valid value, FROM = 5, INTO = 2, THIS%MUSED = 4"},
      {"INTO beyond the plain ids", 3, 10001,
       "INTO and / or FROM are not a valid value, FROM = 3, INTO = 10001, THIS%MUSED = 4"},
      {"both hold values", 3, 4, "FROM (id=3) is not consistent with INTO (id=4)"},
      {"both are components", 2, 1, "was not expecting both FROM (=2) and INTO (=1) to be part of AINV"},
  };
  for (const Case& c : cases) {
    ERROR_HANDLER eh;
    AINV_MTXS r = job_start(eh);
    AMTXS_NEW_ID(r, eh);
    AMTXS_NEW_ID(r, eh);
    fill(r.entry(2), "two", {2});
    fill(r.entry(3), "three", {3});
    fill(r.entry(4), "four", {4});
    AMTXS_MOVE_ENTRY(r, eh, c.from, c.into);
    ASSERT_TRUE(eh.terminate) << c.what;
    EXPECT_EQ(eh.message(1).message, c.message) << c.what;
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_EQ(eh.message(1).routine, "AMTXS_MOVE_ENTRY");
    // The target of 10001 must be rejected before any growth, hence the check that the size is
    // still 4.
    EXPECT_EQ(ids_of(r), (std::vector<i8>{1, 2, -999, -999})) << c.what;
    EXPECT_EQ(r.entry(2).name, "two");
    EXPECT_EQ(r.entry(3).name, "three");
    EXPECT_EQ(r.MUSED, 4);
    EXPECT_EQ(r.size(), 4);
  }
}

// An entry holding values does not match another that holds values, so comparing it with itself
// would end in an error. Equal positions have to be recognised before that, and before the source
// is freed.
TEST(AinvMtxsMove, OntoItselfIsNoMove) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  AMTXS_NEW_ID(r, eh);
  fill(r.entry(3), "three", {3});
  AMTXS_MOVE_ENTRY(r, eh, 3, 3);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(r.entry(3).name, "three");
  EXPECT_EQ(r.entry(3).AINV.size(), 1);
  EXPECT_EQ(r.MUSED, 3);
}

// Takes one registry through each mode in turn. Relative room counts from MUSED, so 3 + 2 = 5. An
// exact size of 1 cuts off entries 2 and 3 and pulls both MUSED and NAINV down with it. With keep
// off, counting starts again from nothing, so asking for 3 gives 3 and not 1 + 3.
TEST(AinvMtxsReserve, GrowShrinkAndStartAfresh) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  AMTXS_NEW_ID(r, eh);
  fill(r.entry(3), "three", {3, 4});
  const wp* values = r.entry(3).AINV.data();

  AMTXS_RESERVE_SPACE(r, eh, 2);  // room for 2 more than MUSED 3
  EXPECT_EQ(r.size(), 5);
  EXPECT_EQ(r.entry(3).AINV.data(), values);  // carried over without copying
  EXPECT_EQ(r.entry(5).storage, storage_unused);
  EXPECT_EQ(r.ainv_id(5), -999);
  AMTXS_RESERVE_SPACE(r, eh, 4, {.relative = false});  // already room: nothing
  EXPECT_EQ(r.size(), 5);

  AMTXS_RESERVE_SPACE(r, eh, 1, {.relative = false, .exact = true});
  EXPECT_EQ(r.size(), 1);
  EXPECT_EQ(r.MUSED, 1);
  EXPECT_EQ(r.NAINV, 1);
  EXPECT_EQ(ids_of(r), (std::vector<i8>{1}));

  AMTXS_RESERVE_SPACE(r, eh, 3, {.keep = false});
  EXPECT_EQ(r.size(), 3);
  EXPECT_EQ(r.MUSED, 0);
  EXPECT_EQ(r.NAINV, 0);
  EXPECT_FALSE(eh.terminate);

  // Without a position, the reset applies to the whole registry and releases it.
  AMTXS_RESET(r, eh);
  EXPECT_FALSE(r.allocated);
  EXPECT_EQ(r.size(), 0);
  EXPECT_EQ(r.MUSED, 0);
}

// iv shows the length asked for: 2 + 6 = 8 when the entries are kept, 6 when starting afresh, and
// id tells the two allocations apart. Even with keep off the old entries must survive, so they may
// be dropped only once the new space exists.
TEST(AinvMtxsReserve, FailedGrowthKeepsEverything) {
  struct Case {
    bool keep;
    i4 id;
  };
  for (const Case c : {Case{true, 1}, Case{false, 2}}) {
    ERROR_HANDLER eh;
    AINV_MTXS r = job_start(eh);
    fill(r.entry(2), "two", {2, 3});
    EHT_INITIALISE(eh);
    inject_allocation_failure(1);
    AMTXS_RESERVE_SPACE(r, eh, 6, {.keep = c.keep});
    inject_allocation_failure(0);
    ASSERT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
    EXPECT_EQ(eh.message(1).iv, c.keep ? 8 : 6);
    EXPECT_EQ(eh.message(1).id, c.id);
    EXPECT_EQ(eh.message(1).routine, "AMTXS_RESERVE_SPACE");
    EXPECT_EQ(r.size(), 2);
    EXPECT_EQ(r.MUSED, 2);
    EXPECT_EQ(r.entry(2).name, "two");
    EXPECT_EQ(r.entry(2).AINV.size(), 2);
    EXPECT_EQ(ids_of(r), (std::vector<i8>{1, 2}));

    // A new id that needs the failed growth is not handed out.
    EHT_CLEAR_MESSAGES(eh, true);
    inject_allocation_failure(1);
    // Both positions are taken and the size is 2, so this id cannot be given without growing.
    // MUSED may rise only after the growth has succeeded.
    EXPECT_EQ(AMTXS_NEW_ID(r, eh), -999);
    inject_allocation_failure(0);
    EXPECT_EQ(r.MUSED, 2);
  }
}

// Resolving in a released registry must answer 0 and not reach into entries that are gone.
TEST(AinvMtxsRelease, ClearsEverything) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  fill(r.entry(1), "one", {1});
  AMTXS_RELEASE(r);
  EXPECT_FALSE(r.allocated);
  EXPECT_EQ(r.size(), 0);
  EXPECT_EQ(r.MUSED, 0);
  EXPECT_EQ(r.NAINV, 0);
  i8 t = -1;
  EXPECT_EQ(AMTXS_RESOLVE_ID(r, 1, t), 0);
}

// Positions without contents are printed too, so the listing lines up with the ids shown below it.
TEST(AinvMtxsDump, PrintsEveryPositionAndTheCounts) {
  ERROR_HANDLER eh;
  AINV_MTXS r = job_start(eh);
  fill(r.entry(2), "G", {1});
  std::ostringstream os;
  AMTXS_DUMP(r, &os);
  const std::string s = os.str();
  EXPECT_NE(s.find("Component 1"), std::string::npos);
  EXPECT_NE(s.find("Component 2"), std::string::npos);
  EXPECT_NE(s.find("G:"), std::string::npos);
  EXPECT_NE(s.find("NAINV = 2"), std::string::npos);
  EXPECT_NE(s.find("NAINV IDs: 1 2"), std::string::npos);
  EXPECT_NE(s.find("SIZE: 2"), std::string::npos);
  EXPECT_NE(s.find("USED: 2"), std::string::npos);
}

}  // namespace
}  // namespace miv
