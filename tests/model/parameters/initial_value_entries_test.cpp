/*
 * Checks how entries of the initial value table are matched to the structures and plain parameters
 * of a model. The Model fixture holds the arrays, entry() fills the table and assign() runs
 * ASSIGN_INITIAL_VALUE_ENTRIES on them, returning the messages. Results are read back from the
 * Model, because the routine changes its arrays and counts in place and may add a structure column
 * and a parameter. The second test feeds entries that cannot be matched and checks that work stops
 * at the first one.
 */
#include "model/parameters/initial_value_entries.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/parameters/variance_structures.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

// A model: plain parameter of Block (position 1), a structure of
// ar1(Row):ar1(Col) on ar1(Col) twice (columns 1 and 2, parameters 2 and 3).
struct Model {
  testterm::Factors fx;
  i8 block, row, col, t, units;
  i8 nstruc = 2, ngamma = 3;
  fmatrix<i8> struc;
  fvector<wp> gammas{std::vector<wp>{0.4, 0.1, 0.2}};
  // groups and further hold ngamma + 1 elements, here 4. The code 3 of the Block parameter differs
  // from the others, so a test can see it being carried over to a new parameter.
  fvector<i8> codes{std::vector<i8>{3, 1, 1}}, link{std::vector<i8>{1}}, groups{std::vector<i8>{0, 0, 0, 0}},
      further{std::vector<i8>{0, 0, 0, 0}}, types{std::vector<i8>{1, 3, 3}}, plain_terms;
  INITIAL_VALUES table;
  std::vector<i8> structures;
  STRING_ARRAY labels;
  ERROR_HANDLER eh;

  Model() {
    block = fx.add("Block", 4, 3);
    row = fx.add("ar1(Row)", 10, -40, 1, 0, 1);
    col = fx.add("ar1(Col)", 8, -40, 1, 0, 1);
    // The interaction refers to the positions of its two parts, so row and col must be added
    // before it.
    t = fx.add("ar1(Row):ar1(Col)", 80, row, col);
    units = fx.add("units", 80, -9);
    plain_terms = fvector<i8>(std::vector<i8>{block});
    std::vector<i8> sv;
    // The two columns differ only in their first parameter, 2 and 3. Nothing in term or part tells
    // them apart, so entries can only be given to them by order.
    testterm::add_struc_column(sv, 8, 1, KIND_AR, 2, 1, 1, t, col);
    testterm::add_struc_column(sv, 8, 1, KIND_AR, 3, 1, 1, t, col);
    struc = fmatrix<i8>(sv, 16, 2);
  }
  void entry(const std::string& term, const std::string& part, std::vector<wp> values = {}) {
    const auto k = table.IT_ADD(eh, term, part);
    // ASSERT_TRUE needs a function returning void and leaves only this helper on failure; the
    // calling test goes on. It also guards the dereference of k below.
    ASSERT_TRUE(k.has_value());
    table.ENTRIES[static_cast<std::size_t>(*k - 1)].VALUES = std::move(values);
  }
  // Each call uses a new handler, so only messages of this run are returned. sa_like selects the
  // settings, which changes the wording of one error below.
  std::vector<Msg> assign(bool sa_like = false) {
    COMMUNICATION ct = testterm::settings(sa_like);
    ERROR_HANDLER h;
    ASSIGN_INITIAL_VALUE_ENTRIES(h, {.comm = ct, .nstruc = nstruc, .struc = struc, .ngamma = ngamma, .gammas = gammas,
                                     .nplain = 1, .plain_terms = plain_terms, .factor = fx.FACTOR, .codes = codes,
                                     .link = link, .groups = groups, .flevel = fx.FLEVEL, .further = further,
                                     .table = table, .types = types, .structures = structures, .labels = labels});
    return testterm::messages(h);
  }
};

