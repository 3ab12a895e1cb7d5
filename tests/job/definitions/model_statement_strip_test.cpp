#include "job/definitions/model_statement_strip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/ftext.hpp"

namespace miv {
namespace {

// Statement lines reach the rewriting padded with blanks.
const std::string PAD(20, ' ');

TEST(Aimstrip, LinesBeforeAndAfter) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      // at() lists: each generated term keeps the old terminator and gains one
      // blank; the rest of the line follows from the old terminator on.
      {"y ~ at(site,1:3).gen x", "y ~ at(site,1).gen  at(site,2).gen  at(site,3).gen   x"},
      {"y ~ at(site,1,3,5).gen x", "y ~ at(site,1).gen  at(site,3).gen  at(site,5).gen   x"},
      // Blanks become commas and doubled commas collapse; the collapsed
      // columns come back as blanks after the term.
      {"y ~ at(site, 1:2, 7) x", "y ~ at(site,1)    at(site,2)    at(site,7)     x"},
      {"y ~ at(site,3).gen x", "y ~ at(site,3).gen x"},
      {"y ~ at(site, 3) x", "y ~ at(site, 3) x"},
      {"y ~ at(site,4:2) x", "y ~ at(site,4)   x"},
      {"y ~ sat(site,1,2).x x", "y ~ sat(site,1).x  sat(site,2).x   x"},
      // Levels keep all their digits.
      {"y ~ at(site,1000:1002) x", "y ~ at(site,1000)  at(site,1001)  at(site,1002)   x"},
      {"y ~ at(site,-1,2) x", "y ~ at(site,-1)  at(site,2)   x"},
      // The scan goes on after the generated terms.
      {"y ~ at(site,1:2).gen ar1(row,) x", "y ~ at(site,1).gen  at(site,2).gen   ar1(row) x"},
      // Blanks after an opening bracket go.
      {"y ~ ar1( row).gen", "y ~ ar1(row).gen"},
      {"y ~ ar1(  row) x", "y ~ ar1(row) x"},
      // Structure brackets lose a trailing blank or comma, or anything after
      // it when the term is signed "-".
      {"y ~ ar1(row,) x", "y ~ ar1(row) x"},
      {"y ~ ar1(row ) x", "y ~ ar1(row) x"},
      {"y ~ -ar1(row,0.5) x", "y ~ -ar1(row) x"},
      {"y ~ -sar(x,0.5) x", "y ~ -sar(x) x"},
      {"y ~ ar1(row,).ar1(col ) x", "y ~ ar1(row).ar1(col) x"},
      {"y ~ -ar1(row,0.5).ar1(col,0.2) x", "y ~ -ar1(row).ar1(col) x"},
      // Model functions, and terms of no table, keep theirs.
      {"y ~ giv(animal,2) pow(x,2) x", "y ~ giv(animal,2) pow(x,2) x"},
      {"y ~ spl(x,3) x", "y ~ spl(x,3) x"},
      {"y ~ ar1(row).a.b.c x", "y ~ ar1(row).a.b.c x"},
      {"y ~ a b.c x", "y ~ a b.c x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    ERROR_HANDLER eh;
    std::string line = c.before + PAD;
    AIMSTRIP(eh, line);
    EXPECT_FALSE(eh.terminate);
    EXPECT_EQ(eh.n_messages, 0);
    EXPECT_EQ(trim(line), c.after);
    EXPECT_TRUE(line.ends_with(PAD));
  }
}

TEST(Aimstrip, RefusedLines) {
  struct Message {
    i8 etype;
    i8 id;
    std::string text;
  };
  const std::string internal = "SHOULD NOT BE GETTING HERE - AS IT USES A TEMPORARY FILE??";
  struct Case {
    std::string line;
    std::vector<Message> messages;
  };
  const std::vector<Case> cases = {
      {"y ~ a !< b", {{ETYPE_ERROR, 0, " !< needs to be preceded by a variance structure model term"},
                      {ETYPE_INTERNAL, 1, internal}}},
      {"y ~ ar1(x) !< b", {{ETYPE_INTERNAL, 1, internal}}},
      {"y ~ ar1(row,0.5) x", {{ETYPE_INTERNAL, 3, internal}}},
      {"y ~ ar1(row !x) x", {{ETYPE_INTERNAL, 2, internal}}},
      {"y ~ ar1(row).a.b.c.d x", {{ETYPE_ERROR, 0, "Failed to parse ar1(row).a.b.c.d"}}},
      {"y ~ ar1(row)x z", {{ETYPE_ERROR, 0, "Badly formed model term ar1(row)x..."}}},
      // The term copy T is "at(site,x:3) " (13 columns); the texts are its
      // columns 8 to 18 and 1 to 20, blank-padded.
      {"y ~ at(site,x:3) x",
       {{ETYPE_ERROR, 0, "Expected a Number at ,x:3)      "}, {ETYPE_ERROR, 0, "Failed to parse at(site,x:3)        "}}},
      // A range of more levels than a model holds terms, before any is written.
      {"y ~ at(site,1:99999999999999) x",
       {{ETYPE_ERROR, 0, "too many levels in the range 1:99999999999999, at most 7500 terms"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ERROR_HANDLER eh;
    std::string line = c.line + PAD;
    AIMSTRIP(eh, line);
    EXPECT_TRUE(eh.terminate);
    ASSERT_EQ(eh.n_messages, static_cast<i8>(c.messages.size()));
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      const ERROR_MESSAGE& m = eh.message(static_cast<i8>(i + 1));
      EXPECT_EQ(m.etype, c.messages[i].etype);
      EXPECT_EQ(m.id, c.messages[i].id);
      EXPECT_EQ(m.message, c.messages[i].text);
      EXPECT_EQ(m.routine, "AIMSTRIP");
    }
  }
}

TEST(Aimstrip, AtTermsOfUpTo190Columns) {
  // The term and its terminator: t - o is the term's length.
  for (const std::size_t length : {189u, 190u}) {
    SCOPED_TRACE(length);
    const std::string name(length - std::string("at(,1:2)").size(), 's');
    const std::string term = "at(" + name + ",1:2)";
    ASSERT_EQ(term.size(), length);
    std::string line = "y ~ " + term + " x" + PAD;
    ERROR_HANDLER eh;
    AIMSTRIP(eh, line);
    if (length == 189) {
      EXPECT_FALSE(eh.terminate);
      EXPECT_EQ(trim(line), "y ~ at(" + name + ",1)  at(" + name + ",2)   x");
    } else {
      EXPECT_TRUE(eh.terminate);
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).message, "at() string is too long");
    }
  }
}

TEST(Aimstrip, TermRunningToTheEndOfTheLine) {
  // No blank after the last term: it ends with the line.
  std::string line = "y ~ at(site,1:2)";
  ERROR_HANDLER eh;
  AIMSTRIP(eh, line);
  EXPECT_FALSE(eh.terminate);
  EXPECT_EQ(line, "y ~ at(site,1)  at(site,2)  ");
  line = "y ~ ar1(row,)";
  AIMSTRIP(eh, line);
  EXPECT_EQ(line, "y ~ ar1(row)");
}

}  // namespace
}  // namespace miv
