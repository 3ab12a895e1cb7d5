// The fown directive read through HANDLE_FOWN on small jobs: the blocks of
// the fown list, bracket groups, terms the model lacks and texts the reader
// cannot take.
#include "job/definitions/fown_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/terms/model_based_options.hpp"
#include "../statement_model_fixture.hpp"

namespace miv {
namespace {

using job_test::messages;
using job_test::STATEMENT_FIXTURE;

// Data factors A, B, C, D (codes 1 to 4) and site (5).
struct FOWN_JOB {
  STATEMENT_FIXTURE s{{{"A", 4}, {"B", 3}, {"C", 2}, {"D", 5}, {"site", 3}}};
  JSON_CORE json;
  FOWN_LIST fown;
  bool mark = false;
  std::string text;

  void run(const std::string& job_text) {
    JSON_OWNED job = json.parse(job_text);
    ASSERT_FALSE(json.failed());
    HANDLE_FOWN(s.eh, s.m, json, job.get(), fown, mark, text);
  }
  std::vector<i8> list() const { return {fown.list.begin(), fown.list.end()}; }
};

TEST(Getfown, BlocksOfTheEntriesInOrder) {
  struct CASE {
    std::string job;
    std::vector<i8> list;
  };
  const CASE cases[] = {
      // Two entries: 6, 2, a, b, 1, c.
      {R"({"fown":"!FOWN B site","model":{},"fown":"!FOWN A"})", {6, 2, 2, 5, 1, 1}},
      // A term in a bracket group is negated.
      {R"({"fown":"!FOWN A ![ D !]"})", {4, 2, 1, -4}},
      // The directive alone: the block 0, element 1 pointing at it.
      {R"({"fown":"!FOWN"})", {2, 0}},
      {R"({"fown":"!FOWN","fown":"!FOWN C"})", {4, 0, 1, 3}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.job);
    FOWN_JOB j;
    j.run(c.job);
    EXPECT_FALSE(j.s.eh.terminate);
    EXPECT_TRUE(messages(j.s.eh).empty());
    EXPECT_EQ(j.list(), c.list);
    EXPECT_EQ(j.fown.given, 1);
    EXPECT_TRUE(j.mark);
    EXPECT_EQ(j.s.fx.NFACT, 5) << "terms of the model add no factor";
  }
}

TEST(Getfown, TermsNotInTheModelAreNoticedAndKept) {
  FOWN_JOB j;
  j.run(R"({"fown":"!FOWN A C.site"})");
  EXPECT_FALSE(j.s.eh.terminate);
  ASSERT_EQ(j.s.fx.NFACT, 6);
  EXPECT_EQ(j.s.fx.name(6), "C.site");
  EXPECT_EQ(j.list(), (std::vector<i8>{4, 2, 1, 6}));
  ASSERT_EQ(j.s.eh.n_messages, 2);
  EXPECT_EQ(j.s.eh.message(1).message, "the fown model information refers to model terms not in the model");
  EXPECT_EQ(j.s.eh.message(1).etype, ETYPE_NOTICE);
  // The continuation shows the entry as the job gave it.
  EXPECT_EQ(j.s.eh.message(2).message, "fown information: !FOWN A C.site");
  EXPECT_EQ(j.s.eh.message(2).etype, ETYPE_CONTINUATION);
}

TEST(Getfown, UnreadableTextLeavesTheListAlone) {
  FOWN_JOB j;
  j.run(R"({"fown":"!FOWN A","fown":"!FOWN A*B*C*D*site","fown":"!FOWN B"})");
  EXPECT_TRUE(j.s.eh.terminate);
  ASSERT_EQ(j.s.eh.n_messages, 1);
  const ERROR_MESSAGE& m = j.s.eh.message(1);
  EXPECT_EQ(m.etype, ETYPE_ERROR);
  EXPECT_EQ(m.message, "failed to parse the fown directive: !FOWN A*B*C*D*site");
  EXPECT_EQ(j.list(), (std::vector<i8>{3, 1, 1})) << "the first block stays, nothing after it";

  // An entry that is no text is refused before anything is read.
  FOWN_JOB k;
  k.run(R"({"fown":{"terms":"A"}})");
  EXPECT_TRUE(k.s.eh.terminate);
  EXPECT_GE(k.s.eh.n_messages, 1);
  EXPECT_FALSE(k.fown.list.allocated());
  EXPECT_EQ(k.fown.given, 0);
}

}  // namespace
}  // namespace miv
