/*
 * Checks how parameters get their printed names, from the term name to the full label. The tests
 * cover the parts in turn: simplifying a term name, building a label in the API style and in the
 * fixed-column stand-alone style, finding the row and column index of the k-th parameter of a
 * structure, and choosing the tag for its kind. The symbols used in names come from the settings
 * object, so some cases change them. Two helpers keep state between calls: the array of labels
 * already used, and the index pair that is updated in place.
 */
#include "model/parameters/parameter_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/parameters/variance_structures.hpp"
#include "../term_fixture.hpp"

namespace miv {
namespace {

// A text at a declared length (blank-padded).
std::string declared(std::string s, std::size_t n) {
  // Text longer than n would be cut, so each length in the tables must be at least that of its
  // text and of the expected result.
  s.resize(n, ' ');
  return s;
}

// With strip -1 only a leading at(...) style wrapper is opened: "at(Site,1):Variety" loses its
// braces and the separator becomes the level symbol, giving "Site_1:Variety". With strip 0
// function wrappers are removed from the parts of an interaction, except for a known list of
// functions such as fac and sin, which stay whole.
TEST(SimplifyTermName, UnwrappingAndStripping) {
  struct Case {
    std::string text;
    std::size_t length;
    i8 strip;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"at(Site,1):Variety", 30, -1, "Site_1:Variety"},
      {"at(Site):Variety", 30, -1, "Site:Variety"},
      {"at(Site,1)", 30, -1, "Site_1"},
      {"sat(Site,1,2):V", 20, -1, "Site_1,2:V"},  // only the first separator
      {"@(x", 3, -1, "@(x"},                      // too short to unwrap
      {"ar1(Row):ar1(Column)", 30, 0, "Row:Column"},
      {"ar1(Row):ar1(Column)", 30, -1, "ar1(Row):ar1(Column)"},
      {"fac(A,B):C", 30, 0, "fac(A,B):C"},
      {"sin(x):A", 30, 0, "sin(x):A"},
      {"x:myf(B)", 8, 0, "x:B"},
      {"qrt(x):A", 20, 0, "qrt(x):A"},  // "qrt(" lies inside the known list
      {"ar1(Row):at(Site,2)", 30, 0, "Row:at(Site,2)"},
  };
  COMMUNICATION ct = testterm::settings();
  for (const Case& c : cases) {
    const std::string got = SIMPLIFY_TERM_NAME(ct, declared(c.text, c.length), c.strip);
    // The result is compared with its padding, so a shortened name must still fill the declared
    // length.
    EXPECT_EQ(got, declared(c.expected, c.length)) << c.text;
  }
  // Other symbols: braces [ ], separator ';', level separator '#', interaction '*'.
  COMMUNICATION other = ct;
  // Works on a copy, leaving ct as it was. Once the braces are "[" and "]", round brackets are
  // plain characters, which is why the last case comes back unchanged.
  other.FUN_OPEN_BRACE = "[";
  other.FUN_CLOSE_BRACE = "]";
  other.FUN_ARG_SEP = ";";
  other.LEVEL_SEP_SYMBOL = "#";
  other.INTERACTION_SYMBOL = "*";
  const std::vector<Case> others = {
      {"at[Site;1]*Variety", 30, -1, "Site#1*Variety"},
      {"ar1[Row]*ar1[Column]", 30, 0, "Row*Column"},
      {"fac[A;B]*C", 30, 0, "fac[A;B]*C"},
      {"x*myf[B]", 8, 0, "x*B"},
      {"at(Site,1):Variety", 30, -1, "at(Site,1):Variety"},
  };
  for (const Case& c : others)
    EXPECT_EQ(SIMPLIFY_TERM_NAME(other, declared(c.text, c.length), c.strip), declared(c.expected, c.length)) << c.text;
}

TEST(BuildParameterLabel, ApiStyle) {
  COMMUNICATION ct = testterm::settings();
  STRING_ARRAY none;
  struct Case {
    PARAMETER_LABEL_ARGS a;
    std::string expected;
  };
  // With replace set, the component takes the place of the name and the indices follow it:
  // component Trait with p 2 and q 1 gives "Trait_2_1". Without it, a component that differs from
  // the name is added after ";". A negative q is left out, so p 3 and q -2 give "Site_3".
  const std::vector<Case> cases = {
      {{.prefix = "", .name = "Variety", .tag = "IDV_V"}, "Variety!IDV_V"},
      {{.prefix = "Residual", .name = "Residual", .tag = "SCA_V"}, "Residual!SCA_V"},
      {{.prefix = "Residual_2", .name = "Residual_2", .tag = "SCA_V"}, "Residual_2!SCA_V"},
      {{.prefix = "us(Trait):Variety", .name = "Trait:Variety", .component = "Trait", .tag = "US_C", .replace = true,
        .p = 2, .q = 1},
       "us(Trait):Variety!Trait_2_1!US_C"},
      {{.prefix = "us(Trait):Variety", .name = "Trait:Variety", .component = "Trait", .tag = "US_V", .replace = true,
        .p = 2, .q = 2},
       "us(Trait):Variety!Trait_2_2!US_V"},
      {{.prefix = "T", .name = "T", .component = "T", .tag = "AR_R"}, "T!T!AR_R"},
      {{.prefix = "ar1(R):ar1(C)", .name = "R:C", .component = "C", .tag = "AR_R"}, "ar1(R):ar1(C)!R:C;C!AR_R"},
      {{.prefix = "", .name = "Site", .tag = "DIAG_V", .p = 3, .q = -2}, "Site_3!DIAG_V"},
      {{.prefix = "Site", .name = "Site", .tag = "   "}, "Site!"},
      {{.prefix = "", .name = "Site", .tag = ""}, "Site"},
  };
  for (const Case& c : cases) EXPECT_EQ(BUILD_PARAMETER_LABEL(ct, false, c.a, none), c.expected);

  // Uniqueness: the second, third and fourth equal labels.
  STRING_ARRAY unique;
  ERROR_HANDLER eh;
  // Six slots for five labels: each call fills the next one, and the last stays unset, as checked
  // below.
  unique.SAT_RESIZE(eh, 6);
  const PARAMETER_LABEL_ARGS v{.prefix = "", .name = "Variety", .tag = "IDV_V"};
  const PARAMETER_LABEL_ARGS s{.prefix = "", .name = "Site", .tag = "IDV_V"};
  std::vector<std::string> got;
  for (const auto* a : {&v, &s, &v, &v, &v}) got.push_back(BUILD_PARAMETER_LABEL(ct, false, *a, unique));
  EXPECT_EQ(got, (std::vector<std::string>{"Variety!IDV_V", "Site!IDV_V", "Variety!IDV_V@2", "Variety!IDV_V@3",
                                           "Variety!IDV_V@4"}));
  // The slot keeps the label without its "@2". Later calls can therefore still count the equal
  // labels, and the next ones become "@3" and "@4".
  EXPECT_EQ(unique.text(3), "Variety!IDV_V");
  EXPECT_FALSE(unique.is_set(6));
}

TEST(BuildParameterLabel, StandAloneStyle) {
  COMMUNICATION ct = testterm::settings(true);
  STRING_ARRAY none;
  // Builds a 36-character line from pieces placed at 1-based columns. Each piece replaces as many
  // characters as it has, so the length does not change.
  auto col = [](std::initializer_list<std::pair<std::size_t, std::string>> pieces) {
    std::string s(36, ' ');
    for (auto [c, t] : pieces) s.replace(c - 1, t.size(), t);
    return s;
  };
  // A single index is right-aligned to end in column 34 and the tag to end in column 29. The five
  // digits of 10000 reach back to column 30, so the tag moves one column left to keep a blank
  // between them.
  EXPECT_EQ(BUILD_PARAMETER_LABEL(ct, true, {.prefix = "", .name = "Variety", .tag = "IDV_V", .p = 25}, none),
            col({{1, "Variety"}, {25, "IDV_V"}, {33, "25"}}));
  EXPECT_EQ(BUILD_PARAMETER_LABEL(ct, true, {.prefix = "", .name = "Variety", .tag = "IDV_V", .p = 10000}, none),
            col({{1, "Variety"}, {24, "IDV_V"}, {30, "10000"}}));
  // With two indices the first ends in column 31 and the second in column 34, and the tag ends in
  // column 28.
  EXPECT_EQ(BUILD_PARAMETER_LABEL(ct, true, {.prefix = "", .name = "Site", .tag = "US_C", .p = 3, .q = 2}, none),
            col({{1, "Site"}, {25, "US_C"}, {31, "3"}, {34, "2"}}));
  EXPECT_EQ(BUILD_PARAMETER_LABEL(ct, true, {.prefix = "", .name = "Site", .tag = "US_C", .p = 12, .q = 10}, none),
            col({{1, "Site"}, {25, "US_C"}, {30, "12"}, {33, "10"}}));
  EXPECT_EQ(BUILD_PARAMETER_LABEL(ct, true,
                                  {.prefix = "", .name = "Site", .component = "ar1(Row)", .tag = "AR_R", .p = 4}, none),
            col({{1, "Site;ar1(Row)"}, {26, "AR_R"}, {34, "4"}}));
  std::string label = col({{1, "Variety"}});
  // The left part is 22 characters wide: a longer name is cut there and the old text is fully
  // overwritten. With false the label is left as it is.
  SET_LABEL_LEFT_PART(true, label, "a.very.long.term.name.that.goes.on");
  EXPECT_EQ(label, col({{1, "a.very.long.term.name."}}));
  SET_LABEL_LEFT_PART(false, label, "x");
  EXPECT_EQ(label, col({{1, "a.very.long.term.name."}}));
}

TEST(ParameterIndexPair, ByKind) {
  // Columns: US 3 (6 parameters), FA n 3 (9), XFA n 5 with 2 factors (9),
  // DIAG 3, AR with n + 1 parameters, correlation with row 5 = 2.
  std::vector<i8> v;
  // Only the size, parameter count, kind and rows 5 and 6 vary; the first parameter is 0
  // throughout.
  auto add = [&](i8 n, i8 np, i8 kind, i8 row5, i8 row6) { testterm::add_struc_column(v, n, np, kind, 0, row5, row6); };
  add(3, 6, KIND_US, 0, 1);
  add(3, 9, KIND_FA, 0, 2);
  add(5, 9, KIND_XFA, 0, 2);
  add(3, 3, KIND_DIAG, 0, 1);
  add(4, 5, KIND_AR, 1, 1);
  add(3, 3, KIND_COR, 2, 1);
  const fmatrix<i8> s(v, 16, 6);
  auto pairs = [&](i8 col, i8 count, i8 i0, i8 j0) {
    std::vector<std::pair<i8, i8>> out;
    i8 i = i0, j = j0;
    for (i8 k = 1; k <= count; ++k) {
      // i and j carry over from one call to the next, so k must run upward from 1 without gaps.
      // The odd starting values 7 and 9 show that the first call sets i afresh, while j stays at
      // -1 for kinds with a single index.
      PARAMETER_INDEX_PAIR(s, k, col, i, j);
      out.emplace_back(i, j);
    }
    return out;
  };
  using P = std::vector<std::pair<i8, i8>>;
  // US walks the lower triangle row by row. FA gives the loadings of each factor and then the
  // specific variances, which have i = 0; XFA puts those first. Its size of 5 includes the 2
  // factors, leaving 3 levels and 3 * (2 + 1) = 9 parameters.
  EXPECT_EQ(pairs(1, 6, 0, 0), (P{{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}}));
  EXPECT_EQ(pairs(2, 9, 0, 0), (P{{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(pairs(3, 9, 0, 0), (P{{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}}));
  EXPECT_EQ(pairs(4, 3, 7, -1), (P{{1, -1}, {2, -1}, {3, -1}}));
  // AR with one parameter more than its size repeats index 1 and then counts on to 4. In the last
  // column, row 5 = 2 makes the count start again at 1 after two parameters.
  EXPECT_EQ(pairs(5, 5, 9, -1), (P{{1, -1}, {1, -1}, {2, -1}, {3, -1}, {4, -1}}));
  EXPECT_EQ(pairs(6, 3, 9, -1), (P{{1, -1}, {2, -1}, {1, -1}}));
}

TEST(ParameterTags, PlainScaleAndStructure) {
  EXPECT_EQ(PLAIN_PARAMETER_TAG(3, 0), "IDV_V");
  EXPECT_EQ(PLAIN_PARAMETER_TAG(-1, 0), "NRM_V");
  EXPECT_EQ(PLAIN_PARAMETER_TAG(-2, 2), "GRM_V");
  // The normalised code -2 alone is not enough for GRM_V: with 0 as second argument the tag falls
  // back to IDV_V.
  EXPECT_EQ(PLAIN_PARAMETER_TAG(-2, 0), "IDV_V");
  EXPECT_EQ(SCALE_PARAMETER_TAG(1, 0, false), "SCA_V");
  EXPECT_EQ(SCALE_PARAMETER_TAG(3, 0, false), "COR_R");
  EXPECT_EQ(SCALE_PARAMETER_TAG(3, 1, false), "Weight_V");
  EXPECT_EQ(SCALE_PARAMETER_TAG(3, 1, true), "SCA_V");
  STRUCTURE_NAME_TABLE names;
  // The table must be filled before the structure tags are looked up in it.
  CDT_SET_STRUCTURE_NAMES(names);
  struct Case {
    i8 kind, option, type;
    std::string tag;
  };
  // A tag is the structure name, "_" and a suffix for the parameter type. For the metric kind the
  // option picks the name, and options 0 and 12 have none, which leaves "_V" and "_a". Types 0 and
  // 13 have no suffix, so the tag ends in "_".
  const std::vector<Case> cases = {
      {KIND_US, 1, 4, "US_C"},   {KIND_US, 1, 1, "US_V"},    {KIND_WEIGHTS, 1, 2, "Weight_V"},
      {KIND_AR, 1, 3, "AR_R"},   {KIND_FA, 2, 6, "FA_L"},    {KIND_METRIC, 1, 3, "EXP_R"},
      {KIND_METRIC, 9, 7, "MAT_U"}, {KIND_METRIC, 8, 8, "XXX_R"}, {KIND_METRIC, 0, 2, "_V"},
      {KIND_METRIC, 12, 12, "_a"}, {KIND_ID, 1, 9, "ID_p"},   {KIND_NRM, 1, 0, "NRM_"},
      {KIND_XFA, 1, 13, "XFA_"},
  };
  for (const Case& c : cases) EXPECT_EQ(STRUCTURE_PARAMETER_TAG(names, c.kind, c.option, c.type), c.tag) << c.kind;
}

}  // namespace
}  // namespace miv
