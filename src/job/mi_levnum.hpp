// The level number, for a given factor, of the item written at a position of
// a statement line: a plain number after a blank, or a level name.
#pragma once

#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

// The factor list and the label tables a level name is looked up in.
struct MI_LEVNUM_TABLES {
  const std::vector<RAGGED_COLUMN>& codes;  // integer codes per label table
  const variable_text_vector& labels;       // the label list
  const fmatrix<i8>& records;               // label-table records (5 per table)
  const fmatrix<i8>* order;                 // the level-order table, when any
  const fmatrix<i8>& INTER;
  const fvector<i8>& FLEVEL;
  const fixed_text_vector& FACTOR;
  const fvector<i2>& FLLCODE;               // label code per data column
};

// A number that follows a blank (or a blank and a comma, the comma blanked)
// and begins with a digit 1 to 9 is read with MI_ININTR and is the level
// number itself; the position is left where MI_ININTR leaves it.  The scan
// stops at `length`.  This build reads no level names: an item that would be
// looked up as a name is the error "level names of <factor> in statements
// are not available in this build" (result -1).
i8 MI_LEVNUM(ERROR_HANDLER& eh, std::string& line, i8& position, i8 factor, const MI_LEVNUM_TABLES& tables,
             i8 length);

}  // namespace miv
