/*
 * Applies lists of transformation entries to data records through AIDTRN and checks the changed
 * fields, the status and the messages. An entry is a target field, a code and an operand; some
 * codes take the operand as a field number or as the place in a constants list where their values
 * begin. RUN builds that list from plain rows and keeps it with the level counts, random streams
 * and error handler, so state passes from one record to the next. The tests cover single codes,
 * field forms, refused positions, repeats, sequence numbers, random deviates, marker imputation
 * and group codes.
 */
#include "data/transformations/record_transformation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace miv {
namespace {

// An ordinary number that equals itself, so records holding it can be compared with plain vector
// equality.
const wp M = MISSING_VALUE;

// The missing value exactly, any other value to 12 digits.
void expect_value(wp got, wp want) {
  if (want == M) {
    EXPECT_EQ(got, M);
  } else {
    // The tolerance is relative for large values and does not fall below 1e-12 for those under 1.
    EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want)));
  }
}

struct RUN {
  std::vector<wp> record;
  // No test expects -9, so a status that was not written shows up. AIDTRN gives 1 for a record to
  // keep, 0 for one to drop and -1 for a refusal.
  i8 status = -9;
  i8 made_missing = 0;
  ERROR_HANDLER eh;
  TRANSFORMATION_LIST tl;
  fvector<i8> levels{std::vector<i8>(6, 1)};
  RANDOM_STATE rs;

  // Rows are {target, code, operand}. Codes and targets arrive as wp only so that one row type can
  // hold the three.
  RUN(std::vector<std::vector<wp>> entries, std::vector<wp> constants = {}) {
    tl.NTRAN = static_cast<i8>(entries.size());
    std::vector<i8> t, c;
    std::vector<wp> o;
    for (const auto& e : entries) {
      t.push_back(static_cast<i8>(e[0]));
      c.push_back(static_cast<i8>(e[1]));
      o.push_back(e[2]);
    }
    tl.target = fvector<i8>(t);
    tl.code = fvector<i8>(c);
    tl.operand = fvector<wp>(o);
    tl.constants = fvector<wp>(constants);
    tl.constants_count = static_cast<i8>(constants.size());
    // Gives the streams different seeds, so a draw from the wrong stream gives a different number.
    for (i4 k = 1; k <= RANDOM_STREAMS; ++k) {
      rs.seed(k, 1) = k;
      rs.seed(k, 2) = 2 * k;
      rs.seed(k, 3) = 3 * k;
      rs.pair_state(k) = 2;
    }
  }
  // Replaces the record but resets nothing else: operands, levels, random streams and messages
  // carry over when it is called again.
  void apply(std::vector<wp> rec, i8 record_number = 1) {
    record = std::move(rec);
    AIDTRN(eh, record, record_number, status, made_missing, tl, levels, rs);
  }
};

