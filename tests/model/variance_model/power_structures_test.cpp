#include "model/variance_model/power_structures_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/parameters/variance_structures.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

const std::string kPowerFailed = "failed while setting up the power model";
std::string repeats(i8 r, i8 n) {
  return "issue sorting X[,Y] values for Spatial structure, expected to find " + std::to_string(r) +
         " repeats of " + std::to_string(n) + " coordinates";
}

// One power structure in STRUC column `column` (of `columns`), its entry the
// only component of a small known-matrix store, records of five fields
// (response in field 1).
struct Power {
  i8 n = 10, model = 1, link = 3, group = 0, column = 1, columns = 1;
  i8 storage = -1;  // -1: 6000 + column
  i8 missing_mode = 0;
  std::vector<std::vector<wp>> records;
  std::vector<std::array<i8, 3>> sections;  // NRSECT columns: cells, section, first structure
  std::vector<i8> inter;                     // INTER, four rows per factor
  std::vector<i8> positions;                 // row 1 of the position table, per factor
  std::vector<wp> preset_ainv;               // AINV the entry already holds
  // A basis-term matrix at store position `backed_at` (0: none): the
  // coordinates of its levels and its per-record level index.
  i8 backed_at = 0;
  std::vector<wp> backed_ainv;
  std::vector<i8> backed_lainv;

  // Out.
  fmatrix<i8> struc;
  AINV_MTXS known;
  i8 entry = 0, component = 0;
  std::vector<Msg> msgs;
  std::vector<i8> ivs;
  bool terminate = false;

  Power& run() {
    ERROR_HANDLER eh;
    DATA_STORE store;
    DST_INITIALISE(store, eh);
    for (std::size_t k = 0; k < records.size(); ++k)
      DST_WRITE_ROW(store, eh, records[k], static_cast<i8>(k + 1), static_cast<i8>(records[k].size()));
    std::vector<i8> sv(static_cast<std::size_t>(16 * columns), 0);
    auto at = [&](i8 row) -> i8& { return sv[static_cast<std::size_t>((column - 1) * 16 + row - 1)]; };
    at(STRUC_DIMENSION) = n;
    at(STRUC_KIND) = KIND_METRIC;
    at(STRUC_OPTION) = model;
    at(STRUC_POSITION_LINK) = link;
    at(STRUC_SUBSECTION) = group;
    struc = fmatrix<i8>(sv, 16, columns);
    AMTXS_RESERVE_SPACE(known, eh, 8);
    entry = AMTXS_REGISTER_TO_AINV(known, eh);
    component = known.NAINV;
    known.entry(entry).storage = storage < 0 ? 6000 + column : storage;
    known.entry(entry).nrow = n;
    if (!preset_ainv.empty()) known.entry(entry).AINV = fvector<wp>(preset_ainv);
    if (backed_at > 0) {
      AINV_MTX& b = known.entry(backed_at);
      b.storage = storage_spline;
      b.nrow = n;
      b.AINV = fvector<wp>(backed_ainv);
      b.LAINV = fvector<i8>(backed_lainv);
    }
    fmatrix<i8> nrsect;
    std::vector<i8> ns;
    for (const auto& s : sections) ns.insert(ns.end(), s.begin(), s.end());
    if (!sections.empty()) nrsect = fmatrix<i8>(ns, 3, static_cast<i8>(sections.size()));
    const i8 nfact = static_cast<i8>(inter.size() / 4);
    fmatrix<i8> in(inter.empty() ? std::vector<i8>(4, 0) : inter, 4, std::max<i8>(nfact, 1));
    fmatrix<i8> pos(positions.empty() ? std::vector<i8>(1, 0) : positions, 1,
                    std::max<i8>(static_cast<i8>(positions.size()), 1));
    const i8 ncells = static_cast<i8>(records.size());
    SETUP_POWER_STRUCTURES_ARGS a{.component = component, .known = &known,
                                  .nsect = std::max<i8>(static_cast<i8>(sections.size()), 1), .struc = &struc,
                                  .nrsect = sections.empty() ? nullptr : &nrsect, .inter = &in, .ncells = ncells,
                                  .lbin = 5, .nfact = nfact, .positions = &pos, .response_field = 1,
                                  .missing_mode = missing_mode, .store = &store};
    SETUP_POWER_STRUCTURES(eh, a);
    msgs = testterm::messages(eh);
    for (i8 k = 1; k <= eh.n_messages; ++k) ivs.push_back(eh.message(k).iv);
    terminate = eh.terminate;
    return *this;
  }
  i8 S(i8 row) const { return struc(row, column); }
  std::vector<wp> ainv(i8 p = 0) const { return known.entry(p == 0 ? entry : p).AINV.vec(); }
  std::vector<i8> lainv(i8 p = 0) const { return known.entry(p == 0 ? entry : p).LAINV.vec(); }
};

