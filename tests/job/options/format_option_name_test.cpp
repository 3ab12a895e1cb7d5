/*
 * Checks how an option is worded: SA_LIKE gives the keyword with one exclamation mark and its
 * trimmed value, the other style a lower-case phrase without the value, and X or a blank name
 * comes back unchanged.
 */
#include "job/options/format_option_name.hpp"

#include <gtest/gtest.h>

namespace miv {
namespace {

TEST(FormatOptionName, BothStyles) {
  COMMUNICATION sa, js;
  sa.SA_LIKE = true;
  struct Case {
    const COMMUNICATION* comm;
    const char* name;
    std::optional<std::string_view> value;
    const char* want;
  };
  const Case cases[] = {
      {&sa, "AISING", "2", "!AISING 2"},  {&sa, "AISING", "  ", "!AISING"},
      {&sa, "!MAXIT", std::nullopt, "!MAXIT"}, {&sa, " LDET ", " 12.5 ", "!LDET 12.5"},
      {&js, "!AISING", "2", "the aisingularities option"}, {&js, "MaxIt", std::nullopt, "the maxit option"},
      {&sa, "X", "1", "X"}, {&js, " ", std::nullopt, " "},
  };
  for (const auto& c : cases) EXPECT_EQ(FORMAT_OPTION_NAME(*c.comm, c.name, c.value), c.want) << c.name;
}

}  // namespace
}  // namespace miv
