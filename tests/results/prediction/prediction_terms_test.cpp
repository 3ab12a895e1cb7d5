/*
 * These tests check how a predict statement becomes a sparse design row, a list of (equation,
 * coefficient) pairs compared with rows worked out by hand. A test fills a PredictionModel with
 * entries, terms, factors and means, calls build, and then adds what a statement needs, such as
 * weights, classified factors, use codes or tallies. The first group passes one entry straight to
 * L_ENTRY_CONTRIBUTION; the later ones run setup for a statement and mostly go on to point, which
 * forms the row from the given field values. Warnings and aborts are checked through the message
 * list, the recorded abort codes and the status in PRDCTL(16, statement).
 */
#include "results/prediction/prediction_terms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "job/vocabulary/term_kinds.hpp"
#include "prediction_model_fixture.hpp"

namespace miv {
namespace {

using test_prediction::PredictionModel;
using test_prediction::same_row;
using ROW = std::vector<std::pair<i8, wp>>;

// Messages are numbered from 1, and the texts come back in the order they were raised, so one
// vector comparison checks count, order and wording together.
std::vector<std::string> texts(const ERROR_HANDLER& eh) {
  std::vector<std::string> out;
  for (i8 i = 1; i <= eh.n_messages; ++i) out.push_back(eh.message(i).message);
  return out;
}

// ---------------------------------------------------------------------------
// Contributions of single entries by kind.

TEST(PredictionEntries, ContributionsByKind) {
  // One row of the table is one call of L_ENTRY_CONTRIBUTION for entry 1 of a fresh model. The
  // members with defaults come into play where a case leaves the plain path: values out of range,
  // a random term, or a warning.
  struct Case {
    const char* what;
    test_prediction::ENTRY_SPEC entry;  // reads field 1 unless said otherwise
    wp x;                               // MISSING_VALUE: averaged
    wp w = 1.0;
    std::vector<wp> weights;            // the factor's averaging weights
    std::function<void(PREDICTION_ENTRY_DATA&, std::vector<wp>&)> data;  // function data, field means
    // Expected coefficients by equation. Zeros are removed from both sides before the comparison,
    // so {1, 0.0} and an empty row pass alike, and the out_of_range count is what tells a rejected
    // argument from no contribution.
    ROW want;
    i8 out_of_range = 0;
    i8 tyfact = 0;
    const char* warning = nullptr;  // a value that is no design point: the warning (and its continuation, if any)
    const char* continuation = nullptr;
  };
  const wp M = MISSING_VALUE;
  // Two pi as single precision holds it, written out as a double; it leaves the double value at
  // the seventh decimal.
  const wp two_pi = 6.2831854820251465;
  // The weight does not enter in the same way everywhere. The averaged covariate gives 0.5 * (4 -
  // 2) = 1, the weight outside the centred mean, while the averaged inv gives 1 / (0.5 * 6 + 1) =
  // 0.25, the weight inside the reciprocal.
  const Case cases[] = {
      {"covariate given 5 with constant 2", {"x", 1, 0, 0, 0, 1, 1, 2.0}, 5.0, 1.0, {}, nullptr, {{1, 3.0}}},
      {"covariate averaged, mean 4, w 0.5", {"x", 1, 0, 0, 0, 1, 1, 2.0}, M, 0.5, {}, [](auto&, auto& mn) { mn[1] = 4.0; },
       {{1, 1.0}}},
      {"log at x + c = 0", {"log(x)", TERM_KIND_LOG, 0, 0, 0, 1, 1, 1.0}, -1.0, 1.0, {}, nullptr, {{1, 0.0}}, 1},
      {"exp at 35 is evaluated", {"exp(x)", TERM_KIND_EXP, 0, 0, 0, 1, 1, 0.0}, 35.0, 1.0, {}, nullptr,
       {{1, std::exp(35.0)}}},
      {"exp at 35.5 gives 0", {"exp(x)", TERM_KIND_EXP, 0, 0, 0, 1, 1, 0.0}, 35.5, 1.0, {}, nullptr, {{1, 0.0}}, 1},
      {"sqrt below 0 gives 0", {"sqrt(x)", TERM_KIND_SQR, 0, 0, 0, 1, 1, 0.0}, -4.0, 1.0, {}, nullptr, {{1, 0.0}}, 1},
      {"inv averaged at w times the mean", {"inv(x)", TERM_KIND_INV, 0, 0, 0, 1, 1, 1.0}, M, 0.5, {},
       [](auto&, auto& mn) { mn[1] = 6.0; }, {{1, 0.25}}},
      {"sin with period 12", {"sin(x)", TERM_KIND_SIN, 0, 0, 0, 1, 1, 12.0}, 3.0, 1.0, {}, nullptr,
       {{1, std::sin(two_pi * 3.0 / 12.0)}}},
      {"spl at a stored point takes its row", {"spl(x)", TERM_KIND_SPL, 0, 0, 0, 2, 0}, 2.0, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) {
         d.points = {1.0, 2.0, 4.0};
         // The matrix is filled column by column, so the row for point 1 is (0.1, 0.4), for point
         // 2 (0.2, 0.5) and for point 4 (0.3, 0.6). A value of 2 takes the middle row as it
         // stands.
         d.rows = fmatrix<wp>({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 3, 2);
       },
       {{1, 0.2}, {2, 0.5}}},
      {"spl between points interpolates", {"spl(x)", TERM_KIND_SPL, 0, 0, 0, 2, 0}, 3.0, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) {
         // The value 3 lies halfway between 2 and 4, so each coefficient is the midpoint of two
         // rows: (0.2 + 0.3) / 2 = 0.25 and (0.5 + 0.6) / 2 = 0.55.
         d.points = {1.0, 2.0, 4.0};
         d.rows = fmatrix<wp>({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 3, 2);
       },
       {{1, 0.25}, {2, 0.55}}},
      {"spl averaged, fixed: mean of the rows", {"spl(x)", TERM_KIND_SPL, 0, 0, 0, 2, 0}, M, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) {
         d.points = {1.0, 2.0, 4.0};
         // Averaging takes the plain mean down each column, (0.1 + 0.2 + 0.3) / 3 = 0.2 and (0.4 +
         // 0.5 + 0.6) / 3 = 0.5; the uneven spacing of the points plays no part.
         d.rows = fmatrix<wp>({0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 3, 2);
       },
       {{1, 0.2}, {2, 0.5}}},
      {"pol given: the nearest point's row", {"pol(x,2)", TERM_KIND_POL, 0, 0, 0, 2, 0}, 2.9, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) {
         // Unlike spl, pol does not interpolate. The value 2.9 is 0.9 from point 2 and 1.1 from
         // point 4, so the row (2, 5) is used unchanged and the warning names both numbers.
         d.points = {1.0, 2.0, 4.0};
         d.rows = fmatrix<wp>({1, 2, 3, 4, 5, 6}, 3, 2);
       },
       {{1, 2.0}, {2, 5.0}}, 0, 0, "predict statement 1: pol(x,2) has no design point at x = 2.9, the row of its nearest design point 2 is used",
       "give 2.9 on a !PVAL statement for x to predict there"},
      {"pol given at a design point within 1e-7", {"pol(x,2)", TERM_KIND_POL, 0, 0, 0, 2, 0}, 4.0 + 3e-7, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) {
         // The value exceeds the last point by 3e-7, which is 0.75e-7 of 4. That still counts as
         // the design point, so no warning is expected.
         d.points = {1.0, 2.0, 4.0};
         d.rows = fmatrix<wp>({1, 2, 3, 4, 5, 6}, 3, 2);
       },
       {{1, 3.0}, {2, 6.0}}},
      {"mdz given between points: the nearest row", {"mdz(x,3)", TERM_KIND_MDZ, 0, 0, 0, 3, 0}, 2.2, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) {
         d.points = {1.0, 2.0, 4.0};
         // Rows are stored sparsely with positions counted from 1: row i covers row_start(i) up to
         // the position before row_start(i + 1). Here each row has one element, and row 2, nearest
         // to 2.2, holds 0.6 in column 2.
         d.row_start = {1, 2, 3, 4};
         d.column = {1, 2, 3};
         d.value = {0.5, 0.6, 0.7};
       },
       {{2, 0.6}}, 0, 0, "predict statement 1: mdz(x,3) has no design point at x = 2.2, the row of its nearest design point 2 is used"},
      {"mu given", {"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, 1.0, 1.0, {}, nullptr, {{1, 1.0}}},
      {"mu averaged", {"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0}, M, 0.5, {}, nullptr, {{1, 1.0}}},
      {"factor given at 2", {"A", 3, 0, 0, 0, 3, 1}, 2.0, 1.0, {}, nullptr, {{2, 1.0}}},
      {"factor given beyond its levels", {"A", 3, 0, 0, 0, 3, 1}, 4.0, 1.0, {}, nullptr, {}},
      {"factor averaged equally", {"A", 4, 0, 0, 0, 4, 1}, M, 1.0, {}, nullptr,
       {{1, 0.25}, {2, 0.25}, {3, 0.25}, {4, 0.25}}},
      {"factor averaged with 3 weights over 4 levels", {"A", 4, 0, 0, 0, 4, 1}, M, 2.0, {0.5, 0.25, 0.25}, nullptr,
       {{1, 1.0}, {2, 0.5}, {3, 0.5}}},
      {"last-level coding given the last level", {"con(A)", 3, 0, 0, -1, 3, 1}, 4.0, 1.0, {}, nullptr,
       {{1, -1.0}, {2, -1.0}, {3, -1.0}}},
      {"last-level coding with N + 1 weights", {"con(A)", 3, 0, 0, -1, 3, 1}, M, 2.0, {0.1, 0.2, 0.3, 0.4}, nullptr,
       {{1, 2.0 * (0.1 - 0.4)}, {2, 2.0 * (0.2 - 0.4)}, {3, 2.0 * (0.3 - 0.4)}}},
      {"last-level coding with N weights: nothing", {"con(A)", 3, 0, 0, -1, 3, 1}, M, 1.0, {0.1, 0.2, 0.3}, nullptr,
       {}},
      {"Helmert coding given level 3 of 4", {"hel(A)", 4, 0, 0, TERM_KIND_HEL, 4, 1}, 3.0, 1.0, {}, nullptr,
       {{2, 2.0}, {3, -1.0}, {4, -1.0}}},
      {"Helmert coding with N + 1 weights", {"hel(A)", 2, 0, 0, TERM_KIND_HEL, 2, 1}, M, 1.0, {0.2, 0.3, 0.5}, nullptr,
       {{1, 1.0 * 0.3 - 0.2}, {2, 2.0 * 0.5 - (0.2 + 0.3)}}},
      {"zzz within its list", {"zzz(A)", TERM_KIND_ZZZ, 0, 0, 0, 1, 1}, 2.0, 3.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.stored = {1.5, 2.5}; }, {{1, 7.5}}},
      {"zzz beyond its list adds nothing", {"zzz(A)", TERM_KIND_ZZZ, 0, 0, 0, 1, 1}, 3.0, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) {
         d.stored = {1.5, 2.5, 9.0};  // the storage past the list's end still holds 9
         d.stored.pop_back();
       },
       {}},
      {"zzz averaged: mean of the list", {"zzz(A)", TERM_KIND_ZZZ, 0, 0, 0, 1, 1}, M, 2.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.stored = {1.5, 2.5}; }, {{1, 4.0}}},
      {"at-level entry given equal to P2", {"at(A,2)", TERM_KIND_SAT, 3, 0, 2, 1, 1}, 2.0, 1.0, {}, nullptr,
       {{1, 1.0}}},
      {"at-level entry with P2 above the weights given", {"at(A,3)", TERM_KIND_SAT, 3, 0, 3, 1, 1}, M, 1.0,
       {0.5, 0.5}, nullptr, {}},
      {"at-level entry averaged without weights: w / L", {"at(A,2)", TERM_KIND_SAT, 4, 0, 2, 1, 1}, M, 1.0, {},
       nullptr, {{1, 0.25}}},
      {"fac given: nearest stored point", {"fac(x)", TERM_KIND_FAC, 0, 0, 0, 3, 1}, 2.6, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.points = {1.0, 2.0, 4.0}; }, {{2, 1.0}}, 0, 0,
       "predict statement 1: fac(x) has no design point at x = 2.6, the row of its nearest design point 2 is used",
       "give 2.6 on a !PVAL statement for x to predict there"},
      {"fac averaged, fixed, no weights", {"fac(x)", TERM_KIND_FAC, 0, 0, 0, 2, 1}, M, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.points = {1.0, 2.0}; }, {{1, 0.5}, {2, 0.5}}},
      {"fac averaged, random, no weights: nothing", {"fac(x)", TERM_KIND_FAC, 0, 0, 0, 2, 1}, M, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.points = {1.0, 2.0}; }, {}, 0, 1},
      {"sat level table", {"lt(A)", TERM_KIND_LEVEL_TABLE, 0, 0, 0, 2, 1}, 3.0, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.stored = {1.0, 1.0, 2.0}; }, {{2, 1.0}}},
      {"sat level table averaged: shares", {"lt(A)", TERM_KIND_LEVEL_TABLE, 0, 0, 0, 2, 1}, M, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.stored = {1.0, 1.0, 2.0}; }, {{1, 2.0 / 3.0}, {2, 1.0 / 3.0}}},
      {"mdf given", {"mdf(A)", TERM_KIND_MDF, 0, 0, 0, 4, 1}, 2.0, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.stored = {3.0, 1.0}; }, {{1, 1.0}}},
      {"out: nothing", {"out(3)", TERM_KIND_OUT, 0, 0, 0, 1, 1}, 1.0, 1.0, {}, nullptr, {}},
      {"pow given", {"pow(x,0.5)", TERM_KIND_POW, 0, 0, 500, 1, 1, 0.0}, 4.0, 1.0, {}, nullptr,
       {{1, std::pow(4.0, static_cast<wp>(500.0F * 0.001F))}}},
      {"qtl given, its second field at its mean", {"qtl(m,0.1)", TERM_KIND_QTL, 0, 0, 0, 1, 1}, 2.0, 0.5, {},
       [](PREDICTION_ENTRY_DATA& d, auto& mn) {
         d.s1 = 0.25;
         d.s2 = 0.75;
         d.coefficients = true;
         // The given value 2 stands for the first field and the mean 4 for the second, so the sum
         // is 0.25 * 2 + 0.75 * 4 = 3.5, and the weight 0.5 makes it 1.75.
         mn[2] = 4.0;
       },
       {{1, 0.5 * (0.25 * 2.0 + 0.75 * 4.0)}}},
      {"qtl averaged: the means of its fields", {"qtl(m,0.1)", TERM_KIND_QTL, 0, 0, 0, 1, 1}, M, 1.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto& mn) {
         d.s1 = 0.25;
         d.s2 = 0.75;
         d.coefficients = true;
         mn[1] = 2.0;
         // With neither field given both means are used: 0.25 * 2 + 0.75 * (-1) = -0.25. The
         // negative mean makes a dropped second part show up.
         mn[2] = -1.0;
       },
       {{1, 0.25 * 2.0 - 0.75}}},
      // Two fields of four levels each (8 equations): the level each given
      // field holds, as the records' rows take it; one beyond the four adds
      // nothing.
      {"group of fields coded by level, given", {"Sp", TERM_KIND_GROUP_OF_FIELDS, 1, 0, 2, 8, 2}, 3.0, 2.0, {},
       [](PREDICTION_ENTRY_DATA& d, auto&) { d.stored = {1.0, 2.0}; }, {{3, 2.0}}},
      {"group of fields coded by level, beyond a field's levels", {"Sp", TERM_KIND_GROUP_OF_FIELDS, 1, 0, 2, 8, 2},
       5.0, 1.0, {}, [](PREDICTION_ENTRY_DATA& d, auto&) { d.stored = {1.0, 2.0}; }, {}},
  };
  // Each case gets its own model, because messages, the out_of_range count and the memory of
  // values already reported would otherwise carry over from case to case.
  for (const Case& c : cases) {
    PredictionModel pm;
    pm.entries = {c.entry};
    pm.terms = {{1, c.tyfact}};
    pm.factors = {{1, 1, 0}};
    // Means are indexed by field number, with slot 0 for mu, so a case's callback can write mn[1]
    // or mn[2] directly.
    pm.means.assign(7, 0.0);
    if (c.data) {
      pm.data.resize(1);
      // The callback has to run before build, together with the rest of the model description.
      c.data(pm.data[0], pm.means);
    }
    pm.build(c.weights);
    // The list handed to build holds the numbers; this call ties them to the factor as values 1 to
    // n of statement 1. Without it the factor would be averaged as if no weights had been given.
    if (!c.weights.empty()) pm.weights(1, 1, 1, static_cast<i8>(c.weights.size()));
    pm.p.s = 1;
    // A field left at MISSING_VALUE is one to average over. Filling the whole record first means
    // that a case gives just the field it sets afterwards.
    std::fill(pm.p.record.begin(), pm.p.record.end(), MISSING_VALUE);
    pm.p.record[1] = c.x;
    // The mu entry reads field 0 rather than field 1, so the value has to be placed there as well.
    if (c.entry.kind == TERM_KIND_TRAIT) pm.p.record[0] = c.x;
    const bool ok = L_ENTRY_CONTRIBUTION(pm.eh, pm.w, pm.p, pm.args(), 1, 1, c.w);
    EXPECT_TRUE(ok) << c.what;
    ROW got = pm.p.entry;
    // Some rules return an explicit zero and others no pair at all. Dropping zeros lets the table
    // state the coefficient without fixing which form is used.
    std::erase_if(got, [](const auto& e) { return e.second == 0.0; });
    ROW want = c.want;
    std::erase_if(want, [](const auto& e) { return e.second == 0.0; });
    EXPECT_TRUE(same_row(got, want, 1e-14)) << c.what;
    EXPECT_EQ(pm.p.out_of_range, c.out_of_range) << c.what;
    const i8 lines = (c.warning != nullptr ? 1 : 0) + (c.continuation != nullptr ? 1 : 0);
    // A fatal check, since the lines below read messages 1 and 2 and must not ask for one that was
    // never raised. A failure here also ends the remaining cases.
    ASSERT_EQ(pm.eh.n_messages, lines) << c.what;
    if (c.warning != nullptr) {
      EXPECT_EQ(pm.eh.message(1).message, c.warning) << c.what;
      EXPECT_EQ(pm.eh.message(1).etype, ETYPE_WARNING) << c.what;
    }
    if (c.continuation != nullptr) {
      EXPECT_EQ(pm.eh.message(2).message, c.continuation) << c.what;
    }
    // The same value again in the statement is not reported twice.
    if (lines > 0) {
      // The second call uses the same statement and record. Its row is not compared; what matters
      // is that it still succeeds and that the message count stays the same.
      pm.p.entry.clear();
      EXPECT_TRUE(L_ENTRY_CONTRIBUTION(pm.eh, pm.w, pm.p, pm.args(), 1, 1, c.w)) << c.what;
      EXPECT_EQ(pm.eh.n_messages, lines) << c.what;
    }
  }
}

