// The factor-label tables: the level labels of every factor whose levels are
// read from the data.
//
//   FLLCODE  one 16-bit code per data field; |code| mod 1000 is the field's
//            label table (0: none); -1000 - k marks table k of a field whose
//            kind was inferred.
//   FLLKEY   5 rows, one column per table and a closing column of kind 0:
//            row 1 offset of the table's labels in FCTRLL (labels offset+1 ...
//            offset+count; -9999 for an integer factor), row 2 the count of
//            levels, row 3 0 when the labels are to be sorted (else -1), row 4
//            the field that owns the table, row 5 the kind (1 text labels in
//            FCTRLL, 2 integer values in the table's level-value column).
//   FCTRLL   the labels of all kind-1 tables, each table in its own run of
//            slots; "NA" marks a free slot, "NA1NA1XX" the end of the listed
//            labels of a table.  NFCTRLL: the slots in use.
#pragma once

#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr i8 FLLKEY_ROWS = 5;
inline constexpr std::string_view FCTRLL_FREE_SLOT = "NA";
inline constexpr std::string_view FCTRLL_END_MARK = "NA1NA1XX";

// The label table of data field i: 0 beyond the end of FLLCODE, else |FLLCODE(i)| mod 1000.
i2 FACTOR_LABEL_TABLE_INDEX(const fvector<i2>& FLLCODE, i8 i);

// Appends a label to the table of data field `field`; FLLKEY(2, t) is then
// its level number.  A full table moves the later tables up by n div 2 + 10
// slots.  A label quoted with " or ' (at least 3 characters) is stored
// without its quotes.
void NEWALPHA(ERROR_HANDLER& eh, std::string_view label, fmatrix<i8>& FLLKEY, i8 field, variable_text_vector& FCTRLL,
              i8& NFCTRLL, const fvector<i2>& FLLCODE);

}  // namespace miv
