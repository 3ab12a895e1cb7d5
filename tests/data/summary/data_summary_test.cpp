/*
 * Feeds hand-built model entries to the summary step and checks the sizes it leaves in FLEVEL and
 * INTER, the messages it records and the rows it lists. Each case fills a Summary: column()
 * returns the number of a data column, add() the number of an entry, and run() then works on both,
 * so settings have to be made before it. Entries refer to each other by number, which makes the
 * order of the add() calls part of a case. Expected rows are put together from pad() and iw(), so
 * field widths are tested along with values.
 */
#include "data/summary/data_summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../aidsum_fixture.hpp"

namespace miv {
namespace {

using testsum::iw;
using testsum::pad;
using testsum::Summary;

const std::string NARROW_HEADER =
    "  Model term          Size #miss #zero   MinNon0    Mean      MaxNon0  StndDevn";
const std::string WIDE_HEADER =
    "  Model term            Size   #miss   #zero   MinNon0    Mean      MaxNon0  StndDevn";

TEST(Aidsum, NarrowAndWideLayouts) {
  // The two counts lie on either side of the switch: 99999 records read still give the narrow
  // layout, 100000 the wide one.
  for (const i8 read : {99999, 100000}) {
    SCOPED_TRACE(read);
    const bool wide = read >= 100000;
    const std::size_t w = wide ? 8 : 6;
    Summary s;
    s.records_read = read;
    s.records = 10;
    s.pedigree_size = 250;
    // After minimum, mean, maximum and deviation come the missing and zero counts; they return as
    // 2 and 1 in the row of ma(x).
    s.column(1.0, 2.5, 4.0, 1.25, 2, 1);       // x
    s.column(1.0, 125.5, 250.0, 72.0, 0, 0);   // animal
    s.add("units", -9, -9, 0, 0, 0, 0);
    s.add("ma(x)", -6, -6, 0, 0, 0, 1);        // data entry of kind -6 on column 1
    s.add("animal", 250, -1, 0, 1, 0, 1);      // pedigree factor on column 2
    s.run();
    EXPECT_EQ(s.messages(), std::vector<testterm::Msg>{});
    EXPECT_EQ(s.f.FLEVEL(2), 11);  // FLEVEL of entry 1 (units, now 10) plus 1
    // A pedigree factor shows its statistics as whole numbers, so the mean 125.5 of animal is
    // expected as 126, while ma(x) keeps decimals.
    const std::vector<std::string> expected = {
        "",
        wide ? WIDE_HEADER : NARROW_HEADER,
        "   1 " + pad("units", 25) + iw(10, 4),
        "   2 " + pad("ma(x)", 15) + iw(11, w) + iw(2, w) + iw(1, w) + "   1.000    " + " 2.500    " +
            "  4.000    ",
        "   3 " + pad("animal", 12) + "!P " + iw(250, w) + iw(0, w) + iw(0, w) + iw(1, 7) + iw(126, 11) +
            iw(250, 11)};
    EXPECT_EQ(s.listing, expected);
  }
}

TEST(Aidsum, LevelsOfPlainDataEntries) {
  struct Case {
    wp min, max;
    bool listed;
    int role;  // 0 none, 1 weight column, 2 second weight column, 3 excluded column
    i8 levels;
  };
  // The maximum becomes the level count only for a listed entry without a special role, with a
  // minimum of 1 and a whole maximum below 1000000. So 1 to 12 gives 12, while a minimum of 2 or a
  // maximum of 12.5 gives 1. The last case shows that the minimum may miss 1 by a rounding error.
  const std::vector<Case> cases = {
      {1.0, 12.0, true, 0, 12},       {1.0, 1000000.0, true, 0, 1}, {1.0, 1.0, true, 0, 1},
      {2.0, 12.0, true, 0, 1},        {1.0, 12.0, false, 0, 1},     {1.0, 12.0, true, 1, 1},
      {1.0, 12.0, true, 2, 1},        {1.0, 12.0, true, 3, 1},      {1.0, 12.5, true, 0, 1},
      {1.0 + 1e-9, 999999.0, true, 0, 999999}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.min << " " << k.max << " " << k.listed << " " << k.role);
    Summary s;
    const i8 c = s.column(k.min, (k.min + k.max) / 2, k.max, 1.0);
    const i8 j = s.add("f", 0, 0, 0, c - 1, 0, 1);
    if (k.listed) s.model_terms = {j};
    if (k.role == 1) s.weight_column = c;
    if (k.role == 2) s.second_weight_column = c;
    if (k.role == 3) s.excluded_column = c;
    s.run(false);
    EXPECT_EQ(s.f.FLEVEL(j), k.levels);
  }
}

TEST(Aidsum, SpecialEntriesBuiltByTheModel) {
  Summary s;
  s.records = 10;
  s.NTRAIT = 3;
  s.pedigree_size = 40;
  AMTXS_NEW_ID(s.known, s.eh);
  // The id from the call before is dropped, so the 7 levels of giv(animal) have to be found
  // through the id stored in its entry.
  const i8 id = AMTXS_NEW_ID(s.known, s.eh);
  s.known.entry(id).nrow = 7;
  s.add("units", 5, -9, 0, 0, 0, 0);                    // 1: already above 1
  s.add("trait", -8, -8, 0, -1, 0, 0);                  // 2
  s.add("mu", -8, -8, 0, -1, 0, 0);                     // 3
  s.add("ide(animal)", -2, -2, 0, 0, 1, 0);             // 4: the pedigree size
  s.add("giv(animal)", 5, -2, 0, 0, id, 0);             // 5: the known matrix's order
  s.add("zero(12345)", 12345, -39, 0, 0, 0, 0);         // 6: a wide size
  s.add("ante(trait)", -40, -40, 31, 2, 0, 0);          // 7: code 31 on entry 2
  s.add("copy", -12, -12, 7, 0, 0, 0);                  // 8: the size of entry 7
  s.add("Moving Average", -6, -6, 0, 0, 0, 0);          // 9
  s.add("at(trait,4)", -15, -15, 0, -1, 4, 0);          // 10: outside the traits
  s.add("at(trait,2)", -15, -15, 0, -1, 2, 0);          // 11
  // The two entry numbers share one value, 1 + 1000 * 3 - 1 = 3000; the row shows them again as 1
  // and 3, with the names units and mu.
  s.add("bis(x,y)", 9, -31, 0, 1 + 1000 * 3 - 1, 0, 0); // 12: entries 1 and 3
  s.add("spl(x)", 4, -3, 0, -1, 0, 0);                  // 13: no column
  s.run();
  // The table and the listing may differ: units keeps 5 here but is listed with the 10 records,
  // ide(animal) keeps -2 but is listed with 40, and both at() entries keep -15 but are listed with
  // 1.
  EXPECT_EQ(s.f.FLEVEL.vec(), (std::vector<i8>{5, 3, 1, -2, 7, 12345, 4, 4, 11, -15, -15, 9, 4}));
  EXPECT_EQ(s.messages(),
            (std::vector<testterm::Msg>{{ETYPE_NOTICE, "at(trait,4) condition value 4 is outside range of data"}}));
  EXPECT_FALSE(s.eh.terminate);
  const std::vector<std::string> expected = {
      "   1 " + pad("units", 25) + iw(10, 4),
      "   2 " + pad("trait", 25) + iw(3, 4),
      "   3 " + pad("mu", 25) + iw(1, 4),
      "   4 " + pad("ide(animal)", 25) + iw(40, 4),
      "   5 " + pad("giv(animal)", 25) + iw(7, 4),
      "   6 " + pad("zero(12345)", 14) + iw(12345, 7),
      "   7 " + pad("ante(trait)", 25) + iw(4, 4),
      "   8 " + pad("copy", 15) + iw(4, 6),
      "   9 " + pad("Moving Average", 25) + iw(11, 4),
      "  10 " + pad("at(trait,4)", 25) + iw(1, 4),
      "  11 " + pad("at(trait,2)", 25) + iw(1, 4),
      "  12 " + pad("bis(x,y)", 23) + iw(9, 6) + iw(1, 3) + iw(3, 6) + " units mu",
      "  13 " + pad("spl(x)", 15) + iw(4, 6)};
  // Only the entry rows are compared here; the blank line and the header that open the full
  // listing are not among them.
  EXPECT_EQ(s.lines(), expected);
}

// Interaction entries: one made while its first size was 0, a later entry
// built on it, an ill-defined entry, one with stored sizes.  Printing off
// leaves the same tables and messages.
TEST(Aidsum, InteractionsAndPrintingOff) {
  auto build = [](Summary& s) {
    s.add("a", 3, -39, 0, 0, 0, 0);        // 1
    s.add("b", 4, -39, 0, 0, 0, 0);        // 2
    s.add("a.b", 0, 1, 2, 0, 2, 0);        // 3: first size 0 when made
    s.add("c", 2, -39, 0, 0, 0, 0);        // 4
    s.add("c.ab", 28, 4, 3, 2, 14, 0);     // 5: built on entry 3
    s.add("bad", 0, 0, 2, 0, 0, 0);        // 6
    s.add("p", 200, -39, 0, 0, 0, 0);      // 7
    s.add("q", 100, -39, 0, 0, 0, 0);      // 8
    // The stored sizes 1 and 1 are out of date and must be replaced by 200 and 100, giving 200 x
    // 100 = 20000 levels.
    s.add("p.q", 0, 7, 8, 1, 1, 0);        // 9: stored sizes, now 200 x 100
  };
  Summary on, off;
  build(on);
  build(off);
  on.run(true);
  off.run(false);

  const std::vector<testterm::Msg> expected_messages = {
      {ETYPE_ERROR, "Sorry but Mivern cannot form c.ab properly."},
      {ETYPE_ERROR, "Specify this interaction as a.b.c"},
      {ETYPE_ERROR, "Illegally defined term: bad"}};
  EXPECT_EQ(on.messages(), expected_messages);
  // The errors for entries 5 and 6 set the flag but do not end the pass: entry 9 still receives
  // its sizes below.
  EXPECT_TRUE(on.eh.terminate);
  // Entry 3 has 0 and 2 stored as its sizes; the 2 is added to the full product, so 4 x 3 + 2 = 14
  // and not 12.
  EXPECT_EQ(on.f.FLEVEL(3), 4 * 3 + 2);
  EXPECT_EQ(on.f.FLEVEL(5), 2 * 14);
  EXPECT_EQ(on.f.FLEVEL(9), 20000);
  EXPECT_EQ(on.f.INTER(3, 9), 200);
  EXPECT_EQ(on.f.INTER(4, 9), 100);

  const std::vector<std::string> lines = on.lines();
  // Nine entries give eight rows because the ill-defined one is not listed, so entry 9 is found at
  // index 7.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], "   3 " + pad("a.b", 25) + iw(14, 4) + iw(1, 3) + " " + pad("a", 10) + ":" + iw(3, 4) +
                          iw(2, 4) + " " + pad("b", 15) + ":" + iw(4, 5));
  EXPECT_EQ(lines[4], "   5 " + pad("c.ab", 25) + iw(28, 4) + iw(4, 3) + " " + pad("c", 10) + ":" + iw(2, 4) +
                          iw(3, 4) + " " + pad("a.b", 15) + ":" + iw(14, 5));
  // A five-digit size takes six columns instead of four, and the name before it gives up two, 23
  // for 25 and 8 for 10, which keeps the row aligned.
  EXPECT_EQ(lines[7], "   9 " + pad("p.q", 23) + iw(20000, 6) + iw(7, 3) + " " + pad("p", 8) + ":" + iw(200, 6) +
                          iw(8, 4) + " " + pad("q", 15) + ":" + iw(100, 6));