// Cases in which an entry cannot be evaluated. The call must return false, drop the statement and
// leave the job running, with the codes recorded in the order in which they arose.
TEST(PredictionEntries, AbortsWithTheirLinesAndCodes) {
  struct Case {
    const char* what;
    test_prediction::ENTRY_SPEC entry;
    std::vector<std::string> lines;
    // Where a rule adds its own code, that comes first and the general code 9 follows, as in {7,
    // 9}; a combination with no rule of its own leaves 9 alone.
    std::vector<i8> codes;
    i8 tyfact = 0;
  };
  // The second line of the general abort prints the entry's four defining numbers after "inter:",
  // the kind first. For con(A) these are 3 0 0 -1, just as they stand in the table, so a changed
  // layout of the entry breaks these texts.
  const Case cases[] = {
      {"pol averaged", {"pol(x,2)", TERM_KIND_POL, 0, 0, 0, 2, 0},
       {"predict statement 1 aborted, cannot average over pol(x,2)", "nominate a particular level of x to predict"},
       {7, 9}},
      {"mdz averaged", {"mdz(site,3)", TERM_KIND_MDZ, 0, 0, 0, 3, 0},
       {"predict statement 1 aborted, cannot average over mdz(site,3)",
        "nominate a particular level of site to predict"},
       {7, 9}},
      {"at-level entry with L below P2", {"at(A,5)", TERM_KIND_SAT, 3, 0, 5, 1, 1},
       {"failed to determine weight for at(A,5) for predict statement 1"}, {8, 9}},
      {"a kind without a rule", {"xfa(A,1)", TERM_KIND_XFA, 7, 2, 3, 4, 1},
       {"aborting predict statement 1",
        "factor: xfa(A,1), number of levels: 4, iterm: 1, tyfact: 0, nlev: 1, inter: -11 7 2 3"},
       {9}},
      {"group of fields coded by level, averaged", {"Sp", TERM_KIND_GROUP_OF_FIELDS, 1, 0, 2, 8, 2},
       {"aborting predict statement 1", "factor: Sp, number of levels: 8, iterm: 1, tyfact: 0, nlev: 2, inter: -27 1 0 2"},
       {9}},
      {"last-level coding of a random term given", {"con(A)", 3, 0, 0, -1, 3, 1},
       {"aborting predict statement 1",
        "factor: con(A), number of levels: 3, iterm: 1, tyfact: 2, nlev: 1, inter: 3 0 0 -1"},
       {9}, 2},
  };
  for (const Case& c : cases) {
    PredictionModel pm;
    pm.entries = {c.entry};
    pm.terms = {{1, c.tyfact}};
    pm.factors = {{1, 1, 0}};
    pm.build();
    pm.p.s = 1;
    std::fill(pm.p.record.begin(), pm.p.record.end(), MISSING_VALUE);
    // Only the random last-level case needs a given value, since its abort belongs to the given
    // path; P1 is 0 there, so field 1 is set. The other cases keep every field missing and so ask
    // for an average.
    if (c.tyfact != 0) pm.p.record[c.entry.P1 + 1] = 2.0;
    EXPECT_FALSE(L_ENTRY_CONTRIBUTION(pm.eh, pm.w, pm.p, pm.args(), 1, 1, 1.0)) << c.what;
    EXPECT_EQ(texts(pm.eh), c.lines) << c.what;
    // The comparison of texts above does not stop the test, so the types are read only for
    // messages that exist.
    if (pm.eh.n_messages >= 1) {
      EXPECT_EQ(pm.eh.message(1).etype, ETYPE_WARNING) << c.what;
    }
    if (pm.eh.n_messages >= 2) {
      EXPECT_EQ(pm.eh.message(2).etype, ETYPE_CONTINUATION) << c.what;
    }
    EXPECT_EQ(std::vector<i8>(pm.w.abort_codes.begin(), pm.w.abort_codes.begin() + pm.w.n_abort), c.codes) << c.what;
    // Status -1 marks the statement as aborted, while the terminate flag checked below stays false
    // because later statements can still be predicted.
    EXPECT_EQ(pm.tb.PRDCTL(16, 1), -1) << c.what;
    EXPECT_FALSE(pm.eh.terminate) << c.what;
  }
}

