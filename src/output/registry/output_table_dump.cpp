// Diagnostic dumps of an output table and of the output store.
// Holds OTT_DUMP, OTST_DUMP.
#include "output/registry/output_table_dump.hpp"

#include <algorithm>
#include <string>

#include "core/debug/debug_dumps.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/debug/matrix_dumps.hpp"
#include "core/errors/error_printing.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/column_info_type.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/tables/spanning_labels.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {
namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// "TITLES" (or "FOOTNOTES") and lines 1 to count, each under its numbered
// label, one level deeper.
void dump_lines(std::string_view list_label, std::string_view line_label, i8 count,
                const std::optional<std::vector<TITLE_FOOTNOTE>>& list, i8 level) {
  // An absent list is reported as such, whatever the count says, which keeps it apart from a list
  // that exists with no lines in use.
  if (!list) {
    pp_dump_string_scalar(list_label, "Not allocated", level);
    return;
  }
  pp_print_label(list_label, {.indent = level, .own_line = true});
  // The count and the list are separate fields and may disagree in a table under diagnosis. Taking
  // the smaller keeps the index inside the list: a count of 5 with 3 entries prints 3.
  const i8 n = std::min(count, static_cast<i8>(list->size()));
  for (i8 i = 1; i <= n; ++i) {
    pp_print_label(std::string(line_label) + i0(i), {.indent = level, .own_line = true});
    TFT_DUMP((*list)[static_cast<std::size_t>(i - 1)], level + 1);
  }
}

// Prints the fields as they stand, counters beside the lists they describe, so that a mismatch
// between the two shows up in the listing. It needs no cell store to exist, which is why OTT_DUMP
// falls back to it.
void dump_plain(const OUTPUT_TABLE& t, i8 level, bool full) {
  pp_dump_string_scalar_alloc("NAME", t.name, level);
  pp_dump_string_scalar_alloc("RNAME", t.rname, level);
  pp_dump_string_scalar("TYPE", OTT_TYPE_NAME(t.type), level);
  pp_dump_logical_scalar("POPULATED", t.populated, level);
  pp_dump_integer_i8b_scalar("ALLOC_NROWS", t.alloc_nrows, level);
  pp_dump_logical_scalar("SOMETHING_ALLOCATED", t.something_allocated, level);
  pp_dump_integer_i8b_scalar("NROWS", t.nrows, level);
  CIT_DUMP(t.cinfo, "CINFO", level);
  pp_dump_integer_i8b_scalar("NTITLES", t.ntitles, level);
  dump_lines("TITLES", "TITLE", t.ntitles, t.titles, level);
  pp_dump_integer_i8b_scalar("NFOOTNOTES", t.nfootnotes, level);
  dump_lines("FOOTNOTES", "FOOTNOTE", t.nfootnotes, t.footnotes, level);
  pp_dump_integer_i8b_scalar("NSPAN_COL_LABELS", t.nspan_col_labels, level);
  if (!t.span_labels) {
    pp_dump_string_scalar("SPAN_LABELS", "Not allocated", level);
  } else {
    // The same bound as in dump_lines: only labels that are both counted and present are read.
    const i8 n = std::min(t.nspan_col_labels, static_cast<i8>(t.span_labels->size()));
    for (i8 i = 1; i <= n; ++i) {
      pp_print_label("SPAN_LABELS" + i0(i), {.indent = level, .own_line = true});
      SLT_DUMP((*t.span_labels)[static_cast<std::size_t>(i - 1)], level + 1);
    }
  }
  pp_print_label("LINE_INSERTS", {.indent = level, .own_line = true});
  LITS_DUMP(t.line_inserts, level + 1);
  // Without full the dump ends here; the cell values are the only part left out.
  if (!full) return;
  // The layout is chosen for each store from its own column count. With 20 rows, 3 real and 25
  // integer columns, REAL_COL is printed transposed and INTEGER_COL is not.
  pp_dump_real_wp_matrix_alloc("REAL_COL", t.real_col, {.indent = level, .transposed = t.nrows > t.cinfo.nc_real});
  pp_dump_integer_i8b_matrix_alloc("INTEGER_COL", t.integer_col,
                                   {.indent = level, .transposed = t.nrows > t.cinfo.nc_integer});
  pp_dump_string_matrix_alloc("STRING_COL", t.string_col,
                              {.indent = level, .transposed = t.nrows > t.cinfo.nc_string});
}

