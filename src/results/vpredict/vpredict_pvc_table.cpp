// TABLE_PVC and the .pvc listing file: L_START_PVC_TABLE, L_WRITE_PVC_FILE

#include "results/vpredict/vpredict_pvc_table.hpp"

#include <cmath>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/column_info_type.hpp"
#include "output/tables/output_scalar_type.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/tables/title_footnote_type.hpp"
#include "output/tables/titles_footnotes.hpp"

namespace miv {

// Turns the fitted variance parameters into the first rows of a results table and later prints
// that table to a listing on disk. L_START_PVC_TABLE takes labels and estimates that the caller
// has already extracted, and goes back to the source table only for the ratio from which each
// standard error is recovered. L_WRITE_PVC_FILE finds the table by its store position, so rows
// added in between are printed too. Both report through the shared error handler, and the set-up
// stops at its checks once terminate is raised. labels and values must cover rows 1 to
// varcomp.nrows.
void L_START_PVC_TABLE(ERROR_HANDLER& eh, const OUTPUT_TABLE& varcomp, OUTPUT_TABLE& pvc,
                       const fixed_text_vector& labels, const fvector<wp>& values) {
  // Columns count from 1, so 0 means that no such column exists.
  const i8 jz = CIT_FIND_COLUMN(varcomp.cinfo, "ZRATIO");
  if (jz == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "TABLE_VARCOMP does not contain the zratio column", .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 zpos = varcomp.cinfo.column(jz).pos;
  const i8 n = varcomp.nrows;
  OTT_INITIALISE(pvc, eh, "TABLE_PVC", {.nrows = 2 * n});
  if (eh.terminate) return;
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_string, "ID", {.justify = su_justify_right});
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_string, "LABEL", {.justify = su_justify_left});
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_real, "VALUE", {.fmt = "g16.6"});
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_real, "SE", {.fmt = "g16.6"});
  OTT_ADD_COLUMN(pvc, eh, ot_col_type_string, "FLG", {.justify = su_justify_left});
  if (eh.terminate) return;
  for (i8 i = 1; i <= n; ++i) {
    const wp z = varcomp.real_col(zpos, i);
    // ZRATIO is the estimate over its standard error, so dividing recovers the error: 6.0 with
    // ratio 3.0 gives 2.0. The absolute value keeps it positive when estimate and ratio differ in
    // sign.
    const wp se = (z != 0.0) ? std::abs(values(i) / z) : 0.0;
    OTT_NEXT_ROW(pvc, eh);
    if (eh.terminate) return;
    // Strings go in the order ID, LABEL, FLG and reals in the order VALUE, SE; each call covers
    // just the columns of its own type.
    OTT_SET_STRING_VALUES(pvc, eh, INTEGER_I8B_TO_STRING(i), trim_view(labels(i)), "");
    OTT_SET_REAL_VALUES(pvc, eh, values(i), se);
  }
  OTT_ADD_FOOTNOTE(pvc, eh, "the parameter estimates are followed by their approximate standard errors",
                   tft_notice);
}

void L_WRITE_PVC_FILE(ERROR_HANDLER& eh, const COMMUNICATION& comm, const OUTPUT_TABLE_STORE& store,
                      i8 pvc_table, std::string_view folder, std::string_view root,
                      std::string_view position) {
  if (!comm.OUTPUT_TO_FILE) return;
  i4 unit = -1;
  // Kept from before the open, so that the later test covers a failure on either side of it.
  const bool was_terminated = eh.terminate;
  OPEN_AND_CHECK_FILE(eh, {.newunit = &unit, .folder = folder, .stem = root, .extension = ".pvc",
                           .position = position, .form = "formatted", .status = "unknown"});
  if (!UNIT_IS_OPEN(unit)) return;
  // A run that has already failed leaves a file of that name as it was.
  if (was_terminated || eh.terminate) {
    UNIT_CLOSE(unit);
    return;
  }
  const OUTPUT_TABLE* pvc = store.table(pvc_table);
  // A position without a table leaves the listing empty, but the unit is still closed.
  if (pvc != nullptr) OTT_PRETTY_PRINT(*pvc, eh, {.unit = unit});
  UNIT_CLOSE(unit);
}

}  // namespace miv
