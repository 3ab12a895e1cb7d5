/*
 * Exercises the parallel tables that describe model factors, indexed from 1 by factor number, with
 * four INTER rows for each factor column. The tests build INTER and the constants from levels and
 * field spans, grow the tables together, move an mv term to the end of a term list, and clear the
 * slots after the factor count. Faults are collected in an ERROR_HANDLER, which the tests read
 * back after the call.
 */
#include "job/vocabulary/factor_information.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "../factor_tables_fixture.hpp"

namespace miv {
namespace {

// Each name is padded to 48 characters before adopt, to match the width given there. An empty list
// gives an empty table of the same width.
fixed_text_vector names_of(const std::vector<std::string>& names) {
  fixed_text_vector v(48);
  std::vector<std::string> padded;
  for (const auto& n : names) padded.push_back(fixed_length(n, 48));
  v.adopt(std::move(padded), 48);
  return v;
}

std::vector<i8> column(const fmatrix<i8>& m, i8 j) { return {m(1, j), m(2, j), m(3, j), m(4, j)}; }

TEST(ModelFactorTable, OffsetsKindsAndPedigreeColumns) {
  ERROR_HANDLER eh;
  fvector<i8> levels(std::vector<i8>{1, 6, -1, 4});
  // The third INTER row is the sum of the spans before a factor: y covers one field, so g starts
  // after 1, animal after 1+3=4 and b after 5.
  const fvector<i8> spans(std::vector<i8>{1, 3, 1, 1});
  fmatrix<i8> inter;
  fvector<wp> faconst;
  INITIALISE_INTER_FACONST(eh, 4, 500, levels, spans, inter, faconst, names_of({"y", "g", "animal", "b"}));
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(column(inter, 1), (std::vector<i8>{1, 0, 0, 0}));
  EXPECT_EQ(column(inter, 2), (std::vector<i8>{6, 0, 1, 0}));
  EXPECT_EQ(column(inter, 3), (std::vector<i8>{-1, -1, 4, 1}));
  EXPECT_EQ(column(inter, 4), (std::vector<i8>{4, 0, 5, 0}));
  // A level count of -1 is replaced by the second number passed, 500, while INTER row 1 keeps the
  // -1 as the kind.
  EXPECT_EQ(levels(3), 500);
  EXPECT_EQ(faconst.vec(), std::vector<wp>(4, 0.0));

  ERROR_HANDLER none;
  fvector<i8> no_levels(std::vector<i8>{});
  INITIALISE_INTER_FACONST(none, 0, 5, no_levels, fvector<i8>(std::vector<i8>{}), inter, faconst, names_of({}));
  EXPECT_EQ(none.n_messages, 0);
  EXPECT_TRUE(inter.allocated());
  EXPECT_EQ(inter.columns(), 0);
  EXPECT_EQ(faconst.size(), 0);
}

TEST(ModelFactorTable, LevelsThatTheFieldsDoNotShareStopTheTable) {
  struct CASE {
    std::vector<i8> levels, spans;
  };
  // Seven levels cannot be divided evenly over 3 fields, whereas 6 over 3 passes in the test
  // above. The second case gives a factor of kind -1 two fields, which is refused too.
  const CASE cases[] = {{{1, 7, 1}, {1, 3, 1}}, {{1, -1, 1}, {1, 2, 1}}};
  for (const auto& c : cases) {
    ERROR_HANDLER eh;
    fvector<i8> levels(c.levels);
    fmatrix<i8> inter;
    fvector<wp> faconst;
    INITIALISE_INTER_FACONST(eh, 3, 9, levels, fvector<i8>(c.spans), inter, faconst, names_of({"x", "y", "z"}));
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).message, "invalid definition for y");
    EXPECT_TRUE(eh.terminate);
    // The column before the faulty factor is already filled, while that of the faulty factor stays
    // zero.
    EXPECT_EQ(column(inter, 1), (std::vector<i8>{1, 0, 0, 0}));
    EXPECT_EQ(column(inter, 2), (std::vector<i8>{0, 0, 0, 0}));
  }
}

struct TABLES {
  fvector<i8> levels, spans, marks;
  fixed_text_vector names{48};
  fmatrix<i8> inter;
  fvector<wp> faconst;
  // The three lengths are separate so that a case can start with uneven tables. The fill values
  // are nonzero, which tells kept entries from the zeros in new slots.
  TABLES(i8 nlev, i8 nname, i8 n) {
    levels = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(nlev), 7));
    spans = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(n), 1));
    marks = fvector<i8>(std::vector<i8>(static_cast<std::size_t>(n), 1));
    names = names_of(std::vector<std::string>(static_cast<std::size_t>(nname), "v"));
    inter = fmatrix<i8>(std::vector<i8>(static_cast<std::size_t>(4 * n), 3), 4, n);
    faconst = fvector<wp>(std::vector<wp>(static_cast<std::size_t>(n), 2.0));
  }
  void grow(ERROR_HANDLER& eh, i8 n) { REALLOCATE_FACTOR_INFORMTAION(eh, n, levels, names, spans, inter, &faconst, &marks); }
  std::vector<i8> sizes() const {
    return {levels.size(), names.size(), spans.size(), inter.columns(), faconst.size(), marks.size()};
  }
};