  // Printing off: nothing in the listing, the same tables and messages.
  EXPECT_TRUE(off.listing.empty());
  EXPECT_EQ(off.messages(), on.messages());
  EXPECT_EQ(off.eh.terminate, on.eh.terminate);
  EXPECT_EQ(off.f.FLEVEL.vec(), on.f.FLEVEL.vec());
  EXPECT_EQ(off.f.INTER.vec(), on.f.INTER.vec());
  // The tables later stages read are allocated empty.
  EXPECT_TRUE(off.qtl_weights.allocated());
  EXPECT_EQ(off.qtl_weights.columns(), 0);
  EXPECT_TRUE(off.special_terms.allocated());
  EXPECT_EQ(off.variate_mean, 0.0);
}

TEST(Aidsum, LabelCountsOfLinTermsAndLinkLines) {
  for (const i8 sort : {-1, 0}) {
    Summary s;
    const i8 c = s.column(1.0, 2.0, 4.0, 1.0);
    s.label_factor(c, 0, 4, sort, 1);
    s.add("link(f)", 6, 0, 0, c - 1, 0, 1);
    const i8 j = s.add("lin(f)", 1, 1, 0, c - 1, 0, 1);
    s.run();
    // Four labels are registered both times, but lin(f) takes their number only with sort -1; with
    // 0 it stays at 1.
    EXPECT_EQ(s.f.FLEVEL(j), sort == -1 ? 4 : 1);
    ASSERT_FALSE(s.lines().empty());
    EXPECT_EQ(s.lines().front(), "   1 " + pad("link(f)", 15) + iw(6, 6));
  }
}

TEST(Aidsum, ListingSwitch) {
  // The gating count keeps the listing out of the main listing.
  Summary s;
  s.add("zero(3)", 3, -39, 0, 0, 0, 0);
  s.gating_count = 1;
  s.run(true);
  EXPECT_TRUE(s.listing.empty());
  // The same entry with the gating count left alone is listed, so the empty listing above is due
  // to the count and not to the entry.
  Summary t;
  t.add("zero(3)", 3, -39, 0, 0, 0, 0);
  t.run(true);
  EXPECT_EQ(t.lines(), std::vector<std::string>{"   1 " + pad("zero(3)", 25) + iw(3, 4)});
}

}  // namespace
}  // namespace miv