// Records (response, f2, f3, f4, f5) with field 3 = x and field 5 = y.
std::vector<std::vector<wp>> records_xy(const std::vector<wp>& x, const std::vector<wp>& y = {}) {
  std::vector<std::vector<wp>> r;
  for (std::size_t i = 0; i < x.size(); ++i)
    r.push_back({10.0 + static_cast<wp>(i), 0.0, x[i], 7.0, y.empty() ? 0.0 : y[i]});
  return r;
}

TEST(PowerStructures, CoordinatesOfAFullSectionAreTakenAsTheyStand) {
  // Field 3 holds repeated values: with exactly n records no reduction is made.
  std::vector<wp> x{3.0, 3.0, 1.5, -2.0, 8.0, 8.0, 0.5, 4.0, 4.0, 9.0};
  Power p{.n = 10, .model = 4, .link = 3};
  p.records = records_xy(x);
  p.run();
  EXPECT_FALSE(p.terminate);
  EXPECT_TRUE(p.msgs.empty());
  EXPECT_EQ(p.ainv(), x);
  EXPECT_EQ(p.lainv(), (std::vector<i8>{4, 1, 0, 1}));
  EXPECT_EQ(p.S(STRUC_SUBSECTION), -p.component);
}

TEST(PowerStructures, FieldPairsAgainstTheMetricModel) {
  struct Case {
    i8 link, model;
    bool ok;
    i8 d;
  };
  const std::vector<Case> cases{{305, 1, true, 2}, {305, 2, true, 2}, {305, 3, true, 2}, {305, 5, true, 2},
                                {5, 2, false, 0},  {5, 1, true, 1},   {5, 3, true, 1},   {5, 6, true, 1},
                                {303, 1, false, 0}, {300, 3, true, 2}, {6, 1, false, 0}, {605, 3, false, 0}};
  const std::vector<wp> x{1, 2, 3, 4}, y{5, 6, 7, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE("link " + std::to_string(c.link) + " model " + std::to_string(c.model));
    Power p{.n = 4, .model = c.model, .link = c.link};
    p.records = records_xy(x, y);
    p.run();
    EXPECT_EQ(p.terminate, !c.ok);
    if (!c.ok) {
      EXPECT_EQ(p.msgs, (std::vector<Msg>{{ETYPE_ERROR, kPowerFailed}}));
      EXPECT_FALSE(p.known.entry(p.entry).AINV.allocated());  // nothing stored
      continue;
    }
    EXPECT_EQ(p.lainv()[1], c.d);
    std::vector<wp> want;
    for (std::size_t i = 0; i < 4; ++i) {
      if (c.link == 305) want.insert(want.end(), {x[i], y[i]});
      if (c.link == 300) want.insert(want.end(), {x[i], 1.0});  // field 0 reads as 1.0
      if (c.link == 5) want.push_back(y[i]);
    }
    EXPECT_EQ(p.ainv(), want);
  }
}

TEST(PowerStructures, RepeatedPointsReduceToTheDistinctPositions) {
  const std::vector<wp> px{1, 2, 3, 4, 5}, py{-1, 0, -0.0, 2, 2};
  std::vector<wp> cyc_x, cyc_y, blk_x, blk_y;
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 5; ++i) cyc_x.push_back(px[i]), cyc_y.push_back(i == 2 && r % 2 ? 0.0 : py[i]);
  for (int i = 0; i < 5; ++i)
    for (int r = 0; r < 4; ++r) blk_x.push_back(px[i]), blk_y.push_back(py[i]);
  std::vector<wp> want;
  for (int i = 0; i < 5; ++i) want.insert(want.end(), {px[i], py[i]});
  for (const auto& [x, y] : {std::pair{cyc_x, cyc_y}, std::pair{blk_x, blk_y}}) {
    Power p{.n = 5, .model = 2, .link = 305};
    p.records = records_xy(x, y);
    p.run();
    ASSERT_FALSE(p.terminate) << p.msgs.size();
    const std::vector<wp> a = p.ainv();
    ASSERT_EQ(a.size(), 40u);
    EXPECT_EQ(std::vector<wp>(a.begin(), a.begin() + 10), want);
  }
}

