// Labels of levels without one in the solutions table.
#include "results/solutions_report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace miv {
namespace {

TEST(GeneratedLevelLabel, ClassesAndFactors) {
  COMMUNICATION ct;
  ct.SA_LIKE = true;  // function names as written: xfa and fa differ
  struct Case {
    const char* term;
    i8 nlev, factors, d;
    const char* want;
  };
  const Case cases[] = {
      {"Variety", 0, 0, 7, "Class__7"},
      {"Variety", 0, 0, 42, "Class_42"},
      {"Variety", 0, 0, 317, "Class317"},
      {"Variety", 0, 0, 4521, "4521"},
      {"Variety", 0, 0, 123456, "123456"},
      {"Variety", 0, 0, 1234567, " 1234567"},
      // An xfa term of 20 specific levels and 12 factors: levels 21 ... 32.
      {"xfa(Site, 12):Variety", 32, 12, 22, "Factor_2"},
      {"xfa(Site, 12):Variety", 32, 12, 21, "Factor_1"},
      {"xfa(Site, 12):Variety", 32, 12, 31, "Factor_11"},
      {"xfa(Site, 12):Variety", 32, 12, 20, "Class_20"},
      {"fa(Site, 12):Variety", 32, 12, 22, "Class_22"},
  };
  for (const Case& c : cases) EXPECT_EQ(L_GENERATED_LEVEL_LABEL(ct, c.term, c.nlev, c.factors, c.d), c.want) << c.d;
}

}  // namespace
}  // namespace miv