TEST(ApplyTransformations, OneEntryOnTheFirstField) {
  // Keep this exact factor: it differs from 180 / pi in the fifth decimal, which the 12-digit
  // comparison of the ARCSIN rows would notice.
  const wp deg = 57.295799255371094;
  struct CASE {
    const char* what;
    i8 code;
    wp v;
    // Begins with the number of values that follow, and the operand 1 points at that count. SET
    // with {3, 10, 20, 30} turns 2 into the second value, 20, and 4 into 0; SUB goes the other way
    // and turns 7 in {2, 5, 7} into its position, 2.
    std::vector<wp> list;
    wp x;
    wp want;
    // Becomes 1 when a division, logarithm or power has no result, as for 3 / 0. Codes that give a
    // missing value by their own rule, such as M 2, ARCSIN 0 and EXP 36, leave it at 0.
    i8 made_missing;
    i8 status;
  };
  const std::vector<CASE> cases = {
      {"x / 0, x = 0", 4, 0, {}, 0, 0, 0, 1},
      {"x / 0, x = 3", 4, 0, {}, 3, M, 1, 1},
      {"x / 4", 4, 4, {}, 3, 0.75, 0, 1},
      {"ln e", 5, 0, {}, std::exp(1.0), 1, 0, 1},
      {"ln -1", 5, 0, {}, -1, M, 1, 1},
      {"0 ^ -1", 5, -1, {}, 0, M, 1, 1},
      {"0 ^ 0", 5, 0, {}, 0, M, 1, 1},
      {"0 ^ 2", 5, 2, {}, 0, 0, 0, 1},
      {"3 ^ 2", 5, 2, {}, 3, 9, 0, 1},
      {"abs", 14, 0, {}, -7, 7, 0, 1},
      {"mod", 14, 3, {}, -7, -1, 0, 1},
      {"missing + 2", 1, 2, {}, M, M, 0, 1},
      {"missing = 2", 6, 2, {}, M, 2, 0, 1},
      {"NA on missing", 51, 4, {}, M, 4, 0, 1},
      {"NA on a value", 51, 4, {}, 3, 3, 0, 1},
      {"D* on missing", 15, M, {}, M, M, 0, 0},
      {"D* on a value", 15, M, {}, 5, 5, 0, 1},
      {"D 5 on 5", 15, 5, {}, 5, 5, 0, 0},
      {"D 5 on missing", 15, 5, {}, M, M, 0, 1},
      {"x < 3", 7, 3, {}, 2, 1, 0, 1},
      {">= 3", 12, 3, {}, 2, 0, 0, 1},
      {"M 2", 13, 2, {}, 2, M, 0, 1},
      {"SET 2", 36, 1, {3, 10, 20, 30}, 2, 20, 0, 1},
      {"SET 1.9995", 36, 1, {3, 10, 20, 30}, 1.9995, 20, 0, 1},
      {"SET 4", 36, 1, {3, 10, 20, 30}, 4, 0, 0, 1},
      {"SUB 7.000001", 37, 1, {2, 5, 7}, 7.000001, 2, 0, 1},
      {"SUB 6", 37, 1, {2, 5, 7}, 6, 0, 0, 1},
      {"SUB -5", 37, 1, {2, -5, 7}, -5.000004, 1, 0, 1},
      {"ARCSIN 20, x = 0", 44, 20, {}, 0, std::asin(std::sqrt(0.25 / 20)) * deg, 0, 1},
      {"ARCSIN 20, x = 20", 44, 20, {}, 20, std::asin(std::sqrt(19.75 / 20)) * deg, 0, 1},
      {"ARCSIN 20, x = 5", 44, 20, {}, 5, std::asin(std::sqrt(5.0 / 20)) * deg, 0, 1},
      {"ARCSIN 0", 44, 0, {}, 3, M, 0, 1},
      {"EXP 36", 50, 0, {}, 36, M, 0, 1},
      {"EXP 1", 50, 0, {}, 1, std::exp(1.0), 0, 1},
      {"MIN", 42, 2, {}, 3, 2, 0, 1},
      {"MAX", 43, 2, {}, 3, 3, 0, 1},
      {"SIN", 39, 0.5, {}, 3, std::sin(1.5), 0, 1},
      {"M< 2", 54, 2, {}, 1, M, 0, 1},
      {"D< 2", 57, 2, {}, 1, 1, 0, 0},
      {"D<> 2", 58, 2, {}, 2, 2, 0, 1},
      {"D> 2", 59, 2, {}, 3, 3, 0, 0},
      {"REPLACE 3 9", 61, 1, {1, 3, 9}, 3, 9, 0, 1},
      {"REPLACE 3 9 on 4", 61, 1, {1, 3, 9}, 4, 4, 0, 1},
      {"JDDM", 33, 1, {}, 25122023, 45285, 0, 1},
      {"code 72", 72, 0, {}, 3, 3, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RUN r({{1, static_cast<wp>(c.code), c.v}}, c.list);
    r.apply({c.x, 7, 8, 9});
    expect_value(r.record[0], c.want);
    EXPECT_EQ(r.made_missing, c.made_missing);
    EXPECT_EQ(r.status, c.status);
    // Holds for the unknown code 72 too: it is reported by status -1 alone.
    EXPECT_EQ(r.eh.n_messages, 0);
    EXPECT_EQ(r.record[1], 7);  // other fields untouched
  }
}

TEST(ApplyTransformations, EmptyListKeepsTheRecord) {
  RUN r({});
  r.apply({M, 2});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.record, (std::vector<wp>{M, 2}));
}

