#include "job/vocabulary/name_lookup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace miv {
namespace {

TEST(FindNameInList, FirstMatchAmongTheFirstCountNames) {
  const std::vector<std::string> names = {"yield  ", "Site", " x", "yield", "b"};
  struct CASE {
    i8 count;
    const char* name;
    i8 position;
  };
  const CASE cases[] = {
      {5, "yield", 1},   // trailing blanks ignored on both sides, first match wins
      {5, "site", 0},    // case kept
      {5, "x", 0},       // leading blanks count
      {5, " x  ", 3},
      {4, "b", 0},       // beyond the count
      {99, "b", 5},      // count held to the size
      {0, "yield", 0},
      {-1, "yield", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FIND_NAME_IN_LIST(c.count, names, c.name), c.position);
  }
}

}  // namespace
}  // namespace miv
