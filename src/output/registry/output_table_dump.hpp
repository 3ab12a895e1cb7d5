// Diagnostic dumps of an output table and of a whole output store, written
// to standard output through the engine's dump printers.  Neither dump
// changes what it lists, and neither records a message for its caller.
// Holds OTT_DUMP, OTST_DUMP.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/kinds.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

struct OTT_DUMP_ARGS {
  std::optional<i8> indent;               // default 0
  std::optional<std::string_view> title;  // frames the dump: "title ..." ... "... title"
  std::optional<bool> full;               // default true
  std::optional<bool> pretty;             // default false
};

// Dumps one table.
//   Plain (pretty false, or the cell stores never set up): NAME, RNAME, TYPE,
//   POPULATED, ALLOC_NROWS, SOMETHING_ALLOCATED, NROWS, the column set under
//   CINFO, NTITLES and the titles (TITLE1, TITLE2, ...), NFOOTNOTES and the
//   footnotes (FOOTNOTE1, ...), NSPAN_COL_LABELS and the labels
//   (SPAN_LABELS1, ...), LINE_INSERTS, and with full the three cell stores
//   REAL_COL, INTEGER_COL and STRING_COL (transposed when the table has more
//   rows than columns of that type).
//   Pretty: with full NAME, RNAME, TYPE, NROWS, CINFO, NTITLES and
//   NFOOTNOTES; then "PRETTIFIED TABLE" and the printed table between two
//   lines of 40 dashes, with the messages of the printing (kept on a private
//   error handler) dumped before the second line.
//   OTT_DUMP(t, {.title = "TABLE_TRACE", .pretty = true});
void OTT_DUMP(const OUTPUT_TABLE& table, const OTT_DUMP_ARGS& args = {});

struct OTST_DUMP_ARGS {
  std::optional<std::string_view> title;  // "title ..." before, "... title" after
  std::optional<i8> indent;               // indent of the counts; entries one level deeper
  std::optional<bool> full;               // passed on to every table's dump
  std::optional<bool> pretty;             // passed on to every table's dump
};

// Dumps the store: NTABLES, then each table under "TABLE i" (an empty entry
// as "TABLE i : not allocated"), NSCALARS, then each scalar after "SCALAR
// i"; flushes standard output at the end.
//   OTST_DUMP(store, {.title = "ALL OUTPUT", .full = true, .pretty = true});
void OTST_DUMP(const OUTPUT_TABLE_STORE& store, const OTST_DUMP_ARGS& args = {});

}  // namespace miv
