/*
 * Exercises HAVE_RCOV, which turns the residual terms stated by the user into section and
 * structure tables, parameters and messages. A test registers its terms in a Factors table, sets
 * the circumstances in Conditions and calls have_rcov(), which supplies the many remaining
 * arguments and returns what was changed in an Outcome. Parameters are read from the Params object
 * the test passes in, since HAVE_RCOV appends to it directly. The cases cover multivariate
 * residuals in and out of the expected form, record counts, scale handling, and weights that
 * differ by section.
 */
#include "model/variance_model/stated_residual_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/parameters/variance_structures.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Factors;
using testterm::Msg;
using testterm::Params;

struct Conditions {
  bool sa_like = true;
  i8 nsect = 1, ntrt = 1, ntraits = 1, nrecords = 10, ncells = 10, asmv = 0, override_count = 0;
  i8 scale_state = 0, weights = 0, colfac = 0, labelled = 0;  // labelled: a field with text labels
  bool weights_kind = false, residual_scale = false;
  wp varscale = 1.0;
};

struct Outcome {
  fmatrix<i8> struc, nrsect;
  // next and negative are overwritten by the call. negative starts at 2 to agree with the two
  // known matrices that have_rcov() registers, and must be raised together with them.
  i8 next = -1, ntrt = 0, asmv = 0, negative = 2;
  std::vector<Msg> msgs;
  bool terminated = false;
  AINV_MTXS known;
  STRUCTURE_NAME_TABLE names;
};

Outcome have_rcov(Factors& fx, const std::vector<i8>& terms, Params& p, const Conditions& c) {
  Outcome r;
  ERROR_HANDLER eh;
  // Matrices 1 and 2 are taken beforehand, so any that HAVE_RCOV adds for weights are numbered
  // from 3.
  AMTXS_REGISTER_TO_AINV(r.known, eh, 1);
  AMTXS_REGISTER_TO_AINV(r.known, eh, 2);
  CDT_SET_STRUCTURE_NAMES(r.names);
  // The term list carries a 0 and the number of terms in front of the terms themselves; two terms
  // 4 and 7 would give {0, 2, 4, 7}.
  std::vector<i8> list = {0, static_cast<i8>(terms.size())};
  list.insert(list.end(), terms.begin(), terms.end());
  const fvector<i8> rterms(list);
  std::vector<wp> start = {4.0, 2.0, 6.0, -0.000919191};
  std::vector<i8> cells(static_cast<std::size_t>(c.ncells));
  fvector<i8> order;
  fvector<i2> labels(std::vector<i2>(8, 0));
  if (c.labelled > 0) labels(c.labelled) = 1;
  DATA_STORE store;
  COMMUNICATION comm = testterm::settings(c.sa_like);
  // ntrt and asmv are passed through the outcome because HAVE_RCOV may reset them, while c stays
  // as the test set it.
  r.ntrt = c.ntrt;
  r.asmv = c.asmv;
  // stop starts at a nonzero value so that the later check for 0 proves that the call assigned it.
  i8 nspat = 0, state = c.scale_state, row = 0, col = c.colfac, sec = 0, idlimit = 0, stop = 5;
  HAVE_RCOV_ARGS a{.comm = comm, .nsect = c.nsect, .nrsect = r.nrsect, .columns = 4, .struc = r.struc,
                   .rterms = rterms, .start = start, .ngamma = p.ngamma, .types = p.types, .n = fx.FLEVEL.size(),
                   .lbin = 3, .nlev = fx.NLEV, .inter = fx.INTER, .flevel = fx.FLEVEL, .codes = p.codes,
                   .gammas = p.gammas, .faconst = fx.FACONST, .factor = fx.FACTOR, .ntrt = r.ntrt,
                   .ntraits = c.ntraits, .nrecords = c.nrecords, .ncells = c.ncells, .nspat = nspat,
                   .varscale = c.varscale, .scale_state = state, .asmv = r.asmv, .rowfac = row, .colfac = col,
                   .secfac = sec, .cell_index = cells, .store = store, .level_map = {}, .record_order = order,
                   .nfields = 0, .factor_table = {}, .recode = 0, .idlimit = idlimit, .known = r.known,
                   .next_column = r.next, .weights = c.weights, .family = 1, .override_count = c.override_count,
                   .weights_kind = c.weights_kind, .residual_scale = c.residual_scale, .kind_names = r.names,
                   .label_codes = labels, .negative_kinds = r.negative, .given_start = 0.0, .stop = stop};
  HAVE_RCOV(eh, a);
  EXPECT_EQ(stop, 0);
  r.msgs = testterm::messages(eh);
  r.terminated = eh.terminate;
  return r;
}

