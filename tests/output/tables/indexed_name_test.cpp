/*
 * Checks that INDEXED_NAME joins a stem and one or two numbers with underscores, both through its
 * result argument and through its return value.
 */
#include "output/tables/indexed_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace miv {
namespace {

TEST(IndexedName, StemUnderscoreAndNumbers) {
  struct Case {
    std::string stem;
    i8 i;
    std::optional<i8> j;
    std::string expected;
  };
  const Case cases[] = {
      {"TABLE_FACTOR_COVCOR", 3, std::nullopt, "TABLE_FACTOR_COVCOR_3"},
      {"TABLE_FACTOR_EIGEN", 2, 10, "TABLE_FACTOR_EIGEN_2_10"},
      {"COEFF", 0, std::nullopt, "COEFF_0"},
      {"COEFF", -4, std::nullopt, "COEFF_-4"},
      {"COEFF", 12, -1, "COEFF_12_-1"},
      {"STEM  ", 1, std::nullopt, "STEM  _1"},
      {"", 9223372036854775807LL, std::nullopt, "_9223372036854775807"},
  };
  for (const Case& c : cases) {
    std::string result = "previous content that must go";
    // Old content must be replaced, not appended to.
    INDEXED_NAME(result, c.stem, c.i, c.j);
    EXPECT_EQ(result, c.expected) << c.stem << " " << c.i;
    EXPECT_EQ(INDEXED_NAME(c.stem, c.i, c.j), c.expected);
  }
}

TEST(IndexedName, StemMayBeTheResultItself) {
  std::string name = "EIGEN_VECTOR";
  // The result is also the stem here, so clearing it before the stem has been read would lose the
  // name.
  INDEXED_NAME(name, name, 7);
  EXPECT_EQ(name, "EIGEN_VECTOR_7");
}

}  // namespace
}  // namespace miv
