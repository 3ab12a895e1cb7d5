/*
 * Exercises SORTRCOV, which matches data records to the declared residual layout, orders them by
 * section, row and column, and adapts the structure table, parameters and cell index to the data
 * found. A test describes its case in a Layout, by hand or through field(); sort() turns that into
 * a data store, tables and parameter vectors, makes the call and gathers the altered arguments,
 * messages and printed lines in an Outcome. Parameters and cell numbers start as running sequences
 * and the record order as -1, so an expectation can tell a moved or cleared entry from an
 * untouched one.
 */
#include "model/variance_model/residual_record_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "model/parameters/variance_structures.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

// Records of three fields (section, row, column).
struct Layout {
  std::vector<std::array<wp, 3>> records;
  i8 ncells = -1;  // D; -1: records x traits
  // secfac, rowfac and colfac are field numbers counted from 1, and 0 stands for a key that is not
  // given. nspat is the number of structures per section, so structures needs nsect x nspat
  // entries.
  i8 nsect = 1, nspat = 2, secfac = 0, rowfac = 2, colfac = 3, idlimit = 0, ntraits = 1;
  std::vector<std::vector<i8>> structures;  // per column: dimension, parameters, kind
  std::vector<i8> nrsect_cells;             // row 1 of NRSECT as the residual set-up left it
  bool output = false;
};

struct Outcome {
  std::vector<i8> cells, order;
  fmatrix<i8> struc, nrsect;
  fvector<wp> gammas;
  fvector<i8> codes;
  i8 nsect = 0, idlimit = 0;
  std::vector<Msg> msgs;
  std::vector<std::string> res, listing;
};

Outcome sort(const Layout& l) {
  Outcome r;
  ERROR_HANDLER eh;
  DATA_STORE store;
  DST_INITIALISE(store, eh);
  const i8 N = static_cast<i8>(l.records.size());
  for (i8 k = 1; k <= N; ++k) DST_WRITE_ROW(store, eh, l.records[static_cast<std::size_t>(k - 1)], k, 3);
  // Structures with their parameters 1, 2, 3, ... after one scale parameter per section.
  std::vector<i8> sv;
  // Positions 1 to nsect hold the section scales, so structure parameters start at nsect + 1. With
  // one section and two one-parameter structures, the scale is 1, the row parameter 2 and the
  // column parameter 3.
  i8 ng = l.nsect;
  for (const auto& s : l.structures) {
    std::vector<i8> col(16, 0);
    col[0] = s[0];
    col[1] = s[1];
    col[2] = s[2];
    // Must be computed before ng grows by this structure's own parameters; a structure without
    // parameters gets 0 as its first position.
    col[3] = s[1] > 0 ? ng + 1 : 0;
    ng += s[1];
    sv.insert(sv.end(), col.begin(), col.end());
  }
  r.struc = fmatrix<i8>(sv, 16, static_cast<i8>(l.structures.size()));
  std::vector<i8> ns;
  // A column holds the cell count, the position of the section's scale parameter and the first
  // structure column. With nspat 2, section 2 starts at column (2 - 1) x 2 + 1 = 3.
  for (i8 s = 1; s <= l.nsect; ++s) ns.insert(ns.end(), {l.nrsect_cells[static_cast<std::size_t>(s - 1)], s, (s - 1) * l.nspat + 1});
  r.nrsect = fmatrix<i8>(ns, 3, l.nsect);
  std::vector<wp> g(static_cast<std::size_t>(ng));
  // A parameter's value equals its position, so a test can name the survivors of a shrink by
  // value.
  std::iota(g.begin(), g.end(), 1.0);
  r.gammas = fvector<wp>(g);
  r.codes = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(ng), 1));
  r.cells.resize(static_cast<std::size_t>(N * l.ntraits));
  // Record k, counted from 1, starts with cell 99 + k when there is one trait.
  std::iota(r.cells.begin(), r.cells.end(), i8{100});
  fvector<i8> order(std::vector<i8>(static_cast<std::size_t>(N), -1));
  r.nsect = l.nsect;
  r.idlimit = l.idlimit;
  COMMUNICATION comm = testterm::settings();
  comm.OUTPUT_TO_FILE = l.output;
  r.listing = testterm::capture(UNIT_LISTING, [&] {
    r.res = testterm::capture(UNIT_RESIDUAL_LISTING, [&] {
      SORTRCOV(eh, {.comm = comm, .cell_index = r.cells, .nsect = r.nsect, .nrsect = r.nrsect, .struc = r.struc,
                    .store = store, .level_map = {}, .record_order = order, .nfields = 0, .factor_table = {},
                    .recode = 0, .lbin = 3, .ncells = l.ncells < 0 ? N * l.ntraits : l.ncells, .nrecords = N, .nspat = l.nspat,
                    .rowfac = l.rowfac, .colfac = l.colfac, .idlimit = r.idlimit, .secfac = l.secfac, .ntrt = 1,
                    .ntraits = l.ntraits, .ngamma = ng, .gammas = r.gammas, .codes = r.codes});
    });
  });
  r.order = order.vec();
  r.msgs = testterm::messages(eh);
  // Holds for the failing layouts too: their severity 4 messages are recorded without setting
  // terminate.
  EXPECT_FALSE(eh.terminate);
  return r;
}

