// VPREDICT K and M statements: VCFUNC_K_STATEMENT, VCFUNC_M_STATEMENT, KVECTOR_SET_INITIALISE

#include "results/vpredict/vpredict_kvectors.hpp"

#include <algorithm>
#include <span>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "results/vpredict/vpredict_quadratic_forms.hpp"

namespace miv {

// Stores coefficient vectors as columns of one matrix and checks the ranges of the statements that
// apply them to a block of entries. The set has to be initialised before the first vector is read;
// each K statement then fills one more column and raises nk, and an M statement may use only the
// columns nk counts. The quadratic forms themselves are left to VCFUNC_KSK.
void KVECTOR_SET_INITIALISE(ERROR_HANDLER& eh, KVECTOR_SET& kset) {
  kset.nk = 0;
  kset.klabels.release();
  kset.kcoeff.release();
  std::vector<wp> zeros;
  if (!try_allocate_elements(zeros, KVECTOR_ROWS * KVECTOR_INITIAL_COLUMNS)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail,
                         .iv = std::max<i8>(KVECTOR_ROWS * KVECTOR_INITIAL_COLUMNS, VPREDICT_LABEL_LENGTH),
                         .id = 1});
    return;
  }
  kset.kcoeff.adopt(std::move(zeros), KVECTOR_ROWS, KVECTOR_INITIAL_COLUMNS, 1, 1);
}

void VCFUNC_K_STATEMENT(VPREDICT_CONTEXT& ctx, KVECTOR_SET& kset) {
  ERROR_HANDLER& eh = ctx.eh;
  fmatrix<wp>& k = kset.kcoeff;
  // The matrix may still hold older coefficients when counting starts again at 0, so it is cleared
  // before the first vector.
  if (kset.nk == 0) {
    std::fill(k.data(), k.data() + k.size(), 0.0);
  } else if (kset.nk >= k.columns()) {
    REALLOCATE_REAL_WP_2D(eh, k, {.new_rows = k.rows(), .new_columns = kset.nk + 1, .keep = true, .fill = 0.0});
    if (eh.terminate) return;
  }
  REALLOCATE_CHARACTER_1D(eh, kset.klabels, {.new_size = kset.nk + 1, .keep = true, .exact = false});
  if (eh.terminate) return;
  // Raised only after both arrays have room, so a failed growth leaves nk as it was.
  ++kset.nk;
  kset.klabels(kset.nk) = fixed_length(ctx.label, VPREDICT_LABEL_LENGTH);

  // The coefficients follow the label (and an optional name).
  i8 pos = 4;
  while (ctx.at(pos) != ' ' && pos <= ctx.length) ++pos;
  i8 count = 0;
  // Row 1 is kept for the length, so the reader gets the column from row 2 on, 48 places of 49.
  const std::span<wp> stretch(k.column(kset.nk) + 1, static_cast<std::size_t>(k.rows() - 1));
  READ_KCOEFF_VALUES(eh, ctx.comm, ctx.line, pos, stretch, count, ctx.length);
  if (eh.terminate) return;
  k(1, kset.nk) = static_cast<wp>(count);
}

void VCFUNC_M_STATEMENT(VPREDICT_CONTEXT& ctx, KVECTOR_SET& kset, i8 di, i8& pos, fvector<wp>& work) {
  ERROR_HANDLER& eh = ctx.eh;
  i8 I = 0, II = 0, J = 0, JJ = 0;
  L_READ_INDEX_RANGE(ctx, pos, I, II);
  if (eh.terminate) return;
  L_READ_INDEX_RANGE(ctx, pos, J, JJ);
  if (eh.terminate) return;
  // A reversed vector range would read a vector beyond those defined.
  if (I < 1 || II > kset.nk || II < I) {
    EHT_ADD_MESSAGE(eh, {.message = "VPREDICT Kcoeff error: Only " + INTEGER_I8B_TO_STRING(kset.nk) +
                                    " coefficient vectors available",
                         .etype = ETYPE_ERROR,
                         .terminate = false});
    return;
  }
  if (J < 1 || JJ > ctx.ncomp) {
    EHT_ADD_MESSAGE(eh, {.message = "VPREDICT Kcoeff error: Only " + INTEGER_I8B_TO_STRING(ctx.ncomp) +
                                    " variance components defined",
                         .etype = ETYPE_ERROR,
                         .terminate = false});
    return;
  }
  // Takes a number of vectors, not an end: 2:4 is passed as start 2 and count 3.
  VCFUNC_KSK(ctx, kset.kcoeff, I, II - I + 1, J, JJ, kset.klabels, di, work);
}

}  // namespace miv
