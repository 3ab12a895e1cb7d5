/*
 * Builds small prediction jobs in memory and checks how their present and associate lists become
 * table layouts, equation offsets and error messages. PredictJob fills default tables in which
 * term, entry, data field and column j coincide; a test then bends single cells, calls run() and
 * reads the work area w, the handler eh or the altered PRDCTL. The SETPRES6 tests borrow only the
 * job's PRDFAC and handler and pass hand-made records, while the last test needs no job at all.
 * Equation 1 is taken by the response, so the first term's equations begin at 2.
 */
#include "results/prediction/present_associate_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

using PAIRS = std::vector<COUNT_PAIR>;

// A model whose factor-table entry f (1 ... nf) is a factor named "F<f>"
// reading data field f, with the given level counts, and whose terms are
// the entries in order, all with TYFACT 1.  The prediction factors are the
// same entries (column j = entry j, data key j); npred statements.
struct PredictJob {
  PredictJob(const std::vector<i8>& levels, i8 npred, i8 neq = 1000)
      : nf(static_cast<i8>(levels.size())), npred(npred), FACTOR(20) {
    std::vector<std::string> names;
    for (i8 f = 1; f <= nf; ++f) names.push_back("F" + std::to_string(f) + std::string(10, ' '));
    FACTOR.adopt(std::move(names), 20);
    NLEV = fvector<i8>(levels);
    INTER = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(4 * nf)), 4, nf);
    std::vector<i8> order, ty;
    for (i8 f = 1; f <= nf; ++f) {
      INTER(3, f) = f;
      order.push_back(f);
      ty.push_back(1);
    }
    NEWORD = fvector<i8>(order);
    TYFACT = fvector<i8>(ty);
    PRDCTL = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(18 * npred)), 18, npred);
    // PRDFAC is a run of blocks of nf columns: the first describes the factors themselves, and
    // block s after it holds their roles in statement s. Column j of statement s is therefore s *
    // nf + j; with two factors, column 1 of statement 2 is 5. Every hand-set index in the tests
    // relies on this.
    PRDFAC = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(8 * nf * (npred + 1))), 8, nf * (npred + 1));
    for (i8 j = 1; j <= nf; ++j) {
      PRDFAC(1, j) = j;
      PRDFAC(2, j) = j;
      PRDFAC(4, j) = j;
      // Row 8 starts as the identity order in each statement; SETPRES6 rewrites it with the
      // present columns in front.
      for (i8 s = 1; s <= npred; ++s) PRDFAC(8, s * nf + j) = j;
    }
    IVALS = fvector<i8>(std::vector<i8>(40));
    // Allocation reports to a handler of its own, so the message counts tested on eh start from
    // zero at run().
    ERROR_HANDLER e;
    PDW_ALLOCATE(e, w, neq);
  }
  // The views are formed at the call, after the constructor, so whatever a test changes in the
  // tables beforehand is what the setup sees.
  void run() {
    L_PRESENT_ASSOCIATE_SETUP(eh, w, PREDICTION_TABLES_VIEW{npred, nf, PRDCTL, PRDFAC, IVALS},
                              PREDICTION_MODEL_VIEW{FACTOR, NLEV, INTER, NEWORD, TYFACT, nf});
  }
  std::vector<i8> record_levels() const {
    std::vector<i8> out;
    for (i8 i = 0; i < w.n_present; ++i) out.push_back(w.present[static_cast<std::size_t>(i)].levels);
    return out;
  }
  i8 nf, npred;
  fixed_text_vector FACTOR;
  fvector<i8> NLEV, NEWORD, TYFACT, IVALS;
  fmatrix<i8> INTER, PRDCTL, PRDFAC;
  PREDICTION_DESIGN_WORK w;
  ERROR_HANDLER eh;
};