TEST(PowerStructures, IrregularLayoutsAreRejected) {
  struct Case {
    std::vector<wp> x;
    i8 n, iv, r;
  };
  std::vector<wp> counts53444;  // p2 once replaced by p1: counts 5 3 4 4 4
  for (int r = 0; r < 4; ++r)
    for (int i = 1; i <= 5; ++i) counts53444.push_back(i == 2 && r == 1 ? 1.0 : i);
  std::vector<wp> order3;
  for (int i = 0; i < 20; ++i) order3.push_back(i % 3);
  std::vector<wp> sixth{1, 2, 3, 4, 5, 1, 2, 3, 4, 6};  // a sixth position for order 5
  std::vector<wp> misplaced{1, 1, 2, 3, 2, 3, 1, 2};     // blocks broken: 3 not at place 5
  std::vector<wp> mshort{1, 2, 3};                       // fewer points than positions
  const std::vector<Case> cases{{counts53444, 5, 4, 4}, {order3, 3, 4, 6}, {sixth, 5, 1, 2},
                                {{1, 1, 2, 3, 2, 3}, 3, 2, 2}, {misplaced, 4, 2, 2}, {mshort, 4, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.x));
    Power p{.n = c.n, .model = 1, .link = 3};
    p.records = records_xy(c.x);
    p.run();
    EXPECT_TRUE(p.terminate);
    EXPECT_EQ(p.msgs, (std::vector<Msg>{{ETYPE_ERROR, repeats(c.r, c.n)}}));
    ASSERT_EQ(p.ivs.size(), 1u);
    EXPECT_EQ(p.ivs[0], c.iv);
    EXPECT_FALSE(p.known.entry(p.entry).AINV.allocated());
  }
}

TEST(PowerStructures, GroupCodesGiveRunsAndRunStarts) {
  Power p{.n = 6, .model = 3, .link = 3, .group = 4};
  p.records = records_xy({1, 2, 3, 4, 5, 6});
  const std::vector<wp> codes{7.0, 7.9, 8.0, 8.2, 8.0, 7.0};  // truncated to integers
  for (std::size_t i = 0; i < 6; ++i) p.records[i][3] = codes[i];
  p.run();
  ASSERT_FALSE(p.terminate);
  EXPECT_EQ(p.lainv(), (std::vector<i8>{3, 1, 4, 3, 7, 1, 7, 1, 8, 3, 8, 3, 8, 3, 7, 6}));
  EXPECT_EQ(p.S(STRUC_SUBSECTION), -p.component);
}

TEST(PowerStructures, MissingResponsesArePassedOver) {
  // 12 records, two with a missing response (the first one of them the
  // first record): the 10 points stored are 5 positions twice.
  std::vector<wp> x{9, 1, 2, 3, 4, 5, 1, 9, 2, 3, 4, 5};
  Power p{.n = 5, .model = 1, .link = 3, .group = 4};
  p.records = records_xy(x);
  p.records[0][0] = MISSING_VALUE;
  p.records[7][0] = MISSING_VALUE;
  for (std::size_t i = 0; i < 12; ++i) p.records[i][3] = i < 6 ? 1.0 : 2.0;
  p.run();
  ASSERT_FALSE(p.terminate);
  const std::vector<wp> a = p.ainv();
  EXPECT_EQ(std::vector<wp>(a.begin(), a.begin() + 5), (std::vector<wp>{1, 2, 3, 4, 5}));
  // The first point stored (record 2) opens the first run; the unused pairs stay 0.
  const std::vector<i8> l = p.lainv();
  ASSERT_EQ(l.size(), 28u);
  EXPECT_EQ(std::vector<i8>(l.begin(), l.begin() + 16),
            (std::vector<i8>{1, 1, 4, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 2, 7}));

  // Kept with another missing-value mode: 12 points of 6 positions do not repeat.
  Power q{.n = 5, .model = 1, .link = 3, .missing_mode = 1};
  q.records = p.records;
  q.run();
  EXPECT_TRUE(q.terminate);

  // A section of exactly n records with one missing response holds n - 1
  // points: the structure must not read an unset place as a position.
  Power r{.n = 5, .model = 1, .link = 3};
  r.records = records_xy({1, 2, 3, 4, 5});
  r.records[2][0] = MISSING_VALUE;
  r.run();
  EXPECT_TRUE(r.terminate);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{{ETYPE_ERROR, repeats(0, 5)}}));
}

TEST(PowerStructures, RecordRangeOfTheStructuresSection) {
  // Two sections of 3 and 4 records; the structure (column 2) is the first of section 2.
  Power p{.n = 4, .model = 1, .link = 3, .column = 2, .columns = 3};
  p.records = records_xy({1, 1, 1, 5, 6, 7, 8});
  p.sections = {{{3, 1, 1}}, {{4, 2, 2}}};
  p.run();
  ASSERT_FALSE(p.terminate);
  const std::vector<wp> a = p.ainv();
  ASSERT_EQ(a.size(), 7u);  // room for the records up to the range's last
  EXPECT_EQ(std::vector<wp>(a.begin(), a.begin() + 4), (std::vector<wp>{5, 6, 7, 8}));
}