// grr at a given individual: the marker value of that individual (here a
// store of single-precision values, marker j of individual i in word
// (j, i)); averaged, nothing.  A group of fields coded by level with both
// fields given: the level each holds, the same level twice counted twice.
TEST(PredictionEntries, MarkerValuesAndLevelsOfSeveralFields) {
  MARKER_DATA md;
  md.ids = 3;
  md.markers = 2;
  md.smode = 32;
  md.per_word = 1;
  md.codes = fmatrix<i8>(std::vector<i8>(6, 0), 2, 3);
  // Individual 3 holds 0.5 for marker 2. With the weight 2 of the call below, grr(g,2) given 3
  // must yield 2 * 0.5 = 1.
  md.codes(2, 3) = MDT_WORD_OF_VALUE(0.5F);
  // Marker 1 of the same individual holds a different value, so reading the wrong marker would
  // give -2 rather than 1.
  md.codes(1, 3) = MDT_WORD_OF_VALUE(-1.0F);
  struct Case {
    const char* what;
    test_prediction::ENTRY_SPEC entry;
    std::vector<std::pair<i8, wp>> fields;  // the given fields
    ROW want;
  };
  // With weight 2, fields at levels 2 and 4 give 2 at each of those equations. When both hold
  // level 3 the row must carry the sum 4 there, not a single 2.
  const Case cases[] = {
      {"grr given", {"grr(g,2)", TERM_KIND_GRR, 0, 0, 2, 1, 1}, {{1, 3.0}}, {{1, 2.0 * 0.5}}},
      {"grr averaged", {"grr(g,2)", TERM_KIND_GRR, 0, 0, 2, 1, 1}, {}, {}},
      {"grr of an individual beyond the store", {"grr(g,2)", TERM_KIND_GRR, 0, 0, 2, 1, 1}, {{1, 4.0}}, {}},
      {"two fields at two levels", {"Sp", TERM_KIND_GROUP_OF_FIELDS, 1, 0, 2, 8, 2}, {{1, 2.0}, {2, 4.0}},
       {{2, 2.0}, {4, 2.0}}},
      {"two fields at one level", {"Sp", TERM_KIND_GROUP_OF_FIELDS, 1, 0, 2, 8, 2}, {{1, 3.0}, {2, 3.0}},
       {{3, 4.0}}},
  };
  for (const Case& c : cases) {
    PredictionModel pm;
    pm.entries = {c.entry};
    pm.terms = {{1, 0}};
    pm.factors = {{1, 1, 0}};
    pm.data.resize(1);
    pm.data[0].stored = {1.0, 2.0};
    pm.build();
    // The model keeps a pointer to the marker store, so md has to outlive pm; it is declared
    // outside the loop and shared unchanged by the cases.
    pm.m.markers = &md;
    pm.p.s = 1;
    std::fill(pm.p.record.begin(), pm.p.record.end(), MISSING_VALUE);
    for (const auto& [f, v] : c.fields) pm.p.record[static_cast<std::size_t>(f)] = v;
    EXPECT_TRUE(L_ENTRY_CONTRIBUTION(pm.eh, pm.w, pm.p, pm.args(), 1, 1, 2.0)) << c.what;
    EXPECT_TRUE(same_row(pm.p.entry, c.want, 1e-14)) << c.what;
    EXPECT_EQ(pm.eh.n_messages, 0) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Model terms at a prediction point.

// mu (field 0), factors E1 (3 levels, field 1) and E2 (2 levels, field 2), a
// random factor R (4 levels, field 3), a covariate x (field 4, mean 6).
// Entries: 1 mu, 2 E1, 3 E2, 4 R, 5 x, then those a case adds.
PredictionModel base_model() {
  PredictionModel pm;
  // The entries are numbered from 1 in this order, and terms, factors and interactions refer to
  // them by that number. Inserting one in the middle would shift the references in the tests that
  // append entry 6.
  pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0},
                {"E1", 3, 0, 0, 0, 3, 1},
                {"E2", 2, 0, 1, 0, 2, 1},
                {"R", 4, 0, 2, 0, 4, 1},
                {"x", 1, 0, 3, 0, 1, 1}};
  // Each factor names its entry first and the record field it reads second: factor 1 is entry 2 on
  // field 1.
  pm.factors = {{2, 1, 0}, {3, 2, 0}, {4, 3, 0}, {5, 4, 0}};
  pm.means = {0, 0, 0, 0, 6.0, 0, 0};
  return pm;
}

