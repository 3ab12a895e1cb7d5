/*
 * Exercises SETRCOV, which works through the residual terms section by section, resolves factor
 * sizes that depend on the data, fills the section and structure tables, appends the parameters
 * with their start values and finds the section, row and column factors. setrcov() allocates the
 * tables, makes the call and returns an Outcome with the changed arguments, while the parameters
 * and factors are changed in the objects of the test. Most cases draw their terms from Field, a 10
 * by 8 layout; the others build a factor table of their own.
 */
#include "model/variance_model/stated_residual_sections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Factors;
using testterm::Msg;
using testterm::Params;

struct Conditions {
  i8 nsect = 1, ntrt = 1, ntraits = 1, family = 1, scale_state = 0, asmv = 0, nrecords = 80;
  i8 rowfac = 0, colfac = 0, secfac = 0, nspat = 0;
  wp varscale = 2.5, given_start = 0.0;
  bool output = false;
  std::vector<wp> start = {4.0, 2.0, 6.0, -0.000919191};
};

struct Outcome {
  fmatrix<i8> struc, nrsect;
  i8 records = -1;
  // A copy of the input in which SETRCOV updates nspat, scale_state, rowfac, colfac and secfac.
  // The other members keep the values the test gave.
  Conditions c;
  std::vector<Msg> msgs;
  std::vector<wp> start;
};

Outcome setrcov(Factors& fx, const std::vector<i8>& terms, Params& p, const Conditions& c) {
  Outcome r;
  r.c = c;
  r.start = c.start;
  ERROR_HANDLER eh;
  // The section table has a column per section, so with nsect 0 it has none and the call does no
  // more than resolve sizes.
  REALLOCATE_INTEGER_I8B_2D(eh, r.nrsect, {.new_rows = 3, .new_columns = c.nsect, .fill = 0});
  REALLOCATE_INTEGER_I8B_2D(eh, r.struc, {.new_rows = 16, .new_columns = 2, .fill = 0});
  std::vector<i8> list = {0, static_cast<i8>(terms.size())};
  list.insert(list.end(), terms.begin(), terms.end());
  const fvector<i8> rterms(list);
  COMMUNICATION comm = testterm::settings();
  comm.OUTPUT_TO_FILE = c.output;
  SETRCOV(eh, {.comm = comm, .nsect = c.nsect, .nrsect = r.nrsect, .struc = r.struc, .rterms = rterms,
               .start = r.start, .records = r.records, .ngamma = p.ngamma, .types = p.types,
               .n = fx.FLEVEL.size(), .lbin = 30, .nlev = fx.NLEV, .inter = fx.INTER, .flevel = fx.FLEVEL,
               .codes = p.codes, .gammas = p.gammas, .faconst = fx.FACONST, .factor = fx.FACTOR, .ntrt = c.ntrt,
               .ntraits = c.ntraits, .family = c.family, .nrecords = c.nrecords, .ncells = c.nrecords * c.ntraits,
               .nspat = r.c.nspat, .varscale = c.varscale, .scale_state = r.c.scale_state, .asmv = c.asmv,
               .rowfac = r.c.rowfac, .colfac = r.c.colfac, .secfac = r.c.secfac, .given_start = c.given_start});
  r.msgs = testterm::messages(eh);
  EXPECT_FALSE(eh.terminate);
  return r;
}

// Factors named so that a factor's position equals its record field + 1 for
// the first four, so that the sort keys name factors.
struct Field {
  Factors fx;
  i8 A, B, row, col, arr, arc, grid, arrow;
  Field() {
    // The order of the add calls fixes the positions: A is 1, B 2, Row 3 and Col 4, against record
    // fields 0 to 3. A factor inserted ahead of these would make the sort keys name the wrong
    // ones.
    A = fx.add("A", 2, -15, 0, 0);
    B = fx.add("B", 2, -15, 0, 1);
    row = fx.add("Row", 10, 3, 0, 2);
    col = fx.add("Col", 8, 3, 0, 3);
    arr = fx.add("ar1(Row)", 10, -40, 1, row, 1);
    arc = fx.add("ar1(Col)", 8, -40, 1, col, 1);
    grid = fx.add("ar1(Row):ar1(Col)", 80, arr, arc, 10, 8, 0);
    // Repeats arr as an entry that no interaction refers to, for use as a complete one-structure
    // term.
    arrow = fx.add("ar1(Row)", 10, -40, 1, row, 1);
  }
};