TEST(FactorInformation, TablesGrowTogether) {
  ERROR_HANDLER eh;
  TABLES a(10, 10, 10);
  a.grow(eh, 10);
  EXPECT_EQ(a.sizes(), (std::vector<i8>{10, 10, 10, 10, 10, 10}));
  // One entry more than the tables hold doubles them, 10 to 20, rather than adding a single slot.
  a.grow(eh, 11);
  EXPECT_EQ(eh.n_messages, 0);
  EXPECT_EQ(a.sizes(), (std::vector<i8>{20, 20, 20, 20, 20, 20}));
  // A new name slot holds "NA " sixteen times, 48 characters in all, not blanks.
  EXPECT_EQ(a.names(11), "NA NA NA NA NA NA NA NA NA NA NA NA NA NA NA NA ");
  EXPECT_EQ(a.names(10), fixed_length("v", 48));
  EXPECT_EQ(a.levels(10), 7);
  EXPECT_EQ(a.levels(11), 0);
  EXPECT_EQ(column(a.inter, 20), (std::vector<i8>{0, 0, 0, 0}));
  EXPECT_EQ(column(a.inter, 10), (std::vector<i8>{3, 3, 3, 3}));
  EXPECT_EQ(a.faconst(20), 0.0);

  // Each table is judged by its own length: 11 exceeds the 10 levels, which double to 20, but fits
  // in the 12 slots of the others.
  TABLES b(10, 12, 12);
  b.grow(eh, 11);
  EXPECT_EQ(b.sizes(), (std::vector<i8>{20, 12, 12, 12, 12, 12}));

  TABLES c(5, 5, 5);
  // A released optional table is allocated again at the requested length and zeroed, even though
  // the other tables already hold 5 entries.
  c.marks.release();
  c.grow(eh, 5);
  EXPECT_EQ(c.sizes(), (std::vector<i8>{5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(c.marks(5), 0);

  // Without the optional tables they are left alone.
  TABLES d(3, 3, 3);
  REALLOCATE_FACTOR_INFORMTAION(eh, 4, d.levels, d.names, d.spans, d.inter);
  EXPECT_EQ(d.sizes(), (std::vector<i8>{6, 6, 6, 6, 3, 3}));
}

TEST(MoveTermLast, TheFirstMvTermGoesLast) {
  // Factor 7 is the mv factor (kind -4); factor 8 too.
  std::vector<i8> kinds(4 * 8, 1);
  // The matrix is stored by column with 4 rows each, so row 1 of factor 7 is at index 4*6=24.
  kinds[4 * 6] = -4;
  kinds[4 * 7] = -4;
  const fmatrix<i8> inter(kinds, 4, 8);
  struct CASE {
    std::vector<i8> terms, want;
  };
  // Entries are factor numbers, looked up in INTER row 1. A negative entry such as -7 does not
  // count as factor 7 and stays in place.
  const CASE cases[] = {
      {{3, 7, 5}, {3, 5, 7}},
      {{7, 3, 8, 5}, {3, 8, 5, 7}},  // only the first moves
      {{3, 5, 7}, {3, 5, 7}},
      {{7}, {7}},
      {{-7, 3}, {-7, 3}},
  };
  for (const auto& c : cases) {
    const i8 m = static_cast<i8>(c.terms.size());
    // All four arrays start with the same values, so one that was not moved in step with the
    // others would show up against the same expected order.
    fvector<i8> neword(c.terms), marks(c.terms), second(c.terms);
    std::vector<wp> r(c.terms.begin(), c.terms.end());
    fvector<wp> reals(r);
    MOVE_TERM_LAST(m, inter, neword, marks, second, reals);
    EXPECT_EQ(neword.vec(), c.want);
    EXPECT_EQ(marks.vec(), c.want);
    EXPECT_EQ(second.vec(), c.want);
    EXPECT_EQ(reals.vec(), std::vector<wp>(c.want.begin(), c.want.end()));
  }
}

}  // namespace
}  // namespace miv

namespace miv {
namespace {

TEST(FactorInformation, GrowAndClearEmptiesEverySlotAfterTheCount) {
  for (const i8 nfact : {0, 3}) {
    SCOPED_TRACE(nfact);
    job_test::FACTOR_FIXTURE fx({{"a", 2}, {"b", 3}, {"c", 4}, {"d", 5}, {"e", 6}});
    fx.t.FACONST = fvector<wp>(std::vector<wp>(5, 1.5));
    fx.t.GMCSTR = fvector<i8>(std::vector<i8>(7, 4));  // longer than the others
    fx.NFACT = nfact;
    ERROR_HANDLER eh;
    GROW_AND_CLEAR_FACTOR_INFORMATION(eh, fx.f);
    EXPECT_EQ(eh.n_messages, 0);
    ASSERT_EQ(fx.t.GMCSTR.size(), 7);
    for (i8 i = 1; i <= 7; ++i) {
      const bool kept = i <= nfact;
      EXPECT_EQ(fx.t.GMCSTR(i), kept ? 4 : 0) << i;
      // GMCSTR is checked over its full 7 entries, but the other tables may be shorter and must
      // not be read past their end.
      if (i > fx.t.FLEVEL.size()) continue;
      EXPECT_EQ(fx.t.FLEVEL(i), kept ? i + 1 : 0) << i;
      EXPECT_EQ(fx.t.NLEV(i), kept ? 1 : 0) << i;
      EXPECT_EQ(fx.t.FACONST(i), kept ? 1.5 : 0.0) << i;
      EXPECT_EQ(fx.t.FACTOR(i), kept ? fixed_length(std::string(1, static_cast<char>('a' + i - 1)), 48)
                                     : std::string(48, ' '))
          << i;
      // The fixture gives factor i a level count of i+1 and one field, so factor 3 has the column
      // {4, 0, 2, 0}.
      const std::vector<i8> inter = kept ? std::vector<i8>{i + 1, 0, i - 1, 0} : std::vector<i8>(4, 0);
      EXPECT_EQ(column(fx.t.INTER, i), inter) << i;
    }
  }
}

}  // namespace
}  // namespace miv