void dump_pretty(const OUTPUT_TABLE& t, i8 level, bool full) {
  // The printing reports to a handler of its own: nothing reaches the caller.
  ERROR_HANDLER eh;
  MIV_ROUTINE(eh, "OTT_DUMP");
  // In this form full adds only the identifying fields; the printed table below appears either
  // way.
  if (full) {
    pp_dump_string_scalar_alloc("NAME", t.name, level);
    pp_dump_string_scalar_alloc("RNAME", t.rname, level);
    pp_dump_string_scalar("TYPE", OTT_TYPE_NAME(t.type), level);
    pp_dump_integer_i8b_scalar("NROWS", t.nrows, level);
    CIT_DUMP(t.cinfo, "CINFO", level);
    pp_dump_integer_i8b_scalar("NTITLES", t.ntitles, level);
    pp_dump_integer_i8b_scalar("NFOOTNOTES", t.nfootnotes, level);
  }
  const std::string dashes = pp_indent_string(level) + std::string(40, '-') + "\n";
  pp_print_label("PRETTIFIED TABLE", {.indent = level, .own_line = true});
  pp_write(PP_DEFAULT_UNIT, dashes);
  OTT_PRETTY_PRINT(t, eh, {.unit = PP_DEFAULT_UNIT});
  // Messages raised while printing would be lost with the local handler, so they are listed here,
  // still inside the dashed frame. With no messages nothing extra appears.
  if (eh.n_messages > 0) EHT_DUMP(eh);
  pp_write(PP_DEFAULT_UNIT, dashes);
}

}  // namespace

void OTT_DUMP(const OUTPUT_TABLE& t, const OTT_DUMP_ARGS& args) {
  const i8 level = args.indent.value_or(0);
  const bool full = args.full.value_or(true);
  const bool pretty = args.pretty.value_or(false);
  pp_section_marker(args.title, {.dots = true, .indent = level});
  // Pretty printing is used only when the table has its stores set up; otherwise the plain dump is
  // given even though pretty was asked for.
  if (pretty && t.something_allocated) {
    dump_pretty(t, level, full);
  } else {
    dump_plain(t, level, full);
  }
  pp_section_marker(args.title, {.dots = true, .closing = true, .indent = level});
}

void OTST_DUMP(const OUTPUT_TABLE_STORE& store, const OTST_DUMP_ARGS& args) {
  // Entries sit one level below the counts: an indent of 2 gives 3, and no indent at all gives 1.
  const i8 deeper = args.indent ? *args.indent + 1 : 1;
  pp_section_marker(args.title, {.dots = true, .indent = args.indent});
  pp_dump_integer_i8b_scalar("NTABLES", store.ntables, args.indent);
  // The loop runs over positions, which start at 1. An entry without an object comes back as null
  // and is still listed, so the numbering matches the store's positions.
  for (i8 i = 1; i <= store.ntables; ++i) {
    const std::string label = "TABLE " + i0(i);
    if (const OUTPUT_TABLE* t = store.table(i)) {
      pp_print_label(label, {.own_line = true});
      // No title is passed, as the label just printed already names the table; full and pretty go
      // on unresolved, so OTT_DUMP applies its own defaults.
      OTT_DUMP(*t, {.indent = deeper, .full = args.full, .pretty = args.pretty});
    } else {
      pp_dump_string_scalar(label, "not allocated");
    }
  }
  pp_dump_integer_i8b_scalar("NSCALARS", store.nscalars, args.indent);
  for (i8 i = 1; i <= store.nscalars; ++i) {
    const std::string label = "SCALAR " + i0(i);
    if (const OUTPUT_SCALAR* s = store.scalar(i)) {
      pp_print_label(label);
      // Scalars have a single form here, so full and pretty have no effect on them.
      OST_DUMP(*s, deeper);
    } else {
      pp_dump_string_scalar(label, "not allocated");
    }
  }
  pp_section_marker(args.title, {.dots = true, .closing = true, .indent = args.indent});
  // Flushing comes last so that the closing marker goes out too. OTT_DUMP does not flush by
  // itself, so a caller dumping one table has to do so if it needs the output at once.
  pp_flush_unit();
}

}  // namespace miv
