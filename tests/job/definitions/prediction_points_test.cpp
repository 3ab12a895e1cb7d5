// PVAL statements: the points of covariates from a value list or a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "job/definitions/prediction_points.hpp"
#include "../scratch_files_fixture.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::messages;
using job_test::padded;
using job_test::STATEMENT_FIXTURE;

// Runs !PVAL statements through RDPVAL on a small factor list and checks what they leave behind.
// Each call takes a padded statement text and reports through the error flag, the terminate flag
// of the handler and its messages. A covariate j that is given points gets INTER(2, j), the number
// of its entry in s.known, and INTER(4, j), the count of its points; points() reads them back
// along that path. The assertions use factor numbers, so the order here counts: age is 1, weight
// 2, block 3 and ped 4.
const std::vector<job_test::VARIABLE> FACTORS = {{"age"}, {"weight"}, {"block", 4}, {"ped", 3, 0}};
const std::string REFUSED =
    "\"!PVAL X k-points\" is intended to specify k (max 1000) valuesat which the covariate X is to be predicted";

// The points that covariate j holds.
std::vector<wp> points(STATEMENT_FIXTURE& s, i8 j) {
  const i8 id = s.fx.f.INTER(2, j), n = s.fx.f.INTER(4, j);
  std::vector<wp> v;
  // Entry number 0 means that nothing was stored for the covariate, so there is nothing to look up
  // in known.
  if (id == 0) return v;
  const AINV_MTX& e = s.known.entry(id);
  EXPECT_EQ(e.storage, storage_pval);
  EXPECT_EQ(e.nrow, n);
  for (i8 r = 1; r <= n; ++r) v.push_back(e.AINV(r));
  return v;
}

std::vector<wp> range(wp from, wp to, wp step) {
  std::vector<wp> v;
  // The slack of 1e-9 keeps the end point when repeated addition lands just above it. The step
  // must be positive, or the loop does not end; range(20, 60, 1) gives 41 values.
  for (wp x = from; x <= to + 1e-9; x += step) v.push_back(x);
  return v;
}

