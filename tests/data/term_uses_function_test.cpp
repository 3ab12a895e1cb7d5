/*
 * Runs TERM_USES_FUNCTION over a table of terms and compares its answers with the expected ones. A
 * row gives an optional name and an optional argument text to look for, and a flag that
 * CT_INITIALISE puts into a fresh COMMUNICATION object before the call. Rows share no state, so
 * their order does not matter.
 */
#include "data/term_uses_function.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/communication_type.hpp"

namespace miv {
namespace {

TEST(TermUsesFunction, Patterns) {
  struct CASE {
    // Changes how names match: with false, cor(Site) is found under coru and fa(Site,2) is not
    // found under fa; with true both answers turn round.
    bool sa_like;
    std::string term;
    std::optional<std::string> name, args;
    bool result;
  };
  const std::vector<CASE> cases = {
      {false, "ar1(Row)", "ar1", std::nullopt, true},
      {false, "ar1", "ar1", std::nullopt, false},
      {false, "xar1(Row)", "ar1", std::nullopt, false},
      {false, " ar1(Row) ", " ar1 ", std::nullopt, true},
      {false, "cor(Site)", "coru", std::nullopt, true},
      {true, "cor(Site)", "coru", std::nullopt, false},
      {true, "coru(Site)", "coru", std::nullopt, true},
      {false, "ar1(Row)", "ar", "1", true},
      {false, "ar2(Row)", "ar", "1", false},
      {false, "fa(Site,2)", "fa", std::nullopt, false},
      {false, "sfa(Site,2)", "fa", std::nullopt, true},
      {true, "fa(Site,2)", "fa", std::nullopt, true},
      {false, "at(Site)", "at", "", true},
      {false, "atx", "at", "", false},
      {false, "at(Site).ar1(Row)", std::nullopt, "ar1", false},
      {false, "ar1(Row).at(Site)", std::nullopt, "ar1", true},
      {false, "vecp(y)", std::nullopt, "p", true},
      {false, "vec(y)", std::nullopt, "p", false},
      {false, "p", std::nullopt, "p", false},
      {false, "site.ar1(Row)", std::nullopt, std::nullopt, true},
      {false, "site", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    COMMUNICATION ct;
    CT_INITIALISE(ct, c.sa_like);
    std::optional<std::string_view> name, args;
    // An absent value stays nullopt, which is not the same as an empty string. The view points
    // into the row, which outlives the call.
    if (c.name) name = *c.name;
    if (c.args) args = *c.args;
    EXPECT_EQ(TERM_USES_FUNCTION(ct, c.term, name, args), c.result)
        << c.term << " " << c.name.value_or("-") << " " << c.args.value_or("-") << " " << c.sa_like;
  }
}

}  // namespace
}  // namespace miv
