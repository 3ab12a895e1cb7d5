// The factor-label tables: the level labels of every factor whose levels are
// read from the data.  Text labels of all text factors share one array of
// fixed-length slots, FCTRLL, each table in its own run of slots; integer
// factors keep their level values in a column of their own.
//
//   FLLKEY(1, t)  offset of table t in FCTRLL (its labels are slots offset+1
//                 ... offset+count); -9999 for an integer factor
//   FLLKEY(2, t)  count of levels known; a label's level is its position
//   FLLKEY(3, t)  0 sort the labels, -1 keep their order
//   FLLKEY(4, t)  the record field that owns the table
//   FLLKEY(5, t)  1 text labels, 2 integer values, 0 the closing column after
//                 the last table (its row 1: where a further table would start)
// A free slot reads "NA"; the slot after the labels the job listed for a
// table holds the end mark "NA1NA1XX".  NFCTRLL is the number of slots in use.
// Holds FACTOR_LABEL_TABLE_INDEX, FACTOR_LABEL_TEXT, NEWALPHA, SAVEVLL.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

// Rows of FLLKEY, one column per label table.
inline constexpr i8 FLLKEY_ROWS = 5;
inline constexpr i8 FLLKEY_OFFSET = 1;  // offset of the table in FCTRLL; -9999 for an integer-coded factor
inline constexpr i8 FLLKEY_LEVELS = 2;  // levels given by factor_labels, else 0
inline constexpr i8 FLLKEY_SORT = 3;    // 0 sort the labels, -1 keep their order
inline constexpr i8 FLLKEY_FIELD = 4;   // the record field that owns the table
inline constexpr i8 FLLKEY_KIND = 5;    // 1 labels held as text, 2 integer-coded factor
inline constexpr i8 FLLKEY_INTEGER_OFFSET = -9999;

inline constexpr i8 FCTRLL_LABEL_LENGTH = 24;  // slot length when FCTRLL has none yet
inline constexpr std::string_view FCTRLL_FREE_SLOT = "NA";
inline constexpr std::string_view FCTRLL_END_MARK = "NA1NA1XX";

// The label table of field i: |FLLCODE(i)| mod 1000; 0 for a field outside
// FLLCODE.
i2 FACTOR_LABEL_TABLE_INDEX(const fvector<i2>& FLLCODE, i8 i) noexcept;

// The text a label is stored and found under: trailing blanks dropped, and
// a label quoted with " or ' (at least three characters) without its quotes.
std::string_view FACTOR_LABEL_TEXT(std::string_view label) noexcept;

// Appends a label to the table of the field: FLLKEY(2, t) becomes its level
// number.  The table grows in place while its next slot is free (or is the
// end of FCTRLL); otherwise the slots from there on move up by count div 2 +
// 10 and the offsets of the later text tables with them.  The label is
// stored as FACTOR_LABEL_TEXT gives it.
void NEWALPHA(ERROR_HANDLER& eh, std::string_view label, fmatrix<i8>& FLLKEY, i8 field, variable_text_vector& FCTRLL,
              i8& NFCTRLL, const fvector<i2>& FLLCODE);

// What the levels file holds besides the tables: identifiers of tables that
// are neither text nor integer, as stored for UNPACK_IDENTIFIER.
struct SAVEVLL_IDENTIFIERS {
  i8 mode = 0;   // M
  i8 count = 0;  // R
  std::span<const i8> store;
};

// mode 0 writes the levels file (the file name less a trailing ".mi", plus
// ".vll"); any other mode reads it back.  For every field i whose code is
// positive, in field order: a header "(a48,2i14,5i10)" with the field's name
// and FLLKEY(1..5, t), then the table's count of records: text labels in the
// full slot length, integer levels eight to a record in ten columns, or the
// identifiers.  Reading stops silently at the end of the file, a bad record
// or a header that names another field; FCTRLL grows to hold stored offsets.
// "unable to open file " + name is a terminating Error.
void SAVEVLL(ERROR_HANDLER& eh, i8 mode, const SAVEVLL_IDENTIFIERS& identifiers, std::span<RAGGED_COLUMN> level_values,
             variable_text_vector& FCTRLL, fmatrix<i8>& FLLKEY, i8 nfields, std::span<const std::string> names,
             std::string_view file_name, const fvector<i2>& FLLCODE);

}  // namespace miv
