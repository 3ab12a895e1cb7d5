// Constraint statements tying variance parameters in fixed ratios, read
// against a fixture of 25 parameters: two terms' own scale parameters (1, 2),
// a section variance (3), an R structure named by its factors (4, 5), an
// unnamed R structure (6, 7) and a term with two G structures (8 ... 17 and
// 18 ... 25).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/unit_capture.hpp"
#include "model/parameters/fixed_ratio_constraints.hpp"
#include "model/parameters/vcm_vcc_constraints.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Msg;

constexpr i8 N = 25;

// The state s points at the other members, so a Fixture is used where it was built, and a test may
// change a value or code directly before reading. Statements alter GSAME, GVCM and GAMMAS in
// place, which is why each case starts with a new one.
struct Fixture {
  testterm::Factors f;
  i8 NFACT = 0;
  fvector<i8> GMCSTR;
  COMMUNICATION ct = testterm::settings();
  AINV_MTXS known;
  wp real_value = 0.0;
  i8 NTRAIT = 0;
  fvector<i8> NEWORD, TYFACT, GSAME, GCODE;
  fvector<wp> GVCM, GAMMAS;
  fmatrix<i8> STRUC, NRSECT;
  std::unique_ptr<STATEMENT_MODEL> m;
  VARIANCE_PARAMETER_STATE s;
  ERROR_HANDLER eh;
  i8 offset = 0;

  Fixture() {
    // The order of the names sets the factor numbers used below: Variety is 2, Block 3, Row 4,
    // Column 5 and Rep 6.
    for (const char* name : {"Site", "Variety", "Block", "Row", "Column", "Rep"}) f.add(name, 4);
    NFACT = f.FLEVEL.size();
    GMCSTR = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(NFACT), 1));
    // Terms: Block (parameter 1), Rep (parameter 2), Variety (structures 3 and 4).
    NEWORD = fvector<i8>(std::vector<i8>{3, 6, 2});
    // A small entry is the term's own parameter number. The last one packs a count and a first
    // structure: 2 * 10000 + 3 stands for two structures starting at structure 3.
    TYFACT = fvector<i8>(std::vector<i8>{1, 2, 2 * 10000 + 3});
    STRUC = fmatrix<i8>(std::vector<i8>(64, 0), 16, 4);
    // Count and first parameter must cover 4 to 25 without gaps: 4 and 5, 6 and 7, 8 to 17, 18 to
    // 25. The 4 and 5 in the last two places of the first row are the factors Row and Column that
    // name that structure.
    const i8 columns[4][4] = {{2, 4, 4, 5}, {2, 6, 0, 0}, {10, 8, 1, 0}, {8, 18, 1, 0}};  // count, first, 14, 16
    for (i8 k = 1; k <= 4; ++k) {
      STRUC(2, k) = columns[k - 1][0];
      STRUC(4, k) = columns[k - 1][1];
      STRUC(14, k) = columns[k - 1][2];
      STRUC(16, k) = columns[k - 1][3];
    }
    NRSECT = fmatrix<i8>(std::vector<i8>(3, 0), 3, 1);
    NRSECT(2, 1) = 3;
    GSAME = fvector<i8>(std::vector<i8>(N, 0));
    GCODE = fvector<i8>(std::vector<i8>(N, 1));
    GVCM = fvector<wp>(std::vector<wp>(N, 0.0));
    std::vector<wp> g;
    // Each value is a tenth of the parameter's number, so a value copied from an anchor can be
    // recognised: 0.3 in parameter 8 came from parameter 3.
    for (i8 i = 1; i <= N; ++i) g.push_back(static_cast<wp>(i) / 10.0);
    GAMMAS = fvector<wp>(g);
    m = std::make_unique<STATEMENT_MODEL>(
        STATEMENT_MODEL{ct, FACTOR_TABLES{NFACT, f.FACTOR, f.FLEVEL, f.NLEV, f.INTER, f.FACONST, GMCSTR}, known,
                        real_value, NTRAIT});
    s = VARIANCE_PARAMETER_STATE{.comm = &ct,
                                 .NGAMMA = N,
                                 .STRUC = &STRUC,
                                 .NSTRUC = 4,
                                 .NSECT = 1,
                                 .NRSECT = &NRSECT,
                                 .NFACTP = 3,
                                 .NEWORD = &NEWORD,
                                 .NFACT = NFACT,
                                 .FACTOR = &f.FACTOR,
                                 .TYFACT = &TYFACT,
                                 .RP_GN = &GSAME,
                                 .RP_SCALE = &GVCM,
                                 .GAMMAS = &GAMMAS,
                                 .GCODE = &GCODE,
                                 .statements = m.get()};
  }

  // Reads the statements in turn; the status of the last one.
  i4 read(const std::vector<std::string>& statements) {
    i4 status = 0;
    for (std::string text : statements) {
      // The text is a copy, padded with blanks before it is handed over, so the cases can be
      // written without trailing blanks.
      text += std::string(20, ' ');
      // The offset belongs to the fixture and is passed again for each statement, so one set by an
      // earlier statement still applies to the later ones.
      AIVCC(eh, text, offset, s, status);
      if (eh.terminate || status != 0) break;
    }
    return status;
  }
  std::vector<i8> links() const { return GSAME.vec(); }
};