// The equations follow from the order of the terms: equation 1 is the response, and each term
// takes the next block of its size. A skipped or ignored term keeps its block, so the equations
// after it do not move.
TEST(PredictionTerms, TermSelectionAndLayout) {
  const wp M = MISSING_VALUE;
  // The scale of the and term is 25 * 10^-1 = 2.5, worked out in single precision and then
  // widened, and the expected rows are built from the same value.
  const wp and_weight = static_cast<wp>(25.0F * std::pow(10.0F, -1.0F));
  struct Case {
    const char* what;
    std::vector<test_prediction::ENTRY_SPEC> extra;  // entries 6, 7, ...
    std::vector<test_prediction::TERM_SPEC> terms;
    // Code -1 leaves a term out, 0 keeps the default treatment and 1 forces its use, which makes a
    // random term averaged without weights contribute.
    std::vector<i8> codes;  // use codes per term (empty: none)
    std::vector<std::pair<i8, wp>> given;
    ROW want;
  };
  // For E2.E1 the second factor runs fastest: E2 = 2 and E1 = 2 give equation (2 - 1) * 3 + 2 = 5
  // of the term. With mu at equation 2 the term starts at 3, so the coefficient lands on 2 + 5 =
  // 7.
  const Case cases[] = {
      {"E1 then E2: equations 2-4 and 5-6", {}, {{2}, {3}}, {}, {{1, 2.0}, {2, 1.0}}, {{3, 1.0}, {5, 1.0}}},
      {"a term with code -1 is skipped, later equations stay", {}, {{2}, {3}}, {-1, 0}, {{1, 2.0}, {2, 1.0}},
       {{5, 1.0}}},
      {"and term (25, 1) scales by 2.5 on the equations before it", {{"and(E1,25,1)", TERM_KIND_AND, 2, 25, 1, 3, 0}},
       {{2}, {6}, {3}}, {}, {{1, 2.0}, {2, 2.0}}, {{3, 1.0 + and_weight}, {6, 1.0}}},
      {"an and term with code -1 leaves the offset", {{"and(E1,25,1)", TERM_KIND_AND, 2, 25, 1, 3, 0}},
       {{2}, {6}, {3}}, {0, -1, 0}, {{1, 2.0}, {2, 2.0}}, {{3, 1.0}, {6, 1.0}}},
      {"and term over a given covariate scales it", {{"and(x,25,1)", TERM_KIND_AND, 5, 25, 1, 1, 0}},
       {{5}, {6}}, {}, {{4, 3.0}}, {{2, 3.0 + and_weight * 3.0}}},
      {"E1 then E2 given at 2, 2: equation 5 of the term", {{"E2.E1", 3, 2, 2, 0, 6, 0}}, {{1}, {6}}, {},
       {{1, 2.0}, {2, 2.0}}, {{2, 1.0}, {2 + 5, 1.0}}},
      {"E1 averaged, E2 at 2: 1/3 at equations 4, 5, 6", {{"E2.E1", 3, 2, 2, 0, 6, 0}}, {{6}}, {}, {{2, 2.0}},
       {{1 + 4, 1.0 / 3.0}, {1 + 5, 1.0 / 3.0}, {1 + 6, 1.0 / 3.0}}},
      {"random R averaged without weights adds nothing", {}, {{4, 1}, {2}}, {}, {{1, 1.0}}, {{5 + 1, 1.0}}},
      {"random R averaged, used: 1/4 each", {}, {{4, 1}, {2}}, {1, 0}, {{1, 1.0}},
       {{2, 0.25}, {3, 0.25}, {4, 0.25}, {5, 0.25}, {6, 1.0}}},
      {"a first entry ignored: the next term after all its equations", {{"R.E1", 2, 4, 3, 0, 12, 0}},
       {{6, 1}, {3}}, {}, {{1, 1.0}, {2, 2.0}}, {{1 + 12 + 2, 1.0}}},
      {"covariate averaged at its mean, mu", {}, {{1}, {5}}, {}, {}, {{2, 1.0}, {3, 6.0}}},
      {"conditioning on E1 = 2 holds", {{"at(E1,2).x", 2, 5, -2, 0, 1, 0}}, {{6}}, {}, {{1, 2.0}, {4, 5.0}},
       {{2, 5.0}}},
      {"conditioning on E1 = 2 fails", {{"at(E1,2).x", 2, 5, -2, 0, 1, 0}}, {{6}}, {}, {{1, 1.0}, {4, 5.0}}, {}},
      {"conditioning on an averaged fixed E1 divides by its levels", {{"at(E1,2).x", 2, 5, -2, 0, 1, 0}}, {{6}}, {},
       {{4, 6.0}}, {{2, 2.0}}},
      {"a term of another section is skipped", {}, {{2, 0, 2}, {3}}, {}, {{1, 2.0}, {2, 1.0}}, {{5, 1.0}}},
  };
  for (const Case& c : cases) {
    // The extra entries are appended after the five of the base model, so the first of them is
    // entry 6 in the terms list.
    PredictionModel pm = base_model();
    for (const auto& e : c.extra) pm.entries.push_back(e);
    pm.terms = c.terms;
    pm.build();
    if (!c.codes.empty()) {
      // PRDCTL(14, statement) is the offset of the use codes in IVALS: the code of term k lies at
      // offset + k, here 10 + k. Left unset, the terms get their default treatment.
      pm.tb.PRDCTL(14, 1) = 10;
      for (std::size_t k = 0; k < c.codes.size(); ++k) pm.tb.IVALS(10 + 1 + static_cast<i8>(k)) = c.codes[k];
    }
    // The set-up reads the codes and weights of the statement, so it must come after they are
    // stored and before a row is asked for.
    pm.setup(1);
    (void)M;
    EXPECT_TRUE(same_row(pm.point(c.given), c.want)) << c.what;
    EXPECT_EQ(pm.eh.n_messages, 0) << c.what;
    EXPECT_EQ(pm.tb.PRDCTL(16, 1), 0) << c.what;
  }
}

