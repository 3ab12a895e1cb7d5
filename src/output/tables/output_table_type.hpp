// The output table: a named set of typed columns (integer, real, text) with
// their cells, plus titles, footnotes, labels spanning columns and lines
// inserted between rows.  Every result table the engine hands to the host,
// prints into a listing or keeps between calls is one of these.
//
// This header holds the record and its set-up, reset and store sizing; the
// operations that fill (output_table_fill.hpp), flatten
// (output_table_flatten.hpp), annotate (titles_footnotes.hpp,
// spanning_labels.hpp), print and serialise a table live in further files of
// this folder and work on the same fields.
//
// Cells.  A column has a type (ot_col_type_integer, _real, _string) and a
// position `pos` among the columns of its type.  The cell of row r is
//   integer column: integer_col(pos, r)
//   real column:    real_col(pos, r)
//   text column:    (*string_col)[pos - 1].element(r)   (a STRING_ARRAY;
//                   an unset element is a cell without text)
// Each store has exactly alloc_nrows rows and room for at least the columns
// of its type (adding columns one at a time may leave room for more, so
// readers go by the counts in cinfo); new numeric cells are 0 and new text
// cells unset.  Rows added one at a time grow the stores in place in
// amortised constant time.
// Holds OTT_INITIALISE, OTT_RESET, OTT_ALLOC_DATA_STORES, OTT_RESIZE, OTT_TYPE_NAME,
//   OTT_TYPE_FROM_NAME.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/column_info_type.hpp"
#include "output/tables/line_inserts_type.hpp"
#include "output/tables/spanning_label_type.hpp"
#include "output/tables/title_footnote_type.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// Table kinds
inline constexpr i8 ott_type_unknown = 0;         // not set; after a reset
inline constexpr i8 ott_type_table = 1;           // plain rows and columns
inline constexpr i8 ott_type_sparse_mtx = 2;      // a sparse matrix
inline constexpr i8 ott_type_packed_sym_mtx = 3;  // one real column holding a lower triangle
inline constexpr i8 ott_type_full_mtx = 5;        // real columns, one row per matrix row

// ---------------------------------------------------------------------------
// Cell stores

// The numeric cell stores are fmatrix (core/alloc/reallocate.hpp): first
// index the column's position among the columns of its type (rows() of the
// matrix counts those columns), second index the table row (columns() of the
// matrix counts the rows).  A store that does not exist is unallocated.

// ---------------------------------------------------------------------------
// The table record

struct OUTPUT_TABLE {
  bool populated = false;            // set up; false after a reset
  std::optional<std::string> rname;  // routine that created the table
  std::optional<std::string> name;   // the table's identifier; "" after a reset
  i8 nrows = 0;                      // rows filled: the highest row reached
  i8 type = ott_type_unknown;        // table kind
  i8 nspan_col_labels = 0;
  std::optional<std::vector<SPANNING_LABEL>> span_labels;  // entries 1..nspan_col_labels in use
  COLUMN_INFO cinfo;
  LINE_INSERTS line_inserts;
  i8 alloc_nrows = 0;                // rows the cell stores are sized for
  bool something_allocated = false;  // the stores are set up for alloc_nrows rows
  std::optional<std::vector<STRING_ARRAY>> string_col;  // one list of row texts per text column
  fmatrix<wp> real_col;
  fmatrix<i8> integer_col;
  i8 current_row = 0;                // the row the row-wise setters fill
  i8 nstring_in_row = 0;
  i8 nreal_in_row = 0;
  i8 ninteger_in_row = 0;
  i8 ntitles = 0;
  i8 nfootnotes = 0;
  std::optional<std::vector<TITLE_FOOTNOTE>> titles;     // capacity may exceed ntitles
  std::optional<std::vector<TITLE_FOOTNOTE>> footnotes;  // capacity may exceed nfootnotes
};

// One owned table; the output store keeps a list of these.
struct P_OUTPUT_TABLE {
  std::unique_ptr<OUTPUT_TABLE> p;
};

// ---------------------------------------------------------------------------
// Set-up, reset and store sizing

// Optional arguments of OTT_INITIALISE.
struct OTT_INITIALISE_ARGS {
  std::optional<i8> nrows;       // rows to size the stores for
  std::optional<i8> nreal;       // real columns to size the real store for
  std::optional<i8> ninteger;
  std::optional<i8> nstring;
  std::optional<i8> ntitles;     // room reserved for titles (a capacity)
  std::optional<i8> nfootnotes;  // room reserved for footnotes
  std::optional<i8> type;        // table kind, default ott_type_table
  std::optional<std::string> rname;  // default: the routine on top of the name stack
};

// Sets the table up from scratch: empties it, takes the name (whole) and the
// kind, records the creating routine, sizes the stores when a row count is
// given and reserves room for titles and footnotes.  Pushes no name.
//   OTT_INITIALISE(t, eh, "TABLE_TRACE", {.nrows = 20});
void OTT_INITIALISE(OUTPUT_TABLE& table, ERROR_HANDLER& eh, std::string_view name,
                    const OTT_INITIALISE_ARGS& args = {});

// Empties the table: releases labels, columns, line inserts, stores, titles,
// footnotes and both texts; name becomes "" and rname unset.  Cannot fail.
void OTT_RESET(OUTPUT_TABLE& table);

// Optional arguments of OTT_ALLOC_DATA_STORES.  An absent column count leaves
// that store alone.
struct OTT_ALLOC_ARGS {
  std::optional<i8> nreal;
  std::optional<i8> ninteger;
  std::optional<i8> nstring;
  std::optional<bool> extend_columns;  // default false: a store may not gain columns
  std::optional<bool> extend_rows;     // default false: the stores may not gain rows
  std::optional<bool> exact;           // default true: sizes exactly as asked
};

// Sizes the cell stores for nrows rows and the given column counts, keeping
// their cells.  "table too small" (internal, terminating) when rows or
// columns would have to grow and may not.
void OTT_ALLOC_DATA_STORES(OUTPUT_TABLE& table, ERROR_HANDLER& eh, i8 nrows,
                           const OTT_ALLOC_ARGS& args = {});

// Fits the stores to the rows filled: afterwards alloc_nrows equals nrows.
// Does nothing on a table whose stores were never set up.
void OTT_RESIZE(OUTPUT_TABLE& table, ERROR_HANDLER& eh);

// ---------------------------------------------------------------------------
// Kind names

inline constexpr std::array<std::string_view, 6> OTT_TYPE_NAMES = {
    "ott_type_unknown", "ott_type_table", "ott_type_sparse_mtx", "ott_type_packed_sym_mtx",
    "",  // no kind has code 4
    "ott_type_full_mtx"};

// The kind's name ("<UNKNOWN>" for a code that is no kind), followed with
// with_code (default true) by " (" code ")".
std::string OTT_TYPE_NAME(i8 code, std::optional<bool> with_code = std::nullopt);

// The code of a kind name (case kept, trailing blanks ignored); 0 otherwise.
i8 OTT_TYPE_FROM_NAME(std::string_view name);

}  // namespace miv