TEST(Setrcov, OneSectionWithRowAndColumnStructures) {
  for (i8 state : {0, 1}) {
    Field f;
    // One parameter exists already, so the section scale lands at position 2 and the two
    // correlations at 3 and 4. Row 2 of nrsect records that scale position.
    Params p({0.5});
    Conditions c;
    c.scale_state = state;
    Outcome r = setrcov(f.fx, {f.grid}, p, c);
    SCOPED_TRACE(state);
    EXPECT_EQ(r.c.nspat, 2);
    EXPECT_EQ(r.nrsect(1, 1), 80);
    EXPECT_EQ(r.nrsect(2, 1), 2);
    EXPECT_EQ(r.nrsect(3, 1), 1);
    EXPECT_EQ(r.records, 80);
    // With scale_state 1 the scale is fixed at varscale, 2.5; with 0 it starts at 1.0 and is not
    // fixed.
    EXPECT_EQ(p.gammas(2), state == 1 ? 2.5 : 1.0);
    EXPECT_EQ(p.codes(2), state == 1 ? CONSTRAINT_F : CONSTRAINT_P);
    EXPECT_EQ(p.ngamma, 4);  // one correlation per structure
    EXPECT_EQ(r.struc(STRUC_KIND, 1), KIND_AR);
    EXPECT_EQ(r.struc(STRUC_KIND, 2), KIND_AR);
    // The keys came in as 0 and are filled in from the factors inside the two structures.
    EXPECT_EQ(r.c.rowfac, f.row);
    EXPECT_EQ(r.c.colfac, f.col);
    EXPECT_EQ(r.c.secfac, 0);
    EXPECT_TRUE(r.msgs.empty());
  }
}

TEST(Setrcov, SectionsThatDisagree) {
  // Different numbers of structures.
  {
    Field f;
    Params p;
    Conditions c;
    c.nsect = 2;
    Outcome r = setrcov(f.fx, {f.grid, f.arrow}, p, c);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "R structures inconsistent: ar1(Row)"}}));
    // The first section used structure columns 1 and 2, so the second starts at 3 although it
    // brings one structure instead of two.
    EXPECT_EQ(r.nrsect(3, 2), 3);
    // 80 + 10 cells. The total differs from the 80 data records, yet no message about it comes
    // from SETRCOV.
    EXPECT_EQ(r.records, 90);
    // Start values of several sections: 0.35 x S(1).
    EXPECT_EQ(p.gammas(1), static_cast<wp>(0.35f) * 4.0);
  }
  // The section factor given as A, a residual term on B.
  {
    Field f;
    // B has no variance function around it and is taken as the section factor, which clashes with
    // the A given in secfac.
    const i8 b = f.fx.add("B:ar1(Row)", 20, f.B, f.arr, 2, 10, 0);
    Params p;
    Conditions c;
    c.secfac = f.A;
    Outcome r = setrcov(f.fx, {b}, p, c);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "!SECTION confusion: A != B"}}));
  }
  // A row factor given that the structures do not use; a key not given names nothing.
  {
    Field f;
    Params p;
    Conditions c;
    // The given key is compared with the factor in the first structure and the message names both,
    // the given one first. The column key is 0, so it has nothing to clash with.
    c.rowfac = f.col;
    Outcome r = setrcov(f.fx, {f.grid}, p, c);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "!ROWFAC confusion: Col != Row"}}));
  }
  // Multinomial: the first structure becomes the weights, the second must be US.
  {
    Field f;
    Params p;
    Conditions c;
    c.family = 9;
    Outcome r = setrcov(f.fx, {f.grid}, p, c);
    EXPECT_EQ(r.struc(STRUC_KIND, 1), KIND_WEIGHTS);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "For multinomial write \"residual units.mthr(Trait)\""}}));
    EXPECT_EQ(p.gammas(r.struc(STRUC_FIRST, 2)), 0.0);
    EXPECT_EQ(p.gammas(1), 1.0);
  }
}