TEST(AssignInitialValueEntries, MatchingEntries) {
  {
    Model m;
    EXPECT_TRUE(m.assign().empty());
    EXPECT_TRUE(m.structures.empty());
  }
  // Two component entries claim the two structures in order; the first has
  // no values, the second one value.
  {
    Model m;
    m.entry("ar1(Row):ar1(Col)", "ar1(Col)");
    m.entry("ar1(Row):ar1(Col)", "ar1(Col)", {0.7});
    EXPECT_TRUE(m.assign().empty());
    EXPECT_EQ(m.structures, (std::vector<i8>{1, 2}));
    // A claimed column is marked with -2, while an untouched one stays at 0. The second entry has
    // the same names as the first and takes column 2.
    EXPECT_EQ(m.struc(STRUC_MATCH, 1), -2);
    EXPECT_EQ(m.struc(STRUC_MATCH, 2), -2);
    // An entry without values claims its structure but leaves the gamma at the fixture's 0.1. The
    // second entry replaces 0.2 by 0.7.
    EXPECT_EQ(m.gammas(2), 0.1);
    EXPECT_EQ(m.gammas(3), 0.7);
    EXPECT_EQ(m.labels.text(1), "ar1(Col) in ar1(Row):ar1(Col)");
  }
  // A term with only a plain parameter: a new ID structure takes it over.
  {
    Model m;
    m.entry("Block", "Block", {0.9});
    EXPECT_TRUE(m.assign().empty());
    // Both counts grow by one, so the new structure is column 3 and its parameter is number 4.
    EXPECT_EQ(m.nstruc, 3);
    EXPECT_EQ(m.ngamma, 4);
    EXPECT_EQ(m.structures, (std::vector<i8>{3}));
    // Copies all 16 rows for one comparison. The first four are 4 levels, 1 parameter, the kind,
    // and first parameter 4; the position of Block stands in rows 14 and 16.
    const std::vector<i8> col(m.struc.column(3), m.struc.column(3) + 16);
    EXPECT_EQ(col, (std::vector<i8>{4, 1, 0, 4, 0, 0, 0, 0, 0, 0, -2, 0, 0, m.block, 0, m.block}));
    // The value moves with the parameter: gamma 1 is unset and gamma 4 takes the supplied 0.9,
    // while code 3 is copied from the old parameter to the new one.
    EXPECT_EQ(m.gammas(1), GAMMA_UNSET);
    EXPECT_EQ(m.gammas(4), 0.9);
    EXPECT_EQ(m.codes(4), 3);
    EXPECT_EQ(m.types(4), PTYPE_VARIANCE);
    EXPECT_EQ(m.link(1), 10003);
    // Four parameters need five elements, keeping the one extra element that the fixture started
    // with.
    EXPECT_GE(m.groups.size(), 5);
    EXPECT_GE(m.further.size(), 5);
  }
}

// The cases differ in how far the matching gets: too many values, a term not in the model, a part
// that is not a known factor, a known factor that no structure column uses, and a term with
// neither a plain parameter nor a structure. Messages with code 9999 are advice following the
// error, and sa_like drops the one about varscale.
TEST(AssignInitialValueEntries, Errors) {
  struct Case {
    std::string term, part;
    std::vector<wp> values;
    bool sa_like;
    std::vector<Msg> msgs;
  };
  const std::vector<Case> cases = {
      {"Block", "Block", {0.9, 0.8}, false,
       {{4, "unexpected number of initial values supplied for Block, number expected = 1, number supplied = 2"}}},
      {"Plot", "Plot", {}, false, {{4, "attempting to set initial values for Plot which is not in the model"}}},
      {"ar1(Row):ar1(Col)", "ar2(Col)", {}, false,
       {{999, "cant find ID for partial term (ar2(Col)) - something went wrong when saving initial values"}}},
      {"ar1(Row):ar1(Col)", "ar1(Row)", {}, false,
       {{4, "unable to find which block of gamma values are associated with ar1(Row) in ar1(Row):ar1(Col)"}}},
      {"units", "units", {}, false,
       {{4, "no structure vector set up for units, cannot apply variance structure qualifiers"},
        {9999, "If you are attempting to fit a residual using units, try using the sigma parameterization"},
        {9999, "by setting varscale to 1.0"}}},
      {"units", "units", {}, true,
       {{4, "no structure vector set up for units, cannot apply variance structure qualifiers"},
        {9999, "If you are attempting to fit a residual using units, try using the sigma parameterization"}}},
  };
  for (const Case& c : cases) {
    Model m;
    m.entry(c.term, c.part, c.values);
    m.entry("ar1(Row):ar1(Col)", "ar1(Col)");  // never reached after the error
    const auto msgs = m.assign(c.sa_like);
    EXPECT_EQ(msgs, c.msgs) << c.term << " " << c.part;
    // The second entry is valid and would have marked column 1 with -2. A 0 here proves that it
    // was not processed.
    EXPECT_EQ(m.struc(STRUC_MATCH, 1), 0);
  }
}

}  // namespace
}  // namespace miv
