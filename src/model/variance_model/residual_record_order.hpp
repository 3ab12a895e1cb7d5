// Matching the data records to the residual sections: residual order of the
// records, the extent and grid of each section, and the cell index of the
// response table rearranged into that order.
// Holds SORTRCOV.
#pragma once

#include <span>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

// The arguments of SORTRCOV, in its order.
struct SORTRCOV_ARGS {
  const COMMUNICATION& comm;      // 2  OUTPUT_TO_FILE
  std::span<i8> cell_index;       // 3  T entries per record, rearranged
  i8& nsect;                      // 4  lowered when fewer sections are found
  fmatrix<i8>& nrsect;            // 5  row 1 rewritten
  fmatrix<i8>& struc;             // 6
  DATA_STORE& store;              // 7  record store
  DST_TABLE level_map;            // 8
  fvector<i8>& record_order;      // 9  out: the residual order when it holds N entries
  i8 nfields;                     // 10 number of factor fields
  DST_TABLE factor_table;         // 11
  i8 recode;                      // 12 recoding switch
  i8 lbin;                        // 13 values per record
  i8 ncells;                      // 14 D
  i8 nrecords;                    // 15 N
  i8 nspat;                       // 16
  i8 rowfac;                      // 17 record fields, 0: none
  i8 colfac;                      // 18
  i8& idlimit;                    // 19 0 becomes 1
  i8 secfac;                      // 20
  i8 ntrt;                        // 21
  i8 ntraits;                     // 22 T
  i8 ngamma;                      // 23 (not used)
  fvector<wp>& gammas;            // 24
  fvector<i8>& codes;             // 25
};

// Orders the records by (section, row, column, record number), measures each
// section (and the rows and columns of a two-dimensional one), fits the R
// structures' dimensions to the data, and on success rearranges the cell
// index and returns the order.  Stored Errors: "Data does not have <n>
// sections", "layout error in section <s>", "R structures do not match
// records in data.", "Spatial Layout is not rectangular grid"; Warning
// "Fewer sections of data than expected"; Notices "Data is assumed presorted
// to match R structure"; Note "Short spatial dimension structure parameter
// fixed (!IDLIM)".  Only an allocation failure terminates.
void SORTRCOV(ERROR_HANDLER& eh, const SORTRCOV_ARGS& a);

}  // namespace miv
