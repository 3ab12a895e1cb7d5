#include "job/vocabulary/term_uses_function.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace miv {
namespace {

TEST(TermUsesFunction, CallsOfNamedAndUnnamedFunctions) {
  using O = std::optional<std::string_view>;
  struct Case {
    bool sa_like;
    std::string term;
    O name, argument;
    bool expected;
  };
  const Case cases[] = {
      {false, "ar1(Row)", "ar1", {}, true},
      {false, "ar1", "ar1", {}, false},             // the pattern is not shorter than the term
      {false, "xar1(Row)", "ar1", {}, false},       // only at the start
      {false, "  ar1(Row)   ", " ar1 ", {}, true},  // left-adjusted and trimmed
      {false, "cor(Site)", "coru", {}, true},       // second form of the name
      {true, "cor(Site)", "coru", {}, false},
      {true, "coru(Site)", "coru", {}, true},
      {false, "ar1(Row)", "ar", "1", true},
      {false, "ar2(Row)", "ar", "1", false},
      {false, "fa(Site,2)", "fa", {}, false},       // fa is looked for as sfa
      {false, "sfa(Site,2)", "fa", {}, true},
      {false, "fa(Site,2)", "xfa", {}, true},
      {true, "xfa(Site,2)", "xfa", {}, true},
      {false, "idv(x)", "id", "v", true},
      {false, "id(x)", "id", "v", false},
      {false, "idv", "id", "", false},              // an empty argument asks for a brace somewhere
      {false, "idv(x)", "id", "", true},
      {false, "at(Site).ar1(Row)", {}, "ar1", false},  // the first brace follows at
      {false, "ar1v(Row)", {}, "v", true},
      {false, "ar1h(Row)", {}, "v", false},
      {false, "v(Row)", {}, "v", true},
      {false, "(Row)", {}, "v", false},
      {false, "at(Site)", {}, {}, true},
      {false, "Site", {}, {}, false},
  };
  for (const Case& c : cases) {
    COMMUNICATION ct;
    CT_INITIALISE(ct, c.sa_like);
    EXPECT_EQ(TERM_USES_FUNCTION(ct, c.term, c.name, c.argument), c.expected)
        << c.term << " " << c.name.value_or("-") << " " << c.argument.value_or("-") << " " << c.sa_like;
  }
}

}  // namespace
}  // namespace miv