// A rows x cols field of one section in a shuffled file order; `at` receives
// for each plot in row-major order the record that holds it.
Layout field(i8 rows, i8 cols, std::vector<i8>& at, unsigned seed = 7) {
  Layout l;
  std::vector<std::array<wp, 3>> plots;
  // Row codes are 1.25, 2.25 and so on. A quarter is exact in binary, so a test can pick out a row
  // with ==.
  for (i8 r = 1; r <= rows; ++r)
    for (i8 c = 1; c <= cols; ++c) plots.push_back({1.0, static_cast<wp>(r) + 0.25, static_cast<wp>(c)});
  std::vector<i8> perm(plots.size());
  std::iota(perm.begin(), perm.end(), i8{0});
  std::shuffle(perm.begin(), perm.end(), std::mt19937(seed));
  l.records.resize(plots.size());
  at.assign(plots.size(), 0);
  for (std::size_t k = 0; k < perm.size(); ++k) {
    l.records[k] = plots[static_cast<std::size_t>(perm[k])];
    // Inverts the shuffle: perm gives the plot of a record, at gives the record of a plot, counted
    // from 1. A perm of {2, 0, 1} yields an at of {2, 3, 1}. Expectations built from at hold
    // whatever permutation std::shuffle produces.
    at[static_cast<std::size_t>(perm[k])] = static_cast<i8>(k) + 1;
  }
  l.structures = {{rows, 1, KIND_AR}, {cols, 1, KIND_AR}};
  l.nrsect_cells = {rows * cols};
  return l;
}

TEST(Sortrcov, ShuffledFieldIntoRowMajorOrder) {
  std::vector<i8> at;
  Layout l = field(10, 5, at);
  l.structures = {{12, 1, KIND_AR}, {5, 1, KIND_AR}};  // declared with 12 rows
  l.output = true;
  Outcome r = sort(l);
  EXPECT_TRUE(r.msgs.empty());
  EXPECT_EQ(r.order, at);
  std::vector<i8> cells(at.size());
  for (std::size_t k = 0; k < at.size(); ++k) cells[k] = 99 + at[k];
  EXPECT_EQ(r.cells, cells);
  EXPECT_EQ(r.struc(STRUC_DIMENSION, 1), 10);
  EXPECT_EQ(r.struc(STRUC_NPARAM, 1), 1);  // fewer parameters than levels: kept
  EXPECT_EQ(r.struc(STRUC_DIMENSION, 2), 5);
  EXPECT_EQ(r.nrsect(1, 1), 50);
  EXPECT_EQ(r.res, (std::vector<std::string>{" Sorting Section  1:     10 rows by   5 columns"}));
}

TEST(Sortrcov, LayoutsThatFail) {
  // One plot removed.
  {
    std::vector<i8> at;
    Layout l = field(10, 5, at);
    // nrsect_cells still says 50 while 49 records remain, so the match fails before cells or order
    // are touched.
    l.records.erase(l.records.begin() + 17);
    l.output = true;
    Outcome r = sort(l);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "R structures do not match records in data."},
                                        {4, "Spatial Layout is not rectangular grid"}}));
    std::vector<i8> cells(49);
    std::iota(cells.begin(), cells.end(), i8{100});
    EXPECT_EQ(r.cells, cells);
    EXPECT_EQ(r.order, std::vector<i8>(49, -1));
    EXPECT_EQ(r.listing, (std::vector<std::string>{" Total Records defined: 50;  Records in data: 49", "     50"}));
  }
  // A wrong column code ends a row on another column.
  {
    std::vector<i8> at;
    Layout l = field(10, 5, at);
    // The altered plot still sorts last in row 3 and the count stays 50, so the fault shows in the
    // column code that ends the row, not in the totals.
    for (auto& rec : l.records)
      if (rec[1] == 3.25 && rec[2] == 5.0) rec[2] = 7.0;
    Outcome r = sort(l);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "layout error in section 1"}, {4, "Spatial Layout is not rectangular grid"}}));
  }
  // Two one-dimensional sections without a row factor, data of the first only.
  {
    Layout l;
    l.nsect = 2;
    l.nspat = 1;
    l.secfac = 1;
    l.rowfac = 0;
    l.records = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    l.structures = {{3, 0, KIND_ID}, {3, 0, KIND_ID}};
    l.nrsect_cells = {3, 3};
    Outcome r = sort(l);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "Data does not have 2 sections"},
                                        {2, "Data is assumed presorted to match R structure"}}));
    EXPECT_EQ(r.order, std::vector<i8>(3, -1));
  }
  // Cells that are not records times traits: nothing is matched.
  {
    std::vector<i8> at;
    Layout l = field(2, 2, at);
    // Four records of one trait make 4 cells, not 5. That mismatch gives a warning instead of an
    // error and leaves the order and the dimensions as they were.
    l.ncells = 5;
    Outcome r = sort(l);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{2, "Data is assumed presorted to match R structure"}}));
    EXPECT_EQ(r.order, std::vector<i8>(4, -1));
    EXPECT_EQ(r.struc(STRUC_DIMENSION, 1), 2);
  }
}

