/*
 * Passes blanks up to an item and has MI_ININTR read it when it begins with 1 to 9; anything else
 * is reported as a level name, with result -1. The digit test sits inside the blank loop, so a
 * number counts only after at least one blank.
 */
#include "job/mi_levnum.hpp"

#include "core/base/ftext.hpp"
#include "job/mi_inintr.hpp"

namespace miv {

i8 MI_LEVNUM(ERROR_HANDLER& eh, std::string& line, i8& position, i8 factor, const MI_LEVNUM_TABLES& tables,
             i8 length) {
  MIV_ROUTINE(eh, "MI_LEVNUM");
  const i8 end = std::min<i8>(length, static_cast<i8>(line.size()));
  auto at = [&](i8 k) { return k >= 1 && k <= end ? line[static_cast<std::size_t>(k - 1)] : ' '; };
  if (position < 1) position = 1;
  while (at(position) == ' ' && position <= end) {
    ++position;
    // Blanking the comma keeps the loop going: in " ,5" column 2 turns blank and the 5 in column 3
    // is read.
    if (at(position) == ',') line[static_cast<std::size_t>(position - 1)] = ' ';
    if (at(position) >= '1' && at(position) <= '9') {
      i8 ival = 0;
      wp rval = 0.0;
      MI_ININTR(eh, line, position, ival, rval, length);
      return ival;
    }
  }
  const std::string name = factor >= 1 && factor <= tables.FACTOR.size() ? trim(tables.FACTOR(factor)) : "";
  EHT_ADD_MESSAGE(eh, {.message = "level names of " + name + " in statements are not available in this build",
                       .ecode = ehc_not_implemented});
  return -1;
}

}  // namespace miv
