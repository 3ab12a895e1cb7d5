// The walk of the variance parameters: a label for every position of GAMMAS
// (the names list of the set-up) or a row of the variance-component table
// for every listed parameter (the report).
// Holds VARIABLE_TABLE_GUTS, EVERY_PLAIN_PARAMETER_LISTED, WRITE_VARIANCE_TABLE_ROW,
//   PRINT_LINE_PLOT_50.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/communication_type.hpp"
#include "run/core_data_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "run/job_files_open.hpp"  // UNIT_VVP, the .vvp file
#include "output/tables/output_table_type.hpp"

namespace miv {

// The arguments of VARIABLE_TABLE_GUTS, in its order; the set-up passes the
// names list and no report values, the report the table and its values.
// The variance-code table carries its own element length.
struct VARIABLE_TABLE_ARGS {
  const COMMUNICATION& comm;               // 2
  bool report;                             // 3
  i8 nstruc;                               // 4
  const fmatrix<i8>& struc;                // 5
  i8 nplain;                               // 6  L
  i8 nsect;                                // 7
  i8 nspat;                                // 8
  i8 ngamma;                               // 9
  i8 nrecords;                             // 10 records of the analysis
  i8 ntrt;                                 // 11
  const fvector<i8>& link;                 // 12
  const fvector<wp>& gammas;               // 13
  const fvector<i8>& position_counts;      // 14
  i8 weight_indicator;                     // 15
  const fvector<i8>& plain_counts;         // 16
  const fvector<i8>& plain_terms;          // 17
  const fmatrix<i8>& nrsect;               // 18
  const fvector<i8>& types;                // 19
  const STRUCTURE_NAME_TABLE& kind_names;  // 20 (and 42)
  const fmatrix<i8>& inter;                // 21
  const fixed_text_vector& factor;         // 22
  const fvector<i8>& flevel;               // 23
  const fvector<i8>& codes;                // 24
  const fvector<i8>& excluded;             // 25 1: not listed
  STRING_ARRAY* names = nullptr;           // 26 set-up: the label of each position
  OUTPUT_TABLE* table = nullptr;           // 27 report
  wp scale = 1.0;                          // 28
  const fvector<wp>* previous = nullptr;   // 29
  const fvector<wp>* components = nullptr; // 30
  fvector<wp>* ai_variance = nullptr;      // 31 packed by AI position; left-out diagonals become -1
  const fvector<i8>* groups = nullptr;     // 32
  i8* omitted = nullptr;                   // 33 out
  i8 no_se = 0;                            // 34
  i4* special = nullptr;                   // 35 out
  bool gamma_param = false;                // 36
  std::optional<bool> print;               // 37 .vvp lines
  i8* first_code = nullptr;                // 38 out
  i8* last_ai = nullptr;                   // 39 out
  i8* changed = nullptr;                   // 40 out
  const fvector<i8>* ai_positions = nullptr;  // 41
};

void VARIABLE_TABLE_GUTS(ERROR_HANDLER& eh, const VARIABLE_TABLE_ARGS& a);

// An exclusion marker that lists every plain parameter of n terms.  The
// sub-model codes of an imputation fit say which block of equations solves a
// term; they do not take its variance parameter out of the labels or the
// table, so they are never handed over as the marker.
fvector<i8> EVERY_PLAIN_PARAMETER_LISTED(i8 n);

// One row of the variance-component table, and its .vvp line (unit 10) when
// `print` is true.
void WRITE_VARIANCE_TABLE_ROW(ERROR_HANDLER& eh, bool sa_like, OUTPUT_TABLE& table, std::string_view label, wp gamma,
                              wp value, wp r, i8 percent, std::string_view code, bool no_se, bool gamma_column,
                              std::optional<bool> print);

// A line-printer plot of the first (k + 1)(n - k) values: the name, then one
// line per value with a "*" placed over 50 columns between their minimum and
// maximum.
void PRINT_LINE_PLOT_50(std::span<const wp> values, i8 n, i8 k, i4 unit, std::string_view name);

}  // namespace miv