TEST(PredictionTerms, ConditioningWithoutLinkAndOutOfRangeDesign) {
  PredictionModel pm = base_model();
  // The same conditioning entry as in the table above, but with 0 in place of the linked entry 5.
  // The condition E1 = 2 holds, yet there is nothing to evaluate.
  pm.entries.push_back({"at(E1,2)", 2, 0, -2, 0, 1, 0});
  pm.terms = {{6}};
  pm.build();
  pm.setup(1);
  EXPECT_TRUE(pm.point({{1, 2.0}}).empty());
  ASSERT_EQ(pm.eh.n_messages, 1);
  EXPECT_EQ(pm.eh.message(1).message, "Unexpected Old COndition 250");
  EXPECT_EQ(pm.eh.message(1).etype, ETYPE_INTERNAL);
  // This is an internal error and not a faulty statement, so here, unlike in the entry aborts, the
  // whole job is told to terminate.
  EXPECT_TRUE(pm.eh.terminate);
  ASSERT_EQ(pm.w.n_abort, 1);
  EXPECT_EQ(pm.w.abort_codes[0], 6);

  // Terms whose equations pass NEQ.
  PredictionModel big = base_model();
  big.terms = {{2}, {4}};
  // E1 takes equations 2 to 4 and R equations 5 to 8, so R given at 4 needs equation 8, beyond the
  // limit of 6.
  big.NEQ = 6;
  big.build();
  big.setup(1);
  big.point({{1, 1.0}, {3, 4.0}});
  EXPECT_TRUE(big.w.invalid_design);
  EXPECT_EQ(texts(big.eh), std::vector<std::string>{"invalid predict design"});
}

