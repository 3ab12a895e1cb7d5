/*
 * Checks how text qualifiers on a variance structure are turned into changes of the model arrays.
 * The first test covers the expansion of repeat counts in a constraint string by itself. The
 * others build a small Model, set qualifiers on entries of its initial value table and call run(),
 * which hands the arrays to FORCE_GAMMA_INITIAL_VALUES and returns the messages raised. The
 * routine works in place, so the tests then read groups, codes, struc, gammas and the coordinate
 * registry straight from the Model. Each scenario builds its own Model because a run leaves these
 * arrays changed.
 */
#include "model/parameters/force_gamma_initial_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "model/parameters/variance_structures.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

// A count repeats the letter after it, and letters come out in upper case: "*3P2U" becomes PPPUU.
// A count of 0 still gives one letter. With expand false the text is left alone unless it starts
// with "*", which forces the expansion. The limit is inclusive, so "2PU" with limit 3 passes with
// exactly three letters. A 20-digit count is reported as malformed, not as too many.
TEST(ExpandRepeatCounts, Table) {
  struct Case {
    std::string text;
    std::optional<bool> expand;
    std::optional<i8> limit;
    std::string out;
    i8 status;
  };
  const std::vector<Case> cases = {
      {"*3P2U", std::nullopt, std::nullopt, "PPPUU", 0},
      {"1P2U", std::nullopt, std::nullopt, "PUU", 0},
      {"0p", std::nullopt, std::nullopt, "P", 0},
      {"3A", false, std::nullopt, "3A", 0},
      {"*3a", false, std::nullopt, "AAA", 0},
      {"P2", std::nullopt, std::nullopt, "P2", REPEAT_COUNTS_MALFORMED},
      {"1:4", std::nullopt, std::nullopt, "1:4", REPEAT_COUNTS_MALFORMED},  // trailing digit run
      {"3:4A", std::nullopt, std::nullopt, ":AAAA", 0},                     // a count before ":" gives one ":"
      {"99999999999999999999P", std::nullopt, std::nullopt, "99999999999999999999P", REPEAT_COUNTS_MALFORMED},
      {"999999999999P", std::nullopt, 4, "999999999999P", REPEAT_COUNTS_TOO_MANY},
      {"2PU", std::nullopt, 3, "PPU", 0},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    // Starts at a nonzero value, so a 0 afterwards proves that the routine sets the status on
    // success too.
    i8 status = 7;
    EXPAND_REPEAT_COUNTS(t, status, c.expand, c.limit);
    EXPECT_EQ(status, c.status) << c.text;
    // The text is compared on success only; the out column of the failing rows is not checked.
    if (c.status == 0) {
      EXPECT_EQ(t, c.out) << c.text;
    }
  }
}

// Two two-parameter US-like structures of terms A and B, a DIAG of 4 levels
// on C, a metric structure on D with coordinates in registry entry 1, and
// the section variance; no plain parameters.
struct Model {
  testterm::Factors fx;
  // The nine parameters are one for the residual and two for each of A, B, C and D, at positions
  // 2-3, 4-5, 6-7 and 8-9. The expected vectors below depend on this layout.
  i8 nstruc = 5, ngamma = 9;
  fmatrix<i8> struc;
  fvector<wp> gammas{std::vector<wp>{1.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}};
  // groups, further and types have ten elements, one more than ngamma. Element begin() + 1 belongs
  // to parameter 2, the first one of A.
  fvector<i8> codes{std::vector<i8>(9, 1)}, link, groups{std::vector<i8>(10, 0)}, further{std::vector<i8>(10, 0)},
      types{std::vector<i8>(10, 2)}, empty, pcounts{std::vector<i8>(9, 1)};
  fmatrix<i8> nrsect{std::vector<i8>{10, 1, 1}, 3, 1};
  INITIAL_VALUES table;
  AINV_MTXS known;
  STRING_ARRAY names;
  STRUCTURE_NAME_TABLE kinds;
  ERROR_HANDLER eh;
  i8 A, B, C, D;

