// The genomic relationship matrix re-formed in a pass of the fit.
#include "engine/fit/genomic_relationship_pass.hpp"

#include <gtest/gtest.h>

#include "../../relmat/marker_grm.hpp"
#include "engine/fit/fit_state.hpp"

namespace miv {
namespace {

// Checks the pass that re-forms a genomic relationship matrix from two sides: the predicate that
// decides whether a pass does so, and the routine itself run on simulated markers. The fixture
// owns the records the routine's state is built on, so the matrix store, the fit and the error
// handler carry over from one run to the next.
struct Pass {
  COMMUNICATION ct;
  FIT_OPTIONS fo;
  OUTPUT_TABLE_STORE store;
  AINV_MTXS known;
  TIMING_STORE timers;
  PROGRESS_TIMER progress;
  AIWORK_FIT fit;
  bool ok = true;
  i8 site = 0;
  ERROR_HANDLER eh;

  Pass() { CT_INITIALISE(ct, false); }
  // Calls the routine directly without asking GBLUPGIV_IN_PASS, so the fit's ITER need not be set.
  void run() {
    AIWORK_STATE st{.cx = {ct, fo, store, known, timers, progress}, .fit = fit, .ok = ok, .failure_site = site};
    GBLUPGIV(eh, st);
  }
};

TEST(GblupgivPass, OnlyFastBayesFitsReformTheMatrixFromTheSecondPass) {
  MARKER_DATA md;
  struct CASE {
    i8 iter, regressors, method;
    bool markers, want;
  };
  // The false cases each break one condition of the first row: pass 1, method 0 or -1, no
  // regressors, no marker data.
  const CASE cases[] = {{2, 40, 3, true, true},  {5, 40, 4, true, true},    {1, 40, 3, true, false},
                        {2, 40, 0, true, false}, {2, 40, -1, true, false},  {2, 0, 3, true, false},
                        {2, 40, 3, false, false}};
  for (const CASE& c : cases) {
    AIWORK_FIT f;
    f.ITER = c.iter;
    f.MARKER_REGRESSORS = c.regressors;
    md.method = c.method;
    f.MARKERS = c.markers ? &md : nullptr;
    EXPECT_EQ(GBLUPGIV_IN_PASS(f), c.want) << c.iter << " " << c.regressors << " " << c.method;
  }
}

TEST(GblupgivPass, TheEntryTakesTheMatrixOfTheNewWeightsAndKeepsItsName) {
  Pass p;
  MARKER_DATA md = testref::random_markers(15, 60, 8, 31);
  md.method = 3;
  AMTXS_REGISTER_TO_AINV(p.known, p.eh, 1);
  const i8 id = AMTXS_REGISTER_TO_AINV(p.known, p.eh, 2);
  ASSERT_FALSE(p.eh.terminate);
  AINV_MTX& e = p.known.entry(id);
  e.name = "markers.grr";
  e.LC4 = 1;
  p.fit.MARKERS = &md;
  p.fit.GRM_ENTRY = id;
  p.fit.MARKER_REGRESSORS = md.markers;
  p.run();
  ASSERT_FALSE(p.eh.terminate);
  // The weights change between passes.
  for (i8 j = 1; j <= md.markers; ++j) md.weights(j) = j % 4 == 0 ? 0.0 : 2.0 / static_cast<wp>(j);
  // Marker 4 now weighs 0 and marker 5 weighs 0.4, so a matrix kept from the first run would miss
  // the reference.
  p.run();
  ASSERT_FALSE(p.eh.terminate);
  const AINV_MTX& g = p.known.entry(id);
  EXPECT_EQ(g.name.value_or(""), "markers.grr");
  EXPECT_EQ(g.LC4, 1);
  // The entry holds the inverse, hence the dense reference is inverted too.
  const testref::Dense want = testref::spd_inverse(testref::dense_grm(md));
  ASSERT_EQ(g.nrow, 15);
  for (i8 q = 1; q <= 15; ++q)
    for (i8 i = 1; i <= q; ++i) ASSERT_NEAR(testref::packed_at(g.AINV, q, i), want(q, i), 1e-9 * std::abs(want(q, q)));

  // Without marker data the pass cannot run.
  p.fit.MARKERS = nullptr;
  // The handler was still clear after the second run, so a termination here comes from this call.
  p.run();
  EXPECT_TRUE(p.eh.terminate);
}

}  // namespace
}  // namespace miv
