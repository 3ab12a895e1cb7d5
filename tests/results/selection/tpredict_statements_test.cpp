// Tpredict statements (the gindex coefficients of a selection index) read
// from the job, and their check against the model before the fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../model/term_fixture.hpp"
#include "json/json_core.hpp"
#include "results/selection/tpredict_statements.hpp"

namespace miv {
namespace {

// The factor table: Trait.Geno (2 x 5, no data field), Env (4 levels), Geno
// (5), Rep (3), Site (2), Env.Geno (4 x 5, no data field), A.B (3 x 2, no
// data field), C.D (no block sizes).
struct Table {
  testterm::Factors fx;
  Table() {
    fx.add("mu", 1);
    fx.add("Trait.Geno", 10, 9, 4, 2, 5, 0);
    fx.add("Env", 4, 0, 0, 1);
    fx.add("Geno", 5, 0, 0, 2);
    fx.add("Rep", 3, 0, 0, 3);
    fx.add("Site", 2, 0, 0, 4);
    fx.add("Env.Geno", 20, 3, 4, 4, 5, 0);
    fx.add("A.B", 6, 5, 6, 3, 2, 0);
    fx.add("C.D", 1, 5, 6, 0, 0, 0);
  }
  // The variable table keeps the levels in FLEVEL and the data fields in NLEV.
  GINDEX_FACTORS factors() const {
    return {.NFACT = fx.FLEVEL.size(), .FACTOR = fx.FACTOR, .NLEV = fx.FLEVEL, .FLEVEL = fx.NLEV, .INTER = fx.INTER};
  }
};

struct TpredictRun {
  Table table;
  ERROR_HANDLER eh;
  JSON_CORE json;
  fvector<wp> gincoef;

