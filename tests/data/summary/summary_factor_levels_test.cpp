#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/fvector_of.hpp"
#include "core/base/ftext.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "../aidsum_fixture.hpp"

namespace miv {
namespace {

using testsum::iw;
using testsum::pad;
using testsum::Summary;
using testterm::Msg;

// Declared levels against the codes of the column.
TEST(AidsumFactorLevels, DeclaredLevelsAgainstTheData) {
  struct Case {
    std::string name;
    i8 declared, codes, bound;
    i8 records_read;
    i8 levels;
    std::vector<Msg> messages;
    i8 labels = 0;  // labels listed as the levels of a label factor; its data bring `codes` labels
  };
  const std::vector<Msg> more = {{ETYPE_WARNING, "more levels found in f than specified"}};
  const std::vector<Case> cases = {
      {"f", 3, 5, 0, 10, 5, {{ETYPE_WARNING, "more levels found in f than specified"}}},
      // One, two or three labels listed: the data bring the same labels, or more.
      {"f", 2, 1, 0, 10, 1, {}, 1},
      {"f", 2, 2, 0, 10, 2, more, 1},
      {"f", 2, 2, 9, 10, 2, more, 1},  // the label count of the table counts (j below its bound)
      {"f", 2, 2, 0, 10, 2, {}, 2},
      {"f", 2, 3, 0, 10, 3, more, 2},
      {"f", 2, 7, 0, 5, 7, {{ETYPE_NOTICE, "consider using !I encoding for f"}, more[0]}, 2},
      {"f", 3, 3, 0, 10, 3, {}, 3},
      {"f", 3, 4, 0, 10, 4, more, 3},
      {"f", 5, 3, 9, 10, 5, {{ETYPE_WARNING, "fewer levels found in f than specified"}}},
      {"f", 5, 3, 1, 10, 3, {}},
      {"fa(f,0)", 5, 3, 0, 10, 5, {}},  // an xfa term as the JSON model names it
      {"f", 2, 7, 0, 10, 7, {}},
      {"f", 2, 7, 0, 5, 7, {{ETYPE_NOTICE, "consider using !I encoding for f"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name + " " + std::to_string(k.declared) + " " + std::to_string(k.codes));
    Summary s;
    s.records_read = k.records_read;
    const i8 c = s.column(1.0, 2.0, static_cast<wp>(k.codes), 1.0);
    if (k.labels > 0) {
      // The table holds the labels listed and those the data appended.
      s.label_factor(c, 0, k.codes, -1, 1);
      s.declared_labels = {k.labels};
    }
    const i8 j = s.add(k.name, k.declared, k.declared, 0, c - 1, 0, 1);
    s.message_bound = fvector_of<i8>({k.bound});
    s.run();
    SCOPED_TRACE(k.labels);
    EXPECT_EQ(s.f.FLEVEL(j), k.levels);
    EXPECT_EQ(s.messages(), k.messages);
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(s.lines(), std::vector<std::string>{"   1 " + pad(k.name, 15) + iw(k.levels, 6) + iw(0, 6) + iw(0, 6) +
                                                  iw(1, 7) + "     2.0000" + iw(k.codes, 11)});
  }
}

TEST(AidsumFactorLevels, LevelNamesSupplied) {
  for (const i8 codes : {6, 4}) {
    Summary s;
    const i8 c = s.column(1.0, 2.0, static_cast<wp>(codes), 1.0);
    s.FLLCODE(c) = -1002;
    const i8 j = s.add("f", 4, 4, 0, c - 1, 0, 1);
    s.run();
    if (codes == 6) {
      EXPECT_EQ(s.messages(),
                (std::vector<Msg>{{ETYPE_ERROR, "factor f has more levels (6) in the data than level names supplied (4)"}}));
      EXPECT_TRUE(s.eh.terminate);
    } else {
      EXPECT_EQ(s.messages(), std::vector<Msg>{});
      EXPECT_EQ(s.FLLCODE(c), 2);
      EXPECT_EQ(s.f.FLEVEL(j), 4);
    }
  }
}

TEST(AidsumFactorLevels, ContrastCodedFactors) {
  struct Case {
    i8 declared, bound, levels;
    std::vector<Msg> messages;
  };
  const std::vector<Case> cases = {{4, 0, 4, {}},
                                   {1, 9, 4, {}},
                                   {3, 9, 4, {{ETYPE_NOTICE, "fixed levels for factor f"}}},
                                   {3, 1, 4, {}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.declared);
    Summary s;
    const i8 c = s.column(1.0, 3.0, 5.0, 1.0);
    const i8 j = s.add("f", k.declared, k.declared, 0, c - 1, -1, 1);
    s.message_bound = fvector_of<i8>({k.bound});
    s.run();
    EXPECT_EQ(s.f.FLEVEL(j), k.levels);
    EXPECT_EQ(s.messages(), k.messages);
  }
  // Level names supplied for a contrast-coded factor cannot be set up.
  Summary s;
  const i8 c = s.column(1.0, 3.0, 5.0, 1.0);
  s.FLLCODE(c) = -1001;
  s.add("f", 4, 4, 0, c - 1, -29, 1);
  s.run();
  EXPECT_EQ(s.messages(), (std::vector<Msg>{{ETYPE_ERROR, "trbase is an unexpected value trying to set up f"}}));
  EXPECT_TRUE(s.eh.terminate);
}

// Extended factor-analytic terms (written fa() in the JSON model): offset
// count plus levels, and labels added up to the term's levels.
TEST(AidsumFactorLevels, LabelsOfXfaTerms) {
  for (const i8 codes : {3, 11}) {
    Summary s;
    const i8 c = s.column(1.0, 2.0, static_cast<wp>(codes), 1.0);
    s.FCTRLL.adopt({pad("a", 24), pad("b", 24)}, 24);
    s.NFCTRLL = 2;
    const i8 t = s.label_factor(c, 0, 2, -1, 1);
    const i8 j = s.add("fa(f,1)", 3, 3, 0, c - 1, 1, 1);
    s.run();
    EXPECT_EQ(s.messages(), std::vector<Msg>{});
    EXPECT_EQ(s.f.FLEVEL(j), 1 + codes);
    EXPECT_EQ(s.FLLKEY(2, t), 1 + codes);
    EXPECT_EQ(trim(s.FCTRLL(3)), "Factor_1");
    EXPECT_EQ(trim(s.FCTRLL(4)), "Factor_2");
    if (codes == 11) {
      EXPECT_EQ(trim(s.FCTRLL(12)), "Factor_10");
    }
  }
  // Integer codes: -1, -2 after the codes.
  Summary s;
  const i8 c = s.column(1.0, 2.0, 3.0, 1.0);
  s.FCTRLL.adopt({pad("a", 24), pad("b", 24)}, 24);
  const i8 t = s.label_factor(c, FLLKEY_INTEGER_OFFSET, 2, -1, 2);
  s.level_values[0].values = fvector_of<i8>({10, 20});
  s.add("fa(f,1)", 3, 3, 0, c - 1, 1, 1);
  s.run();
  EXPECT_EQ(s.messages(), std::vector<Msg>{});
  ASSERT_EQ(s.FLLKEY(2, t), 4);
  const fvector<i8>& v = s.level_values[0].values;
  EXPECT_EQ((std::vector<i8>{v(1), v(2), v(3), v(4)}), (std::vector<i8>{10, 20, -1, -2}));
}

// A relationship-matrix term with matrix number n (INTER(4) mod 1000, here
// 2, as giv(animal,1) has it) takes the known matrix of component n + 1, as
// its structure kind -(n + 1) does in the fit; components 1 and 2 are the
// job's own (component 2 empty).  The note comes only when that matrix is
// smaller than the factor, with its own order.
TEST(AidsumFactorLevels, RelationshipMatrixSmallerThanItsFactor) {
  for (const i8 order : {100, 120}) {
    SCOPED_TRACE(order);
    Summary s;
    const i8 c = s.column(1.0, 60.0, 120.0, 30.0);
    for (int k = 0; k < 3; ++k) AMTXS_REGISTER_TO_AINV(s.known, s.eh);
    s.known.entry(s.known.ainv_id(2)).nrow = 0;
    s.known.entry(s.known.ainv_id(3)).nrow = order;
    s.add("animal", 120, 120, 0, c - 1, 0, 1);
    const i8 j = s.add("grm(animal)", 100, -2, 0, c - 1, 1000 + 2, 1);
    s.run();
    EXPECT_EQ(s.f.FLEVEL(j), 120);
    EXPECT_EQ(s.f.INTER(4, j), 2);
    if (order < 120) {
      EXPECT_EQ(s.messages(),
                (std::vector<Msg>{{ETYPE_NOTE, "the GRM matrix specified in grm(animal) is smaller (100) than animal (120)"},
                                  {ETYPE_CONTINUATION, "and is extended with an Identity to cover the extra levels"}}));
    } else {
      EXPECT_EQ(s.messages(), std::vector<Msg>{});
    }
    EXPECT_EQ(s.lines().back(), "   2 " + pad("grm(animal)", 15) + iw(120, 6));
  }
}

// A family mapping without a family file takes the pedigree's dominance
// matrix: a new column of the special-term table (grown first), the matrix's
// order as levels.
TEST(AidsumFactorLevels, FamilyMappingFromDominance) {
  for (const bool dominance : {true, false}) {
    Summary s;
    s.pedigree_size = 20;
    const i8 c = s.column(1.0, 10.0, 30.0, 5.0, 3);
    for (int k = 0; k < 3; ++k) AMTXS_REGISTER_TO_AINV(s.known, s.eh);
    if (dominance) {
      AINV_MTX& m = s.known.entry(s.known.ainv_id(3));
      m.storage = storage_dense;
      m.nrow = 50;
      m.AINV = fvector_of<wp>({1.0});
      m.LAINV = fvector_of<i8>({20});
    }
    const i8 j = s.add("fam(f)", 0, -33, 0, c - 1, 7, 1);
    s.run();
    if (!dominance) {
      EXPECT_EQ(s.messages(), (std::vector<Msg>{{ETYPE_ERROR, "fam(f) MUST be predefined using a FAMILY fam(f) "
                                                               "<filename>  statement, or using DOM 2 on a pedigree"}}));
      EXPECT_TRUE(s.eh.terminate);
      continue;
    }
    EXPECT_EQ(s.messages(),
              (std::vector<Msg>{{ETYPE_WARNING, "fewer levels in FAMILY mapping list [20] than required [30]"}}));
    EXPECT_EQ(s.special_count, 1);
    ASSERT_EQ(s.special_terms.columns(), 1);
    EXPECT_EQ((std::vector<i8>{s.special_terms(1, 1), s.special_terms(2, 1), s.special_terms(3, 1)}),
              (std::vector<i8>{1, 21, 20}));
    EXPECT_EQ(s.f.INTER(2, j), 1);
    EXPECT_EQ(s.f.INTER(4, j), 0);  // no term was set up before it
    EXPECT_EQ(s.f.FLEVEL(j), 50);
    EXPECT_EQ(s.lines().back(), "   1 " + pad("fam(f)", 15) + iw(50, 6) + iw(3, 6));
  }
}

TEST(AidsumFactorLevels, GroupsSubsetsAndUnits) {
  Summary s;
  s.records = 9;
  const i8 c = s.column(1.0, 2.0, 4.0, 1.0);
  const i8 v = s.column(1.0, 2.0, 3.0, 0.5);
  s.add("f", 4, 4, 0, c - 1, 0, 1);                  // 1
  s.add("grp(f)", 3, -37, 0, c - 1, 3, 1);           // 2: 3 new codes for 4 levels
  s.add("sub(f)", 4, -27, 0, c - 1, 0, 1);           // 3: one field
  s.add("subv(x)", 2, -27, 1, v - 1, 2, 2);          // 4: two fields, two variates
  s.add("units(x)", 1, -9, 0, v - 1, 0, 1);          // 5
  s.run();
  EXPECT_EQ(s.messages(),
            (std::vector<Msg>{{ETYPE_NOTICE, "number of new codes (3) for grp(f) does not match levels in base factor (4)"}}));
  EXPECT_EQ(s.f.FLEVEL(5), 9);
  const std::vector<std::string> l = s.lines();
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[1], "   2 " + pad("grp(f)", 15) + iw(3, 6) + " GROUPed factor");
  EXPECT_EQ(l[2], "   3 " + pad("sub(f)", 15) + iw(4, 6) + " SUBSET of factor levels");
  EXPECT_EQ(l[3], "   4 " + pad("subv(x)", 15) + iw(2, 6) + " SUBSET of variates");
  EXPECT_EQ(l[4], "   5 " + pad("units(x)", 15) + iw(9, 6));
}

}  // namespace
}  // namespace miv
