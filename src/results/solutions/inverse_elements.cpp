// Elements of the inverse coefficient matrix: AIRCINV

#include "results/solutions/inverse_elements.hpp"

#include <algorithm>
#include <string>

#include "core/base/ftext.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/fileio/units.hpp"
#include "engine/fit/fit_state.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "run/communication_type.hpp"

namespace miv {

namespace {

// Counts decimal digits by repeated division: 999999 gives 6 and 1000000 gives 7, while 0 and
// negative values give 1.
i8 digits(i8 v) {
  i8 n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

}  // namespace

// Works in three numberings: equations of the whole matrix, positions within the range h+1 ..
// last, and, with renumber, equation numbers over the terms in the model. Cells are read by the
// first, tested against the range, then turned into the number shown by the position lambda.
void AIRCINV(ERROR_HANDLER& eh, const AIRCINV_ARGS& a) {
  MIV_ROUTINE(eh, "AIRCINV");
  const auto at = [](i8 i) { return static_cast<std::size_t>(i - 1); };
  // Reads outside a span give 0, so short or empty lists count as zero sizes, status 0 or no name
  // instead of reading out of bounds.
  const auto entry = [&](std::span<const i8> v, i8 i) { return i >= 1 && i <= static_cast<i8>(v.size()) ? v[at(i)] : 0; };
  const auto rowend = [&](i8 e) { return entry(a.rowend, e); };  // rowend(0) = 0

  // 1. The range h+1 .. E.
  i8 h = a.neqd, last = a.neq;
  // h is the last equation before the range. With term sizes 3 and 4, term 2 gives h = 1 + 3 = 4
  // and last = 8, that is equations 5 to 8; the starting 1 is the response row.
  if (a.term != -1) {
    if (a.term < 1 || a.term > a.nfact) return;
    h = 1;
    for (i8 i = 1; i < a.term; ++i) h += entry(a.rlevel, i);
    last = h + entry(a.rlevel, a.term);
    // The sparse cells hold only the rows above neqd, so a term that begins in the dense part has
    // no rows to read here. This return, like the one for an invalid term, comes before a table is
    // registered.
    if (h < a.neqd) return;
  }

  // 2. First equations of the terms in the second numbering.
  fvector<i8> first2;
  REALLOCATE_INTEGER_I8B_1D(eh, first2, {.new_size = std::max<i8>(a.nfact, 1), .fill = 0});
  if (eh.terminate) return;
  // With sizes 3, 4 and 5 and the second term taken out, first2 becomes 2, 0, 5: a term taken out
  // uses up no numbers.
  for (i8 i = 1, running = 2; i <= a.nfact; ++i)
    if (entry(a.status, i) == 0) {
      first2(i) = running;
      running += entry(a.rlevel, i);
    }

  // 3, 4. The cells of the range and the information table.
  const i8 n = std::max<i8>(rowend(last) - rowend(h), 0);
  i8 it = OTST_REGISTER_TABLE(*a.store, eh);
  if (eh.terminate) return;
  OTT_INITIALISE(*a.store->table(it), eh, "TABLE_CINV_INFO", {.nrows = 1});
  if (eh.terminate) return;
  {
    OUTPUT_TABLE& info = *a.store->table(it);
    OTT_ADD_COLUMN(info, eh, ot_col_type_integer, "START");
    OTT_ADD_COLUMN(info, eh, ot_col_type_integer, "END");
    OTT_ADD_COLUMN(info, eh, ot_col_type_string, "LABELS");
    OTT_ADD_COLUMN(info, eh, ot_col_type_integer, "IDS");
    if (eh.terminate) return;
  }

  // 5. A row per term of the range in the model.
  struct Row {
    i8 start, end, term;
  };
  std::vector<Row> rows;
  i8 widest = 0;  // M, the largest END
  // f is the first equation of term i and advances in the loop header, so a term skipped by
  // continue still moves it on. With h = 4, a term of 4 equations from f = 5 gets positions 1 to
  // 4.
  for (i8 i = 1, f = 2; i <= a.nfact && f <= last; f += entry(a.rlevel, i), ++i) {
    if (f <= h || entry(a.status, i) != 0) continue;
    const i8 size = entry(a.rlevel, i);
    rows.push_back({f - h, f + size - h - 1, i});
    widest = std::max(widest, f + size - h - 1);
  }

  // 6. Under the second numbering, the position map and the renumbered rows.
  fvector<i8> map;
  // Positions of terms taken out are never assigned and stay 0 in the map, which is how their
  // cells are recognised and dropped later.
  if (a.renumber) {
    REALLOCATE_INTEGER_I8B_1D(eh, map, {.new_size = std::max<i8>(widest, 1), .fill = 0});
    if (eh.terminate) return;
    for (Row& r : rows) {
      for (i8 p = r.start; p <= r.end; ++p) map(p) = first2(r.term) + (p - r.start);
      // The end must be moved before the start, since the size of the term is taken from the old
      // start. The map is filled first for the same reason.
      r.end = first2(r.term) + (r.end - r.start);
      r.start = first2(r.term);
    }
  }
  {
    OUTPUT_TABLE& info = *a.store->table(it);
    for (const Row& r : rows) {
      OTT_NEXT_ROW(info, eh);
      OTT_SET_INTEGER_VALUES(info, eh, r.start, r.end, r.term);
      const i8 k = entry(a.order, r.term);
      // A name index outside the list gives an empty label, and the row is still written.
      OTT_SET_STRING_VALUES(info, eh, k >= 1 && k <= static_cast<i8>(a.names.size()) ? trim_view(a.names[at(k)]) : "");
      if (eh.terminate) return;
    }
  }
  const auto position = [&](i8 p) -> i8 {  // 0: no position
    if (!a.renumber) return p;
    return p >= 1 && p <= widest ? map(p) : 0;
  };

  // 7. The cell table; its position columns widen past 999999.
  i8 largest = 0;
  if (a.renumber) {
    // The width follows the numbers really shown, which under renumbering differ from the
    // positions in the range.
    for (i8 p = 1; p <= widest; ++p) largest = std::max(largest, map(p));
  } else {
    largest = last - h;
  }
  // The width never drops below 6; a largest number of 1000000 gives "i7".
  const std::string ifmt = "i" + std::to_string(std::max<i8>(6, digits(largest)));
  const i8 ct = OTST_REGISTER_TABLE(*a.store, eh);
  if (eh.terminate) return;
  OUTPUT_TABLE& cinv = *a.store->table(ct);
  OTT_INITIALISE(cinv, eh, "TABLE_CINV", {.nrows = n});
  OTT_ADD_COLUMN(cinv, eh, ot_col_type_integer, "ROWID", {.fmt = ifmt});
  OTT_ADD_COLUMN(cinv, eh, ot_col_type_integer, "COLID", {.fmt = ifmt});
  OTT_ADD_COLUMN(cinv, eh, ot_col_type_real, "VALUES", {.fmt = "g18.9"});
  if (eh.terminate) return;

  // 8. Each row's cells from the last to the first (columns ascending), the
  // lower triangle within the range.
  for (i8 e = h + 1; e <= last; ++e) {
    // The cells of row e lie at rowend(e - 1) + 1 to rowend(e), stored with the columns
    // descending, so reading them backwards gives ascending columns.
    for (i8 p = rowend(e); p > rowend(e - 1); --p) {
      const i8 c = a.columns[at(p)];
      const wp v = a.cells[at(p)];
      // A column at or before h belongs to an equation outside the range. Exact zeros are dropped
      // only when all random terms are listed; a single selected term keeps them.
      if (c <= h || (a.term == -1 && v == 0.0)) continue;
      const i8 row = position(e - h), col = position(c - h);
      // With renumber, a cell is dropped if either its row or its column belongs to a term taken
      // out.
      if (row == 0 || col == 0) continue;
      OTT_NEXT_ROW(cinv, eh);
      OTT_SET_INTEGER_VALUES(cinv, eh, row, col);
      OTT_SET_REAL_VALUES(cinv, eh, v * a.sigma2);
      if (eh.terminate) return;
    }
  }
  // 9.
  OTT_RESIZE(cinv, eh);
  // Both tables are complete in the store at this point, so a failure to open the file below does
  // not undo them.
  if (eh.terminate || !a.output_to_file) return;

  // 10. The .cii file, named after the whole root.
  const std::string file = std::string(trim_view(a.file_root)) + ".cii";
  i4 unit = 0;
  if (UNIT_OPEN_NEW(unit, {.file = file, .action = "write", .status = "unknown"}) != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + file + " for output", .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  // The notices use the start and end after any renumbering, so they match the ROWID and COLID
  // printed in the file.
  for (const Row& r : rows) {
    const i8 k = entry(a.order, r.term);
    const std::string label(k >= 1 && k <= static_cast<i8>(a.names.size()) ? trim_view(a.names[at(k)]) : "");
    EHT_ADD_MESSAGE(eh, {.message = "equations " + std::to_string(r.start) + " to " + std::to_string(r.end) + " in the " +
                                    file + " file pertain to " + label,
                         .etype = ETYPE_NOTICE});
  }
  OTT_PRETTY_PRINT(*a.store->table(ct), eh, {.unit = unit});
  UNIT_CLOSE(unit);
}

// Without row ends there is nothing to walk, so the call ends with an error before a table is
// registered. The rest is handed over as spans on the fit's own arrays, and nothing is copied
// here.
void AIRCINV(ERROR_HANDLER& eh, AIWORK_STATE& st) {
  AIWORK_FIT& f = st.fit;
  const AIWORK_REPORT_INPUTS& r = f.REPORT;
  if (!r.INVERSE_ENDS.allocated()) {
    MIV_ROUTINE(eh, "AIRCINV");
    EHT_ADD_MESSAGE(eh, {.message = "the inverse-coefficient output (AIRCINV) is not connected to the fit in this build: "
                                    "the fit keeps no inverse coefficient matrix",
                         .ecode = ehc_not_implemented,
                         .terminate = true});
    return;
  }
  AIRCINV(eh, {.output_to_file = st.cx.ct.OUTPUT_TO_FILE,
               .store = &st.cx.store,
               .neq = f.NEQR,
               .neqd = f.NEQD,
               .nfact = f.NFACT,
               .rlevel = f.RLEVEL.span(),
               .term = st.cinv_position,
               .sigma2 = f.SIGMA2,
               .columns = r.INVERSE_COLUMNS.span(),
               .cells = r.INVERSE_CELLS.span(),
               .rowend = r.INVERSE_ENDS.span(),
               .file_root = f.FILE_ROOT,
               .names = f.FACTOR_NAMES,
               .order = f.FACTOR_CODES.span(),
               .status = f.TERM_SUBMODELS.span(),
               .renumber = !st.cx.ct.SA_LIKE});
}

}  // namespace miv
