// The right-hand sides of the working variables summed by equation, which
// the pass keeps while the sections' data values add into them
// (engine/working_variables/working_variable_cross_products.hpp).
#pragma once

#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

// The right-hand-side rows of the direct path summed in place: the row of
// equation e at value[e NWV] ... value[e NWV + NWV - 1], `held` marking the
// (equation, working variable) pairs that received a value, i.e. the cells
// the linked rows would hold.  Every sum takes the values in the order the
// linked rows would (record order), so that writing the sums into empty rows
// (WV_RHS_SUMS_TO_ROWS) gives those rows cell for cell; a record's rows cost
// a few additions here where merging into the linked rows walks their cells.
struct WV_RHS_SUMS {
  std::vector<wp> value;
  std::vector<unsigned char> held;
  i8 nwv = 0;
};

}  // namespace miv
