// Dates written as digits turned into day numbers.
// Holds DATE_TO_DAYS.
#pragma once

#include "core/base/kinds.hpp"

namespace miv {

// Replaces the date in x by its day number: 1 January 1900 is day 1 and every
// year divisible by 4 counts as a leap year (1900 included).  form chooses
// the layout of the digits of n = integer part of x + 0.5:
//   below 1.5        day first: ddmmccyy (also dmmccyy, ddmm00yy), ddmmyy
//                    or dmmyy, ddmm (year 2000);
//   1.5 up to 2.5    year first: ccyymmdd, yymmdd;
//   2.5 and above    year and day of the year: ccyyddd, yyddd.
// Without a century, years below 33 are in the 2000s, others in the 1900s.
// Years must lie in 1900 ... 2199, months in 0 ... 12 and, for a month of 1 or
// more, days in 0 ... 31.  An invalid date leaves x alone, sets fail to 1 and
// writes "Date error: ddmmccyy" with the parts of the date on standard
// output; otherwise fail is 0.
void DATE_TO_DAYS(wp& x, wp form, i8& fail);

}  // namespace miv