TEST(PresentSetup, RecordsOrderAndTableSize) {
  struct Case {
    const char* what;
    std::vector<i8> levels;
    std::vector<i8> present;  // columns with a present role in statement 1
    i8 P;
    std::vector<i8> records;  // levels in table order
  };
  // The factor with the most levels moves to the front and the rest keep their order: 2, 3, 5
  // gives 5, 2, 3, not 5, 3, 2. P is the product of the recorded levels only, so 3, 7, 2 with
  // columns 1 and 3 gives 6, and it is 0 when no factor is present.
  const Case cases[] = {
      {"no present lists", {3, 4}, {}, 0, {}},
      {"3 and 4 levels: the 4-level record first", {3, 4}, {1, 2}, 12, {4, 3}},
      {"2, 3, 5 become 5, 2, 3", {2, 3, 5}, {1, 2, 3}, 30, {5, 2, 3}},
      {"5, 2, 3 stay", {5, 2, 3}, {1, 2, 3}, 30, {5, 2, 3}},
      {"only present factors get records", {3, 7, 2}, {1, 3}, 6, {3, 2}},
  };
  for (const Case& c : cases) {
    PredictJob s(c.levels, 2);
    i8 mark = -1;
    // A negative value in row 4 of a statement's block gives the column a present role; successive
    // factors get -1, -2 and so on.
    for (const i8 j : c.present) s.PRDFAC(4, 2 * s.nf + j) = mark--;  // statement 2 names them
    s.run();
    EXPECT_FALSE(s.eh.terminate) << c.what;
    EXPECT_EQ(s.w.present_flag, !c.present.empty()) << c.what;
    EXPECT_EQ(s.w.P, c.P) << c.what;
    EXPECT_EQ(s.record_levels(), c.records) << c.what;
    // The negative marks stay in PRDFAC; the records themselves leave the setup with mark 0.
    for (i8 i = 0; i < s.w.n_present; ++i) EXPECT_EQ(s.w.present[static_cast<std::size_t>(i)].mark, 0) << c.what;
  }
}

TEST(PresentSetup, OffsetsAndEquationRange) {
  PredictJob s({3, 4}, 1);
  s.PRDFAC(4, 3) = -1;
  s.PRDFAC(4, 4) = -2;
  s.run();
  ASSERT_EQ(s.w.n_present, 2);
  const PRESENT_FACTOR& first = s.w.present[0];
  const PRESENT_FACTOR& second = s.w.present[1];
  EXPECT_EQ(first.column, 2);  // moved in front
  // An offset is the number of the equation just before the term's first. F1 has offset 1 and
  // equations 2-4, so F2 has offset 1 + 3 = 4 and equations 5-8. Moving F2's record to the front
  // doesn't change this, as offsets follow the order of the terms.
  EXPECT_EQ(first.equation_offset, 4);
  // The running product is the step in the table between neighbouring levels: the product of the
  // levels of the later records, so 3 here and 1 for the last, which varies fastest.
  EXPECT_EQ(first.running_product, 3);
  EXPECT_EQ(second.column, 1);
  EXPECT_EQ(second.equation_offset, 1);
  EXPECT_EQ(second.running_product, 1);
  // The range runs from the lowest offset, 1, to the last equation of any present factor, 4 + 4 =
  // 8.
  EXPECT_EQ(s.w.present_low, 1);
  EXPECT_EQ(s.w.present_high, 8);
}

TEST(PresentSetup, EntryRules) {
  // Row 4 names an entry of one level and row 5 one of 3: row 5 counts.
  PredictJob a({3, 1}, 1);
  a.PRDFAC(4, 1) = 2;
  a.PRDFAC(5, 1) = 1;
  a.PRDFAC(4, 2 + 1) = -1;
  a.run();
  ASSERT_EQ(a.w.n_present, 1);
  EXPECT_EQ(a.w.present[0].levels, 3);
  EXPECT_EQ(a.w.present[0].equation_offset, 1);

  // An entry of kind -1 without a term of its own takes the offset of the
  // random term reading the same data field (and keeps its own levels).
  PredictJob b({3, 4, 5}, 1);
  // Terms 2 and 3 now both carry entry 3, which leaves entry 2 without a term. Entry 3 reads data
  // field 2, so its first term supplies the offset, 1 + 3 = 4, while the 4 levels still come from
  // entry 2 and not the 5 of entry 3.
  b.NEWORD(2) = 3;
  b.NEWORD(3) = 3;
  b.INTER(1, 2) = -1;
  b.INTER(3, 3) = 2;
  b.PRDFAC(4, 3 + 2) = -1;
  b.run();
  ASSERT_EQ(b.w.n_present, 1);
  EXPECT_EQ(b.w.present[0].levels, 4);
  EXPECT_EQ(b.w.present[0].equation_offset, 4);
  EXPECT_EQ(b.eh.n_messages, 0);

  // A data key of 0 takes the factor's own entry instead of row 4's.
  PredictJob c({3, 6}, 1);
  c.PRDFAC(2, 1) = 0;
  c.PRDFAC(4, 1) = 2;
  c.PRDFAC(4, 2 + 1) = -1;
  c.run();
  ASSERT_EQ(c.w.n_present, 1);
  EXPECT_EQ(c.w.present[0].levels, 3);
  EXPECT_EQ(c.w.present[0].equation_offset, 1);
}