TEST(Setrcov, PlaceholderSizesFromTheEnd) {
  Factors fx;
  const i8 u1 = fx.add("units", -9, -9);
  const i8 x = fx.add("x", 2, 3);
  const i8 u2 = fx.add("units", -9, -9);
  // The size -18 is -9 x 2. Once units becomes 7, the component size turns to 7 and the term to 7
  // x 2 = 14, which the ar1() call then takes over from its argument, so sizes must be resolved in
  // that order.
  const i8 t = fx.add("units:x", -18, u2, x, -9, 2, 0);
  const i8 call = fx.add("ar1(units:x)", -18, -40, 1, t, 1);
  const i8 five = fx.add("recs", -5, -5);
  const i8 five2 = fx.add("recs2", -5, 3);
  Params p;
  Conditions c;
  c.nsect = 0;
  c.nrecords = 7;
  setrcov(fx, {}, p, c);
  EXPECT_EQ(fx.FLEVEL(u1), -9);  // only the last units entry is resolved
  EXPECT_EQ(fx.FLEVEL(u2), 7);
  EXPECT_EQ(fx.INTER(3, t), 7);
  EXPECT_EQ(fx.FLEVEL(t), 14);
  EXPECT_EQ(fx.FLEVEL(call), 14);
  EXPECT_EQ(fx.FLEVEL(five), 7);
  EXPECT_EQ(fx.FLEVEL(five2), 7);
  EXPECT_EQ(fx.FLEVEL(x), 2);
}

TEST(Setrcov, OwnVariancesFixTheSectionScale) {
  Factors fx;
  const i8 units = fx.add("units", 80, -9, 0, 0);
  const i8 trait = fx.add("Trait", 2, 3, 0, 1);
  const i8 us = fx.add("us(Trait)", 2, -40, 25, trait, 0);
  const i8 t = fx.add("units:us(Trait)", 160, units, us, 80, 2, 0);
  Params p;
  Conditions c;
  c.ntrt = 2;
  c.ntraits = 2;
  c.asmv = 1;
  Outcome r = setrcov(fx, {t}, p, c);
  const wp k = static_cast<wp>(0.35f);
  // us(Trait) brings its own variances, so a free section scale would be confounded with them; the
  // state changes from 0 to 1 and the scale is fixed.
  EXPECT_EQ(r.c.scale_state, 1);
  EXPECT_EQ(p.codes(1), CONSTRAINT_F);
  // The unstructured matrix started at 1.0 from the halved start values (2, 1, 3).
  EXPECT_EQ(r.start, (std::vector<wp>{2.0, 1.0, 3.0, -0.000919191}));
  // Position 1 is the scale; the three elements of the 2 x 2 matrix follow at 2 to 4, started at
  // 0.35 times the halved values, about 0.7, 0.35 and 1.05.
  EXPECT_EQ(std::vector<wp>(p.gammas.begin() + 1, p.gammas.begin() + 4), (std::vector<wp>{k * 2.0, k * 1.0, k * 3.0}));
}

TEST(Setrcov, ResidualListingLine) {
  Field f;
  Params p;
  const auto lines = testterm::capture(UNIT_RESIDUAL_LISTING, [&] {
    Conditions c;
    c.output = true;
    setrcov(f.fx, {f.grid}, p, c);
  });
  // The structures' own lines come first.
  EXPECT_EQ(lines, (std::vector<std::string>{" ar1(Row) in ar1(Row):ar1(Col) has size 10, parameters:   2   2",
                                             " ar1(Col) in ar1(Row):ar1(Col) has size 8, parameters:   3   3",
                                             "  ar1(Row):ar1(Col)" + std::string(15, ' ') + " [  1:  3] initialized."}));
}

}  // namespace
}  // namespace miv
