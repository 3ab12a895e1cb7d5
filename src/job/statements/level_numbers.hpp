// The level number, for a given factor, of the item written at a position of
// a statement line: a plain number after a blank, or a level name looked up
// in the factor's label table.
// Holds MI_LEVNUM.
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

// Reads one item of the first `length` columns of `line` (columns beyond
// them read as blanks) and returns its level number, -1 after a failure.
//
// From `position` (below 1 taken as 1) the routine steps over blanks; a
// comma met right after a blank is blanked.  A digit 1 to 9 reached that way
// starts a plain number: it is read with MI_ININTR and is the level number
// itself (not compared with the factor's level count), the position left
// where MI_ININTR leaves it.  Anything else, and an item at `position`
// itself, is a level name of `factor`:
//   * quoted (' or ") up to the closing quote, which is blanked and is the
//     item's end; unquoted (or without a closing quote) up to the next blank;
//     a ')' that ends the name is not part of it;
//   * the factor's label table is the one of its first data column
//     (INTER(3) + 1);  kind 2 (integer codes): the name read as an integer
//     and the first level with that code, the name left in the line; text
//     labels: the first label that begins with the name, which is blanked
//     unless a ')' follows it;
//   * the level is the label's place in the level order when the table has
//     one (records row 3 not negative and the order table holding the
//     table's columns), otherwise its position in the label list.
// On success the position is left on the item's end.
//
// Failures are terminating Errors followed by the line up to 4 columns past
// the position and " ..." as a continuation line:
//   "error in list at position <p> (only numbers are allowed!)"  for a name
//     without a factor, of the trait or intercept factor (kind -8), an
//     integer-coded name that is no integer, a label outside the level order,
//     and for nothing but blanks up to `length`;
//   "error in list: <name> is not recognised as a level of <factor>"  when
//     the column has no label table or no level matches.
i8 MI_LEVNUM(ERROR_HANDLER& eh, std::string& line, i8& position, i8 factor, const MI_LEVNUM_TABLES& tables,
             i8 length);

}  // namespace miv