TEST(PresentSetup, TwentyRecordsAtMost) {
  PredictJob s(std::vector<i8>(21, 2), 1);
  for (i8 j = 1; j <= 21; ++j) s.PRDFAC(4, 21 + j) = -j;
  s.run();
  EXPECT_EQ(s.w.n_present, 20);
  // The twenty-first factor is left out of the product as well as the records: 2^20, not 2^21.
  EXPECT_EQ(s.w.P, i8{1} << 20);
}

TEST(PresentSetup, MissingTermEndsTheSetup) {
  PredictJob s({3, 4}, 1);
  s.NEWORD(2) = 1;  // no term carries entry 2
  s.PRDFAC(4, 3) = -1;
  s.PRDFAC(4, 4) = -2;
  s.run();
  // P = -1 is the sign of this failure; terminate stays false, so a caller that looked only at the
  // handler's flag would carry on.
  EXPECT_EQ(s.w.P, -1);
  ASSERT_EQ(s.eh.n_messages, 2);
  EXPECT_EQ(s.eh.message(1).message, "failed to find F2 when forming present table with factor sizes");
  EXPECT_EQ(s.eh.message(1).etype, ETYPE_ERROR);
  EXPECT_EQ(s.eh.message(2).message, "3 4");
  EXPECT_EQ(s.eh.message(2).etype, ETYPE_CONTINUATION);
  EXPECT_FALSE(s.eh.terminate);
}

TEST(AssociateSetup, NestedMemberWidenedAfterTheOthers) {
  // Members F1 (4 levels, equations 2-5) and F2 (2 levels, 6-7).
  for (const i8 neq : {13, 12}) {
    // Widening multiplies F2's 2 levels by F1's 4, giving 8 equations after offset 5, so the last
    // one needed is 5 + 8 = 13. With 12 equations the setup must fail.
    PredictJob s({4, 2}, 2, neq);
    s.PRDCTL(9, 1) = 5;
    // PRDCTL(9, 1) points at position 5 of IVALS, where the number of members comes first and the
    // members' columns follow.
    s.IVALS(5) = 2, s.IVALS(6) = 1, s.IVALS(7) = 2;
    for (i8 e = 1; e <= neq; ++e) s.w.code(e) = 9;
    s.run();
    const ASSOCIATED_FACTORS& a = s.w.association;
    if (neq == 13) {
      EXPECT_EQ(s.eh.n_messages, 0);
      EXPECT_EQ(a.n, 2);
      EXPECT_EQ(a.nested, 2);
      EXPECT_EQ(a.A(1), 4);
      EXPECT_EQ(a.B(1), 1);
      EXPECT_EQ(a.A(2), 8);
      EXPECT_EQ(a.B(2), 5);
      EXPECT_EQ(a.saved_levels, 2);
      EXPECT_EQ(a.saved_offset, 5);
      // Codes are cleared over the members' own equations, 2-7, before F2 is widened; clearing the
      // widened span would also wipe equation 8.
      for (i8 e = 2; e <= 7; ++e) EXPECT_EQ(s.w.code(e), 0) << "equation " << e;
      EXPECT_EQ(s.w.code(1), 9);
      EXPECT_EQ(s.w.code(8), 9);
    } else {
      EXPECT_EQ(a.n, 0);
      EXPECT_EQ(a.block, 0);
      ASSERT_EQ(s.eh.n_messages, 1);
      EXPECT_EQ(s.eh.message(1).message,
                "failed to set up association for predict in relation to F2, aborting all predict statements");
      EXPECT_EQ(s.eh.message(1).etype, ETYPE_WARNING);
      EXPECT_FALSE(s.eh.terminate);
      // The failure belongs to statement 1, yet both statements are marked with -1, since the
      // association serves them all. It's a warning and doesn't terminate.
      EXPECT_EQ(s.PRDCTL(16, 1), -1);
      EXPECT_EQ(s.PRDCTL(16, 2), -1);
      EXPECT_EQ(s.w.n_abort, 1);
      EXPECT_EQ(s.w.abort_codes[0], 1);
    }
  }
}