  Model() {
    A = fx.add("A", 2, 3);
    B = fx.add("B", 2, 3);
    C = fx.add("C", 4, 3);
    D = fx.add("D", 3, 3);
    std::vector<i8> sv;
    testterm::add_struc_column(sv, 10, 0, KIND_ID);  // the residual
    // After the kind comes the position of the first parameter. It must go up by the parameter
    // count of the column before (2, 4, 6, 8), or two structures would share gammas.
    testterm::add_struc_column(sv, 2, 2, KIND_CORU_LIKE, 2, 0, 1, A, A);
    testterm::add_struc_column(sv, 2, 2, KIND_CORU_LIKE, 4, 0, 1, B, B);
    testterm::add_struc_column(sv, 4, 2, KIND_DIAG, 6, 0, 1, C, C);
    testterm::add_struc_column(sv, 3, 2, KIND_METRIC, 8, 1, 1, D, D);
    struc = fmatrix<i8>(sv, 16, 5);
    struc(STRUC_COORDINATES, 5) = 1;
    CDT_SET_STRUCTURE_NAMES(kinds);
    ERROR_HANDLER h;
    // The registry entry has to exist before its vector is set. It holds three zeros, one for each
    // level of D, so a test can tell when coordinates have been written over them.
    AMTXS_REGISTER_TO_AINV(known, h, 1);
    known.entry(1).AINV = fvector<wp>(std::vector<wp>{0, 0, 0});
  }
  static constexpr i8 KIND_CORU_LIKE = KIND_AR;
  // Adds a table entry whose term and part are the same name. IT_ADD returns a 1-based position,
  // hence the - 1. The tests use the reference at once and do not keep it across another entry()
  // call, since adding an entry may move the others.
  IVALUE_DATA& entry(const std::string& term) {
    const auto k = table.IT_ADD(eh, term, term);
    return table.ENTRIES[static_cast<std::size_t>(*k - 1)];
  }
  std::vector<Msg> run() {
    COMMUNICATION ct = testterm::settings();
    JSON_CORE json;
    JSON_OWNED root = json.parse("{}");
    // Messages are collected in a fresh handler, so anything raised while the table was filled in
    // eh does not appear in the result.
    ERROR_HANDLER h;
    FORCE_GAMMA_INITIAL_VALUES(h, {.comm = ct, .json = json, .job = root.get(), .nstruc = nstruc, .struc = struc,
                                   .ngamma = ngamma, .gammas = gammas, .nplain = 0, .factor = fx.FACTOR,
                                   .known = known, .codes = codes, .link = link, .groups = groups,
                                   .flevel = fx.FLEVEL, .plain_terms = empty, .further = further, .table = table,
                                   .names = names, .nsect = 1, .nspat = 1, .nrecords = 10, .ntrt = 1,
                                   .position_counts = pcounts, .plain_counts = empty, .nrsect = nrsect,
                                   .types = types, .kind_names = kinds, .inter = fx.INTER, .excluded = empty});
    return testterm::messages(h);
  }
};

// Codes that are equal put their parameters in one group. Without "%" the codes count within their
// own entry, so "11" on A and on B gives groups 1 and 2. With a leading "%" they are shared
// between entries, and all four parameters land in group 1.
TEST(ForceGammaInitialValues, EqualityConstraints) {
  {
    Model m;
    m.entry("A").EQ_CONSTRAINTS = "%11";
    m.entry("B").EQ_CONSTRAINTS = "%11";
    EXPECT_TRUE(m.run().empty());
    EXPECT_EQ(std::vector<i8>(m.groups.begin() + 1, m.groups.begin() + 5), (std::vector<i8>{1, 1, 1, 1}));
  }
  {
    Model m;
    m.entry("A").EQ_CONSTRAINTS = "11";
    m.entry("B").EQ_CONSTRAINTS = "11";
    EXPECT_TRUE(m.run().empty());
    EXPECT_EQ(std::vector<i8>(m.groups.begin() + 1, m.groups.begin() + 5), (std::vector<i8>{1, 1, 2, 2}));
  }
  {
    Model m;
    // The colon takes up no parameter: "1:2" covers both parameters of A and gives groups 1 and 2.
    // B has no entry and stays at 0, and the code 0 likewise leaves the first parameter of C
    // ungrouped.
    m.entry("A").EQ_CONSTRAINTS = "1:2";
    m.entry("C").EQ_CONSTRAINTS = "%0A";
    EXPECT_TRUE(m.run().empty());
    EXPECT_EQ(std::vector<i8>(m.groups.begin() + 1, m.groups.begin() + 7), (std::vector<i8>{1, 2, 0, 0, 0, 1}));
  }
  struct Case {
    std::string text;
    std::string msg;
  };
  // Three ways to fail: a character that is not allowed, three codes for two parameters, and a
  // huge repeat count, which is reported as a wrong number of values.
  for (const Case& c : {Case{"1 1", "1 1 is not a valid string for supplying equality constraints for A"},
                        Case{"111", "incorrect number of values supplied in 111 the equality constraints forA"},
                        Case{"999999999999P", "incorrect number of values supplied in 999999999999P the equality constraints forA"}}) {
    Model m;
    m.entry("A").EQ_CONSTRAINTS = c.text;
    m.entry("B").PS_CONSTRAINTS = "F";  // not reached
    EXPECT_EQ(m.run(), (std::vector<Msg>{{4, c.msg}})) << c.text;
    // Parameter 4 is the first one of B. Its code would be 4 had the "F" been applied, so 1 shows
    // that the run stopped at the error for A.
    EXPECT_EQ(m.codes(4), 1);
  }
}