// Here the operand is the number of the field to read: code 17 with operand 2 makes 1 + 5 = 6 from
// {1, 5, 0}. Operand 0 stands for the record number, so the next row gives 1 + 3 = 4.
TEST(ApplyTransformations, FieldForms) {
  struct CASE {
    const char* what;
    i8 code;
    wp v;
    std::vector<wp> record;
    wp want;
  };
  const std::vector<CASE> cases = {
      {"+ field 2", 17, 2, {1, 5, 0}, 6},
      {"+ record number", 17, 0, {1, 5, 0}, 4},  // record number 3
      {"* missing field", 19, 2, {1, M, 0}, M},
      {"= field 3", 22, 3, {M, 5, 8}, 8},
      {"MisV", 29, 2, {2, 5, 0}, M},
      {"MisV other", 29, 2, {5, 5, 0}, 5},
      {"MODV", 30, 2, {7, 4, 0}, 3},
      {"ARCSINV", 45, 2, {5, 20, 0}, std::asin(std::sqrt(5.0 / 20)) * 57.295799255371094},
      {"MAXV", 49, 3, {5, 20, 9}, 9},
      {"NA from field", 62, 3, {M, 20, 9}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RUN r({{1, static_cast<wp>(c.code), c.v}});
    r.apply(c.record, 3);
    EXPECT_EQ(r.status, 1);
    expect_value(r.record[0], c.want);
  }
}

// A position may fall outside only once the data are known. SET on field 3 finds the value 3 but a
// list with one value behind its count, and a repeat count of 30 div 10 = 3 from field 2 reaches
// field 4 of a record with three.
TEST(ApplyTransformations, FieldsAndListPositionsOutsideAreRefused) {
  struct CASE {
    const char* what;
    std::vector<std::vector<wp>> entries;
    std::vector<wp> list;
  };
  const std::vector<CASE> cases = {
      {"target past the record", {{4, 1, 1}}, {}},
      {"target 0", {{0, 1, 1}}, {}},
      {"field form past the record", {{1, 17, 9}}, {}},
      {"ARCSINV field", {{1, 45, 5}}, {}},
      {"NA field on missing", {{2, 62, 7}}, {}},
      {"SET position", {{1, 36, 4}}, {1, 10}},
      {"SET value past the list", {{3, 36, 1}}, {3, 10}},
      {"REPLACE short list", {{1, 61, 1}}, {1, 3}},
      {"RESCALE group past the record", {{2, 69, 1}}, {3, 0, 1}},
      {"repeat past the record", {{30, 63, 1}, {2, 1, 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RUN r(c.entries, c.list);
    // Field 2 is missing so that the NA entry really needs its replacement from field 7.
    r.apply({1, M, 3});
    EXPECT_EQ(r.status, -1);
    ASSERT_EQ(r.eh.n_messages, 1);
    EXPECT_EQ(r.eh.message(1).ecode, ehc_invalid_syntax);
    EXPECT_TRUE(r.eh.terminate);
  }
}

TEST(ApplyTransformations, InvalidDateStopsTheRecord) {
  RUN r({{1, 33, 1}, {2, 1, 1}});
  r.apply({31139999, 5});
  EXPECT_EQ(r.status, -1);
  ASSERT_EQ(r.eh.n_messages, 1);
  EXPECT_EQ(r.eh.message(1).message, "invalid date: 31139999");
  EXPECT_TRUE(r.eh.terminate);
  // The second entry would have made field 2 a 6; it stays 5 because the list stops at the failed
  // date.
  EXPECT_EQ(r.record, (std::vector<wp>{31139999, 5}));
}

TEST(ApplyTransformations, RepeatCountAndStepCarryToTheFollowingEntries) {
  // 30 div 10 = 3 repeats with step 2: fields 1, 2, 3 get 10, 12, 14, then
  // the next entry adds 1, 3, 5.
  RUN r({{30, 63, 2}, {1, 6, 10}, {1, 1, 1}});
  r.apply({0, 0, 0, 7});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.record, (std::vector<wp>{11, 15, 19, 7}));

  // Once codes act on the first repeat only.
  RUN once({{20, 63, 0}, {1, 43, 5}});
  once.apply({1, 1});
  EXPECT_EQ(once.record, (std::vector<wp>{5, 1}));
}

// The number grows when a value differs from the last nonzero one. A 0 stays 0 and starts no run,
// and the 3 at the end is a new run although 3 came before. The same RUN must serve the records in
// order, since the list and the levels hold the state.
TEST(ApplyTransformations, SequenceNumbersFollowChangesOfValue) {
  RUN r({{1, 41, 0}});
  const std::vector<wp> values = {3, 3, 0, 5, 3};
  const std::vector<wp> want = {1, 1, 0, 2, 3};
  for (std::size_t i = 0; i < values.size(); ++i) {
    r.apply({values[i]}, static_cast<i8>(i) + 1);
    EXPECT_EQ(r.record[0], want[i]) << "record " << i + 1;
  }
  EXPECT_EQ(r.levels(1), 3);        // the number of runs
  EXPECT_EQ(r.tl.operand(1), 3.0);  // the previous value
}

TEST(ApplyTransformations, RandomDeviatesUseTheStreamsOfTheField) {
  RUN r({{3, 52, 4}, {2, 53, 10}});
  // Taken before apply, so that the draws below start from the same state as those of the
  // transformation.
  RANDOM_STATE copy = r.rs;
  r.apply({0, 0, 0});
  // Normal: stream 3 mod 10 + 1 = 4, variance 4.
  copy.set_current_stream(4);
  const wp normal = RANDOM_NORMAL(4, copy);
  // Uniform: stream 2 mod 5 + 1 = 3, scaled by 10.
  wp u = 0.0;
  RANDOM_UNIFORM({&u, 1}, 1, 3, copy);
  EXPECT_EQ(r.record[2], normal);
  EXPECT_EQ(r.record[1], 10 * u);
  // Equal states show that apply drew exactly these numbers and no more.
  EXPECT_EQ(r.rs.words, copy.words);
}

TEST(ApplyTransformations, MarkerImputationFromTheNearestObservedFlanks) {
  // Positions 0.0, 0.1, 0.3 of three markers in fields 1 to 3 (the fourth
  // position closes the list).
  const std::vector<wp> list = {4, 0.0, 0.1, 0.3, 0.6};
  // Expected score at p between a left flank e at q and a right flank g at h. The distances become
  // recombination fractions by Haldane's function, r = (1 - exp(-2d)) / 2, and each flank is
  // weighted by them.
  const auto both = [](wp e, wp q, wp g, wp h, wp p) {
    const wp r1 = (1 - std::exp(-2 * (p - q))) / 2, r2 = (1 - std::exp(-2 * (h - p))) / 2;
    const wp r = r1 + r2 - 2 * r1 * r2;
    return (g * (1 - 2 * r2) * r1 * (1 - r1) + e * (1 - 2 * r1) * r2 * (1 - r2)) / (r * (1 - r));
  };
  struct CASE {
    std::vector<wp> scores;
    std::vector<wp> want;
  };
  // With one observed flank the score shrinks by exp(-2d): over a distance of 0.1 a 1 becomes
  // exp(-0.2). The 9 in field 4 lies past the markers and must stay.
  const std::vector<CASE> cases = {
      {{1, M, -1, 9}, {1, both(1, 0.0, -1, 0.3, 0.1), -1, 9}},
      {{M, 1, M, 9}, {std::exp(-0.2), 1, std::exp(-0.4), 9}},
      // An imputed score is never a flank: marker 2 looks right, not left.
      {{M, M, 1, 9}, {std::exp(-0.6), std::exp(-0.4), 1, 9}},
      {{M, M, M, 9}, {M, M, M, 9}},
  };
  for (const auto& c : cases) {
    RUN r({{1, 68, 1}}, list);
    r.apply(c.scores);
    EXPECT_EQ(r.status, 1);
    for (std::size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(r.record[i], c.want[i], 1e-14) << i;
  }
}

TEST(ApplyTransformations, GroupRescaleAndAlleleSplit) {
  RUN rescale({{1, 69, 1}}, {2, 1, 10});  // the count slot holds the group size 2
  rescale.apply({1, M, 5});
  // The offset is added before scaling: (1 + 1) * 10 = 20. The missing score in the group stays
  // missing, and field 3 is outside it.
  EXPECT_EQ(rescale.record, (std::vector<wp>{20, M, 5}));

  RUN split({{1, 71, 1}}, {3, 4});  // three alleles, the scores in fields 4 to 6
  split.apply({0, 0, 0, 12, 153, M});
  // 12 splits into 2 and 1, and 153 into 53 and 1. The first parts go to fields 1 to 3 and the
  // second parts replace the scores; a missing score gives two missing parts.
  EXPECT_EQ(split.record, (std::vector<wp>{2, 53, M, 1, 1, M}));
}

}  // namespace
}  // namespace miv