TEST(PredictionTerms, RescaleByWeightTotals) {
  // E1 averaged with weights 1, 1, 1 (W = 3): its own term carries the
  // weights, every other term the total 3.
  PredictionModel pm = base_model();
  pm.terms = {{1}, {2}, {5}};
  pm.build({1.0, 1.0, 1.0});
  pm.weights(1, 1, 1, 3);
  pm.setup(1);
  EXPECT_TRUE(pm.p.rescale);
  // The totals of the averaging weights are kept from LPVALS on, one per factor. The first belongs
  // to E1 and holds 1 + 1 + 1 = 3.
  EXPECT_EQ(pm.tb.PVALS(pm.tb.LPVALS), 3.0);
  // The mu term becomes 1 * 3 and the covariate 2 * 3 = 6, while the E1 equations keep their own
  // weights of 1.
  EXPECT_TRUE(same_row(pm.point({{4, 2.0}}), {{2, 3.0}, {3, 1.0}, {4, 1.0}, {5, 1.0}, {6, 6.0}}));

  // 0.2, 0.3, 0.5: no rescale.
  PredictionModel q = base_model();
  q.terms = {{1}, {2}};
  q.build({0.2, 0.3, 0.5});
  q.weights(1, 1, 1, 3);
  q.setup(1);
  EXPECT_FALSE(q.p.rescale);
  EXPECT_TRUE(same_row(q.point({}), {{2, 1.0}, {3, 0.2}, {4, 0.3}, {5, 0.5}}));
}

// ---------------------------------------------------------------------------
// The averaging set-up.

TEST(PredictionAveraging, DataBasedWeightsAndClassifiedWithoutValues) {
  // F (4 levels) averaged over the levels in the data: equation 3 + 2 - 1 of
  // its term has no entries.
  PredictionModel pm = base_model();
  pm.entries.push_back({"F", 4, 0, 4, 0, 4, 1});  // entry 6, field 5
  pm.factors.push_back({6, 5, 6});
  pm.terms = {{2}, {6}};
  pm.build();
  // The loop covers the equations of both terms, 2 to 4 for E1 and 5 to 8 for F, since the levels
  // present in the data are found from these tallies.
  for (i8 e = 2; e <= 8; ++e) pm.w.tally(e, 3) = e == 6 ? 0 : 5;  // F's level 2 (equation 6) has no data
  pm.weights(1, 5, 1, 0);                                       // average without values
  pm.classify(1, 1, 0, 0);                                      // E1 classified without values
  pm.setup(1);
  EXPECT_EQ(pm.tb.PRDCTL(16, 1), 0);
  // A code is recorded although the status stays 0, so a code by itself does not mean that the
  // statement was dropped.
  ASSERT_EQ(pm.w.n_abort, 1);
  EXPECT_EQ(pm.w.abort_codes[0], 12);
  const i8 c = pm.col(1, 5);
  // Rows 4 and 5 of the factor's PRDFAC column give the start and the number of its weights in
  // PVALS. Finding the empty level has turned the request without values into a stored list of
  // four.
  ASSERT_EQ(pm.tb.PRDFAC(5, c), 4);
  const i8 r = pm.tb.PRDFAC(4, c);
  // The new weights must lie beyond the two blocks of NPFAC values that begin at LPVALS, or they
  // would overwrite the totals kept there.
  EXPECT_GT(r, pm.tb.LPVALS + 2 * pm.NPFAC() - 1);
  const wp third = 1.0 / 3.0;
  // Three of the four levels have data, so each of these gets 1/3 and the empty level gets 0; the
  // weights still add up to 1.
  EXPECT_EQ((std::vector<wp>{pm.tb.PVALS(r), pm.tb.PVALS(r + 1), pm.tb.PVALS(r + 2), pm.tb.PVALS(r + 3)}),
            (std::vector<wp>{third, 0.0, third, third}));
  EXPECT_TRUE(same_row(pm.point({{1, 1.0}}), {{2, 1.0}, {5, third}, {7, third}, {8, third}}));

  // Every level in the data: equal weights, nothing appended.
  PredictionModel all = base_model();
  all.entries.push_back({"F", 4, 0, 4, 0, 4, 1});
  all.factors.push_back({6, 5, 6});
  all.terms = {{2}, {6}};
  all.build();
  for (i8 e = 2; e <= 8; ++e) all.w.tally(e, 3) = 1;
  all.weights(1, 5, 1, 0);
  all.setup(1);
  EXPECT_EQ(all.tb.PRDFAC(5, all.col(1, 5)), 0);
  EXPECT_TRUE(same_row(all.point({{1, 1.0}}), {{2, 1.0}, {5, 0.25}, {6, 0.25}, {7, 0.25}, {8, 0.25}}));

  // PVALS at its ceiling: the statement is dropped without a message.
  PredictionModel full = base_model();
  full.entries.push_back({"F", 4, 0, 4, 0, 4, 1});
  full.factors.push_back({6, 5, 6});
  full.terms = {{2}, {6}};
  full.build();
  for (i8 e = 2; e <= 8; ++e) full.w.tally(e, 3) = e == 6 ? 0 : 5;
  full.weights(1, 5, 1, 0);
  // The four weights start at LPVALS + 2 * NPFAC at the earliest, so the last needs at least 3
  // more than that, one past the ceiling set here.
  full.p.pvals_ceiling = full.tb.LPVALS + 2 * full.NPFAC() + 2;
  full.setup(1);
  // Status -2 sets this silent drop apart from the -1 of an abort that has been reported.
  EXPECT_EQ(full.tb.PRDCTL(16, 1), -2);
  EXPECT_EQ(full.eh.n_messages, 0);
}