TEST(Sortrcov, FewerSectionsThanDeclared) {
  std::vector<i8> at;
  Layout l = field(4, 3, at);
  l.nsect = 2;
  l.secfac = 1;
  l.structures = {{4, 1, KIND_AR}, {3, 1, KIND_AR}, {4, 1, KIND_AR}, {3, 1, KIND_AR}};
  l.nrsect_cells = {12, 12};
  Outcome r = sort(l);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{{3, "Fewer sections of data than expected"}}));
  EXPECT_EQ(r.nsect, 1);
  EXPECT_EQ(r.order, at);
  // The parameters are laid out as scales 1 and 2, section 1 structures 3 and 4, section 2
  // structures 5 and 6. Dropping section 2 therefore unsets 2, 5 and 6, and clears structure
  // columns 3 and 4.
  EXPECT_EQ(r.gammas(2), GAMMA_UNSET);  // the second section's scale
  EXPECT_EQ(r.gammas(5), GAMMA_UNSET);
  EXPECT_EQ(r.gammas(6), GAMMA_UNSET);
  EXPECT_EQ(r.codes(5), 1);             // codes kept
  for (i8 c : {3, 4}) {
    EXPECT_EQ(r.struc(STRUC_NPARAM, c), 0);
    EXPECT_EQ(r.struc(STRUC_KIND, c), 0);
  }
}

TEST(Sortrcov, ShrinkIdlimitAndFileOrder) {
  // A correlation structure with a parameter per level, declared on 12 rows.
  {
    std::vector<i8> at;
    Layout l = field(10, 5, at);
    l.structures = {{12, 13, KIND_COR}, {5, 1, KIND_AR}};
    Outcome r = sort(l);
    // Two of the 12 declared rows are absent, so 13 parameters become 11. They start at position
    // 2, after the scale, which puts the last one kept at position 12 and the two zeroed ones at
    // 13 and 14.
    EXPECT_EQ(r.struc(STRUC_NPARAM, 1), 11);
    EXPECT_EQ(r.gammas(13), 0.0);  // parameters 12 and 13 of the structure
    EXPECT_EQ(r.gammas(14), 0.0);
    EXPECT_EQ(r.gammas(12), 12.0);
  }
  // Two rows: with idlimit 2 the row structure's parameter is fixed.
  for (i8 idlimit : {2, 0}) {
    std::vector<i8> at;
    Layout l = field(2, 5, at);
    l.idlimit = idlimit;
    Outcome r = sort(l);
    EXPECT_EQ(r.codes(2), idlimit == 2 ? CONSTRAINT_F : CONSTRAINT_P);
    EXPECT_EQ(r.msgs.size(), idlimit == 2 ? 1U : 0U);
    if (idlimit == 2) {
      EXPECT_EQ(r.msgs[0], (Msg{1, "Short spatial dimension structure parameter fixed (!IDLIM)"}));
    }
    // A limit of 0 comes back as 1, which two rows exceed, so the parameter's code is not changed
    // to fixed in that pass.
    EXPECT_EQ(r.idlimit, idlimit == 0 ? 1 : 2);
  }
  // Equal keys keep file order.
  {
    Layout l;
    l.nspat = 1;
    l.secfac = 1;
    l.colfac = 0;
    l.records = {{1, 2, 0}, {1, 1, 0}, {1, 2, 0}, {1, 1, 0}};
    l.structures = {{4, 0, KIND_ID}};
    l.nrsect_cells = {4};
    Outcome r = sort(l);
    EXPECT_TRUE(r.msgs.empty());
    EXPECT_EQ(r.order, (std::vector<i8>{2, 4, 1, 3}));
    EXPECT_EQ(r.cells, (std::vector<i8>{101, 103, 100, 102}));
  }
}

}  // namespace
}  // namespace miv