TEST(AssociateSetup, MembersThatCannotBeSetUp) {
  struct Case {
    const char* what;
    std::vector<i8> levels;
    i8 count_code;
    std::vector<i8> members;
    std::string name;
  };
  const Case cases[] = {
      {"nine members: the ninth is named", std::vector<i8>(9, 3), 45, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "F9"},
      {"a member of one level", {3, 1}, 2, {1, 2}, "F2"},
      {"a member no term uses", {3, 4}, 2, {1, 2}, "F2"},
  };
  for (const Case& c : cases) {
    PredictJob s(c.levels, 3);
    // This case is recognised by its text, so rewording the description in the table above would
    // silently drop its setup.
    if (std::string(c.what) == "a member no term uses") s.PRDFAC(4, 2) = 0;
    s.PRDCTL(9, 1) = 10;
    s.IVALS(10) = c.count_code;
    for (std::size_t k = 0; k < c.members.size(); ++k) s.IVALS(11 + static_cast<i8>(k)) = c.members[k];
    s.PRDFAC(4, s.nf * 2 + 1) = -1;  // stage 2 still runs
    s.run();
    ASSERT_GE(s.eh.n_messages, 1) << c.what;
    EXPECT_EQ(s.eh.message(1).message, "failed to set up association for predict in relation to " + c.name +
                                           ", aborting all predict statements")
        << c.what;
    EXPECT_EQ(s.w.association.n, 0) << c.what;
    for (i8 st = 1; st <= 3; ++st) EXPECT_EQ(s.PRDCTL(16, st), -1) << c.what;
    EXPECT_EQ(s.w.n_present, 1) << c.what;
  }
}

TEST(SetPres6, PlacesSpansOrderAndTrim) {
  // Column 1 classified (2 values); 2 first present list, classified (3
  // values); 3 second present list, classified (2 values); 4 classified (5).
  PredictJob s({2, 3, 2, 5}, 1);
  const i8 values[] = {2, 3, 2, 5};
  for (i8 j = 1; j <= 4; ++j) {
    s.PRDFAC(1, 4 + j) = j;
    s.PRDFAC(3, 4 + j) = values[j - 1];
  }
  std::vector<PRESENT_FACTOR> rec{{.levels = 3, .column = 2, .mark = -1}, {.levels = 2, .column = 3, .mark = -101}};
  // Only trailing entries with key 0 are trimmed: the last two go and the length falls from 5 to
  // 3, while the zero in second place stays because a used entry follows it.
  const PAIRS t1{{2, DIRECT_TABLE_MARK}, {0, 0}, {1, 0}, {0, 0}, {0, 0}};
  const PAIRS t2{{1, 1}, {2, 1}};
  i8 l1 = 5, l2 = 2, N1 = 0, N2 = 0, N3 = 7;
  SETPRES6(s.eh, rec, 2, s.PRDFAC, 1, 4, t1, l1, t2, l2, N1, N2, N3);
  EXPECT_FALSE(s.eh.terminate);
  EXPECT_EQ(rec[0].place, 1);
  EXPECT_EQ(rec[1].place, 1);
  EXPECT_EQ(s.PRDFAC(7, 6), -99);
  EXPECT_EQ(s.PRDFAC(7, 7), -98);
  EXPECT_EQ(N1, 3);
  EXPECT_EQ(N2, 2);
  // N3 is multiplied by the classified columns outside the present lists, 2 for column 1 and 5 for
  // column 4. Columns 2 and 3 count in N1 and N2 instead.
  EXPECT_EQ(N3, 7 * 2 * 5);
  EXPECT_EQ(l1, 3);
  EXPECT_EQ(l2, 2);
  std::vector<i8> order;
  for (i8 k = 1; k <= 4; ++k) order.push_back(s.PRDFAC(8, 4 + k));
  EXPECT_EQ(order, (std::vector<i8>{2, 3, 1, 4}));

  // Two factors of one list: the last varies fastest.
  std::vector<PRESENT_FACTOR> two{{.levels = 3, .column = 1, .mark = -1}, {.levels = 4, .column = 2, .mark = -2}};
  PredictJob u({3, 4}, 1);
  SETPRES6(u.eh, two, 2, u.PRDFAC, 1, 2, t2, l2, t2, l2, N1, N2, N3);
  // A step of 4 for the first factor, the levels of the second, places levels (a, b) at (a - 1) *
  // 4 + b.
  EXPECT_EQ(two[0].place, 4);
  EXPECT_EQ(two[1].place, 1);
}

