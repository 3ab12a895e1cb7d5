#include "results/prediction/associated_factors.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace miv {
namespace {

// A work record with one associate list (members given by their level
// counts), members placed on consecutive equations from equation 2.
PREDICTION_DESIGN_WORK work_with(const std::vector<i8>& levels, i8 n_first = 0, i8 neq = 40) {
  PREDICTION_DESIGN_WORK w;
  ERROR_HANDLER eh;
  PDW_ALLOCATE(eh, w, neq);
  ASSOCIATED_FACTORS& a = w.association;
  a.block = 1;
  a.n = static_cast<i8>(levels.size());
  a.n_first = n_first;
  a.n_second = a.n - n_first;
  i8 offset = 1;
  for (i8 k = 1; k <= a.n; ++k) {
    a.M(k) = k;
    a.A(k) = levels[static_cast<std::size_t>(k - 1)];
    a.B(k) = offset;
    offset += a.A(k);
  }
  return w;
}

// One data record with the given member levels (0: none).
void record(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, const std::vector<i8>& levels) {
  for (i8 k = 1; k <= static_cast<i8>(levels.size()); ++k)
    if (levels[static_cast<std::size_t>(k - 1)] > 0)
      L_RECORD_MEMBER_LEVELS(w, w.association.B(k) + levels[static_cast<std::size_t>(k - 1)]);
  L_RECORD_ASSOCIATION_CODES(eh, w);
}

TEST(AssociationCodes, CodesAndNestingMessages) {
  PREDICTION_DESIGN_WORK w = work_with({2, 3});
  ERROR_HANDLER eh;
  record(eh, w, {1, 1});
  record(eh, w, {1, 2});
  record(eh, w, {2, 3});
  EXPECT_EQ(eh.n_messages, 0);
  const i8 b = w.association.B(2);
  EXPECT_EQ(w.code(b + 1), 1);
  EXPECT_EQ(w.code(b + 2), 1);
  EXPECT_EQ(w.code(b + 3), 2);
  EXPECT_EQ(w.code(2), 1);  // A's own codes are its levels
  EXPECT_EQ(w.code(3), 2);

  record(eh, w, {2, 1});  // B1 met with A2 as well
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "nesting error detected in predict with nested factor 2");
  EXPECT_EQ(eh.message(1).etype, ETYPE_WARNING);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(w.nesting_messages, 1);
  EXPECT_EQ(w.n_abort, 1);

  record(eh, w, {0, 2});  // B without A
  ASSERT_EQ(eh.n_messages, 3);
  EXPECT_EQ(eh.message(2).message, "there is an incomplete set of factor levels in the nesting for predict ");
  EXPECT_EQ(eh.message(2).etype, ETYPE_ERROR);
  EXPECT_EQ(eh.message(3).message, "0 2");
  EXPECT_EQ(eh.message(3).etype, ETYPE_CONTINUATION);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(w.nesting_messages, 2);
  EXPECT_EQ(w.L(2), 2);  // the levels are kept after the skip
}

TEST(AssociationCodes, AbortListKeepsTwentyCodes) {
  PREDICTION_DESIGN_WORK w = work_with({2, 2});
  ERROR_HANDLER eh;
  for (int i = 0; i < 25; ++i) L_REPORT_NESTING(eh, w, 3, 2);
  EXPECT_EQ(w.n_abort, 25);
  EXPECT_EQ(w.nesting_messages, 25);
  for (const i8 c : w.abort_codes) EXPECT_EQ(c, 1);
}

TEST(AssociationCodes, TwoLists) {
  // First list: C (3 levels); second list: A (2) and B (4) nested in A.
  PREDICTION_DESIGN_WORK w = work_with({3, 2, 4}, 1);
  ERROR_HANDLER eh;
  record(eh, w, {2, 1, 3});
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(w.code(w.association.B(1) + 2), 2);
  EXPECT_EQ(w.code(w.association.B(2) + 1), 1);
  EXPECT_EQ(w.code(w.association.B(3) + 3), 1);
  EXPECT_EQ(w.L(1), 0);  // cleared after both lists
}

