/*
 * Checks NEWSTR, which turns one factor into a STRUC column and appends its start values, types
 * and constraint codes to the parameter arrays. The tests build a factor table with Factors and a
 * parameter store with Params, vary the surroundings through Conditions and read the result back
 * as an Outcome from the newstr helper. The parameter store lives outside the helper, so repeated
 * calls on one Params keep appending, and parameter numbers depend on call order. One test calls
 * NEWSTR directly, because the helper works on a copy of the start values and would hide changes
 * made to them.
 */
#include "model/variance_model/factor_structure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../term_fixture.hpp"

namespace miv {
namespace {

using testterm::Factors;
using testterm::Msg;
using testterm::Params;

// One NEWSTR call on factor f of `fx` after the plain parameters of `p`.
struct Outcome {
  // The fill of 77 makes a row that should have been written, but was not, fail its comparison
  // instead of passing as a plausible 0. The -5 in corr does the same job: in the function table
  // only the corgh, coruv and corb cases expect another number.
  std::vector<i8> col = std::vector<i8>(16, 77);
  i8 corr = -5;
  i8 first = 0;  // NGAMMA before the call
  std::vector<wp> values;
  std::vector<i8> codes, types;
  std::vector<Msg> msgs;
  bool terminated = false;
  i8 scale_state = 0;
  // Rows count from 1, as the STRUC_ constants do, so S(1) reads col[0]. Row 0 would wrap to a
  // huge index.
  i8 S(i8 row) const { return col[static_cast<std::size_t>(row - 1)]; }
};

struct Conditions {
  bool residual = false;
  i8 m = 0;
  i8 ntrt = 1, ntraits = 1, nsect = 1, family = 1, asmv = 0, scale_state = 0, lbin = 20;
  // The last element is the end marker that STARTE writes behind its values. The 2.0 in front is
  // start(1), the multiplier in expectations such as V * 2.0.
  std::vector<wp> start = {2.0, -0.000919191};
  bool output = false;
  bool sa_like = false;
};

// Term 0 stands for the factor itself, a whole term; another number makes f a component of that
// term. Both fx and p are passed by reference, so a caller that reuses p sees ngamma grow from
// call to call, while s is left as it was.
Outcome newstr(Factors& fx, i8 f, Params& p, const Conditions& s = {}, i8 term = 0) {
  COMMUNICATION comm = testterm::settings(s.sa_like);
  comm.OUTPUT_TO_FILE = s.output;
  Outcome r;
  r.first = p.ngamma;
  r.scale_state = s.scale_state;
  std::vector<wp> start = s.start;
  ERROR_HANDLER eh;
  NEWSTR(eh, {.comm = comm, .column = r.col, .f = f, .start = start, .m = s.m, .correlation_count = r.corr,
              .term = term == 0 ? f : term, .ngamma = p.ngamma, .types = p.types, .residual = s.residual,
              .nsect = s.nsect, .lbin = s.lbin, .inter = fx.INTER, .flevel = fx.FLEVEL, .codes = p.codes,
              .gammas = p.gammas, .faconst = fx.FACONST, .factor = fx.FACTOR, .ntrt = s.ntrt,
              .ntraits = s.ntraits, .family = s.family, .asmv = s.asmv, .scale_state = r.scale_state});
  // Collects just the parameters numbered above the earlier ngamma. With two plain parameters and
  // an ar1v factor, first is 2 and ngamma becomes 4, so parameters 3 and 4 are copied.
  for (i8 j = r.first + 1; j <= p.ngamma; ++j) {
    r.values.push_back(p.gammas(j));
    r.codes.push_back(p.codes(j));
    r.types.push_back(p.types(j));
  }
  r.msgs = testterm::messages(eh);
  r.terminated = eh.terminate;
  return r;
}

// This is single-precision 0.1 widened to double. A plain 0.1 differs from it in the ninth decimal
// and would fail the comparisons.
constexpr wp V = 0.10000000149011612;  // default G variance

// Expands run lengths: {{1, V}, {4, V * V}} becomes V followed by four copies of V * V.
std::vector<wp> repeat(std::initializer_list<std::pair<int, wp>> runs) {
  std::vector<wp> v;
  for (auto [k, x] : runs) v.insert(v.end(), static_cast<std::size_t>(k), x);
  return v;
}

TEST(Newstr, FunctionCodesTable) {
  struct Case {
    const char* what;
    std::string name;
    // In the ar1 cases the thousands part of inter4 asks for variances and the rest is the order.
    // With 1001 one common variance follows the correlation; with 2001 on 4 levels there are four
    // of them, hence five values.
    i8 levels, code, inter4;
    i8 kind, row5, row6, row13;  // row13: relative position, 0 none
    std::vector<wp> values;
    std::vector<i8> types;
    i8 corr = -5;
  };
  // V times the widened single-precision 0.9 (0.8999999761581421). The widened single-precision
  // 0.09 would be slightly above 0.09, not below it.
  const wp V9 = 0.08999999895691868;
  // Value counts follow from the levels. The corgh case on 4 levels has 4 * 3 / 2 = 6
  // correlations, fa with 2 factors on 5 levels has 3 * 5 = 15 values, and ante on 3 levels fills
  // a lower triangle of 6 with its diagonal at places 1, 3 and 6. The ante values also carry a
  // factor of 2, which is start(1).
  const std::vector<Case> cases = {
      {"ar1", "ar1(Row)", 10, 1, 1, 1, 1, 1, 0, {V}, {3}},
      {"ar1v", "ar1v(Row)", 10, 1, 1001, 1, 1, 1, 2, {V, V9}, {3, 0}},
      {"ar1h", "ar1h(Row)", 4, 1, 2001, 1, 1, 1, 0, repeat({{1, V}, {4, V * V}}), {3, 0, 0, 0, 0}},
      {"corgh", "corgh(Site)", 4, 6, 0, 5, 6, 1, 0, repeat({{6, 0.30000001192092896}}), {3, 3, 3, 3, 3, 3}, 6},
      {"coruv", "corv(Site)", 3, 4, 1000, 5, 1, 1, 2, {0.30000001192092896, V9}, {3, 2}, 1},
      {"corb", "corb(Site)", 3, 5, 0, 5, 2, 1, 0, {0.30000001192092896, 0.30000001192092896}, {3, 3}, 2},
      {"diag", "diag(Site)", 3, 24, 0, 8, 0, 1, 0, repeat({{3, 0.20000000298023224 * V}}), {2, 2, 2}},
      {"fa2", "fa(Site,2)", 5, 26, 2, 10, 0, 2, 0,
       repeat({{5, 0.30000001192092896}, {5, V}, {5, V}}), {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0}},
      {"facv1", "facv(Site,1)", 3, 29, 1, 13, 0, 1, 0,
       repeat({{3, std::sqrt(0.03999999910593033 * V)}, {3, V * V}}), {2, 2, 2, 2, 2, 2}},
      {"exp", "exp(x)", 6, 10, 0, 6, 1, 1, 0, {V}, {3}},
      // Both power parameters of an anisotropic form are correlations (only
      // its own variance is one).
      {"aexpv", "aexpv(x)", 6, 16, 1000, 6, 2, 1, 3, {V, V, V9}, {3, 3, 2}},
      {"gau", "gau(x)", 6, 11, 0, 6, 1, 2, 0, {V}, {2}},
      {"mat4", "mat(x,4)", 6, 23, 4, 6, 4, 9, 0, repeat({{4, V}}), {7, 7, 7, 7}},
      {"own5", "own(x,5)", 6, 7, 5, 7, 5, 1, 0, repeat({{5, V}}), {2, 2, 2, 2, 2}},
      {"sar2", "sar2(x)", 6, 8, 2, 14, 2, 1, 0, {V, V}, {3, 3}},
      {"ma3 capped at 2", "ma3(x)", 6, 2, 3, 2, 2, 1, 0, {V, V}, {3, 3}},
      {"arma", "arma(x)", 6, 3, 0, 3, 2, 1, 0, {V, V}, {3, 3}},
      {"ante1", "ante(x,1)", 3, 28, 1, 12, 0, 2, 0,
       {0.05000000074505806 * 2, 0.010000000298023226 * 2, 0.05000000074505806 * 2, 0.010000000298023226 * 2,
        0.010000000298023226 * 2, 0.05000000074505806 * 2},
       {0, 0, 0, 0, 0, 0}},
      {"idv", "idv(x)", 6, 0, 1000, 0, 0, 1, 0, {V}, {2}},
      {"idh", "idh(x)", 3, 0, 2000, 8, 0, 1, 0, {V, V, V}, {2, 2, 2}},
      {"id", "id(x)", 6, 0, 0, 0, 0, 1, 0, {}, {}},
      {"ainv", "ainv(x)", 6, 20, 0, -2, 0, 1, 0, {}, {}},
      {"giv3", "giv3(x)", 6, 21, 3, -5, 0, 1, 0, {}, {}},
      {"rrnk", "rr(x)", 6, 30, 0, 0, 0, 1, 0, {}, {}},
      {"code 40 acts as 30", "odd(x)", 6, 40, 0, 0, 0, 1, 0, {}, {}},
  };
  for (const Case& c : cases) {
    Factors fx;
    // The argument goes in first so that it becomes factor 1, which is what the expected position
    // link of -1 refers to. The structure under test is then factor 2.
    fx.add("x", c.levels, 0, 0, 4);
    const i8 f = fx.add(c.name, c.levels, -40, c.code, 1, c.inter4);
    // Two parameters already in place push the first new one to number 3, so writing from the
    // start of the arrays instead of after ngamma would be caught.
    Params p({0.7, 0.8});
    Outcome r = newstr(fx, f, p);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.S(STRUC_KIND), c.kind);
    EXPECT_EQ(r.S(STRUC_NCORR), c.row5);
    EXPECT_EQ(r.S(STRUC_OPTION), c.row6);
    EXPECT_EQ(r.S(STRUC_DIMENSION), c.levels);
    EXPECT_EQ(r.S(STRUC_POSITION_LINK), -1);  // argument factor 1 in a G structure
    EXPECT_EQ(r.S(STRUC_NPARAM), static_cast<i8>(c.values.size()));
    EXPECT_EQ(r.S(STRUC_FIRST), c.values.empty() ? 0 : 3);
    // The table gives this row relative to the new parameters. For aexpv it is 3, so the common
    // variance is parameter 2 + 3 = 5.
    EXPECT_EQ(r.S(STRUC_COMMON_SCALE), c.row13 == 0 ? 0 : 2 + c.row13);
    EXPECT_EQ(r.S(STRUC_TERM), f);
    EXPECT_EQ(r.S(STRUC_FORM), 1);
    EXPECT_EQ(r.S(STRUC_COMPONENT), f);
    EXPECT_EQ(r.S(STRUC_SUBSECTION), 0);
    EXPECT_EQ(p.ngamma, 2 + static_cast<i8>(c.values.size()));
    // A fatal check, because the loop below indexes both vectors up to the expected size.
    ASSERT_EQ(r.values.size(), c.values.size());
    for (std::size_t j = 0; j < c.values.size(); ++j) EXPECT_DOUBLE_EQ(r.values[j], c.values[j]) << j;
    EXPECT_EQ(r.types, c.types);
    EXPECT_EQ(r.codes, std::vector<i8>(c.values.size(), CONSTRAINT_P));
    EXPECT_EQ(r.corr, c.corr);
    EXPECT_TRUE(r.msgs.empty());
    EXPECT_EQ(p.gammas(1), 0.7);  // plain parameters untouched
  }
}

TEST(Newstr, ExactWidenedValues) {
  Factors fx;
  const i8 f = fx.add("ar1v(Row)", 10, -40, 1, 0, 1001);
  Params p;
  Outcome r = newstr(fx, f, p);
  ASSERT_EQ(r.values.size(), 2U);
  EXPECT_EQ(r.values[0], 0.10000000149011612);
  EXPECT_EQ(r.values[1], 0.08999999895691868);
  EXPECT_EQ(r.S(STRUC_POSITION_LINK), 0);  // no argument factor
}

// Factors whose first code is not the -40 of a function call still get a column with kind,
// dimension and position link, but add no parameters: ngamma stays at 1 and STRUC_FIRST at 0.
TEST(Newstr, FactorsThatAreNotCalls) {
  Factors fx;
  const i8 ped = fx.add("animal", 50, -1);
  const i8 known = fx.add("line", 8, -2, 0, 3, 3);
  const i8 known1 = fx.add("grm", 8, -2, 0, 3, 1);
  const i8 plain = fx.add("site", 4, 4, 0, 6);
  struct Case {
    i8 f, kind, row7;
  };
  // The position link is one above the number stored with the factor: 3 gives 4 and 6 gives 7.
  // Apart from their names, line and grm differ only in their last number, 3 against 1, and that
  // alone moves the kind from -4 to 0.
  for (Case c : {Case{ped, -2, 1}, Case{known, -4, 4}, Case{known1, 0, 4}, Case{plain, 0, 7}}) {
    Params p({0.5});
    Outcome r = newstr(fx, c.f, p);
    EXPECT_EQ(r.S(STRUC_KIND), c.kind) << c.f;
    EXPECT_EQ(r.S(STRUC_POSITION_LINK), c.row7) << c.f;
    EXPECT_EQ(r.S(STRUC_NPARAM), 0);
    EXPECT_EQ(r.S(STRUC_FIRST), 0);
    EXPECT_EQ(r.S(STRUC_DIMENSION), fx.FLEVEL(c.f));
    EXPECT_EQ(p.ngamma, 1);
    EXPECT_TRUE(r.msgs.empty());
  }
}

TEST(Newstr, ExtendedFactorAnalyticTerms) {
  // About 0.01 for a specific variance and sqrt(0.04 * 0.1), about 0.063, for a loading. Both use
  // widened single-precision constants, like V.
  const wp spec = 0.10000000149011612 * V;
  const wp load = std::sqrt(0.03999999910593033 * V);
  // One factor on 5 levels: p = 4 specific variances, 4 loadings, no pattern.
  {
    Factors fx;
    // The 5 levels include the factor itself, so p = 5 - 1 = 4 and the structure has 4 + 4 = 8
    // parameters. With two factors the same 5 levels leave p = 3 and 3 + 2 * 3 = 9.
    const i8 f = fx.add("fa(Site,1)", 5, 0, 0, 2, 0, 1, 1.0);
    Params p;
    Outcome r = newstr(fx, f, p);
    // The factor was entered with 0 in this place, so the function code has to be filled in before
    // the column can be formed as KIND_XFA.
    EXPECT_EQ(fx.INTER(2, f), FUNCTION_XFA);
    EXPECT_EQ(r.S(STRUC_KIND), KIND_XFA);
    EXPECT_EQ(r.S(STRUC_OPTION), 1);
    EXPECT_EQ(r.S(STRUC_FACTOR_FORM), 1);
    EXPECT_EQ(r.S(STRUC_NCORR), 0);
    EXPECT_EQ(r.values, repeat({{4, spec}, {4, load}}));
    EXPECT_EQ(r.types, (std::vector<i8>{2, 2, 2, 2, 6, 6, 6, 6}));
    EXPECT_EQ(r.codes, std::vector<i8>(8, 1));
  }
  // Two factors: p = 3, cnt = 9, loadings 6 ... 9 scaled by the pattern.
  {
    Factors fx;
    const i8 f = fx.add("fa(Site,2)", 5, 0, 0, 2, 0, 1, 2.0);
    Params p;
    // The slots hold a code of 5 and a value of 9.0 beforehand. The nine new parameters must
    // overwrite both, and a code kept from an earlier use would appear as a 5 below.
    p.codes = fvector<i8>(std::vector<i8>(12, 5));  // earlier codes in the slots
    p.gammas = fvector<wp>(std::vector<wp>(12, 9.0));
    Outcome r = newstr(fx, f, p);
    // The multipliers work out to about 0.35, -0.75, 0.45 and 0.05, so the loadings differ in size
    // and sign instead of all starting equal.
    const std::vector<wp> expected = {spec, spec, spec, load, load, load * 3.5 * 0.5 * 0.20000000298023224,
                                      load * -2.5 * 1.5 * 0.20000000298023224,
                                      load * -1.5 * -1.5 * 0.20000000298023224,
                                      load * -0.5 * -0.5 * 0.20000000298023224};
    ASSERT_EQ(r.values.size(), 9U);
    for (std::size_t j = 0; j < 9; ++j) EXPECT_DOUBLE_EQ(r.values[j], expected[j]) << j;
    EXPECT_EQ(r.codes, std::vector<i8>(9, 1));
  }
  // The rr form: specific variances fixed at zero.
  {
    Factors fx;
    const i8 f = fx.add("rr(Site,1)", 4, -40, 31, 0, 1);
    Params p;
    Outcome r = newstr(fx, f, p);
    EXPECT_EQ(r.values, repeat({{3, 0.0}, {3, load}}));
    EXPECT_EQ(r.codes, (std::vector<i8>{2, 2, 2, 1, 1, 1}));
  }
  // Stand-alone notation names the function xfa.
  {
    Factors fx;
    const i8 f = fx.add("xfa(Site,1)", 5, 0, 0, 2, 0, 1, 1.0);
    Params p;
    Conditions s;
    s.sa_like = true;
    Outcome r = newstr(fx, f, p, s);
    EXPECT_EQ(r.S(STRUC_KIND), KIND_XFA);
  }
}

TEST(Newstr, DefaultVarianceSources) {
  struct Case {
    const char* what;
    Conditions s;
    wp v;
    i8 code;
  };
  // Starts from the default Conditions and applies one edit, so each case spells out just what
  // differs from a plain G term.
  auto with = [](auto edit) {
    Conditions s;
    edit(s);
    return s;
  };
  // An idv factor has a single variance, so its value shows directly which source was chosen. In
  // the binomial case m = 2 would supply 0.8, yet the value is 0.05 while the code 3 of parameter
  // 2 is still taken over.
  const std::vector<Case> cases = {
      {"G default", {}, V, 1},
      {"copied from m with its code", with([](Conditions& s) { s.m = 2; }), 0.8, 3},
      {"copied code below 1 becomes 1", with([](Conditions& s) { s.m = 1; }), 0.7, 1},
      {"scaled by start(1) with traits and sections", with([](Conditions& s) { s.ntrt = 2; }), V * 2.0, 1},
      {"scaled by start(1) in scale state 1", with([](Conditions& s) { s.scale_state = 1; }), V * 2.0, 1},
      {"binomial G term", with([](Conditions& s) { s.family = 2; s.m = 2; }), 0.05000000074505806, 3},
      {"R default", with([](Conditions& s) { s.residual = true; s.scale_state = 2; }), 1.0, 1},
      {"R scaled with two sections", with([](Conditions& s) { s.residual = true; s.nsect = 2; }), 2.0, 1},
  };
  for (const Case& c : cases) {
    Factors fx;
    const i8 f = fx.add("idv(x)", 6, -40, 0, 0, 1000);
    // Parameter 1 has code 0 and parameter 2 has code 3, which lets the cases tell a code that is
    // raised to 1 from one that is copied unchanged.
    Params p({0.7, 0.8}, {0, 3});
    Outcome r = newstr(fx, f, p, c.s);
    SCOPED_TRACE(c.what);
    ASSERT_EQ(r.values.size(), 1U);
    EXPECT_DOUBLE_EQ(r.values[0], c.v);
    EXPECT_EQ(r.codes[0], c.code);
  }
}

TEST(Newstr, ResidualStructures) {
  Factors fx;
  const i8 row = fx.add("Row", 10, -5, 0, 4, 6);
  const i8 col = fx.add("Col", 10, 4, 0, 7);
  const i8 ar1v = fx.add("ar1v(Row)", 10, -40, 1, row, 1001);
  const i8 us = fx.add("us(Col)", 3, -40, 25, col, 0);
  // One section, no scale state: the "v" variance is not formed.
  {
    Params p;
    Conditions s;
    s.residual = true;
    Outcome r = newstr(fx, ar1v, p, s);
    EXPECT_EQ(r.values, (std::vector<wp>{V}));
    EXPECT_EQ(r.S(STRUC_NCORR), 1);
    EXPECT_EQ(r.S(STRUC_COMMON_SCALE), 0);
    // Row's 4 becomes field 5 and its 6 stays field 6, packed as 506. Once lbin drops from 20 to
    // 5, field 6 no longer fits and the plain 5 remains.
    EXPECT_EQ(r.S(STRUC_POSITION_LINK), 6 + 100 * 5);  // two record fields
    s.lbin = 5;
    r = newstr(fx, ar1v, p, s);
    EXPECT_EQ(r.S(STRUC_POSITION_LINK), 5);  // the second field lies beyond the record
  }
  // A structure with its own variances sets the variance-scale state to 2.
  {
    Params p;
    Conditions s;
    s.residual = true;
    s.asmv = 1;
    Outcome r = newstr(fx, us, p, s);
    EXPECT_EQ(r.S(STRUC_POSITION_LINK), 8);
    EXPECT_EQ(r.scale_state, 2);
    // So does it, without asuv, in the single section of a single trait,
    // whose residual variance it would otherwise duplicate; several traits
    // or sections keep theirs.
    s.asmv = 0;
    // The helper loads the scale state from s, where it is still 0, on every call. A 2 here was
    // therefore set by this call and is not left over from the one before.
    r = newstr(fx, us, p, s);
    EXPECT_EQ(r.scale_state, 2);
    s.ntraits = 2;
    r = newstr(fx, us, p, s);
    EXPECT_EQ(r.scale_state, 0);
    s.ntraits = 1;
    s.nsect = 2;
    r = newstr(fx, us, p, s);
    EXPECT_EQ(r.scale_state, 0);
  }
}

TEST(Newstr, UnstructuredFromTheStartValues) {
  Factors fx;
  const i8 f = fx.add("us(Trait)", 2, -40, 25, 0, 0);
  Params p;
  Conditions s;
  s.ntrt = 2;
  s.ntraits = 2;
  s.start = {4.0, 2.0, 6.0, -0.000919191};
  COMMUNICATION comm = testterm::settings();
  std::vector<i8> col(16);
  i8 corr = 0, state = 0;
  auto form = [&] {
    ERROR_HANDLER eh;
    // Called without the helper so that s.start itself is passed and its changes can be checked.
    NEWSTR(eh, {.comm = comm, .column = col, .f = f, .start = s.start, .m = 0, .correlation_count = corr,
                .term = f, .ngamma = p.ngamma, .types = p.types, .residual = false, .nsect = 1, .lbin = 9,
                .inter = fx.INTER, .flevel = fx.FLEVEL, .codes = p.codes, .gammas = p.gammas,
                .faconst = fx.FACONST, .factor = fx.FACTOR, .ntrt = 2, .ntraits = 2, .family = 1, .asmv = 0,
                .scale_state = state});
    EXPECT_EQ(eh.n_messages, 0);
  };
  // The expected numbers trace as follows: the first call halves start from {4, 2, 6} to {2, 1, 3}
  // and stores half of that, {1, 0.5, 1.5}. The second halves start again to {1, 0.5, 1.5} and
  // stores {0.5, 0.25, 0.75}.
  form();
  form();
  EXPECT_EQ(p.ngamma, 6);
  const std::vector<wp> got(p.gammas.begin(), p.gammas.begin() + 6);
  EXPECT_EQ(got, (std::vector<wp>{1.0, 0.5, 1.5, 0.5, 0.25, 0.75}));
  EXPECT_EQ(s.start, (std::vector<wp>{1.0, 0.5, 1.5, -0.000919191}));
  EXPECT_EQ(col[STRUC_KIND - 1], KIND_US);
  // The column describes the second call, whose three parameters follow the three of the first.
  EXPECT_EQ(col[STRUC_FIRST - 1], 4);
  // Of another dimension: 0.01 x start(1), diagonal 0.05 x start(1).
  Factors fy;
  const i8 g = fy.add("us(Site)", 3, -40, 25, 0, 0);
  Params q;
  // By now s.start(1) is 1.0, left by the two calls above, so the expected values are the bare
  // constants. This part depends on running after them; with 4.0 the values would be four times as
  // large.
  Outcome r = newstr(fy, g, q, s);
  const wp off = 0.010000000298023226, on = 0.05000000074505806;
  EXPECT_EQ(r.values, (std::vector<wp>{on, off, on, off, off, on}));
}

TEST(Newstr, CholeskyStartValues) {
  const wp root = std::sqrt(V);
  // Off-diagonal and diagonal start values, about 0.063 and 0.095. In the row-wise lower triangle
  // the diagonal sits at places 1, 3, 6 and 10.
  const wp a = 0.20000000298023224 * root, dg = 0.30000001192092896 * root;
  struct Case {
    i8 n, ntraits, inter4;
    std::vector<wp> values;
    std::vector<i8> types;
    i8 row6;
  };
  const std::vector<wp> start = {4.0, 2.0, 6.0, -0.000919191};
  // With two traits the first three values come from start, at 0.1 of it when the order is 4
  // ({0.4, 0.2, 0.6}) and at 0.2 when the order equals the number of traits; that last case also
  // has type 0 instead of 2. An inter4 of 1 gives option 2, while 5002 gives -3, negative for the
  // 5000 form.
  const std::vector<Case> cases = {
      {3, 1, 1, {dg, a, dg, a, a, dg}, {2, 2, 2, 2, 2, 2}, 2},
      {3, 1, 5002, {dg, a, dg, a, a, dg}, {2, 2, 2, 2, 2, 2}, -3},
      {4, 2, 1, {0.10000000149011612 * 4, 0.10000000149011612 * 2, 0.10000000149011612 * 6, a, a, dg, a, a, a, dg},
       std::vector<i8>(10, 2), 2},
      {2, 2, 1, {0.20000000298023224 * 4, 0.20000000298023224 * 2, 0.20000000298023224 * 6}, {0, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    Factors fx;
    const i8 f = fx.add("chol(x)", c.n, -40, 27, 0, c.inter4);
    Params p;
    Conditions s;
    s.ntraits = c.ntraits;
    s.start = start;
    Outcome r = newstr(fx, f, p, s);
    EXPECT_EQ(r.S(STRUC_KIND), KIND_CHOL);
    EXPECT_EQ(r.S(STRUC_OPTION), c.row6) << c.n;
    ASSERT_EQ(r.values.size(), c.values.size());
    for (std::size_t j = 0; j < c.values.size(); ++j) EXPECT_DOUBLE_EQ(r.values[j], c.values[j]) << c.n << " " << j;
    EXPECT_EQ(r.types, c.types);
  }
}

TEST(Newstr, Messages) {
  const std::string more = "change structure to id() or its argument to a factor";
  struct Case {
    std::string name;
    i8 levels, code, inter4;
    std::vector<Msg> msgs;
  };
  const std::vector<Case> cases = {
      {"us(Site)", 1, 25, 0,
       {{3, "check characteristics of us(Site), more levels expected"},
        {3, "us(Site) is expected to have more than 1 level"},
        {9999, more}}},
      {"ar1(Site)", 1, 1, 1, {{3, "check characteristics of ar1(Site), more levels expected"}}},
      {"sph(x)", 6, 15, 0,
       {{3, "Kriging Model ISP does not have a smooth Likelihood function because of the range parameter"}}},
      {"cir(x)", 6, 22, 0,
       {{3, "Kriging Model SPH does not have a smooth Likelihood function because of the range parameter"}}},
      // Three variances per level over five levels cannot be placed.
      {"ar1z(x)", 5, 1, 3001, {{4, " Failed to form variance structure ar1z(x)"}}},
      // A band or factor order beyond the levels is taken as the full form.
      {"chol(x,5)", 4, 27, 5, {}},
      {"ante(x,7)", 4, 28, 7, {}},
      {"cholc(x,5)", 4, 27, 5005, {}},
  };
  for (const Case& c : cases) {
    Factors fx;
    const i8 f = fx.add(c.name, c.levels, -40, c.code, 0, c.inter4);
    Params p;
    Outcome r = newstr(fx, f, p);
    // Compares the whole list, so number, order, type and text of the messages all count. An empty
    // list in the table asserts silence.
    EXPECT_EQ(r.msgs, c.msgs) << c.name;
    EXPECT_FALSE(r.terminated);
    EXPECT_GT(r.S(STRUC_NPARAM), 0) << c.name;  // the structure is still formed
  }
}

TEST(Newstr, ResidualListingLine) {
  Factors fx;
  const i8 row = fx.add("ar1v(Row)", 10, -40, 1, 0, 1001);
  const i8 col = fx.add("ar1(Col)", 8, -40, 1, 0, 1);
  const i8 term = fx.add("ar1v(Row):ar1(Col)", 0, row, col);
  const i8 alone = fx.add("ar1(Plot)", 8, -40, 1, 0, 1);
  // Four plain parameters make the listed numbers predictable: the row factor gets 5 and 6, the
  // column factor gets 7. The line prints the first and the last number, so a single parameter
  // appears twice.
  Params p({0.5, 0.5, 0.5, 0.5});
  const auto lines = testterm::capture(UNIT_RESIDUAL_LISTING, [&] {
    Conditions s;
    s.output = true;
    newstr(fx, row, p, s, term);     // two parameters: listed
    newstr(fx, col, p, s, term);     // one parameter of a component: listed
    newstr(fx, alone, p, s, alone);  // one parameter of a whole term: not listed
    s.output = false;
    newstr(fx, row, p, s, term);     // listing off
  });
  EXPECT_EQ(lines, (std::vector<std::string>{" ar1v(Row) in ar1v(Row):ar1(Col) has size 10, parameters:   5   6",
                                             " ar1(Col) in ar1v(Row):ar1(Col) has size 8, parameters:   7   7"}));
}

}  // namespace
}  // namespace miv
