// Holds NOT_AUTOAR, NOT_AUTOAR_MODEL_CHECKS (declared in model/variance_model/default_residual_model.hpp).

#include "model/variance_model/default_residual_model.hpp"

#include <algorithm>
#include <string>

#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// Float literals widened to wp keep their single-precision rounding; plain double literals would
// shift the start values from about the eighth digit.
constexpr wp SP_0_33 = static_cast<wp>(0.33f);  // 0.33000001311302185
constexpr wp SP_0_35 = static_cast<wp>(0.35f);  // 0.3499999940395355
constexpr wp SP_0_4 = static_cast<wp>(0.4f);    // 0.4000000059604645

}  // namespace

// Builds one section per pass: scale parameter, records column, optional traits column, then the
// checks. Each append to GAMMAS grows the arrays before ngamma advances, and each failure returns
// at once, leaving the outputs partly filled.
void NOT_AUTOAR(ERROR_HANDLER& eh, const NOT_AUTOAR_ARGS& a) {
  MIV_ROUTINE(eh, "NOT_AUTOAR");
  const i8 T = a.ntrt;
  a.nstruc = 1;
  a.flag = 0;
  // T divides the cell count below, so zero must stop here.
  if (T < 1) {
    EHT_ADD_MESSAGE(eh, {.message = "Error structures need at least 1 trait, the model has " + INTEGER_I8B_TO_STRING(T),
                         .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  a.nrsect.release();
  a.struc.release();
  REALLOCATE_INTEGER_I8B_2D(eh, a.nrsect, {.new_rows = 3, .new_columns = a.nsect, .fill = 0});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_2D(eh, a.struc, {.new_rows = STRUC_ROWS, .new_columns = a.columns, .fill = 0});
  if (eh.terminate) return;

  const bool scale_fixed = !a.residual_scale && a.weights > 0;
  const bool weights_kind = a.distribution > 1 || a.family > 1 || a.weights > 0 || a.link > 1 || a.link2 > 1;
  // The next column, grown when the caller's count is too small.
  auto column = [&]() -> i8* {
    // Growth keeps the columns already filled but may move them, so a returned pointer is good
    // only until the next call.
    if (a.nstruc > a.struc.columns()) {
      REALLOCATE_INTEGER_I8B_2D(eh, a.struc, {.new_rows = STRUC_ROWS, .new_columns = a.nstruc, .keep = true, .fill = 0});
      if (eh.terminate) return nullptr;
    }
    return a.struc.column(a.nstruc);
  };

  i8 count = 0;
  for (i8 i = 1; i <= a.nsect; ++i) {
    GROW_GAMMA_ARRAYS(eh, 1, a.ngamma, a.gammas, a.codes);
    if (eh.terminate) return;
    a.ngamma += 1;
    const i8 sp = a.ngamma;
    a.nrsect(2, i) = sp;
    a.nrsect(3, i) = a.nstruc;
    // This may still be the GAMMA_UNSET mark, which the checks at the end of the pass look for.
    a.gammas(sp) = a.varscale;
    a.codes(sp) = scale_fixed ? CONSTRAINT_F : CONSTRAINT_P;
    a.nrsect(1, i) = a.ncells;

    i8* rec = column();
    if (rec == nullptr) return;
    // Cells are records times traits: 12 cells with 2 traits give an identity of order 6.
    rec[STRUC_DIMENSION - 1] = a.ncells / T;
    rec[STRUC_KIND - 1] = weights_kind ? KIND_WEIGHTS : KIND_ID;
    rec[STRUC_FORM - 1] = 1;
    a.nstruc += 1;

    if (T > 1) {
      // Size of the packed lower triangle: 3 traits need 6 parameters.
      const i8 np = T * (T + 1) / 2;
      i8* us = column();
      if (us == nullptr) return;
      us[STRUC_DIMENSION - 1] = T;
      us[STRUC_NPARAM - 1] = np;
      us[STRUC_KIND - 1] = KIND_US;
      // ngamma advances only after the matrix is filled, so its parameters are ngamma + 1 to
      // ngamma + np.
      us[STRUC_FIRST - 1] = a.ngamma + 1;
      us[STRUC_FORM - 1] = 1;
      GROW_GAMMA_ARRAYS(eh, np, a.ngamma, a.gammas, a.codes);
      if (eh.terminate) return;
      if (T == a.trait_count) {
        for (i8 k = 1; k <= np; ++k) {
          a.gammas(a.ngamma + k) = 0.0;
          a.codes(a.ngamma + k) = CONSTRAINT_F;
        }
        // Diagonal j sits at j(j+1)/2 of the triangle, so 3 traits set positions 1, 3 and 6 over
        // the zeros just written.
        for (i8 j = 1; j <= T; ++j) a.gammas(a.ngamma + j * (j + 1) / 2) = 1.0;
      } else {
        for (i8 k = 1; k <= np; ++k) {
          // Parameters beyond the supplied start values begin at 0.
          const wp s = k <= static_cast<i8>(a.start.size()) ? a.start[static_cast<std::size_t>(k - 1)] : 0.0;
          a.gammas(a.ngamma + k) = SP_0_33 * s;
          a.codes(a.ngamma + k) = CONSTRAINT_P;
        }
        EHT_ADD_MESSAGE(eh, {.message = "assuming I x US variable structure for Residual", .etype = ETYPE_NOTE});
      }
      a.ngamma += np;
      a.nstruc += 1;
    }

    // Must follow the nstruc step above, because the check finds the traits column at nstruc - 1.
    NOT_AUTOAR_MODEL_CHECKS(eh, i, a, count);
    if (eh.terminate) return;
  }

  // With no sections count stays 0, which passes only when there are no data cells.
  if (count != a.ncells || (a.nsect < 1 && a.ncells != 0))
    EHT_ADD_MESSAGE(eh, {.message = "Error structures are the wrong size, they imply " + INTEGER_I8B_TO_STRING(count) +
                                    " data cells, but the data has " + INTEGER_I8B_TO_STRING(a.ncells),
                         .etype = ETYPE_ERROR, .terminate = true});
}

// On entry count is the number of cells before section i. The scale parameter is found through row
// 2 of nrsect, so the section must already be built.
void NOT_AUTOAR_MODEL_CHECKS(ERROR_HANDLER& eh, i8 i, const NOT_AUTOAR_ARGS& a, i8& count) {
  MIV_ROUTINE(eh, "NOT_AUTOAR_MODEL_CHECKS");
  const i8 T = a.ntrt;
  const i8 sp = a.nrsect(2, i);
  // Exact comparison works because varscale was copied here without arithmetic.
  const bool unset = a.gammas(sp) == GAMMA_UNSET;

  // A free scale beside a free traits matrix could not be estimated separately, so an ungiven one
  // is held at 1.
  if (T > 1 && unset) {
    a.gammas(sp) = 1.0;
    a.codes(sp) = CONSTRAINT_F;
  }
  if (a.nsect == 1 && T > 1) {
    const i8 dim = a.struc(STRUC_DIMENSION, a.nstruc - 1);
    if (dim != T) {
      EHT_ADD_MESSAGE(eh, {.message = "when checking the R structures, expected the second dimension of error to have " +
                                      INTEGER_I8B_TO_STRING(T) + " not " + INTEGER_I8B_TO_STRING(dim) + " levels",
                           .etype = ETYPE_ERROR, .terminate = true});
      return;
    }
  }
  if (T < 2) {
    if (a.nsect > 1 && unset) {
      // 0.4 x the population variance of the section's cells that hold data
      // other than 0; cells past the data are never read, and a section
      // lying wholly past them takes no estimate.
      const i8 last = std::min(count + a.nrsect(1, i), a.ncells);
      if (count < a.ncells) {
        i8 m = 0;
        wp s1 = 0.0, s2 = 0.0;
        for (i8 c = count + 1; c <= last; ++c) {
          const wp v = a.response.values[static_cast<std::size_t>(a.response.index[static_cast<std::size_t>(c - 1)])];
          // Zero and missing are tested on the raw value, before the offset is taken off.
          if (v == 0.0 || v == MISSING_VALUE) continue;
          ++m;
          s1 += v - a.offset;
          s2 += (v - a.offset) * (v - a.offset);
        }
        a.work = static_cast<wp>(m);
        // One value or none has no spread to estimate from.
        if (m <= 1) {
          EHT_ADD_MESSAGE(eh, {.message = "issue when running model checks on R structures", .etype = ETYPE_ERROR,
                               .terminate = true});
          return;
        }
        // The divisor is m, not m - 1. Values 2, 4, 6 with offset 0 give s1 = 12, s2 = 56, a
        // variance of 8/3 and a start near 1.07.
        a.gammas(sp) = (s2 - s1 * s1 / static_cast<wp>(m)) * SP_0_4 / static_cast<wp>(m);
      }
    } else if (a.nsect == 1 && unset) {
      a.gammas(sp) = 1.0;
    } else if (a.nspat == 1 && a.residual_scale && a.scale_state > 0 && a.nsect == 1) {
      // The given scale is held fixed and a new free parameter, appended to GAMMAS, takes over the
      // variation.
      a.codes(sp) = CONSTRAINT_F;
      GROW_GAMMA_ARRAYS(eh, 1, a.ngamma, a.gammas, a.codes);
      if (eh.terminate) return;
      a.ngamma += 1;
      const wp s = a.start.empty() ? 0.0 : a.start[0];
      a.gammas(a.ngamma) = SP_0_35 * s;
      a.codes(a.ngamma) = CONSTRAINT_P;
      // One section with one trait has a single column, so column 1 is this section's; its kind
      // becomes KIND_ID even if it was KIND_WEIGHTS.
      a.struc(STRUC_NPARAM, 1) = 1;
      a.struc(STRUC_KIND, 1) = KIND_ID;
      a.struc(STRUC_FIRST, 1) = a.ngamma;
    } else if (a.nsect == 1 && a.codes(sp) != CONSTRAINT_F) {
      // A free scale restarts at 1 whatever varscale gave; a fixed one keeps its value.
      a.gammas(sp) = 1.0;
    }
  }

  // The section's line in the main listing.
  static constexpr std::string_view line = "(I8,' units in section',I4,'; initial variance',G12.5,2X,A20)";
  // Key 1 alone does not mean "no factor": the first text table's labels
  // start at slot 1.
  if (a.label_key == 1 && a.label_set < 1) {
    // A lone section without a factor gets no line.
    if (a.nsect > 1) UNIT_WRITE_FORMATTED(UNIT_LISTING, line, {a.nrsect(1, i), i, a.gammas(sp)});
  } else if (a.label_key > a.ntext) {
    // The label prints as 0 when there is no table or i lies outside its bounds.
    i8 label = 0;
    if (a.label_set >= 1 && a.label_set <= static_cast<i8>(a.numeric_labels.size())) {
      const fvector<i8>& values = a.numeric_labels[static_cast<std::size_t>(a.label_set - 1)].values;
      if (values.allocated() && i >= values.lbound() && i <= values.ubound()) label = values(i);
    }
    UNIT_WRITE_FORMATTED(UNIT_LISTING, line, {a.nrsect(1, i), label, a.gammas(sp)});
  } else {
    // Labels of one factor are consecutive: key 5 and section 3 read slot 7. A slot outside the
    // table prints as blank.
    const i8 k = a.label_key + i - 1;
    std::string text = k >= 1 && k <= a.text_labels.size() ? a.text_labels(k) : std::string();
    if (text.size() > 24) text.resize(24);
    UNIT_WRITE_FORMATTED(UNIT_LISTING, line, {a.nrsect(1, i), i, a.gammas(sp), std::string_view(text)});
  }
  // Advanced last, since the variance estimate above uses count to find the section's first cell.
  count += a.nrsect(1, i);
}

}  // namespace miv