// The links (parameter -> anchor) a group of statements makes, with the
// scale and value of one follower.
TEST(Aivcc, GroupsOfLinks) {
  struct Case {
    std::string name;
    std::vector<std::string> statements;
    std::vector<std::pair<i8, i8>> links;  // parameter, anchor (anchors hold their own number)
    i8 follower;
    wp scale;
  };
  // In these groups the lowest-numbered parameter is the anchor, wherever it stands in the
  // statement, and scales are relative to its coefficient: "8 *2, 3 * 4" gives 2 / 4 = 0.5. A
  // repeat count moves all terms on together, so "!DO 3 5 9" ties 9 to 5, 10 to 6 and 11 to 7.
  // After "!OF 10", "2:13 5" starts at 12 and 15 and ends at 13, which makes two groups.
  const std::vector<Case> cases = {
      {"two numbers", {"8 3"}, {{3, 3}, {8, 3}}, 8, 1.0},
      {"a coefficient", {"8*2 3"}, {{3, 3}, {8, 3}}, 8, 2.0},
      {"a coefficient before blanks", {"8 *2, 3 * 4"}, {{3, 3}, {8, 3}}, 8, 0.5},
      {"a minus sign", {"-8 3"}, {{3, 3}, {8, 3}}, 8, -1.0},
      {"a zero coefficient leaves a parameter out", {"8 3 9*0"}, {{3, 3}, {8, 3}}, 8, 1.0},
      {"the last coefficient of a number written twice", {"8*2 3 8*3"}, {{3, 3}, {8, 3}}, 8, 3.0},
      {"plus signs separate terms", {"9+5*2"}, {{5, 5}, {9, 5}}, 9, 0.5},
      {"a repeat count", {"!DO 3 5 9"}, {{5, 5}, {6, 6}, {7, 7}, {9, 5}, {10, 6}, {11, 7}}, 11, 1.0},
      {"its other spelling", {"5 9 !BL 2"}, {{5, 5}, {6, 6}, {9, 5}, {10, 6}}, 10, 1.0},
      {"repeat count 0", {"!DO 0 5 9"}, {{5, 5}, {9, 5}}, 9, 1.0},
      {"repeat count 1", {"!DO 1 5 9"}, {{5, 5}, {9, 5}}, 9, 1.0},
      {"a range",
       {"10:14 20"},
       {{10, 10}, {11, 11}, {12, 12}, {13, 13}, {14, 14}, {20, 10}, {21, 11}, {22, 12}, {23, 13}, {24, 14}},
       24,
       1.0},
      {"a range end below the start", {"10:8 20"}, {{10, 10}, {20, 10}}, 20, 1.0},
      {"a range on a later term has no effect", {"10 20:24"}, {{10, 10}, {20, 10}}, 20, 1.0},
      {"an offset, range ends not shifted", {"!OF 10", "2:13 5"}, {{12, 12}, {15, 12}, {13, 13}, {16, 13}}, 16, 1.0},
      {"a term name is its highest parameter", {"Variety*3 Block"}, {{1, 1}, {25, 1}}, 25, 3.0},
      {"one term is an anchor", {"6"}, {{6, 6}}, 6, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture x;
    EXPECT_EQ(x.read(c.statements), 0);
    EXPECT_FALSE(x.eh.terminate) << testterm::messages(x.eh).size();
    // Parameters not listed must stay at 0, so a link too many fails as surely as a missing one.
    std::vector<i8> expected(N, 0);
    for (const auto& [p, g] : c.links) expected[static_cast<std::size_t>(p - 1)] = g;
    EXPECT_EQ(x.links(), expected);
    const i8 anchor = x.GSAME(c.follower);
    EXPECT_DOUBLE_EQ(x.GVCM(c.follower), c.scale);
    EXPECT_DOUBLE_EQ(x.GVCM(anchor), 1.0);
    // A follower's value is replaced by scale times the anchor's value: "8*2 3" leaves 2 * 0.3 =
    // 0.6 in parameter 8 in place of 0.8. An anchor keeps its own value.
    EXPECT_DOUBLE_EQ(x.GAMMAS(c.follower), c.follower == anchor ? c.follower / 10.0 : c.scale * anchor / 10.0);
    EXPECT_DOUBLE_EQ(x.GAMMAS(anchor), anchor / 10.0);
  }
}

// The listing of the parameters that can be constrained: odd codes, defined
// values, named by term, "Residual" or structure.
std::vector<Msg> listing(const Fixture& x) {
  std::vector<Msg> l{{ETYPE_CONTINUATION, "defined parameter numbers are:"}};
  for (i8 i = 1; i <= N; ++i) {
    if (x.GAMMAS(i) == MISSING_VALUE || x.GAMMAS(i) == 0.0 || x.GCODE(i) % 2 == 0) continue;
    char value[32];
    std::snprintf(value, sizeof value, "%.4f", x.GAMMAS(i));
    std::string t = "parameter numbered " + std::to_string(i) + " has value " + value;
    // Term names fill 48 characters after three blanks, so the blanks added depend on the length
    // of the name: 5 + 43, 3 + 45 and 7 + 41. "Residual" and "Row;Column" are not padded, and
    // parameters 6 and 7 get no name.
    if (i == 1) t += "   Block" + std::string(43, ' ');
    if (i == 2) t += "   Rep" + std::string(45, ' ');
    if (i == 3) t += "   Residual";
    if (i == 4 || i == 5) t += "   Row;Column";
    if (i >= 8) t += "   Variety" + std::string(41, ' ');
    l.push_back({ETYPE_CONTINUATION, t});
  }
  return l;
}

TEST(Aivcc, ErrorsAreFollowedByTheListing) {
  struct Case {
    std::string name;
    std::vector<std::string> statements;
    std::string error;
    std::vector<std::pair<i8, i8>> kept;  // links that survive
  };
  // The value in brackets is 0.3000, not 0.8, because the first statement has already given
  // parameter 8 the value of its anchor.
  const std::string linked = "in Variance Parameter Constraint for parameter 8 [0.3000] and coefficient 1.0000, "
                             "it is already linked to parameter 3 with coefficient1.0000";
  // With "!DO 3 20 24" the groups 20 and 24, then 21 and 25, are made before the third needs 26,
  // and that group leaves no link, not even for 22. In "8 3" followed by "8 12" the first link
  // stays and 12 is not linked.
  const std::vector<Case> cases = {
      {"a term without parameters", {"Site 3"}, "constraint term Site is not in the model", {}},
      {"a number above the parameters stops the statement, earlier groups kept",
       {"!DO 3 20 24"},
       "26 is invalid as the number of a variance parameter to be constrained",
       {{20, 20}, {24, 20}, {21, 21}, {25, 21}}},
      {"a number 0", {"0 3"}, "0 is invalid as the number of a variance parameter to be constrained", {}},
      {"an unset value", {"4 9"}, "in Variance Parameter Constraint, parameter 4 is undefined", {}},
      {"a zero value", {"9 7"}, "in Variance Parameter Constraint, parameter 7 is undefined", {}},
      {"an anchor named again", {"8 3", "8 12"}, linked, {{3, 3}, {8, 3}}},
      {"one term made an anchor", {"6", "6 7"},
       "in Variance Parameter Constraint for parameter 6 [0.6000] and coefficient 1.0000, it is already "
       "linked to parameter 6 with coefficient1.0000",
       {{6, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture x;
    x.GAMMAS(4) = MISSING_VALUE;
    x.GAMMAS(7) = 0.0;
    x.GCODE(2) = 4;  // fixed: not listed
    x.GCODE(9) = 7;  // at a boundary: listed
    // These errors are reported through the handler while the status stays 0, so a caller has to
    // look at both.
    EXPECT_EQ(x.read(c.statements), 0);
    EXPECT_TRUE(x.eh.terminate);
    std::vector<Msg> expected{{ETYPE_ERROR, c.error}};
    for (const Msg& m : listing(x)) expected.push_back(m);
    EXPECT_EQ(testterm::messages(x.eh), expected);
    std::vector<i8> links(N, 0);
    for (const auto& [p, g] : c.kept) links[static_cast<std::size_t>(p - 1)] = g;
    EXPECT_EQ(x.links(), links);
  }
}

TEST(Aivcc, OffsetAndIssues) {
  {
    SCOPED_TRACE("an offset alone changes no link and is kept");
    Fixture x;
    EXPECT_EQ(x.read({"!OF 10"}), 0);
    EXPECT_EQ(x.offset, 10);
    EXPECT_EQ(testterm::messages(x.eh), (std::vector<Msg>{{ETYPE_NOTICE, "VCC parameter numbers adjusted 10 positions"}}));
    EXPECT_EQ(x.links(), std::vector<i8>(N, 0));
  }
  {
    SCOPED_TRACE("an offset below 2 is an error; reading goes on");
    Fixture x;
    // The offset is applied in spite of the error: 2 and 5 become 1 and 4, so 4 is tied to 1. The
    // keyword is accepted in lower case too.
    EXPECT_EQ(x.read({"!of -1 2 5"}), 0);
    EXPECT_EQ(testterm::messages(x.eh), (std::vector<Msg>{{ETYPE_NOTICE, "VCC parameter numbers adjusted -1 positions"},
                                                          {ETYPE_ERROR, "VCC OFFSET too large!"}}));
    EXPECT_FALSE(x.eh.terminate);
    EXPECT_EQ(x.GSAME(4), 1);
    EXPECT_EQ(x.GSAME(1), 1);
  }
  {
    SCOPED_TRACE("more terms than parameters");
    Fixture x;
    std::string many;
    // The loop includes N, which gives 26 terms, one more than there are parameters. That is
    // answered by status 1 alone, without a message or a link.
    for (int i = 0; i <= N; ++i) many += "3 ";
    EXPECT_EQ(x.read({many}), 1);
    EXPECT_EQ(x.eh.n_messages, 0);
    EXPECT_EQ(x.links(), std::vector<i8>(N, 0));
  }
  {
    SCOPED_TRACE("a name that is no factor");
    Fixture x;
    x.read({"Nothing 3"});
    EXPECT_TRUE(x.eh.terminate);
    EXPECT_EQ(x.links(), std::vector<i8>(N, 0));
  }
  {
    SCOPED_TRACE("a blank statement");
    Fixture x;
    EXPECT_EQ(x.read({""}), 0);
    EXPECT_EQ(x.eh.n_messages, 0);
  }
}

TEST(Aivcc, EchoOnTheResidualListing) {
  for (const bool files : {true, false}) {
    SCOPED_TRACE(files);
    Fixture x;
    x.ct.OUTPUT_TO_FILE = files;
    // The echo shows the values before they are tied: 0.9 for parameter 9 and 1.0 for parameter
    // 10. Three terms fit on a line and the fourth goes on to the next.
    const std::string text = testunit::unit_text(UNIT_RESIDUAL_LISTING, [&] { x.read({"!DO 2 5 -9*2, 14*0.5 20"}); });
    EXPECT_FALSE(x.eh.terminate);
    const std::string golden = files ? " Parameter Constraint:    5    1.0000    0.5000  -9    2.0000    0.9000  14    "
                                       "0.5000    1.4000\n"
                                       "  20    1.0000    2.0000\n"
                                       " Parameter Constraint:    6    1.0000    0.6000  10   -2.0000    1.0000  15    "
                                       "0.5000    1.5000\n"
                                       "  21    1.0000    2.1000\n"
                                     : "";
    EXPECT_EQ(text, golden);
    // Parameter 10 takes -2 times the 0.6 of its anchor 6. This holds for both settings, so
    // switching the files off silences the echo but not the constraint.
    EXPECT_DOUBLE_EQ(x.GAMMAS(10), -1.2);
    EXPECT_DOUBLE_EQ(x.GVCM(15), 0.5);
  }
}

TEST(HandleVccConstraints, StatementsReachTheReader) {
  Fixture x;
  JSON_CORE json;
  // The key occurs twice and both entries must be read, in order, with the title between them
  // passed over. "8 3" comes before the offset and is used as written; "!OF 1 9*2 4" then ties 10
  // to 5 with scale 2.
  auto root = json.parse(R"({"vcc_constraint": "8 3", "title": "t", "vcc_constraint": "!OF 1 9*2 4"})");
  HANDLE_VCC_CONSTRAINTS(x.eh, x.ct, json, root.get(), x.offset, x.s);
  EXPECT_FALSE(x.eh.terminate);
  EXPECT_EQ(x.offset, 1);
  EXPECT_EQ(x.GSAME(8), 3);
  EXPECT_EQ(x.GSAME(10), 5);
  EXPECT_DOUBLE_EQ(x.GVCM(10), 2.0);
}

}  // namespace
}  // namespace miv