TEST(PowerStructures, DefaultPositionsAndMatrixBackedFactors) {
  {  // Link 0: nothing is read from the data.
    Power p{.n = 4, .model = 1, .link = 0};
    p.run();
    ASSERT_FALSE(p.terminate);
    EXPECT_EQ(p.ainv(), (std::vector<wp>{1, 2, 3, 4}));
    EXPECT_EQ(p.S(STRUC_COORDINATES), p.entry);
    EXPECT_EQ(p.lainv(), (std::vector<i8>{1, 1, 0, 0}));
  }
  {  // A negative link to a plain factor: default positions, link rewritten.
    Power p{.n = 3, .model = 1, .link = -2, .inter = {1, 0, 0, 0, 2, 0, 6, 0}};
    p.run();
    ASSERT_FALSE(p.terminate);
    EXPECT_EQ(p.ainv(), (std::vector<wp>{1, 2, 3}));
    EXPECT_EQ(p.S(STRUC_POSITION_LINK), 7);
    EXPECT_EQ(p.S(STRUC_COORDINATES), p.entry);
  }
  {  // A negative link to a matrix-backed factor: the entry moves to its position.
    Power p{.n = 3, .model = 1, .link = -1, .inter = {-5, 1, 1002, 0}, .positions = {5}};
    p.run();
    ASSERT_FALSE(p.terminate);
    EXPECT_EQ(p.S(STRUC_COORDINATES), 5);
    EXPECT_EQ(p.S(STRUC_POSITION_LINK), 1003);
    EXPECT_EQ(p.lainv(5), (std::vector<i8>{1, 2, 0, 0}));
    EXPECT_EQ(p.known.entry(5).storage, 6001);
  }
  {  // The factor's matrix holds its level coordinates: they become the
     // positions, under the power kind the evaluation finds the entry by.
    Power p{.n = 3, .model = 1, .link = -1, .inter = {-5, 1, 1002, 0}, .positions = {5}, .backed_at = 5,
            .backed_ainv = {0.5, 2.0, 1.5, 0.0, 3.0, 1.0}, .backed_lainv = {1, 3, 2, 2, 1}};
    p.run();
    ASSERT_FALSE(p.terminate) << p.msgs.size();
    EXPECT_EQ(p.known.entry(5).storage, 6001);
    EXPECT_EQ(p.known.entry(5).nrow, 3);
    EXPECT_EQ(p.ainv(5), (std::vector<wp>{0.5, 2.0, 1.5, 0.0, 3.0, 1.0}));
    EXPECT_EQ(p.lainv(5), (std::vector<i8>{1, 2, 0, 0}));
    i8 target = 0;
    EXPECT_EQ(AMTXS_RESOLVE_ID(p.known, p.known.ainv_id(p.component), target), 5);
  }
  {  // A positive link naming a matrix-backed factor: the table is read in
     // the factor's column INTER(2, k), not the factor's own number.
    Power p{.n = 3, .model = 1, .link = 4, .inter = {2, 0, 0, 0, -5, 1, 3, 0}, .positions = {6, 0}};
    p.run();
    ASSERT_FALSE(p.terminate);
    EXPECT_EQ(p.lainv(6), (std::vector<i8>{1, 1, 0, 0}));
    EXPECT_EQ(p.S(STRUC_POSITION_LINK), 4);
  }
}

TEST(PowerStructures, EntriesThatCannotBeSetUp) {
  {  // Kind 6000 exactly, and a column beyond STRUC, name no structure.
    for (i8 storage : {6000, 6002}) {
      Power p{.n = 3, .link = 0, .storage = storage};
      p.run();
      EXPECT_TRUE(p.terminate);
      EXPECT_EQ(p.msgs, (std::vector<Msg>{{ETYPE_ERROR, kPowerFailed}}));
    }
  }
  {  // Values already held are not overwritten.
    Power p{.n = 3, .link = 0, .preset_ainv = {4.0}};
    p.run();
    EXPECT_TRUE(p.terminate);
    EXPECT_EQ(p.msgs, (std::vector<Msg>{{ETYPE_INTERNAL, "not expecting AINV to be allocated for ID = " +
                                                             std::to_string(p.entry)}}));
    EXPECT_EQ(p.ainv(), (std::vector<wp>{4.0}));
  }
}

}  // namespace
}  // namespace miv
