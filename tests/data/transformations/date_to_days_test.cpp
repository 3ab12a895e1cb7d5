/*
 * Checks DATE_TO_DAYS, which replaces a date packed into a number by its day number, in place, and
 * reports through a fail flag. Valid dates in three layouts are compared with a separate day
 * count, and invalid ones must leave the number as it was, set the flag and print a message. The
 * layout argument may carry a fraction, as 1.49 and 2.5 show.
 */
#include "data/transformations/date_to_days.hpp"

#include <gtest/gtest.h>

#include <string>

namespace miv {
namespace {

// Day numbers counted independently: days since 31 December 1899 in a
// calendar where every year divisible by 4 is a leap year.
wp day_number(int year, int month, int day) {
  // Days before the month in a common year; slot 0 is padding so that months 1 to 12 index
  // directly.
  static const int before[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int n = 0;
  for (int y = 1900; y < year; ++y) n += y % 4 == 0 ? 366 : 365;
  n += before[month] + day;
  // The leap day counts from March on: 1 March 1900 is 59 + 1 + 1 = 61.
  if (year % 4 == 0 && month > 2) ++n;
  return n;
}

TEST(DateToDays, LayoutsAndCenturies) {
  EXPECT_EQ(day_number(2023, 12, 25), 45285);  // the counting itself
  EXPECT_EQ(day_number(1900, 3, 1), 61);
  struct CASE {
    wp date;
    wp form;
    wp days;
  };
  const CASE cases[] = {
      {25122023, 1, 45285},
      {251223, 1, 45285},
      {25120023, 1, 45285},
      {5122023, 1, day_number(2023, 12, 5)},  // dmmccyy
      {251299, 1, day_number(1999, 12, 25)},
      {2512, 1, day_number(2000, 12, 25)},
      {20231225, 2, 45285},
      {231225, 2, 45285},
      {991225, 2, day_number(1999, 12, 25)},
      {2023359, 3, 45285},
      {23359, 3, 45285},
      {29021900, 1, 60},
      {10001900, 1, 10},                       // month 0: the day counted from 1 January
      {31022023, 1, day_number(2023, 3, 3)},   // only tested against 31
      {25122023.4, 1.49, 45285},
      {20240301, 2.2, day_number(2024, 3, 1)},
      {2024060, 2.5, day_number(2024, 2, 29)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.date) + " layout " + std::to_string(c.form));
    wp x = c.date;
    // Starts at a value other than 0, so success has to be written by the call.
    i8 fail = 7;
    DATE_TO_DAYS(x, c.form, fail);
    EXPECT_EQ(fail, 0);
    EXPECT_EQ(x, c.days);
  }
}

TEST(DateToDays, InvalidDatesAreLeftAloneAndReported) {
  struct CASE {
    wp date;
    wp form;
  };
  const CASE cases[] = {{1011899, 1}, {1012200, 1}, {31139999, 1}, {25132023, 1}, {32122023, 1},
                        {12, 1},      {20231200, 2}, {2023000, 3}, {-5, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.date));
    wp x = c.date;
    i8 fail = 0;
    // The message goes to standard output, so it has to be captured around the call.
    testing::internal::CaptureStdout();
    DATE_TO_DAYS(x, c.form, fail);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fail, 1);
    EXPECT_EQ(x, c.date);
    // Tests for a prefix; the ddmmccyy text is expected for layouts 2 and 3 as well.
    EXPECT_EQ(out.rfind("Date error: ddmmccyy ", 0), 0u) << out;
  }
}

}  // namespace
}  // namespace miv