  void handle(const std::string& job) {
    const JSON_OWNED root = json.parse(job);
    ASSERT_NE(root.get(), nullptr);
    HANDLE_TPREDICT(eh, json, root.get(), gincoef, table.factors());
  }
  std::vector<std::string> texts(i8 type) const {
    std::vector<std::string> out;
    for (i8 k = 1; k <= eh.n_messages; ++k)
      if (eh.message(k).etype == type) out.push_back(eh.message(k).message);
    return out;
  }
};

std::string statement_job(const std::string& text) { return R"({"model": {}, "tpredict": ")" + text + R"("})"; }

// The warning of a statement that cannot be read: the first 30 characters
// of the line as the qualifiers read so far left it.
std::string failed(const std::string& line) {
  std::string padded = line + std::string(20, ' ');
  return "Max is 20: Failed to parse " + padded.substr(0, 30);
}

TEST(Tpredict, StatementsReadIntoTheCoefficientList) {
  struct CASE {
    std::string statement;
    i8 count;                 // (-1); 0 when the statement fails
    i8 entry;                 // (0)
    std::vector<wp> values;   // (1 ...) when read
    std::string warning;      // empty: none
  } cases[] = {
      {"!USE 7 !AV 3 1.5 2 2.5 3", 4, 7, {1.5, 2.0, 2.5, 3.0}, ""},
      {"!ONL 7 !AV 3 {2 4 6 8} / 2", 4, 7, {1.0, 2.0, 3.0, 4.0}, ""},
      // e = 2 below m = 5: the list has room for the five values.
      {"!USE 2 !AV 4 1 2 3 4 5", 5, 2, {1.0, 2.0, 3.0, 4.0, 5.0}, ""},
      // Three values where NLEV(3) = 4 are asked for.
      {"!USE 7 !AV 3 1 2 3", 0, 0, {}, failed(std::string(13, ' ') + "1 2 3")},
      // No !AV: nothing is read.
      {"!USE 7 3 1 2 3 4", 0, 0, {0.0, 0.0, 0.0, 0.0}, failed("       3 1 2 3 4")},
      // The term reads a data field of its own.
      {"!USE 3 !AV 3 1 2 3 4", 0, 0, {}, failed("       !AV 3 1 2 3 4")},
      // Rep has 3 levels, neither 4 nor 5.
      {"!USE 7 !AV 5 1 2 3", 0, 0, {}, failed(std::string(13, ' ') + "1 2 3")},
      // !AV names no entry.
      {"!USE 7 !AV 12 1 2 3 4", 0, 0, {}, failed(std::string(14, ' ') + "1 2 3 4")},
      // An entry before the start of the table.
      {"!USE -3 !AV 3 1 2 3 4", 0, 0, {}, failed(std::string(8, ' ') + "!AV 3 1 2 3 4")},
      // An entry beyond the table (the list is not sized by it).
      {"!USE 4000000000 !AV 3 1 2 3 4", 0, 0, {}, failed(std::string(16, ' ') + "!AV 3 1 2 3 4")},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.statement);
    TpredictRun r;
    r.handle(statement_job(c.statement));
    ASSERT_FALSE(r.eh.terminate);
    ASSERT_TRUE(r.gincoef.allocated());
    ASSERT_EQ(r.gincoef.lbound(), -1);
    EXPECT_EQ(r.gincoef(-1), static_cast<wp>(c.count));
    EXPECT_EQ(r.gincoef(0), static_cast<wp>(c.entry));
    ASSERT_GE(r.gincoef.ubound(), static_cast<i8>(c.values.size()));
    for (std::size_t k = 0; k < c.values.size(); ++k)
      EXPECT_EQ(r.gincoef(static_cast<i8>(k + 1)), c.values[k]) << "value " << k + 1;
    const std::vector<std::string> warnings = r.texts(ETYPE_WARNING);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
}

TEST(Tpredict, NoStatementLeavesAnEmptyList) {
  TpredictRun r;
  r.handle(R"({"model": {}})");
  EXPECT_FALSE(r.eh.terminate);
  EXPECT_TRUE(r.gincoef.allocated());
  EXPECT_EQ(r.gincoef.size(), 0);
  EXPECT_EQ(r.eh.n_messages, 0);
}

TEST(Tpredict, ASecondListIsAnInternalFault) {
  const std::string fault = "there looks to be something wrong with the way that selindex is implemented";
  {
    SCOPED_TRACE("two tpredict statements");
    TpredictRun r;
    r.handle(R"({"tpredict": "!USE 7 !AV 3 1 2 3 4", "tpredict": "!USE 2 !AV 4 1 2 3 4 5"})");
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(r.texts(ETYPE_INTERNAL), std::vector<std::string>{fault});
    EXPECT_EQ(r.gincoef(0), 7.0);  // the first statement stands
  }
  {
    SCOPED_TRACE("after the gindex part");
    TpredictRun r;
    r.gincoef = fvector<wp>(std::vector<wp>{2.0, 4.0, 0.5, 0.5}, -1);
    r.handle(statement_job("!USE 7 !AV 3 1 2 3 4"));
    EXPECT_TRUE(r.eh.terminate);
    EXPECT_EQ(r.texts(ETYPE_INTERNAL), std::vector<std::string>{fault});
    EXPECT_EQ(r.gincoef(0), 4.0);
  }
}

TEST(CheckSelindex, CountAgainstTheTermsOfTheModel) {
  const Table table;
  const std::string multiple = "the gindex coefficients (5) for A.B must be a multiple of 2";
  struct CASE {
    std::string what;
    std::vector<wp> list;       // from -1
    std::vector<i8> terms;      // NEWORD
    std::string error, notice;  // empty: none
  } cases[] = {
      {"a statement that failed", {0.0, 0.0}, {1, 8}, "", ""},
      {"an empty list", {}, {1, 8}, "", ""},
      {"six on fields 3 and 2", {6.0, 8.0, 1, 2, 3, 4, 5, 6}, {1, 3, 8}, "", ""},
      {"five on fields 3 and 2", {5.0, 8.0, 1, 2, 3, 4, 5}, {1, 3, 8}, multiple, ""},
      {"an entry no term uses", {6.0, 8.0, 1, 2, 3, 4, 5, 6}, {1, 3}, "", "gindex ignored as A.B is not in the model."},
      {"a term with a data field", {4.0, 3.0, 1, 2, 3, 4}, {1, 3}, "",
       "gindex ignored as Env is not an interaction in the model."},
      {"2.5 is entry 3", {4.0, 2.5, 1, 2, 3, 4}, {1, 8}, "", "gindex ignored as Env is not in the model."},
      {"an entry beyond the table", {4.0, 10.0, 1, 2, 3, 4}, {1, 8}, "", ""},
      {"a term without block sizes", {5.0, 9.0, 1, 2, 3, 4, 5}, {1, 9}, "", ""},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    const fvector<wp> list = c.list.empty() ? fvector<wp>(std::vector<wp>{}, 1) : fvector<wp>(c.list, -1);
    const fvector<i8> neword(c.terms);
    CHECK_SELINDEX(eh, list, table.factors(), static_cast<i8>(c.terms.size()), neword);
    EXPECT_EQ(eh.terminate, !c.error.empty());
    std::vector<std::string> errors, notices;
    for (i8 k = 1; k <= eh.n_messages; ++k) {
      if (eh.message(k).etype == ETYPE_ERROR) errors.push_back(eh.message(k).message);
      if (eh.message(k).etype == ETYPE_NOTICE) notices.push_back(eh.message(k).message);
    }
    EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_EQ(notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.notice});
    EXPECT_EQ(eh.n_messages, static_cast<i8>(errors.size() + notices.size()));
  }
}

}  // namespace
}  // namespace miv