TEST(Rdpval, ListForm) {
  struct CASE {
    std::string text;
    std::vector<wp> age;  // the points of age afterwards
    bool error;
    std::vector<std::string> messages;
  };
  // A colon fills in values with the step of the two numbers before it: 20 30 : 60 steps by 10 and
  // says so in a message, while 20 : 60 has one number before the colon and steps by 1 without a
  // message. Some refusals set the error flag and give no message.
  const CASE cases[] = {
      {"!PVAL age 20 30 40", {20, 30, 40}, false, {}},
      {"!PVAL age 20 : 60", range(20, 60, 1), false, {}},
      {"!PVAL age 20 30 : 60", {20, 30, 40, 50, 60}, false, {"Expanded ... 20 30 : 60  with STEP of   10.00"}},
      {"!pval age 1 2", {1, 2}, false, {}},
      {"!PVAL age 1 : 1", {}, true, {REFUSED}},
      {"!PVAL block 1 2", {}, true, {REFUSED}},
      // A name that is no factor names no covariate (not the default's entry).
      {"!PVAL foo 1 2", {}, true, {"Variable foo not yet defined", REFUSED}},
      {"!PVAL", {}, true, {}},
      {"!PVAL" + std::string(80, ' ') + "age 1", {}, true, {}},
      {"age 1 2", {}, true, {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.text);
    STATEMENT_FIXTURE s(FACTORS);
    std::string text = padded(c.text);
    // Starts as the opposite of the expected value, so a call that left the flag alone would fail
    // the check.
    bool error = !c.error;
    RDPVAL(s.eh, s.m, text, error);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(s.eh.terminate);
    EXPECT_EQ(messages(s.eh).size(), c.messages.size());
    for (std::size_t i = 0; i < std::min(c.messages.size(), messages(s.eh).size()); ++i)
      EXPECT_EQ(trim(messages(s.eh)[i]), c.messages[i]);
    const std::vector<wp> age = points(s, 1);
    ASSERT_EQ(age.size(), c.age.size());
    for (std::size_t i = 0; i < age.size(); ++i) EXPECT_DOUBLE_EQ(age[i], c.age[i]) << i;
    if (!c.error) {
      EXPECT_EQ(trim(text.substr(0, 80)), "");
    }
    EXPECT_EQ(s.fx.f.INTER(2, 3), 0);
  }
}

TEST(Rdpval, AnEmptyListAndASecondStatement) {
  STATEMENT_FIXTURE s(FACTORS);
  std::string text = padded("!PVAL age");
  bool error = true;
  RDPVAL(s.eh, s.m, text, error);
  EXPECT_FALSE(error);
  // An empty list still makes an entry, with 0 points; that differs from entry number 0, which
  // means no entry.
  EXPECT_GE(s.fx.f.INTER(2, 1), 1);
  EXPECT_EQ(s.fx.f.INTER(4, 1), 0);
  text = padded("!PVAL weight 5 6");
  RDPVAL(s.eh, s.m, text, error);
  EXPECT_EQ(points(s, 2), (std::vector<wp>{5, 6}));
  EXPECT_NE(s.fx.f.INTER(2, 2), s.fx.f.INTER(2, 1));
  text = padded("!PVAL weight 7");
  RDPVAL(s.eh, s.m, text, error);
  EXPECT_TRUE(error);
  // weight already has points, so the second statement for it is refused and 5 6 stay. The single
  // message also shows that the first two statements gave none.
  EXPECT_EQ(messages(s.eh), std::vector<std::string>{REFUSED});
  EXPECT_EQ(points(s, 2), (std::vector<wp>{5, 6}));
}

class PVAL_FILES : public job_test::SCRATCH_FILES {
 protected:
  std::string file(const std::string& body) { return SCRATCH_FILES::file("points.txt", body); }
};

TEST_F(PVAL_FILES, ColumnsHeadingsAndSkips) {
  // The heading line and the blank line give no points, and commas separate like blanks. The 2 and
  // the 5 stand under skip, and the 7 has no column name.
  const std::string f = file("age skip weight\n1 2 3\n\n4,5,6 7\n");
  STATEMENT_FIXTURE s(FACTORS);
  std::string text = padded("!PVAL " + f + " age skip weight");
  bool error = true;
  RDPVAL(s.eh, s.m, text, error);
  EXPECT_FALSE(error);
  EXPECT_EQ(messages(s.eh), std::vector<std::string>{});
  EXPECT_EQ(points(s, 1), (std::vector<wp>{1, 4}));
  EXPECT_EQ(points(s, 2), (std::vector<wp>{3, 6}));
  EXPECT_EQ(s.fx.f.INTER(4, 1), 2);
  EXPECT_EQ(s.known.size(), 2);  // no entry for the skipped column

  // A file name followed by a qualifier names no column: no points.
  STATEMENT_FIXTURE t(FACTORS);
  text = padded("!PVAL " + f + " !X");
  RDPVAL(t.eh, t.m, text, error);
  EXPECT_FALSE(error);
  EXPECT_FALSE(t.eh.terminate);
  EXPECT_EQ(t.fx.f.INTER(2, 1), 0);
  EXPECT_EQ(t.fx.f.INTER(2, 2), 0);
}

TEST_F(PVAL_FILES, Failures) {
  struct CASE {
    std::string body, columns;
    // One of the two is set in each case: terminate comes with messages, error alone without.
    bool error, terminate;
    std::vector<std::string> messages;  // beginnings of the messages
  };
  const std::string f = (dir / "points.txt").string();
  // The message quotes the first 27 characters of the statement; the added blanks keep substr at
  // full length for a short path.
  const std::string head = "FAILED to parse/process: \"" + ("!PVAL " + f + "                    ").substr(0, 27);
  std::string many;
  for (int i = 0; i < 51; ++i) many += " skip";
  const CASE cases[] = {
      {"1 2\nx y\n", "age weight", false, true, {"!PVAL Couldn't parse line \"x y\" of " + f}},
      {"1 2\n3\n", "age weight", false, true, {"!PVAL Couldn't parse line \"3\" of " + f}},
      {"1\n", "age weight", true, false, {}},
      {"heading\n", "age", true, false, {}},
      {"", "age", true, false, {}},
      {"1\n", "", true, false, {}},
      {"1\n", "ped", false, true, {"ped is not a variable in the data", head}},
      {"1\n", "foo", false, true, {"foo not successfully parsed", head}},
      {"1\n", many, false, true, {head}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.columns.substr(0, 20));
    file(c.body);
    STATEMENT_FIXTURE s(FACTORS);
    std::string text = padded("!PVAL " + f + " " + c.columns);
    bool error = !c.error;
    RDPVAL(s.eh, s.m, text, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(s.eh.terminate, c.terminate);
    const std::vector<std::string> got = messages(s.eh);
    ASSERT_EQ(got.size(), c.messages.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(c.messages[i])) << got[i];
    EXPECT_EQ(s.fx.f.INTER(2, 1), 0);
  }
  // The 51st column is refused at its own position.
  file("1\n");
  STATEMENT_FIXTURE s(FACTORS);
  std::string text = padded("!PVAL " + f + many);
  bool error = false;
  RDPVAL(s.eh, s.m, text, error);
  ASSERT_TRUE(s.eh.terminate);
  // The position counts from 1: the 6 characters of "!PVAL ", the path, fifty times the 5 of "
  // skip", then a blank and the s of the 51st.
  EXPECT_TRUE(messages(s.eh).back().ends_with("\" at character " + std::to_string(6 + f.size() + 50 * 5 + 2)));
}

}  // namespace
}  // namespace miv