// units, Trait, us(Trait), units.us(Trait), us(Trait).units
struct Model {
  Factors fx;
  i8 units, trait, us, units_us, us_units, plain;
  // cells counts records times the two traits. For 20 cells, units has 10 levels and both
  // interactions have 10 x 2 = 20, differing just in the order of their operands; plain is a units
  // term that spans all 20 cells with no trait structure.
  explicit Model(i8 cells) {
    units = fx.add("units", cells / 2, -9, 0, 0);
    trait = fx.add("Trait", 2, 3, 0, 1);
    us = fx.add("us(Trait)", 2, -40, 25, trait, 0);
    units_us = fx.add("units.us(Trait)", cells, units, us, cells / 2, 2, 0);
    us_units = fx.add("us(Trait).units", cells, us, units, 2, cells / 2, 0);
    plain = fx.add("units", cells, -9, 0, 0);
  }
};

TEST(HaveRcov, MultivariateResiduals) {
  Conditions c;
  c.ntrt = c.ntraits = 2;
  c.ncells = 20;
  {
    Model m(20);
    Params p;
    Outcome r = have_rcov(m.fx, {m.units_us}, p, c);
    EXPECT_TRUE(r.msgs.empty());
    // The units and us(Trait) structures take columns 1 and 2, which leaves 3 as the next free
    // one.
    EXPECT_EQ(r.next, 3);
    EXPECT_EQ(r.struc(STRUC_KIND, 2), KIND_US);
  }
  const std::string mv = "include mv in the model if there are any missing values in the data";
  struct Case {
    bool sa_like;
    i8 asmv, override_count;
    bool us_first;
    std::vector<Msg> msgs;
  };
  const std::string note = "note when specifying the residual the interaction operator is not commutative if one or "
                           "more of the terms includes the ";
  // With override_count 0 the missing units.us(Trait) form is an error of severity 4; with 1 it
  // drops to a warning of severity 2. sa_like selects the wording of the message, and an asmv of 2
  // adds a complaint of its own. The last case has the right operands in the wrong order, which
  // adds the note on the operator.
  const std::vector<Case> cases = {
      {true, 0, 0, false,
       {{4, "!ASUV must be set since the multivariate residual is not units.us(Trait)"}, {9999, mv}}},
      {false, 0, 0, false,
       {{4, "the asuv option must be set since the multivariate residual is not units:us(trait)"}, {9999, mv}}},
      {true, 2, 1, false,
       {{2, "the !ASMV qualifier may only be used with a units.us() residual"},
        {2, "!ASUV must be set since the multivariate residual is not units.us(Trait)"},
        {9999, mv}}},
      {false, 2, 1, false,
       {{2, "the asmv option may only be used with a units:us() residual"},
        {2, "the asuv option must be set since the multivariate residual is not units:us(trait)"},
        {9999, mv}}},
      {true, 0, 1, true,
       {{2, "!ASUV must be set since the multivariate residual is not units.us(Trait)"},
        {9999, mv},
        {9999, note + "Trait keyword"}}},
  };
  for (const Case& k : cases) {
    Model m(20);
    Params p;
    Conditions ck = c;
    ck.sa_like = k.sa_like;
    ck.asmv = k.asmv;
    ck.override_count = k.override_count;
    Outcome r = have_rcov(m.fx, {k.us_first ? m.us_units : m.plain}, p, ck);
    EXPECT_EQ(r.msgs, k.msgs) << k.sa_like << k.asmv;
    // An overridden error lets the run go on.
    EXPECT_EQ(r.terminated, k.override_count < 1);
    // Whatever the override, the model falls back to a single trait with asmv 1, even where asmv
    // came in as 0 or 2.
    EXPECT_EQ(r.ntrt, 1);
    EXPECT_EQ(r.asmv, 1);
  }
}