TEST(ForceGammaInitialValues, ParameterSpaceSubsectionUseCoordinatesSing) {
  {
    Model m;
    // Lower case is accepted: "pu" sets codes 1 and 3 on parameters 2 and 3. The single "F" on C
    // is spread over both of its parameters, giving 4 and 4 at positions 6 and 7.
    m.entry("A").PS_CONSTRAINTS = "pu";
    m.entry("C").PS_CONSTRAINTS = "F";
    m.entry("D").SUBSECTION = "3";
    EXPECT_TRUE(m.run().empty());
    EXPECT_EQ(std::vector<i8>(m.codes.begin(), m.codes.begin() + 7), (std::vector<i8>{1, 1, 3, 1, 1, 4, 4}));
    EXPECT_EQ(m.struc(STRUC_SUBSECTION, 5), 3);
  }
  {
    Model m;
    m.entry("A").PS_CONSTRAINTS = "PX";
    EXPECT_EQ(m.run(), (std::vector<Msg>{{4, "PX is not a valid string for supplying parameter space constraints for A"}}));
  }
  {
    Model m;
    m.entry("A").PS_CONSTRAINTS = "999999999999P";
    limit_allocation_size(1 << 16);  // the count is refused before anything is made
    const auto msgs = m.run();
    // Put back before the checks, so that the small limit does not carry over into later tests.
    limit_allocation_size(0);
    EXPECT_EQ(msgs, (std::vector<Msg>{{4, "incorrect number of values supplied in 999999999999P the parameter space "
                                              "constraints forA"}}));
  }
  {
    Model m;
    // B now takes its parameters from A: the first parameter of column 3 moves from 4 to 2, and
    // the gammas B used before, 4 and 5, are marked unset. The notice with code 2 does not stop
    // the run, which goes on to the error for C.
    m.entry("B").USE_AS_SAME = "A";
    m.entry("C").SUBSECTION = "E";
    const auto msgs = m.run();
    EXPECT_EQ(msgs, (std::vector<Msg>{{2, "variance structure for B equated to A in A"},
                                      {4, "the term E used when subsection for C doe not exist in the model"}}));
    EXPECT_EQ(m.struc(STRUC_FIRST, 3), 2);
    EXPECT_EQ(m.gammas(4), GAMMA_UNSET);
    EXPECT_EQ(m.gammas(5), GAMMA_UNSET);
  }
  {
    Model m;
    m.entry("D").COORD = {1.5, 2.5, 4.0};
    m.entry("C").SING = true;
    EXPECT_TRUE(m.run().empty());
    EXPECT_EQ(m.known.entry(1).AINV.vec(), (std::vector<wp>{1.5, 2.5, 4.0}));
    EXPECT_EQ(m.struc(STRUC_FORM, 4), 2);
    EXPECT_EQ(m.struc(STRUC_NPARAM, 4), 2);  // DIAG of 4 levels: 2
  }
  {
    Model m;
    m.entry("D").COORD = {1.5, 2.5};
    EXPECT_EQ(m.run(), (std::vector<Msg>{{4, "wrong number of coordinates specified for D"}}));
    Model n;
    n.entry("A").COORD = {1.0, 2.0};
    EXPECT_EQ(n.run(), (std::vector<Msg>{{4, "No cordinates required for A"}}));
    Model o;
    // The fixture gives D three levels. Setting 5 here shows that the number in the message is
    // read from the structure column.
    o.struc(STRUC_DIMENSION, 5) = 5;
    o.entry("D").SING = true;
    EXPECT_EQ(o.run(), (std::vector<Msg>{{4, "invalid number of levels for SING option, was expecting an even number, observed = 5"}}));
  }
}

}  // namespace
}  // namespace miv
