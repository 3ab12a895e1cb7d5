/*
 * Runs the data summary over plain data columns and checks the lines it lists, the messages it
 * records and the values it leaves in the term table. Each test registers columns by their
 * minimum, mean, maximum and standard deviation, adds entries that refer to those columns, sets
 * any roles on the fixture, and only then calls run. An entry holds its column number less one,
 * while roles such as response or weight hold the column number itself. Several cases sit right on
 * a limit, so a changed comparison or floating-point precision shows up as a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../aidsum_fixture.hpp"

namespace miv {
namespace {

using testsum::iw;
using testsum::pad;
using testsum::Summary;
using testterm::Msg;

const std::string SCALE_NOTE = "it is suggested to scale the variate to have variance closer to 1";
// The four statistics 1, 2, 3 and 0.5 under 4G11.4.
const std::string STATS = "  1.000    " "  2.000    " "  3.000    " " 0.5000    ";

// The accepted range includes its lower end and excludes its upper end: 0.01 and 999 pass
// silently, while 0.00999 and 1000 draw the note.
TEST(AidsumVariates, ScaleOfTheResponse) {
  for (const wp sd : {0.01, 0.00999, 1000.0, 999.0}) {
    SCOPED_TRACE(sd);
    Summary s;
    const i8 c = s.column(1.0, 2.0, 3.0, sd);
    s.responses = {c};
    s.add("y", 1, 0, 0, c - 1, 0, 1);
    s.run();
    const bool note = sd < 0.01 || sd >= 1000.0;
    EXPECT_EQ(s.messages(), (note ? std::vector<Msg>{{ETYPE_NOTE, SCALE_NOTE}} : std::vector<Msg>{}));
  }
}

// The text field narrows as the counts widen; missing responses are counted
// into the missing-value estimates entry, printed or not.
TEST(AidsumVariates, RoleFieldsAndMissingResponses) {
  struct Case {
    i8 missing, zeros;
    std::string line;
  };
  // Name, role and both counts always fill 33 characters, so the statistics stay aligned: 15 + 8 +
  // 4 + 6, then 14 + 7 + 6 + 6, then 14 + 3 + 8 + 8.
  const std::vector<Case> cases = {
      {7, 2, "   1 " + pad("y", 15) + " Variate" + iw(7, 4) + iw(2, 6) + STATS},
      {1200, 0, "   1 " + pad("y", 14) + "Variate" + iw(1200, 6) + iw(0, 6) + STATS},
      {60000, 50000, "   1 " + pad("y", 14) + "Var" + iw(60000, 8) + iw(50000, 8) + STATS}};
  for (const Case& k : cases) {
    for (const bool print : {true, false}) {
      SCOPED_TRACE(testing::Message() << k.missing << " " << print);
      Summary s;
      const i8 c = s.column(1.0, 2.0, 3.0, 0.5, k.missing, k.zeros);
      s.responses = {c};
      s.add("y", 1, 0, 0, c - 1, 0, 1);
      s.mv_entry = s.add("mv_estimates", 0, -4, 0, 0, 0, 0);
      s.run(print);
      EXPECT_EQ(s.f.FLEVEL(s.mv_entry), k.missing);
      EXPECT_EQ(s.messages(), std::vector<Msg>{});
      if (print) {
        // Four digits are the limit of the narrow count field: 1200 still fits, while 60000 takes
        // seven places and a shorter name field.
        const std::string mv = k.missing <= 9999 ? "   2 " + pad("mv_estimates", 25) + iw(k.missing, 4)
                                                 : "   2 " + pad("mv_estimates", 14) + iw(k.missing, 7);
        EXPECT_EQ(s.lines(), (std::vector<std::string>{k.line, mv}));
      }
    }
  }
}

TEST(AidsumVariates, ColumnRoles) {
  Summary s;
  const i8 w = s.column(1.0, 2.0, 3.0, 0.5);
  const i8 o = s.column(1.0, 2.0, 3.0, 0.5);
  const i8 z = s.column(1.0, 2.0, 3.0, 0.5);
  const i8 v = s.column(1.0, 2.0, 3.0, 0.5);
  s.weight_column = w;
  s.offset_column = o;
  s.censor_column = z;
  s.add("w", 1, 0, 0, w - 1, 0, 1);
  s.add("o", 1, 0, 0, o - 1, 0, 1);
  s.add("z", 1, 0, 0, z - 1, 0, 1);
  s.add("v", 1, 0, 0, v - 1, 1, 1);  // a variate by its definition
  s.column(1.0, 4.5, 9.0, 0.5);
  // This group starts at the same column as v, yet that column is listed here without a role,
  // because v is a variate through its own entry and not through its column.
  s.add("g", 1, 0, 0, v - 1, 0, 2);  // a group of two columns
  s.run();
  EXPECT_EQ(s.variate_mean, 2.0);
  const std::vector<std::string> l = s.lines();
  // Five entries give six lines, since the group lists its second column separately. The assertion
  // also protects the indexing below.
  ASSERT_EQ(l.size(), 6u);
  const std::vector<std::string> texts = {"Weight", "Offset", "Censor", "Variate", "", "2 5"};
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k == 4) continue;  // the group's first column is a covariate
    // The role is right-justified in the eight characters after the five of the entry number and
    // the 15 of the name.
    EXPECT_EQ(l[k].substr(20, 8), std::string(8 - texts[k].size(), ' ') + texts[k]) << k;
  }
  EXPECT_EQ(l[4], "   5 " + pad("g", 20) + " " + iw(0, 6) + iw(0, 6) + STATS);
}

TEST(AidsumVariates, MarkerGroups) {
  for (const bool marker_like : {true, false}) {
    for (const bool listing : {true, false}) {
      SCOPED_TRACE(testing::Message() << marker_like << " " << listing);
      Summary s;
      s.records = 100;  // mean within sqrt(2.25 / 100) = 0.15 of 0
      const i8 c0 = marker_like ? s.column(-1.0, 0.1, 1.0, 0.8) : s.column(1.0, 1.5, 2.0, 0.8);
      // This column's mean and maximum do not suit marker data in either case, yet the marker_like
      // run expects no warning: the group is judged by its first column.
      s.column(1.0, 0.5, 2.0, 0.8);
      s.column(-1.0, 0.0, 1.0, 0.8);
      s.transformations.NTRAN = 1;
      s.transformations.code = fvector<i8>(std::vector<i8>{68});
      s.transformations.target = fvector<i8>(std::vector<i8>{c0});
      s.transformations.operand = fvector<wp>(std::vector<wp>{5.0});
      const i8 j = s.add("m", 1, 0, 0, c0 - 1, 0, 3);
      s.run(listing);
      // The operand 5.0 of the transformation that targets the group's first column ends up here,
      // whether or not the summary is listed.
      EXPECT_EQ(s.f.INTER(2, j), 5);
      const bool warned = !marker_like && listing;
      EXPECT_EQ(s.messages(),
                (warned ? std::vector<Msg>{{ETYPE_WARNING, "the preceding group does not have the characteristics "
                                                           "expected of marker data: range -1 to 1; mean close to zero"}}
                        : std::vector<Msg>{}));
    }
  }
  // The bound on the mean is sqrt(2.25 / N) in single precision: 0.15 as a
  // float lies just above 0.15.
  for (const wp mean : {0.150000003, 0.1500001}) {
    Summary s;
    s.records = 100;
    const i8 c0 = s.column(-1.0, mean, 1.0, 0.8);
    s.column(-1.0, 0.0, 1.0, 0.8);
    s.transformations.NTRAN = 1;
    s.transformations.code = fvector<i8>(std::vector<i8>{68});
    s.transformations.target = fvector<i8>(std::vector<i8>{c0});
    s.transformations.operand = fvector<wp>(std::vector<wp>{1.0});
    s.add("m", 1, 0, 0, c0 - 1, 0, 2);
    s.run();
    // The single-precision bound is about 0.150000006, so 0.150000003 passes although it exceeds
    // 0.15 in double precision, and 0.1500001 fails.
    EXPECT_EQ(s.messages().size(), mean < 0.1500001 ? 0u : 1u) << mean;
  }
}

TEST(AidsumVariates, CentringOfCovariates) {
  const std::string centre_first = "if x is fitted as a covariate, it should be centred first";
  struct Case {
    wp min, mean, max;
    bool listed;
    wp centre;
    i8 zeros;
    std::vector<Msg> messages;
  };
  // A centre equal to the minimum already counts as outside the data, as 2000 shows. A term that
  // is not listed in the model is told to centre first even with a centre of 2005, and one zero
  // value in the data silences that advice. For the 0.99 rule, 99.5 exceeds 99 and warns, whereas
  // 10 is below 10.89 and does not.
  const std::vector<Case> cases = {
      {2000, 2005, 2010, true, 2000, 0, {{ETYPE_WARNING, "centering coefficient [2000] appears outside range of data"}}},
      {2000, 2005, 2010, true, 2010.5, 0,
       {{ETYPE_WARNING, "centering coefficient [2010.5] appears outside range of data"}}},
      {2000, 2005, 2010, true, 2005, 0, {}},
      {2000, 2005, 2010, false, 0, 0, {{ETYPE_WARNING, centre_first}}},
      {2000, 2005, 2010, false, 2005, 0, {{ETYPE_WARNING, centre_first}}},
      {2000, 2005, 2010, true, 0, 0, {{ETYPE_WARNING, centre_first}}},
      {2000, 2005, 2010, false, 0, 1, {}},
      // The smallest value must exceed 0.99 of the mean.
      {10, 11, 12, false, 0, 0, {}},
      {99.5, 100, 101, false, 0, 0, {{ETYPE_WARNING, centre_first}}},
      // 0.99 in single precision lies just above 0.99.
      {99.00000005, 100, 101, false, 0, 0, {}},
      {-5, 1, 7, false, 0, 0, {}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.min << " " << k.listed << " " << k.centre << " " << k.zeros);
    Summary s;
    const i8 c = s.column(k.min, k.mean, k.max, 3.0, 0, k.zeros);
    const i8 j = s.add("x", 1, 0, 0, c - 1, 0, 1, k.centre);
    // Only a term placed in model_terms has its centring coefficient compared with the data range.
    if (k.listed) s.model_terms = {j};
    s.run();
    EXPECT_EQ(s.messages(), k.messages);
  }
}

}  // namespace
}  // namespace miv