TEST(PredictionAveraging, ParallelLists) {
  PredictionModel pm = base_model();
  pm.terms = {{2}};
  pm.build();
  // Selector -1 makes all the classified lists of the statement run in parallel, so their lengths
  // must agree. The lengths 3, 3 and 4 do not, and the report names the pair that differs and then
  // every factor with its count.
  pm.tb.PRDCTL(4, 1) = -1;
  pm.classify(1, 1, 1, 3);
  pm.classify(1, 2, 4, 3);
  pm.classify(1, 4, 7, 4);
  pm.setup(1);
  EXPECT_EQ(texts(pm.eh), (std::vector<std::string>{
                              "aborting predict statement 1, the parallel argument lists are not all the same length "
                              "(3, 4)",
                              "E1 3", "E2 3", "x 4"}));
  EXPECT_EQ(pm.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(pm.tb.PRDCTL(16, 1), -1);
  ASSERT_EQ(pm.w.n_abort, 1);
  EXPECT_EQ(pm.w.abort_codes[0], 5);

  // Selector 1 with a divisor of 2 in template row 5: 6 / 2 = 3 matches 3.
  PredictionModel q = base_model();
  q.terms = {{2}};
  q.build();
  q.tb.PRDCTL(4, 1) = 1;
  // The divisor is stored as a negative number in template column 1, not in the column that
  // classify fills for the factor, which is found through col.
  q.tb.PRDFAC(5, 1) = -2;
  q.classify(1, 1, 1, 6);
  q.classify(1, 2, 7, 3);
  q.tb.PRDFAC(7, q.col(1, 2)) = -1;
  q.setup(1);
  EXPECT_EQ(q.eh.n_messages, 0);
  EXPECT_EQ(q.tb.PRDCTL(16, 1), 0);
  // An expected count of 0 aborts.
  PredictionModel z = base_model();
  z.terms = {{2}};
  z.build();
  z.tb.PRDCTL(4, 1) = 1;
  // Three values divided by 4 give 0 in whole numbers. The abort therefore comes from the count
  // itself, as the (0, 0) in the message shows, and not from two lists of different length.
  z.tb.PRDFAC(5, 1) = -4;
  z.classify(1, 1, 1, 3);
  z.setup(1);
  EXPECT_EQ(z.tb.PRDCTL(16, 1), -1);
  ASSERT_GE(z.eh.n_messages, 1);
  EXPECT_EQ(z.eh.message(1).message,
            "aborting predict statement 1, the parallel argument lists are not all the same length (0, 0)");
}

TEST(PredictionAveraging, AssociatedFactors) {
  // Members E1 (1) and E2 (2) of one list; E2 averaged with weights.
  struct Case {
    const char* what;
    std::vector<wp> weights;
    bool e1_classified;
    std::vector<std::string> lines;
  };
  // The expected total depends on E1: it is 1 while E1 is averaged too, and E1's three levels once
  // E1 is classified. Weights 1 and 2 then meet the 3 exactly, while 1 and 1 give 2 and a notice.
  // A deviation of 0.000001 is tolerated.
  const Case cases[] = {
      {"weights summing to 0.9", {0.4, 0.5}, false, {"the sum of weights for E2 is 0.90, but expecting 1."}},
      {"weights summing to 1.000001", {0.5, 0.500001}, false, {}},
      {"E1 classified: the expected total is its level count", {1.0, 2.0}, true,
       {}},
      {"E1 classified, weights 1 and 1", {1.0, 1.0}, true, {"the sum of weights for E2 is 2.00, but expecting 3."}},
  };
  for (const Case& c : cases) {
    PredictionModel pm = base_model();
    pm.terms = {{2}, {3}};
    pm.build(c.weights);
    ASSOCIATED_FACTORS& a = pm.w.association;
    a.n = a.n_first = 2;
    a.M(1) = 1, a.M(2) = 2;
    a.A(1) = 3, a.A(2) = 2;
    a.B(1) = 1, a.B(2) = 4;
    // The codes are indexed by equation. E1 has equations 2 to 4, so E2's levels are at 5 and 6,
    // and the value stored there is the E1 level each belongs to.
    for (i8 j = 1; j <= 2; ++j) pm.w.code(4 + j) = j;  // E2's levels nested in E1 levels 1 and 2
    pm.weights(1, 2, 1, static_cast<i8>(c.weights.size()));
    if (c.e1_classified) pm.classify(1, 1, 1, 1);
    pm.setup(1);
    EXPECT_EQ(texts(pm.eh), c.lines) << c.what;
    if (!c.lines.empty()) {
      EXPECT_EQ(pm.eh.message(1).etype, ETYPE_NOTICE) << c.what;
    }
    // The total is set to 1 whatever the weights add up to, so weights for an associated factor do
    // not rescale the other terms.
    EXPECT_EQ(pm.tb.PVALS(pm.tb.LPVALS + 1), 1.0) << c.what;  // W(E2) := 1
    EXPECT_EQ(pm.tb.PRDCTL(16, 1), 0) << c.what;
    // A classified member is marked -1, while an averaged one keeps its own position in the list.
    EXPECT_EQ(pm.w.member_slot[0], c.e1_classified ? -1 : 1) << c.what;
    EXPECT_EQ(pm.w.member_slot[1], 2) << c.what;
  }

  // Both members present-listed: the statement is aborted.
  PredictionModel pm = base_model();
  pm.terms = {{2}, {3}};
  pm.build();
  ASSOCIATED_FACTORS& a = pm.w.association;
  a.n = a.n_first = 2;
  a.M(1) = 1, a.M(2) = 2;
  a.A(1) = 3, a.A(2) = 2;
  a.B(1) = 1, a.B(2) = 4;
  // The negative third argument with a count of 0 is what marks a factor as present-listed. One
  // such member is not tried here; both together leave no way to predict either.
  pm.weights(1, 1, -1, 0);
  pm.weights(1, 2, -2, 0);
  pm.setup(1);
  EXPECT_EQ(texts(pm.eh), std::vector<std::string>{"aborting predict statement 1, unable to predict both associated "
                                                   "factors E1 and E2"});
  EXPECT_EQ(pm.eh.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(pm.tb.PRDCTL(16, 1), -1);
}

TEST(PredictionTerms, AssociationRule) {
  // E1 (3 levels, equations 3-5) and E2 (4 levels, equations 6-9) form one
  // associate list; E2's levels 1, 2 go with E1 level 1, 3 with 2, 4 with 3.
  auto model = [](bool e1_classified) {
    PredictionModel pm = base_model();
    // E2 is widened to four levels before build, so that the nesting can be uneven: two levels
    // under E1 level 1 and one under each of the others.
    pm.entries[2] = {"E2", 4, 0, 1, 0, 4, 1};
    pm.terms = {{1}, {2}, {3}};
    pm.build();
    ASSOCIATED_FACTORS& a = pm.w.association;
    a.n = a.n_first = 2;
    a.M(1) = 1, a.M(2) = 2;
    a.A(1) = 3, a.A(2) = 4;
    a.B(1) = 2, a.B(2) = 5;
    const i8 code[] = {1, 1, 2, 3};
    for (i8 j = 1; j <= 4; ++j) {
      pm.w.code(5 + j) = code[j - 1];
      // Equal record counts keep the sizes of the E2 levels from influencing the expected shares.
      pm.w.weight(5 + j) = 3.0;  // records of each E2 level
    }
    if (e1_classified) pm.classify(1, 1, 1, 3);
    pm.setup(1);
    return pm;
  };
  // Both averaged: every E2 level alike, E1 by its share of E2's levels.
  PredictionModel both = model(false);
  // E1's coefficients follow from E2: level 1 holds two of the four E2 levels and gets 0.5, the
  // other two hold one each and get 0.25.
  EXPECT_TRUE(same_row(both.point({}),
                       {{2, 1.0}, {3, 0.5}, {4, 0.25}, {5, 0.25}, {6, 0.25}, {7, 0.25}, {8, 0.25}, {9, 0.25}}));
  // E1 classified at level 1: E2's levels nested in it, equally.
  PredictionModel one = model(true);
  // The chosen level of the classified factor is written by hand next to the value given to point;
  // the two must agree, since E2's nested levels are chosen by the E1 level.
  one.p.lambda[0] = 1;
  EXPECT_TRUE(same_row(one.point({{1, 1.0}}), {{2, 1.0}, {3, 1.0}, {6, 0.5}, {7, 0.5}}));
  one.p.lambda[0] = 3;
  // E1 level 3 contains just E2's fourth level, so equation 9 takes the whole weight of 1.
  EXPECT_TRUE(same_row(one.point({{1, 3.0}}), {{2, 1.0}, {5, 1.0}, {9, 1.0}}));
  EXPECT_EQ(both.eh.n_messages + one.eh.n_messages, 0);
}

// ---------------------------------------------------------------------------
// Independent check: a fixed factor A (3 levels), a covariate x, the
// interaction A.B (B of 4 levels), a random factor C (4 levels) and an and
// term over A, each statement's row against the row written from its meaning
// in the equation numbering of the design rows (equation 1 the response; the
// terms' equations in order; within A.B, B varying fastest).

TEST(PredictionTerms, StatementsAgainstTheirMeaning) {
  PredictionModel pm;
  pm.entries = {{"mu", TERM_KIND_TRAIT, 0, 0, 0, 1, 0},          // 1
                {"A", 3, 0, 0, 0, 3, 1},                          // 2 field 1
                {"x", 1, 0, 1, 0, 1, 1, 0.5},                     // 3 field 2, constant 0.5
                {"B", 4, 0, 2, 0, 4, 1},                          // 4 field 3
                {"A.B", 2, 4, 3, 4, 12, 0},                       // 5
                {"C", 4, 0, 3, 0, 4, 1},                          // 6 field 4
                {"and(A,25,1)", TERM_KIND_AND, 2, 25, 1, 3, 0}};  // 7
  // The and term stands directly after A because it adds to the equations of the term before it. C
  // is marked random by the 1, which leaves it out when averaged unless a use code asks for it.
  pm.terms = {{1}, {2}, {7}, {3}, {5}, {6, 1}};
  pm.factors = {{2, 1, 0}, {3, 2, 0}, {4, 3, 0}, {6, 4, 0}};
  pm.means = {0, 0, 7.25, 0, 0, 0, 0};
  pm.npred = 4;
  // One response, mu, 3 for A, 1 for x, 12 for A.B and 4 for C make 22; the and term brings no
  // equations of its own.
  pm.NEQ = 22;
  pm.build({0.2, 0.3, 0.5});
  const wp aw = static_cast<wp>(25.0F * std::pow(10.0F, -1.0F));
  // Equations: mu 2, A 3-5, x 6, A.B 7-18, C 19-22.
  auto A = [](i8 i) { return 2 + i; };
  // B runs fastest within A: A2 with B3 gives 6 + 2 + 4 + 1 = 13, the seventh equation of the
  // block 7 to 18.
  auto AB = [](i8 i, i8 j) { return 6 + (j - 1) + (i - 1) * 4 + 1; };
  auto C = [](i8 k) { return 18 + k; };
  // Turns a vector indexed by equation number into the sparse form that point returns. Slot 0 is
  // unused, hence vectors of 23 for 22 equations.
  auto dense = [&](const std::vector<wp>& v) {
    ROW r;
    for (i8 e = 1; e <= 22; ++e)
      if (v[static_cast<std::size_t>(e)] != 0.0) r.emplace_back(e, v[static_cast<std::size_t>(e)]);
    return r;
  };

  // 1: A classified, B averaged equally, x at its mean, C ignored.
  // 2: the same with C used (averaged equally).
  pm.tb.PRDCTL(14, 2) = 50;
  // C is the sixth term, and code 1 forces its use in statement 2. Statement 1 has no such code,
  // so the two expected rows differ only in C's four equations.
  pm.tb.IVALS(50 + 6) = 1;
  // 3: A, B and x given.
  // 4: A averaged with weights 0.2, 0.3, 0.5; B classified; C averaged with
  //    its own weights (1, 1, 1, 1) / 4 through the "exrandom" word.
  pm.weights(4, 1, 1, 3);
  for (i8 s = 1; s <= 4; ++s) pm.tb.PRDCTL(6, s) = 1;
  for (i8 i = 1; i <= 3; ++i) {
    for (i8 s = 1; s <= 2; ++s) {
      // The set-up is repeated before each point because the model holds the state of one
      // statement at a time, and these loops switch between statements.
      pm.setup(s);
      std::vector<wp> want(23, 0.0);
      want[2] = 1.0;
      // A contributes 1 and the and term 2.5 on the same equation, which makes 3.5.
      want[static_cast<std::size_t>(A(i))] = 1.0 + aw;
      // The constant 0.5 is taken off the mean just as it is off a given value: 7.25 - 0.5 = 6.75
      // here and 3 - 0.5 = 2.5 in statement 3.
      want[6] = 7.25 - 0.5;
      for (i8 j = 1; j <= 4; ++j) want[static_cast<std::size_t>(AB(i, j))] = 0.25;
      if (s == 2)
        for (i8 k = 1; k <= 4; ++k) want[static_cast<std::size_t>(C(k))] = 0.25;
      EXPECT_TRUE(same_row(pm.point({{1, static_cast<wp>(i)}}), dense(want))) << "statement " << s << " A" << i;
    }
    pm.setup(3);
    std::vector<wp> want(23, 0.0);
    want[2] = 1.0;
    want[static_cast<std::size_t>(A(i))] = 1.0 + aw;
    want[6] = 3.0 - 0.5;
    want[static_cast<std::size_t>(AB(i, 3))] = 1.0;
    EXPECT_TRUE(same_row(pm.point({{1, static_cast<wp>(i)}, {2, 3.0}, {3, 3.0}}), dense(want))) << "statement 3";
  }
  const wp wA[] = {0.2, 0.3, 0.5};
  for (i8 j = 1; j <= 4; ++j) {
    pm.setup(4);
    std::vector<wp> want(23, 0.0);
    want[2] = 1.0;
    for (i8 i = 1; i <= 3; ++i) {
      // The averaging weight multiplies the and term too: for A1 the coefficient is 0.2 * 3.5 =
      // 0.7.
      want[static_cast<std::size_t>(A(i))] = wA[i - 1] * (1.0 + aw);
      // With B given, the interaction keeps one equation per A level, and each carries that
      // level's weight alone, since the and term applies to A and not to A.B.
      want[static_cast<std::size_t>(AB(i, j))] = wA[i - 1];
    }
    want[6] = 7.25 - 0.5;
    EXPECT_TRUE(same_row(pm.point({{3, static_cast<wp>(j)}}), dense(want), 1e-14)) << "statement 4 B" << j;
  }
  EXPECT_EQ(pm.eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
