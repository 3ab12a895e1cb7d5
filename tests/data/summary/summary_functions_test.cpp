#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../aidsum_fixture.hpp"

namespace miv {
namespace {

using testsum::iw;
using testsum::pad;
using testsum::Summary;
using testterm::Msg;

// Conditional terms read their level from the name: a number after a blank.
TEST(AidsumFunctions, LevelArgumentsOfConditionalTerms) {
  struct Case {
    std::string name;
    i8 base;  // INTER(3)
    wp faconst;
    i8 condition;
    wp sites;
    std::vector<Msg> messages;
  };
  const std::vector<Case> cases = {
      {"ge(x, 5)", 0, 5.0 - 1e-5, 4, 6, {}},
      {"le(x, 5)", 0, 5.0 + 1e-5, 5, 6, {}},
      // A level beyond the factor's levels selects no record: the job stops.
      {"at(x, 4)", 0, 4.0, 4, 3,
       {{ETYPE_ERROR, "at(x, 4) condition value 4 is outside range of data"},
        {ETYPE_CONTINUATION, "expecting a value between 1 and 3"}}},
      {"at(x, 2)", 0, 2.0, 2, 3, {}},
      {"at(x,2)", -1, MISSING_VALUE, 0, 3, {{ETYPE_ERROR, "Failed to parse Level Argument in at(x,2)"}}},
      // x has no label table: a level name is not recognised.
      {"at(x,low)", 0, -1.0, 0, 3,
       {{ETYPE_ERROR, "error in list: low is not recognised as a level of x"},
        {ETYPE_CONTINUATION, "at(x,low)  ..."}}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Summary s;
    s.column(1.0, 2.0, k.sites, 0.5);
    s.add("x", static_cast<i8>(k.sites), static_cast<i8>(k.sites), 0, 0, 0, 1);  // the base factor
    const i8 j = s.add(k.name, -15, -15, 0, k.base, 0, 1, MISSING_VALUE);
    s.add("zero(2)", 2, -39, 0, 0, 0, 0);          // a later entry
    s.run();
    EXPECT_EQ(s.messages(), k.messages);
    EXPECT_NEAR(s.f.FACONST(j), k.faconst, 1e-12);
    const bool ends = !k.messages.empty() && k.messages[0].etype == ETYPE_ERROR;
    EXPECT_EQ(s.eh.terminate, ends);
    if (ends) {
      // The summary ended at the term: before its line when the level could
      // not be read, after it when the level read lies beyond the data.
      EXPECT_EQ(s.lines().size(), k.condition > 0 ? 2u : 1u);
      continue;
    }
    EXPECT_EQ(s.f.INTER(4, j), k.condition);
    EXPECT_EQ(s.f.INTER(2, j), static_cast<i8>(k.sites));
    EXPECT_EQ(s.lines()[1], "   2 " + pad(k.name, 15) + iw(-15, 6) + iw(0, 6) + iw(0, 6) + "   1.000    " +
                                " 2.000    " + "  " + std::to_string(static_cast<int>(k.sites)) + ".000    ");
  }
}

// A level name of a label factor gives its level number.
TEST(AidsumFunctions, LevelNamesOfALabelFactor) {
  for (const auto& [name, level] : std::vector<std::pair<std::string, wp>>{
           {"at(x,high)", 3.0}, {"at(x,lo)", 1.0}, {"at(x,'lower')", 2.0}}) {
    SCOPED_TRACE(name);
    Summary s;
    const i8 c = s.column(1.0, 2.0, 3.0, 0.5);
    s.label_factor(c, 0, 3, -1, 1);
    s.FCTRLL.adopt({pad("low", 8), pad("lower", 8), pad("high", 8)}, 8);
    s.NFCTRLL = 3;
    s.add("x", 3, 3, 0, 0, 0, 1);
    const i8 j = s.add(name, -15, -15, 0, 0, 0, 1, MISSING_VALUE);
    s.run();
    EXPECT_EQ(s.eh.n_messages, 0);
    EXPECT_EQ(s.f.FACONST(j), level);
  }
}

// agt and alt read their comparison value the same way, as covariates.
TEST(AidsumFunctions, ComparisonTermsReadTheirValue) {
  Summary s;
  s.column(1.0, 2.0, 3.0, 0.5);
  s.add("x", 3, 3, 0, 0, 0, 1);
  const i8 j = s.add("agt(x, 2)", 1, -22, 0, 0, 0, 1, MISSING_VALUE);
  s.run();
  EXPECT_EQ(s.f.FACONST(j), 2.0);
  EXPECT_FALSE(s.eh.terminate);
}

TEST(AidsumFunctions, ReferencePowerContrastAndPeriodicTerms) {
  Summary s;
  const i8 c = s.column(1.0, 3.0, 5.0, 1.0, 4);   // codes up to 5, four missing
  const i8 n = s.column(-2.0, 3.0, 5.0, 1.0);     // a negative value
  // Function entries hold their code in FLEVEL until the summary.
  s.add("ref(f,7)", -44, -44, 0, c - 1, 7, 1);                  // 1
  s.add("pow(x,3)", -30, -30, 0, c - 1, 3000, 1, 0.5);          // 2: missing values, power 3
  s.add("pow(x,2)", -30, -30, 0, c - 1, 2000, 1);               // 3: missing values, power 2
  s.add("pow(z,2)", -30, -30, 0, n - 1, 2000, 1);               // 4: a negative value
  s.add("zzz(f,3)", -25, -25, 0, c - 1, 3, 1);                  // 5
  s.add("cos(x,12)", -17, -17, 0, c - 1, 0, 1, 12.0);           // 6
  s.add("sin(x,12)", -16, -16, 0, c - 1, 0, 1, 12.0);           // 7
  s.add("hs(f)", -42, -42, 0, c - 1, 0, 1);                     // 8
  s.run();
  EXPECT_EQ(s.f.FLEVEL(1), 5);
  EXPECT_EQ(s.f.INTER(4, 1), 1);
  EXPECT_EQ(s.messages(),
            (std::vector<Msg>{{ETYPE_WARNING, "pow(x,3) will generate ZERO in design for negative or zero data values"},
                              {ETYPE_WARNING, "pow(z,2) will generate ZERO in design for negative or zero data values"},
                              {ETYPE_NOTICE, "contrast zzz(f,3) defined with 3 levels is based on variable 1 with 5 levels"}}));
  const std::vector<std::string> expected = {
      "   1 " + pad("ref(f,7)", 14) + "   Ref Factor",
      "   2 " + pad("pow(x,3)", 25) + iw(3, 4) + "        Offset" + "     0.500",
      "   3 " + pad("pow(x,2)", 25) + iw(2, 4) + "        Offset" + "     0.000",
      "   4 " + pad("pow(z,2)", 25) + iw(2, 4) + "        Offset" + "     0.000",
      "   5 " + pad("zzz(f,3)", 15) + "Contrast" + iw(4, 4) + iw(0, 6) + "  1.000    " + "  3.000    " +
          "  5.000    " + "  1.000    ",
      "   6 " + pad("cos(x,12)", 25) + iw(1, 4) + "        Cosine" + "    12.000",
      "   7 " + pad("sin(x,12)", 25) + iw(1, 4) + "          Sine" + "    12.000",
      "   8 " + pad("hs(f)", 14) + " HS Condition"};
  EXPECT_EQ(s.lines(), expected);
}

// Without marker data both marker errors are recorded, the pass goes on,
// and the handler is terminated when the summary returns.
TEST(AidsumFunctions, MarkerTermsWithoutMarkerData) {
  Summary s;
  s.column(1.0, 2.0, 3.0, 0.5);
  s.add("grr(m,3)", 1, -38, 3, 0, 0, 1);
  s.add("zero(2)", 2, -39, 0, 0, 0, 0);
  s.run();
  EXPECT_EQ(s.lines().size(), 2u);  // the pass went on
  EXPECT_EQ(s.messages(),
            (std::vector<Msg>{{ETYPE_ERROR, "no Marker data available for evaluating " + pad("grr(m,3)", 48)},
                              {ETYPE_ERROR, "no such marker in marker data! grr(m,3)"}}));
  EXPECT_TRUE(s.eh.terminate);
  // With marker data and a known marker: nothing.
  Summary t;
  t.column(1.0, 2.0, 3.0, 0.5);
  t.marker_data = true;
  t.markers = 5;
  t.add("grr(m,3)", 1, -38, 3, 0, 1, 1);
  t.run();
  EXPECT_EQ(t.messages(), std::vector<Msg>{});
  EXPECT_EQ(t.lines(), std::vector<std::string>{"   1 " + pad("grr(m,3)", 25) + iw(1, 4) + "           SNP"});
}

// A quantitative-trait location on a linkage group with markers at 0.05,
// 0.1, 0.3 and 0.6: the flanking markers' fields and weights.
TEST(AidsumFunctions, QtlLocationsOnALinkageGroup) {
  const wp P[] = {0.05, 0.1, 0.3, 0.6};
  auto haldane = [](wp d) { return (1.0 - std::exp(-2.0 * d)) / 2.0; };
  // Between markers 2 and 3 at 0.2, by hand.
  const wp r1 = haldane(0.2 - P[1]), r2 = haldane(P[2] - 0.2), R = r1 + r2 - 2 * r1 * r2;
  struct Case {
    wp x;
    i8 field;  // INTER(3) + 1 - first marker column: 0 marker 1, 1 marker 2, ...
    wp w1, w2;
    bool error;
  };
  const std::vector<Case> cases = {
      {0.1, 0, 0.0, 1.0, false},
      {0.05, 0, 1.0, 0.0, false},
      {0.2, 1, (1 - 2 * r1) * r2 * (1 - r2) / (R * (1 - R)), (1 - 2 * r2) * r1 * (1 - r1) / (R * (1 - R)), false},
      {0.02, 0, std::exp(-0.06), 0.0, false},
      {0.45, 2, std::exp(-2.0 * 0.15), 0.0, false},
      {0.7, 0, 0.0, 0.0, true},
      {-0.1, 0, 0.0, 0.0, true}};
  for (const Case& k : cases) {
    for (const bool print : {true, false}) {
      SCOPED_TRACE(testing::Message() << k.x << " " << print);
      Summary s;
      s.records = 100;
      const i8 c0 = s.column(-1.0, 0.0, 1.0, 0.5);
      for (int m = 0; m < 3; ++m) s.column(-1.0, 0.0, 1.0, 0.5);
      s.transformations.NTRAN = 1;
      s.transformations.code = fvector<i8>(std::vector<i8>{68});
      s.transformations.target = fvector<i8>(std::vector<i8>{c0});
      s.transformations.operand = fvector<wp>(std::vector<wp>{1.0});
      s.transformations.constants = fvector<wp>(std::vector<wp>{4.0, P[0], P[1], P[2], P[3]});
      const i8 B = s.add("m", 1, 0, 0, c0 - 1, 0, 4);
      const i8 j = s.add("qtl(m,x)", 1, -26, B, c0 - 1, 0, 1, k.x);
      s.add("zero(2)", 2, -39, 0, 0, 0, 0);
      s.run(print);
      if (k.error) {
        EXPECT_EQ(s.messages(), (std::vector<Msg>{{ETYPE_ERROR, "qtl() location not on linkage group"}}));
        EXPECT_TRUE(s.eh.terminate);
        ASSERT_TRUE(s.qtl_weights.allocated());
        continue;
      }
      EXPECT_EQ(s.messages(), std::vector<Msg>{});
      EXPECT_EQ(s.f.INTER(3, j) + 1 - c0, k.field);
      ASSERT_EQ(s.qtl_weights.rows(), 4);
      ASSERT_EQ(s.qtl_weights.columns(), 3);
      EXPECT_NEAR(s.qtl_weights(2, j), k.w1, 1e-14);
      EXPECT_NEAR(s.qtl_weights(4, j), k.w2, 1e-14);
    }
  }
}

TEST(AidsumFunctions, QtlLineAndTheEmptyWeightTable) {
  Summary s;
  const i8 c0 = s.column(-1.0, 0.0, 1.0, 0.5);
  s.column(-1.0, 0.5, 1.0, 0.5);
  s.transformations.NTRAN = 1;
  s.transformations.code = fvector<i8>(std::vector<i8>{70});
  s.transformations.target = fvector<i8>(std::vector<i8>{c0});
  s.transformations.operand = fvector<wp>(std::vector<wp>{1.0});
  s.transformations.constants = fvector<wp>(std::vector<wp>{2.0, 0.0, 0.5});
  const i8 B = s.add("m", 1, 0, 0, c0 - 1, 0, 2);
  s.add("qtl(m,x)", 1, -26, B, c0 - 1, 0, 1, 0.5);  // on the last marker
  s.run();
  // x >= P(n - 1): field r + n - 3 (marker 1), weight exp(-2 (0.5 - 0)) =
  // 0.3679; the line shows the fields r - 1 and r as the location leaves r.
  EXPECT_EQ(s.f.INTER(3, 2), c0 - 1);
  EXPECT_EQ(s.lines().back(), "   2 " + pad("qtl(m,x)", 20) + " " + iw(c0 - 1, 6) + " 0.3679    " + iw(c0, 6) +
                                  "  0.000    " + "  0.000    ");
  // No qtl term: the table is allocated empty.
  Summary t;
  t.add("zero(2)", 2, -39, 0, 0, 0, 0);
  t.run();
  ASSERT_TRUE(t.qtl_weights.allocated());
  EXPECT_EQ(t.qtl_weights.size(), 0);
}

}  // namespace
}  // namespace miv