TEST(AssociationCodes, NestedMemberTakesItsCombinedLevel) {
  // A (4 levels, equations 2-5) and B (2 levels, equations 6-7 before the
  // set-up widened it to 8 codes at equations 6-13).
  PREDICTION_DESIGN_WORK w = work_with({4, 8});
  ASSOCIATED_FACTORS& a = w.association;
  a.nested = 2;
  a.saved_levels = 2;
  a.saved_offset = 5;
  ERROR_HANDLER eh;
  L_RECORD_MEMBER_LEVELS(w, 1 + 3);  // A3
  L_RECORD_MEMBER_LEVELS(w, 5 + 2);  // B2, by its own equations
  EXPECT_EQ(w.L(2), 2);
  L_RECORD_ASSOCIATION_CODES(eh, w);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(w.code(1 + 3), 3);
  EXPECT_EQ(w.code(5 + 2 + 2 * 2), 3);  // combined level 6 of the widened range
}

TEST(TwoAssociated, ErrorInListOrderWarningReversedOncePerStatement) {
  PREDICTION_DESIGN_WORK w = work_with({2, 3});
  w.member_slot[0] = 11;  // A's data key
  w.member_slot[1] = 12;  // B's
  ERROR_HANDLER eh;
  i4 flag = -1;
  // Term A.B for predicted value 1.
  L_CHECK_TWO_ASSOCIATED(eh, w, 4, 11, "A.B", 1, flag);
  EXPECT_EQ(flag, 0);
  L_CHECK_TWO_ASSOCIATED(eh, w, 4, 12, "A.B", 1, flag);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(eh.n_messages, 3);
  EXPECT_EQ(eh.message(1).message,
            "unable to properly weight predict statement 4, model term A.B as it involves two associated factors");
  EXPECT_EQ(eh.message(2).message, "this is usually not necessary and should be avoided if possible");
  EXPECT_EQ(eh.message(3).message, "if it cant be avoided, try reversing the order of the two associated components");
  EXPECT_FALSE(eh.terminate);

  // Term B.A: a warning, for the statement's first predicted value only.
  ERROR_HANDLER eh2;
  for (const i8 value : {1, 1, 2}) {
    w.remembered_member = 0;
    L_CHECK_TWO_ASSOCIATED(eh2, w, 4, 12, "B.A", value, flag);
    L_CHECK_TWO_ASSOCIATED(eh2, w, 4, 11, "B.A", value, flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(w.second_member, 2);
  }
  ASSERT_EQ(eh2.n_messages, 4);  // twice for value 1, not for value 2
  EXPECT_EQ(eh2.message(1).message, "in predict statement 4, model term B.A involves two associated factors");
  EXPECT_EQ(eh2.message(1).etype, ETYPE_WARNING);
  EXPECT_EQ(eh2.message(2).message, "this is usually not necessary and should be avoided if possible");

  // A factor that is no member forgets the remembered member.
  L_CHECK_TWO_ASSOCIATED(eh2, w, 4, 99, "C", 2, flag);
  EXPECT_EQ(w.remembered_member, 0);
}

// ---------------------------------------------------------------------------
// Association weights

struct WeightsCase {
  PREDICTION_DESIGN_WORK w;
  fmatrix<i8> PRDFAC;
  std::vector<wp> PVALS;
};

// Members A (2 levels) and B (4 levels), B1, B2 nested in A1 and B3, B4 in
// A2; prediction-factor columns 1 and 2 of statement 1.
WeightsCase nested_ab(const std::vector<wp>& counts_a, const std::vector<wp>& counts_b) {
  WeightsCase c{work_with({2, 4}), fmatrix<i8>(std::vector<i8>(8 * 2 * 2), 8, 4), {}};
  const i8 ba = c.w.association.B(1), bb = c.w.association.B(2);
  for (i8 l = 1; l <= 2; ++l) {
    c.w.code(ba + l) = l;
    c.w.weight(ba + l) = counts_a[static_cast<std::size_t>(l - 1)];
  }
  for (i8 l = 1; l <= 4; ++l) {
    c.w.code(bb + l) = (l + 1) / 2;
    c.w.weight(bb + l) = counts_b[static_cast<std::size_t>(l - 1)];
  }
  return c;
}

std::vector<wp> weights_of(PREDICTION_DESIGN_WORK& w, i8 k) {
  std::vector<wp> out;
  for (i8 l = 1; l <= w.association.A(k); ++l) out.push_back(w.weight(w.association.B(k) + l));
  return out;
}

TEST(AssociationWeights, NoClassifiedMemberNoWeights) {
  PREDICTION_DESIGN_WORK w = work_with({2, 3});
  const std::vector<wp> a{4, 2}, b{1, 3, 2};
  for (i8 l = 1; l <= 2; ++l) w.weight(w.association.B(1) + l) = a[static_cast<std::size_t>(l - 1)];
  for (i8 l = 1; l <= 3; ++l) w.weight(w.association.B(2) + l) = b[static_cast<std::size_t>(l - 1)];
  const fmatrix<i8> PRDFAC(std::vector<i8>(8 * 2 * 2), 8, 4);
  i8 g = -1;
  L_ASSOCIATION_WEIGHTS(w, 0, g, 0, 2, PRDFAC, 1, 2, {});
  EXPECT_EQ(g, 0);
  EXPECT_EQ(w.association_total, 6.0);
  const std::vector<wp> wa = weights_of(w, 1), wb = weights_of(w, 2);
  EXPECT_DOUBLE_EQ(wa[0], 4.0 / 6);
  EXPECT_DOUBLE_EQ(wa[1], 2.0 / 6);
  for (const wp x : wb) EXPECT_DOUBLE_EQ(x, 1.0 / 6);
}

TEST(AssociationWeights, ClassifiedMemberWithAnAveragedMember) {
  // A classified (I = 1); B averaged with the given weights, then without.
  for (const bool given : {true, false}) {
    WeightsCase c = nested_ab({5, 3}, {2, 3, 0, 4});  // B3 never occurs
    c.PVALS = {9.0, 0.1, 0.2, 0.3, 0.4};
    c.PRDFAC(4, 2 + 2) = 2;                 // B's weights start at PVALS(2)
    c.PRDFAC(5, 2 + 2) = given ? 4 : 0;     // and 4 are given
    i8 g = -1;
    L_ASSOCIATION_WEIGHTS(c.w, 1, g, 0, 2, c.PRDFAC, 1, 2, c.PVALS);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(c.w.association_total, 4.0);  // B's equations with a code
    // A: the number of B levels nested in each A level (from the codes).
    EXPECT_EQ(weights_of(c.w, 1), (std::vector<wp>{2, 2}));
    const std::vector<wp> wb = weights_of(c.w, 2);
    const std::vector<wp> expected = given ? std::vector<wp>{0.1, 0.2, 0.0, 0.4} : std::vector<wp>{0.5, 0.5, 0.0, 0.5};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(wb[i], expected[i]) << (given ? "given" : "equal") << " B" << i + 1;
  }
}

TEST(AssociationWeights, ClassifiedMemberOnlySharesTheLaterMembers) {
  // g = 0, I = 1: B's indicators divided by the count of B's A level.
  WeightsCase c = nested_ab({5, 4}, {2, 3, 1, 4});
  i8 g = -1;
  L_ASSOCIATION_WEIGHTS(c.w, 1, g, 0, 2, c.PRDFAC, 1, 2, {});
  EXPECT_EQ(g, 0);
  const std::vector<wp> wb = weights_of(c.w, 2);
  const std::vector<wp> expected{1.0 / 5, 1.0 / 5, 1.0 / 4, 1.0 / 4};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(wb[i], expected[i]) << "B" << i + 1;
}

TEST(AssociationWeights, LevelsReadBackFromCodes) {
  const ASSOCIATED_FACTORS a = work_with({3, 4, 5}).association;
  for (i8 l1 = 1; l1 <= 3; ++l1)
    for (i8 l2 = 1; l2 <= 4; ++l2) {
      const i8 code = l1 * 4 + l2;  // held by member 3: c = L(1), then c A(2) + L(2)
      EXPECT_EQ(member_level_in_code(a, code, 3, 2), l2);
      EXPECT_EQ(member_level_in_code(a, code, 3, 1), l1);
    }
  EXPECT_EQ(member_level_in_code(a, 0, 3, 1), 0);
}

}  // namespace
}  // namespace miv
