/*
 * Checks that the version text is cut to the number of parts asked for and that the JSON form
 * matches character for character, so a new release means editing the expected values here.
 */
#include "api/version_information.hpp"

#include <gtest/gtest.h>

namespace miv {
namespace {

TEST(VersionInformation, VersionStringByCount) {
  const std::pair<std::optional<i8>, const char*> cases[] = {
      {-3, "1"}, {0, "1"}, {1, "1"}, {2, "1.0"}, {3, "1.0.0"}, {4, "1.0.0.26"}, {std::nullopt, "1.0.0.26"}};
  // A count below 1 still gives the major part, so -3 yields "1".
  for (const auto& [n, text] : cases) EXPECT_EQ(VERSION_STRING(n), text);
}

TEST(VersionInformation, JsonText) {
  EXPECT_EQ(VERSION_INFORMATION_TO_JSTR(),
            "{\n"
            "  \"version_information\": {\n"
            "    \"number\": \"1.0.0.26\",\n"
            "    \"major\": 1,\n"
            "    \"minor\": 0,\n"
            "    \"patch\": 0,\n"
            "    \"build\": 26,\n"
            "    \"tagstr\": \"\",\n"
            "    \"product_name\": \"mivern_p\",\n"
            "    \"year\": 2026,\n"
            "    \"month\": 7,\n"
            "    \"day\": 31\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace miv