TEST(SetPres6, PresentAndParallelClash) {
  PredictJob s({3, 4}, 1);
  s.PRDFAC(7, 2 + 2) = 1;  // column 2 heads the parallel list
  std::vector<PRESENT_FACTOR> rec{{.levels = 3, .column = 1, .mark = -1}, {.levels = 4, .column = 2, .mark = 0}};
  const PAIRS t{{1, 1}};
  i8 l = 1, N1 = 0, N2 = 0, N3 = 1;
  SETPRES6(s.eh, rec, 2, s.PRDFAC, 1, 2, t, l, t, l, N1, N2, N3);
  // Unlike the failures of the setup above, a clash between the lists does set terminate.
  EXPECT_TRUE(s.eh.terminate);
  ASSERT_EQ(s.eh.n_messages, 1);
  EXPECT_EQ(s.eh.message(1).message, "present and parallel lists clash (2, 2)");
  EXPECT_EQ(s.eh.message(1).routine, "SETPRES6");
}

TEST(PresentValues, DirectAndSortedTables) {
  // One factor of 4 levels inside 2 outer blocks, 2 inner cells.
  std::vector<i8> marks(4);
  PAIRS direct(16);
  for (i8 i = 0; i < 16; ++i) direct[static_cast<std::size_t>(i)].key = i + 1;
  // Values are rounded to the nearest level with halves going up: 2.5 marks level 3 and 1.0 level
  // 1, while 0.4 becomes 0 and matches no level. Cells of unmarked levels lose their key.
  L_PRESENT_VALUES_DIRECT(direct, 2, 4, 2, std::vector<wp>{2.5, 0.4, 1.0}, 3, marks);
  EXPECT_EQ(marks, (std::vector<i8>{1, 0, 1, 0}));
  for (i8 cell = 1; cell <= 16; ++cell) {
    const i8 level = ((cell - 1) / 2) % 4 + 1;
    EXPECT_EQ(direct[static_cast<std::size_t>(cell - 1)].key, level == 1 || level == 3 ? cell : 0) << "cell " << cell;
  }
  PAIRS sorted{{1, 5}, {3, 5}, {5, 5}, {7, 5}, {0, 0}};
  // The marks still hold levels 1 and 3 from the direct call. Level 1 must lose its count here,
  // which shows that old marks are cleared first; -0.5 matches no level.
  L_PRESENT_VALUES_SORTED(sorted, 4, 2, 4, std::vector<wp>{2.5, -0.5}, 2, marks);
  EXPECT_EQ(sorted[0].count, 0);  // level 1
  EXPECT_EQ(sorted[1].count, 0);  // level 2
  EXPECT_EQ(sorted[2].count, 5);  // level 3
  EXPECT_EQ(sorted[3].count, 0);  // level 4
  // In a sorted table a dropped cell loses its count but keeps its key, so the keys remain in
  // ascending order.
  EXPECT_EQ(sorted[1].key, 3);
}

}  // namespace
}  // namespace miv