TEST(HaveRcov, RecordCountAndScaleForms) {
  {
    Factors fx;
    const i8 t = fx.add("units", 120, -9, 0, 0);
    Params p;
    Conditions c;
    c.nrecords = c.ncells = 100;
    Outcome r = have_rcov(fx, {t}, p, c);
    EXPECT_EQ(r.msgs, (std::vector<Msg>{{4, "there are 100 data records but the residual model implies 120 data records"}}));
    EXPECT_TRUE(r.terminated);
  }
  {
    Factors fx;
    const i8 t = fx.add("units", 10, -9, 0, 0);
    Params p;
    Conditions c;
    c.scale_state = 1;
    c.residual_scale = true;
    Outcome r = have_rcov(fx, {t}, p, c);
    // An assertion that stops the test, because the lines below read position 2.
    ASSERT_EQ(p.ngamma, 2);
    EXPECT_EQ(p.codes(1), CONSTRAINT_F);
    // The section scale at position 1 is fixed and the variance moves into the structure as
    // parameter 2, started at 0.35 times the first start value, about 1.4. The factor is a
    // single-precision constant widened to wp; a double 0.35 would differ in the last digits and
    // fail the exact comparison.
    EXPECT_EQ(p.gammas(2), static_cast<wp>(0.35f) * 4.0);
    EXPECT_EQ(p.codes(2), CONSTRAINT_P);
    EXPECT_EQ(r.struc(STRUC_NPARAM, 1), 1);
    EXPECT_EQ(r.struc(STRUC_FIRST, 1), 2);
  }
}

TEST(HaveRcov, WeightedSectionsAndLabelledFactors) {
  Factors fx;
  const i8 a = fx.add("units", 4, -9, 0, 0);
  const i8 b = fx.add("units", 3, -9, 0, 0);
  const i8 d = fx.add("units", 5, -9, 0, 0);
  Params p;
  Conditions c;
  c.nsect = 3;
  // The section sizes 4 + 3 + 5 must add up to the 12 records, or the record count message would
  // appear as well.
  c.nrecords = c.ncells = 12;
  c.weights = 4;
  c.weights_kind = true;
  // The column key and the labelled field are both 2, which is what brings up the warning about
  // unsorted labels.
  c.colfac = 2;
  c.labelled = 2;
  Outcome r = have_rcov(fx, {a, b, d}, p, c);
  EXPECT_EQ(r.msgs, (std::vector<Msg>{{1, "units is defined as a labelled factor, it may not sort the data correctly "
                                          "as labels are not sorted"}}));
  EXPECT_EQ(r.struc(STRUC_KIND, 1), KIND_WEIGHTS);
  // The first section keeps the general weights kind. Later ones get a diagonal matrix of their
  // own, and the kind is minus its number: matrices 3 and 4 give -3 and -4, and negative rises
  // from 2 to 4.
  EXPECT_EQ(r.struc(STRUC_KIND, 2), -3);
  EXPECT_EQ(r.struc(STRUC_KIND, 3), -4);
  EXPECT_EQ(r.negative, 4);
  EXPECT_EQ(r.names.name(-3), "Weights");
  EXPECT_EQ(r.names.name(-4), "Weights");
  ASSERT_EQ(r.known.MUSED, 4);
  EXPECT_EQ(r.known.entry(1).nrow, 4);
  for (i8 e : {3, 4}) {
    EXPECT_EQ(r.known.entry(e).storage, storage_diagonal);
    EXPECT_TRUE(r.known.entry(e).from_weights);
  }
  EXPECT_EQ(r.known.entry(3).nrow, 3);
  EXPECT_EQ(r.known.entry(4).nrow, 5);
  // Each section's weights follow those of the sections before it (4, then 3).
  EXPECT_EQ(r.known.entry(3).wts_offset, 4);
  EXPECT_EQ(r.known.entry(4).wts_offset, 7);
}

}  // namespace
}  // namespace miv
