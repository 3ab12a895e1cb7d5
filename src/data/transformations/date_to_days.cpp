// Holds DATE_TO_DAYS (declared in data/transformations/date_to_days.hpp).

#include "data/transformations/date_to_days.hpp"

#include <cmath>
#include <string>

#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

void DATE_TO_DAYS(wp& x, wp form, i8& fail) {
  // Indexed by the month itself; entry 0 is a filler, since month 0 is tested for before the
  // lookup.
  static constexpr i8 DAYS_BEFORE[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  fail = 0;
  // Dates have at most eight digits; anything beyond the 8-byte range is no date.
  const wp shifted = std::trunc(x + 0.5);
  // NaN and huge values fail the comparison and become -1, which the n >= 0 test below rejects, so
  // the cast only sees values that fit.
  const i8 n = std::fabs(shifted) < 9.0e15 ? static_cast<i8>(shifted) : -1;
  i8 day = 0, month = 0, century = 0, yy = 0, digits = n;
  // The century of a year given without one.
  const auto century_of = [](bool early) -> i8 { return early ? 20 : 19; };
  bool positive_day = false;

  if (form < 1.5) {
    // 31121999 splits into day 31, month 12 and digits 1999, hence century 19 and yy 99; 1010005
    // leaves digits 5, which is read as 2005.
    if (n > 1010000) {
      day = n / 1000000;
      month = (n / 10000) % 100;
      digits = n % 10000;
      if (digits >= 100) {
        century = digits / 100;
        yy = digits % 100;
      } else {
        yy = digits;
        century = century_of(yy < 33);
      }
    } else if (n > 10100) {
      day = n / 10000;
      month = (n / 100) % 100;
      yy = n % 100;
      digits = n % 10000;
      century = century_of(yy < 33);
    } else {
      day = n / 100;
      month = n % 100;
      century = 20;
      yy = 0;
      positive_day = true;
    }
  } else if (form < 2.5) {
    if (n > 18000000) {
      century = n / 1000000;
      yy = (n / 10000) % 100;
    } else {
      yy = n / 10000;
      century = century_of(n < 330000);
    }
    month = (n / 100) % 100;
    day = n % 100;
    digits = n % 10000;
    positive_day = true;
  } else {
    i8 r = n;
    if (n > 100000) {
      century = n / 100000;
      r = n % 100000;
    } else {
      century = century_of(n < 33000);
    }
    yy = r / 1000;
    day = r % 1000;
    month = 0;
    digits = r;
    positive_day = true;
  }

  const i8 Y = 100 * century + yy - 1900;
  const bool valid = n >= 0 && month >= 0 && month <= 12 && (month < 1 || (day >= 0 && day <= 31)) && Y >= 0 &&
                     Y <= 299 && (!positive_day || day > 0);
  if (!valid) {
    UNIT_WRITE(6, "Date error: ddmmccyy " + INTEGER_I8B_TO_STRING(day) + " " + INTEGER_I8B_TO_STRING(month) + " " +
                      INTEGER_I8B_TO_STRING(century) + " " + INTEGER_I8B_TO_STRING(yy) + " " +
                      INTEGER_I8B_TO_STRING(digits) + " " + REAL_WP_TO_STRING(x));
    fail = 1;
    return;
  }
  const i8 d = day + (month >= 1 ? DAYS_BEFORE[month] : 0);
  // Y / 4 already includes the leap day of a leap year, so c is 0 in its January and February and
  // 1 otherwise. 1 January 1901 gives 365 + 0 + 1 + 1 = 367, right after the 366 days of 1900; 1
  // January 2000 gives 36500 + 25 + 1 + 0 = 36526. Day-of-year dates have month 0 and count 29
  // February in the day itself, so a leap year adds nothing there either.
  const i8 c = (month >= 3 || yy % 4 != 0) ? 1 : 0;
  x = static_cast<wp>(365 * Y + Y / 4 + d + c);
}

}  // namespace miv
