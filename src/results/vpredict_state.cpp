/*
 * Builds the starting state of VPREDICT from two output tables: entry labels and values from
 * TABLE_VARCOMP, and their packed variance matrix from TABLE_VARVAR. L_GET_VARCOMP_COMPONENTS has
 * to run first, because the ncomp it sets fixes the size L_GET_VARVAR_MATRIX expects. Both release
 * their output arrays before anything can fail, so no values of an earlier fit survive an error.
 */
#include "results/vpredict_state.hpp"

#include <algorithm>
#include <string>

#include "core/base/ftext.hpp"
#include "core/containers/split_string.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/text/value_to_text.hpp"
#include "output/column_info_type.hpp"

namespace miv {

namespace {

// The entry label of a LABEL text (see L_GET_VARCOMP_COMPONENTS).
std::string component_label(std::string_view text, STRING_ARRAY& words) {
  SPLIT_STRING(words, text, {.delimiters = " "});
  const i8 nwords = words.SAT_SIZE();
  if (nwords == 0) return fixed_length("", VPREDICT_LABEL_LENGTH);
  std::string label = fixed_length(words.text(1), VPREDICT_LABEL_LENGTH);
  // A second word IDV_V ends the label at the first word, even if more words follow. Otherwise "A
  // AR1_V x" becomes "A V x" and "A AR1_R x" becomes "A x".
  if (nwords >= 2 && !text_eq(words.text(2), "IDV_V")) {
    if (words.text(2).find("_V") != std::string_view::npos) {
      // The label is already padded to full width, so it must be trimmed before text is added, or
      // the addition would fall beyond the width.
      label = fixed_length(trim(label) + " V", VPREDICT_LABEL_LENGTH);
    }
    if (nwords >= 3) {
      label = fixed_length(trim(label) + " " + std::string(words.text(3)), VPREDICT_LABEL_LENGTH);
    }
  }
  return label;
}

}  // namespace

void L_GET_VARCOMP_COMPONENTS(ERROR_HANDLER& eh, const OUTPUT_TABLE& varcomp, i8& ncomp,
                              fvector<wp>& values, fixed_text_vector& labels) {
  values.release();
  labels.release();
  const i8 jlabel = CIT_FIND_COLUMN(varcomp.cinfo, "LABEL");
  const i8 jsigma = CIT_FIND_COLUMN(varcomp.cinfo, "SIGMA");
  if (jlabel == 0 || jsigma == 0) {
    EHT_ADD_MESSAGE(eh, {.message = "TABLE_VARCOMP does not contain all the expected columns",
                         .etype = ETYPE_INTERNAL});
    return;
  }
  const i8 n = std::max<i8>(varcomp.nrows, 0);
  REALLOCATE_REAL_WP_1D_OUT(eh, values, n);
  if (eh.terminate) return;
  REALLOCATE_CHARACTER_FIXED_1D_OUT(eh, labels, n);
  if (eh.terminate) return;
  // Set only once both arrays exist; on an earlier return ncomp keeps the caller's value.
  ncomp = n;
  if (n == 0) return;

  const i8 label_pos = varcomp.cinfo.column(jlabel).pos;
  const i8 sigma_pos = varcomp.cinfo.column(jsigma).pos;
  const STRING_ARRAY& label_cells = (*varcomp.string_col)[static_cast<std::size_t>(label_pos - 1)];
  STRING_ARRAY words;
  for (i8 i = 1; i <= n; ++i) {
    // The cell list may be shorter than the table or have unset cells; such an entry gets a blank
    // label but still its value.
    const bool has_text = i <= label_cells.SAT_SIZE() && label_cells.is_set(i);
    labels(i) = has_text ? component_label(label_cells.text(i), words)
                         : fixed_length("", VPREDICT_LABEL_LENGTH);
    values(i) = varcomp.real_col(sigma_pos, i);
  }
}

void L_GET_VARVAR_MATRIX(ERROR_HANDLER& eh, const OUTPUT_TABLE& varvar, i8 ncomp, fvector<wp>& varmat) {
  varmat.release();
  const i8 m = ncomp * (ncomp + 1) / 2;
  REALLOCATE_REAL_WP_1D_OUT(eh, varmat, m);
  if (eh.terminate) return;
  // Zeroed before the checks, so a table of the wrong size leaves a zero matrix of the expected
  // length.
  std::fill(varmat.span().begin(), varmat.span().end(), 0.0);
  const i8 r = varvar.nrows;
  if (r != m) {
    EHT_ADD_MESSAGE(eh, {.message = "TABLE_VARVAR had unexpected number of elements, expected = " +
                                    INTEGER_I8B_TO_STRING(m) + ", observed = " + INTEGER_I8B_TO_STRING(r),
                         .etype = ETYPE_INTERNAL});
    return;
  }
  // The first real column of the table; a table without one cannot be read.
  if (r > 0 && varvar.cinfo.nc_real < 1) {
    EHT_ADD_MESSAGE(eh, {.message = "TABLE_VARVAR has no real column", .etype = ETYPE_INTERNAL});
    return;
  }
  // Table rows are taken to be in packed order already: with ncomp = 3 there are 6, and row 5 is
  // S(3,2).
  for (i8 k = 1; k <= r; ++k) varmat(k) = varvar.real_col(1, k);
}

}  // namespace miv
