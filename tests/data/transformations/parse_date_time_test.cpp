/*
 * Checks PARSE_DATE_TIME, which turns a date string into a day number of the 1900 system and a
 * time string into seconds. Results come back as the return value, while notices about the chosen
 * date order and warnings about bad strings collect in an ERROR_HANDLER. The table gives a new
 * handler to each string; the last test keeps one handler over several calls to see which notices
 * are repeated.
 */
#include "data/transformations/parse_date_time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace miv {
namespace {

// Day numbers of the 1900 system from a count of days, for the expectations:
// days since 1 January 1900 plus one, and one more from 1 March 1900 on (the
// system's 29 February 1900).
i8 serial(int y, int m, int d) {
  // Counts in years that begin in March, so the leap day falls at the end of a year, and in eras
  // of 400 years, which have 146097 days.
  auto days_from_civil = [](int yy, int mm, int dd) {  // days since 1970-01-01
    // January and February belong to the March year that began in the calendar year before.
    yy -= mm <= 2;
    const int era = (yy >= 0 ? yy : yy - 399) / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  };
  const i8 n = days_from_civil(y, m, d) - days_from_civil(1900, 1, 1) + 1;
  // 1 March 1900 is day 31 + 28 + 1 = 60 by the true calendar and becomes 61, which leaves 60 for
  // the system's 29 February.
  return n >= 60 ? n + 1 : n;
}

struct CASE {
  std::string text;
  // With -2 the day comes before the month, with -3 the month before the day, so 12/25/2020 is
  // read under -3 and refused under -2.
  i8 code;
  // A time out of range still gives its seconds beside the warning: 10:60:00 is 10 * 3600 + 60 *
  // 60 = 39600. Rejected dates give MISSING_VALUE.
  wp value;
  std::string message;  // the last message recorded, "" for none
};

TEST(ParseDateTime, DatesAndTimes) {
  const std::string none;
  const CASE cases[] = {
      {"25/12/2020 ", -2, 44190, "Using DATE format DD/MM/CCYY"},
      {"2020-12-25 x", -2, 44190, "Using DATE format CCYY-MM-DD"},
      {"12/25/2020", -3, 44190, "Using DATE format MM/DD/CCYY"},
      {"12/25/2020 ", -2, MISSING_VALUE, "Invalid DATE string 12/25/2020 "},
      {"1/Mar/05", -2, static_cast<wp>(serial(2005, 3, 1)), "Using DATE format DD/MM/CCYY"},
      {"1/mar/05", -2, MISSING_VALUE, "Invalid DATE string 1/mar/05 "},
      {"1/anF/05", -2, MISSING_VALUE, "Invalid DATE string 1/anF/05 "},  // not a month, though inside the names
      {"31/02/2021", -2, static_cast<wp>(serial(2021, 3, 3)), "Using DATE format DD/MM/CCYY"},
      {"29/02/1900", -2, 60, "Using DATE format DD/MM/CCYY"},
      {"1/1/1900", -2, 1, "Using DATE format DD/MM/CCYY"},
      {"1/3/1900", -2, 61, "Using DATE format DD/MM/CCYY"},
      {"1/1/2000", -2, 36526, "Using DATE format DD/MM/CCYY"},
      {"1/1/1899", -2, MISSING_VALUE, "Invalid DATE string 1/1/1899 "},
      {"3.7.50", -2, MISSING_VALUE, "Invalid DATE string 3.7.50 "},  // no separator
      {"3-7-50", -2, static_cast<wp>(serial(1950, 7, 3)), "Using DATE format DD-MM-CCYY"},
      {"5/6/32", -2, static_cast<wp>(serial(2032, 6, 5)), "Using DATE format DD/MM/CCYY"},
      {"5/6/33", -2, static_cast<wp>(serial(1933, 6, 5)), "Using DATE format DD/MM/CCYY"},
      {"0/6/2000", -2, MISSING_VALUE, "Invalid DATE string 0/6/2000 "},
      {"1/0/2000", -2, MISSING_VALUE, "Invalid DATE string 1/0/2000 "},
      {"23:59:59", -2, 86399, none},
      {"0:0:7", -3, 7, none},
      {"24:00:00", -2, 86400, "Invalid TIME string 24:00:00 "},
      {"10:60:00", -2, 39600, "Invalid TIME string 10:60:00 "},
      {"2020/12", -2, MISSING_VALUE, "Invalid DATE string 2020/12 "},
      {"2020//12", -2, MISSING_VALUE, "Invalid DATE string 2020//12 "},
      {"/12/2020", -2, MISSING_VALUE, "Invalid DATE string /12/2020 "},
      {"1/x/2020", -2, MISSING_VALUE, "Invalid DATE string 1/x/2020 "},
      {"1:aa:00", -2, MISSING_VALUE, "Invalid DATE string 1:aa:00 "},
      {"1/1/99999999999999", -2, MISSING_VALUE, "Invalid DATE string 1/1/99999999999999 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ERROR_HANDLER eh;
    EXPECT_EQ(PARSE_DATE_TIME(eh, c.text, c.code), c.value);
    // Even an invalid string is only a warning here and must not ask the run to stop.
    EXPECT_FALSE(eh.terminate);
    if (c.message.empty()) {
      EXPECT_EQ(eh.n_messages, 0);
    } else {
      ASSERT_GE(eh.n_messages, 1);
      const auto& m = eh.message(eh.n_messages);
      EXPECT_EQ(m.message, c.message);
      EXPECT_EQ(m.etype, c.message.rfind("Using", 0) == 0 ? ETYPE_NOTICE : ETYPE_WARNING);
    }
  }
}

TEST(ParseDateTime, TheOrderNoticeIsHeldOncePerOrder) {
  ERROR_HANDLER eh;
  // Five dates in one order leave one notice; the year-first date after them adds the second.
  for (int i = 1; i <= 5; ++i) PARSE_DATE_TIME(eh, std::to_string(i) + "/1/2001", -2);
  PARSE_DATE_TIME(eh, "2001/1/5", -2);
  ASSERT_EQ(eh.n_messages, 2);
  EXPECT_EQ(eh.message(1).message, "Using DATE format DD/MM/CCYY");
  EXPECT_EQ(eh.message(2).message, "Using DATE format CCYY/MM/DD");
}

}  // namespace
}  // namespace miv
